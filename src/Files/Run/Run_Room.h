// Room change at the end of a frame: switch rooms, restart, load or end; room start and room end.
#pragma once
#include <cstdint>

class CRoom;

bool Run_HandleRoomChange();
void Run_RoomSwitch(int32_t index);
void Run_RoomEnd(bool gameEnd);
void Run_RoomStart(int32_t index, bool first);
void Run_InitSystems();
void Run_EndGame();
// Whether the game has started (a first room has been started and the game not yet ended).
bool Run_GameStarted();
// Frees every room state (shutdown and tests).
void Run_FreeRoomStates();
// The run-time rooms by room index (a slot is empty unless its room is current or persistent).
int32_t Run_RoomStateCount();
CRoom* Run_RoomState(int32_t index);
// A loaded game: the rooms given replace every run-time room (the old ones are deleted first) and
// the room of `current` becomes the current room.
void Run_ReplaceRoomStates(CRoom* const* rooms, int32_t count, int32_t current);
