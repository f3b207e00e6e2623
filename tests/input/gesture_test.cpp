// Touch gestures on the injectable clock: taps, double taps, drags and flicks, pinches and
// rotations, fed as touches frame by frame into a room whose objects have gesture events; the
// event maps in event_data; the gesture settings builtins.
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_GestureEvents.h"
#include "Platform/Timing.h"
#include "input_support.h"
#include "objects/objects_support.h"
#include <cmath>

using namespace input_test;
using namespace objects_test;

namespace {

// Plays mouse and touch input into a small loaded room and checks which gesture events come out,
// as lines of text. OnGesture turns the current event map into one line and adds it to the shared
// list behind Events(). Frame() empties that list, moves the manual clock, runs the input update
// and then the mouse-event step, and hands back a copy. A fixture test calls Start() first to load
// the room, then queues input and steps frames, so time passes by frame count alone. The last test
// needs no room and checks the settings builtins.
std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

// Every gesture handler: "<subtype> <object> key=value ..." of the event's map.
void OnGesture(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_gesture");
    std::string line = std::to_string(g_EventNumber) + " " + Object_GetName(self->object_index);
    for (const char* key : {"tapcount", "touch", "posX", "posY", "diffX", "diffY", "isflick", "touch2"}) {
        std::string v = MapText(g_GestureEventData, key);
        // Keys the map lacks are left out, so the line also shows which keys an event carries: a
        // tap has tapcount, a drag start has none.
        if (v != "<none>") line += std::string(" ") + key + "=" + v;
    }
    // The scale is looked up first, the angle only without it. Just the sign is kept, so 0.05
    // becomes rel+ and -0.05 becomes rel-, and the tests do not hang on exact sizes.
    std::string rel = MapText(g_GestureEventData, "relativescale");
    if (rel == "<none>") rel = MapText(g_GestureEventData, "relativeangle");
    if (rel != "<none>")
        line += std::string(" rel") + (atof(rel.c_str()) > 0 ? "+" : atof(rel.c_str()) < 0 ? "-" : "0");
    Events().push_back(line);
}

CompiledTable& Table() {
    static CompiledTable t;
    if (t.entries.empty()) t.entries = {EventEntry("kwl_Object_gesture", OnGesture)};
    return t;
}

class Gestures : public ::testing::Test {
  protected:
    ManualClock clock{0};
    int64_t frame = 0;

    // The clock goes in before ResetInput(), which already runs one IO_Update(). The settings are
    // rebuilt from their defaults, so a test may change them freely.
    void SetUp() override {
        QuietRunner();
        SetClockSource(&clock);
        EnsureInputBuiltins();
        ResetInput();
        Table().Install();
        Events().clear();
        g_GestureSettings = GestureSettings{};
        // The instances' shape for the point test: 100 by 100 pixels around their position.
        g_EventPhaseHooks.collidesWithPoint = [](CInstance* i, float x, float y) {
            return std::fabs(x - i->x) <= 50 && std::fabs(y - i->y) <= 50;
        };
    }
    // The clock source points at a member of this fixture, so it must be cleared before the
    // fixture is destroyed. The hook and the code link are global too and would carry over into
    // the next test.
    void TearDown() override {
        Gesture_Shutdown();
        ResetWorld();
        g_EventPhaseHooks.collidesWithPoint = nullptr;
        Code_SetCompiledCodeLink(nullptr);
        SetClockSource(nullptr);
        g_ConsoleStdoutOff = false;
    }
    // oTap has local handlers for every kind; oAll the global ones.
    void Start(bool withHandlers = true) {
        using E = kiln::EventDesc;
        kiln::ObjectDesc local, global;
        local.name = "oTap";
        global.name = "oAll";
        if (withHandlers)
            for (int32_t kind = 0; kind <= 12; ++kind) {
                // Event type 13 holds the gestures: kinds 0 to 12 for the instance itself, and the
                // same kinds as 64 to 76 for the global form.
                local.events.push_back(E{13, kind, 0});
                global.events.push_back(E{13, 64 + kind, 0});
            }
        kiln::WorldDescription w;
        w.objects = {local, global};
        kiln::RoomDesc r;
        r.name = "rTouch";
        r.width = 640;
        r.height = 480;
        // The third value is the object's index in w.objects, so oTap stands at 200,200 and oAll
        // at 600,400, far enough away that touches near oTap reach oAll through its global events
        // alone.
        r.instances = {{200, 200, 0, 100001}, {600, 400, 1, 100002}};
        w.rooms = {r};
        kiln::GameDescription g = GameWithCode(Table().Names());
        g.roomOrder = {0};
        ASSERT_TRUE(LoadGame(kiln::BuildDataFile(g, w))) << GameData_LastError();
        g_Running = true;
        g_NewRoomRequest = -1;
        Run_InitSystems();
    }
    // One frame, 1/60 s after the last: the input update, then the mouse-event step.
    std::vector<std::string> Frame() {
        Events().clear();
        clock.Advance(16667);
        ++frame;
        IO_Update();
        HandleMouseEvents();
        return Events();
    }
    // Joins the events of n frames in order. Frame borders are lost, so an empty result means that
    // none of the frames sent anything.
    std::vector<std::string> Frames(int n) {
        std::vector<std::string> all;
        for (int i = 0; i < n; ++i)
            for (const std::string& e : Frame())
                all.push_back(e);
        return all;
    }
};

using V = std::vector<std::string>;

TEST_F(Gestures, ATapAndADoubleTapCountingTaps) {
    Start();
    IO_OnMouseDown(1, 200, 210);
    // About 50 ms of holding, below the default drag time of 0.16 s, so no drag starts.
    EXPECT_EQ(Frames(3), V{});
    IO_OnMouseUp(1, 200, 210);
    EXPECT_EQ(Frame(), (V{"0 oTap tapcount=1 touch=0 posX=200 posY=210 diffX=0 diffY=0",
                          "64 oAll tapcount=1 touch=0 posX=200 posY=210 diffX=0 diffY=0"}))
        << "the tap in the frame of the release, to the instance under it and every global handler";
    IO_OnMouseDown(1, 201, 210); // again within 0.1 s and 0.1 inch
    EXPECT_EQ(Frame(), V{});
    IO_OnMouseUp(1, 201, 210);
    V second = Frame();
    // While taps are counted, the second release sends the tap with count 2 and then the double
    // tap. The tap's diffX=1 is the way from the first tap at 200 to this one at 201.
    EXPECT_EQ(second, (V{"0 oTap tapcount=2 touch=0 posX=201 posY=210 diffX=1 diffY=0",
                         "64 oAll tapcount=2 touch=0 posX=201 posY=210 diffX=1 diffY=0",
                         "1 oTap touch=0 posX=201 posY=210 diffX=0 diffY=0",
                         "65 oAll touch=0 posX=201 posY=210 diffX=0 diffY=0"}));
    EXPECT_EQ(Frames(10), V{});
}

TEST_F(Gestures, WithoutTapCountingATapWaitsForTheDoubleTapTime) {
    Start();
    CallNum("gesture_tap_count", {Num(0)});
    IO_OnMouseDown(1, 100, 100);
    Frames(2);
    IO_OnMouseUp(1, 100, 100);
    EXPECT_EQ(Frame(), V{});
    // 6 * 16667 = 100002 microseconds after the release frame, just past the 0.1 s limit; five
    // frames would fall short.
    V waited = Frames(6);
    ASSERT_EQ(waited.size(), 1u) << "one global tap once 0.1 s has passed (no instance under it)";
    EXPECT_EQ(waited[0].substr(0, 15), "64 oAll tapcoun");
    // Two quick taps: the double tap only.
    IO_OnMouseDown(1, 200, 200);
    Frame();
    IO_OnMouseUp(1, 200, 200);
    Frame();
    IO_OnMouseDown(1, 200, 200);
    Frame();
    IO_OnMouseUp(1, 200, 200);
    // Long enough for a held-back single tap to appear, so exactly two events show that the double
    // tap replaced both singles.
    V after = Frames(10);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].substr(0, 6), "1 oTap");
    EXPECT_EQ(after[1].substr(0, 7), "65 oAll");
}

TEST_F(Gestures, DragsAndFlicks) {
    Start();
    IO_OnMouseDown(1, 190, 190);
    // The first frame takes in the press, and the ten after it add 166670 microseconds, just over
    // the 0.16 s drag time.
    V held = Frames(11); // 0.18 s held still
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0], "2 oTap touch=0 posX=190 posY=190 diffX=0 diffY=0") << "drag start";
    IO_OnMouseMove(195, 192);
    V moved = Frame();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0], "3 oTap touch=0 posX=195 posY=192 diffX=5 diffY=2") << "dragging, with its movement";
    EXPECT_EQ(Frame(), V{}) << "no dragging event in a frame without movement";
    IO_OnMouseMove(196, 192); // slow: 60 pixels a second
    Frame();
    IO_OnMouseUp(1, 196, 192);
    V end = Frame();
    ASSERT_EQ(end.size(), 2u);
    // diffX=1 is the last step, from 195 to 196, although the pointer rests in the release frame.
    EXPECT_EQ(end[0], "4 oTap touch=0 posX=196 posY=192 diffX=1 diffY=0 isflick=0");

    // A fast release: drag end with "isflick" 1, then the flick.
    IO_OnMouseDown(1, 200, 200);
    Frame();
    for (int i = 1; i <= 3; ++i) {
        IO_OnMouseMove(200 + 10 * i, 200); // 600 pixels a second: past the first frame it is a drag
        Frame();
    }
    IO_OnMouseUp(1, 230, 200);
    V flick = Frame();
    // Drag end and flick each go to oTap and then to oAll, so index 2 is oTap's flick. The size is
    // asserted first because the lines below index into the list.
    ASSERT_GE(flick.size(), 4u) << ::testing::PrintToString(flick);
    EXPECT_NE(flick[0].find("4 oTap"), std::string::npos);
    EXPECT_NE(flick[0].find("isflick=1"), std::string::npos) << flick[0];
    EXPECT_EQ(flick[2].substr(0, 6), "5 oTap");
}

TEST_F(Gestures, NoHandlersNoTracks) {
    Start(false);
    IO_OnMouseDown(1, 10, 10);
    Frames(3);
    // With no gesture event on either object, even a held press is expected to leave no track
    // behind.
    EXPECT_TRUE(Gesture_Tracks().empty());
    EXPECT_TRUE(Gesture_Running().empty());
}

TEST_F(Gestures, TwoFingersPinchAndRotate) {
    Start();
    IO_OnTouchDown(11, 180, 200);
    IO_OnTouchDown(12, 220, 200);
    Frame();
    V pinch;
    // The gap between the fingers grows by 16 pixels a frame, from 40 to 104.
    for (int i = 1; i <= 4; ++i) { // moving apart along one line
        IO_OnTouchMove(11, 180 - 8 * i, 200);
        IO_OnTouchMove(12, 220 + 8 * i, 200);
        for (const std::string& e : Frame())
            pinch.push_back(e);
    }
    ASSERT_FALSE(pinch.empty());
    EXPECT_EQ(pinch[0].substr(0, 6), "6 oTap") << "pinch start";
    bool out = false;
    for (const std::string& e : pinch)
        out = out || (e.rfind("8 oTap", 0) == 0 && e.find("touch2=1") != std::string::npos &&
                      e.find("rel+") != std::string::npos);
    EXPECT_TRUE(out) << "a pinch out with a relative scale above 1: " << ::testing::PrintToString(pinch);
    IO_OnTouchUp(11, 148, 200);
    IO_OnTouchUp(12, 252, 200);
    Frames(3);

    // Turning about the midpoint by far more than 5 degrees within 0.16 s.
    IO_OnTouchDown(21, 160, 200);
    IO_OnTouchDown(22, 240, 200);
    Frames(11); // held still first: the turn is measured over the last 0.16 s of history
    V rotate;
    // Six steps of 0.08 radians turn 0.48, about 27.5 degrees, in 0.1 s. The radius stays 40, so
    // the angle changes but the gap hardly moves from 80 pixels. At the last step finger 21 is at
    // 164,181 and finger 22 at 235,218.
    for (int i = 1; i <= 6; ++i) {
        double a = i * 0.08;
        IO_OnTouchMove(21, static_cast<int32_t>(200 - 40 * std::cos(a)),
                       static_cast<int32_t>(200 - 40 * std::sin(a)));
        IO_OnTouchMove(22, static_cast<int32_t>(200 + 40 * std::cos(a)),
                       static_cast<int32_t>(200 + 40 * std::sin(a)));
        for (const std::string& e : Frame())
            rotate.push_back(e);
    }
    bool started = false, rotating = false;
    for (const std::string& e : rotate) {
        started = started || e.rfind("10 oTap", 0) == 0;
        rotating = rotating || e.rfind("11 oTap", 0) == 0;
    }
    EXPECT_TRUE(started && rotating) << ::testing::PrintToString(rotate);
    // Lifted at 0,0, far outside oTap, yet the end is still expected on the object that got the
    // rotation.
    IO_OnTouchUp(21, 0, 0);
    IO_OnTouchUp(22, 0, 0);
    V ends = Frames(2);
    bool rotateEnd = false;
    for (const std::string& e : ends)
        rotateEnd = rotateEnd || e.rfind("12 oTap", 0) == 0;
    EXPECT_TRUE(rotateEnd) << ::testing::PrintToString(ends);
}

TEST_F(Gestures, EventMapsLiveOneFrame) {
    Start();
    IO_OnMouseDown(1, 200, 200);
    Frame();
    IO_OnMouseUp(1, 200, 200);
    int32_t maxIndex = 0, tableCount = 0;
    g_EventPhaseHooks.collidesWithPoint = [](CInstance*, float, float) { return true; };
    Frame();
    // One queued event serves both handlers, so there is one map to free.
    ASSERT_EQ(GestureEventQueue_Count(), 1);
    EXPECT_EQ(g_GestureEventData, -1) << "event_data returns to -1 after the dispatch";
    // Counted after the dispatch, while the map is still alive; the next frame must bring the
    // count down by one.
    int32_t live = DS_CountLiveMaps(&maxIndex, &tableCount);
    Frame();
    EXPECT_EQ(DS_CountLiveMaps(&maxIndex, &tableCount), live - 1) << "freed the next frame";
}

TEST(GestureSettingsBuiltins, RoundTrips) {
    EnsureInputBuiltins();
    g_GestureSettings = GestureSettings{};
    struct Case {
        const char* set;
        const char* get;
        double value, back;
    };
    // Each getter should answer what was set, except for the double-tap time: 0.0000015 s comes
    // back as 0.000001, cut to whole microseconds.
    const Case cases[] = {
        {"gesture_drag_time", "gesture_get_drag_time", 0.25, 0.25},
        {"gesture_double_tap_time", "gesture_get_double_tap_time", 0.0000015, 0.000001},
        {"gesture_rotate_time", "gesture_get_rotate_time", 2, 2},
        {"gesture_drag_distance", "gesture_get_drag_distance", 0.5, 0.5},
        {"gesture_flick_speed", "gesture_get_flick_speed", 3, 3},
        {"gesture_double_tap_distance", "gesture_get_double_tap_distance", 0.25, 0.25},
        {"gesture_pinch_distance", "gesture_get_pinch_distance", 0.125, 0.125},
        {"gesture_pinch_angle_towards", "gesture_get_pinch_angle_towards", 30, 30},
        {"gesture_pinch_angle_away", "gesture_get_pinch_angle_away", 60, 60},
        {"gesture_rotate_angle", "gesture_get_rotate_angle", 10, 10},
        {"gesture_tap_count", "gesture_get_tap_count", 0, 0},
    };
    // In the order of cases: a new row there needs its default at the same place here.
    const double defaults[] = {0.16, 0.1, 0.16, 0.1, 2, 0.1, 0.1, 45, 45, 5, 1};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_NEAR(CallNum(cases[i].get), defaults[i], 1e-6) << cases[i].get;
        CallNum(cases[i].set, {Num(cases[i].value)});
        EXPECT_NEAR(CallNum(cases[i].get), cases[i].back, 1e-9) << cases[i].get;
    }
    g_GestureSettings = GestureSettings{};
}

} // namespace
