#include "Files/Code/Code_CRC.h"
#include <array>

namespace {
// Built at compile time: threads that hash their first string at the same moment share nothing
// that is still being written.
constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> s_CrcTable = MakeTable();
} // namespace

void CRC32_InitTable() {}

uint32_t CRC32_Buffer(const void* bytes, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ s_CrcTable[(crc ^ p[i]) & 0xFFu];
    return crc;
}

uint32_t CRC32_String(const char* text) {
    uint32_t crc = 0xFFFFFFFFu;
    if (text == nullptr) return crc;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        crc = (crc >> 8) ^ s_CrcTable[(crc ^ *p) & 0xFFu];
    return crc;
}
