// Text drawn by the text builtins in a game run through the runner's own start-up: a data-file font
// drawn from its texture page entry (plain, gradient, scaled and rotated), the built-in font's own
// sheet, a sprite font, and a distance-field font through the shaders the builder adds (outline and
// drop shadow). A copy of the last frame goes to build/screenshots/text.png to look at.
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_SDF.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Run/Run_Body.h"
#include "builder/Builder_Sprites.h"
#include "builder/GameData.h"
#include "gl_fixture.h"
#include "support/call_builtin.h"
#include "values/values_support.h"
#include "support/write_png.h"
#include <fstream>
#include <sys/stat.h>

namespace text_runner_test {
namespace {

using gl_test::Rgba;
constexpr int kW = 320, kH = 140;
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

std::string s_Dir;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Font 0: 'A' a solid 4 x 6 block (advance 6), 'B' a solid 2 x 6 bar (advance 4) kerned 1 pixel
// closer after 'A'. Font 1: DejaVu Sans rendered as distance fields. Sprite 0: three solid 5 x 8
// frames, red, green and blue.
std::string BuildGame() {
    char dir[] = "/tmp/kiln_text_XXXXXX";
    s_Dir = mkdtemp(dir);
    kiln::GameDescription g;
    g.name = "Text";
    g.width = kW;
    g.height = kH;
    g.version = 17;
    kiln::FontDesc box;
    box.name = "fntBox";
    box.sheetWidth = 16;
    box.sheetHeight = 8;
    box.sheet.assign(16 * 8, 0x00FFFFFFu);
    for (int y = 1; y < 7; ++y)
        for (int x : {1, 2, 3, 4, 7, 8})
            box.sheet[static_cast<size_t>(y) * 16 + x] = 0xFFFFFFFFu;
    kiln::FontGlyphDesc a, b;
    a.character = 'A', a.x = 1, a.y = 1, a.w = 4, a.h = 6, a.shift = 6;
    b.character = 'B', b.x = 7, b.y = 1, b.w = 2, b.h = 6, b.shift = 4, b.kerning = {{'A', -1}};
    box.glyphs = {a, b};
    kiln::FontDesc sdf;
    sdf.name = "fntSdf";
    sdf.size = 16.0f;
    sdf.first = 32;
    sdf.last = 126;
    sdf.sdfSpread = 6;
    std::string error;
    EXPECT_TRUE(kiln::RenderFont(ReadAll("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), sdf, error))
        << error;
    g.fonts = {box, sdf};
    kiln::AddSDFShaders(g.graphics);
    kiln::SpriteDesc s;
    s.name = "sprLetters";
    s.width = 5;
    s.height = 8;
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t c : {Rgba(255, 0, 0), Rgba(0, 255, 0), Rgba(0, 0, 255)}) {
        std::vector<uint8_t> px;
        for (int i = 0; i < 5 * 8; ++i)
            for (int k = 0; k < 4; ++k)
                px.push_back(static_cast<uint8_t>(c >> (8 * k)));
        frames.push_back(px);
    }
    s.frameCount = 3;
    kiln::MakeMasks(s, frames);
    kiln::AddSpriteFrames(g.graphics, s, frames);
    g.sprites = {s};
    std::string path = s_Dir + "/text.win";
    WriteFile(path, kiln::BuildDataFile(g));
    return path;
}

struct Record {
    std::vector<uint32_t> screen;
    double boxWidth = 0, builtinWidth = 0;
    int32_t spriteFont = -1;
    bool shadersFound = false;
    int32_t activeKindAfter = 0;
};
Record s_Last;
int32_t s_SpriteFont = -1;

void Call(const char* name, std::vector<RValue> args) {
    RValue r = CallBuiltinByName(name, std::move(args));
    FreeValue(&r);
}

void Text(const char* name, double x, double y, const char* text, std::vector<RValue> rest = {}) {
    std::vector<RValue> args = {Num(x), Num(y), Str(text)};
    args.insert(args.end(), rest.begin(), rest.end());
    RValue r = CallBuiltinByName(name, args);
    FreeValue(&r);
    FreeValue(&args[2]);
}

double Width(const char* text) {
    RValue s = Str(text);
    RValue r = CallBuiltinByName("string_width", {s});
    FreeValue(&s);
    return r.val;
}

// A struct of numeric members for font_enable_effects.
RValue Effects(std::initializer_list<std::pair<const char*, double>> members) {
    RValue v;
    NewObjectValue(&v);
    ConstructPlainStruct(&v);
    for (const auto& [key, value] : members)
        AddStructMemberReal(v.pObj, key, value, PROP_ENUMERABLE | PROP_WRITABLE | PROP_CONFIGURABLE);
    return v;
}

void DrawFrame() {
    Record r;
    Call("draw_clear", {Num(0)});
    Call("draw_set_colour", {Num(0xFFFFFF)});
    Call("draw_set_font", {Ref(0x1000006, 0)});
    Text("draw_text", 10, 10, "AB");
    r.boxWidth = Width("AB");
    Text("draw_text_colour", 10, 30, "AAAA", {Num(kRed), Num(kBlue), Num(kBlue), Num(kRed), Num(1)});
    Text("draw_text_transformed", 100, 10, "A", {Num(2), Num(3), Num(0)});
    Text("draw_text_transformed", 150, 80, "AB", {Num(1), Num(1), Num(90)});
    Call("draw_set_font", {Num(-1)});
    Text("draw_text", 200, 10, "H");
    r.builtinWidth = Width("Hello");
    if (s_SpriteFont < 0) {
        RValue f = CallBuiltinByName("font_add_sprite", {Num(0), Num('A'), Bool(0), Num(1)});
        s_SpriteFont = static_cast<int32_t>(f.v64);
    }
    r.spriteFont = s_SpriteFont;
    Call("draw_set_font", {Ref(0x1000006, s_SpriteFont)});
    Text("draw_text", 10, 60, "ABC");
    // Distance-field font: an outline, no effects, a drop shadow.
    Call("draw_set_font", {Num(1)});
    RValue outline = Effects(
        {{"outlineEnable", 1}, {"outlineDistance", 3}, {"outlineColour", kRed}, {"dropShadowEnable", 0}});
    Call("font_enable_effects", {Num(1), Bool(1), outline});
    Text("draw_text", 200, 60, "I");
    Call("font_enable_effects", {Num(1), Bool(0)});
    Text("draw_text", 240, 60, "I");
    RValue shadow = Effects({{"outlineEnable", 0},
                             {"dropShadowEnable", 1},
                             {"dropShadowOffsetX", 8},
                             {"dropShadowColour", kGreen}});
    Call("font_enable_effects", {Num(1), Bool(1), shadow});
    Text("draw_text", 270, 60, "I");
    Call("font_enable_effects", {Num(1), Bool(0)});
    r.activeKindAfter = Font_ActiveSDFKind();
    r.shadersFound = Shader_FindByName("__zp_sdf_effect_shader") >= 0;
    Batch_Flush();
    int32_t format = 0;
    if (uint8_t* px = ReadBackScreen(0, 0, kW, kH, &format)) {
        r.screen.assign(reinterpret_cast<uint32_t*>(px), reinterpret_cast<uint32_t*>(px) + kW * kH);
        MemFree(px);
    }
    s_Last = std::move(r);
}

enum Colour { kOther, kBlack, kWhite, kIsRed, kIsGreen, kIsBlue };
Colour Classify(uint32_t p) {
    int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
    if (r < 40 && g < 40 && b < 40) return kBlack;
    if (r > 200 && g > 200 && b > 200) return kWhite;
    if (r > 150 && g < 90 && b < 90) return kIsRed;
    if (g > 150 && r < 90 && b < 90) return kIsGreen;
    if (b > 150 && r < 90 && g < 90) return kIsBlue;
    return kOther;
}

TEST(TextRunner, TextBuiltinsDrawEveryKindOfFontThroughTheRunnersStartUp) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string game = BuildGame();
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "3", 1);
    InstallWindowShell();
    g_FrameBodyHooks.drawRoom = DrawFrame;
    s_SpriteFont = -1;
    testing::internal::CaptureStdout();
    int code = RunnerMain(("runner -game " + game).c_str(), (s_Dir + "/runner").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_FrameBodyHooks.drawRoom = nullptr;
    EXPECT_EQ(code, 0) << out;
    const Record& r = s_Last;
    ASSERT_EQ(r.screen.size(), static_cast<size_t>(kW * kH)) << out;
    auto at = [&](int x, int y) { return Classify(r.screen[static_cast<size_t>(y) * kW + x]); };
    auto row = [&](int x, int y, int w) {
        std::string s;
        for (int i = 0; i < w; ++i)
            s.push_back(at(x + i, y) == kWhite ? '#' : at(x + i, y) == kBlack ? '.' : '?');
        return s;
    };

    // The data-file font from its page entry: A at 10..13, B kerned back one pixel to 15..16; the
    // measured width is the advances without kerning.
    EXPECT_EQ(row(8, 12, 12), "..####.##...");
    EXPECT_EQ(row(8, 15, 12), "..####.##...");
    EXPECT_EQ(row(8, 16, 12), "............");
    EXPECT_EQ(r.boxWidth, 10);
    // The gradient runs red to blue across the line.
    EXPECT_EQ(at(10, 32), kIsRed);
    EXPECT_EQ(at(31, 32), kIsBlue);
    // Scaled 2 x 3: the block covers 100..107 by 10..27.
    EXPECT_EQ(at(100, 10), kWhite);
    EXPECT_EQ(at(107, 27), kWhite);
    EXPECT_EQ(at(108, 20), kBlack);
    EXPECT_EQ(at(104, 28), kBlack);
    // Rotated 90 degrees: the line runs up the screen and glyph rows run right.
    EXPECT_EQ(at(152, 78), kWhite);
    EXPECT_EQ(at(152, 80), kBlack);
    EXPECT_EQ(at(152, 73), kWhite);
    EXPECT_EQ(at(157, 78), kBlack);
    // The built-in font's own sheet: ink inside the glyph's cell, monospaced 9 wide.
    int ink = 0, outside = 0;
    for (int y = 5; y < 40; ++y)
        for (int x = 195; x < 215; ++x) {
            bool inCell = x >= 200 && x < 209 && y >= 10 && y < 31;
            if (at(x, y) == kWhite) ++(inCell ? ink : outside);
        }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(r.builtinWidth, 45);
    // The sprite font: one frame per character, 5 wide, advancing 6.
    EXPECT_GE(r.spriteFont, 2);
    EXPECT_EQ(at(12, 62), kIsRed);
    EXPECT_EQ(at(18, 62), kIsGreen);
    EXPECT_EQ(at(24, 62), kIsBlue);
    EXPECT_EQ(at(15, 62), kBlack);

    // The distance-field "I": find its fullest row, then read across it.
    EXPECT_TRUE(r.shadersFound);
    EXPECT_EQ(r.activeKindAfter, -1);
    auto fullest = [&](int x0, int x1) {
        int best = -1, count = 0;
        for (int y = 55; y < kH; ++y) {
            int n = 0;
            for (int x = x0; x < x1; ++x)
                n += at(x, y) == kWhite;
            if (n > count) best = y, count = n;
        }
        return best;
    };
    auto colours = [&](int x0, int x1, int y) {
        std::string s;
        for (int x = x0; x < x1; ++x) {
            Colour c = at(x, y);
            char k = c == kWhite ? 'W' : c == kIsRed ? 'R' : c == kIsGreen ? 'G' : c == kBlack ? '.' : '?';
            if (k != '?' && (s.empty() || s.back() != k)) s.push_back(k);
        }
        return s;
    };
    int y = fullest(200, 235);
    ASSERT_GT(y, 0);
    EXPECT_EQ(colours(195, 235, y), ".RWR.") << "outlined core";
    y = fullest(240, 265);
    ASSERT_GT(y, 0);
    EXPECT_EQ(colours(235, 265, y), ".W.") << "no effects";
    y = fullest(270, 300);
    ASSERT_GT(y, 0);
    EXPECT_EQ(colours(265, 310, y), ".W.G.") << "drop shadow 8 pixels right";

    std::string shots = test_support::ScreenshotDir();
    test_support::WritePng(shots + "/text.png", r.screen, kW, kH);
}

} // namespace
} // namespace text_runner_test
