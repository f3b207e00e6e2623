// Tileset queries: a tileset's name, its texture and texture coordinates, and its image, tile grid
// and tile animations as a struct.
#include <string>
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_DrawState.h"

namespace {

// The order is a rule: the page entry wins, then the tileset's own entry, and the plain texture
// field counts only when neither exists. F_TilesetGetUVs picks its entry in the same order, so
// texture and coordinates belong together.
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
    // The test on perTile makes a tileset without frames skip the loop, leaving an empty "frames"
    // struct.
    for (int32_t tile = 0; perTile > 0 && tile < b->tileCount; ++tile) {
        // Widened before multiplying, so that a large tile number times the frame count can't
        // overflow 32 bits.
        size_t row = static_cast<size_t>(tile) * static_cast<size_t>(perTile);
        // Guards against a table shorter than tileCount promises. With 4 frames per tile and 10
        // entries, tile 2 would need entries 8 to 11, so the loop ends there.
        if (row + static_cast<size_t>(perTile) > b->frames.size()) break;
        int32_t length = 0;
        bool changes = false;
        while (length < perTile && b->frames[row + static_cast<size_t>(length)] != 0) {
            changes |= b->frames[row + static_cast<size_t>(length)] != static_cast<uint32_t>(tile);
            ++length;
        }
        // For tile 5 the row 5, 5, 6, 0 has length 3 and changes, so it is kept as [5, 5, 6]; the
        // row 5, 5, 0, 0 never leaves tile 5 and is dropped.
        if (length == 0 || !changes) continue;
        RValue list{};
        list.kind = KIND_ARRAY;
        list.pArray = NewArrayRecord();
        // Filled from the back, so the first store already reaches the array's full length and the
        // others fall inside it.
        for (int32_t f = length - 1; f >= 0; --f) {
            RValue n;
            InitReal(&n, b->frames[row + static_cast<size_t>(f)]);
            SetArrayElement(&list, &n, nullptr, f);
        }
        // The member is named by the tile number as text, for example "5", so a script has to look
        // a tile up by that text.
        AddStructMemberValue(frames.pObj, std::to_string(tile).c_str(), &list, 0);
        FreeValue(&list);
    }
    AddStructMemberValue(info, "frames", &frames, 0);
    FreeValue(&frames);
}

// An index without a tileset leaves the result as it came in and raises no error, unlike the
// texture builtins below.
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
    // Stored in thousandths of a millisecond. Dividing as double keeps the fraction: 33333 gives
    // 33.333.
    AddStructMemberReal(o, "frame_length_ms", static_cast<double>(b->frameLength) / 1000.0, 0);
    AddFrames(o, b);
}

void F_TilesetGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, Background_GetName(ArgInt32(args, 0)));
}

// The tileset's texture as a script value: its page entry as a pointer, else its texture index.
const CBackground* TextureTileset(RValue* args) {
    int32_t index = ArgInt32(args, 0);
    // A missing tileset raises the error here, once for both callers; they only have to return on
    // null and leave the result untouched.
    if (Background_Exists(index)) return Background_Get(index);
    RaiseScriptError("Trying to get texture from non-existing background.");
    return nullptr;
}

void F_TilesetGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CBackground* b = TextureTileset(args);
    if (!b) return;
    BackgroundTexture t = b->GetTexture();
    if (t.pageEntry) {
        result.kind = KIND_PTR;
        result.flags = 0;
        // The script gets the address of the entry itself, not a copy, so it is good only while
        // the tileset's page entry stays in place. The cast is needed only because the value's
        // pointer field is not const.
        result.ptr = const_cast<uint8_t*>(t.pageEntry);
    } else {
        InitReal(&result, TextureOf(b));
    }
}

void F_TilesetGetUVs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CBackground* b = TextureTileset(args);
    if (!b) return;
    BackgroundTexture t = b->GetTexture();
    // Without any entry there is no rectangle to work from, and Texture_UVs is left to answer for
    // null.
    if (!t.pageEntry && !t.ownEntry) return Texture_UVs(&result, nullptr);
    const BackgroundPageEntry e = t.pageEntry ? Background_ReadPageEntry(t.pageEntry) : *t.ownEntry;
    // Filled by position, so the order here must match the members of DrawPageEntry; a member
    // moved there would shift these values.
    const DrawPageEntry entry{e.x,
                              e.y,
                              e.w,
                              e.h,
                              e.xOffset,
                              e.yOffset,
                              e.cropWidth,
                              e.cropHeight,
                              e.originalWidth,
                              e.originalHeight,
                              TextureOf(b)};
    Texture_UVs(&result, &entry);
}

} // namespace

void RegisterTilesetResourceFunctions() {
    AddBuiltinFunction("tileset_get_info", F_TilesetGetInfo, 1, true);
    AddBuiltinFunction("tileset_get_name", F_TilesetGetName, 1, true);
    AddBuiltinFunction("tileset_get_texture", F_TilesetGetTexture, 1, true);
    AddBuiltinFunction("tileset_get_uvs", F_TilesetGetUVs, 1, true);
}
