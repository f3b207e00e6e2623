// The worm's segments, head, tail, food and the diggable ground they dig, run by the runner's own
// start-up on the game's data file with a physics room of the test's own put first. The worm that
// owns the segments is not needed here: the tests link segments into chains themselves and stand in
// for the worm with small structs.
#include <gtest/gtest.h>
#include "scripts_support.h"
#include "Platform/Timing.h"
#include "builder/Builder_GameFolder.h"
#include "Files/Object/Object_Instance.h"
#include <algorithm>
#include <map>
#include <set>

namespace scripts_worm_segment_test {
using namespace scripts_test;

// ---- the data file: the game's folder with a 1600 x 1200 physics room first ----------------------

struct TestGame {
    std::string file;
    std::map<std::string, int32_t> objects;
};

const TestGame& Game() {
    static TestGame g = [] {
        TestGame t;
        kiln::GameFolder folder;
        std::string error;
        if (!kiln::LoadGameFolder(KILN_SOURCE_DIR "/game", KILN_BINARY_DIR "/game/generated", folder,
                                  error)) {
            ADD_FAILURE() << error;
            return t;
        }
        t.objects = folder.indices[kiln::AssetKind::Object];
        kiln::RoomDesc room;
        room.name = "rSegmentTest";
        room.width = 1600;
        room.height = 1200;
        room.speed = 60;
        room.version = 2;
        room.physics = true;
        room.gravityX = 0;
        room.gravityY = 0;
        kiln::LayerDesc layer;
        layer.name = "Worm";
        room.layers.push_back(layer);
        folder.world.rooms.push_back(room);
        folder.game.roomOrder.insert(folder.game.roomOrder.begin(),
                                     static_cast<uint32_t>(folder.world.rooms.size() - 1));
        t.file = WriteFile("segments.win", kiln::BuildGameFolder(folder));
        return t;
    }();
    return g;
}

double Object(const char* name) {
    auto it = Game().objects.find(name);
    return it == Game().objects.end() ? -1 : it->second;
}

// ---- instances, their variables and methods ------------------------------------------------------

V Get(const V& target, const char* name) {
    V out;
    GetVariableOfTargetSelfOther(&target, Variable_FindOrAdd(name), WholeValueIndex, &out, Global(),
                                 Global());
    return out;
}
void Set(const V& target, const char* name, V value) {
    SetVariableOfTargetValueChecked(&target, Variable_FindOrAdd(name), WholeValueIndex, &value);
}
double Num(const V& target, const char* name) {
    return Get(target, name).Real();
}
bool Truth(const V& target, const char* name) {
    V v = Get(target, name);
    return ValueToBool(&v);
}
// target.method(args): a bound method runs with its own self.
V Invoke(const V& target, const char* method, std::vector<V> args) {
    return CallWith(Global(), Get(target, method), std::move(args));
}
V Create(double x, double y, const char* object) {
    return CallBuiltinNamed("instance_create_depth", {x, y, 0, Object(object)});
}
bool Exists(const V& instance) {
    V v = CallBuiltinNamed("instance_exists", {instance});
    return ValueToBool(&v);
}

// A chain of n segments along +x from (x, y), head first, `spacing` apart, linked and joined as a
// worm builds its body; the worm is stood in for by the value `worm`.
std::vector<V> Chain(int n, double x, double y, double spacing, double worm) {
    std::vector<V> s;
    for (int i = 0; i < n; ++i) {
        const char* object = i == 0 ? "oWormHeadSegment" : i == n - 1 ? "oWormTailSegment" : "oWormSegment";
        s.push_back(Create(x + spacing * i, y, object));
        Set(s.back(), "worm", worm);
        Set(s.back(), "segment_length", spacing);
        Set(s.back(), "segment_index", i);
        Set(s.back(), "segment_direction", 180);
    }
    for (int i = 1; i < n; ++i) {
        Set(s[i], "parent_segment", s[i - 1]);
        Set(s[i - 1], "child_segment", s[i]);
        CallBuiltinNamed("physics_joint_rope_create", {s[i - 1], s[i], x + spacing * (i - 1), y,
                                                       x + spacing * i, y, spacing, V::Bool(false)});
    }
    return s;
}

// Every test runs the game in this process on a clock that moves only when a frame waits, so a
// frame is 1/60 s of game time and delta_time the same every frame.
class Segments : public ::testing::Test {
  protected:
    ManualClock clock{0};
    std::unique_ptr<StartedRunner> runner;
    void SetUp() override {
        ASSERT_FALSE(Game().file.empty());
        SetClockSource(&clock);
        runner = std::make_unique<StartedRunner>(Game().file);
        ASSERT_TRUE(runner->started);
        V grav = 10;
        SetGlobalVariable(Variable_FindOrAdd("grav"), WholeValueIndex, &grav);
        g_ErrorOccurred = 0;
        RunFrames(1);
    }
    void TearDown() override {
        runner.reset();
        SetClockSource(nullptr);
    }
    static void Frames(int n) { ASSERT_EQ(RunFrames(n), n); }
};

// ---- pulses -----------------------------------------------------------------------------------------

TEST_F(Segments, ThePulseRunsDownTheBodyOneDelayPerSegment) {
    std::vector<V> s = Chain(6, 400, 300, 32, 1);
    Frames(2);
    const double headX = Num(s[0], "x");
    const double delay = 0.25 * 0.25, dt = 1.0 / 60;
    Invoke(s[0], "pulse_to", {headX - 40, Num(s[0], "y")});
    // Each segment starts in the first step in which its parent's pulse has run longer than the delay;
    // the parent steps first, so the child sees this step's timer.
    std::vector<int> started(s.size(), -1);
    started[0] = 0;
    std::vector<std::vector<double>> timer(s.size(), std::vector<double>(1, 0.0));
    for (int frame = 1; frame <= 30; ++frame) {
        Frames(1);
        for (size_t k = 0; k < s.size(); ++k) {
            timer[k].push_back(Num(s[k], "pulse_timer"));
            if (k > 0 && started[k] < 0 && Truth(s[k], "pulse")) started[k] = frame;
        }
    }
    for (size_t k = 1; k < s.size(); ++k) {
        const int f = started[k];
        ASSERT_GT(f, 0) << "segment " << k << " never pulsed";
        EXPECT_GT(timer[k - 1][f], delay) << "segment " << k;
        EXPECT_LE(timer[k - 1][f - 1], delay) << "segment " << k << " started late";
        // So segment k starts k delays after the head, to within a step per link.
        EXPECT_NEAR(f * dt, k * delay, k * dt) << "segment " << k;
    }
    // The pulses carried the body toward the head's target.
    EXPECT_LT(Num(s[0], "x"), headX - 10);
    EXPECT_LT(Num(s[5], "x"), 560 - 10);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

TEST_F(Segments, SpacingStaysWithinTheRopeOver600Steps) {
    const double length = 32;
    std::vector<V> s = Chain(10, 500, 600, length, 1);
    const double startX = Num(s[0], "x");
    double widest = 0;
    for (int step = 0; step < 600; ++step) {
        if (!Truth(s[0], "pulse")) {
            // The aim turns slowly round a circle, as a player steering would.
            const double a = step * 0.01;
            Invoke(s[0], "pulse_to", {Num(s[0], "x") - 40 * std::cos(a), Num(s[0], "y") - 40 * std::sin(a)});
        }
        Frames(1);
        for (size_t k = 1; k < s.size(); ++k)
            widest = std::max(
                widest, std::hypot(Num(s[k], "x") - Num(s[k - 1], "x"), Num(s[k], "y") - Num(s[k - 1], "y")));
    }
    EXPECT_LE(widest, 1.65 * length);
    EXPECT_GT(std::fabs(Num(s[0], "x") - startX) + std::fabs(Num(s[0], "y") - 600), 100)
        << "the worm crawled";
    for (const V& seg : s)
        EXPECT_GE(Num(seg, "segment_width"), 0.5);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// ---- digging ----------------------------------------------------------------------------------------

// What a diggable's `dig` was called with.
struct DigCall {
    double x, y, direction, segment;
    int frame;
};
std::vector<DigCall> g_digs;
int g_frame = 0;
RValue& RecordDig(CInstance*, CInstance*, RValue& result, int argc, RValue** argv) {
    g_digs.push_back({argc > 0 ? ValueToReal(argv[0]) : 0, argc > 1 ? ValueToReal(argv[1]) : 0,
                      argc > 2 ? ValueToReal(argv[2]) : 0, argc > 3 ? ValueToReal(argv[3]) : 0, g_frame});
    result.v64 = 0;
    result.flags = 0;
    result.kind = KIND_UNDEFINED;
    return result;
}

// A diggable block 32 x 32 at (x, y) whose `dig` is recorded (or left undefined).
V Block(double x, double y, bool soft, bool withDig) {
    V block = Create(x, y, "oDiggable");
    Set(block, "soft", V::Bool(soft));
    if (withDig) {
        V m;
        NewMethodValue(&m, RecordDig, block.Kind() == KIND_STRUCT ? block.pObj : nullptr);
        Set(block, "dig", m);
    }
    return block;
}

TEST_F(Segments, InitDigSkipsADiggableWithoutDigAndHoldsTheHead) {
    V bare = Block(300, 300, false, false);
    std::vector<V> s = Chain(2, 316, 316, 32, 1);
    Invoke(s[0], "init_dig", {});
    EXPECT_EQ(g_ErrorOccurred, 0) << "an undefined dig is skipped";
    EXPECT_TRUE(Truth(s[0], "digging"));
    EXPECT_TRUE(Truth(s[0], "last_digging"));
    EXPECT_EQ(CallBuiltinNamed("ds_map_size", {Get(s[0], "dig_joints")}).Real(), 1.0)
        << "the head enters hard ground";
    EXPECT_TRUE(Exists(bare));
}

TEST_F(Segments, HardGroundHoldsOnlyBehindADiggingSegment) {
    struct Case {
        bool soft, parentDigging;
        bool joint;
    };
    const Case cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
    for (const Case& c : cases) {
        V block = Block(600, 300, c.soft, true);
        std::vector<V> s = Chain(2, 580, 316, 32, 1); // the head outside, the body segment inside
        Set(s[0], "digging", V::Bool(c.parentDigging));
        V digs = Invoke(s[1], "add_dig_joints", {Num(s[1], "x"), Num(s[1], "y")});
        V joints = Get(s[1], "dig_joints");
        EXPECT_EQ(ValueToBool(&digs), c.joint) << c.soft << c.parentDigging;
        EXPECT_EQ(CallBuiltinNamed("ds_map_size", {joints}).Real(), c.joint ? 1.0 : 0.0)
            << c.soft << c.parentDigging;
        EXPECT_TRUE(Truth(s[1], "digging")) << "the ground is touched either way";
        for (const V& seg : s)
            CallBuiltinNamed("instance_destroy", {seg});
        CallBuiltinNamed("instance_destroy", {block});
        Frames(1);
    }
    EXPECT_EQ(g_ErrorOccurred, 0);
}

TEST_F(Segments, ASegmentDigsOnceAtHalfItsPulseAndTheTailNever) {
    g_digs.clear();
    V block = Block(700, 600, true, true);
    Set(block, "image_xscale", 4);
    std::vector<V> s = Chain(3, 720, 616, 24, 1);
    for (const V& seg : s)
        Invoke(seg, "init_dig", {});
    g_digs.clear(); // init_dig digs where each segment lies; the pulses' digs come next
    const double sx = Num(s[1], "x");
    Invoke(s[1], "pulse_to", {sx + 30, Num(s[1], "y")});
    for (g_frame = 1; g_frame <= 20; ++g_frame)
        Frames(1);
    // Half of 0.25 s is crossed in the 8th frame of 1/60 s.
    std::vector<DigCall> bySegment1;
    for (const DigCall& d : g_digs)
        if (d.segment == s[1].Real()) bySegment1.push_back(d);
    ASSERT_EQ(bySegment1.size(), 1u);
    EXPECT_EQ(bySegment1[0].frame, 8);
    EXPECT_GT(bySegment1[0].x, sx + 8) << "the point is where the segment stood at half time";
    for (const DigCall& d : g_digs)
        EXPECT_NE(d.segment, s[2].Real()) << "the tail has no child and never digs";
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// ---- the head against solid ground ------------------------------------------------------------------

int g_headbutts = 0;
RValue& RecordHeadbutt(CInstance*, CInstance*, RValue& result, int, RValue**) {
    ++g_headbutts;
    result.v64 = 0;
    result.flags = 0;
    result.kind = KIND_UNDEFINED;
    return result;
}

TEST_F(Segments, TheHeadHeadbuttsAboveTheAssistThreshold) {
    struct Case {
        const char* object;
        double assist; // < 0: the worm has no controller
        double impact;
        bool headbutt;
    };
    const Case cases[] = {
        {"oWormHeadSegment", 0, 6, false},   {"oWormHeadSegment", 0, 6.5, true},
        {"oWormHeadSegment", 1, 7.4, false}, {"oWormHeadSegment", 1, 7.6, true},
        {"oWormHeadSegment", 4, 12, false},  {"oWormHeadSegment", 4, 12.5, true},
        {"oWormHeadSegment", -1, 6.5, true}, {"oWormSegment", 0, 20, false},
        {"oWormTailSegment", 0, 20, false},
    };
    Frames(15); // past the impact systems' first 200 ms
    double y = 100;
    for (const Case& c : cases) {
        g_headbutts = 0;
        V wall = Create(900, y - 16, "oSolid");
        V worm;
        NewStructValue(&worm);
        V headbutt;
        NewMethodValue(&headbutt, RecordHeadbutt, nullptr);
        Set(worm, "headbutt", headbutt);
        if (c.assist >= 0) {
            V controller;
            NewStructValue(&controller);
            Set(controller, "assist", c.assist);
            Set(worm, "controller", controller);
        } else {
            Set(worm, "controller", -4);
        }
        V head = Create(880, y, c.object);
        Set(head, "worm", worm);
        // Moving into the wall; the speed the impact is measured against is the one recorded at the
        // last End Step, set here so that the measure is exact.
        for (int frame = 0; frame < 10 && g_headbutts == 0; ++frame) {
            Set(head, "phy_speed_x", 4);
            Set(Get(head, "impact_system"), "last_speed", c.impact);
            Frames(1);
        }
        EXPECT_EQ(g_headbutts > 0, c.headbutt)
            << c.object << " assist " << c.assist << " impact " << c.impact;
        CallBuiltinNamed("instance_destroy", {head});
        CallBuiltinNamed("instance_destroy", {wall});
        y += 80;
    }
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// ---- worms meeting ------------------------------------------------------------------------------------

TEST_F(Segments, SegmentsOfTwoWormsBounceSymmetrically) {
    struct Case {
        double va, vb;
    };
    const Case cases[] = {{2, -2}, {3, -1}, {1.5, 0}};
    double y = 200;
    for (const Case& c : cases) {
        V a = Create(600, y, "oWormSegment"), b = Create(615, y, "oWormSegment");
        Set(a, "worm", 1);
        Set(b, "worm", 2);
        // Two bodies lying side by side (both pointing up the screen), meeting across.
        Set(a, "segment_direction", 90);
        Set(b, "segment_direction", 90);
        Set(a, "phy_speed_x", c.va);
        Set(b, "phy_speed_x", c.vb);
        Frames(1);
        const double ua = Num(a, "phy_speed_x"), ub = Num(b, "phy_speed_x");
        // Equal masses exchange their speeds along the line between them and keep 99 per cent; the
        // pushes apart are equal and opposite, so the sum moves only by the 1 per cent and damping.
        EXPECT_LT(ua, ub) << "they move apart " << c.va << " " << c.vb;
        EXPECT_NEAR(ua + ub, 0.99 * (c.va + c.vb), 0.05 * (std::fabs(c.va) + std::fabs(c.vb)))
            << c.va << " " << c.vb;
        EXPECT_NEAR(Num(a, "phy_speed_y"), -Num(b, "phy_speed_y"), 1e-6);
        CallBuiltinNamed("instance_destroy", {a});
        CallBuiltinNamed("instance_destroy", {b});
        y += 100;
    }
    // Two segments of the same worm never push or bounce.
    V a = Create(600, 800, "oWormSegment"), b = Create(615, 800, "oWormSegment");
    Set(a, "worm", 1);
    Set(b, "worm", 1);
    Set(a, "phy_speed_x", 2);
    Set(b, "phy_speed_x", -2);
    Frames(1);
    EXPECT_GT(Num(a, "phy_speed_x"), 1.5);
    EXPECT_LT(Num(b, "phy_speed_x"), -1.5);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// ---- food -----------------------------------------------------------------------------------------------

TEST_F(Segments, EatingDestroysTheFoodAndCountsOneBiteEach) {
    V first = Create(300, 900, "oWormFood"), second = Create(340, 900, "oWormFood");
    // The worm's control step looks along a short line ahead of the head and eats what it finds there.
    double bites = 0;
    for (int test = 0; test < 3; ++test) {
        V found = CallBuiltinNamed("collision_line",
                                   {280, 900, 360, 900, Object("oWormFood"), V::Bool(false), V::Bool(false)});
        if (found.Real() == -4) continue;
        bites += Invoke(found, "eat", {V::Object(g_GlobalObject)}).Real();
    }
    EXPECT_EQ(bites, 2);
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    // The game goes on after food destroyed itself inside its own method: collections run over what
    // the eaten food left.
    for (int i = 0; i < 200; ++i) {
        for (int k = 0; k < 200; ++k)
            New("Vector2", {V(k), V(i)});
        Frames(1);
    }
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// ---- paint --------------------------------------------------------------------------------------------

// The worm's set_colour, recorded; it takes the colour as the worm's own.
int g_recolours = 0;
RValue& RecordSetColour(CInstance* self, CInstance*, RValue& result, int argc, RValue** argv) {
    ++g_recolours;
    if (argc > 0)
        SetVariableOnTarget(reinterpret_cast<ZPObjectBase*>(self), Variable_FindOrAdd("worm_colour"),
                            WholeValueIndex, argv[0]);
    result.v64 = 0;
    result.flags = 0;
    result.kind = KIND_UNDEFINED;
    return result;
}

double Hsv(const char* part, const V& colour) {
    return CallBuiltinNamed(part, {colour}).Real();
}

TEST_F(Segments, PaintRecoloursTheWormOnlyWhenItsHeadDigs) {
    V paint = Create(500, 500, "oWormPaint");
    EXPECT_EQ(Get(paint, "image_blend").Real(), Get(paint, "colour").Real()) << "the paint sprite is tinted";
    V segment = Create(516, 516, "oWormSegment");
    V worm;
    NewStructValue(&worm);
    V setColour;
    NewMethodValue(&setColour, RecordSetColour, worm.pObj);
    Set(worm, "set_colour", setColour);
    Set(worm, "worm_colour", CallBuiltinNamed("make_color_hsv", {0, 255, 255}));
    Set(segment, "worm", worm);
    auto holes = [&] {
        return CallBuiltinNamed("array_length", {Get(Get(paint, "decals"), "decals_array")}).Real();
    };

    // A body segment (the worm's head is another) makes a hole and keeps the paint faded, no more.
    g_recolours = 0;
    Set(worm, "head", -4);
    Invoke(paint, "dig", {516, 516, 90, segment});
    EXPECT_EQ(g_recolours, 0);
    EXPECT_EQ(holes(), 1);
    EXPECT_TRUE(Truth(paint, "digging"));
    V alarm;
    GetVariableOfTargetSelfOther(&paint, Variable_FindOrAdd("alarm"), 0, &alarm, Global(), Global());
    EXPECT_EQ(alarm.Real(), 15) << "a quarter of a second at 60 steps a second";

    // The head: a tenth of the way round to the paint's hue each dig, never past it, the saturation
    // held down as the hue nears green.
    Set(worm, "head", Get(segment, "id"));
    Invoke(paint, "dig", {516, 516, 90, segment});
    EXPECT_EQ(g_recolours, 1);
    V c = Get(worm, "worm_colour");
    EXPECT_NEAR(Hsv("color_get_hue", c), 8.5, 1.0);
    EXPECT_LE(Hsv("color_get_saturation", c), 201);
    EXPECT_NEAR(Hsv("color_get_value", c), 255, 1.0);
    for (int i = 0; i < 60; ++i)
        Invoke(paint, "dig", {516, 516, 90, segment});
    c = Get(worm, "worm_colour");
    EXPECT_GE(Hsv("color_get_hue", c), 80);
    EXPECT_LE(Hsv("color_get_hue", c), 86);
    EXPECT_LE(Hsv("color_get_saturation", c), 60) << "a pale green, although the paint's own is 255";
    EXPECT_EQ(holes(), 62);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// ---- life and death of a segment, and the pause -------------------------------------------------------

TEST_F(Segments, DestroyingAMiddleSegmentUnlinksBothNeighbours) {
    std::vector<V> s = Chain(3, 300, 300, 32, 1);
    CallBuiltinNamed("instance_destroy", {s[1]});
    EXPECT_EQ(Num(s[0], "child_segment"), -4);
    EXPECT_EQ(Num(s[2], "parent_segment"), -4);
    // The former child now behaves as a head: it follows no pulse of its old parent.
    Invoke(s[0], "pulse_to", {260, 300});
    Frames(10);
    EXPECT_FALSE(Truth(s[2], "pulse"));
    EXPECT_EQ(g_ErrorOccurred, 0);
}

TEST_F(Segments, WhilePausedNothingAdvances) {
    std::vector<V> s = Chain(2, 300, 300, 32, 1);
    Invoke(s[0], "pulse_to", {260, 300});
    Frames(2);
    const double timer = Num(s[0], "pulse_timer"), x = Num(s[0], "x");
    V on = V::Bool(true), off = V::Bool(false);
    SetGlobalVariable(Variable_FindOrAdd("paused"), WholeValueIndex, &on);
    Frames(10);
    EXPECT_EQ(Num(s[0], "pulse_timer"), timer);
    EXPECT_FALSE(Truth(s[1], "pulse"));
    EXPECT_NEAR(Num(s[0], "x"), x, 0.5);
    SetGlobalVariable(Variable_FindOrAdd("paused"), WholeValueIndex, &off);
    Frames(1);
    EXPECT_GT(Num(s[0], "pulse_timer"), timer);
}

// ---- impact sounds ------------------------------------------------------------------------------------

TEST_F(Segments, AnImpactLocksOutFurtherImpactsFor200Ms) {
    V body = Create(300, 300, "oWormSegment");
    V system = Get(body, "impact_system");
    EXPECT_EQ(Num(system, "material"), 6);
    auto check = [&](double lastSpeed) {
        Set(system, "last_speed", lastSpeed);
        std::vector<V> args = {300, 300, V()};
        std::vector<RValue*> ptrs;
        for (V& a : args)
            ptrs.push_back(&a);
        V result, fn = Get(system, "check_impact");
        // The body is the call's other: its speed (0) is measured against last_speed.
        CInstance* other = FindInstanceById(static_cast<int32_t>(body.Real()));
        CallMethodValue(reinterpret_cast<CInstance*>(system.pObj), other, result, 3, fn, ptrs.data());
        return result.Real();
    };
    Frames(15); // past the first 200 ms of the game's clock
    EXPECT_EQ(check(2), 2) << "below 3: measured, no lock-out";
    EXPECT_EQ(check(6.5), 6.5);
    Frames(9); // 150 ms
    EXPECT_EQ(check(6.5), 0) << "within 200 ms of the last impact";
    Frames(3); // 200 ms
    EXPECT_EQ(check(6.5), 6.5);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// Every sound the impact table can pick is one of the game's own, in the group loaded with the game: a
// gap in the sound list would be a silent impact and an error line per knock.
TEST_F(Segments, EveryImpactSoundIsAGameSoundInTheDefaultGroup) {
    V body = Create(300, 300, "oWormSegment");
    V table = Get(Get(body, "impact_system"), "impact_sounds");
    ASSERT_EQ(CallBuiltinNamed("array_length", {table}).Real(), 7);
    std::set<int> seen;
    for (int a = 0; a < 7; ++a) {
        V row = CallBuiltinNamed("array_get", {table, V(a)});
        ASSERT_EQ(CallBuiltinNamed("array_length", {row}).Real(), a + 1) << "row " << a;
        for (int b = 0; b <= a; ++b) {
            V list = CallBuiltinNamed("array_get", {row, V(b)});
            for (int k = 0; k < CallBuiltinNamed("array_length", {list}).Real(); ++k)
                seen.insert(static_cast<int>(CallBuiltinNamed("array_get", {list, V(k)}).Real()));
        }
    }
    EXPECT_EQ(seen.size(), 20u);
    for (int id : seen) {
        const V got = CallBuiltinNamed("audio_get_name", {V(id)});
        const std::string name = got.Kind() == KIND_STRING ? ValueStringText(&got) : "<not a string>";
        EXPECT_EQ(name.rfind("sndImpact", 0), 0u) << id << " is " << name;
        EXPECT_EQ(CallBuiltinNamed("audio_sound_get_audio_group", {V(id)}).Real(), 0) << name;
    }
    EXPECT_EQ(g_ErrorOccurred, 0);
}

} // namespace scripts_worm_segment_test
