// The runner as shipped opens the developer overlay from a game and draws it through its own batch.
#include <unistd.h>
#include "kiln_test_paths.h"
#include "run_process.h"
#include "startup/one_object_game.h"
#include <gtest/gtest.h>

namespace {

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

} // namespace

namespace {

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

} // namespace
