// Saved games: the whole running state (the runner's game settings, the global variables, the
// run-time rooms with their layers and instances) as typed buffer items, beginning with the format
// number 852. A save is written at once; a load is queued and carried out at the start of the next
// frame body, so that no frame is torn down from inside an event. A load reads and checks the whole
// save before it changes anything: a damaged or cut save loads nothing.
#pragma once
#include <cstdint>

class CRoom;
class IBuffer;

constexpr int32_t kSaveGameFormat = 852;

// Writes the game at the buffer's position; false when the buffer could not take it all.
bool GameSave_Write(IBuffer* buffer);
// Reads a whole save from the buffer's start and, only when all of it is sound, makes it the game.
bool GameLoad_Read(IBuffer* buffer);

// The builtins' forms. The file forms name files of the save area (reads also find the game's own
// folder); writes are atomic. The buffer forms take an index of the buffer table.
bool GameSave_ToFile(const char* name);
bool GameSave_ToBuffer(int32_t bufferIndex);
void GameLoad_Request(const char* name);
bool GameLoad_RequestBuffer(int32_t bufferIndex);
// Carries out the queued load; true when one was carried out completely.
bool GameLoad_Process();
// Forgets a queued load (game end and tests).
void GameLoad_Cancel();

// The room record of a saved game, read into a new room that is not yet part of the game: its
// instances are in its lists only and its elements unstarted. Null for a malformed record.
CRoom* Room_Deserialise(IBuffer* buffer);
// Frees a room that Room_Deserialise made, without events.
void Room_DiscardLoaded(CRoom* room);
