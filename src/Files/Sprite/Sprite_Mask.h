// The sprite data that collision tests read: frames, origin, collision kind, box edges and per-frame
// mask bits. The sprite table here holds what the SPRT reader (or a test) adds.
#pragma once
#include <cstdint>
#include <vector>

constexpr int32_t SPRITE_COLLISION_BOX = 0;
constexpr int32_t SPRITE_COLLISION_PRECISE = 1;
constexpr int32_t SPRITE_COLLISION_ROTATED_RECT = 2;
constexpr int32_t SPRITE_COLLISION_SKELETON = 3;

class CSprite {
  public:
    int32_t frameCount = 1;
    int32_t width = 0, height = 0;
    int32_t originX = 0, originY = 0;
    int32_t kind = 0; // 0 bitmap, 1 vector, 2 skeleton
    int32_t collisionKind = SPRITE_COLLISION_BOX;
    float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    bool nineSliceEnabled = false;
    // One bit a pixel, most significant bit first, rows of (width + 7) / 8 bytes; empty: no mask.
    std::vector<std::vector<uint8_t>> masks;

    int32_t MaskCount() const { return (int32_t)masks.size(); }
    const uint8_t* GetMaskBits(int32_t frame) const;
    // False outside the image; true without mask bits; else the pixel's bit.
    bool MaskPixelSet(int32_t px, int32_t py, const uint8_t* bits) const;
    // Whether the mask pixel under the world point (px, py) is set, for an instance of this sprite
    // drawn at (x, y) with the scales and angle (degrees).
    bool MaskAtWorld(int32_t frame, float x, float y, float xscale, float yscale, float angle, float px,
                     float py) const;
};

CSprite* Sprite_Get(int32_t index);
bool Sprite_Exists(int32_t index);
// Adds a sprite (owned by the table); returns its index.
int32_t Sprite_Add(CSprite* sprite);
void Sprite_FreeAll();
