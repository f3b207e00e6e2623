// The runner as shipped opens the developer overlay from a game and draws it through its own batch.
#include <unistd.h>
#include "kiln_test_paths.h"
#include "run_process.h"
#include "startup/one_object_game.h"
#include <gtest/gtest.h>

namespace devtools_overlay_process_test {

TEST(OverlayProcess, ShowDebugOverlayOpensItInTheRunner) {
    const std::string source = ".code kwl_Object_oOverlay_Create_0\n"
                               "push.d 1\nconv.d.v\ncall show_debug_overlay 1\npopz.v\n"
                               "call is_debug_overlay_open 0\npush.s \"open={0}\"\nconv.s.v\ncall "
                               "show_debug_message 2\npopz.v\nexit\n"
                               ".code kwl_Object_oOverlay_Step_0\n"
                               "call is_mouse_over_debug_overlay 0\npush.s \"mouse={0}\"\nconv.s.v\ncall "
                               "show_debug_message 2\npopz.v\n"
                               "call is_keyboard_used_debug_overlay 0\npush.s \"keys={0}\"\nconv.s.v\ncall "
                               "show_debug_message 2\npopz.v\n"
                               "exit\n";
    std::string error;
    std::string file =
        startup_test::OneObjectGameFile("overlay.win", "OverlayGame", "oOverlay", "rMain", source, &error);
    ASSERT_FALSE(file.empty()) << error;
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=10"});
    unlink(file.c_str());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("open=1"), std::string::npos) << r.out;
    // The mouse sits outside every overlay window: the game keeps its input.
    EXPECT_NE(r.out.find("mouse=0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("keys=0"), std::string::npos) << r.out;
}

} // namespace devtools_overlay_process_test

namespace devtools_overlay_process_test {

// A game that builds a debug view opens the overlay on it, and the runner draws it every frame.
TEST(OverlayProcess, DebugViewFromAGameOpensTheOverlay) {
    const std::string source = ".code kwl_Object_oView_Create_0\n"
                               "push.d 1\nconv.d.v\npush.s \"Tuning\"\nconv.s.v\ncall dbg_view 2\npopz.v\n"
                               "push.s \"hello\"\nconv.s.v\ncall dbg_text 1\npopz.v\n"
                               "call is_debug_overlay_open 0\npush.s \"open={0}\"\nconv.s.v\ncall "
                               "show_debug_message 2\npopz.v\nexit\n";
    std::string error;
    std::string file =
        startup_test::OneObjectGameFile("dbgview.win", "ViewGame", "oView", "rMain", source, &error);
    ASSERT_FALSE(file.empty()) << error;
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=10"});
    unlink(file.c_str());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("open=1"), std::string::npos) << r.out;
}

} // namespace devtools_overlay_process_test

#include "support/write_png.h"
#include "support/xvfb_support.h"
#include <csignal>
#include <sys/wait.h>

namespace devtools_overlay_process_test {

// The overlay over a running game in a real window: the runner, started as a user starts it on an X server
// of the test's own, opens the overlay and a debug view; the screen shows ImGui's window title bars.
TEST(OverlayProcess, TheOverlayOverARunningGameInARealWindowUnderXvfb) {
#ifndef KILN_HAVE_X11
    GTEST_SKIP() << "built without X11";
#else
    const int w = 1280, h = 720;
    xvfb::Server server(w, h);
    if (!server.Ready()) GTEST_SKIP() << server.Failure();
    const std::string source = ".code kwl_Object_oView_Create_0\n"
                               "push.d 1\nconv.d.v\ncall show_debug_overlay 1\npopz.v\n"
                               "push.d 1\nconv.d.v\npush.s \"Tuning\"\nconv.s.v\ncall dbg_view 2\npopz.v\n"
                               "push.s \"hello from the game\"\nconv.s.v\ncall dbg_text 1\npopz.v\nexit\n";
    std::string error;
    std::string file =
        startup_test::OneObjectGameFile("overlay_x.win", "OverlayX", "oView", "rMain", source, &error);
    ASSERT_FALSE(file.empty()) << error;
    const pid_t runner = server.StartRunner(KILN_BINARY_DIR "/runner", {"-game", file}, 100000);
    // ImGui's blue of an open header (the view's section) over its dark window: nothing else on the
    // screen is blue.
    auto titles = [](const std::vector<uint32_t>& shot) {
        int n = 0;
        for (uint32_t p : shot) {
            const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
            n += b > 60 && b >= r + 40 && g > r;
        }
        return n;
    };
    std::vector<uint32_t> shot;
    int bars = 0;
    for (int attempt = 0; attempt < 240 && bars < 1000; ++attempt) {
        usleep(50000);
        server.Grab(shot);
        bars = titles(shot);
    }
    kill(runner, SIGTERM);
    int status = 0;
    waitpid(runner, &status, 0);
    unlink(file.c_str());
    ASSERT_EQ(shot.size(), static_cast<size_t>(w) * h);
    const std::string png = test_support::ScreenshotDir() + "/overlay_xvfb.png";
    test_support::WritePng(png, shot, w, h);
    EXPECT_GE(bars, 1000) << "no overlay window on the screen; picture in " << png;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the runner stops cleanly on SIGTERM: " << status;
#endif
}

} // namespace devtools_overlay_process_test
