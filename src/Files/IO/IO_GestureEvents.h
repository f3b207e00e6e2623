// Gesture events: their maps, the instances they address and their dispatch (see IO_Gesture.h).
#pragma once
#include <cstdint>
#include <vector>

struct GestureEvent {
    int32_t kind;
    int32_t map; // ds_map index
    std::vector<int32_t> instances;
};

// Collects the ids of the instances under a window point whose objects have a handler for the
// gesture subtype; without append the list is emptied first, with it ids are not repeated.
void Gesture_DispatchToInstances(int32_t subtype, int32_t rawX, int32_t rawY, std::vector<int32_t>* list,
                                 bool append);
void GestureEventQueue_Append(GestureEvent event);
// Frees every queued event, destroying its map when asked.
void GestureEventQueue_Clear(bool freeMaps);
int32_t GestureEventQueue_Count();
// Sends the queued events in order: to the addressed instances, then to every instance of the
// objects with the global subtype; event_data holds each event's map meanwhile.
void Gesture_DispatchEvents();

// A window point in the room through a view (-1: the topmost view under it), and in the GUI layer.
void Gesture_RoomPoint(int32_t view, float x, float y, int32_t* roomX, int32_t* roomY);
void Gesture_GuiPoint(float x, float y, float* guiX, float* guiY);
