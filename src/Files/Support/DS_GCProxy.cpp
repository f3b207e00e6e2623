/*
 * Lets the garbage collector reach the values inside maps, lists, stacks, queues, grids and
 * priority queues. Each proxy keeps a raw pointer back to its structure, which Mark casts by kind,
 * so that pointer must be corrected or cleared whenever contents swap owners or go away. The
 * append and copy helpers settle the proxy first and only then store values, with the proxy as
 * current container.
 */
#include "Files/Support/DS_GCProxy.h"
#include <cstring>
#include "Platform/MemoryManager.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Code/Code_Method.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Stack.h"
#include <utility>

DS_GCProxy::DS_GCProxy(DsKind kind, void* structure)
    : ZPObjectBase(0, DEFAULT_MEMBER_KIND), m_dsKind(kind), m_structure(structure) {
    m_kind = OBJECT_KIND_CONTAINER;
    EnterCollector();
}

bool DS_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
    // When the base returns false, the walk ends before the lock is taken or the structure is
    // read.
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    DsLockGuard lock; // lists and maps may be filled from other threads meanwhile
    auto mark = [this](const RValue* v) { GCMarkValue(v, this); };
    switch (m_dsKind) {
    case DS_KIND_MAP:
        static_cast<CDS_Map*>(m_structure)->ForEachValue(mark);
        break;
    case DS_KIND_LIST:
        static_cast<CDS_List*>(m_structure)->ForEachValue(mark);
        break;
    case DS_KIND_STACK:
        static_cast<CDS_Stack*>(m_structure)->ForEachValue(mark);
        break;
    case DS_KIND_QUEUE:
        static_cast<CDS_Queue*>(m_structure)->ForEachValue(mark);
        break;
    case DS_KIND_GRID:
        static_cast<CDS_Grid*>(m_structure)->ForEachValue(mark);
        break;
    case DS_KIND_PRIORITY:
        static_cast<CDS_Priority*>(m_structure)->ForEachValue(mark);
        break;
    // A detached proxy ends up here: its m_structure is null, so there is nothing to walk.
    default:
        break;
    }
    return true;
}

void DS_GCProxy::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void DS_GCProxy::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

void DS_ProxyEnsure(DS_GCProxy** slot, DsKind kind, void* structure) {
    if (*slot) return;
    DS_GCProxy* p = new DS_GCProxy(kind, structure);
    AddToGlobalContainer(p);
    *slot = p;
}

void DS_ProxyDetach(DS_GCProxy** slot) {
    DS_GCProxy* p = *slot;
    if (!p) return;
    *slot = nullptr;
    // Kind and pointer change together, because Mark dereferences m_structure for each kind it
    // handles.
    p->m_dsKind = DS_KIND_DETACHED;
    p->m_structure = nullptr;
    RemoveFromGlobalContainer(p);
}

void DS_ProxySwap(DS_GCProxy** a, void* aStructure, DS_GCProxy** b, void* bStructure) {
    std::swap(*a, *b);
    // The proxy now in *a still points at the other structure. m_dsKind is not adjusted, so both
    // structures must be of the same kind.
    if (*a) (*a)->m_structure = aStructure;
    if (*b) (*b)->m_structure = bStructure;
}

void DS_AppendValue(RValue** items, int32_t* capacity, int32_t* end, DS_GCProxy** proxy, DsKind kind,
                    void* structure, const RValue* value) {
    if (*end >= *capacity) {
        int32_t cap = *capacity + 16;
        *items = static_cast<RValue*>(MemRealloc(*items, sizeof(RValue) * (uint64_t)cap, __FILE__, __LINE__));
        // *capacity still holds the old size here: growing from 16 to 32 clears slots 16 to 31.
        memset(*items + *capacity, 0, sizeof(RValue) * 16);
        *capacity = cap;
    }
    // This must precede the scope, which reads *proxy once, on construction.
    if (!*proxy && DS_NeedsProxy(value)) DS_ProxyEnsure(proxy, kind, structure);
    DsStoreScope scope(*proxy);
    DS_CopyValueIn(&(*items)[(*end)++], value);
}

void DS_CopyValues(RValue** items, int32_t* capacity, DS_GCProxy** proxy, DsKind kind, void* structure,
                   const RValue* source, int32_t sourceCapacity, int32_t count, bool sourceHasProxy) {
    if (sourceCapacity > 0)
        *items = static_cast<RValue*>(
            MemAlloc(sizeof(RValue) * (uint64_t)sourceCapacity, __FILE__, __LINE__, true));
    *capacity = sourceCapacity;
    // Decided by the flag alone, without inspecting the copied values.
    if (sourceHasProxy) DS_ProxyEnsure(proxy, kind, structure);
    DsStoreScope scope(*proxy);
    for (int32_t i = 0; i < count; ++i)
        DS_CopyValueIn(&(*items)[i], &source[i]);
}
