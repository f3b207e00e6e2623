// CStream: a growable little-endian byte stream with a position, used where the runner serialises
// values into a block or text and reads them back (the data-structure write and read builtins
// through its hexadecimal text form) and where it inflates zlib data (ZDecompressStream).
//
// There is no separate length: readers stop at the capacity, writers grow it, and the hexadecimal
// form covers the bytes before the position. Reads never fail and never pass the capacity: past
// the end they give 0, no text or fewer bytes, and set the overrun flag, so a parser can tell a
// truncated input from a whole one. Stored lengths are never trusted beyond the bytes present.
#pragma once
#include <cstddef>
#include <cstdint>

class CStream {
  public:
    // Zeroed memory of that many bytes when above 0.
    explicit CStream(int64_t initialCapacity = 0);
    // A stream over memory it does not own (never freed or grown by it; reading only).
    CStream(const uint8_t* data, int64_t size);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;
    static void* operator new(size_t size);
    static void operator delete(void* block);

    // The capacity (low 32 bits).
    int32_t GetSize() const { return (int32_t)m_capacity; }
    // Origin 0 start, 1 current, 2 end; any other origin changes nothing. A position below 0
    // becomes 0. Answers the position (low 32 bits).
    int32_t Seek(int64_t offset, int32_t origin);

    // Copies min(count, capacity - position) bytes and advances; answers that count.
    size_t ReadBytes(void* out, size_t count);
    int32_t ReadInteger();
    int64_t ReadInt64();
    double ReadReal();
    // A 32-bit length, then that many bytes: a new runner block (MemFree) holding the text and a
    // NUL, or null for length 0. A length beyond the bytes present gives the bytes present.
    char* ReadString();

    // Answers the bytes written (0 when none, or when the stream cannot grow).
    size_t WriteBytes(const void* bytes, size_t count);
    void WriteInteger(int32_t v) { WriteFixed(&v, 4); }
    void WriteInt64(int64_t v) { WriteFixed(&v, 8); }
    void WriteReal(double v) { WriteFixed(&v, 8); }
    // The length as a 32-bit integer, then the bytes without terminator (null: length 0).
    void WriteString(const char* text);

    // Two upper-case hex digits for every byte before the position, in a new runner block
    // (MemFree); null when the position is 0.
    char* ToHexString() const;
    // Replaces the contents with the bytes of the leading pairs of hex digits (either case) of a
    // text, stopping at the first pair that is not two hex digits; position 0. An empty text
    // changes nothing.
    void FromHexString(const char* text);

    // Inflates a zlib stream from the position into the output (appending): 0 on success, else a
    // negative zlib code (-3 also for a stream that ends early, -1 when the output cannot grow).
    int Inflate(CStream* output);

    size_t Size() const { return (size_t)m_capacity; }
    size_t Position() const { return (size_t)m_position; }
    size_t Remaining() const { return m_position < m_capacity ? (size_t)(m_capacity - m_position) : 0; }
    bool Overrun() const { return m_overrun; }
    const uint8_t* Data() const { return m_data; }

  private:
    bool Grow(size_t n);
    void WriteFixed(const void* bytes, size_t width);

    bool m_external = false;
    int64_t m_capacity = 0;
    int64_t m_position = 0;
    uint8_t* m_data = nullptr;
    bool m_overrun = false;
};

// A new stream (delete it) holding the inflated bytes of a length-prefixed zlib block read from
// the source's position (length 0: the whole source from its first byte), position 0; null when
// the data does not inflate.
CStream* ZDecompressStream(CStream* source);
