// Text drawing and font builtins of the graphics family: draw_text and its colour, transformed and
// ext forms, measuring, the current font and alignments, and the font builtins that read glyph
// sheets and tune signed-distance-field fonts.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_SDF.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Support/Support_Utf8.h"
#include <cmath>
#include <cstdint>

namespace {

// Font references are tagged with this kind both when read from an argument and when returned, so
// what draw_get_font hands out can go straight back into draw_set_font.
constexpr int32_t kRefFont = 0x1000006;
// Struct members built in this family share these flags, so a script can list, overwrite and
// remove what font_get_info and font_cache_glyph return.
constexpr uint32_t kMemberFlags = PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE;

// Separation and width of the _ext measures: clamped to 32 bits, rounded half away from zero.
int32_t RoundedArg(RValue* args, int i) {
    double v = ArgReal(args, i);
    // NaN has to be caught before the clamp: fmax ignores a NaN operand, so it would otherwise
    // come out as the lower bound, -2147483648, instead of 0.
    if (std::isnan(v)) return 0;
    // Clamping comes before the cast because converting a double outside the int32_t range is
    // undefined behaviour. 1e12 becomes 2147483647, while 2.5 passes through and rounds to 3, and
    // -2.5 to -3.
    v = std::fmin(std::fmax(v, -2147483648.0), 2147483647.0);
    return static_cast<int32_t>(std::round(v));
}

void F_StringWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The two -1 values stand for "no separation" and "no width", the same defaults TextArgs
    // carries, so the plain measure uses the same layout arguments as draw_text.
    InitReal(&result, Text_Width(ArgString(args, 0), -1, -1));
}

void F_StringHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result, Text_Height(ArgString(args, 0), -1, -1));
}

void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ArgString(args, 0);
    // Measuring rounds these two through RoundedArg, while the drawing builtins read theirs with
    // ArgInt32 in ReadText. Check both paths when changing how fractional separations or widths
    // are treated.
    int32_t sep = RoundedArg(args, 1), w = RoundedArg(args, 2);
    InitReal(&result, Text_Width(text, sep, w));
}

void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ArgString(args, 0);
    int32_t sep = RoundedArg(args, 1), w = RoundedArg(args, 2);
    InitReal(&result, Text_Height(text, sep, w));
}

void F_DrawSetFont(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The argument is read as a font reference and narrowed to the 32-bit index that
    // Font_SetCurrent takes. No table check is made here, unlike the font_* builtins that go
    // through FontOf.
    Font_SetCurrent(static_cast<int32_t>(ArgRef(args, 0, kRefFont, false)));
}

void F_DrawGetFont(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitRefValue(&result, kRefFont, Font_GetCurrent());
}

// ---- Drawing -------------------------------------------------------------------------------------

// The arguments every text drawing builtin starts with.
struct TextArgs {
    float x, y;
    const char* text;
    // -1 marks a value the script did not give. ReadText overwrites both only for the ext forms,
    // so the plain forms reach the text layer with the same -1, -1 that string_width passes.
    int32_t separation = -1, width = -1;
    int next; // the next argument
};

// Decodes the shared front of the argument list and leaves next at the first argument belonging to
// the particular form: 3 for plain calls, 5 for ext ones. Callers index everything else relative
// to next, which lets one routine serve both layouts.
TextArgs ReadText(RValue* args, bool ext) {
    TextArgs t;
    t.x = ArgFloat(args, 0);
    t.y = ArgFloat(args, 1);
    t.text = ArgString(args, 2);
    t.next = 3;
    if (ext) {
        t.separation = ArgInt32(args, 3);
        t.width = ArgInt32(args, 4);
        t.next = 5;
    }
    return t;
}

uint32_t DrawColour() {
    // Only the low 24 bits are kept, since alpha travels as a separate argument in every call that
    // uses this. For example, 0xFF0000FF becomes 0x0000FF.
    return Draw_GetColour() & 0xFFFFFFu;
}

void DrawText(RValue* args, bool ext) {
    TextArgs t = ReadText(args, ext);
    Text_Draw(t.x, t.y, t.text, t.separation, t.width, DrawColour(), Draw_GetAlpha());
}

// draw_highscore's rows: the current font, colour, alpha and alignments, no separation or width.
void HighscoreText(float x, float y, const char* text) {
    // The signature has to match InteractionHooks::drawText, because RegisterTextFunctions stores
    // this function there.
    Text_Draw(x, y, text, -1, -1, DrawColour(), Draw_GetAlpha());
}
float HighscoreTextWidth(const char* text) {
    return static_cast<float>(Text_Width(text, -1, -1));
}

void DrawTextColour(RValue* args, bool ext) {
    TextArgs t = ReadText(args, ext);
    // Four colours and then alpha follow the common arguments. In the plain form they sit at 3 to
    // 6 with alpha at 7, giving the 8 arguments registered for draw_text_colour; in the ext form
    // at 5 to 8 with alpha at 9, giving 10.
    uint32_t c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = static_cast<uint32_t>(ArgInt32(args, t.next + i));
    float alpha = ArgFloat(args, t.next + 4);
    Text_DrawColour(t.x, t.y, t.text, t.separation, t.width, c[0], c[1], c[2], c[3], alpha);
}

// Serves four builtins. The two flags choose the argument layout independently: ext shifts
// everything after the text by two, and colour appends four colours and an alpha after the angle.
void DrawTextTransformed(RValue* args, bool ext, bool colour) {
    TextArgs t = ReadText(args, ext);
    float xscale = ArgFloat(args, t.next), yscale = ArgFloat(args, t.next + 1),
          angle = ArgFloat(args, t.next + 2);
    // Without explicit colours the current draw colour and alpha are used, and nothing past the
    // angle is read. That matters because these forms are registered with just 6 or 8 arguments,
    // the last being the angle at index 5 or 7.
    if (!colour) {
        Text_DrawTransformed(t.x, t.y, t.text, t.separation, t.width, xscale, yscale, angle, DrawColour(),
                             Draw_GetAlpha());
        return;
    }
    // The colours start after the two scales and the angle, hence next + 3, and alpha is at next +
    // 7. Plain: colours 6 to 9, alpha 10, 11 arguments in all. Ext: colours 8 to 11, alpha 12, 13
    // in all.
    uint32_t c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = static_cast<uint32_t>(ArgInt32(args, t.next + 3 + i));
    float alpha = ArgFloat(args, t.next + 7);
    Text_DrawTransformedColour(t.x, t.y, t.text, t.separation, t.width, xscale, yscale, angle, c[0], c[1],
                               c[2], c[3], alpha);
}

void F_DrawText(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DrawText(args, false);
}
void F_DrawTextExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DrawText(args, true);
}
void F_DrawTextColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DrawTextColour(args, false);
}
void F_DrawTextExtColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DrawTextColour(args, true);
}
void F_DrawTextTransformed(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DrawTextTransformed(args, false, false);
}
void F_DrawTextExtTransformed(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DrawTextTransformed(args, true, false);
}
void F_DrawTextTransformedColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DrawTextTransformed(args, false, true);
}
void F_DrawTextExtTransformedColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
    DrawTextTransformed(args, true, true);
}

// ---- Fonts ---------------------------------------------------------------------------------------

// A checked font reference (the fetcher raises for one outside the table); the font, or null.
CFontKW* FontOf(RValue* args) {
    // The bound is read from Font_Count at each call, so fonts added later are accepted. Callers
    // still test the pointer before using it.
    return Font_Get(ArgRefChecked(args, 0, kRefFont, Font_Count(), nullptr, false, false));
}

void F_FontGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = FontOf(args);
    if (!f) {
        RaiseScriptError("trying to get texture from non-existing font");
        return;
    }
    // The result is filled by hand as a pointer value. It holds the address of the font's page
    // entry when there is one, and otherwise the plain texture id in the same 64-bit field.
    result.kind = KIND_PTR;
    result.flags = 0;
    result.v64 = f->GetPageEntry() ? static_cast<int64_t>(reinterpret_cast<intptr_t>(f->GetPageEntry()))
                                   : f->GetTextureId();
}

void F_FontGetUVs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = FontOf(args);
    if (!f) {
        RaiseScriptError("trying to get texture from non-existing font");
        return;
    }
    // Left, top, right and bottom, starting as the whole texture. A font without a page entry, or
    // whose texture is not found or has no size, returns these defaults.
    double uvs[4] = {0, 0, 1, 1};
    if (const TPAGEntry* p = f->GetPageEntry()) {
        const TextureEntry* e = GR_Texture_Get(TPAGEntry_GetTexture(p), false, false, false, true);
        // Both sizes must be positive because they become divisors below.
        if (e && e->width > 0 && e->height > 0) {
            // Converting to float first keeps the divisions from truncating. An entry at 64, 32
            // sized 128 by 64 on a 256 by 256 texture gives 0.25, 0.125, 0.75, 0.375.
            float W = static_cast<float>(e->width), H = static_cast<float>(e->height);
            uvs[0] = p->x / W;
            uvs[1] = p->y / H;
            uvs[2] = static_cast<float>(p->x + p->w) / W;
            uvs[3] = static_cast<float>(p->y + p->h) / H;
        }
    }
    Array_CreateFromReals(&result, 4, uvs);
}

// The glyph's position on the texture: its sheet position plus the page entry's.
void SheetPosition(const CFontKW& f, const FontGlyph& g, double* x, double* y) {
    // A font without a page entry has its glyph positions used as they are. With an entry at 256,
    // 128, a glyph at 10, 4 on the sheet ends up at 266, 132 on the texture.
    const TPAGEntry* p = f.GetPageEntry();
    *x = g.x + (p ? p->x : 0);
    *y = g.y + (p ? p->y : 0);
}

void F_FontCacheGlyph(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = FontOf(args);
    uint32_t character = static_cast<uint32_t>(ArgInt32(args, 1));
    if (!f) {
        RaiseScriptError("trying to get texture from non-existing font");
        return;
    }
    const FontGlyph* g = f->CacheGlyph(character);
    // When no glyph comes back, the result stays as the caller prepared it and no struct is made,
    // so a script has to be ready for a return without x and y.
    if (!g) return;
    double x, y;
    SheetPosition(*f, *g, &x, &y);
    NewObjectValue(&result);
    ConstructPlainStruct(&result);
    AddStructMemberReal(result.pObj, "x", x, kMemberFlags);
    AddStructMemberReal(result.pObj, "y", y, kMemberFlags);
}

// One member of font_get_info's "glyphs".
void GlyphInfo(const CFontKW& f, const FontGlyph& g, ZPObjectBase* glyphs) {
    RValue v;
    NewObjectValue(&v);
    ConstructPlainStruct(&v);
    ZPObjectBase* o = v.pObj;
    // A font with a sprite index gets a struct with a single member, taken from the glyph's w.
    // Position, size, shift, offset and kerning are present just for the other fonts.
    if (f.spriteIndex >= 0) {
        AddStructMemberReal(o, "char", g.w, kMemberFlags);
    } else {
        double x, y;
        SheetPosition(f, g, &x, &y);
        AddStructMemberReal(o, "char", g.character, kMemberFlags);
        AddStructMemberReal(o, "x", x, kMemberFlags);
        AddStructMemberReal(o, "y", y, kMemberFlags);
        AddStructMemberReal(o, "w", g.w, kMemberFlags);
        AddStructMemberReal(o, "h", g.h, kMemberFlags);
        AddStructMemberReal(o, "shift", g.shift, kMemberFlags);
        AddStructMemberReal(o, "offset", g.offset, kMemberFlags);
        // The pairs are flattened into one array of previous character and amount: kerning of -1
        // after 65 and 2 after 66 becomes [65, -1, 66, 2]. A glyph with no pairs has no "kerning"
        // member at all, so readers must test for it.
        if (!g.kerning.empty()) {
            std::vector<double> pairs;
            for (const FontKerning& k : g.kerning) {
                pairs.push_back(k.previous);
                pairs.push_back(k.amount);
            }
            RValue array;
            Array_CreateFromReals(&array, static_cast<int32_t>(pairs.size()), pairs.data());
            AddStructMemberValue(o, "kerning", &array, kMemberFlags);
            FreeValue(&array);
        }
    }
    // The member is named by the character itself in UTF-8. A Unicode character takes at most four
    // bytes, so eight leave room for the terminator.
    char name[8];
    char* end = name;
    // Utf8_PutChar moves end past the bytes it writes, and the terminator below depends on that.
    // U+00E9 writes two bytes, so the zero lands in name[2].
    Utf8_PutChar(end, g.character);
    *end = '\0';
    AddStructMemberValue(glyphs, name, &v, kMemberFlags);
    FreeValue(&v);
}

void F_FontGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = FontOf(args);
    // No error is raised here for a null font, unlike in the neighbouring getters; the result is
    // simply left untouched.
    if (!f) return;
    NewObjectValue(&result);
    ConstructPlainStruct(&result);
    ZPObjectBase* o = result.pObj;
    AddStructMemberReal(o, "ascenderOffset", f->ascenderOffset, kMemberFlags);
    AddStructMemberReal(o, "ascender", f->ascender, kMemberFlags);
    AddStructMemberReal(o, "size", f->size, kMemberFlags);
    AddStructMemberReal(o, "spriteIndex", f->spriteIndex, kMemberFlags);
    AddStructMemberReal(o, "texture", f->GetTextureId(), kMemberFlags);
    AddStructMemberString(o, "name", f->hasName ? f->name.c_str() : "", kMemberFlags);
    AddStructMemberBool(o, "bold", f->bold, kMemberFlags);
    AddStructMemberBool(o, "italic", f->italic, kMemberFlags);
    AddStructMemberBool(o, "freetype", f->IsFreeType(), kMemberFlags);
    AddStructMemberReal(o, "sdfSpread", f->sdfSpread, kMemberFlags);
    AddStructMemberBool(o, "sdfEnabled", f->sdfEnabled, kMemberFlags);
    AddStructMemberBool(o, "effectsEnabled", f->effects.enabled, kMemberFlags);
    // Effects and glyphs are each built in a local value, attached to the result, then released
    // with FreeValue. A new nested member needs the same three steps in this order.
    RValue effects;
    Font_GetEffects(f->effects, &effects);
    AddStructMemberValue(o, "effectParams", &effects, kMemberFlags);
    FreeValue(&effects);
    RValue glyphs;
    NewObjectValue(&glyphs);
    ConstructPlainStruct(&glyphs);
    // One member is added per entry in the font's glyph list, so an empty list still yields an
    // empty "glyphs" struct rather than a missing member.
    for (const FontGlyph& g : f->glyphs)
        GlyphInfo(*f, g, glyphs.pObj);
    AddStructMemberValue(o, "glyphs", &glyphs, kMemberFlags);
    FreeValue(&glyphs);
}

void F_FontEnableSDF(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = FontOf(args);
    bool on = ArgBool(args, 1);
    if (!f) {
        RaiseScriptError("font_enable_sdf() - font not found");
        return;
    }
    // Reached only with a real font, since the test dereferences it. Fonts that are not FreeType
    // ones are refused before any state changes.
    if (!f->IsFreeType()) {
        RaiseScriptError(
            "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for "
            "freetype fonts added using font_add()");
        return;
    }
    f->EnableSDF(on);
}

void F_FontGetSDFEnabled(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = FontOf(args);
    if (!f) {
        RaiseScriptError("font_get_sdf_enabled() - font not found");
        return;
    }
    // The answer is a real 1 or 0, whereas font_get_info reports its sdfEnabled member as a bool.
    InitReal(&result, f->IsSDFEnabled() ? 1 : 0);
}

void F_FontSDFSpread(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = FontOf(args);
    int32_t spread = ArgInt32(args, 1);
    if (!f) {
        RaiseScriptError("font_sdf_spread() - font not found");
        return;
    }
    if (!f->IsFreeType()) {
        RaiseScriptError("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added "
                         "using font_add()");
        return;
    }
    // One unsigned comparison checks both ends of 2 to 32. 2 gives 0 and 32 gives 30, which pass;
    // 33 gives 31, and 1 wraps to 4294967295, so both are refused, as are negative values.
    if (static_cast<uint32_t>(spread) - 2u > 30u) {
        DebugConsolePrintf(
            "font_sdf_spread() - specified spread value %d out of range (must be between %d and "
            "%d)\n",
            spread, 2, 32);
        // An out-of-range spread prints to the console and keeps the old value, so the script
        // carries on; a wrong font raises a script error instead.
        return;
    }
    f->SetSDFSpread(spread);
}

void F_FontGetSDFSpread(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = FontOf(args);
    if (!f) {
        RaiseScriptError("font_get_sdf_spread() - font not found");
        return;
    }
    InitReal(&result, f->GetSDFSpread());
}

void F_FontEnableEffects(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CFontKW* f = Font_Get(ArgInt32(args, 0));
    bool on = ArgBool(args, 1);
    if (!f) {
        RaiseScriptError("font_enable_effects() - font not found");
        return;
    }
    f->effects.enabled = on;
    // The builtin is registered with two arguments, so argc must be checked before args[2] is
    // touched. Parameters are applied whether effects are being switched on or off, and without a
    // struct the earlier ones stay.
    if (argc >= 3 && args[2].Kind() == KIND_STRUCT) Font_SetEffects(f->effects, &args[2]);
}

} // namespace

// Current font, alignments, measuring, text drawing and the font builtins of the graphics family:
// each takes the slot its family's table keeps for it, in that table's order.
void RegisterTextFunctions() {
    // The counts given here have to agree with the indexes the routines read; the drawing forms,
    // for instance, take their last argument at count minus one.
    AddBuiltinFunction("font_get_uvs", F_FontGetUVs, 2, true);
    AddBuiltinFunction("font_get_info", F_FontGetInfo, 1, true);
    AddBuiltinFunction("font_cache_glyph", F_FontCacheGlyph, 2, true);
    AddBuiltinFunction("font_get_texture", F_FontGetTexture, 1, true);
    AddBuiltinFunction("font_enable_sdf", F_FontEnableSDF, 2, true);
    AddBuiltinFunction("font_get_sdf_enabled", F_FontGetSDFEnabled, 1, true);
    AddBuiltinFunction("font_sdf_spread", F_FontSDFSpread, 2, true);
    AddBuiltinFunction("font_get_sdf_spread", F_FontGetSDFSpread, 1, true);
    AddBuiltinFunction("font_enable_effects", F_FontEnableEffects, 2, true);
    AddBuiltinFunction("draw_get_font", F_DrawGetFont, 0, true);
    AddBuiltinFunction("draw_set_font", F_DrawSetFont, 1, true);
    AddBuiltinFunction("string_width", F_StringWidth, 1, true);
    AddBuiltinFunction("string_height", F_StringHeight, 1, true);
    AddBuiltinFunction("string_width_ext", F_StringWidthExt, 3, true);
    AddBuiltinFunction("string_height_ext", F_StringHeightExt, 3, true);
    AddBuiltinFunction("draw_text", F_DrawText, 3, true);
    AddBuiltinFunction("draw_text_ext", F_DrawTextExt, 5, true);
    AddBuiltinFunction("draw_text_transformed", F_DrawTextTransformed, 6, true);
    AddBuiltinFunction("draw_text_ext_transformed", F_DrawTextExtTransformed, 8, true);
    // Both spellings, color and colour, share one routine, so a change to it reaches both names.
    AddBuiltinFunction("draw_text_color", F_DrawTextColour, 8, true);
    AddBuiltinFunction("draw_text_colour", F_DrawTextColour, 8, true);
    AddBuiltinFunction("draw_text_transformed_color", F_DrawTextTransformedColour, 11, true);
    AddBuiltinFunction("draw_text_transformed_colour", F_DrawTextTransformedColour, 11, true);
    AddBuiltinFunction("draw_text_ext_color", F_DrawTextExtColour, 10, true);
    AddBuiltinFunction("draw_text_ext_colour", F_DrawTextExtColour, 10, true);
    AddBuiltinFunction("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13, true);
    AddBuiltinFunction("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13, true);
    // Gives draw_highscore its drawing and measuring. Until this runs, both pointers are null, as
    // g_InteractionHooks starts out zeroed.
    g_InteractionHooks.drawText = HighscoreText;
    g_InteractionHooks.textWidth = HighscoreTextWidth;
}
