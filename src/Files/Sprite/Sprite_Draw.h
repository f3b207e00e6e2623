// What sprite drawing shares with the room drawing, surfaces and the skeleton runtime.
#pragma once
#include <cstdint>
#include "Files/Sprite/Sprite_Class.h"

// While set, sprites are drawn without the visibility test (surface copies, single-sprite room draws).
extern bool g_SpriteCullingOff;
// Draws a skeleton sprite's frame; the owner is the instance being drawn, or null. Null until the
// skeleton runtime installs it (skeleton sprites then draw nothing).
extern void (*g_SpriteSkeletonDraw)(CSprite* sprite, float frame, float x, float y, float xscale,
                                    float yscale, float angle, uint32_t colour, float alpha,
                                    CInstance* owner);
// Whether a sphere at (x, y, z) of the radius, moved by the world matrix, reaches the view frustum
// (always true while culling is off).
bool Sprite_IsVisible(float x, float y, float z, float radius);
