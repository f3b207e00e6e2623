// Instances: live game objects. A CInstance is a collected script object (kind 1) whose script
// variables live in the base's member storage; its fields below are the built-in variables and the
// runner's bookkeeping. The room creates, lists and frees instances; scripts hold them by id.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Object.h"

class CObjectDef;
class CCode;
class CPhysicsObject;
class CSkeletonInstance;
struct CSequenceInstance;
class CRoom;
struct InstanceListNode;

// Instance flag bits.
constexpr uint32_t INST_DESTROYED = 0x1;
constexpr uint32_t INST_DEACTIVATED = 0x2;
constexpr uint32_t INST_CREATED = 0x4;
constexpr uint32_t INST_BBOX_STALE = 0x8;
constexpr uint32_t INST_VISIBLE = 0x10;
constexpr uint32_t INST_SOLID = 0x20;
constexpr uint32_t INST_PERSISTENT = 0x40;
constexpr uint32_t INST_SKIP_CREATE_ONCE = 0x100; // carried into this room: not created again
constexpr uint32_t INST_PRECISE_COLLISION = 0x200;
constexpr uint32_t INST_ON_LAYER = 0x400;
constexpr uint32_t INST_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INST_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INST_OUTSIDE_ROOM = 0x2000;
constexpr uint32_t INST_DEFAULT_TRANSFORM = 0x4000;
constexpr uint32_t INST_IN_COLLISION_TREE = 0x8000;
constexpr uint32_t INST_IN_SEQUENCE = 0x20000;
constexpr uint32_t INST_OBJECT_CHANGE_PENDING = 0x40000;
constexpr uint32_t INST_IN_DEACTIVATED_LIST = 0x80000;
constexpr uint32_t INST_DESTROY_PENDING = 0x100000;
constexpr uint32_t INST_MANAGED = 0x200000;
constexpr uint32_t INST_DESTROY_RUNS_EVENT = 0x400000;
constexpr uint32_t INST_DRAWN_BY_SEQUENCE = 0x1000000;
// Not live: event phases, collision passes and iteration skip such instances.
constexpr uint32_t INST_SKIP_MASK = INST_DESTROYED | INST_DEACTIVATED | INST_DESTROY_PENDING;

// Path and timeline state, made on first use.
struct PathTimelineState {
    int32_t path_index = -1;
    float path_position = 0;
    float path_positionprevious = 0;
    float path_speed = 0;
    float path_scale = 0;
    float path_orientation = 0;
    int32_t path_endaction = 0;
    float pathOriginX = 0, pathOriginY = 0;
    int32_t timeline_index = -1;
    float timelinePositionPrevious = 0;
    float timeline_position = 0;
    float timeline_speed = 1.0f;
};

// A link of an intrusive list {next, previous, head}; in no list when head is null (then it points
// at itself).
struct InstanceLink {
    InstanceLink* next;
    InstanceLink* prev;
    void* head;
    void Reset() {
        next = prev = this;
        head = nullptr;
    }
};

class CInstance : public ZPObjectBase {
  public:
    CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists);
    ~CInstance() override;
    // An instance's list nodes are its own (listNodes): a copy would share them.
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    uint64_t creationPass = 0;
    CObjectDef* object = nullptr;
    CPhysicsObject* physicsObject = nullptr;
    CSkeletonInstance* skeleton = nullptr;
    CSkeletonInstance* maskSkeleton = nullptr;
    CSequenceInstance* sequence_instance = nullptr;
    uint32_t flags = INST_DRAWN_BY_SEQUENCE;
    int32_t id = 0;
    int32_t object_index = 0;
    int32_t sprite_index = -1;
    float sequenceHead = 0;
    float sequenceHeadPrevious = 0;
    float sequenceSpeedScale = 1.0f;
    float image_index = 0;
    float pendingImageDelta = 0;
    float image_speed = 1.0f;
    float image_xscale = 1.0f, image_yscale = 1.0f;
    float image_angle = 0;
    float image_alpha = 1.0f;
    uint32_t image_blend = 0xFFFFFF;
    float x = 0, y = 0;
    float xstart = 0, ystart = 0;
    float xprevious = 0, yprevious = 0;
    float direction = 0;
    float speed = 0;
    float friction = 0;
    float gravity_direction = 270.0f;
    float gravity = 0;
    float hspeed = 0, vspeed = 0;
    float bbox_left = 0, bbox_top = 0, bbox_right = 0, bbox_bottom = 0;
    int32_t alarm[12];
    int32_t rollbackDestroyFrame = -1;
    int32_t rollbackFrame2 = -1;
    PathTimelineState* pathTimeline = nullptr;
    CCode* creationCode = nullptr;
    CCode* preCreateCode = nullptr;
    CObjectDef* previousObject = nullptr;
    int32_t layer = -1;
    int32_t mask_index = -1;
    int16_t mouseState = 2;
    CInstance* roomNext = nullptr;
    CInstance* roomPrev = nullptr;
    // The nodes of the object instance lists that hold this instance, chained (see InstanceList).
    InstanceListNode* listNodes = nullptr;
    InstanceLink checkLink;
    InstanceLink staleBoxLink;
    float depth = 0;
    float lastImageCount = -1.0f;
    int32_t collisionPass = -1;
    // Frame-offset accumulator of the animation step (grows by the frame count at each wrap).
    float imageOffsetAccumulator = 0;
    // CleanUp has been sent: removal does not send it again.
    bool cleanUpDone = false;

    bool IsLive() const { return (flags & INST_SKIP_MASK) == 0; }

    void SetObjectIndex(int32_t objectIndex, bool addToObjectLists);
    void ChangeObject(int32_t objectIndex);
    void ApplyObjectChange();
    void Activate();
    void Deactivate();
    void SetDeactivated(bool deactivated);
    void RemoveFromLists();

    void SetPosition(float nx, float ny);
    void SetHSpeed(float v);
    void SetVSpeed(float v);
    void SetSpeed(float v);
    void SetDirection(float v);
    void UpdateSpeedFromComponents();
    void UpdateComponentsFromSpeed();
    void SetImageAngle(float v);
    void SetImageXScale(float v);
    void SetImageYScale(float v);
    void SetMaskIndex(int32_t v);
    void SetSpriteIndex(int32_t v);
    void UpdateDefaultTransformFlag();
    int32_t GetAlarm(int32_t i) const { return (i >= 0 && i <= 11) ? alarm[i] : -1; }
    void SetAlarm(int32_t i, int32_t v) {
        if (i >= 0 && i <= 11) alarm[i] = v;
    }
    PathTimelineState* PathState(); // made on first use
    // Skeleton states. The sprite's is kept only while sprite_index is a skeleton sprite and made
    // on demand; the mask's exists while the mask sprite collides by skeleton boxes.
    void ValidateSkeletonInstance();
    CSkeletonInstance* GetSkeletonInstance();
    CSkeletonInstance* GetMaskSkeletonInstance();
    // The skeleton whose boxes the instance collides by, or null.
    CSkeletonInstance* GetCollisionSkeleton();
    bool CollidesBySkeleton() { return GetCollisionSkeleton() != nullptr; }
    // The frame collision poses the skeleton at; consuming adds and clears pendingImageDelta.
    float GetCollisionImageIndex(bool consume);
    // image_index and image_number as scripts read them (a skeleton sprite counts its animation's
    // frames; a change of that count rescales image_index).
    float GetImageIndex();
    float GetImageNumber();
    // instance_copy and room copies: takes the source's state, script variables (counted payloads
    // shared), flag word, path and timeline state, code and skeleton copies; the id too (the caller
    // gives the copy its own id back when it needs one).
    void CopyFrom(const CInstance* source, bool addToObjectLists);
    // instance_copy: the copy's skeleton states become copies of the source's.
    void CopySkeletonsFrom(const CInstance* source);
    void FreeSkeletons();
    // Marks the collision bookkeeping of the instance stale (the collision tree hooks in here).
    void UpdateCollisionEntry();
    // Makes the instance's physics body from its object's shape in the room's physics world.
    void CreatePhysicsFromObject(CRoom* room);
    // Destroys an existing body and, when the object uses physics, makes a new one (room start,
    // object change).
    void RecreatePhysics(CRoom* room);
};

// Hooks of the collision tree and physics, installed by those areas when they exist.
struct InstanceCollisionHooks {
    void (*updateEntry)(CInstance* instance);
    void (*removeInstance)(CInstance* instance);
    void (*addInstance)(CInstance* instance);
    void (*destroyPhysics)(CInstance* instance);
};
extern InstanceCollisionHooks g_InstanceCollisionHooks;

// A growable pointer list {items, capacity, count}.
struct PtrList {
    CInstance** items = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    // AddUnique's index of a long list: slot values are item indices + 1 (0 free), open addressing.
    // The first `indexed` items are in it. The list's users may empty it by setting count; the next
    // Add or AddUnique then finds indexed > count and marks the index for making again.
    int32_t* slots = nullptr;
    int32_t slotCapacity = 0;
    int32_t indexed = 0;

    void Init(int32_t initialCapacity = 32);
    void Free();
    // The item's index, appending it when the list does not hold it.
    int32_t AddUnique(CInstance* p);
    void Add(CInstance* p);
    bool Remove(CInstance* p); // keeps order

  private:
    int32_t* FindSlot(const CInstance* p);
    void IndexItems();
};
// The pending-activation list and the object-change (object-membership) list.
extern PtrList g_PendingActivation;
extern PtrList g_ObjectChangeList;

// The instance-by-id map (512 buckets).
void InstanceIdMap_Add(CInstance* instance);
void InstanceIdMap_Remove(CInstance* instance);
// The answers of lately found ids, one entry per id modulo the table's size: a hit is one load where the
// map walks a bucket's chain of separately allocated nodes (routines look the same few hundred instances
// up by id many times a frame). An entry is dropped whenever the map adds or removes a node of its id,
// so it always gives what the map's walk would give; an empty entry holds no instance, and no entry ever
// holds a negative id.
struct InstanceIdMemo {
    int32_t id;
    CInstance* instance;
};
constexpr uint32_t kInstanceIdMemoSize = 1024;
extern InstanceIdMemo g_InstanceIdMemo[kInstanceIdMemoSize];
// The map's walk, which remembers what it finds.
CInstance* FindInstanceByIdInMap(int32_t id);
inline CInstance* FindInstanceById(int32_t id) {
    const InstanceIdMemo& m = g_InstanceIdMemo[static_cast<uint32_t>(id) & (kInstanceIdMemoSize - 1)];
    if (m.id == id && m.instance) return m.instance;
    return FindInstanceByIdInMap(id);
}
// Counts every marking of an instance as destroyed, so a room's walk for destroyed instances is skipped
// while none has been marked since its last one.
extern uint64_t g_InstanceDestroyMarks;
inline void Instance_MarkDestroyed(CInstance* instance) {
    instance->flags |= INST_DESTROYED;
    ++g_InstanceDestroyMarks;
}
// The name of the instance's object definition, or null.
const char* Instance_ObjectName(const CInstance* instance);
// Frees an instance that has left its room and every list. Values elsewhere may still point at it
// (a struct that kept `self`), so its memory becomes an empty object in the collector's care, freed
// once nothing reaches it; such a value reads as no instance.
void Instance_Release(CInstance* instance);
void InstanceIdMap_DeleteAll();
int32_t InstanceIdMap_Count();

// The event pass counter: every phase that walks instances takes one pass number.
extern int64_t g_EventPass;
inline int64_t TakeEventPass() {
    return g_EventPass++;
}

// Number of member slots new instances get (the data file's instance-variable count).
extern uint32_t g_InstanceSlotCount;
