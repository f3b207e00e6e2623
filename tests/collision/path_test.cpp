// Paths and path following: positions along straight and smooth paths, path_start placing the
// instance (absolute, relative, backwards), each end action, scale and orientation, and the End Of
// Path event firing once per end reached.
#include <limits>
#include <cmath>
#include <cstring>
#include "Files/Function/Function_Game_Motion.h"
#include "Files/Path/Path_Main.h"
#include "collision_support.h"
#include "support/call_builtin.h"
#include "support/make_path.h"

using namespace collision_test;

namespace {

RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
    static bool registered = (RegisterMotionFunctions(), true);
    (void)registered;
    return CallBuiltinByName(name, std::move(args), self);
}

class Paths : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        Path_Init();
        def = Object(0, -1);
        OnEvent(def, EVENT_OTHER, OTHER_END_OF_PATH);
        // A closed 100 x 100 square (length 400) and an open 100-long line along x.
        square = MakePath({{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}}, true);
        line = MakePath({{0, 0, 100}, {100, 0, 100}}, false);
    }
    void TearDown() override {
        Path_Shutdown();
        World::TearDown();
    }
    void Steps(int n) {
        for (int k = 0; k < n; ++k)
            HandleMotion();
    }
    static void ExpectAt(CInstance* i, float x, float y, const char* what) {
        EXPECT_NEAR(i->x, x, 1e-3) << what;
        EXPECT_NEAR(i->y, y, 1e-3) << what;
    }
    CObjectDef* def = nullptr;
    int32_t square = -1, line = -1;
};

TEST_F(Paths, PositionsAlongStraightAndSmoothPaths) {
    CPath* sq = Path_Get(square);
    EXPECT_FLOAT_EQ(sq->GetLength(), 400);
    struct Case {
        float t, x, y;
    } cases[] = {{-1, 0, 0},       {0, 0, 0},       {0.125f, 50, 0}, {0.25f, 100, 0},
                 {0.5f, 100, 100}, {0.875f, 0, 50}, {1, 0, 0},       {2, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_NEAR(sq->GetX(c.t), c.x, 1e-3) << c.t;
        EXPECT_NEAR(sq->GetY(c.t), c.y, 1e-3) << c.t;
    }
    // Point speeds blend along a segment.
    int32_t ramp = MakePath({{0, 0, 100}, {10, 0, 300}}, false);
    EXPECT_FLOAT_EQ(Path_Get(ramp)->GetSpeed(0.5f), 200);
    // Open paths do not return to the start; a path without points reads as (0, 0) at speed 100.
    sq->SetClosed(false);
    EXPECT_FLOAT_EQ(sq->GetLength(), 300);
    CPath* empty = Path_Get(Path_Add());
    float x = 1, y = 1, s = 0;
    empty->GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(s, 100);
    // A closed smooth square: at precision 1 each corner piece adds only its midpoint, a square of side
    // 75; at precision 0 no piece adds a point, so the path is empty.
    int32_t round = MakePath({{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}}, true, 1, 1);
    CPath* d = Path_Get(round);
    EXPECT_FLOAT_EQ(d->GetLength(), 300);
    EXPECT_FLOAT_EQ(d->GetX(0), 87.5f);
    EXPECT_FLOAT_EQ(d->GetY(0), 12.5f);
    EXPECT_FLOAT_EQ(d->GetX(1), 87.5f);
    EXPECT_FLOAT_EQ(d->GetY(0.25f), 87.5f);
    // Refining adds points on the same convex curves, which stay inside the control square.
    d->SetPrecision(4);
    EXPECT_GT(d->GetLength(), 300);
    EXPECT_LT(d->GetLength(), 400);
    d->SetPrecision(0);
    EXPECT_EQ(d->GetLength(), 0);
    // An open smooth path of two points is the straight line between them.
    int32_t two = MakePath({{0, 0, 100}, {30, 40, 100}}, false, 1);
    EXPECT_FLOAT_EQ(Path_Get(two)->GetLength(), 50);
    // Kinds other than straight or smooth become straight; precision is kept in 0..8.
    d->SetKind(7);
    EXPECT_EQ(d->GetKind(), 0);
    d->SetPrecision(99);
    EXPECT_EQ(d->GetPrecision(), 8);
}

TEST_F(Paths, StartPlacesTheInstanceAndFollowsAtItsSpeed) {
    struct Case {
        const char* what;
        float speed;
        bool absolute;
        float x0, y0; // where the instance stands before path_start
        int steps;
        float x, y; // where it is after the steps
    } cases[] = {
        {"absolute jumps to the start", 10, true, 500, 500, 0, 0, 0},
        {"absolute along the first side", 10, true, 500, 500, 5, 50, 0},
        {"absolute round the corner", 10, true, 500, 500, 15, 100, 50},
        {"relative starts where it stands", 10, false, 200, 300, 0, 200, 300},
        {"relative moves by the path's offsets", 10, false, 200, 300, 15, 300, 350},
        {"backwards starts at the end", -10, true, 500, 500, 5, 0, 50},
    };
    for (const Case& c : cases) {
        CInstance* i = Make(0, c.x0, c.y0);
        Call("path_start", i, {Num(square), Num(c.speed), Num(0.0), Bool(c.absolute)});
        PathTimelineState* st = i->PathState();
        EXPECT_EQ(st->path_index, square) << c.what;
        EXPECT_EQ(st->path_speed, c.speed) << c.what;
        EXPECT_EQ(st->path_scale, 1) << c.what;
        Steps(c.steps);
        ExpectAt(i, c.x, c.y, c.what);
        // Path motion leaves the instance's own speeds at 0.
        EXPECT_EQ(i->hspeed, 0) << c.what;
        EXPECT_EQ(i->vspeed, 0) << c.what;
        if (c.steps > 0) {
            float dir = c.speed > 0 ? 1.f : -1.f;
            EXPECT_NEAR(st->path_position, (c.speed > 0 ? 0 : 1) + dir * 0.025f * c.steps, 1e-4) << c.what;
            EXPECT_NEAR(st->path_positionprevious, c.speed > 0 ? 0 : 1, 1e-6) << c.what;
        }
        room->DeleteInstance(i);
    }
    EXPECT_TRUE(Log().empty());
}

TEST_F(Paths, EndActionsAndTheEndOfPathEventOncePerEnd) {
    // The line is 100 long: speed 25 reaches its end on the fourth step.
    struct Case {
        const char* what;
        int action;
        float x4, x5, x8; // x after 4, 5 and 8 steps
        int index8;       // path index after 8 steps
        size_t events8;   // End Of Path events after 8 steps
        float speed8;
    } cases[] = {
        {"stop", 0, 100, 100, 100, -1, 1, 25},
        {"restart", 1, 0, 25, 0, 1, 2, 25},
        {"continue", 2, 100, 125, 200, 1, 2, 25},
        {"reverse", 3, 100, 75, 0, 1, 2, 25},
        {"unknown stops at the end", 9, 100, 100, 100, -1, 1, 25},
    };
    for (const Case& c : cases) {
        Log().clear();
        CInstance* i = Make(0, 0, 0);
        Call("path_start", i, {Ref(REF_PATH, line), Num(25.0), Num(c.action), Bool(1)});
        Steps(3);
        EXPECT_TRUE(Log().empty()) << c.what;
        Steps(1);
        EXPECT_NEAR(i->x, c.x4, 1e-3) << c.what;
        EXPECT_EQ(Log().size(), 1u) << c.what;
        Steps(1);
        EXPECT_NEAR(i->x, c.x5, 1e-3) << c.what;
        EXPECT_EQ(Log().size(), 1u) << c.what;
        Steps(3);
        EXPECT_NEAR(i->x, c.x8, 1e-3) << c.what;
        EXPECT_EQ(i->PathState()->path_index, c.index8 == 1 ? line : -1) << c.what;
        EXPECT_EQ(Log().size(), c.events8) << c.what;
        EXPECT_EQ(i->PathState()->path_speed, c.speed8) << c.what;
        for (const std::string& e : Log())
            EXPECT_EQ(e, "7.8:" + std::to_string(i->id) + ":" + std::to_string(i->id)) << c.what;
        EXPECT_FLOAT_EQ(i->y, 0) << c.what;
        room->DeleteInstance(i);
    }
}

TEST_F(Paths, ScaleOrientationAndStopping) {
    // Scale 2 turned 90 degrees counter-clockwise: the line's +x runs up the screen at the same speed.
    CInstance* i = Make(0, 50, 50);
    Instance_StartPath(i, line, 25, 2, 90, true, 0);
    Steps(1);
    ExpectAt(i, 50, 25, "turned and scaled");
    Steps(7);
    ExpectAt(i, 50, -150, "turned and scaled end");
    EXPECT_EQ(i->PathState()->path_index, -1);
    EXPECT_EQ(Log().size(), 1u);
    Log().clear();

    // A negative scale, a missing path and an empty path leave the instance without a path.
    Instance_StartPath(i, line, 25, -1, 0, true, 0);
    EXPECT_EQ(i->PathState()->path_index, -1);
    Instance_StartPath(i, 99, 25, 1, 0, true, 0);
    EXPECT_EQ(i->PathState()->path_index, -1);
    Instance_StartPath(i, Path_Add(), 25, 1, 0, true, 0);
    EXPECT_EQ(i->PathState()->path_index, -1);
    Call("path_start", i, {Num(99.0), Num(25.0), Num(0.0), Bool(1)});
    EXPECT_NE(errors.Take().find("invalid reference"), std::string::npos);
    EXPECT_EQ(i->PathState()->path_index, -1);

    // path_end stops the instance where it is; a deleted path is no longer followed.
    Call("path_start", i, {Num(square), Num(10.0), Num(0.0), Bool(0)}); // relative
    Steps(1);
    Call("path_end", i, {});
    EXPECT_EQ(i->PathState()->path_index, -1);
    ExpectAt(i, 60, -150, "after path_end");
    Steps(2);
    ExpectAt(i, 60, -150, "stays after path_end");
    Call("path_start", i, {Num(square), Num(10.0), Num(0.0), Bool(0)}); // relative
    ASSERT_TRUE(Path_Delete(square));
    Steps(2);
    ExpectAt(i, 60, -150, "deleted path");
    EXPECT_TRUE(Log().empty());

    // Outside an instance both builtins raise.
    Call("path_end", nullptr, {});
    EXPECT_EQ(errors.Take(), "path_end :: function cannot be called from outside the scope of an instance");
}

// A PATH chunk: entry 0 is an open straight line named "pthLine", entry 1 an empty slot, and entry 2 a
// closed path of an unknown kind (computed straight) with a precision beyond 8, both kept as stored.
TEST_F(Paths, ChunkFillsTheTableAndRejectsDamage) {
    std::vector<uint8_t> image(256, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
    auto putF = [&](size_t at, float v) { std::memcpy(&image[at], &v, 4); };
    const size_t payload = 8, rec0 = 40, rec2 = 100, name = 200;
    put(payload, 3);
    put(payload + 4, rec0);
    put(payload + 8, 0);
    put(payload + 12, rec2);
    std::memcpy(&image[name], "pthLine", 8);
    put(rec0, name);
    put(rec0 + 4, 0);
    put(rec0 + 8, 0);
    put(rec0 + 12, 4);
    put(rec0 + 16, 2);
    putF(rec0 + 20, 0), putF(rec0 + 24, 0), putF(rec0 + 28, 100);
    putF(rec0 + 32, 30), putF(rec0 + 36, 40), putF(rec0 + 40, 100);
    put(rec2, 0);
    put(rec2 + 4, 5);
    put(rec2 + 8, 1);
    put(rec2 + 12, 12);
    put(rec2 + 16, 2);
    putF(rec2 + 20, 0), putF(rec2 + 24, 0), putF(rec2 + 28, 100);
    putF(rec2 + 32, 10), putF(rec2 + 36, 0), putF(rec2 + 40, 100);
    ASSERT_TRUE(Path_Load(&image[payload], 16, image.data(), image.size()));
    EXPECT_EQ(Path_Count(), 3);
    ASSERT_TRUE(Path_Exists(0));
    EXPECT_STREQ(Path_GetName(0), "pthLine");
    EXPECT_FLOAT_EQ(Path_Get(0)->GetLength(), 50);
    EXPECT_FALSE(Path_Get(0)->GetClosed());
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    CPath* odd = Path_Get(2);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->GetKind(), 5);
    EXPECT_EQ(odd->GetPrecision(), 12);
    EXPECT_FLOAT_EQ(odd->GetLength(), 20); // there and back again
    EXPECT_EQ(Path_Add(), 3);

    // A smooth path with a precision far out of range and a non-finite point computes a bounded
    // polyline instead of recursing without end.
    put(rec2 + 4, 1);
    put(rec2 + 12, 0x7FFFFFFF);
    putF(rec2 + 32, std::numeric_limits<float>::infinity());
    ASSERT_TRUE(Path_Load(&image[payload], 16, image.data(), image.size()));
    ASSERT_NE(Path_Get(2), nullptr);
    put(rec2 + 12, -5);
    ASSERT_TRUE(Path_Load(&image[payload], 16, image.data(), image.size()));
    put(rec2 + 4, 5);
    put(rec2 + 12, 12);
    putF(rec2 + 32, 10);

    // A point count past the end of the image, and an entry table longer than the chunk, load nothing.
    put(rec2 + 16, 0x40000000);
    EXPECT_FALSE(Path_Load(&image[payload], 16, image.data(), image.size()));
    EXPECT_EQ(Path_Count(), 0);
    put(rec2 + 16, 2);
    EXPECT_FALSE(Path_Load(&image[payload], 12, image.data(), image.size()));
    EXPECT_EQ(Path_Count(), 0);
}

} // namespace
