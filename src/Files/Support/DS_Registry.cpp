/*
 * Keeps one slot table per data structure kind, so that a script's integer index leads to a map,
 * list, stack, queue, grid or priority queue. Creation takes an empty slot from Alloc and stores a
 * pointer there; destruction empties the slot through Release before deleting the object, so marks
 * that lead back to it find nothing. Lists and maps can own others through marked values, and
 * DS_DestroyNested follows those marks with a bounded native stack depth. The entry points at the
 * end let other subsystems fill maps and lists by index. They share g_DsLock, which is re-entrant,
 * so one locked function may call another.
 */
#include "Files/Support/DS_Registry.h"
#include <algorithm>
#include <cstdarg>
#include <functional>
#include <vector>
#include <cstring>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Stack.h"
#include "Platform/MemoryManager.h"

DsSlotTable<CDS_Map> g_DsMaps;
DsSlotTable<CDS_List> g_DsLists;
DsSlotTable<CDS_Stack> g_DsStacks;
DsSlotTable<CDS_Queue> g_DsQueues;
DsSlotTable<CDS_Grid> g_DsGrids;
DsSlotTable<CDS_Priority> g_DsPriorities;
double g_DsPrecision = 0.00000001;
int32_t g_AsyncLoadMap = -1;

// The index is not checked here, so callers pass one they have just found live. With std::greater
// the heap keeps the lowest index at the front, which is the one Alloc takes first.
template <typename T> void DsSlotTable<T>::Release(int64_t index) {
    items[index] = nullptr;
    freed.push_back(static_cast<int32_t>(index));
    std::push_heap(freed.begin(), freed.end(), std::greater<int32_t>());
}

// Answers an index whose slot is still null, and that slot stays available until the caller stores
// something in it. If slot 3 is handed out and left empty, the next call pushes 3 back and can
// answer 3 again.
template <typename T> int32_t DsSlotTable<T>::Alloc() {
    if (lastHanded >= 0 && lastHanded < count && !items[lastHanded]) {
        freed.push_back(lastHanded); // handed out and left empty: it is the lowest again
        std::push_heap(freed.begin(), freed.end(), std::greater<int32_t>());
    }
    // An index can sit in the heap twice, once from Release and once from the push above. The test
    // on items[i] drops the stale entry: after slot 3 is refilled, a second 3 is popped and
    // skipped.
    while (!freed.empty()) {
        std::pop_heap(freed.begin(), freed.end(), std::greater<int32_t>());
        const int32_t i = freed.back();
        freed.pop_back();
        if (i < count && !items[i]) return lastHanded = i;
    }
    // The array grows in steps of 16: with count and capacity at 16, cap is 32 and entries 16 to
    // 31 are cleared. The clearing matters because Valid takes a non-null pointer for a live
    // structure. items is replaced only after the null test, so a failed growth leaves the old
    // table intact.
    if (count >= capacity) {
        int32_t cap = count + 16;
        T** grown = static_cast<T**>(MemRealloc(items, sizeof(T*) * (uint64_t)cap, __FILE__, __LINE__));
        if (!grown) throw MemAllocFailed();
        items = grown;
        memset(items + capacity, 0, sizeof(T*) * (size_t)(cap - capacity));
        capacity = cap;
    }
    lastHanded = count;
    return count++;
}

// Walks the whole table, since neither the heap nor count tells how many slots are filled.
// maxIndex may be null; with slots 0 and 4 filled the answer is 2 and *maxIndex is 4.
template <typename T> int32_t DsSlotTable<T>::CountLive(int32_t* maxIndex) const {
    int32_t live = 0, highest = -1;
    for (int32_t i = 0; i < count; ++i)
        if (items[i]) {
            ++live;
            highest = i;
        }
    if (maxIndex) *maxIndex = highest;
    return live;
}

// The template's longer members are defined in this source file, so the other sources link against
// these instantiations. A new kind of structure needs its own line here.
template struct DsSlotTable<CDS_Map>;
template struct DsSlotTable<CDS_List>;
template struct DsSlotTable<CDS_Stack>;
template struct DsSlotTable<CDS_Queue>;
template struct DsSlotTable<CDS_Grid>;
template struct DsSlotTable<CDS_Priority>;

constinit DsLock g_DsLock;

// Held: this thread marks that it waits, and sleeps while the lock stays held. Whoever leaves a lock so
// marked wakes one sleeper; a thread taking it here keeps the mark, since others may still sleep.
void DsLock::Wait() {
    // The exchange leaves the mark and tries for the lock in one step. An old value of kFree means
    // the lock was free and now belongs to this thread; otherwise another thread holds it and this
    // one sleeps, then tries again, since a wake-up does not hand the lock over.
    int32_t seen = m_state.exchange(kWaitedFor, std::memory_order_acquire);
    while (seen != kFree) {
        m_state.wait(kWaitedFor, std::memory_order_relaxed);
        seen = m_state.exchange(kWaitedFor, std::memory_order_acquire);
    }
}
// Waking one thread is enough: it takes the lock through Wait, which leaves the mark on, so its
// own Unlock comes here and wakes the next.
void DsLock::Wake() {
    m_state.notify_one();
}

int32_t DS_AllocListSlot() {
    return g_DsLists.Alloc();
}
int32_t DS_AllocMapSlot() {
    DsLockGuard lock;
    return g_DsMaps.Alloc();
}

CDS_List* DS_GetList(int32_t index) {
    DsLockGuard lock;
    CDS_List* l = g_DsLists.Get(index);
    if (!l) RaiseScriptError("Data structure with index does not exist.");
    return l;
}

CDS_Map* DS_GetMap(int32_t index) {
    DsLockGuard lock;
    return g_DsMaps.Get(index);
}

// The array pointer holds until the table next grows, because MemRealloc may move the array. Fetch
// it again after anything that may have created a grid; the same goes for the three table getters
// below.
CDS_Grid** DS_GetGridTable(int32_t* count) {
    *count = g_DsGrids.count;
    return g_DsGrids.items;
}
CDS_Priority** DS_GetPriorityTable(int32_t* count) {
    *count = g_DsPriorities.count;
    return g_DsPriorities.items;
}
CDS_Queue** DS_GetQueueTable(int32_t* count) {
    *count = g_DsQueues.count;
    return g_DsQueues.items;
}
CDS_Stack** DS_GetStackTable(int32_t* count) {
    *count = g_DsStacks.count;
    return g_DsStacks.items;
}

namespace {
// The table size and the live count are read under one lock, so the figures belong to the same
// moment.
template <typename T> int32_t CountLive(const DsSlotTable<T>& t, int32_t* maxIndex, int32_t* tableCount) {
    DsLockGuard lock;
    if (tableCount) *tableCount = t.count;
    return t.CountLive(maxIndex);
}
} // namespace
int32_t DS_CountLiveGrids(int32_t* m, int32_t* c) {
    return CountLive(g_DsGrids, m, c);
}
int32_t DS_CountLiveLists(int32_t* m, int32_t* c) {
    return CountLive(g_DsLists, m, c);
}
int32_t DS_CountLiveMaps(int32_t* m, int32_t* c) {
    return CountLive(g_DsMaps, m, c);
}
int32_t DS_CountLivePriorities(int32_t* m, int32_t* c) {
    return CountLive(g_DsPriorities, m, c);
}
int32_t DS_CountLiveQueues(int32_t* m, int32_t* c) {
    return CountLive(g_DsQueues, m, c);
}
int32_t DS_CountLiveStacks(int32_t* m, int32_t* c) {
    return CountLive(g_DsStacks, m, c);
}

// The marks are stripped from a local copy, so the conversion sees a plain kind while the stored
// value keeps its mark.
int32_t DS_MarkedIndex(const RValue* v) {
    RValue plain = *v;
    plain.kind = v->Kind();
    return ValueToInt32(&plain);
}

void DS_CopyValueIn(RValue* dest, const RValue* src) {
    CopyValue(dest, src);
    if (dest->Kind() == KIND_PTR) dest->flags &= ~VALUE_FLAG_OWNS_PTR;
}

// Writing the number 0 over the value makes a second release harmless: it finds a kind with
// nothing to free.
void DS_ReleaseValue(RValue* v) {
    if (IsCountedKind(v->Kind())) FreeValue(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_NUMBER;
}

void DS_CopyCountedValueOut(RValue* dest, const RValue* src) {
    CopyValue(dest, src);
    // The marks must not reach a script: stored elsewhere, such a copy would claim a nested
    // structure that its first holder already owns.
    dest->kind &= KIND_MASK;
    if (dest->Kind() == KIND_PTR) dest->flags &= ~VALUE_FLAG_OWNS_PTR;
}

// A list that is in the middle of its own clear is left alone, even when one of its items leads
// back to it. The lock is held through the delete, so nested destroys run inside the same critical
// section.
void DS_DestroyList(int32_t index) {
    DsLockGuard lock;
    CDS_List* l = g_DsLists.Get(index);
    if (!l || l->m_clearing) return;
    g_DsLists.Release(index); // out of its slot first: a cycle of marks finds nothing here
    delete l;
}

void DS_DestroyMap(int32_t index) {
    DsLockGuard lock;
    CDS_Map* m = g_DsMaps.Get(index);
    if (!m || m->m_clearing) return;
    g_DsMaps.Release(index);
    delete m;
}

namespace {
// Each nested structure destroyed inside another is a few native frames deeper, and a script can
// nest a million: past this depth the rest wait here until the outermost nested destroy ends.
constexpr int kMaxNestedDestroyDepth = 1000;
// The depth counts the DestroyMarked calls now on the stack. Both variables are shared by all
// threads and are touched under g_DsLock, which is what makes a single counter enough.
int s_NestedDestroyDepth = 0;
std::vector<std::pair<uint32_t, int32_t>> s_DeferredDestroys;

// The map mark is tested first, and a kind word with neither mark destroys nothing.
void DestroyMarked(uint32_t markedKind, int32_t index) {
    ++s_NestedDestroyDepth;
    if (markedKind & DS_MARK_MAP)
        DS_DestroyMap(index);
    else if (markedKind & DS_MARK_LIST)
        DS_DestroyList(index);
    --s_NestedDestroyDepth;
}
} // namespace

void DS_DestroyNested(uint32_t markedKind, int32_t index) {
    DsLockGuard lock;
    // In a chain of 2500 marked structures, the first 1000 are destroyed by recursion and number
    // 1001 is queued here. The stack then unwinds to depth 0, where the loop below takes number
    // 1001 and goes down another 1000 levels, and so on to the end.
    if (s_NestedDestroyDepth >= kMaxNestedDestroyDepth) {
        s_DeferredDestroys.push_back({markedKind, index});
        return;
    }
    DestroyMarked(markedKind, index);
    while (s_NestedDestroyDepth == 0 && !s_DeferredDestroys.empty()) {
        // The entry is copied out and popped before the destroy, which may push new entries and
        // move the vector's storage. Inner calls skip this loop because their depth is above 0.
        const auto [kind, deferred] = s_DeferredDestroys.back();
        s_DeferredDestroys.pop_back();
        DestroyMarked(kind, deferred);
    }
}

namespace {
template <typename T> void DestroyAll(DsSlotTable<T>& t) {
    for (int32_t i = 0; i < t.count; ++i) {
        // A slot may have been emptied by an earlier delete whose structure owned this one, so it
        // is read afresh. Release comes before delete for the same reason as in DS_DestroyList.
        T* s = t.items[i];
        if (!s) continue;
        t.Release(i);
        delete s;
    }
}
} // namespace

void DS_FreeAll() {
    DsLockGuard lock;
    DestroyAll(g_DsMaps);
    DestroyAll(g_DsLists);
    DestroyAll(g_DsStacks);
    DestroyAll(g_DsQueues);
    DestroyAll(g_DsGrids);
    DestroyAll(g_DsPriorities);
    g_AsyncLoadMap = -1;
}

// ---- Entry points for other subsystems ----

int32_t DS_CreateMapFromPairs(int count, ...) {
    // count is the number of entries, and an entry is three arguments: key, number, text. The
    // number must be passed as a double, since va_arg does not convert an int.
    CDS_Map* map = new CDS_Map();
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        const char* key = va_arg(ap, const char*);
        double number = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        // The three arguments are taken before the key is tested, so a null key skips its own
        // entry without shifting those after it.
        if (key) map->AddTextKey(key, number, text);
    }
    va_end(ap);
    // The map is filled without the lock, as no index leads to it yet. Taking the slot and storing
    // the pointer share one lock, or another thread could be given the same slot in between.
    DsLockGuard lock;
    int32_t index = g_DsMaps.Alloc();
    g_DsMaps.items[index] = map;
    return index;
}

namespace {
// The map of an index, under the lock held by the caller. Unlike the historical entries, an index
// that names no map is refused instead of used unchecked.
bool MapAdd(int32_t index, const char* key, const RValue* value) {
    if (!key) return false;
    DsLockGuard lock;
    CDS_Map* map = g_DsMaps.Get(index);
    if (!map) return false;
    RValue k;
    NewStringValue(&k, key);
    bool added = map->Add(&k, value);
    FreeValue(&k);
    return added;
}
} // namespace

bool DS_MapAddString(int32_t map, const char* key, const char* value) {
    RValue v;
    NewStringValue(&v, value);
    bool added = MapAdd(map, key, &v);
    FreeValue(&v);
    return added;
}

bool DS_MapAddReal(int32_t map, const char* key, double value) {
    RValue v;
    InitReal(&v, value);
    return MapAdd(map, key, &v);
}

bool DS_MapAddInt64(int32_t map, const char* key, int64_t value) {
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = KIND_INT64;
    return MapAdd(map, key, &v);
}

// True means the key was given and the map exists; what MapAdd answers is not passed on. The lock
// spans the check and the add, so the map cannot be destroyed by a locked call from another thread
// in between.
bool DS_MapAddRealChecked(int32_t map, const char* key, double value) {
    if (!key) return false;
    DsLockGuard lock;
    if (!g_DsMaps.Valid(map)) return false;
    RValue v;
    InitReal(&v, value);
    MapAdd(map, key, &v);
    return true;
}

bool DS_MapAddBoolChecked(int32_t map, const char* key, bool value) {
    if (!key) return false;
    DsLockGuard lock;
    if (!g_DsMaps.Valid(map)) return false;
    RValue v;
    InitBoolValue(&v, value ? 1 : 0);
    MapAdd(map, key, &v);
    return true;
}

bool DS_MapAddValue(int32_t map, const RValue* key, const RValue* value) {
    DsLockGuard lock;
    CDS_Map* m = g_DsMaps.Get(map);
    if (!m) {
        RaiseScriptError("Data structure with index %d, does not exist", map);
        return false;
    }
    return m->Add(key, value);
}

// The index is tested before the key, so a bad index is reported even when the key is null.
void DS_MapAddValueByName(int32_t map, const char* key, const RValue* value) {
    DsLockGuard lock;
    CDS_Map* m = g_DsMaps.Get(map);
    if (!m) {
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                         "DS_MapAddValueByName", 1, "ds_map", map, g_DsMaps.count);
        return;
    }
    if (!key) return;
    RValue k;
    NewStringValue(&k, key);
    m->Add(&k, value);
    FreeValue(&k);
}

int32_t DS_ExtListCreate() {
    DsLockGuard lock;
    return g_DsLists.Add(new CDS_List());
}

namespace {
// The caller holds the lock and must test the result for null. name is the entry point to show in
// the error message.
CDS_List* ExtList(const char* name, int32_t index) {
    CDS_List* l = g_DsLists.Get(index);
    if (!l)
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d max is %d", name, 1,
                         "ds_list", index, g_DsLists.count);
    return l;
}
CDS_Map* ExtMap(const char* name, int32_t index) {
    CDS_Map* m = g_DsMaps.Get(index);
    if (!m)
        RaiseScriptError("%s argument %d invalid reference to (%s) - requested %d max is %d", name, 1,
                         "ds_map", index, g_DsMaps.count);
    return m;
}
} // namespace

void DS_ExtListAddInt64(int32_t list, int64_t value) {
    // Other threads reach lists through native libraries, so this entry locks as the others do.
    DsLockGuard lock;
    CDS_List* l = ExtList("DS_ExtListAddInt64", list);
    if (!l) return;
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = KIND_INT64;
    l->Add(&v);
}

void DS_ExtListAddMap(int32_t list, int32_t map) {
    DsLockGuard lock;
    CDS_List* l = ExtList("DS_ExtListAddMap", list);
    if (!l) return;
    RValue v;
    InitReal(&v, map);
    l->Add(&v);
    // The mark goes on the stored item, which is the last one after Add, and from then on the list
    // owns the map. The map index is not checked; a mark whose slot is empty does nothing when it
    // is destroyed.
    l->m_items[l->m_count - 1].kind |= DS_MARK_MAP;
}

void DS_ExtListClear(int32_t list) {
    DsLockGuard lock;
    if (CDS_List* l = ExtList("DS_ExtListClear", list)) l->Clear();
}

void DS_ExtMapAddList(int32_t map, const char* key, int32_t list) {
    DsLockGuard lock;
    CDS_Map* m = ExtMap("DS_ExtMapAddList", map);
    if (!m || !key) return;
    RValue k, v;
    NewStringValue(&k, key);
    InitReal(&v, list);
    // Here the value is marked before it goes into the map. The mask clears the top four bits, so
    // the list mark is the one left among them.
    v.kind = (v.kind & 0x0FFFFFFFu) | DS_MARK_LIST;
    m->Add(&k, &v);
    FreeValue(&k);
}

void DS_ExtMapClear(int32_t map) {
    DsLockGuard lock;
    if (CDS_Map* m = ExtMap("DS_ExtMapClear", map)) m->Clear();
}
