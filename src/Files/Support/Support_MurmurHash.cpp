/*
 * Computes a 32-bit hash in one call without stored state: whole 4-byte words are mixed in first,
 * then the 1 to 3 bytes left over, then the length and a final scramble.
 */
#include "Files/Support/Support_MurmurHash.h"
#include <cstring>

namespace {
uint32_t Rotl(uint32_t x, int r) {
    return (x << r) | (x >> (32 - r));
}
} // namespace

uint32_t MurmurHash3_x86_32(const void* bytes, size_t length, uint32_t seed) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    const size_t blocks = length / 4;
    constexpr uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
    uint32_t h = seed;
    for (size_t i = 0; i < blocks; ++i) {
        // Built from single bytes, so data needs no alignment.
        uint32_t k = (uint32_t)data[i * 4] | (uint32_t)data[i * 4 + 1] << 8 |
                     (uint32_t)data[i * 4 + 2] << 16 | (uint32_t)data[i * 4 + 3] << 24;
        k *= c1;
        k = Rotl(k, 15);
        k *= c2;
        h ^= k;
        h = Rotl(h, 13);
        h = h * 5 + 0xe6546b64;
    }
    const uint8_t* tail = data + blocks * 4;
    uint32_t k = 0;
    // The cases fall through to gather the tail: length 7 leaves bytes 4 to 6, entering at case 3.
    // A multiple of 4 skips it all.
    switch (length & 3) {
    case 3:
        k ^= (uint32_t)tail[2] << 16;
        [[fallthrough]];
    case 2:
        k ^= (uint32_t)tail[1] << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = Rotl(k, 15);
        k *= c2;
        h ^= k;
    }
    h ^= (uint32_t)length;
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}
