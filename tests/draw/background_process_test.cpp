// A room whose background layer has a colour and no sprite, below an instance layer whose instance
// draws its sprite, run by the runner process with its application surface on. The Draw GUI event of
// the third frame reads the window back (and saves it as build/screenshots/colour_background.png to
// look at): the colour fills the room where the sprite is not, and the sprite shows on top.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#include "builder/Builder_Graphics.h"
#include "draw/asm_calls.h"
#include "support/write_png.h"

namespace draw_background_process_test {

using draw_test::Args;

constexpr uint32_t kFill = 0x336699;  // the background's blend colour (0xBBGGRR)
constexpr uint32_t kRoom = 0x0000FF;  // the room colour, which the background covers
constexpr uint32_t kGreen = 0x00FF00; // the sprite

// Create sets the frame counter; Draw GUI counts frames and, on the third, saves the screen, prints
// the pixels of the fill (twice), the sprite's middle and a corner of the room, then ends the game.
std::string Source(int32_t spriteX, int32_t spriteY) {
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n    exit\n";
    s += ".code kwl_Object_oPainter_Draw_64\n";
    s += "    push.v global.n\n    push.i 1\n    add.i.v\n    pop.v.v global.n\n";
    s += "    push.v global.n\n    push.i 3\n    set.i.v eq\n    bf done\n";
    s += "    push.s \"colour_background.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    s += draw_test::Pixel(0, 0) + draw_test::Pixel(20, 20) + draw_test::Pixel(spriteX, spriteY) +
         draw_test::Pixel(250, 140);
    s += draw_test::PrintPixelsAndEnd(4) + "done: exit\n";
    return s;
}

// The room without views, or twice as large as the window and seen through a view that doubles it.
kiln::WorldDescription World(kiln::GameDescription& g, bool view) {
    std::vector<uint8_t> green(16 * 16 * 4, 0);
    for (size_t i = 0; i < green.size(); i += 4)
        green[i + 1] = green[i + 3] = 255;
    kiln::SpriteDesc sprite;
    sprite.name = "sprBlock";
    sprite.width = sprite.height = 16;
    kiln::MakeMasks(sprite, {green});
    kiln::AddSpriteFrames(g.graphics, sprite, {green});
    g.sprites.push_back(sprite);

    kiln::WorldDescription world = product_test::OneObjectWorld(
        "oPainter", {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{8, 64, 1}}, {{100, 50, 0, 100001}}, 0);
    kiln::RoomDesc& room = world.rooms[0];
    room.name = "rColour";
    room.version = 2;
    room.width = g.width;
    room.height = g.height;
    room.colour = kRoom;
    if (view) {
        room.width = 2 * g.width;
        room.height = 2 * g.height;
        room.viewsEnabled = true;
        const int32_t w = static_cast<int32_t>(g.width), h = static_cast<int32_t>(g.height);
        room.views = {kiln::RoomViewDesc{true, 60, 30, w / 2, h / 2, 0, 0, w, h, 0, 0, -1, -1, -1}};
    }
    kiln::LayerDesc back;
    back.id = 1;
    back.name = "Background";
    back.kind = kiln::LayerKind::Background;
    back.depth = 100;
    back.background.sprite = -1;
    back.background.colour = 0xFF000000u | kFill;
    kiln::LayerDesc instances;
    instances.id = 2;
    instances.name = "Instances";
    instances.kind = kiln::LayerKind::Instances;
    instances.depth = 0;
    instances.instances = {100001};
    room.layers = {back, instances};
    return world;
}

TEST(DrawProcess, AColourOnlyBackgroundFillsTheRoomBelowTheSprites) {
    // The sprite (16 x 16 at the instance, room (100, 50)) in the window: as placed, or through the
    // view at room (60, 30) drawn twice as large.
    const struct {
        bool view;
        int32_t spriteX, spriteY;
        const char* shot;
    } cases[] = {{false, 108, 58, "colour_background.png"}, {true, 96, 56, "colour_background_view.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        kiln::GameDescription game = product_test::BaseGame("ColourBackground");
        const kiln::WorldDescription world = World(game, c.view);
        char dir[] = "/tmp/kiln_colourbg_XXXXXX";
        const std::string data = mkdtemp(dir);
        const std::string file = startup_test::WriteFile(
            "colour_background.win", product_test::AssembledGame(Source(c.spriteX, c.spriteY), game, world));
        const test_support::ProcessResult r =
            product_test::RunRunner(file, {}, {"XDG_DATA_HOME=" + data, "KILNWORKS_TEST_FRAME_LIMIT=20"});
        unlink(file.c_str());
        EXPECT_EQ(r.code, 4) << r.out;
        EXPECT_EQ(r.out.find("bound as surface"), std::string::npos) << r.out;
        const std::vector<double> pixels = draw_test::PrintedPixels(r.out);
        ASSERT_EQ(pixels.size(), 4u) << r.out;
        EXPECT_EQ(pixels[0], kFill) << "the far corner of the window";
        EXPECT_EQ(pixels[1], kGreen) << "the sprite on its instance";
        EXPECT_EQ(pixels[2], kFill) << "beside the sprite";
        EXPECT_EQ(pixels[3], kFill) << "the near corner: the room colour is covered";

        const std::string shot = data + "/ColourBackground/colour_background.png";
        EXPECT_EQ(std::rename(shot.c_str(), (test_support::ScreenshotDir() + "/" + c.shot).c_str()), 0)
            << r.out;
        std::remove((data + "/ColourBackground").c_str());
        std::remove(data.c_str());
    }
}

} // namespace draw_background_process_test
