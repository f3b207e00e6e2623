// The tilemap element builtins, the cell and mask builtins, tile drawing and the tile words.
#include <cmath>
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Tilemap/Tilemap_Draw.h"
#include "Files/Tilemap/Tilemap_Element.h"

using namespace layer_builtins;

namespace {

// Clears the low 19 bits, so a tile index runs from 0 to 524287 and the flags lie above it.
constexpr uint32_t kIndexKeep = 0xFFF80000; // everything but the index bits

// Element ids go out as typed tilemap references, not as plain numbers. An id of -1 is the
// reference that stands for no tilemap.
void HandleResult(RValue& result, int32_t id) {
    InitRefValue(&result, kTilemapRefType, id);
}

// The cast down relies on FindElementArg being asked for the tilemap type. Null passes through the
// cast as null, so callers must test for it.
CLayerTilemapElement* TilemapArg(RValue* args) {
    return static_cast<CLayerTilemapElement*>(FindElementArg(args, 0, eLayerElementType_Tilemap));
}

// The tilemap of argument 0, or null after the builtin's not-found line.
CLayerTilemapElement* TilemapOrReport(RValue* args, const char* name) {
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) DebugConsole->Output("%s() - couldn't find specified tilemap\n", name);
    return e;
}

// Expects `lo` to be no larger than `hi`. NaN fails both comparisons and comes back unchanged.
float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// ---- Tile words ------------------------------------------------------------------------------------

void WordResult(RValue& result, uint32_t word) {
    // The word goes out as a signed number, so one with its top bit set turns negative: 0x80000000
    // is returned as -2147483648.
    InitReal(&result, static_cast<int32_t>(word));
}

uint32_t WordArg(RValue* args, int i) {
    // Casting the signed value back to unsigned restores the same 32 bits, so a word made by
    // WordResult survives being passed to another builtin.
    return static_cast<uint32_t>(ArgInt32(args, i));
}

LAYER_BUILTIN(F_TileSetEmpty) {
    // Only the index is cleared. The flip, mirror and rotate flags stay in the word, and
    // tile_get_empty still calls the result empty because it looks at the index alone.
    if (Begin(result, -1, argc, 1, "tile_set_empty() - wrong number of arguments"))
        WordResult(result, WordArg(args, 0) & kIndexKeep);
}

LAYER_BUILTIN(F_TileSetIndex) {
    // The old index is cleared before the new one is merged, otherwise the bits of both would mix.
    // Word 0x10000007 with index 5 becomes 0x10000005; without the clearing it would stay
    // 0x10000007.
    if (Begin(result, -1, argc, 2, "tile_set_index() - wrong number of arguments"))
        WordResult(result, (WordArg(args, 0) & kIndexKeep) | WordArg(args, 1));
}

// Does the work of the three flag setters, which differ only in the bit and the error text.
// Begin's false result stops the body, so the arguments are not read when the count is wrong.
void SetFlag(RValue& result, int argc, RValue* args, uint32_t bit, const char* countText) {
    if (!Begin(result, -1, argc, 2, countText)) return;
    uint32_t w = WordArg(args, 0);
    // The flag argument is a number split at 0.5: 1 sets the bit, while 0 and exactly 0.5 clear
    // it. The other bits of the word are left as they were.
    WordResult(result, ArgFloat(args, 1) > 0.5f ? (w | bit) : (w & ~bit));
}

LAYER_BUILTIN(F_TileSetFlip) {
    SetFlag(result, argc, args, TILE_FLIP, "tile_set_flip() - wrong number of arguments");
}

LAYER_BUILTIN(F_TileSetMirror) {
    SetFlag(result, argc, args, TILE_MIRROR, "tile_set_mirror() - wrong number of arguments");
}

LAYER_BUILTIN(F_TileSetRotate) {
    SetFlag(result, argc, args, TILE_ROTATE, "tile_set_rotate() - wrong number of arguments");
}

// Makes one getter for each use. `expr` is evaluated with the tile word in `w`, and `text` must be
// a string literal because it is joined to the rest of the message by the compiler.
#define TILE_WORD_GETTER(fn, text, expr)                                                                     \
    LAYER_BUILTIN(fn) {                                                                                      \
        if (!Begin(result, -1, argc, 1, text "() - wrong number of arguments")) return;                      \
        uint32_t w = WordArg(args, 0);                                                                       \
        InitReal(&result, static_cast<double>(expr));                                                        \
    }
// Empty means index 0, whatever the flags say: a mirrored word with index 0 still gives 1.
TILE_WORD_GETTER(F_TileGetEmpty, "tilemap_tile_get_empty", (w & TILE_INDEX_MASK) == 0 ? 1 : 0)
TILE_WORD_GETTER(F_TileGetIndex, "tilemap_tile_get_index", w& TILE_INDEX_MASK)
TILE_WORD_GETTER(F_TileGetFlip, "tilemap_tile_get_flip", (w & TILE_FLIP) ? 1 : 0)
TILE_WORD_GETTER(F_TileGetMirror, "tilemap_tile_get_mirror", (w & TILE_MIRROR) ? 1 : 0)
TILE_WORD_GETTER(F_TileGetRotate, "tilemap_tile_get_rotate", (w & TILE_ROTATE) ? 1 : 0)
#undef TILE_WORD_GETTER

// ---- Tilemap elements ------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerTilemapGetId) {
    // Written by hand in place of Begin, because the default is a reference and not a plain
    // number. It must come before the checks, since each early return leaves it as the answer.
    HandleResult(result, -1);
    if (argc != 1) {
        RaiseScriptErrorText("layer_tilemap_get_id() - wrong number of arguments");
        return;
    }
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    if (!layer) {
        DebugConsole->Output("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // Walks from the end of the layer's list, so with several tilemaps on one layer the one
    // nearest the end is returned. A layer without any keeps the -1 reference and prints nothing.
    for (CLayerElement* e = layer->lastElement; e; e = e->prev)
        if (e->type == eLayerElementType_Tilemap) {
            HandleResult(result, e->id);
            return;
        }
}

LAYER_BUILTIN(F_LayerTilemapExists) {
    if (!Begin(result, 0, argc, 2, "layer_tilemap_exists() - wrong number of arguments")) return;
    CLayer* layer = FindLayerArg(Layer_GetTargetRoom(), args, 0);
    if (!layer) {
        DebugConsole->Output("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    int32_t id = ArgInt32(args, 1);
    // Both the id and the type must match, so the id of another kind of element on this layer
    // gives 0, and so does a tilemap that lies on a different layer.
    for (CLayerElement* e = layer->firstElement; e; e = e->next)
        if (e->id == id && e->type == eLayerElementType_Tilemap) {
            InitReal(&result, 1);
            return;
        }
}

LAYER_BUILTIN(F_LayerTilemapCreate) {
    HandleResult(result, -1);
    if (argc != 6) {
        RaiseScriptErrorText("layer_tilemap_create() - wrong number of arguments");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = FindLayerArg(room, args, 0);
    if (!layer) {
        RaiseScriptErrorText("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    // The element is filled in completely before AddMadeElement attaches it to the layer. With no
    // layer found the function has already returned, so no element is made that nobody would own.
    auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLayerElementType_Tilemap));
    e->tileset = ArgInt32(args, 3);
    e->x = ArgFloat(args, 1);
    e->y = ArgFloat(args, 2);
    // A negative size makes an empty map; a map beyond the cell limit gets no cells (its cell
    // builtins report it as corrupted) rather than an allocation that cannot be met.
    int32_t w = ArgInt32(args, 4), h = ArgInt32(args, 5);
    e->width = w > 0 ? w : 0;
    e->height = h > 0 ? h : 0;
    // Multiplied in 64 bits: 100000 by 100000 is 10000000000, which does not fit in 32 bits and
    // could otherwise slip past the limit test below.
    int64_t n = static_cast<int64_t>(e->width) * e->height;
    // New cells start as word 0, which is index 0 with no flags and so counts as empty.
    if (n > 0 && n <= kMaxTilemapCells) e->cells.assign(static_cast<size_t>(n), 0u);
    HandleResult(result, AddMadeElement(room, layer, e));
}

LAYER_BUILTIN(F_LayerTilemapDestroy) {
    if (!Begin(result, -1, argc, 1, "layer_tilemap_destroy() - wrong number of arguments")) return;
    // The id goes straight to the target room without a check that it is a tilemap. Without a
    // target room nothing happens, and no path here writes a result after Begin.
    if (CRoom* room = Layer_GetTargetRoom()) Layer_DestroyElement(room, ArgInt32(args, 0), true, false);
}

// ---- Properties ------------------------------------------------------------------------------------

#define TILEMAP_GETTER(fn, name, expr)                                                                       \
    LAYER_ELEMENT_GETTER(fn, name "() - wrong number of arguments", TilemapArg, -1, expr)
// In both macros `e` is the element found by TilemapArg, and the setter's statement also reads its
// new value from `args`. Argument 0 is the tilemap, so the value is argument 1.
#define TILEMAP_SETTER(fn, name, stmt)                                                                       \
    LAYER_ELEMENT_SETTER(fn, name "() - wrong number of arguments", TilemapArg, stmt)
// Position getters and setters work on the element's own offset. The layer's offset is not part of
// it; CellAtPixel adds that separately.
TILEMAP_GETTER(F_TilemapGetTileset, "tilemap_get_tileset", e->tileset)
TILEMAP_GETTER(F_TilemapGetWidth, "tilemap_get_width", e->width)
TILEMAP_GETTER(F_TilemapGetHeight, "tilemap_get_height", e->height)
TILEMAP_GETTER(F_TilemapGetX, "tilemap_get_x", e->x)
TILEMAP_GETTER(F_TilemapGetY, "tilemap_get_y", e->y)
TILEMAP_SETTER(F_TilemapTileset, "tilemap_tileset", e->tileset = ArgInt32(args, 1))
TILEMAP_SETTER(F_TilemapX, "tilemap_x", e->x = ArgFloat(args, 1))
TILEMAP_SETTER(F_TilemapY, "tilemap_y", e->y = ArgFloat(args, 1))
#undef TILEMAP_GETTER
#undef TILEMAP_SETTER

void TileSize(RValue& result, int argc, RValue* args, bool width) {
    const char* name = width ? "tilemap_get_tile_width" : "tilemap_get_tile_height";
    if (!Begin(result, -1, argc, 1,
               width ? "tilemap_get_tile_width() - wrong number of arguments"
                     : "tilemap_get_tile_height() - wrong number of arguments"))
        return;
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) return;
    // A tilemap stores only its size in cells. The size of a tile in pixels belongs to the
    // tileset, so the tileset must exist, and a missing one is a script error.
    CBackground* ts = Background_Get(e->tileset);
    if (!ts) {
        RaiseScriptError("%s() - could not find tileset for this map", name);
        return;
    }
    InitReal(&result, width ? ts->tileWidth : ts->tileHeight);
}

LAYER_BUILTIN(F_TilemapGetTileWidth) {
    TileSize(result, argc, args, true);
}

LAYER_BUILTIN(F_TilemapGetTileHeight) {
    TileSize(result, argc, args, false);
}

// Serves both dimensions: the one being set takes the new value and the other is passed as it is.
// Setting the width of a 10 by 8 map to 20 asks for 20 by 8.
void Resize(RValue& result, int argc, RValue* args, bool width) {
    const char* name = width ? "tilemap_set_width" : "tilemap_set_height";
    if (!Begin(result, -1, argc, 2,
               width ? "tilemap_set_width() - wrong number of arguments"
                     : "tilemap_set_height() - wrong number of arguments"))
        return;
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) return;
    int32_t v = ArgInt32(args, 1);
    // Tilemap_Resize reports failure by returning false, and the message then names the cell
    // limit. The limit is cast to long long to match %lld.
    if (!Tilemap_Resize(e, width ? v : e->width, width ? e->height : v))
        DebugConsole->Output("%s() - a tilemap holds at most %lld cells\n", name,
                             static_cast<long long>(kMaxTilemapCells));
}

LAYER_BUILTIN(F_TilemapSetWidth) {
    Resize(result, argc, args, true);
}

LAYER_BUILTIN(F_TilemapSetHeight) {
    Resize(result, argc, args, false);
}

LAYER_BUILTIN(F_TilemapClear) {
    if (!Begin(result, -1, argc, 2, "tilemap_clear() - wrong number of arguments")) return;
    CLayerTilemapElement* e = TilemapArg(args);
    if (!e) return;
    // The cells may be absent, for instance on a map created beyond the limit, so they are asked
    // for before the loop touches them.
    if (!Tilemap_EnsureCells(e)) {
        RaiseScriptErrorText("tilemap_clear() - tilemap element corrupted");
        return;
    }
    uint32_t word = WordArg(args, 1);
    // The whole word goes into each cell, flags included, so a word of 0 empties the map.
    for (uint32_t& c : e->cells)
        c = word;
}

// ---- Masks and frames ------------------------------------------------------------------------------

LAYER_BUILTIN(F_TilemapGetMask) {
    if (!Begin(result, -1, argc, 1, "tilemap_get_mask() - wrong number of arguments")) return;
    // This group uses TilemapOrReport, so an unknown tilemap prints a line and the result stays
    // -1.
    if (CLayerTilemapElement* e = TilemapOrReport(args, "tilemap_get_mask")) InitReal(&result, e->mask);
}

LAYER_BUILTIN(F_TilemapSetMask) {
    if (!Begin(result, -1, argc, 2, "tilemap_set_mask() - wrong number of arguments")) return;
    // The mask belongs to this one tilemap. Setting it does not rewrite the cells; WriteCell
    // combines it with the word when it works out the effective index.
    if (CLayerTilemapElement* e = TilemapOrReport(args, "tilemap_set_mask")) e->mask = ArgUInt32(args, 1);
}

LAYER_BUILTIN(F_TilemapGetGlobalMask) {
    InitReal(&result, GlobalTileMask);
}

LAYER_BUILTIN(F_TilemapSetGlobalMask) {
    // One value shared by all tilemaps, applied in WriteCell together with the tilemap's own mask.
    // A bit has to be set in both masks to count there.
    if (Begin(result, -1, argc, 1, "tilemap_set_global_mask() - wrong number of arguments"))
        GlobalTileMask = ArgUInt32(args, 0);
}

LAYER_BUILTIN(F_TilemapGetFrame) {
    if (!Begin(result, -1, argc, 1, "tilemap_get_frame() - wrong number of arguments")) return;
    if (CLayerTilemapElement* e = TilemapOrReport(args, "tilemap_get_frame")) InitReal(&result, e->frame);
}

// ---- Cells -----------------------------------------------------------------------------------------

// A cell write after the range test: refused (with the builtin's line) when the tileset exists and
// the effective index is not below its tile count.
bool WriteCell(CLayerTilemapElement* e, int32_t cx, int32_t cy, uint32_t word, const char* indexLine) {
    if (const CBackground* ts = Background_Get(e->tileset)) {
        // Masked only for the test. With 64 tiles, index 63 is accepted and 64 is refused, but a
        // mask that drops the bit worth 64 turns index 64 into 0 and lets it pass.
        uint32_t index = word & e->mask & GlobalTileMask & TILE_INDEX_MASK;
        if (static_cast<int64_t>(index) >= ts->tileCount) {
            DebugConsole->Output("%s", indexLine);
            return false;
        }
    }
    // Cells lie row by row: on a map 10 wide, column 3 of row 2 is cell 23. The word is stored
    // unmasked, so changing a mask later can bring its hidden bits back. The caller must have
    // tested the range, as there is no check here.
    e->cells[static_cast<size_t>(cx) + static_cast<size_t>(cy) * static_cast<size_t>(e->width)] = word;
    return true;
}

LAYER_BUILTIN(F_TilemapGet) {
    if (!Begin(result, -1, argc, 3, "tilemap_get() - wrong number of arguments")) return;
    CLayerTilemapElement* e = TilemapOrReport(args, "tilemap_get");
    if (!e) return;
    if (!Tilemap_EnsureCells(e)) {
        RaiseScriptErrorText("tilemap_get() - tilemap element corrupted");
        return;
    }
    int32_t cx = ArgInt32(args, 1), cy = ArgInt32(args, 2);
    // A cell outside the map is not an error; the -1 from Begin stays as the answer. The test also
    // protects the index below, where a column past the width would land in the next row.
    if (cx < 0 || cx >= e->width || cy < 0 || cy >= e->height) return;
    InitReal(&result,
             e->cells[static_cast<size_t>(cx) + static_cast<size_t>(cy) * static_cast<size_t>(e->width)]);
}

LAYER_BUILTIN(F_TilemapSet) {
    // This setter answers with a bool, so false is put in place before any check and becomes true
    // only when WriteCell stores the word.
    InitBoolValue(&result, 0);
    if (argc != 4) {
        RaiseScriptErrorText("tilemap_set() - wrong number of arguments\n");
        return;
    }
    CLayerTilemapElement* e = TilemapOrReport(args, "tilemap_set");
    if (!e) return;
    if (!Tilemap_EnsureCells(e)) {
        DebugConsole->Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    // The tile word comes before the column and row, so the cell position sits at arguments 2 and
    // 3, not at 1 and 2 as in tilemap_get.
    uint32_t word = WordArg(args, 1);
    int32_t cx = ArgInt32(args, 2), cy = ArgInt32(args, 3);
    if (cx < 0 || cx >= e->width || cy < 0 || cy >= e->height) return;
    InitBoolValue(&result, WriteCell(e, cx, cy, word, "tilemap_set() - tile index outside tile set size\n"));
}

// The cell under a pixel: the tilemap of argument 0 with its cells and tileset (null after the
// builtin's report) and the unclamped column and row; *inside false for a point outside the map.
struct PixelCell {
    // There are three outcomes: `e` null after a report, `e` set with `inside` false, and `inside`
    // true. The last implies a valid `e`, so callers need to test only `inside`.
    CLayerTilemapElement* e = nullptr;
    bool inside = false;
    int32_t cx = 0, cy = 0;
};

// `pxArg` is the argument holding the x coordinate, with y right after it. The getters pass 1; the
// setter passes 2, because its tile word sits in between. `newlines` only changes how the error
// text ends.
PixelCell CellAtPixel(RValue* args, int pxArg, const char* name, bool newlines) {
    PixelCell p;
    CLayerTilemapElement* e = TilemapOrReport(args, name);
    if (!e) return p;
    if (!Tilemap_EnsureCells(e)) {
        RaiseScriptError("%s() - tilemap element corrupted%s", name, newlines ? "\n" : "");
        return p;
    }
    const CBackground* ts = Background_Get(e->tileset);
    if (!ts) {
        RaiseScriptError("%s() - could not find tileset for this map%s", name, newlines ? "\n" : "");
        return p;
    }
    p.e = e;
    float px = ArgFloat(args, pxArg), py = ArgFloat(args, pxArg + 1);
    // The map's corner is the element's offset plus its layer's. An element at x 10 on a layer at
    // x 100 starts at 110; one without a layer uses its own offset alone.
    float ox = e->x + (e->layer ? e->layer->x : 0.f), oy = e->y + (e->layer ? e->layer->y : 0.f);
    float dx = px - ox, dy = py - oy;
    // A tileset without a tile size covers nothing (and gives nothing to divide by).
    if (ts->tileWidth <= 0 || ts->tileHeight <= 0) return p;
    // The pixel size is multiplied in 64 bits before it becomes a float, so a wide map with large
    // tiles does not overflow.
    float spanX = static_cast<float>(static_cast<int64_t>(ts->tileWidth) * e->width);
    float spanY = static_cast<float>(static_cast<int64_t>(ts->tileHeight) * e->height);
    // Written as negated comparisons so that NaN is turned away too: each comparison with NaN is
    // false, and its negation rejects the point. The left and top edges are inside, the right and
    // bottom edges are outside.
    if (!(dx >= 0) || !(dx < spanX) || !(dy >= 0) || !(dy < spanY)) return p;
    float rx = 1.0f / static_cast<float>(ts->tileWidth), ry = 1.0f / static_cast<float>(ts->tileHeight);
    // With tiles 16 wide, a point 40 pixels in gives 40 * 0.0625 = 2.5, which is column 2.
    // Multiplying by a rounded reciprocal can push a point just short of the far edge up to the
    // width itself, which is why ClampedCell exists.
    p.cx = static_cast<int32_t>(std::floor(dx * rx));
    p.cy = static_cast<int32_t>(std::floor(dy * ry));
    p.inside = true;
    return p;
}

// The clamped cell index of a point inside.
size_t ClampedCell(const PixelCell& p) {
    // Needs a point that is inside: this guarantees a non-null element with at least one column
    // and row, so `width - 1` and `height - 1` are valid cells.
    int32_t cx = p.cx < 0 ? 0 : p.cx >= p.e->width ? p.e->width - 1 : p.cx;
    int32_t cy = p.cy < 0 ? 0 : p.cy >= p.e->height ? p.e->height - 1 : p.cy;
    return static_cast<size_t>(cx) + static_cast<size_t>(cy) * static_cast<size_t>(p.e->width);
}

LAYER_BUILTIN(F_TilemapGetAtPixel) {
    if (!Begin(result, -1, argc, 3, "tilemap_get_at_pixel() - wrong number of arguments")) return;
    PixelCell p = CellAtPixel(args, 1, "tilemap_get_at_pixel", false);
    // Reads through the clamped index, so rounding at the far edge can't reach beyond the cells. A
    // point outside leaves -1.
    if (p.inside) InitReal(&result, p.e->cells[ClampedCell(p)]);
}

LAYER_BUILTIN(F_TilemapSetAtPixel) {
    InitBoolValue(&result, 0);
    if (argc != 4) {
        RaiseScriptErrorText("tilemap_set_at_pixel() - wrong number of arguments");
        return;
    }
    PixelCell p = CellAtPixel(args, 2, "tilemap_set_at_pixel", true);
    if (!p.inside) return;
    size_t at = ClampedCell(p);
    // Splits the clamped index back into column and row, since WriteCell takes those: on a map 10
    // wide, cell 23 gives 23 % 10 = 3 and 23 / 10 = 2. The width can't be 0 here because the point
    // is inside.
    int32_t cx = static_cast<int32_t>(at % static_cast<size_t>(p.e->width));
    int32_t cy = static_cast<int32_t>(at / static_cast<size_t>(p.e->width));
    InitBoolValue(&result, WriteCell(p.e, cx, cy, WordArg(args, 1),
                                     "tilemap_set_at_pixel() - tile index outside tile set count\n"));
}

LAYER_BUILTIN(F_TilemapGetCellXAtPixel) {
    if (!Begin(result, -1, argc, 3, "tilemap_get_cell_x_at_pixel() - wrong number of arguments")) return;
    PixelCell p = CellAtPixel(args, 1, "tilemap_get_cell_x_at_pixel", false);
    // Gives the column as computed, without the clamping that the reading and writing builtins
    // apply.
    if (p.inside) InitReal(&result, p.cx);
}

LAYER_BUILTIN(F_TilemapGetCellYAtPixel) {
    if (!Begin(result, -1, argc, 3, "tilemap_get_cell_y_at_pixel() - wrong number of arguments")) return;
    PixelCell p = CellAtPixel(args, 1, "tilemap_get_cell_y_at_pixel", false);
    // The row counterpart, also unclamped. Column and row are worked out together in CellAtPixel,
    // so both builtins accept and reject the same points.
    if (p.inside) InitReal(&result, p.cy);
}

// ---- Drawing ---------------------------------------------------------------------------------------

float DrawDepth(CInstance* self, bool selfCounts) {
    // A forced depth overrides every other source and is returned as it stands, without the clamp
    // at the end.
    if (ForcedDrawDepth.forced) return ForcedDrawDepth.depth;
    float d = 0;
    // The instance's depth is taken only if the caller allows it and `self` really is an instance;
    // otherwise the draw target supplies one. With neither, the depth is 0.
    if (selfCounts && IsInstanceSelf(self))
        d = self->depth;
    else if (g_TileDrawTarget)
        d = g_TileDrawTarget->DrawDepth();
    // Holds the depth between -16000 and 16000, so an instance at depth 20000 draws at 16000.
    return Clamp(d, -16000, 16000);
}

LAYER_BUILTIN(F_DrawTilemap) {
    if (!Begin(result, -1, argc, 3, "draw_tilemap() - wrong number of arguments")) return;
    CLayerTilemapElement* e = TilemapOrReport(args, "draw_tilemap");
    if (!e) return;
    if (!Tilemap_EnsureCells(e)) {
        RaiseScriptErrorText("draw_tilemap() - tilemap element corrupted");
        return;
    }
    float x = ArgFloat(args, 1), y = ArgFloat(args, 2);
    // Passes false, so the depth of the calling instance plays no part for a whole tilemap. The
    // position comes from the arguments, and the target is handed on without a null test here.
    Tilemap_Draw(e, x, y, DrawDepth(self, false), g_TileDrawTarget);
}

LAYER_BUILTIN(F_DrawTile) {
    if (!Begin(result, -1, argc, 5, "draw_tile() - wrong number of arguments")) return;
    // Argument 0 is a tileset, not a tilemap element, so no layer or room is needed to draw a
    // single tile.
    int32_t tileset = ArgInt32(args, 0);
    const CBackground* ts = Background_Get(tileset);
    if (!ts) {
        DebugConsole->Output("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    uint32_t word = WordArg(args, 1);
    // Only the index bits are compared with the tile count. The tilemap and global masks used in
    // WriteCell are not applied to this test.
    if (static_cast<int64_t>(word & TILE_INDEX_MASK) >= ts->tileCount) {
        DebugConsole->Output("draw_tile() - tile index outside tile set count\n");
        return;
    }
    int32_t frame = ArgInt32(args, 2);
    float x = ArgFloat(args, 3), y = ArgFloat(args, 4);
    TileDrawTarget* target = g_TileDrawTarget;
    // The target supplies the colour and alpha for the call below, so it must be there before they
    // are read. Without one the builtin draws nothing and keeps -1.
    if (!target) return;
    // Passes true to DrawDepth, so a tile drawn from an instance takes that instance's depth
    // unless a depth is forced.
    Tile_Draw(tileset, word, frame, x, y, DrawDepth(self, true), target->DrawColour(), target->DrawAlpha(),
              target);
}

} // namespace

// Registers the builtins that create, find, destroy or change tilemap elements, apart from the
// rest of the tilemap set. For those whose bodies test `argc`, the count given here has to stay
// equal to the tested one.
void RegisterTilemapElementFunctions() {
    AddBuiltinFunction("layer_tilemap_get_id", F_LayerTilemapGetId, 1, true);
    AddBuiltinFunction("layer_tilemap_exists", F_LayerTilemapExists, 2, true);
    AddBuiltinFunction("layer_tilemap_create", F_LayerTilemapCreate, 6, true);
    AddBuiltinFunction("layer_tilemap_destroy", F_LayerTilemapDestroy, 1, true);
    AddBuiltinFunction("tilemap_tileset", F_TilemapTileset, 2, true);
    AddBuiltinFunction("tilemap_x", F_TilemapX, 2, true);
    AddBuiltinFunction("tilemap_y", F_TilemapY, 2, true);
    AddBuiltinFunction("tilemap_set", F_TilemapSet, 4, true);
    AddBuiltinFunction("tilemap_set_at_pixel", F_TilemapSetAtPixel, 4, true);
}

// Registers the remaining queries, resizing, masks, drawing and tile words. The global mask getter
// takes no arguments and so has no count check in its body.
void RegisterTilemapFunctions() {
    AddBuiltinFunction("tilemap_get_tileset", F_TilemapGetTileset, 1, true);
    AddBuiltinFunction("tilemap_get_tile_width", F_TilemapGetTileWidth, 1, true);
    AddBuiltinFunction("tilemap_get_tile_height", F_TilemapGetTileHeight, 1, true);
    AddBuiltinFunction("tilemap_get_width", F_TilemapGetWidth, 1, true);
    AddBuiltinFunction("tilemap_get_height", F_TilemapGetHeight, 1, true);
    AddBuiltinFunction("tilemap_set_width", F_TilemapSetWidth, 2, true);
    AddBuiltinFunction("tilemap_set_height", F_TilemapSetHeight, 2, true);
    AddBuiltinFunction("tilemap_get_x", F_TilemapGetX, 1, true);
    AddBuiltinFunction("tilemap_get_y", F_TilemapGetY, 1, true);
    AddBuiltinFunction("tilemap_get", F_TilemapGet, 3, true);
    AddBuiltinFunction("tilemap_get_at_pixel", F_TilemapGetAtPixel, 3, true);
    AddBuiltinFunction("tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3, true);
    AddBuiltinFunction("tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3, true);
    AddBuiltinFunction("tilemap_clear", F_TilemapClear, 2, true);
    AddBuiltinFunction("draw_tilemap", F_DrawTilemap, 3, true);
    AddBuiltinFunction("draw_tile", F_DrawTile, 5, true);
    AddBuiltinFunction("tilemap_set_global_mask", F_TilemapSetGlobalMask, 1, true);
    AddBuiltinFunction("tilemap_get_global_mask", F_TilemapGetGlobalMask, 0, true);
    AddBuiltinFunction("tilemap_set_mask", F_TilemapSetMask, 2, true);
    AddBuiltinFunction("tilemap_get_mask", F_TilemapGetMask, 1, true);
    AddBuiltinFunction("tilemap_get_frame", F_TilemapGetFrame, 1, true);
    // The tile word builtins work on plain numbers and touch no tilemap. A script can chain them,
    // for instance setting an index and then a flip, and store the final word with tilemap_set.
    AddBuiltinFunction("tile_set_empty", F_TileSetEmpty, 1, true);
    AddBuiltinFunction("tile_set_index", F_TileSetIndex, 2, true);
    AddBuiltinFunction("tile_set_flip", F_TileSetFlip, 2, true);
    AddBuiltinFunction("tile_set_mirror", F_TileSetMirror, 2, true);
    AddBuiltinFunction("tile_set_rotate", F_TileSetRotate, 2, true);
    AddBuiltinFunction("tile_get_empty", F_TileGetEmpty, 1, true);
    AddBuiltinFunction("tile_get_index", F_TileGetIndex, 1, true);
    AddBuiltinFunction("tile_get_flip", F_TileGetFlip, 1, true);
    AddBuiltinFunction("tile_get_mirror", F_TileGetMirror, 1, true);
    AddBuiltinFunction("tile_get_rotate", F_TileGetRotate, 1, true);
}
