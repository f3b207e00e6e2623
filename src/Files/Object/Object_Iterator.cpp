/*
 * Walks the instances a target number names, as a small state machine. Begin picks the starting
 * phase, Current finds the instance under the cursor, and Next steps past it, so Current has to
 * run before each Next. For an object the phases go from 0 to 3: its own list, the change list,
 * the pending activations, then the room's deactivated list. Phases -1 and -2 serve a single
 * instance and the whole active list.
 */
#include "Files/Object/Object_Iterator.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"

void InstanceIterator::Begin(int32_t t, CInstance* self, CInstance* other, bool withDeactivated) {
    *this = InstanceIterator{};
    target = t;
    includeDeactivated = withDeactivated;
    if (t == -1 || t == -2 || t == -5) {
        phase = -1;
        single = t == -1 ? self : t == -2 ? other : reinterpret_cast<CInstance*>(g_GlobalObject);
        // Every walker reads instance fields: a self or other that is a struct or the global object
        // (a global script, a with-block over a struct) names no instance.
        if (single && single->m_kind != OBJECT_KIND_INSTANCE) single = nullptr;
        return;
    }
    if (t == -3) {
        phase = -2;
        allCursor = Run_CurrentRoom ? Run_CurrentRoom->active.first : nullptr;
        return;
    }
    // 100000 is the dividing line: 99999 is still looked up as an object, 100000 as an instance
    // id.
    if (t >= 100000) {
        phase = -1;
        single = FindInstanceById(t);
        return;
    }
    object = Object_Get(t);
    if (!object) { // -4 and unknown objects: nothing
        phase = -1;
        single = nullptr;
        return;
    }
    phase = 0;
    node = object->allInstances.first;
    // Current does not leave phase 0 by itself, so an empty list must be skipped here; otherwise
    // its null would end the loop before the change list was looked at.
    if (!node || !node->instance) {
        phase = 1;
        index = 0;
    }
}

bool InstanceIterator::Matches(CInstance* instance) const {
    int32_t steps = 0;
    // Climbs from the instance's object through its parents, so a descendant matches too. The step
    // limit ends the climb if the parent links form a loop.
    for (CObjectDef* d = instance->object; d && steps <= Object_Count(); d = d->parent, ++steps)
        if (d->index == target) return true;
    return false;
}

CInstance* InstanceIterator::Current() {
    switch (phase) {
    case -1:
        return single;
    case -2:
        return allCursor;
    case 0:
        return node ? node->instance : nullptr;
    default:
        break;
    }
    if (phase == 1) {
        // The cursor stays on the entry it found, so Next moves past exactly that entry.
        for (; index < g_ObjectChangeList.count; ++index)
            if (Matches(g_ObjectChangeList.items[index])) return g_ObjectChangeList.items[index];
        index = 0;
        phase = 2;
    }
    if (phase == 2) {
        for (; index < g_PendingActivation.count; ++index) {
            CInstance* i = g_PendingActivation.items[index];
            // An entry without the flag is passed over, even if its object matches.
            if ((i->flags & INST_IN_DEACTIVATED_LIST) && Matches(i)) return i;
        }
        phase = 3;
        // The phase is already 3 and the cursor still null from Begin, so later calls also return
        // null.
        if (!includeDeactivated || !Run_CurrentRoom) return nullptr;
        deactivatedCursor = Run_CurrentRoom->deactivated.first;
    }
    if (phase == 3) {
        while (deactivatedCursor && !Matches(deactivatedCursor))
            deactivatedCursor = deactivatedCursor->roomNext;
        return deactivatedCursor;
    }
    return nullptr;
}

void InstanceIterator::Next() {
    switch (phase) {
    case -1:
        single = nullptr;
        break;
    case -2:
        if (allCursor) allCursor = allCursor->roomNext;
        break;
    case 3:
        if (deactivatedCursor) deactivatedCursor = deactivatedCursor->roomNext;
        break;
    case 0:
        node = node ? node->next : nullptr;
        if (!node || !node->instance) {
            phase = 1;
            index = 0;
        }
        break;
    case 1:
        if (index < g_ObjectChangeList.count) {
            ++index;
        } else {
            phase = 2;
            index = 0;
        }
        break;
    case 2:
        if (index < g_PendingActivation.count) {
            ++index;
        } else {
            phase = 3;
            index = 0;
        }
        break;
    default:
        break;
    }
}
