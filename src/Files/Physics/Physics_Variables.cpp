/*
 * Gives scripts the physics variables of an instance through a table that pairs each name with a
 * getter and, where it can be written, a setter. Getters pass through a helper that finds the
 * body, and the room's world where pixels are involved, and answer undefined when one is absent.
 * Setters pass through matching helpers that raise a script error and return false for a missing
 * body or a number that is not finite, then hand the value to the body. Scale and frame rate are
 * looked up on each access and nothing is kept between calls, so the same body may read
 * differently after either changes.
 */
#include "Files/Physics/Physics_Variables.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Row.h"
#include "Platform/Timing.h"
#include <cmath>
#include <iterator>

namespace {
using namespace variable_row;
using I = CInstance;

// Turns body radians into degrees without changing the sign, so phy_rotation runs opposite to
// image_angle.
constexpr float kVariableToDegrees = 180.0f / PHYSICS_PI;

// Both pointers are tested because a record can outlive its library body, as after
// CPhysicsWorld::DestroyBody.
CPhysicsObject* Body(I* i) {
    return i->physicsObject && i->physicsObject->body ? i->physicsObject : nullptr;
}
// The scale used by the rows comes from this world, the current room's, not from the world kept in
// the body record.
CPhysicsWorld* World() {
    return Run_CurrentRoom ? Run_CurrentRoom->physicsWorld : nullptr;
}
float FrameRate() {
    return static_cast<float>(g_FrameRateTimer.GetFrameRate());
}
float Value(RValue* v) {
    return static_cast<float>(In(v));
}

// Getters: undefined without a body; "world" rows also without the current room's world.
template <typename F> bool WithBody(I* i, RValue* out, F f) {
    CPhysicsObject* o = Body(i);
    return o ? Num(out, f(o)) : Undefined(out);
}
template <typename F> bool WithWorld(I* i, RValue* out, F f) {
    CPhysicsObject* o = Body(i);
    CPhysicsWorld* w = World();
    return o && w ? Num(out, f(o, w)) : Undefined(out);
}

bool NoBody(I* i) {
    RaiseScriptError(
        "Can not set the physics property for object \"%s\", as physics have not been enabled for this "
        "object.",
        Object_GetName(i->object_index));
    return false;
}

// The library cannot hold numbers that are not finite (one NaN spreads through every body it touches):
// such a write is refused with a message and the body keeps its state.
bool NotFinite(I* i) {
    RaiseScriptError("Can not set the physics property for object \"%s\" to a value that is not a finite "
                     "number.",
                     Object_GetName(i->object_index));
    return false;
}

// Setters. `SetWorld` first needs the room's world (no room: nothing, true), then the body.
template <typename F> bool SetBody(I* i, RValue* v, F f) {
    CPhysicsObject* o = Body(i);
    if (!o) return NoBody(i);
    // Tested after narrowing to float, so a double too large for one, such as 1e300, is refused as
    // infinite. The body is checked first, so an object without physics gets that message whatever
    // the value.
    if (!std::isfinite(Value(v))) return NotFinite(i);
    f(o);
    return true;
}
template <typename F> bool SetWorld(I* i, RValue* v, F f) {
    // Without a current room the write is dropped and counts as success; a room without a world is
    // an error.
    if (!Run_CurrentRoom) return true;
    CPhysicsWorld* w = World();
    if (!w) {
        RaiseScriptError("Can not set any physics properties as physics has not been in this room.");
        return false;
    }
    CPhysicsObject* o = Body(i);
    if (!o) return NoBody(i);
    if (!std::isfinite(Value(v))) return NotFinite(i);
    // The callback's result is passed on, because a value that is finite here can still overflow
    // once scaled. SetBody ignores what its callback returns.
    return f(o, w);
}

// The rows that differ only in the body field read or moved. A vector field is pixels at the script
// side (`PerFrame`: pixels per frame rather than per second); flags are 1 or 0.
using Field = b2Vec2 (CPhysicsObject::*)() const;
using Move = void (CPhysicsObject::*)(float, float);
using Axis = float b2Vec2::*;
using Flag = bool (b2Body::*)() const;

// Field and axis are template arguments, so each row is a plain function. At a scale of 0.1 and 60
// frames per second, a velocity of 30 metres per second reads as 300 pixels per second, or 5
// pixels per frame.
template <Field F, Axis A, bool PerFrame = false> bool GetPixels(I* i, int, RValue* out) {
    return WithWorld(i, out, [](CPhysicsObject* o, CPhysicsWorld* w) {
        const float v = (o->*F)().*A / w->scale;
        return PerFrame ? v / FrameRate() : v;
    });
}
template <Field F, Move M, Axis A, bool PerFrame = false> bool SetPixels(I* i, int, RValue* v) {
    return SetWorld(i, v, [i, v](CPhysicsObject* o, CPhysicsWorld* w) {
        // The body's setters take both axes, so the current vector is read and one axis replaced:
        // writing phy_position_x keeps y.
        b2Vec2 p = (o->*F)();
        // The reverse of GetPixels: 5 pixels per frame at a scale of 0.1 and 60 frames per second
        // is 5 x 0.1 x 60 = 30 metres per second.
        p.*A = PerFrame ? Value(v) * w->scale * FrameRate() : Value(v) * w->scale;
        // Catches overflow from the multiplication: 1e38 is a finite float, but 1e38 x 0.1 x 60 is
        // not. The body would ignore such a value silently; here the script gets a message.
        if (!std::isfinite(p.*A)) return NotFinite(i);
        (o->*M)(p.x, p.y);
        return true;
    });
}
// These positions are stored before an update's steps, so they lag the current position by the
// motion of the last update.
template <float CPhysicsObject::*F> bool GetPrevious(I* i, int, RValue* out) {
    return WithWorld(i, out, [](CPhysicsObject* o, CPhysicsWorld* w) { return o->*F / w->scale; });
}
template <Flag F> bool GetFlag(I* i, int, RValue* out) {
    return WithBody(i, out, [](CPhysicsObject* o) { return (o->body->*F)() ? 1.0 : 0.0; });
}
// A static body answers 0 to both phy_dynamic and phy_kinematic.
template <int32_t Type> bool IsType(I* i, int, RValue* out) {
    return WithBody(i, out, [](CPhysicsObject* o) { return o->BodyType() == Type ? 1.0 : 0.0; });
}

// The contact point and normal rows: a negative index is an error, an index the contact lacks leaves
// the result as it was.
template <bool Normal, bool YAxis> bool ContactRow(I* i, int idx, RValue* out) {
    static constexpr const char* kName = Normal ? (YAxis ? "phy_col_normal_y" : "phy_col_normal_x")
                                                : (YAxis ? "phy_collision_y" : "phy_collision_x");
    CPhysicsObject* o = Body(i);
    CPhysicsWorld* w = World();
    // Comes before the index check, so an instance without a body reads undefined even at a
    // negative index.
    if (!o || !w) return Undefined(out);
    if (idx < 0) {
        RaiseScriptError("Invalid index passed to %s %d", kName, idx);
        return false;
    }
    float x = 0, y = 0;
    // The instance is passed along because the contact is seen from its side.
    bool found = Normal ? w->GetContactNormal(i, idx, &x, &y) : w->GetContactPoint(i, idx, &x, &y);
    // Success without touching the result: a caller that needs a known value must set it
    // beforehand.
    if (!found) return true;
    const float v = YAxis ? y : x;
    // A normal is a direction, so it is not scaled; at a scale of 0.1 the division would stretch a
    // unit normal to length 10.
    return Num(out, Normal ? v : v / w->scale);
}

// Member pointers under short names, used as template arguments in the table below.
constexpr Field kPos = &CPhysicsObject::Position;
constexpr Field kVel = &CPhysicsObject::LinearVelocity;
constexpr Field kCom = &CPhysicsObject::WorldCentre;
constexpr Move kSetPos = &CPhysicsObject::SetPosition;
constexpr Move kSetVel = &CPhysicsObject::SetLinearVelocity;
constexpr Axis kX = &b2Vec2::x;
constexpr Axis kY = &b2Vec2::y;

// Each row holds the name, the getter and the setter; a null setter marks a value that has no
// write path here.
const PhysicsVariableRow kRows[] = {
    {"phy_rotation",
     [](I* i, int, RValue* out) {
         // The library does not wrap a body's angle, so one and a half turns read as 540 or -540,
         // not 180.
         return WithBody(i, out, [](CPhysicsObject* o) { return o->Angle() * kVariableToDegrees; });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, v, [v](CPhysicsObject* o) { o->SetRotation(Value(v)); });
     }},
    {"phy_position_x", GetPixels<kPos, kX>, SetPixels<kPos, kSetPos, kX>},
    {"phy_position_y", GetPixels<kPos, kY>, SetPixels<kPos, kSetPos, kY>},
    {"phy_angular_velocity",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->AngularVelocity() * kVariableToDegrees; });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, v, [v](CPhysicsObject* o) { o->SetAngularVelocity(Value(v)); });
     }},
    {"phy_linear_velocity_x", GetPixels<kVel, kX>, SetPixels<kVel, kSetVel, kX>},
    {"phy_linear_velocity_y", GetPixels<kVel, kY>, SetPixels<kVel, kSetVel, kY>},
    {"phy_speed_x", GetPixels<kVel, kX, true>, SetPixels<kVel, kSetVel, kX, true>},
    {"phy_speed_y", GetPixels<kVel, kY, true>, SetPixels<kVel, kSetVel, kY, true>},
    {"phy_angular_damping",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->GetAngularDamping(); });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, v, [v](CPhysicsObject* o) { o->SetAngularDamping(Value(v)); });
     }},
    {"phy_linear_damping",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->GetLinearDamping(); });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, v, [v](CPhysicsObject* o) { o->SetLinearDamping(Value(v)); });
     }},
    // The bullet switch reads its value rounded, the other two as given.
    {"phy_bullet", GetFlag<&b2Body::IsBullet>,
     [](I* i, int, RValue* v) {
         return SetBody(i, v, [v](CPhysicsObject* o) { o->body->SetBullet(Rounded(v) > 0.5); });
     }},
    {"phy_fixed_rotation", GetFlag<&b2Body::IsFixedRotation>,
     [](I* i, int, RValue* v) {
         // 0.6 switches it on and 0.5 switches it off. When the flag changes, the library also
         // zeroes the angular velocity and works the mass data out again from the fixtures.
         return SetBody(i, v, [v](CPhysicsObject* o) { o->body->SetFixedRotation(In(v) > 0.5); });
     }},
    {"phy_active", GetFlag<&b2Body::IsEnabled>,
     [](I* i, int, RValue* v) {
         // A disabled body stays in its world but is neither moved nor collided with by the steps.
         return SetBody(i, v, [v](CPhysicsObject* o) { o->body->SetEnabled(In(v) > 0.5); });
     }},
    {"phy_mass",
     [](I* i, int, RValue* out) { return WithBody(i, out, [](CPhysicsObject* o) { return o->Mass(); }); },
     nullptr},
    // About the body origin: the library's inertia already holds mass x |local centre|^2.
    {"phy_inertia",
     [](I* i, int, RValue* out) { return WithBody(i, out, [](CPhysicsObject* o) { return o->Inertia(); }); },
     nullptr},
    {"phy_com_x", GetPixels<kCom, kX>, nullptr},
    {"phy_com_y", GetPixels<kCom, kY>, nullptr},
    {"phy_speed",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out, [](CPhysicsObject* o, CPhysicsWorld* w) {
             const float fr = FrameRate();
             // Each component is turned into pixels per frame before the length is taken: 3 and 4
             // give a speed of 5.
             const float x = o->LinearVelocity().x / w->scale / fr, y = o->LinearVelocity().y / w->scale / fr;
             return std::sqrt(x * x + y * y);
         });
     },
     nullptr},
    {"phy_dynamic", IsType<PHYSICS_BODY_DYNAMIC>, nullptr},
    {"phy_kinematic", IsType<PHYSICS_BODY_KINEMATIC>, nullptr},
    {"phy_sleeping",
     [](I* i, int, RValue* out) {
         // The library reports being awake, so the answer is inverted.
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->IsAwake() ? 0.0 : 1.0; });
     },
     nullptr},
    {"phy_position_xprevious", GetPrevious<&CPhysicsObject::prevX>, nullptr},
    {"phy_position_yprevious", GetPrevious<&CPhysicsObject::prevY>, nullptr},
    {"phy_collision_points",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out, [i](CPhysicsObject*, CPhysicsWorld* w) {
             return static_cast<double>(w->GetContactCount(i));
         });
     },
     nullptr},
    {"phy_collision_x", ContactRow<false, false>, nullptr},
    {"phy_collision_y", ContactRow<false, true>, nullptr},
    {"phy_col_normal_x", ContactRow<true, false>, nullptr},
    {"phy_col_normal_y", ContactRow<true, true>, nullptr},
};
} // namespace

// The count is taken from the table itself, so an added row needs no other change here. The rows
// are static: the caller must not free them.
const PhysicsVariableRow* Physics_VariableRows(size_t* count) {
    *count = std::size(kRows);
    return kRows;
}
