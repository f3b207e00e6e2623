// The sprite table: every sprite of the game by index, the sprites of the data file (the SPRT
// chunk) and those made at run time. Each slot has a name; the name map finds an index by name.
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Sprite/Sprite_Class.h"

CSprite* Sprite_Get(int32_t index);
bool Sprite_Exists(int32_t index);
// The number of slots (indices 0 .. count - 1).
int32_t Sprite_Count();
// The slot array (count entries; null marks an empty slot), for reference checks.
void* const* Sprite_Slots();
int32_t Sprite_FindByName(const char* name);
// The slot's name; "<undefined>" outside the table or for an empty slot.
const char* Sprite_GetName(int32_t index);

// Appends a slot holding a new empty sprite named "__newsprite<index>", entered in the name map.
int32_t Sprite_AddNew();
// Appends a sprite made by the caller (owned by the table from now on) under "__newsprite<index>".
int32_t Sprite_Add(CSprite* sprite);
// Appends a slot without entering its name in the map (loads that may fail give it back with
// Sprite_GiveBackSlot; a load that succeeds enters the name with Sprite_EnterName).
int32_t Sprite_AppendSlot();
void Sprite_GiveBackSlot(int32_t index);
void Sprite_EnterName(int32_t index);
// The sprite records its index and name again (after a reset).
void Sprite_Rebind(int32_t index);
// A new record {index, c, a, b, d} for the native-extension interface (owned by the caller, 20 bytes).
int32_t* Sprite_AddNewForExtension(int32_t* outIndex, int32_t a, int32_t b, int32_t c, int32_t d);
int32_t Sprite_Duplicate(int32_t index);
bool Sprite_Assign(int32_t destination, int32_t source);
bool Sprite_Delete(int32_t index);
int32_t Sprite_CountExisting();
void Sprite_ListIndices(std::vector<int32_t>* out);

// Before the chunks are read: frees every sprite and name; the map keeps its capacity.
void Sprite_ResetTable();
// The SPRT chunk reader.
bool Sprite_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// At graphics start-up: run-time sprites get their frame textures and page entries.
void Sprite_InitTextures();
// Shutdown (and tests): every sprite and name freed, the table emptied.
void Sprite_FreeAll();

// Every instance of the current room showing the sprite has its box recomputed.
void Sprite_RefreshInstanceBoxes(int32_t index);
// Deleting a sprite cancels its pending asynchronous loads (the texture-load manager's hook).
extern void (*g_SpriteDeleteHook)(int32_t index);
