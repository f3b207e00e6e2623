// Text layout with the current font: splitting a UTF-8 text into lines (line breaks and wrapping),
// measuring the block, the text alignments, and laying out text frames (paragraphs, wrapping,
// letter/line/paragraph spacing, horizontal alignment with justification, vertical alignment).
#pragma once
#include <cstdint>
#include <vector>

class CFontKW;
struct FontEffects;

struct TextLine {
    uint32_t start = 0; // index of the line's first code point in the buffer (0-terminated there)
    float x = 0.0f, y = 0.0f;
    float wordGap = 0.0f; // extra advance after each space (justified frames)
    float width = 0.0f;
    bool lastOfParagraph = false;
    int32_t words = 0;
};

struct TextLines {
    std::vector<uint32_t> buffer; // the decoded text and a 0; lines point into it
    std::vector<TextLine> lines;
    const uint32_t* Text(const TextLine& l) const { return buffer.data() + l.start; }
    void Free() {
        buffer.clear();
        lines.clear();
    }
};

void Text_SetHAlign(int32_t value);
void Text_SetVAlign(int32_t value);
int32_t Text_GetHAlign();
int32_t Text_GetVAlign();
// Game end and shutdown: current font -1, both alignments 0.
void Text_ResetDrawState();

bool Text_IsBreakSpace(uint32_t c);
// Splits the text; a negative width means no wrapping. A null text leaves the lines untouched.
void Text_SplitLines(const char* text, int32_t maxWidth, TextLines& lines);
// The widest line in whole pixels (separation ignored); the block's height.
int32_t Text_Width(const char* text, int32_t separation, int32_t maxWidth);
int32_t Text_Height(const char* text, int32_t separation, int32_t maxWidth);

// The vertex memory one text drawing call may take: six 24-byte vertices a character. A longer text
// is refused with a script error before anything is drawn (a megabyte of text would otherwise fill
// the draw batch's ring with hundreds of buffers in one frame).
constexpr uint64_t kTextVertexBytesPerCharacter = 6 * 24;
constexpr uint64_t kTextVertexBudget = 16u << 20;

// Draws the text's lines with the current font and alignments (separation below 0: the line
// height; width below 0: no wrapping), in the given colour (0xBBGGRR) and alpha.
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t maxWidth, uint32_t colour,
               float alpha);
// A horizontal gradient per line: colour 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left.
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t maxWidth, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
// Scaled and rotated about (x, y); the angle in degrees, counter-clockwise.
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t maxWidth,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha);
void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t maxWidth,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float alpha);

// Frame parameters of text frames: alignment bits 0-7 horizontal (0 left, 1 centre, 2 right,
// 3 justify), bits 8 and up vertical (0 top, 1 middle, 2 bottom).
void Text_LayoutFrame(const char* text, TextLines& lines, int32_t frameWidth, int32_t frameHeight,
                      int32_t alignment, bool wrap, float letterSpacing, float lineSpacing,
                      float paragraphSpacing, float* widest, float* blockHeight);
// Draws laid-out frame lines with the selected font from (x, y) in the draw colour and alpha; the
// effects of the text (null: the font's own) decide the drop-shadow pass.
void Text_DrawFrame(float x, float y, const TextLines& lines, float letterSpacing,
                    const FontEffects* effects);
