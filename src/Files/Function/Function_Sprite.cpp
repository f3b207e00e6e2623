// Sprite builtins: drawing a frame, querying and changing sprites, making and deleting them. The
// registration also hands the SPRT chunk to the sprite table's reader.
#include <algorithm>
#include <cmath>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Sprite/Sprite_AsyncLoad.h"
#include "Files/Sprite/Sprite_Mask.h"

// Draws an instance with its own position, scale, angle, blend and alpha. If its sprite is missing
// the function returns before touching the pending advance, which then stays for a later draw.
// With an image index of 2 and a pending advance of 0.5, frame 2.5 is drawn and the image index
// itself is not changed here.
void Draw_Self(CInstance* self) {
    CSprite* s = Sprite_Get(self->sprite_index);
    if (!s) return;
    // The frame as scripts read it (rescaled when a skeleton's frame count changed) plus the advance
    // not yet taken, which this draw consumes.
    const float frame = self->GetImageIndex() + self->pendingImageDelta;
    // Cleared at once so that the advance is not counted twice: a second draw before a new advance
    // is set uses the image index alone.
    self->pendingImageDelta = 0;
    // The owner is a global that is set just for the length of the draw. The previous value is
    // saved and put back, so a draw made inside another one does not lose the outer owner.
    CInstance* previous = g_SkeletonOwner;
    g_SkeletonOwner = self;
    s->Draw(frame, self->x, self->y, self->image_xscale, self->image_yscale, self->image_angle,
            self->image_blend, self->image_alpha);
    g_SkeletonOwner = previous;
}

// Checks a sprite argument against the whole sprite table and gives its index. The one lenient
// flag feeds both trailing options of the check, so they cannot be set apart through this helper.
// Callers still have to test Sprite_Get for null.
int32_t SpriteArg(RValue* args, int i, bool lenient) {
    return ArgRefChecked(args, i, kRefSprite, Sprite_Count(), Sprite_Slots(), lenient, lenient);
}

// Self can be null or an object that is not an instance. Code that reads instance fields such as
// sprite_index must pass this test first.
bool IsInstance(CInstance* self) {
    return self && self->Kind() == OBJECT_KIND_INSTANCE;
}

namespace {

// The frame argument: a negative value called by an instance means that instance's frame.
float FrameArg(RValue* args, int i, CInstance* self) {
    // A frame of -1 from an instance showing frame 3 becomes 3. Without an instance the negative
    // value is passed on unchanged. The pending advance that Draw_Self adds is not included here.
    float f = ArgFloat(args, i);
    if (f < 0 && IsInstance(self)) f = self->GetImageIndex();
    return f;
}

// The current draw alpha, for the builtins that take no alpha argument of their own.
float DrawAlpha() {
    return DrawSink_Get()->Alpha();
}

// Reads the frame and sprite arguments shared by several draw builtins. The frame is filled in
// even when the sprite is missing, but the null return means the caller must stop, as the error
// has already been raised.
CSprite* DrawTarget(RValue* args, CInstance* self, float* frame) {
    *frame = FrameArg(args, 1, self);
    int32_t index = SpriteArg(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) RaiseScriptError("Unable to render sprite %d\n", index);
    return s;
}

// The kind check of the part, general and pos draws: true when the sprite can be drawn.
bool BitmapOnly(const CSprite* s, const char* builtin) {
    if (s->kind == SPRITE_KIND_VECTOR) {
        RaiseScriptError("%s: not supported for vector sprites", builtin);
        return false;
    }
    if (s->kind == SPRITE_KIND_SKELETON) {
        RaiseScriptError("%s: not supported for skeleton based sprites", builtin);
        return false;
    }
    return true;
}

// Unlike BitmapOnly this gives no answer to test, and vector sprites pass without a message. It is
// used by the stretched and tiled draws.
void SkeletonReport(const CSprite* s, const char* builtin) {
    if (s->kind == SPRITE_KIND_SKELETON)
        RaiseScriptError("%s: not supported for skeleton based sprites", builtin);
}

// Takes just a position; scale, colour and alpha are left to DrawSimple. The skeleton owner is not
// touched on this path.
void F_DrawSprite(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    float frame;
    if (CSprite* s = DrawTarget(a, self, &frame)) s->DrawSimple(frame, ArgFloat(a, 2), ArgFloat(a, 3));
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    float frame;
    CSprite* s = DrawTarget(a, self, &frame);
    if (!s) return;
    CInstance* previous = g_SkeletonOwner;
    // The caller becomes the owner just when its current sprite is the one being drawn. For any
    // other sprite the owner is null, so that sprite is not drawn with the state of an unrelated
    // instance. The previous owner is restored after the draw.
    g_SkeletonOwner = (IsInstance(self) && Sprite_Get(self->sprite_index) == s) ? self : nullptr;
    s->Draw(frame, ArgFloat(a, 2), ArgFloat(a, 3), ArgFloat(a, 4), ArgFloat(a, 5), ArgFloat(a, 6),
            (uint32_t)ArgInt32(a, 7), ArgFloat(a, 8));
    g_SkeletonOwner = previous;
}

void F_DrawSelf(RValue&, CInstance* self, CInstance*, int, RValue*) {
    // Called without an instance this draws nothing and raises no error.
    if (IsInstance(self)) Draw_Self(self);
}

void F_DrawSpriteGeneral(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    float frame = FrameArg(a, 1, self);
    CSprite* s = Sprite_Get(SpriteArg(a, 0));
    // A missing sprite is skipped without the "Unable to render" error that DrawTarget raises. The
    // two part draws below do the same.
    if (!s || !BitmapOnly(s, "draw_sprite_general")) return;
    // Arguments 2 to 10 are nine numbers, 11 to 14 are four separate colours, and 15 is one alpha
    // shared by the whole draw. Colours are read as int32 and cast, which keeps their bit pattern.
    s->DrawGeneral(frame, ArgFloat(a, 2), ArgFloat(a, 3), ArgFloat(a, 4), ArgFloat(a, 5), ArgFloat(a, 6),
                   ArgFloat(a, 7), ArgFloat(a, 8), ArgFloat(a, 9), ArgFloat(a, 10), (uint32_t)ArgInt32(a, 11),
                   (uint32_t)ArgInt32(a, 12), (uint32_t)ArgInt32(a, 13), (uint32_t)ArgInt32(a, 14),
                   ArgFloat(a, 15));
}

void F_DrawSpritePart(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    float frame = FrameArg(a, 1, self);
    CSprite* s = Sprite_Get(SpriteArg(a, 0));
    if (!s || !BitmapOnly(s, "draw_sprite_part")) return;
    // The plain form fills in what the extended form takes as arguments 8 to 11: scale 1 by 1,
    // white, and the current draw alpha.
    s->DrawPart(frame, ArgFloat(a, 2), ArgFloat(a, 3), ArgFloat(a, 4), ArgFloat(a, 5), ArgFloat(a, 6),
                ArgFloat(a, 7), 1, 1, 0xFFFFFF, DrawAlpha());
}

void F_DrawSpritePartExt(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    float frame = FrameArg(a, 1, self);
    CSprite* s = Sprite_Get(SpriteArg(a, 0));
    if (!s || !BitmapOnly(s, "draw_sprite_part_ext")) return;
    s->DrawPart(frame, ArgFloat(a, 2), ArgFloat(a, 3), ArgFloat(a, 4), ArgFloat(a, 5), ArgFloat(a, 6),
                ArgFloat(a, 7), ArgFloat(a, 8), ArgFloat(a, 9), (uint32_t)ArgInt32(a, 10), ArgFloat(a, 11));
}

void F_DrawSpritePos(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    float frame = FrameArg(a, 1, self);
    CSprite* s = Sprite_Get(SpriteArg(a, 0));
    // The missing sprite is reported here before BitmapOnly, which reads the sprite's kind and so
    // needs a real pointer.
    if (!s) {
        RaiseScriptError("Trying to draw non-existing sprite.");
        return;
    }
    if (!BitmapOnly(s, "draw_sprite_pos")) return;
    // Arguments 2 to 9 are passed as eight coordinates. The colour is fixed, and the alpha comes
    // from argument 10, not from the current draw alpha.
    s->DrawPos(frame, ArgFloat(a, 2), ArgFloat(a, 3), ArgFloat(a, 4), ArgFloat(a, 5), ArgFloat(a, 6),
               ArgFloat(a, 7), ArgFloat(a, 8), ArgFloat(a, 9), 0xFFFFFFFF, ArgFloat(a, 10));
}

void F_DrawSpriteStretched(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    float frame;
    CSprite* s = DrawTarget(a, self, &frame);
    if (!s) return;
    SkeletonReport(s, "draw_sprite_stretched");
    // The size is given in arguments 4 and 5. Blend and alpha are white and the current draw
    // alpha; the extended form reads them from arguments 6 and 7.
    s->DrawStretched(frame, ArgFloat(a, 2), ArgFloat(a, 3), ArgFloat(a, 4), ArgFloat(a, 5), 0xFFFFFF,
                     DrawAlpha());
}

void F_DrawSpriteStretchedExt(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    float frame;
    CSprite* s = DrawTarget(a, self, &frame);
    if (!s) return;
    SkeletonReport(s, "draw_sprite_stretched_ext");
    s->DrawStretched(frame, ArgFloat(a, 2), ArgFloat(a, 3), ArgFloat(a, 4), ArgFloat(a, 5),
                     (uint32_t)ArgInt32(a, 6), ArgFloat(a, 7));
}

void DrawTiled(RValue* a, CInstance* self, const char* builtin, float xs, float ys, uint32_t colour,
               float alpha) {
    // The room is tested before the sprite, so with no current room even a missing sprite raises
    // no error.
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    float frame;
    CSprite* s = DrawTarget(a, self, &frame);
    if (!s) return;
    SkeletonReport(s, builtin);
    // The area to fill runs from 0, 0 to the room's width and height, with tiling on in both
    // directions. It follows the room, not the view or the window.
    s->DrawTiled(frame, ArgFloat(a, 2), ArgFloat(a, 3), xs, ys, true, true, 0, 0, (float)room->width,
                 (float)room->height, colour, alpha);
}

void F_DrawSpriteTiled(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    DrawTiled(a, self, "draw_sprite_tiled", 1, 1, 0xFFFFFF, DrawAlpha());
}

void F_DrawSpriteTiledExt(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    // DrawTiled makes this test too, but its arguments are evaluated before it is entered. Testing
    // here keeps the scale, colour and alpha arguments from being read when there is no room.
    if (!Run_CurrentRoom) return;
    DrawTiled(a, self, "draw_sprite_tiled_ext", ArgFloat(a, 4), ArgFloat(a, 5), (uint32_t)ArgInt32(a, 6),
              ArgFloat(a, 7));
}

// ---- Queries -------------------------------------------------------------------------------------

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    // Uses the lenient reading, because a sprite that does not exist is a normal question here.
    InitBoolValue(&result, Sprite_Exists(SpriteArg(a, 0, true)) ? 1 : 0);
}

void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    SetStringValue(&result, Sprite_GetName(SpriteArg(a, 0, true)));
}

// A number read from a sprite, or -1 when the sprite is missing.
template <typename F> void Query(RValue& result, RValue* a, bool lenient, F read) {
    // The reader is called just for a sprite that was found, so the small functions passed in need
    // no null test. Their results, whole numbers or not, are all widened to a double.
    const CSprite* s = Sprite_Get(SpriteArg(a, 0, lenient));
    InitReal(&result, s ? (double)read(s) : -1.0);
}

// The frame count and width read their argument leniently. Height, origin and the bounding box
// queries below use the strict reading, so a bad sprite argument may be treated differently there.
void F_SpriteGetNumber(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, true, [](const CSprite* s) { return s->frameCount; });
}
void F_SpriteGetWidth(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, true, [](const CSprite* s) { return s->width; });
}
void F_SpriteGetHeight(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, false, [](const CSprite* s) { return s->height; });
}
void F_SpriteGetXOffset(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, false, [](const CSprite* s) { return s->originX; });
}
void F_SpriteGetYOffset(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, false, [](const CSprite* s) { return s->originY; });
}
void F_SpriteGetBBoxMode(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, false, [](const CSprite* s) { return s->bboxMode; });
}
void F_SpriteGetBBoxLeft(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, false, [](const CSprite* s) { return s->bboxLeft; });
}
void F_SpriteGetBBoxRight(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, false, [](const CSprite* s) { return s->bboxRight; });
}
void F_SpriteGetBBoxTop(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, false, [](const CSprite* s) { return s->bboxTop; });
}
void F_SpriteGetBBoxBottom(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Query(r, a, false, [](const CSprite* s) { return s->bboxBottom; });
}

// A missing sprite goes to the debug console and not to a script error, so a script that asks for
// the speed carries on with -1.
CSprite* SpeedTarget(RValue* a) {
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) DebugConsole->Output("Sprite id %d not found\n", index);
    return s;
}

// A sprite whose frames follow its own sequence keeps its timing in that sequence.
void F_SpriteGetSpeed(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const CSprite* s = SpeedTarget(a);
    // The choice is made in order: -1 for no sprite, then the sequence's speed if the sprite has a
    // sequence, and the sprite's own speed otherwise.
    InitReal(&r, !s ? -1 : s->frameSequence ? s->frameSequence->playbackSpeed : s->speed);
}

void F_SpriteGetSpeedType(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const CSprite* s = SpeedTarget(a);
    InitReal(&r, !s ? -1 : s->frameSequence ? s->frameSequence->playbackSpeedType : s->speedType);
}

void F_SpriteSetSpeed(RValue&, CInstance*, CInstance*, int, RValue* a) {
    if (CSprite* s = SpeedTarget(a)) {
        s->speed = ArgFloat(a, 1);
        s->speedType = ArgInt32(a, 2);
        // Both copies have to be written. The getters above read the sequence when there is one,
        // so changing just the sprite's fields would not show up in them.
        if (s->frameSequence) {
            s->frameSequence->playbackSpeed = s->speed;
            s->frameSequence->playbackSpeedType = s->speedType;
        }
    }
}

void F_SpriteGetTexture(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const CSprite* s = Sprite_Get(SpriteArg(a, 0));
    int32_t frame = ArgInt32(a, 1);
    // The result is not written on this path, whereas a sprite of the wrong kind below gets -1
    // before its error is raised.
    if (!s) {
        RaiseScriptError("Trying to get texture from non-existing sprite.");
        return;
    }
    if (s->kind != SPRITE_KIND_BITMAP) {
        InitReal(&r, -1);
        RaiseScriptError(s->kind == SPRITE_KIND_VECTOR
                             ? "sprite_get_texture: not supported for vector sprites"
                             : "sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    // The value is built by hand as a raw pointer, so kind, flags and pointer must all be set. The
    // script holds the address alone, which does not keep the texture or its sprite alive.
    r.kind = KIND_PTR;
    r.flags = 0;
    r.ptr = (void*)s->GetFrameTexture(frame);
}

// ---- Changes -------------------------------------------------------------------------------------

void F_SpriteSetOffset(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->originX = ArgInt32(a, 1);
    s->originY = ArgInt32(a, 2);
    // The radius and the instance boxes depend on the origin, so both steps must come after the
    // new origin is stored. Without the refresh, instances using the sprite would keep collision
    // boxes worked out from the old origin.
    s->ComputeCullRadius();
    Sprite_RefreshInstanceBoxes(index);
}

void F_SpriteSetBBoxMode(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    s->SetBBoxMode(ArgInt32(a, 1));
    // Instances keep boxes derived from the sprite, so every change to its box, mode or masks in
    // these builtins ends with this refresh.
    Sprite_RefreshInstanceBoxes(index);
}

void F_SpriteSetBBox(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    // The four edges are read as floats and handed over together, so the sprite sees one complete
    // new box and no half-changed state.
    s->SetBBox({ArgFloat(a, 1), ArgFloat(a, 2), ArgFloat(a, 3), ArgFloat(a, 4)});
    Sprite_RefreshInstanceBoxes(index);
}

void F_SpriteCollisionMask(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    // A sprite without frames has nothing to make a mask from, so it is left alone like a missing
    // one.
    if (!s || s->frameCount <= 0) return;
    if (s->kind != SPRITE_KIND_BITMAP) {
        RaiseScriptError("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    int32_t shape = ArgInt32(a, 7);
    // Shape 1 is stored as a plain box and every other value as precise. The exact shape number
    // still goes to GenerateMasks below.
    s->collisionKind = shape == 1 ? SPRITE_COLLISION_BOX : SPRITE_COLLISION_PRECISE;
    const SpriteBox manual{ArgFloat(a, 3), ArgFloat(a, 4), ArgFloat(a, 5), ArgFloat(a, 6)};
    // The last argument is limited to 0 to 255 and moved into the top byte, where a 32-bit colour
    // carries its alpha: 128 becomes 0x80000000, and 300 is first cut to 255 and becomes
    // 0xFF000000. The cast comes before the shift, so the shift is done on an unsigned value and
    // cannot overflow a signed one.
    s->GenerateMasks(ArgInt32(a, 1) > 0, ArgInt32(a, 2), manual, shape,
                     (uint32_t)std::clamp(ArgInt32(a, 8), 0, 255) << 24);
    Sprite_RefreshInstanceBoxes(index);
}

// ---- Making and deleting -------------------------------------------------------------------------

void F_SpriteAdd(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* name = ArgString(a, 0);
    int32_t frames = ArgInt32(a, 1);
    bool removeBackground = ArgInt32(a, 2) > 0, smooth = ArgInt32(a, 3) > 0;
    int32_t xo = ArgInt32(a, 4), yo = ArgInt32(a, 5);
    // Without a name no slot is taken, and the script gets sprite reference -1.
    if (!name) return InitRefValue(&r, kRefSprite, -1);
    if (Sprite_IsWebAddress(name)) {
        // For a web address the slot is made first, so the script gets a usable index straight
        // away. The outcome of the load is not tested here, and the index is returned in any case.
        int32_t index = Sprite_AddNew();
        Sprite_LoadFromWeb(index, name, frames, false, removeBackground, smooth, xo, yo);
        return InitRefValue(&r, kRefSprite, index);
    }
    // The new slot is filled in place. The pointer needs no null test because the slot has just
    // been appended.
    int32_t index = Sprite_AppendSlot();
    CSprite* s = Sprite_Get(index);
    if (!s->LoadFromFile(name, frames, SPRITE_COLLISION_BOX, removeBackground, smooth, xo, yo,
                         !removeBackground)) {
        // A failed load hands the slot back, so repeated failures do not leave empty sprites in
        // the table.
        Sprite_GiveBackSlot(index);
        InitRefValue(&r, kRefSprite, -1);
        return;
    }
    // Loading starts from an empty sprite, which forgets the slot's index and name.
    Sprite_Rebind(index);
    // The name is entered after the rebind, once the sprite knows its slot again.
    Sprite_EnterName(index);
    InitRefValue(&r, kRefSprite, index);
}

void F_SpriteReplace(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The arguments match those of sprite_add but start one later, as argument 0 is the sprite to
    // replace.
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        InitRefValue(&r, kRefSprite, -1);
        return;
    }
    const char* name = ArgString(a, 1);
    if (Sprite_IsWebAddress(name)) {
        // The flag after the frame count is true here and false in sprite_add, which is how the
        // web loader can tell a replacement from a new sprite. The result is 0 at this point,
        // since nothing has been loaded when the builtin returns.
        Sprite_LoadFromWeb(index, name, ArgInt32(a, 2), true, ArgInt32(a, 3) > 0, ArgInt32(a, 4) > 0,
                           ArgInt32(a, 5), ArgInt32(a, 6));
        return InitRefValue(&r, kRefSprite, 0);
    }
    // Loads into the existing sprite, so its index stays valid for everything that refers to it.
    // New sprites from sprite_add start with box collision, replaced ones with precise. The last
    // value is the opposite of the remove background flag, as in sprite_add.
    bool ok = s->LoadFromFile(name, ArgInt32(a, 2), SPRITE_COLLISION_PRECISE, ArgInt32(a, 3) > 0,
                              ArgInt32(a, 4) > 0, ArgInt32(a, 5), ArgInt32(a, 6), ArgInt32(a, 3) <= 0);
    // These two steps run even when the load failed, because loading has by then emptied the
    // sprite: it needs its index and name back, and instances need boxes that match what is there
    // now.
    Sprite_Rebind(index);
    Sprite_RefreshInstanceBoxes(index);
    // The number is a success flag, 1 or 0, although it is stored as a sprite reference. It must
    // not be taken for the index of the replaced sprite.
    InitRefValue(&r, kRefSprite, ok ? 1 : 0);
}

} // namespace

// Defined between two anonymous namespaces so that it has external linkage and can be called from
// other source files, unlike its neighbours.
void F_SpriteAddExt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitRefValue(
        &r, kRefSprite,
        Sprite_AddExt(ArgString(a, 0), ArgInt32(a, 1), ArgInt32(a, 2), ArgInt32(a, 3), ArgBool(a, 4)));
}

namespace {

void F_SpriteDuplicate(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const CSprite* s = Sprite_Get(SpriteArg(a, 0));
    if (!s) {
        InitRefValue(&r, kRefSprite, -1);
        return;
    }
    // Neither refusal below writes the result; they raise the error and return. A missing sprite,
    // in contrast, gives reference -1 without an error.
    if (s->kind == SPRITE_KIND_VECTOR) {
        RaiseScriptError("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s->kind == SPRITE_KIND_SKELETON) {
        RaiseScriptError("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    InitRefValue(&r, kRefSprite, Sprite_Duplicate(SpriteArg(a, 0)));
}

void F_SpriteDelete(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The answer is a plain number, 1 for deleted and -1 for not, and not a sprite reference.
    InitReal(&r, Sprite_Delete(SpriteArg(a, 0)) ? 1 : -1);
}

// Gives Sprite_LoadChunk the form the chunk reader table expects. Its success value is passed back
// unchanged.
bool ReadSprites(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    return Sprite_LoadChunk(payload, length, image, imageSize);
}

} // namespace

// The number after each function is its argument count. The functions above index their arguments
// without checking a count, so it must cover the highest index used: draw_sprite_general reads up
// to argument 15 and is registered with 16. A new argument needs both places changed.
void RegisterSpriteFunctions() {
    AddBuiltinFunction("draw_self", F_DrawSelf, 0, false);
    AddBuiltinFunction("draw_sprite", F_DrawSprite, 4, false);
    AddBuiltinFunction("draw_sprite_ext", F_DrawSpriteExt, 9, false);
    AddBuiltinFunction("draw_sprite_general", F_DrawSpriteGeneral, 16, false);
    AddBuiltinFunction("draw_sprite_part", F_DrawSpritePart, 8, false);
    AddBuiltinFunction("draw_sprite_part_ext", F_DrawSpritePartExt, 12, false);
    AddBuiltinFunction("draw_sprite_pos", F_DrawSpritePos, 11, false);
    AddBuiltinFunction("draw_sprite_stretched", F_DrawSpriteStretched, 6, false);
    AddBuiltinFunction("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8, false);
    AddBuiltinFunction("draw_sprite_tiled", F_DrawSpriteTiled, 4, false);
    AddBuiltinFunction("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8, false);
    AddBuiltinFunction("sprite_get_info", F_SpriteGetInfo, 1, false);
    AddBuiltinFunction("sprite_get_uvs", F_SpriteGetUVs, 2, false);
    AddBuiltinFunction("sprite_get_texture", F_SpriteGetTexture, 2, false);
    Sprite_InstallLoadHooks();
    // The reader has to be in place before the game data is read, so this registration must run
    // before loading starts.
    GameData_SetChunkReader("SPRT", ReadSprites);
}

// The resource family's sprite builtins, in two runs: the queries, then (after the glyph cache
// size) making and changing sprites. RegisterResourceFunctions calls them in that order.
void RegisterSpriteQueryFunctions() {
    AddBuiltinFunction("sprite_exists", F_SpriteExists, 1, false);
    AddBuiltinFunction("sprite_get_name", F_SpriteGetName, 1, false);
    AddBuiltinFunction("sprite_get_number", F_SpriteGetNumber, 1, false);
    AddBuiltinFunction("sprite_get_width", F_SpriteGetWidth, 1, false);
    AddBuiltinFunction("sprite_get_height", F_SpriteGetHeight, 1, false);
    AddBuiltinFunction("sprite_get_xoffset", F_SpriteGetXOffset, 1, false);
    AddBuiltinFunction("sprite_get_yoffset", F_SpriteGetYOffset, 1, false);
    AddBuiltinFunction("sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1, false);
    AddBuiltinFunction("sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1, false);
    AddBuiltinFunction("sprite_get_bbox_right", F_SpriteGetBBoxRight, 1, false);
    AddBuiltinFunction("sprite_get_bbox_top", F_SpriteGetBBoxTop, 1, false);
    AddBuiltinFunction("sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1, false);
    // Registered with the queries although it changes the sprite. It reads arguments 0 to 8, hence
    // the count of 9.
    AddBuiltinFunction("sprite_collision_mask", F_SpriteCollisionMask, 9, false);
    AddBuiltinFunction("sprite_set_cache_size", F_SpriteSetCacheSize, 2, false);
    // Both names share one function, registered with two and with three arguments, so that
    // function cannot take a third argument for granted.
    AddBuiltinFunction("sprite_set_cache_size_ext", F_SpriteSetCacheSize, 3, false);
}

void RegisterSpriteEditFunctions() {
    AddBuiltinFunction("sprite_get_tpe", F_SpriteGetTPE, 2, false);
    AddBuiltinFunction("sprite_set_offset", F_SpriteSetOffset, 3, false);
    AddBuiltinFunction("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2, false);
    AddBuiltinFunction("sprite_set_bbox", F_SpriteSetBBox, 5, false);
    AddBuiltinFunction("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2, false);
    // The counts differ by one between sprite_add with 6 and sprite_replace with 7, because the
    // latter has the sprite in front of the same list.
    AddBuiltinFunction("sprite_add", F_SpriteAdd, 6, false);
    AddBuiltinFunction("sprite_add_ext", F_SpriteAddExt, 5, false);
    AddBuiltinFunction("sprite_create_from_surface", F_SpriteCreateFromSurface, 9, false);
    AddBuiltinFunction("sprite_add_from_surface", F_SpriteAddFromSurface, 8, false);
    AddBuiltinFunction("sprite_replace", F_SpriteReplace, 7, false);
    AddBuiltinFunction("sprite_save_strip", F_SpriteSaveStrip, 2, false);
    AddBuiltinFunction("sprite_delete", F_SpriteDelete, 1, false);
    AddBuiltinFunction("sprite_duplicate", F_SpriteDuplicate, 1, false);
    AddBuiltinFunction("sprite_assign", F_SpriteAssign, 2, false);
    AddBuiltinFunction("sprite_merge", F_SpriteMerge, 2, false);
    AddBuiltinFunction("sprite_save", F_SpriteSave, 3, false);
    AddBuiltinFunction("sprite_prefetch", F_SpritePrefetch, 1, false);
    AddBuiltinFunction("sprite_prefetch_multi", F_SpritePrefetchMulti, 1, false);
    AddBuiltinFunction("sprite_flush", F_SpriteFlush, 1, false);
    AddBuiltinFunction("sprite_flush_multi", F_SpriteFlushMulti, 1, false);
    AddBuiltinFunction("sprite_set_speed", F_SpriteSetSpeed, 3, false);
    AddBuiltinFunction("sprite_get_speed_type", F_SpriteGetSpeedType, 1, false);
    AddBuiltinFunction("sprite_get_speed", F_SpriteGetSpeed, 1, false);
    AddBuiltinFunction("sprite_get_nineslice", F_SpriteGetNineSlice, 1, false);
    AddBuiltinFunction("sprite_set_nineslice", F_SpriteSetNineSlice, 2, false);
    AddBuiltinFunction("sprite_nineslice_create", F_SpriteNineSliceCreate, 0, false);
}
