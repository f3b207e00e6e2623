// View, viewport and transform state.
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Draw.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include "graphics_fixture.h"

using namespace graphics_test;

namespace {

// Checks the view state that drawing and culling share: screen size, viewport, view area, matrices
// and frustum planes. Tests call the setters and then read g_ViewState, fetch a matrix or look at
// the device log. Setting a view area replaces the view and projection and marks the frustum
// stale, and the next request for the planes computes them again. Several tests point globals at
// local objects and have to restore them before they return.
class ViewTest : public GraphicsTest {};

TEST_F(ViewTest, TheScreenSizeIsClampedAndOnlyAChangeTouchesTheViewport) {
    Graphics_SetScreenSize(1000, 10);
    int32_t w, h;
    Graphics_GetScreenSize(&w, &h);
    EXPECT_EQ(w, kWidth) << "clamped to the client size";
    EXPECT_EQ(h, 10);
    EXPECT_EQ(device->Lines("viewport").back(), "viewport 0 0 64 10");
    device->ClearLog();
    // The request for 1000 ended as 64, so this asks for the size already in force and must not
    // reach the device.
    Graphics_SetScreenSize(64, 10);
    EXPECT_TRUE(device->Lines("viewport").empty());
    EXPECT_EQ(g_ViewState.viewArea[3], 10.0f);
}

// A room whose view ports reach past 32 bits (room_set_viewport or view_set_xport with the largest
// numbers): the screen is as wide as the client and the port scale spans the whole extent. The
// ports' right edges summed in 32 bits wrapped round to negative numbers.
TEST_F(ViewTest, ViewPortsReachingPast32BitsSizeTheScreenAndThePortScale) {
    CRoom room;
    room.viewsEnabled = true;
    room.views[0]->visible = true;
    room.views[0]->portWidth = room.views[0]->portHeight = 32;
    room.views[1]->visible = true;
    // The right edge is 2147483647 + 2147483647 = 4294967294, which wraps to -2 in a signed 32-bit
    // sum. View 0 starts at 0, so this is also the whole extent by which the surface size is
    // divided below.
    room.views[1]->portX = room.views[1]->portY = INT32_MAX;
    room.views[1]->portWidth = room.views[1]->portHeight = INT32_MAX;
    CRoom* saved = Run_CurrentRoom;
    Run_CurrentRoom = &room;
    RoomDraw_SetScreenSize();
    int32_t w, h;
    Graphics_GetScreenSize(&w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    g_AppSurface.width = kWidth;
    g_AppSurface.height = kHeight;
    RoomDraw_UpdateViews();
    EXPECT_FLOAT_EQ(PortScaleX, kWidth / 4294967294.0f);
    EXPECT_FLOAT_EQ(PortScaleY, kHeight / 4294967294.0f);
    // The room is a local object, so the global must stop pointing at it before the test returns.
    // The port scales are global too and would shrink whatever is drawn later.
    Run_CurrentRoom = saved;
    PortScaleX = PortScaleY = 1;
}

TEST_F(ViewTest, ViewportsSetTheScissorToo) {
    Graphics_SetViewport(3, 4, 20, 10);
    EXPECT_EQ(device->Lines("viewport").back(), "viewport 3 4 20 10");
    EXPECT_EQ(device->Lines("scissor").back(), "scissor 3 4 20 10");
    EXPECT_EQ(g_ViewState.deviceViewport[2], 20);
}

TEST_F(ViewTest, CullingRectangles) {
    // So small an angle counts as no rotation: the rectangle stays as given and grows by 0.999 on
    // each side, from 10 - 0.999 on the left to 20 + 100 + 0.999 at the bottom.
    Graphics_SetCullingRect(10, 20, 200, 100, 0.0005f);
    const float* c = g_ViewState.cullRect;
    EXPECT_FLOAT_EQ(c[0], 10 - 0.999f);
    EXPECT_FLOAT_EQ(c[3], 120 + 0.999f);
    // A quarter turn swaps the sides about the centre 100,50, so the area 200 x 100 is covered by
    // x from 50 to 150 and y from -50 to 150.
    Graphics_SetCullingRect(0, 0, 200, 100, 90);
    EXPECT_NEAR(c[2] - c[0], 100, 1e-3);
    EXPECT_NEAR(c[3] - c[1], 200, 1e-3);
    EXPECT_NEAR((c[0] + c[2]) / 2, 100, 1e-3) << "about the same centre";
    EXPECT_NEAR((c[1] + c[3]) / 2, 50, 1e-3);
}

TEST_F(ViewTest, AViewAreaMapsRoomPointsOntoTheViewport) {
    Graphics_SetViewArea(100, 50, 64, 48, 0);
    Matrix44 view, projection, vp;
    Graphics_GetMatrix(MATRIX_VIEW, &view);
    Graphics_GetMatrix(MATRIX_PROJECTION, &projection);
    Matrix_Multiply(&vp, &view, &projection);
    // Points are row vectors, so the translation is in row 3. Depth is taken as 0 and there is no
    // divide by w, which is enough for an orthographic projection.
    auto clip = [&](float x, float y, float out[2]) {
        out[0] = x * vp(0, 0) + y * vp(1, 0) + vp(3, 0);
        out[1] = x * vp(0, 1) + y * vp(1, 1) + vp(3, 1);
    };
    float tl[2], br[2];
    clip(100, 50, tl);
    // The far corner of the area is 100 + 64, 50 + 48.
    clip(164, 98, br);
    EXPECT_NEAR(tl[0], -1, 1e-5);
    EXPECT_NEAR(tl[1], 1, 1e-5) << "the area's top is the viewport's top (clip +1 with the top-left origin)";
    EXPECT_NEAR(br[0], 1, 1e-5);
    EXPECT_NEAR(br[1], -1, 1e-5);
}

TEST_F(ViewTest, ViewAreasFromCameraMatrices) {
    Matrix44 view, projection;
    Matrix_BuildLookAt(&view, 150, 80, -16000, 150, 80, 0, 0, 1, 0);
    Matrix_BuildOrtho(&projection, 100, 60, 0, 32000); // a camera's projection
    Graphics_SetViewAreaFromMatrices(&view, &projection, nullptr, nullptr);
    // The pointer refers to the global state, so the checks after later calls see the new area
    // without fetching it again. The camera looks at 150,80, the centre of an area of 100 x 60, so
    // the corner is 150 - 50 = 100 and 80 - 30 = 50.
    const float* a = g_ViewState.viewArea;
    EXPECT_NEAR(a[0], 100, 1e-2);
    EXPECT_NEAR(a[1], 50, 1e-2);
    EXPECT_NEAR(a[2], 100, 1e-2);
    EXPECT_NEAR(a[3], 60, 1e-2);
    EXPECT_NEAR(a[4], 0, 1e-3);
    // A perspective camera shows the whole room (no room: 1 x 1).
    Matrix_BuildPerspective(&projection, 100, 60, 1, 1000);
    Graphics_SetViewAreaFromMatrices(&view, &projection, nullptr, nullptr);
    EXPECT_EQ(a[2], 1.0f);
    CRoom room;
    room.width = 1000;
    room.height = 700;
    Run_CurrentRoom = &room;
    Graphics_SetViewAreaFromMatrices(&view, &projection, nullptr, nullptr);
    Run_CurrentRoom = nullptr;
    EXPECT_EQ(a[2], 1000.0f);
    EXPECT_EQ(a[3], 700.0f);
}

TEST_F(ViewTest, TheFrustumIsRecomputedOnlyAfterAViewOrProjectionChange) {
    Graphics_SetViewArea(0, 0, 64, 48, 0);
    const float(*planes)[4] = Graphics_GetFrustum();
    // Keeps the number itself, because a later recomputation may overwrite the array that planes
    // points to.
    float left = planes[0][3];
    Matrix44 world;
    Matrix_BuildRotationZ(&world, 45);
    Graphics_SetMatrix(MATRIX_WORLD, &world);
    EXPECT_FALSE(g_ViewState.frustumDirty) << "the world matrix leaves the planes alone";
    Graphics_SetViewArea(10, 0, 64, 48, 0);
    // Has to be checked before the next Graphics_GetFrustum, which computes the planes and so
    // settles the flag.
    EXPECT_TRUE(g_ViewState.frustumDirty);
    EXPECT_NE(Graphics_GetFrustum()[0][3], left);
    // The six planes are normalised.
    for (int p = 0; p < 6; ++p) {
        const float* q = Graphics_GetFrustum()[p];
        // Only with a normal of length 1 does the plane equation give a true distance that can be
        // compared with a radius.
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2], 1.0f, 1e-4) << p;
    }
}

TEST_F(ViewTest, MatricesNeedADeviceAndReachTheShaderHook) {
    static int calls = 0;
    // A static is initialised once per process, so the count is reset for the case that the test
    // is run repeatedly.
    calls = 0;
    g_ShaderMatricesChanged = [](const Matrix44*) { ++calls; };
    Matrix44 m;
    Matrix_BuildRotationZ(&m, 10);
    Graphics_SetMatrix(MATRIX_WORLD, &m);
    Graphics_SetMatrix(MATRIX_WORLD_VIEW, &m); // products are never set directly
    EXPECT_EQ(calls, 1);
    GraphicsDevice* saved = g_GraphicsDevice;
    // Without a device the call must do nothing at all, so the hook's count stays at 1. The
    // pointer is put back straight afterwards for the rest of the test.
    g_GraphicsDevice = nullptr;
    Graphics_SetMatrix(MATRIX_VIEW, &m);
    g_GraphicsDevice = saved;
    g_ShaderMatricesChanged = nullptr;
    EXPECT_EQ(calls, 1);
    Matrix44 world;
    Graphics_GetMatrix(MATRIX_WORLD, &world);
    EXPECT_EQ(world.m[1], m.m[1]);
}

// The largest axis length of a world matrix, as culling measures a sprite's radius by it.
float AxisScale(const Matrix44& w) {
    float s = 0;
    for (int c = 0; c < 3; ++c)
        s = std::max(s, std::sqrt(w(0, c) * w(0, c) + w(1, c) * w(1, c) + w(2, c) * w(2, c)));
    return s;
}

TEST_F(ViewTest, CullingMeasuresWithTheWorldMatrixOfEveryWayOfSettingIt) {
    Graphics_SetViewArea(0, 0, 64, 48, 0);
    Matrix44 scaled, turned;
    Matrix_Identity(&scaled);
    scaled.m[0] = scaled.m[5] = 3;
    Matrix_BuildRotationZ(&turned, 30);
    // Stretching only part of the rotation makes the axes unequal, so taking any one axis instead
    // of the largest can give a different scale.
    turned.m[0] *= 2;
    turned.m[1] *= 2;
    const std::function<void()> changes[] = {
        [&] { Graphics_SetMatrix(MATRIX_WORLD, &scaled); },
        [&] { Graphics_SetViewProjection(&turned, nullptr, nullptr); },
        [&] { Graphics_ResetMatrices(); },
        [&] { Graphics_SetMatrix(MATRIX_VIEW, &scaled); }, // leaves the world as it was
        [&] { Graphics_SetViewProjection(&scaled, nullptr, nullptr); },
    };
    // The changes build on each other, so a scale remembered from the step before shows up as a
    // mismatch. The step that sets only the view uses a matrix scaled by 3, which must not find
    // its way into the world scale.
    for (size_t i = 0; i < std::size(changes); ++i) {
        changes[i]();
        Matrix44 world;
        Graphics_GetMatrix(MATRIX_WORLD, &world);
        EXPECT_EQ(Graphics_WorldScale(), AxisScale(world)) << i;
    }
    // A sprite 10 beyond the left edge with a radius of 4 shows only while the world triples it.
    Graphics_SetViewArea(0, 0, 64, 48, 0);
    // The last change left the world tripled, so the sprite's centre lands at -10 with a radius of
    // 12 and reaches past the edge at 0. After the reset below, -10 + 4 = -6 stays outside.
    EXPECT_TRUE(Sprite_IsVisible(-10.0f / 3, 0, 0, 4));
    Graphics_ResetMatrices();
    Graphics_SetViewArea(0, 0, 64, 48, 0);
    EXPECT_FALSE(Sprite_IsVisible(-10, 0, 0, 4));
}

} // namespace
