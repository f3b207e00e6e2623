// Small maths of the skeletal runtime: degrees, wrapping of angles, signs.
#pragma once
#include <cmath>

constexpr float kSkPi = 3.14159265358979323846f;
constexpr float kSkDegRad = kSkPi / 180.0f;
constexpr float kSkRadDeg = 180.0f / kSkPi;

inline float SkCosDeg(float degrees) {
    return std::cos(degrees * kSkDegRad);
}
inline float SkSinDeg(float degrees) {
    return std::sin(degrees * kSkDegRad);
}
inline float SkSignum(float v) {
    return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f);
}
// An angle in degrees turned into [-180, 180] by whole turns (non-finite angles give 0).
inline float SkWrapDegrees(float degrees) {
    if (!std::isfinite(degrees)) return 0;
    float r = std::remainder(degrees, 360.0f);
    return r;
}
// The same in radians, into [-pi, pi].
inline float SkWrapRadians(float radians) {
    if (!std::isfinite(radians)) return 0;
    return std::remainder(radians, 2 * kSkPi);
}
