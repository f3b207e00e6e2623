// Collision masks and the sprite table together: what collision code needs of sprites (a sprite by
// index, its masks and boxes, the precise tests).
#pragma once
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"

// The byte size of one mask of a sprite: height rows of (width + 7) / 8 bytes (0 for a size that
// has no mask).
uint64_t Sprite_MaskBytes(int32_t width, int32_t height);
