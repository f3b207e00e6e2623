// Deterministic noise shared by the pictures and the sounds: the same build draws the same art.
#pragma once
#include <cstddef>
#include <cstdint>

namespace artgen {

inline uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// White noise in [-1, 1) from a seed and a frame.
inline double Noise(uint32_t seed, size_t t) {
    return static_cast<double>(Hash(static_cast<uint32_t>(t) * 2654435761u ^ seed)) / 2147483648.0 - 1.0;
}

} // namespace artgen
