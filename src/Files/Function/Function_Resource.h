// The font builtins of the resource family, for the resource family's registration.
#pragma once
#include "Files/Code/Code_Value.h"

// Declares the font builtins with the one signature that builtin registration takes: the answer
// goes out through result, self and other are the calling instances, and args holds argc script
// values. Instances are passed by pointer only, so this forward declaration is enough. A change to
// the signature has to be made in the definitions and in the registration as well.
class CInstance;

void F_FontAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontAddEnableAA(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontAddGetEnableAA(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontAddSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Reads its characters from a string, where F_FontAddSprite takes a first character code; the
// other arguments are the same.
void F_FontAddSpriteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontReplaceSprite(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Differs from F_FontReplaceSprite in the same way, with the characters in argument 2.
void F_FontReplaceSpriteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontDelete(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetFontname(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetSize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetBold(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetItalic(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetFirst(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontGetLast(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_FontSetCacheSize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
