// A skeleton sprite of the data file drawn by the runner process: the SPRT entry's skeleton block
// is read through the runner's start-up hooks with its atlas page on a TPAG entry; the instance
// draws its own sprite (its own skeleton state), and a Draw End event draws the sprite again
// through a shader whose kw_SpineTintBlackColour uniform receives each slot's dark colour. Pixels
// are read back; the saved screen goes to build/screenshots/skeleton_process.png to look at.
#include "kiln_test_paths.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "builder/Builder_Graphics.h"
#include "builder/Builder_Sprites.h"
#include "draw/asm_calls.h"
#include "Platform/FileOps.h"
#include "run_process.h"
#include "startup/one_object_game.h"
#include "support/write_png.h"

namespace sprites_skeleton_process_test {

using draw_test::Args;
using draw_test::Discard;
using draw_test::Pixel;

// Two 8 x 8 regions of a 16 x 8 page: red at the left, green at the right; a 16 x 16 red square
// on the root and a green one 20 pixels right of it. The red slot has a blue dark colour.
const char* kAtlas = "page.png\nsize: 16,8\nred\n  bounds: 0,0,8,8\ngreen\n  bounds: 8,0,8,8\n";
const char* kJson = R"({
  "bones": [{"name": "root"}, {"name": "right", "parent": "root", "x": 20}],
  "slots": [{"name": "a", "bone": "root", "attachment": "red", "dark": "0000ff"},
            {"name": "b", "bone": "right", "attachment": "green"}],
  "skins": [{"name": "default", "attachments": {"a": {"red": {"width": 16, "height": 16}},
                                                "b": {"green": {"width": 16, "height": 16}}}}],
  "animations": {"still": {}}
})";

// Shows the tint-black colour itself.
const char* kPixel = R"(#version 330 core
uniform vec4 kw_SpineTintBlackColour;
in vec4 v_Colour;
out vec4 out_Colour;
void main() {
    out_Colour = vec4(kw_SpineTintBlackColour.rgb, 1.0) + v_Colour * 0.0;
}
)";

std::string PainterSource() {
    std::string s = ".code kwl_Object_oPainter_Draw_73\n";
    s += Discard("shader_set", {0});
    // draw_sprite_ext(sprite 0, frame 0, 12, 40, 1, 1, 0, white, 1)
    s += Discard("draw_sprite_ext", {0, 0, 12, 40, 1, 1, 0, 0xFFFFFF, 1});
    s += Discard("shader_reset", {});
    s += "    push.s \"shot.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    // Printed: the hero's draw (red, green, between), then the tinted draw (red slot, green slot).
    s += Pixel(32, 40) + Pixel(12, 40) + Pixel(22, 12) + Pixel(32, 12) + Pixel(12, 12);
    s += draw_test::PrintAndEnd("pixels {0} {1} {2} {3} {4}", 5);
    // The pixels are read from the window: the room draws there, not into an application surface.
    s += ".code kwl_Object_oPainter_Create_0\n" + Discard("application_surface_enable", {0}) + "    exit\n";
    return s;
}

// Runs a game whose sprite 0 is a skeleton of the JSON on the atlas above, with a hero instance
// (id 100001 at 12, 12) showing it and a painter (100002) running `source`; the save folder comes
// back in *data.
test_support::ProcessResult RunSkeletonGame(const char* name, const char* json, const std::string& source,
                                            std::string* data) {
    kiln::AsmProgram program;
    std::string error;
    if (!kiln::Assemble(source, program, error)) throw std::runtime_error(error);
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = name;
    game.roomOrder = {0};
    // The atlas page on a TPAG entry of a texture page of its own.
    kiln::Image page{16, 8, std::vector<uint8_t>(16 * 8 * 4)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &page.rgba[(size_t)(y * 16 + x) * 4];
            p[0] = x < 8 ? 255 : 0;
            p[1] = x < 8 ? 0 : 255;
            p[3] = 255;
        }
    kiln::Image pagePixels{16, 8, std::vector<uint8_t>(16 * 8 * 4)};
    uint32_t entry = kiln::AddPageEntry(game.graphics, 0, 0, 0, page, false, false, pagePixels);
    kiln::TexturePage texturePage;
    texturePage.width = 16;
    texturePage.height = 8;
    texturePage.data = kiln::EncodePNG(pagePixels);
    game.graphics.pages.push_back(texturePage);
    game.graphics.shaders.push_back({"tintblack", 3, draw_test::kColouredVertexShader, kPixel, "", ""});
    kiln::SpriteDesc sprite;
    sprite.name = "sHero";
    sprite.kind = 2;
    sprite.width = 40;
    sprite.height = 16;
    sprite.collisionKind = 0;
    sprite.frameEntries = {entry};
    sprite.skeletonBlock = kiln::SkeletonBlock(json, kAtlas, {{16, 8}});
    game.sprites.push_back(sprite);
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);

    kiln::WorldDescription world;
    kiln::ObjectDesc hero;
    hero.name = "oHero";
    hero.sprite = 0;
    // No Draw event: the room draws the hero's skeleton sprite where it stands.
    kiln::ObjectDesc painter;
    painter.name = "oPainter";
    painter.events = {kiln::EventDesc{8, 73, 0}, kiln::EventDesc{0, 0, 1}};
    kiln::RoomDesc room;
    room.name = "rStage";
    room.width = game.width;
    room.height = game.height;
    room.instances = {{12, 12, 0, 100001}, {0, 0, 1, 100002}};
    world.objects = {hero, painter};
    world.rooms = {room};
    const std::string file =
        startup_test::WriteFile("skeleton_draw.win", kiln::BuildAssembledDataFile(game, world, strings));
    char dir[] = "/tmp/kiln_skeleton_XXXXXX";
    *data = mkdtemp(dir);
    const test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + *data});
    unlink(file.c_str());
    return r;
}

TEST(SkeletonProcess, DataFileSkeletonsDrawAndTintBlackReachesTheShader) {
    std::string data;
    const test_support::ProcessResult r = RunSkeletonGame("SkeletonDraw", kJson, PainterSource(), &data);
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(r.out.find("Spine Error"), std::string::npos) << r.out;
    const size_t at = r.out.find("pixels ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double red = 0, green = 0, between = 0, darkRed = 0, darkGreen = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "pixels %lf %lf %lf %lf %lf", &red, &green, &between, &darkRed,
                          &darkGreen),
              5)
        << r.out;
    EXPECT_EQ(red, 0x0000FF) << "the instance drew its skeleton";
    EXPECT_EQ(green, 0x00FF00);
    EXPECT_NE(between, red);
    EXPECT_NE(between, green);
    EXPECT_EQ(darkRed, 0xFF0000) << "the red slot's dark colour (blue) reached the shader";
    EXPECT_EQ(darkGreen, 0) << "a slot without a dark colour sends black";
    const std::string shots = test_support::ScreenshotDir();
    EXPECT_EQ(rename((data + "/SkeletonDraw/shot.png").c_str(), (shots + "/skeleton_process.png").c_str()),
              0);
}

// Slot b adds its colour while skeleton blend modes are on.
const char* kBlendJson = R"({
  "bones": [{"name": "root"}, {"name": "right", "parent": "root", "x": 20}],
  "slots": [{"name": "a", "bone": "root", "attachment": "red", "dark": "0000ff"},
            {"name": "b", "bone": "right", "attachment": "green", "blend": "additive"}],
  "skins": [{"name": "default", "attachments": {"a": {"red": {"width": 16, "height": 16}},
                                                "b": {"green": {"width": 16, "height": 16}}}}],
  "animations": {"still": {}, "walk": {}}
})";

// sprite_get_info carries the skeleton's pages, names, bones and slots, and the blend-mode switch
// is what skeleton drawing reads: the additive slot over red shows green without it, yellow with it.
TEST(SkeletonProcess, SkeletonSpritesDescribeThemselvesAndDrawWithTheirBlendModes) {
    std::string s = ".code kwl_Object_oPainter_Draw_73\n";
    s += Args({0}) + "    call sprite_get_info 1\n    call json_stringify 1\n";
    s += "    push.s \"info {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
    s += Discard("draw_set_colour", {0x0000FF});
    s += Discard("draw_rectangle", {0, 55, 100, 120, 0});
    s += Discard("draw_sprite_ext", {0, 0, 12, 70, 1, 1, 0, 0xFFFFFF, 1});
    s += Discard("draw_enable_skeleton_blendmodes", {1});
    s += Discard("draw_sprite_ext", {0, 0, 12, 100, 1, 1, 0, 0xFFFFFF, 1});
    s += Discard("draw_enable_skeleton_blendmodes", {0});
    s += Pixel(32, 100) + Pixel(32, 70) + Pixel(12, 70);
    s += draw_test::PrintAndEnd("pixels {0} {1} {2}", 3);
    s += ".code kwl_Object_oPainter_Create_0\n" + Discard("application_surface_enable", {0}) + "    exit\n";
    std::string data;
    const test_support::ProcessResult r = RunSkeletonGame("SkeletonInfo", kBlendJson, s, &data);
    EXPECT_EQ(r.code, 4) << r.out;
    const size_t info = r.out.find("info {");
    ASSERT_NE(info, std::string::npos) << r.out;
    const std::string line = r.out.substr(info, r.out.find('\n', info) - info);
    for (const char* part :
         {"\"num_atlas\":1", "\"animation_names\":[\"still\",\"walk\"]", "\"skin_names\":[\"default\"]",
          "\"name\":\"root\"", "\"parent\":\"root\"", "\"bone\":\"right\"", "\"attachments\":[\"green\"]",
          "\"blend_mode\":1", "\"dark_blue\":1"})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    const size_t at = r.out.find("pixels ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double red = 0, plain = 0, added = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "pixels %lf %lf %lf", &red, &plain, &added), 3) << r.out;
    EXPECT_EQ(red, 0x0000FF);
    EXPECT_EQ(plain, 0x00FF00) << "blend modes off: the slot draws as a normal one";
    EXPECT_EQ(added, 0x00FFFF) << "blend modes on: green added to the red below";
    DeleteDirectoryTree(data.c_str());
}

// sprite_add_ext of a ".json" skeleton in the game's folder: the atlas and JSON are read and parsed
// in the background, the page is read, the Image Loaded event reports it and the sprite draws.
TEST(SkeletonProcess, SpriteAddExtLoadsAJsonSkeletonInTheBackground) {
    char dir[] = "/tmp/kiln_skeleton_add_XXXXXX";
    const std::string folder = mkdtemp(dir);
    auto write = [&](const std::string& name, const std::string& bytes) {
        FILE* f = fopen((folder + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    write("hero.json", kJson);
    write("hero.atlas", kAtlas);
    kiln::Image page{16, 8, std::vector<uint8_t>(16 * 8 * 4)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &page.rgba[(size_t)(y * 16 + x) * 4];
            p[x < 8 ? 0 : 1] = 255;
            p[3] = 255;
        }
    const std::vector<uint8_t> png = kiln::EncodePNG(page);
    write("page.png", std::string(png.begin(), png.end()));

    std::string s = ".code kwl_Object_oLoader_Create_0\n" + Discard("application_surface_enable", {0});
    s += "    push.d 0\n    conv.d.v\n    pop.v.v global.ready\n";
    s += Args({0, 0, 0, 0}) + "    push.s \"hero.json\"\n    conv.s.v\n    call sprite_add_ext 5\n"
                              "    pop.v.v global.hero\n    exit\n";
    s += ".code kwl_Object_oLoader_Other_60\n";
    s += "    push.v global.hero\n    call sprite_get_number 1\n";
    s += "    push.s \"id\"\n    conv.s.v\n    push.v builtin.async_load\n    call ds_map_find_value 2\n";
    s += "    push.s \"status\"\n    conv.s.v\n    push.v builtin.async_load\n    call ds_map_find_value 2\n";
    s += "    push.s \"loaded {0} {1} {2}\"\n    conv.s.v\n    call show_debug_message 4\n    popz.v\n";
    s += "    push.d 1\n    conv.d.v\n    pop.v.v global.ready\n    exit\n";
    s += ".code kwl_Object_oLoader_Draw_0\n    push.v global.ready\n    push.i 0\n    set.i.v gt\n    bf "
         "wait\n";
    s += Discard("draw_clear", {0});
    s += Args({0, 40, 40}) + "    push.v global.hero\n    call draw_sprite 4\n    popz.v\n";
    s += Pixel(60, 40) + Pixel(40, 40);
    s += draw_test::PrintAndEnd("pixels {0} {1}", 2);
    s += "wait: exit\n";
    kiln::AsmProgram program;
    std::string error;
    ASSERT_TRUE(kiln::Assemble(s, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "SkeletonAdd";
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc loader;
    loader.name = "oLoader";
    loader.events = {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{7, 60, 1}, kiln::EventDesc{8, 0, 2}};
    kiln::RoomDesc room;
    room.name = "rLoad";
    room.width = game.width;
    room.height = game.height;
    room.instances = {{0, 0, 0, 100001}};
    world.objects = {loader};
    world.rooms = {room};
    const std::vector<uint8_t> bytes = kiln::BuildAssembledDataFile(game, world, strings);
    write("game.win", std::string(bytes.begin(), bytes.end()));
    const test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", folder + "/game.win"},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                  "XDG_DATA_HOME=" + folder + "/data", "KILNWORKS_TEST_FRAME_LIMIT=300"});
    EXPECT_EQ(r.code, 4) << r.out;
    const size_t loaded = r.out.find("loaded ");
    ASSERT_NE(loaded, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(loaded, r.out.find('\n', loaded) - loaded), "loaded 0 0 2147483647")
        << "status 0, the sprite's index, a skeleton's frame count";
    const size_t at = r.out.find("pixels ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double red = 0, green = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "pixels %lf %lf", &red, &green), 2) << r.out;
    EXPECT_EQ(red, 0x0000FF);
    EXPECT_EQ(green, 0x00FF00);
    DeleteDirectoryTree(folder.c_str());
}

} // namespace sprites_skeleton_process_test
