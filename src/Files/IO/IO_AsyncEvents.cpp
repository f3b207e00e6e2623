/*
 * Holds posted maps in s_Queue and broadcasts them in posting order, with g_AsyncLoad naming the
 * current map during its event.
 */
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/DS_Registry.h"
#include <utility>
#include <vector>

namespace {
struct Queued {
    int32_t subtype;
    int32_t map;
};
std::vector<Queued> s_Queue;
} // namespace

void InputAsync_Post(int32_t subtype, int32_t map) {
    s_Queue.push_back({subtype, map});
}

void InputAsync_Deliver() {
    Dialog_Update(); // dialogs answered since the last frame join the queue
    // Events posted by a handler wait for the next frame.
    std::vector<Queued> now;
    // The swap leaves s_Queue empty before any handler runs, so a handler that posts cannot
    // disturb the list being walked.
    now.swap(s_Queue);
    for (const Queued& q : now) {
        // Saved and put back around each event, so a value set by an outer event survives.
        int32_t saved = g_AsyncLoad;
        g_AsyncLoad = q.map;
        BroadcastOtherEvent(q.subtype);
        g_AsyncLoad = saved;
        DS_DestroyMap(q.map);
    }
}

void InputAsync_Clear() {
    for (const Queued& q : s_Queue)
        DS_DestroyMap(q.map);
    s_Queue.clear();
}

int32_t InputAsync_PendingCount() {
    return static_cast<int32_t>(s_Queue.size());
}

bool InputAsync_Peek(int32_t index, int32_t* subtype, int32_t* map) {
    if (index < 0 || index >= InputAsync_PendingCount()) return false;
    *subtype = s_Queue[static_cast<size_t>(index)].subtype;
    *map = s_Queue[static_cast<size_t>(index)].map;
    return true;
}
