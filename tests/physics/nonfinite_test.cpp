// Numbers that are not finite never reach the physics library: a force, torque or impulse builtin and
// a phy_* write given NaN, an infinity or a value too large for the library's floats is refused with a
// script error, and the body keeps a finite state through the steps that follow.
#include "physics_support.h"
#include "Files/Physics/Physics_Variables.h"
#include <cmath>
#include <cstring>
#include <limits>

using namespace physics_test;

namespace {

bool SetRow(CInstance* i, const char* name, double value) {
    size_t n = 0;
    const PhysicsVariableRow* rows = Physics_VariableRows(&n);
    for (size_t k = 0; k < n; ++k) {
        if (strcmp(rows[k].name, name) != 0) continue;
        RValue v = Num(value);
        return rows[k].set(i, 0, &v);
    }
    ADD_FAILURE() << name;
    return true;
}

bool Finite(const CPhysicsObject* o) {
    return std::isfinite(o->Position().x) && std::isfinite(o->Position().y) &&
           std::isfinite(o->LinearVelocity().x) && std::isfinite(o->LinearVelocity().y) &&
           std::isfinite(o->Angle()) && std::isfinite(o->AngularVelocity());
}

const double kBad[] = {std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY, 1e300};

TEST_F(PhysicsRoom, ForceBuiltinsRefuseNumbersThatAreNotFinite) {
    Object(0, "oBall");
    CInstance* b = Make(0, 100, 100);
    Bind(Circle(0.5f, 1), b);
    CPhysicsObject* o = b->physicsObject;
    const char* const kPointBuiltins[] = {"physics_apply_force", "physics_apply_impulse",
                                          "physics_apply_local_force", "physics_apply_local_impulse"};
    for (double bad : kBad) {
        for (const char* name : kPointBuiltins)
            for (int slot = 0; slot < 4; ++slot) {
                std::vector<RValue> args = {Num(100), Num(100), Num(1), Num(1)};
                args[slot] = Num(bad);
                Call(name, args, b);
                EXPECT_EQ(errors.Take(), std::string(name) + ": values that are not numbers cannot be used")
                    << name << " argument " << slot << " = " << bad;
            }
        for (const char* name : {"physics_apply_torque", "physics_apply_angular_impulse"}) {
            Call(name, {Num(bad)}, b);
            EXPECT_EQ(errors.Take(), std::string(name) + ": values that are not numbers cannot be used")
                << name << " " << bad;
        }
    }
    EXPECT_EQ(o->LinearVelocity().x, 0.0f) << "nothing reached the body";
    EXPECT_EQ(o->AngularVelocity(), 0.0f);
    // A finite force still acts.
    Call("physics_apply_force", {Num(100), Num(100), Num(50), Num(0)}, b);
    EXPECT_TRUE(errors.messages.empty());
    Frames(3);
    EXPECT_GT(o->LinearVelocity().x, 0.0f);
    EXPECT_TRUE(Finite(o));
}

TEST_F(PhysicsRoom, PropertyWritesRefuseNumbersThatAreNotFinite) {
    Object(0, "oBall");
    CInstance* b = Make(0, 100, 100);
    Bind(Circle(0.5f, 1), b);
    CPhysicsObject* o = b->physicsObject;
    const char* const kRows[] = {"phy_position_x",       "phy_position_y",        "phy_rotation",
                                 "phy_angular_velocity", "phy_linear_velocity_x", "phy_linear_velocity_y",
                                 "phy_speed_x",          "phy_speed_y",           "phy_angular_damping",
                                 "phy_linear_damping"};
    for (const char* row : kRows)
        for (double bad : kBad) {
            EXPECT_FALSE(SetRow(b, row, bad)) << row << " = " << bad;
            EXPECT_EQ(errors.Take(),
                      "Can not set the physics property for object \"oBall\" to a value that is "
                      "not a finite number.")
                << row << " = " << bad;
        }
    EXPECT_TRUE(Finite(o));
    EXPECT_NEAR(o->Position().x * 10, 100, 1e-3) << "the position kept";
    // Values the library's floats hold are written as before; after a scale they still fit.
    EXPECT_TRUE(SetRow(b, "phy_speed_x", 3));
    EXPECT_TRUE(errors.messages.empty());
    Frames(3);
    EXPECT_TRUE(Finite(o));
    EXPECT_GT(o->LinearVelocity().x, 0.0f);
}

} // namespace
