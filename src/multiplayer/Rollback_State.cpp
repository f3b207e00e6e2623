/*
 * Turns managed instances, or single script values, into a byte stream and back.
 * Rollback_SaveInstances writes a count and one record per instance through a StateSerializer;
 * Rollback_LoadInstances reads them with a StateDeserializer into instances that still live or are
 * made anew. Both sides walk members, arrays, structs, methods and curves by recursion and number
 * the objects they meet, so that shared ones stay shared. References to instances not found during
 * a load wait in a list until its end. The fields carry no tags, so writer and reader must change
 * together.
 */
#include "multiplayer/Rollback_State.h"
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Function/Function_Type.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Sequence/AnimCurve.h"

namespace Rollback {

namespace {

// Markers in front of an array or object. A new one carries a number and then its contents, a seen
// one only the number of the earlier copy, the owner nothing more, and an unregistered one
// contents without a number, so nothing later can point at it.
constexpr uint8_t kNewObject = 0, kSeenObject = 1, kOwnerInstance = 2, kUnregistered = 3;
constexpr uint64_t kInstanceRefType = 0x4000001ull;
// Nesting deeper than this is refused when reading: saved states come from the writer, which never
// nests as deep; malformed input must not exhaust the stack.
constexpr int kMaxDepth = 256;
// Flag bits that say where the instance is entered (layer, collision tree, deactivated list, the
// object-change list): they belong to the live instance, not to the saved state.
constexpr uint32_t kPlacementBits = INST_ON_LAYER | INST_IN_COLLISION_TREE | INST_DEACTIVATED |
                                    INST_IN_DEACTIVATED_LIST | INST_OBJECT_CHANGE_PENDING;

// Saved id to new id, for instances that had to come back under another number.
// Rollback_LoadInstances clears it before making instances and fills it as it goes; the entries
// then stay in force until the next load.
std::unordered_map<int32_t, int32_t> s_RestoredIds;

// ---- writer -------------------------------------------------------------------------------------

class StateSerializer {
  public:
    // Maps each instance's id to its place in the record order. References are saved as places:
    // with ids 100005 and 100009, a reference to the second is written as 1. An empty list leaves
    // the ids themselves in the stream.
    explicit StateSerializer(const std::vector<CInstance*>& selected) {
        for (size_t i = 0; i < selected.size(); ++i)
            m_ordinal.emplace(selected[i]->id, static_cast<int32_t>(i));
    }
    bool WriteInstance(ByteWriter& w, CInstance* inst);
    bool WriteMembers(ByteWriter& w, ZPObjectBase* owner, const VariableMap* map, int32_t* count);
    bool WriteValue(ByteWriter& w, ZPObjectBase* owner, const RValue& v);
    bool WriteObject(ByteWriter& w, ZPObjectBase* owner, const RValue& v);
    bool WriteReference(ByteWriter& w, ZPObjectBase* owner, const void* identity);
    bool WriteCurveChannel(ByteWriter& w, CAnimCurveChannel* channel);
    bool WriteCurvePoint(ByteWriter& w, CCurvePoint* point);
    bool WriteMemberList(ByteWriter& w, ZPObjectBase* owner, ZPObjectBase* object);

  private:
    std::unordered_map<int32_t, int32_t> m_ordinal;
    // Keyed by address and kept for the whole save, so a struct shared by two instances is written
    // once and the second gets only its number. The objects must stay alive and in place until the
    // save is done.
    std::unordered_map<const void*, int32_t> m_refIds;
    int32_t m_nextRefId = 0;
};

// Collects the used cells and sorts them by variable id, because the order of the buckets depends
// on how the map was filled; without the sort, equal members could give different bytes. Names are
// written instead of ids, and unset cells are neither written nor counted.
bool StateSerializer::WriteMembers(ByteWriter& w, ZPObjectBase* owner, const VariableMap* map,
                                   int32_t* count) {
    std::vector<std::pair<int32_t, const RValue*>> members;
    for (int32_t b = 0; b < map->capacity; ++b) {
        const VariableMapBucket& e = map->buckets[b];
        if (e.hash > 0 && e.cell && e.cell->Kind() != KIND_UNSET) members.emplace_back(e.key, e.cell);
    }
    std::stable_sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
    *count = static_cast<int32_t>(members.size());
    for (auto& [id, cell] : members) {
        w.Text(Variable_GetName(id));
        if (!WriteValue(w, owner, *cell)) return false;
    }
    return true;
}

// The count is known only once WriteMembers has gone through the map, so a zero is written first
// and patched afterwards. An object without a member map keeps the zero, which the reader takes as
// no members.
bool StateSerializer::WriteMemberList(ByteWriter& w, ZPObjectBase* owner, ZPObjectBase* object) {
    size_t at = w.Position();
    w.S32(0);
    if (!object->m_varMap) return true;
    int32_t count = 0;
    if (!WriteMembers(w, owner, object->m_varMap, &count)) return false;
    w.PatchS32(at, count);
    return true;
}

// True means that the marker says everything and the caller writes nothing more; false means that
// a new number was given out and the contents must follow. The number is registered before the
// contents are written, so an object that contains itself meets its own number instead of
// recursing forever. The first visit writes marker 0 and number 0, a second one marker 1 and
// number 0.
bool StateSerializer::WriteReference(ByteWriter& w, ZPObjectBase* owner, const void* identity) {
    if (identity == owner) {
        w.U8(kOwnerInstance);
        return true;
    }
    auto it = m_refIds.find(identity);
    if (it != m_refIds.end()) {
        w.U8(kSeenObject);
        w.S32(it->second);
        return true;
    }
    w.U8(kNewObject);
    int32_t id = m_nextRefId++;
    w.S32(id);
    m_refIds.emplace(identity, id);
    return false;
}

bool StateSerializer::WriteCurvePoint(ByteWriter& w, CCurvePoint* p) {
    for (float f : {p->posx, p->value, p->inX, p->inY, p->outX, p->outY})
        w.F32(f);
    return true;
}

bool StateSerializer::WriteCurveChannel(ByteWriter& w, CAnimCurveChannel* c) {
    w.Text(c->hasName ? c->name.c_str() : nullptr);
    w.S32(c->type);
    w.S32(c->iterations);
    w.S32(static_cast<int32_t>(c->points.size()));
    for (CCurvePoint* p : c->points) {
        // A missing point is written as six zeros, 24 bytes like a real one, so that the stream
        // holds as many points as the count says.
        if (!p) {
            for (int i = 0; i < 6; ++i)
                w.F32(0);
            continue;
        }
        WriteCurvePoint(w, p);
    }
    return true;
}

// An instance is written as a bare id and object index, with -1 for the owner itself, and never
// with its contents, which belong in a record of its own. Other kinds go through WriteReference,
// then write the parts special to their class and last their members. A kind without a case has
// only the members.
bool StateSerializer::WriteObject(ByteWriter& w, ZPObjectBase* owner, const RValue& v) {
    ZPObjectBase* o = v.pObj;
    if (!o) {
        w.S32(1);
        return true;
    }
    w.S32(0);
    w.S32(o->m_kind);
    if (o->m_kind == OBJECT_KIND_INSTANCE) {
        auto* inst = static_cast<CInstance*>(o);
        w.S32(o == owner ? -1 : inst->id);
        w.S32(inst->object_index);
        return true;
    }
    if (WriteReference(w, owner, o)) return true;
    switch (o->m_kind) {
    case OBJECT_KIND_SCRIPTREF: {
        auto* m = static_cast<CScriptRef*>(o);
        w.S32(Method_GetFunctionIndex(&v));
        bool hasSelf = m->m_boundSelf.Kind() != KIND_UNSET;
        w.S32(hasSelf ? 1 : 0);
        if (hasSelf && !WriteValue(w, owner, m->m_boundSelf)) return false;
        break;
    }
    case 11: {
        auto* c = static_cast<CAnimCurve*>(o);
        w.Text(c->hasName ? c->name.c_str() : nullptr);
        w.S32(static_cast<int32_t>(c->channels.size()));
        w.S32(c->fromDataFile ? 1 : 0);
        for (CAnimCurveChannel* ch : c->channels) {
            if (!ch) {
                CAnimCurveChannel empty;
                WriteCurveChannel(w, &empty);
                continue;
            }
            if (!WriteCurveChannel(w, ch)) return false;
        }
        break;
    }
    case 12:
        WriteCurveChannel(w, static_cast<CAnimCurveChannel*>(o));
        break;
    case 13:
        WriteCurvePoint(w, static_cast<CCurvePoint*>(o));
        break;
    default:
        break;
    }
    return WriteMemberList(w, owner, o);
}

// Writes the whole kind word and then a payload whose size follows from the kind; undefined and
// null have none. Arrays and structs come back here for their contents, while owner stays the
// instance whose record is being written.
bool StateSerializer::WriteValue(ByteWriter& w, ZPObjectBase* owner, const RValue& v) {
    const uint32_t kind = v.Kind();
    if (kind == KIND_REF) {
        int32_t index = static_cast<int32_t>(static_cast<uint32_t>(v.v64));
        if (m_ordinal.empty()) {
            w.U32(v.kind);
            w.S32(index);
        } else if (auto it = m_ordinal.find(index); it != m_ordinal.end()) {
            w.U32(v.kind);
            w.S32(it->second);
        } else {
            w.S32(KIND_UNDEFINED); // a reference outside the saved instances reads back as undefined
        }
        return true;
    }
    w.U32(v.kind);
    switch (kind) {
    case KIND_NUMBER:
    case KIND_BOOL:
        w.F64(v.val);
        return true;
    case KIND_STRING:
        w.Text(ValueStringText(&v));
        return true;
    case KIND_ARRAY: {
        RValueArray* a = v.pArray;
        // A null array is written as an unregistered one of length 0, so it reads back as an empty
        // array.
        if (!a) {
            w.U8(kUnregistered);
            w.S32(0);
            return true;
        }
        if (WriteReference(w, owner, a->pWrapper)) return true;
        w.S32(a->length);
        for (int32_t i = 0; i < a->length; ++i)
            if (!WriteValue(w, owner, a->pItems[i])) return false;
        return true;
    }
    case KIND_PTR:
    case KIND_INT64:
        w.U64(static_cast<uint64_t>(v.v64));
        return true;
    case KIND_UNDEFINED:
    case KIND_NULL:
        return true;
    case KIND_STRUCT:
        return WriteObject(w, owner, v);
    case KIND_INT32:
        w.S32(v.v32);
        return true;
    default:
        // Only the kind word has gone out for such a value. The reader's default case takes no
        // payload either, so the values behind it still line up.
        RaiseScriptError("Can't serialize RValue with kind=%d (%s).", static_cast<int32_t>(v.kind),
                         KindName(&v));
        return true;
    }
}

// Writes one record in the exact field order of ReadInstance. A stale bounding box is computed
// first because its edges are part of the record. The path and timeline block follows a 1, or is
// left out after a 0, so records differ in length.
bool StateSerializer::WriteInstance(ByteWriter& w, CInstance* i) {
    if (i->flags & INST_BBOX_STALE) Instance_ComputeBoundingBox(i, false);
    w.U32(i->flags & ~(INST_ON_LAYER | INST_IN_COLLISION_TREE));
    w.S32(i->object_index);
    w.S32(i->sprite_index);
    for (float f : {i->sequenceHead, i->sequenceHeadPrevious, i->sequenceSpeedScale, i->image_index,
                    i->image_speed, i->image_xscale, i->image_yscale, i->image_angle, i->image_alpha})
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
    PathTimelineState* p = i->pathTimeline;
    w.S32(p ? 1 : 0);
    if (p) {
        w.S32(p->path_index);
        w.F32(p->path_position);
        w.F32(p->path_positionprevious);
        w.F32(p->path_speed);
        w.F32(p->path_scale);
        w.F32(p->path_orientation);
        w.S32(p->path_endaction);
        w.F32(p->pathOriginX);
        w.F32(p->pathOriginY);
        w.S32(p->timeline_index);
        w.F32(p->timelinePositionPrevious);
        w.F32(p->timeline_position);
        w.F32(p->timeline_speed);
    }
    w.S16(i->mouseState);
    w.F32(i->lastImageCount);
    WriteMemberList(w, i, i); // the record stands even when a member cannot be written
    return true;
}

// ---- reader -------------------------------------------------------------------------------------

struct RefEntry {
    // One of the two pointers is set, which tells whether the number belongs to an object or to an
    // array. A reference of the other sort is treated as malformed.
    ZPObjectBase* object = nullptr;
    RValueArray* array = nullptr;
};

// A reference to an instance that could not be found yet. The slot address must follow the value
// when it is moved to its final cell, and the entry must go when the value is discarded, because
// ResolvePendingInstances writes through it.
struct PendingInstanceRef {
    RValue* slot;
    int32_t id;
    int32_t objectIndex;
};

// Bytes that do not decode are a script error in the game's own saved states. Bytes from another
// player (`fromPeer`) fail the read instead, so that the link, not the game, ends.
#define KILN_MALFORMED(r, ...)                                                                               \
    do {                                                                                                     \
        if (m_fromPeer)                                                                                      \
            (r).Fail();                                                                                      \
        else                                                                                                 \
            RaiseScriptError(__VA_ARGS__);                                                                   \
    } while (0)

// Mirror of StateSerializer. One object serves a whole load, so a number given out in one
// instance's record still resolves in a later one. Where a target cannot be made but the stream is
// still readable, the bytes are consumed all the same, so that the next value starts in the right
// place.
class StateDeserializer {
  public:
    explicit StateDeserializer(std::vector<int32_t> ids, bool fromPeer = false)
        : m_ids(std::move(ids)), m_fromPeer(fromPeer) {}
    bool ReadInstance(ByteReader& r, CInstance* inst, bool setObjectIndex);
    bool ReadValue(ByteReader& r, ZPObjectBase* owner, ZPObjectBase* container, RValue* out, int depth);
    bool ReadObject(ByteReader& r, ZPObjectBase* owner, ZPObjectBase* container, RValue* out, int depth);
    bool ReadArray(ByteReader& r, ZPObjectBase* owner, ZPObjectBase* container, RValue* out, int depth);
    bool ReadMembers(ByteReader& r, ZPObjectBase* owner, ZPObjectBase* object, int depth);
    bool ReadCurve(ByteReader& r, CAnimCurve* curve);
    bool ReadCurveChannel(ByteReader& r, CAnimCurveChannel* channel);
    bool ReadCurvePoint(ByteReader& r, CCurvePoint* point);
    void ResolvePendingInstances();
    void DropPendingIn(const RValue* slot);

  private:
    // Saved ids in record order, used to turn the places written for references back into ids.
    // When it is empty, the number in the stream is used as it is.
    std::vector<int32_t> m_ids;
    bool m_fromPeer;
    std::unordered_map<int32_t, RefEntry> m_refs;
    std::vector<PendingInstanceRef> m_pending;
};

void SetUndefined(RValue* v) {
    v->kind = KIND_UNDEFINED;
    v->flags = 0;
    v->v64 = 0;
}

// A count read from the stream is believable only when the bytes left could hold that many items
// of at least minBytes each.
bool CountFits(ByteReader& r, int32_t count, size_t minBytes) {
    // Dividing the bytes left cannot overflow as multiplying the count could: with 100 bytes left
    // and 24 per item, 4 items pass and 5 are refused. Without the test, a bad count could ask for
    // a huge array before the data ran out.
    if (count < 0 || static_cast<size_t>(count) > r.Left() / minBytes) {
        r.Fail();
        return false;
    }
    return true;
}

bool StateDeserializer::ReadCurvePoint(ByteReader& r, CCurvePoint* p) {
    float f[6];
    for (float& x : f)
        x = r.F32();
    if (p) {
        p->posx = f[0];
        p->value = f[1];
        p->inX = f[2];
        p->inY = f[3];
        p->outX = f[4];
        p->outY = f[5];
    }
    return r.ok();
}

// The name \x04 stands for a channel without a name. Each point is attached to the channel before
// it is read, so a failed read leaves it with an owner; the barrier tells the garbage collector of
// the new link.
bool StateDeserializer::ReadCurveChannel(ByteReader& r, CAnimCurveChannel* c) {
    const char* name = r.Text();
    int32_t type = r.S32();
    int32_t iterations = r.S32();
    int32_t count = r.S32();
    if (!r.ok() || !CountFits(r, count, 24)) return false;
    if (c) {
        c->hasName = name && strcmp(name, "\x04") != 0;
        c->name = c->hasName ? name : "";
        c->type = type;
        c->iterations = iterations;
    }
    for (int32_t i = 0; i < count; ++i) {
        CCurvePoint* p = c ? new CCurvePoint() : nullptr;
        if (c) {
            c->points.push_back(p);
            GCWriteBarrier(c, p);
        }
        if (!ReadCurvePoint(r, p)) return false;
    }
    return true;
}

bool StateDeserializer::ReadCurve(ByteReader& r, CAnimCurve* c) {
    const char* name = r.Text();
    int32_t count = r.S32();
    int32_t flag = r.S32();
    if (!r.ok() || !CountFits(r, count, 14)) return false;
    c->hasName = name && strcmp(name, "\x04") != 0;
    c->name = c->hasName ? name : "";
    c->fromDataFile = flag != 0;
    for (int32_t i = 0; i < count; ++i) {
        auto* ch = new CAnimCurveChannel();
        c->channels.push_back(ch);
        GCWriteBarrier(c, ch);
        if (!ReadCurveChannel(r, ch)) return false;
    }
    return true;
}

// Called before a temporary value goes away. An entry left behind would make
// ResolvePendingInstances write to memory that is no longer a value.
void StateDeserializer::DropPendingIn(const RValue* slot) {
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const PendingInstanceRef& p) { return p.slot == slot; }),
                    m_pending.end());
}

// Reads each member into a local value and then moves it into the object's cell. With no object,
// or one that is not extensible, the values are still read and then freed, which keeps the stream
// in step. The minimum of 5 bytes is one for the name and four for the kind word.
bool StateDeserializer::ReadMembers(ByteReader& r, ZPObjectBase* owner, ZPObjectBase* object, int depth) {
    int32_t count = r.S32();
    if (!r.ok() || !CountFits(r, count, 5)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = r.Text();
        if (!name) return false;
        RValue value;
        SetUndefined(&value);
        if (!ReadValue(r, owner, object ? object : owner, &value, depth + 1)) {
            DropPendingIn(&value);
            FreeValue(&value);
            return false;
        }
        if (!object || !(object->m_flags & OBJ_FLAG_EXTENSIBLE)) {
            // Read and dropped: the object could not be made.
            DropPendingIn(&value);
            FreeValue(&value);
            continue;
        }
        RValue* cell = object->GetMemberRef(Variable_FindOrAdd(name));
        if (!cell) {
            DropPendingIn(&value);
            FreeValue(&value);
            continue;
        }
        // In a live instance the cell may still hold a counted value from before the load, which
        // has to be released before it is overwritten.
        if (IsCountedValue(*cell)) FreeValue(cell);
        *cell = value; // ownership moves into the member
        if (value.Kind() == KIND_STRUCT || value.Kind() == KIND_ARRAY) {
            ZPObjectBase* child = value.Kind() == KIND_STRUCT ? value.pObj
                                  : value.pArray              ? ArrayThingObject(value.pArray)
                                                              : nullptr;
            if (child) GCWriteBarrier(object, child);
        }
        // The local value ends with this round of the loop, so an instance reference waiting on
        // its address is redirected to the cell that now holds it.
        for (PendingInstanceRef& p : m_pending)
            if (p.slot == &value) p.slot = cell;
    }
    return true;
}

// A seen number leads to the array already made instead of a second one, so variables that held
// one array do so again. A new array is entered in m_refs before its items are read, which lets an
// item refer back to the array itself.
bool StateDeserializer::ReadArray(ByteReader& r, ZPObjectBase* owner, ZPObjectBase* container, RValue* out,
                                  int depth) {
    uint8_t marker = r.U8();
    if (!r.ok()) return false;
    bool withId = marker == kNewObject;
    if (marker == kSeenObject) {
        int32_t refId = r.S32();
        if (!r.ok()) return false;
        auto it = m_refs.find(refId);
        if (it == m_refs.end() || !it->second.array) {
            KILN_MALFORMED(r, "RefID %d has no object (malformed input?).", refId);
            SetUndefined(out);
            return true;
        }
        RValue shared;
        shared.kind = KIND_ARRAY;
        shared.flags = 0;
        shared.pArray = it->second.array;
        CurrentContainerScope scope(container);
        CopyValue(out, &shared);
        return true;
    }
    if (marker == kOwnerInstance) {
        r.Fail(); // the writer never marks an array as the owner
        return false;
    }
    if (marker != kNewObject && marker != kUnregistered) {
        KILN_MALFORMED(r, "Invalid ReferenceKind %d (malformed input?).", marker);
        SetUndefined(out);
        return true;
    }
    int32_t refId = withId ? r.S32() : 0;
    int32_t length = r.S32();
    if (!r.ok() || !CountFits(r, length, 4)) return false;
    RValueArray* a = NewArrayRecord();
    out->kind = KIND_ARRAY;
    out->flags = 0;
    out->pArray = a;
    GCWriteBarrier(container, ArrayThingObject(a));
    if (withId) m_refs[refId] = RefEntry{nullptr, a};
    // Growing to the full length before the loop means that no later item moves pItems, so the
    // slot addresses put into m_pending stay right.
    if (length > 0 && !ArrayGrow(a, length)) return false;
    for (int32_t i = 0; i < length; ++i) {
        RValue item;
        SetUndefined(&item);
        if (!ReadValue(r, owner, ArrayThingObject(a), &item, depth + 1)) {
            DropPendingIn(&item);
            FreeValue(&item);
            return false;
        }
        RValue* slot = &a->pItems[i];
        *slot = item;
        for (PendingInstanceRef& p : m_pending)
            if (p.slot == &item) p.slot = slot;
    }
    return true;
}

// Reads the null flag and the kind, then either an instance reference or a marker with contents. A
// null object comes back as undefined. If the object cannot be created, made stays null and
// ReadMembers reads the members only to drop them.
bool StateDeserializer::ReadObject(ByteReader& r, ZPObjectBase* owner, ZPObjectBase* container, RValue* out,
                                   int depth) {
    int32_t isNull = r.S32();
    if (!r.ok()) return false;
    if (isNull) {
        SetUndefined(out);
        return true;
    }
    int32_t kind = r.S32();
    if (!r.ok()) return false;
    if (kind == OBJECT_KIND_INSTANCE) {
        int32_t id = r.S32();
        int32_t objectIndex = r.S32();
        if (!r.ok()) return false;
        SetUndefined(out);
        // An id of -1 is the instance being read. Any other is mapped to its present number and
        // looked up; an instance whose record comes later may not exist yet, so the slot stays
        // undefined and waits for ResolvePendingInstances.
        ZPObjectBase* target = id == -1 ? owner : FindInstanceById(Rollback_MapRestoredId(id));
        if (target) {
            InitObjectValue(out, target);
            GCWriteBarrier(container, target);
        } else {
            m_pending.push_back({out, id, objectIndex});
        }
        return true;
    }
    uint8_t marker = r.U8();
    if (!r.ok()) return false;
    SetUndefined(out);
    if (marker == kSeenObject) {
        int32_t refId = r.S32();
        if (!r.ok()) return false;
        auto it = m_refs.find(refId);
        if (it == m_refs.end() || !it->second.object) {
            KILN_MALFORMED(r, "RefID %d has no object (malformed input?).", refId);
            return true;
        }
        InitObjectValue(out, it->second.object);
        GCWriteBarrier(container, it->second.object);
        return true;
    }
    if (marker == kOwnerInstance) {
        if (owner) {
            InitObjectValue(out, owner);
            GCWriteBarrier(container, owner);
        }
        return true;
    }
    if (marker != kNewObject && marker != kUnregistered) {
        KILN_MALFORMED(r, "Invalid ReferenceKind %d (malformed input?).", marker);
        return true;
    }
    int32_t refId = marker == kNewObject ? r.S32() : 0;
    if (!r.ok()) return false;
    ZPObjectBase* made = nullptr;
    switch (kind) {
    case OBJECT_KIND_SCRIPTREF: {
        int32_t index = r.S32();
        int32_t hasSelf = r.S32();
        if (!r.ok()) return false;
        // The method is built by the script function itself, with the container as its self for
        // the moment, and then given the saved self. That self is read even if the method could
        // not be made, because its bytes are in the stream.
        RValue args[2];
        if (container) {
            InitObjectValue(&args[0], container);
        } else {
            SetUndefined(&args[0]);
        }
        InitReal(&args[1], index);
        args[0].flags = args[1].flags = 0;
        RValue method;
        SetUndefined(&method);
        {
            ScriptErrorSuppressScope quiet; // an index that names no function leaves the slot empty
            F_Method(method, nullptr, nullptr, 2, args);
        }
        auto* m = method.Kind() == KIND_STRUCT && method.pObj && method.pObj->m_kind == OBJECT_KIND_SCRIPTREF
                      ? static_cast<CScriptRef*>(method.pObj)
                      : nullptr;
        if (container && m) GCWriteBarrier(container, m);
        RValue self;
        SetUndefined(&self);
        if (hasSelf &&
            !ReadValue(r, owner, m ? static_cast<ZPObjectBase*>(m) : container, &self, depth + 1)) {
            DropPendingIn(&self);
            FreeValue(&self);
            FreeValue(&method);
            return false;
        }
        if (m) {
            // The binding that F_Method made is released first. A method saved without a self gets
            // an unset one, which is what WriteObject tests for, so saving it again writes the
            // same 0.
            FreeValue(&m->m_boundSelf);
            if (hasSelf) {
                m->m_boundSelf = self;
                for (PendingInstanceRef& p : m_pending)
                    if (p.slot == &self) p.slot = &m->m_boundSelf;
            } else {
                InitUnsetValue(&m->m_boundSelf);
            }
            *out = method;
            made = m;
        } else {
            DropPendingIn(&self);
            FreeValue(&self);
            FreeValue(&method);
        }
        if (marker == kNewObject && made) m_refs[refId] = RefEntry{made, nullptr};
        break;
    }
    case OBJECT_KIND_STRUCT: {
        NewObjectValue(out);
        made = out->pObj;
        made->m_className = "___struct___";
        break;
    }
    case 11:
        made = new CAnimCurve();
        break; // free-standing: restored curves stay out of the curve table
    case 12:
        made = new CAnimCurveChannel();
        break;
    case 13:
        made = new CCurvePoint();
        break;
    default:
        KILN_MALFORMED(r, "No idea how to create OBJECT_KIND=%d.", kind);
        break;
    }
    if (made && kind != OBJECT_KIND_SCRIPTREF) {
        if (kind != OBJECT_KIND_STRUCT) InitObjectValue(out, made);
        if (container) GCWriteBarrier(container, made);
        // Entered before the contents are read, so that a member pointing back at this object
        // finds it.
        if (marker == kNewObject) m_refs[refId] = RefEntry{made, nullptr};
    }
    bool ok = true;
    if (kind == 11) {
        ok = made ? ReadCurve(r, static_cast<CAnimCurve*>(made)) : false;
    } else if (kind == 12) {
        ok = ReadCurveChannel(r, static_cast<CAnimCurveChannel*>(made));
    } else if (kind == 13) {
        ok = ReadCurvePoint(r, static_cast<CCurvePoint*>(made));
    }
    if (!ok) return false;
    return ReadMembers(r, owner, made, depth);
}

// The result starts as undefined, so after a failure the caller can free it however far the read
// came. Simple kinds are finished here, while arrays and structs go on to their own functions,
// which come back for each item or member with a greater depth.
bool StateDeserializer::ReadValue(ByteReader& r, ZPObjectBase* owner, ZPObjectBase* container, RValue* out,
                                  int depth) {
    SetUndefined(out);
    if (depth > kMaxDepth) {
        r.Fail();
        return false;
    }
    uint32_t word = r.U32();
    if (!r.ok()) return false;
    switch (word & KIND_MASK) {
    case KIND_NUMBER:
    case KIND_BOOL:
        out->val = r.F64();
        out->kind = word;
        break;
    case KIND_PTR:
    case KIND_INT64:
        out->v64 = static_cast<int64_t>(r.U64());
        out->kind = word;
        break;
    case KIND_INT32:
        out->v32 = r.S32();
        out->kind = word;
        break;
    case KIND_UNDEFINED:
    case KIND_NULL:
        out->kind = word;
        break;
    case KIND_STRING: {
        const char* text = r.Text();
        if (!text) return false;
        NewStringValue(out, strcmp(text, "\x04") == 0 ? "" : text);
        break;
    }
    case KIND_ARRAY:
        return ReadArray(r, owner, container, out, depth);
    case KIND_STRUCT:
        return ReadObject(r, owner, container, out, depth);
    case KIND_REF: {
        int32_t i = r.S32();
        if (!r.ok()) return false;
        // The place becomes a saved id and then the id the instance has now: with saved ids 100005
        // and 100009, place 1 gives 100009, or its new number if that instance has already been
        // made anew under another one.
        if (!m_ids.empty()) {
            if (i >= 0 && static_cast<size_t>(i) < m_ids.size())
                i = Rollback_MapRestoredId(m_ids[static_cast<size_t>(i)]);
            else
                RaiseScriptError(
                    "Instance mapping is enabled but we tried to deserialise an out of range index. "
                    "%d is not in [0, %d].",
                    i, static_cast<int32_t>(m_ids.size()));
        }
        out->kind = KIND_REF;
        out->v64 = static_cast<int64_t>((kInstanceRefType << 32) | static_cast<uint32_t>(i));
        break;
    }
    default:
        // A kind with no encoding: its payload would point nowhere, so the value stays undefined.
        KILN_MALFORMED(r, "Invalid RValue in deserialisation.");
        break;
    }
    return r.ok();
}

// Fills an instance from one record. The placement bits stay as they are and the other flags come
// from the record, so a pending destroy set after the save is undone. setObjectIndex is for newly
// made instances, which start out as the internal object.
bool StateDeserializer::ReadInstance(ByteReader& r, CInstance* i, bool setObjectIndex) {
    uint32_t flags = r.U32();
    int32_t objectIndex = r.S32();
    if (!r.ok()) return false;
    i->flags = (flags & ~kPlacementBits) | (i->flags & kPlacementBits);
    if (i->flags & INST_DESTROYED) ++g_InstanceDestroyMarks; // the room's removal walk frees it
    // This comes before the remaining fields so that the saved sprite, scale, position and the
    // rest replace the object's defaults. An index that names no object fails the load.
    if (setObjectIndex) {
        if (!Object_Exists(objectIndex)) {
            r.Fail();
            return false;
        }
        // Applies the object's defaults: visible, solid and managed come from the object.
        i->SetObjectIndex(objectIndex, !(i->flags & INST_DEACTIVATED));
    }
    i->sprite_index = r.S32();
    // The pointers stand in the order in which WriteInstance writes the fields. A swap here would
    // raise no error, since they are all floats, but would exchange the values.
    float* seq[] = {&i->sequenceHead, &i->sequenceHeadPrevious, &i->sequenceSpeedScale,
                    &i->image_index,  &i->image_speed,          &i->image_xscale,
                    &i->image_yscale, &i->image_angle,          &i->image_alpha};
    for (float* f : seq)
        *f = r.F32();
    i->image_blend = r.U32();
    i->mask_index = r.S32();
    float* rest[] = {&i->depth,
                     &i->x,
                     &i->y,
                     &i->xstart,
                     &i->ystart,
                     &i->xprevious,
                     &i->yprevious,
                     &i->direction,
                     &i->speed,
                     &i->friction,
                     &i->gravity_direction,
                     &i->gravity,
                     &i->hspeed,
                     &i->vspeed,
                     &i->bbox_left,
                     &i->bbox_right,
                     &i->bbox_top,
                     &i->bbox_bottom};
    for (float* f : rest)
        *f = r.F32();
    if (r.S32())
        i->flags |= INST_PERSISTENT;
    else
        i->flags &= ~INST_PERSISTENT;
    for (int32_t& a : i->alarm)
        a = r.S32();
    if (r.S32() && r.ok()) {
        PathTimelineState* p = i->PathState();
        p->path_index = r.S32();
        // Positions along a path run from 0 to 1; a value outside, such as 1.2, is brought to the
        // nearest end.
        p->path_position = std::clamp(r.F32(), 0.0f, 1.0f);
        p->path_positionprevious = std::clamp(r.F32(), 0.0f, 1.0f);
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
    i->mouseState = r.S16();
    i->lastImageCount = r.F32();
    if (!r.ok()) return false;
    return ReadMembers(r, i, i, 0);
}

// Runs after the records are read, when the instances they describe exist. One that is still
// missing is a script error, and its slot stays undefined.
void StateDeserializer::ResolvePendingInstances() {
    for (const PendingInstanceRef& p : m_pending) {
        CInstance* target = FindInstanceById(Rollback_MapRestoredId(p.id));
        if (target) {
            InitObjectValue(p.slot, target);
        } else {
            const char* name = Object_Exists(p.objectIndex) ? Object_GetName(p.objectIndex) : "<undefined>";
            RaiseScriptError("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id,
                             p.objectIndex, name ? name : "<undefined>");
        }
    }
    m_pending.clear();
}

} // namespace

int32_t Rollback_MapRestoredId(int32_t savedId) {
    auto it = s_RestoredIds.find(savedId);
    return it == s_RestoredIds.end() ? savedId : it->second;
}

// The order of the room's active list becomes the order of the records and of the id list, on
// which references by place depend. Instances that are destroyed or about to be are left out, so
// the saved state does not know them.
void SelectManagedInstances(std::vector<CInstance*>& out) {
    out.clear();
    if (!Run_CurrentRoom) return;
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
        if ((i->flags & INST_MANAGED) && !(i->flags & (INST_DESTROYED | INST_DESTROY_PENDING)))
            out.push_back(i);
}

bool Rollback_SaveInstances(ByteWriter& w, std::vector<int32_t>& ids, int32_t* count) {
    std::vector<CInstance*> selected;
    SelectManagedInstances(selected);
    ids.assign(1, static_cast<int32_t>(selected.size()));
    for (CInstance* i : selected)
        ids.push_back(i->id);
    if (count) *count = static_cast<int32_t>(selected.size());
    StateSerializer s(selected);
    w.S32(static_cast<int32_t>(selected.size()));
    for (CInstance* i : selected)
        if (!s.WriteInstance(w, i)) return false;
    return true;
}

// Writes the given instances in the format of Rollback_SaveInstances but returns no id list, which
// suits detached copies whose bytes are only compared or summed.
void Rollback_WriteInstances(ByteWriter& w, const std::vector<CInstance*>& instances) {
    StateSerializer s(instances);
    w.S32(static_cast<int32_t>(instances.size()));
    for (CInstance* i : instances)
        s.WriteInstance(w, i);
}

// With ids, managed instances missing from the list are destroyed, listed ones that live are
// updated in place, and listed ones that are gone are made again. Without ids, each record becomes
// a new instance under a new id. Waiting references are resolved last.
bool Rollback_LoadInstances(ByteReader& r, const int32_t* ids, int32_t idCount) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return false;
    std::vector<int32_t> v(ids ? ids : nullptr, ids ? ids + (idCount > 0 ? idCount : 0) : nullptr);
    std::unordered_set<int32_t> wanted(v.begin(), v.end());
    std::unordered_map<int32_t, CInstance*> live;
    std::vector<CInstance*> gone;
    for (CInstance* i = room->active.first; i; i = i->roomNext) {
        if (!(i->flags & INST_MANAGED)) continue;
        // An unlisted instance whose destruction was due by the restored frame is left alone. At
        // frame 100, one marked at frame 98 was already on its way out when the state was saved,
        // while one marked at 103 came after the save and is removed.
        if (wanted.count(i->id)) {
            live[i->id] = i;
        } else if (!((i->flags & INST_DESTROY_PENDING) && i->rollbackDestroyFrame <= GetRollbackFrame())) {
            gone.push_back(i);
        }
    }
    // Destroying waits until the walk is over, since it may change the list being walked. An
    // instance already marked as destroyed is not destroyed twice.
    for (CInstance* i : gone)
        if (!(i->flags & INST_DESTROYED)) DestroyInstancesOfTarget(i, i, -1, false, true);

    StateDeserializer d(v);
    int32_t n = r.S32();
    // A record is taken to need at least 180 bytes: with 10000 left, a count above 55 is refused
    // before an instance is made.
    if (!r.ok() || !CountFits(r, n, 180)) return false;
    s_RestoredIds.clear();
    auto makeInstance = [&](int32_t savedId) -> CInstance* {
        // A saved instance that is gone comes back under its own id when that id is free, so that
        // every reference to it still finds it; otherwise the new id is recorded for the references.
        bool reuse = savedId > 0 && !FindInstanceById(savedId);
        int32_t newId = savedId;
        if (!reuse && !Room_TakeInstanceId(&newId)) return nullptr;
        auto* inst = new CInstance(0, 0, newId, Object_InternalIndex(), true);
        room->AddCopiedInstance(inst);
        if (!reuse && savedId != newId) s_RestoredIds[savedId] = newId;
        return inst;
    };
    auto settleNew = [&](CInstance* inst) {
        // Its layer follows the depth that the record gave it.
        room->RemoveInstanceFromLayer(inst);
        inst->layer = -1;
        inst->flags &= ~INST_ON_LAYER;
        Layer_PlaceInstance(room, inst);
    };
    if (ids || n == 0) {
        // Records do not carry their instance's id, so each belongs to the id at the same place in
        // the list; with unequal counts they could not be paired.
        if (static_cast<size_t>(n) != v.size()) {
            r.Fail();
            return false;
        }
        for (int32_t id : v) {
            auto it = live.find(id);
            if (it != live.end()) {
                if (!d.ReadInstance(r, it->second, false)) return false;
                continue;
            }
            CInstance* inst = makeInstance(id);
            if (!inst) return false;
            bool ok = d.ReadInstance(r, inst, true);
            // The layer is settled before a failed read is acted on, because the instance is
            // already in the room by then.
            settleNew(inst);
            if (!ok) return false;
        }
    } else {
        for (int32_t k = 0; k < n; ++k) {
            CInstance* inst = makeInstance(-1);
            if (!inst) return false;
            bool ok = d.ReadInstance(r, inst, true);
            settleNew(inst);
            if (!ok) return false;
        }
    }
    d.ResolvePendingInstances();
    return true;
}

// Reads records into instances with id 0 that are not added to the room. Each is put into the list
// before it is read, so after a failure the caller can still release it with
// Rollback_FreeReadInstances. Waiting references are not resolved here.
bool Rollback_ReadInstances(ByteReader& r, std::vector<CInstance*>& out) {
    int32_t n = r.S32();
    if (!r.ok() || !CountFits(r, n, 180)) return false;
    StateDeserializer d({});
    for (int32_t k = 0; k < n; ++k) {
        auto* inst = new CInstance(0, 0, 0, Object_InternalIndex(), false);
        out.push_back(inst);
        if (!d.ReadInstance(r, inst, true)) return false;
    }
    return true;
}

void Rollback_FreeReadInstances(std::vector<CInstance*>& list) {
    for (CInstance* i : list) {
        i->RemoveFromLists();
        i->DeletingDestructor();
    }
    list.clear();
}

// Writes one value on its own. With no list of instances, references go out as ids and not as
// places.
void WriteStateValue(ByteWriter& w, const RValue& value) {
    StateSerializer s({});
    s.WriteValue(w, nullptr, value);
}

// With fromPeer, malformed bytes fail the read instead of raising a script error. After a failure
// the value is freed and undefined, so the caller never sees a half-read one. A reference to an
// instance not found at once stays undefined, as nothing is resolved afterwards.
bool ReadStateValue(ByteReader& r, RValue* out, bool fromPeer) {
    StateDeserializer d({}, fromPeer);
    bool ok = d.ReadValue(r, nullptr, nullptr, out, 0) && r.ok();
    if (!ok) {
        FreeValue(out);
        SetUndefined(out);
    }
    return ok;
}

} // namespace Rollback
