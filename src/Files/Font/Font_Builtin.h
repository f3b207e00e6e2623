// The built-in font: the font text is drawn with when no valid font is selected. Its glyph table and
// glyph sheet are made by the runner itself.
#pragma once
#include "Files/Font/Font_Class.h"
#include <memory>
#include <vector>

struct BuiltinFontData {
    std::vector<FontGlyph> glyphs; // U+0020-U+007F in order
    std::vector<uint8_t> alpha;    // the sheet's coverage, width x height, rows top first
    int32_t width = 0, height = 0;
};
BuiltinFontData Font_MakeBuiltinData();
// The font; its sheet goes on a texture of the texture table when it is first drawn.
std::unique_ptr<CFontKW> Font_MakeBuiltin();
// Makes the built-in font's sheet texture and page entry if it has none yet; false when there is
// no sheet (the texture cannot be made).
bool Font_MakeBuiltinSheet(CFontKW& font);
