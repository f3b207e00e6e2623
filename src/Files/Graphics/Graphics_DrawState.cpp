/*
 * Keeps one shared draw state consistent for the code that reads it. The alpha is held twice, as
 * its own byte and as the top byte of the colour word, so setting either the colour or the alpha
 * rebuilds the word from both. Quad colours come from corner sets stored in the same state, with
 * the white sets cached by alpha. Clearing flushes the batch first, and texture lookups go through
 * the installed service table.
 */
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include <cmath>

DrawState g_DrawState;
DrawTextureServices g_DrawTextureServices = {};

uint32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue) {
    return (static_cast<uint32_t>(red) & 0xFF) | ((static_cast<uint32_t>(green) & 0xFF) << 8) |
           ((static_cast<uint32_t>(blue) & 0xFF) << 16);
}

void Draw_SetColour(int32_t colour) {
    g_DrawState.colour = Colour_ComposeARGB(static_cast<uint32_t>(colour), g_DrawState.alphaByte);
}

uint32_t Draw_GetColour() {
    return g_DrawState.colour;
}

void Draw_SetAlpha(float alpha) {
    g_DrawState.alphaByte = Alpha_ToByte(alpha);
    g_DrawState.colour = (g_DrawState.colour & 0xFFFFFFu) | (g_DrawState.alphaByte << 24);
}

float Draw_GetAlpha() {
    return static_cast<float>(g_DrawState.alphaByte) / 255.0f;
}

void SetDrawDepth(float depth) {
    g_DrawState.depth = depth < -16000.0f ? -16000.0f : (depth > 16000.0f ? 16000.0f : depth);
}

// Clamps to 4..64 and rounds down to a multiple of four, so 30 becomes 28. The loop includes n
// itself, which repeats the starting angle as a closing point and fills all 65 table entries when
// n is 64.
void Draw_SetCirclePrecision(int32_t n) {
    if (n < 4) n = 4;
    if (n > 64)
        n = 64;
    else
        n &= ~3;
    DrawState& s = g_DrawState;
    s.circlePrecision = n;
    for (int32_t i = 0; i <= n; ++i) {
        const float angle = static_cast<float>(2 * i) * 3.1415927f / static_cast<float>(n);
        s.cosine[i] = std::cos(angle);
        s.sine[i] = std::sin(angle);
    }
}

int32_t Draw_GetCirclePrecision() {
    return g_DrawState.circlePrecision;
}

void Draw_InitCircleTable() {
    Draw_SetCirclePrecision(24);
}

void Draw_FillCornerSet(uint32_t w, bool cornerIds, uint32_t out[4]) {
    if (!cornerIds) {
        out[0] = out[1] = out[2] = out[3] = w;
        return;
    }
    // The lowest bits of red and blue number the corner, so 0xFFFFFFFF becomes 0xFFFEFFFE for
    // corner 0 and stays unchanged for corner 3.
    const uint32_t base = w & ~0x10001u;
    out[0] = base;
    out[1] = base | 1u;
    out[2] = base | 0x10000u;
    out[3] = w | 0x10001u;
}

// White rebuilds its two sets only when alpha moves by more than 0.0001; other colours rewrite
// generalSet on each call. Alpha 0.5 scales to 127.5 and truncates to 127.
const uint32_t* Draw_GetQuadColours(int32_t colour, float alpha) {
    DrawState& s = g_DrawState;
    const float scaled = alpha * 255.0f;
    // Truncation as a 32-bit integer, kept inside 0..255 (NaN and huge values included).
    int32_t a = scaled >= 255.0f ? 255 : (scaled > 0.0f ? static_cast<int32_t>(scaled) : 0);
    if ((static_cast<uint32_t>(colour) & 0xFFFFFFu) == 0xFFFFFFu) {
        if (std::fabs(static_cast<double>(alpha - s.cachedQuadAlpha)) > 0.0001) {
            s.cachedQuadAlpha = alpha;
            const uint32_t w = (static_cast<uint32_t>(a) << 24) | 0xFFFFFFu;
            Draw_FillCornerSet(w, false, s.whiteSet);
            Draw_FillCornerSet(w, true, s.cornerWhiteSet);
        }
        return s.cornerId ? s.cornerWhiteSet : s.whiteSet;
    }
    const uint32_t w = (static_cast<uint32_t>(colour) & 0xFFFFFFu) | (static_cast<uint32_t>(a) << 24);
    Draw_FillCornerSet(w, s.cornerId, s.generalSet);
    return s.generalSet;
}

void Draw_Clear(uint32_t colourWord) {
    // Batched drawing must reach the target before the clear, or it would appear on top of it.
    Batch_Flush();
    Graphics_Clear(colourWord, 1.0f, 3);
}

void Draw_ClearAlpha(int32_t colour, float alpha) {
    Draw_Clear(static_cast<uint32_t>(colour) | (Alpha_ToByte(alpha) << 24));
}

void Draw_ResetColour() {
    g_DrawState.colour = g_DrawState.defaultColour;
    g_DrawState.alphaByte = 255;
}

GPUTexture* Draw_DeviceTexture(int32_t textureId) {
    const DrawTextureServices& t = g_DrawTextureServices;
    if (textureId < 0 || !t.prepare || !t.deviceTexture || !t.prepare(textureId)) return nullptr;
    return t.deviceTexture(textureId);
}

DrawSwitches g_DrawSwitches;
int32_t g_DrawViewCurrent = -1;
