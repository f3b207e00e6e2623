#include "Files/Sprite/Sprite_Mask.h"
#include <memory>
#include <vector>

namespace {
std::vector<std::unique_ptr<CSprite>>& Table() {
    static auto* table = new std::vector<std::unique_ptr<CSprite>>;
    return *table;
}
} // namespace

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
