// Tilemap layer elements (type 5): a grid of tile words over a rectangle of a room. A tilemap read
// from the data file keeps its cells as the run-length stream inside the data image until a copy of
// the room (or a reader of the cells) decodes them into a buffer of its own.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Room/Room_LayerElement.h"

constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF; // bits 0-18
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;

// One mask for every tilemap, ANDed with each tile word.
extern uint32_t GlobalTileMask;

// The most cells a tilemap may have (4096 x 4096): larger maps in a data file are refused.
constexpr int64_t kMaxTilemapCells = int64_t(1) << 24;

struct CLayerTilemapElement : CLayerElement {
    CLayerTilemapElement() { type = eLayerElementType_Tilemap; }
    int32_t tileset = -1;
    float x = 0, y = 0; // top-left cell, relative to the layer's offset
    int32_t width = 0, height = 0;
    float frame = 0; // animation frame
    // Encoded cells: the stream inside the data image and the bytes of the image from its start on.
    const uint8_t* encoded = nullptr;
    uint64_t encodedBytes = 0;
    std::vector<uint32_t> cells; // decoded: width x height tile words, row-major
    uint32_t mask = 0x7FFFFFFF;
};

// Decodes a run-length cell stream into `count` cells. A control byte with bit 7 set repeats the
// next u32 (c & 0x7F) + 1 times; otherwise the next (c & 0x7F) u32s follow as they are. Nothing is
// read past `streamBytes` nor written past `count` cells (cells the stream does not reach keep their
// value); a stream that gives another number of cells than expected is reported on the output
// console. Returns the number of cells the stream describes (which may differ from `count`).
int64_t Tilemap_DecodeCells(const uint8_t* stream, uint64_t streamBytes, uint32_t* out, int64_t count);
// Makes sure the element has its cells decoded; false when it has none (a width or height of 0).
bool Tilemap_EnsureCells(CLayerTilemapElement* element);
// Gives the tilemap a new size (0 and below count as 1), keeping the cells the old and new grids
// share and zero-filling the rest. False, with nothing changed, for a size past kMaxTilemapCells.
bool Tilemap_Resize(CLayerTilemapElement* element, int32_t width, int32_t height);
