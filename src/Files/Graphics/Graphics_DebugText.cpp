/*
 * Turns text into textured quads from a fixed-cell font and sends them to the batch.
 * DebugText_Layout does all pen movement and texture coordinates; DebugText_Draw runs it first,
 * then writes its quads with the shared font texture. The outlined forms repeat one of these two
 * for four offset copies and the text itself. The texture is fetched on the first draw and kept
 * until DebugText_Release.
 */
#include "Files/Graphics/Graphics_DebugText.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {
constexpr int32_t kFontImage = 15;
constexpr float kCell = 16, kAdvance = 12, kLineHeight = 16, kAtlasWidth = 256, kAtlasHeight = 128;
GPUTexture* s_Font = nullptr;

int32_t Glyph(unsigned char c) {
    // The atlas has 8 rows of 16 cells, so a byte such as 200 would otherwise point at row 12,
    // below its end.
    return c < 128 ? c : '?';
}
} // namespace

int32_t DebugText_Layout(float x, float y, float sx, float sy, uint32_t colour, const char* text, int32_t max,
                         std::vector<DebugTextQuad>* out) {
    if (!text) return 0;
    const float startX = std::trunc(x), top = std::trunc(y);
    float pen = startX;
    int32_t n = 0;
    // Bytes are read unsigned so that those above 127 can't become negative cell numbers. Tabs and
    // spaces count towards max too.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && n < max; ++p, ++n) {
        if (*p == '\t') {
            // Tab stops lie at multiples of 64 in view coordinates, not relative to startX: from x
            // = 10 a tab moves the pen to 64, an advance of 54.
            pen = std::floor((pen + 63) / 64) * 64;
            continue;
        }
        const int32_t c = Glyph(*p);
        // A null out only measures. Spaces and control characters make no quad but still advance
        // the pen.
        if (*p >= 33 && out) {
            // 'A' is 65, so column 1 and row 4: u0 = 0.0625, v0 = 0.5.
            const float u0 = static_cast<float>(c % 16) * kCell / kAtlasWidth;
            const float v0 = static_cast<float>(c / 16) * kCell / kAtlasHeight;
            out->push_back(DebugTextQuad{pen, top, pen + kCell * sx, top + kCell * sy, u0, v0,
                                         u0 + kCell / kAtlasWidth, v0 + kCell / kAtlasHeight, colour});
        }
        pen += kAdvance * sx;
    }
    return static_cast<int32_t>(pen - startX);
}

int32_t DebugText_Draw(float x, float y, float sx, float sy, uint32_t colour, const char* text, int32_t max) {
    std::vector<DebugTextQuad> quads;
    int32_t width = DebugText_Layout(x, y, sx, sy, colour, text, max, &quads);
    if (!s_Font) s_Font = GetEmbeddedTexture(kFontImage);
    // The layout has already run, so callers get the full width even when nothing can be drawn.
    if (!s_Font || s_Font->width <= 0 || s_Font->height <= 0) return width;
    for (const DebugTextQuad& q : quads) {
        const float corners[4][2] = {{q.x0, q.y0}, {q.x1, q.y0}, {q.x1, q.y1}, {q.x0, q.y1}};
        const uint32_t colours[4] = {q.colour, q.colour, q.colour, q.colour};
        if (!GR_Texture_WriteQuad(s_Font, corners, q.u0, q.v0, q.u1, q.v1, colours, 0)) break;
    }
    return width;
}

int32_t DebugText_OutlinedQuads(float x, float y, uint32_t outline, uint32_t colour, const char* text,
                                std::vector<DebugTextQuad>* out) {
    if (!text) return 0;
    const float offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // The outline copies go in first so that the text, added last, is drawn over them.
    for (const auto& o : offsets)
        DebugText_Layout(x + o[0], y + o[1], 1, 1, outline, text, INT_MAX, out);
    return DebugText_Layout(x, y, 1, 1, colour, text, INT_MAX, out) + 2;
}

int32_t DebugText_PrintOutlinedText(float x, float y, uint32_t outline, uint32_t colour, const char* text) {
    if (!text) return 0;
    const float offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (const auto& o : offsets)
        DebugText_Draw(x + o[0], y + o[1], 1, 1, outline, text);
    return DebugText_Draw(x, y, 1, 1, colour, text) + 2;
}

int32_t DebugText_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format,
                                ...) {
    if (!format) return 0;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap); // a longer text is cut, never written past the buffer
    va_end(ap);
    return DebugText_PrintOutlinedText(x, y, outline, colour, text);
}

float DebugText_Width(const char* text, int32_t max) {
    float w = 0;
    int32_t n = 0;
    // Unlike the layout, tabs get no special step: "a\tb" measures 36 here, but advances 76 when
    // laid out from x = 0 at scale 1.
    for (const char* p = text; p && *p && n < max; ++p, ++n)
        w += kAdvance;
    return w;
}

float DebugText_LineHeight() {
    return kLineHeight;
}

void DebugText_Release() {
    if (s_Font) GPUTexture_Free(s_Font);
    // Clearing the pointer makes a second release harmless and lets a later draw fetch the font
    // again.
    s_Font = nullptr;
}
