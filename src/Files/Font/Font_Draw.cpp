// Drawing one line of glyphs: bitmap glyphs as textured quads of the draw batch, sprite-font glyphs
// as frames of their sprite. Every form walks the line the same way (glyph lookup, kerning, the pen
// moving along the line) and differs in where a glyph's quad sits relative to the pen and in its
// corner colours.
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Builtin.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include <cmath>

namespace {
constexpr uint32_t kSpace = 0x20;
constexpr float kDegToRad = 3.14159265358979f / 180.0f;

// How one line is laid down: unit vectors along and down the line, the scales, and where a glyph's
// quad starts: pen + ((offset - pad) x offsetScale + xBias) along + yOrigin down.
struct Placement {
    float ax = 1, ay = 0; // along the line
    float dx = 0, dy = 1; // down the line
    float sx = 1, sy = 1;
    float offsetScale = 1, xBias = -1, yOrigin = -1;
};

Placement Rotated(float angleDegrees, float sx, float sy) {
    Placement p;
    p.sx = sx;
    p.sy = sy;
    // Below a thousandth of a degree a line is laid exactly as an unrotated one.
    if (std::fabs(angleDegrees) >= 0.001f) {
        float a = angleDegrees * kDegToRad;
        p.ax = std::cos(a);
        p.ay = -std::sin(a);
        p.dx = std::sin(a);
        p.dy = std::cos(a);
    }
    return p;
}

// The four corner colours of one colour and alpha, with the corner marks when they are on.
void PlainColours(uint32_t colour, float alpha, uint32_t out[4]) {
    DrawSink_Get()->QuadColours(DrawSink_PackColour(colour, alpha), out);
}

// The gradient across a line of width T at running positions u0 and u1 (corner marks included).
void GradientColours(const uint32_t c[4], float u0, float u1, float T, float alpha, uint32_t out[4]) {
    // A line that takes no room has no gradient to run along: it shows its first colours.
    float a0 = T > 0 ? u0 / T : 0.0f, a1 = T > 0 ? u1 / T : 0.0f;
    uint32_t a = DrawSink_PackColour(0, alpha);
    out[0] = Colour_Merge(c[0], c[1], a0) | a;
    out[1] = Colour_Merge(c[0], c[1], a1) | a;
    out[2] = Colour_Merge(c[3], c[2], a1) | a;
    out[3] = Colour_Merge(c[3], c[2], a0) | a;
    uint32_t marks[4];
    DrawSink_Get()->QuadColours(0, marks);
    if (marks[0] | marks[1] | marks[2] | marks[3])
        for (int i = 0; i < 4; ++i)
            out[i] = (out[i] & ~0x010001u) | (marks[i] & 0x010001u);
}

// Extra advances of text frames (0 elsewhere).
struct Spacing {
    float letter = 0, wordGap = 0;
    bool on = false;
};

// Walks a line: looks each character up, applies kerning and calls emit(glyph, pen x, pen y); the pen
// then moves by the glyph's shift along the line. False from emit ends the line.
template <typename Emit>
void WalkLine(CFontKW& font, const uint32_t* line, const Placement& p, float x, float y,
              bool forgetAcrossGaps, const Spacing& spacing, Emit&& emit) {
    const FontGlyph* previous = nullptr;
    for (const uint32_t* c = line; *c; ++c) {
        const FontGlyph* g = font.CacheGlyph(*c);
        if (!g) {
            if (forgetAcrossGaps) previous = nullptr; // no kerning across a missing character
            if (spacing.on) {
                float step = spacing.letter + (*c == kSpace ? spacing.wordGap : 0.0f);
                x += step * p.ax;
                y += step * p.ay;
            }
            continue;
        }
        if (previous)
            if (const FontKerning* k = CFontKW::FindKerning(g, previous->character)) {
                float move = static_cast<float>(k->amount) * p.sx;
                x += move * p.ax;
                y += move * p.ay;
            }
        if (!emit(*g, x, y)) return;
        float step = static_cast<float>(g->shift) * p.sx;
        if (spacing.on) step += spacing.letter + (*c == kSpace ? spacing.wordGap : 0.0f);
        x += step * p.ax;
        y += step * p.ay;
        previous = g;
    }
}

// One bitmap glyph's quad at the pen; false when the batch cannot take it.
bool GlyphQuad(const CFontKW& font, const GlyphSheet& sheet, const Placement& p, const FontGlyph& g, float x,
               float y, const uint32_t colours[4]) {
    if (g.w <= 0 || g.h <= 0) return true;
    if (font.IsFreeType() && (g.x < 0 || g.y < 0)) return true; // not in the cache: nothing to draw
    float pad = font.sdfEnabled ? static_cast<float>(font.sdfSpread) : 0.0f;
    float ox = (static_cast<float>(g.offset) - pad) * p.offsetScale + p.xBias, oy = p.yOrigin;
    float w = static_cast<float>(g.w + 2) * p.sx, h = static_cast<float>(g.h + 2) * p.sy;
    float x0 = x + ox * p.ax + oy * p.dx, y0 = y + ox * p.ay + oy * p.dy;
    const float corners[4][2] = {{x0, y0},
                                 {x0 + w * p.ax, y0 + w * p.ay},
                                 {x0 + w * p.ax + h * p.dx, y0 + w * p.ay + h * p.dy},
                                 {x0 + h * p.dx, y0 + h * p.dy}};
    // One texel of border around the glyph rectangle on every side.
    float sx = sheet.left + static_cast<float>(g.x - 1), sy = sheet.top + static_cast<float>(g.y - 1);
    return GR_Texture_WriteQuad(sheet.texture, corners, sx * sheet.texelWidth, sy * sheet.texelHeight,
                                (sx + static_cast<float>(g.w + 2)) * sheet.texelWidth,
                                (sy + static_cast<float>(g.h + 2)) * sheet.texelHeight, colours,
                                DrawSink_Get()->Depth());
}

// The sprite of a sprite font, or null when it is gone.
CSprite* FontSprite(const CFontKW& font) {
    return font.spriteIndex >= 0 ? Sprite_Get(font.spriteIndex) : nullptr;
}

enum class LineForm { Plain, Colour, Transformed, TransformedColour, Spaced };

// Draws a line of a sprite font: spaces only advance, every other glyph draws frame w of the sprite
// with the sprite's origin on the pen (the frame's top-left corner for text frames).
void DrawSpriteLine(CFontKW& font, CSprite* sprite, LineForm form, float x, float y, const uint32_t* line,
                    const Placement& p, float angle, uint32_t colour, const uint32_t* gradient, float alpha,
                    float letterSpacing) {
    const bool general = form == LineForm::Colour || form == LineForm::TransformedColour;
    float ox = static_cast<float>(sprite->originX), oy = static_cast<float>(sprite->originY);
    if (general) { // the frame's top-left corner goes where the origin would be
        float bx = ox * p.sx, by = form == LineForm::TransformedColour ? oy * p.sx : oy * p.sy;
        x -= bx * p.ax + by * p.dx;
        y -= bx * p.ay + by * p.dy;
    } else if (form == LineForm::Spaced) {
        x += ox * p.sx;
        y += oy * p.sy;
    }
    const float T = general ? static_cast<float>(font.LineWidth(line, 0.0f)) : 0.0f;
    float u = 0;
    Spacing spacing;
    spacing.on = form == LineForm::Spaced;
    spacing.letter = letterSpacing; // sprite fonts never add the word gap
    WalkLine(font, line, p, x, y, false, spacing, [&](const FontGlyph& g, float px, float py) {
        float advance = static_cast<float>(g.shift) * font.scaleX;
        if (g.character != kSpace) {
            float dx = static_cast<float>(g.offset) * p.sx;
            float gx = px + dx * p.ax, gy = py + dx * p.ay;
            if (general) {
                uint32_t c[4];
                GradientColours(gradient, u, u + advance, T, alpha, c);
                sprite->DrawGeneral(static_cast<float>(g.w), 0, 0, static_cast<float>(sprite->width),
                                    static_cast<float>(sprite->height), gx, gy, p.sx, p.sy,
                                    form == LineForm::TransformedColour ? angle : 0.0f, c[0] & 0xFFFFFF,
                                    c[1] & 0xFFFFFF, c[2] & 0xFFFFFF, c[3] & 0xFFFFFF, alpha);
            } else {
                sprite->Draw(static_cast<float>(g.w), gx, gy, p.sx, p.sy,
                             form == LineForm::Transformed ? angle : 0.0f, colour, alpha);
            }
        }
        u += advance;
        return true;
    });
}

// Draws a line of a bitmap font with the given placement; gradient null for one colour.
void DrawBitmapLine(CFontKW& font, float x, float y, const uint32_t* line, const Placement& p, bool forget,
                    const Spacing& spacing, uint32_t colour, const uint32_t* gradient, float alpha) {
    GlyphSheet sheet;
    if (!font.ResolveSheet(sheet)) return;
    uint32_t plain[4];
    if (!gradient) PlainColours(colour, alpha, plain);
    const float T = gradient ? static_cast<float>(font.LineWidth(line, 0.0f)) : 0.0f;
    float u = 0;
    WalkLine(font, line, p, x, y, forget, spacing, [&](const FontGlyph& g, float px, float py) {
        float advance = static_cast<float>(g.shift) * font.scaleX;
        uint32_t c[4];
        if (gradient) GradientColours(gradient, u, u + advance, T, alpha, c);
        u += advance;
        return GlyphQuad(font, sheet, p, g, px, py, gradient ? c : plain);
    });
}
// Lines along the screen's x axis in the font's own scale.
Placement UnrotatedPlacement(const CFontKW& font, float offsetScale) {
    Placement p;
    p.sx = font.scaleX;
    p.sy = font.scaleY;
    p.offsetScale = offsetScale;
    p.yOrigin = -1.0f - (font.sdfEnabled ? static_cast<float>(font.sdfSpread) : 0.0f);
    return p;
}
} // namespace

bool CFontKW::ResolveSheet(GlyphSheet& out) {
    out = GlyphSheet{};
    if (builtinSheet) Font_MakeBuiltinSheet(*this);
    if (pageEntry) {
        TextureEntry* e = GR_Texture_Get(TPAGEntry_GetTexture(pageEntry), false, false, false, true);
        if (!e || !e->texture) return false;
        out.texture = e->texture;
        out.texelWidth = e->texelWidth;
        out.texelHeight = e->texelHeight;
        out.left = pageEntry->x;
        out.top = pageEntry->y;
        return true;
    }
    GPUTexture* t = cache ? cache->texture() : sheet;
    if (!t || t->width <= 0 || t->height <= 0) return false;
    out.texture = t;
    out.texelWidth = 1.0f / static_cast<float>(t->width);
    out.texelHeight = 1.0f / static_cast<float>(t->height);
    return true;
}

int32_t CFontKW::GetTextureId() const {
    if (pageEntry) return TPAGEntry_GetTexture(pageEntry);
    if (cache) return cache->textureId();
    return texture;
}

void CFontKW::DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha) {
    if (!line) return;
    Placement p = UnrotatedPlacement(*this, scaleX);
    y -= static_cast<float>(ascenderOffset) * scaleY;
    if (spriteIndex >= 0) {
        if (CSprite* s = FontSprite(*this))
            DrawSpriteLine(*this, s, LineForm::Plain, x, y, line, p, 0, colour, nullptr, alpha, 0);
        return;
    }
    DrawBitmapLine(*this, x, y, line, p, true, Spacing{}, colour, nullptr, alpha);
}

void CFontKW::DrawLineSpaced(float x, float y, const uint32_t* line, uint32_t colour, float alpha,
                             float letterSpacing, float wordGap) {
    if (!line) return;
    Placement p = UnrotatedPlacement(*this, scaleX);
    y += static_cast<float>(lineHeight - ascender - ascenderOffset) * scaleY;
    if (spriteIndex >= 0) {
        if (CSprite* s = FontSprite(*this))
            DrawSpriteLine(*this, s, LineForm::Spaced, x, y, line, p, 0, colour, nullptr, alpha,
                           letterSpacing);
        return;
    }
    Spacing spacing;
    spacing.on = true;
    spacing.letter = letterSpacing;
    spacing.wordGap = wordGap;
    DrawBitmapLine(*this, x, y, line, p, true, spacing, colour, nullptr, alpha);
}

void CFontKW::DrawLineColour(float x, float y, const uint32_t* line, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, float alpha) {
    if (!line) return;
    const uint32_t gradient[4] = {c1, c2, c3, c4};
    Placement p = UnrotatedPlacement(*this, 1.0f); // the offset is taken unscaled here
    y -= static_cast<float>(ascenderOffset) * scaleY;
    if (spriteIndex >= 0) {
        if (CSprite* s = FontSprite(*this))
            DrawSpriteLine(*this, s, LineForm::Colour, x, y, line, p, 0, 0, gradient, alpha, 0);
        return;
    }
    DrawBitmapLine(*this, x, y, line, p, false, Spacing{}, 0, gradient, alpha);
}

namespace {
Placement TransformedPlacement(const CFontKW& font, float xscale, float yscale, float angle) {
    Placement p = Rotated(angle, xscale, yscale);
    float pad = font.sdfEnabled ? static_cast<float>(font.sdfSpread) : 0.0f;
    p.offsetScale = xscale;
    p.xBias = -xscale;
    p.yOrigin = -(pad + 1.0f) * yscale;
    return p;
}
} // namespace

void CFontKW::DrawLineTransformed(float x, float y, const uint32_t* line, float xscale, float yscale,
                                  float angle, uint32_t colour, float alpha) {
    if (!line) return;
    Placement p = TransformedPlacement(*this, xscale, yscale, angle);
    float up = static_cast<float>(ascenderOffset) * yscale;
    x -= up * p.dx;
    y -= up * p.dy;
    if (spriteIndex >= 0) {
        if (CSprite* s = FontSprite(*this))
            DrawSpriteLine(*this, s, LineForm::Transformed, x, y, line, p, angle, colour, nullptr, alpha, 0);
        return;
    }
    DrawBitmapLine(*this, x, y, line, p, false, Spacing{}, colour, nullptr, alpha);
}

void CFontKW::DrawLineTransformedColour(float x, float y, const uint32_t* line, float xscale, float yscale,
                                        float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                        float alpha) {
    if (!line) return;
    const uint32_t gradient[4] = {c1, c2, c3, c4};
    Placement p = TransformedPlacement(*this, xscale, yscale, angle);
    float up = static_cast<float>(ascenderOffset) * yscale;
    x -= up * p.dx;
    y -= up * p.dy;
    if (spriteIndex >= 0) {
        if (CSprite* s = FontSprite(*this))
            DrawSpriteLine(*this, s, LineForm::TransformedColour, x, y, line, p, angle, 0, gradient, alpha,
                           0);
        return;
    }
    DrawBitmapLine(*this, x, y, line, p, false, Spacing{}, 0, gradient, alpha);
}
