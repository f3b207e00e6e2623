// Object oFreezeField: an area that freezes a worm touching it, once per visit: armed, the first worm
// segment overlapping it freezes that segment's worm and disarms the field, which re-arms only when no
// segment is left within `margin` pixels of its box. It also sparkles: one freeze particle a second for
// every 1000 square pixels of its sprite, paused or not.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
const Val kNoone = -4;

kit::Builtin b_event_inherited{"event_inherited"}, b_instance_place{"instance_place"},
    b_instance_exists{"instance_exists"}, b_collision_rectangle{"collision_rectangle"},
    b_random_range{"random_range"}, b_part_particles_create{"part_particles_create"};
kit::Var v_freeze_time{"freeze_time"}, v_margin{"margin"}, v_active{"active"},
    v_particle_counter{"particle_counter"}, v_worm{"worm"}, v_freeze{"freeze"}, v_x{"x"}, v_y{"y"},
    v_image_angle{"image_angle"}, v_sprite_width{"sprite_width"}, v_sprite_height{"sprite_height"},
    v_bbox_left{"bbox_left"}, v_bbox_top{"bbox_top"}, v_bbox_right{"bbox_right"},
    v_bbox_bottom{"bbox_bottom"}, v_delta_time{"delta_time"}, v_ps_foreground{"ps_foreground"},
    v_pt_freeze{"pt_freeze"}, v_xoff{"xoff"}, v_yoff{"yoff"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oFreezeField_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_freeze_time, 5);
    K.SetSelf(v_margin, 20);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oFreezeField_Create_0");
    K.SetSelf(v_active, Val::Bool(true));
    K.SetSelf(v_particle_counter, 0);
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oFreezeField_Step_0");
    const Val x = K.Self(v_x), y = K.Self(v_y);
    if (K.Self(v_active).Truth()) {
        Val segment = K.Call(b_instance_place, x, y, asset::object::oWormSegment);
        if (segment != kNoone) {
            // A segment no worm owns yet (its worm still building it) is passed by without a freeze.
            Val worm = K.Get(segment, v_worm);
            if (K.Call(b_instance_exists, worm).Truth()) K.CallMethod(worm, v_freeze, K.Self(v_freeze_time));
            K.SetSelf(v_active, Val::Bool(false));
        }
    } else {
        const Val m = K.Self(v_margin);
        Val near = K.Call(b_collision_rectangle, K.Self(v_bbox_left) - m, K.Self(v_bbox_top) - m,
                          K.Self(v_bbox_right) + m, K.Self(v_bbox_bottom) + m, asset::object::oWormSegment,
                          Val::Bool(true), Val::Bool(true));
        if (near == kNoone) K.SetSelf(v_active, Val::Bool(true));
    }
    const Val w = K.Self(v_sprite_width), h = K.Self(v_sprite_height);
    Val counter = K.Self(v_particle_counter) + (w * h / Val(1000)) * (K.Self(v_delta_time) / Val(1000000));
    const Val angle = K.Self(v_image_angle);
    while (counter >= Val(1)) {
        counter = counter - Val(1);
        Val ox = K.Call(b_random_range, -w, w) * Val(0.5);
        Val oy = K.Call(b_random_range, -h, h) * Val(0.5);
        K.Call(b_part_particles_create, K.Global(v_ps_foreground),
               x + K.CallValue(K.Global(v_xoff), ox, oy, angle),
               y + K.CallValue(K.Global(v_yoff), ox, oy, angle), K.Global(v_pt_freeze), 1);
    }
    K.SetSelf(v_particle_counter, counter);
}
} // namespace

const kit::RoutineList& oFreezeField_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oFreezeField_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oFreezeField_Create_0", Create),
        kit::EventRoutine("kwl_Object_oFreezeField_Step_0", Step),
    };
    static const kit::RoutineList list{"oFreezeField", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
