// Object oGravityField: a circular gravity well. Every step it pulls the physics bodies within its outer
// radius toward its centre, by a force proportional to each body's mass that rises from nothing at the
// centre to full strength at the inner radius and falls off quadratically to nothing at the outer
// radius; its get_grav tells get_total_gravity the same pull. The anti-gravity field is its child.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"}, b_ds_list_create{"ds_list_create"},
    b_ds_list_destroy{"ds_list_destroy"}, b_ds_list_clear{"ds_list_clear"}, b_ds_list_size{"ds_list_size"},
    b_ds_list_find_value{"ds_list_find_value"}, b_collision_circle_list{"collision_circle_list"},
    b_physics_apply_force{"physics_apply_force"}, b_point_distance{"point_distance"},
    b_point_direction{"point_direction"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_abs{"abs"}, b_draw_self{"draw_self"}, b_draw_circle{"draw_circle"};
kit::Var v_strength{"strength"}, v_outer_radius{"outer_radius"}, v_inner_radius{"inner_radius"},
    v_colliding_objects{"colliding_objects"}, v_get_grav{"get_grav"}, v_sprite_width{"sprite_width"},
    v_x{"x"}, v_y{"y"}, v_dir{"dir"}, v_effect{"effect"}, v_phy_mass{"phy_mass"}, v_phy_com_x{"phy_com_x"},
    v_phy_com_y{"phy_com_y"}, v_paused{"paused"}, v_map_range{"map_range"}, v_struct24{"___struct___24"};

// The pull record {x, y, dir, effect}.
KIT_ROUTINE(struct24) {
    KIT_BEGIN("kwl_Script____struct___24@anon@71@kwl_Object_oGravityField_Create_0", 4);
    K.SetSelf(v_x, K.Arg(0));
    K.SetSelf(v_y, K.Arg(1));
    K.SetSelf(v_dir, K.Arg(2));
    K.SetSelf(v_effect, K.Arg(3));
    return K.Return();
}

// get_grav(body): the pull on a body, toward the centre, proportional to its mass. A field whose inner
// radius is 0 gives no pull at its very centre (0 / 0), and one whose radii are equal has no falloff
// band (a division by zero): both give nothing there rather than a number that is not one.
KIT_ROUTINE(get_grav) {
    KIT_BEGIN("kwl_Script_anon@71@kwl_Object_oGravityField_Create_0", 1);
    const Val body = K.Arg(0);
    const Val bx = K.Get(body, v_phy_com_x), by = K.Get(body, v_phy_com_y);
    const Val x = K.Self(v_x), y = K.Self(v_y), inner = K.Self(v_inner_radius),
              outer = K.Self(v_outer_radius);
    Val d = K.Call(b_point_distance, x, y, bx, by);
    Val s = 0;
    if (d <= inner) {
        if (inner != Val(0)) s = d / inner;
    } else if (outer != inner) {
        s = K.CallValue(K.Global(v_map_range), d, inner, outer, 1, 0, Val::Bool(true));
        s = s * s;
    }
    Val dir = K.Call(b_point_direction, bx, by, x, y);
    Val m = K.Self(v_strength) * s * K.Get(body, v_phy_mass);
    return K.Return(K.Literal(v_struct24, struct24, K.Call(b_lengthdir_x, m, dir),
                              K.Call(b_lengthdir_y, m, dir), dir, s));
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oGravityField_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_strength, 10);
    K.SetSelf(v_outer_radius, K.Call(b_abs, K.Self(v_sprite_width)) * Val(0.5));
    K.SetSelf(v_inner_radius, K.Self(v_sprite_width) * Val(0.2));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oGravityField_Create_0");
    K.SetSelf(v_colliding_objects, K.Call(b_ds_list_create));
    K.SetSelf(v_get_grav, kit::Scope::Method(get_grav, K.SelfObj()));
}

// Every body of the physics-prop family whose box meets the outer circle is pulled at its centre of
// mass by the field's own get_grav (an anti-gravity field applies its own pull here).
KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oGravityField_Step_0");
    if (K.Global(v_paused).Truth()) return;
    const Val list = K.Self(v_colliding_objects);
    K.Call(b_ds_list_clear, list);
    K.Call(b_collision_circle_list, K.Self(v_x), K.Self(v_y), K.Self(v_outer_radius), asset::object::oPhys,
           Val::Bool(false), Val::Bool(true), list, Val::Bool(false));
    for (Val i = 0; i < K.Call(b_ds_list_size, list); i = i + Val(1)) {
        Val inst = K.Call(b_ds_list_find_value, list, i);
        if (K.Get(inst, v_phy_mass) <= Val(0)) continue;
        Val g = K.CallSelf(v_get_grav, inst);
        Val gx = K.Get(g, v_x), gy = K.Get(g, v_y);
        for (kit::With with(K, inst); with.Next();)
            K.Call(b_physics_apply_force, K.Self(v_phy_com_x), K.Self(v_phy_com_y), gx, gy);
    }
}

KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oGravityField_Draw_73");
    K.Call(b_draw_self);
    K.Call(b_draw_circle, K.Self(v_x), K.Self(v_y), K.Self(v_inner_radius), Val::Bool(true));
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oGravityField_CleanUp_0");
    K.Call(b_ds_list_destroy, K.Self(v_colliding_objects));
}
} // namespace

const kit::RoutineList& oGravityField_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oGravityField_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oGravityField_Create_0", Create),
        kit::EventRoutine("kwl_Object_oGravityField_Step_0", Step),
        kit::EventRoutine("kwl_Object_oGravityField_Draw_73", DrawEnd),
        kit::EventRoutine("kwl_Object_oGravityField_CleanUp_0", CleanUp),
        kit::ScriptRoutine("kwl_Script_anon@71@kwl_Object_oGravityField_Create_0", get_grav),
        kit::ScriptRoutine("kwl_Script____struct___24@anon@71@kwl_Object_oGravityField_Create_0", struct24,
                           true),
    };
    static const kit::RoutineList list{"oGravityField", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
