// Debug text: the developer overlay's small texts in the built-in bitmap font (built-in image 15:
// 16 x 8 cells of 16 x 16 texels, characters 0-127, each glyph 12 texels wide), drawn through the
// batch in the current view's coordinates. Main thread only.
//
// Texts that come from outside (scripts, asset names, files) go through DebugText_Draw or
// DebugText_PrintOutlinedText, never as a format.
#pragma once
#include <climits>
#include <cstdint>
#include <vector>

// One glyph's quad: corners (x0, y0) .. (x1, y1), texture rectangle u0, v0 .. u1, v1, colour.
struct DebugTextQuad {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
    uint32_t colour;
};

// The quads of at most `max` characters of the text with the pen starting at x (truncated): a tab moves
// the pen to the next multiple of 64 pixels (a pen on one stays), every other character advances it by
// its glyph width x sx; characters 33 and up are drawn (above 127 as '?'). Answers the pen's advance.
int32_t DebugText_Layout(float x, float y, float sx, float sy, uint32_t colour, const char* text, int32_t max,
                         std::vector<DebugTextQuad>* out);
// Draws what the layout gives; answers the same advance.
int32_t DebugText_Draw(float x, float y, float sx, float sy, uint32_t colour, const char* text,
                       int32_t max = INT_MAX);
// The outlined form: the text four times in the outline colour, one pixel off in each diagonal direction,
// then at (x, y) in the text colour. Answers the width plus 2.
int32_t DebugText_OutlinedQuads(float x, float y, uint32_t outline, uint32_t colour, const char* text,
                                std::vector<DebugTextQuad>* out);
int32_t DebugText_PrintOutlinedText(float x, float y, uint32_t outline, uint32_t colour, const char* text);
// The runner's own formats only; the formatted text is cut at 2047 characters. No format: nothing
// drawn, 0.
int32_t DebugText_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The glyph widths of at most `max` characters, unscaled (tabs count as their glyph).
float DebugText_Width(const char* text, int32_t max = INT_MAX);
float DebugText_LineHeight();
// Drops the font's texture (graphics shutdown).
void DebugText_Release();
