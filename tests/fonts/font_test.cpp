// Fonts: the FONT chunk of both layouts through the runner's loader (and its refusal of damaged
// entries), the font table, glyph lookup with the fallback glyph, kerning, line and run widths, the
// built-in font, fonts rendered by the builder, run-time fonts through FreeType with their glyph
// cache, and the font builtins.
#include "Files/Code/Code_Console.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "builder/GameData.h"
#include "fonts/font_support.h"
#include "objects/objects_support.h"
#include "support/call_builtin.h"
#include "support/file_areas.h"
#include "values/values_support.h"
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <fstream>
#include <limits>
#include <map>
#include <gtest/gtest.h>

using namespace objects_test;

namespace fonts_test {

constexpr int32_t kRefFont = 0x1000006;

kiln::FontGlyphDesc Glyph(uint16_t c, int16_t shift, int16_t h = 12,
                          std::vector<std::pair<uint16_t, int16_t>> kerning = {}) {
    kiln::FontGlyphDesc g;
    g.character = c;
    g.w = shift > 0 ? static_cast<int16_t>(shift - 1) : 0;
    g.h = h;
    g.shift = shift;
    g.kerning = std::move(kerning);
    return g;
}

using fonts_support::MonoFont;

std::string DejaVu() {
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

class Fonts : public ::testing::Test {
  protected:
    TErrStreamConsole debug, output;
    tagIConsole* savedDebug = nullptr;
    tagIConsole* savedOutput = nullptr;

    void SetUp() override {
        MarkMainThread();
        g_ErrorDialogOff = true;
        g_ConsoleStdoutOff = true;
        savedDebug = DebugConsole;
        savedOutput = OutputConsole;
        DebugConsole = &debug;
        OutputConsole = &output;
    }
    void TearDown() override {
        Text_ResetDrawState();
        Font_Shutdown();
        GR_Texture_FreeAll(); // the glyph caches' textures
        ResetWorld();
        DebugConsole = savedDebug;
        OutputConsole = savedOutput;
        g_ConsoleStdoutOff = false;
    }
    bool Load(kiln::GameDescription g) { return LoadGame(kiln::BuildDataFile(g)); }
    kiln::GameDescription Game(uint8_t version = 17) {
        kiln::GameDescription g = GameWithCode({});
        g.version = version;
        return g;
    }
    static std::vector<uint32_t> Codes(const char* text) {
        std::vector<uint32_t> v;
        for (const char* p = text; *p; ++p)
            v.push_back(static_cast<unsigned char>(*p));
        v.push_back(0);
        return v;
    }
};

TEST_F(Fonts, ChunkOfBothLayoutsFillsTheTable) {
    for (uint8_t version : {15, 17}) {
        SCOPED_TRACE(version);
        kiln::GameDescription g = Game(version);
        kiln::FontDesc a = MonoFont("fntA", 7);
        a.displayName = "Shown A";
        a.size = version >= 17 ? -16.0f : 16.0f;
        a.glyphs[5].h = 30; // the tallest glyph gives the line height
        a.charset = 1;
        a.antialias = 2;
        a.first = 32;
        a.sdfSpread = 6;
        kiln::FontDesc empty;
        empty.empty = true;
        kiln::FontDesc b = MonoFont("fntB", 5);
        b.first = 65;
        b.bold = true;
        b.lineHeight = 40;
        g.fonts = {a, empty, b};
        ASSERT_TRUE(Load(g)) << GameData_LastError();
        EXPECT_EQ(Font_Count(), 3);
        EXPECT_EQ(Font_CountLive(), 2);
        EXPECT_FALSE(Font_Exists(1));
        EXPECT_STREQ(Font_GetName(1), "<undefined>");
        EXPECT_STREQ(Font_GetName(3), "<undefined>");
        EXPECT_EQ(Font_FindByName("fntB"), 2);
        CFontKW* fa = Font_Get(0);
        ASSERT_NE(fa, nullptr);
        EXPECT_EQ(fa->name, "Shown A");
        EXPECT_FLOAT_EQ(fa->size, 16.0f);
        EXPECT_EQ(fa->lineHeight, 30);
        EXPECT_EQ(fa->first, 32);
        EXPECT_EQ(fa->charset, 1);
        EXPECT_EQ(fa->antialias, 2);
        EXPECT_EQ(fa->sdfEnabled, version >= 17);
        EXPECT_EQ(fa->sdfSpread, version >= 17 ? 6 : g_FontDefaultSpread);
        CFontKW* fb = Font_Get(2);
        EXPECT_EQ(fb->first, 65);
        EXPECT_EQ(fb->charset, 0); // not written: the default stays
        EXPECT_TRUE(fb->bold);
        // The older layout has no line height of its own: the tallest glyph always wins.
        EXPECT_EQ(fb->lineHeight, version >= 17 ? 40 : 12);
        std::vector<int32_t> ids;
        Font_GetIds(ids);
        EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
        EXPECT_TRUE(Font_Delete(0));
        EXPECT_FALSE(Font_Delete(0));
        EXPECT_EQ(Font_Count(), 3);
        EXPECT_EQ(Font_FindByName("fntA"), -1);
        Font_Shutdown();
        GR_Texture_FreeAll(); // the glyph caches' textures
        ResetWorld();
    }
}

TEST_F(Fonts, DamagedChunksAreRefusedWithoutReadingPastTheFile) {
    kiln::GameDescription g = Game();
    g.fonts = {MonoFont("fnt", 7)};
    std::vector<uint8_t> good = kiln::BuildDataFile(g);
    // Find the FONT chunk and damage its count, the glyph count and a kerning count in turn.
    size_t at = 8;
    while (at + 8 <= good.size() && memcmp(good.data() + at, "FONT", 4) != 0) {
        uint32_t len;
        memcpy(&len, good.data() + at + 4, 4);
        at += 8 + len;
    }
    ASSERT_LT(at, good.size());
    uint32_t payload = static_cast<uint32_t>(at + 8);
    uint32_t entry;
    memcpy(&entry, good.data() + payload + 4, 4);
    uint32_t firstGlyph;
    memcpy(&firstGlyph, good.data() + entry + 60, 4);
    struct Case {
        const char* what;
        uint32_t offset;
        uint32_t value;
        bool u16;
    } cases[] = {{"font count", payload, 0x40000000u, false},
                 {"glyph count", entry + 56, 0x7FFFFFFFu, false},
                 {"glyph offset", entry + 60, 0xFFFFFFF0u, false},
                 {"kerning count", firstGlyph + 14, 0x7FFF, true},
                 {"negative kerning count", firstGlyph + 14, 0x8000, true},
                 {"name offset", entry, 0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        if (c.u16) {
            uint16_t v = static_cast<uint16_t>(c.value);
            memcpy(bad.data() + c.offset, &v, 2);
        } else {
            memcpy(bad.data() + c.offset, &c.value, 4);
        }
        EXPECT_FALSE(LoadGame(bad));
        EXPECT_EQ(Font_Count(), 0);
        ResetWorld();
    }
}

TEST_F(Fonts, GlyphLookupFallsBackOnceAndKerningIsFound) {
    kiln::GameDescription g = Game();
    kiln::FontDesc f;
    f.name = "fnt";
    f.glyphs = {Glyph('A', 7), Glyph('B', 7, 12, {{'A', -2}, {'C', 3}}), Glyph('C', 7)};
    kiln::FontDesc withFallback = f;
    withFallback.name = "fntBox";
    withFallback.glyphs.push_back(Glyph(0x25AF, 11));
    g.fonts = {f, withFallback};
    ASSERT_TRUE(Load(g)) << GameData_LastError();
    CFontKW* plain = Font_Get(0);
    CFontKW* box = Font_Get(1);
    EXPECT_EQ(plain->CacheGlyph('Z'), nullptr);
    EXPECT_EQ(plain->GetAdvance('Z'), 0);
    ASSERT_NE(box->CacheGlyph('Z'), nullptr);
    EXPECT_EQ(box->CacheGlyph('Z')->character, 0x25AF);
    // 32-bit code points never match a 16-bit character: U+1F600 is not U+F600.
    EXPECT_EQ(box->CacheGlyph(0x1F600)->character, 0x25AF);
    const FontGlyph* b = plain->CacheGlyph('B');
    ASSERT_NE(CFontKW::FindKerning(b, 'A'), nullptr);
    EXPECT_EQ(CFontKW::FindKerning(b, 'A')->amount, -2);
    EXPECT_EQ(CFontKW::FindKerning(b, 'C')->amount, 3);
    EXPECT_EQ(CFontKW::FindKerning(b, 'B'), nullptr);
    // Missing characters take no room; the width ignores kerning.
    EXPECT_EQ(plain->LineWidth(Codes("AZB").data(), 0.0f), 14);
    EXPECT_EQ(box->LineWidth(Codes("AZB").data(), 0.0f), 25);
}

TEST_F(Fonts, LineAndRunWidthsTruncateAsTheyGo) {
    kiln::GameDescription g = Game();
    g.fonts = {MonoFont("fnt", 7)};
    ASSERT_TRUE(Load(g));
    CFontKW* f = Font_Get(0);
    EXPECT_EQ(f->LineWidth(Codes("abc").data(), 1.5f), 23);
    f->scaleX = 0.5f;
    EXPECT_EQ(f->LineWidth(Codes("abc").data(), 1.5f), 11);
    f->scaleX = 1.0f;
    EXPECT_EQ(f->LineWidth(nullptr, 1.0f), 0);
    EXPECT_EQ(f->LineWidth(Codes("").data(), 1.0f), 0);
    // A word followed by a space gets the spacing after its last letter too.
    EXPECT_FLOAT_EQ(f->RunWidth(Codes("ab c").data(), 2, 1.0f), 16.0f);
    EXPECT_FLOAT_EQ(f->RunWidth(Codes("ab").data(), 2, 1.0f), 15.0f);
    EXPECT_FLOAT_EQ(f->RunWidth(Codes("ab").data(), 0, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(f->RunWidth(Codes("ab").data(), INT_MAX, 0.0f), 14.0f); // stops at the 0
}

TEST_F(Fonts, BuiltinFontIsUsedWithoutAValidCurrentFont) {
    kiln::GameDescription g = Game();
    g.fonts = {MonoFont("fnt", 7)};
    ASSERT_TRUE(Load(g));
    Font_SetCurrent(0);
    EXPECT_EQ(Text_SelectFont(), Font_Get(0));
    Font_SetCurrent(5);
    EXPECT_EQ(Font_GetCurrent(), -1);
    CFontKW* builtin = Text_SelectFont();
    EXPECT_EQ(builtin, Font_BuiltinDefault());
    EXPECT_EQ(builtin->glyphs.size(), 96u);
    EXPECT_EQ(builtin->lineHeight, 21);
    EXPECT_EQ(builtin->GetAdvance('!'), 9);
    const FontGlyph* q = builtin->CacheGlyph('"');
    EXPECT_EQ(q->x, 132);
    EXPECT_EQ(q->w, 5);
    EXPECT_EQ(q->offset, 2);
    // A current font that is later deleted falls back to the built-in font.
    Font_SetCurrent(0);
    Font_Delete(0);
    EXPECT_EQ(Text_SelectFont(), builtin);
}

TEST_F(Fonts, BuilderRendersAFontFileThroughFreeType) {
    kiln::GameDescription g = Game();
    kiln::FontDesc f;
    f.name = "fntSans";
    f.size = 20.0f;
    f.first = 32;
    f.last = 126;
    std::string error;
    ASSERT_TRUE(kiln::RenderFont(ReadAll(DejaVu()), f, error)) << error;
    g.fonts = {f};
    ASSERT_TRUE(Load(g)) << GameData_LastError();
    CFontKW* font = Font_Get(0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphs.size(), 95u);
    // Every glyph rectangle lies on the sheet and holds ink where the glyph has any.
    const FontGlyph* m = font->CacheGlyph('M');
    ASSERT_NE(m, nullptr);
    EXPECT_GT(m->w, 10);
    EXPECT_GT(m->shift, m->w);
    bool ink = false;
    for (int y = m->y; y < m->y + m->h; ++y)
        for (int x = m->x; x < m->x + m->w; ++x)
            ink = ink || (f.sheet[static_cast<size_t>(y) * f.sheetWidth + x] >> 24) > 128;
    EXPECT_TRUE(ink);
    for (const FontGlyph& gl : font->glyphs) {
        EXPECT_LE(gl.x + gl.w, f.sheetWidth);
        EXPECT_LE(gl.y + gl.h, f.sheetHeight);
    }
    // Measured width is the sum of the advances.
    Font_SetCurrent(0);
    EXPECT_EQ(Text_Width("MM", -1, -1), 2 * m->shift);
    EXPECT_EQ(Text_Height("a\nb", -1, -1), 2 * font->lineHeight);
}

TEST_F(Fonts, TheBuildersGlyphSheetHoldsEveryGlyphOrIsRefused) {
    // Glyphs wider than the usual 256-texel sheet widen it, and so do shelves that would stack past
    // the largest texture a device makes; every glyph lies on the sheet.
    struct Case {
        float size;
        uint32_t first, last;
    } cases[] = {{200.0f, 'M', 'W'}, {100.0f, 32, 1000}};
    for (const Case& c : cases) {
        kiln::FontDesc f;
        f.name = "fntBig";
        f.size = c.size;
        f.first = c.first;
        f.last = c.last;
        std::string error;
        ASSERT_TRUE(kiln::RenderFont(ReadAll(DejaVu()), f, error)) << error;
        ASSERT_FALSE(f.glyphs.empty());
        EXPECT_LE(f.sheetWidth, 16384);
        EXPECT_LE(f.sheetHeight, 16384);
        EXPECT_EQ(f.sheet.size(), static_cast<size_t>(f.sheetWidth) * f.sheetHeight);
        for (const kiln::FontGlyphDesc& gl : f.glyphs) {
            EXPECT_LE(gl.x + gl.w, f.sheetWidth) << c.size << " " << gl.character;
            EXPECT_LE(gl.y + gl.h, f.sheetHeight) << c.size << " " << gl.character;
        }
    }
    // Glyphs that no such sheet holds are refused, naming the font.
    kiln::FontDesc huge;
    huge.name = "fntHuge";
    huge.size = 512.0f;
    huge.first = 32;
    huge.last = 0x7FF;
    std::string error;
    EXPECT_FALSE(kiln::RenderFont(ReadAll(DejaVu()), huge, error));
    EXPECT_NE(error.find("fntHuge: the glyph sheet would be"), std::string::npos) << error;
}

// A font whose sheet would fall past the last texture page a data file can name is refused, naming
// the font (the other assets already hold every page).
TEST_F(Fonts, AFontSheetPastTheLastTexturePageIsRefusedByName) {
    kiln::GameDescription g = Game();
    g.graphics.pages.resize(32768);
    kiln::FontDesc f;
    f.name = "fntLate";
    f.sheetWidth = f.sheetHeight = 1;
    f.sheet = {0x00FFFFFFu};
    g.fonts = {f};
    std::string error;
    try {
        kiln::BuildDataFile(g);
    } catch (const std::exception& ex) {
        error = ex.what();
    }
    EXPECT_NE(error.find("fonts[0] fntLate: texture page 32768"), std::string::npos) << error;
}

TEST_F(Fonts, FontFilesBadForTheBuilderAreReported) {
    kiln::FontDesc f;
    f.name = "broken";
    std::string error;
    EXPECT_FALSE(kiln::RenderFont({1, 2, 3, 4}, f, error));
    EXPECT_NE(error.find("broken"), std::string::npos);
}

TEST_F(Fonts, RunTimeFontsComeFromFontconfigNeverFromAPastedPath) {
    ASSERT_TRUE(Load(Game()));
    int32_t f = Font_AddFromFile("DejaVuSans.ttf", 16.0f, false, false, -5, 1000);
    ASSERT_EQ(f, 0) << debug.Text();
    EXPECT_STREQ(Font_GetName(f), "__newfont0");
    CFontKW* font = Font_Get(f);
    EXPECT_TRUE(font->IsFreeType());
    EXPECT_EQ(font->first, 0);
    EXPECT_EQ(font->last, 255);
    EXPECT_EQ(Font_AddFromFile("DejaVuSans", 16.0f, false, false, 32, 127), 1); // ".ttf" is tried too
    for (const char* bad : {"../../../../usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                            "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "dejavu\\DejaVuSans.ttf",
                            "NoSuchFont.ttf", ""}) {
        SCOPED_TRACE(bad);
        debug.Clear();
        EXPECT_EQ(Font_AddFromFile(bad, 16.0f, false, false, 32, 127), -1);
        EXPECT_NE(std::string(debug.Text()).find("FreeType :: unable to find font file"), std::string::npos);
    }
    EXPECT_EQ(Font_Count(), 2);
}

// A size a script computed badly (NaN, an infinity, beyond any 26.6 height) is refused like a size
// FreeType finds too large, never turned into some other size; small and negative sizes still load.
TEST_F(Fonts, RunTimeFontSizesThatAreNoSizeAreRefused) {
    ASSERT_TRUE(Load(Game()));
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float size;
        bool loads;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), false},
        {inf, false},
        {-inf, false},
        {3e38f, false},
        {-3e38f, false},
        {1e9f, false},
        {12.0f, true},
        {0.01f, true},
        {-5.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        debug.Clear();
        const int32_t count = Font_Count();
        const int32_t f = Font_AddFromFile("DejaVuSans.ttf", c.size, false, false, 32, 127);
        EXPECT_EQ(f >= 0, c.loads) << debug.Text();
        EXPECT_EQ(Font_Count(), count + (c.loads ? 1 : 0));
        if (!c.loads) {
            EXPECT_NE(std::string(debug.Text()).find("Unable to set font pixel size"), std::string::npos);
        }
    }
}

// A TrueType font of `glyphs` empty glyphs for the characters from U+0020 on (glyph i + 1 for
// U+0020 + i) with a legacy kerning table of the given pairs {left glyph, right glyph, value in font
// units}, sorted by glyph pair.
std::vector<uint8_t> KernedFont(uint16_t glyphs, const std::vector<std::array<int, 3>>& pairs) {
    auto be = [](std::vector<uint8_t>& v, uint32_t x, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    const uint32_t n = glyphs + 1u, start = 0x20, end = start + glyphs - 1;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tables;
    std::vector<uint8_t> t;
    for (uint32_t w : {0x10000u, 0x10000u, 0u, 0x5F0F3CF5u})
        be(t, w, 4);
    be(t, 0, 2);             // flags
    be(t, 1000, 2);          // units per em
    t.resize(t.size() + 16); // created, modified
    for (int v :
         {0, -200, 500, 800, 0, 8, 2, 0, 0}) // box, style, smallest size, direction, short loca, format
        be(t, static_cast<uint32_t>(v), 2);
    tables.emplace_back("head", t);
    t.clear();
    be(t, 0x10000, 4);
    for (int v : {800, -200, 0, 500, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 0})
        be(t, static_cast<uint32_t>(v), 2);
    be(t, n, 2); // one metric per glyph
    tables.emplace_back("hhea", t);
    t.clear();
    be(t, 0x10000, 4);
    be(t, n, 2);
    for (int v : {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0})
        be(t, static_cast<uint32_t>(v), 2);
    tables.emplace_back("maxp", t);
    t.clear();
    for (uint32_t i = 0; i < n; ++i)
        be(t, 500u << 16, 4); // advance, no bearing
    tables.emplace_back("hmtx", t);
    tables.emplace_back("loca", std::vector<uint8_t>(2 * (n + 1), 0)); // every glyph empty
    tables.emplace_back("glyf", std::vector<uint8_t>(4, 0));
    t.clear();
    for (uint32_t v : {0u, 1u, 3u, 1u}) // version, one encoding: Windows Unicode
        be(t, v, 2);
    be(t, 12, 4);
    for (uint32_t v :
         {4u, 32u, 0u, 4u, 4u, 1u, 0u, end, 0xFFFFu, 0u, start, 0xFFFFu, (1u - start) & 0xFFFF, 1u, 0u, 0u})
        be(t, v, 2);
    tables.emplace_back("cmap", t);
    t.clear();
    for (uint32_t v : {0u, 1u, 0u, static_cast<uint32_t>(14 + 6 * pairs.size()) & 0xFFFF, 1u,
                       static_cast<uint32_t>(pairs.size()), 0u, 0u, 0u})
        be(t, v, 2);
    for (const auto& p : pairs)
        for (int v : p)
            be(t, static_cast<uint32_t>(v), 2);
    tables.emplace_back("kern", t);
    std::sort(tables.begin(), tables.end());
    std::vector<uint8_t> out;
    be(out, 0x10000, 4);
    for (uint32_t v : {static_cast<uint32_t>(tables.size()), 128u, 3u, 16u})
        be(out, v, 2);
    uint32_t at = 12 + 16 * static_cast<uint32_t>(tables.size());
    for (const auto& [tag, body] : tables) {
        out.insert(out.end(), tag.begin(), tag.end());
        be(out, 0, 4); // checksum: not checked
        be(out, at, 4);
        be(out, static_cast<uint32_t>(body.size()), 4);
        at += (static_cast<uint32_t>(body.size()) + 3) & ~3u;
    }
    for (const auto& [tag, body] : tables) {
        out.insert(out.end(), body.begin(), body.end());
        out.resize((out.size() + 3) & ~size_t{3});
    }
    return out;
}

// A run-time font of a large face asked for the whole plane: kerning is read among the characters up
// to 255 only (the range is cut there), so the face's 30,000 characters cost no pair walk of their
// square; every pair of the face's table inside the range is found, on the right glyph by the
// character before it, in order, and none outside it.
TEST_F(Fonts, ALargeFaceKernsOnlyTheFirstCharacters) {
    FileAreas areas;
    ASSERT_TRUE(Load(Game()));
    constexpr uint16_t kGlyphs = 30000;
    auto character = [](int glyph) { return 0x20 + glyph - 1; };
    std::vector<std::array<int, 3>> pairs;
    for (int left = 1; left <= 2000; left += 7)
        for (int right : {left % 97 + 1, 20000 + left, 29999, 200})
            pairs.push_back({left, right, left % 2 ? -300 : 250});
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const auto& a, const auto& b) { return a[0] == b[0] && a[1] == b[1]; }),
                pairs.end());
    {
        std::vector<uint8_t> file = KernedFont(kGlyphs, pairs);
        std::ofstream(areas.game + "/large.ttf", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const auto began = std::chrono::steady_clock::now();
    int32_t f = Font_AddFromFile("large.ttf", 12.0f, false, false, 0, 65535);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_GE(f, 0) << debug.Text();
    CFontKW* font = Font_Get(f);
    EXPECT_EQ(font->last, 255);
    EXPECT_LT(seconds, 10.0);
    std::map<int, std::vector<std::pair<int, int>>> expected; // by character: {character before, value}
    size_t inside = 0;
    for (const auto& [left, right, value] : pairs)
        if (character(left) <= 255 && character(right) <= 255) {
            expected[character(right)].push_back({character(left), value});
            ++inside;
        }
    ASSERT_GT(inside, 10u);
    size_t found = 0;
    for (const FontGlyph& g : font->glyphs) {
        found += g.kerning.size();
        auto it = expected.find(g.character);
        ASSERT_EQ(g.kerning.size(), it == expected.end() ? 0u : it->second.size()) << g.character;
        for (size_t k = 0; k < g.kerning.size(); ++k) {
            SCOPED_TRACE(testing::Message() << g.character << " after " << g.kerning[k].previous);
            EXPECT_EQ(g.kerning[k].previous, it->second[k].first) << "in order of the character before";
            EXPECT_EQ(g.kerning[k].amount < 0, it->second[k].second < 0);
            EXPECT_NE(g.kerning[k].amount, 0);
        }
    }
    EXPECT_EQ(found, inside);
}

TEST_F(Fonts, GlyphCacheRendersEvictsAndRebuilds) {
    ASSERT_TRUE(Load(Game()));
    int32_t saved = g_FontTexturePageSize;
    g_FontTexturePageSize = 64; // a handful of cells
    int32_t f = Font_AddFromFile("DejaVuSans.ttf", 12.0f, false, false, 32, 127);
    g_FontTexturePageSize = saved;
    ASSERT_GE(f, 0);
    CFontKW* font = Font_Get(f);
    GlyphCache* cache = font->cache;
    EXPECT_EQ(cache->textureWidth(), 64);
    FontGlyph* a = font->CacheGlyph('a');
    ASSERT_NE(a, nullptr);
    ASSERT_GE(a->x, 0);
    int32_t cells = cache->cellCount();
    ASSERT_GT(cells, 1);
    // The cell holds the glyph's ink (white with coverage in alpha) and nothing outside its box.
    int32_t maxAlpha = 0;
    for (int y = a->y; y < a->y + a->h; ++y)
        for (int x = a->x; x < a->x + a->w; ++x)
            maxAlpha = std::max<int32_t>(maxAlpha, cache->Pixel(x, y) >> 24);
    EXPECT_GT(maxAlpha, 200);
    EXPECT_EQ(cache->Pixel(a->x, a->y) & 0xFFFFFFu, 0xFFFFFFu);
    // More distinct glyphs than cells: the oldest-filled cells are reused and their glyphs uncached.
    const char* many = "bcdefghijklmnopqrstuvwxyz";
    for (const char* p = many; *p && p - many < cells; ++p)
        font->CacheGlyph(static_cast<uint8_t>(*p));
    EXPECT_EQ(a->x, -1);
    EXPECT_EQ(a->y, -1);
    // A taller glyph grows the cells and rebuilds the grid: every glyph is uncached, then drawn anew.
    int32_t height = cache->contentHeight();
    FontGlyph* tall = font->CacheGlyph(0x00C5); // an accented capital reaches higher
    ASSERT_NE(tall, nullptr);
    if (cache->contentHeight() > height) {
        EXPECT_LT(cache->cellCount(), cells + 1);
        FontGlyph* z = font->CacheGlyph('b');
        EXPECT_GE(z->x, 0);
    }
    EXPECT_GE(tall->x, 0);
}

TEST_F(Fonts, FontBuiltinsOnTheTable) {
    kiln::GameDescription g = Game();
    kiln::FontDesc a = MonoFont("fntA", 7);
    a.displayName = "Shown";
    kiln::FontDesc empty;
    empty.empty = true;
    g.fonts = {a, empty};
    ASSERT_TRUE(Load(g));
    ErrorCapture errors;
    ValueKeeper keep;
    EXPECT_EQ(keep(CallBuiltinByName("font_exists", {Ref(kRefFont, 0)})).val, 1);
    EXPECT_EQ(keep(CallBuiltinByName("font_exists", {Num(1)})).val, 0);
    EXPECT_EQ(keep(CallBuiltinByName("font_exists", {Num(99)})).val, 0);
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(keep(CallBuiltinByName("font_get_first", {Num(1)})).val, -1);
    EXPECT_EQ(keep(CallBuiltinByName("font_get_last", {Num(1)})).val, -1);
    EXPECT_EQ(keep(CallBuiltinByName("font_get_size", {Num(1)})).val, 0);
    RValue name = keep(CallBuiltinByName("font_get_fontname", {Num(0)}));
    EXPECT_STREQ(name.pString->text, "Shown");
    EXPECT_EQ(errors.Take(), "");
    keep(CallBuiltinByName("font_get_size", {Num(7)}));
    EXPECT_EQ(errors.Take(), "font_get_size argument 1 invalid reference to (font) - requested 7 max is 2");
    EXPECT_EQ(keep(CallBuiltinByName("font_delete", {Num(0)})).val, 1);
    EXPECT_EQ(keep(CallBuiltinByName("font_delete", {Num(0)})).val, 0);
    EXPECT_EQ(errors.Take(), "Trying to delete non-existing font.");
    EXPECT_EQ(keep(CallBuiltinByName("font_set_cache_size", {Num(0), Num(4096)})).val, 0);
    keep(CallBuiltinByName("font_add_enable_aa", {Bool(0)}));
    EXPECT_EQ(keep(CallBuiltinByName("font_add_get_enable_aa", {})).val, 0);
    RValue added = keep(CallBuiltinByName(
        "font_add", {keep(Str("DejaVuSans.ttf")), Num(14), Bool(0), Bool(0), Num(32), Num(127)}));
    EXPECT_EQ(added.kind, KIND_REF);
    EXPECT_EQ(static_cast<int32_t>(added.v64), 2);
    EXPECT_EQ(Font_Get(2)->antialias, 0);
    keep(CallBuiltinByName("font_add_enable_aa", {Bool(1)}));
    RValue failed = keep(CallBuiltinByName(
        "font_add", {keep(Str("missing.ttf")), Num(14), Bool(0), Bool(0), Num(32), Num(127)}));
    EXPECT_EQ(static_cast<int32_t>(failed.v64), -1);
    EXPECT_EQ(static_cast<uint32_t>(failed.v64 >> 32), static_cast<uint32_t>(kRefFont));
    RValue newName = keep(CallBuiltinByName("font_get_name", {added}));
    EXPECT_STREQ(newName.pString->text, "__newfont2");
}

} // namespace fonts_test
