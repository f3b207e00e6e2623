// Tileset queries: a tileset's name, and its image, tile grid and tile animations as a struct.
#include <string>
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"

namespace {

int32_t TextureOf(const CBackground* b) {
    if (b->pageEntry) return Background_ReadPageEntry(b->pageEntry).texture;
    if (b->ownEntry) return b->ownEntry->texture;
    return b->texture;
}

// One member per animated tile: its frames up to the first 0. A tile whose first frame is 0, or
// whose frames all name the tile itself, does not animate and is left out.
void AddFrames(ZPObjectBase* info, const CBackground* b) {
    RValue frames{};
    NewObjectValue(&frames);
    ConstructPlainStruct(&frames);
    int32_t perTile = b->framesPerTile;
    for (int32_t tile = 0; perTile > 0 && tile < b->tileCount; ++tile) {
        size_t row = static_cast<size_t>(tile) * static_cast<size_t>(perTile);
        if (row + static_cast<size_t>(perTile) > b->frames.size()) break;
        int32_t length = 0;
        bool changes = false;
        while (length < perTile && b->frames[row + static_cast<size_t>(length)] != 0) {
            changes |= b->frames[row + static_cast<size_t>(length)] != static_cast<uint32_t>(tile);
            ++length;
        }
        if (length == 0 || !changes) continue;
        RValue list{};
        list.kind = KIND_ARRAY;
        list.pArray = NewArrayRecord();
        for (int32_t f = length - 1; f >= 0; --f) {
            RValue n;
            InitReal(&n, b->frames[row + static_cast<size_t>(f)]);
            SetArrayElement(&list, &n, nullptr, f);
        }
        AddStructMemberValue(frames.pObj, std::to_string(tile).c_str(), &list, 0);
        FreeValue(&list);
    }
    AddStructMemberValue(info, "frames", &frames, 0);
    FreeValue(&frames);
}

void F_TilesetGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CBackground* b = Background_Get(ArgInt32(args, 0));
    if (!b) return;
    NewObjectValue(&result);
    ConstructPlainStruct(&result);
    ZPObjectBase* o = result.pObj;
    AddStructMemberReal(o, "width", b->width, 0);
    AddStructMemberReal(o, "height", b->height, 0);
    AddStructMemberReal(o, "texture", TextureOf(b), 0);
    AddStructMemberReal(o, "tile_width", b->tileWidth, 0);
    AddStructMemberReal(o, "tile_height", b->tileHeight, 0);
    AddStructMemberReal(o, "tile_horizontal_separator", b->hborder, 0);
    AddStructMemberReal(o, "tile_vertical_separator", b->vborder, 0);
    AddStructMemberReal(o, "tile_columns", b->columns, 0);
    AddStructMemberReal(o, "tile_count", b->tileCount, 0);
    AddStructMemberReal(o, "frame_count", b->framesPerTile, 0);
    AddStructMemberReal(o, "frame_length_ms", static_cast<double>(b->frameLength) / 1000.0, 0);
    AddFrames(o, b);
}

void F_TilesetGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, Background_GetName(ArgInt32(args, 0)));
}

} // namespace

void RegisterTilesetResourceFunctions() {
    AddBuiltinFunction("tileset_get_info", F_TilesetGetInfo, 1, true);
    AddBuiltinFunction("tileset_get_name", F_TilesetGetName, 1, true);
}
