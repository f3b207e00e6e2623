// Object oCloud: a region where bodies float as in water (a little weaker), with no surface. It puffs
// cloud particles at the bodies in it now and then, drifting along each body's travel, and draws itself
// a second time, half transparent, over what the Draw pass drew.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"}, b_part_type_speed{"part_type_speed"},
    b_part_type_direction{"part_type_direction"}, b_part_particles_create{"part_particles_create"},
    b_point_distance{"point_distance"}, b_point_direction{"point_direction"}, b_irandom{"irandom"},
    b_max{"max"}, b_ds_list_size{"ds_list_size"}, b_ds_list_find_value{"ds_list_find_value"},
    b_instance_exists{"instance_exists"}, b_game_get_speed{"game_get_speed"}, b_draw_self{"draw_self"};
kit::Var v_buoyancy_modifier{"buoyancy_modifier"}, v_surface_mode{"surface_mode"}, v_alarm{"alarm"},
    v_play_splash_sound{"play_splash_sound"}, v_floating_objects{"floating_objects"},
    v_phy_speed_x{"phy_speed_x"}, v_phy_speed_y{"phy_speed_y"}, v_x{"x"}, v_y{"y"},
    v_image_alpha{"image_alpha"}, v_pt_cloud{"pt_cloud"}, v_ps_foreground{"ps_foreground"};

// alarm[0] = steps
void SetAlarm0(kit::Scope& K, const Val& steps) {
    Val v = steps;
    SetVariableOnTarget(K.SelfObj(), v_alarm.Id(), 0, &v);
}

// A cloud makes no splash sound.
KIT_ROUTINE(play_splash_sound) {
    KIT_BEGIN("kwl_Script_anon@73@kwl_Object_oCloud_Create_0", 3);
    return K.Return(-4);
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oCloud_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_buoyancy_modifier, 0.95);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oCloud_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_surface_mode, 2);
    SetAlarm0(K, 1);
    K.SetSelf(v_play_splash_sound, kit::Scope::Method(play_splash_sound, K.SelfObj()));
}

// One chance in five per body of a puff at it, along its travel. The list is the one of the cloud's last
// step in view: a body destroyed since then is passed over.
KIT_EVENT(Alarm0) {
    KIT_EVENT_BEGIN("kwl_Object_oCloud_Alarm_0");
    const Val pt = K.Global(v_pt_cloud), ps = K.Global(v_ps_foreground), list = K.Self(v_floating_objects);
    for (Val i = 0; i < K.Call(b_ds_list_size, list); i = i + Val(1)) {
        const Val body = K.Call(b_ds_list_find_value, list, i);
        if (!(K.Call(b_irandom, 4) < Val(1))) continue;
        if (!K.Call(b_instance_exists, body).Truth()) continue;
        const Val sx = K.Get(body, v_phy_speed_x), sy = K.Get(body, v_phy_speed_y);
        K.Call(b_part_type_speed, pt, 0, K.Call(b_point_distance, 0, 0, sx, sy) / Val(2), -0.05, 0);
        const Val dir = K.Call(b_point_direction, 0, 0, sx, sy);
        K.Call(b_part_type_direction, pt, dir - Val(30), dir + Val(30), 0, 0);
        K.Call(b_part_particles_create, ps, K.Get(body, v_x), K.Get(body, v_y), pt, 1);
    }
    SetAlarm0(K, K.Call(b_max, 1, K.Call(b_game_get_speed, 0) * Val(0.2)));
}

KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oCloud_Draw_73");
    K.SetSelf(v_image_alpha, 0.5);
    K.Call(b_draw_self);
    K.SetSelf(v_image_alpha, 1);
}
} // namespace

const kit::RoutineList& oCloud_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oCloud_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oCloud_Create_0", Create),
        kit::EventRoutine("kwl_Object_oCloud_Alarm_0", Alarm0),
        kit::EventRoutine("kwl_Object_oCloud_Draw_73", DrawEnd),
        kit::ScriptRoutine("kwl_Script_anon@73@kwl_Object_oCloud_Create_0", play_splash_sound),
    };
    static const kit::RoutineList list{"oCloud", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
