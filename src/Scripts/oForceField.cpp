// Object oForceField: an area that pushes worm segments along the field's angle, by a force proportional
// to each segment's mass: the same everywhere (constant_force), or strongest on the line through the
// field's origin and fading out quadratically over one sprite width along the push.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>
#include <cmath>

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"}, b_ds_list_create{"ds_list_create"},
    b_ds_list_destroy{"ds_list_destroy"}, b_ds_list_clear{"ds_list_clear"}, b_ds_list_size{"ds_list_size"},
    b_ds_list_find_value{"ds_list_find_value"}, b_instance_place_list{"instance_place_list"},
    b_physics_apply_force{"physics_apply_force"}, b_point_distance{"point_distance"}, b_sqr{"sqr"},
    b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"};
kit::Var v_force{"force"}, v_constant_force{"constant_force"}, v_collision_list{"collision_list"},
    v_sprite_width{"sprite_width"}, v_image_angle{"image_angle"}, v_x{"x"}, v_y{"y"}, v_phy_mass{"phy_mass"},
    v_paused{"paused"}, v_map_range{"map_range"}, v_get_closest_line_point{"get_closest_line_point"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oForceField_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_force, 20);
    K.SetSelf(v_constant_force, Val::Bool(false));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oForceField_Create_0");
    K.SetSelf(v_collision_list, K.Call(b_ds_list_create));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oForceField_Step_0");
    if (K.Global(v_paused).Truth()) return;
    const Val list = K.Self(v_collision_list);
    K.Call(b_ds_list_clear, list);
    K.Call(b_instance_place_list, K.Self(v_x), K.Self(v_y), asset::object::oWormSegment, list,
           Val::Bool(false));
    // The field's own values, read as `other` inside the segment's scope.
    const Val fx = K.Self(v_x), fy = K.Self(v_y), angle = K.Self(v_image_angle), force = K.Self(v_force);
    const Val width = K.Self(v_sprite_width);
    const bool constant = K.Self(v_constant_force).Truth();
    for (Val i = 0; i < K.Call(b_ds_list_size, list); i = i + Val(1)) {
        for (kit::With segment(K, K.Call(b_ds_list_find_value, list, i)); segment.Next();) {
            Val f;
            if (constant) {
                f = force * K.Self(v_phy_mass);
            } else {
                const Val x = K.Self(v_x), y = K.Self(v_y);
                Val p = K.CallValue(K.Global(v_get_closest_line_point), fx, fy, angle + Val(90), x, y);
                Val d = K.Call(b_point_distance, K.Get(p, v_x), K.Get(p, v_y), x, y);
                // A field of width 0 has no fade: 0 / 0 on its origin line counts as full force.
                Val fade = width == Val(0)
                               ? Val(d == Val(0) ? 1 : 0)
                               : K.CallValue(K.Global(v_map_range), d, 0, width, 1, 0, Val::Bool(true));
                f = force * K.Call(b_sqr, fade) * K.Self(v_phy_mass);
            }
            K.Call(b_physics_apply_force, K.Self(v_x), K.Self(v_y), K.Call(b_lengthdir_x, f, angle),
                   K.Call(b_lengthdir_y, f, angle));
        }
    }
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oForceField_CleanUp_0");
    K.Call(b_ds_list_destroy, K.Self(v_collision_list));
}
} // namespace

const kit::RoutineList& oForceField_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oForceField_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oForceField_Create_0", Create),
        kit::EventRoutine("kwl_Object_oForceField_Step_0", Step),
        kit::EventRoutine("kwl_Object_oForceField_CleanUp_0", CleanUp),
    };
    static const kit::RoutineList list{"oForceField", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
