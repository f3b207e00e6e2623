// Drawn text read back: a builder-made bitmap font whose sheet is uploaded directly, and a
// FreeType font through its glyph cache, placed by the pen, the kerning and the alignments.
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "gl_fixture.h"

namespace gl_test {

class FontDrawTest : public GLTest {
  protected:
    void TearDown() override {
        Text_ResetDrawState();
        Draw_ResetColour();
        Font_Shutdown();
        GR_Texture_FreeAll(); // the glyph caches' textures
        GLTest::TearDown();
    }
    // The built-in font with a 16x4 sheet of its own standing in for its page: opaque 3x2 blocks at
    // the given columns of rows 1-2, the given glyphs and line height; put back as it was when done.
    struct StandInFont {
        CFontKW* font = Font_BuiltinDefault();
        CFontKW saved;
        TPAGEntry* page = font->pageEntry;
        decltype(font->ascender) ascender = font->ascender;
        StandInFont(std::initializer_list<int> columns, std::vector<FontGlyph> glyphs, int32_t lineHeight) {
            std::vector<uint32_t> sheet(16 * 4, 0x00FFFFFFu);
            for (int y = 1; y < 3; ++y)
                for (int x : columns)
                    sheet[static_cast<size_t>(y) * 16 + x] = 0xFFFFFFFFu;
            std::swap(saved.glyphs, font->glyphs);
            font->pageEntry = nullptr;
            font->builtinSheet = false;
            font->glyphs = std::move(glyphs);
            font->lineHeight = lineHeight;
            font->sheet = GPUTexture_CreateFromPixels(sheet.data(), sheet.size() * 4, 16, 4, nullptr,
                                                      SURFACE_RGBA8UNORM);
            Font_SetCurrent(-1);
        }
        ~StandInFont() {
            GPUTexture_Free(font->sheet);
            font->sheet = nullptr;
            font->pageEntry = page;
            font->ascender = ascender;
            std::swap(saved.glyphs, font->glyphs);
        }
    };
    // Opaque pixels of a row span, as a string of '#' and '.'.
    static std::string Row(int32_t x, int32_t y, int32_t w) {
        uint8_t* px = ReadBackScreen(x, y, w, 1, nullptr);
        std::string s;
        for (int32_t i = 0; i < w; ++i)
            s.push_back(px && px[4 * i] > 128 ? '#' : '.');
        MemFree(px);
        return s;
    }
};

// A font of two 3 x 2 solid glyphs ('A' at sheet (1, 1), 'V' at (6, 1)), advancing 5; 'V' after
// 'A' moves back 2. White texels with full alpha, clear elsewhere.
TEST_F(FontDrawTest, GlyphQuadsLandWhereThePenAndKerningSay) {
    StandInFont f({1, 2, 3, 6, 7, 8},
                  {FontGlyph{'A', 1, 1, 3, 2, 5, 0, {}}, FontGlyph{'V', 6, 1, 3, 2, 5, 0, {{'A', -2}}}}, 2);
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    Text_Draw(10, 10, "AV A", -1, -1, 0xFFFFFF, 1.0f);
    Batch_Flush();
    // A at 10..12, V kerned back to 13..15; the space has no glyph and takes no room: A at 18..20.
    EXPECT_EQ(Row(8, 10, 20), "..######..###.......");
    EXPECT_EQ(Row(8, 11, 20), "..######..###.......");
    EXPECT_EQ(Row(8, 12, 20), "....................");
    Text_SetHAlign(2);
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    Text_Draw(30, 20, "A", -1, -1, 0xFFFFFF, 1.0f);
    Batch_Flush();
    EXPECT_EQ(Row(24, 20, 8), ".###....");
}

// A text frame: "A A A" in a frame 18 wide wraps after two words, and the justified first line
// spreads its space by the frame's free width (3 pixels); the paragraph's last line is not spread.
TEST_F(FontDrawTest, TextFramesDrawJustifiedLines) {
    StandInFont f({1, 2, 3}, {FontGlyph{' ', 0, 0, 0, 0, 5, 0, {}}, FontGlyph{'A', 1, 1, 3, 2, 5, 0, {}}}, 2);
    f.font->ascender = 2; // the pen starts on the line's top
    TextLines lines;
    Text_LayoutFrame("A A A", lines, 18, 100, 3, true, 0, 0, 0, nullptr, nullptr);
    ASSERT_EQ(lines.lines.size(), 2u);
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    Draw_SetColour(0xFFFFFF);
    Text_DrawFrame(10, 10, lines, 0, nullptr);
    Batch_Flush();
    EXPECT_EQ(Row(8, 10, 20), "..###..........###..");
    EXPECT_EQ(Row(8, 12, 20), "..###...............");
}

// Middle alignment of three lines 30 apart with a line height of 20: the plain form starts 10 + 30
// above, the colour form half of the whole block (45) above. Centred transformed text moves left
// by half its width times the x scale.
TEST_F(FontDrawTest, AlignmentsOfThePlainColourAndTransformedForms) {
    StandInFont f({1, 2, 3}, {FontGlyph{'A', 1, 1, 3, 2, 5, 0, {}}}, 20);
    Text_SetVAlign(1);
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    Text_Draw(10, 46, "A\nA\nA", 30, -1, 0xFFFFFF, 1.0f);
    Text_DrawColour(30, 46, "A\nA\nA", 30, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
    Batch_Flush();
    EXPECT_EQ(Row(10, 5, 1) + Row(10, 6, 1) + Row(10, 7, 1) + Row(10, 8, 1), ".##."); // from 46 - 40
    EXPECT_EQ(Row(30, 0, 1) + Row(30, 1, 1) + Row(30, 2, 1) + Row(30, 3, 1), ".##."); // from 46 - 45
    Text_SetVAlign(0);
    Text_SetHAlign(1);
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    Text_DrawTransformed(40, 30, "AAA", -1, -1, 2, 1, 0, 0xFFFFFF, 1.0f);
    Batch_Flush();
    EXPECT_EQ(Row(23, 30, 14), "..######....##"); // from 40 - 15
    // With corner ids on, each glyph quad's corners carry their marks in the low bits of red and blue.
    g_DrawState.cornerId = true;
    for (bool gradient : {false, true}) {
        Batch_Flush();
        if (gradient)
            Text_DrawColour(10, 10, "A", -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
        else
            Text_Draw(10, 10, "A", -1, -1, 0xFFFFFF, 1.0f);
        ASSERT_EQ(g_Batch.count, 6);
        const auto* v = reinterpret_cast<const TexturedVertex*>(g_Batch.store);
        EXPECT_EQ(v[0].colour & 0x010001u, 0u) << gradient;
        EXPECT_EQ(v[1].colour & 0x010001u, 1u) << gradient;
        EXPECT_EQ(v[2].colour & 0x010001u, 0x10000u) << gradient;
        EXPECT_EQ(v[4].colour & 0x010001u, 0x10001u) << gradient;
    }
    g_DrawState.cornerId = false;
    Batch_Flush();
}

TEST_F(FontDrawTest, FreeTypeGlyphsComeFromTheCache) {
    int32_t f = Font_AddFromFile("DejaVuSans.ttf", 24.0f, false, false, 32, 127);
    ASSERT_GE(f, 0);
    Font_SetCurrent(f);
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    Text_Draw(4, 4, "I", -1, -1, 0xFFFFFF, 1.0f);
    Batch_Flush();
    const FontGlyph* i = Font_Get(f)->CacheGlyph('I');
    ASSERT_NE(i, nullptr);
    // The upright stroke of "I": ink inside its box on a middle row, none left of the pen.
    int32_t mid = 4 + i->h - 8;
    std::string row = Row(0, mid, 4 + i->offset + i->w + 4);
    EXPECT_EQ(row.substr(0, 4), "....");
    EXPECT_NE(row.find('#'), std::string::npos) << row;
    EXPECT_EQ(row.find('#'), static_cast<size_t>(4 + i->offset)) << row;
}

} // namespace gl_test
