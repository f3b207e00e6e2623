#include "Files/Object/Object_Instance.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

InstanceCollisionHooks g_InstanceCollisionHooks = {};
PtrList g_PendingActivation;
PtrList g_ObjectChangeList;
int64_t g_EventPass = 0;
uint32_t g_InstanceSlotCount = 0;

namespace {
ZPObjectBase* s_InstancePrototype = nullptr;

ZPObjectBase* InstancePrototype() {
    if (!s_InstancePrototype && g_GlobalObject) {
        s_InstancePrototype = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        s_InstancePrototype->m_className = "[[Instance]]";
        AddToGlobalContainer(s_InstancePrototype);
        // The collector's shutdown frees it with the global object; the next game makes its own.
        RememberPrototypeCache(&s_InstancePrototype);
    }
    return s_InstancePrototype;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// PtrList

void PtrList::Init(int32_t initialCapacity) {
    if (items) return;
    capacity = initialCapacity > 0 ? initialCapacity : 32;
    count = 0;
    items =
        static_cast<CInstance**>(MemAlloc(sizeof(CInstance*) * (uint64_t)capacity, __FILE__, __LINE__, true));
}

void PtrList::Free() {
    MemFree(items);
    items = nullptr;
    capacity = count = 0;
    MemFree(slots);
    slots = nullptr;
    slotCapacity = indexed = 0;
}

namespace {
// Lists shorter than this are searched item by item.
constexpr int32_t kPtrListScanned = 64;
} // namespace

// The slot holding p's index, or the free slot where it would go.
int32_t* PtrList::FindSlot(const CInstance* p) {
    const uint32_t mask = (uint32_t)slotCapacity - 1;
    uint32_t k = (uint32_t)(((uint64_t)(uintptr_t)p * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots[k] != 0 && items[slots[k] - 1] != p)
        k = (k + 1) & mask;
    return &slots[k];
}

// Enters the items not yet indexed (the first of equal items keeps its slot), making the index anew
// when the items indexed may have changed since (indexed past count), or when it is getting full.
void PtrList::IndexItems() {
    if (indexed > count || (int64_t)count * 2 > slotCapacity) {
        int32_t want = 128;
        while (want < count * 4)
            want *= 2;
        if (want != slotCapacity) {
            MemFree(slots);
            slots =
                static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * (uint64_t)want, __FILE__, __LINE__, true));
            slotCapacity = want;
        }
        std::fill(slots, slots + slotCapacity, 0);
        indexed = 0;
    }
    for (; indexed < count; ++indexed) {
        int32_t* slot = FindSlot(items[indexed]);
        if (*slot == 0) *slot = indexed + 1;
    }
}

int32_t PtrList::AddUnique(CInstance* p) {
    if (!items) Init(32);
    // Shortened from outside since the last indexing: the items indexed may have been replaced.
    if (indexed > count) indexed = INT32_MAX;
    if (count == capacity) {
        capacity *= 2;
        items = static_cast<CInstance**>(
            MemRealloc(items, sizeof(CInstance*) * (uint64_t)capacity, __FILE__, __LINE__));
    }
    if (count < kPtrListScanned) {
        for (int32_t i = 0; i < count; ++i)
            if (items[i] == p) return i;
        items[count] = p;
        return count++;
    }
    // A long list (every instance of a room deactivated or changed in one step) is searched through
    // its index: a scan per addition made such a step quadratic in the instances.
    IndexItems();
    int32_t* slot = FindSlot(p);
    if (*slot != 0) return *slot - 1;
    items[count] = p;
    *slot = count + 1;
    indexed = ++count;
    return count - 1;
}

void PtrList::Add(CInstance* p) {
    if (!items) Init(32);
    if (indexed > count) indexed = INT32_MAX; // as in AddUnique
    if (count == capacity) {
        capacity *= 2;
        items = static_cast<CInstance**>(
            MemRealloc(items, sizeof(CInstance*) * (uint64_t)capacity, __FILE__, __LINE__));
    }
    items[count++] = p;
}

bool PtrList::Remove(CInstance* p) {
    bool removed = false;
    int32_t w = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] == p) {
            removed = true;
            continue;
        }
        items[w++] = items[i];
    }
    count = w;
    if (removed) indexed = INT32_MAX; // the items moved: index them anew
    return removed;
}

// ---------------------------------------------------------------------------------------------
// The instance-by-id map

namespace {
CHash<CInstance*> s_IdMap;
CHash<CInstance*>& IdMap() {
    if (!s_IdMap.buckets) s_IdMap.Init(512);
    return s_IdMap;
}

InstanceIdMemo& MemoOf(int32_t id) {
    return g_InstanceIdMemo[static_cast<uint32_t>(id) & (kInstanceIdMemoSize - 1)];
}
void ForgetId(int32_t id) {
    InstanceIdMemo& m = MemoOf(id);
    if (m.id == id) m.instance = nullptr;
}
} // namespace

InstanceIdMemo g_InstanceIdMemo[kInstanceIdMemoSize];
uint64_t g_InstanceDestroyMarks = 0;

void InstanceIdMap_Add(CInstance* instance) {
    ForgetId(instance->id);
    *IdMap().Append(static_cast<uint32_t>(instance->id)) = instance;
}

void InstanceIdMap_Remove(CInstance* instance) {
    if (!s_IdMap.buckets) return;
    // The node of this instance is among those of its id: the index reaches them without the bucket walk.
    auto* n = s_IdMap.FindHash(static_cast<uint32_t>(instance->id),
                               [instance](const auto* c) { return *c->entry == instance; });
    if (!n) return;
    ForgetId(static_cast<int32_t>(n->hash));
    s_IdMap.Remove(n);
}

CInstance* FindInstanceByIdInMap(int32_t id) {
    if (id < 0 || !s_IdMap.buckets) return nullptr;
    // The map's index finds the first node of the id in bucket order without walking the bucket, whose
    // chain grows with the instance count (a room of 20,000 instances has about 40 a bucket).
    const auto* n = s_IdMap.FindHash(static_cast<uint32_t>(id), [](const auto*) { return true; });
    if (!n) return nullptr;
    CInstance* found = *n->entry;
    InstanceIdMemo& m = MemoOf(id);
    m.id = id;
    m.instance = found;
    return found;
}

int32_t InstanceIdMap_Count() {
    return s_IdMap.count;
}

void InstanceIdMap_DeleteAll() {
    for (InstanceIdMemo& m : g_InstanceIdMemo)
        m.instance = nullptr;
    if (!s_IdMap.buckets) return;
    for (int64_t b = s_IdMap.mask; b >= 0; --b) {
        auto* n = s_IdMap.buckets[b].first;
        while (n) {
            auto* next = n->next;
            CInstance* inst = *n->entry;
            s_IdMap.Remove(n);
            if (inst) {
                RemoveFromGlobalContainer(inst);
                inst->DeletingDestructor();
            }
            n = next;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// CInstance

CInstance::CInstance(float nx, float ny, int32_t nid, int32_t objectIndex, bool addToObjectLists)
    : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    checkLink.Reset();
    staleBoxLink.Reset();
    creationPass = static_cast<uint64_t>(g_EventPass);
    SetObjectIndex(objectIndex, addToObjectLists);
    x = nx;
    y = ny;
    id = nid;
    image_index = 0;
    image_speed = 1.0f;
    image_xscale = image_yscale = 1.0f;
    image_angle = 0;
    image_alpha = 1.0f;
    image_blend = 0xFFFFFF;
    xstart = xprevious = nx;
    ystart = yprevious = ny;
    direction = speed = friction = gravity = hspeed = vspeed = 0;
    gravity_direction = 270.0f;
    for (int32_t& a : alarm)
        a = -1;
    flags |= INST_BBOX_STALE;
    UpdateDefaultTransformFlag();
    EnterCollector();
    m_kind = OBJECT_KIND_INSTANCE;
    m_prototype = InstancePrototype();
}

namespace {
// Methods the instance holds that are bound to it (those its events made) outlive it until the
// collector frees them, and one the collector has queued would be marked later: its bound self
// must not lead to the freed instance.
void UnbindOwnMethod(RValue* v, const ZPObjectBase* instance) {
    if (!v || v->Kind() != KIND_STRUCT || !v->pObj || v->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return;
    CScriptRef* m = static_cast<CScriptRef*>(v->pObj);
    if (m->m_boundSelf.Kind() == KIND_STRUCT && m->m_boundSelf.pObj == instance)
        InitUnsetValue(&m->m_boundSelf);
}
} // namespace

CInstance::~CInstance() {
    if (m_varMap)
        for (int32_t i = 0; i < m_varMap->capacity; ++i)
            if (m_varMap->buckets[i].hash != 0) UnbindOwnMethod(m_varMap->buckets[i].cell, this);
    if (m_slots)
        for (uint32_t i = 0; i < m_slotCount; ++i)
            UnbindOwnMethod(&m_slots[i], this);
    RemoveFromLists();
    // Whatever list still holds it (one its object pointers no longer lead to) lets go of it too.
    while (listNodes)
        listNodes->list->Remove(this);
    if (g_InstanceCollisionHooks.destroyPhysics && physicsObject)
        g_InstanceCollisionHooks.destroyPhysics(this);
    delete pathTimeline;
    pathTimeline = nullptr;
    FreeSkeletons();
    // The collector's gray list keeps entries it has already processed (their gray flag cleared),
    // so an instance freed between collections must leave it whatever its flag says.
    GCForgetGray(this);
}

void CInstance::UpdateCollisionEntry() {
    if (g_InstanceCollisionHooks.updateEntry) g_InstanceCollisionHooks.updateEntry(this);
}

namespace {
// What an instance takes from its object definition when it gets or changes object: the solid
// rule (and its place in the collision tree), visibility, persistence and sprite.
void TakeObjectProperties(CInstance* inst, const CObjectDef* def) {
    if (def->flags & OBJDEF_SOLID) {
        inst->flags |= INST_SOLID | INST_BBOX_STALE;
        inst->UpdateCollisionEntry();
    } else {
        inst->flags &= ~INST_SOLID;
        if (!(def->flags & (OBJDEF_HAS_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) &&
            g_InstanceCollisionHooks.removeInstance)
            g_InstanceCollisionHooks.removeInstance(inst);
    }
    auto f = inst->flags;
    f = (def->flags & OBJDEF_VISIBLE) ? f | INST_VISIBLE : f & ~INST_VISIBLE;
    f = (def->flags & OBJDEF_PERSISTENT) ? f | INST_PERSISTENT : f & ~INST_PERSISTENT;
    inst->flags = f;
    inst->SetSpriteIndex(def->sprite);
}
} // namespace

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectLists) {
    object_index = objectIndex == -1 ? 0 : objectIndex;
    CObjectDef* def = Object_Get(object_index);
    if (!def) return; // an index that names no object leaves the instance as it is
    if (object) object->RemoveInstance(this);
    object = def;
    if (addToObjectLists) def->AddInstance(this);
    mask_index = def->mask;
    depth = static_cast<float>(def->depth);
    TakeObjectProperties(this, def);
    flags = (def->flags & OBJDEF_MANAGED) ? flags | INST_MANAGED : flags & ~INST_MANAGED;
    flags |= INST_BBOX_STALE;
    UpdateCollisionEntry();
}

void CInstance::ChangeObject(int32_t objectIndex) {
    g_ObjectChangeList.AddUnique(this);
    flags |= INST_OBJECT_CHANGE_PENDING;
    object_index = objectIndex;
    if (!previousObject) previousObject = object;
    CObjectDef* def = Object_Get(objectIndex);
    object = def;
    if (!def) return;
    mask_index = def->mask;
    TakeObjectProperties(this, def);
    if (physicsObject || def->usesPhysics) RecreatePhysics(Run_CurrentRoom);
    flags |= INST_BBOX_STALE;
    UpdateCollisionEntry();
}

void CInstance::ApplyObjectChange() {
    if (previousObject) previousObject->RemoveInstance(this);
    previousObject = nullptr;
    // A deactivated instance joins its object's lists when it is activated.
    if (object && !(flags & INST_IN_DEACTIVATED_LIST)) object->AddInstance(this);
}

void CInstance::Deactivate() {
    if (!(flags & INST_IN_DEACTIVATED_LIST)) g_PendingActivation.AddUnique(this);
    flags |= INST_DEACTIVATED;
}

void CInstance::Activate() {
    if (flags & INST_IN_DEACTIVATED_LIST) g_PendingActivation.AddUnique(this);
    if (flags & INST_DEACTIVATED) UpdateCollisionEntry();
    flags &= ~INST_DEACTIVATED;
}

void CInstance::SetDeactivated(bool deactivated) {
    if (deactivated) {
        flags |= INST_DEACTIVATED;
    } else {
        if (flags & INST_DEACTIVATED) UpdateCollisionEntry();
        flags &= ~INST_DEACTIVATED;
    }
}

void CInstance::RemoveFromLists() {
    g_PendingActivation.Remove(this);
    g_ObjectChangeList.Remove(this);
    if (g_InstanceCollisionHooks.removeInstance) g_InstanceCollisionHooks.removeInstance(this);
    // A pending object change leaves the instance in the previous object's lists until applied.
    if (previousObject) previousObject->RemoveInstance(this);
    if (object) object->RemoveInstance(this);
    previousObject = nullptr;
    object = nullptr;
}

void CInstance::SetPosition(float nx, float ny) {
    // A skeleton sprite's pose may have moved on even where the instance stands still.
    CSprite* s = Sprite_Get(sprite_index);
    bool skeletal = s && s->kind == SPRITE_KIND_SKELETON && s->skeleton && s->skeleton->data;
    if (skeletal)
        GetSkeletonInstance();
    else if (nx == x && ny == y)
        return;
    flags |= INST_BBOX_STALE;
    x = nx;
    y = ny;
    UpdateCollisionEntry();
}

void CInstance::UpdateDefaultTransformFlag() {
    bool def = image_xscale == 1.0f && image_yscale == 1.0f && image_angle == 0.0f &&
               image_blend == 0xFFFFFF && image_alpha == 1.0f;
    flags = def ? flags | INST_DEFAULT_TRANSFORM : flags & ~INST_DEFAULT_TRANSFORM;
}

namespace {
// The angle and the scales shape the collision box and decide whether the transform is the default.
void SetTransformPart(CInstance* inst, float CInstance::*part, float v) {
    if (v == inst->*part) return;
    inst->*part = v;
    inst->UpdateDefaultTransformFlag();
    inst->flags |= INST_BBOX_STALE;
    inst->UpdateCollisionEntry();
}
} // namespace

void CInstance::SetImageAngle(float v) {
    SetTransformPart(this, &CInstance::image_angle, v);
}

void CInstance::SetImageXScale(float v) {
    SetTransformPart(this, &CInstance::image_xscale, v);
}

void CInstance::SetImageYScale(float v) {
    SetTransformPart(this, &CInstance::image_yscale, v);
}

void CInstance::SetMaskIndex(int32_t v) {
    if (v == mask_index) return;
    flags |= INST_BBOX_STALE;
    mask_index = v;
    UpdateCollisionEntry();
}

void CInstance::SetSpriteIndex(int32_t v) {
    if (v == sprite_index) return;
    lastImageCount = -1.0f;
    sprite_index = v;
    delete skeleton;
    skeleton = nullptr;
    // The animation goes on in the new sprite unless its frame is past the new sprite's frames
    // (no sprite: none). A skeleton sprite counts the frames of its current animation.
    CSprite* sprite = Sprite_Get(v);
    if (sprite && sprite->kind == SPRITE_KIND_SKELETON) GetSkeletonInstance();
    float frames = sprite ? GetImageNumber() : 0.0f;
    if (std::trunc(image_index) >= frames) image_index = 0;
    pendingImageDelta = 0;
    flags |= INST_BBOX_STALE;
    UpdateCollisionEntry();
}

PathTimelineState* CInstance::PathState() {
    if (!pathTimeline) pathTimeline = new PathTimelineState();
    return pathTimeline;
}

// ---------------------------------------------------------------------------------------------
// Speed and direction

namespace {
float SnapToInteger(float v) {
    float r = std::rint(v);
    return std::fabs(v - r) < 0.0001f ? r : v;
}
} // namespace

void CInstance::UpdateSpeedFromComponents() {
    float h = hspeed, v = vspeed;
    float c;
    if (h != 0) {
        c = std::atan2(v, h) * 180.0f / 3.1415927f;
        c = c <= 0 ? -c : 360.0f - c;
    } else {
        c = v > 0 ? 270.0f : v < 0 ? 90.0f : 0.0f;
    }
    if (std::fabs(c - std::rint(c)) < 0.0001f) c = std::rint(c);
    direction = std::fmod(c, 360.0f);
    speed = SnapToInteger(std::sqrt(h * h + v * v));
    flags |= INST_BBOX_STALE;
    UpdateCollisionEntry();
}

void CInstance::UpdateComponentsFromSpeed() {
    float a = direction * 3.1415927f / 180.0f;
    hspeed = SnapToInteger(std::cos(a) * speed);
    vspeed = SnapToInteger(-std::sin(a) * speed);
    flags |= INST_BBOX_STALE;
    UpdateCollisionEntry();
}

void CInstance::SetHSpeed(float v) {
    if (v == hspeed) return;
    hspeed = v;
    UpdateSpeedFromComponents();
}

void CInstance::SetVSpeed(float v) {
    if (v == vspeed) return;
    vspeed = v;
    UpdateSpeedFromComponents();
}

void CInstance::SetSpeed(float v) {
    if (v == speed) return;
    speed = v;
    UpdateComponentsFromSpeed();
}

void CInstance::SetDirection(float v) {
    float d = std::fmod(v, 360.0f);
    if (d < 0) d += 360.0f;
    direction = d;
    UpdateComponentsFromSpeed();
}

// ---------------------------------------------------------------------------------------------
// Skeleton states

namespace {
CSprite* SkeletonSprite(int32_t index) {
    CSprite* s = Sprite_Get(index);
    return (s && s->kind == SPRITE_KIND_SKELETON && s->skeleton && s->skeleton->data) ? s : nullptr;
}
} // namespace

void CInstance::FreeSkeletons() {
    delete skeleton;
    skeleton = nullptr;
    delete maskSkeleton;
    maskSkeleton = nullptr;
}

void CInstance::ValidateSkeletonInstance() {
    CSprite* s = SkeletonSprite(sprite_index);
    // A state made from other data (the sprite was replaced) is no longer valid either.
    if (skeleton && (!s || skeleton->Data() != s->skeleton->data)) {
        delete skeleton;
        skeleton = nullptr;
    }
}

CSkeletonInstance* CInstance::GetSkeletonInstance() {
    ValidateSkeletonInstance();
    if (!skeleton)
        if (CSprite* s = SkeletonSprite(sprite_index)) skeleton = new CSkeletonInstance(s->skeleton);
    return skeleton;
}

CSkeletonInstance* CInstance::GetMaskSkeletonInstance() {
    CSprite* m = mask_index >= 0 ? Sprite_Get(mask_index) : nullptr;
    bool wanted = m && m->collisionKind == SPRITE_COLLISION_SKELETON && m->skeleton && m->skeleton->data;
    if (!wanted) {
        if (maskSkeleton) {
            delete maskSkeleton;
            maskSkeleton = nullptr;
            flags |= INST_BBOX_STALE;
            UpdateCollisionEntry();
        }
        return nullptr;
    }
    if (maskSkeleton && maskSkeleton->Data() == m->skeleton->data) return maskSkeleton;
    delete maskSkeleton;
    maskSkeleton = new CSkeletonInstance(m->skeleton);
    flags |= INST_BBOX_STALE;
    UpdateCollisionEntry();
    return maskSkeleton;
}

CSkeletonInstance* CInstance::GetCollisionSkeleton() {
    if (mask_index >= 0) return GetMaskSkeletonInstance();
    CSprite* s = SkeletonSprite(sprite_index);
    if (!s || s->collisionKind != SPRITE_COLLISION_SKELETON) return nullptr;
    return GetSkeletonInstance();
}

float CInstance::GetCollisionImageIndex(bool consume) {
    if (mask_index >= 0) {
        CSprite* m = Sprite_Get(mask_index);
        if (m && m->collisionKind == SPRITE_COLLISION_SKELETON) return 0;
    }
    if (!consume) return image_index;
    float f = image_index + pendingImageDelta;
    pendingImageDelta = 0;
    return f;
}

float CInstance::GetImageIndex() {
    if (m_kind != OBJECT_KIND_INSTANCE) return 0;
    ValidateSkeletonInstance();
    CSprite* s = Sprite_Get(sprite_index);
    if (!skeleton || !s) return image_index;
    float count =
        s->kind == SPRITE_KIND_SKELETON ? skeleton->GetTrackDurationFrames(s, 0) : (float)s->frameCount;
    if (count > 0 && lastImageCount > 0 && count != lastImageCount) {
        image_index *= count / lastImageCount;
        skeleton->ScaleFrame(count / lastImageCount);
    }
    lastImageCount = count;
    return image_index;
}

float CInstance::GetImageNumber() {
    CSprite* s = Sprite_Get(sprite_index);
    if (!s) return 0;
    if (s->kind == SPRITE_KIND_SKELETON)
        if (CSkeletonInstance* k = GetSkeletonInstance()) return k->GetTrackDurationFrames(s, 0);
    return (float)s->frameCount;
}

void CInstance::CopySkeletonsFrom(const CInstance* source) {
    if (source->skeleton) {
        delete skeleton;
        skeleton = new CSkeletonInstance(*source->skeleton);
    }
    delete maskSkeleton;
    maskSkeleton = source->maskSkeleton ? new CSkeletonInstance(*source->maskSkeleton) : nullptr;
}

void CInstance::CopyFrom(const CInstance* source, bool addToObjectLists) {
    if (object) object->RemoveInstance(this);
    lastImageCount = -1.0f;
    id = source->id;
    sprite_index = source->sprite_index;
    sequenceHead = source->sequenceHead;
    sequenceHeadPrevious = source->sequenceHeadPrevious;
    sequenceSpeedScale = source->sequenceSpeedScale;
    image_index = source->image_index;
    pendingImageDelta = source->pendingImageDelta;
    image_speed = source->image_speed;
    image_xscale = source->image_xscale;
    image_yscale = source->image_yscale;
    image_angle = source->image_angle;
    image_alpha = source->image_alpha;
    image_blend = source->image_blend;
    mask_index = source->mask_index;
    depth = source->depth;
    x = source->x;
    y = source->y;
    xstart = source->xstart;
    ystart = source->ystart;
    xprevious = source->xprevious;
    yprevious = source->yprevious;
    direction = source->direction;
    speed = source->speed;
    friction = source->friction;
    gravity_direction = source->gravity_direction;
    gravity = source->gravity;
    hspeed = source->hspeed;
    vspeed = source->vspeed;
    bbox_left = source->bbox_left;
    bbox_top = source->bbox_top;
    bbox_right = source->bbox_right;
    bbox_bottom = source->bbox_bottom;
    object_index = source->object_index;
    object = source->object;
    if (object && addToObjectLists) object->AddInstance(this);
    for (int k = 0; k < 12; ++k)
        alarm[k] = source->alarm[k];
    // Script variables: strings, arrays and structs are shared with a reference taken.
    if (source->m_varMap) {
        const VariableMap* map = source->m_varMap;
        for (int32_t k = 0; k < map->capacity; ++k) {
            const VariableMapBucket& b = map->buckets[k];
            if (b.hash == 0 || !b.cell) continue;
            RValue* cell = GetMemberRef(b.key);
            if (!cell) continue;
            PushCurrentContainer(this);
            AssignValue(cell, b.cell);
            PopCurrentContainers(1);
        }
    }
    flags = source->flags;
    if (source->pathTimeline) {
        const PathTimelineState* s = source->pathTimeline;
        PathTimelineState* d = PathState();
        d->path_index = s->path_index;
        d->path_position = std::clamp(s->path_position, 0.0f, 1.0f);
        d->path_speed = s->path_speed;
        d->path_scale = s->path_scale;
        d->path_orientation = s->path_orientation;
        d->path_endaction = s->path_endaction;
        d->path_positionprevious = s->path_positionprevious;
        d->timeline_index = s->timeline_index;
        d->timelinePositionPrevious = s->timelinePositionPrevious;
        d->timeline_position = s->timeline_position;
        d->timeline_speed = s->timeline_speed;
    }
    creationCode = source->creationCode;
    preCreateCode = source->preCreateCode;
    CopySkeletonsFrom(source);
    layer = source->layer;
    if (flags & INST_BBOX_STALE) UpdateCollisionEntry();
}

const char* Instance_ObjectName(const CInstance* instance) {
    return instance && instance->object ? instance->object->name : nullptr;
}

// A with walk asks for the line of an instance's position ahead: x and y lie in it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CInstance, x) / 64 == kInstancePositionLine / 64 &&
                  offsetof(CInstance, y) / 64 == kInstancePositionLine / 64,
              "x and y lie in the line the with walk asks for ahead");
#pragma GCC diagnostic pop

void Instance_Release(CInstance* instance) {
    static_assert(sizeof(CInstance) >= sizeof(ZPObjectBase));
    void* memory = instance;
    // The links that reached the instance now reach what is left of it: static_set's loop check
    // must still know that they did.
    const uint32_t inherited = instance->m_flags & OBJ_FLAG_INHERITED;
    instance->~CInstance(); // leaves the collector's table, gray list and remembered sets
    auto* former = ::new (memory) ZPObjectBase(0, DEFAULT_MEMBER_KIND);
    former->m_flags = OBJ_FLAG_FORMER_INSTANCE | inherited;
    former->EnterCollector();
    // The values that lead here were never seen by a write barrier as leading to a young object: only
    // a collection of every generation may decide that nothing does. One under way keeps it.
    if (g_GCGenerational) GCEnterOldest(former);
    former->m_lastMarkFrame = g_GCMarkEpoch;
}
