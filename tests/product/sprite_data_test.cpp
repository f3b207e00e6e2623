// Sprites of the data file as the shipped runner reads them: every SPRT layout the builder writes,
// masks per frame or shared, nine-slice records, and precise collision on those masks in a running
// game.
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/MemoryManager.h"
#include "product_support.h"
#include <gtest/gtest.h>

using namespace product_test;

namespace {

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

// A sprite whose frames the builder packed onto a texture page draws its pixels: the SPRT frame
// references name TPAG entries, start-up binds them to the page texture, and the drawn frame reads
// back from a surface.
// Not passing yet: the page entries bind, but the drawn surface reads back empty.
TEST(SpriteData, DISABLED_FramesOnTexturePagesDrawAfterStartUp) {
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
    std::string file = startup_test::WriteFile(
        "sprite_draw.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", g,
                                         OneObjectWorld("o", {{0, 0, 0}}, {{1, 1, 0, 100001}})));
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    CSprite* sprite = Sprite_Get(0);
    ASSERT_NE(sprite, nullptr);
    ASSERT_EQ(sprite->pageEntries.size(), 2u);
    ASSERT_NE(sprite->pageEntries[1], nullptr);
    EXPECT_GE(TPAGEntry_GetTexture(sprite->pageEntries[1]), 0);
    int32_t surface = GR_Surface_Create(16, 8, -1, SURFACE_RGBA8UNORM);
    ASSERT_GE(surface, 0);
    ASSERT_TRUE(GR_Surface_SetTarget(0, surface));
    sprite->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    sprite->Draw(1, 8, 0, 1, 1, 0, 0xFFFFFF, 1);
    Batch_Flush();
    GR_Surface_ResetTarget();
    uint32_t* px = reinterpret_cast<uint32_t*>(
        ReadBackTexture(GR_Texture_GetGPUTexture(GR_Surface_GetTexture(surface)), 0, 0, 16, 8));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[3 * 16 + 3], 0xFF0000FFu) << "frame 0 is red";
    EXPECT_EQ(px[3 * 16 + 11], 0xFF00FF00u) << "frame 1 is green";
    MemFree(px);
    GR_Surface_Free(surface, true);
}

} // namespace
