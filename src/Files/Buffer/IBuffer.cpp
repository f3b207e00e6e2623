/*
 * Moves typed values, text and raw bytes between script values and one block of memory, keeping
 * the position and used size in step. Write aligns the position, has FormBytes turn the value into
 * bytes, makes room through Resize if the kind allows, then copies; Read aligns, copies out and
 * hands the bytes to Decode. Peek and Poke use the same conversions at a given offset and leave
 * the position alone. Wrap buffers carry a wrap offset, so alignment follows the length of the
 * stream, not the place in the block. Raw and array calls skip alignment.
 */
#include "Files/Buffer/IBuffer.h"
#include <cstring>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Platform/MemoryManager.h"

BufferGraphicsHooks g_BufferGraphicsHooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {
// The old payload is released before the fields are overwritten, so the value passed in must
// already be initialised.
void SetNumber(RValue* v, double d) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->flags = 0;
    v->kind = KIND_NUMBER;
    v->val = d;
}
void SetInt32(RValue* v, int32_t n) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->flags = 0;
    v->kind = KIND_INT32;
    // Clearing all eight bytes first leaves no remains of an earlier value beside the 32 bits
    // stored next.
    v->v64 = 0;
    v->v32 = n;
}
void SetInt64(RValue* v, int64_t n) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->flags = 0;
    v->kind = KIND_INT64;
    v->v64 = n;
}
void SetBufferUndefined(RValue* v) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
    v->v64 = 0;
}

// Decodes width bytes of a fixed-width type into the value.
void Decode(int32_t type, const uint8_t* p, RValue* out) {
    // The wider types are copied into locals because p may have any address, and reading through a
    // cast pointer could be misaligned.
    switch (type) {
    // A bool comes back as the stored byte, not as 0 or 1: a byte of 7 reads as 7.
    case BUFFER_U8:
    case BUFFER_BOOL:
        SetInt32(out, p[0]);
        break;
    case BUFFER_S8:
        SetInt32(out, (int8_t)p[0]);
        break;
    case BUFFER_U16: {
        uint16_t v;
        memcpy(&v, p, 2);
        SetInt32(out, v);
        break;
    }
    case BUFFER_S16: {
        int16_t v;
        memcpy(&v, p, 2);
        SetInt32(out, v);
        break;
    }
    // Goes to 64 bits because the upper half of the range does not fit int32: four bytes of FF
    // read as 4294967295, not -1.
    case BUFFER_U32: {
        uint32_t v;
        memcpy(&v, p, 4);
        SetInt64(out, v);
        break;
    }
    case BUFFER_S32: {
        int32_t v;
        memcpy(&v, p, 4);
        SetInt32(out, v);
        break;
    }
    case BUFFER_F16: {
        uint16_t v;
        memcpy(&v, p, 2);
        SetNumber(out, HalfToFloat(v));
        break;
    }
    case BUFFER_F32: {
        float v;
        memcpy(&v, p, 4);
        SetNumber(out, v);
        break;
    }
    case BUFFER_F64: {
        double v;
        memcpy(&v, p, 8);
        SetNumber(out, v);
        break;
    }
    // The same 64 bits in a signed value, so numbers from 2^63 up read as negative.
    case BUFFER_U64: {
        int64_t v;
        memcpy(&v, p, 8);
        SetInt64(out, v);
        break;
    }
    default:
        SetNumber(out, 0.0);
        break;
    }
}

// The text of n bytes at p up to the first NUL, as a string value.
void DecodeText(const uint8_t* p, size_t n, RValue* out) {
    // The source need not end in a NUL, so the length is bounded by n and the text goes through a
    // terminated temporary copy.
    size_t len = BoundedStrLen(reinterpret_cast<const char*>(p), n);
    char* copy = static_cast<char*>(MemAlloc(len + 1, __FILE__, __LINE__, false));
    // Without memory the result is the number 0, not a string; ReadString turns that into null.
    if (!copy) {
        SetNumber(out, 0.0);
        return;
    }
    if (len > 0) memcpy(copy, p, len);
    copy[len] = 0;
    SetStringValue(out, copy);
    MemFree(copy);
}

// Needs a power of two, since the mask clears the low bits: address 0x1003 with alignment 8
// becomes 0x1008.
uint8_t* AlignUp(uint8_t* memory, int32_t alignment) {
    uintptr_t p = (uintptr_t)memory;
    return reinterpret_cast<uint8_t*>((p + (uintptr_t)alignment - 1) & ~(uintptr_t)(alignment - 1));
}

// The % operator keeps the sign of a, so -2 % 4 gives -2; adding m makes it 2, as Seek needs when
// it moves back over the start.
int64_t PositiveMod(int64_t a, int64_t m) {
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}
} // namespace

int32_t Buffer_SizeOfType(int32_t type) {
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_BOOL:
        return 1;
    case BUFFER_U16:
    case BUFFER_S16:
    case BUFFER_F16:
        return 2;
    case BUFFER_U32:
    case BUFFER_S32:
    case BUFFER_F32:
        return 4;
    case BUFFER_F64:
    case BUFFER_U64:
        return 8;
    default:
        return 0;
    }
}

// Buffer objects come from the runner's allocator, so operator delete must hand them to MemFree
// and not to the global heap.
void* IBuffer::operator new(size_t size) {
    return MemNewBlock(size);
}
void IBuffer::operator delete(void* block) {
    MemFree(block);
}

// Doubles from 1 until it reaches the request: 5 gives 8 and 300 gives 512, while 512 itself is
// masked to 0 and gives 1. The masks in AlignUp and AlignPosition rely on the power of two, and
// WrapPosition divides by it.
int32_t IBuffer::AlignmentFor(int32_t requested) {
    int32_t r = requested & 511;
    int32_t a = 1;
    while (a < r)
        a <<= 1;
    return a;
}

// The scratch value must hold a plain number before first use, because the setters and the
// destructor test it for a payload to free.
IBuffer::IBuffer() {
    m_scratch.flags = 0;
    m_scratch.kind = KIND_NUMBER;
    m_scratch.val = 0.0;
}

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment) : IBuffer() {
    if (size < 0) size = 0;
    m_alignment = AlignmentFor(alignment);
    m_kind = kind;
    // The extra bytes leave room to round the start up: AlignUp skips at most alignment - 1 of
    // them, so size bytes remain behind m_data. The sum is unsigned, so a size near INT32_MAX does
    // not overflow.
    m_allocSize = (uint32_t)size + (uint32_t)m_alignment;
    m_memory = static_cast<uint8_t*>(MemAlloc(m_allocSize, __FILE__, __LINE__, true));
    m_data = m_memory ? AlignUp(m_memory, m_alignment) : nullptr;
    // A failed allocation leaves an empty buffer, so the range checks of later calls refuse
    // access.
    m_size = m_memory ? size : 0;
}

// A null pointer or a negative size makes an empty buffer. The alignment applies to positions, not
// addresses; typed access copies bytes, so the memory may start anywhere.
IBuffer::IBuffer(uint8_t* data, int32_t size, int32_t kind, int32_t alignment, bool owns) : IBuffer() {
    m_alignment = AlignmentFor(alignment);
    m_kind = kind;
    m_memory = data;
    m_data = data;
    m_size = data && size > 0 ? size : 0;
    m_allocSize = (uint32_t)m_size + (uint32_t)m_alignment;
    m_ownsMemory = owns ? 1 : 0;
}

IBuffer::~IBuffer() {
    // Borrowed memory is left to its owner. Resize may have swapped it for a block of the buffer's
    // own, and sets the flag to match.
    if (m_ownsMemory) MemFree(m_memory);
    if (IsCountedValue(m_scratch)) FreeValue(&m_scratch);
    m_memory = nullptr;
    m_data = nullptr;
    m_size = 0;
    m_usedSize = 0;
}

// ---- Positions ----------------------------------------------------------------------------------

void IBuffer::AlignPosition() {
    if (m_alignment <= 1) return;
    // Rounds the stream position, not the place in the block. With size 10, alignment 4 and one
    // lap done the wrap offset is 2; position 1 is stream byte 11, so 1 + 2 = 3 rounds up to 4 and
    // gives position 2, stream byte 12.
    int64_t p = (int64_t)m_position + m_wrapOffset;
    p = (p + m_alignment - 1) & ~(int64_t)(m_alignment - 1);
    p -= m_wrapOffset;
    m_position = p > INT32_MAX ? INT32_MAX : (int32_t)p;
}

bool IBuffer::WrapPosition() {
    if (m_size <= 0) return false;
    if (m_position < m_size) return true;
    // Position 23 in a block of 10 becomes 3 after 2 laps. With alignment 4 the wrap offset gains
    // 2 * (10 % 4) = 4, which is 0 modulo 4, as the 20 bytes passed are a multiple of 4. Both
    // factors are reduced first to keep the product small.
    int64_t laps = m_position / m_size;
    m_position = (int32_t)(m_position % m_size);
    m_wrapOffset = (int32_t)((m_wrapOffset + (laps % m_alignment) * (m_size % m_alignment)) % m_alignment);
    return true;
}

// Caps the mark at the size and does not lower it, so writing earlier bytes again changes nothing.
void IBuffer::RaiseUsed(int64_t end) {
    if (end > m_size) end = m_size;
    if (end > m_usedSize) m_usedSize = (int32_t)end;
}

// Needs a size above 0, as the offset is taken modulo it. Size 10, offset 8 and 5 bytes puts 2
// bytes at 8 and 3 at 0. If n exceeds the size, later bytes overwrite earlier ones.
void IBuffer::PutWrapped(int64_t offset, const uint8_t* bytes, int64_t n) {
    while (n > 0) {
        int64_t at = offset % m_size;
        int64_t piece = m_size - at < n ? m_size - at : n;
        memcpy(m_data + at, bytes, (size_t)piece);
        RaiseUsed(at + piece);
        bytes += piece;
        offset += piece;
        n -= piece;
    }
}

void IBuffer::GetWrapped(int64_t offset, uint8_t* bytes, int64_t n) const {
    while (n > 0) {
        int64_t at = offset % m_size;
        int64_t piece = m_size - at < n ? m_size - at : n;
        memcpy(bytes, m_data + at, (size_t)piece);
        bytes += piece;
        offset += piece;
        n -= piece;
    }
}

int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
    case 0:
        m_wrapOffset = 0;
        // There is no upper limit: the position may pass the end, and the next read or write
        // decides by kind what that means.
        m_position = offset > 0 ? offset : 0;
        break;
    case 2: {
        m_wrapOffset = 0;
        // The offset counts back from the end: 3 in a block of 10 gives position 7, and anything
        // above the size gives 0.
        int32_t back = offset > 0 ? offset : 0;
        if (back > m_size) back = m_size;
        m_position = m_size - back;
        break;
    }
    case 1: {
        int64_t p = (int64_t)m_position + offset;
        if (m_kind == BUFFER_WRAP && m_size > 0) {
            const int64_t a = m_alignment, step = m_size % a;
            // Adds whole laps until the position is in the block and takes the same laps from the
            // wrap offset. Size 10, alignment 4, position 2 and offset -5 give p = -3, one lap,
            // position 7 and wrap offset -2, stored as 2.
            if (p < 0) {
                int64_t laps = (-p + m_size - 1) / m_size;
                m_wrapOffset = (int32_t)PositiveMod(m_wrapOffset - (laps % a) * step, a);
                p += laps * m_size;
            }
            if (p >= m_size) {
                int64_t laps = p / m_size;
                m_wrapOffset = (int32_t)((m_wrapOffset + (laps % a) * step) % a);
                p -= laps * m_size;
            }
        }
        m_position = p < 0 ? 0 : p > INT32_MAX ? INT32_MAX : (int32_t)p;
        break;
    }
    default:
        break;
    }
    return m_position;
}

// ---- Typed values -------------------------------------------------------------------------------

bool IBuffer::FormBytes(int32_t type, RValue* value, bool fillForm, uint8_t scratch[8], const uint8_t** bytes,
                        int32_t* width) {
    *bytes = scratch;
    *width = Buffer_SizeOfType(type);
    // Integers keep their low bits, so 300 as u8 is stored as 44 and -1 as 255. For text the
    // result points at what ArgString returned, not into scratch, so callers copy it before the
    // value can change.
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
        scratch[0] = (uint8_t)ArgInt32(value, 0);
        return true;
    case BUFFER_BOOL:
        scratch[0] = ArgBool(value, 0) ? 1 : 0;
        return true;
    case BUFFER_U16:
    case BUFFER_S16: {
        uint16_t v =
            (type == BUFFER_U16 && !fillForm) ? (uint16_t)ArgUInt32(value, 0) : (uint16_t)ArgInt32(value, 0);
        memcpy(scratch, &v, 2);
        return true;
    }
    case BUFFER_U32: {
        uint32_t v = fillForm ? (uint32_t)ArgInt32(value, 0) : ArgUInt32(value, 0);
        memcpy(scratch, &v, 4);
        return true;
    }
    case BUFFER_S32: {
        int32_t v = ArgInt32(value, 0);
        memcpy(scratch, &v, 4);
        return true;
    }
    case BUFFER_F16: {
        uint16_t v = FloatToHalf(ArgReal(value, 0));
        memcpy(scratch, &v, 2);
        return true;
    }
    case BUFFER_F32: {
        float v = ArgFloat(value, 0);
        memcpy(scratch, &v, 4);
        return true;
    }
    case BUFFER_F64: {
        double v = ArgReal(value, 0);
        memcpy(scratch, &v, 8);
        return true;
    }
    case BUFFER_U64: {
        int64_t v = ValueToInt64(value);
        memcpy(scratch, &v, 8);
        return true;
    }
    case BUFFER_STRING:
    case BUFFER_TEXT: {
        const char* text = ArgString(value, 0);
        if (!text) return false;
        *bytes = reinterpret_cast<const uint8_t*>(text);
        // A string carries its NUL and text does not: abc takes 4 bytes as a string and 3 as text.
        size_t n = strlen(text) + (type == BUFFER_STRING ? 1 : 0);
        if (n > INT32_MAX) return false;
        *width = (int32_t)n;
        return true;
    }
    default:
        return false;
    }
}

int32_t IBuffer::Write(int32_t type, RValue* value) {
    // Aligned before any check, so a refused write can still have moved the position. Room is also
    // checked before the type: a full fixed buffer answers -2 even for an unknown type.
    AlignPosition();
    if (m_position >= m_size) {
        if (m_kind == BUFFER_WRAP) {
            if (!WrapPosition()) return -2;
        } else if (m_kind != BUFFER_GROW) {
            return -2;
        }
    }
    if (type < BUFFER_U8 || type > BUFFER_TEXT) return -1;
    uint8_t scratch[8];
    const uint8_t* bytes;
    int32_t width;
    if (!FormBytes(type, value, false, scratch, &bytes, &width)) return -1;

    const int64_t end = (int64_t)m_position + width;
    if (end > m_size) {
        if (m_kind == BUFFER_GROW) {
            if (end > INT32_MAX) return -2;
            // Doubling keeps the number of copies low over many small writes. An empty buffer
            // starts from 4; a block of 10 with 8 bytes due at position 9 needs 17 and becomes 20.
            int64_t size = m_size > 0 ? m_size : 4;
            while (size < end)
                size *= 2;
            if (size > INT32_MAX) size = INT32_MAX;
            Resize((int32_t)size);
            // Resize answers the used size even when it fails, so success is judged by the new
            // m_size.
            if (m_size < end) return -2;
        } else if (m_kind != BUFFER_WRAP) {
            return -2;
        }
    }
    if (m_kind == BUFFER_WRAP) {
        // Byte by byte round the end; each lap moves the wrap offset on.
        for (int32_t i = 0; i < width; ++i) {
            m_data[m_position++] = bytes[i];
            if (m_position >= m_size) {
                m_position = 0;
                m_wrapOffset = (m_wrapOffset + m_size) % m_alignment;
                // The byte just written was the last of the block, so the mark goes to the full
                // size before later bytes land at the start.
                m_usedSize = m_size;
            }
        }
        RaiseUsed(m_position);
        return 0;
    }
    memcpy(m_data + m_position, bytes, (size_t)width);
    m_position += width;
    RaiseUsed(m_position);
    return 0;
}

int32_t IBuffer::Read(int32_t type, RValue* out) {
    // The 0 stands for the unknown-type exit below, and setting it releases whatever out held
    // before.
    SetNumber(out, 0.0);
    AlignPosition();
    if (m_position >= m_size) {
        if (m_kind != BUFFER_WRAP || !WrapPosition()) {
            SetNumber(out, -3.0);
            return -1;
        }
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        // Strings end at a NUL or the end of the block; they never wrap.
        size_t n =
            BoundedStrLen(reinterpret_cast<const char*>(m_data + m_position), (size_t)(m_size - m_position));
        DecodeText(m_data + m_position, n, out);
        // Steps over the NUL even if the text stopped at the end of the block: 5 bytes without a
        // NUL in a block of 5 move the position from 0 to 6.
        int64_t p = (int64_t)m_position + (int64_t)n + 1;
        m_position = p > INT32_MAX ? INT32_MAX : (int32_t)p;
        return 0;
    }
    int32_t width = Buffer_SizeOfType(type);
    if (width == 0) return -1;
    uint8_t bytes[8];
    if (m_kind == BUFFER_WRAP) {
        for (int32_t i = 0; i < width; ++i) {
            bytes[i] = m_data[m_position++];
            if (m_position >= m_size) {
                m_position = 0;
                m_wrapOffset = (m_wrapOffset + m_size) % m_alignment;
            }
        }
    } else {
        // A refused read leaves the position where alignment put it, so a narrower type may still
        // fit there.
        if ((int64_t)m_position + width > m_size) {
            SetNumber(out, -3.0);
            return -1;
        }
        memcpy(bytes, m_data + m_position, (size_t)width);
        m_position += width;
    }
    Decode(type, bytes, out);
    return 0;
}

void IBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
    // Refused offsets leave out untouched, so it keeps what the caller put there.
    if (offset < 0) return;
    const bool wrap = m_kind == BUFFER_WRAP;
    if (wrap) {
        if (m_size <= 0) return;
        offset %= m_size;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        // An offset equal to the size is allowed and gives the empty string.
        if (offset > m_size) return;
        size_t n = offset < m_size ? BoundedStrLen(reinterpret_cast<const char*>(m_data + offset),
                                                   (size_t)(m_size - offset))
                                   : 0;
        DecodeText(m_data + offset, n, out);
        return;
    }
    int32_t width = Buffer_SizeOfType(type);
    // Compares with size - width: a u32 in a block of 8 is accepted up to offset 4. Wrap buffers
    // skip the test because GetWrapped continues at the start.
    if (!wrap && (int64_t)offset > (int64_t)m_size - width) return;
    if (width == 0) {
        SetNumber(out, 0.0);
        return;
    }
    uint8_t bytes[8];
    if (wrap)
        GetWrapped(offset, bytes, width);
    else
        memcpy(bytes, m_data + offset, (size_t)width);
    Decode(type, bytes, out);
}

void IBuffer::Poke(int32_t offset, int32_t type, RValue* value) {
    // Poke does not enlarge the block, not even for the grow kind: a value that would pass the end
    // is dropped whole unless the buffer wraps.
    if (offset < 0 || type < BUFFER_U8 || type > BUFFER_TEXT) return;
    const bool wrap = m_kind == BUFFER_WRAP;
    uint8_t scratch[8];
    const uint8_t* bytes;
    int32_t width;
    if (!FormBytes(type, value, false, scratch, &bytes, &width)) return;
    if (wrap) {
        if (m_size <= 0) return;
        offset %= m_size;
    } else if ((int64_t)offset > (int64_t)m_size - width || offset >= m_size) {
        return;
    }
    RaiseUsed((int64_t)offset + width);
    if (wrap)
        PutWrapped(offset, bytes, width);
    else
        memcpy(m_data + offset, bytes, (size_t)width);
}

int32_t IBuffer::WriteArray(int32_t type, const uint8_t* bytes, int32_t count) {
    // Copies the bytes without aligning first. Wrap buffers do not continue at the start here: a
    // run that passes the end is refused whole.
    if (type != BUFFER_U8) return -4;
    if (count <= 0 || !bytes) return 0;
    if (m_position < 0) m_position = 0;
    const int64_t end = (int64_t)m_position + count;
    if (end > m_size) {
        if (m_kind != BUFFER_GROW || end > INT32_MAX) return -2;
        // Grows to twice the size or the exact end, whichever is larger: from 10, an end of 12
        // gives 20 and an end of 50 gives 50. The old block may be freed here, so bytes must not
        // point into it.
        int64_t size = 2 * (int64_t)m_size;
        if (size < end) size = end;
        if (size > INT32_MAX) size = INT32_MAX;
        Resize((int32_t)size);
        if (m_size < end) return -2;
    }
    memcpy(m_data + m_position, bytes, (size_t)count);
    m_position += count;
    RaiseUsed(m_position);
    return 0;
}

// ---- Raw bytes ----------------------------------------------------------------------------------

int32_t IBuffer::ReadRaw(void* dest, int32_t elementSize, int32_t count) {
    // The result counts bytes, not elements, and may be short: 6 bytes asked at position 7 of a
    // fixed block of 10 give 3.
    int64_t n = (int64_t)elementSize * count;
    if (!dest || n <= 0) return 0;
    if (n > INT32_MAX) n = INT32_MAX;
    uint8_t* out = static_cast<uint8_t*>(dest);
    if (m_kind == BUFFER_WRAP) {
        if (!WrapPosition()) return 0;
        GetWrapped(m_position, out, n);
        m_position = (int32_t)(((int64_t)m_position + n) % m_size);
        return (int32_t)n;
    }
    if (m_position < 0) m_position = 0;
    if (m_position >= m_size) return 0;
    if (n > m_size - m_position) n = m_size - m_position;
    memcpy(out, m_data + m_position, (size_t)n);
    m_position += (int32_t)n;
    return (int32_t)n;
}

int32_t IBuffer::WriteRaw(const void* source, int32_t elementSize, int32_t count) {
    if (!source) return 0;
    int64_t n = (int64_t)elementSize * count;
    if (n <= 0) {
        // With nothing to copy, the bytes before the position still become used.
        RaiseUsed(m_position);
        return 0;
    }
    if (n > INT32_MAX) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    if (m_kind == BUFFER_GROW) {
        if (m_position < 0) m_position = 0;
        int64_t end = (int64_t)m_position + n;
        if (end > INT32_MAX) return 0;
        // Grows to the exact end, without the spare room that Write and WriteArray add.
        if (end > m_size) Resize((int32_t)end);
        if (end > m_size) return 0;
    } else {
        if (m_size <= 0) return 0;
        if (m_kind == BUFFER_WRAP) {
            WrapPosition();
            PutWrapped(m_position, in, n);
            m_position = (int32_t)(((int64_t)m_position + n) % m_size);
            return (int32_t)n;
        }
        if (m_position < 0) m_position = 0;
        if (m_position >= m_size) return 0;
        if (n > m_size - m_position) n = m_size - m_position;
    }
    memcpy(m_data + m_position, in, (size_t)n);
    m_position += (int32_t)n;
    RaiseUsed(m_position);
    return (int32_t)n;
}

int32_t IBuffer::WriteString(const char* text) {
    // Goes through the virtual Write, so the fast kind refuses with -4. The scratch value is
    // cleared afterwards to let go of the string.
    SetStringValue(&m_scratch, text ? text : "\x04");
    int32_t r = Write(BUFFER_STRING, &m_scratch);
    SetBufferUndefined(&m_scratch);
    return r;
}

char* IBuffer::ReadString() {
    // The result of Read can be ignored: after a failure the scratch value holds a number, and the
    // kind test below then gives null.
    Read(BUFFER_STRING, &m_scratch);
    char* copy = nullptr;
    if (m_scratch.Kind() == KIND_STRING && m_scratch.pString && m_scratch.pString->text)
        copy = DuplicateString(m_scratch.pString->text);
    SetBufferUndefined(&m_scratch);
    return copy;
}

// ---- Size ---------------------------------------------------------------------------------------

int32_t IBuffer::Resize(int32_t newSize) {
    if (newSize < 0) return m_usedSize;
    uint32_t alloc = (uint32_t)newSize + (uint32_t)m_alignment;
    // A zeroed block from the allocator: its pages cost nothing until written, where clearing the
    // new bytes by hand made the system back the whole size at once (a resize or a write far past
    // the end of a grow buffer took the memory of all of it).
    uint8_t* memory = static_cast<uint8_t*>(MemAlloc(alloc, __FILE__, __LINE__, true));
    if (!memory) return m_usedSize;
    uint8_t* data = AlignUp(memory, m_alignment);
    int32_t keep = m_size < newSize ? m_size : newSize;
    if (keep > 0) memcpy(data, m_data, (size_t)keep);
    // Freed after its bytes are copied, and just if owned. The new block belongs to the buffer
    // even if it began over borrowed memory.
    if (m_ownsMemory) MemFree(m_memory);
    m_memory = memory;
    m_data = data;
    m_allocSize = alloc;
    m_size = newSize;
    m_ownsMemory = 1;
    if (m_position >= newSize) {
        m_position = 0;
        m_wrapOffset = 0;
    }
    // Bytes passed over by moving the position count as used: used 3 and position 6 in a new block
    // of 16 give 6.
    int32_t used = m_usedSize > m_position ? m_usedSize : m_position;
    m_usedSize = used < newSize ? used : newSize;
    return m_usedSize;
}

bool IBuffer::ClampRange(int32_t limit, int32_t* offset, int32_t* size) {
    if (limit <= 0) {
        *offset = 0;
        *size = 0;
        return false;
    }
    // An offset past the end falls back to the last byte, and a negative size means the rest:
    // limit 10, offset 20 and size 5 give offset 9 and size 1.
    if (*offset < 0) *offset = 0;
    if (*offset >= limit) *offset = limit - 1;
    if (*size < 0 || (int64_t)*offset + *size > limit) *size = limit - *offset;
    return *size > 0;
}

// ---- The fast kind ------------------------------------------------------------------------------

int32_t Buffer_Fast::Write(int32_t type, RValue* value) {
    if (type != BUFFER_U8) return -4;
    if (m_position < 0 || m_position >= m_size) return -2;
    // Skipped bytes count as used too: a write at position 5 with nothing used before gives 6.
    if (m_position >= m_usedSize) m_usedSize = m_position + 1;
    m_data[m_position++] = (uint8_t)ArgInt32(value, 0);
    return 0;
}

int32_t Buffer_Fast::Read(int32_t type, RValue* out) {
    SetNumber(out, 0.0);
    if (type != BUFFER_U8) return -4;
    // Past the end the value stays 0 with result -2, where IBuffer::Read gives -3 with result -1.
    if (m_position < 0 || m_position >= m_size) return -2;
    SetNumber(out, m_data[m_position++]);
    return 0;
}

void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* out) {
    // Unlike IBuffer::Peek, a refused read sets out to 0.
    SetNumber(out, type == BUFFER_U8 && offset >= 0 && offset < m_size ? m_data[offset] : 0.0);
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, RValue* value) {
    if (type != BUFFER_U8 || offset < 0 || offset >= m_size) return;
    if (offset >= m_usedSize) m_usedSize = offset + 1;
    m_data[offset] = (uint8_t)ArgInt32(value, 0);
}
