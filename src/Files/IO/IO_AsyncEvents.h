// Asynchronous events the input code raises (system events of gamepads and replays, dialog answers):
// each is a ds_map queued with its Other-event subtype and sent to the objects that have that event
// during the frame's asynchronous phase, with the map in async_load, then destroyed.
#pragma once
#include <cstdint>

constexpr int32_t ASYNC_DIALOG = 63;
constexpr int32_t ASYNC_SYSTEM = 75;

// Takes the map over; it is destroyed after its delivery.
void InputAsync_Post(int32_t subtype, int32_t map);
// Sends every queued event (from the frame's asynchronous phase).
void InputAsync_Deliver();
// Drops every queued event (game end).
void InputAsync_Clear();
int32_t InputAsync_PendingCount();
// The queued event at an index (its subtype and map); false past the end.
bool InputAsync_Peek(int32_t index, int32_t* subtype, int32_t* map);
