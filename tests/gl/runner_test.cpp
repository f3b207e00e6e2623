// The runner's own start-up and frame loop on a builder-made game: the window, the OpenGL device,
// frames drawn into the window target and presented.
#include "kiln_test_paths.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Run/Run_Body.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/GameData.h"
#include "run_process.h"
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace gl_runner_test {

// Builds a 96 x 64 game in memory and writes it to disk, because the runner takes its game as a
// path on the command line. The returned path is what the tests pass after -game or -exit.
std::string WriteGame(const char* name) {
    kiln::GameDescription g;
    g.name = "GLRunner";
    g.width = 96;
    g.height = 64;
    std::vector<uint8_t> bytes = kiln::BuildDataFile(g);
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal. Each call gets a directory of its own, so games written by
    // different tests cannot overwrite one another.
    char dir[] = "/tmp/kiln_gl_XXXXXX";
    std::string path = std::string(mkdtemp(dir)) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

// What one DrawFrame call saw. The values are stored during the run and checked after RunnerMain
// returns, when the device no longer exists.
struct FrameRecord {
    int32_t presentsBefore;
    // The pixel read back XOR the colour drawn, not a colour itself: 0 means an exact match.
    uint32_t pixel;
    bool deviceIsOpenGL;
};
// Doubles as the frame counter, since DrawFrame takes its colour from the size. A test has to
// clear it before it starts the runner.
std::vector<FrameRecord> s_Frames;

// Stands in for the room's drawing: a rectangle whose colour follows the frame.
void DrawFrame() {
    // Frames 0 to 4 get 0, 40, 80, 120 and 160 in the low byte, so a picture left over from the
    // frame before would not match. The mask wraps later ones: frame 7 gives 280, stored as 24.
    uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(s_Frames.size() * 40) & 0xFF);
    Graphics_Clear(0xFF202020u, 1.0f, 1);
    struct V {
        float x, y, z;
        uint32_t c;
    };
    if (V* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRISTRIP, nullptr, VERTEX_FORMAT_COLOURED, 4))) {
        v[0] = {10, 10, 0, colour};
        v[1] = {30, 10, 0, colour};
        v[2] = {10, 30, 0, colour};
        v[3] = {30, 30, 0, colour};
    }
    uint8_t* px = ReadBackScreen(20, 20, 1, 1, nullptr);
    // If no pixel comes back the word stays 0, and the XOR with a colour whose top byte is 0xFF is
    // then nonzero, so the frame counts as a mismatch.
    uint32_t word = 0;
    if (px) memcpy(&word, px, 4);
    MemFree(px);
    s_Frames.push_back(
        {g_Display.presentCount, word ^ colour, strncmp(g_GraphicsDevice->Description(), "OpenGL", 6) == 0});
}

TEST(RunnerGraphics, TheRunnerDrawsIntoItsWindowTargetAndPresentsEveryFrame) {
    // The last argument 0 keeps a video driver already chosen in the environment; the frame limit
    // below is overwritten with 1 because the checks depend on its value.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string game = WriteGame("frames.win");
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "5", 1);
    InstallWindowShell();
    // The hook is set before start-up runs, and the five expected records depend on start-up
    // leaving it in place.
    g_FrameBodyHooks.drawRoom = DrawFrame;
    s_Frames.clear();
    testing::internal::CaptureStdout();
    int code = RunnerMain(("runner -game " + game).c_str(), "/nonexistent/runner");
    std::string out = testing::internal::GetCapturedStdout();
    // The environment and the hooks belong to the whole test process, so both are put back before
    // any check can leave the test early.
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_FrameBodyHooks.drawRoom = nullptr;
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(out.find("###game_end###0") != std::string::npos) << out;
    ASSERT_EQ(s_Frames.size(), 5u) << "the test frame limit: five frames, the last ends the game";
    for (size_t i = 0; i < s_Frames.size(); ++i) {
        EXPECT_TRUE(s_Frames[i].deviceIsOpenGL);
        EXPECT_EQ(s_Frames[i].pixel, 0u) << "frame " << i << " reads back what it drew";
        EXPECT_EQ(s_Frames[i].presentsBefore, static_cast<int32_t>(i)) << "one present a frame";
    }
    EXPECT_EQ(g_GraphicsDevice, nullptr) << "shut down with the game";
}

// A game that hands over to another in the same process (-exit): the second game counts its own
// frames, so the test frame limit gives each game its five.
TEST(RunnerGraphics, AGameStartedAfterAnotherInTheProcessRunsItsOwnFrames) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const std::string first = WriteGame("first.win"), second = WriteGame("second.win");
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "5", 1);
    InstallWindowShell();
    g_FrameBodyHooks.drawRoom = DrawFrame;
    // Cleared once for both games: the records of the second follow those of the first, which
    // makes 5 + 5 = 10.
    s_Frames.clear();
    testing::internal::CaptureStdout();
    int code = RunnerMain(("runner -game " + first + " -exit " + second).c_str(), "/nonexistent/runner");
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_FrameBodyHooks.drawRoom = nullptr;
    EXPECT_EQ(code, 0) << out;
    const size_t end = out.find("###game_end###0");
    // This has to stop the test on failure: npos + 1 wraps to 0, and the search for the second
    // marker would start again from the beginning.
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_NE(out.find("###game_end###0", end + 1), std::string::npos) << "both games ended\n" << out;
    EXPECT_EQ(s_Frames.size(), 10u) << out;
}

// Runs the runner executable itself, with the environment given to the child alone, and reads the
// order of the start-up steps from its debug log: graphics initialisation, then the chosen device,
// then the first frame.
TEST(RunnerGraphics, TheRunnerProcessStartsTheOpenGLDevice) {
    std::string game = WriteGame("process.win");
    std::string log = game + ".log";
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", game, "-debugoutput", log},
                                 {"SDL_VIDEODRIVER=offscreen", "KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("###game_end###0"), std::string::npos) << r.out;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string startup = text.str();
    size_t init = startup.find("GR_D3D_Init()");
    size_t device = startup.find("OpenGL: Using ");
    ASSERT_NE(init, std::string::npos) << startup;
    ASSERT_NE(device, std::string::npos) << startup;
    EXPECT_LT(init, device);
    EXPECT_LT(device, startup.find("Start Frame"));
}

// The driver name matches no SDL video driver, so opening a display would fail. Reaching the main
// loop and exiting with 0 shows that -headless does not depend on one. No frame limit is passed
// here.
TEST(RunnerGraphics, AHeadlessRunNeedsNoDisplay) {
    std::string game = WriteGame("headless.win");
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", game, "-headless"}, {"SDL_VIDEODRIVER=nothing"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Entering main loop."), std::string::npos) << r.out;
}

TEST(RunnerGraphics, AFailedDeviceEndsStartUpWithCodeOne) {
    std::string game = WriteGame("nodevice.win");
    // A video driver that gives no OpenGL context: the window may open, the device cannot.
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", game},
                                 {"SDL_VIDEODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(r.code, 1) << r.out;
    // The exit code alone would not tell when the run failed; the absent message shows that it
    // stopped before the main loop.
    EXPECT_EQ(r.out.find("Entering main loop."), std::string::npos) << r.out;
}

} // namespace gl_runner_test
