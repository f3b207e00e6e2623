/*
 * Releases and resets what a sprite owns, and answers small questions about its frames and masks.
 * Destruction goes through the same reset that returns a sprite to its empty state, so ownership
 * rules live in one place. Mask queries narrow step by step: a room point is mapped to an image
 * pixel, checked against the image, then looked up as one bit.
 */
#include "Files/Sprite/Sprite_Class.h"
#include <algorithm>
#include <cmath>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Method.h"
#include "Files/Graphics/Graphics_Bitmap.h"

CSprite::CSprite() = default;

CSprite::~CSprite() {
    Reset();
}

void CSprite::FreePageEntries() {
    // Entries that belong to the data file or another sprite must survive, so without ownership
    // only the list is dropped.
    if (ownsPageEntries)
        for (TPAGEntry* e : pageEntries) {
            TPAGEntry_Forget(e);
            delete e;
        }
    pageEntries.clear();
    ownsPageEntries = false;
}

void CSprite::FreeBitmaps() {
    for (CBitmap32* b : bitmaps)
        delete b;
    bitmaps.clear();
}

void CSprite::Reset() {
    FreeVectorData(); // nothing when the sprite never held vector data
    SetSkeleton(nullptr);
    FreePageEntries();
    FreeBitmaps();
    sequence = nullptr;
    frameSequence.reset();
    SetNineSlice(nullptr);
    FreeFrameTextures();
    textures.clear();
    frameCount = 0;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    width = height = 1;
    originX = originY = 0;
    transparent = true;
    smooth = false;
    preload = true;
    bboxMode = SPRITE_BBOX_AUTOMATIC;
    collisionKind = SPRITE_COLLISION_PRECISE;
    FreeMasks();
    storedMasks = nullptr;
    storedMaskCount = 0;
    separateMasks = true;
    name = nullptr;
    index = 0;
    kind = SPRITE_KIND_BITMAP;
    cullRadius = 0;
}

void CSprite::SetSkeleton(CSkeletonSprite* data) {
    // Attaching the data already held would otherwise delete it and keep a dangling pointer.
    if (data == skeleton) return;
    delete skeleton;
    skeleton = data;
}

void CSprite::ComputeCullRadius() {
    // Each distance is worked out in single precision from the squares, then rounded up. The
    // squares are taken in double: a size and origin at opposite ends of the int range overflow
    // an integer square.
    const int64_t cx[4] = {0, width, 0, width}, cy[4] = {0, 0, height, height};
    float best = 0;
    for (int i = 0; i < 4; ++i) {
        const double dx = (double)(cx[i] - originX), dy = (double)(cy[i] - originY);
        // With size 10 by 10 and origin (5, 5), each corner gives sqrt(50), about 7.07, rounded up
        // to 8.
        float d = std::ceil(std::sqrt((float)(dx * dx + dy * dy)));
        best = std::max(best, d);
    }
    // 2147483520 is the largest float below 2^31; anything above it would overflow the cast.
    cullRadius = best >= 2147483520.0f ? INT32_MAX : (int32_t)best;
}

bool CSprite::MaskPointSet(int32_t x, int32_t y, const uint8_t* mask) const {
    if (!mask) return true;
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    int64_t stride = ((int64_t)width + 7) / 8;
    // For width 10 the stride is 2, so pixel (9, 1) is in byte 3, shifted right by 6.
    return (mask[(int64_t)y * stride + x / 8] >> (7 - x % 8)) & 1;
}

bool CSprite::MaskPixelSet(int32_t x, int32_t y, const uint8_t* mask) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return MaskPointSet(x, y, mask);
}

bool CSprite::MaskAtWorld(int32_t frame, float x, float y, float xscale, float yscale, float angle, float px,
                          float py) const {
    // A zero scale maps nothing into the mask.
    if (xscale == 0 || yscale == 0) return false;
    float a = angle * 3.1415927f / 180.0f, c = std::cos(a), s = std::sin(a);
    float dx = px - x, dy = py - y;
    // Undo the rotation (counter-clockwise on a y-down screen), then the scale.
    float lx = (c * dx - s * dy) / xscale + (float)originX, ly = (s * dx + c * dy) / yscale + (float)originY;
    // Written as a negated range so that NaN fails too; the limits keep the integer casts below in
    // range.
    if (!(lx >= -1e9f && lx <= 1e9f && ly >= -1e9f && ly <= 1e9f)) return false;
    // Floor, not truncation: -0.3 must become -1 and miss, not land on pixel 0.
    return MaskPixelSet((int32_t)std::floor(lx), (int32_t)std::floor(ly), GetMaskBits(frame));
}

int32_t CSprite::WrapFrame(int32_t frame) const {
    if (frameCount <= 0) return 0;
    int32_t k = frame % frameCount;
    // The remainder keeps the sign of the frame: with 4 frames, -1 gives -1 and wraps to 3.
    return k < 0 ? k + frameCount : k;
}

intptr_t CSprite::GetFrameTexture(int32_t frame) const {
    if (kind == SPRITE_KIND_VECTOR || frameCount <= 0) return -1;
    int32_t f = WrapFrame(frame);
    if (HasPageEntries()) return (size_t)f < pageEntries.size() ? (intptr_t)pageEntries[(size_t)f] : -1;
    return (size_t)f < textures.size() ? textures[(size_t)f] : -1;
}

bool Sprite_ShapeRotated(float angle) {
    return angle != 0;
}
