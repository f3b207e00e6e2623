// The smallest power of two not below n: the bits below the highest set bit of n - 1 filled,
// plus one. 0 gives 0, 1 gives 1, values above 2^31 give 0.
#pragma once
#include <cstdint>

inline uint32_t NextPowerOfTwo(uint32_t n) {
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}
