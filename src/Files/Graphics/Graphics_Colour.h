// Colour maths shared by the colour builtins, the health bar, particles and text gradients: HSV
// conversion, blending and multiplying, all in single precision so that every caller agrees bit
// for bit. Colours are 0xBBGGRR (red in the low byte).
#pragma once
#include <cstdint>

// Hue, saturation and value on a 0..255 scale (hue 255 is 360 degrees).
struct ColourHSV {
    float hue, saturation, value;
};

// Three bytes stored blue, green, red.
struct ColourRGB {
    uint8_t blue, green, red;
    void Set(uint8_t r, uint8_t g, uint8_t b) {
        red = r;
        green = g;
        blue = b;
    }
    uint32_t ToColour() const { return (uint32_t(blue) << 16) | (uint32_t(green) << 8) | red; }
};

ColourHSV Colour_RGBToHSV(uint32_t colour);
// Each component clamped to 0..255.
ColourHSV Colour_MakeHSV(float h, float s, float v);
uint32_t Colour_HSVToRGB(const ColourHSV& hsv);
// Per channel c1 x (1 - amount) + c2 x amount, rounded to nearest even, low 8 bits (an amount outside
// 0..1 wraps rather than clamps); alpha byte 0.
uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount);
// Per channel truncation of c1 x c2 / 255.
uint32_t Colour_Multiply(uint32_t colour1, uint32_t colour2);
inline uint32_t Colour_GetRed(uint32_t c) {
    return c & 0xFF;
}
inline uint32_t Colour_GetGreen(uint32_t c) {
    return (c >> 8) & 0xFF;
}
inline uint32_t Colour_GetBlue(uint32_t c) {
    return (c >> 16) & 0xFF;
}
// red + green x 256 + blue x 65536 in 32-bit arithmetic (no masking).
inline int32_t Colour_FromBytes(int32_t red, int32_t green, int32_t blue) {
    return static_cast<int32_t>(static_cast<uint32_t>(red) + static_cast<uint32_t>(green) * 256u +
                                static_cast<uint32_t>(blue) * 65536u);
}
