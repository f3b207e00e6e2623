// Script file get_total_gravity: which way is down, and how hard, for a body or at a point. The world's
// own gravity (its weight, mass x global.grav, straight down) plus the pull of every gravity field
// (oGravityField and its children) that covers the body, or the point. A query: it applies no force.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;

kit::Builtin b_place_meeting{"place_meeting"}, b_position_meeting{"position_meeting"};
kit::Var v_get_total_gravity{"get_total_gravity"}, v_phy_mass{"phy_mass"}, v_grav{"grav"},
    v_Vector2{"Vector2"}, v_get_grav{"get_grav"}, v_x{"x"}, v_y{"y"}, v_id{"id"};

// get_total_gravity(point_x, point_y, body, test_overlap = true)
KIT_ROUTINE(get_total_gravity) {
    KIT_BEGIN("kwl_Script_get_total_gravity", 4);
    K.Default(3, Val::Bool(true));
    const Val px = K.Arg(0), py = K.Arg(1), body = K.Arg(2);
    const bool overlap = Val(K.Arg(3)).Truth();
    Val tx = 0, ty = K.Get(body, v_phy_mass) * K.Global(v_grav);
    for (kit::With field(K, asset::object::oGravityField); field.Next();) {
        // Overlap mode: the field's mask against the body's; point mode: the point in the field's mask.
        const bool counts = overlap ? K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), body).Truth()
                                    : K.Call(b_position_meeting, px, py, K.Self(v_id)).Truth();
        if (!counts) continue;
        Val g = K.CallSelf(v_get_grav, body);
        tx = tx + K.Get(g, v_x);
        ty = ty + K.Get(g, v_y);
    }
    return K.Return(K.NewFrom(K.Global(v_Vector2), tx, ty));
}

KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_get_total_gravity", 0);
    K.SetSelf(v_get_total_gravity, kit::Scope::Method(get_total_gravity, K.SelfObj()));
    return K.Return();
}
} // namespace

const kit::RoutineList& get_total_gravity_Routines() {
    static const kit::Routine routines[] = {
        kit::ScriptRoutine("kwl_GlobalScript_get_total_gravity", init),
        kit::ScriptRoutine("kwl_Script_get_total_gravity", get_total_gravity),
    };
    static const kit::RoutineList list{"get_total_gravity", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
