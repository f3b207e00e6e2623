#include "Files/Support/Support_Stream.h"
#include <cstring>
#include "Platform/MemoryManager.h"

CStream::~CStream() {
    MemFree(m_data);
}

void CStream::Reserve(size_t n) {
    if (m_size + n <= m_capacity) return;
    size_t cap = m_capacity ? m_capacity : 64;
    while (cap < m_size + n)
        cap *= 2;
    m_data = static_cast<uint8_t*>(MemRealloc(m_data, cap, __FILE__, __LINE__));
    m_capacity = cap;
}

void CStream::WriteBytes(const void* bytes, size_t n) {
    if (n == 0) return;
    Reserve(n);
    memcpy(m_data + m_size, bytes, n);
    m_size += n;
}

void CStream::WriteString(const char* text) {
    int32_t len = text ? (int32_t)strlen(text) : 0;
    WriteInteger(len);
    WriteBytes(text, (size_t)len);
}

bool CStream::ReadBytes(void* out, size_t n) {
    if (n > Remaining()) {
        memset(out, 0, n);
        m_pos = m_size;
        m_overrun = true;
        return false;
    }
    memcpy(out, m_data + m_pos, n);
    m_pos += n;
    return true;
}

int32_t CStream::ReadInteger() {
    int32_t v;
    ReadBytes(&v, 4);
    return v;
}
int64_t CStream::ReadInt64() {
    int64_t v;
    ReadBytes(&v, 8);
    return v;
}
double CStream::ReadReal() {
    double v;
    ReadBytes(&v, 8);
    return v;
}

char* CStream::ReadString() {
    int32_t len = ReadInteger();
    if (len == 0) return nullptr;
    size_t n = len < 0 ? 0 : (size_t)len;
    if (n > Remaining()) {
        m_overrun = true;
        n = Remaining();
    }
    char* text = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
    memcpy(text, m_data + m_pos, n);
    text[n] = 0;
    m_pos += n;
    if (len < 0) m_overrun = true;
    return text;
}

char* CStream::ToHexString() const {
    if (m_size == 0) return nullptr;
    static const char digits[] = "0123456789ABCDEF";
    char* text = static_cast<char*>(MemAlloc(m_size * 2 + 1, __FILE__, __LINE__, false));
    for (size_t i = 0; i < m_size; ++i) {
        text[i * 2] = digits[m_data[i] >> 4];
        text[i * 2 + 1] = digits[m_data[i] & 15];
    }
    text[m_size * 2] = 0;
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
    m_size = 0;
    m_pos = 0;
    m_overrun = false;
    if (!text) return;
    size_t n = 0;
    while (HexDigit(text[n * 2]) >= 0 && HexDigit(text[n * 2 + 1]) >= 0)
        ++n;
    Reserve(n);
    for (size_t i = 0; i < n; ++i)
        m_data[i] = (uint8_t)(HexDigit(text[i * 2]) << 4 | HexDigit(text[i * 2 + 1]));
    m_size = n;
}
