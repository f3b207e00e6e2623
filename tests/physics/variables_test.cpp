// The phy_* instance variables: undefined or refused without a body or world, pixels and degrees at
// the script side, contact rows inside a Collision event.
#include "physics_support.h"
#include "Files/Physics/Physics_Variables.h"
#include "Platform/Timing.h"
#include <cstring>

using namespace physics_test;

namespace {

// Exercises the phy_* variable table directly, with no script in between. Row finds an entry by
// name, Get and Set call its getter or setter, and GetNum also checks that the answer is a number.
// The tests compare those answers with the state of the instance's physics object, at 0.1 m per
// pixel. For contacts, a collision handler copies the row values into file-level variables, which
// the test reads after the frame that fired the event.
const PhysicsVariableRow& Row(const char* name) {
    size_t n = 0;
    const PhysicsVariableRow* rows = Physics_VariableRows(&n);
    for (size_t k = 0; k < n; ++k)
        if (strcmp(rows[k].name, name) == 0) return rows[k];
    // An unknown name fails the test without stopping it; the first row is returned so that the
    // reference stays valid.
    ADD_FAILURE() << name;
    return rows[0];
}

RValue Get(CInstance* i, const char* name, int idx = 0) {
    RValue out{};
    // Preset so that a getter which succeeds without writing a value reads as undefined.
    out.kind = KIND_UNDEFINED;
    EXPECT_TRUE(Row(name).get(i, idx, &out)) << name;
    return out;
}
double GetNum(CInstance* i, const char* name) {
    RValue v = Get(i, name);
    EXPECT_EQ(v.Kind(), (uint32_t)KIND_NUMBER) << name;
    return v.val;
}
// Hands back the setter's own answer, so a test can expect a refusal. The name must belong to a
// writable row, as set is null on the others.
bool Set(CInstance* i, const char* name, double value) {
    RValue v = Num(value);
    return Row(name).set(i, 0, &v);
}

TEST(PhysicsVariables, TableHasTheWritableRowsFirst) {
    size_t n = 0;
    const PhysicsVariableRow* rows = Physics_VariableRows(&n);
    // Rows 0 to 12 have a setter and rows 13 to 27 have none; adding a row means updating both
    // numbers.
    ASSERT_EQ(n, 28u);
    for (size_t k = 0; k < n; ++k)
        EXPECT_EQ(rows[k].set != nullptr, k < 13) << rows[k].name;
}

TEST_F(PhysicsRoom, WithoutBodyGettersAreUndefinedAndSettersRefuse) {
    Object(0, "oPlain");
    CInstance* i = Make(0, 10, 10);
    EXPECT_EQ(Get(i, "phy_position_x").Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(Get(i, "phy_mass").Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_FALSE(Set(i, "phy_rotation", 10));
    EXPECT_EQ(errors.Take(),
              "Can not set the physics property for object \"oPlain\", as physics have not been "
              "enabled for this object.");
    // The world check of the position rows comes first.
    room->physicsWorld = nullptr;
    EXPECT_FALSE(Set(i, "phy_position_x", 10));
    EXPECT_EQ(errors.Take(), "Can not set any physics properties as physics has not been in this room.");
    Run_CurrentRoom = nullptr;
    EXPECT_TRUE(Set(i, "phy_position_x", 10)); // no room: nothing happens
    EXPECT_TRUE(errors.messages.empty());
    Run_CurrentRoom = room;
    // TearDown frees the world through the room, so the pointer has to be back in place before the
    // test ends.
    room->physicsWorld = world;
}

TEST_F(PhysicsRoom, RowsConvertPixelsDegreesAndFrames) {
    Object(0, "oBall");
    CInstance* b = Make(0, 10, 20);
    Bind(Circle(0.5f, 1), b);
    EXPECT_NEAR(GetNum(b, "phy_position_x"), 10, 1e-4);
    EXPECT_NEAR(GetNum(b, "phy_position_y"), 20, 1e-4);
    EXPECT_TRUE(Set(b, "phy_position_x", 50));
    // 50 px at 0.1 m per pixel is 5 m; y stays at 20 px, or 2 m, because only x was written.
    EXPECT_NEAR(b->physicsObject->Position().x, 5, 1e-6);
    EXPECT_NEAR(b->physicsObject->Position().y, 2, 1e-6);
    EXPECT_TRUE(Set(b, "phy_rotation", 30));
    EXPECT_NEAR(b->physicsObject->Angle(), 30 * PHYSICS_PI / 180, 1e-6);
    EXPECT_NEAR(GetNum(b, "phy_rotation"), 30, 1e-4);
    EXPECT_TRUE(Set(b, "phy_linear_velocity_x", 60));
    EXPECT_NEAR(b->physicsObject->LinearVelocity().x, 6, 1e-5);
    const double fr = g_FrameRateTimer.GetFrameRate();
    // The 60 px a second set above, divided by the frame rate: 1 px a frame at 60 frames a second.
    EXPECT_NEAR(GetNum(b, "phy_speed_x"), 60 / fr, 1e-4);
    EXPECT_TRUE(Set(b, "phy_speed_y", 2));
    EXPECT_NEAR(b->physicsObject->LinearVelocity().y, 2 * 0.1 * fr, 1e-4);
    EXPECT_NEAR(GetNum(b, "phy_speed"), std::hypot(60 / fr, 2), 1e-3);
    EXPECT_EQ(GetNum(b, "phy_dynamic"), 1);
    EXPECT_EQ(GetNum(b, "phy_kinematic"), 0);
    // Area times density: pi x 0.5 x 0.5 x 1, about 0.785.
    EXPECT_NEAR(GetNum(b, "phy_mass"), PHYSICS_PI * 0.25, 1e-4);
    EXPECT_TRUE(Set(b, "phy_fixed_rotation", 1));
    EXPECT_EQ(GetNum(b, "phy_fixed_rotation"), 1);
    EXPECT_TRUE(Set(b, "phy_active", 0));
    EXPECT_EQ(GetNum(b, "phy_active"), 0);
    EXPECT_TRUE(errors.messages.empty());
}

// Each vector row moves only its own field and axis, and reads it back (pixels; per frame for speeds).
TEST_F(PhysicsRoom, VectorRowsEachMoveTheirOwnFieldAndAxis) {
    Object(0, "oBall");
    CInstance* b = Make(0, 10, 20);
    Bind(Circle(0.5f, 1), b);
    const double fr = g_FrameRateTimer.GetFrameRate();
    struct Case {
        const char* name;
        b2Vec2 (CPhysicsObject::*field)() const;
        bool y;
        double perPixel; // library units per script unit
    } cases[] = {
        {"phy_position_x", &CPhysicsObject::Position, false, 0.1},
        {"phy_position_y", &CPhysicsObject::Position, true, 0.1},
        {"phy_linear_velocity_x", &CPhysicsObject::LinearVelocity, false, 0.1},
        {"phy_linear_velocity_y", &CPhysicsObject::LinearVelocity, true, 0.1},
        {"phy_speed_x", &CPhysicsObject::LinearVelocity, false, 0.1 * fr},
        {"phy_speed_y", &CPhysicsObject::LinearVelocity, true, 0.1 * fr},
    };
    // Raised by 4 before each write, giving 7, 11, 15 and so on up to 27, so a write that changed
    // nothing or landed in another row's field shows up.
    double value = 3;
    for (const Case& c : cases) {
        value += 4;
        const b2Vec2 before = (b->physicsObject->*c.field)();
        EXPECT_TRUE(Set(b, c.name, value));
        const b2Vec2 after = (b->physicsObject->*c.field)();
        EXPECT_NEAR(c.y ? after.y : after.x, value * c.perPixel, 1e-4) << c.name;
        // The other axis is compared exactly, since a write to one axis must leave it untouched.
        EXPECT_EQ(c.y ? after.x : after.y, c.y ? before.x : before.y) << c.name;
        EXPECT_NEAR(GetNum(b, c.name), value, 1e-3) << c.name;
    }
    // The read-only ones: the centre of a centred circle is the body position, the previous position
    // what the last update saw.
    EXPECT_NEAR(GetNum(b, "phy_com_x"), b->physicsObject->Position().x / 0.1, 1e-3);
    EXPECT_NEAR(GetNum(b, "phy_com_y"), b->physicsObject->Position().y / 0.1, 1e-3);
    // Written by hand in metres because no frame runs in this test; 1.5 m reads back as 15 px.
    b->physicsObject->prevX = 1.5f;
    b->physicsObject->prevY = 2.5f;
    EXPECT_NEAR(GetNum(b, "phy_position_xprevious"), 15, 1e-4);
    EXPECT_NEAR(GetNum(b, "phy_position_yprevious"), 25, 1e-4);
    EXPECT_TRUE(Set(b, "phy_bullet", 0.6)); // rounded to 1
    EXPECT_TRUE(b->physicsObject->body->IsBullet());
    EXPECT_EQ(GetNum(b, "phy_bullet"), 1);
    EXPECT_EQ(GetNum(b, "phy_sleeping"), 0);
    EXPECT_TRUE(errors.messages.empty());
}

// These starting values fail the checks below, so a handler that never ran cannot pass.
double s_CollisionX = -1, s_NormalY = 0;
int32_t s_Points = -1;
std::string s_IndexError;

// Records the hit first, which is what ends the test's frame loop, then reads the rows while the
// event is still running.
void ReadContactRows(CInstance* self, CInstance* other) {
    RecordHit(self, other);
    RValue v{};
    Row("phy_collision_points").get(self, 0, &v);
    s_Points = static_cast<int32_t>(v.val);
    Row("phy_collision_x").get(self, 0, &v);
    s_CollisionX = v.val;
    Row("phy_col_normal_y").get(self, 0, &v);
    s_NormalY = v.val;
    // A negative index must make the getter return false; the error it raises is checked at the
    // end of the test.
    EXPECT_FALSE(Row("phy_collision_y").get(self, -1, &v));
}

TEST_F(PhysicsRoom, ContactRowsAnswerInsideTheCollisionEvent) {
    OnCollision(Object(0, "oBall"), 1, ReadContactRows);
    Object(1, "oGround");
    // The ball's lower edge starts at 185 px and the ground's top is at 200 px, so it falls 1.5 m
    // before touching.
    Bind(Circle(0.5f, 1), Make(0, 100, 180));
    Bind(Box(10, 0.5f, 0), Make(1, 100, 205));
    // Stops at the first frame with a hit; the limit of 120 frames keeps a missed collision from
    // looping forever.
    for (int32_t f = 0; f < 120 && Hits().empty(); ++f)
        Frames(1);
    ASSERT_FALSE(Hits().empty());
    EXPECT_GE(s_Points, 1);
    EXPECT_NEAR(s_CollisionX, 100, 0.5); // pixels
    // Only the size is checked, so the normal may point up or down.
    EXPECT_NEAR(std::fabs(s_NormalY), 1, 1e-4);
    EXPECT_EQ(errors.Take(), "Invalid index passed to phy_collision_y -1");
}

} // namespace
