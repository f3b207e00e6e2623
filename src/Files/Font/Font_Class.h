// A font: its glyph records sorted by character, their kerning pairs and the metrics that text layout
// and drawing read. Data-file fonts, run-time (FreeType) fonts, sprite fonts and the built-in font are
// all this one class; they differ in where the glyph records and the glyph images come from.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

struct FontKerning {
    uint16_t previous; // the character before the glyph
    int16_t amount;    // pen movement (times the x scale) before the glyph is drawn
};

// One glyph. x and y place the glyph on its sheet (for run-time fonts the cache cell, -1 while not
// cached); for sprite fonts w holds the frame number and h the sprite's height.
struct FontGlyph {
    uint16_t character = 0;
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t shift = 0;                // advance to the next character
    int16_t offset = 0;               // pen to the left of the glyph rectangle
    std::vector<FontKerning> kerning; // ascending by previous character
};

// Effect settings of signed-distance fonts.
struct FontEffects {
    bool enabled = false;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1.0f;
    bool glowEnable = false;
    float glowStart = 0.0f, glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1.0f;
    bool outlineEnable = false;
    float outlineDistance = 1.0f;
    uint32_t outlineColour = 0xFFFFFFFFu;
    float outlineAlpha = 1.0f;
    bool dropShadowEnable = false;
    float dropShadowSoftness = 0.0f, dropShadowOffsetX = 0.0f, dropShadowOffsetY = 0.0f;
    uint32_t dropShadowColour = 0xFF000000u;
    float dropShadowAlpha = 1.0f;
};

// Truncation toward zero of a metric scaled by a float, kept inside 32 bits (NaN gives 0): scales
// come from the data file and from scripts.
inline int32_t Font_Trunc(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return 2147483520;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

class GlyphCache;
class GPUTexture;
struct TPAGEntry;

// Where a font's glyph rectangles are cut from, resolved for one draw: the device texture, the size
// of one texel in texture coordinates and the sheet's position on the texture.
struct GlyphSheet {
    GPUTexture* texture = nullptr;
    float texelWidth = 0.0f, texelHeight = 0.0f;
    float left = 0.0f, top = 0.0f;
};

class CFontKW {
  public:
    CFontKW();
    virtual ~CFontKW();
    CFontKW(const CFontKW&) = delete;
    CFontKW& operator=(const CFontKW&) = delete;

    // Releases what the font owns and puts the common fields back to their defaults.
    void Clear();

    // The glyph of a character, falling back once to U+25AF; null when neither exists. Run-time fonts
    // bring a found glyph into their glyph cache.
    FontGlyph* CacheGlyph(uint32_t character);
    // The glyph without touching any cache (measuring paths that must not render).
    const FontGlyph* FindGlyph(uint32_t character) const;
    int32_t GetAdvance(uint32_t character);
    int32_t GetLineHeight() const { return Font_Trunc(static_cast<float>(lineHeight) * scaleY); }
    // The pair of glyph whose character is `previous`; null when none.
    static const FontKerning* FindKerning(const FontGlyph* glyph, uint32_t previous);

    // Widths of a line of code points (0-terminated), in the font's x scale.
    int32_t LineWidth(const uint32_t* line, float spacing);
    float RunWidth(const uint32_t* run, int32_t count, float spacing);

    // Sorts the glyph table by character (loaders that build it out of order) and sets lineHeight from
    // the tallest glyph when it is 0.
    void FinishGlyphTable();

    // Line drawing. Each draws a 0-terminated line of code points with the pen's top-left at (x, y),
    // kerning applied; a character without a glyph is skipped. Bitmap glyphs are quads of the draw
    // batch (nothing is drawn without a glyph texture), sprite-font glyphs sprite frames. Colours are
    // 0xBBGGRR; gradients run colour 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left.
    void DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha);
    void DrawLineColour(float x, float y, const uint32_t* line, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float alpha);
    // The scales given include the font's own; the angle is in degrees, counter-clockwise.
    void DrawLineTransformed(float x, float y, const uint32_t* line, float xscale, float yscale, float angle,
                             uint32_t colour, float alpha);
    void DrawLineTransformedColour(float x, float y, const uint32_t* line, float xscale, float yscale,
                                   float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                   float alpha);
    // Text frames: the pen starts at the line's top, letters get extra spacing and spaces the word gap.
    void DrawLineSpaced(float x, float y, const uint32_t* line, uint32_t colour, float alpha,
                        float letterSpacing, float wordGap);
    // The glyph texture of a bitmap font for drawing; false when it has none usable.
    bool ResolveSheet(GlyphSheet& out);
    // GetTexture: the page entry when the font has one, else its texture id (font_get_texture).
    TPAGEntry* GetPageEntry() const { return pageEntry; }
    int32_t GetTextureId() const;

    bool IsFreeType() const { return cache != nullptr; }
    bool IsSDFEnabled() const { return sdfEnabled; }
    int32_t GetSDFSpread() const { return sdfSpread; }
    void EnableSDF(bool on);
    void SetSDFSpread(int32_t spread);

    std::string name;
    bool hasName = false;
    TPAGEntry* pageEntry = nullptr; // the glyph sheet's page entry (in the data file, or owned)
    bool ownsPageEntry = false;     // the built-in font's entry over its own texture
    bool builtinSheet = false;      // the built-in font, whose sheet is made on its first draw
    GPUTexture* sheet = nullptr;    // a glyph sheet texture the font is given directly (not owned)
    std::vector<FontGlyph> glyphs;
    std::vector<uint8_t> fontFile;
    GlyphCache* cache = nullptr; // run-time fonts only
    float size = 12.0f;
    int32_t ascenderOffset = 0, ascender = 0;
    int32_t sdfSpread = 8;
    FontEffects effects;
    int32_t charset = 0, antialias = 0;
    int32_t first = 32, last = 128;
    int32_t spriteIndex = -1;
    int32_t sheetWidth = 0, sheetHeight = 0;
    int32_t lineHeight = 0;
    int32_t texture = -1;
    float scaleX = 1.0f, scaleY = 1.0f;
    bool bold = false, italic = false;
    bool valid = true;
    bool sdfEnabled = false;

    // The index of a character's glyph in the table (no fallback), -1 when absent.
    int32_t FindIndex(uint32_t character) const;
};

// The spread every new font starts with (the font library's current default).
extern int32_t g_FontDefaultSpread;
