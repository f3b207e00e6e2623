// Motion: the polar and Cartesian descriptions kept in step, friction and gravity, and the movement
// builtins (contact, outside, bounce, snap, wrap, random, move_and_collide).
#include <cmath>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Function/Function_Game_Motion.h"
#include "collision_support.h"
#include "support/call_builtin.h"

using namespace collision_test;

namespace {

RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
    static bool registered = (RegisterCollisionFunctions(), RegisterMotionFunctions(), true);
    (void)registered;
    return CallBuiltinByName(name, std::move(args), self);
}

class Motion : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        spr = Sprite(10, 10);
        Object(0, spr);
        Object(1, spr, true); // solid walls
        Object(2, -1);        // no sprite
    }
    int32_t spr = -1;
};

TEST_F(Motion, SpeedAndComponentsStayInStep) {
    CInstance* i = Make(2, 0, 0);
    struct Case {
        const char* what;
        void (*act)(CInstance*);
        float speed, direction, h, v;
    } cases[] = {
        {"h 3 v -4",
         [](CInstance* i) {
             Instance_SetHSpeed(i, 3);
             Instance_SetVSpeed(i, -4);
         },
         5, 53.130102f, 3, -4},
        {"speed 2 dir 90",
         [](CInstance* i) {
             Instance_SetDirection(i, 90);
             Instance_SetSpeed(i, 2);
         },
         2, 90, 0, -2},
        {"still",
         [](CInstance* i) {
             Instance_SetHSpeed(i, 0);
             Instance_SetVSpeed(i, 0);
         },
         0, 0, 0, 0},
        {"dir -90",
         [](CInstance* i) {
             Instance_SetSpeed(i, 1);
             Instance_SetDirection(i, -90);
         },
         1, 270, 0, 1},
        {"friction past zero",
         [](CInstance* i) {
             Instance_SetSpeed(i, 0.3f);
             i->friction = 0.5f;
             Instance_ApplyFrictionGravity(i);
             i->friction = 0;
         },
         0, 270, 0, 0},
        {"gravity down",
         [](CInstance* i) {
             i->gravity = 1;
             Instance_ApplyFrictionGravity(i);
             Instance_ApplyFrictionGravity(i);
             i->gravity = 0;
         },
         2, 270, 0, 2},
        {"motion_add 90,0 keeps nothing",
         [](CInstance* i) {
             Instance_SetSpeed(i, 0);
             i->direction = 45;
             Instance_AddMotion(i, 90, 0);
         },
         0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        c.act(i);
        EXPECT_NEAR(i->speed, c.speed, 1e-4) << c.what;
        EXPECT_NEAR(i->direction, c.direction, 1e-4) << c.what;
        EXPECT_NEAR(i->hspeed, c.h, 1e-6) << c.what;
        EXPECT_NEAR(i->vspeed, c.v, 1e-6) << c.what;
    }
}

TEST_F(Motion, ContactOutsideAndBounce) {
    CInstance* mover = Make(0, 0, 0);
    Make(1, 30, 0); // wall, box 30..40
    Call("move_contact_solid", mover, {Num(0), Num(0)});
    EXPECT_EQ(mover->x, 20);                               // the next step would overlap
    Call("move_contact_all", mover, {Num(180), Num(2.5)}); // 2.5 rounds to 2 steps
    EXPECT_EQ(mover->x, 18);
    mover->SetPosition(25, 0); // inside the wall
    Call("move_contact_solid", mover, {Num(180), Num(0)});
    EXPECT_EQ(mover->x, 25);
    Call("move_outside_solid", mover, {Num(180), Num(100)});
    EXPECT_EQ(mover->x, 20);
    Call("move_outside_all", mover, {Num(180), Num(100)}); // already free
    EXPECT_EQ(mover->x, 20);

    // Against a vertical wall a simple bounce reverses only hspeed.
    Instance_SetHSpeed(mover, 5);
    Instance_SetVSpeed(mover, 2);
    Call("move_bounce_solid", mover, {Bool(0)});
    EXPECT_EQ(mover->hspeed, -5);
    EXPECT_EQ(mover->vspeed, 2);
    // Advanced bounce with nothing near keeps the direction.
    mover->SetPosition(200, 200);
    float dir = mover->direction;
    Call("move_bounce_all", mover, {Bool(1)});
    EXPECT_EQ(mover->direction, dir);
    // Not an instance: the error, nothing moves.
    Call("move_contact_solid", nullptr, {Num(0), Num(5)});
    EXPECT_EQ(errors.Take(), "current self is not an instance");
}

TEST_F(Motion, SnapWrapAndRandom) {
    CInstance* i = Make(2, 48, 16);
    Call("move_snap", i, {Num(32), Num(32)});
    EXPECT_EQ(i->x, 64); // 1.5 rounds to 2
    EXPECT_EQ(i->y, 0);  // 0.5 rounds to 0
    i->SetPosition(20.0005f, 30);
    EXPECT_EQ(Call("place_snapped", i, {Num(10), Num(10)}).val, 1);
    i->SetPosition(20.002f, 30);
    EXPECT_EQ(Call("place_snapped", i, {Num(10), Num(10)}).val, 0);
    room->width = 640;
    i->SetPosition(-1, 5);
    Call("move_wrap", i, {Bool(1), Bool(0), Num(0)});
    EXPECT_EQ(i->x, 639);
    // A box as wide as the room leaves no range: the low end is taken, no division by zero.
    room->width = 10;
    room->height = 10;
    CInstance* wide = Make(0, 3, 3);
    Call("move_random", wide, {Num(0), Num(0)});
    EXPECT_EQ(wide->x, 0);
    EXPECT_EQ(wide->y, 0);
}

TEST_F(Motion, MoveAndCollideSlidesAndListsHitsOnce) {
    CInstance* m = Make(0, 0, 0);
    CInstance* wall = Make(1, 20, -50);
    Sprite_Get(spr)->bboxBottom = 9; // walls are 10x10: make a tall one
    wall->image_yscale = 20;
    wall->flags |= INST_BBOX_STALE;
    RValue r = Call("move_and_collide", m, {Num(30), Num(0), Num(1)});
    ASSERT_EQ(r.Kind(), (uint32_t)KIND_ARRAY);
    ASSERT_EQ(r.pArray->length, 1);
    EXPECT_EQ(RefValueIndex(&r.pArray->pItems[0]), wall->id);
    EXPECT_LE(m->x, 10); // never inside the wall
    FreeValue(&r);
    struct Case {
        std::vector<RValue> args;
        float x;
    } cases[] = {
        {{Num(0), Num(0), Num(1)}, m->x},                                  // nothing to do
        {{Num(5), Num(0), Num(-4)}, m->x},                                 // noone
        {{Num(-5), Num(3), Num(1), Num(4), Num(0), Num(0), Num(0)}, m->x}, // max_x_move 0
    };
    for (Case& c : cases) {
        float before = m->x;
        RValue out = Call("move_and_collide", m, c.args);
        EXPECT_EQ(out.pArray->length, 0);
        EXPECT_EQ(m->x, before);
        FreeValue(&out);
    }
}

// A direction that is not a number puts the mover at no place after its first step out, and no later
// step can take it anywhere: a billion steps asked for end at once, with the mover where that step left
// it. Moving to contact never takes that first step (no place is free).
TEST_F(Motion, ContactAndOutsideWithADirectionThatIsNoNumberEndAtOnce) {
    CInstance* mover = Make(0, 0, 0);
    Make(1, 30, 0); // wall, box 30..40
    for (const char* name : {"move_outside_solid", "move_outside_all", "move_contact_solid"}) {
        const bool outside = std::string(name).find("outside") != std::string::npos;
        mover->SetPosition(outside ? 25 : 0, 0); // inside the wall, or free of it
        auto start = std::chrono::steady_clock::now();
        Call(name, mover, {Num(NAN), Num(1e9)});
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.0) << name;
        if (outside)
            EXPECT_TRUE(std::isnan(mover->x)) << name;
        else
            EXPECT_EQ(mover->x, 0) << name;
        EXPECT_LE(errors.messages.size(), 2u) << name << ": the bound error is not raised step after step";
        errors.messages.clear();
    }
}

TEST_F(Motion, MoveAndCollideWithTheLargestIterationCountEndsPromptly) {
    CInstance* m = Make(0, 0, 100);
    CInstance* wall = Make(1, 60, -50);
    wall->image_yscale = 30; // too tall to slide around
    wall->flags |= INST_BBOX_STALE;
    for (double iterations : {2147483647.0, 1e6}) {
        m->SetPosition(0, 100);
        auto start = std::chrono::steady_clock::now();
        RValue r = Call("move_and_collide", m, {Num(100), Num(0), Num(1), Num(iterations)});
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0) << iterations;
        ASSERT_EQ(r.pArray->length, 1) << iterations;
        EXPECT_EQ(RefValueIndex(&r.pArray->pItems[0]), wall->id);
        EXPECT_LT(m->x, 51.0f) << "never into the wall";
        EXPECT_GT(m->x, 50.0f) << "stepped right up to it";
        FreeValue(&r);
    }
}

} // namespace
