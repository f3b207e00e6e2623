// A real window under an X server (Xvfb): what the runner presents is what read-back shows. Both
// pictures are written as PNG files into the build folder (screenshots/) to be looked at.
#include "gl_fixture.h"
#include <SDL.h>
#include <SDL_syswm.h>
#include <cerrno>
#include <csignal>
#include "support/write_png.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef KILN_HAVE_X11
#include "support/xvfb_support.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

using namespace gl_test;

// SDL's X11 driver opens a D-Bus connection whose library keeps a buffer to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name, hence the C linkage. The pattern hides only
    // leaks whose stack passes through that library; others are still reported.
    return "leak:libdbus-1.so\n";
}

namespace {

// Two triangles that share the diagonal from (x1, y0) to (x0, y1). With whole-number corners the
// right and bottom edges are exclusive: x from 4 to 28 fills pixels 4 to 27.
void Rect(float x0, float y0, float x1, float y1, uint32_t colour) {
    auto* v =
        static_cast<ColouredVertex*>(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 6));
    const ColouredVertex q[6] = {{x0, y0, 0, colour}, {x1, y0, 0, colour}, {x0, y1, 0, colour},
                                 {x1, y0, 0, colour}, {x1, y1, 0, colour}, {x0, y1, 0, colour}};
    memcpy(v, q, sizeof q);
}

// Both halves of the test draw this same picture, so the scaled window can be compared with an
// unscaled read-back.
void DrawPattern(GPUTexture* gradient) {
    Graphics_Clear(Rgba(30, 30, 60), 1.0f, 3);
    Rect(4, 4, 28, 20, Rgba(255, 0, 0));
    Rect(36, 4, 60, 20, Rgba(0, 255, 0));
    Rect(4, 28, 28, 44, Rgba(0, 0, 255));
    // A texture drawn 1:1, rows top first.
    struct V {
        // The vertices are written straight into batch memory, so the field order matters: texture
        // coordinates and colour come before the position here, while coloured vertices begin with
        // the position.
        float u, v;
        uint32_t c;
        float x, y, z;
    };
    V* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRISTRIP, gradient, VERTEX_FORMAT_TEXTURED, 4));
    v[0] = {0, 0, 0xFFFFFFFFu, 36, 28, 0};
    v[1] = {1, 0, 0xFFFFFFFFu, 52, 28, 0};
    v[2] = {0, 1, 0xFFFFFFFFu, 36, 44, 0};
    v[3] = {1, 1, 0xFFFFFFFFu, 52, 44, 0};
}

} // namespace

TEST(RealWindow, AScreenshotOfTheWindowShowsWhatReadBackShows) {
#ifndef KILN_HAVE_X11
    GTEST_SKIP() << "built without X11";
#else
    xvfb::Server server(320, 240);
    // Without a running X server there is nothing to compare, so the test is skipped and does not
    // fail.
    if (!server.Ready()) GTEST_SKIP() << server.Failure();
    // Both variables are overwritten, and before the window is created, so that SDL connects to
    // this server and not to a desktop the developer is using.
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const int w = GLTest::kWidth, h = GLTest::kHeight;
    MarkMainThread();
    // RunnerMain is not used here, so the test fills in the header, client size and frame timing
    // itself before creating the window and the device.
    g_GameHeader = GameDataHeader{};
    g_GameHeader.gameName = "Screenshot";
    g_GameHeader.optionFlags = DISPLAY_SHOW_ONCE;
    g_pSharedBlock->clientWidth = w;
    g_pSharedBlock->clientHeight = h;
    g_FrameTiming = FrameTiming{};
    g_FrameTiming.timingMethod = 2;
    InstallWindowShell();
    // The window comes first because the device is created on its native handle.
    ASSERT_TRUE(g_RunnerWindowHooks.create(w, h)) << SDL_GetError();
    ASSERT_TRUE(GR_D3D_Init(g_RunnerWindowHooks.nativeWindow(), w, h, DISPLAY_SHOW_ONCE));
    std::string description = g_GraphicsDevice->Description();
    EXPECT_EQ(description.rfind("OpenGL", 0), 0u);

    uint32_t texels[16 * 16];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texels[y * 16 + x] = Rgba(x * 16, y * 16, 128);
    GPUTexture* gradient =
        GPUTexture_CreateFromPixels(texels, sizeof texels, 16, 16, nullptr, SURFACE_RGBA8UNORM);
    // Without interpolation each gradient pixel is exactly one texel's colour, which the exact
    // comparisons below need.
    Graphics_SetTextureInterpolation(false);
    std::vector<uint32_t> readBack;
    for (int frame = 0; frame < 3; ++frame) { // the window is shown by the first present
        Start_Frame();
        g_RenderStateManager.FlushAll();
        DrawPattern(gradient);
        // Read after drawing and before End_Frame presents. Every frame draws the same picture, so
        // the last read-back can be compared with the window afterwards.
        readBack = GLTest::Screen();
        End_Frame(true);
        PumpMessages();
        SDL_Delay(50);
    }
    EXPECT_TRUE(WindowVisible);

    SDL_SysWMinfo wm;
    // SDL requires the caller to fill in the version before the query, which otherwise fails.
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(g_MainWindow, &wm));
    // The info member is a union; its x11 part, used by grab, is valid only for this subsystem.
    ASSERT_EQ(wm.subsystem, SDL_SYSWM_X11);
    ::Display* x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    // Reads the window's top left gw x gh pixels over the test's own X connection; window ids are
    // valid across the server's clients. If no image comes back the result is all zeros, which
    // cannot match a picture cleared to (30, 30, 60).
    auto grab = [&](int gw, int gh) {
        XSync(x, False);
        std::vector<uint32_t> shot(static_cast<size_t>(gw) * gh);
        XImage* image = XGetImage(x, wm.info.x11.window, 0, 0, gw, gh, AllPlanes, ZPixmap);
        if (!image) return shot;
        for (int y = 0; y < gh; ++y)
            for (int xx = 0; xx < gw; ++xx) {
                unsigned long p = XGetPixel(image, xx, y);
                shot[static_cast<size_t>(y) * gw + xx] =
                    Rgba((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); // the window has no alpha
            }
        XDestroyImage(image);
        return shot;
    };
    std::vector<uint32_t> screenshot = grab(w, h);

    std::string dir = test_support::ScreenshotDir();
    // Saved before the comparison, so the pictures are there to look at when it fails.
    test_support::WritePng(dir + "/window_readback.png", readBack, w, h);
    test_support::WritePng(dir + "/window_screenshot.png", screenshot, w, h);
    int differing = 0;
    // The mask leaves out the top byte, alpha, which the window does not have.
    for (size_t i = 0; i < screenshot.size(); ++i)
        if ((readBack[i] & 0xFFFFFF) != (screenshot[i] & 0xFFFFFF)) ++differing;
    EXPECT_EQ(differing, 0) << "pictures in " << dir;
    EXPECT_EQ(screenshot[5 * w + 5], Rgba(255, 0, 0)) << "red at the top left";
    // The gradient starts at (36, 28), so texel (2, 3) is at window pixel (38, 31), with red 2 *
    // 16 = 32 and green 3 * 16 = 48.
    EXPECT_EQ(screenshot[(28 + 3) * w + 36 + 2], Rgba(32, 48, 128)) << "the gradient's texel (2, 3)";

    // A window twice the picture's size: each window pixel shows the picture's nearest texel.
    SDL_SetWindowSize(g_MainWindow, 2 * w, 2 * h);
    for (int frame = 0; frame < 3; ++frame) {
        // Messages are pumped before drawing here, so that the resize can be handled before the
        // next frame is presented.
        PumpMessages();
        SDL_Delay(50);
        Start_Frame();
        g_RenderStateManager.FlushAll();
        DrawPattern(gradient);
        readBack = GLTest::Screen();
        End_Frame(true);
    }
    int drawableW = 0, drawableH = 0;
    SDL_GL_GetDrawableSize(g_MainWindow, &drawableW, &drawableH);
    EXPECT_EQ(drawableW, 2 * w);
    EXPECT_EQ(drawableH, 2 * h);
    const std::vector<uint32_t> scaled = grab(2 * w, 2 * h);
    test_support::WritePng(dir + "/window_screenshot_scaled.png", scaled, 2 * w, 2 * h);
    differing = 0;
    // The read-back keeps the size w x h, so halving the window coordinates finds the source
    // pixel: columns 10 and 11 both have to show picture column 5.
    for (int y = 0; y < 2 * h; ++y)
        for (int xx = 0; xx < 2 * w; ++xx)
            differing += (scaled[static_cast<size_t>(y) * 2 * w + xx] & 0xFFFFFF) !=
                         (readBack[static_cast<size_t>(y / 2) * w + xx / 2] & 0xFFFFFF);
    EXPECT_EQ(differing, 0) << "pictures in " << dir;
    XCloseDisplay(x);

    // Released in reverse order of creation: the texture while its device exists, then the device,
    // then the window it was created on.
    GPUTexture_Free(gradient);
    Graphics_Shutdown();
    g_RunnerWindowHooks.destroy();
#endif
}
