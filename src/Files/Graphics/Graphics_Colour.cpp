/*
 * Converts packed colours to HSV and back, and blends or multiplies two of them, without keeping
 * any state. Each function unpacks the channels by shifts, works on them and packs the result with
 * a top byte of 0. The way back from HSV clamps its channels through ChannelByte, whereas merging
 * wraps them through WrapByte, so the two helpers are not interchangeable.
 */
#include "Files/Graphics/Graphics_Colour.h"
#include <cmath>

namespace {

// NaN gives 0.
float Clamp255(float v) {
    return v > 0.0f ? (v > 255.0f ? 255.0f : v) : 0.0f;
}

// Truncation of channel x 255 + 0.5, kept inside 0..255 (NaN gives 0).
uint32_t ChannelByte(float channel) {
    const float n = channel * 255.0f + 0.5f;
    if (n >= 255.0f) return 255;
    // Written negated so that NaN lands here too; converting NaN or a negative float to unsigned
    // would be undefined.
    if (!(n >= 1.0f)) return 0;
    return static_cast<uint32_t>(n);
}

// Nearest integer, ties to even, low 8 bits; values beyond any 64-bit integer wrap to 0.
uint32_t WrapByte(float v) {
    if (!(std::fabs(v) < 9.0e18f)) return 0;
    // Going through uint64_t wraps negatives as well: 400 gives 144 and -1 gives 255.
    return static_cast<uint32_t>(static_cast<uint64_t>(std::llrint(v)) & 0xFF);
}

} // namespace

ColourHSV Colour_RGBToHSV(uint32_t c) {
    const float r = static_cast<float>(c & 0xFF) / 255.0f;
    const float g = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    const float b = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    float max = r > g ? r : g;
    if (b >= max) max = b;
    float min = r < g ? r : g;
    if (b < min) min = b;
    const float d = max - min;
    float h = 0.0f, s = 0.0f;
    // Black skips the division by max, and greys skip the one by d; both keep hue 0.
    if (max != 0.0f) {
        s = d / max;
        if (s != 0.0f) {
            if (r == max)
                h = (g - b) * 60.0f / d;
            else if (g == max)
                h = (b - r) * 60.0f / d + 120.0f;
            else
                h = (r - g) * 60.0f / d + 240.0f;
            // Magenta (0xFF00FF) takes the red branch with -60, becomes 300 degrees and is stored
            // as 212.5.
            if (h < 0.0f) h += 360.0f;
        }
    }
    return {Clamp255(h * 255.0f / 360.0f), Clamp255(s * 255.0f), Clamp255(max * 255.0f)};
}

ColourHSV Colour_MakeHSV(float h, float s, float v) {
    return {Clamp255(h), Clamp255(s), Clamp255(v)};
}

uint32_t Colour_HSVToRGB(const ColourHSV& hsv) {
    float h = hsv.hue * 360.0f / 255.0f;
    // Without this, a fully saturated hue 255 would use the last row with f = 0 and turn out
    // magenta instead of red.
    if (h == 360.0f) h = 0.0f;
    const float s = hsv.saturation / 255.0f;
    const float v = hsv.value / 255.0f;
    float r, g, b;
    if (s == 0.0f) {
        r = g = b = v;
    } else {
        h /= 60.0f;
        const int32_t i = static_cast<int32_t>(h); // h is 0..6 after the clamp of MakeHSV
        const float f = h - static_cast<float>(i);
        const float p = (1.0f - s) * v, q = (1.0f - f * s) * v, t = (1.0f - (1.0f - f) * s) * v;
        // Which of v, p, q, t each channel takes in each sixth of the hue circle.
        static const uint8_t kSextant[6][3] = {{0, 3, 1}, {2, 0, 1}, {1, 0, 3},
                                               {1, 2, 0}, {3, 1, 0}, {0, 1, 2}};
        const float pick[4] = {v, p, q, t};
        const uint8_t* c = kSextant[i >= 0 && i < 5 ? i : 5];
        r = pick[c[0]], g = pick[c[1]], b = pick[c[2]];
    }
    return ChannelByte(r) | (ChannelByte(g) << 8) | (ChannelByte(b) << 16);
}

uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float amount) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float a = static_cast<float>((c1 >> shift) & 0xFF),
                    b = static_cast<float>((c2 >> shift) & 0xFF);
        out |= WrapByte(a * (1.0f - amount) + b * amount) << shift;
    }
    return out;
}

uint32_t Colour_Multiply(uint32_t c1, uint32_t c2) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= (((c1 >> shift) & 0xFF) * ((c2 >> shift) & 0xFF) / 255) << shift;
    return out;
}
