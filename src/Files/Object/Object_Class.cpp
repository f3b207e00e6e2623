/*
 * Keeps the table of object definitions read from the game data and settles which handler each
 * object has for each event. Object_LoadChunk empties the table, reads the definitions, links
 * parents and passes handlers down to descendants; BuildEventObjectLists has to run after that, to
 * list object indices by event type and subtype. Definitions share handlers by pointer, but each
 * handler belongs to the definition whose index it carries, so the whole table is freed together
 * through Object_FreeAll. Instances join the lists of their object and its ancestors, and every
 * change to those lists moves g_InstanceListsVersion.
 */
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include <cstdio>
#include <cstring>

// Turns true when a loaded object has the managed flag; Object_FreeAll leaves it as it is.
bool g_AnyObjectManaged = false;

namespace {
bool s_ArgumentRelative = false;
} // namespace

// ---------------------------------------------------------------------------------------------
// CEvent

void CEvent::Load(const uint8_t* actionList, const uint8_t* image, uint64_t imageSize) {
    // Every early return below leaves code null, which is a valid handler that does nothing.
    code = nullptr;
    if (!actionList || !image) return;
    FormReader r(image, imageSize);
    uint64_t at = r.OffsetOf(actionList);
    uint32_t count = r.U32(at, "action count");
    if (!r.ok() || count == 0) return;
    // Only the first action is looked at, however many the count announces: its offset follows the
    // count, and its code index lies 32 bytes into the action.
    uint32_t action = r.U32(at + 4, "action offset");
    if (!r.ok() || action == 0) return;
    int32_t codeIndex = r.S32(static_cast<uint64_t>(action) + 32, "action code");
    if (!r.ok() || codeIndex == -1) return;
    if (g_GameData.codePresent || g_CompiledMode) code = new CCode(codeIndex, 0);
}

// A handler without code runs nothing, yet it still occupies its key in the event map and so keeps
// an ancestor's handler for the same event from being inherited.
void CEvent::Execute(CInstance* self, CInstance* other) {
    bool saved = s_ArgumentRelative;
    s_ArgumentRelative = false;
    // An event has no result: none is asked for, so whatever an interpreted unit leaves on its stack
    // (narrower items than a whole value, in damaged or hand-written code) is never taken and
    // released as a value.
    if (code) ExecuteCode(self, other, code, nullptr);
    s_ArgumentRelative = saved;
}

// ---------------------------------------------------------------------------------------------
// EventMap

void EventMap::Init(int32_t initialCapacity) {
    // Must be a power of two, because positions are taken with capacity - 1 as a bit mask; Insert
    // keeps this true by doubling.
    capacity = initialCapacity;
    count = 0;
    // The slots have to start zeroed: a hash of 0 is what marks a slot as free.
    slots = static_cast<EventMapSlot*>(
        MemAlloc(sizeof(EventMapSlot) * (uint64_t)capacity, __FILE__, __LINE__, true));
}

// Frees the slots only. The handlers they point at are the business of the owning CObjectDef.
void EventMap::Free() {
    MemFree(slots);
    slots = nullptr;
    capacity = count = 0;
}

// Robin Hood placement: the entry walks on from its home slot, and where it has come further than
// the occupant has, it takes the slot and the occupant is carried on instead. The table needs at
// least one free slot or the loop would not end; the growth in Insert sees to that. An entry with
// the same key gets the new value and the count stays.
static void PlaceRobinHood(EventMapSlot* slots, int32_t capacity, EventMapSlot entry, int32_t* count) {
    int32_t mask = capacity - 1;
    int32_t pos = entry.hash & mask;
    int32_t dist = 0;
    for (;;) {
        EventMapSlot& s = slots[pos];
        if (s.hash == 0) {
            s = entry;
            ++*count;
            return;
        }
        if (s.hash == entry.hash && s.key == entry.key) {
            s.value = entry.value;
            return;
        }
        // The occupant's distance from its home slot, with wrap-around: at capacity 8, an occupant
        // with home 6 found at position 1 gives (1 - 6 + 8) & 7 = 3.
        int32_t theirs = (pos - (s.hash & mask) + capacity) & mask;
        if (theirs < dist) {
            EventMapSlot tmp = s;
            s = entry;
            entry = tmp;
            dist = theirs;
        }
        pos = (pos + 1) & mask;
        ++dist;
    }
}

void EventMap::Insert(uint64_t key, CEvent* value) {
    if (!slots) Init(8);
    // Grows once more than 60 percent is used, tested before the new entry goes in: at capacity 8
    // the limit is 4.8 cut to 4, so the sixth insert, finding 5 entries, doubles to 16. The test
    // comes before the key is looked for, so replacing a value can grow the table too.
    if (count > static_cast<int32_t>(static_cast<float>(capacity) * 0.6f)) {
        EventMapSlot* old = slots;
        int32_t oldCap = capacity;
        capacity *= 2;
        count = 0;
        slots = static_cast<EventMapSlot*>(
            MemAlloc(sizeof(EventMapSlot) * (uint64_t)capacity, __FILE__, __LINE__, true));
        // Each entry is placed anew because its home slot depends on the mask; the count is built
        // up again from 0 on the way. Pointers to slots held from before are invalid after this.
        for (int32_t i = 0; i < oldCap; ++i)
            if (old[i].hash) PlaceRobinHood(slots, capacity, old[i], &count);
        MemFree(old);
    }
    PlaceRobinHood(slots, capacity, EventMapSlot{value, key, HashOf(key)}, &count);
}

// Gives null both for a key that is absent and for one whose value was set to null.
CEvent* EventMap::Find(uint64_t key) const {
    if (!slots || count == 0) return nullptr;
    int32_t h = HashOf(key);
    int32_t mask = capacity - 1;
    int32_t pos = h & mask;
    for (int32_t dist = 0; dist < capacity; ++dist) {
        const EventMapSlot& s = slots[pos];
        if (s.hash == 0) return nullptr;
        if (s.hash == h && s.key == key) return s.value;
        // An occupant closer to its home than the distance walked so far ends the search: had the
        // key been inserted, it would have displaced that occupant.
        if (((pos - (s.hash & mask) + capacity) & mask) < dist) return nullptr;
        pos = (pos + 1) & mask;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// InstanceList

uint32_t g_InstanceListsVersion = 0;

// Each node hangs in two chains: the doubly linked one of this list and a single one through all
// nodes of the instance. The second lets Remove find the node without walking the list. Nothing
// checks for an instance that is already listed.
void InstanceList::Append(CInstance* instance) {
    ++g_InstanceListsVersion;
    auto* n = static_cast<InstanceListNode*>(MemAlloc(sizeof(InstanceListNode), __FILE__, __LINE__, false));
    n->instance = instance;
    n->list = this;
    n->nextOfInstance = instance->listNodes;
    instance->listNodes = n;
    n->next = nullptr;
    n->prev = last;
    if (last)
        last->next = n;
    else
        first = n;
    last = n;
    ++count;
}

namespace {
// Takes the node off its instance's chain (it is on it: only Append puts nodes there).
void LeaveInstanceChain(InstanceListNode* n) {
    InstanceListNode** at = &n->instance->listNodes;
    while (*at != n)
        at = &(*at)->nextOfInstance;
    *at = n->nextOfInstance;
}
} // namespace

bool InstanceList::Remove(CInstance* instance) {
    ++g_InstanceListsVersion;
    // The instance's chain holds one node for each list it is in: its object's, and its object's and
    // every ancestor's list of descendants (two of them while an object change is pending).
    InstanceListNode** at = &instance->listNodes;
    while (*at && (*at)->list != this)
        at = &(*at)->nextOfInstance;
    // Null when the instance is not in this list; the list is then unchanged, although the version
    // has already moved.
    InstanceListNode* n = *at;
    if (!n) return false;
    *at = n->nextOfInstance;
    if (n->prev)
        n->prev->next = n->next;
    else
        first = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        last = n->prev;
    --count;
    MemFree(n);
    return true;
}

// Empties the list without freeing the instances. They must still exist here, since each node is
// also unhooked from its instance's chain.
void InstanceList::Clear() {
    ++g_InstanceListsVersion;
    InstanceListNode* n = first;
    while (n) {
        // Read before the node is freed.
        InstanceListNode* next = n->next;
        LeaveInstanceChain(n);
        MemFree(n);
        n = next;
    }
    first = last = nullptr;
    count = 0;
}

// ---------------------------------------------------------------------------------------------
// The object table

namespace {
CHash<CObjectDef*> s_Objects;
// One more than the highest index in the table, not the number of definitions: with objects 0 and
// 5 alone it is 6. Loops up to it must expect Object_Get to return null for the gaps.
int32_t s_ObjectCount = 0;
// Stays -1 until Object_LoadChunk has gone through to its end.
int32_t s_InternalIndex = -1;

// Sets up the buckets on first use, so adding a definition works even without Object_InitTable.
CHash<CObjectDef*>& Table() {
    if (!s_Objects.buckets) s_Objects.Init(512);
    return s_Objects;
}
} // namespace

void Object_InitTable() {
    Table();
}

void Object_Add(CObjectDef* def) {
    ++g_InstanceListsVersion;
    *Table().Append(static_cast<uint32_t>(def->index)) = def;
    if (def->index + 1 > s_ObjectCount) s_ObjectCount = def->index + 1;
}

// The index itself serves as the hash, so the comparison within the bucket is exact. Negative
// indices, such as the -1 of an object without parent, give null.
CObjectDef* Object_Get(int32_t index) {
    if (!s_Objects.buckets || index < 0) return nullptr;
    for (auto* n = s_Objects.BucketOf(static_cast<uint32_t>(index)).first; n; n = n->next)
        if (static_cast<int32_t>(n->hash) == index) return *n->entry;
    return nullptr;
}

bool Object_Exists(int32_t index) {
    return Object_Get(index) != nullptr;
}

const char* Object_GetName(int32_t index) {
    CObjectDef* d = Object_Get(index);
    return d && d->name ? d->name : "<undefined>";
}

// Walks the whole table and compares case-sensitively; with duplicate names the first in table
// order wins.
int32_t Object_FindByName(const char* name) {
    if (!s_Objects.buckets || !name) return -1;
    for (auto* n = s_Objects.First(); n; n = s_Objects.Next(n)) {
        CObjectDef* d = *n->entry;
        if (d && d->name && strcmp(d->name, name) == 0) return d->index;
    }
    return -1;
}

int32_t Object_Count() {
    return s_ObjectCount;
}
int32_t Object_InternalIndex() {
    return s_InternalIndex;
}

bool Object_Prepare() {
    StartupConsole->Output("Preparing %d objects:\n", s_ObjectCount);
    return true;
}

void Object_FreeAll() {
    if (s_Objects.buckets) {
        // First every map lets go of the handlers it only borrows, while all of them still exist;
        // then each definition frees its own.
        for (auto* n = s_Objects.First(); n; n = s_Objects.Next(n)) {
            CObjectDef* d = *n->entry;
            for (int32_t i = 0; i < d->events.capacity; ++i) {
                EventMapSlot& slot = d->events.slots[i];
                // The slot keeps its hash and key and loses only its value. Without this pass a
                // destructor would read objectIndex from a handler that its owner had already
                // deleted.
                if (slot.hash && slot.value && slot.value->objectIndex != d->index) slot.value = nullptr;
            }
        }
        for (auto* n = s_Objects.First(); n; n = s_Objects.Next(n))
            delete *n->entry;
        s_Objects.Destroy();
    }
    s_ObjectCount = 0;
    s_InternalIndex = -1;
    // The lists hold indices into the table just emptied.
    FreeEventObjectLists();
}

// ---------------------------------------------------------------------------------------------
// CObjectDef

CObjectDef::CObjectDef(int32_t idx) : index(idx) {
    ++g_InstanceListsVersion;
    IntMap_Init(&children, 4);
    events.Init(8);
}

CObjectDef::~CObjectDef() {
    ++g_InstanceListsVersion;
    // Handlers are owned by the object that defines them; children only point at them. One handler
    // can sit under several keys of its own object (collision handlers expanded to descendants).
    for (int32_t i = 0; i < events.capacity; ++i) {
        CEvent* e = events.slots[i].hash ? events.slots[i].value : nullptr;
        // This reads the handler, so a borrowed one must either still exist or have been cleared
        // from its slot beforehand, as Object_FreeAll does.
        if (!e || e->objectIndex != index) continue;
        // Clears all the slots that hold this handler, slot i included, before it is deleted. A
        // collision handler for object 12 that was expanded to 13 and 14 sits in three slots and
        // is freed once.
        for (int32_t j = i; j < events.capacity; ++j)
            if (events.slots[j].value == e) events.slots[j].value = nullptr;
        delete e->code;
        delete e;
    }
    events.Free();
    MemFree(children.slots);
    MemFree(name);
    MemFree(shapePoints);
    ClearInstanceLists();
}

// Offsets in the record count from the start of the image, not of the chunk. A false return can
// leave the definition half filled; Object_LoadChunk deletes it then.
bool CObjectDef::LoadFromData(const uint8_t* image, uint64_t imageSize, uint64_t at, int formatVersion) {
    FormReader r(image, imageSize);
    flags = OBJDEF_VISIBLE;
    sprite = -1;
    depth = 0;
    parent = nullptr;
    parentIndex = -1;
    mask = -1;
    MemFree(name);
    name = nullptr;
    ClearInstanceLists();
    events.Free();
    events.Init(8);

    uint32_t nameOffset = r.U32(at, "object name");
    if (nameOffset) name = MemStrDup(r.Text(nameOffset, "object name"));
    int32_t spr = r.S32(at + 4, "object sprite");
    // Drops the top bit when the three bits below it are clear: 0x80000005 becomes 5, while -1
    // (all bits set) stays -1 and keeps meaning no sprite.
    if ((static_cast<uint32_t>(spr) & 0x70000000u) == 0) spr &= 0x7FFFFFFF;
    sprite = spr;
    if (r.U32(at + 8, "object"))
        flags |= OBJDEF_VISIBLE;
    else
        flags &= ~OBJDEF_VISIBLE;
    if (r.U32(at + 12, "object")) {
        flags |= OBJDEF_MANAGED;
        g_AnyObjectManaged = true;
    }
    if (r.U32(at + 16, "object")) flags |= OBJDEF_SOLID;
    depth = r.S32(at + 20, "object");
    if (r.U32(at + 24, "object")) flags |= OBJDEF_PERSISTENT;
    parentIndex = r.S32(at + 28, "object");
    mask = r.S32(at + 32, "object");
    uint64_t next = at + 36;
    // Before version 6 the event table follows the 36 fixed bytes directly. Versions 6 to 8 add
    // physics fields up to offset 72, version 9 and later three more up to 84; the shape points
    // come next, then the event table.
    if (formatVersion >= 6) {
        usesPhysics = r.U32(at + 36, "object") != 0;
        sensor = r.U32(at + 40, "object") != 0;
        shape = r.S32(at + 44, "object");
        density = r.F32(at + 48, "object");
        restitution = r.F32(at + 52, "object");
        group = r.S32(at + 56, "object");
        linearDamping = r.F32(at + 60, "object");
        angularDamping = r.F32(at + 64, "object");
        int32_t n = r.S32(at + 68, "object");
        if (formatVersion >= 9) {
            physicsFriction = r.F32(at + 72, "object");
            awake = r.U32(at + 76, "object") != 0;
            kinematic = r.U32(at + 80, "object") != 0;
            next = at + 84;
        } else {
            physicsFriction = 0.2f;
            awake = true;
            kinematic = false;
            next = at + 72;
        }
        if (!r.ok()) return false;
        // A negative count is refused before it is widened to unsigned. Each point takes 8 bytes,
        // two floats, and the range is checked before anything is allocated or copied.
        if (n < 0 || !r.Contains(next, 8ull * static_cast<uint32_t>(n))) {
            r.Fail("object shape points outside the file");
            return false;
        }
        MemFree(shapePoints);
        shapePoints = nullptr;
        pointCount = n;
        if (n > 0) {
            shapePoints = static_cast<float*>(MemAlloc(8ull * n, __FILE__, __LINE__, false));
            memcpy(shapePoints, image + next, 8ull * n);
        }
        next += 8ull * static_cast<uint32_t>(n);
    } else {
        usesPhysics = false;
        pointCount = 0;
    }
    // The position in this table is the event type, and an offset of 0 means no events of that
    // type. The sizes are computed in 64 bits, so a huge count cannot wrap around and pass the
    // check.
    uint32_t typeCount = r.U32(next, "event types");
    if (!r.ok() || !r.Contains(next + 4, 4ull * typeCount)) return false;
    for (uint32_t t = 0; t < typeCount; ++t) {
        uint32_t list = r.U32(next + 4 + 4ull * t, "event list");
        if (list == 0) continue;
        uint32_t count = r.U32(list, "event count");
        if (!r.ok() || !r.Contains(list + 4ull, 4ull * count)) return false;
        for (uint32_t e = 0; e < count; ++e) {
            uint32_t rec = r.U32(list + 4ull + 4ull * e, "event record");
            if (rec == 0) continue;
            int32_t subtype = r.S32(rec, "event subtype");
            if (!r.ok() || !r.Contains(rec + 4ull, 4)) return false;
            auto* ev = new CEvent();
            // Marks the owner; the destructor deletes only handlers that carry its own index.
            ev->objectIndex = index;
            // The action list starts right after the subtype. Load returns no result, so an event
            // that yields no code is stored all the same.
            ev->Load(image + rec + 4, image, imageSize);
            uint64_t key = EventMap::Key(static_cast<int32_t>(t), subtype);
            if (CEvent* old = events.Find(key)) { // a later record with the same key replaces it
                delete old->code;
                delete old;
            }
            events.Insert(key, ev);
        }
    }
    return r.ok();
}

// Follows the parent indices through the table and not the parent pointers, so it also works
// before Object_LinkParents. The guard ends the walk if the indices loop.
bool CObjectDef::IsDescendantOf(int32_t objectIndex) const {
    int32_t p = parentIndex;
    for (int32_t guard = 0; p >= 0 && guard <= s_ObjectCount; ++guard) {
        if (p == objectIndex) return true;
        CObjectDef* d = Object_Get(p);
        if (!d) return false;
        p = d->parentIndex;
    }
    return false;
}

// An instance of C, whose parent is B and grandparent A, gets four nodes: one in C's instances and
// one each in allInstances of C, B and A. RemoveInstance walks the same chain, so the parent links
// must not change in between.
void CObjectDef::AddInstance(CInstance* instance) {
    instances.Append(instance);
    for (CObjectDef* d = this; d; d = d->parent)
        d->allInstances.Append(instance);
}

void CObjectDef::RemoveInstance(CInstance* instance) {
    instances.Remove(instance);
    for (CObjectDef* d = this; d; d = d->parent)
        d->allInstances.Remove(instance);
}

void CObjectDef::ClearInstanceLists() {
    instances.Clear();
    allInstances.Clear();
}

// Stops at an object that has either flag and does not visit the children below it.
void CObjectDef::MarkKeptInTree() {
    if (flags & (OBJDEF_HAS_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) return;
    flags |= OBJDEF_KEPT_IN_TREE;
    for (int32_t i = 0; i < children.capacity; ++i)
        if (children.slots[i].hash && children.slots[i].value) children.slots[i].value->MarkKeptInTree();
}

// Goes from the nearest ancestor upwards and never replaces a key already present, so the closest
// definition wins. Only the pointer is copied; the handler keeps its owner's index. The result is
// the same whether or not an ancestor has already been through this itself.
void CObjectDef::InheritAncestorEvents() {
    CObjectDef* a = Object_Get(parentIndex);
    for (int32_t guard = 0; a && guard <= s_ObjectCount; ++guard) {
        for (int32_t i = 0; i < a->events.capacity; ++i) {
            const EventMapSlot& s = a->events.slots[i];
            if (s.hash && !events.Contains(s.key)) events.Insert(s.key, s.value);
        }
        a = Object_Get(a->parentIndex);
    }
}

static bool HasChildren(CObjectDef* d) {
    return d && d->children.count > 0;
}

// Makes self's handler for x answer for the descendants of x as well. In an event key the upper 32
// bits are the type, here 4 for collision, and the lower 32 the other object's index.
static void AddCollisionToDescendants(CObjectDef* self, CObjectDef* x, CEvent* handler, int depth) {
    if (depth > s_ObjectCount) return;
    for (int32_t i = 0; i < x->children.capacity; ++i) {
        const auto& slot = x->children.slots[i];
        if (!slot.hash || !slot.value) continue;
        CObjectDef* c = slot.value;
        uint64_t key = EventMap::Key(4, c->index);
        // Skips the child's whole subtree too, since the handler already there is expanded to it
        // separately. With handlers for A and C in the chain A, B, C, D, B gets A's handler and D
        // gets C's, in whichever order the two are expanded.
        if (self->events.Contains(key)) continue;
        self->events.Insert(key, handler);
        AddCollisionToDescendants(self, c, handler, depth + 1);
    }
}

void CObjectDef::InheritEvents() {
    if (flags & OBJDEF_EVENTS_INHERITED) return;
    flags |= OBJDEF_EVENTS_INHERITED; // set first so that nothing can recurse back into this object
    // The parent's map must be complete before its collision keys are copied below.
    if (parent) parent->InheritEvents();
    struct Pair {
        CEvent* handler;
        CObjectDef* x;
    };
    // The pairs are gathered first because the expansion inserts into this same map, which may
    // move entries or replace the slot array during the loop.
    Pair* pairs = nullptr;
    int32_t n = 0, cap = 0;
    for (int32_t i = 0; i < events.capacity; ++i) {
        const EventMapSlot& s = events.slots[i];
        if (!s.hash || (s.key >> 32) != 4) continue;
        CObjectDef* x = Object_Get(static_cast<int32_t>(static_cast<uint32_t>(s.key)));
        if (!HasChildren(x)) continue;
        if (n == cap) {
            cap = cap ? cap * 2 : 8;
            pairs = static_cast<Pair*>(MemRealloc(pairs, sizeof(Pair) * (uint64_t)cap, __FILE__, __LINE__));
        }
        pairs[n++] = {s.value, x};
    }
    for (int32_t i = 0; i < n; ++i)
        AddCollisionToDescendants(this, pairs[i].x, pairs[i].handler, 0);
    MemFree(pairs);
    if (parent) {
        // Takes over the parent's collision keys, expanded ones included, unless this object has
        // its own or the other object does not exist.
        for (int32_t i = 0; i < parent->events.capacity; ++i) {
            const EventMapSlot& s = parent->events.slots[i];
            if (!s.hash || (s.key >> 32) != 4) continue;
            if (!Object_Exists(static_cast<int32_t>(static_cast<uint32_t>(s.key)))) continue;
            if (!events.Contains(s.key)) events.Insert(s.key, s.value);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

static void UnlinkParent(CObjectDef* d) {
    if (d->parent) IntMap_Remove(&d->parent->children, static_cast<uint32_t>(d->index));
    d->parent = nullptr;
    d->parentIndex = -1;
}

void Object_LinkParents() {
    if (!s_Objects.buckets) return;
    for (auto* n = s_Objects.First(); n; n = s_Objects.Next(n)) {
        CObjectDef* d = *n->entry;
        // An index outside 0 to 99999 counts as no parent.
        if (d->parentIndex < 0 || d->parentIndex > 99999) continue;
        CObjectDef* p = Object_Get(d->parentIndex);
        if (!p) continue;
        d->parent = p;
        IntMap_Insert(&p->children, static_cast<uint32_t>(d->index), d);
    }
    // A parent chain from the data file may loop (A -> B -> A, or an object its own parent). Every
    // walk up the chain would then never end, so the link that closes the loop is cut: the first
    // object of the loop in table order loses its parent.
    for (auto* n = s_Objects.First(); n; n = s_Objects.Next(n)) {
        CObjectDef* d = *n->entry;
        int32_t steps = 0;
        // Finds only loops that d itself is part of. If C hangs below a loop of A and B, C's walk
        // runs out of steps and changes nothing; the loop is cut when the pass reaches A or B.
        for (CObjectDef* p = d->parent; p && steps <= s_ObjectCount; p = p->parent, ++steps) {
            if (p != d) continue;
            DebugConsole->Output("Object %s: its parent chain loops back to it; parent %d ignored\n",
                                 Object_GetName(d->index), d->parentIndex);
            UnlinkParent(d);
            break;
        }
    }
    int64_t start = GetTimeMicros();
    // This pass must finish for all objects before the next begins. Say a child handles X and its
    // parent handles Y, a descendant of X: the child first inherits the handler for Y, so
    // expanding its own X handler leaves Y alone. The other way round, the parent's more specific
    // handler would be hidden.
    for (auto* n = s_Objects.First(); n; n = s_Objects.Next(n))
        (*n->entry)->InheritAncestorEvents();
    for (auto* n = s_Objects.First(); n; n = s_Objects.Next(n))
        (*n->entry)->InheritEvents();
    OutputConsole->Output("Collision Event time(microsecs)=%ld\n",
                          static_cast<long>(GetTimeMicros() - start));
}

bool Object_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    Object_FreeAll();
    Object_InitTable();
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    uint32_t slots = length >= 4 ? r.U32(base, "OBJT count") : 0;
    // A chunk of 20 bytes has room for (20 - 4) / 4 = 4 entries. Below 4 bytes the subtraction
    // wraps to a large number, but slots is 0 then, so the chunk counts as an empty table.
    if (!r.ok() || slots > (length - 4) / 4) {
        OutputConsole->Output("OBJT: object table outside the chunk\n");
        return false;
    }
    int version = g_GameHeader.version;
    for (uint32_t i = 0; i < slots; ++i) {
        uint32_t rec = r.U32(base + 4 + 4ull * i, "OBJT entry");
        // An empty entry leaves a gap: the objects after it keep their positions as indices.
        if (rec == 0) continue;
        auto* d = new CObjectDef(static_cast<int32_t>(i));
        if (!d->LoadFromData(image, imageSize, rec, version)) {
            OutputConsole->Output("OBJT: object %u is damaged\n", i);
            delete d;
            // The objects read so far stay in the table, unlinked, until the next Object_FreeAll.
            return false;
        }
        Object_Add(d);
    }
    Object_LinkParents();
    char name[64];
    snprintf(name, sizeof name, "__ZPInternalObject__%u", slots);
    // Added after the linking, at the first index past the file's table, so it has no parent,
    // children or events and no object can have been linked to it as a child.
    auto* internal = new CObjectDef(static_cast<int32_t>(slots));
    internal->name = MemStrDup(name);
    Object_Add(internal);
    s_InternalIndex = static_cast<int32_t>(slots);
    s_ObjectCount = static_cast<int32_t>(slots) + 1;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Per-event object lists

namespace {
struct EventObjectList {
    int32_t capacity;
    int32_t* items;
    int32_t count;
};
EventObjectList s_Lists[EVENT_TYPE_COUNT][EVENT_SUBTYPE_COUNT];

// Grows by five items at a time; a list that starts zeroed gets its first block here.
void ListAdd(EventObjectList& l, int32_t index) {
    if (l.count == l.capacity) {
        l.capacity += 5;
        l.items = static_cast<int32_t*>(
            MemRealloc(l.items, sizeof(int32_t) * (uint64_t)l.capacity, __FILE__, __LINE__));
    }
    l.items[l.count++] = index;
}

// The highest subtype listed for each type. Key events cover every key code up to 255: a key
// handler above 128 must still be reached.
int32_t MaxSubtype(int32_t type) {
    switch (type) {
    case 0:
    case 1:
    case 14:
        return 0;
    case 2:
        return 12;
    case 3:
        return 16;
    case 5:
    case 9:
    case 10:
        return 255;
    case 6:
    case 7:
    case 13:
        return 128;
    case 8:
        return 77;
    default:
        // Makes the loop from 0 to the maximum run not at all. Type 4 ends up here because its
        // subtype is another object's index; CreateColPairs deals with collisions.
        return -1;
    }
}
} // namespace

void BuildEventObjectLists() {
    // Only the counts are reset; the item arrays are kept and filled again. Objects are then
    // visited by rising index, so each list is in ascending order.
    for (auto& row : s_Lists)
        for (auto& l : row)
            l.count = 0;
    for (int32_t i = 0; i < s_ObjectCount; ++i) {
        CObjectDef* d = Object_Get(i);
        if (!d) continue;
        for (int32_t t = 0; t < EVENT_TYPE_COUNT; ++t) {
            int32_t max = MaxSubtype(t);
            for (int32_t s = 0; s <= max; ++s) {
                CEvent* e = d->FindEvent(t, s);
                if (!e) continue;
                if (t != 2 && !e->code) continue; // alarms count down even without code
                ListAdd(s_Lists[t][s], i);
            }
        }
    }
    CreateColPairs(); // the collision pairs follow the collision lists
}

void FreeEventObjectLists() {
    for (auto& row : s_Lists)
        for (auto& l : row) {
            MemFree(l.items);
            // Zeroes the capacity along with the pointer, so that ListAdd allocates afresh instead
            // of writing to freed memory.
            l = EventObjectList{};
        }
}

int32_t EventObjectList_Count(int32_t type, int32_t subtype) {
    if (type < 0 || type >= EVENT_TYPE_COUNT || subtype < 0 || subtype >= EVENT_SUBTYPE_COUNT) return 0;
    return s_Lists[type][subtype].count;
}

// Returns -1 for a position past the end and, through the count of 0, for a type or subtype out of
// range.
int32_t EventObjectList_Get(int32_t type, int32_t subtype, int32_t i) {
    if (i < 0 || i >= EventObjectList_Count(type, subtype)) return -1;
    return s_Lists[type][subtype].items[i];
}
