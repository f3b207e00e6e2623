/*
 * Keeps bytes in a block with one position shared by reads and writes, and converts that block to
 * and from hex text and zlib data. Writes go through Grow, which makes room or refuses; reads are
 * cut to what Remaining reports and record a shortfall in m_overrun. ZDecompressStream builds on
 * this with two temporary roles, an input stream over the packed bytes and an output stream that
 * Inflate appends to.
 */
#include "Files/Support/Support_Stream.h"
#include <zlib.h>
#include <cstring>
#include "Files/Code/Code_Console.h"
#include "Platform/MemoryManager.h"

void* CStream::operator new(size_t size) {
    return MemNewBlock(size);
}
// Must stay paired with operator new above, as the object's block comes from the runner's memory
// manager.
void CStream::operator delete(void* block) {
    MemFree(block);
}

CStream::CStream(int64_t initialCapacity) {
    if (initialCapacity > 0) {
        m_data = static_cast<uint8_t*>(MemAlloc((uint64_t)initialCapacity, __FILE__, __LINE__, true));
        // A failed allocation leaves an empty stream, so capacity never promises memory that isn't
        // there.
        m_capacity = m_data ? initialCapacity : 0;
    }
}

// The const is cast away only to fit the field: Grow and FromHexString refuse an external stream,
// and the destructor doesn't free its memory.
CStream::CStream(const uint8_t* data, int64_t size)
    : m_external(true), m_capacity(data && size > 0 ? size : 0), m_data(const_cast<uint8_t*>(data)) {}

CStream::~CStream() {
    if (!m_external) MemFree(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

// The position may land beyond the capacity. Remaining is then 0, and a later write grows the
// block to reach it.
int32_t CStream::Seek(int64_t offset, int32_t origin) {
    int64_t p;
    switch (origin) {
    case 0:
        p = offset;
        break;
    case 1:
        p = m_position + offset;
        break;
    case 2:
        p = m_capacity + offset;
        break;
    default:
        return (int32_t)m_position;
    }
    m_position = p < 0 ? 0 : p;
    return (int32_t)m_position;
}

// Makes room for n bytes from the position. Capacity at least doubles, so many small writes cause
// few reallocations: capacity 16, position 14 and n = 4 want 18 and get 32.
bool CStream::Grow(size_t n) {
    if (m_external) return false;
    if (m_position < m_capacity && (uint64_t)(m_capacity - m_position) >= n) return true;
    int64_t wanted = m_position + (int64_t)n;
    int64_t capacity = 2 * m_capacity > wanted ? 2 * m_capacity : wanted;
    auto* grown = static_cast<uint8_t*>(MemRealloc(m_data, (uint64_t)capacity, __FILE__, __LINE__));
    if (!grown) return false;
    // Clears the new part, so a gap left by seeking past the end reads as 0.
    memset(grown + m_capacity, 0, (size_t)(capacity - m_capacity));
    m_data = grown;
    m_capacity = capacity;
    return true;
}

size_t CStream::WriteBytes(const void* bytes, size_t count) {
    if (!bytes || count == 0 || !Grow(count)) return 0;
    memcpy(m_data + m_position, bytes, count);
    m_position += (int64_t)count;
    return count;
}

void CStream::WriteFixed(const void* bytes, size_t width) {
    WriteBytes(bytes, width);
}

// "abc" takes 7 bytes: the length 3 in four, then the text.
void CStream::WriteString(const char* text) {
    int32_t length = text ? (int32_t)strlen(text) : 0;
    WriteInteger(length);
    if (length > 0) WriteBytes(text, (size_t)length);
}

size_t CStream::ReadBytes(void* out, size_t count) {
    if (!out || count == 0) return 0;
    size_t n = Remaining() < count ? Remaining() : count;
    // Set before the early return below, so a read right at the end counts as an overrun too.
    if (n < count) m_overrun = true;
    if (n == 0) return 0;
    memcpy(out, m_data + m_position, n);
    m_position += (int64_t)n;
    return n;
}

namespace {
// A fixed-width value: the bytes present are its low bytes, the rest 0.
template <typename T> T ReadFixed(CStream* s) {
    // Starts zeroed for short reads: with only the bytes 01 02 left, an integer reads as 0x0201 =
    // 513.
    uint8_t bytes[sizeof(T)] = {};
    s->ReadBytes(bytes, sizeof(T));
    T v;
    memcpy(&v, bytes, sizeof(T));
    return v;
}
} // namespace

int32_t CStream::ReadInteger() {
    return ReadFixed<int32_t>(this);
}
int64_t CStream::ReadInt64() {
    return ReadFixed<int64_t>(this);
}
double CStream::ReadReal() {
    return ReadFixed<double>(this);
}

char* CStream::ReadString() {
    const int32_t length = ReadInteger();
    if (length == 0) return nullptr;
    // A negative length can't be valid, so it is flagged as an overrun and only the four length
    // bytes are consumed.
    if (length < 0) {
        m_overrun = true;
        return nullptr;
    }
    size_t n = Remaining() < (size_t)length ? Remaining() : (size_t)length;
    if (n < (size_t)length) m_overrun = true;
    // The extra zeroed byte is the terminator.
    char* text = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, true));
    if (!text) return nullptr;
    if (n > 0) memcpy(text, m_data + m_position, n);
    m_position += (int64_t)n;
    return text;
}

char* CStream::ToHexString() const {
    // Seek can put the position past the capacity, so the count is clamped to bytes that exist.
    const int64_t n = m_position < m_capacity ? m_position : m_capacity;
    if (n <= 0) return nullptr;
    static const char digits[] = "0123456789ABCDEF";
    char* text = static_cast<char*>(MemAlloc((uint64_t)n * 2 + 1, __FILE__, __LINE__, false));
    if (!text) return nullptr;
    for (int64_t i = 0; i < n; ++i) {
        text[i * 2] = digits[m_data[i] >> 4];
        text[i * 2 + 1] = digits[m_data[i] & 15];
    }
    text[n * 2] = 0;
    return text;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

void CStream::FromHexString(const char* text) {
    if (!text || !*text || m_external) return;
    size_t n = 0;
    // The && stops at the terminator before looking beyond it; "4A7" gives the single byte 0x4A.
    // Text that doesn't start with a pair empties the stream.
    while (HexDigit(text[n * 2]) >= 0 && HexDigit(text[n * 2 + 1]) >= 0)
        ++n;
    MemFree(m_data);
    m_data = n ? static_cast<uint8_t*>(MemAlloc(n, __FILE__, __LINE__, false)) : nullptr;
    m_capacity = m_data ? (int64_t)n : 0;
    m_position = 0;
    m_overrun = false;
    for (int64_t i = 0; i < m_capacity; ++i)
        m_data[i] = (uint8_t)(HexDigit(text[i * 2]) << 4 | HexDigit(text[i * 2 + 1]));
}

namespace {
voidpf ZAlloc(voidpf, uInt items, uInt size) {
    // Widened before multiplying, so the product can't wrap at 32 bits.
    return MemAllocRaw((uint64_t)items * size, __FILE__, __LINE__, false);
}
void ZFree(voidpf, voidpf block) {
    MemFree(block);
}
} // namespace

// Feeds zlib pieces of up to 16384 bytes and drains its output after each. Input is consumed by
// whole pieces, so this stream's position can end beyond the end of the zlib data.
int CStream::Inflate(CStream* output) {
    z_stream z;
    memset(&z, 0, sizeof z);
    z.zalloc = &ZAlloc;
    z.zfree = &ZFree;
    if (inflateInit(&z) != Z_OK) return Z_MEM_ERROR;
    constexpr size_t kPiece = 16384;
    uint8_t in[kPiece], out[kPiece];
    int result = Z_DATA_ERROR; // the input running out before the end of the stream
    for (;;) {
        size_t got = ReadBytes(in, kPiece);
        m_overrun = false; // a short last piece is the end of the input, not an overrun
        if (got == 0) break;
        z.next_in = in;
        z.avail_in = (uInt)got;
        int rc = Z_OK;
        // A completely filled output buffer may mean more is pending, so inflate is called again.
        // If nothing was, it answers Z_BUF_ERROR, which is accepted below.
        do {
            z.next_out = out;
            z.avail_out = kPiece;
            rc = inflate(&z, Z_NO_FLUSH);
            // Z_NEED_DICT is positive and no dictionary is supplied, so it becomes a negative
            // error.
            if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) break;
            size_t produced = kPiece - z.avail_out;
            if (produced > 0 && output->WriteBytes(out, produced) != produced) {
                rc = -1;
                break;
            }
        } while (z.avail_out == 0 && rc != Z_STREAM_END);
        if (rc == Z_STREAM_END) {
            result = Z_OK;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            result = rc;
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

CStream* ZDecompressStream(CStream* source) {
    if (!source) return nullptr;
    auto* output = new CStream(0);
    int64_t length = source->Remaining() > 0 ? source->ReadInteger() : 0;
    CStream* input;
    if (length != 0) {
        // The stored length is a claim: never more than the bytes that follow it.
        if (length < 0 || (uint64_t)length > source->Remaining()) length = (int64_t)source->Remaining();
        // Borrows the source's memory without copying, so the source must outlive input. The seek
        // then leaves the source just after the block, whether or not it inflates.
        input = new CStream(source->Data() + source->Position(), length);
        source->Seek(length, 1);
    } else {
        input = new CStream((int64_t)source->Size());
        if (source->Size() > 0) memcpy(const_cast<uint8_t*>(input->Data()), source->Data(), source->Size());
        source->Seek(0, 2);
    }
    DebugConsole->Output("ZDecompressStream %d\n", (int)length);
    int rc = input->Inflate(output);
    delete input;
    if (rc != 0) {
        delete output;
        return nullptr;
    }
    DebugConsole->Output("Done ZDecompressStream\n");
    // Writing left the position at the end; rewinding lets the caller read from the first byte.
    output->Seek(0, 0);
    return output;
}
