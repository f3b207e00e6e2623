// What the sprite builtin files share: the sprite argument, the caller test and the routines that
// RegisterSpriteFunctions registers from the other files, in the registration order.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

class CInstance;
class CSprite;
class ZPObjectBase;

constexpr int32_t kRefSprite = 0x1000001;

// A sprite argument checked against the table (lenient: no error for a missing sprite).
int32_t SpriteArg(RValue* args, int i, bool lenient = false);
bool IsInstance(CInstance* self);
// Draws the instance's own sprite at its frame, position, scales, angle, blend and alpha (nothing
// when its sprite index names no sprite); compiled scripts call it for draw_self.
void Draw_Self(CInstance* self);

#define SPRITE_BUILTIN(name)                                                                                 \
    void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
SPRITE_BUILTIN(F_SpriteGetInfo);
SPRITE_BUILTIN(F_SpriteGetUVs);
SPRITE_BUILTIN(F_SpriteSetCacheSize);
SPRITE_BUILTIN(F_SpriteGetTPE);
SPRITE_BUILTIN(F_SpriteSetAlphaFromSprite);
SPRITE_BUILTIN(F_SpriteAddExt);
SPRITE_BUILTIN(F_SpriteCreateFromSurface);
SPRITE_BUILTIN(F_SpriteAddFromSurface);
SPRITE_BUILTIN(F_SpriteSaveStrip);
SPRITE_BUILTIN(F_SpriteAssign);
SPRITE_BUILTIN(F_SpriteMerge);
SPRITE_BUILTIN(F_SpriteSave);
SPRITE_BUILTIN(F_SpritePrefetch);
SPRITE_BUILTIN(F_SpritePrefetchMulti);
SPRITE_BUILTIN(F_SpriteFlush);
SPRITE_BUILTIN(F_SpriteFlushMulti);
SPRITE_BUILTIN(F_SpriteGetNineSlice);
SPRITE_BUILTIN(F_SpriteSetNineSlice);
SPRITE_BUILTIN(F_SpriteNineSliceCreate);
// The texture and texture group builtins (Function_Texture.cpp), registered after the sprites'.
void RegisterTextureFunctions();
void RegisterSpriteQueryFunctions(); // sprite_exists .. sprite_set_cache_size_ext
void RegisterSpriteEditFunctions();  // sprite_get_tpe .. sprite_nineslice_create
