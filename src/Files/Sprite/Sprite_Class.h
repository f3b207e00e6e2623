// The sprite class as far as collision needs it: frames, size, origin, bounding box, collision kind
// and masks, playback speed, the nine-slice settings and the skeleton data of a skeleton sprite.
#pragma once
#include <cstdint>
#include <vector>

constexpr int32_t SPRITE_COLLISION_BOX = 0;
constexpr int32_t SPRITE_COLLISION_PRECISE = 1;
constexpr int32_t SPRITE_COLLISION_ROTATED_RECT = 2;
constexpr int32_t SPRITE_COLLISION_SKELETON = 3;

constexpr int32_t SPRITE_KIND_BITMAP = 0;
constexpr int32_t SPRITE_KIND_VECTOR = 1;
constexpr int32_t SPRITE_KIND_SKELETON = 2;

class CSkeletonSprite;

// Nine-slice tile modes of the four edges and the centre; corners always stretch.
constexpr int32_t NINESLICE_STRETCH = 0;
constexpr int32_t NINESLICE_REPEAT = 1;
constexpr int32_t NINESLICE_MIRROR = 2;
constexpr int32_t NINESLICE_ONCE = 3;
constexpr int32_t NINESLICE_HIDDEN = 4;

// Nine-slice settings: border widths in image pixels measured from each edge, the enabled flag and
// the tile modes (left edge, top edge, right edge, bottom edge, centre).
class CNineSliceData {
  public:
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false;
    int32_t tileModes[5] = {0, 0, 0, 0, 0};
};

class CSprite;

// A sprite's mask placed in the world at a position, scales and angle (degrees): the turn and the
// frame's mask bits are worked out once for the many points a pixel-sampling test asks about.
class CSpriteMaskPlacement {
  public:
    CSpriteMaskPlacement(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                         float angle);
    // Whether the mask pixel under the world point (px, py) is set.
    bool At(float px, float py) const;

  private:
    const CSprite* m_sprite;
    const uint8_t* m_bits = nullptr;
    float m_x, m_y, m_xscale, m_yscale, m_c = 1, m_s = 0;
};

// A box {left, top, right, bottom}.
struct SpriteBox {
    float left, top, right, bottom;
};

class CSprite {
  public:
    CSprite() = default;
    ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    int32_t frameCount = 1;
    int32_t width = 0, height = 0;
    int32_t originX = 0, originY = 0;
    int32_t kind = SPRITE_KIND_BITMAP;
    int32_t collisionKind = SPRITE_COLLISION_BOX;
    int32_t bboxMode = 0; // 0 automatic, 1 full image, 2 manual
    // Inclusive box in image pixels.
    float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    float speed = 30.0f;
    int32_t speedType = 0; // 0 frames per second, 1 frames per game frame
    // One mask per frame; otherwise every frame uses the first.
    bool separateMasks = true;
    // One bit a pixel, most significant bit first, rows of (width + 7) / 8 bytes; empty: no mask.
    std::vector<std::vector<uint8_t>> masks;
    CNineSliceData* nineSlice = nullptr; // owned; null when none
    CSkeletonSprite* skeleton = nullptr; // owned; skeleton data of a kind-2 sprite

    int32_t MaskCount() const { return (int32_t)masks.size(); }
    const uint8_t* GetMaskBits(int32_t frame) const;
    // False outside the image; true without mask bits; else the pixel's bit.
    bool MaskPixelSet(int32_t px, int32_t py, const uint8_t* bits) const;
    // True without mask bits (anywhere); else false outside the image, or the pixel's bit.
    bool MaskPointSet(int32_t px, int32_t py, const uint8_t* bits) const;
    // Whether the mask pixel under the world point (px, py) is set, for an instance of this sprite
    // drawn at (x, y) with the scales and angle (degrees).
    bool MaskAtWorld(int32_t frame, float x, float y, float xscale, float yscale, float angle, float px,
                     float py) const;

    // Attaches nine-slice settings (owned from now on), deleting the ones they replace; null detaches.
    void SetNineSlice(CNineSliceData* data);
    bool NineSliceEnabled() const { return nineSlice && nineSlice->enabled; }
    // Attaches skeleton data (owned), deleting what it replaces.
    void SetSkeleton(CSkeletonSprite* data);
    // The box relative to the instance position at the given scales, nine-slice borders kept.
    void GetScaledBBox(SpriteBox* out, float xscale, float yscale) const;
};
