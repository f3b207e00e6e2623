// The font builtins of the graphics family (font_get_info, font_cache_glyph, font_get_uvs,
// font_get_texture, the SDF switches and effects), sprite fonts, the glyph cache page size variable,
// the SDF shader uniforms and the built-in font's own sheet.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Font/Font_Builtin.h"
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_SDF.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Variable/Variable_Builtin.h"
#include "builder/Builder_Sprites.h"
#include "builder/GameData.h"
#include "fonts/font_support.h"
#include "objects/objects_support.h"
#include "support/call_builtin.h"
#include "values/values_support.h"
#include <gtest/gtest.h>
#include <optional>

using namespace objects_test;

namespace font_graphics_test {

constexpr int32_t kRefFont = 0x1000006;
constexpr uint32_t kFlags = PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE;

class FontGraphics : public ::testing::Test {
  protected:
    TErrStreamConsole debug;
    tagIConsole* savedDebug = nullptr;
    std::optional<ErrorCapture> errors; // made after loading (the start-up installs its own hooks)
    ValueKeeper keep;

    void SetUp() override {
        MarkMainThread();
        g_ErrorDialogOff = true;
        g_ConsoleStdoutOff = true;
        savedDebug = DebugConsole;
        DebugConsole = &debug;
    }
    void TearDown() override {
        Text_ResetDrawState();
        Font_Shutdown();
        GR_Texture_FreeAll(); // the glyph caches' textures
        ResetWorld();
        DebugConsole = savedDebug;
        g_ConsoleStdoutOff = false;
    }
    // A game with font 0 (kerned, display name "Shown") and sprite 0 (sprite frames of the given
    // widths' visible parts: frame i is solid from column left[i] to right[i]).
    void Load(int frames = 3, int spriteWidth = 12) {
        kiln::GameDescription g = GameWithCode({});
        g.version = 17;
        kiln::FontDesc f = fonts_support::MonoFont("fntA", 7);
        f.displayName = "Shown";
        f.glyphs['B' - 32].kerning = {{'A', -2}, {'C', 1}, {'D', 3}};
        g.fonts = {f};
        kiln::SpriteDesc s;
        s.name = "sprDigits";
        s.width = spriteWidth;
        s.height = 10;
        std::vector<std::vector<uint8_t>> rgba;
        for (int i = 0; i < frames; ++i) {
            std::vector<uint8_t> px(static_cast<size_t>(spriteWidth) * 10 * 4, 0);
            for (int y = 0; y < 10; ++y)
                for (int x = 3; x <= 10 && x < spriteWidth; ++x)
                    px[(static_cast<size_t>(y) * spriteWidth + x) * 4 + 3] = 255;
            rgba.push_back(px);
        }
        s.frameCount = frames;
        kiln::MakeMasks(s, rgba);
        kiln::AddSpriteFrames(g.graphics, s, rgba);
        // Trim each frame's page entry to its visible columns 3..10, as packed sprites are.
        for (uint32_t e : s.frameEntries) {
            g.graphics.entries[e].xOffset = 3;
            g.graphics.entries[e].cropWidth = 8;
        }
        g.sprites = {s};
        ASSERT_TRUE(LoadGame(kiln::BuildDataFile(g))) << GameData_LastError();
        errors.emplace();
    }
    RValue Call(const char* name, std::vector<RValue> args) { return keep(CallBuiltinByName(name, args)); }
    // A member of a struct (undefined when absent).
    static RValue Member(const RValue& s, const char* key) {
        RValue none{};
        none.kind = KIND_UNDEFINED;
        if (s.Kind() != KIND_STRUCT) return none;
        RValue* cell = GetStructMemberRef(s.pObj, key);
        return cell && cell->Kind() != KIND_UNSET ? *cell : none;
    }
};

TEST_F(FontGraphics, InfoDescribesTheFontAndItsGlyphs) {
    Load();
    RValue info = Call("font_get_info", {Ref(kRefFont, 0)});
    ASSERT_EQ(info.Kind(), KIND_STRUCT);
    EXPECT_EQ(Member(info, "size").val, 12);
    EXPECT_EQ(Member(info, "spriteIndex").val, -1);
    EXPECT_STREQ(Member(info, "name").pString->text, "Shown");
    EXPECT_EQ(Member(info, "freetype").val, 0);
    EXPECT_EQ(Member(info, "sdfEnabled").val, 0);
    RValue effects = Member(info, "effectParams");
    ASSERT_EQ(effects.Kind(), KIND_STRUCT);
    EXPECT_EQ(Member(effects, "glowEnd").val, 32);
    EXPECT_EQ(Member(effects, "dropShadowColour").val, static_cast<double>(0xFF000000u));
    RValue glyphs = Member(info, "glyphs");
    RValue b = Member(glyphs, "B");
    ASSERT_EQ(b.Kind(), KIND_STRUCT);
    EXPECT_EQ(Member(b, "char").val, 'B');
    EXPECT_EQ(Member(b, "shift").val, 7);
    RValue kerning = Member(b, "kerning");
    ASSERT_EQ(kerning.Kind(), KIND_ARRAY);
    EXPECT_EQ(Array_Length(&kerning), 6);
    EXPECT_EQ(Member(Member(glyphs, "A"), "kerning").Kind(), KIND_UNDEFINED);
    // A slot inside the table that holds nothing leaves the result alone; outside, the fetcher errs.
    Font_Delete(0);
    EXPECT_EQ(Call("font_get_info", {Num(0)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(errors->Take(), "");
    Call("font_get_info", {Num(4)});
    EXPECT_NE(errors->Take().find("invalid reference to (font)"), std::string::npos);
}

TEST_F(FontGraphics, GlyphSheetQueries) {
    Load();
    // Fixture fonts of glyph records alone have no sheet: the whole texture, and glyph positions as
    // they stand.
    RValue uvs = Call("font_get_uvs", {Num(0), Num(0)});
    ASSERT_EQ(Array_Length(&uvs), 4);
    RValue glyph = Call("font_cache_glyph", {Num(0), Num('C')});
    ASSERT_EQ(glyph.Kind(), KIND_STRUCT);
    EXPECT_EQ(Member(glyph, "x").val, 0);
    EXPECT_EQ(Call("font_cache_glyph", {Num(0), Num(0x4E00)}).Kind(), KIND_UNDEFINED);
    RValue texture = Call("font_get_texture", {Num(0)});
    EXPECT_EQ(texture.Kind(), KIND_PTR);
    EXPECT_EQ(texture.v64, -1);
    EXPECT_EQ(errors->Take(), "");
    Font_Delete(0);
    for (const char* name : {"font_get_texture", "font_get_uvs", "font_cache_glyph"}) {
        Call(name, {Num(0), Num(65)});
        EXPECT_EQ(errors->Take(), "trying to get texture from non-existing font") << name;
    }
    // A run-time font's cache: its texture id, and the cell a glyph was cached into.
    int32_t f = Font_AddFromFile("DejaVuSans.ttf", 14, false, false, 32, 127);
    ASSERT_GE(f, 0);
    glyph = Call("font_cache_glyph", {Num(f), Num('g')});
    EXPECT_EQ(errors->Take(), "");
    EXPECT_EQ(glyph.Kind(), KIND_STRUCT);
    EXPECT_EQ(Member(glyph, "x").val, Font_Get(f)->CacheGlyph('g')->x);
    EXPECT_GE(Member(glyph, "x").val, 0);
    EXPECT_EQ(Call("font_get_texture", {Num(f)}).v64, Font_Get(f)->cache->textureId());
}

TEST_F(FontGraphics, SDFSwitchesTakeOnlyRunTimeFonts) {
    Load();
    Call("font_enable_sdf", {Num(0), Bool(1)});
    EXPECT_EQ(errors->Take(),
              "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled "
              "for freetype fonts added using font_add()");
    Call("font_sdf_spread", {Num(0), Num(4)});
    EXPECT_NE(errors->Take().find("SDF spread value can only be changed"), std::string::npos);
    int32_t f = Font_AddFromFile("DejaVuSans.ttf", 14, false, false, 32, 127);
    ASSERT_GE(f, 0);
    CFontKW* font = Font_Get(f);
    font->CacheGlyph('a');
    EXPECT_GE(font->CacheGlyph('a')->x, 0);
    // Spreads out of range are logged and change nothing; 2 and 32 are taken.
    for (int32_t spread : {1, 33, -4}) {
        debug.Clear();
        Call("font_sdf_spread", {Num(f), Num(spread)});
        EXPECT_NE(std::string(debug.Text()).find("out of range (must be between 2 and 32)"),
                  std::string::npos);
    }
    EXPECT_EQ(Call("font_get_sdf_spread", {Num(f)}).val, g_FontDefaultSpread);
    Call("font_sdf_spread", {Num(f), Num(32)});
    EXPECT_EQ(Call("font_get_sdf_spread", {Num(f)}).val, 32);
    EXPECT_GE(font->CacheGlyph('a')->x, 0) << "a spread change with SDF off rebuilds nothing";
    Call("font_enable_sdf", {Num(f), Bool(1)});
    EXPECT_EQ(Call("font_get_sdf_enabled", {Num(f)}).val, 1);
    EXPECT_EQ(font->glyphs[static_cast<size_t>(font->FindIndex('a'))].x, -1) << "switching SDF on rebuilds";
    // A distance image: the field is above the edge value inside the glyph's stroke and falls off
    // to nothing beyond the spread.
    const FontGlyph* l = font->CacheGlyph('l');
    ASSERT_NE(l, nullptr);
    ASSERT_GE(l->x, 0);
    int32_t best = 0;
    for (int32_t y = l->y; y < l->y + l->h; ++y)
        for (int32_t x = l->x; x < l->x + l->w; ++x)
            best = std::max<int32_t>(best, font->cache->Pixel(x, y) >> 24);
    EXPECT_GT(best, 128); // 128 is the edge
    EXPECT_EQ(errors->Take(), "");
    for (const char* name :
         {"font_enable_sdf", "font_get_sdf_enabled", "font_sdf_spread", "font_get_sdf_spread"}) {
        Font_Delete(0);
        Call(name, {Num(0), Num(4)});
        EXPECT_EQ(errors->Take(), std::string(name) + "() - font not found");
    }
}

TEST_F(FontGraphics, EffectsAreReadFromStructsClampedAndKept) {
    Load();
    RValue s;
    NewObjectValue(&s);
    ConstructPlainStruct(&s);
    keep(s);
    AddStructMemberReal(s.pObj, "thickness", 100, kFlags);
    AddStructMemberReal(s.pObj, "glowEnd", -3, kFlags);
    AddStructMemberReal(s.pObj, "coreAlpha", 2, kFlags);
    AddStructMemberReal(s.pObj, "coreColour", 0x123456, kFlags);
    AddStructMemberReal(s.pObj, "coreColor", 0x654321, kFlags);
    AddStructMemberReal(s.pObj, "outlineColor", 0xABCDEF, kFlags);
    AddStructMemberBool(s.pObj, "glowEnable", 1, kFlags);
    Call("font_enable_effects", {Num(0), Bool(1), s});
    const FontEffects& e = Font_Get(0)->effects;
    EXPECT_TRUE(e.enabled);
    EXPECT_EQ(e.thickness, 32);
    EXPECT_EQ(e.glowEnd, 0);
    EXPECT_EQ(e.coreAlpha, 1);
    EXPECT_EQ(e.coreColour, 0x123456u);
    EXPECT_EQ(e.outlineColour, 0xABCDEFu);
    EXPECT_TRUE(e.glowEnable);
    // A third argument that is not a struct only sets the flag; unknown members change nothing.
    Call("font_enable_effects", {Num(0), Bool(0), Num(5)});
    EXPECT_FALSE(e.enabled);
    EXPECT_EQ(e.thickness, 32);
    RValue text = keep(Str("x"));
    RValue bad;
    NewObjectValue(&bad);
    ConstructPlainStruct(&bad);
    keep(bad);
    AddStructMemberValue(bad.pObj, "thickness", &text, kFlags);
    Call("font_enable_effects", {Num(0), Bool(1), bad});
    EXPECT_NE(errors->Take(), "") << "a member of the wrong type meets the converter's error";
    Call("font_enable_effects", {Num(3), Bool(1)});
    EXPECT_EQ(errors->Take(), "font_enable_effects() - font not found");
}

TEST_F(FontGraphics, ShaderUniformsFollowTheSpreadAndThickness) {
    FontEffects e;
    float v[20];
    ASSERT_EQ(Font_SDFUniformValues(1, 8, e, v), 18);
    EXPECT_FLOAT_EQ(v[0], 0);       // glow off
    EXPECT_FLOAT_EQ(v[1], 0.001f);  // T(glowEnd 32) clamps low
    EXPECT_FLOAT_EQ(v[2], 0.5f);    // T(glowStart 0)
    EXPECT_FLOAT_EQ(v[8], 0.4375f); // T(outline 1) = 1 - (1/16 + 0.5)
    EXPECT_FLOAT_EQ(v[13], 0.5f);   // the core on the edge
    EXPECT_FLOAT_EQ(v[14], 1.0f);   // core colour white
    e.thickness = 32;
    Font_SDFUniformValues(1, 8, e, v);
    EXPECT_FLOAT_EQ(v[13], 0.001f);
    e.thickness = 0;
    e.dropShadowSoftness = 4;
    e.dropShadowColour = 0x00FF0000;
    ASSERT_EQ(Font_SDFUniformValues(2, 8, e, v), 6);
    EXPECT_FLOAT_EQ(v[0], 0.375f); // 1 - (2/16 + 0.5)
    EXPECT_FLOAT_EQ(v[1], 0.625f); // unclamped upper end
    EXPECT_FLOAT_EQ(v[2], 0.0f);
    EXPECT_FLOAT_EQ(v[4], 1.0f); // blue
    EXPECT_EQ(Font_SDFUniformValues(0, 8, e, v), 0);
}

TEST_F(FontGraphics, SpriteFontsTakeAFramePerCharacter) {
    Load(26);
    RValue f = Call("font_add_sprite", {Num(0), Num('A'), Bool(0), Num(2)});
    ASSERT_EQ(f.Kind(), KIND_REF);
    int32_t index = static_cast<int32_t>(f.v64);
    CFontKW* font = Font_Get(index);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphs.size(), 27u);
    EXPECT_EQ(Call("font_get_first", {f}).val, 32);
    EXPECT_EQ(Call("font_get_last", {f}).val, 59);
    EXPECT_EQ(font->GetAdvance('C'), 14); // the sprite's width plus the separation
    EXPECT_EQ(font->GetAdvance(' '), 14);
    EXPECT_EQ(font->CacheGlyph('C')->w, 2); // frame 2
    EXPECT_STREQ(Call("font_get_fontname", {f}).pString->text, "sprDigits");
    // Proportional: the frame's visible columns 3..10 and separation 2 give shift 10, offset -3.
    f = Call("font_add_sprite_ext",
             {Num(0), keep(Str("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ! ?")), Bool(1), Num(2)});
    font = Font_Get(static_cast<int32_t>(f.v64));
    EXPECT_EQ(font->glyphs.size(), 26u) << "only as many characters as frames, no space added";
    EXPECT_EQ(font->GetAdvance('0'), 10);
    EXPECT_EQ(font->CacheGlyph('0')->offset, -3);
    EXPECT_EQ(font->FindIndex(' '), -1);
    // Replacing keeps the slot's name; a missing sprite is an error and no change.
    EXPECT_EQ(Call("font_replace_sprite", {Num(0), Num(0), Num('a'), Bool(0), Num(0)}).val, 1);
    EXPECT_STREQ(Font_GetName(0), "fntA");
    EXPECT_EQ(Font_Get(0)->spriteIndex, 0);
    EXPECT_EQ(errors->Take(), "");
    EXPECT_EQ(Call("font_replace_sprite_ext", {Num(0), Num(9), keep(Str("ab")), Bool(0), Num(0)}).val, 0);
    EXPECT_EQ(errors->Take(), "Trying to replace font from non-existing sprite.");
    EXPECT_EQ(Call("font_add_sprite", {Num(9), Num('A'), Bool(0), Num(0)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(errors->Take(), "Trying to create font from non-existing sprite.");
    // Measuring a sprite font counts advances like any font.
    Font_SetCurrent(index);
    EXPECT_EQ(Text_Width("AB C", -1, -1), 4 * 14);
    EXPECT_EQ(Text_Height("A", -1, -1), 10);
    // A first character near the top of the range: the characters count on in 32 bits (the sanitized
    // build stopped on the overflow) and keep their low 21 bits; the one that wraps to 0 ends the
    // characters as the end of a text would. Eight frames and the space are left.
    RValue top = Call("font_add_sprite", {Num(0), Num(2147483640), Bool(0), Num(2)});
    ASSERT_EQ(top.Kind(), KIND_REF);
    CFontKW* wrapped = Font_Get(static_cast<int32_t>(top.v64));
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->glyphs.size(), 9u);
    ASSERT_NE(wrapped->CacheGlyph(0xFFFA), nullptr) << "0x1FFFFA in a 16-bit glyph";
    EXPECT_EQ(wrapped->CacheGlyph(0xFFFA)->w, 2) << "frame 2";
}

TEST_F(FontGraphics, PageSizeVariableSizesNewGlyphCaches) {
    Load();
    int32_t id = BuiltinVariable_Find("font_texture_page_size");
    ASSERT_GE(id, 0);
    RValue v;
    InitReal(&v, 0);
    ASSERT_TRUE(GetBuiltinVariable(nullptr, id, 0, &v));
    EXPECT_EQ(static_cast<int64_t>(v.v64), 1024);
    RValue in;
    InitReal(&in, 128);
    SetBuiltinVariable(nullptr, id, 0, &in);
    int32_t f = Font_AddFromFile("DejaVuSans.ttf", 10, false, false, 32, 127);
    ASSERT_GE(f, 0);
    EXPECT_EQ(Font_Get(f)->cache->textureWidth(), 128);
    InitReal(&in, 1e12); // kept within the largest texture the runner makes
    SetBuiltinVariable(nullptr, id, 0, &in);
    GetBuiltinVariable(nullptr, id, 0, &v);
    EXPECT_EQ(static_cast<int64_t>(v.v64), 16384);
    g_FontTexturePageSize = 1024;
}

TEST_F(FontGraphics, BuiltinFontSheetHoldsEveryGlyphApart) {
    BuiltinFontData d = Font_MakeBuiltinData();
    ASSERT_EQ(d.glyphs.size(), 96u);
    struct Row {
        uint16_t c;
        int16_t x, y, w, h, offset;
    } rows[] = {{0x20, 2, 2, 9, 20, 0},
                {0x21, 117, 65, 3, 17, 3},
                {0x22, 132, 65, 5, 10, 2},
                {0x23, 186, 2, 9, 17, 0},
                {0x7F, 11, 65, 9, 13, 0}};
    for (const Row& r : rows) {
        const FontGlyph& g = d.glyphs[r.c - 0x20u];
        EXPECT_EQ(g.x, r.x) << r.c;
        EXPECT_EQ(g.y, r.y) << r.c;
        EXPECT_EQ(g.w, r.w) << r.c;
        EXPECT_EQ(g.h, r.h) << r.c;
        EXPECT_EQ(g.offset, r.offset) << r.c;
    }
    // Every visible character has ink inside its rectangle, and no ink lies within one texel
    // around another glyph's rectangle (drawing samples that border).
    std::vector<int> owner(d.alpha.size(), -1);
    for (size_t i = 0; i < d.glyphs.size(); ++i) {
        const FontGlyph& g = d.glyphs[i];
        EXPECT_EQ(g.shift, 9);
        EXPECT_LE(g.x + g.w, d.width);
        EXPECT_LE(g.y + g.h, d.height);
        int ink = 0;
        for (int y = g.y - 1; y < g.y + g.h + 1; ++y)
            for (int x = g.x - 1; x < g.x + g.w + 1; ++x) {
                bool inside = x >= g.x && x < g.x + g.w && y >= g.y && y < g.y + g.h;
                uint8_t a = d.alpha[static_cast<size_t>(y) * d.width + x];
                if (inside) {
                    ink += a > 0;
                } else {
                    EXPECT_EQ(a, 0) << "ink in the border of " << g.character;
                }
            }
        if (g.character != 0x20) {
            EXPECT_GT(ink, 3) << g.character;
        }
    }
}

} // namespace font_graphics_test
