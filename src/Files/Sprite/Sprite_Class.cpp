#include "Files/Sprite/Sprite_Class.h"
#include <algorithm>
#include <cmath>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Object/Object_Collision.h"

CSprite::~CSprite() {
    delete skeleton;
    delete nineSlice;
}

const uint8_t* CSprite::GetMaskBits(int32_t frame) const {
    if (masks.empty()) return nullptr;
    if (!separateMasks) return masks[0].data();
    int32_t n = (int32_t)masks.size();
    int32_t k = frame % n;
    if (k < 0) k += n;
    return masks[(size_t)k].data();
}

bool CSprite::MaskPixelSet(int32_t px, int32_t py, const uint8_t* bits) const {
    if (px < 0 || py < 0 || px >= width || py >= height) return false;
    if (!bits) return true;
    int32_t stride = (width + 7) / 8;
    return (bits[py * stride + px / 8] >> (7 - px % 8)) & 1;
}

bool CSprite::MaskPointSet(int32_t px, int32_t py, const uint8_t* bits) const {
    if (!bits) return true;
    return MaskPixelSet(px, py, bits);
}

CSpriteMaskPlacement::CSpriteMaskPlacement(const CSprite* sprite, int32_t frame, float x, float y,
                                           float xscale, float yscale, float angle)
    : m_sprite(sprite), m_x(x), m_y(y), m_xscale(xscale), m_yscale(yscale) {
    // A zero scale maps nothing into the mask: the turn and bits are then never read.
    if (xscale == 0 || yscale == 0) return;
    float a = angle * 3.1415927f / 180.0f;
    m_c = std::cos(a);
    m_s = std::sin(a);
    m_bits = sprite->GetMaskBits(frame);
}

bool CSpriteMaskPlacement::At(float px, float py) const {
    if (m_xscale == 0 || m_yscale == 0) return false;
    float dx = px - m_x, dy = py - m_y;
    // Undo the rotation (counter-clockwise on a y-down screen), then the scale.
    float lx = m_c * dx - m_s * dy, ly = m_s * dx + m_c * dy;
    lx = lx / m_xscale + (float)m_sprite->originX;
    ly = ly / m_yscale + (float)m_sprite->originY;
    return m_sprite->MaskPixelSet((int32_t)std::floor(lx), (int32_t)std::floor(ly), m_bits);
}

bool CSprite::MaskAtWorld(int32_t frame, float x, float y, float xscale, float yscale, float angle, float px,
                          float py) const {
    return CSpriteMaskPlacement(this, frame, x, y, xscale, yscale, angle).At(px, py);
}

void CSprite::SetNineSlice(CNineSliceData* data) {
    if (data == nineSlice) return;
    delete nineSlice;
    nineSlice = data;
}

void CSprite::SetSkeleton(CSkeletonSprite* data) {
    if (data == skeleton) return;
    delete skeleton;
    skeleton = data;
}

namespace {

// Maps an image edge onto a nine-slice stretched from `size` to `scaled` pixels: the first border
// keeps its pixels, the middle stretches, the far border keeps its pixels after the middle.
float NineSliceEdge(float e, float nearBorder, float farBorder, float size, float scaled) {
    float kept, middle;
    if (nearBorder > scaled) {
        kept = scaled;
        middle = 0;
    } else {
        kept = nearBorder;
        middle = scaled < farBorder + nearBorder ? 0 : scaled - (farBorder + nearBorder);
    }
    float m;
    if (e <= nearBorder)
        m = e;
    else if (e >= size - farBorder)
        m = e - (size - farBorder) + middle + kept;
    else
        m = (e - nearBorder) / (size - farBorder - nearBorder) * middle + kept;
    return std::min(m, scaled);
}

} // namespace

void CSprite::GetScaledBBox(SpriteBox* out, float xscale, float yscale) const {
    float c = g_CollisionIntegerMode ? 1.0f : 0.0f;
    float sx = std::fabs(xscale), sy = std::fabs(yscale);
    float ox = (float)originX, oy = (float)originY;
    float l, t, r, b;
    if (!NineSliceEnabled()) {
        l = (bboxLeft - ox) * sx;
        r = (bboxRight + 1 - ox) * sx;
        t = (bboxTop - oy) * sy;
        b = (bboxBottom + 1 - oy) * sy;
    } else {
        const CNineSliceData& n = *nineSlice;
        float W = (float)width, H = (float)height, SW = W * sx, SH = H * sy;
        l = NineSliceEdge(bboxLeft, (float)n.left, (float)n.right, W, SW) - ox * sx;
        r = NineSliceEdge(bboxRight + 1, (float)n.left, (float)n.right, W, SW) - ox * sx;
        t = NineSliceEdge(bboxTop, (float)n.top, (float)n.bottom, H, SH) - oy * sy;
        b = NineSliceEdge(bboxBottom + 1, (float)n.top, (float)n.bottom, H, SH) - oy * sy;
    }
    if (xscale < 0) {
        l = -l;
        r = -r;
    }
    if (yscale < 0) {
        t = -t;
        b = -b;
    }
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    *out = {l, t, r - c, b - c};
}
