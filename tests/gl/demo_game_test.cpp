// The demo game run by the runner's own start-up, frame loop and room drawing (each run in a child
// process of this test binary): headless frames read back and compared with the pictures the rooms
// should give, and one frame of a real window under Xvfb. Every captured frame is also written as a
// PNG file into the build folder (screenshots/) to be looked at.
#include "support/child_test.h"
#include <gtest/gtest.h>
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Body.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"
#include "demo_game.h"
#include "run_process.h"
#include "support/write_png.h"
#include <SDL.h>
#include <SDL_syswm.h>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef KILN_HAVE_X11
#include "support/xvfb_support.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace gl_demo_game_test {

using demo::kHeight;
using demo::kWidth;
using Picture = std::vector<uint32_t>;

std::map<int32_t, Picture> s_Frames; // frame number -> window read back
std::vector<int32_t> s_Wanted;
int32_t s_Frame = 0;
Picture s_Screenshot; // the real window, taken at the last wanted frame

// The application surface as the frames found it: in use, its size, the room's ground pixel on it.
struct SurfaceSeen {
    bool inUse = false, exists = false;
    int32_t width = 0, height = 0;
    uint32_t ground = 0;
};
std::map<int32_t, SurfaceSeen> s_Surface;
// Frames after which the game switches the application surface off (first) and on again (second).
int32_t s_SurfaceOff = -1, s_SurfaceOn = -1;

void CallSurfaceEnable(double on) {
    int32_t index = -1;
    TRoutine routine = nullptr;
    if (!FindFunctionIndex("application_surface_enable", &index)) return;
    GetBuiltinFunction(index, nullptr, &routine, nullptr);
    RValue result, arg;
    InitReal(&result, 0);
    InitReal(&arg, on);
    routine(result, nullptr, nullptr, 1, &arg);
}

void SeeSurface() {
    SurfaceSeen seen;
    seen.inUse = g_AppSurface.inUse;
    seen.exists = GR_Surface_Exists(g_AppSurface.id);
    if (seen.exists) {
        seen.width = GR_Surface_GetWidth(g_AppSurface.id);
        seen.height = GR_Surface_GetHeight(g_AppSurface.id);
        if (uint8_t* px = ReadBackTexture(GR_Texture_GetGPUTexture(GR_Surface_GetTexture(g_AppSurface.id)), 5,
                                          220, 1, 1)) {
            memcpy(&seen.ground, px, 4);
            MemFree(px);
        }
    }
    s_Surface[s_Frame] = seen;
}

Picture ReadWindow() {
    Picture p(static_cast<size_t>(kWidth) * kHeight, 0);
    if (uint8_t* px = ReadBackScreen(0, 0, kWidth, kHeight, nullptr)) {
        memcpy(p.data(), px, p.size() * 4);
        MemFree(px);
    }
    return p;
}

#ifdef KILN_HAVE_X11
// What the X server shows of the window: the frame presented last.
Picture GrabWindow() {
    Picture p;
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!g_MainWindow || !SDL_GetWindowWMInfo(g_MainWindow, &wm) || wm.subsystem != SDL_SYSWM_X11) return p;
    ::Display* x = XOpenDisplay(getenv("DISPLAY"));
    if (!x) return p;
    XSync(x, False);
    if (XImage* image = XGetImage(x, wm.info.x11.window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap)) {
        p.resize(static_cast<size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int xx = 0; xx < kWidth; ++xx) {
                unsigned long v = XGetPixel(image, xx, y);
                p[static_cast<size_t>(y) * kWidth + xx] =
                    demo::Rgba((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            }
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return p;
}
#endif

void CaptureFrame() {
    Batch_Flush();
    ++s_Frame;
    for (int32_t f : s_Wanted)
        if (f == s_Frame) {
            s_Frames[f] = ReadWindow();
            SeeSurface();
        }
    if (s_Frame == s_SurfaceOff) CallSurfaceEnable(0);
    if (s_Frame == s_SurfaceOn) CallSurfaceEnable(1);
#ifdef KILN_HAVE_X11
    // The window shows the frame before this one; the scene is still by then.
    if (getenv("DISPLAY") && !s_Wanted.empty() && s_Frame == s_Wanted.back()) s_Screenshot = GrabWindow();
#endif
}

std::string ScreenshotDir() {
    std::string dir = test_support::ScreenshotDir();
    return dir;
}

// Runs the demo through RunnerMain for `frames` frames, capturing the wanted ones.
int RunDemo(int32_t frames, const std::vector<std::string>& extraArgs, std::string* out) {
    std::string game = demo::WriteDataFile();
    demo::LinkCompiledCode();
    g_GraphicsHooks.overlayDraw = CaptureFrame;
    g_FrameBodyHooks.drawRoom = nullptr;
    s_Frame = 0;
    setenv("KILNWORKS_TEST_FRAME_LIMIT", std::to_string(frames).c_str(), 1);
    InstallWindowShell();
    std::string line = "runner -game " + game;
    for (const std::string& a : extraArgs)
        line += " " + a;
    testing::internal::CaptureStdout();
    int code = RunnerMain(line.c_str(), "/nonexistent/runner");
    *out = testing::internal::GetCapturedStdout();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_GraphicsHooks.overlayDraw = nullptr;
    demo::UnlinkCompiledCode();
    return code;
}

uint32_t At(const Picture& p, int x, int y) {
    return p[static_cast<size_t>(y) * kWidth + x];
}

// The columns of row y whose pixel is the colour: first and last, or (-1, -1).
std::pair<int, int> Span(const Picture& p, int y, uint32_t colour, int from = 0, int to = kWidth) {
    int first = -1, last = -1;
    for (int x = from; x < to; ++x)
        if (At(p, x, y) == colour) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

// White-ish text pixels inside the rectangle.
int TextPixels(const Picture& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint32_t c = At(p, x, y);
            if ((c & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 && ((c >> 16) & 0xFF) > 200) ++n;
        }
    return n;
}

TEST(DemoGame, HeadlessFramesShowBothRoomsAndTheMovingPlayer) {
    if (!test_support::InChildTest("KILN_DEMO_CHILD", {"SDL_VIDEODRIVER=offscreen"})) return;
    s_Wanted = {3, 6, 11, 12, 40};
    s_SurfaceOff = 10;
    s_SurfaceOn = 11;
    std::string input = demo::WriteRightArrowPlayback(60), out;
    ASSERT_EQ(RunDemo(40, {"-playback", input}, &out), 0) << out;
    ASSERT_EQ(s_Frames.size(), 5u) << out;
    std::string dir = ScreenshotDir();
    for (auto& [f, p] : s_Frames)
        test_support::WritePng(dir + "/demo_frame" + std::to_string(f) + ".png", p, kWidth, kHeight);

    // Room A through two views: view 0 (left half) shows room x 0..160, view 1 room x 320..480.
    const Picture& a = s_Frames[3];
    EXPECT_EQ(At(a, 5, 100), demo::kSkyA) << "the background layer's colour";
    EXPECT_EQ(At(a, 5, 220), demo::kStone) << "the tilemap's ground, left view";
    EXPECT_EQ(At(a, 300, 230), demo::kStone) << "the tilemap's ground, right view";
    EXPECT_EQ(At(a, 170, 200), demo::kWater) << "water from room x 320, only in the right view";
    EXPECT_EQ(At(a, 100, 200), demo::kSkyA);
    EXPECT_EQ(At(a, 70, 180), demo::kLeaves) << "the tree sprite at room x 64";
    EXPECT_EQ(At(a, 200, 180), demo::kLeaves) << "the tree at room x 352, through view 1";
    EXPECT_GT(TextPixels(a, 0, 0, 80, 24), 10) << "the GUI text";
    EXPECT_EQ(TextPixels(a, 100, 40, 320, 160), 0);
    // The player (16 wide, centred on its x) moves kStep a frame while the arrow is held.
    std::pair<int, int> p3 = Span(a, demo::kPlayerY, demo::kPlayer, 0, 160);
    std::pair<int, int> p6 = Span(s_Frames[6], demo::kPlayerY, demo::kPlayer, 0, 160);
    EXPECT_EQ(p3.second - p3.first, 15);
    EXPECT_GT(p3.first, demo::kPlayerStartX - 8);
    EXPECT_EQ(p6.first - p3.first, 3 * demo::kStep);

    // The room is drawn into the application surface, which is drawn onto the window; switched off
    // for a frame it is freed and the room goes straight to the window, and it comes back the same.
    EXPECT_TRUE(s_Surface[3].inUse);
    EXPECT_EQ(s_Surface[3].width, kWidth);
    EXPECT_EQ(s_Surface[3].height, kHeight);
    EXPECT_EQ(s_Surface[3].ground, demo::kStone);
    EXPECT_FALSE(s_Surface[11].inUse);
    EXPECT_FALSE(s_Surface[11].exists);
    EXPECT_EQ(At(s_Frames[11], 5, 220), demo::kStone);
    EXPECT_TRUE(s_Surface[12].inUse);
    EXPECT_EQ(s_Surface[12].width, kWidth);
    EXPECT_EQ(s_Surface[12].ground, demo::kStone);

    // Room B: no views, its own sky, ground and tree; the player starts again and walks on.
    const Picture& b = s_Frames[40];
    EXPECT_EQ(At(b, 5, 100), demo::kSkyB);
    EXPECT_EQ(At(b, 5, 230), demo::kStone);
    EXPECT_EQ(At(b, 245, 180), demo::kLeaves);
    EXPECT_GT(TextPixels(b, 0, 0, 80, 24), 10);
    std::pair<int, int> pb = Span(b, demo::kPlayerY, demo::kPlayer);
    EXPECT_EQ(pb.second - pb.first, 15);
    EXPECT_GT(pb.first, demo::kPlayerStartX);
}

TEST(DemoGame, RealWindowUnderXvfbShowsWhatReadBackShows) {
#ifndef KILN_HAVE_X11
    GTEST_SKIP() << "built without X11";
#else
    if (!getenv("KILN_DEMO_CHILD")) {
        xvfb::Server server(kWidth, kHeight);
        if (!server.Ready()) GTEST_SKIP() << server.Failure();
        test_support::InChildTest("KILN_DEMO_CHILD", {"SDL_VIDEODRIVER=x11", "DISPLAY=" + server.Display()});
        return;
    }
    s_Wanted = {8};
    std::string out;
    ASSERT_EQ(RunDemo(8, {}, &out), 0) << out;
    ASSERT_EQ(s_Frames.count(8), 1u);
    ASSERT_EQ(s_Screenshot.size(), s_Frames[8].size()) << "no picture of the window";
    std::string dir = ScreenshotDir();
    test_support::WritePng(dir + "/demo_window.png", s_Screenshot, kWidth, kHeight);
    int differing = 0;
    for (size_t i = 0; i < s_Screenshot.size(); ++i)
        if ((s_Screenshot[i] & 0xFFFFFF) != (s_Frames[8][i] & 0xFFFFFF)) ++differing;
    EXPECT_EQ(differing, 0) << "pictures in " << dir;
    EXPECT_EQ(At(s_Screenshot, 5, 220), demo::kStone);
    EXPECT_EQ(At(s_Screenshot, 170, 200), demo::kWater);
#endif
}

} // namespace gl_demo_game_test
