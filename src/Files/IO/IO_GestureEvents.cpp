/*
 * Queues recognised gestures and turns each one into object events. Gesture_DispatchToInstances
 * finds the addressees under a point, GestureEventQueue_Append stores an event with them and its
 * map, and Gesture_DispatchEvents runs the local handlers and then the global ones. Dispatching
 * removes nothing: entries and maps stay until GestureEventQueue_Clear, which has to come before
 * the next dispatch or the same events would be sent again.
 */
#include "Files/IO/IO_GestureEvents.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Support/DS_Registry.h"
#include <algorithm>

int32_t g_GestureEventData = -1;

namespace {
std::vector<GestureEvent> s_GestureQueue;

// Each round takes one serial at its start; an instance with a higher creationPass is left out, as
// are null and instances no longer live.
bool Eligible(const CInstance* i, int64_t serial) {
    return i && i->IsLive() && static_cast<int64_t>(i->creationPass) <= serial;
}
} // namespace

void Gesture_RoomPoint(int32_t view, float x, float y, int32_t* roomX, int32_t* roomY) {
    int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    if (view >= 0)
        IO_WindowToView(view, px, py, roomX, roomY);
    else
        IO_WindowToRoom(px, py, roomX, roomY);
}

void Gesture_GuiPoint(float x, float y, float* guiX, float* guiY) {
    IO_RawToGUI(x, y, guiX, guiY);
}

void Gesture_DispatchToInstances(int32_t subtype, int32_t rawX, int32_t rawY, std::vector<int32_t>* list,
                                 bool append) {
    // Emptied before the hook test below, so without append the caller gets an empty list, not an
    // old one, when no collision hook is set.
    if (!append) list->clear();
    int32_t rx, ry;
    IO_WindowToRoom(rawX, rawY, &rx, &ry);
    int64_t serial = TakeEventPass();
    if (!g_EventPhaseHooks.collidesWithPoint) return;
    for (int32_t k = 0, n = EventObjectList_Count(EVENT_GESTURE, subtype); k < n; ++k) {
        CObjectDef* def = Object_Get(EventObjectList_Get(EVENT_GESTURE, subtype, k));
        if (!def) continue;
        for (InstanceListNode* node = def->instances.first; node; node = node->next) {
            CInstance* i = node->instance;
            if (!Eligible(i, serial)) continue;
            if (!g_EventPhaseHooks.collidesWithPoint(i, static_cast<float>(rx), static_cast<float>(ry)))
                continue;
            if (append && std::find(list->begin(), list->end(), i->id) != list->end()) continue;
            list->push_back(i->id);
        }
    }
}

void GestureEventQueue_Append(GestureEvent event) {
    s_GestureQueue.push_back(std::move(event));
}

void GestureEventQueue_Clear(bool freeMaps) {
    if (freeMaps)
        for (const GestureEvent& e : s_GestureQueue)
            DS_DestroyMap(e.map);
    s_GestureQueue.clear();
}

int32_t GestureEventQueue_Count() {
    return static_cast<int32_t>(s_GestureQueue.size());
}

void Gesture_DispatchEvents() {
    // The size is read anew each turn and entries are reached by index, since a handler that
    // queues an event can move the vector's storage; such an event is still sent in this call.
    for (size_t q = 0; q < s_GestureQueue.size(); ++q) {
        int32_t kind = s_GestureQueue[q].kind;
        std::vector<int32_t> ids = s_GestureQueue[q].instances; // handlers may queue more events
        int64_t serial = TakeEventPass();
        g_GestureEventData = s_GestureQueue[q].map;
        for (int32_t id : ids) {
            CInstance* i = FindInstanceById(id);
            if (!Eligible(i, serial)) continue;
            CObjectDef* def = Object_Get(i->object_index);
            if (!def || !def->FindEvent(EVENT_GESTURE, kind)) continue;
            PerformInstanceEvent(i, i, EVENT_GESTURE, kind);
        }
        int32_t global = Gesture_EventSubtype(kind, true);
        for (int32_t k = 0, n = EventObjectList_Count(EVENT_GESTURE, global); k < n; ++k) {
            CObjectDef* def = Object_Get(EventObjectList_Get(EVENT_GESTURE, global, k));
            if (!def) continue;
            for (InstanceListNode *node = def->instances.first, *next; node; node = next) {
                // Fetched before the event runs, as the handler may take this node out of the
                // list.
                next = node->next;
                if (Eligible(node->instance, serial))
                    PerformInstanceEvent(node->instance, node->instance, EVENT_GESTURE, global);
            }
        }
        g_GestureEventData = -1;
    }
}
