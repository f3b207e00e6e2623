// The sprite table: the sprites that the SPRT reader (or a test) adds, by index.
#pragma once
#include <cstdint>
#include "Files/Sprite/Sprite_Class.h"

CSprite* Sprite_Get(int32_t index);
bool Sprite_Exists(int32_t index);
// Adds a sprite (owned by the table); returns its index.
int32_t Sprite_Add(CSprite* sprite);
void Sprite_FreeAll();
