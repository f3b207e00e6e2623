// The overlay's windows over a running game, drawn by the runner's own start-up and frame loop on a
// real OpenGL context: one window at a time, read back at the end of its frame and written as a
// screenshot to be looked at.
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Run/Run_CommandLine.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"
#include "startup/one_object_game.h"
#include "support/child_test.h"
#include "support/write_png.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace devtools_overlay_screenshot_test {

constexpr int32_t kW = 640, kH = 480;

struct Shot {
    const char* name;
    uint32_t bit;
};
const Shot kShots[] = {
    {"fps", 0x2}, {"audio", 0x10}, {"memory", 0x200}, {"texture", 0x400}, {"views", 0x100}};
constexpr int kFramesPerShot = 8; // the FPS window waits five frames before it draws
int s_Frame = 0;
std::vector<std::vector<uint32_t>> s_Shots;

// The end of each frame: the overlay with this shot's window alone, read back on the shot's last frame.
void DrawAndRead() {
    const int shot = s_Frame / kFramesPerShot;
    if (shot < static_cast<int>(std::size(kShots)))
        g_RunnerOptions.overlayFlags = kOverlayOpenBit | kShots[shot].bit;
    DebugOverlay_Draw();
    if (shot < static_cast<int>(std::size(kShots)) && s_Frame % kFramesPerShot == kFramesPerShot - 1) {
        Batch_Flush();
        uint8_t* px = ReadBackScreen(0, 0, kW, kH, nullptr);
        std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
        if (px) memcpy(frame.data(), px, frame.size() * 4);
        MemFree(px);
        s_Shots.push_back(std::move(frame));
    }
    ++s_Frame;
}

std::string WriteGame() {
    // A view with a few controls over a global, made by the game's Create event.
    const std::string source = ".code kwl_Object_oShot_Create_0\n"
                               "push.d 1\nconv.d.v\npush.s \"Tuning\"\nconv.s.v\ncall dbg_view 2\npopz.v\n"
                               "push.s \"Car\"\nconv.s.v\ncall dbg_section 1\npopz.v\n"
                               "push.s \"plain words\"\nconv.s.v\ncall dbg_text 1\npopz.v\n"
                               "exit\n"
                               ".code kwl_Object_oShot_Step_0\nexit\n";
    std::string error;
    kiln::AsmProgram program;
    if (!kiln::Assemble(source, program, error)) return "";
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "OverlayShots";
    game.width = kW;
    game.height = kH;
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = "oShot";
    object.events = {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{3, 0, 1}};
    kiln::RoomDesc room;
    room.name = "rShot";
    room.width = kW;
    room.height = kH;
    room.colour = 0x406020;
    room.instances = {{16, 16, 0, 100001}};
    world.objects = {object};
    world.rooms = {room};
    return startup_test::WriteFile("overlay_shots.win", kiln::BuildAssembledDataFile(game, world, strings));
}

// Pixels of the dark style's window background (about 0.06 grey) or title bar (blue), that the game's
// green room colour does not have.
int OverlayPixels(const std::vector<uint32_t>& f) {
    int n = 0;
    for (uint32_t p : f) {
        const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
        if ((r < 40 && g < 40 && b < 40) || (b > r + 40 && b > g)) ++n;
    }
    return n;
}

TEST(OverlayScreenshots, EveryWindowOverARunningGame) {
    if (!test_support::InChildTest("KILN_OVERLAY_SHOT_CHILD", {"SDL_VIDEODRIVER=offscreen"})) return;
    std::string game = WriteGame();
    ASSERT_FALSE(game.empty());
    g_GraphicsHooks.overlayDraw = DrawAndRead;
    setenv("KILNWORKS_TEST_FRAME_LIMIT", std::to_string(kFramesPerShot * std::size(kShots) + 1).c_str(), 1);
    InstallWindowShell();
    testing::internal::CaptureStdout();
    int code = RunnerMain(("runner -game " + game).c_str(), "/nonexistent/runner");
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_GraphicsHooks.overlayDraw = nullptr;
    unlink(game.c_str());
    EXPECT_EQ(code, 0) << out;
    ASSERT_EQ(s_Shots.size(), std::size(kShots)) << out;
    for (size_t i = 0; i < s_Shots.size(); ++i) {
        test_support::WritePng(test_support::ScreenshotDir() + "/overlay_" + kShots[i].name + ".png",
                               s_Shots[i], kW, kH);
        // The window covers a good part of the picture (the menu bar alone is a thin strip).
        EXPECT_GT(OverlayPixels(s_Shots[i]), kW * 60) << kShots[i].name;
    }
}

} // namespace devtools_overlay_screenshot_test
