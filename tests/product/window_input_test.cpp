// The window, the mouse and the GUI layer as the shipped runner wires them: draw_getpixel reads
// through the view being drawn, the mouse maps through views and into the GUI after the window was
// resized, the cursor sprite follows the mouse, shown virtual keys are drawn, and the GUI-size and
// tileset builtins a data file may name are registered.
#include "Files/Code/Code_Function.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Run/Run_Body.h"
#include "Platform/FileOps.h"
#include "draw/asm_calls.h"
#include "product_support.h"
#include "support/write_png.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

using namespace product_test;
using draw_test::Args;
using draw_test::Discard;

namespace product_window_input_test {

constexpr double kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

// A 256 x 144 window whose room of 64 x 36 is shown through view 0 in a port filling the window.
kiln::WorldDescription ViewWorld(std::vector<kiln::EventDesc> events) {
    kiln::WorldDescription world = OneObjectWorld("o", std::move(events), {{0, 0, 0, 100001}});
    kiln::RoomDesc& room = world.rooms[0];
    room.width = 64;
    room.height = 36;
    room.viewsEnabled = true;
    kiln::RoomViewDesc view;
    view.visible = true;
    view.width = 64;
    view.height = 36;
    view.portWidth = 256;
    view.portHeight = 144;
    room.views = {view};
    return world;
}

kiln::GameDescription WindowGame(const char* name) {
    kiln::GameDescription g = BaseGame(name);
    g.width = 256;
    g.height = 144;
    return g;
}

// A 4 x 4 sprite of one frame on a page of its own.
void AddSprite(kiln::GameDescription& g, const char* name, const std::vector<uint8_t>& rgba) {
    kiln::SpriteDesc s;
    s.name = name;
    s.width = s.height = 4;
    kiln::MakeMasks(s, {rgba});
    kiln::AddSpriteFrames(g.graphics, s, {rgba});
    g.sprites.push_back(s);
}

std::string Rectangle(double x1, double y1, double x2, double y2, double colour) {
    return Discard("draw_rectangle_colour", {x1, y1, x2, y2, colour, colour, colour, colour, 0});
}

// The numbers of the runner's line that starts with `label`.
std::vector<double> Values(const std::string& out, const std::string& label) {
    const size_t at = out.find(label + " ");
    if (at == std::string::npos) return {};
    return draw_test::PrintedPixels("pixels " + out.substr(at + label.size() + 1));
}

// A room drawn straight into the window (no application surface) with red above, blue below and a
// green mark around room position (12, 5); its Draw event reads pixels at room positions.
TEST(WindowInput, DrawGetPixelReadsThroughTheViewBeingDrawn) {
    std::string code =
        ".code kwl_Object_o_Create_0\n" + Discard("application_surface_enable", {0}) + "    exit\n";
    code += ".code kwl_Object_o_Draw_0\n" + Rectangle(0, 0, 63, 17, kRed) + Rectangle(0, 18, 63, 35, kBlue) +
            Rectangle(10, 3, 14, 7, kGreen);
    // (12, 5) is port pixel (48, 20): green. Window pixel (12, 5) would be room (3, 1): red. Room
    // row 30 lies in the blue half; with y upside down it would read the red half.
    code += Args({12, 5}) + "    call draw_getpixel_ext 2\n" + draw_test::Pixel(12, 30) +
            draw_test::Pixel(12, 5) + draw_test::PrintPixelsAndEnd(3);
    const std::string file = startup_test::WriteFile(
        "view_pixels.win", AssembledGame(code, WindowGame("ViewPixels"), ViewWorld({{0, 0, 0}, {8, 0, 1}})));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=5"});
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(draw_test::PrintedPixels(r.out), (std::vector<double>{kGreen, kBlue, 0xFF000000u + kGreen}))
        << r.out;
}

// A replay whose mouse stands at window pixel (208, 104) of a window the game made twice its size:
// the application surface (256 x 144) is shown at 512 x 288, so that point is surface pixel
// (104, 52), room position (26, 13) through the view and GUI position (104, 52).
std::string WriteMouseReplay(int32_t x, int32_t y, int frames) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * INPUT_RAW_RECORD_SIZE, 0);
    for (int f = 0; f < frames; ++f) {
        uint8_t* record = bytes.data() + static_cast<size_t>(f) * INPUT_RAW_RECORD_SIZE;
        const int32_t at[4] = {x, y, x, y}; // the cursor on the screen, then in the window
        memcpy(record + INPUT_RAW_RECORD_SIZE - sizeof at, at, sizeof at);
    }
    return startup_test::WriteFile("mouse.raw", bytes);
}

TEST(WindowInput, TheMouseMapsThroughViewsAndIntoTheGUIAfterAResize) {
    kiln::GameDescription g = WindowGame("MouseMapping");
    std::vector<uint8_t> green(4 * 4 * 4, 0);
    for (size_t i = 0; i < green.size(); i += 4)
        green[i + 1] = green[i + 3] = 255;
    AddSprite(g, "sprCursor", green);
    std::string code = ".code kwl_Object_o_Create_0\n" + Discard("window_set_size", {512, 288}) + Args({0}) +
                       "    pop.v.v builtin.cursor_sprite\n" + Args({0}) + "    pop.v.v global.n\n" +
                       Args({10, 10, 20, 20, 65}) +
                       "    call virtual_key_add 5\n    call virtual_key_show 1\n" + "    popz.v\n    exit\n";
    code +=
        ".code kwl_Object_o_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n    pop.v.v global.n\n"
        "    exit\n";
    // Pre-Draw reads the window as the last frame left it: the cursor at the mouse and the shown
    // virtual key (GUI size unset: window pixels 10..29).
    code += ".code kwl_Object_o_Draw_76\n    push.v global.n\n    push.i 16\n    set.i.v eq\n    bf done\n";
    code += "    push.s \"mouse_mapping.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    code += draw_test::Pixel(100, 200) + draw_test::Pixel(20, 20) + draw_test::Pixel(209, 105);
    code += "    call display_get_gui_height 0\n    call display_get_gui_width 0\n";
    code += Args({0}) + "    call window_view_mouse_get_y 1\n    call window_views_mouse_get_x 0\n";
    code +=
        Args({0}) + "    call device_mouse_y_to_gui 1\n" + Args({0}) + "    call device_mouse_x_to_gui 1\n";
    code += "    call window_mouse_get_y 0\n    call window_mouse_get_x 0\n";
    code += "    push.v builtin.mouse_y\n    push.v builtin.mouse_x\n";
    code += draw_test::PrintPixelsAndEnd(13) + "done: exit\n";
    kiln::WorldDescription world = ViewWorld({{0, 0, 0}, {3, 0, 1}, {8, 76, 2}});
    world.rooms[0].clearDisplayBuffer = false; // Pre-Draw sees the last frame
    const std::string file = startup_test::WriteFile("mouse_mapping.win", AssembledGame(code, g, world));
    char dir[] = "/tmp/kiln_mouse_XXXXXX";
    const std::string data = mkdtemp(dir);
    test_support::ProcessResult r = RunRunner(file, {"-playback", WriteMouseReplay(208, 104, 30)},
                                              {"KILNWORKS_TEST_FRAME_LIMIT=40", "XDG_DATA_HOME=" + data});
    EXPECT_EQ(r.code, 4) << r.out;
    // The window as the frame before left it, for a look: build/screenshots/mouse_mapping.png.
    const std::string shot = test_support::ScreenshotDir() + "/mouse_mapping.png";
    EXPECT_EQ(std::rename((data + "/MouseMapping/mouse_mapping.png").c_str(), shot.c_str()), 0) << r.out;
    DeleteDirectoryTree(data.c_str());
    const std::vector<double> v = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(v.size(), 13u) << r.out;
    EXPECT_EQ(v[0], 26) << "mouse_x through the view";
    EXPECT_EQ(v[1], 13) << "mouse_y";
    EXPECT_EQ(v[2], 208) << "window_mouse_get_x: the window's own pixels";
    EXPECT_EQ(v[3], 104);
    EXPECT_EQ(v[4], 104) << "device_mouse_x_to_gui: the GUI is the surface's size";
    EXPECT_EQ(v[5], 52);
    EXPECT_EQ(v[6], 26) << "window_views_mouse_get_x";
    EXPECT_EQ(v[7], 13) << "window_view_mouse_get_y(0)";
    EXPECT_EQ(v[8], 256) << "display_get_gui_width";
    EXPECT_EQ(v[9], 144);
    EXPECT_EQ(v[10], kGreen) << "the cursor sprite at the mouse";
    EXPECT_EQ(v[11], kWhite) << "the shown virtual key";
    EXPECT_EQ(v[12], 0xC0C0C0) << "the room's colour elsewhere";
}

// Virtual keys go into a saved game and come back from it, and a deleted key is gone from the
// picture even though it was shown. Key A (window 10..29) is saved shown beside key B (40..59),
// shown and then deleted; after the save A is deleted and C (70..89) added in A's slot; the load
// brings A back and takes C away. Pre-Draw reads what the last frame drew.
TEST(WindowInput, VirtualKeysComeBackWithASavedGameAndDeletedOnesAreNotDrawn) {
    const auto text = [](const char* t) { return std::string("    push.s \"") + t + "\"\n    conv.s.v\n"; };
    // Frames are counted in a list: data structures are not part of a saved game, so the count
    // goes on across the load.
    std::string code = ".code kwl_Object_o_Create_0\n    call ds_list_create 0\n    pop.v.v global.frames\n";
    code +=
        Args({10, 10, 20, 20, 65}) + "    call virtual_key_add 5\n    call virtual_key_show 1\n    popz.v\n";
    code += Args({40, 10, 20, 20, 66}) + "    call virtual_key_add 5\n    pop.v.v global.b\n";
    code += "    push.v global.b\n    call virtual_key_show 1\n    popz.v\n";
    code += "    push.v global.b\n    call virtual_key_delete 1\n    popz.v\n";
    code += text("vk.sav") + "    call game_save 1\n    popz.v\n" + Discard("virtual_key_delete", {1});
    code +=
        Args({70, 10, 20, 20, 67}) + "    call virtual_key_add 5\n    call virtual_key_show 1\n    popz.v\n";
    code += "    exit\n";
    code += ".code kwl_Object_o_Step_0\n" + Args({0}) +
            "    push.v global.frames\n    call ds_list_add 2\n    popz.v\n    exit\n";
    const std::string frames = "    push.v global.frames\n    call ds_list_size 1\n";
    const std::string pixels = draw_test::Pixel(80, 20) + draw_test::Pixel(50, 20) + draw_test::Pixel(20, 20);
    code += ".code kwl_Object_o_Draw_76\n" + frames + "    push.i 2\n    set.i.v eq\n    bf later\n";
    code += pixels + text("before {0} {1} {2}") + "    call show_debug_message 4\n    popz.v\n";
    code += text("vk.sav") + "    call game_load 1\n    popz.v\n    exit\n";
    code += "later: " + frames.substr(4) + "    push.i 6\n    set.i.v eq\n    bf done\n";
    code += pixels + draw_test::PrintPixelsAndEnd(3) + "done: exit\n";
    kiln::WorldDescription world = ViewWorld({{0, 0, 0}, {3, 0, 1}, {8, 76, 2}});
    world.rooms[0].clearDisplayBuffer = false; // Pre-Draw sees the last frame
    const std::string file =
        startup_test::WriteFile("vk_save.win", AssembledGame(code, WindowGame("VirtualKeySave"), world));
    char dir[] = "/tmp/kiln_vksave_XXXXXX";
    const std::string data = mkdtemp(dir);
    test_support::ProcessResult r =
        RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=40", "XDG_DATA_HOME=" + data});
    DeleteDirectoryTree(data.c_str());
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(Values(r.out, "before"), (std::vector<double>{0xC0C0C0, 0xC0C0C0, kWhite}))
        << "A deleted, B deleted while shown, C shown\n"
        << r.out;
    EXPECT_EQ(draw_test::PrintedPixels(r.out), (std::vector<double>{kWhite, 0xC0C0C0, 0xC0C0C0}))
        << "after the load: A as saved, B still deleted, C gone\n"
        << r.out;
}

// The GUI-size and tileset builtins load and answer: a tileset whose page entry is the 2 x 2
// square at (1, 2) of a 4 x 4 page.
TEST(WindowInput, GUISizeAndTilesetBuiltinsAreRegistered) {
    kiln::GameDescription g = WindowGame("Registered");
    AddSprite(g, "sprPage", std::vector<uint8_t>(4 * 4 * 4, 255));
    std::string code = ".code kwl_Object_o_Create_0\n" + Discard("display_set_gui_size", {128, 72});
    code += "    call display_get_gui_height 0\n    call display_get_gui_width 0\n";
    code += "    push.s \"gui {0} {1}\"\n    conv.s.v\n    call show_debug_message 3\n    popz.v\n";
    code += Args({0}) + "    call tileset_get_uvs 1\n";
    code += "    push.s \"uvs {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
    code += Args({0}) + "    call tileset_get_texture 1\n    call is_ptr 1\n";
    code +=
        "    push.s \"texture is a pointer {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
    code += Discard("draw_set_halign", {2}) + "    call draw_get_halign 0\n";
    code += "    push.s \"halign {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
    code += Args({7}) + "    call tileset_get_texture 1\n    popz.v\n    exit\n";
    kiln::WorldDescription world = OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}});
    kiln::BackgroundDesc tiles;
    tiles.name = "tsTiles";
    const int16_t entry[11] = {1, 2, 2, 2, 0, 0, 2, 2, 2, 2, 0};
    memcpy(tiles.entry, entry, sizeof entry);
    world.backgrounds = {tiles};
    const std::string file = startup_test::WriteFile("registered.win", AssembledGame(code, g, world));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(Values(r.out, "gui"), (std::vector<double>{128, 72})) << r.out;
    EXPECT_NE(r.out.find("uvs [ 0.25,0.50,0.75,1,0,0,1,1 ]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("texture is a pointer 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("halign 2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Trying to get texture from non-existing background."), std::string::npos) << r.out;
}

// The maximised GUI over the 256 x 144 window: its size is the window's over the scales, and each
// call starts from the defaults, so what it does not give is reset (each case follows a call that
// set every value). The mouse at the window's corner shows the origin: (0 - offset) / scale.
TEST(WindowInput, GUIMaximiseTakesTheWindowOverItsScalesAndResetsWhatItIsNotGiven) {
    struct Case {
        const char* name;
        std::vector<double> args;
        std::vector<double> expected; // width, height, the corner in GUI units
    };
    const Case cases[] = {
        {"display_set_gui_maximise", {}, {256, 144, 0, 0}},
        {"display_set_gui_maximize", {2}, {128, 144, 0, 0}},
        {"display_set_gui_maximise", {2, 4}, {128, 36, 0, 0}},
        {"display_set_gui_maximize", {2, 4, 10}, {128, 36, -5, 0}},
        {"display_set_gui_maximise", {2, 4, 10, 20}, {128, 36, -5, -5}},
        {"display_set_gui_maximize", {-1, -1}, {256, 144, 0, 0}},
        {"display_set_gui_maximise", {0, 1}, {256, 144, 0, 0}}, // a zero scale divides by 1
        {"display_set_gui_maximize", {8, 9, -16, -9}, {32, 16, 2, 1}},
    };
    std::string code = ".code kwl_Object_o_Create_0\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        code +=
            Discard("display_set_gui_size", {100, 50}) + Discard("display_set_gui_maximise", {3, 3, 7, 7});
        code += Discard(cases[i].name, cases[i].args);
        code += Args({0}) + "    call device_mouse_y_to_gui 1\n" + Args({0}) +
                "    call device_mouse_x_to_gui 1\n    call display_get_gui_height 0\n" +
                "    call display_get_gui_width 0\n";
        code += "    push.s \"case" + std::to_string(i) +
                " {0} {1} {2} {3}\"\n    conv.s.v\n    call show_debug_message 5\n    popz.v\n";
    }
    code += "    exit\n";
    const std::string file = startup_test::WriteFile(
        "maximise.win",
        AssembledGame(code, WindowGame("Maximise"), OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}})));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Values(r.out, "case" + std::to_string(i)), cases[i].expected)
            << cases[i].name << " with " << cases[i].args.size() << " arguments\n"
            << r.out;
}

// A frame with the draw event disabled ends without a present, through the runner's own start-up.
TEST(WindowInput, FramesWithTheDrawEventDisabledAreNotPresented) {
    const std::string file = startup_test::WriteFile(
        "nodraw.win",
        AssembledGame(".code kwl_Object_o_Create_0\n" + Discard("draw_enable_drawevent", {0}) + "    exit\n",
                      BaseGame("NoDraw"), OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}})));
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    const int64_t before = g_Display.presentCount;
    runner.Frames(4);
    EXPECT_EQ(g_Display.presentCount, before) << "the draw event is disabled";
    g_DrawEventEnabled = true;
    runner.Frames(3);
    EXPECT_EQ(g_Display.presentCount, before + 3);
}

// Without a display and without -headless the runner would run unseen: it says no window can be
// opened and ends with an error at once.
TEST(WindowInput, WithoutADisplayTheRunnerSaysSoAndEnds) {
    const std::string file = startup_test::WriteFile(
        "nodisplay.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", BaseGame("NoDisplay"),
                                       OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}})));
    const auto start = std::chrono::steady_clock::now();
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", file},
                                 {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=dummy",
                                  "KILNWORKS_TEST_FRAME_LIMIT=100000"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("no window can be opened"), std::string::npos) << r.out;
    EXPECT_LT(seconds, 1.0) << r.out;
}

// A script error shows its box, and also reaches the error stream: with no window manager the box
// may never be seen.
TEST(WindowInput, AScriptErrorReachesTheErrorStream) {
    const std::string code = ".code kwl_Object_o_Create_0\n    push.i 1\n    conv.i.v\n" +
                             std::string("    push.s \"the custom failure\"\n    conv.s.v\n") +
                             "    call show_error 2\n    popz.v\n    exit\n";
    const std::string file = startup_test::WriteFile(
        "scripterror.win",
        AssembledGame(code, BaseGame("ScriptError"), OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}})));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=5"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("___________________________________________"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the custom failure"), std::string::npos) << r.out;
}

// window_mouse_set places the pointer in the window's own coordinates, wherever the system put the
// window: the next frames read the point back.
TEST(WindowInput, TheMouseIsPlacedInWindowCoordinates) {
    std::string code = ".code kwl_Object_o_Step_0\n" + Discard("window_mouse_set", {50, 60});
    code += "    call window_mouse_get_y 0\n    call window_mouse_get_x 0\n";
    code +=
        "    push.s \"mouse {0} {1}\"\n    conv.s.v\n    call show_debug_message 3\n    popz.v\n    exit\n";
    const std::string file = startup_test::WriteFile(
        "mouse_set.win",
        AssembledGame(code, WindowGame("MouseSet"), OneObjectWorld("o", {{3, 0, 0}}, {{0, 0, 0, 100001}})));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=6"});
    EXPECT_EQ(r.code, 0) << r.out;
    size_t at = r.out.rfind("mouse ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(Values(r.out.substr(at), "mouse"), (std::vector<double>{50, 60})) << r.out;
}

// A name registered twice takes two indices of the table, and code compiled against the second
// would call through an index the lookups never give.
TEST(WindowInput, EachBuiltinNameIsRegisteredOnce) {
    const std::string file = startup_test::WriteFile(
        "registry.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", BaseGame("Registry"),
                                      OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}})));
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    std::map<std::string, int> real;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
        if (e.name && e.routine != g_PlaceholderBuiltin) ++real[e.name];
    }
    for (const char* name :
         {"draw_get_halign", "draw_set_halign", "draw_get_valign", "draw_set_valign", "display_get_gui_width",
          "display_set_gui_maximise", "display_set_gui_maximize", "tileset_get_uvs"})
        EXPECT_EQ(real[name], 1) << name;
    for (const auto& [name, n] : real) // one platform name stands twice in its family on purpose
        EXPECT_EQ(n, name == "psn_account_id_for_pad" ? 2 : 1) << name;
}

// A game that switched the application surface off leaves it off for itself only: the next game
// started in the same process draws through it again.
TEST(WindowInput, EachGameStartsWithTheApplicationSurfaceOn) {
    const std::string off = ".code kwl_Object_o_Create_0\n" + Discard("application_surface_enable", {0}) +
                            Discard("application_surface_draw_enable", {0}) + "    exit\n";
    for (bool switchesOff : {true, false}) {
        const std::string code = switchesOff ? off : ".code kwl_Object_o_Create_0\n    exit\n";
        const std::string file = startup_test::WriteFile(
            "surface.win",
            AssembledGame(code, BaseGame("Surface"), OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}})));
        StartedRunner runner(file);
        ASSERT_TRUE(runner.started);
        EXPECT_EQ(g_AppSurface.enabled, !switchesOff);
        EXPECT_EQ(g_AppSurface.drawEnabled, !switchesOff);
    }
}

} // namespace product_window_input_test
