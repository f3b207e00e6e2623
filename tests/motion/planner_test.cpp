// The local planners: straight steps and paths toward a goal, and potential-field steps that steer
// round obstacles, with what blocks them (solid instances, every instance, one object).
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include "motion_support.h"

using namespace motion_test;

namespace {

TEST(PointDirection, Quadrants) {
    struct {
        float x2, y2, want;
    } cases[] = {{0, 10, 270}, {10, 0, 0},    {-10, 0, 180}, {0, -10, 90},
                 {0, 0, 0},    {10, -10, 45}, {-10, 10, 225}};
    for (auto& t : cases)
        EXPECT_NEAR(MP_PointDirection(0, 0, t.x2, t.y2), t.want, 1e-4) << t.x2 << "," << t.y2;
    EXPECT_NEAR(MP_PointDirection(5, 5, 15, 5), 0, 1e-6);
}

class Linear : public Planning {};

TEST_F(Linear, StepsOnFreeGround) {
    struct {
        float xg, yg, step;
        bool reached;
        float x, y, dir;
    } cases[] = {
        {10, 0, 4, false, 4, 0, 0},
        {3, 0, 4, true, 3, 0, 0},
        {0, 0, 4, true, 0, 0, 90},
        {0, -8, 2, false, 0, -2, 90},
        {-6, 8, 20, true, -6, 8, 233.130096f},
    };
    for (auto& t : cases) {
        CInstance* i = Make(0, 0, 0);
        i->SetDirection(90);
        EXPECT_EQ(MP_LinearStep(i, t.xg, t.yg, t.step, MP_TARGET_ALL, false), t.reached)
            << t.xg << "," << t.yg;
        EXPECT_FLOAT_EQ(i->x, t.x);
        EXPECT_FLOAT_EQ(i->y, t.y);
        EXPECT_NEAR(i->direction, t.dir, 1e-3);
    }
}

// What blocks a step: solid instances only, every instance, or one object's instances.
TEST_F(Linear, WhatBlocks) {
    Make(1, 40, 0); // a solid wall
    Make(2, 20, 0); // a non-solid obstacle
    struct {
        const char* what;
        int32_t target;
        bool checkAll;
        float xg, step;
        bool reached;
        float x;
    } cases[] = {
        {"solid only: the obstacle is passed", MP_TARGET_ALL, false, 100, 15, false, 15},
        {"every instance: the obstacle blocks", MP_TARGET_ALL, true, 100, 15, false, 0},
        {"the obstacle's object blocks", 2, true, 100, 15, false, 0},
        {"the wall's object does not reach here", 1, true, 100, 15, false, 15},
        {"within reach of a blocked goal: reached, not moved", MP_TARGET_ALL, false, 35, 40, true, 0},
    };
    for (auto& t : cases) {
        CInstance* i = Make(0, 0, 0);
        EXPECT_EQ(MP_LinearStep(i, t.xg, 0, t.step, t.target, t.checkAll), t.reached) << t.what;
        EXPECT_FLOAT_EQ(i->x, t.x) << t.what;
        i->SetPosition(-1000, -1000); // out of the way of the next case
    }
}

TEST_F(Linear, Paths) {
    CInstance* i = Make(0, 0, 0);
    i->SetDirection(123);
    CPath p;
    p.Init();
    ASSERT_TRUE(MP_LinearPath(i, &p, 10, 0, 4, MP_TARGET_ALL, false));
    const float xs[] = {0, 4, 8, 10};
    ASSERT_EQ(p.GetNumber(), 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(p.GetPoint(k).x, xs[k]);
        EXPECT_FLOAT_EQ(p.GetPoint(k).y, 0);
        EXPECT_FLOAT_EQ(p.GetPoint(k).speed, 100);
    }
    EXPECT_FALSE(p.GetClosed());
    EXPECT_EQ(p.GetKind(), 0);
    // The instance is put back.
    EXPECT_FLOAT_EQ(i->x, 0);
    EXPECT_FLOAT_EQ(i->direction, 123);

    // A wall in the way: the path stops at the last free step and fails.
    Make(1, 30, -5);
    EXPECT_FALSE(MP_LinearPath(i, &p, 100, 0, 7, MP_TARGET_ALL, false));
    ASSERT_EQ(p.GetNumber(), 3); // 0, 7, 14; 21 would overlap the wall at 30
    EXPECT_FLOAT_EQ(p.GetPoint(2).x, 14);
    EXPECT_FLOAT_EQ(i->x, 0);
    // Within one step of the goal the goal ends the path even when it is blocked.
    EXPECT_TRUE(MP_LinearPath(i, &p, 25, 0, 30, MP_TARGET_ALL, false));
    EXPECT_EQ(p.GetNumber(), 2);
    // Refused at once, path untouched: no path, a step of 0 or below.
    EXPECT_FALSE(MP_LinearPath(i, nullptr, 10, 0, 4, MP_TARGET_ALL, false));
    EXPECT_FALSE(MP_LinearPath(i, &p, 10, 0, 0, MP_TARGET_ALL, false));
    EXPECT_FALSE(MP_LinearPath(i, &p, 10, 0, NAN, MP_TARGET_ALL, false));
    EXPECT_EQ(p.GetNumber(), 2);
    // A step too small to move the instance ends the path instead of adding the same point forever.
    i->SetPosition(1e8f, 0);
    EXPECT_FALSE(MP_LinearPath(i, &p, 2e8f, 0, 0.5f, MP_TARGET_ALL, false));
    EXPECT_EQ(p.GetNumber(), 1);
}

// A goal, or a place to start from, that is not a finite number: every step toward it is NaN, which
// neither stops the linear path (NaN differs from the last place, so it reads as a move) nor the
// potential one (a NaN length is never equal to the last, so it reads as progress), and either added
// points for ever. Both planners refuse at once, leave the path and the instance as they were and
// raise nothing.
TEST_F(Planning, PathsToOrFromPlacesThatAreNotNumbersAreRefused) {
    struct Case {
        const char* name;
        float xg, yg, x, y;
    };
    const Case cases[] = {{"goal NaN", NAN, NAN, 0, 0},         {"goal x NaN", NAN, 50, 0, 0},
                          {"goal infinite", INFINITY, 0, 0, 0}, {"goal y below all", 0, -INFINITY, 0, 0},
                          {"start NaN", 50, 50, NAN, 0},        {"start y infinite", 50, 50, 0, INFINITY}};
    CInstance* i = Make(0, 0, 0);
    CPath p;
    p.Init();
    p.AddPoint(1, 2, 3);
    for (const Case& c : cases)
        for (bool potential : {false, true}) {
            i->SetPosition(c.x, c.y);
            i->SetDirection(45);
            auto plan = std::async(std::launch::async, [&] {
                return potential ? MP_PotentialPath(i, &p, c.xg, c.yg, 4, 4, MP_TARGET_ALL, false)
                                 : MP_LinearPath(i, &p, c.xg, c.yg, 4, MP_TARGET_ALL, false);
            });
            if (plan.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << c.name << (potential ? ": the potential path" : ": the linear path")
                              << " never ended";
                std::_Exit(1); // the planner cannot be stopped from here
            }
            EXPECT_FALSE(plan.get()) << c.name << " " << potential;
            EXPECT_EQ(p.GetNumber(), 1) << c.name << " " << potential;
            EXPECT_TRUE((std::isnan(c.x) ? std::isnan(i->x) : i->x == c.x) && i->y == c.y) << c.name;
            EXPECT_EQ(i->direction, 45) << c.name;
        }
    EXPECT_TRUE(errors.messages.empty()) << errors.messages.front();
}

class Potential : public Planning {};

TEST_F(Potential, Settings) {
    MP_PotentialSettings(0, -5, 0.5f, false);
    EXPECT_FLOAT_EQ(g_MPPotential.maxRotation, 1);
    EXPECT_FLOAT_EQ(g_MPPotential.rotationStep, 1);
    EXPECT_FLOAT_EQ(g_MPPotential.lookAhead, 1);
    EXPECT_FALSE(g_MPPotential.turnOnSpot);
    MP_PotentialSettings(45, NAN, 2, true);
    EXPECT_FLOAT_EQ(g_MPPotential.maxRotation, 45);
    EXPECT_FLOAT_EQ(g_MPPotential.rotationStep, 1); // NaN would stall the direction search
    EXPECT_FLOAT_EQ(g_MPPotential.lookAhead, 2);
}

TEST_F(Potential, TriesDirectionsWithinTheTurnLimit) {
    CInstance* i = Make(0, 0, 0);
    struct {
        float current, dir;
        bool moved;
    } cases[] = {{0, 30, true},    {0, 31, false},   {350, 15, true},
                 {10, -25, false}, {200, 170, true}, {0, 200, false}};
    for (auto& t : cases) {
        i->SetPosition(0, 0);
        i->SetDirection(t.current);
        EXPECT_EQ(MP_PotentialTryDirections(t.dir, i, 5, MP_TARGET_ALL, true), t.moved)
            << t.current << "->" << t.dir;
        if (t.moved) {
            float r = t.dir * 3.1415927f / 180;
            EXPECT_NEAR(i->x, std::cos(r) * 5, 1e-4);
            EXPECT_NEAR(i->y, -std::sin(r) * 5, 1e-4);
        }
    }
    // The look-ahead point must be free too: an obstacle 3 steps ahead stops a step that is free.
    Make(2, 22, 0);
    i->SetPosition(0, 0);
    i->SetDirection(0);
    EXPECT_FALSE(MP_PotentialTryDirections(0, i, 5, MP_TARGET_ALL, true));
    EXPECT_TRUE(MP_PotentialTryDirections(0, i, 5, MP_TARGET_ALL, false)); // not solid
    MP_PotentialSettings(30, 10, 1, true);
    i->SetPosition(0, 0);
    EXPECT_TRUE(MP_PotentialTryDirections(0, i, 5, MP_TARGET_ALL, true));
}

TEST_F(Potential, TurnsOnTheSpotWhenBoxedIn) {
    // A tall wall just ahead: every direction within 30 degrees of the current one is blocked three
    // steps out, and turning further is not allowed in one step.
    CInstance* w = Make(1, 15, -50);
    w->image_yscale = 10;
    w->flags |= INST_BBOX_STALE;
    CInstance* i = Make(0, 0, 0);
    EXPECT_FALSE(MP_PotentialStep(i, 100, 0, 5, MP_TARGET_ALL, false));
    EXPECT_FLOAT_EQ(i->x, 0);
    EXPECT_FLOAT_EQ(i->y, 0);
    EXPECT_FLOAT_EQ(i->direction, 30);
    g_MPPotential.turnOnSpot = false;
    EXPECT_FALSE(MP_PotentialStep(i, 100, 0, 5, MP_TARGET_ALL, false));
    EXPECT_FLOAT_EQ(i->direction, 30);
}

TEST_F(Potential, StepsSteerRoundAnObstacle) {
    Make(1, 40, -5); // a solid block on the straight line to the goal
    CInstance* i = Make(0, 0, 0);
    bool reached = false;
    bool leftTheLine = false;
    for (int k = 0; k < 200 && !reached; ++k) {
        reached = MP_PotentialStep(i, 100, 0, 3, MP_TARGET_ALL, false);
        ASSERT_TRUE(Instance_PlaceFree(i, i->x, i->y)) << "stepped into the block at " << i->x << "," << i->y;
        if (std::fabs(i->y) > 5) leftTheLine = true;
    }
    EXPECT_TRUE(reached);
    EXPECT_TRUE(leftTheLine);
    EXPECT_FLOAT_EQ(i->x, 100);
    EXPECT_FLOAT_EQ(i->y, 0);
    // At the goal: reached, nothing moves.
    EXPECT_TRUE(MP_PotentialStep(i, 100, 0, 3, MP_TARGET_ALL, false));
}

TEST_F(Potential, Paths) {
    Make(1, 40, -5);
    CInstance* i = Make(0, 0, 0);
    i->SetDirection(0);
    CPath p;
    p.Init();
    ASSERT_TRUE(MP_PotentialPath(i, &p, 100, 0, 3, 4, MP_TARGET_ALL, false));
    ASSERT_GE(p.GetNumber(), 3);
    EXPECT_FLOAT_EQ(p.GetPoint(0).x, 0);
    EXPECT_FLOAT_EQ(p.GetPoint(p.GetNumber() - 1).x, 100);
    EXPECT_GT(p.GetLength(), 100);
    EXPECT_LE(p.GetLength(), 400 + 3);
    EXPECT_FLOAT_EQ(i->x, 0); // put back
    EXPECT_FLOAT_EQ(i->direction, 0);
    int32_t n = p.GetNumber();

    // Refused at once, path untouched.
    struct {
        float step, factor;
    } refused[] = {{3, 0.5f}, {0, 4}, {-1, 4}, {3, INFINITY}, {3, NAN}};
    for (auto& t : refused)
        EXPECT_FALSE(MP_PotentialPath(i, &p, 100, 0, t.step, t.factor, MP_TARGET_ALL, false))
            << t.step << " " << t.factor;
    EXPECT_EQ(p.GetNumber(), n);

    // A goal walled in: the search ends, by length or by lack of progress, and fails.
    for (auto [x, y] : {std::pair{190, 190},
                        {210, 190},
                        {190, 210},
                        {210, 210},
                        {200, 190},
                        {190, 200},
                        {210, 200},
                        {200, 210}})
        Make(1, (float)x, (float)y);
    EXPECT_FALSE(MP_PotentialPath(i, &p, 205, 205, 3, 3, MP_TARGET_ALL, false));
    EXPECT_FLOAT_EQ(i->x, 0);
    g_MPPotential.turnOnSpot = false;
    EXPECT_FALSE(MP_PotentialPath(i, &p, 205, 205, 3, 1000, MP_TARGET_ALL, false));
}

} // namespace
