// The worm object as the runner runs it: its body built head first in a coil (or on an old body's
// spots), every body change making a whole new set of segments, the control step reading a missing
// controller as neutral input, the faces by priority, and the body strip of its drawing.
#include <gtest/gtest.h>
#include "worm_support.h"
#include "Files/Code/Code_Method.h"
#include <cmath>
#include <set>

namespace scripts_worm_test {
using namespace worm_test;

std::set<int32_t> Ids(const std::vector<V>& values) {
    std::set<int32_t> out;
    for (const V& v : values)
        out.insert(IdOf(v));
    return out;
}

double Num(const RValue& id, const char* name) {
    return Get(id, name).Real();
}

using WormBody = WormRoom;

TEST_F(WormBody, ANewWormIsACoilHeadFirstJoinedFromTheHeadDown) {
    V worm = MakeWorm(1000, 500);
    ASSERT_TRUE(Alive(worm));
    std::vector<V> s = Segments(worm);
    ASSERT_EQ(s.size(), 10u);
    EXPECT_EQ(IdOf(Get(worm, "head")), IdOf(s[0]));
    // The coil: head outermost, heading up; the rest coiling inward toward the worm's position.
    struct Spot {
        size_t i;
        double x, y;
    };
    for (Spot p : {Spot{0, 1028.284, 471.716}, Spot{5, 981.522, 507.654}, Spot{9, 1003.042, 497.402}}) {
        EXPECT_NEAR(Num(s[p.i], "x"), p.x, 0.01) << p.i;
        EXPECT_NEAR(Num(s[p.i], "y"), p.y, 0.01) << p.i;
    }
    EXPECT_EQ(Num(s[0], "segment_direction"), 90);
    for (size_t i = 0; i < s.size(); ++i) {
        const int object = static_cast<int>(Num(s[i], "object_index"));
        const int want = i == 0   ? asset::object::oWormHeadSegment
                         : i == 9 ? asset::object::oWormTailSegment
                                  : asset::object::oWormSegment;
        EXPECT_EQ(object, want) << i;
        EXPECT_EQ(Num(s[i], "segment_index"), static_cast<double>(i));
        EXPECT_EQ(IdOf(Get(s[i], "worm")), IdOf(worm));
        EXPECT_EQ(Num(s[i], "segment_length"), 20);
        EXPECT_EQ(Num(s[i], "init_dig_calls"), 1) << i;
        if (i > 0) {
            EXPECT_EQ(IdOf(Get(s[i], "parent_segment")), IdOf(s[i - 1])) << i;
        }
        if (i + 1 < s.size()) {
            EXPECT_EQ(IdOf(Get(s[i], "child_segment")), IdOf(s[i + 1])) << i;
        }
        if (i > 0) {
            // The direction points at the segment placed before.
            double want =
                std::atan2(-(Num(s[i - 1], "y") - Num(s[i], "y")), Num(s[i - 1], "x") - Num(s[i], "x"));
            want = std::fmod(want * 180 / M_PI + 360, 360);
            EXPECT_NEAR(Num(s[i], "segment_direction"), want, 0.01) << i;
        }
    }
    // The worm made its own controller, which points back at it.
    V controller = Get(worm, "controller");
    ASSERT_TRUE(Alive(controller));
    EXPECT_EQ(static_cast<int>(Num(controller, "object_index")), asset::object::oIO);
    EXPECT_EQ(IdOf(Get(controller, "player_object")), IdOf(worm));
}

TEST_F(WormBody, ShortBodiesAreALoneHeadOrAHeadAndATail) {
    struct Case {
        int segments;
        std::vector<int> objects;
    };
    for (const Case& c : {Case{1, {asset::object::oWormHeadSegment}},
                          Case{2, {asset::object::oWormHeadSegment, asset::object::oWormTailSegment}}}) {
        V made = Segmented(c.segments);
        V worm = MakeWorm(500, 500, made);
        std::vector<V> s = Segments(worm);
        ASSERT_EQ(s.size(), c.objects.size()) << c.segments;
        for (size_t i = 0; i < s.size(); ++i)
            EXPECT_EQ(static_cast<int>(Num(s[i], "object_index")), c.objects[i]) << c.segments;
    }
}

TEST_F(WormBody, GrowingBuildsAWholeNewBodyAndLinesNewSegmentsUpBehindTheOldTail) {
    V made = Segmented(3);
    V worm = MakeWorm(600, 400, made);
    std::vector<V> before = Segments(worm);
    ASSERT_EQ(before.size(), 3u);
    double ox[3], oy[3], od[3];
    for (int i = 0; i < 3; ++i) {
        Set(before[i], "pulse_timer", 0.125 * (i + 1));
        ox[i] = Num(before[i], "x"), oy[i] = Num(before[i], "y"), od[i] = Num(before[i], "segment_direction");
    }
    Call(worm, "add_segments", {2});
    std::vector<V> after = Segments(worm);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(Num(worm, "number_segments"), 5);
    // Never edited in place: every segment is a new instance and the old ones are gone.
    for (const V& old : before)
        EXPECT_FALSE(Alive(old));
    for (int32_t id : Ids(after))
        EXPECT_EQ(Ids(before).count(id), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(Num(after[i], "x"), ox[i], 1e-6);
        EXPECT_NEAR(Num(after[i], "y"), oy[i], 1e-6);
        EXPECT_EQ(Num(after[i], "pulse_timer"), 0.125 * (i + 1)) << "the pulse state carries over";
    }
    const double rad = od[2] * M_PI / 180;
    for (int k = 3; k < 5; ++k) {
        const double back = 10.0 * (k - 2);
        EXPECT_NEAR(Num(after[k], "x"), ox[2] - back * std::cos(rad), 1e-3) << k;
        EXPECT_NEAR(Num(after[k], "y"), oy[2] + back * std::sin(rad), 1e-3) << k;
        EXPECT_EQ(Num(after[k], "segment_direction"), od[2]) << k;
        EXPECT_EQ(Num(after[k], "pulse_timer"), 0) << "a new segment keeps its own pulse state";
    }
    EXPECT_EQ(CountOf(asset::object::oWormFood), 0);
}

TEST_F(WormBody, AddSegmentsStaysWithinTwoAndTheMaximum) {
    struct Case {
        V count;
        double want;
    };
    for (const Case& c : {Case{V(), 11}, Case{-20, 2}, Case{100, 50}}) {
        V worm = MakeWorm(800, 800);
        std::vector<V> args;
        if (c.count.Kind() != KIND_UNDEFINED) args.push_back(c.count);
        Call(worm, "add_segments", args);
        EXPECT_EQ(Num(worm, "number_segments"), c.want);
        EXPECT_EQ(Segments(worm).size(), static_cast<size_t>(c.want));
        Call(worm, "destroy_body");
    }
}

TEST_F(WormBody, DestroyingTheBodyForgetsTheListAndCanLeaveFood) {
    V worm = MakeWorm(700, 300);
    std::vector<V> s = Segments(worm);
    V list = Get(worm, "segments_list");
    Call(worm, "destroy_body", {V::Bool(true)});
    for (const V& seg : s)
        EXPECT_FALSE(Alive(seg));
    EXPECT_EQ(CountOf(asset::object::oWormFood), 10);
    EXPECT_EQ(CallBuiltinNamed("ds_exists", {list, 2}).Real(), 0);
    // The freed index is not kept: a list made next (which may reuse the index) is not the worm's.
    EXPECT_EQ(Num(worm, "segments_list"), -1);
    V other = CallBuiltinNamed("ds_list_create", {});
    Call(worm, "destroy_body");
    EXPECT_EQ(CallBuiltinNamed("ds_exists", {other, 2}).Real(), 1) << "another owner's list survives";
    EXPECT_EQ(CountOf(asset::object::oWormFood), 10);
}

TEST_F(WormBody, ABiteSplitsTheBodyAsTheCasesSay) {
    struct Case {
        int bitten;
        int front; // segments this worm keeps (0: it is destroyed)
        int back;  // segments of the worm made from the part behind the bite (0: none)
        int food;  // food left behind
    };
    for (const Case& c : {Case{3, 3, 6, 0}, Case{8, 8, 0, 1}, Case{9, 9, 0, 0}, Case{1, 0, 8, 1}}) {
        SCOPED_TRACE(c.bitten);
        V worm = MakeWorm(1000, 1000);
        Call(worm, "set_colour", {255});
        V controller = Get(worm, "controller");
        std::vector<V> s = Segments(worm);
        const int worms = CountOf(asset::object::oWorm), food = CountOf(asset::object::oWormFood);
        const double behind = c.bitten + 1 < 10 ? Num(s[c.bitten + 1], "x") : 0;
        Call(worm, "split_body", {s[c.bitten]});
        EXPECT_FALSE(Alive(s[c.bitten]));
        EXPECT_EQ(CountOf(asset::object::oWormFood) - food, c.food);
        if (c.front == 0) {
            EXPECT_FALSE(Alive(worm));
        } else {
            EXPECT_EQ(Segments(worm).size(), static_cast<size_t>(c.front));
            for (int32_t id : Ids(Segments(worm)))
                EXPECT_EQ(Ids(s).count(id), 0u) << "the front is a new body";
        }
        const int made = CountOf(asset::object::oWorm) - worms + (c.front == 0 ? 1 : 0);
        EXPECT_EQ(made, c.back > 0 ? 1 : 0);
        if (c.back > 0) {
            V split = Get(controller, "player_object");
            ASSERT_NE(IdOf(split), IdOf(worm));
            EXPECT_EQ(Segments(split).size(), static_cast<size_t>(c.back));
            EXPECT_EQ(Num(split, "stun_timer"), 1);
            EXPECT_EQ(Num(split, "face_anim"), asset::sprite::sWormStun);
            EXPECT_EQ(IdOf(Get(split, "controller")), IdOf(controller));
            EXPECT_EQ(Num(split, "worm_colour"), 255);
            // Its body stands on the spots of the bitten-off part.
            EXPECT_NEAR(Num(Segments(split)[0], "x"), behind, 1e-6);
            Call(split, "destroy_body");
        }
        if (Alive(worm)) Call(worm, "destroy_body");
    }
}

TEST_F(WormBody, TeleportMovesEverySegmentAndTheFallPointIsStrictlyBelow) {
    V worm = MakeWorm(400, 400);
    std::vector<V> s = Segments(worm);
    const double x0 = Num(s[4], "x"), y0 = Num(s[4], "y");
    Call(worm, "teleport", {Num(worm, "x") + 100, Num(worm, "y")});
    EXPECT_NEAR(Num(s[4], "x"), x0 + 100, 1e-6);
    EXPECT_NEAR(Num(s[4], "y"), y0, 1e-6);
    for (double y : {10000.0, 10000.5}) {
        Set(worm, "y", y);
        Call(worm, "check_if_fallen_off_world");
        EXPECT_EQ(Num(worm, "y"), y == 10000.0 ? 10000.0 : -1000.0) << y;
    }
    EXPECT_EQ(Num(worm, "x"), 7850);
}

TEST_F(WormBody, AFreedWormsMethodsNoLongerLeadToIt) {
    // The collector may still hold a method made in Create after the worm is gone: its bound self
    // must not be the freed instance.
    V worm = MakeWorm(500, 500);
    V kept = Get(worm, "do_face");
    ASSERT_EQ(kept.Kind(), (uint32_t)KIND_STRUCT);
    Code_SetGlobal("test_kept_method", kept); // held by a root, so the collector keeps it
    auto* method = static_cast<CScriptRef*>(kept.pObj);
    ASSERT_EQ(method->m_boundSelf.pObj, Inst(worm).pObj);
    CallBuiltinNamed("instance_destroy", {worm});
    RunnerFrame();
    ASSERT_FALSE(Alive(worm));
    EXPECT_NE(method->m_boundSelf.Kind(), (uint32_t)KIND_STRUCT);
}

// ---- faces --------------------------------------------------------------------------------------------

TEST_F(WormBody, FacesGiveWayOnlyToHigherPriorityWhilePending) {
    V worm = MakeWorm(300, 300);
    auto face = [&](double frame, double time, double priority) {
        return Call(worm, "do_face", {frame, time, priority}).Real() > 0.5;
    };
    ASSERT_TRUE(face(4, 1, 5));
    EXPECT_FALSE(face(6, 1, 5)) << "equal priority waits";
    EXPECT_FALSE(face(6, 1, 0));
    EXPECT_EQ(Num(worm, "face_index"), 4);
    EXPECT_TRUE(face(6, 1, 6));
    EXPECT_EQ(Num(worm, "face_index"), 6);
    // Once the timed face has run out, any request is shown, whatever priority it left.
    CallAs(worm, "alarm_set", {0, -1});
    EXPECT_TRUE(face(3, 1, 0));
    // An animation of higher priority holds off lower faces; the same animation is not restarted.
    auto anim = [&](double sprite, double priority) {
        return Call(worm, "do_face_animation", {sprite, 1, priority}).Real() > 0.5;
    };
    EXPECT_TRUE(anim(asset::sprite::sWormBiteAir, 10));
    Set(worm, "face_anim_timer", 0.5);
    EXPECT_FALSE(anim(asset::sprite::sWormBiteAir, 10));
    EXPECT_EQ(Num(worm, "face_anim_timer"), 0.5);
    CallAs(worm, "alarm_set", {0, -1});
    EXPECT_FALSE(face(5, 1, 3)) << "below the animation's priority";
    EXPECT_TRUE(face(5, 1, 10)) << "not below the animation's priority, and no timed face is pending";
    EXPECT_EQ(Num(worm, "face_anim"), -4) << "a face that is set ends the animation";
}

TEST_F(WormBody, StiffeningLocksTheChainAndRelaxingUnlocksIt) {
    V worm = MakeWorm(300, 900);
    Call(worm, "stiffen");
    EXPECT_EQ(Num(worm, "stiff"), 1);
    V joints = Get(worm, "stiff_joints");
    ASSERT_EQ(Numbers(joints).size(), 9u);
    for (double j : Numbers(joints))
        EXPECT_GE(j, 0);
    Call(worm, "relax");
    EXPECT_EQ(Num(worm, "stiff"), 0);
    for (const V& s : Segments(worm))
        EXPECT_EQ(Num(s, "phy_fixed_rotation"), 1);
    // set_colour: saturation raised by 50 and clamped.
    for (double c : {CallBuiltinNamed("make_color_hsv", {20, 230, 200}).Real(),
                     CallBuiltinNamed("make_color_hsv", {0, 0, 120}).Real()}) {
        Call(worm, "set_colour", {c});
        V stiff = Get(worm, "stiff_colour");
        const double sat = CallBuiltinNamed("color_get_saturation", {c}).Real();
        // (within the runner's rounding through red, green and blue)
        EXPECT_NEAR(CallBuiltinNamed("color_get_saturation", {stiff}).Real(), std::min(255.0, sat + 50), 1);
        EXPECT_EQ(CallBuiltinNamed("color_get_value", {stiff}).Real(),
                  CallBuiltinNamed("color_get_value", {c}).Real());
        EXPECT_EQ(Num(Get(worm, "controller"), "worm_colour"), c);
    }
}

// ---- the control step -----------------------------------------------------------------------------

using WormStep = WormRoom;

void HoldInput(const V& controller, bool pulse, double aimdir, double mx, double my) {
    Set(controller, "pulse", V::Bool(pulse));
    for (const char* name : {"stiffen", "smile", "respawn"})
        Set(controller, name, V::Bool(false));
    Set(controller, "aimdir", aimdir);
    Set(controller, "mx", mx);
    Set(controller, "my", my);
    Set(controller, "assist", 0);
}

double PulsesStarted() {
    V n = GlobalVar("test_pulses_started");
    return n.Kind() == KIND_UNDEFINED ? 0 : n.Real();
}

TEST_F(WormStep, AMissingControllerOrHeadReadsAsNeutralInputNeverAnError) {
    enum class Gone { Controller, ControllerVariable, Head, ManagersLayer };
    for (Gone gone : {Gone::Controller, Gone::ControllerVariable, Gone::Head, Gone::ManagersLayer}) {
        SCOPED_TRACE(static_cast<int>(gone));
        static kit::ConstString managers{"worm_test", "Managers"};
        // Last: without the layer the worm cannot make a controller at all.
        if (gone == Gone::ManagersLayer) CallBuiltinNamed("layer_destroy", {V(managers.Value())});
        V worm = MakeWorm(1000, 600);
        V controller = Get(worm, "controller");
        if (gone == Gone::ManagersLayer) {
            EXPECT_EQ(IdOf(controller), -4);
        }
        HoldInput(controller, true, 90, 1000, 100);
        const double pulses = PulsesStarted();
        if (gone == Gone::Controller) CallBuiltinNamed("instance_destroy", {controller});
        if (gone == Gone::ControllerVariable) Set(worm, "controller", -4);
        if (gone == Gone::Head) CallBuiltinNamed("instance_destroy", {Get(worm, "head")});
        for (int f = 0; f < 5; ++f)
            RunnerFrame();
        EXPECT_EQ(g_ErrorOccurred, 0) << (g_LastErrorRecord ? g_LastErrorRecord->text : "");
        ASSERT_TRUE(Alive(worm));
        EXPECT_EQ(PulsesStarted(), pulses) << "no pulse without input or head";
        EXPECT_EQ(Num(worm, "pulsing"), 0);
        EXPECT_GT(Num(worm, "spawn_alpha"), 0) << "the step ran on";
        CallBuiltinNamed("instance_destroy", {worm});
        ScriptError_Reset();
    }
}

TEST_F(WormStep, HeldPulseStartsTheHeadTowardTheAimOneSegmentAhead) {
    V worm = MakeWorm(1000, 600);
    V controller = Get(worm, "controller");
    HoldInput(controller, true, 90, 1000, 100);
    // The step run on its own (no physics step after it), so the head stays where the step saw it.
    RunEvent(worm, "kwl_Object_oWorm_Step_0");
    ASSERT_EQ(g_ErrorOccurred, 0) << (g_LastErrorRecord ? g_LastErrorRecord->text : "");
    EXPECT_EQ(PulsesStarted(), 1);
    EXPECT_EQ(Num(worm, "pulsing"), 1);
    V head = Get(worm, "head");
    EXPECT_NEAR(Num(head, "pulse_target_x") - Num(head, "x"), 0, 1e-3);
    EXPECT_NEAR(Num(head, "pulse_target_y") - Num(head, "y"), -20, 1e-3);
    // While the head's pulse runs no other starts.
    RunEvent(worm, "kwl_Object_oWorm_Step_0");
    EXPECT_EQ(PulsesStarted(), 1);
    // An aim behind the head is turned to at most 90 degrees off its heading (up): straight left.
    Set(head, "pulse", V::Bool(false));
    Set(controller, "aimdir", 200);
    RunEvent(worm, "kwl_Object_oWorm_Step_0");
    EXPECT_EQ(PulsesStarted(), 2);
    EXPECT_NEAR(Num(head, "pulse_target_x") - Num(head, "x"), -20, 1e-3);
    EXPECT_NEAR(Num(head, "pulse_target_y") - Num(head, "y"), 0, 1e-3);
    // Letting go starts nothing.
    Set(head, "pulse", V::Bool(false));
    Set(controller, "pulse", V::Bool(false));
    RunEvent(worm, "kwl_Object_oWorm_Step_0");
    EXPECT_EQ(PulsesStarted(), 2);
    EXPECT_EQ(Num(worm, "pulsing"), 0);
}

TEST_F(WormStep, TheBodyComesOutOfTheWormholeHeadFirst) {
    V worm = MakeWorm(1000, 600);
    HoldInput(Get(worm, "controller"), false, 90, 1000, 600);
    RunnerFrame(); // delta_time is the runner's frame time from here on
    const double n = Num(worm, "number_segments");
    double alpha = Num(worm, "spawn_alpha");
    for (int f = 0; f < 40 && alpha < 1; ++f) {
        // The wormhole moves each step, so a held segment is where it is now, a released one is not.
        const double hx = 2000 + f;
        Set(worm, "wormhole_x", hx);
        const double dt = Num(worm, "delta_time") / 1e6;
        RunEvent(worm, "kwl_Object_oWorm_Step_0");
        const double now = Num(worm, "spawn_alpha");
        EXPECT_NEAR(now, std::min(1.0, alpha + 2 * dt), 1e-9);
        alpha = now;
        const int out = static_cast<int>(std::floor(n * alpha));
        std::vector<V> s = Segments(worm);
        for (int i = 0; i < static_cast<int>(s.size()); ++i)
            EXPECT_EQ(Num(s[i], "x") == hx, i >= out) << "segment " << i << " at spawn " << alpha;
    }
    EXPECT_EQ(alpha, 1);
    EXPECT_EQ(Num(worm, "hold_pulse_to_spawn"), 0);
}

TEST_F(WormStep, TheWiggleCapCarriesDownTheBodyAndAStunStopsIt) {
    for (bool stunned : {false, true}) {
        SCOPED_TRACE(stunned);
        V worm = MakeWorm(1000, 600);
        Set(worm, "spawn_with_wormhole", V::Bool(false));
        std::vector<V> s = Segments(worm);
        // Aimed at the head itself: the head's own pull is next to nothing, and no segment behind it
        // may pull harder, however far it lies from its target.
        HoldInput(Get(worm, "controller"), false, 90, Num(s[0], "x"), Num(s[0], "y"));
        Set(worm, "stun_timer", stunned ? 1 : 0);
        Set(s[9], "last_fx", 123);
        RunEvent(worm, "kwl_Object_oWorm_Step_0");
        ASSERT_EQ(g_ErrorOccurred, 0) << (g_LastErrorRecord ? g_LastErrorRecord->text : "");
        const double head = std::hypot(Num(s[0], "last_fx"), Num(s[0], "last_fy"));
        EXPECT_LT(head, 1.0);
        for (int i = 1; i < 9; ++i)
            EXPECT_LE(std::hypot(Num(s[i], "last_fx"), Num(s[i], "last_fy")), head + 1e-9) << i;
        if (stunned) {
            EXPECT_EQ(head, 0);
        }
        EXPECT_EQ(Num(s[9], "last_fx"), 123) << "the tail gets no force of its own";
        CallBuiltinNamed("instance_destroy", {worm});
    }
}

// ---- drawing --------------------------------------------------------------------------------------------

// The strips and sprites a Draw hands to the runner, caught at the builtins.
struct Caught {
    int strips = 0;
    std::vector<int> vertices; // per strip
    std::vector<double> alphas;
    std::vector<std::pair<double, double>> sprites; // sprite, frame
};
Caught* g_caught = nullptr;

void CatchBegin(RValue&, CInstance*, CInstance*, int, RValue*) {
    ++g_caught->strips;
    g_caught->vertices.push_back(0);
}
void CatchVertex(RValue&, CInstance*, CInstance*, int, RValue* args) {
    ++g_caught->vertices.back();
    g_caught->alphas.push_back(ValueToReal(&args[5]));
}
void CatchEnd(RValue&, CInstance*, CInstance*, int, RValue*) {}
void CatchSprite(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_caught->sprites.push_back({ValueToReal(&args[0]), ValueToReal(&args[1])});
}

Caught Draw(const V& worm) {
    Caught caught;
    g_caught = &caught;
    const std::pair<const char*, TRoutine> swaps[] = {{"draw_primitive_begin_texture", CatchBegin},
                                                      {"draw_vertex_texture_color", CatchVertex},
                                                      {"draw_primitive_end", CatchEnd},
                                                      {"draw_sprite_ext", CatchSprite}};
    // Each entry is held aside whole: a catching routine takes the place of the builtin's kernels too (a
    // vertex of numbers would otherwise be added by the vertex builtin's own kernel).
    std::vector<BuiltinFunctionEntry> saved;
    for (const auto& [name, routine] : swaps) {
        BuiltinFunctionEntry& entry = g_BuiltinFunctions[Builtin(name)];
        saved.push_back(entry);
        entry.routine = routine;
        entry.numeric = nullptr;
        entry.value = nullptr;
        entry.action = nullptr;
    }
    BuiltinCallsChanged();
    RunEvent(worm, "kwl_Object_oWorm_Draw_0");
    for (size_t i = 0; i < saved.size(); ++i)
        g_BuiltinFunctions[Builtin(swaps[i].first)] = saved[i];
    BuiltinCallsChanged();
    g_caught = nullptr;
    return caught;
}

using WormDraw = WormRoom;

TEST_F(WormDraw, TheBodyStripHasTwoVerticesPerSampleSixSamplesPerSegment) {
    for (int n : {2, 10, 50}) {
        V made = Segmented(n);
        V worm = MakeWorm(1000, 1000, made);
        Set(worm, "spawn_alpha", 1);
        Caught c = Draw(worm);
        ASSERT_EQ(c.strips, 1) << n;
        EXPECT_EQ(c.vertices[0], 2 * ((n - 1) * 6 + 1)) << n;
        for (double a : c.alphas)
            EXPECT_GE(a, 1) << "a fully spawned body is opaque";
        // The face: the face sprite at the worm's frame, last of what is drawn.
        ASSERT_FALSE(c.sprites.empty());
        EXPECT_EQ(c.sprites.back().first, asset::sprite::sWormFace);
        EXPECT_EQ(c.sprites.back().second, Num(worm, "face_index"));
        Call(worm, "destroy_body");
    }
}

TEST_F(WormDraw, ANewBodyFadesInFromTheHeadAndAnAnimationReplacesTheFace) {
    V worm = MakeWorm(1000, 1000);
    Set(worm, "spawn_alpha", 0);
    Caught c = Draw(worm);
    ASSERT_EQ(c.alphas.size(), 110u);
    // Tail first: the last pair is the head (alpha 1), the two pairs before it 2/3 and 1/3.
    const size_t end = c.alphas.size();
    EXPECT_NEAR(c.alphas[end - 1], 1, 1e-9);
    EXPECT_NEAR(c.alphas[end - 3], 2.0 / 3, 1e-9);
    EXPECT_NEAR(c.alphas[end - 5], 1.0 / 3, 1e-9);
    EXPECT_LE(c.alphas[end - 7], 0);
    // A face animation is drawn from its own sprite.
    Call(worm, "do_face_animation", {asset::sprite::sWormBiteGround, 1, 10});
    Set(worm, "face_index", 2);
    c = Draw(worm);
    EXPECT_EQ(c.sprites.back().first, asset::sprite::sWormBiteGround);
    EXPECT_EQ(c.sprites.back().second, 2);
    // A segment gone from the list ends the drawing before the face.
    CallBuiltinNamed("instance_destroy", {Segments(worm)[4]});
    c = Draw(worm);
    EXPECT_TRUE(c.sprites.empty());
}

} // namespace scripts_worm_test
