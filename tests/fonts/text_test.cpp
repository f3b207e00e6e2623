// Text layout: line splitting (breaks, wrapping, the unable-to-fit stop), measuring, the
// alignments, text frames (paragraphs, wrapping, spacing, justification, vertical alignment) and
// the measuring builtins' argument rounding.
#include "Files/Code/Code_Console.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "builder/GameData.h"
#include "fonts/font_support.h"
#include "objects/objects_support.h"
#include "support/call_builtin.h"
#include "values/values_support.h"
#include <gtest/gtest.h>

using namespace objects_test;

namespace text_test {

std::string Utf8(const uint32_t* p) {
    std::string s;
    for (; *p; ++p)
        s.push_back(static_cast<char>(*p));
    return s;
}

class Text : public ::testing::Test {
  protected:
    TErrStreamConsole output;
    tagIConsole* savedOutput = nullptr;
    void SetUp() override {
        MarkMainThread();
        g_ErrorDialogOff = true;
        g_ConsoleStdoutOff = true;
        savedOutput = OutputConsole;
        OutputConsole = &output;
        kiln::GameDescription g = GameWithCode({});
        g.version = 17;
        g.fonts = {fonts_support::MonoFont("fnt", 10, 20)};
        ASSERT_TRUE(LoadGame(kiln::BuildDataFile(g)));
        Font_SetCurrent(0);
    }
    void TearDown() override {
        Text_ResetDrawState();
        Font_Shutdown();
        GR_Texture_FreeAll(); // the glyph caches' textures
        ResetWorld();
        OutputConsole = savedOutput;
        g_ConsoleStdoutOff = false;
    }
    std::vector<std::string> Split(const char* text, int32_t width) {
        TextLines lines;
        Text_SplitLines(text, width, lines);
        std::vector<std::string> out;
        for (const TextLine& l : lines.lines)
            out.push_back(Utf8(lines.Text(l)));
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST_F(Text, SplitAtBreaksAndWraps) {
    struct Case {
        const char* text;
        int32_t width;
        Lines lines;
    } cases[] = {
        {"A\r\nB", -1, {"A", "B"}},
        {"A\n\rB", -1, {"A", "B"}},
        {"A\nB", -1, {"A", "B"}},
        {"A\r\rB", -1, {"A", "", "B"}},
        {"A\n\nB", -1, {"A", "", "B"}},
        {"A\r\n\nB", -1, {"A", "", "B"}},
        {"A\n", -1, {"A"}},
        {"\n", -1, {""}},
        {"", -1, {}},
        {"ab  ", -1, {"ab  "}},                    // trailing spaces kept without wrapping
        {"hello world", 80, {"hello", "world"}},   // the cut falls in the second word
        {"hello   world", 80, {"hello", "world"}}, // trailing spaces of a wrapped line go
        {"abcdefghij", 50, {"abcdefghij"}},        // one word wider than the width stays whole
        {"ab cdefghijkl mn", 50, {"ab", "cdefghijkl", "mn"}},
        {"abc", 0, {}},     // not even one character fits: the split stops
        {"\nabc", 0, {""}}, // ... after the lines made so far
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Split(c.text, c.width), c.lines);
    }
    EXPECT_NE(std::string(output.Text()).find("string \"abc\" with width 0 - unable to fit\ncallstack - \n"),
              std::string::npos);
    TextLines untouched;
    untouched.buffer = {1, 0};
    Text_SplitLines(nullptr, -1, untouched);
    EXPECT_EQ(untouched.buffer.size(), 2u);
}

TEST_F(Text, BreakSpacesLeaveNoBreakSpacesOut) {
    for (uint32_t c : {0x00u, 0x09u, 0x0Du, 0x20u, 0x85u, 0x1680u, 0x2006u, 0x2008u, 0x2028u, 0x3000u})
        EXPECT_TRUE(Text_IsBreakSpace(c)) << c;
    for (uint32_t c : {0xA0u, 0x2007u, 0x202Fu, 0x41u, 0xFEFFu})
        EXPECT_FALSE(Text_IsBreakSpace(c)) << c;
}

TEST_F(Text, WidthAndHeightMeasureTheBlock) {
    EXPECT_EQ(Text_Width("ab  \ncde", -1, -1), 40); // trailing spaces before a break count
    EXPECT_EQ(Text_Width(nullptr, -1, -1), 0);
    EXPECT_EQ(Text_Height("a\nb", 30, -1), 50);
    EXPECT_EQ(Text_Height("a\nb", -1, -1), 40);
    EXPECT_EQ(Text_Height("", -1, -1), 0);
    EXPECT_EQ(Text_Height("aa bb cc", -1, 25), 60);
    ErrorCapture errors;
    ValueKeeper keep;
    EXPECT_EQ(keep(CallBuiltinByName("string_width", {keep(Str("abc"))})).val, 30);
    EXPECT_EQ(keep(CallBuiltinByName("string_height", {keep(Str("abc"))})).val, 20);
    // Separation and width are rounded half away from zero and clamped to 32 bits.
    EXPECT_EQ(keep(CallBuiltinByName("string_height_ext", {keep(Str("a\nb")), Num(2.5), Num(-1)})).val, 23);
    EXPECT_EQ(keep(CallBuiltinByName("string_height_ext", {keep(Str("a\nb")), Num(-2.5), Num(-1)})).val, 40);
    EXPECT_EQ(keep(CallBuiltinByName("string_width_ext", {keep(Str("aa bb")), Num(-1), Num(1e12)})).val, 50);
    EXPECT_EQ(keep(CallBuiltinByName("string_width_ext", {keep(Str("aa bb")), Num(-1), Num(-1e12)})).val, 50);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Text, AlignmentsKeepOnlyKnownValues) {
    ValueKeeper keep;
    for (auto [set, expected] :
         std::vector<std::pair<double, double>>{{1, 1}, {2, 2}, {3, 0}, {-1, 0}, {2, 2}}) {
        keep(CallBuiltinByName("draw_set_halign", {Num(set)}));
        keep(CallBuiltinByName("draw_set_valign", {Num(set)}));
        EXPECT_EQ(keep(CallBuiltinByName("draw_get_halign", {})).val, expected);
        EXPECT_EQ(keep(CallBuiltinByName("draw_get_valign", {})).val, expected);
    }
    keep(CallBuiltinByName("draw_set_font", {Num(7)}));
    RValue f = keep(CallBuiltinByName("draw_get_font", {}));
    EXPECT_EQ(static_cast<int32_t>(f.v64), -1);
    Text_ResetDrawState();
    EXPECT_EQ(Text_GetHAlign(), 0);
    EXPECT_EQ(Text_GetVAlign(), 0);
}

struct FrameLine {
    std::string text;
    float x, y, gap, width;
};

std::vector<FrameLine> Frame(const char* text, int32_t w, int32_t h, int32_t align, bool wrap, float letter,
                             float line, float paragraph, float* widest = nullptr, float* height = nullptr) {
    TextLines lines;
    Text_LayoutFrame(text, lines, w, h, align, wrap, letter, line, paragraph, widest, height);
    std::vector<FrameLine> out;
    for (const TextLine& l : lines.lines)
        out.push_back({Utf8(lines.Text(l)), l.x, l.y, l.wordGap, l.width});
    return out;
}

TEST_F(Text, FramesPlaceParagraphsAndSpacing) {
    float widest = 0, height = 0;
    auto lines = Frame("a\nb\nc", -1, -1, 0, false, 0, 4, 10, &widest, &height);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].y, 0);
    EXPECT_EQ(lines[1].y, 24);
    EXPECT_EQ(lines[2].y, 48);
    EXPECT_EQ(height, 68);
    lines = Frame("a\nb\nc", 100, 200, 0, true, 0, 4, 10, &widest, &height);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].y, 34);
    EXPECT_EQ(lines[2].y, 68);
    EXPECT_EQ(height, 88);
    // Bottom alignment in a 200-high frame moves every line down by 112.
    lines = Frame("a\nb\nc", 100, 200, 2 << 8, true, 0, 4, 10);
    EXPECT_EQ(lines[0].y, 112);
    // An empty paragraph with wrapping makes no line but takes its room.
    lines = Frame("a\n\nb", 100, 200, 0, true, 0, 4, 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].y, 34 + 34);
}

TEST_F(Text, FramesWrapAndJustify) {
    // Words 40 wide (four letters of 10), a space of 10, a frame 100 wide.
    auto lines = Frame("aaaa bbbb cccc", 100, 100, 3, true, 0, 0, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "aaaa bbbb");
    EXPECT_EQ(lines[0].width, 90);
    EXPECT_EQ(lines[0].gap, 10); // (100 - 90) / (2 - 1)
    EXPECT_EQ(lines[1].text, "cccc");
    EXPECT_EQ(lines[1].gap, 0); // the paragraph's last line is not justified
    // A word wider than the frame sits alone; right alignment puts it left of the frame.
    lines = Frame("aaaaaaaaaaaaaaa", 100, 100, 2, true, 0, 0, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].width, 150);
    EXPECT_EQ(lines[0].x, -50);
    // Two spaces between words are drawn as one and nothing is repeated at the paragraph's end.
    lines = Frame("aa  bb", 100, 100, 0, true, 0, 0, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "aa bb");
    // Centred without wrapping: against the widest line.
    lines = Frame("aaaa\naa", -1, -1, 1, false, 0, 0, 0);
    EXPECT_EQ(lines[1].x, 10);
}

} // namespace text_test
