#include "Files/Variable/Variable_Access.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"

namespace {
ZPObjectBase* FindById(int32_t id, uint32_t* flags) {
    CInstance* i = FindInstanceById(id);
    if (flags) *flags = i ? i->flags : 0;
    return i;
}

ZPObjectBase* FirstRoomInstance(bool* hasRoom) {
    *hasRoom = Run_CurrentRoom != nullptr;
    if (!Run_CurrentRoom) return nullptr;
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
        if (i->IsLive()) return i;
    return nullptr;
}

bool Descends(CInstance* i, int32_t objectIndex) {
    int32_t steps = 0;
    for (CObjectDef* d = i->object; d && steps <= Object_Count(); d = d->parent, ++steps)
        if (d->index == objectIndex) return true;
    return false;
}

// The live instances of an object and its descendants, then the pending object changes and
// reactivations that make an instance one of them.
template <typename Fn> int ForObject(int32_t objectIndex, bool pending, Fn fn) {
    int n = 0;
    CObjectDef* def = Object_Get(objectIndex);
    if (!def) return 0;
    for (InstanceListNode *node = def->allInstances.first, *next; node; node = next) {
        next = node->next;
        if (node->instance->IsLive()) {
            ++n;
            if (!fn(node->instance)) return n;
        }
    }
    if (!pending) return n;
    for (int32_t k = 0; k < g_ObjectChangeList.count; ++k) {
        CInstance* i = g_ObjectChangeList.items[k];
        if (i->IsLive() && Descends(i, objectIndex)) {
            ++n;
            if (!fn(i)) return n;
        }
    }
    for (int32_t k = 0; k < g_PendingActivation.count; ++k) {
        CInstance* i = g_PendingActivation.items[k];
        if ((i->flags & INST_IN_DEACTIVATED_LIST) && i->IsLive() && Descends(i, objectIndex)) {
            ++n;
            if (!fn(i)) return n;
        }
    }
    return n;
}

ZPObjectBase* FirstObjectInstance(int32_t objectIndex) {
    CInstance* found = nullptr;
    ForObject(objectIndex, true, [&](CInstance* i) {
        found = i;
        return false;
    });
    return found;
}

int ForEachInstance(int32_t target, bool checked, void (*fn)(ZPObjectBase*, void*), void* ctx) {
    if (target == -3) {
        if (!Run_CurrentRoom) return 0;
        int n = 0;
        for (CInstance *i = Run_CurrentRoom->active.first, *next; i; i = next) {
            next = i->roomNext;
            if (!i->IsLive()) continue;
            ++n;
            fn(i, ctx);
        }
        return n;
    }
    return ForObject(target, checked, [&](CInstance* i) {
        fn(i, ctx);
        return true;
    });
}

const char* ObjectName(int32_t objectIndex) {
    return Object_Exists(objectIndex) ? Object_GetName(objectIndex) : nullptr;
}

const char* InstanceObjectName(ZPObjectBase* instance) {
    return Instance_ObjectName(static_cast<CInstance*>(instance));
}

// The running code's self instance (messages show its id where the code said -1).
int32_t SelfId() {
    const ZPObjectBase* self = reinterpret_cast<ZPObjectBase*>(VM_CurrentSelf());
    return self && self->m_kind == OBJECT_KIND_INSTANCE ? VM_CurrentSelf()->id : -1;
}

// Both gatherers answer the full count and fill at most `capacity` entries; the caller grows its
// buffer and asks again when the count is larger.
int GatherRoom(CInstance** out, int capacity) {
    int n = 0;
    if (!Run_CurrentRoom) return 0;
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext) {
        if (!i->IsLive()) continue;
        if (n < capacity) out[n] = i;
        ++n;
    }
    return n;
}

// The instances a walk over an object finds in its list (live or not, in list order), kept per object
// while the instance lists stand as they were (g_InstanceListsVersion): a body over many instances that
// runs a with over one object for each of them (every segment against every other) then reads the kept
// array in place of the list's nodes, and asks each instance only whether it is live now.
struct ListedInstances {
    int32_t objectIndex = -1;
    uint32_t version = 0;
    CObjectDef* object = nullptr;
    CInstance** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
constexpr int kListedObjects = 4; // by object index, modulo
ListedInstances s_Listed[kListedObjects];

// The object's list as it stands, from what was kept when the lists have not changed since (null when
// there is no room for it).
const ListedInstances* Listed(int32_t objectIndex, CObjectDef* object) {
    ListedInstances& kept = s_Listed[static_cast<uint32_t>(objectIndex) % kListedObjects];
    if (kept.objectIndex == objectIndex && kept.object == object && kept.version == g_InstanceListsVersion)
        return &kept;
    // The list's count bounds the walk: it stops at the first node without an instance, as every walk does.
    const int32_t most = object->allInstances.count;
    if (most > kept.capacity) {
        auto* items = static_cast<CInstance**>(
            MemAlloc(sizeof(CInstance*) * static_cast<uint64_t>(most), __FILE__, __LINE__, false));
        if (!items) return nullptr; // out of memory, which the manager reports: the walk goes the long way
        MemFree(kept.items);
        kept.items = items;
        kept.capacity = most;
    }
    int32_t count = 0;
    InstanceListNode* node = object->allInstances.first;
    for (; node && node->instance && count < most; node = node->next)
        kept.items[count++] = node->instance;
    if (node && node->instance) { // more nodes than the list counts: nothing kept, the walk goes the long way
        kept.objectIndex = -1;
        return nullptr;
    }
    kept.count = count;
    kept.objectIndex = objectIndex;
    kept.object = object;
    kept.version = g_InstanceListsVersion;
    return &kept;
}

int GatherObject(int32_t objectIndex, CInstance** out, int capacity) {
    int n = 0;
    CObjectDef* object = Object_Get(objectIndex);
    if (!object) return 0; // nor any instance pending for it: the walk finds none
    // With no pending object change or reactivation, the walk finds the live instances of the object's
    // list and nothing more.
    const ListedInstances* listed = g_ObjectChangeList.count == 0 && g_PendingActivation.count == 0
                                        ? Listed(objectIndex, object)
                                        : nullptr;
    if (listed) {
        CInstance* const* items = listed->items;
        const int32_t count = listed->count;
        if (count <= capacity) {
            // Room for all: each entry is written and counted only when live (a dead one's entry is taken
            // by the next live one, or lies past the count).
            intptr_t live = 0;
#pragma GCC unroll 4
            for (int32_t k = 0; k < count; ++k) {
                CInstance* i = items[k];
                out[live] = i;
                live += i->IsLive() ? 1 : 0;
            }
            return static_cast<int>(live);
        }
        for (int32_t k = 0; k < count; ++k) {
            CInstance* i = items[k];
            if (!i->IsLive()) continue;
            if (n < capacity) out[n] = i;
            ++n;
        }
        return n;
    }
    auto take = [&](CInstance* i) {
        if (!i->IsLive()) return;
        if (n < capacity) out[n] = i;
        ++n;
    };
    InstanceIterator it;
    it.Begin(objectIndex, nullptr, nullptr, false);
    // The object's own list, nearly all of a walk, in one tight loop; the iterator then goes on from
    // where its own steps through that list would have left it.
    if (it.phase == 0) {
        for (InstanceListNode* node = it.node; node && node->instance; node = node->next)
            take(node->instance);
        it.node = nullptr;
        it.phase = 1;
        it.index = 0;
    }
    for (; CInstance* i = it.Current(); it.Next())
        take(i);
    return n;
}

CInstance* FindLive(int id) {
    CInstance* i = FindInstanceById(id);
    return i && !(i->flags & (INST_DESTROYED | INST_DESTROY_PENDING)) ? i : nullptr;
}
} // namespace

void VariableAccess_InstallInstanceServices() {
    g_VariableInstances.findInstance = FindById;
    g_VariableInstances.firstRoomInstance = FirstRoomInstance;
    g_VariableInstances.firstObjectInstance = FirstObjectInstance;
    g_VariableInstances.forEachInstance = ForEachInstance;
    g_VariableInstances.objectName = ObjectName;
    g_VariableInstances.instanceObjectName = InstanceObjectName;
    g_VariableInstances.selfId = SelfId;
    g_WithInstances.gatherRoom = GatherRoom;
    g_WithInstances.gatherObject = GatherObject;
    g_WithInstances.findInstance = FindLive;
}
