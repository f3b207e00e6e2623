// Debug text: the developer overlay's outlined text in the built-in bitmap font (built-in image 15:
// 16 x 8 cells of 16 x 16 texels, characters 0-127, each glyph drawn 12 texels wide). Drawn through
// the batch in the current view's coordinates. Main thread only.
#pragma once
#include <cstdint>

// Draws the text four times offset by one pixel in the outline colour, then in the text colour
// (colour words, red in the low byte); answers its width. Characters above 127 draw as '?'.
float DebugText_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The sum of the glyphs' advances.
float DebugText_Width(const char* text);
float DebugText_LineHeight();
// Drops the font's texture (graphics shutdown).
void DebugText_Release();
