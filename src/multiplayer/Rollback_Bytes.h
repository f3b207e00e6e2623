// Little-endian byte streams of rollback saved states: a growing writer, and a reader that never
// reads past its end and turns failed at the first item that does not fit.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace Rollback {

class ByteWriter {
  public:
    explicit ByteWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void U8(uint8_t v) { m_out.push_back(v); }
    void S16(int16_t v) { Put(&v, 2); }
    void U32(uint32_t v) { Put(&v, 4); }
    void S32(int32_t v) { Put(&v, 4); }
    void U64(uint64_t v) { Put(&v, 8); }
    void F32(float v) { Put(&v, 4); }
    void F64(double v) { Put(&v, 8); }
    // The text and its NUL; a missing text is the one byte 0x04 and the NUL.
    void Text(const char* text) {
        if (!text) text = "\x04";
        Put(text, strlen(text) + 1);
    }
    void Raw(const void* p, size_t n) { Put(p, n); }
    size_t Position() const { return m_out.size(); }
    void PatchS32(size_t at, int32_t v) { memcpy(&m_out[at], &v, 4); }

  private:
    void Put(const void* p, size_t n) {
        if (n == 0) return;
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    std::vector<uint8_t>& m_out;
};

class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
    uint8_t U8() { return Get<uint8_t>(); }
    int16_t S16() { return Get<int16_t>(); }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    // The NUL-terminated text at the position (valid while the data lives); null and a failure
    // when no NUL comes before the end.
    const char* Text() {
        if (!m_ok || m_pos >= m_size) {
            m_ok = false;
            return nullptr;
        }
        const void* nul = memchr(m_data + m_pos, 0, m_size - m_pos);
        if (!nul) {
            m_ok = false;
            return nullptr;
        }
        const char* t = reinterpret_cast<const char*>(m_data + m_pos);
        m_pos = static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_data) + 1;
        return t;
    }
    bool Raw(void* out, size_t n) { return Get(out, n); }
    bool ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    size_t Left() const { return m_ok ? m_size - m_pos : 0; }
    size_t Position() const { return m_pos; }

  private:
    // The next value, or 0 (and a failed reader) when it does not fit.
    template <typename T> T Get() {
        T v{};
        Get(&v, sizeof v);
        return v;
    }
    bool Get(void* out, size_t n) {
        if (!m_ok || m_size - m_pos < n) {
            m_ok = false;
            return false;
        }
        if (n == 0) return true;
        memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace Rollback
