/*
 * Implements the collector's special object kinds (script references, weak references, array
 * holders and object containers) and the hash set behind the containers. Free releases an object's
 * members on the spot, while FreeMembersToList leaves what must be released on the main thread in
 * a decref list; both then delete the object, except that an array holder given a list is queued
 * and deleted one pass later. The global container keeps objects alive by pushing its set's
 * entries gray whenever it is marked, so an object stays reachable from the moment it is added
 * until it is removed.
 */
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Struct.h"
#include "Platform/MemoryManager.h"

GCObjectContainer* g_GlobalContainer = nullptr;
// Read once by each CScriptRef as it is constructed, so it has to be set before the first one is
// made; a later change does not reach existing ones.
ZPObjectBase* g_MethodPrototype = nullptr;
void (*g_DestroyInstancePhysics)(ZPObjectBase* instance) = nullptr;

// ---------------------------------------------------------------------------------------------
// ContainerSet

namespace {
// Truncates: 8 buckets give 4. Insert compares before it adds, so five entries fit and the sixth
// doubles the set to 16. The buckets left empty are what ends a probe.
int32_t Threshold(int32_t capacity) {
    return (int32_t)((float)capacity * 0.6f);
}

// Steps from an entry's home bucket to bucket i. Adding the capacity keeps the difference positive
// past the wrap: with 8 buckets, home 6 and i = 1, it is (8 + 1 - 6) & 7 = 3.
int32_t ProbeDistance(const ContainerSet& s, int32_t i, int32_t hash) {
    return s.mask & (s.capacity + i - (s.mask & hash));
}

// Smallest power of two not below n (n >= 1).
int32_t CeilPow2(int32_t n) {
    int32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

ContainerSet* ContainerSet::Create(int32_t capacity) {
    ContainerSet* s = static_cast<ContainerSet*>(MemAlloc(sizeof(ContainerSet), __FILE__, __LINE__, true));
    s->Init(capacity);
    return s;
}

void ContainerSet::Destroy(ContainerSet* set) {
    if (!set) return;
    set->Release();
    MemFree(set);
}

// The capacity must be a power of two, since the mask replaces a modulo. Buckets must start zeroed
// because hash 0 means empty. The old bucket pointer is overwritten without being freed, so
// Rebuild saves it first.
void ContainerSet::Init(int32_t cap) {
    capacity = cap;
    mask = cap - 1;
    count = 0;
    growThreshold = Threshold(cap);
    notify = nullptr;
    buckets = static_cast<ContainerSetBucket*>(
        MemAlloc(sizeof(ContainerSetBucket) * (size_t)cap, __FILE__, __LINE__, true));
}

void ContainerSet::Release() {
    MemFree(buckets);
    buckets = nullptr;
    capacity = count = mask = growThreshold = 0;
}

void ContainerSet::Clear() {
    for (int32_t i = 0; i < capacity; ++i)
        buckets[i] = ContainerSetBucket{};
    count = 0;
}

void ContainerSet::Rebuild(int32_t newCapacity) {
    ContainerSetBucket* old = buckets;
    int32_t oldCapacity = capacity;
    auto savedNotify = notify;
    Init(newCapacity);
    notify = savedNotify;
    for (int32_t i = 0; i < oldCapacity; ++i)
        if (old[i].hash != 0) Insert(old[i].key, old[i].value);
    MemFree(old);
}

// Robin Hood insertion: the entry further from its home takes the bucket and the displaced one is
// carried on. An entry 2 steps out that meets one 1 step out swaps with it and continues with d =
// 1. An existing key keeps its bucket and only its value is replaced, after notify has seen the
// old one.
void ContainerSet::Insert(ZPObjectBase* key, ZPObjectBase* value) {
    if (count > growThreshold) Rebuild(capacity * 2);
    ContainerSetBucket in{value, key, HashOf(key)};
    int32_t i = in.hash & mask;
    int32_t d = 0;
    for (;;) {
        ContainerSetBucket& b = buckets[i];
        if (b.hash == 0) {
            b = in;
            ++count;
            return;
        }
        int32_t resident = ProbeDistance(*this, i, b.hash);
        if (resident < d) {
            std::swap(b, in);
            d = resident;
        } else if (resident == d && b.hash == in.hash && b.key == in.key) {
            if (notify) notify(b.key, b.value);
            b.value = in.value;
            return;
        }
        i = (i + 1) & mask;
        ++d;
    }
}

bool ContainerSet::Contains(ZPObjectBase* key) const {
    if (!buckets) return false;
    int32_t h = HashOf(key);
    int32_t i = h & mask;
    for (int32_t d = 0;; ++d, i = (i + 1) & mask) {
        const ContainerSetBucket& b = buckets[i];
        // Insert would have displaced a resident closer to its home than d, so meeting one proves
        // the key is absent without walking on to an empty bucket.
        if (b.hash == 0 || ProbeDistance(*this, i, b.hash) < d) return false;
        if (b.hash == h && b.key == key) return true;
    }
}

bool ContainerSet::Erase(ZPObjectBase* key) {
    if (!buckets) return false;
    int32_t h = HashOf(key);
    int32_t i = h & mask;
    for (int32_t d = 0;; ++d, i = (i + 1) & mask) {
        ContainerSetBucket& b = buckets[i];
        if (b.hash == 0 || ProbeDistance(*this, i, b.hash) < d) return false;
        if (b.hash == h && b.key == key) break;
    }
    // Must come before the shift below, which overwrites this bucket.
    if (notify) notify(buckets[i].key, buckets[i].value);
    // Pulls the following entries back one bucket until an empty one or one already at home. With
    // distances 0, 1, 0 in buckets 3, 4, 5, erasing 3 moves 4 into it, clears 4 and leaves 5. A
    // plain hole would make later lookups stop too early.
    for (;;) {
        int32_t next = (i + 1) & mask;
        ContainerSetBucket& n = buckets[next];
        if (n.hash == 0 || ProbeDistance(*this, next, n.hash) == 0) break;
        buckets[i] = n;
        i = next;
    }
    buckets[i] = ContainerSetBucket{};
    --count;
    return true;
}

// Acts only below a quarter full. Ten entries in 64 buckets give t = 16, and 16 buckets still hold
// ten without growing again. The result is at least 8, and a released set returns at once because
// its capacity is 0.
void ContainerSet::ShrinkIfSparse() {
    if (count * 4 >= capacity) return;
    int32_t t = (int32_t)((float)count * 1.6666666f);
    t = (t < 9) ? 8 : CeilPow2(t);
    if (t <= capacity) Rebuild(t);
}

// ---------------------------------------------------------------------------------------------
// CScriptRef

CScriptRef::CScriptRef(uint32_t slotCount, int32_t defaultKind) : ZPObjectBase(slotCount, defaultKind) {
    InitUnsetValue(&m_outerScope);
    m_outerScope.flags = 0;
    InitUnsetValue(&m_boundSelf);
    m_boundSelf.flags = 0;
    EnterCollector();
    m_kind = OBJECT_KIND_SCRIPTREF;
    m_prototype = g_MethodPrototype;
    GCWriteBarrier(this, m_prototype);
}

CScriptRef::~CScriptRef() = default;

// The object deletes itself, so a caller must not touch it afterwards; Reclaim does nothing more
// with it after this call.
void CScriptRef::Free() {
    ClearWeakRefs();
    ReleaseMembers(nullptr);
    delete this;
}

void CScriptRef::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

// ---------------------------------------------------------------------------------------------
// CWeakRef

CWeakRef::CWeakRef() : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    EnterCollector();
    m_kind = OBJECT_KIND_WEAKREF;
    RValue self;
    InitObjectValue(&self, this);
    ConstructPlainStruct(&self);
    m_className = "WeakRef";
    ZPObjectBase* ref = NewAccessorProperty(this, reinterpret_cast<void*>(&CWeakRef::GetRef), nullptr);
    AddStructMemberObject(this, "ref", ref, 0);
}

// Deleted while still pointing somewhere: leave the target's holder array first.
CWeakRef::~CWeakRef() {
    SetTarget(nullptr);
}

// Leaves the old target's holder array by moving the last holder into the gap: A, B, C without A
// becomes C, B, so order is not kept. The old target is read here and must still exist. Joining
// the new target's array is not done here.
void CWeakRef::SetTarget(ZPObjectBase* target) {
    if (m_target && m_target != target) {
        ZPObjectBase* old = m_target;
        for (uint32_t i = 0; i < old->m_weakHolderCount; ++i) {
            if (old->m_weakHolders[i] == this) {
                old->m_weakHolders[i] = old->m_weakHolders[--old->m_weakHolderCount];
                break;
            }
        }
    }
    m_target = target;
}

void CWeakRef::ClearWeakRefs() {
    if (m_target) {
        SetTarget(nullptr);
    }
    ZPObjectBase::ClearWeakRefs();
}

void CWeakRef::Free() {
    ClearWeakRefs();
    ReleaseMembers(nullptr);
    delete this;
}

void CWeakRef::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

// Runs as the getter of the "ref" member, so self is really the CWeakRef. The value already in
// result is released before being overwritten, and a reference without a target yields undefined.
RValue& CWeakRef::GetRef(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args) {
    if (argc > 0 && args && args[0] && (int32_t)args[0]->v64 != WholeValueIndex) {
        RaiseScriptError("trying to index a property which is not an array");
        return result;
    }
    CWeakRef* weak = reinterpret_cast<CWeakRef*>(self);
    if (IsCountedValue(result)) FreeValue(&result);
    result.flags = 0;
    if (weak && weak->m_target) {
        InitObjectValue(&result, weak->m_target);
    } else {
        result.v64 = 0;
        result.kind = KIND_UNDEFINED;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// GCArrayThing

GCArrayThing::GCArrayThing() : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    m_array = static_cast<RValueArray*>(MemAlloc(sizeof(RValueArray), __FILE__, __LINE__, true));
    EnterCollector();
    m_kind = OBJECT_KIND_ARRAY;
}

// Frees the item storage itself, so any span pointing into it must have been processed by then.
GCArrayThing::~GCArrayThing() {
    if (!m_array) return;
    for (int32_t i = 0; i < m_array->length; ++i)
        if (IsCountedValue(m_array->pItems[i])) FreeValue(&m_array->pItems[i]);
    MemFree(m_array->pItems);
    MemFree(m_array);
    m_array = nullptr;
}

int32_t GCArrayThing::Length() const {
    return m_array ? m_array->length : 0;
}
RValue* GCArrayThing::Item(int32_t i) const {
    return &m_array->pItems[i];
}

bool GCArrayThing::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    GCMarkArrayItems(this, 0);
    return true;
}

void GCArrayThing::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

// With a list, strings and arrays stay in place for the main thread and other counted items are
// released now. For number, string, number, array, number, waiting ends at 4: the span covers the
// first four items, and its processing skips the numbers.
void GCArrayThing::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    int32_t n = Length(), waiting = 0; // the items up to the last string or array, left for the list
    for (int32_t i = 0; i < n; ++i) {
        RValue* item = Item(i);
        uint32_t k = item->Kind();
        if (list && (k == KIND_STRING || k == KIND_ARRAY)) {
            waiting = i + 1;
            continue;
        }
        // Only a released item is cleared: writing the others made the system back every page of a
        // large array that was never written, at its end.
        if (!IsCountedValue(*item)) continue;
        FreeValue(item);
        item->v64 = 0;
        item->flags = 0;
        item->kind = KIND_UNDEFINED;
    }
    // One span for them all, released in place before this holder is deleted (one pass later).
    if (waiting > 0) list->PushSpan(Item(0), waiting);
    // Keeps the destructor from releasing the waiting items a second time; the span carries its
    // own pointer and count.
    if (m_array) m_array->length = 0;
    if (list)
        GCQueueArrayForFree(this);
    else
        delete this;
}

// ---------------------------------------------------------------------------------------------
// GCObjectContainer

GCObjectContainer::GCObjectContainer() : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    m_set.Init(8);
    EnterCollector();
    m_kind = OBJECT_KIND_CONTAINER;
}

// Releases only the buckets; the objects in the set are not owned by it.
GCObjectContainer::~GCObjectContainer() {
    m_set.Release();
}

bool GCObjectContainer::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    m_set.ForEach([](ZPObjectBase* o) { GCPushGray(o, false); });
    return true;
}

void GCObjectContainer::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void GCObjectContainer::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

// ---------------------------------------------------------------------------------------------
// The global container

GCObjectContainer* CreateGlobalContainer() {
    // Later calls return here, so the global object has to exist before the first call for the
    // container to become its member.
    if (g_GlobalContainer) return g_GlobalContainer;
    g_GlobalContainer = new GCObjectContainer();
    if (g_GlobalObject) AddStructMemberObject(g_GlobalObject, "@@ObjectContainer@@", g_GlobalContainer, 0);
    return g_GlobalContainer;
}

// Adding an object twice leaves one entry. The write barrier follows the insertion because the
// container may already have been marked in the running collection.
void AddToGlobalContainer(ZPObjectBase* object) {
    if (!g_GlobalContainer || !object) return;
    g_GlobalContainer->m_set.Insert(object, object);
    GCWriteBarrier(g_GlobalContainer, object);
}

// The physics hook runs for an instance even when it is not in the container or no container
// exists. Shrinking may move every bucket, so no bucket pointer may be held across this call.
void RemoveFromGlobalContainer(ZPObjectBase* object) {
    if (!object) return;
    if (object->m_kind == OBJECT_KIND_INSTANCE && g_DestroyInstancePhysics) g_DestroyInstancePhysics(object);
    if (!g_GlobalContainer) return;
    if (g_GlobalContainer->m_set.Erase(object)) g_GlobalContainer->m_set.ShrinkIfSparse();
}
