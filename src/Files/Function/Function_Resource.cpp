// Font builtins of the resource family: adding run-time and sprite fonts, replacing and deleting
// fonts and reading their properties.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Table.h"
#include <cstdint>

namespace {

// Lets scripts add, replace, delete and query fonts. Arguments are converted from script values,
// the font or sprite is looked up, the work goes to the Font_ functions, and the answer is written
// into result as a font reference, a number or a string. The sprite builtins come in pairs that
// share one routine, with a flag choosing between a first character code and a string of
// characters. The property getters go through FontArg and Font_Get, and fall back to a fixed value
// when the slot holds no font.
constexpr int32_t kRefFont = 0x1000006;

// A font argument checked against the table (an empty slot inside it passes).
int32_t FontArg(RValue* args, int i) {
    // Font_Count() is the limit, so passing this check doesn't prove that a font is there. Callers
    // still have to test Font_Exists or a null from Font_Get.
    return ArgRefChecked(args, i, kRefFont, Font_Count(), nullptr, false, false);
}

} // namespace

void F_FontAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ArgString(args, 0);
    float size = ArgFloat(args, 1);
    bool bold = ArgBool(args, 2), italic = ArgBool(args, 3);
    int32_t first = ArgInt32(args, 4), last = ArgInt32(args, 5);
    // The new font's index is wrapped with kRefFont, so the script gets a typed reference and not
    // a bare number.
    InitRefValue(&result, kRefFont, Font_AddFromFile(name, size, bold, italic, first, last));
}

void F_FontAddEnableAA(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The setting is global and outlasts the call; F_FontAddGetEnableAA reads the same variable.
    // Nothing is written to result here.
    g_FontAddAntialias = ArgBool(args, 0);
}

void F_FontAddGetEnableAA(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, g_FontAddAntialias ? 1 : 0);
}

// font_add_sprite and font_add_sprite_ext: the sprite, its characters (a first code or a string),
// proportional and separation.
static void AddSpriteFont(RValue& result, RValue* args, bool ext) {
    int32_t sprite = ArgInt32(args, 0);
    // Argument 1 changes its type with the variant: a number is read as the first code, a string
    // as the character list. Only the form that belongs to the variant is converted, and the other
    // keeps a neutral value that isn't passed on.
    int32_t first = ext ? 0 : ArgInt32(args, 1);
    const char* characters = ext ? ArgString(args, 1) : nullptr;
    bool proportional = ArgBool(args, 2);
    int32_t separation = ArgInt32(args, 3);
    // The sprite is tested before the font is made, so a bad index raises the error and adds
    // nothing to the font table.
    if (!Sprite_Exists(sprite)) {
        RaiseScriptError("Trying to create font from non-existing sprite.");
        return;
    }
    int32_t index = ext ? Font_AddFromSpriteExt(sprite, characters, proportional, separation)
                        : Font_AddFromSprite(sprite, first, proportional, separation);
    InitRefValue(&result, kRefFont, index);
}

void F_FontAddSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    AddSpriteFont(result, args, false);
}

void F_FontAddSpriteExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    AddSpriteFont(result, args, true);
}

static void ReplaceSpriteFont(RValue& result, RValue* args, bool ext) {
    int32_t font = FontArg(args, 0);
    int32_t sprite = ArgInt32(args, 1);
    // The font takes argument 0, so the sprite arguments sit one place later than in
    // AddSpriteFont: the characters are argument 2 here and argument 1 there.
    int32_t first = ext ? 0 : ArgInt32(args, 2);
    const char* characters = ext ? ArgString(args, 2) : nullptr;
    bool proportional = ArgBool(args, 3);
    int32_t separation = ArgInt32(args, 4);
    // Zero is stored before the checks, so the return for a missing sprite leaves 0 as the answer.
    InitReal(&result, 0);
    if (!Font_Exists(font)) RaiseScriptError("Trying to replace non-existing font.");
    if (!Sprite_Exists(sprite)) {
        RaiseScriptError("Trying to replace font from non-existing sprite.");
        return;
    }
    bool replaced = ext ? Font_ReplaceFromSpriteExt(font, sprite, characters, proportional, separation)
                        : Font_ReplaceFromSprite(font, sprite, first, proportional, separation);
    InitReal(&result, replaced ? 1 : 0);
}

void F_FontReplaceSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ReplaceSpriteFont(result, args, false);
}

void F_FontReplaceSpriteExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ReplaceSpriteFont(result, args, true);
}

void F_FontDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t f = FontArg(args, 0);
    // FontArg lets an empty slot through, so existence is tested again before the delete.
    if (!Font_Exists(f)) {
        RaiseScriptError("Trying to delete non-existing font.");
        InitReal(&result, 0);
        return;
    }
    InitReal(&result, Font_Delete(f) ? 1 : 0);
}

void F_FontExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Uses ArgRef instead of FontArg, which leaves Font_Exists to decide and to answer 0 for a
    // font that isn't there.
    InitReal(&result, Font_Exists(static_cast<int32_t>(ArgRef(args, 0, kRefFont, true))) ? 1 : 0);
}

void F_FontGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, Font_GetName(static_cast<int32_t>(ArgRef(args, 0, kRefFont, true))));
}

void F_FontGetFontname(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = Font_Get(FontArg(args, 0));
    // An empty slot and a font without a stored name both give an empty string, so a script can't
    // tell them apart by this answer.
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
    // The fallback is -1 because 0 could be a real character code; F_FontGetLast does the same.
    InitReal(&result, f ? f->first : -1);
}

void F_FontGetLast(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CFontKW* f = Font_Get(FontArg(args, 0));
    InitReal(&result, f ? f->last : -1);
}

void F_FontSetCacheSize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitReal(&result, 0);
}

// The font builtins of the resource family, in their registration order; then the FONT reader.
void RegisterFontFunctions() {
    // The number after each function is its argument count and has to match the highest index the
    // function reads: font_add reads args[0] to args[5] and is registered with 6, while
    // font_replace_sprite needs one more than font_add_sprite for the leading font.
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
    AddBuiltinFunction("font_add_sprite", F_FontAddSprite, 4, true);
    AddBuiltinFunction("font_add_sprite_ext", F_FontAddSpriteExt, 4, true);
    AddBuiltinFunction("font_replace_sprite", F_FontReplaceSprite, 5, true);
    AddBuiltinFunction("font_replace_sprite_ext", F_FontReplaceSpriteExt, 5, true);
    AddBuiltinFunction("font_delete", F_FontDelete, 1, true);
    GameData_SetChunkReader("FONT", Font_LoadChunk);
}
