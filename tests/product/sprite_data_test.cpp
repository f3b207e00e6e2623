// Sprites of the data file as the shipped runner reads them: every SPRT layout the builder writes,
// masks per frame or shared, nine-slice records, and precise collision on those masks in a running
// game.
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/FileOps.h"
#include "draw/asm_calls.h"
#include "product_support.h"
#include "support/write_png.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

using namespace product_test;

namespace product_sprite_data_test {

// A 16 x 16 frame whose left `solidColumns` columns are opaque.
std::vector<uint8_t> Columns(int32_t solidColumns) {
    std::vector<uint8_t> rgba(16 * 16 * 4, 0);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < solidColumns; ++x)
            rgba[(size_t)(y * 16 + x) * 4 + 3] = 255;
    return rgba;
}

kiln::SpriteDesc MaskSprite(const std::string& name, int32_t layout, bool separate) {
    kiln::SpriteDesc s;
    s.name = name;
    s.width = s.height = 16;
    s.layout = layout;
    s.separateMasks = separate;
    kiln::MakeMasks(s, {Columns(8), Columns(4)});
    return s;
}

// Assembly that prints the window's pixels at the points, in this order, on one "pixels" line and
// ends the game.
std::string PixelsLineAndEnd(const std::vector<std::pair<int32_t, int32_t>>& at) {
    std::string code, format = "pixels";
    for (auto it = at.rbegin(); it != at.rend(); ++it) // the first argument is pushed last
        code += draw_test::Pixel(it->first, it->second);
    for (size_t i = 0; i < at.size(); ++i)
        format += " {" + std::to_string(i) + "}";
    code += "    push.s \"" + format + "\"\n    conv.s.v\n    call show_debug_message " +
            std::to_string(at.size() + 1) + "\n    popz.v\n";
    return code + draw_test::Discard("game_end", {}) + "    exit\n";
}

// A Create event that turns the application surface off: the pixels are read from the window, so
// the room must draw there.
std::string WindowDrawingCreate() {
    return ".code kwl_Object_o_Create_0\n" + draw_test::Discard("application_surface_enable", {0}) +
           "    exit\n";
}

// Runs the game in the runner process with a save folder of its own and reads its "pixels" line;
// the screenshot it saved as `shot` goes to build/screenshots. Empty when the line is missing.
std::vector<double> RunForPixels(const std::string& file, const std::string& game, const std::string& shot) {
    char dir[] = "/tmp/kiln_spritedraw_XXXXXX";
    const std::string data = mkdtemp(dir);
    test_support::ProcessResult r = RunRunner(file, {}, {"XDG_DATA_HOME=" + data});
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<double> values;
    const size_t p = r.out.find("pixels ");
    EXPECT_NE(p, std::string::npos) << r.out;
    if (p != std::string::npos) {
        std::istringstream line(r.out.substr(p + 7, r.out.find('\n', p) - p - 7));
        for (double v; line >> v;)
            values.push_back(v);
    }
    const std::string shots = test_support::ScreenshotDir();
    EXPECT_EQ(std::rename((data + "/" + game + "/" + shot).c_str(), (shots + "/" + shot).c_str()), 0)
        << r.out;
    DeleteDirectoryTree(data.c_str());
    return values;
}

// One object's world whose room fills the window 1:1, so room and screen pixels agree.
kiln::WorldDescription ScreenWorld(const kiln::GameDescription& g, std::vector<kiln::EventDesc> events,
                                   std::vector<kiln::RoomInstanceDesc> instances, int32_t sprite = -1) {
    kiln::WorldDescription world = OneObjectWorld("o", std::move(events), std::move(instances), sprite);
    world.rooms[0].width = g.width;
    world.rooms[0].height = g.height;
    return world;
}

TEST(SpriteData, EveryLayoutLoadsThroughStartUp) {
    kiln::GameDescription g = BaseGame("Sprites");
    g.sprites.push_back(MaskSprite("sprLegacy", -1, true));
    g.sprites.push_back(MaskSprite("sprLegacyCounted", 0, true));
    g.sprites.push_back(MaskSprite("sprV1Shared", 1, false));
    kiln::SpriteDesc gap;
    gap.present = false;
    g.sprites.push_back(gap);
    g.sprites.push_back(MaskSprite("sprV2", 2, true));
    kiln::SpriteDesc nine = MaskSprite("sprNine", 3, true);
    nine.hasNineSlice = true;
    nine.nineSlice = {2, 3, 4, 5, true, {1, 2, 3, 4, 0}};
    nine.originX = 8;
    nine.originY = 9;
    g.sprites.push_back(nine);
    std::string file = startup_test::WriteFile(
        "sprites.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", g,
                                     OneObjectWorld("o", {{0, 0, 0}}, {{1, 1, 0, 100001}})));
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    ASSERT_EQ(Sprite_Count(), 6);
    EXPECT_FALSE(Sprite_Exists(3)) << "an empty slot stays empty";
    const char* names[] = {"sprLegacy", "sprLegacyCounted", "sprV1Shared", nullptr, "sprV2", "sprNine"};
    for (int32_t i = 0; i < 6; ++i) {
        if (!names[i]) continue;
        SCOPED_TRACE(names[i]);
        CSprite* s = Sprite_Get(i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Sprite_FindByName(names[i]), i);
        EXPECT_STREQ(s->name, names[i]);
        EXPECT_EQ(s->frameCount, 2);
        EXPECT_EQ(s->width, 16);
        EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_PRECISE);
        // The automatic box covers every frame's solid pixels: columns 0-7.
        EXPECT_EQ(s->bboxLeft, 0);
        EXPECT_EQ(s->bboxRight, 7);
        EXPECT_EQ(s->bboxBottom, 15);
        const bool shared = i == 2;
        EXPECT_EQ(s->MaskCount(), shared ? 1 : 2);
        // Frame 1 is four columns wide unless every frame shares the union mask.
        EXPECT_TRUE(s->MaskPointSet(3, 5, s->GetMaskBits(1)));
        EXPECT_EQ(s->MaskPointSet(6, 5, s->GetMaskBits(1)), shared);
        EXPECT_TRUE(s->MaskPointSet(6, 5, s->GetMaskBits(0)));
        EXPECT_FALSE(s->MaskPointSet(8, 5, s->GetMaskBits(0)));
        EXPECT_FALSE(s->MaskPointSet(16, 5, s->GetMaskBits(0))) << "outside the image";
    }
    CSprite* n = Sprite_Get(5);
    ASSERT_NE(n->nineSlice, nullptr);
    EXPECT_TRUE(n->NineSliceEnabled());
    EXPECT_EQ(n->nineSlice->left, 2);
    EXPECT_EQ(n->nineSlice->bottom, 5);
    EXPECT_EQ(n->nineSlice->tileModes[3], 4);
    EXPECT_EQ(n->originY, 9);
    EXPECT_EQ(n->cullRadius, 13) << "the distance from (8, 9) to (0, 0), rounded up";
    EXPECT_STREQ(Sprite_GetName(3), "<undefined>");
}

// collision_point(x, y, obj, precise, notme) from the instance's Create event, printed.
std::string PointProbe(int32_t x, int32_t y, int32_t precise) {
    return "    push.i 0\n    conv.i.v\n    push.i " + std::to_string(precise) +
           "\n    conv.i.v\n    push.i 0\n"
           "    conv.i.v\n    push.i " +
           std::to_string(y) + "\n    conv.i.v\n    push.i " + std::to_string(x) +
           "\n    conv.i.v\n    call collision_point 5\n    call real 1\n    push.s \"probe " +
           std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(precise) +
           " {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
}

TEST(SpriteData, PreciseMasksDecideCollisionInTheRunningGame) {
    kiln::GameDescription g = BaseGame("SpriteCollision");
    g.sprites.push_back(MaskSprite("sprHalf", 1, true));
    // The instance sits at (100, 50) showing frame 0: columns 100-107 solid, its box 100..107.
    std::string code = ".code kwl_Object_o_Create_0\n";
    const int32_t probes[][3] = {{103, 55, 1}, {107, 65, 1}, {108, 55, 1},
                                 {99, 55, 1},  {107, 66, 1}, {103, 55, 0}};
    for (const auto& p : probes)
        code += PointProbe(p[0], p[1], p[2]);
    code += "    exit\n";
    std::string file = startup_test::WriteFile(
        "sprite_collision.win",
        AssembledGame(code, g, OneObjectWorld("o", {{0, 0, 0}}, {{100, 50, 0, 100001}}, 0)));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("probe 103,55,1 100001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("probe 107,65,1 100001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("probe 108,55,1 -4"), std::string::npos) << "right of the mask: " << r.out;
    EXPECT_NE(r.out.find("probe 99,55,1 -4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("probe 107,66,1 -4"), std::string::npos) << "below the image: " << r.out;
    EXPECT_NE(r.out.find("probe 103,55,0 100001"), std::string::npos) << r.out;
}

// A sprite whose frames the builder packed onto a texture page draws its pixels in the running
// game: the SPRT frame references name TPAG entries, start-up binds them to the page texture, and
// the Draw event draws both frames on the window, scaled, and into a surface drawn in turn. The
// screen goes to build/screenshots/sprite_frames.png to be looked at.
TEST(SpriteData, FramesOnTexturePagesDrawInTheRunningGame) {
    kiln::GameDescription g = BaseGame("SpriteDraw");
    kiln::SpriteDesc s;
    s.name = "sprTwo";
    s.width = s.height = 8;
    std::vector<uint8_t> red(8 * 8 * 4, 0), green(8 * 8 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = red[i + 3] = 255;
        green[i + 1] = green[i + 3] = 255;
    }
    kiln::MakeMasks(s, {red, green});
    kiln::AddSpriteFrames(g.graphics, s, {red, green});
    g.sprites.push_back(s);
    using draw_test::Args;
    using draw_test::Discard;
    std::string code = ".code kwl_Object_o_Draw_0\n";
    code += Discard("draw_clear", {0x202020});
    code += Discard("draw_sprite", {0, 0, 10, 10});
    code += Discard("draw_sprite", {0, 1, 18, 10});
    code += Discard("draw_sprite_ext", {0, 1, 30, 10, 2, 2, 0, 0xFFFFFF, 1});
    code += Args({16, 8}) + "    call surface_create 2\n    pop.v.v global.surf\n";
    code += "    push.v global.surf\n    call surface_set_target 1\n    popz.v\n";
    code += Discard("draw_clear_alpha", {0, 0});
    code += Discard("draw_sprite", {0, 0, 0, 0});
    code += Discard("draw_sprite", {0, 1, 8, 0});
    code += Discard("surface_reset_target", {});
    code += Args({60, 10}) + "    push.v global.surf\n    call draw_surface 3\n    popz.v\n";
    code += "    push.s \"sprite_frames.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    code += PixelsLineAndEnd({{13, 13}, {21, 13}, {45, 25}, {50, 13}, {63, 13}, {71, 13}, {60, 18}});
    code += WindowDrawingCreate();
    kiln::WorldDescription world = ScreenWorld(g, {{8, 0, 0}, {0, 0, 1}}, {{0, 0, 0, 100001}});
    std::string file = startup_test::WriteFile("sprite_draw.win", AssembledGame(code, g, world));
    const std::vector<double> px = RunForPixels(file, "SpriteDraw", "sprite_frames.png");
    ASSERT_EQ(px.size(), 7u);
    EXPECT_EQ(px[0], 0x0000FF) << "frame 0 is red";
    EXPECT_EQ(px[1], 0x00FF00) << "frame 1 is green";
    EXPECT_EQ(px[2], 0x00FF00) << "scaled twice: (30..45, 10..25)";
    EXPECT_EQ(px[3], 0x202020) << "nothing drawn between";
    EXPECT_EQ(px[4], 0x0000FF) << "through the surface";
    EXPECT_EQ(px[5], 0x00FF00);
    EXPECT_EQ(px[6], 0x202020) << "below the surface's 8 rows";
}

// draw_self in a Draw event draws the instance's own sprite with its frame, scales, angle, blend and
// alpha; an instance whose sprite index names no sprite draws nothing and raises no error. The
// screen goes to build/screenshots/draw_self.png.
TEST(SpriteData, DrawSelfDrawsTheInstanceAsItStands) {
    using draw_test::Args;
    using draw_test::Discard;
    kiln::GameDescription g = BaseGame("DrawSelf");
    kiln::SpriteDesc s;
    s.name = "sprSelf";
    s.width = s.height = 8;
    std::vector<uint8_t> red(8 * 8 * 4, 0), white(8 * 8 * 4, 255);
    for (size_t i = 0; i < red.size(); i += 4)
        red[i] = red[i + 3] = 255;
    kiln::MakeMasks(s, {red, white});
    kiln::AddSpriteFrames(g.graphics, s, {red, white});
    g.sprites.push_back(s);
    auto set = [](const std::string& var, double v) { return Args({v}) + "    pop.v.v self." + var + "\n"; };
    // Frame 1 (white) tinted yellow at half alpha, 2 x 3 times its size, turned half a turn about
    // (40, 40): it covers x 24..39, y 16..39.
    std::string code = ".code kwl_Object_o_Create_0\n" + Discard("application_surface_enable", {0}) +
                       set("image_speed", 0) + set("image_index", 1) + set("image_xscale", 2) +
                       set("image_yscale", 3) + set("image_angle", 180) + set("image_blend", 0x00FFFF) +
                       set("image_alpha", 0.5) + "    exit\n";
    code += ".code kwl_Object_o_Draw_0\n";
    code += Discard("draw_clear", {0x202020});
    code += Discard("draw_self", {});
    code += set("sprite_index", 7) + Discard("draw_self", {}) + set("sprite_index", 0);
    code += "    push.s \"draw_self.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    code += PixelsLineAndEnd({{25, 17}, {38, 38}, {41, 30}, {30, 41}, {30, 14}});
    kiln::WorldDescription world = ScreenWorld(g, {{0, 0, 0}, {8, 0, 1}}, {{40, 40, 0, 100001}}, 0);
    std::string file = startup_test::WriteFile("draw_self.win", AssembledGame(code, g, world));
    const std::vector<double> px = RunForPixels(file, "DrawSelf", "draw_self.png");
    ASSERT_EQ(px.size(), 5u);
    for (int i = 0; i < 2; ++i) {
        const uint32_t c = (uint32_t)px[(size_t)i];
        EXPECT_NEAR(c & 0xFF, 0x90, 2) << "half yellow over the background: " << std::hex << c;
        EXPECT_NEAR((c >> 8) & 0xFF, 0x90, 2) << std::hex << c;
        EXPECT_EQ((c >> 16) & 0xFF, 0x10u) << std::hex << c;
    }
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(px[i], 0x202020) << "outside the turned, scaled frame: pixel " << i;
}

// A rectangle mesh in twips: four corners, two triangles, and (with `rim`) its four edges with
// offsets pointing out of each corner.
kiln::VectorMeshDesc Rectangle(float x0, float y0, float x1, float y1, bool rim) {
    kiln::VectorMeshDesc m;
    m.fill = 0;
    m.fillPoints = {x0, y0, x1, y0, x1, y1, x0, y1};
    m.fillTriangles = {0, 1, 2, 0, 2, 3};
    if (rim) {
        m.fillRimEdges = {0, 1, 1, 2, 2, 3, 3, 0};
        m.fillRimOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    }
    return m;
}

kiln::VectorShapeDesc SolidShape(uint32_t colour, kiln::VectorMeshDesc mesh) {
    kiln::VectorShapeDesc s;
    s.fills.push_back({});
    s.fills[0].colour = colour;
    s.meshes.push_back(std::move(mesh));
    return s;
}

kiln::VectorObjectDesc Placed(int32_t item, int32_t depth, float x, int32_t clipDepth = 0) {
    kiln::VectorObjectDesc o;
    o.item = item;
    o.depth = depth;
    o.clipDepth = clipDepth;
    o.matrix[2] = x; // twips
    return o;
}

// Vector sprites in the running game: a linear gradient from red to blue; a mask (clip depth 5)
// that lets only its 10 x 10 square of the red square drawn under it through, until an object
// deeper than 5 ends it; an anti-aliased rim one pixel wide that the same square lacks without
// draw_enable_swf_aa. The screen goes to build/screenshots/vector_sprite.png.
TEST(SpriteData, VectorSpritesDrawGradientsMasksAndRims) {
    using draw_test::Discard;
    kiln::VectorDesc v;
    v.shapes.push_back(SolidShape(0xFF0000FF, Rectangle(0, 0, 400, 400, false)));      // red 20 x 20
    kiln::VectorShapeDesc gradient = SolidShape(0, Rectangle(0, 0, 1280, 320, false)); // 64 x 16
    gradient.fills[0].type = 2;
    const float g[6] = {32768.0f / 1280, 0, -16384, 0, 1, 0};
    std::copy(g, g + 6, gradient.fills[0].matrix);
    gradient.fills[0].stops = {{0, 0xFF0000FF}, {255, 0xFFFF0000}};
    v.shapes.push_back(gradient);
    v.shapes.push_back(SolidShape(0xFF00FF00, Rectangle(0, 0, 200, 200, false))); // the mask, 10 x 10
    v.shapes.push_back(SolidShape(0xFF00FF00, Rectangle(0, 0, 400, 400, true)));  // green with a rim
    v.box[1] = 3200, v.box[3] = 400;
    // Frame 0: the gradient at x 0; the mask at 100 clipping the red square at 95; red again at 140.
    v.frames.push_back({Placed(1, 1, 0), Placed(2, 2, 2000, 5), Placed(0, 3, 1900), Placed(0, 6, 2800)});
    v.frames.push_back({Placed(3, 1, 0)}); // frame 1: the rimmed square
    kiln::GameDescription game = BaseGame("VectorDraw");
    kiln::SpriteDesc s;
    s.name = "sprVector";
    s.collisionKind = 0;
    s.vectorRecord = kiln::VectorRecord(v);
    game.sprites.push_back(s);
    std::string code = ".code kwl_Object_o_Draw_0\n";
    code += Discard("draw_clear", {0x202020});
    code += Discard("draw_sprite", {0, 0, 10, 10});
    code += Discard("draw_sprite", {0, 1, 20, 60});
    code += Discard("draw_enable_swf_aa", {1});
    code += Discard("draw_sprite", {0, 1, 60, 60});
    code += Discard("draw_enable_swf_aa", {0});
    code += "    push.s \"vector_sprite.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    code += PixelsLineAndEnd({{11, 15},
                              {42, 15},
                              {73, 15},
                              {112, 15},
                              {122, 15},
                              {112, 25},
                              {152, 25},
                              {30, 70},
                              {40, 70},
                              {80, 70}});
    code += WindowDrawingCreate();
    kiln::WorldDescription world = ScreenWorld(game, {{8, 0, 0}, {0, 0, 1}}, {{0, 0, 0, 100001}});
    std::string file = startup_test::WriteFile("vector_draw.win", AssembledGame(code, game, world));
    const std::vector<double> px = RunForPixels(file, "VectorDraw", "vector_sprite.png");
    ASSERT_EQ(px.size(), 10u);
    auto channel = [&](size_t i, int k) { return ((uint32_t)px[i] >> (8 * k)) & 0xFF; };
    // Colour bytes are scaled by 256ths: full red comes out a step or two short.
    auto near = [&](size_t i, uint32_t colour) {
        for (int k = 0; k < 3; ++k)
            if (std::abs((int)channel(i, k) - (int)((colour >> (8 * k)) & 0xFF)) > 3) return false;
        return true;
    };
    EXPECT_GT(channel(0, 0), 240u) << "the gradient starts red";
    EXPECT_LT(channel(0, 2), 15u);
    EXPECT_NEAR(channel(1, 0), 128, 12) << "half way: equal parts";
    EXPECT_NEAR(channel(1, 2), 128, 12);
    EXPECT_GT(channel(2, 2), 240u) << "and ends blue";
    EXPECT_TRUE(near(3, 0x0000FF)) << "red inside the mask: " << px[3];
    EXPECT_EQ(px[4], 0x202020) << "the square (105..125) is cut at the mask's right edge, 120";
    EXPECT_EQ(px[5], 0x202020) << "and below its bottom, 20";
    EXPECT_TRUE(near(6, 0x0000FF)) << "past depth 5 nothing is clipped: " << px[6];
    EXPECT_TRUE(near(7, 0x00FF00)) << "the square without its rim: " << px[7];
    EXPECT_EQ(px[8], 0x202020) << "no rim without anti-aliasing";
    const uint32_t rim = channel(9, 1);
    EXPECT_GT(rim, 0x20u) << "the rim: part green, part background";
    EXPECT_LT(rim, 0xF0u);
}

// sprite_add_ext in the running game: the image beside the data file is read and decoded on job
// workers, the "Image Loaded" event reports it, and the frames cut from the strip draw.
TEST(SpriteData, ImagesLoadedInTheBackgroundDrawAfterTheirEvent) {
    using draw_test::Args;
    using draw_test::Discard;
    std::string code = ".code kwl_Object_o_Create_0\n";
    code += Discard("application_surface_enable", {0}); // the pixels are read from the window
    code += Args({2, 0, 0, 1}) +
            "    push.s \"strip.png\"\n    conv.s.v\n    call sprite_add_ext 5\n"
            "    pop.v.v global.spr\n    push.i 0\n    conv.i.v\n    pop.v.v global.ready\n    exit\n";
    code += R"(.code kwl_Object_o_Other_60
    push.s "id"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "status"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "loaded {0} {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.i 1
    conv.i.v
    pop.v.v global.ready
    exit
.code kwl_Object_o_Draw_0
    push.v global.ready
    push.i 1
    set.i.v eq
    bf wait
)";
    code += Discard("draw_clear", {0x202020});
    code += Args({0, 10, 10}) + "    push.v global.spr\n    call draw_sprite 4\n    popz.v\n";
    code += Args({1, 20, 10}) + "    push.v global.spr\n    call draw_sprite 4\n    popz.v\n";
    code += PixelsLineAndEnd({{12, 12}, {11, 11}, {20, 10}, {21, 11}});
    code += "wait: exit\n";
    kiln::GameDescription g = BaseGame("SpriteAsync");
    kiln::WorldDescription world = ScreenWorld(g, {{0, 0, 0}, {7, 60, 1}, {8, 0, 2}}, {{0, 0, 0, 100001}});
    const std::string dir = startup_test::TempDir() + "/sprite_async";
    mkdir(dir.c_str(), 0755);
    // Two 2 x 2 frames: red, then green with only its top-left pixel solid.
    test_support::WritePng(dir + "/strip.png",
                           {0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u, 0, 0xFF0000FFu, 0xFF0000FFu, 0, 0}, 4, 2);
    std::string file = dir + "/async.win";
    std::vector<uint8_t> bytes = AssembledGame(code, g, world);
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=300"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("loaded 0 0"), std::string::npos) << "sprite 0, status 0: " << r.out;
    EXPECT_NE(r.out.find("pixels 2105376 255 65280 2105376"), std::string::npos)
        << "beside frame 0, frame 0 red, frame 1's one green pixel, nothing beside it: " << r.out;
}

// Nine-slice sprites whose centre repeats, mirrors or shows once, drawn stretched in the running
// game. The 8 x 8 frame has a blue border 2 pixels wide around a centre whose left half is red and
// right half green; drawn 16 wide, the centre region is 12 pixels: three tiles of 4. The screen goes
// to build/screenshots/nineslice_tiles.png.
TEST(SpriteData, NineSliceCentresTileInTheRunningGame) {
    using draw_test::Args;
    using draw_test::Discard;
    kiln::GameDescription g = BaseGame("NineTiles");
    std::vector<uint8_t> rgba(8 * 8 * 4, 255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = &rgba[(size_t)(y * 8 + x) * 4];
            const bool border = x < 2 || x > 5 || y < 2 || y > 5;
            p[0] = !border && x < 4 ? 255 : 0;
            p[1] = !border && x >= 4 ? 255 : 0;
            p[2] = border ? 255 : 0;
        }
    const int32_t modes[3] = {NINESLICE_REPEAT, NINESLICE_MIRROR, NINESLICE_ONCE};
    for (int32_t m : modes) {
        kiln::SpriteDesc s;
        s.name = "sprNine" + std::to_string(m);
        s.width = s.height = 8;
        s.layout = 3;
        s.hasNineSlice = true;
        s.nineSlice = {2, 2, 2, 2, true, {0, 0, 0, 0, m}};
        kiln::MakeMasks(s, {rgba});
        kiln::AddSpriteFrames(g.graphics, s, {rgba});
        g.sprites.push_back(s);
    }
    std::string code = ".code kwl_Object_o_Draw_0\n";
    code += Discard("draw_clear", {0x202020});
    for (int i = 0; i < 3; ++i)
        code += Discard("draw_sprite_stretched", {(double)i, 0, 10.0 + 30 * i, 10, 16, 8});
    code += Discard("draw_sprite_stretched", {0, 0, 10, 30, 64, 24}); // drawn twice: from the cache
    code += Discard("draw_sprite_stretched", {0, 0, 10, 30, 64, 24});
    code += "    push.s \"nineslice_tiles.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    // Row 13: repeat at x 10 (tiles from 12), mirror at 40 (from 42), once at 70 (from 72).
    code +=
        PixelsLineAndEnd({{14, 13}, {16, 13}, {44, 13}, {46, 13}, {72, 13}, {76, 13}, {11, 13}, {61, 45}});
    code += WindowDrawingCreate();
    kiln::WorldDescription world = ScreenWorld(g, {{8, 0, 0}, {0, 0, 1}}, {{0, 0, 0, 100001}});
    std::string file = startup_test::WriteFile("nine_tiles.win", AssembledGame(code, g, world));
    const std::vector<double> px = RunForPixels(file, "NineTiles", "nineslice_tiles.png");
    ASSERT_EQ(px.size(), 8u);
    const double red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000, back = 0x202020;
    EXPECT_EQ(px[0], green) << "repeat: the first tile's green half";
    EXPECT_EQ(px[1], red) << "repeat: the second tile starts red again";
    EXPECT_EQ(px[2], green) << "mirror: the first tile is as drawn";
    EXPECT_EQ(px[3], green) << "mirror: the second tile is flipped, green first";
    EXPECT_EQ(px[4], red) << "once: one tile";
    EXPECT_EQ(px[5], back) << "once: the rest of the region is empty";
    EXPECT_EQ(px[6], blue) << "the left border";
    EXPECT_EQ(px[7], red) << "64 x 24: repeated across and down; (61, 45) is the red half of a tile";
}

} // namespace product_sprite_data_test
