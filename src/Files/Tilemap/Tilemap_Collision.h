// Collision tests against a tilemap's non-empty tiles. A tilemap is found by its element id in the
// room the layer builtins act on; its tileset (a background record) gives the tile size, the
// animation frame table and the sprite whose masks shape the tiles.
#pragma once
#include <cstdint>
#include "Files/Tilemap/Tilemap_Element.h"

class CInstance;

// The four corners (x, y pairs: top-left, top-right, bottom-right, bottom-left) of tile number n's
// rectangle in a tileset image with `tilesPerRow` tiles a row, reordered by the tile word's mirror,
// flip and rotate bits so that the cell maps onto the tile as it is drawn.
void Tilemap_TileSourceQuad(int32_t n, int32_t tileWidth, int32_t tileHeight, int32_t tilesPerRow,
                            uint32_t word, int32_t quad[8]);

bool Tilemap_PointPlace(int32_t elementId, float x, float y, bool precise);
bool Tilemap_CollisionRect(int32_t elementId, float x1, float y1, float x2, float y2, bool precise);
bool Tilemap_CollisionEllipse(int32_t elementId, float x1, float y1, float x2, float y2, bool precise);
bool Tilemap_CollisionLine(int32_t elementId, float x1, float y1, float x2, float y2, bool precise);
bool Tilemap_InstancePlace(int32_t elementId, CInstance* instance, float x, float y, bool precise);
