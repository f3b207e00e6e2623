// A font: its glyph records sorted by character, their kerning pairs and the metrics that text layout
// and drawing read. Data-file fonts, run-time (FreeType) fonts, sprite fonts and the built-in font are
// all this one class; they differ in where the glyph records and the glyph images come from.
#pragma once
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

class GlyphCache;
class GPUTexture;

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
    int32_t GetLineHeight() const { return static_cast<int32_t>(static_cast<float>(lineHeight) * scaleY); }
    // The pair of glyph whose character is `previous`; null when none.
    static const FontKerning* FindKerning(const FontGlyph* glyph, uint32_t previous);

    // Widths of a line of code points (0-terminated), in the font's x scale.
    int32_t LineWidth(const uint32_t* line, float spacing);
    float RunWidth(const uint32_t* run, int32_t count, float spacing);

    // Sorts the glyph table by character (loaders that build it out of order) and sets lineHeight from
    // the tallest glyph when it is 0.
    void FinishGlyphTable();

    // Draws a 0-terminated line of code points with the pen's top-left at (x, y): six vertices of the
    // batch per glyph with kerning applied; characters without a glyph are skipped and forget the
    // previous one. Nothing is drawn without a glyph texture.
    void DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha);
    // The texture the glyph rectangles are cut from: the glyph cache's, or the sheet given to the font.
    GPUTexture* GlyphTexture() const;

    bool IsFreeType() const { return cache != nullptr; }
    bool IsSDFEnabled() const { return sdfEnabled; }
    int32_t GetSDFSpread() const { return sdfSpread; }
    void EnableSDF(bool on);
    void SetSDFSpread(int32_t spread);

    std::string name;
    bool hasName = false;
    const uint8_t* pageEntry = nullptr; // the glyph sheet's texture page record in the data file
    GPUTexture* sheet = nullptr;        // the glyph sheet's texture when the font holds it directly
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

  private:
    int32_t FindIndex(uint32_t character) const;
};

// The spread every new font starts with (the font library's current default).
extern int32_t g_FontDefaultSpread;
