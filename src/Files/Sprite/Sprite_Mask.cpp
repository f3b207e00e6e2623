#include "Files/Sprite/Sprite_Mask.h"
#include <cmath>
#include <memory>

namespace {
std::vector<std::unique_ptr<CSprite>>& Table() {
    static auto* table = new std::vector<std::unique_ptr<CSprite>>;
    return *table;
}
} // namespace

const uint8_t* CSprite::GetMaskBits(int32_t frame) const {
    if (masks.empty()) return nullptr;
    if (frame < 0) frame = 0;
    return masks[(size_t)frame % masks.size()].data();
}

bool CSprite::MaskPixelSet(int32_t px, int32_t py, const uint8_t* bits) const {
    if (px < 0 || py < 0 || px >= width || py >= height) return false;
    if (!bits) return true;
    int32_t stride = (width + 7) / 8;
    return (bits[py * stride + px / 8] >> (7 - px % 8)) & 1;
}

bool CSprite::MaskAtWorld(int32_t frame, float x, float y, float xscale, float yscale, float angle, float px,
                          float py) const {
    if (xscale == 0 || yscale == 0) return false;
    float a = angle * 3.1415927f / 180.0f;
    float c = std::cos(a), s = std::sin(a);
    float dx = px - x, dy = py - y;
    // Undo the rotation (counter-clockwise on a y-down screen), then the scale.
    float lx = c * dx - s * dy, ly = s * dx + c * dy;
    lx = lx / xscale + (float)originX;
    ly = ly / yscale + (float)originY;
    return MaskPixelSet((int32_t)std::floor(lx), (int32_t)std::floor(ly), GetMaskBits(frame));
}

CSprite* Sprite_Get(int32_t index) {
    if (index < 0 || (size_t)index >= Table().size()) return nullptr;
    return Table()[(size_t)index].get();
}

bool Sprite_Exists(int32_t index) {
    return Sprite_Get(index) != nullptr;
}

int32_t Sprite_Add(CSprite* sprite) {
    Table().emplace_back(sprite);
    return (int32_t)Table().size() - 1;
}

void Sprite_FreeAll() {
    Table().clear();
}
