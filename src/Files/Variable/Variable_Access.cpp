#include "Files/Variable/Variable_Access.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Builtin.h"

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

int GatherObject(int32_t objectIndex, CInstance** out, int capacity) {
    int n = 0;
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
