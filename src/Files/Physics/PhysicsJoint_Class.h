// Joints between two instances' bodies, kept in one global table under ids that scripts hold (from 1,
// never reused). Values are read and written by number (the joint value codes below).
//
// The library joints behind the types: its own revolute, prismatic, distance, pulley, gear, wheel,
// weld and friction joints. A rope is a distance joint with no lower limit, its maximum length as the
// upper limit and no spring, kept under its own type code. Springs are set as a frequency (hertz) and
// a damping ratio, which the record keeps and turns into the library's stiffness and damping; a
// distance joint with frequency 0 is rigid (both limits at its length).
//
// Values the library cannot hold (numbers that are not finite, negative lengths and forces, lower
// limits above upper ones, pulley ratios at or below the library's epsilon, gears over joints that are
// not revolute or prismatic or do not hold the gear's bodies) are refused with a script error before
// the library is called.
#pragma once
#include <box2d/box2d.h>
#include <cstdint>
#include <map>

class CPhysicsWorld;

constexpr int32_t PHYSICS_JOINT_REVOLUTE = 1;
constexpr int32_t PHYSICS_JOINT_PRISMATIC = 2;
constexpr int32_t PHYSICS_JOINT_DISTANCE = 3;
constexpr int32_t PHYSICS_JOINT_PULLEY = 4;
constexpr int32_t PHYSICS_JOINT_GEAR = 6;
constexpr int32_t PHYSICS_JOINT_WHEEL = 7;
constexpr int32_t PHYSICS_JOINT_WELD = 8;
constexpr int32_t PHYSICS_JOINT_FRICTION = 9;
constexpr int32_t PHYSICS_JOINT_ROPE = 10;

// Joint value codes.
enum PhysicsJointValue : int32_t {
    JOINT_ANCHOR_1_X = 0,
    JOINT_ANCHOR_1_Y = 1,
    JOINT_ANCHOR_2_X = 2,
    JOINT_ANCHOR_2_Y = 3,
    JOINT_REACTION_FORCE_X = 4,
    JOINT_REACTION_FORCE_Y = 5,
    JOINT_REACTION_TORQUE = 6,
    JOINT_MOTOR_SPEED = 7,
    JOINT_ANGLE = 8,
    JOINT_MOTOR_TORQUE = 9,
    JOINT_MAX_MOTOR_TORQUE = 10,
    JOINT_TRANSLATION = 11,
    JOINT_SPEED = 12,
    JOINT_MOTOR_FORCE = 13,
    JOINT_MAX_MOTOR_FORCE = 14,
    JOINT_LENGTH_1 = 15,
    JOINT_LENGTH_2 = 16,
    JOINT_DAMPING_RATIO = 17,
    JOINT_FREQUENCY = 18,
    JOINT_LOWER_ANGLE_LIMIT = 19,
    JOINT_UPPER_ANGLE_LIMIT = 20,
    JOINT_ANGLE_LIMITS = 21,
    JOINT_MAX_LENGTH = 22,
    JOINT_MAX_TORQUE = 23,
    JOINT_MAX_FORCE = 24,
};

class CPhysicsJoint {
  public:
    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    int32_t id = 0;
    int32_t type = 0;
    // The spring of distance, wheel and weld joints as scripts set it.
    float frequency = 0;
    float dampingRatio = 0;

    // Revolute, prismatic and wheel joints: wakes both bodies and switches the motor.
    void EnableMotor(bool on);
    // A value in script units (pixels through the current world's scale); 0 for a code that does not
    // apply to the type. `current` is the current room's world.
    float GetValue(int32_t code, const CPhysicsWorld* current) const;
    // Writes a value; a code that does not apply changes nothing. False, with a script error, when
    // the value cannot be held.
    bool SetValue(int32_t code, float value);
    // Applies frequency and damping ratio to the library joint.
    void ApplySpring();
};

// The joint table, by id in ascending order.
std::map<int32_t, CPhysicsJoint*>& PhysicsJoint_Table();
CPhysicsJoint* CPhysicsJoint_Get(int32_t id);
// The number of joints in the table.
int32_t CPhysicsJoint_Count();
// A new record for a joint the library made, under the next id.
CPhysicsJoint* CPhysicsJoint_Add(CPhysicsWorld* world, b2Joint* joint, int32_t type);
