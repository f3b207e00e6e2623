// Text forms of a buffer's bytes: base64 both ways, MD5, SHA-1 and CRC-32 digests.
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Base64.h"
#include "Files/Function/Zeph_SHA1.h"
#include "Files/Support/Support_RepeatFill.h"
#include "Files/Support/Support_MD5.h"
#include "Platform/MemoryManager.h"

template <typename F> void IBuffer::FeedRange(int32_t offset, int32_t size, F&& feed) const {
    if (size < 0) size = m_size;
    int64_t at;
    if (m_kind == BUFFER_WRAP) {
        at = ((int64_t)offset % m_size + m_size) % m_size;
    } else {
        ClampRange(m_size, &offset, &size);
        at = offset;
    }
    // From the offset to the end of the block, then on from 0 (wrap buffers hash round the end).
    // Round a small block, laps of it laid in a row are fed instead, so that each piece is long
    // whatever the block's size (a lap a call would cost a call for every few bytes).
    const uint8_t* lap = m_data;
    int64_t lapLength = m_size;
    std::vector<uint8_t> laps;
    constexpr int64_t kPiece = 1 << 16;
    if (size > m_size && m_size < kPiece) {
        lapLength = (kPiece / m_size + 1) * m_size;
        laps.resize((size_t)lapLength);
        RepeatFill(laps.data(), (uint64_t)lapLength, m_data, (uint64_t)m_size, 0);
        lap = laps.data();
    }
    for (int64_t left = size; left > 0;) {
        int64_t piece = lapLength - at < left ? lapLength - at : left;
        feed(lap + at, (size_t)piece);
        left -= piece;
        at = 0;
    }
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size) {
    if (!ClampRange(m_usedSize, &offset, &size)) {
        SetStringValue(out, "");
        return;
    }
    size_t capacity = 4 * (((size_t)size + 2) / 3) + 1;
    char* text = static_cast<char*>(MemAlloc(capacity, __FILE__, __LINE__, false));
    if (!text) return;
    base64_encode(m_data + offset, (size_t)size, text, capacity);
    SetStringValue(out, text);
    MemFree(text);
}

bool IBuffer::Base64Decode(const char* text, int32_t destOffset, int32_t size) {
    size_t decoded = base64_decoded_size(text);
    if (!text || decoded == 0 || decoded > INT32_MAX) return false;
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(decoded, __FILE__, __LINE__, false));
    if (!block) return false;
    size_t n = base64_decode(text, decoded, block, false);
    if (n > 0)
        Buffer_CopyFromMemory(this, block, (int32_t)n, 0, size, destOffset,
                              m_kind == BUFFER_GROW || m_size == 0, m_kind == BUFFER_WRAP, false);
    MemFree(block);
    return true;
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t size) {
    if (m_size <= 0) return;
    MD5Context context;
    MD5_Init(&context);
    FeedRange(offset, size, [&](const uint8_t* p, size_t n) { MD5_Update(&context, p, n); });
    uint8_t digest[16];
    MD5_Final(&context, digest);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        snprintf(hex + i * 2, 3, "%02x", digest[i]);
    SetStringValue(out, hex);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size) {
    if (m_size <= 0) return;
    SHA1Context context;
    SHA1_Init(&context);
    FeedRange(offset, size, [&](const uint8_t* p, size_t n) { SHA1_Update(&context, p, (int)n); });
    SHA1_Final(&context);
    char hex[41];
    SHA1_ToHex(&context, hex);
    SetStringValue(out, hex);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size) {
    if (m_size <= 0) return;
    // The runner's register (start 0xFFFFFFFF, no final complement) is the complement of zlib's
    // CRC-32, which continues across pieces.
    uLong crc = crc32(0L, Z_NULL, 0);
    FeedRange(offset, size, [&](const uint8_t* p, size_t n) { crc = crc32_z(crc, p, n); });
    if (IsCountedValue(*out)) FreeValue(out);
    InitReal(out, (double)(~(uint32_t)crc));
}
