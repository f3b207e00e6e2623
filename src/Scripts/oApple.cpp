// Object oApple: fruit a worm digs through (a skinned diggable with a body of its own). An anchored
// apple hangs from its stem on a free revolute joint, to a solid at the stem point or to an anchor it
// makes there.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
namespace object = asset::object;

// The routines meet in two variables. anchored, set in PreCreate, decides in Create whether a
// joint is made and in CleanUp whether one is deleted. impact_system takes the contacts of both
// collision events and is updated in the End Step.
kit::Builtin b_event_inherited{"event_inherited"}, b_instance_position{"instance_position"},
    b_instance_exists{"instance_exists"}, b_instance_create_depth{"instance_create_depth"},
    b_physics_joint_revolute_create{"physics_joint_revolute_create"},
    b_physics_joint_delete{"physics_joint_delete"}, b_draw_self{"draw_self"};
kit::Var v_PhysImpactSystem{"PhysImpactSystem"}, v_anchored{"anchored"}, v_credits_index{"credits_index"},
    v_buoyancy{"buoyancy"}, v_impact_system{"impact_system"}, v_dig_joint_force{"dig_joint_force"},
    v_hole_decal{"hole_decal"}, v_joint{"joint"}, v_image_xscale{"image_xscale"},
    v_image_yscale{"image_yscale"}, v_x{"x"}, v_y{"y"}, v_phy_active{"phy_active"}, v_id{"id"},
    v_update{"update"}, v_check_impact{"check_impact"}, v_phy_collision_x{"phy_collision_x"},
    v_phy_collision_y{"phy_collision_y"}, v_image_index{"image_index"}, v_image_alpha{"image_alpha"},
    v_skin_opacity{"skin_opacity"}, v_xoff{"xoff"}, v_yoff{"yoff"}, v_image_angle{"image_angle"};

Val SelfElement0(kit::Scope& K, const kit::Var& v) {
    Val out;
    GetVariableOfObject(K.SelfObj(), v.Id(), 0, &out, false, false);
    return out;
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oApple_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_anchored, Val::Bool(true));
    K.SetSelf(v_credits_index, 0);
    K.SetSelf(v_buoyancy, 1.5);
    K.SetSelf(v_impact_system, K.NewFrom(K.Global(v_PhysImpactSystem), 5));
    K.SetSelf(v_dig_joint_force, 2000);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oApple_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_hole_decal, asset::sprite::sHoleDecal);
    // A free apple gets no joint. CleanUp tests the same flag, so anchored must not turn true
    // after this point, or CleanUp would read a joint that was not made.
    if (!K.Self(v_anchored).Truth()) return;
    // The stem lies 18 left of and 118 above the origin at scale 1. At scale 2 and angle 0 the
    // offset is (-36, -236), so an apple at (100, 500) hangs from (64, 264).
    Val ox = Val(-18) * K.Self(v_image_xscale), oy = Val(-118) * K.Self(v_image_yscale);
    // xoff/yoff turn the offset by self's angle, passed here as the angle of this apple.
    Val jx = K.Self(v_x) + K.CallValue(K.Global(v_xoff), ox, oy, K.Self(v_image_angle));
    Val jy = K.Self(v_y) + K.CallValue(K.Global(v_yoff), ox, oy, K.Self(v_image_angle));
    Val anchor = K.Call(b_instance_position, jx, jy, object::oSolid);
    // The existence test must come first: instance_position answers noone when no solid is there,
    // and then phy_active is not read. A solid whose physics is inactive is passed over for a new
    // anchor too.
    if (!K.Call(b_instance_exists, anchor).Truth() || !K.Get(anchor, v_phy_active).Truth())
        anchor = K.Call(b_instance_create_depth, jx, jy, 0, object::oAnchor);
    // The zeros leave angle limits and motor off and stop the two joined bodies from colliding
    // with each other.
    K.SetSelf(v_joint,
              K.Call(b_physics_joint_revolute_create, anchor, K.Self(v_id), jx, jy, 0, 0, 0, 0, 0, 0, 0));
}

KIT_EVENT(EndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oApple_Step_2");
    K.CallMethod(K.Self(v_impact_system), v_update);
}

// Shared by both collision events, and to be called from inside one, as the contact point and
// other belong to the event being run. Self's system gets the other body's system along with the
// point.
void Impact(kit::Scope& K) {
    Val other = Val::Object(SelfObject(K.OtherRef()));
    K.CallMethod(K.Self(v_impact_system), v_check_impact, SelfElement0(K, v_phy_collision_x),
                 SelfElement0(K, v_phy_collision_y), K.Get(other, v_impact_system));
}

KIT_EVENT(CollisionSolid) {
    KIT_EVENT_BEGIN("kwl_Object_oApple_Collision_oSolid");
    Impact(K);
}

KIT_EVENT(CollisionDiggable) {
    KIT_EVENT_BEGIN("kwl_Object_oApple_Collision_oDiggable");
    Impact(K);
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oApple_Draw_0");
    K.Call(b_event_inherited);
    // An index of 0 means no overlay. With 3, frame 3 is drawn over the inherited picture at
    // skin_opacity; alpha then goes to 1, not to its earlier value, while image_index stays at 3.
    if (K.Self(v_credits_index) > Val(0)) {
        K.SetSelf(v_image_index, K.Self(v_credits_index));
        K.SetSelf(v_image_alpha, K.Self(v_skin_opacity));
        K.Call(b_draw_self);
        K.SetSelf(v_image_alpha, 1);
    }
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oApple_CleanUp_0");
    if (K.Self(v_anchored).Truth()) K.Call(b_physics_joint_delete, K.Self(v_joint));
}
} // namespace

// The table and the list are static because the list points into the table and the caller gets a
// reference.
const kit::RoutineList& oApple_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oApple_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oApple_Create_0", Create),
        kit::EventRoutine("kwl_Object_oApple_Step_2", EndStep),
        kit::EventRoutine("kwl_Object_oApple_Collision_oSolid", CollisionSolid),
        kit::EventRoutine("kwl_Object_oApple_Collision_oDiggable", CollisionDiggable),
        kit::EventRoutine("kwl_Object_oApple_Draw_0", Draw),
        kit::EventRoutine("kwl_Object_oApple_CleanUp_0", CleanUp),
    };
    static const kit::RoutineList list{"oApple", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
