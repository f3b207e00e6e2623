// Object oAntiGravField: a circular zone that cancels the world's gravity, fully or in part, for the
// bodies inside it, and with a strength above 1 pushes them along the field's own up direction. A child
// of the gravity field: its Step, Draw End and CleanUp are the parent's; only its defaults and get_grav
// differ.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"}, b_point_distance{"point_distance"}, b_min{"min"},
    b_max{"max"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"};
kit::Var v_strength{"strength"}, v_outer_radius{"outer_radius"}, v_inner_radius{"inner_radius"},
    v_get_grav{"get_grav"}, v_sprite_width{"sprite_width"}, v_image_angle{"image_angle"}, v_x{"x"}, v_y{"y"},
    v_dir{"dir"}, v_effect{"effect"}, v_phy_mass{"phy_mass"}, v_phy_com_x{"phy_com_x"},
    v_phy_com_y{"phy_com_y"}, v_grav{"grav"}, v_map_range{"map_range"}, v_struct8{"___struct___8"};

// The pull record {x, y, dir, effect}.
KIT_ROUTINE(struct8) {
    KIT_BEGIN("kwl_Script____struct___8@anon@83@kwl_Object_oAntiGravField_Create_0", 4);
    K.SetSelf(v_x, K.Arg(0));
    K.SetSelf(v_y, K.Arg(1));
    K.SetSelf(v_dir, K.Arg(2));
    K.SetSelf(v_effect, K.Arg(3));
    return K.Return();
}

// get_grav(body): a share min(strength, 1) of the body's weight cancelled, and the excess strength
// pushing along image_angle + 90, all scaled by the falloff at the body's centre of mass. Equal radii
// leave no falloff band: nothing beyond the inner disc then, rather than a division by zero.
KIT_ROUTINE(get_grav) {
    KIT_BEGIN("kwl_Script_anon@83@kwl_Object_oAntiGravField_Create_0", 1);
    const Val body = K.Arg(0);
    const Val g = K.Global(v_grav), mass = K.Get(body, v_phy_mass), strength = K.Self(v_strength);
    const Val inner = K.Self(v_inner_radius), outer = K.Self(v_outer_radius);
    Val d = K.Call(b_point_distance, K.Self(v_x), K.Self(v_y), K.Get(body, v_phy_com_x),
                   K.Get(body, v_phy_com_y));
    Val s = 0;
    if (d <= inner) {
        s = 1;
    } else if (outer != inner) {
        s = K.CallValue(K.Global(v_map_range), d, inner, outer, 1, 0, Val::Bool(true));
        s = s * s;
    }
    Val dir = K.Self(v_image_angle) + Val(90);
    Val px = 0, py = -g * K.Call(b_min, strength, 1) * s * mass;
    Val k = K.Call(b_max, 0, strength - Val(1));
    if (k > Val(0)) {
        Val q = k * s * mass * g;
        px = px + K.Call(b_lengthdir_x, q, dir);
        py = py + K.Call(b_lengthdir_y, q, dir);
    }
    return K.Return(K.Literal(v_struct8, struct8, px, py, dir, s));
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oAntiGravField_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_strength, 1);
    K.SetSelf(v_inner_radius, K.Self(v_sprite_width) * Val(0.333));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oAntiGravField_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_get_grav, kit::Scope::Method(get_grav, K.SelfObj()));
}
} // namespace

const kit::RoutineList& oAntiGravField_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oAntiGravField_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oAntiGravField_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_anon@83@kwl_Object_oAntiGravField_Create_0", get_grav),
        kit::ScriptRoutine("kwl_Script____struct___8@anon@83@kwl_Object_oAntiGravField_Create_0", struct8,
                           true),
    };
    static const kit::RoutineList list{"oAntiGravField", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
