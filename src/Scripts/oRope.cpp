// Objects oRope, oStaticRock1 and oStaticRockWall. A rope piece pins itself at the start of the room to
// the bodies at its two ends, so that pieces laid end to end hang as a rope; the rocks only carry the
// rock material for impact sounds.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
using namespace asset;

kit::Builtin b_event_inherited{"event_inherited"}, b_collision_circle{"collision_circle"},
    b_instance_exists{"instance_exists"}, b_physics_joint_revolute_create{"physics_joint_revolute_create"};
kit::Var v_x{"x"}, v_y{"y"}, v_sprite_height{"sprite_height"}, v_image_angle{"image_angle"},
    v_impact_system{"impact_system"}, v_PhysImpactSystem{"PhysImpactSystem"}, v_xoff{"xoff"}, v_yoff{"yoff"};

template <typename... A> Val Fn(kit::Scope& K, const kit::Var& fn, const A&... args) {
    return K.CallGlobal(fn, args...);
}

// Joins this piece to body by a hinge at a point in room coordinates. The flags leave the angle
// unlimited and the motor off, so the piece swings freely, and keep the two joined bodies from
// colliding with each other.
void Pin(kit::Scope& K, const Val& body, const Val& x, const Val& y) {
    const Val f = Val::Bool(false);
    Val in[] = {body, K.SelfValue(), x, y, 0, 0, f, 0, 0, f, f};
    K.CallN(b_physics_joint_revolute_create, 11, in);
}

// Room Start runs once the room's instances have been created, so a piece can find neighbours
// whatever order they were made in.
KIT_EVENT(RopeRoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oRope_Other_4");
    const Val x = K.Self(v_x), y = K.Self(v_y), t = Val::Bool(true);
    // The last flag leaves the calling piece out of the search; otherwise it could find itself at
    // its own end.
    const Val top = K.Call(b_collision_circle, x, y, 5, object::oPhys, t, t);
    const Val h = K.Self(v_sprite_height), a = K.Self(v_image_angle);
    // The far end lies one sprite height along the piece, turned by its angle, so the near end is
    // taken to be the sprite's origin.
    const Val ex = x + Fn(K, v_xoff, 0, h, a), ey = y + Fn(K, v_yoff, 0, h, a);
    const Val bottom = K.Call(b_collision_circle, ex, ey, 5, object::oPhys, t, t);
    // Each end is tested by itself, because the search gives no instance when nothing lies within
    // 5 pixels. An end with nothing there is left free to swing, so a rope may hang from one end
    // only.
    if (K.Call(b_instance_exists, top).Truth()) Pin(K, top, x, y);
    if (K.Call(b_instance_exists, bottom).Truth()) Pin(K, bottom, ex, ey);
}

KIT_EVENT(Rock1PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oStaticRock1_PreCreate_0");
    K.Call(b_event_inherited);
    // Assigned after the inherited event so that it replaces any impact system the parent sets up.
    K.SetSelf(v_impact_system, K.NewFrom(K.Global(v_PhysImpactSystem), 2));
}

KIT_EVENT(RockWallPreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oStaticRockWall_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_impact_system, K.NewFrom(K.Global(v_PhysImpactSystem), 2));
}
} // namespace

// The rope and both rocks share one list, each row under the name used in its handler's BEGIN
// line.
const kit::RoutineList& oRope_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oRope_Other_4", RopeRoomStart),
        kit::EventRoutine("kwl_Object_oStaticRock1_PreCreate_0", Rock1PreCreate),
        kit::EventRoutine("kwl_Object_oStaticRockWall_PreCreate_0", RockWallPreCreate),
    };
    static const kit::RoutineList list{"oRope", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
