// The skeleton builtins: animations, frames and positions, skins, attachments, slots and bounds
// of the calling instance's skeleton state, and the lists of a skeleton sprite's data.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Registry.h"

namespace {

// Reference code passed to ArgRef wherever an argument stands for a sprite.
constexpr int32_t kSkeletonRefSprite = 0x1000001;

// Gives each handler the one signature AddBuiltinFunction expects, and makes self, argc and args
// available under the same names. It can follow a template header, as the attachment and bone
// builtins do.
#define SK_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Self's skeleton state after the instance-context check; null (result left at the default)
// without one.
CSkeletonInstance* State(CInstance* self) {
    // The kind is read through the base class because self may be some other script object, and
    // only an instance has a skeleton state. A non-null answer thus also proves that self is an
    // instance, which the handlers rely on when they read its fields.
    CheckInstanceContext(self);
    const ZPObjectBase* obj = self;
    if (!obj || obj->m_kind != OBJECT_KIND_INSTANCE) return nullptr;
    return self->GetSkeletonInstance();
}

// The skeleton sprite of argument i, or null.
CSprite* SkeletonSpriteArg(RValue* args, int i) {
    CSprite* s = Sprite_Get((int32_t)ArgRef(args, i, kSkeletonRefSprite, false));
    // All three tests must hold, so callers can use s->skeleton after a single null check. A
    // sprite of another kind is treated like a missing one.
    return (s && s->kind == SPRITE_KIND_SKELETON && s->skeleton) ? s : nullptr;
}

// Replaces the result with a new array of reals, in the order of the vector. An empty vector gives
// an empty array.
void SetNumbers(RValue& result, const std::vector<double>& values) {
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    for (size_t k = 0; k < values.size(); ++k) {
        RValue v;
        InitReal(&v, values[k]);
        SetArrayElement(&result, &v, nullptr, (int32_t)k);
    }
}

// A frame change that restarts track 0 puts the instance's counter back to 0 too.
void ResetFrame(CInstance* self, CSkeletonInstance* k) {
    // The counter, the delta waiting to be applied and the frame of track 0 are cleared together
    // so that they agree.
    self->image_index = 0;
    self->pendingImageDelta = 0;
    k->SetFrame(0, 0);
}

SK_BUILTIN(F_AnimationSet) {
    InitReal(&result, 0);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    // An animation loops unless the script says otherwise. The builtin is registered with one
    // argument, so the second is read only when it was given.
    bool loop = argc > 1 ? ArgBool(args, 1) : true;
    // When SetAnimation answers false, the frame is put back to the start. That answer does not
    // reach the script, which gets 1 either way; 0 means that there was no skeleton state.
    if (!k->SetAnimation(ArgString(args, 0), loop, self)) ResetFrame(self, k);
    InitReal(&result, 1);
}

SK_BUILTIN(F_AnimationSetExt) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    int32_t track = ArgInt32(args, 1);
    bool loop = argc > 2 ? ArgBool(args, 2) : true;
    // SetAnimationExt runs for any track, but only track 0 is tied to the instance's own frame
    // counter. A change on track 2 therefore leaves image_index alone.
    if (!k->SetAnimationExt(ArgString(args, 0), track, loop, self) && track == 0) ResetFrame(self, k);
    InitReal(&result, 1);
}

SK_BUILTIN(F_AnimationGet) {
    CSkeletonInstance* k = State(self);
    // Serves two names: skeleton_animation_get passes nothing and means track 0, while
    // skeleton_animation_get_ext passes the track.
    int32_t track = argc == 1 ? ArgInt32(args, 0) : 0;
    SetStringValue(&result, k ? k->GetAnimationName(track).c_str() : "");
}

SK_BUILTIN(F_AnimationMix) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    k->SetMix(ArgString(args, 0), ArgString(args, 1), ArgFloat(args, 2));
    InitReal(&result, 1);
}

SK_BUILTIN(F_AnimationClear) {
    InitReal(&result, 0);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    // The two optional arguments fall back to false and 0, and the tests on argc come first so
    // nothing past the arguments is read. The result is 0 whether or not a track was cleared.
    k->ClearTrack(ArgInt32(args, 0), argc > 1 && ArgBool(args, 1), argc > 2 ? ArgFloat(args, 2) : 0);
}

SK_BUILTIN(F_AnimationGetDuration) {
    CSkeletonInstance* k = State(self);
    InitReal(&result, k ? k->GetAnimationDuration(ArgString(args, 0)) : 0);
}

SK_BUILTIN(F_AnimationGetFrames) {
    CSkeletonInstance* k = State(self);
    InitReal(&result, k ? k->GetAnimationFrames(ArgString(args, 0)) : 0);
}

SK_BUILTIN(F_AnimationGetFrame) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    // The state is brought up to date with the instance before the frame is read; otherwise the
    // answer could be that of an earlier update.
    k->UpdateForInstance(self);
    InitReal(&result, k->GetFrame(ArgInt32(args, 0)));
}

// Sets the frame as given, with no range check here; F_AnimationSetPosition works out a frame
// within the animation first.
SK_BUILTIN(F_AnimationSetFrame) {
    InitReal(&result, 0);
    if (CSkeletonInstance* k = State(self)) k->SetFrame(ArgInt32(args, 0), ArgFloat(args, 1));
}

SK_BUILTIN(F_AnimationGetPosition) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    int32_t track = ArgInt32(args, 0);
    k->UpdateForInstance(self);
    // Position is whole frames over whole frames. At frame 7.8 of 20.5 this gives 7 / 20, or 0.35.
    // A track without frames leaves the result at -1 and avoids a division by zero.
    double n = std::trunc(k->GetTrackDurationFrames(nullptr, track));
    if (n != 0) InitReal(&result, std::clamp(std::trunc(k->GetFrame(track)) / n, 0.0, 1.0));
}

SK_BUILTIN(F_AnimationSetPosition) {
    InitReal(&result, 0);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    int32_t track = ArgInt32(args, 0);
    double position = ArgReal(args, 1);
    // Infinity and NaN have to go before the wrapping, as infinity minus its whole part is NaN and
    // would end up as the frame.
    if (!std::isfinite(position)) return;
    // Wraps any position into one pass of the animation: 2.25 becomes 0.25, -0.25 becomes 0.75,
    // and exactly 1 becomes 0, the start and not the end.
    position -= std::trunc(position);
    if (position < 0) position += 1;
    double n = std::trunc(k->GetTrackDurationFrames(nullptr, track));
    if (n == 0) return;
    // With 20 frames, 0.75 gives frame 15 and 0.33 gives 6. The upper limit matters for a tiny
    // negative position, which can round up to 1 when 1 is added: that would be frame 20, and it
    // is held at 19. The inner max keeps the limits in order, as clamp requires.
    double frame = std::clamp(std::trunc(n * position), 0.0, std::max(0.0, n - 1));
    k->SetFrame(track, (float)frame);
}

SK_BUILTIN(F_AnimationIsLooping) {
    CSkeletonInstance* k = State(self);
    InitBoolValue(&result, k && k->IsLooping(ArgInt32(args, 0)));
}

SK_BUILTIN(F_AnimationIsFinished) {
    CSkeletonInstance* k = State(self);
    // Unlike the looping test above, this answer depends on how far the animation has run, so the
    // state is updated first. Without a state the answer is false.
    if (k) k->UpdateForInstance(self);
    InitBoolValue(&result, k && k->IsFinished(ArgInt32(args, 0)));
}

SK_BUILTIN(F_AnimationGetEventFrames) {
    CSkeletonInstance* k = State(self);
    std::vector<double> frames;
    if (k)
        for (float f : k->GetEventFrames(ArgString(args, 0), ArgString(args, 1)))
            frames.push_back(f);
    // The array is never empty: no state, or no matching event, gives [-1], so a script has to
    // test the first element and not the length.
    if (frames.empty()) frames.push_back(-1);
    SetNumbers(result, frames);
}

SK_BUILTIN(F_SkinSet) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    // A skin struct is shown as it is (the result stays -1); anything else names a skin.
    if (CSkeletonSkin* skin = SkeletonSkin_FromValue(&args[0])) {
        k->SetSkin(skin);
        return;
    }
    // The result becomes 1 once the name has been handed on; whether a skin has that name is not
    // reported.
    k->SetSkinByName(ArgString(args, 0));
    InitReal(&result, 1);
}

// Clears the payload along with the kind, so no part of an old value stays behind.
void InitUndefined(RValue* v) {
    v->kind = KIND_UNDEFINED;
    v->flags = 0;
    v->v64 = 0;
}

// skeleton_skin_create(name, array of skin names) -> a new skin struct.
SK_BUILTIN(F_SkinCreate) {
    InitUndefined(&result);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    const char* name = ArgString(args, 0);
    // Checked before the array is touched. With a wrong type the error names the kind that was
    // given, and the result stays undefined.
    if (args[1].Kind() != KIND_ARRAY || !args[1].pArray) {
        RaiseScriptError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                         KindName(&args[1]));
        return;
    }
    std::vector<std::string> names;
    RValueArray* array = args[1].pArray;
    for (int32_t i = 0; i < array->Length(); ++i) {
        const RValue* e = array->Item(i);
        // One bad element does not end the call: it is reported with its index and left out, and
        // the skin is built from the other names.
        if (e->Kind() != KIND_STRING) {
            RaiseScriptError(
                "skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String",
                i, KindName(e));
            continue;
        }
        // Copies the text into a string of its own, so the list does not depend on the script's
        // array while the skin is made.
        names.emplace_back(ValueStringText(e));
    }
    result.flags = 0;
    InitObjectValue(&result, k->CreateSkin(name, names));
}

SK_BUILTIN(F_SkinGet) {
    CSkeletonInstance* k = State(self);
    SetStringValue(&result, k ? k->GetSkin().c_str() : "");
}

// A missing state and an empty attachment name look the same to the script: both give "".
SK_BUILTIN(F_AttachmentGet) {
    CSkeletonInstance* k = State(self);
    SetStringValue(&result, k ? k->GetAttachment(ArgString(args, 0)).c_str() : "");
}

// The second argument has three forms, tested in this order: a text names an attachment, the
// number -1 stands for none, and anything else is looked up as a sprite. If no sprite is found the
// slot is left alone, and the result is still 1.
SK_BUILTIN(F_AttachmentSet) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    const char* slot = ArgString(args, 0);
    if (args[1].Kind() == KIND_STRING) {
        k->SetAttachment(slot, ArgString(args, 1));
    } else if (args[1].Kind() != KIND_REF && ArgReal(args, 1) == -1) {
        // A null name takes the attachment off the slot. References are kept out of the -1 test so
        // that they go to the sprite lookup below and are not read as numbers.
        k->SetAttachment(slot, nullptr);
    } else if (CSprite* s = Sprite_Get((int32_t)ArgRef(args, 1, kSkeletonRefSprite, false))) {
        // A sprite: its frame 0 at its origin becomes an attachment named after it (once).
        const char* name = s->name ? s->name : "";
        // Only the first call for a name has to build the attachment; later calls find it and just
        // switch the slot to it.
        if (!k->HasAttachment(slot, name, false))
            k->CreateSpriteAttachment(name, s, 0, (float)s->originX, (float)s->originY, 1, 1, 0, 0xFFFFFF, 1,
                                      false);
        k->SetAttachment(slot, name);
    }
    InitReal(&result, 1);
}

// skeleton_attachment_create / _replace (name, sprite, frame, x, y, xscale, yscale, rotation) and
// their colour forms (..., colour, alpha).
template <bool Replace, bool Coloured> SK_BUILTIN(F_AttachmentCreate) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    const char* name = ArgString(args, 0);
    int32_t index = (int32_t)ArgRef(args, 1, kSkeletonRefSprite, false);
    int32_t frame = ArgInt32(args, 2);
    // A sprite that does not exist or a negative frame gives -1 without a message. This test must
    // come first, since the sprite is used below without a null check.
    if (!Sprite_Exists(index) || frame < 0) return;
    CSprite* s = Sprite_Get(index);
    // The attachment is cut from a plain image, so other kinds of sprite, including skeleton ones,
    // are refused with a line on the console and -1.
    if (s->kind != SPRITE_KIND_BITMAP) {
        OutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                              s->name ? s->name : "");
        return;
    }
    // Arguments 8 and 9 exist only in the colour forms, which are registered with 10 arguments.
    // The plain forms have 8 and must not read further, so they use white and full opacity.
    uint32_t colour = Coloured ? (uint32_t)ArgInt32(args, 8) : 0xFFFFFF;
    float alpha = Coloured ? ArgFloat(args, 9) : 1;
    k->CreateSpriteAttachment(name, s, frame, ArgFloat(args, 3), ArgFloat(args, 4), ArgFloat(args, 5),
                              ArgFloat(args, 6), ArgFloat(args, 7), colour, alpha, Replace);
    InitReal(&result, 1);
}

// The result is undefined in every case; a name that was not found shows only as a debug-console
// line.
SK_BUILTIN(F_AttachmentDestroy) {
    InitUndefined(&result);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    const char* name = ArgString(args, 0);
    if (!k->DestroyAttachment(name))
        DebugConsole->Output(
            "skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
            name ? name : "");
}

// Three answers are possible: true, false, or undefined when self has no skeleton state.
SK_BUILTIN(F_AttachmentExists) {
    InitUndefined(&result);
    if (CSkeletonInstance* k = State(self))
        InitBoolValue(&result, k->HasAttachment(nullptr, ArgString(args, 0), true) != nullptr);
}

SK_BUILTIN(F_CollisionDrawSet) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    // Only sets a switch on the skeleton state, so it lasts for later draws and is not tied to the
    // current one.
    k->drawCollision = ArgBool(args, 0);
    InitReal(&result, 1);
}

// The four bone builtins: bone name, map index; 1 or 0 (the state's answer), -1 without a state.
template <bool Data, bool Set> SK_BUILTIN(F_Bone) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    const char* bone = ArgString(args, 0);
    int32_t map = ArgInt32(args, 1);
    // The bone state calls need the instance's rotation and the bone data calls do not. Reading it
    // here is fine for all four forms, because State has already shown that self is an instance.
    float angle = (float)self->image_angle;
    // The two template flags pick one of four calls at compile time. The map index is passed on as
    // it is: the get forms fill that map and the set forms read from it.
    bool ok = Data ? (Set ? k->SetBoneData(bone, map) : k->GetBoneData(bone, map))
                   : (Set ? k->SetBoneState(angle, bone, map) : k->GetBoneState(angle, bone, map));
    InitReal(&result, ok ? 1 : 0);
}

SK_BUILTIN(F_SlotColourSet) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    if (!k) return;
    const char* slot = ArgString(args, 0);
    // Colour and opacity are separate settings of the slot, so both are written, one from each
    // argument.
    k->SetSlotColour(slot, ArgInt32(args, 1));
    k->SetSlotAlpha(slot, ArgFloat(args, 2));
    InitReal(&result, 1);
}

SK_BUILTIN(F_SlotColourGet) {
    CSkeletonInstance* k = State(self);
    // The answer is held in 64 bits so that -1 and a colour can be told apart before the cast
    // below. An answer of -1 from the state reaches the script as 4294967295, while a missing
    // state gives a plain -1.
    int64_t c = k ? k->GetSlotColour(ArgString(args, 0)) : -1;
    // An unknown slot gives every bit set as an unsigned number.
    InitReal(&result, k ? (double)(uint32_t)c : -1.0);
}

SK_BUILTIN(F_SlotAlphaGet) {
    CSkeletonInstance* k = State(self);
    InitReal(&result, k ? k->GetSlotAlpha(ArgString(args, 0)) : -1);
}

// Appends one new map per slot to the script's list, in the order of the pose's slots. The list is
// not emptied first, and nothing here frees the maps, so the script has to destroy them.
SK_BUILTIN(F_SlotDataInstance) {
    InitReal(&result, -1);
    CSkeletonInstance* k = State(self);
    CDS_List* list = DS_GetList(ArgInt32(args, 0));
    // All conditions are tested before the lock is taken, so there is no way out between DS_Lock
    // and DS_Unlock that would leave it held.
    if (!k || !list || !k->Pose()) return;
    DS_Lock();
    for (const SkeletonSlot& s : k->Pose()->slots) {
        int32_t map = DS_AllocMapSlot();
        DS_MapAddString(map, "name", s.data->name.c_str());
        DS_MapAddString(map, "bone", s.bone->data->name.c_str());
        // A slot can be empty, and the map then says "(none)" so that the key is there for every
        // slot.
        DS_MapAddString(map, "attachment", s.attachment ? s.attachment->name.c_str() : "(none)");
        RValue v;
        InitReal(&v, map);
        list->Add(&v);
    }
    DS_Unlock();
    InitReal(&result, 1);
}

SK_BUILTIN(F_GetMinMax) {
    CSkeletonInstance* k = State(self);
    // Without a state the box stays at four zeros, so the script gets an array of four numbers in
    // any case.
    float box[4] = {0, 0, 0, 0};
    if (k) k->GetMinMax(box);
    SetNumbers(result, {box[0], box[1], box[2], box[3]});
}

SK_BUILTIN(F_GetNumBounds) {
    CSkeletonInstance* k = State(self);
    InitReal(&result, k ? k->GetNumBounds() : 0);
}

SK_BUILTIN(F_GetBounds) {
    CSkeletonInstance* k = State(self);
    std::string name;
    std::vector<float> v;
    // The result is one flat array: the number of points, the name, then the coordinates. A box of
    // 4 points has 8 coordinates and gives 10 elements with 4 in front. Without a state it is [0,
    // ""].
    bool found = k && k->GetBounds(ArgInt32(args, 0), &name, &v);
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    RValue e;
    InitReal(&e, found ? (double)(v.size() / 2) : 0);
    SetArrayElement(&result, &e, nullptr, 0);
    NewStringValue(&e, name.c_str());
    SetArrayElement(&result, &e, nullptr, 1);
    // e is used again for the coordinates, so its string has to be released before InitReal writes
    // over it.
    FreeValue(&e);
    for (size_t i = 0; i < v.size(); ++i) {
        InitReal(&e, v[i]);
        SetArrayElement(&result, &e, nullptr, (int32_t)i + 2);
    }
}

// The sprite-data lists: (sprite, list), no instance needed.
using SpriteLister = void (CSkeletonSprite::*)(CDS_List*) const;
// Shared body of the five sprite-data builtins: lister is the method that fills the list, and done
// is the result after it has run. A sprite without a skeleton raises notSkeleton, while a missing
// list just leaves -1.
void SpriteList(RValue& result, RValue* args, SpriteLister lister, const char* notSkeleton, double done) {
    InitReal(&result, -1);
    CSprite* s = SkeletonSpriteArg(args, 0);
    CDS_List* list = DS_GetList(ArgInt32(args, 1));
    if (!s) {
        // Passed through "%s" and not as the format itself, so a percent sign in the text would do
        // no harm.
        RaiseScriptError("%s", notSkeleton);
        return;
    }
    if (!list) return;
    DS_Lock();
    (s->skeleton->*lister)(list);
    DS_Unlock();
    // Four of the callers pass -1 as done, so their result is the same whether or not the list was
    // filled; only F_SlotData answers 1.
    InitReal(&result, done);
}

SK_BUILTIN(F_AnimationList) {
    SpriteList(result, args, &CSkeletonSprite::ListAnimations,
               "skeleton_animation_list: Sprite is not a Skeleton", -1);
}
SK_BUILTIN(F_SkinList) {
    SpriteList(result, args, &CSkeletonSprite::ListSkins, "skeleton_skin_list: Sprite is not a Skeleton", -1);
}
SK_BUILTIN(F_BoneList) {
    SpriteList(result, args, &CSkeletonSprite::ListBones, "skeleton_bone_list: Sprite is not a Skeleton", -1);
}
SK_BUILTIN(F_SlotList) {
    SpriteList(result, args, &CSkeletonSprite::ListSlots, "skeleton_slot_list: Sprite is not a Skeleton", -1);
}
SK_BUILTIN(F_SlotData) {
    SpriteList(result, args, &CSkeletonSprite::GetSlotData, "skeleton_slot_map: Sprite is not a Skeleton", 1);
}

// draw_skeleton(sprite, animation, skin, frame, x, y, xscale, yscale, angle, colour, alpha)
SK_BUILTIN(F_DrawSkeleton) {
    InitReal(&result, -1);
    CSprite* s = SkeletonSpriteArg(args, 0);
    if (!s) return;
    // Self's own state is used only when self shows this very sprite.
    const ZPObjectBase* obj = self;
    // The kind test comes first because sprite_index exists only on an instance. When self shows
    // another sprite, or is no instance, the draw gets no owner.
    CInstance* owner =
        (obj && obj->m_kind == OBJECT_KIND_INSTANCE && Sprite_Get(self->sprite_index) == s) ? self : nullptr;
    s->skeleton->DrawSkeleton(ArgString(args, 1), ArgString(args, 2), ArgFloat(args, 3), ArgFloat(args, 4),
                              ArgFloat(args, 5), ArgFloat(args, 6), ArgFloat(args, 7), ArgFloat(args, 8),
                              (uint32_t)ArgInt32(args, 9), ArgFloat(args, 10), owner, s);
}

// draw_skeleton_time(sprite, animation, skin, seconds, x, y, xscale, yscale, angle, colour, alpha).
SK_BUILTIN(F_DrawSkeletonTime) {
    InitReal(&result, -1);
    if (CSprite* s = SkeletonSpriteArg(args, 0))
        s->skeleton->DrawTime(ArgString(args, 1), ArgString(args, 2), ArgFloat(args, 3), ArgFloat(args, 4),
                              ArgFloat(args, 5), ArgFloat(args, 6), ArgFloat(args, 7), ArgFloat(args, 8),
                              (uint32_t)ArgInt32(args, 9), ArgFloat(args, 10));
}

// draw_skeleton_instance(instance, animation, skin, frame, x, y, xscale, yscale, angle, colour,
// alpha): registered with 4 arguments, reads 11.
SK_BUILTIN(F_DrawSkeletonInstance) {
    // Draws with the state of the instance named by the first argument and not with self's. The
    // result is -1 in every case; a missing instance or state is told only on the debug console, a
    // sprite that is no skeleton not at all.
    InitReal(&result, -1);
    int32_t id = ArgInt32(args, 0);
    CInstance* inst = FindInstanceById(id);
    if (!inst) {
        DebugConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = inst->GetSkeletonInstance();
    if (!state) {
        DebugConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n",
                             id);
        return;
    }
    // The sprite the instance shows now is what gets drawn, so it must be a skeleton sprite too;
    // having a state is not enough.
    CSprite* s = Sprite_Get(inst->sprite_index);
    if (!s || s->kind != SPRITE_KIND_SKELETON || !s->skeleton) return;
    // Arguments past those given are never read: they take a plain pose (no names, frame 0, at the
    // origin, scale 1, no turn, white, opaque).
    auto number = [&](int i, float fallback) { return argc > i ? ArgFloat(args, i) : fallback; };
    s->skeleton->DrawInstance(state, argc > 1 ? ArgString(args, 1) : nullptr,
                              argc > 2 ? ArgString(args, 2) : nullptr, number(3, 0), number(4, 0),
                              number(5, 0), number(6, 1), number(7, 1), number(8, 0),
                              argc > 9 ? (uint32_t)ArgInt32(args, 9) : 0xFFFFFFu, number(10, 1));
}

// draw_skeleton_collision(sprite, animation, frame, x, y, xscale, yscale, angle, colour): the
// outlines take the draw colour.
SK_BUILTIN(F_DrawSkeletonCollision) {
    InitReal(&result, -1);
    CSprite* s = SkeletonSpriteArg(args, 0);
    if (!s || !s->skeleton->data) return;
    // A temporary state made for this call alone, so no instance's animation is disturbed. It ends
    // with the function.
    CSkeletonInstance k(s->skeleton);
    if (!k.HasSkeleton()) return;
    const char* animation = ArgString(args, 1);
    if (animation) k.SetAnimation(animation, true, nullptr);
    // The order counts: the animation is set first, Advance then poses the skeleton at the given
    // frame, place, scale and angle, and only after that do the bounds have the outlines to draw.
    k.Advance(ArgFloat(args, 2), ArgFloat(args, 3), ArgFloat(args, 4), ArgFloat(args, 5), ArgFloat(args, 6),
              ArgFloat(args, 7), nullptr, s);
    CSkeletonSprite::DrawBounds(k.Bounds());
}

// skeleton_find_slot(x, y, list): the slots of self's skeleton under the point, topmost first;
// answers how many were found.
SK_BUILTIN(F_FindSlot) {
    // The result stays 0 when there is no state, no list or no skeleton sprite, which a script
    // cannot tell from a point that hits nothing.
    InitReal(&result, 0);
    CSkeletonInstance* k = State(self);
    CDS_List* list = DS_GetList(ArgInt32(args, 2));
    if (!k || !list) return;
    CSprite* s = Sprite_Get(self->sprite_index);
    if (!s || s->kind != SPRITE_KIND_SKELETON || !s->skeleton) return;
    float frame = self->image_index;
    float n = k->GetTrackDurationFrames(s, 0);
    // Brings the frame into 0 up to n. With 20 frames, 45 becomes 5, and -3 becomes 17: fmod
    // leaves -3, adding 20 gives 17. The outer fmod takes the added n off again for positive
    // frames. A length of 0 is left out, as fmod by 0 gives NaN.
    if (n > 0 && (frame < 0 || frame >= n)) frame = std::fmod(std::fmod(frame, n) + n, n);
    DS_Lock();
    // Tested with the instance's own place, scale and angle, so the hit matches where it stands.
    // Animation and skin are passed as null, since self's state goes along. The lock covers the
    // call because it writes to the list.
    int32_t found = s->skeleton->FindSlotsAtPoint(self, nullptr, nullptr, frame, self->x, self->y,
                                                  self->image_xscale, self->image_yscale, self->image_angle,
                                                  ArgFloat(args, 0), ArgFloat(args, 1), list);
    DS_Unlock();
    InitReal(&result, found);
}

#undef SK_BUILTIN

} // namespace

void RegisterSkeletonFunctions() {
    // One row per script name, so a new builtin needs only a new row. Several names may share a
    // handler, as the colour and color spellings do, and the template forms each appear as their
    // own instantiation.
    struct Entry {
        const char* name;
        void (*routine)(RValue&, CInstance*, CInstance*, int, RValue*);
        int32_t args;
    };
    // The number is the registered argument count. Handlers with optional arguments, such as
    // F_AnimationSet with 1, look at argc before they read more than that.
    static const Entry kEntries[] = {
        {"skeleton_animation_set", F_AnimationSet, 1},
        {"skeleton_animation_set_ext", F_AnimationSetExt, 2},
        {"skeleton_animation_get", F_AnimationGet, 0},
        {"skeleton_animation_get_ext", F_AnimationGet, 1},
        {"skeleton_animation_mix", F_AnimationMix, 3},
        {"skeleton_animation_clear", F_AnimationClear, 1},
        {"skeleton_animation_get_duration", F_AnimationGetDuration, 1},
        {"skeleton_animation_get_frames", F_AnimationGetFrames, 1},
        {"skeleton_animation_get_frame", F_AnimationGetFrame, 1},
        {"skeleton_animation_set_frame", F_AnimationSetFrame, 2},
        {"skeleton_animation_get_position", F_AnimationGetPosition, 1},
        {"skeleton_animation_set_position", F_AnimationSetPosition, 2},
        {"skeleton_animation_is_looping", F_AnimationIsLooping, 1},
        {"skeleton_animation_is_finished", F_AnimationIsFinished, 1},
        {"skeleton_animation_get_event_frames", F_AnimationGetEventFrames, 2},
        {"skeleton_skin_set", F_SkinSet, 2},
        {"skeleton_skin_get", F_SkinGet, 2},
        {"skeleton_skin_create", F_SkinCreate, 2},
        {"skeleton_attachment_create", F_AttachmentCreate<false, false>, 8},
        {"skeleton_attachment_create_colour", F_AttachmentCreate<false, true>, 10},
        {"skeleton_attachment_create_color", F_AttachmentCreate<false, true>, 10},
        {"skeleton_attachment_replace", F_AttachmentCreate<true, false>, 8},
        {"skeleton_attachment_replace_colour", F_AttachmentCreate<true, true>, 10},
        {"skeleton_attachment_replace_color", F_AttachmentCreate<true, true>, 10},
        {"skeleton_attachment_get", F_AttachmentGet, 2},
        {"skeleton_attachment_set", F_AttachmentSet, 2},
        {"skeleton_attachment_destroy", F_AttachmentDestroy, 1},
        {"skeleton_attachment_exists", F_AttachmentExists, 1},
        {"skeleton_collision_draw_set", F_CollisionDrawSet, 1},
        {"skeleton_bone_data_get", F_Bone<true, false>, 2},
        {"skeleton_bone_data_set", F_Bone<true, true>, 2},
        {"skeleton_bone_state_get", F_Bone<false, false>, 2},
        {"skeleton_bone_state_set", F_Bone<false, true>, 2},
        {"skeleton_slot_colour_set", F_SlotColourSet, 3},
        {"skeleton_slot_color_set", F_SlotColourSet, 3},
        {"skeleton_slot_colour_get", F_SlotColourGet, 1},
        {"skeleton_slot_color_get", F_SlotColourGet, 1},
        {"skeleton_slot_alpha_get", F_SlotAlphaGet, 1},
        {"skeleton_slot_data_instance", F_SlotDataInstance, 1},
        {"skeleton_find_slot", F_FindSlot, 3},
        {"skeleton_animation_list", F_AnimationList, 2},
        {"skeleton_skin_list", F_SkinList, 2},
        {"skeleton_bone_list", F_BoneList, 2},
        {"skeleton_slot_list", F_SlotList, 2},
        {"skeleton_slot_data", F_SlotData, 2},
        {"skeleton_get_minmax", F_GetMinMax, 0},
        {"skeleton_get_num_bounds", F_GetNumBounds, 0},
        {"skeleton_get_bounds", F_GetBounds, 1},
        {"draw_skeleton", F_DrawSkeleton, 11},
        {"draw_skeleton_time", F_DrawSkeletonTime, 11},
        {"draw_skeleton_instance", F_DrawSkeletonInstance, 4},
        {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    };
    for (const Entry& e : kEntries)
        AddBuiltinFunction(e.name, e.routine, e.args, true);
}
