// The world's test room through the runner's own start-up: the gravity sum over the fields, the fields'
// pulls at their limits, bodies falling to the planet, floating in anti-gravity and righting themselves
// in water, the force field's push, one freeze per visit, the water's surface, wave step and strips.
#include <gtest/gtest.h>
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Run/Run_Body.h"
#include "Platform/MemoryManager.h"
#include "Game_Assets.h"
#include "fields_room_support.h"
#include "run_process.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include <cmath>
#include <map>
#include <unistd.h>

namespace game_fields_room_test {
using namespace fields_room;
namespace object = asset::object;

// The placed instances, found by object and order.
int32_t Crate(int n) {
    return Find(object::oTestCrate, n);
}

TEST(FieldsRoom, TheRealRunnerStartsTheRoomAndRunsItWithoutErrors) {
    const test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", kDataFile},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=240"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Entering main loop"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

// The room's well: centre (900, 300), sprite width 320 (outer radius 160, inner 64), strength 60. Its
// anti-gravity field: centre (496, 300), width 192 (outer 96, inner 63.936), strength 1. global.grav 10.
TEST(FieldsRoom, GravitySumsAtPointsOfTheFields) {
    Runner runner(kDataFile);
    ASSERT_TRUE(runner.started);
    runner.Frames(1);
    struct Case {
        const char* what;
        double mass, x, y, gx, gy;
    } const kCases[] = {
        {"no field: the weight alone", 2, 100, 100, 0, 20},
        {"mass 0: nothing at all", 0, 964, 300, 0, 0},
        {"the well's centre: no pull", 2, 900, 300, 0, 20},
        {"the inner radius: full strength toward the centre", 1, 964, 300, -60, 10},
        {"halfway through the falloff: a quarter, downward", 2, 900, 188, 0, 20 + 30},
        {"beyond the outer radius", 1, 900 + 120, 300 - 120, 0, 10},
        {"the anti-gravity disc: weightless", 3, 496, 300, 0, 0},
        {"the anti-gravity disc's edge: weightless", 3, 496 + 63, 300, 0, 0},
    };
    for (const Case& c : kCases) {
        const auto [gx, gy] =
            XY(CallGlobal("get_total_gravity", {c.x, c.y, BodyAt(c.mass, c.x, c.y), V::Bool(false)}));
        EXPECT_NEAR(gx, c.gx, 1e-3) << c.what;
        EXPECT_NEAR(gy, c.gy, 1e-3) << c.what;
    }
    // In point mode the point picks the fields, the body's centre of mass the pull: a point in the well
    // with the body at the well's inner radius.
    auto [px, py] = XY(CallGlobal("get_total_gravity", {900, 250, BodyAt(1, 964, 300), V::Bool(false)}));
    EXPECT_NEAR(px, -60, 1e-3);
    EXPECT_NEAR(py, 10, 1e-3);
    // Overlap mode (the fourth argument left out, or undefined): the crate at the anti-gravity centre.
    const int32_t floating = Crate(1);
    for (int omitted = 0; omitted < 2; ++omitted) {
        std::vector<V> args = {0, 0, static_cast<double>(floating)};
        if (omitted == 1) args.push_back(V());
        const auto [ox, oy] = XY(CallGlobal("get_total_gravity", args));
        const double mass = Var(floating, "phy_mass");
        ASSERT_GT(mass, 0);
        EXPECT_NEAR(ox, 0, 1e-3 * mass);
        EXPECT_LT(std::fabs(oy), 0.05 * mass * 10) << "the crate weighs next to nothing there";
    }
}

// get_grav at the limits of its radii and strengths: finite pulls, as the Parts' cases give them.
TEST(FieldsRoom, FieldPullsAtTheirLimitsAreFiniteAndAsGiven) {
    Runner runner(kDataFile);
    ASSERT_TRUE(runner.started);
    runner.Frames(1);
    const int32_t well = FindExactly(object::oGravityField), anti = FindExactly(object::oAntiGravField);
    ASSERT_GE(well, 100000);
    ASSERT_GE(anti, 100000);
    struct Case {
        const char* what;
        int32_t field;
        double strength, inner, outer, angle, mass, dx, dy; // body at the centre + (dx, dy)
        double gx, gy, effect;
    } const kCases[] = {
        {"inner radius 0, body at the centre", well, 10, 0, 100, 0, 1, 0, 0, 0, 0, 0},
        {"inner radius 0, body off the centre", well, 10, 0, 100, 0, 1, 50, 0, -2.5, 0, 0.25},
        {"equal radii, body beyond them", well, 10, 50, 50, 0, 1, 0, 80, 0, 0, 0},
        {"equal radii, body on them", well, 10, 50, 50, 0, 1, 0, 50, 0, -10, 1},
        {"mirrored: negative inner radius (the centre pulls along 0)", well, 10, -64, 160, 0, 1, 0, 0,
         10 * (0.5 / 0.7) * (0.5 / 0.7), 0, (0.5 / 0.7) * (0.5 / 0.7)},
        {"anti-gravity at half strength", anti, 0.5, 64, 96, 0, 2, 0, 0, 0, -10, 1},
        {"anti-gravity lifting along 180", anti, 3, 64, 96, 90, 1, 10, 0, -20, -10, 1},
        {"anti-gravity with negative strength", anti, -1, 64, 96, 0, 1, 0, 0, 0, 10, 1},
        {"anti-gravity beyond its reach", anti, 3, 64, 96, 90, 1, 100, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SetVar(c.field, "strength", c.strength);
        SetVar(c.field, "inner_radius", c.inner);
        SetVar(c.field, "outer_radius", c.outer);
        SetVar(c.field, "image_angle", c.angle);
        const double cx = Var(c.field, "x"), cy = Var(c.field, "y");
        V g = CallMethodOf(c.field, "get_grav", {BodyAt(c.mass, cx + c.dx, cy + c.dy)});
        const auto [gx, gy] = XY(g);
        const double effect = Number(Member(g.pObj, "effect"));
        EXPECT_TRUE(std::isfinite(gx) && std::isfinite(gy) && std::isfinite(effect)) << c.what;
        EXPECT_NEAR(gx, c.gx, 1e-3) << c.what;
        EXPECT_NEAR(gy, c.gy, 1e-3) << c.what;
        EXPECT_NEAR(effect, c.effect, 1e-4) << c.what;
    }
}

// The room played for ten seconds: the crate beside the planet falls onto it against the world's
// pull, the crate in the anti-gravity disc stays where it was put, the crate dropped tilted into the
// water floats there flat.
TEST(FieldsRoom, BodiesFallToThePlanetFloatInAntiGravityAndRightThemselvesInWater) {
    RandomSeed(0);
    Runner runner(kDataFile);
    ASSERT_TRUE(runner.started);
    const int32_t water = Crate(0), floating = Crate(1), planetSide = Crate(2);
    const double floatingY = Var(floating, "phy_com_y");
    double lowestInWater = 0;
    for (int f = 0; f < 600; ++f) {
        runner.Frames(1);
        if (f > 300) lowestInWater = std::max(lowestInWater, Var(water, "phy_com_y"));
    }
    // The planet: a 64 px block centred on the well's centre; the crate ends touching it.
    const double px = Var(planetSide, "phy_com_x"), py = Var(planetSide, "phy_com_y");
    EXPECT_LT(std::hypot(px - 900, py - 300), 45 + 16) << "(" << px << ", " << py << ")";
    EXPECT_NEAR(Var(floating, "phy_com_y"), floatingY, 4) << "no weight in the anti-gravity disc";
    // Water from y 464 to 656: the crate floats near the surface, not on the floor, and lies flat.
    const double wy = Var(water, "phy_com_y");
    EXPECT_GT(wy, 440);
    EXPECT_LT(lowestInWater, 560) << "it never sank to the floor";
    const double tilt = std::fmod(std::fabs(Var(water, "phy_rotation")), 180.0);
    EXPECT_LT(std::min(tilt, 180 - tilt), 8) << "righted from 30 degrees: " << Var(water, "phy_rotation");
    EXPECT_TRUE(std::isfinite(wy) && std::isfinite(px));
}

// The force field's push, recorded at the builtin: every worm segment in the field gets its own
// (force x mass, 0) at its position, constant (the room's force 50) or faded over one sprite width.
struct Push {
    CInstance* self;
    double x, y, fx, fy;
};
std::vector<Push> s_pushes;
TRoutine s_applyForce = nullptr;
void RecordForce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc == 4)
        s_pushes.push_back({self, Number(args[0]), Number(args[1]), Number(args[2]), Number(args[3])});
    s_applyForce(result, self, other, argc, args);
}

TEST(FieldsRoom, ForceFieldPushesEachSegmentByItsMass) {
    Runner runner(kDataFile);
    ASSERT_TRUE(runner.started);
    const int32_t field = Find(object::oForceField);
    const int32_t worm = Find(object::oWorm);
    ASSERT_NE(worm, -4);
    for (int f = 0; f < 120 && Call("instance_number", {static_cast<double>(object::oWormSegment)}) < 1; ++f)
        runner.Frames(1);
    ASSERT_GT(Call("instance_number", {static_cast<double>(object::oWormSegment)}), 0)
        << "the worm has a body";
    const double fieldX = Var(field, "x"), width = Var(field, "sprite_width");
    for (bool constant : {true, false}) {
        SetVar(field, "constant_force", constant ? 1 : 0);
        SetVar(field, "force", 50);
        // The segments well inside the field's box (x 40 to 232, y 528 to 624) must be pushed.
        std::map<int32_t, bool> inside;
        const int n = static_cast<int>(Call("instance_number", {static_cast<double>(object::oWormSegment)}));
        for (int k = 0; k < n; ++k) {
            const int32_t s = Find(object::oWormSegment, k);
            const double sx = Var(s, "x"), sy = Var(s, "y");
            if (sx > fieldX + 10 && sx < fieldX + width - 10 && sy > 538 && sy < 614) inside[s] = true;
        }
        auto expected = [&](int32_t s) {
            const double fade = std::max(0.0, 1 - std::fabs(Var(s, "x") - fieldX) / width);
            return 50 * (constant ? 1 : fade * fade) * Var(s, "phy_mass");
        };
        ASSERT_FALSE(inside.empty()) << "segments in the field";
        s_pushes.clear();
        {
            BuiltinSpy spy("physics_apply_force", RecordForce);
            s_applyForce = spy.Original();
            RunEvent("kwl_Object_oForceField_Step_0", field);
        }
        std::map<int32_t, int> pushed;
        for (const Push& p : s_pushes) {
            const int32_t id = p.self ? p.self->id : -4;
            ++pushed[id];
            EXPECT_NEAR(Var(id, "object_index"), object::oWormSegment, 2) << "only worm segments";
            const double want = expected(id);
            EXPECT_NEAR(p.fx, want, 1e-3 * std::max(1.0, want)) << (constant ? "constant" : "faded");
            EXPECT_EQ(p.fy, 0);
            EXPECT_NEAR(p.x, Var(id, "x"), 1e-3) << "at the segment's position";
        }
        for (const auto& [s, yes] : inside)
            EXPECT_EQ(pushed[s], 1) << "segment " << s << " pushed once";
    }
}

// The freeze field moved onto the worm: frozen once as it touches the armed field, and not again while
// the worm stays in it (the field stays disarmed); it re-arms only once the worm is clear of its margin.
TEST(FieldsRoom, FreezeFieldFreezesOncePerVisit) {
    Runner runner(kDataFile);
    ASSERT_TRUE(runner.started);
    const int32_t field = Find(object::oFreezeField), worm = Find(object::oWorm);
    for (int f = 0; f < 300 && Call("instance_number", {static_cast<double>(object::oWormSegment)}) < 1; ++f)
        runner.Frames(1);
    const int32_t segment = Find(object::oWormSegment);
    ASSERT_NE(segment, -4) << "the worm has a body";
    // Freezes counted at the worm's method, by its `frozen_at` and `frozen` after each step.
    auto visit = [&](int frames) {
        SetVar(field, "x", Var(segment, "x"));
        SetVar(field, "y", Var(segment, "y"));
        SetVar(worm, "frozen", 0);
        SetVar(worm, "frozen_at", -1);
        int freezes = 0;
        for (int f = 0; f < frames; ++f) {
            runner.Frames(1);
            if (Var(worm, "frozen_at") >= 0) {
                ++freezes;
                SetVar(worm, "frozen_at", -1);
            }
            SetVar(field, "x", Var(segment, "x")); // the field stays on the worm
            SetVar(field, "y", Var(segment, "y"));
        }
        return freezes;
    };
    ASSERT_EQ(Var(field, "active"), 1) << "armed at the start";
    EXPECT_EQ(visit(30), 1) << "one freeze while the worm stays in the field";
    EXPECT_EQ(Var(field, "active"), 0);

    // Leaving: the field stays disarmed while a segment is within its margin (20 px) of its box, and
    // re-arms once none is; the next visit freezes again, once.
    auto placeRightOfWorm = [&](double gap) {
        double right = -1e9, top = 1e9;
        const int n = static_cast<int>(Call("instance_number", {static_cast<double>(object::oWormSegment)}));
        for (int k = 0; k < n; ++k) {
            const int32_t s = Find(object::oWormSegment, k);
            right = std::max(right, Var(s, "bbox_right"));
            top = std::min(top, Var(s, "bbox_top"));
        }
        SetVar(field, "x", Var(field, "x") + (right + gap - Var(field, "bbox_left")));
        SetVar(field, "y", Var(field, "y") + (top - Var(field, "bbox_top")));
    };
    placeRightOfWorm(8);
    runner.Frames(1);
    EXPECT_EQ(Var(field, "active"), 0) << "a segment 8 px from the box is within the margin";
    placeRightOfWorm(60);
    runner.Frames(1);
    EXPECT_EQ(Var(field, "active"), 1) << "no segment within 20 px: armed again";
    EXPECT_EQ(visit(30), 1) << "the next visit freezes once more";
}

// Surfaces as built on the first Begin Step: flat water of 100 and 96 px, circular water of 256 px and
// a small one; a wave step on one kicked point; the strips' vertex counts and the flat strip's corners.
TEST(FieldsRoom, WaterSurfacesWaveStepAndStrips) {
    Runner runner(kDataFile);
    ASSERT_TRUE(runner.started);
    runner.Frames(1);
    const int32_t flat100 = Create(object::oWater, 20, 20, 100.0 / 32, 1);
    const int32_t flat96 = Create(object::oWater, 20, 100, 3, 1);
    const int32_t sphere256 = Create(asset::object::oWaterSphere, 20, 200, 4, 4);
    const int32_t sphere30 = Create(asset::object::oWaterSphere, 300, 20, 30.0 / 64, 30.0 / 64);
    for (int32_t w : {flat100, flat96, sphere256, sphere30})
        RunEvent("kwl_Object_oWater_Step_1", w);
    EXPECT_EQ(Numbers(flat100, "surface_x"), (std::vector<double>{0, 32, 64, 96, 100}));
    EXPECT_EQ(Numbers(flat100, "surface_dir"), (std::vector<double>{90, 90, 90, 90, 90}));
    EXPECT_EQ(Numbers(flat96, "surface_x"), (std::vector<double>{0, 32, 64, 96}));
    const std::vector<double> dirs = Numbers(sphere256, "surface_dir");
    ASSERT_EQ(dirs.size(), 26u);
    EXPECT_NEAR(Var(sphere256, "num_points"), 128 * 2 * M_PI / 32, 1e-9);
    EXPECT_NEAR(dirs[1], 360 / (128 * 2 * M_PI / 32 + 1), 1e-9);
    EXPECT_NEAR(dirs.back(), 25 * dirs[1], 1e-9);
    EXPECT_NEAR(Numbers(sphere256, "surface_x")[0], 256, 1e-4) << "from the rightmost point of the rim";
    EXPECT_EQ(Numbers(sphere30, "surface_dir"), (std::vector<double>{0, 90, 180}));
    EXPECT_EQ(Var(sphere30, "surface_points"), 3);

    // One kick of -3 on an interior point of a resting surface, at 60 steps a second.
    const std::vector<double> zeros(5, 0.0);
    std::vector<double> velocity = zeros;
    velocity[2] = -3;
    SetArray(flat100, "surface_offset", zeros);
    SetArray(flat100, "surface_velocity", velocity);
    g_FrameInterval = 16667;
    RunEvent("kwl_Object_oWater_Step_0", flat100);
    const std::vector<double> v = Numbers(flat100, "surface_velocity"),
                              o = Numbers(flat100, "surface_offset");
    ASSERT_EQ(v.size(), 5u);
    EXPECT_NEAR(v[2], -2.97, 1e-3);
    EXPECT_NEAR(o[2], -2.97, 1e-3);
    for (int k : {0, 1, 3, 4}) {
        EXPECT_LE(std::fabs(v[k]), 0.1 + 1e-9) << "the calm points only get the noise";
        EXPECT_NEAR(o[k], v[k], 1e-3) << "and move by it";
    }
    // Its two lists of floating bodies go with it.
    const double lists[2] = {Var(flat96, "floating_objects"), Var(flat96, "last_floating_objects")};
    for (double list : lists)
        EXPECT_EQ(Call("ds_exists", {list, 2}), 1);
    Call("instance_destroy", {static_cast<double>(flat96)});
    for (double list : lists)
        EXPECT_EQ(Call("ds_exists", {list, 2}), 0) << "list " << list << " freed";
    // A surface of one point (flat water of width 0) has no neighbours: the step stays finite.
    const int32_t flat0 = Create(object::oWater, 20, 300, 0, 1);
    RunEvent("kwl_Object_oWater_Step_1", flat0);
    ASSERT_EQ(Var(flat0, "surface_points"), 1);
    SetArray(flat0, "surface_velocity", {-3});
    RunEvent("kwl_Object_oWater_Step_0", flat0);
    EXPECT_TRUE(std::isfinite(Numbers(flat0, "surface_offset")[0]));
    EXPECT_NEAR(Numbers(flat0, "surface_offset")[0], -2.97, 1e-3);
}

// The waves at the slowest frame the step allows (100 ms, ten frames a second) for a minute of
// frames: a kicked surface settles as it does at 60 frames a second, where a single explicit step
// per frame grows into a sawtooth held at the 150-pixel clamp. Flat and circular water alike.
TEST(FieldsRoom, WavesStayCalmAtTenFramesASecond) {
    Runner runner(kDataFile);
    ASSERT_TRUE(runner.started);
    runner.Frames(1);
    const int32_t flat = Create(object::oWater, 20, 20, 640.0 / 32, 1);
    const int32_t sphere = Create(asset::object::oWaterSphere, 20, 200, 4, 4);
    struct Rate {
        int64_t interval;
        double bound;
    };
    for (const Rate rate : {Rate{100000, 5}, Rate{66667, 5}, Rate{16667, 5}}) {
        for (int32_t w : {flat, sphere}) {
            RunEvent("kwl_Object_oWater_Step_1", w);
            const size_t n = Numbers(w, "surface_offset").size();
            ASSERT_GT(n, 8u);
            std::vector<double> velocity(n, 0.0), offset(n, 0.0);
            velocity[n / 2] = -30; // a body falling in
            offset[n / 3] = 40;
            SetArray(w, "surface_offset", offset);
            SetArray(w, "surface_velocity", velocity);
            g_FrameInterval = rate.interval;
            double worst = 0;
            for (int step = 0; step < 600; ++step) {
                RunEvent("kwl_Object_oWater_Step_0", w);
                if (step >= 300)
                    for (double o : Numbers(w, "surface_offset"))
                        worst = std::max(worst, std::fabs(o));
            }
            EXPECT_LT(worst, rate.bound) << "interval " << rate.interval << " water " << w;
            for (double o : Numbers(w, "surface_offset"))
                ASSERT_TRUE(std::isfinite(o));
        }
    }
    g_FrameInterval = 16667;
}

// The vertices each strip hands on between begin and end, recorded at the builtins.
std::vector<int> s_strips;
std::vector<std::pair<double, double>> s_vertices;
TRoutine s_begin = nullptr, s_vertex = nullptr;
void RecordBegin(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    s_strips.push_back(0);
    s_begin(r, self, other, argc, args);
}
void RecordVertex(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (!s_strips.empty()) ++s_strips.back();
    s_vertices.push_back({Number(args[0]), Number(args[1])});
    s_vertex(r, self, other, argc, args);
}

TEST(FieldsRoom, WaterStripsHaveTheirVertexCounts) {
    Runner runner(kDataFile);
    ASSERT_TRUE(runner.started);
    runner.Frames(2);
    const int32_t flat = Create(object::oWater, 20, 20, 100.0 / 32, 1);
    const int32_t sphere = Create(asset::object::oWaterSphere, 20, 200, 4, 4);
    for (int32_t w : {flat, sphere}) {
        RunEvent("kwl_Object_oWater_Step_1", w);
        SetVar(w, "in_frame", 1);
    }
    BuiltinSpy begin("draw_primitive_begin_texture", RecordBegin);
    BuiltinSpy vertex("draw_vertex_texture", RecordVertex);
    s_begin = begin.Original();
    s_vertex = vertex.Original();
    s_strips.clear();
    s_vertices.clear();
    RunEvent("kwl_Object_oWater_Draw_0", flat);
    ASSERT_EQ(s_strips, (std::vector<int>{2 * 5 + 4}));
    EXPECT_EQ(s_vertices.front(), std::make_pair(20.0 - 64, 20.0)) << "the top row from X - 64";
    EXPECT_EQ(s_vertices[s_vertices.size() - 2], std::make_pair(20.0 + 164, 20.0)) << "to X + 164";
    EXPECT_EQ(s_vertices.back(), std::make_pair(20.0 + 164, 20.0 + 64)) << "the bottom row at Y + 64";
    s_strips.clear();
    RunEvent("kwl_Object_oWater_Draw_0", sphere);
    ASSERT_EQ(s_strips, (std::vector<int>{2 * 26 + 2, 2 * 26 + 1})) << "the ring, then the fill";
    // Out of view, flat and circular water are not drawn.
    SetVar(flat, "in_frame", 0);
    s_strips.clear();
    RunEvent("kwl_Object_oWater_Draw_0", flat);
    EXPECT_TRUE(s_strips.empty());
}

} // namespace game_fields_room_test

namespace game_fields_room_test {

// The picture of a frame, read back as its drawing ends, when a name is set for it.
std::string s_shotName;
int32_t s_shotWidth = 0, s_shotHeight = 0;
void ShootFrame() {
    if (s_shotName.empty() || s_shotWidth <= 0 || s_shotHeight <= 0) return;
    Batch_Flush();
    if (uint8_t* px = ReadBackScreen(0, 0, s_shotWidth, s_shotHeight, nullptr)) {
        std::vector<uint32_t> frame(static_cast<size_t>(s_shotWidth) * s_shotHeight);
        memcpy(frame.data(), px, frame.size() * 4);
        MemFree(px);
        test_support::WritePng(test_support::ScreenshotDir() + "/" + s_shotName, frame, s_shotWidth,
                               s_shotHeight);
    }
    s_shotName.clear();
}

// The player aims at the water (room (480, 520)) and holds pulse from frame 60 on.
Frame PulseIntoTheWater(int n) {
    Frame f;
    f.mouseX = 240; // window pixels: the window shows the room at half size across
    f.mouseY = 260;
    f.left = n >= 60;
    return f;
}

// 600 frames of the room on the recording in an offscreen window, four of them saved as pictures;
// the places of every crate and worm segment at the end.
std::vector<double> PlayRoom(const std::string& recording, bool shots, bool headless) {
    std::vector<double> places;
    RandomSeed(0); // as a fresh runner process starts
    g_GraphicsHooks.overlayDraw = shots ? ShootFrame : nullptr;
    worm_room::plain_draw::ShotsNamedBy named(s_shotName);
    Runner runner(kDataFile, "-playback \"" + recording + "\"", headless);
    if (!runner.started) return places;
    s_shotWidth = static_cast<int32_t>(Call("window_get_width", {}));
    s_shotHeight = static_cast<int32_t>(Call("window_get_height", {}));
    for (int f = 0; f < 600 && g_Running; ++f) {
        if (shots && (f == 30 || f == 200 || f == 400 || f == 599))
            s_shotName = "fields_room_" + std::to_string(f) + ".png";
        runner.Frames(1);
    }
    for (int32_t object : {asset::object::oTestCrate, asset::object::oWormSegment}) {
        const int n = static_cast<int>(Call("instance_number", {static_cast<double>(object)}));
        for (int k = 0; k < n; ++k) {
            const int32_t id = Find(object, k);
            places.push_back(Var(id, "x"));
            places.push_back(Var(id, "y"));
        }
    }
    g_GraphicsHooks.overlayDraw = nullptr;
    return places;
}

// The room on recorded input: in an offscreen window with four frames saved to look at, then twice
// headless. The worm swims, every body keeps a finite place, and the two headless runs end bit-equal:
// a replay's clock runs one frame per frame from zero, so the waves (current_time) and every step that
// reads delta_time repeat exactly, however loaded the machine.
TEST(FieldsRoom, RecordedPlayEndsAlikeOnASecondRun) {
    const std::string recording = TestTempFolder("fields_room") + "/play.rec";
    ASSERT_TRUE(WriteRecording(recording, 600, PulseIntoTheWater));
    const std::vector<double> shown = PlayRoom(recording, true, false);
    const std::vector<double> first = PlayRoom(recording, false, true);
    const std::vector<double> second = PlayRoom(recording, false, true);
    unlink(recording.c_str());
    ASSERT_GT(first.size(), 10u) << "crates and a worm";
    EXPECT_EQ(shown.size(), first.size());
    for (double p : first)
        EXPECT_TRUE(std::isfinite(p));
    ASSERT_EQ(second.size(), first.size());
    const bool bitEqual = memcmp(second.data(), first.data(), first.size() * sizeof(double)) == 0;
    double worst = 0;
    for (size_t k = 0; k < 10 && k < first.size(); ++k) // the five crates
        worst = std::max(worst, std::fabs(first[k] - second[k]));
    EXPECT_TRUE(bitEqual) << "the crates' largest difference " << worst << " px";
}

} // namespace game_fields_room_test
