// Font builtins: adding run-time fonts, deleting fonts and reading their properties; the text
// measuring builtins and the current font and alignment builtins.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Runner/Runner_Form.h"
#include <cmath>
#include <cstdint>

namespace {

constexpr int32_t kRefFont = 0x1000006;

// A font argument checked against the table (an empty slot inside it passes).
int32_t FontArg(RValue* args, int i) {
    return ArgRefChecked(args, i, kRefFont, Font_Count(), nullptr, false, false);
}

void F_FontAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ArgString(args, 0);
    float size = ArgFloat(args, 1);
    bool bold = ArgBool(args, 2), italic = ArgBool(args, 3);
    int32_t first = ArgInt32(args, 4), last = ArgInt32(args, 5);
    InitRefValue(&result, kRefFont, Font_AddFromFile(name, size, bold, italic, first, last));
}

void F_FontAddEnableAA(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_FontAddAntialias = ArgBool(args, 0);
}

void F_FontAddGetEnableAA(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, g_FontAddAntialias ? 1 : 0);
}

void F_FontDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t f = FontArg(args, 0);
    if (!Font_Exists(f)) {
        RaiseScriptError("Trying to delete non-existing font.");
        InitReal(&result, 0);
        return;
    }
    InitReal(&result, Font_Delete(f) ? 1 : 0);
}

void F_FontExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result, Font_Exists(static_cast<int32_t>(ArgRef(args, 0, kRefFont, true))) ? 1 : 0);
}

void F_FontGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, Font_GetName(static_cast<int32_t>(ArgRef(args, 0, kRefFont, true))));
}

void F_FontGetFontname(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = Font_Get(FontArg(args, 0));
    SetStringValue(&result, f && f->hasName ? f->name.c_str() : "");
}

void F_FontGetSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = Font_Get(FontArg(args, 0));
    InitReal(&result, f ? f->size : 0.0);
}

void F_FontGetBold(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = Font_Get(FontArg(args, 0));
    InitReal(&result, f && f->bold ? 1 : 0);
}

void F_FontGetItalic(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = Font_Get(FontArg(args, 0));
    InitReal(&result, f && f->italic ? 1 : 0);
}

void F_FontGetFirst(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = Font_Get(FontArg(args, 0));
    InitReal(&result, f ? f->first : -1);
}

void F_FontGetLast(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = Font_Get(FontArg(args, 0));
    InitReal(&result, f ? f->last : -1);
}

void F_FontSetCacheSize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, 0);
}

// Separation and width of the _ext measures: clamped to 32 bits, rounded half away from zero.
int32_t RoundedArg(RValue* args, int i) {
    double v = ArgReal(args, i);
    if (std::isnan(v)) return 0;
    v = std::fmin(std::fmax(v, -2147483648.0), 2147483647.0);
    return static_cast<int32_t>(std::round(v));
}

void F_StringWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result, Text_Width(ArgString(args, 0), -1, -1));
}

void F_StringHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result, Text_Height(ArgString(args, 0), -1, -1));
}

void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ArgString(args, 0);
    int32_t sep = RoundedArg(args, 1), w = RoundedArg(args, 2);
    InitReal(&result, Text_Width(text, sep, w));
}

void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* text = ArgString(args, 0);
    int32_t sep = RoundedArg(args, 1), w = RoundedArg(args, 2);
    InitReal(&result, Text_Height(text, sep, w));
}

void F_DrawSetFont(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Font_SetCurrent(static_cast<int32_t>(ArgRef(args, 0, kRefFont, false)));
}

void F_DrawGetFont(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitRefValue(&result, kRefFont, Font_GetCurrent());
}

void F_DrawSetHAlign(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Text_SetHAlign(ArgInt32(args, 0));
}
void F_DrawGetHAlign(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, Text_GetHAlign());
}
void F_DrawSetVAlign(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Text_SetVAlign(ArgInt32(args, 0));
}
void F_DrawGetVAlign(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, Text_GetVAlign());
}

} // namespace

// The font builtins of the resource family, in their registration order; then the FONT reader.
void RegisterFontFunctions() {
    AddBuiltinFunction("font_set_cache_size", F_FontSetCacheSize, 2, true);
    AddBuiltinFunction("font_exists", F_FontExists, 1, true);
    AddBuiltinFunction("font_get_name", F_FontGetName, 1, true);
    AddBuiltinFunction("font_get_fontname", F_FontGetFontname, 1, true);
    AddBuiltinFunction("font_get_size", F_FontGetSize, 1, true);
    AddBuiltinFunction("font_get_bold", F_FontGetBold, 1, true);
    AddBuiltinFunction("font_get_italic", F_FontGetItalic, 1, true);
    AddBuiltinFunction("font_get_first", F_FontGetFirst, 1, true);
    AddBuiltinFunction("font_get_last", F_FontGetLast, 1, true);
    AddBuiltinFunction("font_add_enable_aa", F_FontAddEnableAA, 1, true);
    AddBuiltinFunction("font_add_get_enable_aa", F_FontAddGetEnableAA, 0, true);
    AddBuiltinFunction("font_add", F_FontAdd, 6, true);
    AddBuiltinFunction("font_delete", F_FontDelete, 1, true);
    GameData_SetChunkReader("FONT", Font_LoadChunk);
}

// Current font, alignment and measuring: graphics builtins whose text side lives here.
void RegisterTextFunctions() {
    AddBuiltinFunction("draw_get_font", F_DrawGetFont, 0, true);
    AddBuiltinFunction("draw_set_font", F_DrawSetFont, 1, true);
    AddBuiltinFunction("draw_get_halign", F_DrawGetHAlign, 0, true);
    AddBuiltinFunction("draw_set_halign", F_DrawSetHAlign, 1, true);
    AddBuiltinFunction("draw_get_valign", F_DrawGetVAlign, 0, true);
    AddBuiltinFunction("draw_set_valign", F_DrawSetVAlign, 1, true);
    AddBuiltinFunction("string_width", F_StringWidth, 1, true);
    AddBuiltinFunction("string_height", F_StringHeight, 1, true);
    AddBuiltinFunction("string_width_ext", F_StringWidthExt, 3, true);
    AddBuiltinFunction("string_height_ext", F_StringHeightExt, 3, true);
}
