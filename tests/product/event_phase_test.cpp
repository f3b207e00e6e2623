// The event phases as the shipped runner wires them: mouse events test the pointer against the
// instance's shape, Outside Room uses the sprite's box, and the view events run for enabled views.
#include "Files/IO/IO_Input.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "product_support.h"
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace product_test;

namespace product_event_phase_test {

// An event that prints its name and the instance's id.
std::string Reporter(const std::string& unit, const std::string& label) {
    return ".code " + unit + "\n    push.v self.id\n    call real 1\n    push.s \"" + label +
           " {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n    exit\n";
}

// A 16 x 16 box sprite, origin at its top left, made in memory.
int32_t BoxSprite() {
    auto* s = new CSprite();
    s->frameCount = 1;
    s->width = s->height = 16;
    s->bboxRight = s->bboxBottom = 15;
    s->collisionKind = SPRITE_COLLISION_BOX;
    return Sprite_Add(s);
}

class EventPhases : public ::testing::Test {
  protected:
    void TearDown() override { Sprite_FreeAll(); }
    std::string Run(const std::string& code, const kiln::WorldDescription& world,
                    const std::function<void()>& frames) {
        std::string file =
            startup_test::WriteFile("phases.win", AssembledGame(code, BaseGame("Phases"), world));
        testing::internal::CaptureStdout();
        {
            StartedRunner runner(file);
            EXPECT_TRUE(runner.started);
            if (runner.started) frames();
        }
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(EventPhases, MouseEventsFireOnlyForTheInstanceUnderThePointer) {
    int32_t sprite = BoxSprite();
    std::string code = Reporter("kwl_Object_oButton_Mouse_4", "pressed");
    kiln::WorldDescription world =
        OneObjectWorld("oButton", {{6, 4, 0}}, {{100, 100, 0, 100001}, {300, 300, 0, 100002}}, sprite);
    std::string out = Run(code, world, [] {
        // Through the window's input hooks, as the SDL layer delivers them.
        IO_OnMouseMove(105, 110);
        IO_OnMouseDown(1, 105, 110);
        RunnerFrame();
        IO_OnMouseUp(1, 105, 110);
        RunnerFrame();
        IO_OnMouseMove(200, 200); // on neither
        IO_OnMouseDown(1, 200, 200);
        RunnerFrame();
        IO_OnMouseUp(1, 200, 200);
        RunnerFrame();
    });
    EXPECT_EQ(Count(out, "pressed 100001"), 1u) << out;
    EXPECT_EQ(Count(out, "pressed 100002"), 0u) << out;
}

TEST_F(EventPhases, OutsideRoomUsesTheSpriteBox) {
    int32_t sprite = BoxSprite();
    std::string code = Reporter("kwl_Object_oEdge_Other_0", "outside");
    // The first instance's box (-8..7) still reaches into the room; the second's (-40..-25) does not.
    kiln::WorldDescription world =
        OneObjectWorld("oEdge", {{7, 0, 0}}, {{-8, 50, 0, 100001}, {-40, 50, 0, 100002}}, sprite);
    std::string out = Run(code, world, [] { RunnerFrame(); });
    EXPECT_EQ(Count(out, "outside 100001"), 0u) << out;
    EXPECT_EQ(Count(out, "outside 100002"), 1u) << out;
}

TEST_F(EventPhases, ViewEventsRunOnlyForEnabledVisibleViews) {
    int32_t sprite = BoxSprite();
    std::string code = Reporter("kwl_Object_oViewed_Other_40", "outside view") +
                       Reporter("kwl_Object_oViewed_Other_50", "crosses view");
    kiln::WorldDescription world = OneObjectWorld("oViewed", {{7, 40, 0}, {7, 50, 1}},
                                                  {{-8, -8, 0, 100001}, {200, 200, 0, 100002}}, sprite);
    std::string out = Run(code, world, [] {
        RunnerFrame(); // views disabled: nothing
        Run_CurrentRoom->viewsEnabled = true;
        Run_CurrentRoom->views[0]->visible = true;
        Run_CurrentRoom->views[0]->cameraId = -1; // a view whose camera is gone
        RunnerFrame();
    });
    // Without a camera the view's bounds are all 0: the box at -8..7 crosses that point, the one at
    // 200 lies outside it.
    EXPECT_EQ(Count(out, "outside view 100002"), 1u) << out;
    EXPECT_EQ(Count(out, "outside view 100001"), 0u) << out;
    EXPECT_EQ(Count(out, "crosses view 100001"), 1u) << out;
    EXPECT_EQ(Count(out, "crosses view 100002"), 0u) << out;
}

// A camera looking at (x, y, w, h), turned by `angle` degrees about its centre: the inverse
// view-projection matrix, rows first, mapping clip space (y up) into the room (y down).
void CameraMatrix(float x, float y, float w, float h, float angle, float m[16]) {
    float a = angle * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    float hw = w / 2, hh = h / 2;
    for (int i = 0; i < 16; ++i)
        m[i] = 0;
    m[0] = hw * c;
    m[1] = hw * s;
    m[4] = hh * s;
    m[5] = -hh * c;
    m[10] = m[15] = 1;
    m[12] = x + hw;
    m[13] = y + hh;
}

TEST(ViewRect, CameraCornersEdgesAndTheBoundaryTests) {
    static float s_matrix[16];
    CameraMatrix(100, 50, 200, 100, 0, s_matrix);
    g_EventPhaseHooks.cameraInvViewProj = [](int32_t id, float m[16]) {
        if (id != 3) return false;
        memcpy(m, s_matrix, sizeof s_matrix);
        return true;
    };
    CView view;
    view.cameraId = 3;
    ViewRect v = ViewRect_Compute(&view);
    EXPECT_TRUE(v.hasCamera);
    EXPECT_EQ(v.left, 100);
    EXPECT_EQ(v.top, 50);
    EXPECT_EQ(v.right, 300);
    EXPECT_EQ(v.bottom, 150);
    EXPECT_EQ(v.cx[0], 100); // top left first, then clockwise
    EXPECT_EQ(v.cy[0], 50);
    EXPECT_EQ(v.cx[2], 300);
    EXPECT_EQ(v.cy[2], 150);
    view.cameraId = -1;
    ViewRect none = ViewRect_Compute(&view);
    EXPECT_FALSE(none.hasCamera);
    EXPECT_EQ(none.right, 0);
    // A turned camera: bounds cover the turned rectangle, truncated toward zero.
    CameraMatrix(0, 0, 100, 100, 45, s_matrix);
    view.cameraId = 3;
    ViewRect turned = ViewRect_Compute(&view);
    EXPECT_EQ(turned.left, -20); // 50 - 70.7
    EXPECT_EQ(turned.right, 120);
    g_EventPhaseHooks.cameraInvViewProj = nullptr;
}

} // namespace product_event_phase_test
