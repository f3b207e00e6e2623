// The garbage collector: generational (five generations), incremental mark and sweep over a table of
// collector slots, with remembered sets fed by a write barrier.
//
// The one rule every piece of runner and game code follows: whenever a reference to an object (a
// struct, method, array holder, instance) is stored into another object, an array or a data
// structure, the store goes through the barrier. The easy ways to do that:
//   - StoreValueInContainer(container, dest, src): assignment into a member/element of `container`;
//   - CurrentContainerScope scope(container): the value-copy routines (CopyValue, AssignValue, ...)
//     report every struct or array they copy while the scope is open;
//   - GCWriteBarrier(container, child) directly, when a raw object pointer is stored.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

class ZPObjectBase;
struct ContainerSet;

constexpr int32_t GC_GENERATIONS = 5;

// Per-generation record.
struct GCGeneration {
    ContainerSet* remembered; // older containers marked as roots when this generation is collected
    ZPObjectBase** roots;     // extra roots pushed at collection start
    int32_t rootCount;
    int32_t rootCapacity;
    int32_t lowestSlot;  // 0x7FFFFFFF when none
    int32_t highestSlot; // -1 when none
    int32_t lastCollectionFrame;
    int32_t referenceMarked;
    int32_t referenceFreed;
    int32_t objectsTouched;
    int32_t objectsCollected;
    float storedRatio;
    int32_t referenceAge;
    int32_t rememberedAge;
    int32_t referenceGeneration;
    int64_t traversalTime; // µs

    static void AddRemembered(int32_t generation, ZPObjectBase* object);
    static void RemoveRemembered(int32_t generation, ZPObjectBase* object);
    static void ExtendSlotRange(int32_t generation, int32_t slot);
};
extern GCGeneration g_GCGenerations[GC_GENERATIONS];

// The table of every collected object, indexed by collector slot.
struct GCObjectTable {
    static int32_t AddObject(ZPObjectBase* object);
    static void RemoveObject(ZPObjectBase* object); // gives the slot back, slot -1
    static ZPObjectBase* Get(int32_t slot);
    static int32_t Capacity();
    static int32_t LiveCount();
};

// Switches and state (main thread).
extern bool g_GCGenerational;   // generational treatment; never turned off by the runner
extern bool g_GCActive;         // gc_enable / gc_is_enabled
extern bool g_GCForce;          // gc_collect: next step is a complete collection
extern bool g_GCMultithread;    // "MultithreadGCOn" / "MultithreadGCOff"
extern bool g_GCThreadUsed;     // copied from g_GCMultithread at the start of each sweep
extern uint32_t g_GCMarkEpoch;  // an object is marked when its last-mark frame equals it
extern int32_t g_GCStepCounter; // "gc_frame"
extern int32_t g_GCPhase;       // 0 idle, 1 marking, 2 abandoned after dispose calls
extern int32_t g_GCNextGeneration;
extern int32_t g_GCLastCollected; // "generation_collected"
extern int32_t g_GCCollecting;
extern int32_t g_GCMarkLimitGeneration;
extern int32_t g_GCMarkedCount; // "objects_touched" of the collection in progress
extern int32_t g_GCSweepLow;    // sweep range [low, high)
extern int32_t g_GCSweepHigh;
extern bool g_GCStatsValid;
extern int64_t g_GCTargetFrameTime; // µs of marking per step (gc_target_frame_time)
extern bool g_GCLoading;            // objects are born in generation 4 while the data file loads
extern bool g_GCHeadless;           // "-headless": GCCollectNow does nothing
// Objects entered in the collector's table (structs, methods, array holders, instances) since the last
// collector step: a collection running over several steps is paced by them, not by the clock alone. An
// array that died with its last reference still waits for a sweep, and what it held for the release after.
extern int32_t g_GCObjectsMade;

// The object system's start at data-file load: the global object (a plain struct of slotCount
// members with the "Object" prototype, born in generation 4 and entered in generation 4's remembered
// set), the global container, and optionally the collector thread.
ZPObjectBase* GCCreateGlobalObject(uint32_t slotCount, bool startThread);

// Where the collection in progress stands (g_GCPhase 1): each stage may take several steps.
enum class GCStage : int32_t { Mark, Dispose, Sweep, Promote };
GCStage GCCurrentStage();
// The collector's own record of that stage (kStageFinish between a promotion and the collection's end),
// read in place by the barrier's inline tests.
enum GCStageIndex : int32_t { kStageMark, kStageDispose, kStageSweep, kStagePromote, kStageFinish };
extern GCStageIndex g_GCStage;

// One collector step; -1 is the per-frame call, 0..4 restarts a complete collection of that age.
void GCFrameStep(int32_t generation);
void GCCollect(int32_t generation, int32_t frame, bool restart);
void GCCollectNow();
void GCReset();
void GCShutdown();
// The generation objects are born in. Inline, as is ExtendSlotRange: every object made asks for both.
inline int32_t GCAllocGeneration() {
    return g_GCLoading ? 4 : 0;
}
inline void GCGeneration::ExtendSlotRange(int32_t generation, int32_t slot) {
    GCGeneration& g = g_GCGenerations[generation];
    if (slot < g.lowestSlot) g.lowestSlot = slot;
    if (slot > g.highestSlot) g.highestSlot = slot;
}
void GCRemoveFromRememberedSets(ZPObjectBase* object);
// Puts an object into the oldest generation after loading (what a freed instance leaves), counted so
// that a collection of every generation follows once many have come.
void GCEnterOldest(ZPObjectBase* object);
// Frees the collector's scratch lists (gray list, mark bitmap, hand-over arrays) while it is idle;
// they grow back on the next collection.
void GCReleaseWorkingStorage();

// The barrier. The inline part rejects the common no-op cases without a call.
void GCWriteBarrierSlow(ZPObjectBase* container, ZPObjectBase* child);
// While a collection runs, on the main thread: whether a store of a child of generation xg into a container
// no older than it has nothing for the barrier to record. Outside the promotion (whose generations are the
// walk's, not the ones the objects hold), a child older than the generation being collected is never
// queued by the collection's marking, and only a child of generation 0 made during it leaves its
// container among the young holders; no generation below the container's is younger than the child, so
// no remembered set takes the container either. So the barrier would return without doing anything.
[[gnu::always_inline]] inline bool GCCollectionStoreRecordsNothing(int32_t xg) {
    return g_GCStage != kStagePromote && xg > g_GCCollecting && xg > 0;
}
inline void GCWriteBarrier(ZPObjectBase* container, ZPObjectBase* child) {
    if (container != nullptr && child != nullptr) GCWriteBarrierSlow(container, child);
}
// Reports the object a value refers to (struct, accessor or array holder), if any.
void GCWriteBarrierValue(ZPObjectBase* container, const RValue* value);

// The current-container stack: names the container the value-copy routines report stores into. Pushing
// and popping are inline: every member write and every `new` brackets itself with them.
extern ZPObjectBase** g_ContainerStack;
extern int32_t g_ContainerDepth;
extern int32_t g_ContainerCapacity;
void PushCurrentContainerGrowing(ZPObjectBase* container); // the push when the stack is full
inline void PushCurrentContainer(ZPObjectBase* container) {
    if (__builtin_expect(g_ContainerDepth < g_ContainerCapacity, 1))
        g_ContainerStack[g_ContainerDepth++] = container;
    else
        PushCurrentContainerGrowing(container);
}
// Drops count entries (a negative count none), never below empty.
inline void PopCurrentContainers(int count) {
    const int32_t depth = g_ContainerDepth - (count > 0 ? count : 0);
    g_ContainerDepth = depth > 0 ? depth : 0;
}
inline void PopCurrentContainer(int count = 1) {
    PopCurrentContainers(count);
}
// The innermost container, null when none is named. Inline: every call of a global's or a member's method
// reports the method to it.
inline ZPObjectBase* CurrentContainer() {
    return g_ContainerDepth > 0 ? g_ContainerStack[g_ContainerDepth - 1] : nullptr;
}

class CurrentContainerScope {
  public:
    explicit CurrentContainerScope(ZPObjectBase* container) { PushCurrentContainer(container); }
    ~CurrentContainerScope() { PopCurrentContainers(1); }
    CurrentContainerScope(const CurrentContainerScope&) = delete;
    CurrentContainerScope& operator=(const CurrentContainerScope&) = delete;
};

// Assigns src into dest, a member or element of container, with the barrier.
void StoreValueInContainer(ZPObjectBase* container, RValue* dest, const RValue* src);

// Marking.
void GCPushGray(ZPObjectBase* object, bool forced);
void GCMarkObjectOfValue(const RValue* value);
// Queues what a value refers to (array holder, struct, accessor); other kinds need no call.
inline void GCMarkValue(const RValue* value, ZPObjectBase*) {
    uint32_t k = value->Kind();
    if (k == KIND_ARRAY || k == KIND_STRUCT || k == KIND_ACCESSOR) GCMarkObjectOfValue(value);
}
bool GCIsMarked(const ZPObjectBase* object); // marked in the current epoch
// Marks an array holder's items from `from` on: a part of them, the rest queued for later steps.
class GCArrayThing;
void GCMarkArrayItems(GCArrayThing* array, int32_t from);
// Steps 1-3 of an object's Mark: generation and epoch tests, stamping; false when nothing to do.
bool GCMarkBegin(ZPObjectBase* object);
// Drops an object from the gray list (it is being deleted while queued); constant time.
void GCForgetGray(ZPObjectBase* object);
// The objects weak references point to (their holder array exists): entered by the first weak
// reference, left when the references are cleared. Main thread.
void GCNoteWeakTarget(ZPObjectBase* object);
void GCForgetWeakTarget(ZPObjectBase* object);
uint32_t* GCMarkBitmap();
int32_t GCMarkBitmapBits();

// Hooks for roots owned by other areas, set as they start (each may be null): the current room, the layer
// script instance, the camera manager's object and a debugger's watch instance. The runner's own debugger
// leaves the last one null: a watch runs as a context of the interpreter, whose walker holds its self.
extern void* (*g_GCCurrentRoom)();
extern ZPObjectBase* (*g_GCLayerScriptInstance)();
extern ZPObjectBase* (*g_GCCameraManagerObject)();
extern ZPObjectBase* (*g_GCDebugWatchInstance)(); // null: the interpreter's walker holds a watch's self
// Extra root walkers, for values that live outside collected objects (the interpreter's stacks). Each
// is called on every marking step and reports what it holds with GCPushGray(object, true).
using GCRootWalker = void (*)();
void GCAddRootWalker(GCRootWalker walker);
// Called with each object as it leaves the collector's table (it dies, or its memory is about to
// become another object); null while no one asks. The remote debugger forgets the objects it sent.
extern void (*g_GCObjectLeaves)(ZPObjectBase* object);

// Statistics of the last collected generation, for gc_get_stats.
struct GCStats {
    int32_t objectsTouched;
    int32_t objectsCollected;
    int64_t traversalTime;
    int64_t collectionTime;
    int32_t gcFrame;
    int32_t generationCollected; // -1 when the stats are not valid
    int32_t numGenerations;
    int32_t objectsInGeneration[GC_GENERATIONS];
};
GCStats GCGetStats();

// Where the last collector step's time went, by part, in nanoseconds, with the work each part did: what
// the benchmarks read to find the cause of a long step. The remembered sets' roots and the root walkers
// (Roots), marking, releasing what dead objects held (Release), waiting for the collector thread (Wait),
// the dispose pass, the sweep, moving the remembered sets up at the sweep's end (Sets) and the promotion
// walk.
enum class GCPart : int32_t { Roots, Mark, Release, Wait, Dispose, Sweep, Sets, Promote, Count };
struct GCStepTimes {
    int64_t nanos[static_cast<int32_t>(GCPart::Count)];
    int32_t marked;   // objects marked
    int32_t released; // decref entries released
    int32_t swept;    // slots the sweep passed
    int32_t freed;    // dead objects the sweep took out
    int32_t promoted; // slots the promotion walk passed
    int32_t moved;    // objects the promotion moved to another slot
};
extern GCStepTimes g_GCStepTimes;
