// The props' test room: the real runner starts it, and recorded input played back through the runner's
// own start-up drives its worm while the props act on it. A test moves a prop (or the worm) to where
// the behaviour happens and reads the instances' variables frame by frame.
#include <gtest/gtest.h>
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Room/Room_Main.h"
#include "Platform/MemoryManager.h"
#include "Game_Assets.h"
#include "Scripts/Scripts_Table.h"
#include "run_process.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include "worm_room_support.h"
#include <cmath>
#include <unistd.h>

namespace game_props_room_test {
using namespace worm_room;

// The room's input object is instance 100200.
constexpr int32_t kManager = 100201, kWorm = 100202, kCannon = 100210, kMushroom = 100211, kRockWall = 100212,
                  kBranch = 100213, kRopeBottom = 100217, kTire = 100218, kCore = 100219, kSun = 100220;

std::string Scratch(const std::string& name) {
    return TestTempFolder("props_room") + "/" + name;
}

void Set(int32_t id, const char* name, double value) {
    CInstance* i = FindInstanceById(id);
    ASSERT_NE(i, nullptr) << id;
    RValue v;
    v.flags = 0;
    InitReal(&v, value);
    SetVariableOnTarget(SelfObject(i), Variable_FindOrAdd(name), WholeValueIndex, &v);
}

bool IsUndefinedVar(int32_t id, const char* name) {
    CInstance* i = FindInstanceById(id);
    if (!i) return true;
    RValue out;
    InitUnsetValue(&out);
    GetVariableOfObject(SelfObject(i), Variable_FindOrAdd(name), WholeValueIndex, &out, false, false);
    const bool undefined = out.Kind() == KIND_UNSET || out.Kind() == KIND_UNDEFINED;
    FreeValue(&out);
    return undefined;
}

// The worm's segments, head first.
std::vector<int32_t> Segments() {
    std::vector<int32_t> out;
    const double list = Var(kWorm, "segments_list");
    if (Call("ds_exists", {list, 2}) < 0.5) return out;
    const int n = static_cast<int>(Call("ds_list_size", {list}));
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<int32_t>(Call("ds_list_find_value", {list, static_cast<double>(i)})));
    return out;
}
double ComX() {
    double s = 0;
    const auto segs = Segments();
    for (int32_t id : segs)
        s += Var(id, "x");
    return segs.empty() ? 0 : s / static_cast<double>(segs.size());
}
double ComY() {
    double s = 0;
    const auto segs = Segments();
    for (int32_t id : segs)
        s += Var(id, "y");
    return segs.empty() ? 0 : s / static_cast<double>(segs.size());
}

// A recording in which the player does nothing but keep the pointer still (the worm lies where it falls).
std::string StillRecording(int frames) {
    const std::string path = Scratch("still.rec");
    WriteRecording(path, frames, [](int) { return Frame{}; });
    return path;
}

// The room on a recording, from a fresh start of the runner, with the worm's body in place.
struct Room {
    explicit Room(const std::string& recording, bool headless = true)
        : runner(KILN_PROPS_TEST_DATA_FILE, "-playback \"" + recording + "\"", headless) {
        if (!runner.started) return;
        runner.Frames(70);
    }
    Runner runner;
    bool Ready() const { return runner.started && !Segments().empty(); }
};

TEST(PropsRoom, TheRealRunnerStartsThePropsRoomWithoutErrors) {
    const test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", KILN_PROPS_TEST_DATA_FILE},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=240"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Entering main loop"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

// The bodies settle: the rope hangs from its rock, the tyre rests on the ground, the branch stays welded
// to its wall and the mushroom's cap stays on its base; every prop carries the base's variables.
TEST(PropsRoom, PropsHangRestAndCarryTheBaseVariables) {
    const std::string rec = StillRecording(400);
    {
        Room room(rec);
        ASSERT_TRUE(room.Ready());
        room.runner.Frames(180);
        EXPECT_LT(Var(kRopeBottom, "y"), 560) << "the rope hangs from the rock";
        // The ring (its outer edge 78 px round the hub, 136 px below the origin) stands on the ground's
        // top at 1088, not the 32-px hub inside it.
        EXPECT_NEAR(Var(kTire, "y") + 136 + 78, 1088, 4) << "the tyre's ring rests on the ground";
        EXPECT_NEAR(Var(kTire, "x"), 1520, 12) << "and stays where it was put";
        EXPECT_NEAR(Var(kMushroom, "y"), 980, 8) << "the cap holds its weight and its rest point";
        EXPECT_EQ(Var(kBranch, "anchored"), 1);
        EXPECT_EQ(Var(kBranch, "can_cull"), 0);
        EXPECT_EQ(Var(kRockWall, "can_cull"), 0) << "the body welded to is kept too";
        EXPECT_EQ(Var(kTire, "buoyancy"), 2);
        EXPECT_EQ(Var(kSun, "sun_radius"), 400) << "room for the face to drift and the hand to sink";
        EXPECT_EQ(Var(kBranch, "buoyant_symmetry"), 180);
        EXPECT_EQ(Var(kCannon, "buoyant_symmetry"), -1) << "the base's default";
        EXPECT_EQ(Var(kCannon, "can_cull"), 1);
        EXPECT_FALSE(IsUndefinedVar(kRockWall, "impact_system"));
        EXPECT_TRUE(IsUndefinedVar(kBranch, "impact_system"));
    }
    unlink(rec.c_str());
}

// The cannon moved over the lying worm: the countdown runs six seconds of frames (60 a second on the
// played-back clock), then every segment inside gets the launch speed along the barrel.
TEST(PropsRoom, CannonLaunchesTheWormAfterItsDelayAtItsSpeed) {
    const std::string rec = StillRecording(900);
    {
        Room room(rec);
        ASSERT_TRUE(room.Ready());
        room.runner.Frames(60); // settled on the ground
        // Below the physics engine's own speed cap (2 metres a step: 1200 pixels a second at this
        // room's scale), as a placed cannon's instance code sets it.
        Set(kCannon, "launch_speed", 400);
        Set(kCannon, "phy_position_x", ComX() - 90);
        Set(kCannon, "phy_position_y", 1063);
        int entered = -1, launched = -1;
        double before = 0, after = 0;
        double inside = 0;
        for (int f = 0; f < 500 && launched < 0; ++f) {
            double vx = 0;
            inside = 0;
            const double cx = Var(kCannon, "x"), cy = Var(kCannon, "y");
            for (int32_t s : Segments()) {
                vx += Var(s, "phy_linear_velocity_x");
                const double sx = Var(s, "x"), sy = Var(s, "y");
                inside += sx > cx - 75 && sx < cx + 225 && sy > cy - 75 && sy < cy + 75 ? 1 : 0;
            }
            before = vx / static_cast<double>(Segments().size());
            room.runner.Frames(1);
            const double t = Var(kCannon, "launch_timer");
            if (entered < 0 && t < 6) entered = f;
            if (t == -1) {
                launched = f;
                vx = 0;
                for (int32_t s : Segments())
                    vx += Var(s, "phy_linear_velocity_x");
                after = vx / static_cast<double>(Segments().size());
            }
        }
        ASSERT_GE(entered, 0) << "the worm is inside the cannon";
        ASSERT_GT(launched, 0);
        EXPECT_NEAR(launched - entered, 360, 1) << "six seconds of steps";
        // Every segment inside gains the launch speed along the axis (angle 0); the worm's joints
        // share it out, so the mean gain is the speed times the share of segments inside.
        EXPECT_GT(inside, 0);
        EXPECT_NEAR(after - before, 400 * inside / static_cast<double>(Segments().size()), 60);
        EXPECT_EQ(Var(kCannon, "phy_active"), 0) << "the body is off right after the launch";
        room.runner.Frames(7);
        EXPECT_EQ(Var(kCannon, "phy_active"), 1) << "and back a tenth of a second later";
        room.runner.Frames(60);
        EXPECT_GT(ComX(), Var(kCannon, "x") + 250) << "the worm flew out of the muzzle";
    }
    unlink(rec.c_str());
}

// The cap pushed below its rest point: 49 pixels only springs back (speed 0.05 per pixel), 51 starts a
// bounce at the bounce speed; the bounce ends once the cap has risen past 100 pixels.
TEST(PropsRoom, MushroomBouncesOnlyPastItsThreshold) {
    const std::string rec = StillRecording(300);
    struct Case {
        double push;
        bool bounces;
        double motor;
    };
    for (const Case c : {Case{49, false, 2.45}, Case{51, true, 50}}) {
        Room room(rec);
        ASSERT_TRUE(room.Ready());
        const double restY = Var(kMushroom, "basey");
        Set(kMushroom, "phy_position_y", restY + c.push);
        Set(kMushroom, "phy_speed_y", 0);
        room.runner.Frames(
            2); // the body moves in the first frame's physics step, the Step reads it in the next
        EXPECT_NEAR(Var(kMushroom, "base_dist"), -c.push, 0.5) << c.push;
        EXPECT_EQ(Var(kMushroom, "bouncing"), c.bounces ? 1 : 0) << c.push;
        const double joint = Var(kMushroom, "joint");
        EXPECT_NEAR(Call("physics_joint_get_value", {joint, 7}), c.motor, 0.05) << c.push;
        if (c.bounces) {
            double highest = 0;
            for (int f = 0; f < 120; ++f) {
                room.runner.Frames(1);
                highest = std::max(highest, Var(kMushroom, "base_dist"));
            }
            EXPECT_GT(highest, 100) << "the kick carries the cap past 100 pixels above";
            EXPECT_EQ(Var(kMushroom, "bouncing"), 0) << "and the spring takes over";
        }
    }
    unlink(rec.c_str());
}

// The branch bent 40 degrees by hand springs back to the angle it was welded at.
TEST(PropsRoom, BranchSpringsBackToItsWeldAngle) {
    const std::string rec = StillRecording(300);
    {
        Room room(rec);
        ASSERT_TRUE(room.Ready());
        const double rest = Var(kBranch, "phy_rotation");
        Set(kBranch, "phy_rotation", rest + 40);
        room.runner.Frames(2);
        EXPECT_GT(std::fabs(Var(kBranch, "phy_rotation") - rest), 30) << "bent";
        room.runner.Frames(120);
        EXPECT_LT(std::fabs(Var(kBranch, "phy_rotation") - rest), 6) << "sprung back";
    }
    unlink(rec.c_str());
}

// The worm lifted into the sun's disc: a hand appears, grabs on its 69th step, holds for ten seconds,
// swings and lets go past 270 degrees, then sinks back into the sun (radius 400) until it is within
// radius - 300 of the centre, and is destroyed.
TEST(PropsRoom, SunHandGrabsSwingsReleasesAndIsDestroyed) {
    const std::string rec = StillRecording(2400);
    // Run as the first room of its test process (ctest runs each test in a process of its own): a
    // room started after others in one process does not see the sun sensor's first touch yet.
    const std::vector<double> m = [&rec]() -> std::vector<double> {
        Room room(rec);
        if (!room.Ready()) return {};
        const double dx = Var(kSun, "x") - ComX(), dy = Var(kSun, "y") + 100 - ComY();
        for (int32_t s : Segments()) {
            Set(s, "phy_position_x", Var(s, "x") + dx);
            Set(s, "phy_position_y", Var(s, "y") + dy);
        }
        int made = -1, grabbed = -1, throwing = -1, released = -1, gone = -1, most = 0;
        int32_t hand = -4;
        double releaseAngle = 0, previousAngle = 0;
        for (int f = 0; f < 2200 && gone < 0; ++f) {
            room.runner.Frames(1);
            const int32_t h = Find(asset::object::oSunHand);
            if (hand < 0 && h >= 0) hand = h, made = f;
            if (hand >= 0 && h < 0) gone = f;
            if (hand < 0 || gone >= 0) continue;
            most = std::max(most, static_cast<int>(Call("instance_number", {asset::object::oSunHand})));
            if (grabbed < 0 && Var(hand, "grabbed") == 1) grabbed = f;
            if (throwing < 0 && Var(hand, "throwing") == 1) throwing = f;
            if (released < 0 && Var(hand, "released") == 1) released = f, releaseAngle = previousAngle;
            previousAngle = Var(hand, "image_angle");
        }
        return {double(made), double(grabbed), double(throwing),    double(released),
                double(gone), releaseAngle,    Var(kSun, "active"), double(most)};
    }();
    unlink(rec.c_str());
    ASSERT_EQ(m.size(), 8u);
    const double made = m[0], grabbed = m[1], throwing = m[2], released = m[3], gone = m[4];
    ASSERT_GE(made, 0) << "touching the sun sends a hand";
    EXPECT_EQ(m[7], 1) << "one hand for the one worm";
    EXPECT_EQ(grabbed - made, 69);
    EXPECT_NEAR(throwing - grabbed, 600, 1) << "ten seconds of holding";
    ASSERT_GT(released, throwing);
    EXPECT_GE(std::fmod(m[5] - 270 + 540, 360) - 180, 0) << "let go past the throw angle: " << m[5];
    EXPECT_GT(gone, released) << "the hand sank back and was destroyed";
    EXPECT_EQ(m[6], 0) << "the sun is no longer active";
}

// The core moved under the lying worm erupts once per two seconds: three jets each time, their
// timers 0.05 apart (0.2 seconds at the jet's rate).
TEST(PropsRoom, CoreEruptsOncePerPeriodWithJetsApart) {
    const std::string rec = StillRecording(900);
    {
        Room room(rec);
        ASSERT_TRUE(room.Ready());
        room.runner.Frames(40);
        // The core's top just under the lying worm, a little ahead of its middle, so that it rests on it.
        Set(kCore, "phy_position_x", ComX() + 8);
        Set(kCore, "phy_position_y", ComY() + 54);
        std::vector<int> eruptions;
        double seen = -1;
        for (int f = 0; f < 600; ++f) {
            room.runner.Frames(1);
            const double last = Var(kCore, "last_erruption");
            if (last != seen && last > 0) {
                eruptions.push_back(f);
                seen = last;
                if (eruptions.size() == 1) {
                    ASSERT_EQ(Call("instance_number", {asset::object::oErruption}), 3);
                    std::vector<double> timers;
                    for (int i = 0; i < 3; ++i)
                        timers.push_back(Var(Find(asset::object::oErruption, i), "timer"));
                    std::sort(timers.begin(), timers.end());
                    EXPECT_NEAR(timers[2] - timers[1], 0.05, 1e-6);
                    EXPECT_NEAR(timers[1] - timers[0], 0.05, 1e-6);
                }
            }
        }
        ASSERT_GE(eruptions.size(), 2u) << "the worm stays on the core";
        for (size_t i = 1; i < eruptions.size(); ++i)
            EXPECT_NEAR(eruptions[i] - eruptions[i - 1], 121, 1) << "one eruption per 2000 ms";
    }
    unlink(rec.c_str());
}

// A record made by `new` with one of the game's constructors, kept in a global so that the collector
// sees it while frames run.
ZPObjectBase* NewRecord(const char* ctor, std::vector<double> args) {
    const kit::Routine* r = Scripts_FindRoutine(ctor);
    if (!r) return nullptr;
    std::vector<RValue> values(args.size() + 1);
    values[0].flags = 0;
    InitUnsetValue(&values[0]);
    MakeMethodValue(&values[0], reinterpret_cast<PFUNC_KWLScript>(r->routine), nullptr);
    std::vector<RValue*> ptrs{&values[0]};
    for (size_t i = 0; i < args.size(); ++i) {
        values[i + 1].flags = 0;
        InitReal(&values[i + 1], args[i]);
        ptrs.push_back(&values[i + 1]);
    }
    int32_t index = -1;
    FindFunctionIndex("@@NewKWLObject@@", &index);
    RValue result;
    InitUnsetValue(&result);
    CallBuiltinByIndex(nullptr, nullptr, result, static_cast<int>(ptrs.size()), index, ptrs.data());
    for (RValue& v : values)
        FreeValue(&v);
    if (result.Kind() != KIND_STRUCT) return nullptr;
    SetGlobalVariable(Variable_FindOrAdd("props_test_record"), WholeValueIndex, &result);
    ZPObjectBase* record = result.pObj;
    FreeValue(&result);
    return record;
}

// A method routine of the game run with a record as self; its result as a number.
double RunOn(ZPObjectBase* record, const char* name) {
    const kit::Routine* r = Scripts_FindRoutine(name);
    if (!r || !record) return -1;
    RValue result;
    InitUnsetValue(&result);
    CInstance* self = AsSelf(record);
    reinterpret_cast<PFUNC_KWLScript>(r->routine)(self, self, result, 0, nullptr);
    const double v =
        result.Kind() == KIND_UNDEFINED || result.Kind() == KIND_UNSET ? 0 : ValueToReal(&result);
    FreeValue(&result);
    return v;
}

// A culled tyre is inactive and frozen; once the manager's view meets its widened box it comes back
// where it was, with its variables and its body switched on again.
TEST(PropsRoom, CulledInstancesComeBackWithTheirState) {
    const std::string rec = StillRecording(400);
    {
        Room room(rec);
        ASSERT_TRUE(room.Ready());
        Set(kTire, "buoyancy", 7);
        const double x = Var(kTire, "x"), y = Var(kTire, "y"), bboxRight = Var(kTire, "bbox_right");
        ZPObjectBase* record =
            NewRecord("kwl_Script_CulledInstance@kwl_Object_oWorldManager_Create_0", {kTire, 250});
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(Call("instance_exists", {kTire}), 0) << "deactivated";
        room.runner.Frames(60);
        const char* check = "kwl_Script_anon@649@CulledInstance@kwl_Object_oWorldManager_Create_0";
        EXPECT_EQ(RunOn(record, check), 0) << "the view at 0, 0, 0, 0 is far from the tyre";
        EXPECT_EQ(Call("instance_exists", {kTire}), 0);
        // A view that only touches the widened box's right edge counts as meeting it.
        Set(kManager, "left", bboxRight + 250);
        Set(kManager, "right", bboxRight + 600);
        Set(kManager, "top", 0);
        Set(kManager, "bottom", 1152);
        EXPECT_EQ(RunOn(record, check), 1);
        ASSERT_EQ(Call("instance_exists", {kTire}), 1) << "reactivated";
        EXPECT_EQ(Var(kTire, "x"), x);
        EXPECT_EQ(Var(kTire, "y"), y);
        EXPECT_EQ(Var(kTire, "buoyancy"), 7);
        EXPECT_EQ(Var(kTire, "phy_active"), 1);
        room.runner.Frames(30);
        EXPECT_NEAR(Var(kTire, "y"), y, 12) << "and rests on the ground again";
    }
    unlink(rec.c_str());
}

// The picture of a frame, read back as its drawing ends, when a name is set for it.
std::string s_ShotName;
int32_t s_ShotWidth = 0, s_ShotHeight = 0;
void ShootFrame() {
    if (s_ShotName.empty() || s_ShotWidth <= 0 || s_ShotHeight <= 0) return;
    Batch_Flush();
    if (uint8_t* px = ReadBackScreen(0, 0, s_ShotWidth, s_ShotHeight, nullptr)) {
        std::vector<uint32_t> frame(static_cast<size_t>(s_ShotWidth) * s_ShotHeight);
        memcpy(frame.data(), px, frame.size() * 4);
        MemFree(px);
        test_support::WritePng(test_support::ScreenshotDir() + "/" + s_ShotName, frame, s_ShotWidth,
                               s_ShotHeight);
    }
    s_ShotName.clear();
}

// The room in a window with the worm held out by the sun's hand, saved to look at; the sun's disc is
// drawn in its colour at its centre.
TEST(PropsRoom, ScreenshotsOfTheRoomAndTheHand) {
    const std::string rec = StillRecording(400);
    {
        RandomSeed(0);
        g_GraphicsHooks.overlayDraw = ShootFrame;
        worm_room::plain_draw::ShotsNamedBy named(s_ShotName);
        Room room(rec, false);
        ASSERT_TRUE(room.Ready());
        s_ShotWidth = static_cast<int32_t>(Call("window_get_width", {}));
        s_ShotHeight = static_cast<int32_t>(Call("window_get_height", {}));
        s_ShotName = "props_room_start.png";
        room.runner.Frames(1);
        const double dx = Var(kSun, "x") - ComX(), dy = Var(kSun, "y") + 100 - ComY();
        for (int32_t s : Segments()) {
            Set(s, "phy_position_x", Var(s, "x") + dx);
            Set(s, "phy_position_y", Var(s, "y") + dy);
        }
        room.runner.Frames(150);
        s_ShotName = "props_room_held.png";
        room.runner.Frames(1);
        Batch_Flush();
        // The sun's disc shows wherever the game's camera put it: many pixels of its colour.
        const int w = s_ShotWidth, h = s_ShotHeight;
        uint8_t* p = ReadBackScreen(0, 0, w, h, nullptr);
        ASSERT_NE(p, nullptr);
        int sunny = 0;
        for (int i = 0; i < w * h; ++i)
            sunny += p[i * 4] > 200 && p[i * 4 + 1] > 150 && p[i * 4 + 2] < 120;
        EXPECT_GT(sunny, 5000) << "pixels of the sun's colour";
        MemFree(p);
        g_GraphicsHooks.overlayDraw = nullptr;
    }
    unlink(rec.c_str());
}

// One recording played twice from fresh starts ends bit-equal: every active instance's place, angle and
// speed (props, worm and eruptions alike). The worm crawls toward the props with pulse held, so bodies
// meet, joints pull and the cores erupt on their timers in both runs.
TEST(PropsRoom, ARecordingReplaysBitForBit) {
    const std::string rec = Scratch("crawl.rec");
    ASSERT_TRUE(WriteRecording(rec, 500, [](int n) {
        Frame f;
        f.mouseX = 1200;
        f.mouseY = 300;
        f.left = n >= 80;
        return f;
    }));
    auto play = [&] {
        std::vector<double> state;
        RandomSeed(0);
        Room room(rec);
        if (!room.Ready()) return state;
        room.runner.Frames(400);
        for (CInstance* i = Run_CurrentRoom ? Run_CurrentRoom->active.first : nullptr; i; i = i->roomNext)
            for (double v : {static_cast<double>(i->id), static_cast<double>(i->object_index),
                             Var(i->id, "x"), Var(i->id, "y"), Var(i->id, "image_angle"),
                             Var(i->id, "phy_speed_x"), Var(i->id, "phy_speed_y")})
                state.push_back(v);
        return state;
    };
    const std::vector<double> first = play(), second = play();
    unlink(rec.c_str());
    ASSERT_GT(first.size(), 7u * 20);
    ASSERT_EQ(second.size(), first.size()) << "the same instances at the end";
    size_t differ = 0;
    for (size_t k = 0; k < first.size(); ++k)
        differ += memcmp(&first[k], &second[k], sizeof(double)) != 0;
    EXPECT_EQ(differ, 0u) << "values that differ between the runs";
}

} // namespace game_props_room_test
