// Rooms and backgrounds for a data file: the ROOM chunk with every record version (1: settings,
// views and instances; 2: layers; 3: layers and the room's sequences) and the BGND chunk of
// backgrounds and tilesets.
#pragma once
#include "builder/DataFileWriter.h"
#include <cstdint>
#include <string>
#include <vector>

namespace kiln {

struct RoomInstanceDesc {
    int32_t x = 0, y = 0;
    int32_t object = 0;
    int32_t id = 0;
    int32_t creationCode = -1;
    int32_t preCreateCode = -1;
    float xscale = 1, yscale = 1;
    float imageSpeed = 1;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0;
};

struct RoomViewDesc {
    bool visible = false;
    int32_t x = 0, y = 0, width = 640, height = 480;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1;
    int32_t object = -1;
};

// Layer types as the data file numbers them.
enum class LayerKind : int32_t { Background = 1, Instances = 2, Assets = 3, Tilemap = 4, Effect = 6 };

// One property of a layer effect: type 0 number, 1 colour ("#" and hex digits), 2 sprite name.
struct EffectPropertyDesc {
    int32_t type = 0;
    std::string name;
    std::string value;
};

struct BackgroundLayerDesc {
    bool visible = true, foreground = false;
    int32_t sprite = -1;
    bool htiled = false, vtiled = false, stretch = false;
    uint32_t colour = 0xFFFFFFFF; // low 24 bits blend, top byte alpha
    float imageIndex = 0, imageSpeed = 1;
    int32_t speedType = 0;
};

struct TileAssetDesc {
    int32_t x = 0, y = 0, sprite = -1, left = 0, top = 0, width = 0, height = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
};

// A sprite, sequence or particle-system asset: the fields they share, then their own.
struct PlacedAssetDesc {
    std::string name;
    int32_t asset = -1; // sprite, sequence or particle-system index
    int32_t x = 0, y = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0;
    float speed = 1; // sprites: image speed; sequences: playback speed
    int32_t speedType = 0;
    float position = 0; // sprites: frame index; sequences: head position
};

struct TilemapLayerDesc {
    int32_t tileset = -1;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> cells; // run-length encoded by the writer
    std::vector<uint8_t> stream; // when not empty: written as given in place of the encoded cells
};

struct LayerDesc {
    std::string name;
    bool named = true; // false: the record has no name
    int32_t id = 0;
    LayerKind kind = LayerKind::Instances;
    int32_t depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
    bool effectEnabled = true;
    std::string effectType; // empty: no effect description
    std::vector<EffectPropertyDesc> properties;
    BackgroundLayerDesc background;
    std::vector<int32_t> instances;
    std::vector<TileAssetDesc> tiles;
    std::vector<PlacedAssetDesc> sprites, sequences, particles;
    TilemapLayerDesc tilemap;
};

struct RoomDesc {
    std::string name;
    std::string caption;
    uint32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    int32_t creationCode = -1;
    std::vector<RoomInstanceDesc> instances;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    bool viewsEnabled = false, clearViewBackground = false, clearDisplayBuffer = true;
    int32_t version = 1; // the record version: 2 and up carry layers, 3 and up sequences too
    std::vector<RoomViewDesc> views;
    std::vector<LayerDesc> layers;
    std::vector<int32_t> sequences;
    uint32_t oldBackgrounds = 0, oldTiles = 0; // entries of the old background and tile lists
    bool physics = false;
    float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
    bool present = true; // false: an empty slot
};

struct BackgroundDesc {
    std::string name;
    bool present = true;
    bool transparent = false, smooth = false, preload = false;
    bool hasEntry = true;
    // The page entry: x, y, w, h, x offset, y offset, crop w, crop h, original w, original h, texture.
    int16_t entry[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0};
    int32_t version = 2; // 2 and up carry the tileset fields
    int32_t tileWidth = 0, tileHeight = 0, hborder = 0, vborder = 0, columns = 0;
    int32_t framesPerTile = 1, tileCount = 0;
    int32_t sprite = -1; // the sprite whose masks shape the tiles
    int64_t frameLength = 0;
    std::vector<uint32_t> frames; // tileCount x framesPerTile
};

// The run-length stream of tilemap cells: a byte c with bit 7 set repeats the next u32
// (c & 0x7F) + 1 times; otherwise (c & 0x7F) u32s follow as they are.
std::vector<uint8_t> EncodeTileCells(const std::vector<uint32_t>& cells);

void WriteRoomChunk(DataFileWriter& w, const std::vector<RoomDesc>& rooms);
// Nothing is written for an empty list.
void WriteBackgroundChunk(DataFileWriter& w, const std::vector<BackgroundDesc>& backgrounds);

} // namespace kiln
