#include "Files/Graphics/Graphics_DebugText.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include <cstdarg>
#include <cstdio>

namespace {
constexpr int32_t kFontImage = 15;
constexpr float kCell = 16, kAdvance = 12, kLineHeight = 16;
GPUTexture* s_Font = nullptr;

void Print(float x, float y, uint32_t colour, const char* text) {
    if (!s_Font) s_Font = GetEmbeddedTexture(kFontImage);
    if (!s_Font || s_Font->width <= 0 || s_Font->height <= 0) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, x += kAdvance) {
        int32_t c = *p < 128 ? *p : '?';
        if (c == ' ') continue;
        const float u0 = (c % 16) * kCell / s_Font->width, v0 = (c / 16) * kCell / s_Font->height;
        const float corners[4][2] = {{x, y}, {x + kCell, y}, {x + kCell, y + kCell}, {x, y + kCell}};
        const uint32_t colours[4] = {colour, colour, colour, colour};
        if (!GR_Texture_WriteQuad(s_Font, corners, u0, v0, u0 + kCell / s_Font->width,
                                  v0 + kCell / s_Font->height, colours, 0))
            return;
    }
}
} // namespace

float DebugText_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    Print(x - 1, y, outline, text);
    Print(x + 1, y, outline, text);
    Print(x, y - 1, outline, text);
    Print(x, y + 1, outline, text);
    Print(x, y, colour, text);
    return DebugText_Width(text);
}

float DebugText_Width(const char* text) {
    float w = 0;
    for (const char* p = text; p && *p; ++p)
        w += kAdvance;
    return w;
}

float DebugText_LineHeight() {
    return kLineHeight;
}

void DebugText_Release() {
    if (s_Font) GPUTexture_Free(s_Font);
    s_Font = nullptr;
}
