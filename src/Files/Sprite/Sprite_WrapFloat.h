// The positive float modulo that wraps frame indices and animation positions.
#pragma once
#include <cmath>

// a itself when b <= 0 or 0 <= a < b; otherwise a wrapped into [0, b).
inline float WrapFloat(float a, float b) {
    if (b <= 0 || (a >= 0 && a < b)) return a;
    return std::fmod(std::fmod(a, b) + b, b);
}
