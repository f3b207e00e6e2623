// CStream: a growable little-endian byte stream with a read position, and its hexadecimal text
// form (two upper-case digits a byte). Reads past the end give 0 and set the overrun flag, so a
// parser can tell a truncated input from a whole one.
#pragma once
#include <cstddef>
#include <cstdint>

class CStream {
  public:
    CStream() = default;
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    void WriteInteger(int32_t v) { WriteBytes(&v, 4); }
    void WriteInt64(int64_t v) { WriteBytes(&v, 8); }
    void WriteReal(double v) { WriteBytes(&v, 8); }
    // int32 length, then the bytes without terminator; a null text writes length 0.
    void WriteString(const char* text);
    void WriteBytes(const void* bytes, size_t n);

    int32_t ReadInteger();
    int64_t ReadInt64();
    double ReadReal();
    // int32 length; 0 gives null; else an owned copy (MemFree) of up to that many bytes.
    char* ReadString();
    bool ReadBytes(void* out, size_t n);

    // Upper-case hex of the whole stream in a new runner block (MemFree); null for an empty stream.
    char* ToHexString() const;
    // Replaces the contents with the bytes of the leading pairs of hex digits (either case) of a
    // text, stopping at the first pair that is not two hex digits; position 0.
    void FromHexString(const char* text);

    size_t Size() const { return m_size; }
    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_size - m_pos; }
    bool Overrun() const { return m_overrun; }
    const uint8_t* Data() const { return m_data; }

  private:
    void Reserve(size_t n);
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_pos = 0;
    bool m_overrun = false;
};
