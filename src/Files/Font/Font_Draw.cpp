// Drawing one line of glyphs into the draw batch.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include <algorithm>
#include <cstring>

namespace {
struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
} // namespace

GPUTexture* CFontKW::GlyphTexture() const {
    if (cache) return cache->texture();
    return sheet;
}

void CFontKW::DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha) {
    if (!line || spriteIndex >= 0) return;
    GPUTexture* texture = GlyphTexture();
    if (!texture || texture->width <= 0 || texture->height <= 0) return;
    float tw = 1.0f / static_cast<float>(texture->width), th = 1.0f / static_cast<float>(texture->height);
    int32_t a = static_cast<int32_t>(alpha * 255.0f);
    uint32_t c = (colour & 0xFFFFFFu) | (static_cast<uint32_t>(std::clamp(a, 0, 255)) << 24);
    int32_t pad = sdfEnabled ? sdfSpread : 0;
    float pen = x, top = y - static_cast<float>(ascenderOffset) * scaleY;
    uint32_t previous = 0;
    bool havePrevious = false;
    for (const uint32_t* p = line; *p; ++p) {
        const FontGlyph* g = CacheGlyph(*p);
        if (!g) {
            havePrevious = false; // no kerning across a missing character
            continue;
        }
        if (havePrevious)
            if (const FontKerning* k = FindKerning(g, previous))
                pen += static_cast<float>(k->amount) * scaleX;
        if (g->w > 0 && g->h > 0 && g->x >= 0 && g->y >= 0) {
            // One texel of border around the rectangle on every side.
            float sx = static_cast<float>(g->x - 1), sy = static_cast<float>(g->y - 1);
            float sw = static_cast<float>(g->w + 2), sh = static_cast<float>(g->h + 2);
            float x0 = pen + static_cast<float>(g->offset - pad) * scaleX - 1.0f;
            float y0 = top - 1.0f - static_cast<float>(pad);
            float x1 = x0 + sw * scaleX, y1 = y0 + sh * scaleY;
            float u0 = sx * tw, v0 = sy * th, u1 = (sx + sw) * tw, v1 = (sy + sh) * th;
            auto* v = static_cast<TexturedVertex*>(
                Batch_AllocVerts(PRIM_TRILIST, texture, VERTEX_FORMAT_TEXTURED, 6));
            if (!v) return; // a full batch ends the line
            const TexturedVertex quad[6] = {{u0, v0, c, x0, y0, 0}, {u1, v0, c, x1, y0, 0},
                                            {u1, v1, c, x1, y1, 0}, {u1, v1, c, x1, y1, 0},
                                            {u0, v1, c, x0, y1, 0}, {u0, v0, c, x0, y0, 0}};
            memcpy(v, quad, sizeof quad);
        }
        pen += static_cast<float>(g->shift) * scaleX;
        previous = *p;
        havePrevious = true;
    }
}
