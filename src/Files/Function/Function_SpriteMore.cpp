// Sprite builtins that describe, combine, save and keep resident whole sprites: the information
// struct and frame coordinates, assigning and merging, alpha from another sprite, frames from
// surfaces, PNG saving, nine-slice settings, and prefetching or flushing the frames' textures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton_Data.h"
#include "Files/Animation/Skeleton_Timeline.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_SurfaceServices.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Track.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/MemoryManager.h"

// ---- Struct building -----------------------------------------------------------------------------

// The value is stored as a copy and the caller's reference released.
static void Put(ZPObjectBase* o, const char* name, RValue* v) {
    // The name is registered as a variable before the property is stored under it, so the order of
    // these two calls matters.
    Variable_FindOrAdd(name);
    PutProperty(o, v, name, false);
    // The caller's value is used up here. It must not be freed again, and a variable that is to be
    // reused, as the lists in SkeletonInfo are, has to be initialised anew first.
    FreeValue(v);
}

// Integer fields arrive here widened to double, so scripts read them as plain reals whatever type
// the sprite keeps them in.
static void PutReal(ZPObjectBase* o, const char* name, double value) {
    RValue v;
    InitReal(&v, value);
    Put(o, name, &v);
}

static void PutBool(ZPObjectBase* o, const char* name, bool value) {
    RValue v;
    InitBoolValue(&v, value ? 1 : 0);
    Put(o, name, &v);
}

// The member is still added, so a script can read it and compare with undefined instead of having
// to test whether it exists. The value is zeroed first so that Put frees nothing stray.
static void PutUndefined(ZPObjectBase* o, const char* name) {
    RValue v{};
    v.kind = KIND_UNDEFINED;
    Put(o, name, &v);
}

// The returned pointer is the object held by v, not a second reference. Add the members while v
// still holds it, then hand v to Put or Append, which release it.
static ZPObjectBase* NewStruct(RValue* v) {
    NewObjectValue(v);
    return v->pObj;
}

static void PutText(ZPObjectBase* o, const char* name, const std::string& text) {
    RValue v;
    // Gives v a defined content before SetStringValue replaces it with the string.
    InitReal(&v, 0);
    SetStringValue(&v, text.c_str());
    Put(o, name, &v);
}

// Lists start as the number 0 and become arrays with their first element, so an empty one stays 0.
static void Append(RValue* list, int32_t* count, RValue* item) {
    // The counter is both the length so far and the next index: with *count at 2 the item goes to
    // index 2 and the counter becomes 3. It must start at 0 together with a freshly initialised
    // list.
    SetArrayElement(list, item, nullptr, (*count)++);
    // The array has the item by now, so the caller must not free it again.
    FreeValue(item);
}

static void AppendText(RValue* list, int32_t* count, const std::string& text) {
    RValue v;
    InitReal(&v, 0);
    SetStringValue(&v, text.c_str());
    Append(list, count, &v);
}

// b must come from data, because its parent is an index into data.bones and is turned into that
// bone's name here.
static void BoneStruct(RValue* out, const SkeletonData& data, const SkeletonBoneData& b) {
    ZPObjectBase* o = NewStruct(out);
    // A root bone, or a parent index outside the list, gets undefined: with 5 bones the indices 0
    // to 4 give a name, while -1 and 5 do not.
    if (b.parent >= 0 && b.parent < static_cast<int32_t>(data.bones.size()))
        PutText(o, "parent", data.bones[(size_t)b.parent].name);
    else
        PutUndefined(o, "parent");
    PutText(o, "name", b.name);
    PutReal(o, "index", b.index);
    PutReal(o, "length", b.length);
    PutReal(o, "x", b.x);
    PutReal(o, "y", b.y);
    PutReal(o, "rotation", b.rotation);
    PutReal(o, "scale_x", b.scaleX);
    PutReal(o, "scale_y", b.scaleY);
    PutReal(o, "shear_x", b.shearX);
    PutReal(o, "shear_y", b.shearY);
    // Scripts get the enumerator's numeric value, so reordering that enum would change what they
    // read.
    PutReal(o, "transform_mode", static_cast<int32_t>(b.transformMode));
}

static void SlotStruct(RValue* out, const CSkeletonSprite& skeleton, const SkeletonSlotData& slot) {
    // The data pointer is followed without a test, so the caller must have checked it, as
    // SkeletonInfo does before it walks the slots.
    const SkeletonData& data = *skeleton.data;
    ZPObjectBase* o = NewStruct(out);
    PutText(o, "name", slot.name);
    PutReal(o, "index", slot.index);
    const bool hasBone = slot.bone >= 0 && slot.bone < static_cast<int32_t>(data.bones.size());
    // Unlike a bone without a parent, which reports undefined, a slot without a valid bone reports
    // the text "(none)", so this member is a string in both cases.
    PutText(o, "bone", hasBone ? data.bones[(size_t)slot.bone].name : "(none)");
    PutText(o, "attachment", slot.attachment);
    PutReal(o, "red", slot.colour.r);
    PutReal(o, "green", slot.colour.g);
    PutReal(o, "blue", slot.colour.b);
    PutReal(o, "alpha", slot.colour.a);
    PutReal(o, "blend_mode", slot.blendMode);
    // The dark_ members are added just for slots that have a dark colour. Script code has to test
    // for them before reading.
    if (slot.hasDark) {
        PutReal(o, "dark_red", slot.dark.r);
        PutReal(o, "dark_green", slot.dark.g);
        PutReal(o, "dark_blue", slot.dark.b);
        PutReal(o, "dark_alpha", slot.dark.a);
    }
    RValue names;
    names.kind = KIND_UNDEFINED;
    ArrayResultItem none{0, nullptr};
    Array_CreateFromValues(&names, 0, &none); // an empty array even without attachments
    // The names are looked up through the skeleton by slot name, which is why this function takes
    // the skeleton and not just its data.
    for (const std::string& n : skeleton.GetSlotAttachmentNames(slot.name.c_str())) {
        RValue v;
        InitReal(&v, 0);
        SetStringValue(&v, n.c_str());
        Array_Push(&names, &v);
        FreeValue(&v);
    }
    // Releases the local reference to the array; the struct keeps it from here on.
    Put(o, "attachments", &names);
}

// A skeleton sprite's atlas pages and, once its data is loaded, its animations, skins, bones and
// slots.
static void SkeletonInfo(const CSprite* s, ZPObjectBase* o) {
    const CSkeletonSprite* skeleton = s->skeleton;
    // Without a skeleton object none of the members below are added, not even num_atlas.
    if (!skeleton) return;
    const int32_t pages = skeleton->GetAtlasPageCount();
    PutReal(o, "num_atlas", pages);
    RValue textures;
    // Stays the number 0 when there are no pages. The elements are plain reals, so unlike the
    // strings and structs passed to Append they need no release.
    InitReal(&textures, 0);
    for (int32_t i = 0; i < pages; ++i) {
        RValue v;
        InitReal(&v, skeleton->GetAtlasPageTexture(i));
        SetArrayElement(&textures, &v, nullptr, i);
    }
    Put(o, "atlas_textures", &textures);
    PutBool(o, "premultiplied", skeleton->IsPremultiplied());
    // Until the data is loaded, the name, bone and slot members are absent altogether, which
    // differs from the 0 that an empty list gives.
    if (!skeleton->data) return;
    const SkeletonData& data = *skeleton->data;
    RValue list;
    int32_t n = 0;
    InitReal(&list, 0);
    for (const auto& a : data.animations)
        AppendText(&list, &n, a->name);
    Put(o, "animation_names", &list);
    // Put has released the previous list, so the variable has to be set up again before it is
    // reused.
    InitReal(&list, 0);
    // The counter restarts with the list. Left alone after 3 animations, it would put the first
    // skin at index 3 instead of 0.
    n = 0;
    for (const auto& skin : data.skins)
        AppendText(&list, &n, skin->name);
    Put(o, "skin_names", &list);
    InitReal(&list, 0);
    n = 0;
    for (const SkeletonBoneData& b : data.bones) {
        // Filled by BoneStruct and released by Append, so nothing is left to free at the end of
        // the pass.
        RValue item;
        BoneStruct(&item, data, b);
        Append(&list, &n, &item);
    }
    Put(o, "bones", &list);
    InitReal(&list, 0);
    n = 0;
    for (const SkeletonSlotData& slot : data.slots) {
        RValue item;
        SlotStruct(&item, *skeleton, slot);
        Append(&list, &n, &item);
    }
    Put(o, "slots", &list);
}

// Accepts null: a missing entry is replaced by a default-initialised one, so the frames array
// keeps one struct for each counted frame instead of a gap.
static void FrameStruct(RValue* out, const TPAGEntry* e) {
    ZPObjectBase* f = NewStruct(out);
    // Declared at function level because e may point to it until the last member is written.
    const TPAGEntry z{};
    if (!e) e = &z;
    PutReal(f, "x", e->x);
    PutReal(f, "y", e->y);
    PutReal(f, "w", e->w);
    PutReal(f, "h", e->h);
    PutReal(f, "x_offset", e->xOffset);
    PutReal(f, "y_offset", e->yOffset);
    PutReal(f, "crop_width", e->cropWidth);
    PutReal(f, "crop_height", e->cropHeight);
    PutReal(f, "original_width", e->originalWidth);
    PutReal(f, "original_height", e->originalHeight);
    // This is the entry's stored field as it stands, whereas sprite_get_uvs obtains its texture
    // through TPAGEntry_GetTexture.
    PutReal(f, "texture", e->texture);
}

// The frame timing and messages of a sprite's own sequence: "messages" holds {frame, message} for
// every message of every message keyframe in order, "frame_info" {frame, duration, image_index}
// for every keyframe of the sequence's first track.
static void SequenceInfo(const CSequence& q, ZPObjectBase* o) {
    // The local shared pointer keeps the content alive while the struct is built. The sequence
    // must have content, since it is used without a test.
    std::shared_ptr<CSequenceContent> content = q.content;
    RValue list;
    InitReal(&list, 0);
    int32_t n = 0;
    const CKeyFrameStore<CMessageEventKey>& messages = content->messageEventKeyframes;
    for (int32_t k = 0; k < messages.GetKeyframeCount(); ++k) {
        const Keyframe<CMessageEventKey>& kf = messages.Get(k);
        const CMessageEventKey* key = kf.FirstKey();
        // A keyframe without a key adds nothing. One at frame 4 with the messages "a" and "b" adds
        // two items, {4, "a"} and {4, "b"}.
        for (size_t m = 0; key && m < key->events.size(); ++m) {
            RValue item;
            ZPObjectBase* e = NewStruct(&item);
            PutReal(e, "frame", kf.frame);
            PutText(e, "message", key->events[m]);
            Append(&list, &n, &item);
        }
    }
    Put(o, "messages", &list);
    // No track at all gives undefined, while a first track without keyframes leaves frame_info at
    // the number 0. Scripts may meet either instead of an array.
    if (content->tracks.empty()) {
        PutUndefined(o, "frame_info");
        return;
    }
    const CSequenceBaseTrack* first = content->tracks.front().get();
    InitReal(&list, 0);
    n = 0;
    // A track without a store counts as having no keyframes.
    const int32_t keys = first->store ? first->store->GetKeyframeCount() : 0;
    for (int32_t k = 0; k < keys; ++k) {
        const KeyframeBase& kf = first->store->At(k);
        // The type test is what makes the typed store access valid. For other track types key
        // stays null, and the frame and duration are still reported, with image_index -1.
        const CSpriteFramesTrackKey* key = first->type == eSTT_SpriteFrames
                                               ? first->Store<CSpriteFramesTrackKey>()->Get(k).FirstKey()
                                               : nullptr;
        RValue item;
        ZPObjectBase* e = NewStruct(&item);
        PutReal(e, "frame", kf.frame);
        PutReal(e, "duration", kf.length);
        PutReal(e, "image_index", key ? key->imageIndex : -1);
        Append(&list, &n, &item);
    }
    Put(o, "frame_info", &list);
}

void F_SpriteGetInfo(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const CSprite* s = Sprite_Get(SpriteArg(a, 0));
    // For a missing sprite the result is left as the caller set it; no struct is made.
    if (!s) return;
    ZPObjectBase* o = NewStruct(&r);
    PutReal(o, "width", s->width);
    PutReal(o, "height", s->height);
    PutReal(o, "xoffset", s->originX);
    PutReal(o, "yoffset", s->originY);
    PutBool(o, "transparent", s->transparent);
    PutBool(o, "smooth", s->smooth);
    PutBool(o, "preload", s->preload);
    PutReal(o, "type", s->kind);
    PutReal(o, "bbox_left", s->bboxLeft);
    PutReal(o, "bbox_top", s->bboxTop);
    PutReal(o, "bbox_right", s->bboxRight);
    PutReal(o, "bbox_bottom", s->bboxBottom);
    RValue name;
    InitReal(&name, 0);
    // A sprite without a name reports an empty string, so the member is a string either way.
    SetStringValue(&name, s->name ? s->name : "");
    Put(o, "name", &name);
    const bool bitmap = s->kind == SPRITE_KIND_BITMAP;
    // A bitmap sprite without page entries, or whose first entry is null, reports 0 frames
    // whatever its frameCount says. That also keeps the loop below from indexing or dividing by an
    // empty list. Other kinds report frameCount unchanged.
    const int32_t frames = bitmap && (!s->HasPageEntries() || !s->pageEntries[0]) ? 0 : s->frameCount;
    PutReal(o, "num_subimages", frames);
    // Without a sequence the speed falls back to 1 and the type to -1.
    PutReal(o, "frame_speed", s->frameSequence ? s->frameSequence->playbackSpeed : 1);
    PutReal(o, "frame_type", s->frameSequence ? s->frameSequence->playbackSpeedType : -1);
    // This flag and the next come from the same collision kind, so at most one of them is true;
    // both are false for the remaining kinds.
    PutBool(o, "use_mask", s->collisionKind == SPRITE_COLLISION_PRECISE);
    PutBool(o, "rotated_bounds", s->collisionKind == SPRITE_COLLISION_ROTATED_RECT);
    PutReal(o, "num_masks", s->MaskCount());
    if (bitmap) {
        RValue list;
        InitReal(&list, 0);
        for (int32_t i = 0; i < frames; ++i) {
            RValue item;
            // When there are fewer entries than frames the entries repeat: 4 frames over 2 entries
            // use entries 0, 1, 0, 1.
            FrameStruct(&item, s->pageEntries[(size_t)i % s->pageEntries.size()]);
            SetArrayElement(&list, &item, nullptr, i);
            FreeValue(&item);
        }
        Put(o, "frames", &list);
    } else if (s->kind == SPRITE_KIND_SKELETON) {
        SkeletonInfo(s, o);
    }
    if (s->nineSlice) {
        RValue n;
        NineSlice_MakeValue(&n, s->nineSlice);
        Put(o, "nineslice", &n);
    } else {
        PutUndefined(o, "nineslice");
    }
    // Both members are set on either path, so a script can read them without first checking for a
    // sequence.
    if (s->frameSequence)
        SequenceInfo(*s->frameSequence, o);
    else {
        PutUndefined(o, "frame_info");
        PutUndefined(o, "messages");
    }
}

void F_SpriteGetUVs(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    const CSprite* s = Sprite_Get(SpriteArg(a, 0));
    int32_t frame = ArgInt32(a, 1);
    // A negative frame means the calling instance's current one, rounded down: an image index of
    // 2.7 gives frame 2. Without a calling instance it becomes frame 0.
    if (frame < 0) frame = IsInstance(self) ? TruncToInt32(std::floor(self->GetImageIndex())) : 0;
    if (!s) {
        RaiseScriptError("Trying to get texture from non-existing sprite.");
        return;
    }
    if (s->kind != SPRITE_KIND_BITMAP) {
        RaiseScriptError("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    // The answer when the frame has no entry or no usable texture: the whole texture from 0,0 to
    // 1,1, no offset, and the full size ratio of 1.
    double uv[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    // The frame is wrapped by the sprite first and then by the number of entries, so the index
    // fits the list even when that is shorter than the frame count.
    const TPAGEntry* e = s->HasPageEntries() && s->frameCount > 0
                             ? s->pageEntries[(size_t)s->WrapFrame(frame) % s->pageEntries.size()]
                             : nullptr;
    const TextureEntry* t = e ? GR_Texture_GetIfValid(TPAGEntry_GetTexture(e)) : nullptr;
    // Each of these sizes is a divisor below, so a zero in any of them keeps the defaults.
    if (t && t->originalWidth > 0 && t->originalHeight > 0 && e->originalWidth && e->originalHeight) {
        const float iw = 1.0f / (float)t->originalWidth, ih = 1.0f / (float)t->originalHeight;
        // On a 1024 by 512 texture, an entry at 256,64 of size 128 by 64 gives left 0.25, top
        // 0.125, right 0.375 and bottom 0.25.
        uv[0] = (float)e->x * iw;
        uv[1] = (float)e->y * ih;
        uv[2] = (float)(e->x + e->w) * iw;
        uv[3] = (float)(e->y + e->h) * ih;
        // The offsets stay in the entry's own units and are not scaled by the texture size, unlike
        // the four values before them.
        uv[4] = e->xOffset;
        uv[5] = e->yOffset;
        // The share of the original size that is left after cropping: a crop width of 48 from an
        // original 64 gives 0.75.
        uv[6] = (double)e->cropWidth / (double)e->originalWidth;
        uv[7] = (double)e->cropHeight / (double)e->originalHeight;
    }
    Array_CreateFromReals(&r, 8, uv);
}

// ---- Combining -----------------------------------------------------------------------------------

// The kind refusals of assign and merge, in their order; true when both sprites are bitmaps.
static bool BothBitmaps(const CSprite* d, const CSprite* s, const char* builtin) {
    // The first gap takes the builtin's name and the second says which of the two sprites is at
    // fault.
    const char* vector = "%s: not supported for vector sprites - %s sprite is a vector sprite";
    const char* skeleton = "%s: not supported for skeleton based sprites - %s sprite is a skeleton sprite";
    // Both vector tests come before the skeleton tests, so a skeleton destination with a vector
    // source is reported for its source. The comma lets one statement raise the error and answer
    // false.
    if (d->kind == SPRITE_KIND_VECTOR) return RaiseScriptError(vector, builtin, "destination"), false;
    if (s->kind == SPRITE_KIND_VECTOR) return RaiseScriptError(vector, builtin, "source"), false;
    if (d->kind == SPRITE_KIND_SKELETON) return RaiseScriptError(skeleton, builtin, "destination"), false;
    if (s->kind == SPRITE_KIND_SKELETON) return RaiseScriptError(skeleton, builtin, "source"), false;
    return true;
}

void F_SpriteAssign(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t di = SpriteArg(a, 0), si = SpriteArg(a, 1);
    CSprite *d = Sprite_Get(di), *s = Sprite_Get(si);
    if (!d || !s) return RaiseScriptError("Cannot assign to or from non-existing sprite");
    if (!BothBitmaps(d, s, "sprite_assign")) return;
    // Sprite_Assign works on the indices, not on the pointers looked up above; those served for
    // the existence and kind checks.
    if (!Sprite_Assign(di, si)) return RaiseScriptError("Error assigning a sprite.");
    // The destination's contents have changed, so instance boxes that depend on it must be worked
    // out again. The source needs no such step.
    Sprite_RefreshInstanceBoxes(di);
}

void F_SpriteMerge(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t di = SpriteArg(a, 0), si = SpriteArg(a, 1);
    CSprite *d = Sprite_Get(di), *s = Sprite_Get(si);
    if (!d || !s) return RaiseScriptError("Cannot merge to or from non-existing sprite");
    if (!BothBitmaps(d, s, "sprite_merge")) return;
    // The boxes are refreshed just when frames were added. A failed merge raises no error here, in
    // contrast to sprite_assign.
    if (d->AddFromSprite(s)) Sprite_RefreshInstanceBoxes(di);
}

void F_SpriteSetAlphaFromSprite(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CSprite *d = Sprite_Get(SpriteArg(a, 0)), *s = Sprite_Get(SpriteArg(a, 1));
    // A missing sprite ends the call without an error of its own, unlike in sprite_assign and
    // sprite_merge.
    if (!d || !s) return;
    // Any kind but a bitmap is refused here, so a skeleton sprite also gets the message about
    // vector sprites.
    if (d->kind != SPRITE_KIND_BITMAP)
        return RaiseScriptError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to "
                                "change is a vector sprite");
    if (s->kind != SPRITE_KIND_BITMAP)
        return RaiseScriptError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to "
                                "derive transparency from is a vector sprite");
    d->SetAlphaFromSprite(s);
}

// Reads five arguments in a row from first: the surface, then the four numbers of the rectangle.
// Creating starts at 0 and adding at 1, after the sprite. The result may be null; otherwise the
// caller must delete it.
static TBitmap* SurfaceRect(RValue* a, int first) {
    int32_t surface = ArgRefIndex(a, first, REF_SURFACE, nullptr, true, false);
    return GR_Surface_Screenshot_Part(surface, ArgInt32(a, first + 1), ArgInt32(a, first + 2),
                                      ArgInt32(a, first + 3), ArgInt32(a, first + 4));
}

void F_SpriteCreateFromSurface(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    int32_t index = Sprite_AddNew();
    // Set before the surface is read, so the script receives the new sprite's reference even when
    // no bitmap comes back; the sprite then stays as Sprite_AddNew made it.
    InitRefValue(&r, kRefSprite, index);
    TBitmap* b = SurfaceRect(a, 0);
    if (!b) return;
    // Script flags count as true just above zero, so 0 and negative numbers both switch the option
    // off.
    const bool removeBackground = ArgInt32(a, 5) > 0, smooth = ArgInt32(a, 6) > 0;
    Sprite_Get(index)->CreateFromBitmap(b, SPRITE_COLLISION_PRECISE, removeBackground, smooth, false,
                                        ArgInt32(a, 7), ArgInt32(a, 8), !removeBackground);
    // The bitmap remains this function's to delete, so CreateFromBitmap must not hold on to it.
    delete b;
}

void F_SpriteAddFromSurface(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    if (s->kind != SPRITE_KIND_BITMAP)
        return RaiseScriptError("sprite_add_from_surface: not supported with vector sprites");
    // Sprites that have frames but no bitmaps to extend are refused. One with no frames at all
    // passes and can receive its first.
    if (s->bitmaps.empty() && s->frameCount > 0)
        return RaiseScriptError(
            "sprite_add_from_surface() requires the destination sprite to have been duplicated");
    TBitmap* b = SurfaceRect(a, 1);
    if (!b) return;
    const bool removeBackground = ArgInt32(a, 6) > 0;
    s->AddFrameFromBitmap(b, removeBackground, ArgInt32(a, 7) > 0, !removeBackground);
    delete b;
    // Done last, once the frame is in place, so the boxes are worked out from the finished sprite.
    Sprite_RefreshInstanceBoxes(index);
}

// ---- Saving --------------------------------------------------------------------------------------

static bool RefuseNonBitmap(const CSprite* s, const char* builtin) {
    // True means refused and already reported, so callers stop on true; this is the reverse of
    // BothBitmaps.
    if (s->kind == SPRITE_KIND_BITMAP) return false;
    RaiseScriptError("%s: not supported for vector sprites", builtin);
    return true;
}

void F_SpriteSave(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const CSprite* s = Sprite_Get(SpriteArg(a, 0));
    int32_t frame = ArgInt32(a, 1);
    const char* name = ArgString(a, 2);
    if (!s || RefuseNonBitmap(s, "sprite_save")) return;
    CBitmap32* b = s->GetFrameBitmap(frame);
    // The PNG is written with the sprite's width and height, not the bitmap's own. Without the
    // size test a smaller bitmap would be read past its end.
    if (!b || !b->IsValid() || b->GetWidth() != s->width || b->GetHeight() != s->height) {
        DebugConsole->Output("sprite_save() failed - no bitmap data available\n");
    } else if (name) {
        write_png_file(name, reinterpret_cast<const uint8_t*>(b->m_pixels), s->width, s->height);
    }
    // GetFrameBitmap hands over a bitmap that must be deleted here. This line is reached on the
    // failure paths too, and deleting null does nothing.
    delete b;
}

void F_SpriteSaveStrip(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const CSprite* s = Sprite_Get(SpriteArg(a, 0));
    const char* name = ArgString(a, 1);
    if (!s || !name || s->frameCount <= 0) return;
    if (RefuseNonBitmap(s, "sprite_save_strip")) return;
    // Worked out in 64 bits because the product can pass the int range: 100000 pixels by 30000
    // frames is 3000000000, above the limit of 2147483647.
    const int64_t stripWidth = (int64_t)s->width * s->frameCount;
    // Frames are checked before anything is allocated, so one missing or wrongly sized bitmap
    // means that no file is written. More bitmaps than frames is accepted.
    bool complete = !s->bitmaps.empty() && (int64_t)s->bitmaps.size() >= s->frameCount;
    for (int32_t i = 0; complete && i < s->frameCount; ++i) {
        // The copy below reads width by height pixels from each bitmap without further tests, so
        // it relies on this size check.
        const CBitmap32* b = s->Bitmap(i);
        complete = b && b->IsValid() && b->GetWidth() == s->width && b->GetHeight() == s->height;
    }
    // A strip that no image can hold (over 2 GiB or wider than the int range) is not made either.
    if (!complete || stripWidth > INT32_MAX || stripWidth * s->height * 4 > INT32_MAX) {
        DebugConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
        return;
    }
    const size_t w = (size_t)stripWidth, h = (size_t)s->height, fw = (size_t)s->width;
    auto* strip = static_cast<uint32_t*>(MemAlloc(w * h * 4, __FILE__, __LINE__, false));
    if (!strip) return;
    std::fill(strip, strip + w * h, 0xFF000000u);
    // Frames are laid side by side, row by row. With 4 frames 32 pixels wide, w is 128: row 2 of
    // frame 3 goes to pixel 2*128 + 3*32 = 352 of the strip and is read from pixel 2*32 = 64 of
    // its bitmap.
    for (int32_t i = 0; i < s->frameCount; ++i)
        for (size_t y = 0; y < h; ++y)
            memcpy(strip + y * w + (size_t)i * fw, s->Bitmap(i)->m_pixels + y * fw, fw * 4);
    // The narrowing casts keep the values, since the strip width was checked against the int range
    // and the height was an int to begin with.
    write_png_file(name, reinterpret_cast<const uint8_t*>(strip), (int32_t)w, (int32_t)h);
    MemFree(strip);
}

// ---- Nine-slice settings -------------------------------------------------------------------------

static CSprite* FoundOrReported(RValue* a) {
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    // A missing sprite is reported on the console here, not as a script error; the caller chooses
    // the result.
    if (!s) DebugConsole->Output("Sprite id %d not found\n", index);
    return s;
}

void F_SpriteGetNineSlice(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc != 1)
        return RaiseScriptError(
            "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    CSprite* s = FoundOrReported(a);
    // A missing sprite gives -1, whereas a wrong argument count leaves the result untouched.
    if (!s) return InitReal(&r, -1);
    // Reading can change the sprite: one without settings gets a default record here, after which
    // sprite_get_info reports a nineslice value for it instead of undefined.
    if (!s->nineSlice) s->SetNineSlice(new CNineSliceData());
    NineSlice_MakeValue(&r, s->nineSlice);
}

void F_SpriteSetNineSlice(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // No later line changes this, so the result is -1 after a successful call too and cannot be
    // used to detect failure.
    InitReal(&r, -1);
    if (argc != 2)
        return RaiseScriptError(
            "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    CSprite* s = FoundOrReported(a);
    if (!s) return;
    if (CNineSliceData* n = NineSlice_FromValue(&a[1])) {
        // Marked before the record is attached, so that values cached from an earlier state are
        // not taken as current.
        n->cache.dirty = true;
        s->SetNineSlice(n);
    } else if (a[1].Kind() != KIND_STRUCT && ArgReal(a, 1) == -1) {
        // The number -1 removes the settings. The kind test in the condition comes first so that a
        // struct is never read as a number.
        s->SetNineSlice(nullptr);
    } else {
        DebugConsole->Output(
            "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
    }
    // Also runs after an invalid second argument, when the settings have not changed.
    Sprite_RefreshInstanceBoxes(s->index);
}

// The new record belongs to no sprite yet; a script fills it in and attaches it with
// sprite_set_nineslice.
void F_SpriteNineSliceCreate(RValue& r, CInstance*, CInstance*, int, RValue*) {
    NineSlice_MakeValue(&r, new CNineSliceData());
}

// ---- Texture residency ---------------------------------------------------------------------------

void F_SpriteGetTPE(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const uint32_t k = a[1].Kind();
    if (k != KIND_NUMBER && k != KIND_INT32 && k != KIND_INT64)
        RaiseScriptError("%s argument %d should be a Real!", "sprite_get_tpe", 1);
    InitReal(&r, 0);
}

void F_SpriteSetCacheSize(RValue& r, CInstance*, CInstance*, int, RValue*) {
    InitReal(&r, 0);
}

// What one builtin does to a sprite's textures: its name for the messages and the operation.
namespace {
struct Residency {
    const char* builtin;
    // True selects GPUTexture_Flush, false GPUTexture_Prefetch. It also decides whether One and
    // Multi flush the draw batch first.
    bool flush;
};
} // namespace

// Every frame (or atlas page) texture of the sprite fetched or flushed. Answers false when a walk
// over several sprites stops here (vector and skeleton sprites).
static bool Apply(const Residency& how, CSprite* s, int32_t index) {
    if (s->kind == SPRITE_KIND_VECTOR) {
        DebugConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", how.builtin, index);
        return false;
    }
    // The textures are collected first and handled in one loop afterwards, so both sprite kinds
    // share the same flush and prefetch code.
    std::vector<int32_t> ids;
    if (s->kind == SPRITE_KIND_SKELETON) {
        if (!s->skeleton) {
            DebugConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", how.builtin,
                                 index);
            return false;
        }
        for (const TPAGEntry* e : s->pageEntries) {
            int32_t id = e ? TPAGEntry_GetTexture(e) : -1;
            // A page without a valid texture is reported and left out, while the remaining pages
            // are still handled. A null entry takes this path through the id -1.
            if (!GR_Texture_GetIfValid(id))
                DebugConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", how.builtin,
                                     index);
            else
                ids.push_back(id);
        }
    } else {
        // Stops at the frame count or at the longer of the two lists, whichever is smaller: 5
        // frames with 3 page entries and no textures give 3 ids.
        for (int32_t f = 0;
             f < s->frameCount && f < (int32_t)std::max(s->pageEntries.size(), s->textures.size()); ++f)
            ids.push_back(s->HasPageEntries() ? TPAGEntry_GetTexture(s->pageEntries[(size_t)f])
                                              : s->TextureOf(f));
    }
    // Stays -1 when no texture was collected, which skips the group update after the loop.
    int32_t last = -1;
    for (int32_t id : ids) {
        if (how.flush) {
            TextureEntry* e = GR_Texture_GetIfValid(id);
            // Borrowed textures are left alone here and in the prefetch branch, as are entries
            // that have no GPU texture.
            if (e && e->texture && !e->borrowed) GPUTexture_Flush(e->texture);
        } else {
            TextureEntry* e = GR_Texture_Get(id, false, true, false, true);
            if (e && e->texture && !e->borrowed) GPUTexture_Prefetch(e->texture);
        }
        last = id;
        // Skeleton pages update their group one by one. A bitmap sprite does so once after the
        // loop, for its last id: ids 7, 7, 9 update just the group of 9.
        if (s->kind == SPRITE_KIND_SKELETON) GR_Texture_UpdateGroupState(id);
    }
    if (last >= 0) GR_Texture_UpdateGroupState(last);
    // A skeleton sprite has been handled in full by this point but still answers false, so One
    // reports -1 for it and Multi goes no further.
    return s->kind == SPRITE_KIND_BITMAP;
}

static void One(RValue& r, RValue* a, const Residency& how) {
    // The result stays -1 unless Apply answers true or the sprite is missing; a missing sprite
    // gives 0.
    InitReal(&r, -1);
    // Draws still waiting in the batch may use the textures about to be flushed, so they are
    // submitted first. Prefetching takes nothing away and needs no such step.
    if (how.flush) Batch_Flush();
    int32_t index = SpriteArg(a, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        DebugConsole->Output("%s: Sprite id %d not found\n", how.builtin, index);
        InitReal(&r, 0);
        return;
    }
    if (Apply(how, s, index)) InitReal(&r, 0);
}

static void Multi(RValue& r, RValue* a, const Residency& how) {
    InitReal(&r, -1);
    if (a[0].Kind() != KIND_ARRAY) {
        DebugConsole->Output("%s: parameter should be array of sprite indices\n", how.builtin);
        return;
    }
    RValueArray* list = a[0].pArray;
    // An array without storage is reported as invalid and gives -1, while one with storage but
    // length 0 runs through the loop and gives 0.
    if (!list || !list->pItems) {
        DebugConsole->Output("%s: array parameter invalid\n", how.builtin);
        return;
    }
    if (how.flush) Batch_Flush();
    for (int32_t i = 0; i < list->length; ++i) {
        // The array's items are passed as if they were an argument list, with i as the argument
        // number, so elements go through a reference check against the sprite table.
        int32_t index =
            ArgRefChecked(list->pItems, i, kRefSprite, Sprite_Count(), Sprite_Slots(), false, false);
        CSprite* s = Sprite_Get(index);
        if (!s) {
            DebugConsole->Output("%s: Sprite id %d not found\n", how.builtin, index);
            // An unknown sprite does not stop the walk, nor does it keep the final result from
            // being 0.
            continue;
        }
        // For a bitmap, a vector and another bitmap sprite, the first is handled, the second
        // reported and the third never reached. The result stays -1 and the work on the first is
        // not undone.
        if (!Apply(how, s, index)) return;
    }
    InitReal(&r, 0);
}

// This builtin and the three after it differ just in the walk they choose, One or Multi, and in
// the name and flag they pass to it.
void F_SpritePrefetch(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    One(r, a, {"sprite_prefetch", false});
}
void F_SpritePrefetchMulti(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Multi(r, a, {"sprite_prefetch_multi", false});
}
void F_SpriteFlush(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    One(r, a, {"sprite_flush", true});
}
void F_SpriteFlushMulti(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Multi(r, a, {"sprite_flush_multi", true});
}
