#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------------------------
// State

bool g_GCGenerational = true;
bool g_GCActive = true;
bool g_GCForce = false;
bool g_GCMultithread = true;
bool g_GCThreadUsed = true;
uint32_t g_GCMarkEpoch = 1;
int32_t g_GCStepCounter = 0;
int32_t g_GCPhase = 0;
int32_t g_GCNextGeneration = 0;
int32_t g_GCLastCollected = 0;
int32_t g_GCCollecting = 0;
GCStageIndex g_GCStage = kStageMark;
int32_t g_GCMarkLimitGeneration = 5;
int32_t g_GCMarkedCount = 0;
int32_t g_GCSweepLow = 0;
int32_t g_GCSweepHigh = 0;
bool g_GCStatsValid = false;
int64_t g_GCTargetFrameTime = 100;
bool g_GCLoading = false;
bool g_GCHeadless = false;
int32_t g_GCObjectsMade = 0;

void* (*g_GCCurrentRoom)() = nullptr;
ZPObjectBase* (*g_GCLayerScriptInstance)() = nullptr;
ZPObjectBase* (*g_GCCameraManagerObject)() = nullptr;
ZPObjectBase* (*g_GCDebugWatchInstance)() = nullptr;

GCGeneration g_GCGenerations[GC_GENERATIONS];
uint8_t* g_GCSlotGeneration = nullptr;
GCStepTimes g_GCStepTimes = {};

namespace {

constexpr int32_t kClockCheckInterval = 32;
constexpr float kBudgetWeight = 3.0f;
constexpr float kBudgetSmoothing = 0.02f;
constexpr double kSurvivorGrowthLimit = 2.0;
constexpr int32_t kCheapObjects = 200;
constexpr int64_t kCheapMicros = 500;
constexpr double kFreedRatioLimit = 4.0;
constexpr double kRelativeRatioLimit = 0.5;
constexpr float kRatioGrowth = 1.1f;
constexpr double kTraversalGrowthLimit = 2.0;
constexpr float kInitialStoredRatio = 4096.0f;
// An older generation is collected once more objects have been promoted into it since its last
// collection than that collection found live, and at least this many: the garbage promoted with the
// survivors is freed before it outgrows what lives.
constexpr int32_t kPromotedFloor = 8192;

// The object table.
struct Table {
    ZPObjectBase** objects = nullptr;
    int32_t capacity = 0;
    int32_t live = 0;
    int32_t hint = 0;
    // While a collection's sweep range is open new objects go outside it, mostly above it, and every
    // object leaving the range lowers the hint into it: a search would pass again, for each new object,
    // every slot above the range that it found taken before (destroying thousands of instances in a frame
    // took seconds). The first slot above the range a search may still find free, for the range (its end
    // and the collection's epoch) it was found in: a slot freed below it goes onto the free stack, which
    // the search takes first.
    int32_t aboveFrom = 0;
    int32_t aboveHigh = -1;
    uint32_t aboveEpoch = 0;
    int32_t* freeStack = nullptr;
    int32_t freeCount = 0;
    int32_t freeCapacity = 0;
};
Table g_Table;

struct GrayEntry {
    ZPObjectBase* object;
    uint8_t forced;
    int32_t from; // > 0: the rest of an array being marked, from this item on
};
GrayEntry* g_Gray = nullptr;
int32_t g_GrayCount = 0;
int32_t g_GrayCapacity = 0;
int32_t g_GrayResume = 0;
// The position of entry 0 counted from the start of the collection: the list drops its processed
// entries when it fills, and an object remembers where its entry went by this count (m_grayIndex).
int32_t g_GrayBase = 0;

int32_t g_Cursor = 0;         // next slot of the dispose pass, the sweep or the promotion walk
int32_t g_SweepSeen = 0;      // marked or occupied slots the sweep has passed
bool g_DisposeCalled = false; // the dispose pass called a method: the collection is abandoned
int32_t g_CompactCursor = 0;  // first slot that may be empty, for compaction
int32_t g_PromoteHigh = -1;   // last slot of the promotion walk
int32_t g_PromoteBelow = 0;   // the walk moves the objects of the generations below this one up one
int32_t g_WalkQuota = 0;      // slots the current walk advances by in each step at least
int32_t g_PromotedInto[GC_GENERATIONS] = {}; // objects moved into each generation since its collection
int32_t g_LiveAfter[GC_GENERATIONS] = {};    // objects the last collection of each generation marked

// Objects that weak references point to, so that a collection can clear the references to its
// dead objects before it frees any of them.
ContainerSet* g_WeakTargets = nullptr;

uint32_t* g_MarkBits = nullptr;
int32_t g_MarkWords = 0;
uint8_t g_ForceMark = 0;
int32_t g_LastLive = -1;
float g_Budget = 0.0f;
// Work (in the steps' units) the collection in progress owes for the objects made since its first step
// (g_GCObjectsMade) and not yet paid by its steps: a step does not stop at its deadline before it has
// paid (at most kDebtStepMost of it), nor does the release of what dead objects held, so that the collector
// frees garbage as fast as the game makes it however short the steps' time is (a busy machine's preemption
// makes a deadline buy less). Dropped when a collection ends: the next one owes only for what is made after
// its start.
int64_t g_Debt = 0;
int32_t g_LiveAtStart = 0;
int32_t g_RememberedAgeNow = 0;
int64_t g_CollectStart = 0;
int64_t g_Deadline = 0;
int64_t g_HardDeadline = 0; // a step stops here short of its budget, once it has paid g_Debt

// The part of the step the clock is running for (g_GCStepTimes), since when.
GCPart g_Part = GCPart::Roots;
int64_t g_PartSince = 0;
int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Charges the time since the last switch to the part that ran, and answers it.
GCPart SwitchPart(GCPart next) {
    const int64_t now = NowNanos();
    g_GCStepTimes.nanos[static_cast<int32_t>(g_Part)] += now - g_PartSince;
    g_PartSince = now;
    const GCPart was = g_Part;
    g_Part = next;
    return was;
}

// Once it has paid what the objects made owe (g_Debt), a step does not go on past this many times its
// target, however far behind it is: the rest waits for the next frames.
constexpr int64_t kStepCeilingFactor = 8;
int64_t StepCeilingMicros() {
    return std::max<int64_t>(g_GCTargetFrameTime, 1) * kStepCeilingFactor;
}
// What an object added costs the collection in progress, in the steps' units: as much as marking two
// objects. The collection does not examine what is made while it runs (that stays young, for the next young
// collection), but the longer it runs the more young garbage waits for it to end.
constexpr int64_t kDebtPerObjectMade = 16;
// What a single step pays at most of that: a frame that made many objects (a level's worth at once) has
// its debt paid by the steps after it, not in one long step. What is left when the collection ends is
// dropped with the rest.
constexpr int64_t kDebtStepMost = 4000 * kDebtPerObjectMade;
// A frame that made millions of objects owes no more than this much to a single step.
constexpr int64_t kDebtCeiling = int64_t{1} << 22;
// The objects the steps' frames make, on average (smoothed as the budget is). A game that makes more
// than kDebtStepMost pays for in every frame, not in a burst (thousands of instances made and destroyed
// each frame, each leaving its remains), outran that fixed share: its garbage grew without end, each
// collection taking longer as it grew. A step pays for up to the average frame's objects as well, which
// keeps pace, while a single frame's burst barely moves the average and is still spread.
float g_MadeAverage = 0.0f;
constexpr float kMadeSmoothing = 0.02f;
int64_t StepDebtMost() {
    return std::max<int64_t>(kDebtStepMost, (int64_t)(g_MadeAverage * (float)kDebtPerObjectMade));
}

void PushFree(int32_t slot) {
    MemGrowArray(g_Table.freeStack, g_Table.freeCapacity, g_Table.freeCount + 1);
    g_Table.freeStack[g_Table.freeCount++] = slot;
}

void InitTable() {
    if (g_Table.objects) return;
    g_Table.capacity = 128;
    g_Table.objects = static_cast<ZPObjectBase**>(AllocMemory(sizeof(ZPObjectBase*) * 128));
    memset(g_Table.objects, 0, sizeof(ZPObjectBase*) * 128);
    g_GCSlotGeneration = static_cast<uint8_t*>(AllocMemory(128));
    memset(g_GCSlotGeneration, 0, 128);
    for (int32_t i = 127; i >= 0; --i)
        PushFree(i);
}

void InitGenerations() {
    static bool done = false;
    if (done) return;
    done = true;
    for (GCGeneration& g : g_GCGenerations) {
        g = GCGeneration{};
        g.remembered = ContainerSet::Create(16);
        g.lowestSlot = 0x7FFFFFFF;
        g.highestSlot = -1;
        g.lastCollectionFrame = -1;
        g.storedRatio = kInitialStoredRatio;
    }
}

bool InSweepRange(int32_t slot) {
    return slot >= g_GCSweepLow && slot < g_GCSweepHigh;
}

// Whether the object in a slot was marked by the collection in progress (the bitmap covers the table as
// it was at the step's start; a slot beyond it was not marked).
bool SlotMarked(int32_t slot) {
    return slot >= 0 && slot < g_MarkWords * 32 && ((g_MarkBits[slot >> 5] >> (slot & 31)) & 1u);
}

// An object's generation as the barrier must see it while promotion is spread over steps: the marked
// objects the walk has still to reach count as promoted already. What was made while the collection ran
// and not marked by it stays where it is.
int32_t EffectiveGeneration(const ZPObjectBase* o) {
    int32_t gen = o->Generation();
    const int32_t slot = o->m_gcSlot;
    if (gen < g_PromoteBelow && slot >= g_Cursor && slot <= g_PromoteHigh && SlotMarked(slot)) return gen + 1;
    return gen;
}

// Objects made while a collection runs are not examined by it and stay in generation 0 when it promotes
// what it marked. A store of one into a container that the collection marked or that is older already
// leaves the container here (the barrier sees no older container then, or one whose remembered entries
// the promotion moves up a generation): once the promotion has begun, the container enters the remembered
// sets from generation 0 up to its new one, so that the next young collection finds what it holds.
// A container that dies first leaves this set with the others (GCRemoveFromRememberedSets).
ContainerSet* g_YoungHolders = nullptr;
// The containers lately entered, by address: a constructor's method takes each struct it makes.
constexpr uint32_t kYoungHolderMemoSize = 16;
const ZPObjectBase* g_YoungHolderMemo[kYoungHolderMemoSize] = {};

// Made during the collection in progress and not marked by it: generation 0, outside the range it sweeps
// (everything of generation 0 made before the collection began lies in it, until swept) and unmarked.
bool BornDuringCollection(const ZPObjectBase* x, int32_t xg) {
    return xg == 0 && x->m_gcSlot >= 0 && !InSweepRange(x->m_gcSlot) && !SlotMarked(x->m_gcSlot);
}

// A store of x into c that must leave c among the young holders: before the promotion of a collection, x
// made during it and c older or marked (an unmarked container of the range is marked later with what it
// holds then, or dies).
bool NewYoungHolder(const ZPObjectBase* c, const ZPObjectBase* x, int32_t cg, int32_t xg) {
    if (g_GCPhase != 1 || g_GCStage >= kStagePromote || c->m_gcSlot < 0) return false;
    if (cg == 0 && !SlotMarked(c->m_gcSlot)) return false;
    if (!BornDuringCollection(x, xg)) return false;
    return g_YoungHolderMemo[HashPtr(c) & (kYoungHolderMemoSize - 1)] != c;
}

void NoteYoungHolder(ZPObjectBase* c) {
    if (!g_YoungHolders) g_YoungHolders = ContainerSet::Create(16);
    c->m_flags |= OBJ_FLAG_REMEMBERED;
    if (!g_YoungHolders->Contains(c)) g_YoungHolders->Insert(c, c);
    g_YoungHolderMemo[HashPtr(c) & (kYoungHolderMemoSize - 1)] = c;
}

void ForgetYoungHolders() {
    if (g_YoungHolders) g_YoungHolders->Clear();
    std::fill(std::begin(g_YoungHolderMemo), std::end(g_YoungHolderMemo), nullptr);
}

// At the promotion's start, after the remembered sets have moved up: each young holder enters the sets
// from generation 0 up to below its generation after the promotion.
void RememberYoungHolders() {
    if (g_YoungHolders)
        g_YoungHolders->ForEach([](ZPObjectBase* o) {
            const int32_t gen = EffectiveGeneration(o);
            for (int32_t k = 0; k < gen; ++k)
                GCGeneration::AddRemembered(k, o);
        });
    ForgetYoungHolders();
}

// Empties the gray list; the objects still queued lose their gray flag.
void ClearGrayList() {
    for (int32_t i = g_GrayResume; i < g_GrayCount; ++i)
        if (g_Gray[i].object) g_Gray[i].object->m_flags &= ~OBJ_FLAG_GRAY;
    g_GrayCount = g_GrayResume = g_GrayBase = 0;
}

// Only a call off the main thread has something to report: the main thread's check costs no call.
void CheckMain(const char* text) {
    if (!IsMainThread()) CheckMainThread(text);
}

GCRootWalker g_RootWalkers[8];
int32_t g_RootWalkerCount = 0;

void QueueRoot(ZPObjectBase* o, int32_t g) {
    if (!o) return;
    g_ForceMark = 1;
    if (o->Generation() == g)
        g_RememberedAgeNow = std::max(g_RememberedAgeNow, (int32_t)g_GCMarkEpoch - o->m_creationFrame);
    GCPushGray(o, true);
}

void ResizeBitmap(bool clearAll) {
    int32_t words = (g_Table.capacity + 31) / 32;
    if (words > g_MarkWords) {
        g_MarkBits = static_cast<uint32_t*>(
            MemRealloc(g_MarkBits, sizeof(uint32_t) * (size_t)words, __FILE__, __LINE__));
        memset(g_MarkBits + g_MarkWords, 0, sizeof(uint32_t) * (size_t)(words - g_MarkWords));
        g_MarkWords = words;
    }
    if (clearAll && g_MarkBits) memset(g_MarkBits, 0, sizeof(uint32_t) * (size_t)g_MarkWords);
}

bool BitSet(int32_t slot) {
    return (g_MarkBits[slot >> 5] >> (slot & 31)) & 1u;
}

// A plain struct's "dispose" property, when it is a callable struct value (main-thread freeing).
bool GetDisposeProperty(ZPObjectBase* o, RValue* out) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = KIND_UNSET;
    if (o->m_kind != OBJECT_KIND_STRUCT || o->m_slots) return false;
    static int32_t disposeId = -1; // looked up until the name exists
    if (disposeId < 0) disposeId = Variable_FindId("dispose");
    if (disposeId < 0) return false;
    GetObjectProperty(o, out, "dispose");
    if (out->Kind() == KIND_STRUCT && IsCallableValue(out)) return true;
    DestroyValue(out);
    return false;
}

void CallDispose(ZPObjectBase* o, const RValue* method) {
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = KIND_UNDEFINED;
    InvokeMethodOnSelf(o, &result, method, 0, nullptr);
    DestroyValue(&result);
}

} // namespace

// Named in the header: CurrentContainer reads them inline.
ZPObjectBase** g_ContainerStack = nullptr;
int32_t g_ContainerDepth = 0;
int32_t g_ContainerCapacity = 0;

// ---------------------------------------------------------------------------------------------
// Object table

namespace {
int32_t AddObjectGeneral(ZPObjectBase* object);
}

int32_t GCObjectTable::AddObject(ZPObjectBase* object) {
    // The usual cases first, on the main thread with room in the table beside the sweep range: the free
    // slot on top of the stack (what the loop below takes first), or with none kept there (a compaction
    // left the free slots after its cursor) the first empty slot from the hint on when it is the hint or
    // the one after it (what the scan below finds first); either outside the sweep range.
    if (IsMainThread()) {
        const int32_t free = g_Table.freeCount, lo = g_GCSweepLow, hi = g_GCSweepHigh, cap = g_Table.capacity;
        int32_t s = free > 0 ? g_Table.freeStack[free - 1] : g_Table.hint;
        if (free == 0 && static_cast<uint32_t>(s) < static_cast<uint32_t>(cap) && g_Table.objects[s]) ++s;
        if (g_Table.live < cap - (hi > lo ? hi - lo : 0) && (s < lo || s >= hi) &&
            static_cast<uint32_t>(s) < static_cast<uint32_t>(cap) && !g_Table.objects[s]) {
            g_Table.freeCount = free > 0 ? free - 1 : 0;
            g_Table.objects[s] = object;
            ++g_Table.live;
            ++g_GCObjectsMade;
            g_Table.hint = s;
            object->m_gcSlot = s;
            g_GCSlotGeneration[s] = 0;
            return s;
        }
    }
    return AddObjectGeneral(object);
}

namespace {
[[gnu::noinline]] int32_t AddObjectGeneral(ZPObjectBase* object) {
    CheckMain("You are allocating a struct/array on a thread - this can also be caused by putting an "
              "object\\array into a data structure (i.e. a ds_map) on a thread");
    InitTable();
    InitGenerations();
    int32_t lo = g_GCSweepLow, hi = g_GCSweepHigh;
    int32_t r = hi > lo ? hi - lo : 0;
    if (g_Table.live >= g_Table.capacity - r) {
        int32_t oldCap = g_Table.capacity;
        int32_t newCap = (oldCap + r) * 3 / 2;
        g_Table.objects = static_cast<ZPObjectBase**>(
            ReallocMemory(g_Table.objects, sizeof(ZPObjectBase*) * (size_t)newCap));
        memset(g_Table.objects + oldCap, 0, sizeof(ZPObjectBase*) * (size_t)(newCap - oldCap));
        g_GCSlotGeneration = static_cast<uint8_t*>(ReallocMemory(g_GCSlotGeneration, (size_t)newCap));
        memset(g_GCSlotGeneration + oldCap, 0, (size_t)(newCap - oldCap));
        g_Table.capacity = newCap;
        for (int32_t i = newCap - 1; i >= oldCap; --i)
            PushFree(i);
    }
    int32_t slot = -1;
    while (g_Table.freeCount > 0) {
        int32_t s = g_Table.freeStack[--g_Table.freeCount];
        if ((s < lo || s >= hi) && s < g_Table.capacity && !g_Table.objects[s]) {
            slot = s;
            break;
        }
    }
    if (slot < 0) {
        int32_t cap = g_Table.capacity, hint = std::clamp(g_Table.hint, 0, cap);
        auto scan = [&](int32_t from, int32_t to) {
            for (int32_t i = from; i < to && slot < 0; ++i)
                if (!g_Table.objects[i] && (i < lo || i >= hi)) slot = i;
        };
        const bool above = r && g_Table.aboveHigh == hi && g_Table.aboveEpoch == g_GCMarkEpoch;
        scan(hint, std::min(cap, r ? lo : cap));
        if (slot < 0) scan(std::max(hint, r ? (above ? std::max(hi, g_Table.aboveFrom) : hi) : 0), cap);
        if (slot < 0) scan(0, r ? std::min(lo, cap) : cap);
        if (slot < 0) scan(r ? hi : 0, std::min(cap, hint));
        if (slot < 0) scan(0, cap);
    }
    if (r && slot >= hi) {
        g_Table.aboveFrom = slot + 1;
        g_Table.aboveHigh = hi;
        g_Table.aboveEpoch = g_GCMarkEpoch;
    }
    g_Table.objects[slot] = object;
    ++g_Table.live;
    ++g_GCObjectsMade;
    g_Table.hint = slot;
    object->m_gcSlot = slot;
    g_GCSlotGeneration[slot] = 0;
    return slot;
}
} // namespace

void (*g_GCObjectLeaves)(ZPObjectBase* object) = nullptr;

void GCObjectTable::RemoveObject(ZPObjectBase* object) {
    if (g_GCObjectLeaves) g_GCObjectLeaves(object);
    int32_t slot = object->m_gcSlot;
    if (slot < 0 || slot >= g_Table.capacity || g_Table.objects[slot] != object) {
        object->m_gcSlot = -1;
        return;
    }
    PushFree(slot);
    // A later object in the slot is not one the collection in progress marked.
    if (slot < g_MarkWords * 32) g_MarkBits[slot >> 5] &= ~(1u << (slot & 31));
    if (slot < g_Table.hint) g_Table.hint = slot;
    --g_Table.live;
    g_Table.objects[slot] = nullptr;
    object->m_gcSlot = -1;
}

ZPObjectBase* GCObjectTable::Get(int32_t slot) {
    return (slot >= 0 && slot < g_Table.capacity) ? g_Table.objects[slot] : nullptr;
}
int32_t GCObjectTable::Capacity() {
    return g_Table.capacity;
}
int32_t GCObjectTable::LiveCount() {
    return g_Table.live;
}

// ---------------------------------------------------------------------------------------------
// Generations and remembered sets

namespace {
// Moves whenever a remembered set changes (an entry added or dropped, a set emptied, moved or rebuilt).
uint32_t g_RememberedSetsVersion = 1;

// Containers the barrier lately entered in the remembered sets of generations [low, high), with the sets'
// version just after, a few by the container's address: while no set has changed since, entering one
// again would find it in each of them and leave every set as it is (none then held more entries than its
// growth threshold, so the insert would not have grown it either). A constructor's method holds the last
// struct it made, so each `new` writes a young struct into the same old method; the game's constructors
// and struct literals take turns, so one entry would be the wrong one nearly every time.
struct RememberedMemo {
    const ZPObjectBase* container = nullptr;
    int32_t low = 0, high = 0;
    uint32_t version = 0;
};
constexpr uint32_t kRememberedMemoSize = 16;
RememberedMemo g_RememberedMemo[kRememberedMemoSize];

RememberedMemo& RememberedMemoOf(const ZPObjectBase* c) {
    return g_RememberedMemo[HashPtr(c) & (kRememberedMemoSize - 1)];
}

[[gnu::always_inline]] inline bool AlreadyRemembered(const ZPObjectBase* c, int32_t low, int32_t high) {
    const RememberedMemo& m = RememberedMemoOf(c);
    return m.container == c && m.version == g_RememberedSetsVersion && low >= m.low && high <= m.high;
}

void NoteRemembered(const ZPObjectBase* c, int32_t low, int32_t high) {
    RememberedMemo& m = RememberedMemoOf(c);
    for (int32_t g = low; g < high; ++g) {
        const ContainerSet* set = g_GCGenerations[g].remembered;
        if (set->count > set->growThreshold) {
            m.container = nullptr;
            return;
        }
    }
    m = {c, low, high, g_RememberedSetsVersion};
}
} // namespace

void GCGeneration::AddRemembered(int32_t generation, ZPObjectBase* object) {
    InitGenerations();
    object->m_flags |= OBJ_FLAG_REMEMBERED;
    ContainerSet* set = g_GCGenerations[generation].remembered;
    // Already there, in a set that would not grow: the insert would leave the set as it is (no set of the
    // collector has a notify hook), so no set changes and the barrier's memos stay good.
    if (set->count <= set->growThreshold && set->Contains(object)) return;
    ++g_RememberedSetsVersion;
    set->Insert(object, object);
}

void GCGeneration::RemoveRemembered(int32_t generation, ZPObjectBase* object) {
    InitGenerations();
    ++g_RememberedSetsVersion;
    object->m_flags &= ~OBJ_FLAG_REMEMBERED_BELOW;
    g_GCGenerations[generation].remembered->Erase(object);
}

void GCEnterOldest(ZPObjectBase* object) {
    object->m_flags &= ~OBJ_FLAG_REMEMBERED_BELOW;
    object->SetGeneration(GC_GENERATIONS - 1);
    GCGeneration::ExtendSlotRange(GC_GENERATIONS - 1, object->m_gcSlot);
    ++g_PromotedInto[GC_GENERATIONS - 1];
}

void GCRemoveFromRememberedSets(ZPObjectBase* object) {
    InitGenerations();
    ++g_RememberedSetsVersion;
    object->m_flags &= ~OBJ_FLAG_REMEMBERED_BELOW;
    // Every set, not only those up to its generation: while promotion is spread over steps the
    // barrier may have entered it one generation above the one it still has.
    for (GCGeneration& g : g_GCGenerations)
        g.remembered->Erase(object);
    if (g_YoungHolders) g_YoungHolders->Erase(object);
    const ZPObjectBase*& memo = g_YoungHolderMemo[HashPtr(object) & (kYoungHolderMemoSize - 1)];
    if (memo == object) memo = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Barrier and container stack

bool GCIsMarked(const ZPObjectBase* o) {
    return o->m_lastMarkFrame == g_GCMarkEpoch;
}

namespace {
void WriteBarrierFull(ZPObjectBase* c, ZPObjectBase* x);
void WriteBarrierDuringCollection(ZPObjectBase* c, ZPObjectBase* x);
} // namespace

// A store that leaves the barrier nothing to do is told here before the full barrier's frame is set up:
// the object is queued only while marking runs and finds it unmarked in the generations being collected,
// and a container is remembered only when it is older than the object and not remembered for its
// generations already (a new struct taking its prototype, a young struct taking a young one, a
// constructor's method taking each struct it makes). While promotion is spread over steps generations
// are the walk's (the full barrier's); off the main thread the full barrier runs, to report the store.
//
// Between collections (the usual case) only the generations and the memo are read, and every call left is
// the last thing done: the early return sets up no frame.
void GCWriteBarrierSlow(ZPObjectBase* c, ZPObjectBase* x) {
    if (g_GCStage != kStagePromote && IsMainThread()) {
        if (!g_GCGenerational) return;
        if (g_GCPhase == 1) {
            WriteBarrierDuringCollection(c, x);
            return;
        }
        if (c->m_flags & OBJ_FLAG_REMEMBERED_BELOW) return;
        const int32_t cg = c->Generation(), xg = x->Generation();
        if (cg <= xg || AlreadyRemembered(c, xg, cg)) return;
    }
    WriteBarrierFull(c, x);
}

namespace {
// GCWriteBarrierSlow's test while a collection runs (on the main thread, outside promotion).
[[gnu::noinline]] void WriteBarrierDuringCollection(ZPObjectBase* c, ZPObjectBase* x) {
    const int32_t cg = c->Generation(), xg = x->Generation();
    const bool marking = g_GCStage <= kStageDispose;
    const bool mayQueue = marking && InSweepRange(x->m_gcSlot) && !GCIsMarked(x) && xg <= g_GCCollecting;
    const bool remembered = (c->m_flags & OBJ_FLAG_REMEMBERED_BELOW) || AlreadyRemembered(c, xg, cg);
    if (!mayQueue && (cg <= xg || remembered) && !NewYoungHolder(c, x, cg, xg)) return;
    WriteBarrierFull(c, x);
}
} // namespace

namespace {
[[gnu::noinline]] void WriteBarrierFull(ZPObjectBase* c, ZPObjectBase* x) {
    if (!g_GCGenerational) return;
    CheckMain("You are copying a struct/array to another struct/array or a data structure on a thread");
    bool marking = g_GCPhase == 1 && g_GCStage <= kStageDispose;
    bool queued = false;
    auto youngUnmarked = [&] {
        return InSweepRange(x->m_gcSlot) && !GCIsMarked(x) && x->Generation() <= g_GCCollecting;
    };
    if (marking && youngUnmarked() && (GCIsMarked(c) || !InSweepRange(c->m_gcSlot))) {
        GCPushGray(x, false);
        queued = true;
    }
    int32_t cg = c->Generation(), xg = x->Generation();
    if (g_GCStage == kStagePromote) {
        cg = EffectiveGeneration(c);
        xg = EffectiveGeneration(x);
    }
    if (NewYoungHolder(c, x, cg, xg)) NoteYoungHolder(c);
    if (cg > xg) {
        // The container is remembered, not the object: the collections of the generations from the
        // object's up to below the container's mark it as a root, and so find what it holds then. A
        // remembered object would stay a root after the container let it go, and keep its garbage
        // alive until an older collection.
        if (!AlreadyRemembered(c, xg, cg)) {
            for (int32_t g = xg; g < cg; ++g)
                GCGeneration::AddRemembered(g, c);
            NoteRemembered(c, xg, cg);
        }
        // In every set below its generation now. Not while promotion is spread over steps: the
        // generations are the walk's then, not the ones the object holds.
        if (xg == 0 && g_GCStage != kStagePromote) c->m_flags |= OBJ_FLAG_REMEMBERED_BELOW;
        if (marking && !queued && youngUnmarked()) GCPushGray(x, false);
    }
}
} // namespace

void GCWriteBarrierValue(ZPObjectBase* container, const RValue* value) {
    switch (value->Kind()) {
    case KIND_ARRAY:
        if (value->pArray) GCWriteBarrier(container, ArrayThingObject(value->pArray));
        break;
    case KIND_STRUCT:
    case KIND_ACCESSOR:
        GCWriteBarrier(container, value->pObj);
        break;
    default:
        break;
    }
}

void PushCurrentContainerGrowing(ZPObjectBase* container) {
    MemGrowArray(g_ContainerStack, g_ContainerCapacity, g_ContainerDepth + 1);
    g_ContainerStack[g_ContainerDepth++] = container;
}

void StoreValueInContainer(ZPObjectBase* container, RValue* dest, const RValue* src) {
    CurrentContainerScope scope(container);
    AssignValue(dest, src);
}

// ---------------------------------------------------------------------------------------------
// Marking

void GCAddRootWalker(GCRootWalker walker) {
    for (int32_t i = 0; i < g_RootWalkerCount; ++i)
        if (g_RootWalkers[i] == walker) return;
    if (g_RootWalkerCount < 8) g_RootWalkers[g_RootWalkerCount++] = walker;
}

// Queues an entry on the gray list and marks its object gray, with its index for GCForgetGray.
static void AppendGray(const GrayEntry& entry) {
    if (g_GrayCount == g_GrayCapacity && g_GrayResume > 0 && g_GrayResume >= g_GrayCount / 2) {
        // Processed entries are never read again: the queued ones move to the front, so the list is
        // as long as the most ever queued at once, not as the objects marked by the collection.
        memmove(g_Gray, g_Gray + g_GrayResume, sizeof(GrayEntry) * (size_t)(g_GrayCount - g_GrayResume));
        g_GrayCount -= g_GrayResume;
        g_GrayBase += g_GrayResume;
        g_GrayResume = 0;
    }
    MemGrowArray(g_Gray, g_GrayCapacity, g_GrayCount + 1);
    entry.object->m_flags |= OBJ_FLAG_GRAY;
    entry.object->m_grayIndex = g_GrayBase + g_GrayCount;
    g_Gray[g_GrayCount++] = entry;
}

void GCPushGray(ZPObjectBase* o, bool forced) {
    if (!o) return;
    if ((o->m_flags & OBJ_FLAG_GRAY) || GCIsMarked(o)) return;
    if (!forced && o->Generation() > g_GCMarkLimitGeneration) return;
    AppendGray(GrayEntry{o, (uint8_t)(forced ? 1 : 0), 0});
}

namespace {
// A long array is marked a part at a time, the rest queued behind: the clock is read between the
// parts, so that an array of any length costs a step no more than its budget. Stores into the part
// not reached yet go through the barrier as into any marked object.
constexpr int32_t kArrayMarkPart = 256;
int32_t g_ItemsMarked = 0; // items marked by the entry being processed

void QueueArrayRest(GCArrayThing* array, int32_t from) {
    // Gray while queued: deleting the array drops the entry (GCForgetGray).
    AppendGray(GrayEntry{array, 0, from});
}
} // namespace

void GCMarkArrayItems(GCArrayThing* array, int32_t from) {
    const int32_t n = array->Length();
    const int32_t to = n - from > kArrayMarkPart ? from + kArrayMarkPart : n;
    for (int32_t i = from; i < to; ++i)
        GCMarkValue(array->Item(i), array);
    g_ItemsMarked += std::max(0, to - from);
    if (to < n) QueueArrayRest(array, to);
}

void GCMarkObjectOfValue(const RValue* value) {
    switch (value->Kind()) {
    case KIND_ARRAY:
        if (value->pArray) GCPushGray(ArrayThingObject(value->pArray), false);
        break;
    case KIND_STRUCT:
    case KIND_ACCESSOR:
        GCPushGray(value->pObj, false);
        break;
    default:
        break;
    }
}

bool GCMarkBegin(ZPObjectBase* o) {
    if (!g_ForceMark && o->Generation() > g_GCMarkLimitGeneration) return false;
    g_ForceMark = 0;
    if (GCIsMarked(o)) return false;
    o->m_lastMarkFrame = g_GCMarkEpoch;
    ++g_GCMarkedCount;
    o->m_flags &= ~OBJ_FLAG_DISPOSED;
    return true;
}

uint32_t* GCMarkBitmap() {
    return g_MarkBits;
}
int32_t GCMarkBitmapBits() {
    return g_MarkWords * 32;
}

void GCForgetGray(ZPObjectBase* o) {
    // Only queued, not yet processed entries carry the gray flag, and the object knows its entry:
    // forgetting costs the same however long the list is.
    if (!(o->m_flags & OBJ_FLAG_GRAY)) return;
    int32_t at = o->m_grayIndex - g_GrayBase;
    if (at >= g_GrayResume && at < g_GrayCount && g_Gray[at].object == o) g_Gray[at].object = nullptr;
    o->m_flags &= ~OBJ_FLAG_GRAY;
}

void GCNoteWeakTarget(ZPObjectBase* o) {
    if (!g_WeakTargets) g_WeakTargets = ContainerSet::Create(16);
    g_WeakTargets->Insert(o, o);
}

void GCForgetWeakTarget(ZPObjectBase* o) {
    if (g_WeakTargets) g_WeakTargets->Erase(o);
}

// ---------------------------------------------------------------------------------------------
// Collection
//
// A collection runs in stages, each spread over as many steps as its work needs: marking, the
// dispose pass, the sweep, then promotion and compaction. Every step does at least the budget's
// worth of work (objects marked, slots walked) and then stops at the deadline, so that the end of a
// large collection costs no more per frame than its marking. Between steps the game runs:
//   - during the dispose pass the barrier still marks, so an object brought back through a weak
//     reference sends the collection back to marking before anything is freed;
//   - before the sweep frees anything, the weak references to dead objects are cleared, so nothing
//     can reach a dead object again; the slots not yet swept stay out of the allocator's reach;
//   - during promotion the barrier treats the objects the walk has not reached yet as already
//     promoted, so the remembered sets end as they would after a promotion done in one go.

namespace {

// At least this many units of work per step before the clock is read (a budget of zero still
// makes progress).
constexpr int32_t kMinimumStepWork = 32;
// The walks (dispose pass, sweep, promotion) count their work in slots. A marked object counts as
// kWalkPerBudget slots, and a step does at least the budget's worth of marked objects: the walks
// keep pace with the objects being made, or garbage would pile up faster than collections end.
constexpr int32_t kWalkPerBudget = 8;
constexpr int32_t kCostDeadObject = 2; // a dead object looked at, or handed to the collector thread
constexpr int32_t kCostReclaim = 8;    // a dead object emptied on this thread
// Each walk also advances by at least this fraction of its range per step, so that it ends within
// about as many steps however low the budget has fallen: until it ends, the slots ahead of it and the
// objects it would free are held.
constexpr int32_t kWalkSteps = 8;

// Decref list entries (strings and arrays dead objects held) released per step while the clock
// allows, and between two readings of the clock. Each step also releases at least the list's
// kWalkSteps-th part as the collector thread left it, whatever the clock says: a game whose dead
// objects hold many strings fills the list faster than a fixed share empties it, and until it is
// empty no sweep begins, so everything dead since would be held and the list would grow with it.
constexpr int32_t kDecrefPerStep = 2048;
constexpr int32_t kDecrefPart = 256;

// Work done in one step, against the budget and the deadline.
struct StepWork {
    bool unlimited;      // a restart runs to the end
    bool marked = false; // marking ran in this step: the walks need not do their share too
    int32_t done = 0;
    int32_t nextCheck = 0;
    int32_t walked = 0; // slots the walks advanced by in this step

    // Counts work, having advanced by the given number of slots; true when the step should stop
    // now. The clock is read every 32 units once the budget and the walk's share are spent.
    bool Spent(int32_t units, int32_t slots) {
        done += units;
        walked += slots;
        if (unlimited || done < nextCheck || done < g_Debt) return false;
        nextCheck = done + kClockCheckInterval;
        const int64_t now = GetTimeMicros();
        if (now > g_HardDeadline) return true;
        if ((walked < g_WalkQuota && !marked) ||
            done < std::max((int32_t)g_Budget, kMinimumStepWork) * kWalkPerBudget)
            return false;
        return now > g_Deadline;
    }
};

// A slot of the sweep range whose object was not marked: dead when it is of a collected generation.
ZPObjectBase* DeadObjectAt(int32_t slot, int32_t g) {
    if (BitSet(slot)) return nullptr;
    ZPObjectBase* o = g_Table.objects[slot];
    return o && g_GCSlotGeneration[slot] <= g ? o : nullptr;
}

// Starts a walk over the slots [from, to).
void BeginWalk(int32_t from, int32_t to) {
    g_Cursor = from;
    g_WalkQuota = std::max(kMinimumStepWork, (to - from) / kWalkSteps);
}

void YieldStep(GCGeneration& G) {
    G.traversalTime += GetTimeMicros() - g_CollectStart;
}

// Whether any dead object can have a dispose routine to call: a "@@Dispose@@" method while the game
// runs, or (freeing on this thread) a "dispose" property. Without the names no object has them.
bool DisposeCallsPossible() {
    if (g_IsGameRunning && g_IsGameRunning() && Variable_FindId("@@Dispose@@") >= 0) return true;
    return !g_GCThreadUsed && Variable_FindId("dispose") >= 0;
}

void BeginSweep(GCGeneration& G, int32_t g) {
    // Nothing may reach a dead object once freeing starts: the weak references to dead objects go
    // now, not when the sweep reaches each of them.
    if (g_WeakTargets && g_WeakTargets->count > 0) {
        std::vector<ZPObjectBase*> dead;
        g_WeakTargets->ForEach([&](ZPObjectBase* o) {
            int32_t s = o->m_gcSlot;
            if (InSweepRange(s) && g_Table.objects[s] == o && DeadObjectAt(s, g)) dead.push_back(o);
        });
        for (ZPObjectBase* o : dead)
            o->ClearWeakRefs();
    }
    g_GCMarkLimitGeneration = 5;
    G.objectsCollected = 0;
    g_SweepSeen = 0;
    BeginWalk(g_GCSweepLow, g_GCSweepHigh);
    g_GCStage = kStageSweep;
}

// The list's share each step releases, and the free pass (the thread's done count) it was taken for.
int32_t g_DecrefShare = 0;
uint32_t g_DecrefSharePass = 0;

// An entry released counts as this many units of a step's work, against what the objects made owe.
constexpr int32_t kCostDecrefEntry = 2;

// Releases the decref list a part at a time: its share for this step and what the objects made since the
// last step still owe (the clock alone would let a busy machine's short steps fall behind the game), then
// more until `most` or until the clock passes the deadline (releasing strings costs more than marking,
// and a step must keep to its ceiling). True when the list is empty.
bool ReleaseDecrefEntriesTimed(StepWork& work, int32_t most, int64_t deadline);
bool ReleaseDecrefEntries(StepWork& work, int32_t most, int64_t deadline) {
    // The list is the collector thread's until it has finished its pass: its count is read only then.
    if (!GCThreadIdle()) return false;
    const int64_t before = g_GCHandover.decref.Pending();
    const GCPart was = SwitchPart(GCPart::Release);
    const bool empty = ReleaseDecrefEntriesTimed(work, most, deadline);
    SwitchPart(was);
    g_GCStepTimes.released += (int32_t)(before - g_GCHandover.decref.Pending());
    return empty;
}
bool ReleaseDecrefEntriesTimed(StepWork& work, int32_t most, int64_t deadline) {
    GCHandover& h = g_GCHandover;
    if (!GCThreadIdle()) return false;
    const uint32_t pass = h.done.load(std::memory_order_relaxed);
    if (g_DecrefShare == 0 || g_DecrefSharePass != pass) {
        g_DecrefSharePass = pass;
        g_DecrefShare = (int32_t)std::min<int64_t>(
            std::max<int64_t>(kDecrefPart, h.decref.Pending() / kWalkSteps + 1), INT32_MAX);
    }
    const int64_t owed = std::max<int64_t>(0, g_Debt - work.done) / kCostDecrefEntry;
    const int32_t share = (int32_t)std::min<int64_t>(std::max<int64_t>(g_DecrefShare, owed), INT32_MAX);
    const int32_t least = std::max(most, share);
    for (int32_t done = 0;; done += kDecrefPart) {
        const bool empty = GCProcessDecrefListPart(kDecrefPart);
        work.done += kDecrefPart * kCostDecrefEntry;
        if (empty) return true;
        if (done + kDecrefPart >= share && (done + kDecrefPart >= least || GetTimeMicros() > deadline))
            return false;
    }
}

// Steps and objects made since the last batch was handed to the collector thread.
int32_t g_StepsSincePost = 0;
int64_t g_MadeSincePost = 0;
// While the thread has not finished a batch the next sweep cannot begin, and what the game makes meanwhile
// waits with it. The thread has the rest of each frame to free: when it has not finished after this many
// steps and the game has made more than this many objects since, it has fallen behind (a busy machine
// gives it little time), and the main thread runs the pass itself or waits for it to end. A bound by the
// batch's own size would let each batch be larger than the last.
constexpr int32_t kFreeingLagSteps = 4;
constexpr int64_t kFreeingLagFloor = 1024;
bool FreeingFallenBehind() {
    return g_StepsSincePost >= kFreeingLagSteps && g_MadeSincePost > kFreeingLagFloor;
}

// Marking; false when the step ends here.
bool MarkStage(GCGeneration& G, StepWork& work) {
    int32_t n = 0, nextClock = kClockCheckInterval;
    // While marking goes on, a part of the decref list each step too, so that little is left at its
    // end: as much as the step's target leaves time for.
    if (g_GCThreadUsed && !work.unlimited && g_GrayResume < g_GrayCount)
        ReleaseDecrefEntries(work, kDecrefPerStep, g_Deadline);
    while (g_GrayResume < g_GrayCount) {
        if (g_GrayResume + 4 < g_GrayCount && g_Gray[g_GrayResume + 4].object)
            __builtin_prefetch(g_Gray[g_GrayResume + 4].object);
        GrayEntry e = g_Gray[g_GrayResume++];
        if (!e.object) continue;
        // Cleared first: marking may queue the rest of an array, gray again.
        e.object->m_flags &= ~OBJ_FLAG_GRAY;
        g_ItemsMarked = 0;
        if (e.from > 0) {
            GCMarkArrayItems(static_cast<GCArrayThing*>(e.object), e.from);
        } else {
            if (e.forced) g_ForceMark = 1;
            e.object->Mark(g_MarkBits, g_MarkWords * 32);
            g_ForceMark = 0;
        }
        // Items count as a sixteenth of an object each, in the step's work as in its marking.
        const int32_t marked = 1 + g_ItemsMarked / 16;
        n += marked;
        work.done += kWalkPerBudget * marked;
        work.nextCheck = work.done;
        work.marked = true;
        if (!work.unlimited && n >= nextClock && work.done >= g_Debt) {
            nextClock = n + kClockCheckInterval;
            const int64_t now = GetTimeMicros();
            if (now > g_HardDeadline || (n >= (int32_t)g_Budget && now > g_Deadline)) {
                YieldStep(G);
                return false;
            }
        }
    }
    g_GrayResume = g_GrayCount;

    if (g_GCThreadUsed) {
        if (!GCThreadIdle()) {
            if (!work.unlimited && !FreeingFallenBehind()) {
                YieldStep(G);
                return false;
            }
            const GCPart was = SwitchPart(GCPart::Wait);
            GCWaitForThread();
            SwitchPart(was);
        }
        // What the last sweep's dead objects held is released a part per step, all of it before
        // this sweep begins.
        if (work.unlimited ? !GCProcessDecrefListPart(INT32_MAX)
                           : !ReleaseDecrefEntries(work, kDecrefPerStep, g_HardDeadline)) {
            YieldStep(G);
            return false;
        }
    }
    g_GCThreadUsed = g_GCMultithread;
    if (DisposeCallsPossible()) {
        g_GCStage = kStageDispose;
        BeginWalk(g_GCSweepLow, g_GCSweepHigh);
    } else {
        BeginSweep(G, g_GCCollecting);
    }
    return true;
}

// The dispose pass: dead objects with a dispose method get it called, and the collection is
// abandoned at the end of the pass, so that what the methods make reachable again is found by a
// later marking. The "dispose" property of plain structs freed on this thread is called here too,
// before anything is freed, for the same reason.
bool DisposeStage(GCGeneration& G, StepWork& work, int32_t g) {
    if (!g_DisposeCalled && g_GrayResume < g_GrayCount) {
        g_GCStage = kStageMark; // something dead was stored again since the last step
        return true;
    }
    for (; g_Cursor < g_GCSweepHigh; ++g_Cursor) {
        if ((g_Cursor & 31) == 0 && g_Cursor + 32 <= g_GCSweepHigh &&
            g_MarkBits[g_Cursor >> 5] == 0xFFFFFFFFu) {
            g_Cursor += 31;
            continue;
        }
        ZPObjectBase* o = DeadObjectAt(g_Cursor, g);
        if (work.Spent(o ? kCostDeadObject : 1, 1)) {
            // This slot is looked at again by the next step.
            YieldStep(G);
            return false;
        }
        if (!o || (o->m_flags & OBJ_FLAG_DISPOSED)) continue;
        if (RValue* m = o->GetDisposeMethod(); m && m->Kind() != KIND_UNSET) {
            RValue method = *m;
            CallDispose(o, &method);
            o->m_flags |= OBJ_FLAG_DISPOSED;
            g_DisposeCalled = true;
        } else if (!g_GCThreadUsed) {
            RValue method;
            if (GetDisposeProperty(o, &method)) {
                CallDispose(o, &method);
                DestroyValue(&method);
                o->m_flags |= OBJ_FLAG_DISPOSED;
                g_DisposeCalled = true;
            }
        }
    }
    if (g_DisposeCalled) {
        g_GCPhase = 2;
        g_GCSweepLow = g_GCSweepHigh = 0;
        g_GCStage = kStageMark;
        g_DisposeCalled = false;
        return true;
    }
    if (g_GrayResume < g_GrayCount) {
        g_GCStage = kStageMark;
        return true;
    }
    BeginSweep(G, g);
    return true;
}

// Survivors of generation 0 move up in every collection, so that the next young collections do not
// mark them again (what was made while it ran stays young: it was not examined); the older ones as before,
// one generation per collection of two above theirs, and none into generation 4.
int32_t PromotedBelow(int32_t g) {
    return std::max(g - 1, 1);
}

void BeginPromotion(int32_t g) {
    int32_t lo = 0x7FFFFFFF, hi = -1;
    for (int32_t k = 0; k <= g; ++k) {
        lo = std::min(lo, g_GCGenerations[k].lowestSlot);
        hi = std::max(hi, g_GCGenerations[k].highestSlot);
        g_GCGenerations[k].lowestSlot = 0x7FFFFFFF;
        g_GCGenerations[k].highestSlot = -1;
    }
    BeginWalk(lo, hi + 1);
    g_CompactCursor = lo;
    g_PromoteHigh = hi;
    g_GCStage = kStagePromote;
}

constexpr int32_t kSweepAhead = 8;

bool SweepStage(GCGeneration& G, StepWork& work, int32_t g) {
    int32_t i = g_Cursor;
    bool stop = false;
    while (i < g_GCSweepHigh && g_SweepSeen < g_LiveAtStart && !stop) {
        if ((i & 31) == 0 && i + 32 <= g_GCSweepHigh && g_MarkBits[i >> 5] == 0xFFFFFFFFu) {
            g_SweepSeen += 32;
            i += 32;
            stop = work.Spent(1, 32);
            continue;
        }
        ZPObjectBase* o = g_Table.objects[i];
        // The dead objects ahead are read next (their flags, then their members): ask for them now. An
        // unmarked object of an older generation than the collected ones is passed by unread.
        if (i + kSweepAhead < g_GCSweepHigh && !BitSet(i + kSweepAhead) &&
            g_GCSlotGeneration[i + kSweepAhead] <= g)
            if (ZPObjectBase* ahead = g_Table.objects[i + kSweepAhead]) ahead->PrefetchForFree();
        int32_t cost = 1;
        if (BitSet(i) || o) ++g_SweepSeen;
        if (!BitSet(i) && o && g_GCSlotGeneration[i] <= g) {
            if (o->m_gcSlot != i) {
                DebugConsolePrintf("Entry in wrong slot - entry = %d, actual = %d\n", o->m_gcSlot, i);
                o->m_gcSlot = i; // the slot is given back where the object really is
            }
            // Cleared so that deleting the object (maybe on the collector thread) leaves the sets alone.
            if (o->m_flags & OBJ_FLAG_REMEMBERED) {
                GCRemoveFromRememberedSets(o);
                o->m_flags &= ~OBJ_FLAG_REMEMBERED;
            }
            if (o->m_flags & OBJ_FLAG_GRAY) GCForgetGray(o);
            if (g_GCThreadUsed) {
                o->ClearWeakRefs();
                GCObjectTable::RemoveObject(o);
                GCAppendToBatch(o);
                cost = kCostDeadObject;
            } else {
                ZPObjectBase::Reclaim(o);
                cost = kCostReclaim;
            }
            ++G.objectsCollected;
            ++g_GCStepTimes.freed;
        }
        ++i;
        stop = work.Spent(cost, 1);
    }
    g_GCStepTimes.swept += i - g_Cursor;
    g_Cursor = i;
    if (i < g_GCSweepHigh && g_SweepSeen < g_LiveAtStart) {
        // The swept part of the range is free for new objects again.
        g_GCSweepLow = i;
        YieldStep(G);
        return false;
    }
    if (g_GCThreadUsed) {
        g_StepsSincePost = 0;
        g_MadeSincePost = 0;
        GCPostBatch();
    }
    g_GCSweepLow = g_GCSweepHigh = 0;

    // The generations below g_PromoteBelow move up one: so do their remembered sets. A container
    // that is not older than its new set's generation any more is marked by that generation's
    // collections anyway, and leaves the sets.
    const GCPart was = SwitchPart(GCPart::Sets);
    g_PromoteBelow = PromotedBelow(g);
    ++g_RememberedSetsVersion;
    for (int32_t k = g_PromoteBelow - 1; k >= 0; --k) {
        ContainerSet* src = g_GCGenerations[k].remembered;
        src->ForEach([&](ZPObjectBase* o) {
            o->m_flags &= ~OBJ_FLAG_REMEMBERED_BELOW; // generation 0's set is empty now
            int32_t gen = o->Generation();
            if (gen < g_PromoteBelow) ++gen;
            if (gen > k + 1) g_GCGenerations[k + 1].remembered->Insert(o, o);
        });
        src->Clear();
    }
    BeginPromotion(g);
    RememberYoungHolders();
    SwitchPart(was);
    return true;
}

// Promotion and compaction: each marked object of a generation below g_PromoteBelow moves up one, and
// every object of the collected generations into the first empty slot before it. A move writes the object
// (its slot), in memory the walk does not otherwise read: it costs as much as four slots looked at.
constexpr int32_t kCostMove = 4;
constexpr int32_t kPromoteAhead = 16;
bool PromoteStage(GCGeneration& G, StepWork& work, int32_t g) {
    // The generations are read from the slot table: only an object that moves is touched.
    int32_t i = g_Cursor;
    int32_t end = std::min(g_PromoteHigh + 1, g_Table.capacity);
    bool stop = false;
    int32_t last = i;
    for (; i < end && !stop; ++i) {
        ZPObjectBase* o = g_Table.objects[i];
        if (!o) continue;
        // An object that moves is written to: once a slot before it is free every object of the collected
        // generations after it moves, so ask for those ahead now. Until then nothing moves, and asking for
        // every object the walk passes would only fill the memory queue with lines nobody reads.
        if (g_CompactCursor < i && i + kPromoteAhead < end && g_GCSlotGeneration[i + kPromoteAhead] <= g)
            if (ZPObjectBase* ahead = g_Table.objects[i + kPromoteAhead])
                __builtin_prefetch(&ahead->m_gcSlot, 1);
        int32_t cost = 1;
        int32_t gen = g_GCSlotGeneration[i];
        if (gen <= g) { // older objects keep their slots and ranges
            if (gen < g_PromoteBelow && SlotMarked(i)) {
                ++gen;
                ++g_PromotedInto[gen];
            }
            while (g_CompactCursor < i && g_Table.objects[g_CompactCursor])
                ++g_CompactCursor;
            if (g_CompactCursor < i) {
                g_Table.objects[g_CompactCursor] = o;
                g_Table.objects[i] = nullptr;
                o->m_gcSlot = g_CompactCursor;
                g_GCSlotGeneration[g_CompactCursor] = (uint8_t)gen;
                GCGeneration::ExtendSlotRange(gen, g_CompactCursor);
                cost = kCostMove;
                ++g_GCStepTimes.moved;
            } else {
                g_GCSlotGeneration[i] = (uint8_t)gen;
                GCGeneration::ExtendSlotRange(gen, i);
            }
        }
        stop = work.Spent(cost, i + 1 - last);
        last = i + 1;
    }
    g_GCStepTimes.promoted += i - g_Cursor;
    g_Cursor = i;
    if (i < end) {
        YieldStep(G);
        return false;
    }
    g_Table.freeCount = 0;
    g_Table.hint = g_CompactCursor;
    g_GCStage = kStageFinish;
    return true;
}

void FinishCollection(GCGeneration& G, int32_t g, int32_t frame) {
    if (G.lastCollectionFrame == -1) {
        G.referenceFreed = G.objectsCollected;
        G.referenceMarked = g_GCMarkedCount;
        G.referenceGeneration = g;
    } else if (frame > G.lastCollectionFrame + 1) {
        G.referenceGeneration = g;
        for (int32_t j = g + 1; j < GC_GENERATIONS; ++j) {
            if (g_GCGenerations[j].lastCollectionFrame <= G.lastCollectionFrame) continue;
            G.referenceMarked = g_GCMarkedCount;
            G.storedRatio = g_GCMarkedCount ? (float)G.objectsCollected / (float)g_GCMarkedCount : 4096.0f;
            G.referenceAge = G.rememberedAge;
            G.referenceGeneration = j;
        }
    }
    for (int32_t k = 1; k <= g; ++k) {
        g_PromotedInto[k] = 0;
        g_LiveAfter[k] = g_GCMarkedCount;
    }
    G.rememberedAge = g_RememberedAgeNow;
    G.lastCollectionFrame = frame;
    G.objectsTouched = g_GCMarkedCount;
    G.traversalTime += GetTimeMicros() - g_CollectStart;

    g_GCPhase = 0;
    g_GCStage = kStageMark;
    g_GCSweepLow = g_GCSweepHigh = 0;
    g_GCStatsValid = true;
}

} // namespace

GCStage GCCurrentStage() {
    switch (g_GCStage) {
    case kStageDispose:
        return GCStage::Dispose;
    case kStageSweep:
        return GCStage::Sweep;
    case kStagePromote:
        return GCStage::Promote;
    default:
        return GCStage::Mark;
    }
}

void GCCollect(int32_t g, int32_t frame, bool restart) {
    InitTable();
    InitGenerations();
    g_GCStepTimes = {};
    g_Part = GCPart::Roots;
    g_PartSince = NowNanos();
    const int32_t markedBefore = g_GCPhase == 1 ? g_GCMarkedCount : 0;
    g_MadeAverage = kMadeSmoothing * (float)g_GCObjectsMade + (1.0f - kMadeSmoothing) * g_MadeAverage;
    ResizeBitmap(g_GCPhase == 0);
    if (g_GCPhase == 0) {
        if (g > 4) return;
        ++g_GCMarkEpoch;
        g_GCCollecting = g;
        g_GCGenerations[g].traversalTime = 0;
        g_CollectStart = GetTimeMicros();
        g_Deadline = g_CollectStart + g_GCTargetFrameTime;
        g_HardDeadline = g_CollectStart + StepCeilingMicros();
        int32_t lo = 0x7FFFFFFF, hi = -1;
        for (int32_t i = 0; i <= g; ++i) {
            lo = std::min(lo, g_GCGenerations[i].lowestSlot);
            hi = std::max(hi, g_GCGenerations[i].highestSlot);
        }
        if (hi < lo)
            lo = hi = 0;
        else
            ++hi;
        g_GCSweepLow = lo;
        g_GCSweepHigh = hi;
        ClearGrayList();
        g_GCPhase = 1;
        g_GCStage = kStageMark;
        g_DisposeCalled = false;
        g_GCMarkedCount = 0;
        g_GCMarkLimitGeneration = g;
        g_LiveAtStart = g_Table.live;
        g_RememberedAgeNow = 0;
        // What was made before the collection began is what it examines: it owes nothing for it.
        g_MadeSincePost += g_GCObjectsMade;
        g_GCObjectsMade = 0;
        g_Debt = 0;
        ForgetYoungHolders(); // an abandoned collection's: it promoted nothing
        // The remembered set is copied first: queueing never changes it, but keep the walk simple.
        g_GCGenerations[g].remembered->ForEach([&](ZPObjectBase* o) { QueueRoot(o, g); });
    } else {
        g_CollectStart = GetTimeMicros();
        g_Deadline = g_CollectStart + g_GCTargetFrameTime;
        g_HardDeadline = g_CollectStart + StepCeilingMicros();
    }
    GCGeneration& G = g_GCGenerations[g];

    // Extra roots while a room is current, and the root walkers, while marking can still run.
    G.rootCount = 0;
    if (g_GCStage <= kStageDispose) {
        if (g_GCCurrentRoom && g_GCCurrentRoom()) {
            ZPObjectBase* (*sources[])() = {g_GCLayerScriptInstance, g_GCCameraManagerObject,
                                            g_GCDebugWatchInstance};
            for (auto src : sources) {
                ZPObjectBase* o = src ? src() : nullptr;
                if (!o) continue;
                MemGrowArray(G.roots, G.rootCapacity, G.rootCount + 1);
                G.roots[G.rootCount++] = o;
            }
        }
        for (int32_t i = 0; i < G.rootCount; ++i)
            QueueRoot(G.roots[i], g);
        for (int32_t i = 0; i < g_RootWalkerCount; ++i)
            g_RootWalkers[i]();
    }

    if (g_LastLive != -1)
        g_Budget = (float)std::max(0, g_Table.live - g_LastLive) * kBudgetWeight * kBudgetSmoothing +
                   (1.0f - kBudgetSmoothing) * g_Budget;
    g_LastLive = g_Table.live;
    g_Debt = std::min(g_Debt + int64_t{g_GCObjectsMade} * kDebtPerObjectMade, kDebtCeiling);
    const int64_t carried = std::max<int64_t>(0, g_Debt - StepDebtMost()); // for the steps after this one
    g_Debt -= carried;
    g_MadeSincePost += g_GCObjectsMade;
    ++g_StepsSincePost;
    g_GCObjectsMade = 0;

    StepWork work{restart};
    for (bool go = true; go;) {
        switch (g_GCStage) {
        case kStageMark:
            SwitchPart(GCPart::Mark);
            go = MarkStage(G, work);
            break;
        case kStageDispose:
            SwitchPart(GCPart::Dispose);
            go = DisposeStage(G, work, g) && g_GCPhase != 2;
            break;
        case kStageSweep:
            SwitchPart(GCPart::Sweep);
            go = SweepStage(G, work, g);
            break;
        case kStagePromote:
            SwitchPart(GCPart::Promote);
            go = PromoteStage(G, work, g);
            break;
        default:
            FinishCollection(G, g, frame);
            go = false;
            break;
        }
    }
    // An ended or abandoned collection owes nothing more; one still going carries what this step left.
    g_Debt = g_GCPhase == 1 ? std::max<int64_t>(0, g_Debt - work.done) + carried : 0;
    SwitchPart(GCPart::Roots);
    g_GCStepTimes.marked = g_GCMarkedCount - markedBefore;
}

namespace {
// A collection that has begun freeing cannot be dropped halfway: a restart or a reset first runs
// its sweep and promotion to the end.
void FinishFreeingInProgress() {
    if (g_GCPhase != 1 || g_GCStage < kStageSweep) return;
    int32_t g = g_GCCollecting;
    GCCollect(g, g_GCStepCounter, true);
    g_GCLastCollected = g;
    ++g_GCStepCounter;
}
} // namespace

void GCFrameStep(int32_t generation) {
    g_GCStatsValid = false;
    if (!g_GCActive && !g_GCForce) {
        g_GCObjectsMade = 0; // no step pays for them: the count must not run on (and overflow) meanwhile
        return;
    }
    InitGenerations();
    bool restart = g_GCForce || generation >= 0;
    if (restart) {
        FinishFreeingInProgress();
        g_GCPhase = 0;
        g_GCStage = kStageMark;
    }
    g_GCForce = false;
    int32_t chosen;
    if (g_GCPhase == 0) {
        chosen = generation >= 0 ? generation : g_GCNextGeneration;
        for (int32_t i = 0; i < chosen; ++i) {
            ContainerSet* s = g_GCGenerations[i].remembered;
            if (s->capacity > 16 && s->count * 16 < s->capacity) {
                int32_t want = std::max(16, (int32_t)((float)s->count * 1.6666666f));
                int32_t c = 1;
                while (c < want)
                    c <<= 1;
                if (c <= s->capacity) {
                    s->Rebuild(c);
                    ++g_RememberedSetsVersion;
                }
            }
        }
    } else {
        chosen = g_GCCollecting;
    }
    GCCollect(chosen, g_GCStepCounter, restart);
    if (g_GCPhase == 1) return;
    if (g_GCPhase == 2) {
        g_GCLastCollected = chosen;
        g_GCPhase = 0;
        ++g_GCStepCounter;
        return;
    }
    g_GCLastCollected = chosen;
    GCGeneration& G = g_GCGenerations[chosen];
    bool escalate = false;
    if (!(G.objectsTouched <= kCheapObjects && G.traversalTime <= kCheapMicros)) {
        int32_t denom = G.referenceMarked - G.referenceFreed;
        double q = denom > 0 ? (double)(G.objectsTouched - G.objectsCollected) / denom : 0.0;
        if (q > kSurvivorGrowthLimit) {
            escalate = true;
        } else {
            bool decided = false;
            if (chosen < 3 && G.objectsTouched > 0) {
                if (G.storedRatio == 0.0f) {
                    escalate = decided = true;
                } else if (G.storedRatio > 0.0f) {
                    double r = (double)G.objectsCollected / G.objectsTouched;
                    bool low = r < kFreedRatioLimit && r / G.storedRatio < kRelativeRatioLimit;
                    G.storedRatio *= kRatioGrowth;
                    if (low) escalate = decided = true;
                }
            }
            if (!decided && (chosen == 1 || chosen == 2)) {
                int64_t younger = g_GCGenerations[chosen - 1].traversalTime;
                if (younger > 0 && (double)G.traversalTime / (double)younger > kTraversalGrowthLimit)
                    escalate = true;
            }
        }
    }
    ++g_GCStepCounter;
    // Young collections promote their survivors, and the garbage among them: an older generation that
    // has taken in more than it held is collected next.
    // The oldest generation takes in only what freed instances leave behind (GCEnterOldest): once it
    // has taken in more than it held, a collection of every generation frees them, so a game that
    // makes and destroys instances all the time does not grow without end.
    int32_t due = 0;
    for (int32_t k = GC_GENERATIONS - 1; k > chosen && due == 0; --k)
        if (g_PromotedInto[k] > std::max(kPromotedFloor, g_LiveAfter[k])) due = k;
    if (!escalate) {
        g_GCNextGeneration = due;
        return;
    }
    g_GCNextGeneration = std::max(chosen + 1, due);
    if (g_GCNextGeneration >= 4 && due < 4) {
        g_GCNextGeneration = 3;
        g_GCGenerations[3].referenceMarked = g_GCGenerations[3].objectsTouched;
    }
}

void GCCollectNow() {
    if (g_GCHeadless) return;
    bool saved = g_GCActive;
    g_GCActive = true;
    GCFrameStep(4);
    g_GCActive = saved;
    if (g_GCThreadUsed) {
        GCWaitForThread();
        GCProcessDecrefList();
    }
}

void GCReset() {
    InitGenerations();
    FinishFreeingInProgress();
    GCWaitForThread();
    GCProcessDecrefList();
    g_GCNextGeneration = 0;
    g_GCStepCounter = 0;
    g_Debt = 0;
    std::fill(std::begin(g_PromotedInto), std::end(g_PromotedInto), 0);
    std::fill(std::begin(g_LiveAfter), std::end(g_LiveAfter), 0);
    ++g_RememberedSetsVersion;
    ForgetYoungHolders();
    for (GCGeneration& g : g_GCGenerations) {
        g.remembered->ForEach([](ZPObjectBase* o) { o->m_flags &= ~OBJ_FLAG_REMEMBERED_BELOW; });
        g.remembered->Clear();
        g.rootCount = 0;
        g.lowestSlot = 0x7FFFFFFF;
        g.highestSlot = -1;
        g.referenceMarked = g.objectsTouched = g.objectsCollected = 0;
        g.storedRatio = kInitialStoredRatio;
        g.referenceAge = g.rememberedAge = g.referenceGeneration = 0;
    }
}

void GCShutdown() {
    InitGenerations();
    // The objects a sweep in progress has taken out of the table wait in the batch it builds: emptying the
    // lists below would drop them unfreed.
    FinishFreeingInProgress();
    GCWaitForThread();
    GCProcessDecrefList();
    // Holders emptied by the last pass are deleted by one more pass.
    if (g_GCHandover.arrayFreeCount > 0) {
        GCPostBatch();
        GCWaitForThread();
        GCProcessDecrefList();
    }
    if (g_GlobalObject) GCRemoveFromRememberedSets(g_GlobalObject);
    g_GlobalObject = nullptr;
    g_GlobalContainer = nullptr;
    ForgetPropertyPrototypes();
    ForgetExceptionPrototype();
    // The prototypes lived in the global container just dropped: a later start makes them anew.
    Struct_ResetPrototypes();
    g_MethodPrototype = nullptr;
    GCReleaseWorkingStorage();
}

void GCReleaseWorkingStorage() {
    if (g_GCPhase != 0 || !GCThreadIdle()) return;
    // Processed entries may name objects freed since; only the queued part is still valid.
    ClearGrayList();
    MemFree(g_Gray);
    g_Gray = nullptr;
    g_GrayCapacity = 0;
    if (g_WeakTargets && g_WeakTargets->count == 0) {
        ContainerSet::Destroy(g_WeakTargets);
        g_WeakTargets = nullptr;
    }
    MemFree(g_MarkBits);
    g_MarkBits = nullptr;
    g_MarkWords = 0;
    if (g_ContainerDepth == 0) {
        MemFree(g_ContainerStack);
        g_ContainerStack = nullptr;
        g_ContainerCapacity = 0;
    }
    GCHandover& h = g_GCHandover;
    if (h.batchCount == 0) {
        MemFree(h.batch);
        h.batch = nullptr;
        h.batchCapacity = 0;
    }
    if (h.decref.Pending() == 0 && h.decref.spanCount == 0) h.decref.Release();
    if (h.arrayFreeCount == 0) {
        MemFree(h.arrayFree);
        h.arrayFree = nullptr;
        h.arrayFreeCapacity = 0;
    }
}

ZPObjectBase* GCCreateGlobalObject(uint32_t slotCount, bool startThread) {
    bool loading = g_GCLoading;
    g_GCLoading = true;
    ZPObjectBase* proto = CreateObjectPrototype();
    ZPObjectBase* global = AllocObjectFromPool(slotCount, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    global->m_prototype = proto;
    global->m_className = "Object";
    InstallDefaultPropertyHooks(global);
    g_GlobalObject = global;
    GCGeneration::AddRemembered(4, global);
    CreateGlobalContainer();
    g_GCLoading = loading;
    if (startThread) GCStartThread();
    return global;
}

GCStats GCGetStats() {
    GCStats s{};
    GCGeneration& G = g_GCGenerations[std::clamp(g_GCLastCollected, 0, GC_GENERATIONS - 1)];
    s.objectsTouched = G.objectsTouched;
    s.objectsCollected = G.objectsCollected;
    s.traversalTime = G.traversalTime;
    s.collectionTime = g_GCHandover.collectionTime.load(std::memory_order_acquire);
    s.gcFrame = g_GCStepCounter;
    s.generationCollected = g_GCStatsValid ? g_GCLastCollected : -1;
    s.numGenerations = GC_GENERATIONS;
    for (int32_t i = 0; i < g_Table.capacity; ++i)
        if (g_Table.objects[i]) ++s.objectsInGeneration[std::clamp((int32_t)g_GCSlotGeneration[i], 0, 4)];
    return s;
}
