/*
 * Turns variable names into integer ids and ids back into names. A Robin Hood hash map answers
 * name to id, while growable arrays indexed by id minus 100000 answer id to name; array and map
 * hold separate copies of a name, each freed by its own holder. Lookups try the map, then the
 * built-in table, and append a new name when both miss. Global variables also have a name array
 * searched by position and a list of the ids their slots stand for. A version counter, raised when
 * a known name may get another id, tells cached lookups to start over.
 */
#include "Files/Code/Code_Variable.h"
#include <vector>
#include "Files/Support/Support_MurmurHash.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>

// ---------------------------------------------------------------------------------------------
// NameMap

namespace {
// The product is cut to a whole number: 8 slots give 4, 16 give 9. Insert compares with "greater
// than", so a table holds one entry more than this before it grows.
int32_t GrowThreshold(int32_t capacity) {
    return (int32_t)((float)capacity * 0.6f);
}

char* CopyName(const char* name) {
    size_t n = strlen(name) + 1;
    char* copy = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    memcpy(copy, name, n);
    return copy;
}
} // namespace

int32_t NameMapHash(const char* text) {
    int32_t h = (int32_t)(MurmurHash3_x86_32(text, strlen(text), 0) & 0x7FFFFFFFu);
    // A text that hashes to 0 shares hash 1 with others; the strcmp beside each hash comparison
    // keeps them apart.
    return h != 0 ? h : 1; // 0 marks an empty slot
}

// The capacity must be a power of two, because mask replaces the modulo when probing wraps. An
// existing slot block is not released here, so callers free it or keep its pointer first.
void NameMap::Init(int32_t initialCapacity) {
    capacity = initialCapacity;
    count = 0;
    mask = initialCapacity - 1;
    growThreshold = GrowThreshold(initialCapacity);
    slots = static_cast<NameMapSlot*>(
        MemAlloc(sizeof(NameMapSlot) * (uint64_t)initialCapacity, __FILE__, __LINE__, true));
}

void NameMap::Free() {
    // Keys go to the hook while the slots still exist; without a hook they stay with their owner.
    // The hook itself remains set, and a later Insert starts again with 8 slots.
    if (slots && onDelete) {
        for (int32_t i = 0; i < capacity; ++i)
            if (slots[i].hash != 0) onDelete(slots[i].key, slots[i].value);
    }
    MemFree(slots);
    slots = nullptr;
    capacity = count = mask = growThreshold = 0;
}

void NameMap::Insert(const char* key, int32_t value) {
    if (!slots) Init(8);
    // Tested before the key is looked for, so replacing an existing key can also trigger growth.
    // With 8 slots, an insert that finds 5 entries doubles the table to 16.
    if (count > growThreshold) {
        NameMapSlot* old = slots;
        int32_t oldCap = capacity;
        Init(oldCap * 2);
        // Init has reset count to 0 and the nested Insert calls count the entries again. Key
        // pointers move over as they are, and since the old table has no duplicates, the delete
        // hook does not run.
        for (int32_t i = 0; i < oldCap; ++i)
            if (old[i].hash != 0) Insert(old[i].key, old[i].value);
        MemFree(old);
    }
    NameMapSlot incoming{value, key, NameMapHash(key)};
    int32_t i = incoming.hash & mask;
    int32_t dist = 0;
    for (;;) {
        NameMapSlot& s = slots[i];
        if (s.hash == 0) {
            s = incoming;
            ++count;
            return;
        }
        if (s.hash == incoming.hash && strcmp(s.key, incoming.key) == 0) {
            // The stored key is replaced by the incoming one, so the old one is handed to the
            // hook, unless both are the same pointer, which the slot goes on using.
            if (onDelete && s.key != incoming.key) onDelete(s.key, s.value);
            s = incoming;
            return;
        }
        // How far the resident sits from its home slot, wrapping past the end: with 8 slots, an
        // entry at slot 1 whose home is 7 gives (8 + 1 - 7) & 7 = 2.
        int32_t resident = (capacity + i - (s.hash & mask)) & mask;
        // The entry farther from home takes the slot and the displaced one is carried onward with
        // its own distance. Find and Remove rely on this order to stop early.
        if (resident < dist) {
            NameMapSlot t = s;
            s = incoming;
            incoming = t;
            dist = resident;
        }
        i = (i + 1) & mask;
        ++dist;
    }
}

int32_t NameMap::Find(const char* key) const {
    if (!slots || !key) return -1;
    int32_t h = NameMapHash(key);
    int32_t i = h & mask;
    for (int32_t dist = 0; dist <= capacity; ++dist) {
        const NameMapSlot& s = slots[i];
        if (s.hash == 0) return -1;
        if (s.hash == h && strcmp(s.key, key) == 0) return s.value;
        // Insert would have displaced a resident closer to its home than this probe is, so the key
        // cannot lie further on. Equal distances must keep going.
        if (dist > ((capacity + i - (s.hash & mask)) & mask)) return -1;
        i = (i + 1) & mask;
    }
    return -1;
}

bool NameMap::Remove(const char* key) {
    if (!slots || !key) return false;
    int32_t h = NameMapHash(key);
    int32_t i = h & mask;
    for (int32_t dist = 0; dist <= capacity; ++dist) {
        NameMapSlot& s = slots[i];
        if (s.hash == 0) return false;
        if (s.hash == h && strcmp(s.key, key) == 0) {
            if (onDelete) onDelete(s.key, s.value);
            // Backward shift: each following entry of the run that is not at its home slot moves up.
            for (;;) {
                int32_t next = (i + 1) & mask;
                NameMapSlot& n = slots[next];
                // An empty slot or an entry already at home ends the run. For homes 3, 3, 4 in
                // slots 3, 4, 5, removing slot 3 moves the other two to 3 and 4 and clears 5, so
                // no probe meets a gap inside a run.
                if (n.hash == 0 || ((capacity + next - (n.hash & mask)) & mask) == 0) break;
                slots[i] = n;
                i = next;
            }
            slots[i] = NameMapSlot{0, nullptr, 0};
            --count;
            return true;
        }
        if (dist > ((capacity + i - (s.hash & mask)) & mask)) return false;
        i = (i + 1) & mask;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The registry

bool g_VariableRegistryMode = true;
// Starts at 1 so that a cache entry with version 0 counts as not filled yet.
std::atomic<uint32_t> g_NamesVersion{1};

namespace {
struct NameArray {
    char** names = nullptr;
    int32_t capacity = 0;
    int32_t used = 0;

    void Free() {
        if (names)
            for (int32_t i = 0; i < capacity; ++i)
                MemFree(names[i]);
        MemFree(names);
        names = nullptr;
        capacity = used = 0;
    }
    void Reserve(int32_t n) {
        if (n <= capacity) return;
        names = static_cast<char**>(MemRealloc(names, sizeof(char*) * (uint64_t)n, __FILE__, __LINE__));
        // New entries must read as null: searches skip null names, and appending passes the old
        // entry to MemFree before writing.
        memset(names + capacity, 0, sizeof(char*) * (uint64_t)(n - capacity));
        capacity = n;
    }
    // Grows (capacity * 3 + 2) / 2 at a time: 0, 1, 2, 4, 7, 11 ...
    void GrowForAppend() {
        if (used == capacity) Reserve((capacity * 3 + 2) / 2);
    }
    void Allocate(int32_t n) {
        Free();
        if (n > 0) Reserve(n);
    }
};

struct Registry {
    NameMap map;
    NameArray names;   // id - 100000
    NameArray globals; // global variables by position
    NameArray legacy;  // bytecode before version 15: id - 100000
} g_Registry;
// The ids of a bytecode game's global slots, by slot (Variable_AddGlobalSlot).
std::vector<int32_t> g_GlobalSlotIds;

// Adds the name without checking whether it is known. If it is, the map entry switches to the new
// id while the old position keeps its text. With 3 names used, the new id is 100003.
int32_t AppendName(const char* name) {
    NameArray& a = g_Registry.names;
    a.GrowForAppend();
    int32_t pos = a.used;
    MemFree(a.names[pos]);
    a.names[pos] = CopyName(name);
    a.used = pos + 1;
    // The map gets its own copy because FreeMapKey releases it separately from the array's.
    g_Registry.map.Insert(CopyName(name), VARIABLE_SCRIPT_BASE + pos);
    return VARIABLE_SCRIPT_BASE + pos;
}

void FreeMapKey(const char* key, int32_t) {
    MemFree(const_cast<char*>(key));
}

// Variable_FindOrAddByText's memo: a name's text (where it lies) and the id found for it, while no name
// has been given another id since (the registry's version, g_NamesVersion).
struct NameMemo {
    const char* text = nullptr;
    uint32_t version = 0;
    int32_t id = -1;
};
constexpr uint32_t kNameMemos = 64;
// One table per thread, so entries need no locking. Names falling on the same entry simply
// overwrite each other.
thread_local NameMemo t_NameMemos[kNameMemos];

void NamesChanged() {
    g_NamesVersion.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void Variable_InitRegistry(int32_t globalCount, int32_t scriptVariableCount) {
    NamesChanged();
    g_GlobalSlotIds.clear();
    g_GlobalVariableCount = globalCount > 0 ? globalCount : 0; // the slots a saved game holds
    g_Registry.globals.Allocate(globalCount);
    g_Registry.names.Allocate(scriptVariableCount);
    // The hook has to be set before Free, or the map's key copies would not be released.
    g_Registry.map.onDelete = FreeMapKey;
    g_Registry.map.Free();
    g_Registry.map.Init(8);
}

int32_t Variable_Resolve(const char* name) {
    if (!name) return -1;
    NameArray& g = g_Registry.globals;
    // Globals come first and answer with their position, not an id from 100000 up, so a global
    // hides a script or built-in variable of the same name.
    for (int32_t i = 0; i < g.used && i < g.capacity; ++i)
        if (g.names[i] && strcmp(g.names[i], name) == 0) return i;
    int32_t id = g_Registry.map.Find(name);
    if (id >= 0) return id;
    id = BuiltinVariable_Find(name);
    if (id >= 0) return id;
    return AppendName(name);
}

// Unlike Variable_Resolve, this ignores the global-name array. Appending a name that both lookups
// missed changes no existing id, so the version stays as it is.
int32_t Variable_FindOrAdd(const char* name) {
    if (!name) return -1;
    int32_t id = g_Registry.map.Find(name);
    if (id >= 0) return id;
    id = BuiltinVariable_Find(name);
    if (id >= 0) return id;
    return AppendName(name);
}

int32_t Variable_FindOrAddByText(const char* name) {
    if (!name) return -1;
    // Drops the low 4 address bits and keeps the next 6: address 0x1230 gives 0x123 & 63 = 35.
    NameMemo& m = t_NameMemos[(reinterpret_cast<uintptr_t>(name) >> 4) & (kNameMemos - 1)];
    // Read before the lookup: if the names change meanwhile, the entry is stored under the old
    // version and misses next time.
    const uint32_t version = g_NamesVersion.load(std::memory_order_relaxed);
    if (m.text == name && m.version == version) {
        // The text may have changed where it lies: the id still stands for it when its name is the text.
        const char* known = Variable_GetName(m.id);
        if (known && strcmp(known, name) == 0) return m.id;
    }
    const int32_t id = Variable_FindOrAdd(name);
    m = NameMemo{name, version, id};
    return id;
}

// Legacy names live in their own list, searched in order, and never enter the map, so
// Variable_FindId does not see them through this call.
int32_t Variable_FindOrAddLegacy(const char* name) {
    if (!name) return -1;
    int32_t id = BuiltinVariable_Find(name);
    if (id >= 0) return id;
    NameArray& l = g_Registry.legacy;
    for (int32_t i = 0; i < l.used; ++i)
        if (l.names[i] && strcmp(l.names[i], name) == 0) return VARIABLE_SCRIPT_BASE + i;
    l.Reserve(l.used + 1);
    l.names[l.used] = CopyName(name);
    return VARIABLE_SCRIPT_BASE + l.used++;
}

// Changes the map alone; Variable_GetName for this id answers from the name arrays, which
// Variable_SetNameAt fills.
void Variable_AddName(const char* name, int32_t id) {
    if (!name) return;
    NamesChanged();
    g_Registry.map.Insert(CopyName(name), id);
}

int32_t Variable_GlobalSlotId(int32_t slot) {
    return slot >= 0 && static_cast<size_t>(slot) < g_GlobalSlotIds.size() ? g_GlobalSlotIds[slot] : slot;
}

int32_t Variable_AddGlobalSlot(const char* name) {
    // AppendName may move a known name to a new id here, so cached ids must be dropped.
    NamesChanged();
    const int32_t id = AppendName(name);
    g_GlobalSlotIds.push_back(id);
    return id;
}

bool Variable_AddGlobalSlotFor(int32_t id) {
    if (id < 0 || std::find(g_GlobalSlotIds.begin(), g_GlobalSlotIds.end(), id) != g_GlobalSlotIds.end())
        return false;
    g_GlobalSlotIds.push_back(id);
    return true;
}

// Needs no version change, since the cached lookups do not consult the global names.
void Variable_AddGlobalName(const char* name) {
    if (!name) return;
    NameArray& g = g_Registry.globals;
    g.GrowForAppend();
    MemFree(g.names[g.used]);
    g.names[g.used++] = CopyName(name);
}

void Variable_SetNameAt(int32_t id, const char* name) {
    if (!name || id < VARIABLE_SCRIPT_BASE) return;
    NamesChanged();
    int32_t pos = id - VARIABLE_SCRIPT_BASE;
    // Each array gets its own copy, so Variable_GetName answers in either registry mode. Id 100005
    // makes both at least 6 long; positions skipped on the way stay null.
    for (NameArray* a : {&g_Registry.names, &g_Registry.legacy}) {
        a->Reserve(pos + 1);
        MemFree(a->names[pos]);
        a->names[pos] = CopyName(name);
        if (a->used < pos + 1) a->used = pos + 1;
    }
}

int32_t Variable_FindId(const char* name) {
    return g_Registry.map.Find(name);
}
int32_t Variable_LookupId(const char* name) {
    return g_Registry.map.Find(name);
}

int32_t Variable_FindForKind(const char* name, int32_t kind) {
    int32_t id = BuiltinVariable_Find(name);
    if (id >= 0) return id;
    // For other kinds, such as 3, a name that is not built in gives -1 even if the map knows it.
    if (kind == 0 || kind == 1 || kind == 2 || kind == 4) return g_Registry.map.Find(name);
    return -1;
}

// The text belongs to the registry and lasts until its position is renamed or the array freed. A
// position within the used range that was never named gives null, one beyond it the placeholder
// text.
const char* Variable_GetName(int32_t id) {
    if (id < VARIABLE_SCRIPT_BASE) return BuiltinVariable_GetName(id);
    int32_t p = id - VARIABLE_SCRIPT_BASE;
    if (g_VariableRegistryMode) {
        const NameArray& a = g_Registry.names;
        if (p >= a.used) return "<unknown variable>";
        return p < a.capacity ? a.names[p] : nullptr;
    }
    const NameArray& l = g_Registry.legacy;
    if (p < l.used) return l.names[p];
    return "<unknown variable>";
}

int32_t Variable_NameCount() {
    return g_Registry.names.used;
}
int32_t Variable_NameCapacity() {
    return g_Registry.names.capacity;
}
int32_t Variable_GlobalNameCount() {
    return g_Registry.globals.used;
}

// Leaves the map without slots: lookups then give -1 and the next insert allocates afresh.
void Variable_ResetRegistry() {
    NamesChanged();
    g_GlobalSlotIds.clear();
    g_Registry.map.onDelete = FreeMapKey;
    g_Registry.map.Free();
    g_Registry.names.Free();
    g_Registry.globals.Free();
    g_Registry.legacy.Free();
}
