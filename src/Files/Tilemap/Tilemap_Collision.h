// Tilemap layer elements, the tilesets they draw from, and the collision tests against a tilemap's
// non-empty tiles. Until room layers exist, tilemaps are registered here by element id together with
// their layer's offset; the collision tests look them up by that id.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Room/Room_LayerElement.h"

class CInstance;

constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF; // bits 0-18
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;

// One mask for every tilemap, ANDed with each tile word.
extern uint32_t GlobalTileMask;

// A tilemap layer element (type 5): the element head, then the map.
struct CLayerTilemapElement : CLayerElement {
    CLayerTilemapElement() { type = eLayerElementType_Tilemap; }
    int32_t tileset = -1;
    float x = 0, y = 0; // top-left cell, relative to the layer's offset
    int32_t width = 0, height = 0;
    float frame = 0;             // animation frame
    std::vector<uint32_t> cells; // width x height tile words, row-major; empty: no tile data
    uint32_t mask = 0x7FFFFFFF;
};

// A tileset: tile size, animation frames per tile, the sprite holding its image and masks, and the
// frame table (tile number shown for tile index t at frame f is frames[t * framesPerTile + f]).
struct CTileset {
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t framesPerTile = 1;
    int32_t spriteIndex = -1;
    std::vector<uint32_t> frames;
};

// Tileset table: Tileset_Add returns the new index.
int32_t Tileset_Add(const CTileset& tileset);
CTileset* Tileset_Get(int32_t index);

// Registers a tilemap element (not owned) under its id, with its layer's x and y offsets.
void Tilemap_AddElement(CLayerTilemapElement* element, float layerX, float layerY);
void Tilemap_RemoveElement(int32_t elementId);
// Forgets every element and tileset, and resets the global mask.
void Tilemap_FreeAll();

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
