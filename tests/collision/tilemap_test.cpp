// Collision tests against a small tilemap: 4 x 3 cells of 8 x 8 pixels at (15, 25) (element at
// (10, 20) on a layer offset by (5, 5)). The tileset image is 16 x 8: tile number 1 is its right
// half, whose mask has only its left four columns set.
//
//   row 0:  1  .  .  1
//   row 1:  .  .  2  .     (index 2 shows tile number 0: nothing)
//   row 2:  1m .  .  .     (1m: tile 1 mirrored, so its right four columns are solid)
#include "collision/collision_support.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Tilemap/Tilemap_Collision.h"
#include "support/call_builtin.h"

namespace collision_test {
namespace {

// The map is a tilemap element of the current room, on a layer offset by (5, 5); its tileset is a
// background record whose sprite holds the tile masks.
class Tilemap : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        Build(SPRITE_COLLISION_PRECISE);
    }
    void TearDown() override {
        Background_ResetAll();
        GlobalTileMask = 0x7FFFFFFF;
        World::TearDown();
    }
    void Build(int32_t kind) {
        Background_ResetAll();
        auto* s = new CSprite();
        s->frameCount = 1;
        s->width = 16;
        s->height = 8;
        s->collisionKind = kind;
        s->masks.assign(1, std::vector<uint8_t>());
        for (int r = 0; r < 8; ++r) {
            s->masks[0].push_back(0x00);
            s->masks[0].push_back(0xF0);
        }
        auto* ts = new CBackground();
        ts->tileWidth = 8;
        ts->tileHeight = 8;
        ts->framesPerTile = 1;
        ts->spriteIndex = Sprite_Add(s);
        ts->frames = {0, 1, 0};
        tileset = Background_Add(ts, "tsTest");
        if (!layer) {
            layer = Layer_Create(room, 0, "Tiles");
            layer->x = layer->y = 5;
            map = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLayerElementType_Tilemap));
            map->x = 10;
            map->y = 20;
            map->width = 4;
            map->height = 3;
            map->cells = {1, 0, 0, 1, 0, 0, 2, 0, 1 | TILE_MIRROR, 0, 0, 0};
            kMap = Layer_AddElement(room, layer, map, true);
        }
        map->tileset = tileset;
    }
    CBackground* Set() { return Background_Get(tileset); }
    CLayer* layer = nullptr;
    CLayerTilemapElement* map = nullptr;
    int32_t tileset = -1;
    int32_t kMap = -1;
};

struct PointCase {
    float x, y;
    bool precise, coarse; // answer with a precise tileset sprite, and with a box one
};

TEST_F(Tilemap, PointHitsOnlySolidPixelsInsideTheMap) {
    const PointCase cases[] = {
        {15, 25, true, true},      // top-left pixel of a tile
        {20, 25, false, true},     // the tile's clear right half
        {14.9f, 25, false, false}, // just left of the map, next to a tile
        {15, 24.9f, false, false}, // just above it
        {39, 25, true, true},      // last column
        {47, 25, false, false},    // one past the last column
        {27, 37, false, false},    // empty cell
        {39, 33, false, false},    // frame table gives nothing
        {15, 41, false, true},     // mirrored tile: left half now clear
        {21, 48, true, true},      // mirrored tile: right half solid, last row
        {21, 49, false, false},    // one past the last row
    };
    for (int32_t kind : {SPRITE_COLLISION_PRECISE, SPRITE_COLLISION_BOX}) {
        Build(kind);
        for (const PointCase& c : cases)
            EXPECT_EQ(Tilemap_PointPlace(kMap, c.x, c.y, false),
                      kind == SPRITE_COLLISION_PRECISE ? c.precise : c.coarse)
                << c.x << "," << c.y << " kind " << kind;
    }
}

TEST_F(Tilemap, MasksAndMissingPiecesEmptyTheMap) {
    GlobalTileMask = 0x7FFFFFFE; // clears index bit 0: tile index 1 becomes 0
    EXPECT_FALSE(Tilemap_PointPlace(kMap, 15, 25, true));
    GlobalTileMask = 0x7FFFFFFF;
    map->mask = 0x7FFFFFFE;
    EXPECT_FALSE(Tilemap_CollisionRect(kMap, 0, 0, 100, 100, false));
    map->mask = 0x7FFFFFFF;
    EXPECT_TRUE(Tilemap_CollisionRect(kMap, 0, 0, 100, 100, false));
    EXPECT_FALSE(Tilemap_CollisionRect(kMap + 1, 0, 0, 100, 100, false)); // no such element
    EXPECT_TRUE(errors.messages.empty());

    map->tileset = 99;
    EXPECT_FALSE(Tilemap_CollisionLine(kMap, 0, 26, 100, 26, false));
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_NE(errors.messages[0].find("Tilemap_CollisionLine() - could not find tileset for this map"),
              std::string::npos);
}

TEST_F(Tilemap, AnimatedTileUsesTheCurrentFrame) {
    CBackground* ts = Set();
    ts->framesPerTile = 2;
    ts->frames = {0, 0, 1, 0}; // tile index 1: frame 0 shows tile 1, frame 1 nothing
    EXPECT_TRUE(Tilemap_PointPlace(kMap, 15, 25, true));
    map->frame = 1.7f;
    EXPECT_FALSE(Tilemap_PointPlace(kMap, 15, 25, true));
}

enum Shape { RECT, ELLIPSE, LINE };
struct ShapeCase {
    Shape shape;
    float x1, y1, x2, y2;
    bool precise, coarse; // answer with precise testing asked, and without it
};

bool RunShape(int32_t kMap, const ShapeCase& c, bool precise) {
    switch (c.shape) {
    case RECT:
        return Tilemap_CollisionRect(kMap, c.x1, c.y1, c.x2, c.y2, precise);
    case ELLIPSE:
        return Tilemap_CollisionEllipse(kMap, c.x1, c.y1, c.x2, c.y2, precise);
    case LINE:
        return Tilemap_CollisionLine(kMap, c.x1, c.y1, c.x2, c.y2, precise);
    }
    return false;
}

TEST_F(Tilemap, ShapesHitNonEmptyCells) {
    const ShapeCase cases[] = {
        {RECT, 23, 33, 30, 40, false, false},   // one empty cell
        {RECT, 30, 25, 40, 26, true, true},     // reaches the last column's tile
        {RECT, 20, 26, 22, 28, false, true},    // clear half of a tile
        {RECT, 22, 28, 20, 26, false, true},    // same, corners given the other way
        {RECT, 15, 41, 17, 43, false, true},    // mirrored tile's clear half
        {RECT, 20, 41, 22, 43, true, true},     // mirrored tile's solid half
        {RECT, -50, -50, 14, 24, false, false}, // wholly above-left
        {RECT, 48, 50, 90, 90, false, false},   // wholly below-right
        {ELLIPSE, 24, 34, 30, 40, false, false},
        {ELLIPSE, 22.5f, 32.5f, 33.5f, 43.5f, false, false}, // its box covers a tile, the ellipse does not
        {ELLIPSE, 10, 20, 20, 30, true, true},
        {ELLIPSE, 19.5f, 25, 23, 30, false, true}, // clear half
        {LINE, 10, 26, 50, 26, true, true},
        {LINE, 50, 26, 10, 26, true, true},
        {LINE, 10, 37, 50, 37, false, false}, // row of empty cells only
        {LINE, 27, 20, 27, 60, false, false}, // vertical, empty column
        {LINE, 18, 20, 18, 60, true, true},   // vertical, through two tiles
        {LINE, 24, 34, 38, 48, false, false}, // diagonal through empty cells
        {LINE, 20, 26, 22, 26, false, true},  // inside the clear half
        {LINE, 23, 40, 10, 27, true, true},   // diagonal crossing a solid half
    };
    for (const ShapeCase& c : cases) {
        EXPECT_EQ(RunShape(kMap, c, true), c.precise) << "shape " << c.shape << " at " << c.x1 << "," << c.y1;
        EXPECT_EQ(RunShape(kMap, c, false), c.coarse) << "shape " << c.shape << " at " << c.x1 << "," << c.y1;
    }
    // A box tileset sprite makes precise testing coarse.
    Build(SPRITE_COLLISION_BOX);
    for (const ShapeCase& c : cases)
        EXPECT_EQ(RunShape(kMap, c, true), c.coarse) << "box sprite, shape " << c.shape;
}

TEST_F(Tilemap, InstancePlaceTestsTheMaskAndPutsTheInstanceBack) {
    int32_t spr = Sprite(4, 4, SPRITE_COLLISION_PRECISE);
    Sprite_Get(spr)->masks.assign(1, std::vector<uint8_t>(4, 0xF0));
    Object(0, spr);
    CInstance* inst = Make(0, 100, 100);
    Instance_ComputeBoundingBox(inst, false);
    const float box[4] = {inst->bbox_left, inst->bbox_top, inst->bbox_right, inst->bbox_bottom};

    struct Case {
        float x, y;
        bool precise, coarse;
    } cases[] = {
        {16, 26, true, true},     // on a solid half
        {19.5f, 26, false, true}, // on a clear half only
        {26, 36, false, false},   // empty cell
        {10, 10, false, false},   // off the map
        {45, 25, false, true},    // over the map's right edge, on a clear half
        {37, 25, true, true}, // from an empty cell into a solid half     // straddles the last column's edge
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tilemap_InstancePlace(kMap, inst, c.x, c.y, true), c.precise) << c.x << "," << c.y;
        EXPECT_EQ(Tilemap_InstancePlace(kMap, inst, c.x, c.y, false), c.coarse) << c.x << "," << c.y;
        EXPECT_EQ(inst->x, 100);
        EXPECT_EQ(inst->y, 100);
        EXPECT_EQ(inst->bbox_left, box[0]);
        EXPECT_EQ(inst->bbox_top, box[1]);
        EXPECT_EQ(inst->bbox_right, box[2]);
        EXPECT_EQ(inst->bbox_bottom, box[3]);
    }
}

TEST_F(Tilemap, QueryBuiltinsAnswerWithTheTilemapHandle) {
    static bool registered = (RegisterCollisionFunctions(), true);
    (void)registered;
    struct Case {
        const char* name;
        std::vector<RValue> args;
        bool hit;
    } cases[] = {
        {"collision_point", {Num(15), Num(25), Ref(0x100000C, kMap), Bool(1), Bool(0)}, true},
        {"collision_point", {Num(27), Num(37), Ref(0x100000C, kMap), Bool(1), Bool(0)}, false},
        {"collision_rectangle",
         {Num(30), Num(25), Num(40), Num(26), Ref(0x100000C, kMap), Bool(0), Bool(0)},
         true},
        {"collision_line",
         {Num(10), Num(37), Num(50), Num(37), Ref(0x100000C, kMap), Bool(0), Bool(0)},
         false},
        {"collision_ellipse",
         {Num(10), Num(20), Num(20), Num(30), Ref(0x100000C, kMap), Bool(1), Bool(0)},
         true},
    };
    for (Case& c : cases) {
        RValue r = CallBuiltinByName(c.name, c.args, nullptr);
        if (c.hit) {
            ASSERT_EQ(r.Kind(), KIND_REF) << c.name;
            EXPECT_EQ(RefValueType(&r), 0x100000C) << c.name;
            EXPECT_EQ(RefValueIndex(&r), kMap) << c.name;
        } else {
            EXPECT_EQ(r.val, -4) << c.name;
        }
    }
}

TEST(TilemapQuad, MirrorFlipAndRotateReorderTheCorners) {
    // Tile 3 of a 2-per-row set of 8 x 8 tiles: rectangle (8, 8)-(16, 16).
    struct Case {
        uint32_t word;
        int32_t quad[8];
    } cases[] = {
        {0, {8, 8, 16, 8, 16, 16, 8, 16}},
        {0x80000000u, {8, 8, 16, 8, 16, 16, 8, 16}}, // bit 31 alone changes nothing
        {TILE_MIRROR, {16, 8, 8, 8, 8, 16, 16, 16}},
        {TILE_FLIP, {8, 16, 16, 16, 16, 8, 8, 8}},
        {TILE_ROTATE, {8, 16, 8, 8, 16, 8, 16, 16}},               // top-left takes the old bottom-left
        {0x80000000u | TILE_ROTATE, {16, 8, 16, 16, 8, 16, 8, 8}}, // three places: old top-right
        {0x80000000u | TILE_MIRROR, {8, 16, 16, 16, 16, 8, 8, 8}}, // mirrored, then two places
    };
    for (const Case& c : cases) {
        int32_t q[8];
        Tilemap_TileSourceQuad(3, 8, 8, 2, c.word, q);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(q[k], c.quad[k]) << std::hex << c.word << " corner value " << k;
    }
}

} // namespace
} // namespace collision_test
