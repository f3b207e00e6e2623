// Nine-slice settings of a sprite: four borders that keep their pixel size when the sprite is drawn
// at another size, an enabled flag and a tile mode for each of the four edges and the centre. The
// settings are a collected script object that scripts see as a struct of class "NineSlice"; a
// sprite holds its settings through a collector proxy that keeps them alive while it holds them.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Object.h"

class CSprite;

// Tile modes of the edges and the centre; the corners always stretch.
constexpr int32_t NINESLICE_STRETCH = 0;
constexpr int32_t NINESLICE_REPEAT = 1;
constexpr int32_t NINESLICE_MIRROR = 2;
constexpr int32_t NINESLICE_ONCE = 3;
constexpr int32_t NINESLICE_HIDDEN = 4;

// Object kinds of the two collected classes.
constexpr int32_t OBJECT_KIND_NINESLICE = 20;
constexpr int32_t OBJECT_KIND_SPRITE_PROXY = OBJECT_KIND_CONTAINER; // 7

// Geometry of the last tiled draw, rebuilt when its key changes.
struct NineSliceCache {
    NineSliceCache() = default;
    ~NineSliceCache();
    NineSliceCache(const NineSliceCache&) = delete;
    NineSliceCache& operator=(const NineSliceCache&) = delete;

    bool dirty = true;
    float targetWidth = 0, targetHeight = 0; // signed
    int32_t spriteIndex = -1;
    int32_t frame = -1;
    float originX = 0, originY = 0; // the origin scaled to the target size
    int32_t capacity = 0;
    int32_t count = 0;
    float* positions = nullptr; // x, y pairs
    float* uvs = nullptr;       // u, v pairs

    // Appends a vertex, doubling the lists when full; false when they cannot grow.
    bool AddVertex(float x, float y, float u, float v);
};

class CNineSliceData : public ZPObjectBase {
  public:
    CNineSliceData();
    ~CNineSliceData() override;

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tileModes[5] = {0, 0, 0, 0, 0}; // left edge, top edge, right edge, bottom edge, centre
    NineSliceCache cache;

    void Free() override;
    void FreeMembersToList(DecrefList* list) override;

    // Draws one frame into the target rectangle (Sprite_NineSliceDraw.cpp). A negative target
    // size mirrors that axis; with ignoreOrigin the rectangle's corner is at (x, y), otherwise the
    // sprite's origin scaled to the target size is. The picture turns about (x, y).
    void Draw(float x, float y, float targetWidth, float targetHeight, float angle, uint32_t colour,
              float alpha, int32_t frame, CSprite* sprite, bool ignoreOrigin);
};

// The collector's root for a sprite's settings: while the sprite holds settings, its proxy sits in
// the global container and marks them.
class Sprite_GCProxy : public ZPObjectBase {
  public:
    explicit Sprite_GCProxy(CSprite* sprite);
    CSprite* sprite; // null once the sprite dropped its settings

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

// The settings of a new struct value (sprite_nineslice_create, sprite_get_nineslice).
void NineSlice_MakeValue(RValue* result, CNineSliceData* data);
// The settings a value holds, or null when it is no nine-slice struct.
CNineSliceData* NineSlice_FromValue(const RValue* value);
