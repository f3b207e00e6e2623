// The graphics window: size requests, full screen, cursors, displays and the mapping of window
// positions to rooms through the recorded views.
#include "Files/Room/Room_Main.h"
#include "graphics_fixture.h"

using namespace graphics_test;

namespace {

// Checks window state through the library's GR_Window calls, with platform and service hooks
// replaced by small lambdas that return fixed answers. A test sets globals such as
// g_WindowServices, g_Display or Run_CurrentRoom, makes the calls, then reads back either globals
// or what the lambdas caught. Because that state outlives a test, TearDown drops the service
// hooks, the recorded view ports and the reset countdown before the base fixture shuts down. Other
// globals a test changes, such as the pending size or the room pointer, are put back at the end of
// its body.
class GraphicsWindowTest : public GraphicsTest {
  protected:
    void TearDown() override {
        g_WindowServices = {};
        GR_Window_ResetViewPorts();
        g_FrameTiming.deviceResetCountdown = 0;
        GraphicsTest::TearDown();
    }
};

TEST_F(GraphicsWindowTest, SizeRequests) {
    GR_Window_SetSize(0, 100);
    EXPECT_EQ(g_PendingWindowWidth, -1) << "both sides must be positive";
    GR_Window_SetSize(kWidth, kHeight);
    EXPECT_EQ(g_PendingWindowWidth, kWidth) << "recorded";
    EXPECT_EQ(g_FrameTiming.deviceResetCountdown, 0) << "but nothing to resize";
    GR_Window_SetSize(100, 80);
    EXPECT_EQ(g_FrameTiming.deviceResetCountdown, 10);
    // The size requested next differs from the last one, so it would start a countdown of 10 if a
    // running one were not respected.
    g_FrameTiming.deviceResetCountdown = 1;
    GR_Window_SetSize(100, 81);
    EXPECT_EQ(g_FrameTiming.deviceResetCountdown, 1) << "a countdown at 1 stays";
    GR_Window_SetFullscreen(true);
    // Clears whatever the first switch started, so a nonzero count after the second call could
    // only come from that call.
    g_FrameTiming.deviceResetCountdown = 0;
    GR_Window_SetFullscreen(true);
    EXPECT_EQ(g_FrameTiming.deviceResetCountdown, 0) << "already full screen: nothing";
    g_pSharedBlock->fullScreen = 0;
    g_PendingWindowWidth = g_PendingWindowHeight = -1;
}

TEST_F(GraphicsWindowTest, CursorsAndCaption) {
    // Static, so that the captureless lambda can write it; it starts at -1, which no case expects,
    // so slot 0 proves that the hook ran.
    static int shown = -1;
    g_WindowPlatform.setCursor = [](int32_t slot) { shown = slot; };
    struct Case {
        int32_t cursor, slot;
    };
    for (Case c :
         {Case{0, 0}, Case{-1, 1}, Case{-3, 2}, Case{-12, 10}, Case{-21, 10}, Case{-15, 11}, Case{-22, 14}}) {
        GR_Window_SetCursor(c.cursor);
        EXPECT_EQ(shown, c.slot) << c.cursor;
    }
    // The last case left slot 14 showing. The value -20 is still stored and returned by the
    // getter, though the platform's cursor stays as it was.
    GR_Window_SetCursor(-20);
    EXPECT_EQ(GR_Window_GetCursor(), -20);
    EXPECT_EQ(shown, 14) << "a value without a slot leaves the shown cursor";
    g_WindowServices.mouseLocked = [] { return true; };
    GR_Window_SetCursor(-3);
    EXPECT_EQ(shown, 1) << "no cursor while the mouse is locked";

    // In mode 1 an unforced caption is dropped and a forced one is taken. In mode 2 the unforced
    // call gets through, and its null pointer replaces "forced" with an empty string.
    g_GraphicsWindow.captionMode = 1;
    GR_Window_SetCaption("ignored", false);
    EXPECT_STREQ(GR_Window_GetCaption(), "");
    GR_Window_SetCaption("forced", true);
    EXPECT_STREQ(GR_Window_GetCaption(), "forced");
    g_GraphicsWindow.captionMode = 2;
    GR_Window_SetCaption(nullptr, false);
    EXPECT_STREQ(GR_Window_GetCaption(), "");
    GR_Window_SetColour(0x123456);
    // The stored colour carries a full alpha byte on top, which the getter strips again.
    EXPECT_EQ(g_GraphicsWindow.colour, 0xFF123456u);
    EXPECT_EQ(GR_Window_GetColour(), 0x123456u);
}

TEST_F(GraphicsWindowTest, DisplaysAndFittingTheWindowBack) {
    // Rectangles are x, y, width, height: the second display starts at 100 and, being 200 wide,
    // ends at 300.
    static DisplayRect displays[2] = {{0, 0, 100, 100}, {100, 0, 200, 150}};
    g_WindowPlatform.displayCount = [] { return 2; };
    g_WindowPlatform.displayBounds = [](int32_t i, DisplayRect* r) {
        *r = displays[i];
        return true;
    };
    double* records = nullptr;
    ASSERT_EQ(GR_Window_EnumDisplays(90, 10, 130, 20, &records), 2);
    // Each display fills eight doubles. The first four describe the part of the queried area on
    // it, here x from 90 to 100 on the first display; the display's own right edge is at offset 6.
    EXPECT_EQ(records[0], 90);
    EXPECT_EQ(records[2], 100);
    EXPECT_EQ(records[8 + 0], 100);
    EXPECT_EQ(records[8 + 6], 300);
    EXPECT_EQ(GR_Window_FindBestDisplay(90, 10, 40, 10, 2, records, false), 1) << "30 wide over the second";
    // A rectangle touching no display gives -1 unless the last argument asks for the nearest. From
    // x 500, the second display's edge at 300 is closer than the first's at 100.
    EXPECT_EQ(GR_Window_FindBestDisplay(500, 500, 10, 10, 2, records, false), -1);
    EXPECT_EQ(GR_Window_FindBestDisplay(500, 500, 10, 10, 2, records, true), 1);
    // The enumeration hands the array to the caller, who must free it with the array form.
    delete[] records;

    // A window dragged off every display comes back to touch the nearest one.
    static DisplayRect client = {-500, 40, kWidth, kHeight};
    g_WindowPlatform.getClientRect = [](DisplayRect* r) {
        *r = client;
        return true;
    };
    // Writes the same rectangle that getClientRect reads, so the move can be checked afterwards.
    g_WindowPlatform.placeClient = [](int32_t x, int32_t y, int32_t w, int32_t h) { client = {x, y, w, h}; };
    GR_Window_FitToMonitor();
    EXPECT_EQ(client.x, 0);
    EXPECT_EQ(client.y, 40);
    g_WindowPlatform = {};
}

TEST_F(GraphicsWindowTest, LetterboxKeepsTheApplicationSurfaceAspect) {
    g_pSharedBlock->clientWidth = 1920;
    g_pSharedBlock->clientHeight = 1080;
    g_Display.keepAspect = true;
    g_WindowServices.appSurface = [](int32_t* w, int32_t* h) {
        *w = 1280;
        *h = 960;
        return true;
    };
    float x1, y1, x2, y2;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    // The scale is the smaller of 1920/1280 = 1.5 and 1080/960 = 1.125. The picture is then 1440
    // wide, leaving (1920 - 1440) / 2 = 240 at each side and nothing above or below.
    EXPECT_EQ(x1, 240);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 1680);
    EXPECT_EQ(y2, 1080);
    // Without a room, window positions map through the letterbox to application-surface pixels.
    int32_t rx, ry;
    // Only the 240 margin comes off: x 960 gives 720, not the 640 that dividing by the 1.125 scale
    // would give.
    GR_Window_ToRoomCoords(240 + 720, 540, &rx, &ry);
    EXPECT_EQ(rx, 720);
    EXPECT_EQ(ry, 540);
    g_Display.keepAspect = false;
}

TEST_F(GraphicsWindowTest, OverlappingViewsAnswerThroughTheHigherOne) {
    CRoom room;
    CView& v0 = *room.views[0];
    CView& v1 = *room.views[1];
    v0.visible = v1.visible = true;
    Run_CurrentRoom = &room;
    // Both views show the whole window; view 1 looks at room (1000, 0), view 0 at (0, 0).
    GR_Window_RecordViewPort(0, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, 0, -1, -1);
    // The last argument is the camera, 7, the one id the hook below answers for; view 0 was
    // recorded with -1.
    GR_Window_RecordViewPort(1, 0, 0, kWidth, kHeight, 1000, 0, kWidth, kHeight, 0, -1, 7);
    EXPECT_EQ(g_GraphicsWindow.recordedCount, 2);
    g_WindowServices.cameraMatrices = [](int32_t camera, Matrix44* vp, Matrix44* inverse) {
        if (camera != 7) return false;
        Matrix44 view, projection;
        // Centred on x 1032 with a width of 64, the camera's left edge is at 1000, so window x 10
        // lands on room x 1010.
        Matrix_BuildLookAt(&view, 1032, 24, -16000, 1032, 24, 0, 0, 1, 0);
        Matrix_BuildOrtho(&projection, 64, -48, 1, 32000);
        Matrix_Multiply(vp, &view, &projection);
        *inverse = *vp;
        return Matrix_Invert(inverse);
    };
    int32_t rx = 0, ry = 0;
    GR_Window_ToRoomCoords(10, 20, &rx, &ry);
    EXPECT_EQ(rx, 1010) << "through view 1's camera";
    EXPECT_EQ(GR_Window_GetViewAtPoint(10, 20), 1);
    int32_t wx, wy;
    GR_Window_RoomToWindow(1, 1010, 20, &wx, &wy);
    EXPECT_EQ(wx, 10);
    // Hiding view 1 is enough to pass the point down to view 0, though its port is still recorded.
    v1.visible = false;
    GR_Window_ToRoomCoords(10, 20, &rx, &ry);
    EXPECT_EQ(rx, 10) << "view 0 without a camera maps to port pixels";
    GR_Window_ClearViewPort(1);
    EXPECT_EQ(g_GraphicsWindow.recordedCount, 1);
    // The room lives on this test's stack, so the global must not keep pointing at it.
    Run_CurrentRoom = nullptr;
}

// A camera moved past the integer range (a checkpoint far outside the world once put it there) maps the
// mouse to the value the processor's conversion gives, without a conversion outside the range.
TEST_F(GraphicsWindowTest, ACameraBeyondTheIntegerRangeMapsWithinIt) {
    CRoom room;
    room.views[0]->visible = true;
    Run_CurrentRoom = &room;
    GR_Window_RecordViewPort(0, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, 0, -1, 3);
    static float s_cameraX = 0;
    g_WindowServices.cameraMatrices = [](int32_t camera, Matrix44* vp, Matrix44* inverse) {
        if (camera != 3) return false;
        Matrix44 view, projection;
        Matrix_BuildLookAt(&view, s_cameraX, 0, -16000, s_cameraX, 0, 0, 0, 1, 0);
        Matrix_BuildOrtho(&projection, 64, -48, 1, 32000);
        Matrix_Multiply(vp, &view, &projection);
        *inverse = *vp;
        return Matrix_Invert(inverse);
    };
    // As floats these are -2^32 and 2^32. Both signs must give INT32_MIN: the conversion does not
    // clamp a large positive value to INT32_MAX.
    for (const float x : {-2147483649.0f * 2, 2147483648.0f * 2}) {
        s_cameraX = x;
        int32_t rx = 0, ry = 0;
        GR_Window_ToRoomCoords(10, 20, &rx, &ry);
        EXPECT_EQ(rx, INT32_MIN) << x;
    }
    s_cameraX = 100;
    int32_t rx = 0, ry = 0;
    GR_Window_ToRoomCoords(10, 20, &rx, &ry);
    // The left edge is 100 - 32 = 68, and 10 further in is 78; the tolerance allows for rounding
    // through the inverted matrix.
    EXPECT_NEAR(rx, 78, 1) << "in range as before";
    g_WindowServices.cameraMatrices = nullptr;
    GR_Window_ClearViewPort(0);
    Run_CurrentRoom = nullptr;
}

// A port recorded at the ends of the integer range: a window position's distance from it lies beyond 32
// bits and converts as the processor converts (the lowest value), never through an overflow.
TEST_F(GraphicsWindowTest, PortsAtTheEndsOfTheIntegerRangeMapWithoutOverflow) {
    // Each expected value is x minus portX. In the second row -1 + 2^31 = 2147483647, which a
    // float cannot hold: it would round up to 2^31 and convert to INT32_MIN, so the row also
    // checks the precision of the subtraction.
    const struct {
        float portX;
        int32_t x, roomX;
    } cases[] = {
        {-2147483648.0f, INT32_MAX, INT32_MIN},      // 2^32 - 1 pixels into the port
        {-2147483648.0f, -1, INT32_MAX},             // 2^31 - 1: the last that fits
        {-2147483648.0f, INT32_MIN + 7, 7},          // near the bottom end, as anywhere
        {2147483648.0f, 0, INT32_MIN},               // a port beyond the range converts to the lowest value
        {1073741824.0f, INT32_MIN, INT32_MIN},       // 2^31 + 2^30 before the port
        {1073741824.0f, -1073741823, INT32_MIN + 1}, // 2^31 - 1 before it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.portX << " at " << c.x);
        GR_Window_RecordViewPort(0, c.portX, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, 0, -1, -1);
        int32_t rx = 0, ry = 0;
        // The view is named directly, so no room or visible flag is needed; y stays at an ordinary
        // 5 to show that the extreme x does not disturb it.
        ASSERT_TRUE(GR_Window_ToViewCoords(0, c.x, 5, &rx, &ry));
        EXPECT_EQ(rx, c.roomX) << "port pixels, without a camera";
        EXPECT_EQ(ry, 5);
    }
    GR_Window_ClearViewPort(0);
}

} // namespace
