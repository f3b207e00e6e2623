// Services the shipped runner installs at start-up for builtins that ask other areas: the handle and
// instance services of the type builtins, the instance names of error texts, the builtin families'
// order, the highscore table's text drawing and the sandbox entry of a file picked in a dialog.
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include "Platform/FileOps.h"
#include "builder/Builder_Sprites.h"
#include "draw/asm_calls.h"
#include "product_support.h"
#include <gtest/gtest.h>
#include <fstream>
#include <sys/stat.h>

using namespace product_test;
using draw_test::Discard;

namespace product_services_test {

// Assembly printing "label {0}" with the value the lines before left on the stack.
std::string Show(const std::string& label) {
    return "    push.s \"" + label + " {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
}

std::string Text(const std::string& text) {
    return "    push.s \"" + text + "\"\n    conv.s.v\n";
}

TEST(RunnerServices, TypeBuiltinsSeeLiveHandlesAndInstances) {
    // The object is named like a builtin: is_instanceof takes a constructor's name from a function
    // index, and an instance matches when its object has that name.
    std::string code = ".code kwl_Object_abs_Create_0\n";
    code += draw_test::Args({16, 1, 1}) + "    call buffer_create 3\n    popz.v\n";
    code += Text("ref buffer 0") + "    call handle_parse 1\n    call typeof 1\n" + Show("live_buffer");
    code += Text("ref buffer 1000000") + "    call handle_parse 1\n    call typeof 1\n" + Show("no_buffer");
    code +=
        Text("ref instance 100001") + "    call handle_parse 1\n    call typeof 1\n" + Show("live_instance");
    code +=
        Text("ref instance 100500") + "    call handle_parse 1\n    call typeof 1\n" + Show("unissued_id");
    // A vertex format and a debug reference, then the first handle past each.
    code += "    call vertex_format_begin 0\n    popz.v\n    call vertex_format_add_position 0\n    popz.v\n"
            "    call vertex_format_end 0\n    popz.v\n";
    code += Text("x") + "    push:i 100001\n    conv.i.v\n    call ref_create 2\n    popz.v\n";
    for (const char* ref : {"vertex_format 16777216", "vertex_format 16777217", "dbgref 0", "dbgref 1"})
        code += Text(std::string("ref ") + ref) + "    call handle_parse 1\n    call typeof 1\n" +
                Show(std::string("parsed ") + ref);
    code += Text("ref object 0") + "    call handle_parse 1\n    call typeof 1\n" + Show("object_asset");
    code += Text("ref object 7") + "    call handle_parse 1\n    call typeof 1\n" + Show("no_object");
    code += "    pushref show_debug_message\n    push:i 100001\n    conv.i.v\n    call method 2\n"
            "    call method_get_self 1\n" +
            Show("bound_self");
    code +=
        "    pushref abs\n    call @@This@@ 0\n    call is_instanceof 2\n    call real 1\n" + Show("is_abs");
    code += "    pushref sqrt\n    call @@This@@ 0\n    call is_instanceof 2\n    call real 1\n" +
            Show("is_sqrt");
    code += Discard("game_end", {}) + "    exit\n";
    kiln::GameDescription g = BaseGame("TypeServices");
    g.lastInstanceId = 100010; // the room's instance is among the ids handed out
    std::string file = startup_test::WriteFile(
        "type_services.win", AssembledGame(code, g, OneObjectWorld("abs", {{0, 0, 0}}, {{1, 1, 0, 100001}})));
    test_support::ProcessResult r = RunRunner(file);
    EXPECT_EQ(r.code, 0) << r.out;
    const std::pair<const char*, const char*> expected[] = {
        {"live_buffer", "ref"},
        {"no_buffer", "undefined"},
        {"parsed vertex_format 16777216", "ref"},
        {"parsed vertex_format 16777217", "undefined"},
        {"parsed dbgref 0", "ref"},
        {"parsed dbgref 1", "undefined"},
        {"live_instance", "ref"},
        {"unissued_id", "undefined"},
        {"object_asset", "ref"},
        {"no_object", "undefined"},
        {"bound_self", "100001"},
        {"is_abs", "1"},
        {"is_sqrt", "0"},
    };
    for (const auto& [label, value] : expected)
        EXPECT_EQ(Line(r.out, label), value) << label << "\n" << r.out;
    unlink(file.c_str());
}

// Each game's Create event reads a variable it cannot read; the runner ends with the error text.
TEST(RunnerServices, ErrorTextsNameTheInstanceAndItsObject) {
    const struct {
        const char* what;
        const char* read; // the push that fails
        const char* text;
    } cases[] = {
        {"a variable self does not have", "    push.v self.missing\n",
         "Push :: Execution Error - Variable Get 100001.missing("},
        {"a variable an instance named by id does not have", "    push.v 100001.missing\n",
         "Unable to find any instance for object index '100001' name 'oWalker'"},
        {"an object index without instances", "    push.v 1.missing\n",
         "Unable to find any instance for object index '1' name 'oNobody'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string code =
            std::string(".code kwl_Object_oWalker_Create_0\n") + c.read + "    popz.v\n    exit\n";
        kiln::WorldDescription world = OneObjectWorld("oWalker", {{0, 0, 0}}, {{1, 1, 0, 100001}});
        kiln::ObjectDesc nobody;
        nobody.name = "oNobody";
        world.objects.push_back(nobody);
        std::string file =
            startup_test::WriteFile("error_texts.win", AssembledGame(code, BaseGame("Texts"), world));
        test_support::ProcessResult r = RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("<unknown_object>"), std::string::npos) << r.out;
        unlink(file.c_str());
    }
}

// The families register in their fixed order, each after its start-up line, so a builtin's index
// follows its family's place (the camera builtins of the subsystem start-up come first).
TEST(RunnerServices, BuiltinFamiliesRegisterInTheirOrderWithTheirLabels) {
    std::string file = startup_test::WriteFile(
        "families.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", BaseGame("Families"),
                                      OneObjectWorld("o", {{0, 0, 0}}, {{1, 1, 0, 100001}})));
    const std::string log = startup_test::TempDir() + "/families_log.txt";
    test_support::ProcessResult r = RunRunner(file, {"-debugoutput", log}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    EXPECT_EQ(r.code, 0) << r.out;
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* labels[] = {"InitKWLFunctions", "HighScore..", "Game..",        "Math..",    "Graphic..",
                            "File..",           "Resource..",  "Interaction..", "3D..",      "Particle..",
                            "Misc..",           "Time..",      "DS..",          "Sound..",   "Physics..",
                            "Gamepad..",        "Buffers..",   "Networking..",  "Shaders..", "Zeph..",
                            "Multiplayer..",    "Fini",        "Create Window"};
    size_t at = 0;
    for (const char* label : labels) {
        size_t next = text.find(std::string(label) + "\n", at);
        EXPECT_NE(next, std::string::npos) << label << " after position " << at << "\n" << text;
        if (next != std::string::npos) at = next;
    }
    // Each family shows its line once: no family registers inside another one's.
    for (const char* label : {"Graphic..\n", "3D..\n", "Shaders..\n"}) {
        size_t first = text.find(label);
        EXPECT_EQ(text.find(label, first + 1), std::string::npos) << label << text;
    }
    unlink(log.c_str());

    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    // One builtin of each family, in family order.
    // The matrix and GPU-state builtins form the 3D family after Interaction; the shader builtins open
    // the Shaders family, ahead of the vertex formats.
    const char* names[] = {"camera_create",
                           "instance_create_depth",
                           "abs",
                           "draw_rectangle",
                           "draw_text",
                           "file_exists",
                           "sprite_get_name",
                           "keyboard_check",
                           "matrix_get",
                           "gpu_set_blendmode",
                           "draw_get_lighting",
                           "show_debug_message",
                           "time_source_create",
                           "ds_list_create",
                           "audio_play_sound",
                           "physics_world_create",
                           "gamepad_is_connected",
                           "buffer_create",
                           "vertex_create_buffer",
                           "shader_set",
                           "texture_get_texel_height",
                           "vertex_format_begin",
                           "layer_create"};
    int32_t previous = -1;
    for (const char* name : names) {
        int32_t index = -1;
        ASSERT_TRUE(FindFunctionIndex(name, &index)) << name;
        EXPECT_GT(index, previous) << name;
        previous = index;
    }
    int32_t first = -1;
    ASSERT_TRUE(FindFunctionIndex("camera_create", &first));
    EXPECT_EQ(first, 0);
    unlink(file.c_str());
}

// draw_highscore writes each place's name at the left edge and its score against the right edge,
// one row per place, in the current font and colour.
TEST(RunnerServices, HighscoreTableDraws) {
    std::string code = ".code kwl_Object_o_Create_0\n" + Discard("application_surface_enable", {0}) +
                       Discard("highscore_clear", {});
    code +=
        "    push.d 900\n    conv.d.v\n" + Text("WWWW") + "    call highscore_add 2\n    popz.v\n    exit\n";
    code += ".code kwl_Object_o_Draw_0\n" + Discard("draw_clear", {0}) +
            Discard("draw_set_colour", {0xFFFFFF}) + Discard("draw_highscore", {0, 0, 200, 200});
    code +=
        Text("table.png") + "    call screen_save 1\n    popz.v\n" + Discard("game_end", {}) + "    exit\n";
    kiln::GameDescription g = BaseGame("Highscores");
    g.width = 240;
    g.height = 200;
    kiln::WorldDescription world = OneObjectWorld("o", {{0, 0, 0}, {8, 0, 1}}, {{0, 0, 0, 100001}});
    world.rooms[0].width = 240;
    world.rooms[0].height = 200;
    std::string file = startup_test::WriteFile("highscores.win", AssembledGame(code, g, world));
    char dir[] = "/tmp/kiln_highscore_XXXXXX";
    const std::string data = mkdtemp(dir);
    test_support::ProcessResult r = RunRunner(file, {}, {"XDG_DATA_HOME=" + data});
    EXPECT_EQ(r.code, 0) << r.out;
    std::ifstream in(data + "/Highscores/table.png", std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(png.empty()) << r.out;
    int32_t w = 0, h = 0;
    uint8_t* px = ReadPNG(png.data(), static_cast<uint32_t>(png.size()), &w, &h);
    ASSERT_NE(px, nullptr);
    // Lit pixels in a box of the picture.
    auto lit = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1 && y < h; ++y)
            for (int x = x0; x < x1 && x < w; ++x)
                n += px[(static_cast<size_t>(y) * w + x) * 4] > 128;
        return n;
    };
    EXPECT_GT(lit(0, 0, 60, 20), 10) << "the first place's name, top left";
    EXPECT_GT(lit(150, 0, 200, 20), 5) << "its score, against the right edge";
    EXPECT_GT(lit(150, 20, 200, 40), 5) << "the second place's score 0, one row lower";
    EXPECT_EQ(lit(201, 0, 240, 200), 0) << "nothing right of the table";
    MemFree(px);
    DeleteDirectoryTree(data.c_str());
    unlink(file.c_str());
}

// A file the player picks in the open or the save dialog (zenity here, a fake one) lies outside the
// game's areas; the sandbox admits exactly that file for reading or for writing.
TEST(RunnerServices, FilesPickedInDialogsPassTheSandbox) {
    char dir[] = "/tmp/kiln_picked_XXXXXX";
    const std::string root = mkdtemp(dir);
    mkdir((root + "/bin").c_str(), 0755);
    const std::string zenity = root + "/bin/zenity";
    {
        std::ofstream z(zenity);
        z << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --save ] && { echo " << root
          << "/saved.txt; exit 0; }; done\necho " << root << "/picked.txt\n";
    }
    chmod(zenity.c_str(), 0755);
    std::ofstream(root + "/picked.txt") << "from outside\n";
    std::ofstream(root + "/other.txt") << "not picked\n";
    std::string code = ".code kwl_Object_o_Create_0\n";
    code += Text("") + Text("") +
            "    call get_open_filename 2\n    call file_text_open_read 1\n"
            "    pop.v.v global.f\n    push.v global.f\n    call file_text_read_string 1\n" +
            Show("read_picked");
    code += Text(root + "/other.txt") + "    call file_text_open_read 1\n" + Show("other_file");
    code += Text("") + Text("") +
            "    call get_save_filename 2\n    call file_text_open_write 1\n"
            "    pop.v.v global.g\n" +
            Text("written") +
            "    push.v global.g\n    call file_text_write_string 2\n"
            "    popz.v\n    push.v global.g\n    call file_text_close 1\n    popz.v\n";
    code += Discard("game_end", {}) + "    exit\n";
    std::string file = startup_test::WriteFile(
        "picked.win",
        AssembledGame(code, BaseGame("Picked"), OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}})));
    const char* path = getenv("PATH");
    test_support::ProcessResult r = RunRunner(
        file, {},
        {"PATH=" + root + "/bin:" + (path ? path : "/usr/bin:/bin"), "XDG_DATA_HOME=" + root + "/data",
         "DISPLAY=:7"}); // without a display the dialogs answer Cancel before zenity runs
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Line(r.out, "read_picked"), "from outside") << r.out;
    EXPECT_EQ(Line(r.out, "other_file"), "-1") << "a file nobody picked stays outside\n" << r.out;
    std::ifstream saved(root + "/saved.txt");
    std::string line;
    std::getline(saved, line);
    EXPECT_EQ(line, "written") << r.out;
    DeleteDirectoryTree(root.c_str());
    unlink(file.c_str());
}

// A 16 x 16 frame of one colour (0xBBGGRR).
std::vector<uint8_t> Square(uint32_t colour) {
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = colour & 0xFF;
        rgba[i + 1] = (colour >> 8) & 0xFF;
        rgba[i + 2] = (colour >> 16) & 0xFF;
        rgba[i + 3] = 255;
    }
    return rgba;
}

// Sprite 0 green on the default group's page, sprite 1 red on a page of a group of its own that is
// not loaded.
kiln::GameDescription TwoGroupGame(const char* name) {
    kiln::GameDescription g = BaseGame(name);
    g.width = 128;
    g.height = 96;
    const std::pair<const char*, uint32_t> sprites[] = {{"sGreen", 0x00FF00}, {"sRed", 0x0000FF}};
    for (const auto& [spriteName, colour] : sprites) {
        kiln::SpriteDesc sprite;
        sprite.name = spriteName;
        sprite.width = sprite.height = 16;
        kiln::MakeMasks(sprite, {Square(colour)});
        kiln::AddSpriteFrames(g.graphics, sprite, {Square(colour)});
        g.sprites.push_back(sprite);
    }
    kiln::TextureGroupDesc main, level;
    main.name = "__ZP__Default";
    main.pages = {0};
    main.sprites = {0};
    level.name = "Level";
    level.pages = {1};
    level.sprites = {1};
    // Its page is a file of its own beside the data file, loaded only when asked for (there is none).
    level.loadType = 1;
    level.directory = "pages";
    level.extension = ".png";
    g.graphics.pages[1].data.clear();
    g.graphics.pages[1].external = true;
    g.graphics.groups = {main, level};
    return g;
}

kiln::WorldDescription WindowRoom(const kiln::GameDescription& g) {
    kiln::WorldDescription world = OneObjectWorld("o", {{0, 0, 0}, {8, 0, 1}}, {{0, 0, 0, 100001}});
    world.rooms[0].width = g.width;
    world.rooms[0].height = g.height;
    return world;
}

// Pixels printed on a "pixels" line, in the order given.
std::vector<double> RunForPixels(const kiln::GameDescription& g, const std::string& code) {
    std::string file = startup_test::WriteFile(g.name + ".win", AssembledGame(code, g, WindowRoom(g)));
    test_support::ProcessResult r = RunRunner(file);
    EXPECT_EQ(r.code, 4) << r.out;
    unlink(file.c_str());
    return draw_test::PrintedPixels(r.out);
}

// In explicit mode a page of a group that is not loaded draws the fallback sprite's first frame.
TEST(RunnerServices, TextureGroupFallbackSpriteDrawsInPlaceOfUnloadedPages) {
    const kiln::GameDescription g = TwoGroupGame("Fallback");
    std::string code = ".code kwl_Object_o_Create_0\n" + Discard("application_surface_enable", {0}) +
                       Discard("texturegroup_set_mode", {1, 0, 0}) + "    exit\n";
    code += ".code kwl_Object_o_Draw_0\n" + Discard("draw_clear", {0}) +
            Discard("draw_sprite", {1, 0, 40, 40}) + Discard("draw_sprite", {0, 0, 10, 10}) +
            draw_test::Pixel(18, 18) + draw_test::Pixel(48, 48) + draw_test::PrintPixelsAndEnd(2);
    const std::vector<double> px = RunForPixels(g, code);
    ASSERT_EQ(px.size(), 2u);
    EXPECT_EQ(px[0], 0x00FF00) << "the unloaded red sprite borrows the fallback's green frame";
    EXPECT_EQ(px[1], 0x00FF00) << "the fallback sprite itself";
}

// Under a perspective camera a tiled sprite draws once, where it stands: far from it the clear
// colour shows in every direction (tiled, copies would cover the room there). The room's view 0
// shows the room through a camera the Create event makes perspective.
TEST(RunnerServices, TiledSpritesDrawOnceUnderAPerspectiveCamera) {
    const kiln::GameDescription g = TwoGroupGame("Perspective");
    std::string code = ".code kwl_Object_o_Create_0\n" + Discard("application_surface_enable", {0});
    code += "    call camera_create 0\n    pop.v.v global.cam\n";
    // Looking from (8, 8, -100) at (8, 8, 0) with a 90 degree field: 100 room units each side.
    code += draw_test::Args({8, 8, -100, 8, 8, 0, 0, 1, 0}) +
            "    call matrix_build_lookat 9\n"
            "    push.v global.cam\n    call camera_set_view_mat 2\n    popz.v\n";
    code += draw_test::Args({90, 128.0 / 96.0, 1, 1000}) +
            "    call matrix_build_projection_perspective_fov 4\n"
            "    push.v global.cam\n    call camera_set_proj_mat 2\n    popz.v\n";
    code += "    push.v global.cam\n    push.i 0\n    conv.i.v\n    call view_set_camera 2\n    popz.v\n    "
            "exit\n";
    code += ".code kwl_Object_o_Draw_0\n" + Discard("draw_clear", {0}) +
            Discard("draw_sprite_tiled", {0, 0, 0, 0});
    code += draw_test::Pixel(64, 48) + draw_test::Pixel(112, 84) + draw_test::Pixel(16, 84) +
            draw_test::Pixel(112, 12) + draw_test::Pixel(16, 12) + draw_test::PrintPixelsAndEnd(5);
    kiln::WorldDescription world = WindowRoom(g);
    kiln::RoomDesc& room = world.rooms[0];
    room.viewsEnabled = true;
    kiln::RoomViewDesc view;
    view.visible = true;
    view.width = view.portWidth = g.width;
    view.height = view.portHeight = g.height;
    room.views = {view};
    std::string file = startup_test::WriteFile("perspective.win", AssembledGame(code, g, world));
    test_support::ProcessResult r = RunRunner(file);
    EXPECT_EQ(r.code, 4) << r.out;
    unlink(file.c_str());
    const std::vector<double> px = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(px.size(), 5u) << r.out;
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(px[i], 0) << "corner " << i;
    EXPECT_EQ(px[4], 0x00FF00) << "the one copy, in the middle";
}

// A game folder holding "splash.png" shows it while the runner starts (five frames, fitted to the
// window with equal margins): the window still holds it when the first room's Create event runs.
// Without a window (-headless) there is no splash, and a folder without the picture shows none.
TEST(RunnerServices, SplashPictureShowsWhileTheRunnerStarts) {
    char dir[] = "/tmp/kiln_splash_XXXXXX";
    const std::string folder = mkdtemp(dir);
    // 32 x 16: magenta left half, cyan right half; in a 160 x 120 window it covers rows 20..99.
    kiln::Image splash{32, 16, std::vector<uint8_t>(32 * 16 * 4, 255)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            splash.rgba[(size_t)(y * 32 + x) * 4 + (x < 16 ? 1 : 0)] = 0;
    const std::vector<uint8_t> png = kiln::EncodePNG(splash);
    std::string code = ".code kwl_Object_o_Create_0\n" + draw_test::Pixel(80, 110) + draw_test::Pixel(80, 8) +
                       draw_test::Pixel(120, 60) + draw_test::Pixel(40, 60) + draw_test::PrintPixelsAndEnd(4);
    kiln::GameDescription g = BaseGame("Splash");
    g.width = 160;
    g.height = 120;
    const std::vector<uint8_t> game =
        AssembledGame(code, g, OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}}));
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("game.win", game);
    test_support::ProcessResult plain = RunRunner(folder + "/game.win");
    write("splash.png", png);
    test_support::ProcessResult shown = RunRunner(folder + "/game.win");
    EXPECT_EQ(shown.code, 4) << shown.out;
    const std::vector<double> px = draw_test::PrintedPixels(shown.out);
    ASSERT_EQ(px.size(), 4u) << shown.out;
    EXPECT_EQ(px[0], 0xFF00FF) << "the picture's left half";
    EXPECT_EQ(px[1], 0xFFFF00) << "its right half";
    EXPECT_EQ(px[2], 0) << "the margin above it";
    EXPECT_EQ(px[3], 0) << "the margin below it";
    const std::vector<double> none = draw_test::PrintedPixels(plain.out);
    ASSERT_EQ(none.size(), 4u) << plain.out;
    EXPECT_NE(none[0], 0xFF00FF) << "no picture, no splash";
    test_support::ProcessResult headless = RunRunner(folder + "/game.win", {"-headless"});
    const std::vector<double> windowless = draw_test::PrintedPixels(headless.out);
    ASSERT_EQ(windowless.size(), 4u) << headless.out;
    EXPECT_NE(windowless[0], 0xFF00FF) << "no splash without a window";
    DeleteDirectoryTree(folder.c_str());
}

} // namespace product_services_test
