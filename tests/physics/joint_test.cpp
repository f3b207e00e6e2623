// Joints made through their builtins: each of the nine kinds holding its constraint while the world
// steps, the joint values by code, the inputs refused before the library sees them, and the joint
// table as joints, bodies and worlds go.
#include <cmath>
#include "physics_support.h"

using namespace physics_test;

namespace {

// Gives the joint tests two objects and short ways to make bodies and to call the joint builtins
// by name. Instance positions and joint anchors are in room pixels, while shape sizes and the
// bodies' own values are in metres, at 10 pixels to a metre.
class Joints : public PhysicsRoom {
  protected:
    void SetUp() override {
        PhysicsRoom::SetUp();
        Object(0, "oAnchor");
        Object(1, "oBody");
    }
    // Density 0 makes a body that stays put, so the moving bodies can be hung from it.
    CInstance* Static(float x, float y) {
        CInstance* i = Make(0, x, y);
        Bind(Box(0.2f, 0.2f, 0), i);
        return i;
    }
    // The radius is in metres: the default 0.2 is 2 pixels. At density 1 the mass grows with the
    // square of the radius.
    CInstance* Dynamic(float x, float y, float radius = 0.2f) {
        CInstance* i = Make(1, x, y);
        Bind(Circle(radius, 1), i);
        return i;
    }
    static RValue Id(const CInstance* i) { return Num(i->id); }
    // The builtin's result is the joint's id, or -1 when it refuses. Ids are above 0 and rise with
    // every joint made, which the tests check by comparing one with the last.
    int32_t Joint(const char* name, std::vector<RValue> args) {
        return static_cast<int32_t>(NumberOf(Call(name, std::move(args))));
    }
    // Gives NaN when the builtin writes no result, as for an unknown joint, so a missing answer
    // can be told from a true 0.
    double Value(int32_t joint, int32_t code) {
        return NumberOf(Call("physics_joint_get_value", {Num(joint), Num(code)}));
    }
    void SetValue(int32_t joint, int32_t code, double v) {
        Call("physics_joint_set_value", {Num(joint), Num(code), Num(v)});
    }
    // Valid only for an instance that has had a successful bind; physicsObject is null otherwise.
    static b2Body* BodyOf(const CInstance* i) { return i->physicsObject->body; }
    // Distance in metres between two bodies' origins.
    static float Apart(const CInstance* a, const CInstance* b) {
        return (BodyOf(a)->GetPosition() - BodyOf(b)->GetPosition()).Length();
    }
};

TEST_F(Joints, DistanceAndRopeHoldTheirLengths) {
    CInstance* a = Static(100, 100);
    CInstance* b = Dynamic(200, 100);
    // The anchors are 100 pixels apart, so the joint has to keep the two bodies 10 m from each
    // other.
    const int32_t d = Joint("physics_joint_distance_create",
                            {Id(a), Id(b), Num(100), Num(100), Num(200), Num(100), Num(0)});
    ASSERT_GT(d, 0);
    EXPECT_FLOAT_EQ(Value(d, JOINT_LENGTH_1), 100);
    EXPECT_EQ(Value(d, JOINT_FREQUENCY), 0);
    float lowest = 0;
    // The distance is checked after every frame, as a look at the end alone would miss a stretch
    // in between.
    for (int k = 0; k < 120; ++k) {
        Frames(1);
        EXPECT_NEAR(Apart(a, b), 10, 0.05f) << "frame " << k;
        // The room's y grows downwards, so the largest y is the lowest point reached.
        lowest = std::max(lowest, b->y);
    }
    // The bottom of the swing is y = 200, 100 pixels under the anchor. Passing 190 shows that the
    // body really swung, as a motionless one would also have kept its distance.
    EXPECT_GT(lowest, 190) << "it swung down";
    // A spring (frequency above 0) lets the length stretch; back at 0 it is rigid at its length again.
    SetValue(d, JOINT_FREQUENCY, 1);
    SetValue(d, JOINT_DAMPING_RATIO, 0.1);
    EXPECT_FLOAT_EQ(Value(d, JOINT_FREQUENCY), 1);
    // Lengths are written in metres but read back in pixels, so 5 comes back as 50.
    SetValue(d, JOINT_LENGTH_1, 5); // metres, as given
    EXPECT_FLOAT_EQ(Value(d, JOINT_LENGTH_1), 50);

    CInstance* c = Static(400, 100);
    // The body starts 3 m below its anchor on a rope of at most 5 m, so it falls freely for 2 m
    // before the rope stops it.
    CInstance* e = Dynamic(400, 130);
    const int32_t rope = Joint("physics_joint_rope_create",
                               {Id(c), Id(e), Num(400), Num(100), Num(400), Num(130), Num(50), Num(0)});
    ASSERT_GT(rope, d);
    EXPECT_FLOAT_EQ(Value(rope, JOINT_MAX_LENGTH), 50);
    EXPECT_EQ(Value(rope, JOINT_LENGTH_1), 0) << "a rope has no length of its own";
    float longest = 0;
    // The maximum matters here: a rope may be shorter than its limit at any time but must not
    // stretch past it, even at the jerk when it goes taut.
    for (int k = 0; k < 120; ++k) {
        Frames(1);
        longest = std::max(longest, Apart(c, e));
    }
    EXPECT_LE(longest, 5.05f);
    EXPECT_NEAR(Apart(c, e), 5, 0.05f) << "hanging taut";
    // Written in metres and read in pixels again: 8 becomes 80.
    SetValue(rope, JOINT_MAX_LENGTH, 8);
    EXPECT_FLOAT_EQ(Value(rope, JOINT_MAX_LENGTH), 80);
    BodyOf(e)->SetAwake(true); // a length change leaves a sleeping body asleep
    Frames(120);
    EXPECT_NEAR(Apart(c, e), 8, 0.05f);
}

TEST_F(Joints, RevoluteAndPrismatic) {
    CInstance* a = Static(100, 100);
    CInstance* b = Make(1, 150, 100);
    // The box is 10 by 2 pixels and hangs 50 pixels to the side of the hinge, so gravity swings it
    // towards a limit at once.
    Bind(Box(0.5f, 0.1f, 1), b);
    // The limits are given in degrees, -30 to 30, and the 1 after them switches them on.
    const int32_t hinge =
        Joint("physics_joint_revolute_create",
              {Id(a), Id(b), Num(100), Num(100), Num(-30), Num(30), Num(1), Num(0), Num(0), Num(0), Num(0)});
    ASSERT_GT(hinge, 0);
    EXPECT_FLOAT_EQ(Value(hinge, JOINT_LOWER_ANGLE_LIMIT), -30);
    EXPECT_EQ(Value(hinge, JOINT_ANGLE_LIMITS), 1);
    // The limit is soft in the library: a swing into it overshoots by a few degrees at most.
    double widest = 0;
    for (int k = 0; k < 90; ++k) {
        Frames(1);
        // The same hinge point as seen from each body: the two must stay within half a pixel of
        // each other while the box swings.
        EXPECT_NEAR(Value(hinge, JOINT_ANCHOR_1_X), Value(hinge, JOINT_ANCHOR_2_X), 0.5);
        EXPECT_NEAR(Value(hinge, JOINT_ANCHOR_1_Y), Value(hinge, JOINT_ANCHOR_2_Y), 0.5);
        // The joint's angle reads in radians although its limits read in degrees. Its sign depends
        // on the direction of the swing, so the size alone is compared.
        widest = std::max(widest, std::fabs(Value(hinge, JOINT_ANGLE)));
    }
    // 30 degrees are about 0.524 radians. The tolerance of 0.15, some 8.6 degrees, leaves room for
    // the overshoot.
    EXPECT_NEAR(widest, 30 * PHYSICS_PI / 180, 0.15) << "swung to its limit and no further";
    // Degrees both ways.
    SetValue(hinge, JOINT_UPPER_ANGLE_LIMIT, 60);
    EXPECT_NEAR(Value(hinge, JOINT_UPPER_ANGLE_LIMIT), 60, 1e-4);
    // Being above 0 is not enough to switch the limits on: 0.4 counts as off and reads back as 0.
    SetValue(hinge, JOINT_ANGLE_LIMITS, 0.4);
    EXPECT_EQ(Value(hinge, JOINT_ANGLE_LIMITS), 0);

    // A slider along x: gravity cannot pull the body off the axis; the translation stops at its limit.
    CInstance* rail = Static(400, 100);
    CInstance* car = Dynamic(400, 100);
    // The axis is (1, 0) and the translation may run from 0 to 50 pixels, with the limits switched
    // on.
    const int32_t slide =
        Joint("physics_joint_prismatic_create", {Id(rail), Id(car), Num(400), Num(100), Num(1), Num(0),
                                                 Num(0), Num(50), Num(1), Num(0), Num(0), Num(0), Num(0)});
    ASSERT_GT(slide, hinge);
    // At 20 m/s the car would cover the 5 m to its limit in a quarter of a second, so it is
    // stopped by the limit and not by the end of the test.
    car->physicsObject->SetLinearVelocity(20, 0);
    for (int k = 0; k < 60; ++k) {
        Frames(1);
        EXPECT_NEAR(car->y, 100, 0.1f);
        // Half a pixel of slack, because the library may pass a limit slightly before it pushes
        // back.
        EXPECT_LE(Value(slide, JOINT_TRANSLATION), 50.5);
    }
    EXPECT_NEAR(Value(slide, JOINT_TRANSLATION), 50, 0.5);
}

TEST_F(Joints, PulleyWheelGearWeldAndFriction) {
    // Pulley: the two sides' lengths sum to a constant while the heavier side sinks.
    CInstance* light = Dynamic(100, 200, 0.2f);
    // Twice the radius at the same density is four times the mass, so this side has to sink and
    // pull the other up.
    CInstance* heavy = Dynamic(300, 200, 0.4f);
    const int32_t pulley =
        Joint("physics_joint_pulley_create", {Id(light), Id(heavy), Num(100), Num(100), Num(300), Num(100),
                                              Num(0), Num(0), Num(0), Num(0), Num(1), Num(0)});
    ASSERT_GT(pulley, 0);
    // Each side starts with 100 pixels of rope, from the pulley point at y = 100 to the body at y
    // = 200.
    EXPECT_FLOAT_EQ(Value(pulley, JOINT_LENGTH_1), 100);
    EXPECT_FLOAT_EQ(Value(pulley, JOINT_LENGTH_2), 100);
    Frames(60);
    EXPECT_GT(heavy->y, 210);
    // Each body hangs straight below its pulley point, so y - 100 is its length of rope. At ratio
    // 1 the sum stays 200: if the heavy side sinks to 230, the light one rises to 170.
    EXPECT_NEAR((light->y - 100) + (heavy->y - 100), 200, 0.5f);

    // Wheel: the motor turns it, the axis keeps it in line.
    CInstance* axle = Static(500, 100);
    CInstance* wheel = Dynamic(500, 150);
    // The axis (0, 1) lets the wheel move up and down only. The motor is on, with a torque limit
    // of 1000 and a speed of 5, on a spring of frequency 4 and damping ratio 0.7.
    const int32_t w =
        Joint("physics_joint_wheel_create", {Id(axle), Id(wheel), Num(500), Num(150), Num(0), Num(1), Num(1),
                                             Num(1000), Num(5), Num(4), Num(0.7), Num(0)});
    ASSERT_GT(w, pulley);
    Frames(60);
    EXPECT_NEAR(wheel->x, 500, 0.1f);
    // The motor speed is in radians per second, so the body's own angular velocity must match it
    // directly.
    EXPECT_NEAR(BodyOf(wheel)->GetAngularVelocity(), 5, 0.05f);
    EXPECT_FLOAT_EQ(Value(w, JOINT_MOTOR_SPEED), 5);
    EXPECT_FLOAT_EQ(Value(w, JOINT_FREQUENCY), 4);
    EXPECT_FLOAT_EQ(Value(w, JOINT_DAMPING_RATIO), 0.7f);
    // The wheel was made at y = 150, which is 15 m. More than that means the spring has been
    // pressed down by the wheel's weight.
    EXPECT_GT(BodyOf(wheel)->GetPosition().y, 15.0f) << "the spring gives under gravity";

    // Gear: angle of the first wheel + ratio x angle of the second stays constant.
    CInstance* ground = Static(700, 300);
    CInstance* w1 = Dynamic(700, 100);
    CInstance* w2 = Dynamic(800, 100);
    // Pins a body to the ground at its own centre. The ground goes first and the wheel second,
    // because a gear expects each of its instances to be the second body of its joint.
    auto pin = [&](CInstance* at) {
        return Joint("physics_joint_revolute_create", {Id(ground), Id(at), Num(at->x), Num(at->y), Num(0),
                                                       Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)});
    };
    const int32_t j1 = pin(w1), j2 = pin(w2);
    const int32_t gear = Joint("physics_joint_gear_create", {Id(w1), Id(w2), Num(j1), Num(j2), Num(2)});
    ASSERT_GT(gear, j2);
    w1->physicsObject->SetAngularVelocity(180);
    Frames(60);
    // Shows that the first wheel turned at all. Without this, two wheels at rest would satisfy the
    // sum below.
    EXPECT_GT(std::fabs(BodyOf(w1)->GetAngle()), 0.5f);
    // Both angles start at 0, so the constant is 0: with ratio 2, a turn of 1 radian by the first
    // wheel goes with -0.5 by the second.
    EXPECT_NEAR(BodyOf(w1)->GetAngle() + 2 * BodyOf(w2)->GetAngle(), 0, 0.01f);

    // Weld: two bodies fall and spin as one.
    CInstance* left = Dynamic(1000, 100);
    CInstance* right = Dynamic(1020, 100);
    // The weld point at x = 1010 lies midway between the bodies, which are 20 pixels or 2 m apart.
    const int32_t weld = Joint("physics_joint_weld_create",
                               {Id(left), Id(right), Num(1010), Num(100), Num(0), Num(0), Num(0), Num(0)});
    ASSERT_GT(weld, gear);
    // Only one body is given a spin, so the equal angles checked below can come only from the
    // weld.
    left->physicsObject->SetAngularVelocity(90);
    Frames(60);
    EXPECT_NEAR(Apart(left, right), 2, 0.02f);
    EXPECT_NEAR(BodyOf(left)->GetAngle(), BodyOf(right)->GetAngle(), 0.01f);
    // Both were made at y = 100, so the welded pair must also have fallen.
    EXPECT_GT(left->y, 120);

    // Friction: a body held by a friction joint slows down; a free one keeps its speed.
    world->SetGravity(0, 0);
    CInstance* pad = Static(100, 500);
    CInstance* held = Dynamic(100, 500);
    CInstance* free = Dynamic(100, 600);
    // The force limit is 2. The held body weighs about 0.126 kg, so it can be slowed by about 16
    // m/s^2 and loses its 1 m/s in under a tenth of a second.
    const int32_t f = Joint("physics_joint_friction_create",
                            {Id(pad), Id(held), Num(100), Num(500), Num(2), Num(1), Num(0)});
    ASSERT_GT(f, weld);
    EXPECT_FLOAT_EQ(Value(f, JOINT_MAX_FORCE), 2);
    EXPECT_FLOAT_EQ(Value(f, JOINT_MAX_TORQUE), 1);
    held->physicsObject->SetLinearVelocity(1, 0);
    free->physicsObject->SetLinearVelocity(1, 0);
    Frames(60);
    EXPECT_LT(BodyOf(held)->GetLinearVelocity().x, 0.01f);
    EXPECT_NEAR(BodyOf(free)->GetLinearVelocity().x, 1, 1e-4f);
}

TEST_F(Joints, ValuesByCode) {
    CInstance* a = Static(100, 100);
    CInstance* b = Dynamic(200, 100);
    const int32_t hinge =
        Joint("physics_joint_revolute_create",
              {Id(a), Id(b), Num(150), Num(100), Num(-10), Num(10), Num(0), Num(50), Num(2), Num(1), Num(0)});
    EXPECT_FLOAT_EQ(Value(hinge, JOINT_ANCHOR_1_X), 150);
    EXPECT_FLOAT_EQ(Value(hinge, JOINT_MAX_MOTOR_TORQUE), 50);
    EXPECT_FLOAT_EQ(Value(hinge, JOINT_MOTOR_SPEED), 2);
    SetValue(hinge, JOINT_LOWER_ANGLE_LIMIT, -30);
    EXPECT_NEAR(Value(hinge, JOINT_LOWER_ANGLE_LIMIT), -30, 1e-4);
    // Writing the motor speed wakes both bodies.
    BodyOf(b)->SetAwake(false);
    SetValue(hinge, JOINT_MOTOR_SPEED, -3);
    EXPECT_TRUE(BodyOf(b)->IsAwake());
    EXPECT_FLOAT_EQ(Value(hinge, JOINT_MOTOR_SPEED), -3);
    // Codes of other kinds and out of range read 0 and write nothing.
    for (int32_t code : std::initializer_list<int32_t>{JOINT_TRANSLATION, JOINT_LENGTH_1, JOINT_MAX_LENGTH,
                                                       JOINT_MAX_FORCE, 25, -1, 1000})
        EXPECT_EQ(Value(hinge, code), 0) << code;
    // Neither a code of another joint kind nor a number without a meaning is an error: both writes
    // are ignored without a message.
    SetValue(hinge, JOINT_MAX_LENGTH, 9);
    SetValue(hinge, 77, 9);
    EXPECT_TRUE(errors.messages.empty());
    // Motors switch on and off for the kinds that have them.
    Call("physics_joint_enable_motor", {Num(hinge), Num(0)});
    // The downcast is valid because this id was made by the revolute builtin; the table itself
    // hands out joints of all kinds.
    EXPECT_FALSE(static_cast<b2RevoluteJoint*>(CPhysicsJoint_Get(hinge)->joint)->IsMotorEnabled());
    Call("physics_joint_enable_motor", {Num(99999), Num(1)});
    // Unlike an unknown code, an unknown joint is reported.
    EXPECT_EQ(errors.Take(), "A joint does not exist");
    EXPECT_TRUE(std::isnan(NumberOf(Call("physics_joint_get_value", {Num(99999), Num(0)}))))
        << "the result stays as the caller set it";
    EXPECT_EQ(errors.Take(), "A joint does not exist");
    // Values read through the current room's world: none, none read.
    room->physicsWorld = nullptr;
    EXPECT_TRUE(std::isnan(Value(hinge, JOINT_ANCHOR_1_X)));
    EXPECT_EQ(errors.Take(), "The current room does not have a physics world representation");
    room->physicsWorld = world;
}

TEST_F(Joints, InputsTheLibraryCannotHoldAreRefused) {
    CInstance* a = Static(100, 100);
    CInstance* b = Dynamic(200, 100);
    // One refused call: the builtin, its complete argument list and the exact message. Apart from
    // the bad value, the arguments would make a joint, so the message shows which check caught it.
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* message;
    } cases[] = {
        {"physics_joint_rope_create",
         {Id(a), Id(b), Num(0), Num(0), Num(1), Num(1), Num(-5), Num(0)},
         "physics_joint_rope_create: the maximum length must be 0 or more"},
        {"physics_joint_rope_create",
         {Id(a), Id(b), Num(0), Num(0), Num(1), Num(1), Num(NAN), Num(0)},
         "physics_joint_rope_create: values that are not numbers cannot be used"},
        {"physics_joint_revolute_create",
         {Id(a), Id(b), Num(0), Num(0), Num(40), Num(10), Num(1), Num(0), Num(0), Num(0), Num(0)},
         "physics_joint_revolute_create: the lower limit must not be above the upper limit"},
        {"physics_joint_prismatic_create",
         {Id(a), Id(b), Num(0), Num(0), Num(1), Num(0), Num(5), Num(-5), Num(1), Num(0), Num(0), Num(0),
          Num(0)},
         "physics_joint_prismatic_create: the lower limit must not be above the upper limit"},
        {"physics_joint_pulley_create",
         {Id(a), Id(b), Num(0), Num(0), Num(10), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)},
         "physics_joint_pulley_create: the ratio must be above 0"},
        {"physics_joint_wheel_create",
         {Id(a), Id(b), Num(0), Num(0), Num(0), Num(1), Num(0), Num(0), Num(0), Num(-1), Num(0), Num(0)},
         "physics_joint_wheel_create: the frequency and damping ratio must be 0 or more"},
        {"physics_joint_weld_create",
         {Id(a), Id(b), Num(0), Num(0), Num(0), Num(1), Num(-0.5), Num(0)},
         "physics_joint_weld_create: the frequency and damping ratio must be 0 or more"},
        {"physics_joint_friction_create",
         {Id(a), Id(b), Num(0), Num(0), Num(-1), Num(1), Num(0)},
         "physics_joint_friction_create: the maximum force and torque must be 0 or more"},
        {"physics_joint_distance_create",
         {Id(b), Id(b), Num(0), Num(0), Num(1), Num(1), Num(0)},
         "physics_joint_distance_create: a joint needs two different bodies"},
        {"physics_joint_distance_create",
         {Num(123456), Id(b), Num(0), Num(0), Num(1), Num(1), Num(0)},
         "Unable to find instance: 123456"},
        {"physics_joint_distance_create",
         {Id(a), Num(77), Num(0), Num(0), Num(1), Num(1), Num(0)},
         "Unable to find instance: 77"},
    };
    // Every refusal answers -1 and leaves a single exact message. Take also empties the capture
    // for the next row.
    for (Case& c : cases) {
        EXPECT_EQ(NumberOf(Call(c.builtin, c.args)), -1) << c.message;
        EXPECT_EQ(errors.Take(), c.message);
    }
    // No refused call may leave a record behind in the joint table.
    EXPECT_EQ(CPhysicsJoint_Count(), 0);

    // Gears couple two revolute or prismatic joints (others answer -1 without a message), each
    // holding its instance as its second body.
    const int32_t d = Joint("physics_joint_distance_create",
                            {Id(a), Id(b), Num(100), Num(100), Num(200), Num(100), Num(0)});
    CInstance* c = Dynamic(300, 100);
    const int32_t r1 =
        Joint("physics_joint_revolute_create",
              {Id(a), Id(b), Num(200), Num(100), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)});
    const int32_t r2 =
        Joint("physics_joint_revolute_create",
              {Id(a), Id(c), Num(300), Num(100), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)});
    // The first joint given is a distance joint, which a gear cannot couple.
    EXPECT_EQ(Joint("physics_joint_gear_create", {Id(b), Id(c), Num(d), Num(r2), Num(1)}), -1);
    EXPECT_EQ(errors.Take(), "");
    // The same two joints as in the call that succeeds below, but with the instances swapped: c is
    // not the second body of r1, nor b of r2.
    EXPECT_EQ(Joint("physics_joint_gear_create", {Id(c), Id(b), Num(r1), Num(r2), Num(1)}), -1);
    EXPECT_EQ(errors.Take(), "physics_joint_gear_create: each instance must be the second body of its joint");
    EXPECT_EQ(Joint("physics_joint_gear_create", {Id(b), Id(c), Num(r1), Num(424242), Num(1)}), -1);
    EXPECT_EQ(errors.Take(), "A joint does not exist");
    // With instances and joints in matching order the gear is made, so the refusals above were due
    // to their arguments.
    EXPECT_GT(Joint("physics_joint_gear_create", {Id(b), Id(c), Num(r1), Num(r2), Num(1)}), r2);

    // Values written that the library cannot hold.
    const int32_t rope =
        Joint("physics_joint_rope_create", {Id(a), Id(c), Num(0), Num(0), Num(1), Num(1), Num(5), Num(0)});
    const int32_t f =
        Joint("physics_joint_friction_create", {Id(a), Id(c), Num(0), Num(0), Num(1), Num(1), Num(0)});
    // A write to an existing joint that must be refused. Both limits of r1 are 0, so a lower limit
    // of 10 would pass the upper one and an upper limit of -1 would fall below the lower one.
    struct Write {
        int32_t joint, code;
        double value;
    } writes[] = {{rope, JOINT_MAX_LENGTH, -1},      {f, JOINT_MAX_FORCE, -2},
                  {f, JOINT_MAX_TORQUE, NAN},        {r1, JOINT_LOWER_ANGLE_LIMIT, 10},
                  {r1, JOINT_UPPER_ANGLE_LIMIT, -1}, {d, JOINT_LENGTH_1, -3},
                  {d, JOINT_FREQUENCY, -1}};
    for (const Write& w : writes) {
        // Read first, so that the last check can show that the refused value was not stored, even
        // in part.
        const double before = Value(w.joint, w.code);
        SetValue(w.joint, w.code, w.value);
        // The builtin's name at the start is common to all these messages, while the rest differs
        // by value, so only that part is looked for.
        EXPECT_NE(errors.Take().find("physics_joint_set_value:"), std::string::npos) << w.code;
        EXPECT_EQ(Value(w.joint, w.code), before) << w.code;
    }
    Frames(10); // the library steps what it was given
}

TEST_F(Joints, InstancesBodiesAndWorlds) {
    CInstance* a = Static(100, 100);
    CInstance* b = Dynamic(200, 100);
    Dynamic(250, 100); // a second instance of the same object
    // Made without a bind, so this instance has no body for a joint to hold.
    CInstance* bare = Make(1, 300, 300);
    // An object index names the first instance of that object's list.
    const int32_t j = Joint("physics_joint_distance_create",
                            {Num(0), Num(1), Num(100), Num(100), Num(200), Num(100), Num(0)});
    ASSERT_GT(j, 0);
    // Object 1 has several instances by now. The joint must hold b, the first one made, and not
    // the one at x = 250.
    EXPECT_EQ(CPhysicsJoint_Get(j)->joint->GetBodyB(), BodyOf(b));
    // Self and other stand for the calling instances.
    EXPECT_GT(NumberOf(Call("physics_joint_weld_create",
                            {Num(-1), Num(0), Num(200), Num(100), Num(0), Num(0), Num(0), Num(0)}, b)),
              j);
    // An instance without a body: the builtin's own message while the room has a world.
    EXPECT_EQ(Joint("physics_joint_revolute_create", {Id(a), Id(bare), Num(0), Num(0), Num(0), Num(0), Num(0),
                                                      Num(0), Num(0), Num(0), Num(0)}),
              -1);
    EXPECT_EQ(
        errors.Take(),
        "physics_joint_revolute_create: An instance does not have an associated physics representation");
    EXPECT_EQ(
        Joint("physics_joint_friction_create", {Id(a), Id(bare), Num(0), Num(0), Num(0), Num(0), Num(0)}),
        -1);
    EXPECT_EQ(errors.Take(),
              "physics_joint_pulley_create: An instance does not have an associated physics representation");
    // With no world in the room, the message is about the room even though both instances have
    // bodies.
    room->physicsWorld = nullptr;
    EXPECT_EQ(Joint("physics_joint_revolute_create",
                    {Id(a), Id(b), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}),
              -1);
    EXPECT_EQ(errors.Take(), "The current room does not have a physics world representation");
    // This delete must fail as well, and j stays alive until the world is back.
    Call("physics_joint_delete", {Num(j)});
    EXPECT_EQ(errors.Take(), "The current room does not have a physics world representation");
    room->physicsWorld = world;

    // Deleting: the id stays unused; an unknown id is ignored.
    Call("physics_joint_delete", {Num(j)});
    // The second delete of the same id finds nothing and says nothing.
    Call("physics_joint_delete", {Num(j)});
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(CPhysicsJoint_Get(j), nullptr);
    const int32_t next = Joint("physics_joint_distance_create",
                               {Id(a), Id(b), Num(100), Num(100), Num(200), Num(100), Num(0)});
    // The weld above took an id after j, so the new joint must come later than j + 1; j itself,
    // though free, is not handed out again.
    EXPECT_GT(next, j + 1);

    // A gear goes with either of its joints, and joints go with their bodies.
    CInstance* c = Dynamic(400, 100);
    auto pin = [&](CInstance* at) {
        return Joint("physics_joint_revolute_create", {Id(a), Id(at), Num(at->x), Num(at->y), Num(0), Num(0),
                                                       Num(0), Num(0), Num(0), Num(0), Num(0)});
    };
    // Both joints have a as their first body and the geared instance as their second, as the gear
    // requires.
    const int32_t r1 = pin(b), r2 = pin(c);
    const int32_t gear = Joint("physics_joint_gear_create", {Id(b), Id(c), Num(r1), Num(r2), Num(3)});
    ASSERT_GT(gear, 0);
    // The library's gear joint points at the two joints it couples, so it must be destroyed before
    // either of them goes.
    Call("physics_joint_delete", {Num(r1)});
    EXPECT_EQ(CPhysicsJoint_Get(gear), nullptr);
    // The other joint of the pair stands on its own and has to survive.
    EXPECT_NE(CPhysicsJoint_Get(r2), nullptr);
    // Stepping here would run into anything in the world that still pointed at the deleted joints.
    Frames(5);
    // Three joints are left: the weld, the second distance joint and r2. Destroying c's body takes
    // r2 with it, which leaves two.
    const int32_t before = CPhysicsJoint_Count();
    Physics_DestroyInstanceBody(c);
    EXPECT_EQ(CPhysicsJoint_Get(r2), nullptr);
    EXPECT_EQ(CPhysicsJoint_Count(), before - 1);
    Frames(5);
    // The world's end takes its joints' records with it.
    delete room->physicsWorld;
    // The room and the test both held the deleted world, so both pointers are cleared to keep
    // later code from using it.
    room->physicsWorld = world = nullptr;
    // The weld and the second distance joint were still alive, so this shows that their records
    // went with the world.
    EXPECT_EQ(CPhysicsJoint_Count(), 0);
    // The instances outlive the world, so their pointers to its bodies have to be cleared as well.
    EXPECT_EQ(a->physicsObject, nullptr);
}

} // namespace
