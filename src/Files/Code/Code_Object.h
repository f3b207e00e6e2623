// The collected object base: everything a script can hold by reference (structs, instances, method
// values, weak references, array holders, containers, prototypes) derives from ZPObjectBase. Members
// are addressed by variable id and live either in a slot array or in a per-object VariableMap whose
// values are 16-byte cells from one shared pool. Plain objects are recycled through per-kind pools.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Value.h"
#include "Platform/Thread.h"
#include "Platform/HotGlobal.h"

class ZPObjectBase;
class CWeakRef;
class CInstance;
struct DecrefList;

// What an object is. Values 8 to 28 belong to script-visible classes of other areas.
enum ObjectKind : int32_t {
    OBJECT_KIND_STRUCT = 0,          // plain struct, static object, "Locals", error object, global object
    OBJECT_KIND_INSTANCE = 1,        // CInstance
    OBJECT_KIND_SCRIPT_PROPERTY = 2, // slot 0 getter, slot 1 setter (method objects as kind 11 values)
    OBJECT_KIND_SCRIPTREF = 3,       // CScriptRef
    OBJECT_KIND_ACCESSOR = 4,        // native accessor property: slots store, getter, setter as "ptr"
    OBJECT_KIND_ARRAY = 5,           // GCArrayThing
    OBJECT_KIND_WEAKREF = 6,         // CWeakRef
    OBJECT_KIND_CONTAINER = 7,       // GCObjectContainer and collector proxies
    OBJECT_KIND_FIRST_CLASS = 8,
    OBJECT_KIND_LAST_CLASS = 28,
    OBJECT_KIND_PROTOTYPE = 29, // shared prototype or class object
    OBJECT_KIND_COUNT = 30,
};

// Object flags.
constexpr uint32_t OBJ_FLAG_EXTENSIBLE = 1u << 0;
constexpr uint32_t OBJ_FLAG_DISPOSED = 1u << 1;        // its dispose method has been called
constexpr uint32_t OBJ_FLAG_CONSTRUCTOR = 1u << 2;     // a method object that is a constructor
constexpr uint32_t OBJ_FLAG_GRAY = 1u << 4;            // queued on the collector's gray list
constexpr uint32_t OBJ_FLAG_REMEMBERED = 1u << 5;      // entered in at least one remembered set
constexpr uint32_t OBJ_FLAG_FORMER_INSTANCE = 1u << 6; // what a freed instance's memory became
// A plain struct's member map block lies right after the object in the same allocation (see
// ZPObjectBase::RoomMap): set once when the object is made and kept by whoever resets the flags.
constexpr uint32_t OBJ_FLAG_MAP_ROOM = 1u << 7;
// Entered in the remembered set of every generation below its own: a store of any object into it has
// nothing to remember (the barrier's memo, cleared wherever the object may leave one of those sets or
// change generation: a set moved up or emptied, the object erased from a set, given another generation).
constexpr uint32_t OBJ_FLAG_REMEMBERED_BELOW = 1u << 8;
// Some object's prototype link has pointed here (set by PrototypeLink, never cleared while the object
// lives): an object without it lies on no prototype chain but its own.
constexpr uint32_t OBJ_FLAG_INHERITED = 1u << 9;

// Property flags of a member (the RValue flags word).
constexpr uint32_t PROP_ENUMERABLE = 1;
constexpr uint32_t PROP_CONFIGURABLE = 2;
constexpr uint32_t PROP_WRITABLE = 4;

// The default member kind every creator in the runner passes: members created on demand are unset.
constexpr int32_t DEFAULT_MEMBER_KIND = (int32_t)KIND_UNSET;

// Property hooks of the object runtime.
using GetOwnPropertyHook = void (*)(ZPObjectBase* object, RValue* result, const char* name);
using DeletePropertyHook = void (*)(ZPObjectBase* object, RValue* result, const char* name, bool strict);
using PutPropertyHook = int (*)(ZPObjectBase* object, const char* name, RValue* value, bool throwOnFail);

// Native method signature (compiled functions, getters and setters of accessor properties); the same
// alias as the compiled-script table's.
using PFUNC_KWLScript = RValue& (*)(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** argv);

// Shared hashes of the runner's integer- and pointer-keyed tables.
inline uint32_t HashInt(int32_t key) {
    return (uint32_t)key * 0x9E3779B1u + 1u;
}
inline bool HashKeyEqual(int32_t a, int32_t b) {
    return a == b;
}
inline uint32_t HashPtr(const void* p) {
    return (uint32_t)(((uintptr_t)p >> 6) * 7u + 1u);
}

// Per-object Robin Hood map from variable id to a value cell. Script deletes keep the entry and set it
// unset; only the struct_remove builtins take an entry out (Remove).
//
// One 256-byte block holds the header, the first members' cells and the first 8 buckets, so a lookup
// in a small map stays inside one block and freeing it is one free: most structs (a vector, a colour,
// a small record) never take a cell from the shared pool. A grown map gets a bucket array of its own
// and the first buckets' room becomes 8 more cells, so an instance's first members also lie together.
// The block's cells never move, so a cell address stays good while members are added.
struct VariableMapBucket {
    RValue* cell;
    int32_t key;
    int32_t hash; // (key + 1) & 0x7FFFFFFF; 0 marks an empty bucket
};

struct VariableMap {
    static constexpr int32_t kFirstCapacity = 8;
    static constexpr int32_t kOwnCells = 6;                            // beside the first buckets
    static constexpr int32_t kBlockCells = kOwnCells + kFirstCapacity; // with the grown map's spare room

    int32_t capacity;
    int32_t count;
    int32_t mask;
    int32_t growThreshold;
    VariableMapBucket* buckets; // firstBuckets until the map grows
    uint32_t ownCellsUsed;      // bit k: BlockCell(k) holds a member
    int16_t maxProbe;           // no entry lies further than this from its home bucket (see NoteProbe)
    int16_t inObject;           // 1: the block is its object's room, freed with the object
    RValue ownCells[kOwnCells];
    union {
        VariableMapBucket firstBuckets[kFirstCapacity]; // while buckets points here
        RValue spareCells[kFirstCapacity];              // once the map has grown
    };

    static VariableMap* Create(); // a new map with 8 buckets
    // Frees the map (a room's map is emptied in place); the pool cells it holds are the caller's.
    static void Destroy(VariableMap* map);
    // Makes the block an empty map of 8 buckets (inObject: the block lies inside its object).
    void Clear(int16_t inObject);
    // Inline for the interpreter's member reads: most lookups end at the first bucket, and most of the
    // rest at the next one (an object's members are mostly registered together, so their ids sit side by
    // side and one that lands among them pushes its neighbours one bucket on).
    RValue* Find(int32_t id) const { return FindIn(buckets, mask, id); }
    // Find for an id most likely absent (a prototype asked for a member its struct is about to make),
    // inline at the caller: the probe ends at the first bucket whose entry lies nearer its own home than
    // id's would, past which Robin Hood order (Insert's swaps, Remove's backward shift) leaves no entry
    // of id. A grown map's miss then ends a bucket or two on rather than at an empty bucket.
    [[gnu::always_inline]] RValue* FindOrMissEarly(int32_t id) const {
        const uint32_t h = static_cast<uint32_t>(HashOf(id));
        const uint32_t m = static_cast<uint32_t>(mask);
        for (uint32_t d = 0;; ++d) {
            const uint32_t i = (h + d) & m;
            const VariableMapBucket& b = buckets[i];
            if (static_cast<uint32_t>(b.hash) == h) return b.cell;
            if (b.hash == 0 || ((i - static_cast<uint32_t>(b.hash)) & m) < d) return nullptr;
        }
    }
    // The same for a map whose buckets are most likely its first ones (a room's map): while they are,
    // the home bucket's address follows from the map's own, so it is asked for together with the header
    // rather than after it.
    [[gnu::always_inline]] RValue* FindInBlock(int32_t id) const {
        if (__builtin_expect(buckets != firstBuckets, 0)) return Find(id);
        return FindIn(firstBuckets, kFirstCapacity - 1, id);
    }
    // The same, starting at the bucket a caller last found id in (its hint: a name read on many
    // objects of one kind lands in the same bucket of each, as their members are registered in the same
    // order). The hint is only a guess, checked against the bucket's hash, which names one id; a miss
    // takes the probe and leaves the bucket found (or -1) in the hint.
    [[gnu::always_inline]] RValue* FindHinted(int32_t id, int32_t& hint) const {
        const int32_t h = HashOf(id);
        const uint32_t at = static_cast<uint32_t>(hint) & static_cast<uint32_t>(mask);
        if (buckets[at].hash == h) return buckets[at].cell;
        return FindSettingHint(h, hint);
    }
    // Only the bucket at the hint: its cell when it holds id, else null (no probe; the hint is kept).
    // A hint past the buckets (none found yet, a larger map's) wraps into them: any bucket whose hash is
    // id's holds id, so the guess needs no bound of its own.
    [[gnu::always_inline]] RValue* AtHint(int32_t id, int32_t hint) const {
        return AtHintIn(buckets, mask, id, hint);
    }
    void Insert(int32_t id, RValue* cell);
    // Takes the entry of id out (backward-shift deletion) and answers its cell, null when absent.
    RValue* Remove(int32_t id);

    // A cell for a new member: one of the block's own while any is free, else one from the pool.
    RValue* NewCell() {
        uint32_t room = buckets == firstBuckets ? (1u << kOwnCells) - 1u : (1u << kBlockCells) - 1u;
        uint32_t freeOwn = ~ownCellsUsed & room;
        if (!freeOwn) return NewPoolCell();
        int32_t k = __builtin_ctz(freeOwn);
        ownCellsUsed |= 1u << k;
        return BlockCell(k);
    }
    // Makes id's member in the lowest free own cell of `freeOwn` (not 0), entered at its empty home bucket
    // (distance 0: no probe, no swap, the longest probe as it was), the cell cleared to `kind`.
    RValue* NewMemberAtHome(VariableMapBucket& home, uint32_t freeOwn, int32_t id, int32_t kind) {
        const int32_t k = __builtin_ctz(freeOwn);
        ownCellsUsed |= 1u << k;
        RValue* cell = BlockCell(k);
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = static_cast<uint32_t>(kind);
        home = VariableMapBucket{cell, id, HashOf(id)};
        ++count;
        return cell;
    }
    // Gives back the cell of a removed member (main thread): an own cell is free for the next member.
    void FreeCell(RValue* cell);
    RValue* BlockCell(int32_t k) { return k < kOwnCells ? &ownCells[k] : &spareCells[k - kOwnCells]; }
    // Own cells and spare cells follow each other in the block; no pool cell lies inside it.
    bool IsOwnCell(const RValue* cell) const {
        return (uintptr_t)cell - (uintptr_t)ownCells < sizeof(RValue) * (size_t)kBlockCells;
    }
    // Whether every member lives in an own cell (freeing then needs no bucket walk).
    bool AllCellsOwn() const { return __builtin_popcount(ownCellsUsed) == count; }

    static int32_t HashOf(int32_t id) { return (id + 1) & 0x7FFFFFFF; }

  private:
    // The longest probe is kept up to its 16-bit ceiling; a map with a longer one (a run of over 32,767
    // colliding members) is then probed until an empty bucket, which the load factor guarantees.
    void NoteProbe(int32_t d) {
        if (d > maxProbe) maxProbe = static_cast<int16_t>(d < INT16_MAX ? d : INT16_MAX);
    }
    int32_t ProbeBound() const { return maxProbe < INT16_MAX ? maxProbe : capacity - 1; }
    [[gnu::always_inline]] RValue* FindIn(const VariableMapBucket* in, int32_t m, int32_t id) const {
        int32_t h = HashOf(id);
        int32_t i = h & m;
        const VariableMapBucket& b = in[i];
        if (__builtin_expect(b.hash == h, 1)) {
            // A bucket holding a key holds its cell (an id of -1 hashes to 0, which empty buckets hold).
            if (h != 0 && !b.cell) __builtin_unreachable();
            return b.cell;
        }
        if (b.hash == 0) return nullptr;
        const VariableMapBucket& n = in[(i + 1) & m];
        if (n.hash == h) return n.cell;
        if (n.hash == 0) return nullptr;
        return FindFar(h, i);
    }
    [[gnu::always_inline]] static RValue* AtHintIn(const VariableMapBucket* in, int32_t m, int32_t id,
                                                   int32_t hint) {
        const uint32_t at = static_cast<uint32_t>(hint) & static_cast<uint32_t>(m);
        if (in[at].hash != HashOf(id)) return nullptr;
        RValue* cell = in[at].cell;
        if (!cell) __builtin_unreachable(); // a bucket holding a key holds its cell
        return cell;
    }
    static RValue* NewPoolCell();
    RValue* FindFar(int32_t h, int32_t home) const; // the probe from the third bucket on
    RValue* FindSettingHint(int32_t h, int32_t& hint) const;
};
static_assert(sizeof(VariableMap) == 256, "a variable map is one block of the 256-byte size class");
static_assert(offsetof(VariableMap, spareCells) ==
                  offsetof(VariableMap, ownCells) + sizeof(RValue) * VariableMap::kOwnCells,
              "the spare cells follow the own cells");

// The abstract root: a slot array and the two member lookups.
class CInstanceBase {
  public:
    RValue* m_slots = nullptr; // owned; null when members live only in the variable map

    virtual ~CInstanceBase() = default;
    virtual RValue* GetVariable(int32_t id) = 0;
    virtual RValue* GetVariableRef(int32_t id) = 0;

    // Objects live in runner memory.
    static void* operator new(size_t size);
    static void operator delete(void* block);
};

// The generation of each collector slot's object (the collector's promotion walks this table, not
// the objects).
extern uint8_t* g_GCSlotGeneration;

// An object's prototype link. Every store through it flags the object linked to as inherited from, so
// that the loop check of a new link (static_set) need not walk a long chain to learn that an object no
// link ever reached cannot lie on it; reads see the plain pointer.
class PrototypeLink {
  public:
    PrototypeLink() = default;
    PrototypeLink(const PrototypeLink& other) { *this = other.m_to; }
    PrototypeLink& operator=(const PrototypeLink& other) { return *this = other.m_to; }
    inline PrototypeLink& operator=(ZPObjectBase* to);
    operator ZPObjectBase*() const { return m_to; }
    ZPObjectBase* operator->() const { return m_to; }

  private:
    ZPObjectBase* m_to = nullptr;
};

class ZPObjectBase : public CInstanceBase {
  public:
    // A member read looks at the slot array, the member map and (under a built-in field's name) the kind:
    // they lie together at the object's start, so a read of another object, as a with walk's body makes
    // them, waits for one line of it.
    VariableMap* m_varMap = nullptr; // owned; made on first member access that needs it
    int32_t m_kind = OBJECT_KIND_STRUCT;
    uint32_t m_flags = OBJ_FLAG_EXTENSIBLE;
    ZPObjectBase* m_poolNext = nullptr;
    // Back link while pooled; in a call's locals object, the enclosing scope.
    ZPObjectBase* m_poolPrev = nullptr;
    PrototypeLink m_prototype;
    const char* m_className = nullptr; // not owned
    GetOwnPropertyHook m_getOwnProperty = nullptr;
    DeletePropertyHook m_deleteProperty = nullptr;
    PutPropertyHook m_putProperty = nullptr;
    CWeakRef** m_weakHolders = nullptr; // owned; the weak references that point here
    uint32_t m_weakHolderCount = 0;
    uint32_t m_slotCount = 0;
    uint32_t m_slotCapacity = 0;
    uint32_t m_lastMarkFrame = 0;
    int32_t m_creationFrame = 0;
    int32_t m_gcSlot = -1;
    int32_t m_grayIndex = 0; // where its gray-list entry is while it is queued (OBJ_FLAG_GRAY)
    int32_t m_defaultKind = DEFAULT_MEMBER_KIND;

    ZPObjectBase(uint32_t slotCount, int32_t defaultKind);
    ~ZPObjectBase() override;

    // Virtual operations, in slot order after the destructor.
    RValue* GetVariable(int32_t id) override;
    RValue* GetVariableRef(int32_t id) override;
    // A new member cell of id, which the object must not have yet: made as GetVariableRef makes a missing
    // one, without its search.
    RValue* NewVariableRef(int32_t id);
    virtual bool Mark(uint32_t* bitmap, int32_t bitCount);
    virtual bool MarkOnly(uint32_t* bitmap, int32_t bitCount);
    virtual void MarkDirectChildren();
    virtual void Free();
    virtual void FreeMembersToList(DecrefList* list);
    virtual void ClearWeakRefs();
    virtual RValue* GetDisposeMethod();

    // Member i: slot i with a slot array, else the map entry with key i (created when missing).
    RValue* GetMemberRef(int32_t id);
    // Own map only. An object with room reads its room's map whether it holds members or not (empty
    // until the first): its address needs no load of m_varMap, so the map's lines are asked for together
    // with the object's first line rather than after it.
    RValue* FindMember(int32_t id) const {
        if (__builtin_expect(m_flags & OBJ_FLAG_MAP_ROOM, 1)) return RoomMap()->FindInBlock(id);
        return m_varMap ? m_varMap->Find(id) : nullptr;
    }
    // OwnMember with a caller's bucket hint for the map (see VariableMap::FindHinted).
    [[gnu::always_inline]] RValue* OwnMemberHinted(int32_t id, int32_t& hint) const {
        if (m_slots) return static_cast<uint32_t>(id) < m_slotCount ? &m_slots[id] : nullptr;
        return id >= 0 && m_varMap ? m_varMap->FindHinted(id, hint) : nullptr;
    }
    // OwnMemberHinted's first step for an id at or above 0: the member when it lies in the map bucket at
    // the hint; null when it does not (also when the object keeps its members in slots: such an object
    // never holds a map member, as every route that makes one gives it a slot instead, so its map is
    // absent or empty and the slot array needs no test here).
    [[gnu::always_inline]] RValue* MapMemberAtHint(int32_t id, int32_t hint) const {
        const VariableMap* map = m_varMap;
        return map ? map->AtHint(id, hint) : nullptr;
    }
    // The map block inside a plain struct's own allocation (OBJ_FLAG_MAP_ROOM): always a valid map, empty
    // while m_varMap is null; m_varMap of such an object is null or this block.
    VariableMap* RoomMap() const {
        return reinterpret_cast<VariableMap*>(const_cast<char*>(reinterpret_cast<const char*>(this)) +
                                              sizeof(ZPObjectBase));
    }
    // A plain struct with its map's room (what the object pool makes).
    static ZPObjectBase* NewWithMapRoom(uint32_t slotCount, int32_t defaultKind);
    // The own member cell of id: slot id with a slot array, else the map entry; null when absent.
    RValue* OwnMember(int32_t id) const {
        if (m_slots) return static_cast<uint32_t>(id) < m_slotCount ? &m_slots[id] : nullptr;
        return id >= 0 ? FindMember(id) : nullptr;
    }
    // Whether the own member of id (not negative) holds an accessor property: what a plain first write of id
    // below this object asks of it as the prototype before the member is made. Inline whole, a grown map's
    // look-up too: a constructor's statics hold its methods in a map past its first buckets, and every
    // struct it makes asks them once for each member its first writes make.
    [[gnu::always_inline]] bool HoldsAccessorAt(int32_t id) const {
        const RValue* cell;
        if (m_slots) {
            cell = static_cast<uint32_t>(id) < m_slotCount ? &m_slots[id] : nullptr;
        } else {
            const VariableMap* map = m_varMap; // a room's map is empty while m_varMap is null
            cell = map ? map->FindOrMissEarly(id) : nullptr;
        }
        return cell && cell->Kind() == KIND_STRUCT && cell->pObj &&
               cell->pObj->m_kind == OBJECT_KIND_ACCESSOR;
    }
    // OwnMember, telling also where a missing id's new member would go when that is its home bucket in
    // the room's first buckets (a fresh struct's members, each written first by its constructor or
    // literal): `home` is then that empty bucket, for NewMemberAtHome; else it is left null.
    [[gnu::always_inline]] RValue* OwnMemberOrHome(int32_t id, VariableMapBucket*& home) {
        if (!m_slots && (m_flags & OBJ_FLAG_MAP_ROOM) && id >= 0) {
            VariableMap* map = RoomMap();
            if (__builtin_expect(map->buckets == map->firstBuckets, 1)) {
                const int32_t h = VariableMap::HashOf(id);
                VariableMapBucket& b = map->firstBuckets[h & (VariableMap::kFirstCapacity - 1)];
                if (b.hash == h) return b.cell;
                if (b.hash == 0) {
                    home = &b; // an empty home bucket: no entry of id lies further on
                    return nullptr;
                }
            }
        }
        return OwnMember(id);
    }
    // A new member cell of id at the empty home bucket OwnMemberOrHome found (nothing changed the map
    // since), made as NewVariableRef makes it there; NewVariableRef's own steps when the map is full.
    RValue* NewMemberAtHome(int32_t id, VariableMapBucket& home) {
        VariableMap* map = RoomMap();
        const uint32_t freeOwn = ~map->ownCellsUsed & ((1u << VariableMap::kOwnCells) - 1u);
        if (__builtin_expect(!freeOwn || map->count > map->growThreshold, 0)) return NewVariableRef(id);
        m_varMap = map;
        return map->NewMemberAtHome(home, freeOwn, id, m_defaultKind);
    }
    bool HasMember(const char* name);

    // Releases slots and map members (strings and arrays go to the list when one is given).
    void ReleaseMembers(DecrefList* list);
    // Ask for what freeing the object reads, before a run of frees reaches it: the object, then (once
    // the object has arrived) its member map.
    void PrefetchForFree() const {
        __builtin_prefetch(this, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(this) + 64, 1);
    }
    void PrefetchMembersForFree() const {
        if (m_varMap) __builtin_prefetch(m_varMap, 1);
        if (m_slots) __builtin_prefetch(m_slots, 1);
    }
    void AddWeakRef(CWeakRef* holder);

    // Gives a native object its script face: hooks, class name and a per-class prototype of
    // accessor properties made once into *cacheSlot and kept in the global container.
    struct PropertyTableEntry {
        const char* name;
        PFUNC_KWLScript getter;
        PFUNC_KWLScript setter;
    };
    void BindPropertyPrototype(ZPObjectBase** cacheSlot, const char* className,
                               const char* prototypeClassName, const PropertyTableEntry* table, int count);

    // Frees one dead object on the main thread (pooling plain kinds, deleting the rest).
    static void Reclaim(ZPObjectBase* object);

    // Runs the deleting destructor through the virtual table.
    void DeletingDestructor() { delete this; }

    // Takes a collector slot, the birth generation and widens that generation's slot range.
    void EnterCollector();
    ObjectKind Kind() const { return (ObjectKind)m_kind; }
    // The collector generation: kept by slot; an object outside the collector's table is young.
    int32_t Generation() const { return m_gcSlot >= 0 ? g_GCSlotGeneration[m_gcSlot] : 0; }
    void SetGeneration(int32_t generation) {
        if (m_gcSlot >= 0) g_GCSlotGeneration[m_gcSlot] = (uint8_t)generation;
    }

  protected:
    void MakeVariableMap();
};

PrototypeLink& PrototypeLink::operator=(ZPObjectBase* to) {
    if (to && !(to->m_flags & OBJ_FLAG_INHERITED)) to->m_flags |= OBJ_FLAG_INHERITED;
    m_to = to;
    return *this;
}

// A plain first write asks the new member's prototype whether it holds an accessor of the id (its setter
// would run instead). The usual answer, that the prototype has no member of that id at all (a
// constructor's statics hold its methods, not x and y), is kept here for a prototype whose members lie in
// a map: it holds while the map is the same one with as many entries and no map anywhere had an entry
// taken out or was freed since (the epoch), since only an insertion adds an entry and every insertion
// counts. An object made again at the address of one freed moves the epoch on before it is made: deleted,
// or emptied for the pool (on the main thread, or handed over from the collector's in a batch). The
// answer is never kept for a member that exists, whatever it holds. Kept and asked on the main thread only.
struct AbsentMemberMemo {
    const ZPObjectBase* object;
    const VariableMap* map;
    int32_t id;
    int32_t count;
    uint32_t epoch;
};
constexpr uint32_t kAbsentMemberMemoSize = 64;
extern AbsentMemberMemo g_AbsentMemberMemo[kAbsentMemberMemoSize];
// Moved on wherever a map loses entries (a removal, a map freed, an object deleted or pooled). Either thread
// may move it; a move lost to a racing one still leaves a value other than the one a memo holds.
extern KILN_HOT_GLOBAL std::atomic<uint32_t> g_MapEntriesEpoch;
inline void NoteMapEntriesGone() {
    g_MapEntriesEpoch.store(g_MapEntriesEpoch.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
[[gnu::always_inline]] inline AbsentMemberMemo& AbsentMemberMemoOf(const ZPObjectBase* object, int32_t id) {
    return g_AbsentMemberMemo[(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object) >> 5) ^
                               static_cast<uint32_t>(id)) &
                              (kAbsentMemberMemoSize - 1)];
}
// HoldsAccessorAt's look-up, keeping the answer when the prototype has no member of the id.
bool PrototypeHoldsAccessorLookup(const ZPObjectBase* prototype, int32_t id);
// HoldsAccessorAt of a prototype (id not negative), answered from the memo when it holds.
[[gnu::always_inline]] inline bool PrototypeHoldsAccessorAt(const ZPObjectBase* prototype, int32_t id) {
    const VariableMap* map = prototype->m_varMap;
    if (!prototype->m_slots && map && IsMainThread()) {
        const AbsentMemberMemo& m = AbsentMemberMemoOf(prototype, id);
        if (m.object == prototype && m.id == id && m.map == map && m.count == map->count &&
            m.epoch == g_MapEntriesEpoch.load(std::memory_order_relaxed))
            return false;
        return PrototypeHoldsAccessorLookup(prototype, id);
    }
    return prototype->HoldsAccessorAt(id);
}

// Inline: every object made enters here.
inline void ZPObjectBase::EnterCollector() {
    const int32_t slot = GCObjectTable::AddObject(this); // born in generation 0 there
    if (g_GCGenerational) {
        const int32_t generation = GCAllocGeneration();
        if (generation != 0) SetGeneration(generation);
        GCGeneration::ExtendSlotRange(generation, slot);
    }
}

// GCWriteBarrier for a store into a container of the youngest generation (a struct made just now taking
// its prototype): outside a collection such a store has nothing to record, no generation being younger
// than the container's, and while one runs neither has the store of a child older than the generation
// being collected (a constructor's statics, nearly always: GCCollectionStoreRecordsNothing), so the
// barrier's call is left out. Any other store while a collection runs, and any off the main thread (which
// the barrier reports), takes the barrier.
inline void GCWriteBarrierIntoYoung(ZPObjectBase* container, ZPObjectBase* child) {
    if (container && child && IsMainThread() && container->Generation() == 0 &&
        (g_GCPhase != 1 || GCCollectionStoreRecordsNothing(child->Generation())))
        return;
    GCWriteBarrier(container, child);
}

// GCWriteBarrier for a report the barrier most often has nothing to record for: a child at least as old
// as its container (a method read back from the statics that hold it, a young vector into the young struct
// or result it is copied into). Outside a collection, on the main thread, the barrier records nothing
// for such a store (no generation is younger than the child's), nor while one runs for a child older than
// the generation being collected (GCCollectionStoreRecordsNothing), so the call is left out; every other
// store, and any store off the main thread, takes the barrier.
[[gnu::always_inline]] inline void GCWriteBarrierUnlessNoOlder(ZPObjectBase* container, ZPObjectBase* child) {
    if (container && child && IsMainThread()) {
        const int32_t xg = child->Generation();
        if (container->Generation() <= xg && (g_GCPhase != 1 || GCCollectionStoreRecordsNothing(xg))) return;
    }
    GCWriteBarrier(container, child);
}

RValue* GetMapMemberRef(ZPObjectBase* object, int32_t id);
RValue* FindStructMemberRef(ZPObjectBase* object, const char* name); // null when the name is unknown
RValue* GetStructMemberRef(ZPObjectBase* object, const char* name);  // registers the name

// Add-member family: only on extensible objects; the old value is released.
// Empties every prototype cache filled through BindPropertyPrototype or named to
// RememberPrototypeCache (the collector's shutdown).
void ForgetPropertyPrototypes();
void RememberPrototypeCache(ZPObjectBase** slot);

void AddStructMemberString(ZPObjectBase* object, const char* name, const char* text, uint32_t flags);
void AddStructMemberValue(ZPObjectBase* object, const char* name, const RValue* value, uint32_t flags);
void AddStructMemberInt(ZPObjectBase* object, const char* name, int value, uint32_t flags);
void AddStructMemberReal(ZPObjectBase* object, const char* name, double value, uint32_t flags);
void AddStructMemberObject(ZPObjectBase* object, const char* name, ZPObjectBase* value, uint32_t flags);
void AddStructMemberPtr(ZPObjectBase* object, const char* name, void* value, uint32_t flags);
void AddStructMemberInt64(ZPObjectBase* object, const char* name, int64_t value, uint32_t flags);
void AddStructMemberBool(ZPObjectBase* object, const char* name, int value, uint32_t flags);

// Object pools (kinds 0, 2 and 4 are the ones ever given back).
ZPObjectBase* AllocObjectFromPool(uint32_t slotCount, int32_t defaultKind, ObjectKind kind,
                                  bool makeSlotArray);
void PushObjectToPool(ZPObjectBase* object); // front of its kind's pool list
ZPObjectBase* ObjectPoolHead(ObjectKind kind);
void SpliceIntoObjectPool(ObjectKind kind, ZPObjectBase* head, ZPObjectBase* tail);
void DestroyObjectPools();

// Value cells of map members.
constexpr int32_t VALUE_CELLS_PER_BLOCK = 65535;
constexpr size_t VALUE_CELL_BLOCK_BYTES = 1024 * 1024 + 32;
RValue* AllocValueSlot();
void ReturnValueSlotToPool(RValue* cell); // main thread: front of the free cell list
// Main thread: a chain of count cells linked through their payloads.
void SpliceFreeValueSlots(RValue* head, RValue* tail, int64_t count);
uint64_t GetValueSlotPoolFreeBytes();
int32_t GetValueSlotBlockCount();

// The global object (the script's global scope), made at data-file load, generation 4.
extern KILN_HOT_GLOBAL ZPObjectBase* g_GlobalObject;
// The global object whose member cells the interpreter's records keep (see VMInsn), and the epoch those
// cells hold for. A map member's cell stays put until its entry is taken out or the map leaves its
// object, so the epoch moves on when an entry of that object's map is removed, when the object's members
// go (it dies or returns to the pool), and when another object's cells are kept instead. Either thread
// may move it (the collector frees objects too).
extern std::atomic<const ZPObjectBase*> g_GlobalCellOwner;
extern KILN_HOT_GLOBAL std::atomic<uint64_t> g_GlobalCellEpoch;
// Called where an object's members go: the cells kept from it are forgotten.
void ForgetGlobalCellsOf(const ZPObjectBase* o);
inline void ForgetGlobalCellsIfOwner(const ZPObjectBase* o) {
    if (__builtin_expect(o == g_GlobalCellOwner.load(std::memory_order_relaxed), 0)) ForgetGlobalCellsOf(o);
}

// Installs the struct runtime's default get, delete and put property hooks.
void InstallDefaultPropertyHooks(ZPObjectBase* object);

// Whether the game runs (between the first room start and the end of the main loop): dispose methods
// are looked up only then. Installed by the game loop; null answers "no".
extern bool (*g_IsGameRunning)();
