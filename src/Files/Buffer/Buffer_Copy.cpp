// Copies into buffers and between plain blocks, wrapping either side round its end on request.
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "Files/Support/Support_RepeatFill.h"

namespace {
// The source side: the offset placed into the block, and the count cut to it unless wrapping.
// False when nothing can be copied.
bool PlaceSource(int32_t length, int32_t* offset, int64_t* count, bool wrap, bool* wraps) {
    if (*count < 0) *count = length;
    if (wrap) {
        *offset = (int32_t)(((int64_t)*offset % length + length) % length);
        *wraps = (int64_t)*offset + *count > length;
        return true;
    }
    if (*offset < 0) *offset = 0;
    if (*offset > length - 1) *offset = length - 1;
    if (*count > length - *offset) *count = length - *offset;
    *wraps = false;
    return true;
}

// Copies count bytes in pieces that end at whichever block end comes first; both offsets go on
// modulo their lengths. Answers the destination offset after the last piece.
int32_t CopyPieces(uint8_t* dest, int32_t destLength, int64_t d, const uint8_t* source, int32_t length,
                   int64_t s, int64_t count, IBuffer* usedOwner) {
    // Laps round a wrapping destination that later laps overwrite change nothing: only the last
    // destLength bytes are copied (the offsets move on as if the rest had been).
    if (count > destLength) {
        const int64_t skip = count - destLength;
        d = (d + skip) % destLength;
        s = (s + skip) % length;
        count = destLength;
    }
    // Apart blocks: each run up to the destination's end is a pattern fill, so a short source read
    // round and round costs no more than the bytes written.
    const bool apart = source + length <= dest || dest + destLength <= source;
    while (count > 0) {
        int64_t piece = count;
        if (piece > destLength - d) piece = destLength - d;
        if (apart)
            RepeatFill(dest + d, (uint64_t)piece, source, (uint64_t)length, (uint64_t)s);
        else if (piece > length - s)
            piece = length - s;
        if (!apart) memmove(dest + d, source + s, (size_t)piece);
        if (usedOwner && d + piece > usedOwner->m_usedSize) usedOwner->m_usedSize = (int32_t)(d + piece);
        d = (d + piece) % destLength;
        s = (s + piece) % length;
        count -= piece;
    }
    return (int32_t)d;
}
} // namespace

int32_t Buffer_CopyFromMemory(IBuffer* buffer, const uint8_t* source, int32_t length, int32_t sourceOffset,
                              int32_t count, int32_t destOffset, bool mayGrow, bool wrapDest,
                              bool wrapSource) {
    if (!buffer || !source || length < 1) return -1;
    int64_t n = count;
    bool sourceWraps;
    PlaceSource(length, &sourceOffset, &n, wrapSource, &sourceWraps);
    int64_t d = destOffset > 0 ? destOffset : 0;
    bool destWraps = false;
    if (mayGrow && buffer->m_kind == BUFFER_GROW) {
        if (d + n > INT32_MAX) return -1;
        if (d + n > buffer->m_size) buffer->Resize((int32_t)(d + n));
        if (d + n > buffer->m_size) return -1;
    } else {
        if (buffer->m_size < 1) return -1;
        if (wrapDest) {
            // A negative offset has counted as 0 above, wrapping or not; only one past the end
            // goes round.
            d %= buffer->m_size;
            destWraps = d + n > buffer->m_size;
        } else {
            if (d >= buffer->m_size) return -1;
            if (n > buffer->m_size - d) n = buffer->m_size - d;
        }
    }
    if (n <= 0) return (int32_t)d;
    if (!sourceWraps && !destWraps) {
        memmove(buffer->m_data + d, source + sourceOffset, (size_t)n);
        if (d + n > buffer->m_usedSize) buffer->m_usedSize = (int32_t)(d + n);
        return (int32_t)(d + n);
    }
    return CopyPieces(buffer->m_data, buffer->m_size, d, source, length, sourceOffset, n, buffer);
}

int32_t Buffer_CopyBetweenMemory(uint8_t* dest, int32_t destLength, const uint8_t* source, int32_t length,
                                 int32_t sourceOffset, int32_t count, int32_t destOffset, bool wrapDest,
                                 bool wrapSource) {
    if (!dest || !source || destLength <= 0 || length <= 0) return -1;
    int64_t n = count;
    bool sourceWraps;
    PlaceSource(length, &sourceOffset, &n, wrapSource, &sourceWraps);
    int64_t d;
    bool destWraps = false;
    if (wrapDest) {
        d = ((int64_t)destOffset % destLength + destLength) % destLength;
        destWraps = d + n > destLength;
    } else {
        d = destOffset > 0 ? destOffset : 0;
        if (d >= destLength) return -1;
        if (n > destLength - d) n = destLength - d;
    }
    if (n <= 0) return (int32_t)d;
    if (!sourceWraps && !destWraps) {
        memmove(dest + d, source + sourceOffset, (size_t)n);
        return (int32_t)(d + n);
    }
    return CopyPieces(dest, destLength, d, source, length, sourceOffset, n, nullptr);
}

void IBuffer::CopyTo(int32_t offset, int32_t size, IBuffer* dest, int32_t destOffset) {
    // A buffer never copies into itself: growing it would free the bytes being copied.
    if (!dest || dest == this || offset >= m_usedSize || size == 0 || !m_data) return;
    const bool mayGrow = dest->m_kind == BUFFER_GROW || dest->m_size == 0;
    Buffer_CopyFromMemory(dest, m_data, m_size, offset, size, destOffset, mayGrow,
                          dest->m_kind == BUFFER_WRAP, m_kind == BUFFER_WRAP);
}
