// A builder font for the font tests: printable ASCII, every glyph `shift` wide and `h` high.
#pragma once
#include "builder/GameData.h"
#include <string>

namespace fonts_support {

inline kiln::FontDesc MonoFont(const std::string& name, int16_t shift, int16_t h = 12) {
    kiln::FontDesc f;
    f.name = name;
    for (uint16_t c = 32; c < 127; ++c) {
        kiln::FontGlyphDesc g;
        g.character = c;
        g.w = static_cast<int16_t>(shift - 1);
        g.h = h;
        g.shift = shift;
        f.glyphs.push_back(g);
    }
    return f;
}

} // namespace fonts_support
