// What the six script data structures share: the per-kind slot tables that scripts reach by
// handle, the lock that lets other threads create and fill maps and lists, the precision of every
// comparison inside a structure, nested-structure destruction, and DS_FreeAll.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Compare.h"
#include "Platform/Mutex.h"

class CDS_List;
class CDS_Map;
class CDS_Grid;
class CDS_Stack;
class CDS_Queue;
class CDS_Priority;

enum DsKind : int32_t {
    DS_KIND_DETACHED = -1,
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

// Ref type codes of the handles (high 32 bits of a "ref" payload).
constexpr int32_t REF_DS_LIST = 0x2000001;
constexpr int32_t REF_DS_MAP = 0x2000002;
constexpr int32_t REF_DS_GRID = 0x2000004;
constexpr int32_t REF_DS_QUEUE = 0x2000008;
constexpr int32_t REF_DS_STACK = 0x2000010;
constexpr int32_t REF_DS_PRIORITY = 0x2000020;

// Marks in the top bits of a stored value's kind word: the value is the index of a list or map
// that the holding structure owns.
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_BITS = 0xFF000000u;

// One table per kind. Slots never move; destroying a structure only empties its slot, and the
// table never shrinks.
template <typename T> struct DsSlotTable {
    T** items = nullptr;
    int32_t count = 0;    // slots in use, empty ones included
    int32_t capacity = 0; // slots allocated (zero-filled past count)

    bool Valid(int64_t index) const { return index >= 0 && index < count && items[index] != nullptr; }
    T* Get(int64_t index) const { return Valid(index) ? items[index] : nullptr; }
    // Slots emptied since they were handed out, as a min-heap (entries are checked when taken), and
    // the slot handed out last (a caller may leave it empty): the lowest empty slot is found without
    // scanning the table, however many structures are live.
    std::vector<int32_t> freed;
    int32_t lastHanded = -1;

    // The first empty slot, or a new one (the array grows by 16 zeroed slots). When the array
    // cannot grow, the allocator has reported it and MemAllocFailed is thrown, as a failed object
    // allocation throws: the running code stops.
    int32_t Alloc();
    // Empties a slot (the structure is the caller's to delete).
    void Release(int64_t index);
    // Puts the structure in a slot and answers its index (the structure is freed if Alloc throws).
    int32_t Add(T* item) {
        std::unique_ptr<T> owned(item);
        int32_t index = Alloc();
        items[index] = owned.release();
        return index;
    }
    // Takes the structure out of its slot and gives it to the caller.
    T* Take(int64_t index) {
        T* t = Get(index);
        if (t) Release(index);
        return t;
    }
    // Live structures, the highest live index (-1 when none).
    int32_t CountLive(int32_t* maxIndex) const;
};

extern DsSlotTable<CDS_Map> g_DsMaps;
extern DsSlotTable<CDS_List> g_DsLists;
extern DsSlotTable<CDS_Stack> g_DsStacks;
extern DsSlotTable<CDS_Queue> g_DsQueues;
extern DsSlotTable<CDS_Grid> g_DsGrids;
extern DsSlotTable<CDS_Priority> g_DsPriorities;

// The tolerance every comparison inside a structure passes to CompareValues; always >= 0.
extern double g_DsPrecision;

// The lock of every structure, re-entrant: the thread that holds it enters again at once. Constant-
// initialised, so any thread may take it before or while the program's statics are made. Scripts take it
// for every list or map read, nearly always with no other thread near it: taking and leaving it then is a
// compare-exchange and an exchange worked inline; a thread that finds it held sleeps until it is left.
class DsLock {
  public:
    void Lock() {
        const void* me = ThreadToken();
        // Only this thread ever writes its own token: finding it means this thread holds the lock.
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return;
        }
        int32_t free = kFree;
        if (!m_state.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            Wait();
        m_owner.store(me, std::memory_order_relaxed);
        m_depth = 1;
    }
    void Unlock() {
        if (--m_depth > 0) return;
        m_owner.store(nullptr, std::memory_order_relaxed);
        if (m_state.exchange(kFree, std::memory_order_release) == kWaitedFor) Wake();
    }

  private:
    static constexpr int32_t kFree = 0, kHeld = 1, kWaitedFor = 2;
    static const void* ThreadToken() {
        static thread_local char token;
        return &token;
    }
    void Wait();
    void Wake();
    std::atomic<const void*> m_owner{nullptr};
    int32_t m_depth = 0;                 // entries of the holding thread, only it reads and writes it
    std::atomic<int32_t> m_state{kFree}; // kHeld, or kWaitedFor when a thread may sleep on it
};
extern constinit DsLock g_DsLock;
inline void DS_Lock() {
    g_DsLock.Lock();
}
inline void DS_Unlock() {
    g_DsLock.Unlock();
}
class DsLockGuard {
  public:
    DsLockGuard() { DS_Lock(); }
    ~DsLockGuard() { DS_Unlock(); }
    DsLockGuard(const DsLockGuard&) = delete;
    DsLockGuard& operator=(const DsLockGuard&) = delete;
};

// Slot allocation for lists (caller holds the lock) and maps (takes the lock).
int32_t DS_AllocListSlot();
int32_t DS_AllocMapSlot();

// Under the lock. DS_GetList raises "Data structure with index does not exist." for a bad index;
// DS_GetMap raises nothing. The pointer is only safe to use while the caller holds the lock or
// is the main thread.
CDS_List* DS_GetList(int32_t index);
CDS_Map* DS_GetMap(int32_t index);

CDS_Grid** DS_GetGridTable(int32_t* count);
CDS_Priority** DS_GetPriorityTable(int32_t* count);
CDS_Queue** DS_GetQueueTable(int32_t* count);
CDS_Stack** DS_GetStackTable(int32_t* count);

int32_t DS_CountLiveGrids(int32_t* maxIndex, int32_t* tableCount);
int32_t DS_CountLiveLists(int32_t* maxIndex, int32_t* tableCount);
int32_t DS_CountLiveMaps(int32_t* maxIndex, int32_t* tableCount);
int32_t DS_CountLivePriorities(int32_t* maxIndex, int32_t* tableCount);
int32_t DS_CountLiveQueues(int32_t* maxIndex, int32_t* tableCount);
int32_t DS_CountLiveStacks(int32_t* maxIndex, int32_t* tableCount);

// Destroys the list or map that a marked value names, if its slot holds one that is not being
// cleared right now, and empties the slot. Safe against marks that form cycles.
void DS_DestroyNested(uint32_t markedKind, int32_t index);
// Destroy a structure of a slot as its destroy builtin does (no-op for an empty slot).
void DS_DestroyList(int32_t index);
void DS_DestroyMap(int32_t index);

// Destroys every structure of every kind (maps, lists, stacks, queues, grids, priorities) and
// sets async_load to -1. Table counts and capacities stay.
void DS_FreeAll();

// The map index held by the builtin variable async_load (-1 none); DS_FreeAll resets it.
extern int32_t g_AsyncLoadMap;

// Copy of a value for storing into a structure: the value copy rules, the kind word whole (marks
// included), but never the ownership of a pointer (a structure never owns what a ptr points to).
void DS_CopyValueIn(RValue* dest, const RValue* src);
// Releases a stored value (marks ignored) and leaves the number 0 behind.
void DS_ReleaseValue(RValue* v);
// The structure index a marked value holds (the value read as an int32, marks ignored).
int32_t DS_MarkedIndex(const RValue* v);
// A copy handed out to scripts: marks (top 8 bits of the kind word) cleared. A value with nothing to
// count (a number, the usual item) is its bits, copied here.
void DS_CopyCountedValueOut(RValue* dest, const RValue* src);
inline void DS_CopyValueOut(RValue* dest, const RValue* src) {
    if (IsCountedKind(src->kind)) {
        DS_CopyCountedValueOut(dest, src);
        return;
    }
    *dest = *src;
    dest->kind &= KIND_MASK;
    if (dest->Kind() == KIND_PTR) dest->flags &= ~VALUE_FLAG_OWNS_PTR;
}

// Entry points for other subsystems and native extensions (plain int indices).
int32_t DS_CreateMapFromPairs(int count, ...);
bool DS_MapAddString(int32_t map, const char* key, const char* value);
bool DS_MapAddReal(int32_t map, const char* key, double value);
bool DS_MapAddInt64(int32_t map, const char* key, int64_t value);
bool DS_MapAddRealChecked(int32_t map, const char* key, double value);
bool DS_MapAddBoolChecked(int32_t map, const char* key, bool value);
bool DS_MapAddValue(int32_t map, const RValue* key, const RValue* value);
void DS_MapAddValueByName(int32_t map, const char* key, const RValue* value);
void DS_CreateGrid(RValue* result, int32_t width, int32_t height);
int32_t DS_ExtListCreate();
void DS_ExtListAddInt64(int32_t list, int64_t value);
void DS_ExtListAddMap(int32_t list, int32_t map);
void DS_ExtListClear(int32_t list);
void DS_ExtMapAddList(int32_t map, const char* key, int32_t list);
void DS_ExtMapClear(int32_t map);

// Comparison at the data-structure precision, without error reports: what every structure uses.
inline int DS_Compare(const RValue* a, const RValue* b) {
    return CompareValues(a, b, g_DsPrecision, false);
}
