// The window's own events through the runner's start-up with its SDL window shell: pausing while
// the window is inactive, mouse events held back while it is hidden, the mouse lock with its
// movement and hidden cursor, the show-cursor option, the display's DPI and the legacy joystick
// events.
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Platform.h"
#include "Files/Run/Run_GameChange.h"
#include "SDL/Graphics_WindowM.h"
#include "multiplayer/Rollback_Game.h"
#include "draw/asm_calls.h"
#include "product_support.h"
#include <SDL.h>
#include <gtest/gtest.h>
#include <array>
#include <vector>

using namespace product_test;
using draw_test::Args;
using draw_test::Discard;

namespace product_window_events_test {

constexpr uint32_t kShowCursor = 1u << 4, kPauseInactive = 1u << 15;

// An event that prints `label` and, when given, the results of the calls before it.
std::string Say(const std::string& label, int values = 0) {
    std::string format = label;
    for (int i = 0; i < values; ++i)
        format += " {" + std::to_string(i) + "}";
    return "    push.s \"" + format + "\"\n    conv.s.v\n    call show_debug_message " +
           std::to_string(values + 1) + "\n    popz.v\n";
}

// The runner's start-up with its window (SDL's offscreen driver), frames run one by one, and the
// window's events handed to its window procedure as SDL delivers them.
class WindowedRunner {
  public:
    WindowedRunner(const std::string& code, kiln::WorldDescription world, uint32_t optionFlags,
                   const std::string& options = "") {
        kiln::GameDescription g = BaseGame("Windowed");
        g.width = 160;
        g.height = 120;
        g.options.write = true;
        g.options.flags = optionFlags;
        const std::string file = startup_test::WriteFile("windowed.win", AssembledGame(code, g, world));
        InstallWindowShell();
        RunnerParseCommandLine(("runner -game \"" + file + "\" " + options).c_str());
        g_ErrorDialogOff = true;
        testing::internal::CaptureStdout();
        started = RunnerInitSubsystems() && RunnerStartUp();
        g_FrameTiming.pacingEnabled = false;
    }
    ~WindowedRunner() {
        if (!stopped) Stop();
        g_FrameTiming.pacingEnabled = true;
        ScriptError_Reset();
    }
    // Shuts down and answers what the game printed.
    std::string Stop() {
        stopped = true;
        g_Running = false;
        if (g_RunEndGame) g_RunEndGame();
        RunnerShutdown();
        return testing::internal::GetCapturedStdout();
    }
    void Frames(int n) {
        for (int i = 0; i < n && g_Running; ++i)
            RunnerFrame();
    }
    static void Window(uint8_t event) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = event;
        MainWindowProc(e);
    }
    // The user (or a window manager) gave the window this client size.
    static void Resized(int32_t w, int32_t h) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
        e.window.data1 = w;
        e.window.data2 = h;
        MainWindowProc(e);
    }
    static void Mouse(uint32_t type, int32_t x, int32_t y) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = x;
            e.button.y = y;
        }
        MainWindowProc(e);
    }
    bool started = false;
    bool stopped = false;
};

std::string StepSays(const std::string& label) {
    return ".code kwl_Object_o_Step_0\n" + Say(label) + "    exit\n";
}

TEST(WindowEvents, AnInactiveWindowPausesTheGameOnlyWhenTheOptionAsks) {
    for (bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause when inactive" : "keep running");
        WindowedRunner runner(StepSays("step"), OneObjectWorld("o", {{3, 0, 0}}, {{0, 0, 0, 100001}}),
                              kShowCursor | (pause ? kPauseInactive : 0));
        ASSERT_TRUE(runner.started);
        runner.Frames(2);
        WindowedRunner::Window(SDL_WINDOWEVENT_FOCUS_LOST);
        const int32_t inputFrames = g_InputState.frameCounter;
        runner.Frames(3);
        EXPECT_EQ(g_InputState.frameCounter, inputFrames + 3) << "input is still updated";
        WindowedRunner::Window(SDL_WINDOWEVENT_FOCUS_GAINED);
        runner.Frames(2);
        const std::string out = runner.Stop();
        EXPECT_EQ(Count(out, "step"), pause ? 4u : 7u) << out;
    }
}

TEST(WindowEvents, AHiddenWindowHoldsBackMouseEventsButNotKeys) {
    const std::string code = ".code kwl_Object_o_Mouse_53\n" + Say("global press") + "    exit\n" +
                             ".code kwl_Object_o_KeyPress_65\n" + Say("key press") + "    exit\n";
    WindowedRunner runner(code, OneObjectWorld("o", {{6, 53, 0}, {9, 65, 1}}, {{0, 0, 0, 100001}}),
                          kShowCursor);
    ASSERT_TRUE(runner.started);
    runner.Frames(1);
    WindowedRunner::Window(SDL_WINDOWEVENT_HIDDEN);
    WindowedRunner::Mouse(SDL_MOUSEBUTTONDOWN, 10, 10);
    IO_OnKeyDown(65, 0, false);
    runner.Frames(1);
    WindowedRunner::Mouse(SDL_MOUSEBUTTONUP, 10, 10);
    IO_OnKeyUp(65, 0);
    WindowedRunner::Window(SDL_WINDOWEVENT_SHOWN);
    WindowedRunner::Mouse(SDL_MOUSEBUTTONDOWN, 10, 10);
    runner.Frames(1);
    const std::string out = runner.Stop();
    EXPECT_EQ(Count(out, "global press"), 1u) << "only the press after the window showed again\n" << out;
    EXPECT_EQ(Count(out, "key press"), 1u) << out;
}

// Locked, the mouse reports its offset from the window's centre (80, 60) after ten settling frames
// (the cursor is put back at the centre every frame) and the cursor is hidden; unlocked, its
// movement since the last frame.
TEST(WindowEvents, TheMouseLockReportsMovementAndHidesTheCursor) {
    std::string code =
        ".code kwl_Object_o_Create_0\n" + Discard("window_mouse_set_locked", {1}) + "    exit\n";
    code += ".code kwl_Object_o_Step_0\n    call window_mouse_get_locked 0\n"
            "    call window_mouse_get_delta_y 0\n    call window_mouse_get_delta_x 0\n" +
            Say("delta", 3) + "    exit\n";
    code += ".code kwl_Object_o_KeyPress_85\n" + Discard("window_mouse_set_locked", {0}) + "    exit\n";
    WindowedRunner runner(code, OneObjectWorld("o", {{0, 0, 0}, {3, 0, 1}, {9, 85, 2}}, {{0, 0, 0, 100001}}),
                          kShowCursor);
    ASSERT_TRUE(runner.started);
    runner.Frames(5);
    WindowedRunner::Mouse(SDL_MOUSEMOTION, 95, 50); // moved while it settles
    runner.Frames(5);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE) << "no cursor while locked";
    WindowedRunner::Mouse(SDL_MOUSEMOTION, 83, 70);
    runner.Frames(1);
    IO_OnKeyDown(85, 0, false); // U unlocks
    runner.Frames(1);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE) << "the cursor is back";
    WindowedRunner::Mouse(SDL_MOUSEMOTION, 90, 72);
    runner.Frames(1);
    const std::string out = runner.Stop();
    EXPECT_EQ(Count(out, "delta 0 0 1"), 10u) << "ten settling frames, moved or not\n" << out;
    EXPECT_EQ(Count(out, "delta 3 10 1"), 1u) << "(83, 70) from the centre\n" << out;
    EXPECT_EQ(Count(out, "delta 7 2 0"), 1u) << "unlocked: (83, 70) to (90, 72)\n" << out;
}

// R asks the application surface for 96 x 64, D turns it off, E on again: the surface made anew
// then is the window's base size, where the resize alone leaves the base as it was. F and W switch
// full screen on and off (exclusive: the window keeps its size); the Step event prints the state.
TEST(WindowEvents, ANewApplicationSurfaceSetsTheBaseSizeAndFullScreenToggles) {
    std::string code =
        ".code kwl_Object_o_Step_0\n    call window_get_height 0\n    call window_get_width 0\n"
        "    call window_get_fullscreen 0\n" +
        Say("window", 3) + "    exit\n";
    code += ".code kwl_Object_o_KeyPress_70\n" + Discard("window_set_fullscreen", {1}) + "    exit\n";
    code += ".code kwl_Object_o_KeyPress_87\n" + Discard("window_set_fullscreen", {0}) + "    exit\n";
    code += ".code kwl_Object_o_KeyPress_82\n" + Args({64}) + Args({96}) +
            "    push.v builtin.application_surface\n    call surface_resize 3\n    popz.v\n    exit\n";
    code += ".code kwl_Object_o_KeyPress_68\n" + Discard("application_surface_enable", {0}) + "    exit\n";
    code += ".code kwl_Object_o_KeyPress_69\n" + Discard("application_surface_enable", {1}) + "    exit\n";
    WindowedRunner runner(
        code,
        OneObjectWorld("o", {{3, 0, 0}, {9, 70, 1}, {9, 87, 2}, {9, 82, 3}, {9, 68, 4}, {9, 69, 5}},
                       {{0, 0, 0, 100001}}),
        kShowCursor);
    ASSERT_TRUE(runner.started);
    // A full-screen switch reaches the window after the device's reset countdown of ten frames.
    auto press = [&](int32_t key) {
        IO_OnKeyDown(key, 0, false);
        runner.Frames(1);
        IO_OnKeyUp(key, 0);
        runner.Frames(14);
    };
    runner.Frames(2);
    EXPECT_EQ(GR_Window_GetBaseWidth(), 160);
    press(82);
    EXPECT_EQ(g_ApplicationSurfaceWidth, 96);
    EXPECT_EQ(GR_Window_GetBaseWidth(), 160) << "resized: the base stays";
    press(68);
    press(69);
    EXPECT_EQ(GR_Window_GetBaseWidth(), 96) << "made anew at the size it kept";
    EXPECT_EQ(GR_Window_GetBaseHeight(), 64);
    press(70);
    EXPECT_TRUE(SDL_GetWindowFlags(g_MainWindow) & SDL_WINDOW_FULLSCREEN);
    press(87);
    EXPECT_FALSE(SDL_GetWindowFlags(g_MainWindow) & SDL_WINDOW_FULLSCREEN);
    const std::string out = runner.Stop();
    EXPECT_EQ(Count(out, "window 1 160 120"), 15u) << "full screen from the press on\n" << out;
    EXPECT_EQ(Count(out, "window 0 160 120"), 2u + 15 * 3 + 15) << "before and after\n" << out;
}

// The size limits the game sets hold the size the user gives the window, and a minimum above the
// maximum wins; setting them resizes nothing by itself, and a limit of 0 or below is none.
TEST(WindowEvents, AUserResizeStaysWithinTheGamesSizeLimits) {
    const std::string code = ".code kwl_Object_o_Create_0\n" + Discard("window_set_min_width", {200}) +
                             Discard("window_set_max_width", {300}) +
                             Discard("window_set_min_height", {150}) +
                             Discard("window_set_max_height", {250}) + "    exit\n";
    struct Case {
        int32_t maxWidth, w, h, wantW, wantH;
    } const cases[] = {
        {300, 100, 90, 200, 150},  // below both minimums
        {300, 400, 400, 300, 250}, // above both maximums
        {300, 250, 200, 250, 200}, // within the limits
        {300, 100, 400, 200, 250}, // narrow and tall
        {180, 400, 200, 200, 200}, // the minimum width above the maximum
        {0, 900, 200, 900, 200},   // no maximum width
        {-1, 120, 200, 200, 200},  // the minimum still holds
    };
    // What the window, the runner's record of it and the display say after each resize (the
    // checks follow the run: the runner holds the test's output while it runs).
    std::vector<std::array<int32_t, 6>> seen;
    int32_t startW = 0, startH = 0;
    {
        WindowedRunner runner(code, OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}}), kShowCursor);
        ASSERT_TRUE(runner.started);
        runner.Frames(12);
        startW = GR_Window_GetWidth();
        startH = GR_Window_GetHeight();
        for (const Case& c : cases) {
            GR_Window_SetMaxWidth(c.maxWidth);
            SDL_SetWindowSize(g_MainWindow, c.w, c.h); // as the user's drag leaves it
            WindowedRunner::Resized(c.w, c.h);
            std::array<int32_t, 6> now{};
            SDL_GetWindowSize(g_MainWindow, &now[0], &now[1]);
            now[2] = g_pSharedBlock->clientWidth;
            now[3] = g_pSharedBlock->clientHeight;
            runner.Frames(12); // the resize reaches the display
            now[4] = GR_Window_GetWidth();
            now[5] = GR_Window_GetHeight();
            seen.push_back(now);
        }
        runner.Stop();
    }
    EXPECT_EQ(startW, 160) << "the window is below the minimum and stays so";
    EXPECT_EQ(startH, 120);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", max width " +
                     std::to_string(c.maxWidth));
        const std::array<int32_t, 6> want = {c.wantW, c.wantH, c.wantW, c.wantH, c.wantW, c.wantH};
        EXPECT_EQ(seen[i], want) << "window, record, display";
    }
}

// A size beyond what the back end draws into never reaches the window system: the window grows to
// the largest drawable size and no further (presenting a larger one fails inside software drivers).
TEST(WindowEvents, TheWindowGrowsNoLargerThanTheBackEndDraws) {
    const std::string code = ".code kwl_Object_o_KeyPress_82\n" +
                             Discard("window_set_size", {2147483647.0, 2147483647.0}) + "    exit\n";
    const int32_t savedLimit = g_MaxTextureSize;
    int32_t w = 0, h = 0;
    {
        WindowedRunner runner(code, OneObjectWorld("o", {{9, 82, 0}}, {{0, 0, 0, 100001}}), kShowCursor);
        ASSERT_TRUE(runner.started);
        runner.Frames(2);
        g_MaxTextureSize = 512; // a small limit keeps the drawing cheap
        IO_OnKeyDown(82, 0, false);
        runner.Frames(1);
        IO_OnKeyUp(82, 0);
        runner.Frames(12);
        SDL_GetWindowSize(g_MainWindow, &w, &h);
        runner.Stop();
        g_MaxTextureSize = savedLimit;
    }
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);
}

// A game that locks the mouse, hides the cursor, sizes the GUI and the application surface and starts a
// rollback game leaves none of it to a game started after it in the same process: there the mouse is
// free, the cursor the default one, both sizes the game's own, the random seed its own to set and each
// frame one step.
TEST(WindowEvents, AGameStartedAfterAnotherInTheProcessStartsWithItsOwnWindowAndRollbackState) {
    {
        const std::string code = ".code kwl_Object_o_Create_0\n" + Discard("window_mouse_set_locked", {1}) +
                                 Discard("window_set_cursor", {-1}) +
                                 Discard("display_set_gui_size", {50, 40}) + Args({64}) + Args({96}) +
                                 "    push.v builtin.application_surface\n    call surface_resize 3\n"
                                 "    popz.v\n    exit\n.code kwl_Object_o_KeyPress_82\n" +
                                 Discard("rollback_create_game", {1}) + "    exit\n";
        WindowedRunner runner(code, OneObjectWorld("o", {{0, 0, 0}, {9, 82, 1}}, {{0, 0, 0, 100001}}),
                              kShowCursor);
        ASSERT_TRUE(runner.started);
        runner.Frames(3);
        IO_OnKeyDown(82, 0, false); // R starts the rollback game
        runner.Frames(2);
        const bool changed = GR_Window_GetCursor() == -1 && GR_Window_GetMouseLocked() &&
                             g_ApplicationSurfaceWidth == 96 && Rollback::g_RollbackSession;
        runner.Stop();
        ASSERT_TRUE(changed) << "the first game changed what the second must not see";
    }
    const std::string code = ".code kwl_Object_o_Create_0\n" + Discard("random_set_seed", {5}) +
                             "    exit\n.code kwl_Object_o_Step_0\n    call display_get_gui_width 0\n"
                             "    push.v builtin.application_surface\n    call surface_get_width 1\n"
                             "    call random_get_seed 0\n"
                             "    call window_get_cursor 0\n    call window_mouse_get_locked 0\n" +
                             Say("state", 5) + "    exit\n";
    WindowedRunner runner(code, OneObjectWorld("o", {{0, 0, 0}, {3, 0, 1}}, {{0, 0, 0, 100001}}),
                          kShowCursor);
    ASSERT_TRUE(runner.started);
    runner.Frames(3);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_EQ(GR_Window_GetBaseWidth(), 160);
    const std::string out = runner.Stop();
    // The application surface is made at the first frame's end, at the game's own size.
    EXPECT_EQ(Count(out, "state"), 3u) << out;
    EXPECT_EQ(Count(out, "state 0 0 5 -1 160"), 1u) << out;
    EXPECT_EQ(Count(out, "state 0 0 5 160 160"), 2u) << out;
}

// A game that turns surface depth off, scales its textures, asks for texture messages and for a
// window size it ends before it gets leaves none of it to the next game of the process: that one's
// surfaces have depth, its textures their own size, its window is its own and no message is asked for.
TEST(WindowEvents, AGameStartedAfterAnotherInTheProcessHasSurfaceDepthAndNoPendingWindowSize) {
    {
        const std::string code = ".code kwl_Object_o_Create_0\n" + Discard("surface_depth_disable", {1}) +
                                 Discard("texture_global_scale", {4}) +
                                 Discard("texture_debug_messages", {1}) +
                                 "    exit\n.code kwl_Object_o_KeyPress_82\n" +
                                 Discard("window_set_size", {300, 200}) + "    exit\n";
        WindowedRunner runner(code, OneObjectWorld("o", {{0, 0, 0}, {9, 82, 1}}, {{0, 0, 0, 100001}}),
                              kShowCursor);
        ASSERT_TRUE(runner.started);
        runner.Frames(2);
        IO_OnKeyDown(82, 0, false); // R asks for the size in the game's last frame
        runner.Frames(1);
        const bool changed = !g_SurfaceDepthEnabled && g_PendingWindowWidth == 300 &&
                             g_TextureGlobalScale.load() == 4 && g_TextureDebugMessages;
        runner.Stop();
        ASSERT_TRUE(changed) << "the first game changed what the second must not see";
    }
    const std::string code = ".code kwl_Object_o_Step_0\n    call window_get_height 0\n"
                             "    call window_get_width 0\n    call surface_get_depth_disable 0\n" +
                             Say("state", 3) + "    exit\n";
    WindowedRunner runner(code, OneObjectWorld("o", {{3, 0, 0}}, {{0, 0, 0, 100001}}), kShowCursor);
    ASSERT_TRUE(runner.started);
    runner.Frames(3);
    EXPECT_EQ(g_TextureGlobalScale.load(), 1);
    EXPECT_FALSE(g_TextureDebugMessages);
    const std::string out = runner.Stop();
    EXPECT_EQ(Count(out, "state 0 160 120"), 3u) << out;
}

TEST(WindowEvents, TheShowCursorOptionAndTheDisplayDpiComeFromTheWindow) {
    for (bool show : {false, true}) {
        WindowedRunner runner(".code kwl_Object_o_Create_0\n    exit\n", OneObjectWorld("o", {}, {}),
                              show ? kShowCursor : 0);
        ASSERT_TRUE(runner.started);
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), show ? SDL_ENABLE : SDL_DISABLE);
        ASSERT_NE(g_InputPlatform.displayDpi, nullptr) << "the window shell answers the display's DPI";
        float x = 0, y = 0, sdlX = 96, sdlY = 96; // SDL's answer, 96 where the display gives none
        InputPlatform_DisplayDpi(&x, &y);
        SDL_GetDisplayDPI(0, nullptr, &sdlX, &sdlY);
        EXPECT_EQ(x, sdlX);
        EXPECT_EQ(y, sdlY);
        runner.Stop();
    }
}

// Joystick 1 pushed left with its first button held: Left and every button subtype while any
// button is held; nothing with -nodirectinput.
TEST(WindowEvents, LegacyJoystickEventsFollowTheFirstJoystick) {
    for (const char* options : {"", "-nodirectinput"}) {
        SCOPED_TRACE(options);
        const std::string code = ".code kwl_Object_o_Mouse_16\n" + Say("joystick left") + "    exit\n" +
                                 ".code kwl_Object_o_Mouse_17\n" + Say("joystick right") + "    exit\n" +
                                 ".code kwl_Object_o_Mouse_28\n" + Say("joystick button 8") + "    exit\n";
        WindowedRunner runner(code,
                              OneObjectWorld("o", {{6, 16, 0}, {6, 17, 1}, {6, 28, 2}}, {{0, 0, 0, 100001}}),
                              kShowCursor, options);
        ASSERT_TRUE(runner.started);
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        d.naxes = 2;
        d.nbuttons = 4;
        d.name = "Legacy stick";
        const int device = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(device, 0) << SDL_GetError();
        PumpMessages(); // the device arrives as the window's message
        runner.Frames(1);
        SDL_Joystick* j = SDL_JoystickOpen(device);
        SDL_JoystickSetVirtualAxis(j, 0, -32768);
        SDL_JoystickSetVirtualButton(j, 0, 1);
        runner.Frames(2);
        SDL_JoystickClose(j);
        SDL_JoystickDetachVirtual(device);
        PumpMessages();
        runner.Frames(1);
        const std::string out = runner.Stop();
        const bool legacy = options[0] == '\0';
        EXPECT_EQ(Count(out, "joystick left"), legacy ? 2u : 0u) << out;
        EXPECT_EQ(Count(out, "joystick button 8"), legacy ? 2u : 0u) << out;
        EXPECT_EQ(Count(out, "joystick right"), 0u) << out;
    }
}

} // namespace product_window_events_test
