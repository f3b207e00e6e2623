// The runner's CRC-32: the reflected table of polynomial 0xEDB88320, running value started at
// 0xFFFFFFFF and never inverted at the end, so results are the complement of zlib's crc32. String
// hashes of maps and values depend on this exact form.
#pragma once

#include <cstddef>
#include <cstdint>

void CRC32_InitTable();
uint32_t CRC32_Buffer(const void* bytes, size_t length);
// 0xFFFFFFFF for a missing or empty text.
uint32_t CRC32_String(const char* text);
