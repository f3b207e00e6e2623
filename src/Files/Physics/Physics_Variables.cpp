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

constexpr float kToDegrees = 180.0f / PHYSICS_PI;

CPhysicsObject* Body(I* i) {
    return i->physicsObject && i->physicsObject->body ? i->physicsObject : nullptr;
}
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

// Setters. `SetWorld` first needs the room's world (no room: nothing, true), then the body.
template <typename F> bool SetBody(I* i, F f) {
    CPhysicsObject* o = Body(i);
    if (!o) return NoBody(i);
    f(o);
    return true;
}
template <typename F> bool SetWorld(I* i, F f) {
    if (!Run_CurrentRoom) return true;
    CPhysicsWorld* w = World();
    if (!w) {
        RaiseScriptError("Can not set any physics properties as physics has not been in this room.");
        return false;
    }
    CPhysicsObject* o = Body(i);
    if (!o) return NoBody(i);
    f(o, w);
    return true;
}

// The contact point and normal rows: a negative index is an error, an index the contact lacks leaves
// the result as it was.
bool ContactRow(I* i, int idx, RValue* out, const char* name, bool normal, bool yAxis) {
    CPhysicsObject* o = Body(i);
    CPhysicsWorld* w = World();
    if (!o || !w) return Undefined(out);
    if (idx < 0) {
        RaiseScriptError("Invalid index passed to %s %d", name, idx);
        return false;
    }
    float x = 0, y = 0;
    bool found = normal ? w->GetContactNormal(i, idx, &x, &y) : w->GetContactPoint(i, idx, &x, &y);
    if (!found) return true;
    const float v = yAxis ? y : x;
    return Num(out, normal ? v : v / w->scale);
}

const PhysicsVariableRow kRows[] = {
    {"phy_rotation",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->Angle() * kToDegrees; });
     },
     [](I* i, int, RValue* v) { return SetBody(i, [v](CPhysicsObject* o) { o->SetRotation(Value(v)); }); }},
    {"phy_position_x",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out,
                          [](CPhysicsObject* o, CPhysicsWorld* w) { return o->Position().x / w->scale; });
     },
     [](I* i, int, RValue* v) {
         return SetWorld(i, [v](CPhysicsObject* o, CPhysicsWorld* w) {
             o->SetPosition(Value(v) * w->scale, o->Position().y);
         });
     }},
    {"phy_position_y",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out,
                          [](CPhysicsObject* o, CPhysicsWorld* w) { return o->Position().y / w->scale; });
     },
     [](I* i, int, RValue* v) {
         return SetWorld(i, [v](CPhysicsObject* o, CPhysicsWorld* w) {
             o->SetPosition(o->Position().x, Value(v) * w->scale);
         });
     }},
    {"phy_angular_velocity",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->AngularVelocity() * kToDegrees; });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, [v](CPhysicsObject* o) { o->SetAngularVelocity(Value(v)); });
     }},
    {"phy_linear_velocity_x",
     [](I* i, int, RValue* out) {
         return WithWorld(
             i, out, [](CPhysicsObject* o, CPhysicsWorld* w) { return o->LinearVelocity().x / w->scale; });
     },
     [](I* i, int, RValue* v) {
         return SetWorld(i, [v](CPhysicsObject* o, CPhysicsWorld* w) {
             o->SetLinearVelocity(Value(v) * w->scale, o->LinearVelocity().y);
         });
     }},
    {"phy_linear_velocity_y",
     [](I* i, int, RValue* out) {
         return WithWorld(
             i, out, [](CPhysicsObject* o, CPhysicsWorld* w) { return o->LinearVelocity().y / w->scale; });
     },
     [](I* i, int, RValue* v) {
         return SetWorld(i, [v](CPhysicsObject* o, CPhysicsWorld* w) {
             o->SetLinearVelocity(o->LinearVelocity().x, Value(v) * w->scale);
         });
     }},
    {"phy_speed_x",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out, [](CPhysicsObject* o, CPhysicsWorld* w) {
             return o->LinearVelocity().x / w->scale / FrameRate();
         });
     },
     [](I* i, int, RValue* v) {
         return SetWorld(i, [v](CPhysicsObject* o, CPhysicsWorld* w) {
             o->SetLinearVelocity(Value(v) * w->scale * FrameRate(), o->LinearVelocity().y);
         });
     }},
    {"phy_speed_y",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out, [](CPhysicsObject* o, CPhysicsWorld* w) {
             return o->LinearVelocity().y / w->scale / FrameRate();
         });
     },
     [](I* i, int, RValue* v) {
         return SetWorld(i, [v](CPhysicsObject* o, CPhysicsWorld* w) {
             o->SetLinearVelocity(o->LinearVelocity().x, Value(v) * w->scale * FrameRate());
         });
     }},
    {"phy_angular_damping",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->GetAngularDamping(); });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, [v](CPhysicsObject* o) { o->SetAngularDamping(Value(v)); });
     }},
    {"phy_linear_damping",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->GetLinearDamping(); });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, [v](CPhysicsObject* o) { o->SetLinearDamping(Value(v)); });
     }},
    {"phy_bullet",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->IsBullet() ? 1.0 : 0.0; });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, [v](CPhysicsObject* o) { o->body->SetBullet(Rounded(v) > 0.5); });
     }},
    {"phy_fixed_rotation",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->IsFixedRotation() ? 1.0 : 0.0; });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, [v](CPhysicsObject* o) { o->body->SetFixedRotation(In(v) > 0.5); });
     }},
    {"phy_active",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->IsEnabled() ? 1.0 : 0.0; });
     },
     [](I* i, int, RValue* v) {
         return SetBody(i, [v](CPhysicsObject* o) { o->body->SetEnabled(In(v) > 0.5); });
     }},
    {"phy_mass",
     [](I* i, int, RValue* out) { return WithBody(i, out, [](CPhysicsObject* o) { return o->Mass(); }); },
     nullptr},
    // About the body origin: the library's inertia already holds mass x |local centre|^2.
    {"phy_inertia",
     [](I* i, int, RValue* out) { return WithBody(i, out, [](CPhysicsObject* o) { return o->Inertia(); }); },
     nullptr},
    {"phy_com_x",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out,
                          [](CPhysicsObject* o, CPhysicsWorld* w) { return o->WorldCentre().x / w->scale; });
     },
     nullptr},
    {"phy_com_y",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out,
                          [](CPhysicsObject* o, CPhysicsWorld* w) { return o->WorldCentre().y / w->scale; });
     },
     nullptr},
    {"phy_speed",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out, [](CPhysicsObject* o, CPhysicsWorld* w) {
             const float fr = FrameRate();
             const float x = o->LinearVelocity().x / w->scale / fr, y = o->LinearVelocity().y / w->scale / fr;
             return std::sqrt(x * x + y * y);
         });
     },
     nullptr},
    {"phy_dynamic",
     [](I* i, int, RValue* out) {
         return WithBody(i, out,
                         [](CPhysicsObject* o) { return o->BodyType() == PHYSICS_BODY_DYNAMIC ? 1.0 : 0.0; });
     },
     nullptr},
    {"phy_kinematic",
     [](I* i, int, RValue* out) {
         return WithBody(
             i, out, [](CPhysicsObject* o) { return o->BodyType() == PHYSICS_BODY_KINEMATIC ? 1.0 : 0.0; });
     },
     nullptr},
    {"phy_sleeping",
     [](I* i, int, RValue* out) {
         return WithBody(i, out, [](CPhysicsObject* o) { return o->body->IsAwake() ? 0.0 : 1.0; });
     },
     nullptr},
    {"phy_position_xprevious",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out, [](CPhysicsObject* o, CPhysicsWorld* w) { return o->prevX / w->scale; });
     },
     nullptr},
    {"phy_position_yprevious",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out, [](CPhysicsObject* o, CPhysicsWorld* w) { return o->prevY / w->scale; });
     },
     nullptr},
    {"phy_collision_points",
     [](I* i, int, RValue* out) {
         return WithWorld(i, out, [i](CPhysicsObject*, CPhysicsWorld* w) {
             return static_cast<double>(w->GetContactCount(i));
         });
     },
     nullptr},
    {"phy_collision_x",
     [](I* i, int idx, RValue* out) { return ContactRow(i, idx, out, "phy_collision_x", false, false); },
     nullptr},
    {"phy_collision_y",
     [](I* i, int idx, RValue* out) { return ContactRow(i, idx, out, "phy_collision_y", false, true); },
     nullptr},
    {"phy_col_normal_x",
     [](I* i, int idx, RValue* out) { return ContactRow(i, idx, out, "phy_col_normal_x", true, false); },
     nullptr},
    {"phy_col_normal_y",
     [](I* i, int idx, RValue* out) { return ContactRow(i, idx, out, "phy_col_normal_y", true, true); },
     nullptr},
};
} // namespace

const PhysicsVariableRow* Physics_VariableRows(size_t* count) {
    *count = std::size(kRows);
    return kRows;
}
