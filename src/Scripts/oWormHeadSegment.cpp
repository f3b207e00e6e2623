// Object oWormHeadSegment: the front segment of a worm. A smaller body than the segment's, and a hard
// enough knock against solid ground makes its worm headbutt; the threshold rises with the player's
// assist level.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_collider_radius{"collider_radius"}, v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"},
    v_worm{"worm"}, v_controller{"controller"}, v_assist{"assist"}, v_impact_system{"impact_system"},
    v_check_impact{"check_impact"}, v_headbutt{"headbutt"}, v_phy_collision_x{"phy_collision_x"},
    v_phy_collision_y{"phy_collision_y"}, v_map_range{"map_range"};

// Element i of one of self's built-in array variables (`phy_collision_x[0]`).
Val SelfElement(kit::Scope& K, const kit::Var& v, int i) {
    // GetVariableOfObject fills out by reference, and i picks the array slot.
    Val out;
    GetVariableOfObject(K.SelfObj(), v.Id(), i, &out, false, false);
    return out;
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oWormHeadSegment_PreCreate_0");
    // Runs first, so the 4 below replaces whatever radius the inherited event stores.
    K.Call(b_event_inherited);
    K.SetSelf(v_collider_radius, 4);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWormHeadSegment_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_image_xscale, 0.75);
    K.SetSelf(v_image_yscale, 0.75);
}

// Unlike the two events above, this one does not call the inherited event, so it makes the impact
// check itself.
KIT_EVENT(CollisionSolid) {
    KIT_EVENT_BEGIN("kwl_Object_oWormHeadSegment_Collision_oSolid");
    Val threshold = 6;
    // Self becomes the worm, then its controller, which is why controller and assist are plain
    // self reads. With no instance of either, the threshold stays 6; otherwise assist 0 maps to 6
    // and assist 4 to 12.
    for (kit::With worm(K, K.Self(v_worm)); worm.Next();)
        for (kit::With controller(K, K.Self(v_controller)); controller.Next();)
            threshold = K.CallValue(K.Global(v_map_range), K.Self(v_assist), 0, 4, 6, 12, Val::Bool(true));
    Val solid = Val::Object(SelfObject(K.OtherRef()));
    Val cx = SelfElement(K, v_phy_collision_x, 0), cy = SelfElement(K, v_phy_collision_y, 0);
    Val impact = K.CallMethod(K.Self(v_impact_system), v_check_impact, cx, cy, K.Get(solid, v_impact_system));
    // The comparison is strict: with assist 0 an impact of exactly 6 does nothing. The contact
    // point goes on to the worm's headbutt.
    if (impact > threshold) K.CallMethod(K.Self(v_worm), v_headbutt, cx, cy);
}
} // namespace

const kit::RoutineList& oWormHeadSegment_Routines() {
    // Static storage keeps the table alive after the return, as the caller gets a reference to the
    // list built on it.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWormHeadSegment_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oWormHeadSegment_Create_0", Create),
        kit::EventRoutine("kwl_Object_oWormHeadSegment_Collision_oSolid", CollisionSolid),
    };
    static const kit::RoutineList list{"oWormHeadSegment", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
