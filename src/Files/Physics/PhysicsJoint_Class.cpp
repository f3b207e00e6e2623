/*
 * Keeps a record for each joint handed to the table and routes script reads and writes to the
 * matching library joint. AddJoint creates the library joint and files its record. From then on
 * the record's type code decides every downcast, so it must match the joint's real class. GetValue
 * and SetValue switch on a value code, and ApplySpring turns the stored frequency and damping
 * ratio into library units whenever one of them or the length changes. Records leave through
 * DestroyJoint, or through SayGoodbye when the library itself is removing the joint, and each path
 * both erases the entry and deletes the record.
 */
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include <cmath>

namespace {
// Incremented before use, so id 0 belongs to no joint. Nothing here sets it back, so an id kept
// after its joint is gone does not reach a newer one.
int32_t s_JointCounter = 0;

constexpr float kToDegrees = 180.0f / PHYSICS_PI;
constexpr float kToRadians = PHYSICS_PI / 180.0f;

// The time-step argument of the library's reaction and motor readings: 1 / update speed.
float StepArgument(const CPhysicsWorld* w) {
    return w && w->updateSpeed > 0 ? 1.0f / static_cast<float>(w->updateSpeed) : 0.0f;
}

// A missing world or a scale of 0 gives 1, so GetValue can divide by the result without a check of
// its own.
float Scale(const CPhysicsWorld* w) {
    return w && w->scale != 0 ? w->scale : 1.0f;
}

// The result is false in every case, so SetValue can report and leave in one statement. It has to
// be reached before the library joint is changed.
bool Refuse(int32_t code, float value) {
    RaiseScriptError("physics_joint_set_value: %g cannot be used for joint value %d",
                     static_cast<double>(value), code);
    return false;
}

// NaN fails the first comparison and positive infinity the second.
bool NonNegative(float v) {
    return v >= 0 && std::isfinite(v);
}
} // namespace

// Built on the first call, so it is ready whatever order static objects are initialised in. It
// holds plain pointers: erasing an entry does not free its record.
std::map<int32_t, CPhysicsJoint*>& PhysicsJoint_Table() {
    static std::map<int32_t, CPhysicsJoint*> table;
    return table;
}

CPhysicsJoint* CPhysicsJoint_Get(int32_t id) {
    // An unknown id gives null rather than a new empty entry, which indexing the map would create.
    auto it = PhysicsJoint_Table().find(id);
    return it == PhysicsJoint_Table().end() ? nullptr : it->second;
}

int32_t CPhysicsJoint_Count() {
    return static_cast<int32_t>(PhysicsJoint_Table().size());
}

// The table owns the new record. Its spring fields start at 0 and ApplySpring is not run here, so
// the library joint keeps the settings it was created with.
CPhysicsJoint* CPhysicsJoint_Add(CPhysicsWorld* world, b2Joint* joint, int32_t type) {
    auto* r = new CPhysicsJoint();
    r->world = world;
    r->joint = joint;
    r->type = type;
    r->id = ++s_JointCounter;
    PhysicsJoint_Table()[r->id] = r;
    return r;
}

void CPhysicsJoint::EnableMotor(bool on) {
    // Types without a motor leave here, before either body is woken. For the rest, waking matters
    // because the solver skips sleeping bodies and a motor change would show no effect.
    switch (type) {
    case PHYSICS_JOINT_REVOLUTE:
    case PHYSICS_JOINT_PRISMATIC:
    case PHYSICS_JOINT_WHEEL:
        joint->GetBodyA()->SetAwake(true);
        joint->GetBodyB()->SetAwake(true);
        break;
    default:
        return;
    }
    if (type == PHYSICS_JOINT_REVOLUTE) static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on);
    if (type == PHYSICS_JOINT_PRISMATIC) static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on);
    if (type == PHYSICS_JOINT_WHEEL) static_cast<b2WheelJoint*>(joint)->EnableMotor(on);
}

// Recomputes the library's spring from the two stored fields and the masses of both bodies. Types
// without a spring fall through to the default and stay untouched.
void CPhysicsJoint::ApplySpring() {
    float stiffness = 0, damping = 0;
    switch (type) {
    case PHYSICS_JOINT_DISTANCE: {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        if (frequency > 0) {
            // Stiffness is m * w * w and damping 2 * m * ratio * w, with w = 2 * pi * frequency
            // and m the bodies' combined mass. For m = 1, 2 Hz and ratio 0.5, w is about 12.57,
            // stiffness about 158 and damping about 12.57.
            b2LinearStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(),
                              joint->GetBodyB());
            // The limits are opened so that the spring alone holds the length. Limits left from a
            // rigid setting would keep the joint pinned.
            d->SetMinLength(0);
            d->SetMaxLength(b2_maxFloat);
        } else {
            // Rigid: both limits at the length (the upper one first opened so the lower can move).
            d->SetMaxLength(b2_maxFloat);
            // The library clamps the lower limit to the current upper one, so lengthening a rigid
            // joint from 2 to 5 would leave the lower limit at 2 without the step before.
            d->SetMinLength(d->GetLength());
            d->SetMaxLength(d->GetLength());
        }
        // In the rigid case both values are still 0, which clears a spring set earlier.
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
        break;
    }
    case PHYSICS_JOINT_WHEEL:
        // A frequency of 0 gives 0 for both values, which leaves the wheel without a suspension
        // spring.
        b2LinearStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(), joint->GetBodyB());
        static_cast<b2WheelJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(joint)->SetDamping(damping);
        break;
    case PHYSICS_JOINT_WELD:
        // A weld's spring works on the angle, so this helper uses the bodies' rotational inertia
        // instead of their mass. With a stiffness of 0 the library holds the angle rigidly.
        b2AngularStiffness(stiffness, damping, frequency, dampingRatio, joint->GetBodyA(), joint->GetBodyB());
        static_cast<b2WeldJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(joint)->SetDamping(damping);
        break;
    default:
        break;
    }
}

float CPhysicsJoint::GetValue(int32_t code, const CPhysicsWorld* current) const {
    const float scale = Scale(current);
    // Each pointer is set only when the type code matches, so the cases below can test the pointer
    // instead of the type and fall back to 0.
    auto* revolute = type == PHYSICS_JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* prismatic = type == PHYSICS_JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* wheel = type == PHYSICS_JOINT_WHEEL ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* distance = type == PHYSICS_JOINT_DISTANCE || type == PHYSICS_JOINT_ROPE
                         ? static_cast<b2DistanceJoint*>(joint)
                         : nullptr;
    auto* pulley = type == PHYSICS_JOINT_PULLEY ? static_cast<b2PulleyJoint*>(joint) : nullptr;
    auto* friction = type == PHYSICS_JOINT_FRICTION ? static_cast<b2FrictionJoint*>(joint) : nullptr;
    const bool spring =
        type == PHYSICS_JOINT_DISTANCE || type == PHYSICS_JOINT_WHEEL || type == PHYSICS_JOINT_WELD;
    switch (code) {
    case JOINT_ANCHOR_1_X:
        // Library lengths become pixels by division: with a scale of 0.1, an anchor at 12 reads as
        // 120.
        return joint->GetAnchorA().x / scale;
    case JOINT_ANCHOR_1_Y:
        return joint->GetAnchorA().y / scale;
    case JOINT_ANCHOR_2_X:
        return joint->GetAnchorB().x / scale;
    case JOINT_ANCHOR_2_Y:
        return joint->GetAnchorB().y / scale;
    case JOINT_REACTION_FORCE_X:
        return joint->GetReactionForce(StepArgument(current)).x;
    case JOINT_REACTION_FORCE_Y:
        return joint->GetReactionForce(StepArgument(current)).y;
    case JOINT_REACTION_TORQUE:
        return joint->GetReactionTorque(StepArgument(current));
    case JOINT_MOTOR_SPEED:
        if (revolute) return revolute->GetMotorSpeed();
        if (prismatic) return prismatic->GetMotorSpeed();
        return wheel ? wheel->GetMotorSpeed() : 0;
    case JOINT_ANGLE:
        if (revolute) return revolute->GetJointAngle();
        return type == PHYSICS_JOINT_WELD ? static_cast<b2WeldJoint*>(joint)->GetReferenceAngle() : 0;
    case JOINT_MOTOR_TORQUE:
        if (revolute) return revolute->GetMotorTorque(StepArgument(world));
        return wheel ? wheel->GetMotorTorque(StepArgument(world)) : 0;
    case JOINT_MAX_MOTOR_TORQUE:
        if (revolute) return revolute->GetMaxMotorTorque();
        return wheel ? wheel->GetMaxMotorTorque() : 0;
    case JOINT_TRANSLATION:
        if (prismatic) return prismatic->GetJointTranslation() / scale;
        return wheel ? wheel->GetJointTranslation() / scale : 0;
    case JOINT_SPEED:
        if (prismatic) return prismatic->GetJointSpeed();
        return wheel ? wheel->GetJointLinearSpeed() : 0;
    case JOINT_MOTOR_FORCE:
        return prismatic ? prismatic->GetMotorForce(StepArgument(world)) : 0;
    case JOINT_MAX_MOTOR_FORCE:
        return prismatic ? prismatic->GetMaxMotorForce() : 0;
    case JOINT_LENGTH_1:
        // A rope also has a distance pointer, so the type is tested again to keep a rope from
        // reporting a length here.
        if (distance && type == PHYSICS_JOINT_DISTANCE) return distance->GetLength() / scale;
        return pulley ? pulley->GetLengthA() / scale : 0;
    case JOINT_LENGTH_2:
        return pulley ? pulley->GetLengthB() / scale : 0;
    case JOINT_DAMPING_RATIO:
        // Read from the record, because the library joint holds only the stiffness and damping
        // derived from it.
        return spring ? dampingRatio : 0;
    case JOINT_FREQUENCY:
        return spring ? frequency : 0;
    case JOINT_LOWER_ANGLE_LIMIT:
        // The library keeps limits in radians: a lower limit of -pi / 2 reads as -90.
        return revolute ? revolute->GetLowerLimit() * kToDegrees : 0;
    case JOINT_UPPER_ANGLE_LIMIT:
        return revolute ? revolute->GetUpperLimit() * kToDegrees : 0;
    case JOINT_ANGLE_LIMITS:
        return revolute && revolute->IsLimitEnabled() ? 1 : 0;
    case JOINT_MAX_LENGTH:
        // Safe to dereference without a test of its own, since the rope type is one of the two
        // that set the distance pointer.
        return type == PHYSICS_JOINT_ROPE ? distance->GetMaxLength() / scale : 0;
    case JOINT_MAX_TORQUE:
        return friction ? friction->GetMaxTorque() : 0;
    case JOINT_MAX_FORCE:
        return friction ? friction->GetMaxForce() : 0;
    default:
        return 0;
    }
}

bool CPhysicsJoint::SetValue(int32_t code, float value) {
    // Tested before the code is looked at, so NaN or infinity is refused even for a value the
    // joint type does not have.
    if (!std::isfinite(value)) return Refuse(code, value);
    switch (code) {
    case JOINT_MOTOR_SPEED:
        if (type != PHYSICS_JOINT_REVOLUTE && type != PHYSICS_JOINT_PRISMATIC && type != PHYSICS_JOINT_WHEEL)
            return true;
        // Both bodies are woken first, so that a joint at rest responds to the new speed.
        joint->GetBodyA()->SetAwake(true);
        joint->GetBodyB()->SetAwake(true);
        if (type == PHYSICS_JOINT_REVOLUTE) static_cast<b2RevoluteJoint*>(joint)->SetMotorSpeed(value);
        if (type == PHYSICS_JOINT_PRISMATIC) static_cast<b2PrismaticJoint*>(joint)->SetMotorSpeed(value);
        if (type == PHYSICS_JOINT_WHEEL) static_cast<b2WheelJoint*>(joint)->SetMotorSpeed(value);
        return true;
    case JOINT_MAX_MOTOR_TORQUE:
        if (type == PHYSICS_JOINT_REVOLUTE) static_cast<b2RevoluteJoint*>(joint)->SetMaxMotorTorque(value);
        if (type == PHYSICS_JOINT_WHEEL) static_cast<b2WheelJoint*>(joint)->SetMaxMotorTorque(value);
        return true;
    case JOINT_MAX_MOTOR_FORCE:
        if (type == PHYSICS_JOINT_PRISMATIC) static_cast<b2PrismaticJoint*>(joint)->SetMaxMotorForce(value);
        return true;
    case JOINT_LENGTH_1:
        if (type != PHYSICS_JOINT_DISTANCE) return true;
        if (value < 0) return Refuse(code, value);
        // The length goes in first because ApplySpring reads it back to place a rigid joint's
        // limits.
        static_cast<b2DistanceJoint*>(joint)->SetLength(value);
        ApplySpring(); // a rigid joint's limits follow its length
        return true;
    case JOINT_DAMPING_RATIO:
    case JOINT_FREQUENCY:
        if (type != PHYSICS_JOINT_DISTANCE && type != PHYSICS_JOINT_WHEEL && type != PHYSICS_JOINT_WELD)
            return true;
        if (value < 0) return Refuse(code, value);
        (code == JOINT_FREQUENCY ? frequency : dampingRatio) = value;
        // Both fields are used on every call, so scripts may set frequency and damping ratio in
        // either order.
        ApplySpring();
        return true;
    case JOINT_LOWER_ANGLE_LIMIT:
    case JOINT_UPPER_ANGLE_LIMIT: {
        if (type != PHYSICS_JOINT_REVOLUTE) return true;
        auto* r = static_cast<b2RevoluteJoint*>(joint);
        // Both present limits are read and one is replaced, so the pair is checked as it would
        // stand. Going from 0..10 to 20..30 degrees needs the upper limit first: a lower limit of
        // 20 against an upper of 10 is refused.
        float lower = r->GetLowerLimit(), upper = r->GetUpperLimit();
        (code == JOINT_LOWER_ANGLE_LIMIT ? lower : upper) = value * kToRadians;
        if (!(lower <= upper)) return Refuse(code, value);
        r->SetLimits(lower, upper);
        return true;
    }
    case JOINT_ANGLE_LIMITS:
        // The threshold lies halfway between the 1 and 0 that GetValue returns for this code.
        if (type == PHYSICS_JOINT_REVOLUTE) static_cast<b2RevoluteJoint*>(joint)->EnableLimit(value > 0.5f);
        return true;
    case JOINT_MAX_LENGTH:
        if (type != PHYSICS_JOINT_ROPE) return true;
        if (value < 0) return Refuse(code, value);
        static_cast<b2DistanceJoint*>(joint)->SetMaxLength(value);
        return true;
    case JOINT_MAX_TORQUE:
    case JOINT_MAX_FORCE:
        if (type != PHYSICS_JOINT_FRICTION) return true;
        if (!NonNegative(value)) return Refuse(code, value);
        if (code == JOINT_MAX_TORQUE)
            static_cast<b2FrictionJoint*>(joint)->SetMaxTorque(value);
        else
            static_cast<b2FrictionJoint*>(joint)->SetMaxForce(value);
        return true;
    default:
        return true;
    }
}

// ---- the world's joints ----

CPhysicsJoint* CPhysicsWorld::AddJoint(const b2JointDef* def, int32_t type) {
    // The type code is taken on trust here, so the caller must pass the one that belongs to the
    // definition's class.
    b2Joint* j = world->CreateJoint(def);
    return CPhysicsJoint_Add(this, j, type);
}

CPhysicsJoint* CPhysicsWorld::FindJoint(const b2Joint* joint) const {
    // A linear search, since the table is keyed by id and not by library pointer.
    for (auto& [id, r] : PhysicsJoint_Table())
        if (r->joint == joint && r->world == this) return r;
    return nullptr;
}

bool CPhysicsWorld::DestroyJoint(int32_t id) {
    CPhysicsJoint* r = CPhysicsJoint_Get(id);
    // An id of a joint in another world is turned down, because that joint must be destroyed by
    // the world that made it.
    if (!r || r->world != this) return false;
    // A gear holds pointers to the two joints it couples: it goes before either of them.
    if (r->type == PHYSICS_JOINT_REVOLUTE || r->type == PHYSICS_JOINT_PRISMATIC) {
        // Destroying a gear erases a table entry and invalidates the iterator standing on it, so
        // the scan stops and starts over until a full pass finds no gear on this joint.
        for (bool found = true; found;) {
            found = false;
            for (auto& [gid, g] : PhysicsJoint_Table()) {
                if (g->type != PHYSICS_JOINT_GEAR || g->world != this) continue;
                auto* gear = static_cast<b2GearJoint*>(g->joint);
                if (gear->GetJoint1() != r->joint && gear->GetJoint2() != r->joint) continue;
                // The recursion goes one level deep: the record is a gear, so it fails the type
                // test above.
                DestroyJoint(gid);
                found = true;
                break;
            }
        }
    }
    // The entry goes first, then the library joint, then the record, whose joint pointer is still
    // needed in the middle step.
    PhysicsJoint_Table().erase(id);
    world->DestroyJoint(r->joint);
    delete r;
    return true;
}

void CPhysicsWorld::DeleteBodyJoints(b2Body* body) {
    // Deleting one joint may delete gears attached elsewhere: walk the edges again after each.
    for (b2JointEdge* e = body->GetJointList(); e; e = body->GetJointList()) {
        // Both branches destroy this edge's joint, so the body's list shrinks on each pass and the
        // loop ends.
        CPhysicsJoint* r = FindJoint(e->joint);
        if (r) {
            DestroyJoint(r->id);
        } else {
            world->DestroyJoint(e->joint); // not in the table: nothing refers to it
        }
    }
}

// Called by the library while it destroys a joint along with its body. Only the record is freed
// here, since the library finishes off the joint itself.
void CRunnerDestructionListener::SayGoodbye(b2Joint* joint) {
    auto& table = PhysicsJoint_Table();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second->joint != joint) continue;
        // The record is deleted while the iterator is still valid, and the return follows the
        // erase at once because the loop could not advance from an erased entry.
        delete it->second;
        table.erase(it);
        return;
    }
}
