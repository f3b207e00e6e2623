#include "Files/Object/Object_SaveRecord.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Code/Code_Value.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"

namespace {

// Flags that say which runner lists hold the instance: they describe this instance's bookkeeping,
// not the saved one's, so a record never changes them.
constexpr uint32_t kKeptFlags =
    INST_ON_LAYER | INST_IN_COLLISION_TREE | INST_IN_DEACTIVATED_LIST | INST_OBJECT_CHANGE_PENDING;

using Writer = BufferItemWriter;
using Reader = BufferItemReader;

float Clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// The value format carries no payload for structs, methods and the vector and iterator kinds: such a
// value reads back without its object, and an object value without an object must not reach scripts.
void DropPayloadlessKinds(RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_STRING:
    case KIND_ARRAY:
    case KIND_PTR:
    case KIND_UNDEFINED:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_NULL:
    case KIND_BOOL:
    case KIND_REF:
    case KIND_UNSET:
        return;
    default:
        v->kind = KIND_UNDEFINED;
        v->v64 = 0;
        v->flags = 0;
    }
}

} // namespace

bool Instance_Serialise(CInstance* i, IBuffer* buffer) {
    if (i->flags & INST_BBOX_STALE) Instance_ComputeBoundingBox(i, true);
    Writer w(buffer);
    w.S32(i->id);
    w.U32(i->flags);
    w.S32(i->object_index);
    w.S32(i->sprite_index);
    for (float f :
         {i->image_index, i->image_speed, i->image_xscale, i->image_yscale, i->image_angle, i->image_alpha})
        w.F32(f);
    w.U32(i->image_blend);
    w.S32(i->mask_index);
    for (float f : {i->depth, i->x, i->y, i->xstart, i->ystart, i->xprevious, i->yprevious, i->direction,
                    i->speed, i->friction, i->gravity_direction, i->gravity, i->hspeed, i->vspeed,
                    i->bbox_left, i->bbox_right, i->bbox_top, i->bbox_bottom})
        w.F32(f);
    w.S32((i->flags & INST_PERSISTENT) ? 1 : 0);
    for (int32_t a : i->alarm)
        w.S32(a);
    if (const PathTimelineState* p = i->pathTimeline) {
        w.S32(1);
        w.S32(p->path_index);
        for (float f :
             {p->path_position, p->path_positionprevious, p->path_speed, p->path_scale, p->path_orientation})
            w.F32(f);
        w.S32(p->path_endaction);
        w.F32(p->pathOriginX);
        w.F32(p->pathOriginY);
        w.S32(p->timeline_index);
        w.F32(p->timelinePositionPrevious);
        w.F32(p->timeline_position);
        w.F32(p->timeline_speed);
    } else {
        w.S32(0);
    }
    w.S32(i->layer);
    const VariableMap* map = i->m_varMap;
    int32_t n = 0;
    if (map)
        for (int32_t k = 0; k < map->capacity; ++k)
            n += map->buckets[k].hash != 0 ? 1 : 0;
    w.S32(n);
    if (!w.ok()) return false;
    for (int32_t k = 0; map && k < map->capacity; ++k) {
        const VariableMapBucket& b = map->buckets[k];
        if (b.hash == 0) continue;
        w.S32(b.key);
        if (!w.ok()) return false;
        WriteValueToBuffer(i->GetMemberRef(b.key), buffer);
    }
    return w.ok();
}

bool Instance_Deserialise(CInstance* i, IBuffer* buffer, bool addToObjectLists) {
    Reader r(buffer);
    int32_t id = r.S32();
    uint32_t flags = r.U32();
    int32_t objectIndex = r.S32();
    if (!r.ok()) return false;
    i->id = id;
    i->flags = (flags & ~kKeptFlags) | (i->flags & kKeptFlags);
    if (i->flags & INST_DESTROYED) ++g_InstanceDestroyMarks; // the room's removal walk frees it
    i->SetObjectIndex(objectIndex, addToObjectLists && !(flags & INST_DEACTIVATED));
    i->lastImageCount = -1.0f;
    i->sprite_index = r.S32();
    for (float* f : {&i->image_index, &i->image_speed, &i->image_xscale, &i->image_yscale, &i->image_angle,
                     &i->image_alpha})
        *f = r.F32();
    i->image_blend = r.U32();
    i->mask_index = r.S32();
    for (float* f : {&i->depth, &i->x, &i->y, &i->xstart, &i->ystart, &i->xprevious, &i->yprevious,
                     &i->direction, &i->speed, &i->friction, &i->gravity_direction, &i->gravity, &i->hspeed,
                     &i->vspeed, &i->bbox_left, &i->bbox_right, &i->bbox_top, &i->bbox_bottom})
        *f = r.F32();
    if (r.S32() != 0)
        i->flags |= INST_PERSISTENT;
    else
        i->flags &= ~INST_PERSISTENT;
    for (int32_t& a : i->alarm)
        a = r.S32();
    if (r.S32() != 0) {
        PathTimelineState* p = i->PathState();
        p->path_index = r.S32();
        p->path_position = Clamp01(r.F32());
        p->path_positionprevious = Clamp01(r.F32());
        p->path_speed = r.F32();
        p->path_scale = r.F32();
        p->path_orientation = r.F32();
        p->path_endaction = r.S32();
        p->pathOriginX = r.F32();
        p->pathOriginY = r.F32();
        p->timeline_index = r.S32();
        p->timelinePositionPrevious = r.F32();
        p->timeline_position = r.F32();
        p->timeline_speed = r.F32();
    }
    i->layer = r.S32();
    int32_t n = r.S32();
    if (!r.ok()) return false;
    // Each variable takes at least its id and its kind word: a count the rest of the record cannot hold
    // is refused before anything is made for it.
    int64_t left = static_cast<int64_t>(buffer->m_size) - buffer->m_position;
    if (n < 0 || static_cast<int64_t>(n) > left / 8) return false;
    for (int32_t k = 0; k < n; ++k) {
        int32_t varId = r.S32();
        // Negative ids have no member (and -1 would read as an empty slot of the variable map); nor
        // has the largest, whose hash would wrap (no map can hold it, so no save writes it).
        if (!r.ok() || varId < 0 || varId == INT32_MAX) return false;
        RValue v{};
        if (!ReadValueFromBuffer(&v, buffer)) return false;
        DropPayloadlessKinds(&v);
        RValue* member = i->GetMemberRef(varId);
        if (!member) {
            FreeValue(&v);
            return false;
        }
        if (IsCountedValue(*member)) FreeValue(member);
        *member = v;
        GCWriteBarrierValue(i, member);
    }
    return true;
}
