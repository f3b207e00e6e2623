// Debug text layout: tabs, blanks, the character limit, the outlined form's five passes and the
// formatted form's limit.
#include <string>
#include <vector>
#include "Files/Graphics/Graphics_DebugText.h"
#include <gtest/gtest.h>

namespace devtools_debug_text_test {

TEST(DebugText, TabsBlanksAndLimitsPlaceTheGlyphs) {
    struct Case {
        float x;
        const char* text;
        int32_t max;
        std::vector<float> lefts; // left edge of each drawn glyph
        int32_t advance;
    };
    const Case cases[] = {
        {0, "\tA", 99, {0}, 12},       // a pen on a multiple of 64 stays
        {5, "\tA", 99, {64}, 71},      // otherwise it moves to the next one
        {128, "\tA", 99, {128}, 12},   // 128 stays 128
        {0, "a\tb", 99, {0, 64}, 76},  // the tab after a glyph
        {0, "a b", 99, {0, 24}, 36},   // a blank advances and draws nothing
        {0, "abcdef", 2, {0, 12}, 24}, // at most max characters
        {3.7f, "x", 99, {3}, 12},      // the pen starts at x truncated
        {0, "\x01\x7f", 99, {12}, 24}, // control characters advance without a glyph
    };
    for (const Case& c : cases) {
        std::vector<DebugTextQuad> quads;
        int32_t advance = DebugText_Layout(c.x, 10.9f, 1, 1, 0xFFu, c.text, c.max, &quads);
        std::vector<float> lefts;
        for (const DebugTextQuad& q : quads) {
            lefts.push_back(q.x0);
            EXPECT_EQ(q.y0, 10.0f);
        }
        EXPECT_EQ(lefts, c.lefts) << c.text << " at " << c.x;
        EXPECT_EQ(advance, c.advance) << c.text << " at " << c.x;
    }
}

TEST(DebugText, OutlinedTextIsFourDiagonalPassesThenTheText) {
    std::vector<DebugTextQuad> quads;
    int32_t width = DebugText_OutlinedQuads(20, 30, 0xFF000000u, 0xFFFFFFFFu, "ab", &quads);
    ASSERT_EQ(quads.size(), 10u);
    const float offsets[5][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {0, 0}};
    for (int pass = 0; pass < 5; ++pass) {
        const DebugTextQuad& q = quads[static_cast<size_t>(pass) * 2];
        EXPECT_EQ(q.x0, 20 + offsets[pass][0]) << pass;
        EXPECT_EQ(q.y0, 30 + offsets[pass][1]) << pass;
        EXPECT_EQ(q.colour, pass < 4 ? 0xFF000000u : 0xFFFFFFFFu) << pass;
    }
    EXPECT_EQ(width, 24 + 2);
}

TEST(DebugText, FormattedTextIsCutAndOutsideTextIsNeverAFormat) {
    EXPECT_EQ(DebugText_PrintOutlined(0, 0, 0, 0, nullptr), 0);
    std::string longText(5000, 'w');
    // Cut at 2047 characters, never written past its buffer.
    EXPECT_EQ(DebugText_PrintOutlined(0, 0, 0, 0, "%s", longText.c_str()), 2047 * 12 + 2);
    // A name with conversions in it is drawn as it stands.
    EXPECT_EQ(DebugText_PrintOutlinedText(0, 0, 0, 0, "%s%n%x"), 6 * 12 + 2);
}

} // namespace devtools_debug_text_test
