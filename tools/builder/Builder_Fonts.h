// Fonts of the data file (FONT). A font is either rendered at build time from a font file through
// FreeType (its glyph records, kerning pairs and glyph sheet), or given glyph by glyph (fixtures).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kiln {

struct FontGlyphDesc {
    uint16_t character = 0;
    int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
    std::vector<std::pair<uint16_t, int16_t>> kerning; // previous character, amount; ascending
};

struct FontDesc {
    std::string name;        // resource name
    std::string displayName; // empty: none
    float size = 12.0f;
    bool bold = false, italic = false;
    uint32_t first = 32, last = 127;
    uint32_t charset = 0;   // written in bits 16-23 of the first-character word when non-zero
    int32_t antialias = -1; // written as level + 1 in bits 24-31 when 0 or more
    float scaleX = 1.0f, scaleY = 1.0f;
    int32_t ascenderOffset = 0, ascender = 0, sdfSpread = 0, lineHeight = 0;
    std::vector<FontGlyphDesc> glyphs;
    // The glyph sheet (RGBA, white with coverage in alpha) the glyph rectangles refer to.
    int32_t sheetWidth = 0, sheetHeight = 0;
    std::vector<uint32_t> sheet;
    // The sheet's page entry (an index into the graphics' entries); -1 until the sheet is placed on a
    // texture page of its own, which building the data file does.
    int32_t pageEntry = -1;
    bool empty = false; // an empty slot of the list
};

// Renders the characters first..last of the font file (face 0) at `size` points (96 dpi) into a
// sheet and glyph records with the file's kerning pairs among them. False with a message on error.
// With sdfSpread above 0 the sheet holds each glyph's distance field instead of its coverage.
bool RenderFont(const std::vector<uint8_t>& file, FontDesc& font, std::string& error);

struct GameDescription;
struct GraphicsDesc;
// Puts every font sheet not yet placed on a texture page of its own (PNG) and gives the font that
// page entry; FontSheetsPending tells whether any is left.
void PlaceFontSheets(GameDescription& game);
bool FontSheetsPending(const GameDescription& game);
// Adds the three shaders distance-field fonts are drawn through ("__zp_sdf_shader",
// "__zp_sdf_effect_shader", "__zp_sdf_blur_shader") and has the shader chunk written.
void AddSDFShaders(GraphicsDesc& graphics);

} // namespace kiln
