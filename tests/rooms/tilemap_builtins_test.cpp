// Tile words, tilemap elements, their cells under pixels, resizing, masks, and what drawing a
// tilemap or a tile hands to the draw target.
#include <cstring>
#include "Files/Background/Background_Main.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Tilemap/Tilemap_Element.h"
#include "layer_builtins_support.h"

namespace rooms_tilemap_builtins_test {

using namespace layer_builtins_test;
// ds_support.h, in the same batch, has a global Call of its own (which a vector of values finds
// by argument-dependent lookup: such calls name this one in full).
using layer_builtins_test::Call;

int32_t HandleId(const std::string& shown) {
    EXPECT_EQ(shown.substr(0, 10), "ref100000c");
    return std::stoi(shown.substr(11));
}

TEST_F(LayerBuiltins, TileWords) {
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* want;
    } cases[] = {
        {"tile_set_flip", {5, 0.5}, "5"},
        {"tile_set_flip", {5, 0.51}, "536870917"},
        {"tile_set_mirror", {0x10000005, 0}, "5"},
        {"tile_set_rotate", {2147483648.0, 1}, "-1073741824"}, // the high bit kept: a negative word
        {"tile_set_index", {0x10000005, 3}, "268435459"},
        {"tile_set_index", {0x10000005, 524288}, "268959744"}, // bit 19, index 0
        {"tile_set_empty", {0x30000007, 0}, "805306368"},
        {"tile_get_empty", {0x10000000}, "1"},
        {"tile_get_empty", {0x10000001}, "0"},
        {"tile_get_index", {0x7009ABCD}, "109517"},
        {"tile_get_mirror", {0x10000000}, "1"},
        {"tile_get_flip", {0x10000000}, "0"},
        {"tile_get_rotate", {0x40000000}, "1"},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (size_t k = 0; k < c.args.size(); ++k)
            if (k < 1 || std::string(c.name) != "tile_set_empty") args.push_back(Num(c.args[k]));
        EXPECT_EQ(layer_builtins_test::Call(c.name, args), c.want) << c.name << " " << c.args[0];
    }
    EXPECT_EQ(Call("tilemap_get_global_mask", {}), "2147483647");
    Call("tilemap_set_global_mask", {Num(0xFFFF)});
    EXPECT_EQ(Call("tilemap_get_global_mask", {}), "65535");
}

TEST_F(LayerBuiltins, TilemapCellsAndPixels) {
    int32_t t = HandleId(Call("layer_tilemap_get_id", {Num(4)}));
    EXPECT_EQ(Call("layer_tilemap_get_id", {Str("Back")}), "ref100000c:-1") << "no tilemap: no message";
    EXPECT_EQ(NewConsole(), "");
    EXPECT_EQ(Call("layer_tilemap_exists", {Num(4), Handle(t)}), "1");
    EXPECT_EQ(Call("tilemap_get_width", {Handle(t)}), "4");
    EXPECT_EQ(Call("tilemap_get_tile_width", {Handle(t)}), "8");
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(3), Num(0)}), "268435458");
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(4), Num(0)}), "-1");
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(-1), Num(0)}), "-1");
    // Points: the map spans 32 x 16 pixels from its layer's offset plus its own.
    Call("layer_x", {Num(4), Num(100)});
    Call("tilemap_y", {Handle(t), Num(4)});
    struct Point {
        double x, y;
        const char *cell, *cx, *cy;
    } points[] = {
        {100, 4, "1", "0", "0"},         {131.9, 19.9, "1", "3", "1"},   {132, 4, "-1", "-1", "-1"},
        {99.99, 4, "-1", "-1", "-1"},    {100, 20, "-1", "-1", "-1"},    {124, 4, "268435458", "3", "0"},
        {16777216, 4, "-1", "-1", "-1"}, {100, -3e38, "-1", "-1", "-1"}, {NAN, 4, "-1", "-1", "-1"},
    };
    for (const Point& p : points) {
        EXPECT_EQ(Call("tilemap_get_at_pixel", {Handle(t), Num(p.x), Num(p.y)}), p.cell) << p.x << "," << p.y;
        EXPECT_EQ(Call("tilemap_get_cell_x_at_pixel", {Handle(t), Num(p.x), Num(p.y)}), p.cx) << p.x;
        EXPECT_EQ(Call("tilemap_get_cell_y_at_pixel", {Handle(t), Num(p.x), Num(p.y)}), p.cy) << p.y;
    }
    // Writes: the index is checked after the masks, and the raw word is stored.
    EXPECT_EQ(Call("tilemap_set", {Handle(t), Num(5), Num(0), Num(0)}), "false");
    EXPECT_EQ(NewConsole(), "tilemap_set() - tile index outside tile set size\n");
    EXPECT_EQ(Call("tilemap_set", {Handle(t), Num(2), Num(4), Num(0)}), "false");
    Call("tilemap_set_mask", {Handle(t), Num(0x7FFFFFF0)});
    EXPECT_EQ(Call("tilemap_get_mask", {Handle(t)}), "2147483632");
    EXPECT_EQ(Call("tilemap_set", {Handle(t), Num(9), Num(0), Num(0)}), "true");
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(0), Num(0)}), "9");
    EXPECT_EQ(Call("tilemap_set_at_pixel", {Handle(t), Num(2), Num(131), Num(19)}), "true");
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(3), Num(1)}), "2");
    Call("tilemap_set_mask", {Handle(t), Num(0x7FFFFFFF)});
    EXPECT_EQ(Call("tilemap_set_at_pixel", {Handle(t), Num(3), Num(100), Num(4)}), "false");
    EXPECT_EQ(NewConsole(), "tilemap_set_at_pixel() - tile index outside tile set count\n");
    // A missing tileset.
    Call("tilemap_tileset", {Handle(t), Num(99)});
    EXPECT_EQ(Call("tilemap_get_at_pixel", {Handle(t), Num(100), Num(4)}), "-1");
    EXPECT_EQ(errors.Take(), "tilemap_get_at_pixel() - could not find tileset for this map");
    EXPECT_EQ(Call("tilemap_set_at_pixel", {Handle(t), Num(1), Num(100), Num(4)}), "false");
    EXPECT_EQ(errors.Take(), "tilemap_set_at_pixel() - could not find tileset for this map\n");
    EXPECT_EQ(Call("tilemap_get_tile_height", {Handle(t)}), "-1");
    EXPECT_EQ(errors.Take(), "tilemap_get_tile_height() - could not find tileset for this map");
    EXPECT_EQ(Call("tilemap_set", {Handle(t), Num(77), Num(1), Num(0)}), "true")
        << "no tileset: no index check";
    Call("tilemap_clear", {Handle(t), Num(6)});
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(2), Num(1)}), "6");
    // The room started afresh from its template: cells, tileset and mask are the template's again.
    Call("tilemap_set_mask", {Handle(t), Num(0xF)});
    Run_RoomSwitch(rKeep);
    Run_RoomSwitch(rLayers);
    int32_t fresh = HandleId(Call("layer_tilemap_get_id", {Num(4)}));
    EXPECT_EQ(Call("tilemap_get_mask", {Handle(fresh)}), "2147483647");
    EXPECT_EQ(Call("tilemap_get", {Handle(fresh), Num(3), Num(0)}), "268435458");
    EXPECT_EQ(Call("tilemap_get_tile_width", {Handle(fresh)}), "8");
}

TEST_F(LayerBuiltins, TilemapSizes) {
    // Made maps: zero-filled; a size of 0 (or below) has no cells.
    int32_t t = HandleId(Call("layer_tilemap_create", {Str("Glow"), Num(1), Num(2), Num(2), Num(3), Num(2)}));
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(2), Num(1)}), "0");
    EXPECT_EQ(Call("tilemap_get_x", {Handle(t)}), "1");
    for (double w : {0.0, -4.0}) {
        int32_t empty =
            HandleId(Call("layer_tilemap_create", {Str("Glow"), Num(0), Num(0), Num(2), Num(w), Num(5)}));
        EXPECT_EQ(Call("tilemap_get_width", {Handle(empty)}), "0");
        EXPECT_EQ(Call("tilemap_get", {Handle(empty), Num(0), Num(0)}), "-1");
        EXPECT_EQ(errors.Take(), "tilemap_get() - tilemap element corrupted");
        EXPECT_EQ(Call("tilemap_set", {Handle(empty), Num(1), Num(0), Num(0)}), "false");
        EXPECT_EQ(NewConsole(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        Call("tilemap_clear", {Handle(empty), Num(1)});
        EXPECT_EQ(errors.Take(), "tilemap_clear() - tilemap element corrupted");
        Call("draw_tilemap", {Handle(empty), Num(0), Num(0)});
        EXPECT_EQ(errors.Take(), "draw_tilemap() - tilemap element corrupted");
    }
    // Past the cell limit: kept as its size, without cells.
    int32_t huge =
        HandleId(Call("layer_tilemap_create", {Str("Glow"), Num(0), Num(0), Num(2), Num(INT32_MAX), Num(2)}));
    EXPECT_EQ(Call("tilemap_get_width", {Handle(huge)}), "2147483647");
    EXPECT_EQ(Call("tilemap_get_at_pixel", {Handle(huge), Num(1), Num(1)}), "-1");
    EXPECT_EQ(errors.Take(), "tilemap_get_at_pixel() - tilemap element corrupted");

    // Resizing keeps the overlapping cells; 0 and below become 1; the same size keeps the buffer.
    Call("tilemap_set", {Handle(t), Num(1), Num(1), Num(0)});
    Call("tilemap_set", {Handle(t), Num(2), Num(0), Num(1)});
    Call("tilemap_set_width", {Handle(t), Num(5)});
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(1), Num(0)}), "1");
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(0), Num(1)}), "2");
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(4), Num(1)}), "0");
    auto* e = static_cast<CLayerTilemapElement*>(Layer_FindElement(room, t));
    const uint32_t* cells = e->cells.data();
    Call("tilemap_set_width", {Handle(t), Num(5)});
    EXPECT_EQ(e->cells.data(), cells) << "the same size again does not reallocate";
    Call("tilemap_set_height", {Handle(t), Num(-3)});
    Call("tilemap_set_width", {Handle(t), Num(0)});
    EXPECT_EQ(Call("tilemap_get_width", {Handle(t)}), "1");
    EXPECT_EQ(Call("tilemap_get_height", {Handle(t)}), "1");
    EXPECT_EQ(Call("tilemap_get", {Handle(t), Num(0), Num(0)}), "0");
    Call("tilemap_set_width", {Handle(t), Num(1 << 20)});
    Call("tilemap_set_height", {Handle(t), Num(1 << 20)});
    EXPECT_EQ(NewConsole(), "tilemap_set_height() - a tilemap holds at most 16777216 cells\n");
    EXPECT_EQ(Call("tilemap_get_height", {Handle(t)}), "1") << "refused sizes change nothing";
    EXPECT_EQ(Call("tilemap_get_width", {Handle(t)}), "1048576");
}

// A room that is only a layer target keeps its cells encoded in the data image: a cell writer
// decodes them first and never writes into the image.
TEST_F(LayerBuiltins, EncodedCellsAreDecodedBeforeAnyWrite) {
    Call("layer_set_target_room", {Num(rLayers)});
    CRoom* resting = Layer_GetTargetRoom();
    ASSERT_NE(resting, room);
    auto* e = static_cast<CLayerTilemapElement*>(Layer_FindByName(resting, "Raw")->firstElement);
    ASSERT_NE(e->encoded, nullptr);
    ASSERT_TRUE(e->cells.empty());
    std::vector<uint8_t> image(e->encoded, e->encoded + e->encodedBytes);
    EXPECT_EQ(Call("tilemap_set_at_pixel", {Handle(e->id), Num(2), Num(9), Num(1)}), "true");
    EXPECT_EQ(std::vector<uint8_t>(e->encoded, e->encoded + e->encodedBytes), image)
        << "the data image is untouched";
    EXPECT_EQ((std::vector<uint32_t>(e->cells.begin(), e->cells.end())),
              (std::vector<uint32_t>{kRawValue, 2, kRawValue, 1, 2, 3, 4, 5}));
}

// ---- Drawing -------------------------------------------------------------------------------------

class TileDrawing : public LayerBuiltins {
  protected:
    void SetUp() override {
        LayerBuiltins::SetUp();
        // A tileset of 4 x 4 tiles with a 1-pixel border, two columns, on a page entry that holds
        // its 12 x 12 image at twice the size at (100, 50) of texture 3.
        CBackground* b = NewTileset(4, 1, -1, 1, {0, 1, 2, 3});
        b->ownEntry = std::make_unique<BackgroundPageEntry>();
        *b->ownEntry = BackgroundPageEntry{100, 50, 24, 24, 0, 0, 12, 12, 12, 12, 3};
        paged = Background_Add(b, "tsPaged");
        this->plain = Background_Add(NewTileset(4, 0, 9, 1, {0, 1, 2, 3}), "tsPlain");
        map =
            HandleId(Call("layer_tilemap_create", {Str("Glow"), Num(0), Num(0), Num(paged), Num(2), Num(1)}));
        Call("tilemap_set", {Handle(map), Num(1 | 0x10000000), Num(0), Num(0)});
        Call("tilemap_set", {Handle(map), Num(3 | 0x40000000), Num(1), Num(0)});
        target.depth = 5;
    }
    int32_t paged = -1, plain = -1, map = -1;
};

TEST_F(TileDrawing, ATilemapIsQuadsOnThePage) {
    Call("draw_tilemap", {Handle(map), Num(10), Num(20)});
    // Tile 1 mirrored: column 1, row 0 of the image; tile 3 turned: column 1, row 1.
    EXPECT_EQ(target.Take(), (std::vector<std::string>{
                                 "Q3 (10,20)-(14,24) st 122,52 114,52 122,60 114,60 d5 cffffff a1",
                                 "Q3 (14,20)-(18,24) st 114,72 114,64 122,72 122,64 d5 cffffff a1",
                             }));
    // The forced depth wins; the view culls; the masks apply.
    Call("layer_force_draw_depth", {Num(1), Num(-3)});
    target.cull = true;
    target.view[0] = 0, target.view[1] = 0, target.view[2] = 13, target.view[3] = 100;
    Call("draw_tilemap", {Handle(map), Num(10), Num(20)});
    EXPECT_EQ(target.Take(), (std::vector<std::string>{
                                 "Q3 (10,20)-(14,24) st 122,52 114,52 122,60 114,60 d-3 cffffff a1",
                             }));
    for (double far : {-1e30, 16777216.0 * 64, 1e30}) {
        Call("draw_tilemap", {Handle(map), Num(far), Num(20)});
        EXPECT_TRUE(target.Take().empty()) << far << ": wholly outside the view";
    }
    target.cull = false;
    Call("tilemap_set_mask", {Handle(map), Num(0x7FFFFFFE)});
    Call("draw_tilemap", {Handle(map), Num(0), Num(0)});
    EXPECT_EQ(target.Take().size(), 1u) << "tile 1 masked to the empty tile";
    // Indices past the tileset (tilemap_clear does not check) show nothing.
    Call("tilemap_set_mask", {Handle(map), Num(0x7FFFFFFF)});
    Call("tilemap_clear", {Handle(map), Num(0x7FFFF)});
    Call("draw_tilemap", {Handle(map), Num(0), Num(0)});
    EXPECT_TRUE(target.Take().empty());
    // A tileset whose columns are 0 draws nothing rather than dividing by them.
    Background_Get(paged)->columns = 0;
    Call("tilemap_clear", {Handle(map), Num(1)});
    Call("draw_tilemap", {Handle(map), Num(0), Num(0)});
    EXPECT_TRUE(target.Take().empty());
}

TEST_F(TileDrawing, SingleTilesTakeTheDrawStateAndTheCallersDepth) {
    target.colour = 0xFF00;
    target.alpha = 0.5f;
    CInstance* self = FindInstanceById(100012);
    self->depth = 7;
    Call("draw_tile", {Num(plain), Num(2 | 0x20000000), Num(5), Num(1), Num(2)}, self);
    // A plain texture: pixel positions of the image; tile 2 is column 0, row 1; flipped.
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"Q9 (1,2)-(5,6) st 0,8 4,8 0,4 4,4 d7 cff00 a0.5"}));
    Call("draw_tile", {Num(plain), Num(1), Num(0), Num(0), Num(0)});
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"Q9 (0,0)-(4,4) st 4,0 8,0 4,4 8,4 d5 cff00 a0.5"}))
        << "no instance: the draw depth";
    Call("draw_tile", {Num(plain), Num(0), Num(0), Num(0), Num(0)});
    EXPECT_TRUE(target.Take().empty());
    EXPECT_EQ(NewConsole(), "") << "index 0 draws nothing, silently";
    Call("draw_tile", {Num(plain), Num(4), Num(0), Num(0), Num(0)});
    EXPECT_EQ(NewConsole(), "draw_tile() - tile index outside tile set count\n");
    // Zero divisors: no frames per tile shows frame 0; no tile width shows nothing and covers no
    // point.
    Background_Get(plain)->framesPerTile = 0;
    Call("draw_tile", {Num(plain), Num(1), Num(3), Num(0), Num(0)});
    EXPECT_EQ(target.Take().size(), 1u);
    Background_Get(plain)->tileWidth = 0;
    Call("draw_tile", {Num(plain), Num(1), Num(0), Num(0), Num(0)});
    EXPECT_TRUE(target.Take().empty());
    Call("tilemap_tileset", {Handle(map), Num(plain)});
    EXPECT_EQ(Call("tilemap_get_at_pixel", {Handle(map), Num(0), Num(0)}), "-1");
    EXPECT_EQ(Call("tilemap_get_cell_x_at_pixel", {Handle(map), Num(0), Num(0)}), "-1");
}

TEST_F(TileDrawing, TheFrameAnimatesAndTrimmedPagesDrawParts) {
    // The rooms game's tileset at frame 1 of its animation: tile 1 shows 2, tile 2 shows 1.
    auto* ground = static_cast<CLayerTilemapElement*>(Layer_FindById(room, 4)->firstElement);
    ground->frame = 1.5f;
    Tilemap_Draw(ground, 0, 0, 2, &target);
    const char* two = "st 0,8 8,8 0,16 8,16 d2 cffffff a1";
    EXPECT_EQ(target.Take(), (std::vector<std::string>{
                                 std::string("Q0 (0,0)-(8,8) ") + two,
                                 std::string("Q0 (8,0)-(16,8) ") + two,
                                 std::string("Q0 (16,0)-(24,8) ") + two,
                                 "Q0 (24,0)-(32,8) st 16,0 8,0 16,8 8,8 d2 cffffff a1",
                                 "Q0 (8,8)-(16,16) st 8,0 16,0 8,8 16,8 d2 cffffff a1",
                                 std::string("Q0 (16,8)-(24,16) ") + two,
                                 std::string("Q0 (24,8)-(32,16) ") + two,
                             }));
    EXPECT_EQ(Call("tilemap_get_frame", {Handle(ground->id)}), "1.5");
    // A tileset trimmed on its page goes through part drawing, turned by scales and an angle.
    Background_Get(paged)->ownEntry->xOffset = 1;
    Call("draw_tilemap", {Handle(map), Num(10), Num(20)});
    EXPECT_EQ(target.Take(), (std::vector<std::string>{
                                 "P3 [7,1 4x4] at (10,20) s-1,1 r0 d5",
                                 "P3 [7,7 4x4] at (14,20) s1,1 r-90 d5",
                             }));
}

} // namespace rooms_tilemap_builtins_test
