/*
 * Turns UTF-8 text into lines of code points and measures or draws them with the selected font.
 * The text is decoded into one buffer, zeros are written where lines end, and a line is then just
 * a start index into it. The measuring calls and the plain, coloured and transformed draws share
 * one splitter, and the two alignment settings kept here shift those draws. Frame text takes
 * another path: a layout step stores positions and word gaps in the lines, and a later call draws
 * them, so layout must come first and with the same font selected. Drawing goes through a pass
 * runner that puts the drop shadow under the text.
 */
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_SDF.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Support/Support_Utf8.h"
#include <algorithm>
#include <cmath>

namespace {
// Horizontal: 0 left, 1 centred, 2 right. Vertical: 0 top, 1 middle, 2 bottom. Frame layout
// ignores both and takes its own alignment argument.
int32_t s_HAlign = 0, s_VAlign = 0;

constexpr uint32_t kCR = 0x0D, kLF = 0x0A, kSpace = 0x20;

bool IsBreak(uint32_t c) {
    return c == kCR || c == kLF;
}

// The closing 0 ends the last line and lets code look one element past any character without
// leaving the buffer. Callers therefore take the text length as size() - 1.
void Decode(const char* text, std::vector<uint32_t>& out) {
    out.clear();
    for (const char* p = text; *p;)
        out.push_back(Utf8_GetChar(p));
    out.push_back(0);
}

// Consumes the break at p (a CR LF or LF CR pair, or one character) and writes 0 over it; the
// position after it.
size_t ConsumeBreak(std::vector<uint32_t>& b, size_t p) {
    // Only two different break characters pair up. CR LF at p gives p + 2 and one line end, while
    // LF LF gives p + 1, so the second LF ends an empty line of its own. p must be below the
    // closing 0, because b[p + 1] is read.
    uint32_t c = b[p];
    b[p] = 0;
    if (IsBreak(b[p + 1]) && b[p + 1] != c) {
        b[p + 1] = 0;
        return p + 2;
    }
    return p + 1;
}
} // namespace

void Text_SetHAlign(int32_t value) {
    // Other values fall back to 0, so the drawing code needs to test just for 1 and 2.
    s_HAlign = (value == 1 || value == 2) ? value : 0;
}
void Text_SetVAlign(int32_t value) {
    s_VAlign = (value == 1 || value == 2) ? value : 0;
}
int32_t Text_GetHAlign() {
    return s_HAlign;
}
int32_t Text_GetVAlign() {
    return s_VAlign;
}

void Text_ResetDrawState() {
    Font_ClearCurrent();
    s_HAlign = 0;
    s_VAlign = 0;
}

// Where a wrapped line may be cut or trimmed. The no-break spaces 0xA0, 0x2007 and 0x202F are left
// out, so words joined by them stay together. 0 counts, which makes the end of a buffer or of a
// cut line a valid stopping place.
bool Text_IsBreakSpace(uint32_t c) {
    return c == 0 || (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

// Fills lines with start indexes, cutting at breaks and, when maxWidth is 0 or more, also by
// width. Null text leaves lines as they were; empty text gives no lines. A break at the very end
// adds no empty line after it, so "a" followed by LF is one line.
void Text_SplitLines(const char* text, int32_t maxWidth, TextLines& lines) {
    if (!text) return;
    lines.Free();
    Decode(text, lines.buffer);
    std::vector<uint32_t>& b = lines.buffer;
    size_t n = b.size() - 1;
    if (n == 0) return;
    CFontKW* font = Text_SelectFont();
    bool wrap = maxWidth >= 0;
    int64_t W = wrap ? maxWidth : 10000000;
    size_t s = 0;
    while (s < n) {
        size_t p = s;
        if (!wrap) {
            while (p < n && !IsBreak(b[p]))
                ++p;
        } else {
            int64_t w = 0;
            // Leading spaces use up width like other characters, so an indent shortens what fits
            // after it.
            while (p < n && w < W && b[p] == kSpace) {
                w += font->GetAdvance(kSpace);
                ++p;
            }
            while (p < n && w < W && !IsBreak(b[p])) {
                w += font->GetAdvance(b[p]);
                ++p;
            }
            // The character that crossed the limit is given back; an exact fit is kept. With
            // advances of 10, a width of 25 stops at w = 30 and keeps two characters, while a
            // width of 30 keeps all three.
            if (w > W) --p;
        }
        size_t end, next;
        if (p < n && IsBreak(b[p])) {
            end = p;
            next = ConsumeBreak(b, p);
        } else if (!wrap || p == n) {
            end = n;
            next = n;
        } else {
            // Not even one character fits, for example an advance of 10 in a width of 5. Going on
            // would loop forever at the same s, so splitting stops and the lines found so far
            // remain.
            if (p == s) {
                std::string utf8(text);
                OutputConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n",
                                      utf8.c_str(), maxWidth, "");
                return;
            }
            // The cut fell inside a word, so it moves back to the last space. With advances of 10
            // and a width of 50, "aaa bbb" stops at index 5 and goes back to 3, giving "aaa" and
            // "bbb".
            if (!Text_IsBreakSpace(b[p])) {
                size_t q = p;
                bool found = false;
                while (q-- > s) {
                    if (b[q] == kSpace) {
                        // A space at the line's first position does not count, since cutting there
                        // would give an empty line. The word then runs on to its end and exceeds
                        // the width rather than being split.
                        found = q > s;
                        break;
                    }
                }
                if (found)
                    p = q;
                else
                    while (p < n && !Text_IsBreakSpace(b[p]))
                        ++p;
            }
            end = p;
            // Spaces before the cut are trimmed from this line. Just one character is consumed at
            // the cut, so further spaces after it begin the next line and count towards its width.
            while (end > s && Text_IsBreakSpace(b[end - 1]))
                --end;
            b[end] = 0;
            if (p < n) b[p] = 0;
            next = p < n ? p + 1 : n;
        }
        b[end] = 0;
        TextLine line;
        line.start = static_cast<uint32_t>(s);
        lines.lines.push_back(line);
        s = next;
    }
}

int32_t Text_Width(const char* text, int32_t, int32_t maxWidth) {
    if (!text) return 0;
    CFontKW* font = Text_SelectFont();
    TextLines lines;
    Text_SplitLines(text, maxWidth, lines);
    int32_t widest = 0;
    for (const TextLine& l : lines.lines)
        widest = std::max(widest, font->LineWidth(lines.Text(l), 0.0f));
    return widest;
}

int32_t Text_Height(const char* text, int32_t separation, int32_t maxWidth) {
    if (!text) return 0;
    CFontKW* font = Text_SelectFont();
    TextLines lines;
    Text_SplitLines(text, maxWidth, lines);
    int32_t n = static_cast<int32_t>(lines.lines.size());
    if (n == 0) return 0;
    int32_t L = font->GetLineHeight();
    // A negative separation means the font's line height. Three lines of height 20 measure 60 with
    // -1, and 20 + 2 * 30 = 80 with a separation of 30.
    int32_t S = separation < 0 ? L : separation;
    return static_cast<int32_t>(L + static_cast<int64_t>(n - 1) * S);
}

namespace {
// Splits a text for drawing with the selected font: its lines, count, line height and separation.
struct Prepared {
    CFontKW* font;
    TextLines lines;
    int32_t n, L, S;
};
// Characters (UTF-8 lead bytes) of a text; counting stops past `limit`.
uint64_t CharacterCount(const char* text, uint64_t limit) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. A longer text yields
    // limit + 1, which is enough for the caller's comparison.
    uint64_t n = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c && n <= limit; ++c)
        n += (*c & 0xC0) != 0x80;
    return n;
}

Prepared Prepare(const char* text, int32_t separation, int32_t maxWidth) {
    Prepared p;
    p.font = Text_SelectFont();
    p.n = p.L = p.S = 0;
    const uint64_t most = kTextVertexBudget / kTextVertexBytesPerCharacter;
    // Checked before splitting, so an oversized text is never decoded. The result then has a font
    // but n = 0, and the drawing loops have no lines to draw.
    const uint64_t characters = CharacterCount(text, most);
    if (characters > most) {
        RaiseScriptError("Text of more than %llu characters needs more than the %llu bytes of vertex memory "
                         "one text drawing call may take",
                         static_cast<unsigned long long>(most),
                         static_cast<unsigned long long>(kTextVertexBudget));
        return p;
    }
    Text_SplitLines(text, maxWidth, p.lines);
    p.n = static_cast<int32_t>(p.lines.lines.size());
    p.L = p.font->GetLineHeight();
    p.S = separation < 0 ? p.L : separation;
    return p;
}

// Runs a text's drawing once, or twice with a drop-shadow pass first; each pass of an SDF font is
// drawn through its shader. pass(shadow) draws every line.
template <typename Pass> void RunPasses(CFontKW* font, const FontEffects* effects, Pass&& pass) {
    // Pass 0 is the shadow and pass 1 the text itself, which therefore lands on top. The SDF
    // shader is set up anew for each pass because its settings depend on which pass it is.
    bool shadow = Font_HasShadowPass(font, effects);
    for (int i = shadow ? 0 : 1; i < 2; ++i) {
        if (font->sdfEnabled) Font_BeginSDFShader(font, i == 0, effects);
        pass(i == 0);
        if (font->sdfEnabled) Font_EndSDFShader();
    }
}

int32_t AlignedDx(int32_t lineWidth) {
    return s_HAlign == 1 ? -(lineWidth / 2) : s_HAlign == 2 ? -lineWidth : 0;
}

// Lines stacked S apart from (x, y), moved by the alignments; draw(font, x, y, line) draws one.
template <typename DrawOne> void DrawStacked(Prepared& p, float x, float y, bool colourForm, DrawOne&& draw) {
    // Widened to 64 bits so that line count times separation cannot overflow.
    int64_t n = p.n, S = p.S;
    // The plain form measures the block as L + (n - 1) * S, the coloured form as n * S. They agree
    // when S equals L; with three lines, L = 20 and S = 30, the middle shift is 10 + 30 = 40
    // against 45.
    if (s_VAlign == 1)
        y -= colourForm ? static_cast<float>(n * S / 2)
                        : static_cast<float>(p.L / 2 + static_cast<int32_t>((n - 1) * S / 2));
    else if (s_VAlign == 2)
        y -= colourForm ? static_cast<float>(n * S) : static_cast<float>(p.L + (n - 1) * S);
    const FontEffects& e = p.font->effects;
    RunPasses(p.font, nullptr, [&](bool shadow) {
        float sx = shadow ? x + e.dropShadowOffsetX : x, sy = shadow ? y + e.dropShadowOffsetY : y;
        for (int32_t j = 0; j < p.n; ++j) {
            const uint32_t* line = p.lines.Text(p.lines.lines[static_cast<size_t>(j)]);
            // An empty line draws nothing but keeps its row, since the position comes from j.
            if (!*line) continue;
            float dx = static_cast<float>(AlignedDx(p.font->LineWidth(line, 0.0f)));
            draw(sx + dx, sy + static_cast<float>(static_cast<int64_t>(j) * S), line);
        }
    });
}

// Transformed lines: scaled and rotated about (x, y).
template <typename DrawOne>
void DrawRotated(Prepared& p, float x, float y, float xscale, float yscale, float angle, DrawOne&& draw) {
    float a = angle * (3.14159265358979f / 180.0f), c = std::cos(a), s = std::sin(a);
    // The step from one line to the next, at right angles to the text direction (c, -s). At 0
    // degrees it points down the screen; at 90 degrees c is about 0 and s is 1, so text runs
    // upwards and lines stack to the right.
    float stepX = s * yscale * static_cast<float>(p.S), stepY = c * yscale * static_cast<float>(p.S);
    float n = static_cast<float>(p.n);
    // The block counts as n * S high, as in the coloured form, and is shifted back along the line
    // step so that it turns about (x, y).
    if (s_VAlign == 1) {
        x -= n * stepX * 0.5f;
        y -= n * stepY * 0.5f;
    } else if (s_VAlign == 2) {
        x -= n * stepX;
        y -= n * stepY;
    }
    // The font's own scale goes into the glyph scale and shadow offset; line steps and alignment
    // use just the caller's scales.
    float XS = xscale * p.font->scaleX, YS = yscale * p.font->scaleY;
    const FontEffects& e = p.font->effects;
    RunPasses(p.font, nullptr, [&](bool shadow) {
        float ox = 0, oy = 0;
        if (shadow) { // the shadow's offset turns and scales with the text
            ox = XS * e.dropShadowOffsetX * c + YS * e.dropShadowOffsetY * s;
            oy = -XS * e.dropShadowOffsetX * s + YS * e.dropShadowOffsetY * c;
        }
        for (int32_t j = 0; j < p.n; ++j) {
            const uint32_t* line = p.lines.Text(p.lines.lines[static_cast<size_t>(j)]);
            if (!*line) continue;
            float lw = static_cast<float>(p.font->LineWidth(line, 0.0f));
            // Alignment moves the line along its own direction, hence d * c and -d * s below.
            float d = s_HAlign == 1 ? -(lw * xscale * 0.5f) : s_HAlign == 2 ? -(lw * xscale) : 0.0f;
            float lx = x + ox + static_cast<float>(j) * stepX + d * c;
            float ly = y + oy + static_cast<float>(j) * stepY - d * s;
            draw(lx, ly, XS, YS, line);
        }
    });
}
} // namespace

void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t maxWidth, uint32_t colour,
               float alpha) {
    if (!text) return;
    Prepared p = Prepare(text, separation, maxWidth);
    DrawStacked(p, x, y, false, [&](float lx, float ly, const uint32_t* line) {
        p.font->DrawLine(lx, ly, line, colour, alpha);
    });
}

void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t maxWidth, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    if (!text) return;
    Prepared p = Prepare(text, separation, maxWidth);
    DrawStacked(p, x, y, true, [&](float lx, float ly, const uint32_t* line) {
        p.font->DrawLineColour(lx, ly, line, c1, c2, c3, c4, alpha);
    });
}

void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t maxWidth,
                          float xscale, float yscale, float angle, uint32_t colour, float alpha) {
    if (!text) return;
    Prepared p = Prepare(text, separation, maxWidth);
    DrawRotated(p, x, y, xscale, yscale, angle,
                [&](float lx, float ly, float XS, float YS, const uint32_t* line) {
                    p.font->DrawLineTransformed(lx, ly, line, XS, YS, angle, colour, alpha);
                });
}

void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t maxWidth,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                                uint32_t c3, uint32_t c4, float alpha) {
    if (!text) return;
    Prepared p = Prepare(text, separation, maxWidth);
    DrawRotated(p, x, y, xscale, yscale, angle,
                [&](float lx, float ly, float XS, float YS, const uint32_t* line) {
                    p.font->DrawLineTransformedColour(lx, ly, line, XS, YS, angle, c1, c2, c3, c4, alpha);
                });
}

// Draws lines that Text_LayoutFrame has positioned relative to (x, y). letterSpacing should be the
// value used for the layout, because the stored widths and word gaps were worked out with it. Null
// effects mean the font's own.
void Text_DrawFrame(float x, float y, const TextLines& lines, float letterSpacing,
                    const FontEffects* effects) {
    CFontKW* font = Text_SelectFont();
    uint32_t colour = Draw_GetColour() & 0xFFFFFFu;
    float alpha = Draw_GetAlpha();
    const FontEffects& e = effects ? *effects : font->effects;
    RunPasses(font, effects, [&](bool shadow) {
        float sx = shadow ? x + e.dropShadowOffsetX : x, sy = shadow ? y + e.dropShadowOffsetY : y;
        for (const TextLine& l : lines.lines) {
            const uint32_t* line = lines.Text(l);
            if (*line)
                font->DrawLineSpaced(sx + l.x, sy + l.y, line, colour, alpha, letterSpacing, l.wordGap);
        }
    });
}

// Lays text out in a frame: cuts paragraphs at breaks, fills lines word by word when wrap is set,
// then aligns the finished lines. Null text returns at once and leaves lines and both outputs
// untouched.
void Text_LayoutFrame(const char* text, TextLines& lines, int32_t frameWidth, int32_t frameHeight,
                      int32_t alignment, bool wrap, float letterSpacing, float lineSpacing,
                      float paragraphSpacing, float* widestOut, float* blockHeightOut) {
    if (!text) return;
    lines.Free();
    Decode(text, lines.buffer);
    std::vector<uint32_t>& b = lines.buffer;
    CFontKW* font = Text_SelectFont();
    // Paragraphs: start indexes, each cut at its break.
    std::vector<size_t> paragraphs;
    size_t n = b.size() - 1;
    for (size_t s = 0; s < n;) {
        size_t p = s;
        while (p < n && !IsBreak(b[p]))
            ++p;
        paragraphs.push_back(s);
        s = p < n ? ConsumeBreak(b, p) : n;
    }
    float L = static_cast<float>(font->lineHeight);
    float space = static_cast<float>(font->GetAdvance(kSpace)) + letterSpacing;
    float y = 0.0f, widest = 0.0f;
    auto addLine = [&](size_t start, float width, int32_t words) {
        TextLine l;
        l.start = static_cast<uint32_t>(start);
        l.y = y;
        l.width = width;
        l.words = words;
        lines.lines.push_back(l);
        widest = std::max(widest, width);
        y += L + lineSpacing;
    };
    for (size_t j = 0; j < paragraphs.size(); ++j) {
        size_t P = paragraphs[j];
        size_t len = 0;
        while (b[P + len])
            ++len;
        // Without wrapping a paragraph is one line. Paragraph spacing is added just once, after
        // the last, to balance its removal from the block height below. A word count of 0 keeps
        // these lines out of justification.
        if (!wrap) {
            addLine(P, static_cast<float>(font->LineWidth(b.data() + P, letterSpacing)), 0);
            if (j + 1 == paragraphs.size()) {
                lines.lines.back().lastOfParagraph = true;
                y += paragraphSpacing;
            }
            continue;
        }
        size_t i = 0;
        while (i < len && b[P + i] == kSpace)
            ++i;
        // A blank paragraph takes up height but produces no line.
        if (i == len) {
            y += L + lineSpacing + paragraphSpacing;
            continue;
        }
        size_t lineStart = P + i;
        float u = 0.0f;
        int32_t words = 0;
        while (i < len) {
            size_t wordStart = P + i, wl = 0;
            while (i + wl < len && b[P + i + wl] != kSpace)
                ++wl;
            float h = font->RunWidth(b.data() + wordStart, static_cast<int32_t>(wl), letterSpacing);
            // The fit test leaves the space before the word out; the width it adds counts it.
            bool fits = u + h <= static_cast<float>(frameWidth);
            if (!fits && words > 0) {
                // There is exactly one space before the word, because runs of spaces were already
                // collapsed, so wordStart - 1 is the right place to cut.
                b[wordStart - 1] = 0; // the space before the word ends the line
                addLine(lineStart, u, words);
                lineStart = wordStart;
                u = h;
                words = 1;
            } else if (!fits) {
                // A word wider than the frame gets a line to itself. If it was the paragraph's
                // last, lineStart now lies past the closing 0; words = 0 keeps the code after the
                // loop from reading there.
                addLine(wordStart, h, 1);
                if (i + wl < len) b[wordStart + wl] = 0;
                lineStart = wordStart + wl + 1;
                u = 0.0f;
                words = 0;
            } else {
                // With a frame of 90, a space of 10 and words of 40 and 45, the test sees 85 and
                // accepts, and u becomes 95. A line can thus be recorded as wider than the frame.
                u += h + (words > 0 ? space : 0.0f);
                ++words;
            }
            i += wl;
            // Several spaces after a word count as one: the rest of the paragraph moves left.
            if (i < len) {
                size_t extra = 0;
                while (i + 1 + extra < len && b[P + i + 1 + extra] == kSpace)
                    ++extra;
                if (extra) {
                    // The move includes the paragraph's closing 0 and stays within the paragraph,
                    // so later start indexes remain valid. For "a", three spaces, "b": i = 1,
                    // extra = 2, and len drops from 5 to 3.
                    std::move(b.begin() + static_cast<ptrdiff_t>(P + i + 1 + extra),
                              b.begin() + static_cast<ptrdiff_t>(P + len + 1),
                              b.begin() + static_cast<ptrdiff_t>(P + i + 1));
                    len -= extra;
                }
                ++i; // past the one space
            }
        }
        if (words > 0) {
            size_t restLen = 0;
            while (b[lineStart + restLen])
                ++restLen;
            // The last line is measured afresh up to its 0, so a space left at the paragraph's end
            // counts in its width.
            addLine(lineStart,
                    font->RunWidth(b.data() + lineStart, static_cast<int32_t>(restLen), letterSpacing),
                    words);
        }
        if (!lines.lines.empty()) lines.lines.back().lastOfParagraph = true;
        y += paragraphSpacing;
    }
    // Takes off the spacing added after the last line. Two wrapped one-line paragraphs with L =
    // 20, line spacing 5 and paragraph spacing 10 reach y = 70, so H = 55.
    float H = y - lineSpacing - paragraphSpacing;
    // The low byte is horizontal (1 centre, 2 right, 3 justify), the bits above it vertical (1
    // middle, 2 bottom).
    int32_t vertical = alignment >> 8, horizontal = alignment & 0xFF;
    if (wrap && (vertical == 1 || vertical == 2)) {
        // A block taller than the frame gives a negative move and sticks out above the top.
        float move = vertical == 1 ? (static_cast<float>(frameHeight) - H) * 0.5f
                                   : static_cast<float>(frameHeight) - H;
        for (TextLine& l : lines.lines)
            l.y += move;
    }
    if (horizontal != 0) {
        // Unwrapped lines align against the widest line, not the frame.
        float reference = wrap ? static_cast<float>(frameWidth) : widest;
        for (TextLine& l : lines.lines) {
            float free = reference - l.width;
            if (horizontal == 1)
                l.x = free * 0.5f;
            else if (horizontal == 2)
                l.x = free;
            else if (horizontal == 3 && !l.lastOfParagraph && l.words > 1)
                l.wordGap = free / static_cast<float>(l.words - 1);
        }
    }
    if (widestOut) *widestOut = widest;
    if (blockHeightOut) *blockHeightOut = H;
}
