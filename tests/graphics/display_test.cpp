// The display on the recording device: start-up, the frame bracket and present, pacing, size
// changes through the resize countdown, device loss and the failure reports.
#include "Platform/Timing.h"
#include "graphics_fixture.h"

using namespace graphics_test;

namespace {

// Drives the display through whole frames and reads the outcome from the recording device's log,
// its counters and the shared display state. The fixture has already started a 64 x 48 display and
// emptied the log, so a test sees only the calls it causes itself. Start-up tests shut that
// display down first, and tests that lose the device must fetch the new one from s_NextDevice, as
// the factory stores each device it makes there. Frame timing and window hooks are globals that
// the tests set by hand to reach a given state without waiting for it.
class DisplayTest : public GraphicsTest {};

TEST_F(DisplayTest, StartUpMakesTheTargetsAndClearsThem) {
    Graphics_Shutdown();
    // The old device went with the shutdown; the pointer is set again once the factory has run
    // inside GR_D3D_Init.
    device = nullptr;
    g_pSharedBlock->clientWidth = 100; // the screen size is bounded by the client size
    ASSERT_TRUE(GR_D3D_Init(this, 200, 40, DISPLAY_VSYNC | DISPLAY_INTERPOLATE | DISPLAY_KEEP_ASPECT));
    device = s_NextDevice;
    ASSERT_NE(g_WindowTarget, nullptr);
    // The target keeps the requested 200 although the client area is only 100 wide.
    EXPECT_EQ(g_WindowTarget->width, 200);
    EXPECT_EQ(g_WindowTarget->height, 40);
    EXPECT_NE(g_StageWhiteTexture, nullptr);
    ASSERT_NE(Graphics_GetWhiteTexture(), nullptr);
    EXPECT_EQ(Graphics_GetWhiteTexture()->width, 1);
    EXPECT_TRUE(g_FrameTiming.syncRequested);
    EXPECT_TRUE(Graphics_GetTextureInterpolation());
    EXPECT_TRUE(g_Display.keepAspect);
    EXPECT_EQ(g_RenderStateManager.GetState(RS_ALPHABLENDENABLE), 1u);
    // Bit n stands for n samples, so 2 and 4 samples give 4 + 16 = 20.
    EXPECT_EQ(DisplayAASupport, (1u << 2) | (1u << 4)) << "the recording device has up to 4 samples";
    const std::vector<std::string>& log = device->Log();
    EXPECT_EQ(device->Lines("program+").size(), 4u);
    EXPECT_EQ(device->Lines("layout+").size(), 3u);
    EXPECT_FALSE(device->Lines("clear").empty()) << "the targets start cleared";
    EXPECT_EQ(device->Lines("viewport").back(), "viewport 0 0 200 40");
    (void)log;
}

TEST_F(DisplayTest, NoDeviceMeansNoStartUp) {
    Graphics_Shutdown();
    // This factory stands in for a machine without a usable device. The fixture puts the recording
    // one back before the next test.
    g_CreateGraphicsDevice = [](void*) -> GraphicsDevice* { return nullptr; };
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GR_D3D_Init(this, 64, 48, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Has(out, "Failed to initialise graphics")) << out;
    EXPECT_EQ(g_GraphicsDevice, nullptr);
    // Both halves of the frame bracket must cope with the missing device and report false.
    EXPECT_FALSE(Start_Frame());
    EXPECT_FALSE(End_Frame(true));
    // The formats that targets can have answer from the fixed list without a device.
    for (int32_t f : {6, 9, 10, 12, 13, 14, 15})
        EXPECT_TRUE(GR_D3D_IsFormatRenderable(f)) << f;
    for (int32_t f : {5, 7, 8, 11, 16})
        EXPECT_FALSE(GR_D3D_IsFormatRenderable(f)) << f;
}

TEST_F(DisplayTest, AFrameDrawsIntoTheWindowTargetAndPresentsIt) {
    // Method 2 does not wait for the vertical blank, so pacing cannot hold back the present.
    g_FrameTiming.timingMethod = 2;
    ASSERT_TRUE(Start_Frame());
    EXPECT_EQ(g_Display.inScene, 1);
    EXPECT_EQ(device->Targets()[0], g_WindowTarget->device->renderTarget);
    // The vertices are only queued here; ending the frame has to flush them.
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3);
    ASSERT_TRUE(End_Frame(true));
    EXPECT_EQ(g_Display.inScene, 0);
    std::vector<std::string> log = device->Log();
    size_t draw = 0, backbuffer = 0, present = 0;
    // The last position of each kind of call is kept, so the comparisons below hold for the final
    // draw, copy and present.
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("draw", 0) == 0) draw = i;
        if (log[i].rfind("backbuffer", 0) == 0) backbuffer = i;
        if (log[i].rfind("present", 0) == 0) present = i;
    }
    EXPECT_LT(draw, backbuffer) << "the last batch is drawn before the copy";
    EXPECT_LT(backbuffer, present);
    EXPECT_EQ(log[present], "present 0") << "vsync off";
    EXPECT_EQ(device->presents, 1);
    uint64_t frame = g_Batch.frameNumber;
    // A pending room change: no present.
    Start_Frame();
    End_Frame(false);
    EXPECT_EQ(device->presents, 1);
    // The frame number moves on even when nothing is presented.
    EXPECT_EQ(g_Batch.frameNumber, frame + 1);
    // Vertical sync asks the swap to wait.
    GR_D3D_SetVsync(true);
    Start_Frame();
    End_Frame(true);
    EXPECT_EQ(device->Lines("present").back(), "present 1");
}

TEST_F(DisplayTest, VerticalBlankPacing) {
    // A hand-driven clock makes the waits exact and lets the test run without real sleeping.
    ManualClock clock(1000000);
    SetClockSource(&clock);
    FrameTiming& t = g_FrameTiming;
    t.timingMethod = 2;
    EXPECT_TRUE(WaitForVsyncTiming()) << "method 2 never waits";
    t.timingMethod = 1;
    t.targetFrameRate = 60;
    t.syncInterval = 0;
    EXPECT_TRUE(WaitForVsyncTiming()) << "no frames per vertical blank: no wait";
    t.syncInterval = 1;
    clock.Advance(1000);
    EXPECT_FALSE(WaitForVsyncTiming()) << "on time: it sleeps towards the vertical blank";
    // At 60 frames a second an interval is about 16,667 microseconds. With 1,000 gone, some 15,700
    // are left, so a sleep above 10,000 shows a real wait while leaving room for a safety margin.
    EXPECT_GT(clock.SleptMicros(), 10000);
    EXPECT_TRUE(t.displayRevertedToSleep) << "the recording device has no output to wait on";
    EXPECT_TRUE(Has(TakeDebug(), "Vsync timing not supported in this output configuration"));
    // 50,000 microseconds is about three intervals, well past the next vertical blank.
    clock.Advance(50000);
    EXPECT_TRUE(WaitForVsyncTiming()) << "a late frame does not wait";
    t.deviceResetCountdown = 1;
    EXPECT_FALSE(WaitForVsyncTiming());
    // The clock is a local object, so the global source must let go of it before the test returns.
    SetClockSource(nullptr);
}

TEST_F(DisplayTest, AWindowResizeRemakesTheWindowTargetAtTheNewSize) {
    // The pending size and the client size are set together, as the screen size is bounded by the
    // client area; the reset is then called directly instead of running frames until it is due.
    g_PendingWindowWidth = 80;
    g_PendingWindowHeight = 60;
    g_pSharedBlock->clientWidth = 80;
    g_pSharedBlock->clientHeight = 60;
    g_FrameTiming.deviceResetCountdown = 1;
    device->ClearLog();
    EXPECT_TRUE(Graphics_ResetDeviceObjects());
    EXPECT_EQ(g_WindowTarget->width, 80);
    EXPECT_EQ(g_WindowTarget->height, 60);
    EXPECT_EQ(g_Display.windowWidth, 80);
    int32_t w, h;
    Graphics_GetScreenSize(&w, &h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(device->Lines("resize").back(), "resize 80x60");
    EXPECT_EQ(g_PendingWindowWidth, -1) << "the pending size is consumed";
    EXPECT_TRUE(Has(TakeDebug(), "Resizing swap chain..."));
    // No present while the countdown is at 1.
    Start_Frame();
    End_Frame(true);
    EXPECT_EQ(device->presents, 0);
    g_FrameTiming.deviceResetCountdown = 0;
}

TEST_F(DisplayTest, DeviceLossIsRepairedInTheSameFrameAndReportedOnce) {
    Graphics_TestHook_LoseDevice();
    Start_Frame();
    End_Frame(true);
    // The repair made a second device, so the fixture's pointer has to follow. Its log and
    // counters start empty, which is why exactly four program lines are expected below.
    device = s_NextDevice;
    EXPECT_EQ(device->presents, 0) << "a new device";
    EXPECT_TRUE(g_Display.deviceReady);
    EXPECT_EQ(device->Lines("program+").size(), 4u) << "built-in shaders made again";
    ASSERT_NE(g_WindowTarget->device, nullptr);
    EXPECT_EQ(device->Targets()[0], g_WindowTarget->device->renderTarget);
    // Drawing goes on.
    Start_Frame();
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3);
    End_Frame(true);
    EXPECT_EQ(device->draws, 1);

    // A lost device is reported on the debug console once; further failures stay silent.
    TakeDebug();
    // The path is cut to its last part with the slash kept, so "/src/a/b.cpp" is reported as
    // "/b.cpp".
    CheckHResult(kDeviceLost, "Present", "/src/a/b.cpp", 12);
    std::string text = TakeDebug();
    EXPECT_TRUE(Has(text, "Win32 function failed: HRESULT: 0x507\n\nCall: Present at line 12 in file /b.cpp"))
        << text;
    EXPECT_TRUE(Has(text, "Device lost - reason: 0x507"));
    // The first report set deviceLostReported, which silences this different error as well.
    // Clearing the flag by hand lets the same call report again.
    CheckHResult(kDeviceOutOfMemory, "glTexImage2D", "x.cpp", 1);
    EXPECT_EQ(TakeDebug(), "");
    g_Display.deviceLostReported = false;
    CheckHResult(kDeviceOutOfMemory, "glTexImage2D", "x.cpp", 1);
    EXPECT_TRUE(Has(TakeDebug(), "HRESULT: 0x505")) << "without a window it goes to the debug console";
    CheckHResult(kDeviceOk, "fine", "x.cpp", 1);
    EXPECT_EQ(TakeDebug(), "");
}

TEST_F(DisplayTest, FullScreenTakesTheMonitorSizeAndGivesItBack) {
    // The hooks are plain functions and cannot capture, so the rectangle is static for the lambda
    // to reach it.
    static DisplayRect monitor = {0, 0, 320, 200};
    g_WindowPlatform.displayCount = [] { return 1; };
    g_WindowPlatform.displayBounds = [](int32_t, DisplayRect* r) {
        *r = monitor;
        return true;
    };
    g_WindowPlatform.setFullscreen = [](int32_t) { return true; };
    GR_Window_SetFullscreen(true);
    EXPECT_EQ(g_FrameTiming.deviceResetCountdown, 10);
    // The switch asks for a countdown of 10; setting it to 1 skips the wait.
    g_FrameTiming.deviceResetCountdown = 1;
    Graphics_ResetDeviceObjects();
    EXPECT_EQ(g_WindowTarget->width, 320);
    EXPECT_EQ(g_pSharedBlock->clientWidth, 320);
    EXPECT_EQ(g_pSharedBlock->exclusiveFullScreen, 1);
    GR_Window_SetFullscreen(false);
    Graphics_ResetDeviceObjects();
    // Leaving full screen must restore the size from before the switch, 64, and not keep the
    // monitor's 320.
    EXPECT_EQ(g_WindowTarget->width, kWidth) << "the windowed size comes back";
    EXPECT_EQ(g_pSharedBlock->clientWidth, kWidth);
    EXPECT_EQ(g_pSharedBlock->exclusiveFullScreen, 0);
    g_WindowPlatform = {};
    g_FrameTiming.deviceResetCountdown = 0;
}

} // namespace
