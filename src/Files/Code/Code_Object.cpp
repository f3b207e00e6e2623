#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include <algorithm>
#include <cstring>
#include <new>
#include <typeinfo>
#include <vector>

ZPObjectBase* g_GlobalObject = nullptr;
std::atomic<const ZPObjectBase*> g_GlobalCellOwner{nullptr};
std::atomic<uint64_t> g_GlobalCellEpoch{1};
AbsentMemberMemo g_AbsentMemberMemo[kAbsentMemberMemoSize] = {};
std::atomic<uint32_t> g_MapEntriesEpoch{1};

bool PrototypeHoldsAccessorLookup(const ZPObjectBase* prototype, int32_t id) {
    const uint32_t epoch = g_MapEntriesEpoch.load(std::memory_order_relaxed);
    const VariableMap* map = prototype->m_varMap;
    const RValue* cell = map->FindOrMissEarly(id);
    if (!cell) {
        AbsentMemberMemoOf(prototype, id) = {prototype, map, id, map->count, epoch};
        return false;
    }
    return cell->Kind() == KIND_STRUCT && cell->pObj && cell->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

void ForgetGlobalCellsOf(const ZPObjectBase* o) {
    const ZPObjectBase* expected = o;
    if (g_GlobalCellOwner.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed))
        g_GlobalCellEpoch.fetch_add(1, std::memory_order_relaxed);
}
bool (*g_IsGameRunning)() = nullptr;

void InstallDefaultPropertyHooks(ZPObjectBase* object) {
    object->m_getOwnProperty = DefaultPropertyHook;
    object->m_deleteProperty = DefaultDeleteProperty;
    object->m_putProperty = DefaultPutProperty;
}

// ---------------------------------------------------------------------------------------------
// Runner memory for every object.

void* CInstanceBase::operator new(size_t size) {
    return MemNewBlock(size);
}
void CInstanceBase::operator delete(void* block) {
    MemFree(block);
}

// ---------------------------------------------------------------------------------------------
// Value cells: an unlocked free list (main thread) in front of cells carved from 1 MB blocks.

namespace {

struct CellPool {
    RValue* freeHead = nullptr; // linked through the payload pointer
    int64_t freeCount = 0;
    uint8_t* blocks = nullptr; // linked through the first word of each block
    RValue* carveNext = nullptr;
    int32_t carveLeft = 0;
    int32_t blockCount = 0;
    int64_t handedOut = 0;
};
CellPool g_Cells;

Mutex& BucketMutex() {
    static Mutex* lock = [] {
        // Cells waiting in the pool count as free in the memory manager's report.
        MemAddFreeBytesSource(GetValueSlotPoolFreeBytes);
        return new Mutex("BucketMutex");
    }();
    return *lock;
}

RValue* CarveCell() {
    MutexGuard guard(BucketMutex());
    if (g_Cells.carveLeft == 0) {
        uint8_t* block = static_cast<uint8_t*>(MemAlloc(VALUE_CELL_BLOCK_BYTES, __FILE__, __LINE__, false));
        memset(block, 0x78, VALUE_CELL_BLOCK_BYTES);
        *reinterpret_cast<uint8_t**>(block) = g_Cells.blocks;
        g_Cells.blocks = block;
        uintptr_t first = ((uintptr_t)(block + 32) + 15) & ~(uintptr_t)15;
        g_Cells.carveNext = reinterpret_cast<RValue*>(first);
        g_Cells.carveLeft = VALUE_CELLS_PER_BLOCK;
        ++g_Cells.blockCount;
    }
    --g_Cells.carveLeft;
    ++g_Cells.handedOut;
    return g_Cells.carveNext++;
}

// A map's cells come from one shared pool and lie apart: freeing them asks for all of them before the
// first is read.
void PrefetchCells(const VariableMap& map) {
    for (int32_t i = 0; i < map.capacity; ++i)
        if (map.buckets[i].hash != 0) __builtin_prefetch(map.buckets[i].cell, 1);
}

} // namespace

RValue* AllocValueSlot() {
    RValue* cell = g_Cells.freeHead;
    if (cell) {
        g_Cells.freeHead = static_cast<RValue*>(cell->ptr);
        --g_Cells.freeCount;
        // Freed cells lie all over the pool: the next one is asked for now, so the next allocation
        // does not wait on it (a struct takes several cells in a row).
        __builtin_prefetch(g_Cells.freeHead, 1);
        return cell;
    }
    return CarveCell();
}

void ReturnValueSlotToPool(RValue* cell) {
    cell->ptr = g_Cells.freeHead;
    g_Cells.freeHead = cell;
    ++g_Cells.freeCount;
}

void SpliceFreeValueSlots(RValue* head, RValue* tail, int64_t count) {
    if (!head) return;
    tail->ptr = g_Cells.freeHead;
    g_Cells.freeHead = head;
    g_Cells.freeCount += count;
}

uint64_t GetValueSlotPoolFreeBytes() {
    int64_t carved;
    {
        MutexGuard guard(BucketMutex());
        carved = g_Cells.carveLeft;
    }
    return (uint64_t)(carved + g_Cells.freeCount) * 16u;
}

int32_t GetValueSlotBlockCount() {
    MutexGuard guard(BucketMutex());
    return g_Cells.blockCount;
}

// ---------------------------------------------------------------------------------------------
// VariableMap

namespace {
// Emptied maps that structs leaving the object pool brought with them (see KeepMapForPool), waiting for
// the next struct's first member. Only the main thread takes structs from the pool, so only its list
// fills; a map made on another thread comes from the allocator as before.
constexpr int32_t kSpareMapLimit = 64;
thread_local VariableMap* t_SpareMaps[kSpareMapLimit];
thread_local int32_t t_SpareMapCount = 0;

void OfferSpareMap(VariableMap* map) {
    if (t_SpareMapCount < kSpareMapLimit) {
        t_SpareMaps[t_SpareMapCount++] = map;
        // Emptied on the collector thread: start bringing it here before the first member is written.
        for (size_t at = 0; at < sizeof(VariableMap); at += 64)
            __builtin_prefetch(reinterpret_cast<const char*>(map) + at, 1);
    } else {
        VariableMap::Destroy(map);
    }
}
} // namespace

VariableMap* VariableMap::Create() {
    if (t_SpareMapCount > 0) return t_SpareMaps[--t_SpareMapCount];
    VariableMap* map = static_cast<VariableMap*>(MemAlloc(sizeof(VariableMap), __FILE__, __LINE__, false));
    map->Clear(0);
    return map;
}

void VariableMap::Clear(int16_t room) {
    // The own cells are written when a member takes them: only the header and buckets start cleared.
    capacity = kFirstCapacity;
    mask = kFirstCapacity - 1;
    growThreshold = (int32_t)((float)kFirstCapacity * 0.6f);
    count = 0;
    buckets = firstBuckets;
    ownCellsUsed = 0;
    maxProbe = 0;
    inObject = room;
    memset(firstBuckets, 0, sizeof(firstBuckets));
}

void VariableMap::Destroy(VariableMap* map) {
    if (!map) return;
    NoteMapEntriesGone();
    if (map->buckets != map->firstBuckets) MemFree(map->buckets);
    // A room's map goes with its object; until then it answers every lookup with "absent".
    if (map->inObject)
        map->Clear(1);
    else
        MemFree(map);
}

RValue* VariableMap::NewPoolCell() {
    return AllocValueSlot();
}

void VariableMap::FreeCell(RValue* cell) {
    if (IsOwnCell(cell))
        ownCellsUsed &= ~(1u << (((uintptr_t)cell - (uintptr_t)ownCells) / sizeof(RValue)));
    else
        ReturnValueSlotToPool(cell);
}

RValue* VariableMap::FindFar(int32_t h, int32_t home) const {
    // A hit (the usual case) is at most maxProbe buckets on; an empty bucket ends a miss early.
    const uint32_t m = (uint32_t)mask;
    const int32_t bound = ProbeBound();
    for (int32_t d = 2; d <= bound; ++d) {
        const VariableMapBucket& b = buckets[((uint32_t)home + (uint32_t)d) & m];
        if (b.hash == h) return b.cell;
        if (b.hash == 0) return nullptr;
    }
    return nullptr;
}

RValue* VariableMap::FindSettingHint(int32_t h, int32_t& hint) const {
    const uint32_t m = (uint32_t)mask;
    const uint32_t home = (uint32_t)h & m;
    const int32_t bound = ProbeBound();
    for (int32_t d = 0; d <= bound; ++d) {
        const uint32_t i = (home + (uint32_t)d) & m;
        const VariableMapBucket& b = buckets[i];
        if (b.hash == h) {
            hint = (int32_t)i;
            return b.cell;
        }
        if (b.hash == 0) break;
    }
    hint = -1;
    return nullptr;
}

void VariableMap::Insert(int32_t id, RValue* cell) {
    if (count > growThreshold) {
        VariableMapBucket* old = buckets;
        int32_t oldCapacity = capacity;
        capacity *= 2;
        mask = capacity - 1;
        growThreshold = (int32_t)((float)capacity * 0.6f);
        buckets = static_cast<VariableMapBucket*>(
            MemAlloc(sizeof(VariableMapBucket) * (size_t)capacity, __FILE__, __LINE__, true));
        count = 0;
        maxProbe = 0;
        for (int32_t j = 0; j < oldCapacity; ++j)
            if (old[j].hash > 0) Insert(old[j].key, old[j].cell);
        if (old != firstBuckets) MemFree(old);
    }
    ++count;
    VariableMapBucket in{cell, id, HashOf(id)};
    int32_t i = in.hash & mask;
    int32_t d = 0;
    for (;;) {
        VariableMapBucket& b = buckets[i];
        if (b.hash == 0) {
            b = in;
            NoteProbe(d);
            return;
        }
        int32_t resident = mask & (capacity + i - (mask & b.hash));
        if (resident < d) {
            VariableMapBucket t = b;
            b = in;
            in = t;
            NoteProbe(d);
            d = resident;
        } else if (resident == d && b.hash == in.hash && b.key == in.key) {
            b.cell = in.cell;
            --count;
            return;
        }
        i = (i + 1) & mask;
        ++d;
    }
}

RValue* VariableMap::Remove(int32_t id) {
    // A removed member's cell is given back: the cells kept from the owner's map are forgotten.
    const ZPObjectBase* owner = g_GlobalCellOwner.load(std::memory_order_relaxed);
    if (owner && owner->m_varMap == this) g_GlobalCellEpoch.fetch_add(1, std::memory_order_relaxed);
    NoteMapEntriesGone();
    int32_t h = HashOf(id);
    int32_t i = h & mask;
    for (int32_t d = 0;; i = (i + 1) & mask, ++d) {
        const VariableMapBucket& b = buckets[i];
        if (b.hash == 0 || (mask & (capacity + i - (mask & b.hash))) < d) return nullptr;
        if (b.hash == h) break;
    }
    RValue* cell = buckets[i].cell;
    // Backward shift: the entries after it that are away from their home bucket move back one.
    for (int32_t next = (i + 1) & mask;; i = next, next = (next + 1) & mask) {
        const VariableMapBucket& n = buckets[next];
        if (n.hash == 0 || (mask & (capacity + next - (mask & n.hash))) == 0) break;
        buckets[i] = n;
    }
    buckets[i] = VariableMapBucket{};
    --count;
    return cell;
}

// ---------------------------------------------------------------------------------------------
// ZPObjectBase

ZPObjectBase::ZPObjectBase(uint32_t slotCount, int32_t defaultKind)
    : m_slotCount(slotCount), m_slotCapacity(slotCount), m_creationFrame((int32_t)g_GCMarkEpoch),
      m_defaultKind(defaultKind) {
    BucketMutex(); // the first object makes the cell lock
}

ZPObjectBase::~ZPObjectBase() {
    // An object deleted while still registered leaves the collector first, so no table entry or
    // remembered set keeps a dangling pointer.
    if (m_flags & OBJ_FLAG_REMEMBERED) GCRemoveFromRememberedSets(this);
    if (m_flags & OBJ_FLAG_GRAY) GCForgetGray(this);
    if (m_gcSlot >= 0) GCObjectTable::RemoveObject(this);
    ForgetGlobalCellsIfOwner(this);
    NoteMapEntriesGone(); // another object may be made at this address
    if (VariableMap* map = m_varMap) {
        if (!map->AllCellsOwn()) PrefetchCells(*map);
        for (int32_t i = 0; i < map->capacity; ++i) {
            VariableMapBucket& b = map->buckets[i];
            if (b.hash == 0) continue;
            RValue* cell = b.cell;
            if (IsCountedValue(*cell)) FreeValue(cell);
            if (map->IsOwnCell(cell)) continue; // goes with the map
            cell->kind = KIND_UNDEFINED;
            cell->flags = 0;
            ReturnValueSlotToPool(cell);
        }
        VariableMap::Destroy(map);
        m_varMap = nullptr;
    }
    if (m_slots) {
        for (uint32_t i = 0; i < m_slotCount; ++i) {
            if (IsCountedValue(m_slots[i])) FreeValue(&m_slots[i]);
            m_slots[i].kind = KIND_UNDEFINED;
            m_slots[i].flags = 0;
        }
        MemFree(m_slots);
        m_slots = nullptr;
    }
    // Weak references that still point here would dangle: they read undefined from now on.
    ZPObjectBase::ClearWeakRefs();
    m_slotCount = 0;
    m_prototype = nullptr;
}

namespace {
// An object with its map's room is 384 bytes, which the memory manager's classes would round up to
// 512: a pool of its own keeps it at 384 (its blocks are 128-byte aligned, so the object's first line
// pair and the map's lie apart). The memory manager frees its blocks by address (delete), and counts
// its free blocks as free. With every allocation sent to malloc (sanitizers) the size is malloc's.
constexpr uint32_t kRoomObjectBytes = sizeof(ZPObjectBase) + sizeof(VariableMap);
#ifndef RUNNER_MALLOC_ONLY
using RoomObjectPool = CBucket<kRoomObjectBytes, kRoomObjectBytes * 1024, true>;
RoomObjectPool* g_RoomObjects = nullptr;
uint64_t RoomObjectFreeBytes() {
    return g_RoomObjects ? (uint64_t)g_RoomObjects->GetFreeCount() * kRoomObjectBytes : 0;
}
#endif
void* NewRoomObjectBlock() {
#ifndef RUNNER_MALLOC_ONLY
    static RoomObjectPool* pool = [] {
        g_RoomObjects = new RoomObjectPool();
        MemAddFreeBytesSource(RoomObjectFreeBytes);
        return g_RoomObjects;
    }();
    if (void* block = pool->Alloc(true)) return block;
#endif
    return MemNewBlock(kRoomObjectBytes);
}
} // namespace

ZPObjectBase* ZPObjectBase::NewWithMapRoom(uint32_t slotCount, int32_t defaultKind) {
    // One allocation: the map's lines lie beside the object's, and making the struct frees nothing later.
    void* block = NewRoomObjectBlock();
    ZPObjectBase* o = ::new (block) ZPObjectBase(slotCount, defaultKind);
    o->RoomMap()->Clear(1);
    o->m_flags |= OBJ_FLAG_MAP_ROOM;
    return o;
}

namespace {
// The map an object takes for its first member: its room, else a spare map or a new one.
VariableMap* FirstMapOf(const ZPObjectBase* o) {
    if (o->m_flags & OBJ_FLAG_MAP_ROOM) return o->RoomMap();
    return t_SpareMapCount > 0 ? t_SpareMaps[--t_SpareMapCount] : VariableMap::Create();
}

// An object with a slot array keeps every member there and never one in a map: its reads (OwnMember, the
// hinted reads) look at the slots alone, and the inline reads of routines take a map member as the whole
// answer without asking for slots. So a member asked for by a route that would make one is its slot, the
// array grown to hold it. A negative id names no slot and no member any read finds: it gets a cell of its
// own, emptied at each hand-out, so what is written there is dropped as such a read would drop it.
RValue* SlotCellFor(ZPObjectBase* o, int32_t id) {
    if (id < 0) {
        thread_local RValue t_NoSlot = {};
        if (IsCountedValue(t_NoSlot)) FreeValue(&t_NoSlot);
        t_NoSlot.v64 = 0;
        t_NoSlot.flags = 0;
        t_NoSlot.kind = KIND_UNDEFINED;
        return &t_NoSlot;
    }
    const uint32_t n = static_cast<uint32_t>(id) + 1;
    if (n > o->m_slotCapacity) {
        o->m_slots = static_cast<RValue*>(MemRealloc(o->m_slots, sizeof(RValue) * n, __FILE__, __LINE__));
        for (uint32_t i = o->m_slotCapacity; i < n; ++i) {
            o->m_slots[i].v64 = 0;
            o->m_slots[i].flags = 0;
            o->m_slots[i].kind = static_cast<uint32_t>(o->m_defaultKind);
        }
        o->m_slotCapacity = n;
    }
    if (n > o->m_slotCount) o->m_slotCount = n;
    return &o->m_slots[id];
}
} // namespace

// A cell holding an accessor reads as the accessor's whole value (a fresh nursery cell); any other
// cell is its own value.
static RValue* ReadThroughAccessor(ZPObjectBase* o, RValue* found) {
    if (found->kind == KIND_STRUCT && found->pObj && found->pObj->m_kind == OBJECT_KIND_ACCESSOR) {
        RValue* result = static_cast<RValue*>(NurseryAlloc(sizeof(RValue)));
        result->v64 = 0;
        result->flags = 0;
        result->kind = KIND_UNDEFINED;
        GetAccessorWhole(result, found, reinterpret_cast<CInstance*>(o), WholeValueIndex);
        return result;
    }
    return found;
}

void ZPObjectBase::MakeVariableMap() {
    if (!m_varMap) m_varMap = FirstMapOf(this);
}

RValue* ZPObjectBase::GetVariable(int32_t id) {
    if (m_slots) {
        RValue* found = SlotCellFor(this, id);
        return ReadThroughAccessor(this, found);
    }
    MakeVariableMap();
    RValue* found = m_varMap->Find(id);
    if (!found) {
        for (ZPObjectBase* p = m_prototype; p && !found; p = p->m_prototype)
            if (p->m_varMap) found = p->m_varMap->Find(id);
    }
    if (!found) return GetVariableRef(id);
    return ReadThroughAccessor(this, found);
}

RValue* ZPObjectBase::GetVariableRef(int32_t id) {
    if (m_slots) return SlotCellFor(this, id);
    MakeVariableMap();
    RValue* cell = m_varMap->Find(id);
    return cell ? cell : NewVariableRef(id);
}

namespace {
// NewVariableRef's steps past its usual case: a cell from the pool, a probe, a map that grows.
[[gnu::noinline]] RValue* NewMapMember(VariableMap* map, int32_t id, int32_t defaultKind) {
    RValue* cell = map->NewCell();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = (uint32_t)defaultKind;
    map->Insert(id, cell);
    return cell;
}
} // namespace

RValue* ZPObjectBase::NewVariableRef(int32_t id) {
    if (m_slots) return SlotCellFor(this, id);
    // A new struct's members are made here one by one: the first takes a spare map (one a pooled struct
    // gave back) or a new one, and nearly every member finds one of the map's own cells free and its home
    // bucket empty, going there at distance 0 (no probe, no swap, the longest probe as it was) unless the
    // map must grow first.
    VariableMap* map = m_varMap;
    if (!map) {
        map = FirstMapOf(this);
        m_varMap = map;
    }
    const int32_t h = VariableMap::HashOf(id);
    VariableMapBucket& home = map->buckets[h & map->mask];
    const uint32_t room = map->buckets == map->firstBuckets ? (1u << VariableMap::kOwnCells) - 1u
                                                            : (1u << VariableMap::kBlockCells) - 1u;
    const uint32_t freeOwn = ~map->ownCellsUsed & room;
    if (__builtin_expect(home.hash != 0 || !freeOwn || map->count > map->growThreshold, 0))
        return NewMapMember(map, id, m_defaultKind);
    return map->NewMemberAtHome(home, freeOwn, id, m_defaultKind);
}

RValue* ZPObjectBase::GetMemberRef(int32_t id) {
    if (m_slots) return static_cast<uint32_t>(id) < m_slotCount ? &m_slots[id] : SlotCellFor(this, id);
    return GetVariableRef(id);
}

RValue* GetMapMemberRef(ZPObjectBase* object, int32_t id) {
    return object->GetVariableRef(id);
}

bool ZPObjectBase::HasMember(const char* name) {
    int32_t id = Variable_FindId(name);
    if (id < 0) return false;
    RValue* v = FindMember(id);
    return v && v->Kind() != KIND_UNSET;
}

RValue* FindStructMemberRef(ZPObjectBase* object, const char* name) {
    int32_t id = Variable_FindId(name);
    if (id < 0) return nullptr;
    return object->GetMemberRef(id);
}

RValue* GetStructMemberRef(ZPObjectBase* object, const char* name) {
    return object->GetMemberRef(Variable_FindOrAdd(name));
}

bool ZPObjectBase::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!GCMarkBegin(this)) return false;
    if (m_kind == OBJECT_KIND_SCRIPTREF) {
        // Method objects are always CScriptRef; their captured scope, bound self and statics live.
        CScriptRef* m = static_cast<CScriptRef*>(this);
        GCMarkValue(&m->m_outerScope, this);
        GCMarkValue(&m->m_boundSelf, this);
        if (m->m_staticObject) GCPushGray(m->m_staticObject, false);
    }
    if (m_gcSlot >= 0 && m_gcSlot < bitCount) bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
    if (m_prototype) GCPushGray(m_prototype, false);
    if (m_varMap) {
        for (int32_t i = 0; i < m_varMap->capacity; ++i)
            if (m_varMap->buckets[i].hash != 0) GCMarkValue(m_varMap->buckets[i].cell, this);
    }
    if (m_slots)
        for (uint32_t i = 0; i < m_slotCount; ++i)
            GCMarkValue(&m_slots[i], this);
    for (uint32_t i = 0; i < m_weakHolderCount; ++i)
        if (m_weakHolders[i]) GCPushGray(m_weakHolders[i], false);
    return true;
}

bool ZPObjectBase::MarkOnly(uint32_t* bitmap, int32_t bitCount) {
    bool wasUnmarked = m_lastMarkFrame != g_GCMarkEpoch;
    m_lastMarkFrame = g_GCMarkEpoch;
    if (m_gcSlot >= 0 && m_gcSlot < bitCount) bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
    return wasUnmarked;
}

static void MarkOnlyValue(const RValue* v, uint32_t* bitmap, int32_t bits) {
    uint32_t k = v->Kind();
    if ((k == KIND_STRUCT || k == KIND_ACCESSOR) && v->pObj) v->pObj->MarkOnly(bitmap, bits);
}

void ZPObjectBase::MarkDirectChildren() {
    uint32_t* bitmap = GCMarkBitmap();
    int32_t bits = GCMarkBitmapBits();
    if (m_prototype) m_prototype->MarkOnly(bitmap, bits);
    if (m_varMap)
        for (int32_t i = 0; i < m_varMap->capacity; ++i)
            if (m_varMap->buckets[i].hash != 0) MarkOnlyValue(m_varMap->buckets[i].cell, bitmap, bits);
    if (m_slots)
        for (uint32_t i = 0; i < m_slotCount; ++i)
            MarkOnlyValue(&m_slots[i], bitmap, bits);
}

void ZPObjectBase::Free() {
    ClearWeakRefs();
    ReleaseMembers(nullptr);
}

void ZPObjectBase::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
}

void ZPObjectBase::ClearWeakRefs() {
    if (!m_weakHolders) return;
    GCForgetWeakTarget(this);
    for (uint32_t i = 0; i < m_weakHolderCount; ++i)
        if (m_weakHolders[i]) m_weakHolders[i]->m_target = nullptr;
    MemFree(m_weakHolders);
    m_weakHolders = nullptr;
    m_weakHolderCount = 0;
}

RValue* ZPObjectBase::GetDisposeMethod() {
    if (!g_IsGameRunning || !g_IsGameRunning()) return nullptr;
    static int32_t disposeId = -1;
    if (disposeId < 0) disposeId = Variable_FindId("@@Dispose@@");
    if (disposeId < 0) return nullptr;
    RValue* v = (m_slots && (uint32_t)disposeId < m_slotCount) ? &m_slots[disposeId] : FindMember(disposeId);
    return (v && v->Kind() == KIND_STRUCT) ? v : nullptr;
}

// A string or array value the collector thread must not release itself.
static bool IsDeferredKind(const RValue* v) {
    uint32_t k = v->Kind();
    return k == KIND_STRING || k == KIND_ARRAY;
}

// A member cell that is freed with its map: a deferred value travels in the list by copy.
static void ReleaseOwnCell(RValue* cell, DecrefList* list) {
    if (list && IsDeferredKind(cell))
        list->PushCopy(cell);
    else if (IsCountedValue(*cell))
        FreeValue(cell);
}

void ZPObjectBase::ReleaseMembers(DecrefList* list) {
    ForgetGlobalCellsIfOwner(this);
    if (m_slots) {
        for (uint32_t i = 0; i < m_slotCount; ++i) {
            RValue* v = &m_slots[i];
            // The slot array goes away now, so a deferred value travels in the list by copy.
            if (list && IsDeferredKind(v))
                list->PushCopy(v);
            else if (IsCountedValue(*v))
                FreeValue(v);
        }
        MemFree(m_slots);
        m_slots = nullptr;
        m_slotCount = 0;
        m_slotCapacity = 0;
    }
    if (VariableMap* map = m_varMap) {
        if (map->AllCellsOwn()) {
            // The usual small struct: its cells are in the map's own block, so the buckets stay unread.
            for (uint32_t used = map->ownCellsUsed; used; used &= used - 1)
                ReleaseOwnCell(map->BlockCell(__builtin_ctz(used)), list);
        } else {
            PrefetchCells(*map);
            for (int32_t i = 0; i < map->capacity; ++i) {
                VariableMapBucket& b = map->buckets[i];
                if (b.hash == 0) continue;
                RValue* cell = b.cell;
                if (map->IsOwnCell(cell)) {
                    ReleaseOwnCell(cell, list);
                    continue;
                }
                if (list && IsDeferredKind(cell)) {
                    list->Push(cell, 1);
                    continue;
                }
                if (IsCountedValue(*cell)) FreeValue(cell);
                cell->kind = KIND_UNSET;
                cell->flags = 0;
                ReturnValueSlot(cell, list);
            }
        }
        VariableMap::Destroy(map);
        m_varMap = nullptr;
    }
    m_prototype = nullptr;
}

VariableMap* TakeMapForPool(ZPObjectBase* o) {
    VariableMap* map = o->m_varMap;
    ForgetGlobalCellsIfOwner(o);
    // A map that grew or holds pool cells goes back to the allocator: only the common small block is
    // worth keeping, and emptying it reads nothing outside it.
    if (!map || o->m_kind != OBJECT_KIND_STRUCT || map->buckets != map->firstBuckets || !map->AllCellsOwn() ||
        typeid(*o) != typeid(ZPObjectBase))
        return nullptr;
    o->m_varMap = nullptr;
    return map;
}

void KeepMapForPool(ZPObjectBase* o, VariableMap* map, DecrefList* list) {
    // On the main thread the object may be made again at once; the collector's are handed over in a batch,
    // which moves the epoch on then (SpliceIntoObjectPool).
    if (!list) NoteMapEntriesGone();
    for (uint32_t used = map->ownCellsUsed; used; used &= used - 1)
        ReleaseOwnCell(map->BlockCell(__builtin_ctz(used)), list);
    map->count = 0;
    map->ownCellsUsed = 0;
    map->maxProbe = 0;
    memset(map->firstBuckets, 0, sizeof(map->firstBuckets));
    o->m_varMap = map;
}

void ZPObjectBase::AddWeakRef(CWeakRef* holder) {
    if (!m_weakHolders) GCNoteWeakTarget(this);
    m_weakHolders = static_cast<CWeakRef**>(
        MemRealloc(m_weakHolders, sizeof(CWeakRef*) * (m_weakHolderCount + 1), __FILE__, __LINE__));
    m_weakHolders[m_weakHolderCount++] = holder;
    GCWriteBarrier(this, holder);
}

namespace {
// Every prototype cache handed to BindPropertyPrototype: the collector's shutdown empties them, so the
// next game in the process makes its prototypes again with its own variable names.
std::vector<ZPObjectBase**>& PrototypeCacheSlots() {
    static std::vector<ZPObjectBase**> slots;
    return slots;
}
} // namespace

void RememberPrototypeCache(ZPObjectBase** slot) {
    std::vector<ZPObjectBase**>& slots = PrototypeCacheSlots();
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
}

void ForgetPropertyPrototypes() {
    for (ZPObjectBase** slot : PrototypeCacheSlots())
        *slot = nullptr;
}

void ZPObjectBase::BindPropertyPrototype(ZPObjectBase** cacheSlot, const char* className,
                                         const char* prototypeClassName, const PropertyTableEntry* table,
                                         int count) {
    m_flags |= OBJ_FLAG_EXTENSIBLE;
    m_className = className;
    InstallDefaultPropertyHooks(this);
    if (!cacheSlot) return;
    if (!*cacheSlot) {
        ZPObjectBase* proto = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        proto->m_prototype = g_ObjectPrototype ? g_ObjectPrototype : CreateObjectPrototype();
        GCWriteBarrier(proto, proto->m_prototype);
        proto->m_kind = OBJECT_KIND_PROTOTYPE;
        proto->m_className = prototypeClassName;
        InstallDefaultPropertyHooks(proto);
        for (int i = 0; i < count; ++i) {
            int32_t id = BuiltinVariable_Find(table[i].name);
            if (id < 0) id = Variable_FindOrAdd(table[i].name);
            ZPObjectBase* accessor = NewAccessorProperty(nullptr, reinterpret_cast<void*>(table[i].getter),
                                                         reinterpret_cast<void*>(table[i].setter));
            RValue* member = proto->GetMemberRef(id);
            if (IsCountedValue(*member)) FreeValue(member);
            InitObjectValue(member, accessor);
            GCWriteBarrier(proto, accessor);
        }
        AddToGlobalContainer(proto);
        RememberPrototypeCache(cacheSlot);
        *cacheSlot = proto;
    }
    m_prototype = *cacheSlot;
    GCWriteBarrier(this, m_prototype);
}

// ---------------------------------------------------------------------------------------------
// Add-member family

namespace {
RValue* PrepareMember(ZPObjectBase* object, const char* name) {
    if (!object || !(object->m_flags & OBJ_FLAG_EXTENSIBLE)) return nullptr;
    RValue* m = GetStructMemberRef(object, name);
    if (IsCountedValue(*m)) FreeValue(m);
    return m;
}
} // namespace

void AddStructMemberString(ZPObjectBase* object, const char* name, const char* text, uint32_t flags) {
    if (RValue* m = PrepareMember(object, name)) {
        NewStringValue(m, text);
        m->flags = flags;
    }
}

void AddStructMemberValue(ZPObjectBase* object, const char* name, const RValue* value, uint32_t flags) {
    if (RValue* m = PrepareMember(object, name)) {
        CurrentContainerScope scope(object);
        CopyValue(m, value);
        m->flags = flags;
    }
}

void AddStructMemberInt(ZPObjectBase* object, const char* name, int value, uint32_t flags) {
    AddStructMemberReal(object, name, (double)value, flags);
}

void AddStructMemberReal(ZPObjectBase* object, const char* name, double value, uint32_t flags) {
    if (RValue* m = PrepareMember(object, name)) {
        m->val = value;
        m->kind = KIND_NUMBER;
        m->flags = flags;
    }
}

void AddStructMemberObject(ZPObjectBase* object, const char* name, ZPObjectBase* value, uint32_t flags) {
    if (RValue* m = PrepareMember(object, name)) {
        InitObjectValue(m, value);
        m->flags = flags;
        GCWriteBarrier(object, value);
    }
}

void AddStructMemberPtr(ZPObjectBase* object, const char* name, void* value, uint32_t flags) {
    if (RValue* m = PrepareMember(object, name)) {
        m->ptr = value;
        m->kind = KIND_PTR;
        m->flags = flags;
    }
}

void AddStructMemberInt64(ZPObjectBase* object, const char* name, int64_t value, uint32_t flags) {
    if (RValue* m = PrepareMember(object, name)) {
        m->v64 = value;
        m->kind = KIND_INT64;
        m->flags = flags;
    }
}

void AddStructMemberBool(ZPObjectBase* object, const char* name, int value, uint32_t flags) {
    if (RValue* m = PrepareMember(object, name)) {
        m->val = (double)(uint8_t)value;
        m->kind = KIND_BOOL;
        m->flags = flags;
    }
}

// ---------------------------------------------------------------------------------------------
// Object pools

namespace {
ZPObjectBase* g_Pools[OBJECT_KIND_COUNT] = {};

void SetSlotKinds(ZPObjectBase* o, uint32_t n, int32_t kind) {
    if (kind == (int32_t)KIND_UNDEFINED || !o->m_slots) return;
    for (uint32_t i = 0; i < n; ++i)
        o->m_slots[i].kind = (uint32_t)kind;
}
} // namespace

namespace {
// The object and the map room its first members are written into (the object's first line tells
// whether it has one only once it has arrived: the room is asked for all the same).
void PrefetchPooledObject(const ZPObjectBase* next) {
    for (size_t at = 0; at < sizeof(ZPObjectBase) + sizeof(VariableMap); at += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(next) + at, 1);
}

[[gnu::noinline]] ZPObjectBase* AllocObjectGeneral(uint32_t n, int32_t d, ObjectKind k, bool makeSlotArray) {
    ZPObjectBase* o = g_Pools[k];
    if (o) {
        g_Pools[k] = o->m_poolNext;
        if (g_Pools[k]) g_Pools[k]->m_poolPrev = nullptr;
        if (o->m_slotCapacity < n) {
            if (makeSlotArray && o->m_slots) {
                o->m_slots =
                    static_cast<RValue*>(MemRealloc(o->m_slots, sizeof(RValue) * n, __FILE__, __LINE__));
                memset(o->m_slots + o->m_slotCapacity, 0, sizeof(RValue) * (n - o->m_slotCapacity));
            }
            o->m_slotCapacity = n;
        }
        o->m_slotCount = n;
        o->m_defaultKind = d;
        o->m_kind = k;
        o->m_poolNext = nullptr;
        o->m_poolPrev = nullptr;
        o->m_prototype = nullptr;
        SetSlotKinds(o, n, d);
        // A struct starts without a map (an empty struct has none); the emptied one it kept waits for
        // the first member (a room's map stays where it is).
        if (VariableMap* spare = o->m_varMap) {
            o->m_varMap = nullptr;
            if (!spare->inObject) OfferSpareMap(spare);
        }
        // The pooled objects were freed on the collector thread: the next one is asked for now, so the
        // next struct made does not wait on it.
        if (ZPObjectBase* next = g_Pools[k]) PrefetchPooledObject(next);
    } else {
        o = ZPObjectBase::NewWithMapRoom(n, d);
        o->m_kind = k;
    }
    if (makeSlotArray && !o->m_slots) {
        o->m_slots = static_cast<RValue*>(MemAlloc(sizeof(RValue) * (n ? n : 1), __FILE__, __LINE__, true));
        o->m_slotCapacity = n;
        SetSlotKinds(o, n, d);
    }
    o->m_creationFrame = (int32_t)g_GCMarkEpoch;
    o->m_flags = OBJ_FLAG_EXTENSIBLE | (o->m_flags & OBJ_FLAG_MAP_ROOM);
    o->EnterCollector();
    return o;
}
} // namespace

ZPObjectBase* AllocObjectFromPool(uint32_t n, int32_t d, ObjectKind k, bool makeSlotArray) {
    // The usual case, every struct a game makes: a pooled object without a slot array, none asked for and
    // room for the slot count. The general steps below do the same with no more to do for it.
    ZPObjectBase* o = g_Pools[k];
    if (__builtin_expect(!o || makeSlotArray || o->m_slots || o->m_slotCapacity < n, 0))
        return AllocObjectGeneral(n, d, k, makeSlotArray);
    ZPObjectBase* next = o->m_poolNext;
    g_Pools[k] = next;
    if (next) {
        next->m_poolPrev = nullptr;
        PrefetchPooledObject(next);
    }
    o->m_slotCount = n;
    o->m_defaultKind = d;
    o->m_kind = k;
    o->m_poolNext = nullptr;
    o->m_poolPrev = nullptr;
    o->m_prototype = nullptr;
    if (VariableMap* spare = o->m_varMap) {
        o->m_varMap = nullptr;
        if (!spare->inObject) OfferSpareMap(spare);
    }
    o->m_creationFrame = (int32_t)g_GCMarkEpoch;
    o->m_flags = OBJ_FLAG_EXTENSIBLE | (o->m_flags & OBJ_FLAG_MAP_ROOM);
    o->EnterCollector();
    return o;
}

void PushObjectToPool(ZPObjectBase* o) {
    ZPObjectBase*& head = g_Pools[o->m_kind];
    o->m_poolNext = head;
    o->m_poolPrev = nullptr;
    if (head) head->m_poolPrev = o;
    head = o;
}

ZPObjectBase* ObjectPoolHead(ObjectKind kind) {
    return g_Pools[kind];
}

void SpliceIntoObjectPool(ObjectKind kind, ZPObjectBase* head, ZPObjectBase* tail) {
    if (!head) return;
    NoteMapEntriesGone(); // their maps were emptied on the collector thread
    tail->m_poolNext = g_Pools[kind];
    if (g_Pools[kind]) g_Pools[kind]->m_poolPrev = tail;
    head->m_poolPrev = nullptr;
    g_Pools[kind] = head;
}

void DestroyObjectPools() {
    for (auto& head : g_Pools) {
        while (head) {
            ZPObjectBase* o = head;
            head = o->m_poolNext;
            o->DeletingDestructor();
        }
    }
    while (t_SpareMapCount > 0)
        VariableMap::Destroy(t_SpareMaps[--t_SpareMapCount]);
}
