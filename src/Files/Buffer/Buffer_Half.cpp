// Half precision (IEEE 754 binary16) conversions of the f16 buffer type.
#include "Files/Buffer/IBuffer.h"
#include <cstring>

float HalfToFloat(uint16_t half) {
    const uint32_t sign = (uint32_t)(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        // Infinities and NaNs: the payload moves into the top mantissa bits, quiet bit included.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // A subnormal half is a normal float: shift the mantissa up to its hidden bit.
        int32_t e = -1;
        do {
            mantissa <<= 1;
            ++e;
        } while ((mantissa & 0x400u) == 0);
        bits = sign | ((uint32_t)(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

uint16_t FloatToHalf(double value) {
    const float f = (float)value; // round to nearest, ties to even
    uint32_t x;
    memcpy(&x, &f, 4);
    const uint16_t sign = (uint16_t)((x >> 16) & 0x8000u);
    const int32_t exponent = (int32_t)((x >> 23) & 0xFFu);
    const uint32_t mantissa = x & 0x7FFFFFu;
    if (exponent == 0xFF) return mantissa ? (uint16_t)(sign | 0x7E00u) : (uint16_t)(sign | 0x7C00u);
    const int32_t e = exponent - 127 + 15;
    if (e >= 1) {
        // Round to nearest (ties away from zero) at bit 12; a carry raises the exponent.
        uint32_t m = mantissa + 0x1000u;
        int32_t he = e;
        if (m & 0x800000u) {
            m = 0;
            ++he;
        }
        if (he >= 31) return (uint16_t)(sign | 0x7C00u);
        return (uint16_t)(sign | (uint32_t)he << 10 | m >> 13);
    }
    if (exponent == 0) return sign; // float subnormals are far below the smallest half
    // Subnormal half by truncation: the rounding addition's carry is lost in the hidden bit.
    const int32_t shift = 126 - exponent;
    if (shift > 24) return sign;
    const uint32_t m = (mantissa + 0x1000u) | 0x800000u;
    return (uint16_t)(sign | (m >> shift));
}
