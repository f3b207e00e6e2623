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
