/*
 * Creates, copies, changes, destroys, counts, finds, activates and deactivates room instances, and
 * registers the script builtins for this. The handlers decode their arguments and then mostly call
 * shared functions that work on the instance lists of Run_CurrentRoom. Instance flags carry the
 * state between steps: they keep a destruction from running its events twice, hold it back during
 * rollback, and tell live instances from destroyed or deactivated ones. Where events or list moves
 * could disturb a walk, the targets are usually collected first.
 */
#include "Files/Function/Function_Game_Instance.h"
#include <cmath>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Run/Run_Body.h"
#include "Files/Variable/Variable_Builtin.h"
#include "multiplayer/Rollback_Managed.h"

namespace {

// Covers destruction that is done or still waiting. Deactivation is left out, so the activation
// code can test for it separately.
constexpr uint32_t DEAD = INST_DESTROYED | INST_DESTROY_PENDING;

// One set bit of INST_SKIP_MASK is enough to rule an instance out; DeactivatedOnly tests the same
// mask for the deactivated bit alone.
bool Live(const CInstance* i) {
    return (i->flags & INST_SKIP_MASK) == 0;
}

// A reference is reduced to its index, so the callers see one number: -1 self, -2 other, -3 all,
// an object index below 100000, or an instance id from 100000 up.
int32_t TargetArg(RValue* args, int i) {
    if (args[i].Kind() == KIND_REF) return RefValueIndex(&args[i]);
    return ArgInt32(args, i);
}

// No instance is reported as the plain real -4, not as a reference.
void ReturnInstance(RValue& result, CInstance* i) {
    if (i)
        InitRefValue(&result, REF_INSTANCE, i->id);
    else
        InitReal(&result, -4);
}

constexpr int32_t kRefLayerType = 0x8000006;

// The exact index is compared first, so a match does not depend on i->object, which may be null;
// descendants need the definition.
bool IsOfObject(const CInstance* i, int32_t objectIndex) {
    return i->object_index == objectIndex || (i->object && i->object->IsDescendantOf(objectIndex));
}

} // namespace

// ---- Creation ------------------------------------------------------------------------------------

void Instance_ApplyStructVariables(CInstance* instance, ZPObjectBase* st) {
    if (!st || !st->m_varMap) return;
    VariableMap* map = st->m_varMap;
    // Walks the whole capacity, since used buckets may lie anywhere among empty ones (hash 0).
    // Unset values are passed over, leaving the instance's own value in place.
    for (int32_t k = 0; k < map->capacity; ++k) {
        const VariableMapBucket& b = map->buckets[k];
        if (b.hash == 0 || !b.cell || b.cell->Kind() == KIND_UNSET) continue;
        // Zeroed before CopyValue writes to it. The local copy is released after the assignment,
        // so each pass cleans up after itself.
        RValue v;
        v.v64 = 0;
        CopyValue(&v, b.cell);
        SetVariableOnTarget(instance, b.key, WholeValueIndex, &v);
        FreeValue(&v);
    }
}

// The events of a new instance: PreCreate, the struct's variables, Create.
static CInstance* RunCreationEvents(CInstance* i, ZPObjectBase* st) {
    // Takes a null instance, so callers can hand over the room's result unchecked.
    if (!i) return nullptr;
    // The struct's variables come after PreCreate, so they override what it set, and before
    // Create, so that event can already read them. INST_CREATED is set only once all three steps
    // are done.
    PerformInstanceEvent(i, i, EVENT_PRECREATE, 0);
    Instance_ApplyStructVariables(i, st);
    PerformInstanceEvent(i, i, EVENT_CREATE, 0);
    i->flags |= INST_CREATED;
    return i;
}

static bool CheckObjectToCreate(int32_t objectIndex) {
    if (Object_Exists(objectIndex)) return true;
    RaiseScriptError("Creating instance for non-existing object: %d", objectIndex);
    return false;
}

// Without a current room the result is null and no error is raised; a bad object index does raise
// one. The depth is passed on as a float, so integers beyond 2^24 in size may be rounded.
CInstance* Instance_CreateDepth(int32_t objectIndex, float x, float y, int32_t depth, ZPObjectBase* st) {
    CRoom* room = Run_CurrentRoom;
    if (!room || !CheckObjectToCreate(objectIndex)) return nullptr;
    return RunCreationEvents(room->CreateInstanceAtDepth(x, y, (float)depth, objectIndex), st);
}

// The object is checked before the layer is looked up; findLayer reports a missing layer itself.
template <typename FindLayer>
static CInstance* CreateOnLayer(int32_t objectIndex, float x, float y, ZPObjectBase* st,
                                FindLayer findLayer) {
    if (!CheckObjectToCreate(objectIndex)) return nullptr;
    CRoom* room = Run_CurrentRoom;
    CLayer* layer = findLayer(room);
    if (!layer) return nullptr;
    return RunCreationEvents(room->CreateInstanceOnLayer(x, y, layer, objectIndex), st);
}

// An unknown layer id only prints to the console, while an unknown layer name raises a script
// error. Both give null.
CInstance* Instance_CreateLayer(int32_t objectIndex, float x, float y, int32_t layerId, ZPObjectBase* st) {
    return CreateOnLayer(objectIndex, x, y, st, [layerId](CRoom* room) {
        CLayer* layer = Layer_FindById(room, layerId);
        if (!layer) DebugConsole->Output("Specified layer does not exist\n");
        return layer;
    });
}

CInstance* Instance_CreateLayerNamed(int32_t objectIndex, float x, float y, const char* layerName,
                                     ZPObjectBase* st) {
    return CreateOnLayer(objectIndex, x, y, st, [layerName](CRoom* room) {
        CLayer* layer = Layer_FindByName(room, layerName);
        if (!layer)
            RaiseScriptError("instance_create_layer :: specified layer \"%s\" does not exist",
                             layerName ? layerName : "");
        return layer;
    });
}

// ---- Destruction and change ----------------------------------------------------------------------

void Instance_DestroyWithEvents(CInstance* i) {
    if (i->Kind() != OBJECT_KIND_INSTANCE) {
        RaiseScriptError("not an instance");
        return;
    }
    if (i->flags & INST_DESTROY_EVENT_RUN) return;
    // Set before the events: a Destroy event that destroys its own instance again does nothing.
    i->flags |= INST_DESTROY_EVENT_RUN;
    // Both events run before the instance is marked destroyed. cleanUpDone records that CleanUp
    // has run, so the event-less path in DestroyInstancesOfTarget does not run it again.
    PerformInstanceEvent(i, i, EVENT_DESTROY, 0);
    PerformInstanceEvent(i, i, EVENT_CLEANUP, 0);
    i->cleanUpDone = true;
    Instance_MarkDestroyed(i);
}

// Goes up once per instance, when INST_DESTROY_PENDING is first set; repeated requests for the
// same instance do not count.
int32_t g_PendingDestroyCount = 0;

// Destroys what the target names, or only marks it while a rollback session runs. With immediate
// set, managed instances are destroyed at once too. Without executeEvents the Destroy event is
// skipped but CleanUp still runs.
void DestroyInstancesOfTarget(CInstance* self, CInstance* other, int32_t target, bool executeEvents,
                              bool immediate) {
    // Collected before anything is destroyed, because the events run below may create, destroy or
    // change instances while the iterator would still be walking them.
    std::vector<CInstance*> victims;
    InstanceIterator it;
    for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next())
        victims.push_back(i);
    for (CInstance* i : victims) {
        // This check goes by the object definition's flag, while the deferral below goes by the
        // instance's own INST_MANAGED flag.
        if (i->object && (i->object->flags & OBJDEF_MANAGED) && ManagedObjectLock_Held())
            RaiseScriptError("Unable to destroy managed object during draw or destroy event and before the "
                             "rollback start event.");
        // Tested here rather than while collecting, since an earlier victim's events may have
        // destroyed or deactivated this one.
        if (i->flags & (INST_DESTROYED | INST_DEACTIVATED)) continue;
        if (!immediate && (i->flags & INST_MANAGED) && IsRollbackRunning()) {
            // The rollback session settles the destruction once the frame is confirmed.
            if (!(i->flags & INST_DESTROY_PENDING)) {
                // The first request decides: a later one finds the flag set and leaves the
                // recorded frame and the choice about events as they are.
                i->flags |= INST_DESTROY_PENDING;
                ++g_PendingDestroyCount;
                i->rollbackDestroyFrame = GetRollbackFrame();
                i->flags =
                    executeEvents ? i->flags | INST_DESTROY_RUNS_EVENT : i->flags & ~INST_DESTROY_RUNS_EVENT;
            }
            continue;
        }
        if (executeEvents) {
            Instance_DestroyWithEvents(i);
        } else {
            // An instance whose CleanUp has already run is only marked as destroyed.
            if (!i->cleanUpDone) PerformInstanceEvent(i, i, EVENT_CLEANUP, 0);
            i->cleanUpDone = true;
            Instance_MarkDestroyed(i);
        }
    }
}

void Instance_ChangeTo(CInstance* i, int32_t objectIndex, bool perf) {
    if (!Object_Exists(objectIndex)) {
        RaiseScriptError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    // The kind is checked before the object index is read: another kind of object has no such field.
    if (i->Kind() != OBJECT_KIND_INSTANCE) {
        RaiseScriptError("not an instance");
        return;
    }
    // Changing to the same object does nothing, and with perf set no events run either.
    if (objectIndex == i->object_index) return;
    if (!perf) {
        i->ChangeObject(objectIndex);
        return;
    }
    // Destroy and CleanUp run while the instance still has its old object, PreCreate and Create
    // after the switch. If destruction has already started the first pair is skipped, so a change
    // made from within that Destroy event does not run it again.
    if (!(i->flags & INST_DESTROY_EVENT_RUN)) {
        PerformInstanceEvent(i, i, EVENT_DESTROY, 0);
        PerformInstanceEvent(i, i, EVENT_CLEANUP, 0);
    }
    i->ChangeObject(objectIndex);
    PerformInstanceEvent(i, i, EVENT_PRECREATE, 0);
    PerformInstanceEvent(i, i, EVENT_CREATE, 0);
}

// ---- Counting and finding ------------------------------------------------------------------------

int32_t Instance_Count(int32_t target) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return 0;
    int32_t n = 0;
    // The count for -3 comes from the active list alone.
    if (target == -3) {
        for (CInstance* i = room->active.first; i; i = i->roomNext)
            n += Live(i);
        return n;
    }
    // An id names at most one instance, so the answer is 1 or 0 without a walk.
    if (target >= 100000) {
        CInstance* i = FindInstanceById(target);
        return i && Live(i) ? 1 : 0;
    }
    CObjectDef* d = Object_Get(target);
    if (!d) return 0;
    // Instances waiting for an object change are skipped here and counted from g_ObjectChangeList
    // below. One with a pending change therefore counts once, under the object it has at that
    // moment or an ancestor of it, whichever object's list it still sits in.
    for (InstanceListNode* node = d->allInstances.first; node; node = node->next)
        n += Live(node->instance) && !(node->instance->flags & INST_OBJECT_CHANGE_PENDING);
    for (int32_t k = 0; k < g_ObjectChangeList.count; ++k) {
        CInstance* i = g_ObjectChangeList.items[k];
        n += Live(i) && IsOfObject(i, target);
    }
    // Adds instances queued for activation that are flagged as still in the deactivated list. The
    // flag test leaves out queue entries that are no longer there.
    for (int32_t k = 0; k < g_PendingActivation.count; ++k) {
        CInstance* i = g_PendingActivation.items[k];
        n += Live(i) && (i->flags & INST_IN_DEACTIVATED_LIST) && IsOfObject(i, target);
    }
    return n;
}

// Measures from the given point to each instance's x, y position, not to its box. Only -3 and
// object indexes are searched; -1, -2 and instance ids give null.
static CInstance* NearestOrFurthest(float x, float y, int32_t target, bool nearest) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return nullptr;
    CInstance* best = nullptr;
    // The furthest search starts at -1 so that an instance at distance 0 can still win.
    float bestD = nearest ? 3.4028235e38f : -1.0f;
    auto consider = [&](CInstance* i) {
        if (!Live(i)) return;
        // Squared distances order the same way and save the root: from (0,0), instances at (3,4)
        // and (6,8) give 25 and 100. The strict comparison leaves a tie with the instance met
        // first.
        float d = (i->x - x) * (i->x - x) + (i->y - y) * (i->y - y);
        if (nearest ? d < bestD : d > bestD) {
            bestD = d;
            best = i;
        }
    };
    if (target == -3) {
        for (CInstance* i = room->active.first; i; i = i->roomNext)
            consider(i);
    } else if (target >= 0 && target < 100000) {
        if (CObjectDef* d = Object_Get(target))
            for (InstanceListNode* node = d->allInstances.first; node; node = node->next)
                consider(node->instance);
    }
    return best;
}

CInstance* Instance_Nearest(float x, float y, int32_t target) {
    return NearestOrFurthest(x, y, target, true);
}
CInstance* Instance_Furthest(float x, float y, int32_t target) {
    return NearestOrFurthest(x, y, target, false);
}

// ---- Activation ----------------------------------------------------------------------------------

namespace {

// Written by SetRegion and read by OutsideRegionBox and the region handlers, so SetRegion must run
// first in each of them. Every region call overwrites the values.
float g_RegionX1, g_RegionY1, g_RegionX2, g_RegionY2;
bool g_RegionInside;

// The room's live (or deactivated-only) instances, walked afresh: activation and destruction change
// them from many places, so nothing is kept between calls.
std::vector<CInstance*> ActiveInstances() {
    std::vector<CInstance*> out;
    CRoom* room = Run_CurrentRoom;
    if (!room) return out;
    for (CInstance* i = room->active.first; i; i = i->roomNext)
        if (Live(i)) out.push_back(i);
    // F_ActivateAll clears the deactivated flag and queues the instance without moving it between
    // the lists itself. While the queue is not empty, live instances are therefore looked for in
    // the deactivated list too.
    if (g_PendingActivation.count > 0)
        for (CInstance* i = room->deactivated.first; i; i = i->roomNext)
            if (Live(i)) out.push_back(i);
    return out;
}

// True only if the deactivated bit is the sole skip bit set, so an instance that is also marked by
// another of them is not offered for activation.
bool DeactivatedOnly(const CInstance* i) {
    return (i->flags & (INST_SKIP_MASK)) == INST_DEACTIVATED;
}

std::vector<CInstance*> DeactivatedInstances() {
    std::vector<CInstance*> out;
    CRoom* room = Run_CurrentRoom;
    if (!room) return out;
    // The counterpart of ActiveInstances: while activations are queued, flags and list membership
    // may disagree, so the active list is searched for deactivated instances as well.
    if (g_PendingActivation.count > 0)
        for (CInstance* i = room->active.first; i; i = i->roomNext)
            if (DeactivatedOnly(i)) out.push_back(i);
    for (CInstance* i = room->deactivated.first; i; i = i->roomNext)
        if (DeactivatedOnly(i)) out.push_back(i);
    return out;
}

// The preparation must come before the bbox fields are read. Touching counts as inside: with a
// region from 0 to 100, a bbox_left of 100 is not outside, 101 is.
bool OutsideRegionBox(CInstance* i) {
    Instance_PrepareCollision(i, true);
    return i->bbox_top > g_RegionY2 || g_RegionY1 > i->bbox_bottom || i->bbox_left > g_RegionX2 ||
           g_RegionX1 > i->bbox_right;
}

// Arguments 2 and 3 are width and height: 10, 20, 100, 50 gives x from 10 to 110 and y from 20 to
// 70. Argument 4 chooses whether instances inside or outside are acted on.
void SetRegion(RValue* a) {
    g_RegionX1 = ArgFloat(a, 0);
    g_RegionY1 = ArgFloat(a, 1);
    g_RegionX2 = g_RegionX1 + ArgFloat(a, 2);
    g_RegionY2 = g_RegionY1 + ArgFloat(a, 3);
    g_RegionInside = ArgBool(a, 4);
}

// Runs after a mass deactivation and reverses it for the caller. IsInstanceSelf comes first
// because self may be a struct or the global object, and a destroyed caller is not brought back.
void KeepCallerActive(CInstance* self, bool notme) {
    if (IsInstanceSelf(self) && notme && !(self->flags & DEAD) && (self->flags & INST_DEACTIVATED))
        self->Activate();
}

void F_DeactivateAll(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    for (CInstance* i : ActiveInstances())
        if (Live(i)) i->Deactivate();
    KeepCallerActive(self, ArgBool(a, 0));
}

// Collected first so that Deactivate cannot disturb the iterator. There is no exception for the
// caller: if the target covers it, it is deactivated too.
void F_DeactivateObject(RValue&, CInstance* self, CInstance* other, int, RValue* a) {
    std::vector<CInstance*> found;
    InstanceIterator it;
    for (it.Begin(TargetArg(a, 0), self, other, false); CInstance* i = it.Current(); it.Next())
        found.push_back(i);
    for (CInstance* i : found)
        if (Live(i)) i->Deactivate();
}

void F_DeactivateRegion(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    SetRegion(a);
    // Two booleans that differ select the instance: not outside with inside wanted, or outside
    // with inside not wanted.
    for (CInstance* i : ActiveInstances())
        if (OutsideRegionBox(i) != g_RegionInside) i->Deactivate();
    KeepCallerActive(self, ArgBool(a, 5));
}

void F_ActivateAll(RValue&, CInstance*, CInstance*, int, RValue*) {
    for (CInstance* i : DeactivatedInstances()) {
        g_PendingActivation.Add(i);
        i->SetDeactivated(false);
    }
}

void F_ActivateObject(RValue&, CInstance* self, CInstance* other, int, RValue* a) {
    int32_t target = TargetArg(a, 0);
    // Self and other are resolved directly. Neither has to be deactivated for Activate to be
    // called, unlike an instance named by its id.
    if (target == -1 || target == -2) {
        CInstance* i = target == -1 ? self : other;
        if (IsInstanceSelf(i) && !(i->flags & DEAD)) i->Activate();
        return;
    }
    if (target >= 100000) {
        CInstance* i = FindInstanceById(target);
        if (i && !(i->flags & DEAD) && (i->flags & INST_DEACTIVATED)) i->Activate();
        return;
    }
    // An unknown object index ends here, before the lists are walked.
    if (target != -3 && !Object_Get(target)) return;
    for (CInstance* i : DeactivatedInstances())
        if (target == -3 || IsOfObject(i, target)) i->Activate();
}

void F_ActivateRegion(RValue&, CInstance*, CInstance*, int, RValue* a) {
    SetRegion(a);
    for (CInstance* i : DeactivatedInstances()) {
        bool outside;
        // Without a sprite or mask there is no box to test, so the position stands in as a point.
        // Its edges count as inside, as they do for boxes.
        if (Sprite_Exists(i->sprite_index) || Sprite_Exists(i->mask_index))
            outside = OutsideRegionBox(i);
        else
            outside = i->y > g_RegionY2 || g_RegionY1 > i->y || i->x > g_RegionX2 || i->x < g_RegionX1;
        // The flags are read again because the list is a snapshot and an earlier Activate may have
        // changed this instance.
        if (outside != g_RegionInside && !(i->flags & DEAD) && (i->flags & INST_DEACTIVATED)) i->Activate();
    }
}

// ---- Lifecycle builtins --------------------------------------------------------------------------

// The optional fifth argument of the create functions: a struct whose variables the new instance takes.
ZPObjectBase* StructArg(int argc, RValue* a) {
    // A missing fifth argument is normal and gives null silently; one that is not a struct raises
    // an error.
    if (argc <= 4) return nullptr;
    if (a[4].Kind() == KIND_STRUCT && a[4].pObj) return a[4].pObj;
    RaiseScriptError("argument 5 needs to be a struct");
    return nullptr;
}

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* a) {
    ZPObjectBase* st = StructArg(argc, a);
    CInstance* i = Instance_CreateDepth(TargetArg(a, 3), ArgFloat(a, 0), ArgFloat(a, 1), ArgInt32(a, 2), st);
    // A failed creation returns an instance reference holding -1; the layer version below uses -4.
    InitRefValue(&result, REF_INSTANCE, i ? i->id : -1);
}

void F_InstanceCreateLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* a) {
    ZPObjectBase* st = StructArg(argc, a);
    // A string names the layer; anything else is a layer id (a number or a layer reference).
    CInstance* i =
        a[2].Kind() == KIND_STRING
            ? Instance_CreateLayerNamed(TargetArg(a, 3), ArgFloat(a, 0), ArgFloat(a, 1), ArgString(a, 2), st)
            : Instance_CreateLayer(TargetArg(a, 3), ArgFloat(a, 0), ArgFloat(a, 1),
                                   static_cast<int32_t>(ArgRef(a, 2, kRefLayerType, true)), st);
    InitRefValue(&result, REF_INSTANCE, i ? i->id : -4);
}

void F_InstanceCopy(RValue& result, CInstance* self, CInstance*, int, RValue* a) {
    CRoom* room = Run_CurrentRoom;
    if (!room) {
        InitReal(&result, -1);
        return;
    }
    if (!IsInstanceSelf(self)) {
        RaiseScriptError("instance_copy : source is not an instance");
        InitReal(&result, -1);
        return;
    }
    // The id is taken before anything is allocated, so running out of ids leaves nothing to
    // release.
    int32_t newId;
    if (!Room_TakeInstanceId(&newId)) {
        InitReal(&result, -1);
        return;
    }
    auto* copy = new CInstance(self->x, self->y, newId, self->object_index, true);
    copy->CopyFrom(self, true);
    // Set again after CopyFrom, so the copy has its own id whatever was taken over from the
    // source.
    copy->id = newId;
    // The copy is placed on the source's layer (else the dynamic layer of its depth) and enters the
    // collision tree as a new entry of its own.
    copy->flags &= ~(INST_ON_LAYER | INST_IN_COLLISION_TREE);
    room->AddCopiedInstance(copy);
    // The events run only after the copy has joined the room, and with no struct, since its
    // variables come from the source.
    if (ArgBool(a, 0)) RunCreationEvents(copy, nullptr);
    InitRefValue(&result, REF_INSTANCE, copy->id);
}

void F_InstanceChange(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    if (!self) return;
    // The kind is checked before the object field is read, because self need not be an instance.
    if (self->Kind() == OBJECT_KIND_INSTANCE && self->object && (self->object->flags & OBJDEF_MANAGED) &&
        ManagedObjectLock_Held())
        RaiseScriptError("Unable to change managed object: %s", ManagedObjectLock.reason);
    Instance_ChangeTo(self, TargetArg(a, 0), ArgBool(a, 1));
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* a) {
    // Called without arguments it destroys the caller with events. It is never immediate, so a
    // managed instance waits while rollback is running.
    int32_t target = argc > 0 ? TargetArg(a, 0) : -1;
    bool events = argc > 1 ? ArgBool(a, 1) : true;
    DestroyInstancesOfTarget(self, other, target, events, false);
}

template <typename Act> void AtPosition(float x, float y, Act act) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    for (CInstance *i = room->active.first, *next; i; i = next) {
        // Read before act runs, since changing or destroying the instance may alter its links.
        next = i->roomNext;
        if (Instance_CollidesWithPoint(i, x, y, true)) act(i);
    }
}

void F_PositionChange(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t obj = TargetArg(a, 2);
    bool perf = ArgBool(a, 3);
    // Checked once before the walk, so a bad index raises a single error, even if no instance lies
    // at the point.
    if (!Object_Exists(obj)) {
        RaiseScriptError("Asking to change into non-existing object: %d", obj);
        return;
    }
    AtPosition(ArgFloat(a, 0), ArgFloat(a, 1), [&](CInstance* i) { Instance_ChangeTo(i, obj, perf); });
}

void F_PositionDestroy(RValue&, CInstance*, CInstance*, int, RValue* a) {
    AtPosition(ArgFloat(a, 0), ArgFloat(a, 1), [](CInstance* i) { Instance_DestroyWithEvents(i); });
}

// instance_exists of one instance named by its id, as a number or an instance reference (what routines
// ask about nearly always): the id's lookup, no walk; the builtin's value kernel. False for every other
// argument, which the routine's walk takes.
bool K_InstanceExists(const RValue* a, double* out) {
    const uint32_t k = a[0].Kind();
    // Returning false means the question was not handled, not that the instance is missing; out is
    // then left untouched.
    if (k != KIND_NUMBER && !(k == KIND_REF && RefValueType(&a[0]) == REF_INSTANCE)) return false;
    const int32_t target = TargetArg(const_cast<RValue*>(a), 0); // a number or a reference: only read
    if (target < 100000) return false;
    const CInstance* i = FindInstanceById(target);
    *out = i && Live(i) ? 1 : 0;
    return true;
}

void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int, RValue* a) {
    double one;
    if (K_InstanceExists(a, &one)) {
        InitReal(&result, one);
        return;
    }
    InitReal(&result, 0);
    uint32_t k = a[0].Kind();
    // These hold no target, so they answer 0 without being converted to a number, which the other
    // kinds go through in TargetArg.
    if (k == KIND_UNDEFINED || k == KIND_ARRAY) return;
    if (k == KIND_REF && RefValueType(&a[0]) != REF_INSTANCE && RefValueType(&a[0]) != REF_OBJECT) return;
    const int32_t target = TargetArg(a, 0);
    // An id the kernel leaves (an object's instance reference by id): the id's lookup, no walk.
    if (target >= 100000) {
        const CInstance* i = FindInstanceById(target);
        if (i && Live(i)) InitReal(&result, 1);
        return;
    }
    InstanceIterator it;
    // The first live instance settles the answer; ones that are destroyed or deactivated do not
    // count as existing.
    for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next())
        if (Live(i)) {
            InitReal(&result, 1);
            return;
        }
}

void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int, RValue* a) {
    int32_t t = TargetArg(a, 0);
    // Other and self are answered here because Instance_Count handles only -3, instance ids and
    // object indexes.
    if (t == -2) {
        InitReal(&result, other && IsInstanceSelf(other) && Live(other) ? 1 : 0);
        return;
    }
    if (t == -1) {
        InitReal(&result, IsInstanceSelf(self) && Live(self) ? 1 : 0);
        return;
    }
    InitReal(&result, Instance_Count(t));
}

void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int, RValue* a) {
    int32_t n = ArgInt32(a, 1), count = 0;
    InitReal(&result, -4);
    if (n < 0) return;
    InstanceIterator it;
    for (it.Begin(TargetArg(a, 0), self, other, false); CInstance* i = it.Current(); it.Next()) {
        if (!Live(i)) continue;
        // n counts from 0 over live instances only. With A live, B deactivated and C live, n = 1
        // skips B and returns C; an n past the end leaves the -4 set above.
        if (count++ == n) {
            ReturnInstance(result, i);
            return;
        }
    }
}

void F_InstanceNearest(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    ReturnInstance(result, Instance_Nearest(ArgFloat(a, 0), ArgFloat(a, 1), TargetArg(a, 2)));
}
void F_InstanceFurthest(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    ReturnInstance(result, Instance_Furthest(ArgFloat(a, 0), ArgFloat(a, 1), TargetArg(a, 2)));
}

// Indexes the room's active list directly, without the Live test used by instance_find, and
// returns the id as a plain real rather than a reference.
void F_InstanceIdGet(RValue& result, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&result, -4);
    CRoom* room = Run_CurrentRoom;
    int32_t n = ArgInt32(a, 0);
    if (!room || n < 0 || n >= room->active.count) return;
    CInstance* i = room->active.first;
    for (int32_t k = 0; k < n && i; ++k)
        i = i->roomNext;
    if (i) InitReal(&result, i->id);
}

} // namespace

// The number is the argument count, with -1 for instance_destroy, whose handler supplies defaults
// from argc. The create functions are listed with 4, and StructArg looks at argc before touching a
// fifth.
void RegisterInstanceFunctions() {
    AddBuiltinFunction("instance_create_depth", F_InstanceCreateDepth, 4, false);
    AddBuiltinFunction("instance_create_layer", F_InstanceCreateLayer, 4, false);
    AddBuiltinFunction("instance_copy", F_InstanceCopy, 1, false);
    AddBuiltinFunction("instance_change", F_InstanceChange, 2, false);
    AddBuiltinFunction("instance_destroy", F_InstanceDestroy, -1, false);
    AddBuiltinFunction("position_change", F_PositionChange, 4, false);
    AddBuiltinFunction("position_destroy", F_PositionDestroy, 2, false);
    AddBuiltinFunction("instance_exists", F_InstanceExists, 1, false);
    // F_InstanceExists itself tries this kernel first, so both routes give the same answer for an
    // id.
    SetBuiltinValueKernel(F_InstanceExists, K_InstanceExists);
    AddBuiltinFunction("instance_number", F_InstanceNumber, 1, false);
    AddBuiltinFunction("instance_find", F_InstanceFind, 2, false);
    AddBuiltinFunction("instance_nearest", F_InstanceNearest, 3, false);
    AddBuiltinFunction("instance_furthest", F_InstanceFurthest, 3, false);
    AddBuiltinFunction("instance_id_get", F_InstanceIdGet, 1, false);
    AddBuiltinFunction("instance_deactivate_all", F_DeactivateAll, 1, false);
    AddBuiltinFunction("instance_deactivate_object", F_DeactivateObject, 1, false);
    AddBuiltinFunction("instance_deactivate_region", F_DeactivateRegion, 6, false);
    AddBuiltinFunction("instance_activate_all", F_ActivateAll, 0, false);
    AddBuiltinFunction("instance_activate_object", F_ActivateObject, 1, false);
    AddBuiltinFunction("instance_activate_region", F_ActivateRegion, 5, false);
}
