// Object oTire: a tyre a worm can push from inside. Each step every worm segment inside it (past the
// head's first two) passes a share of the force the worm applies to it on to the tyre's body. Drawn in
// two frames round whatever is drawn between Draw Begin and Draw End.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
using namespace asset;

kit::Builtin b_event_inherited{"event_inherited"}, b_physics_fixture_create{"physics_fixture_create"},
    b_physics_fixture_set_circle_shape{"physics_fixture_set_circle_shape"},
    b_physics_fixture_set_density{"physics_fixture_set_density"},
    b_physics_fixture_set_collision_group{"physics_fixture_set_collision_group"},
    b_physics_fixture_set_restitution{"physics_fixture_set_restitution"},
    b_physics_fixture_set_friction{"physics_fixture_set_friction"},
    b_physics_fixture_set_linear_damping{"physics_fixture_set_linear_damping"},
    b_physics_fixture_set_angular_damping{"physics_fixture_set_angular_damping"},
    b_physics_fixture_bind_ext{"physics_fixture_bind_ext"},
    b_physics_fixture_delete{"physics_fixture_delete"}, b_physics_apply_force{"physics_apply_force"},
    b_instance_place_list{"instance_place_list"}, b_ds_list_create{"ds_list_create"},
    b_ds_list_clear{"ds_list_clear"}, b_ds_list_size{"ds_list_size"},
    b_ds_list_find_value{"ds_list_find_value"}, b_ds_list_destroy{"ds_list_destroy"},
    b_ds_exists{"ds_exists"}, b_draw_self{"draw_self"};
// last_fx, last_fy and segment_index are read from worm segments, not from the tyre.
kit::Var v_buoyancy{"buoyancy"}, v_buoyant_dir{"buoyant_dir"}, v_buoyant_symmetry{"buoyant_symmetry"},
    v_impact_system{"impact_system"}, v_overlapping_tove_segments{"overlapping_tove_segments"},
    v_image_angle{"image_angle"}, v_image_yscale{"image_yscale"}, v_image_index{"image_index"}, v_id{"id"},
    v_x{"x"}, v_y{"y"}, v_segment_index{"segment_index"}, v_last_fx{"last_fx"}, v_last_fy{"last_fy"},
    v_PhysImpactSystem{"PhysImpactSystem"};

// GameMaker's type number for a list, which ds_exists needs because handles of different structure
// types can share a number.
constexpr int kDsList = 2;

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oTire_PreCreate_0");
    K.Call(b_event_inherited);
    // The water limits its lift to between 0 and 1 before multiplying by this, so the tyre gets up
    // to twice the plain lift.
    K.SetSelf(v_buoyancy, 2);
    K.SetSelf(v_buoyant_dir, 90);
    K.SetSelf(v_buoyant_symmetry, 2);
    // Each tyre builds its own impact system, so the global constructor must be set before the
    // first tyre is made.
    K.SetSelf(v_impact_system, K.NewFrom(K.Global(v_PhysImpactSystem), 5));
}

// Adds a small circular fixture away from the origin, which shifts the tyre's weight to that side,
// then runs the inherited Create and makes the list that Step fills.
KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oTire_Create_0");
    const Val a = K.Self(v_image_angle);
    // The fixture is bound while the tyre is unrotated; the real angle is put back before the
    // inherited event runs.
    K.SetSelf(v_image_angle, 0);
    const Val s = K.Self(v_image_yscale);
    const Val fix = K.Call(b_physics_fixture_create);
    // Radius and offset both follow image_yscale, which must be positive: at 0.5 the circle has a
    // radius of 16 and sits 68 px along the y axis.
    K.Call(b_physics_fixture_set_circle_shape, fix, Val(32) * s);
    K.Call(b_physics_fixture_set_density, fix, 0.5);
    K.Call(b_physics_fixture_set_collision_group, fix, 1);
    K.Call(b_physics_fixture_set_restitution, fix, 0.5);
    K.Call(b_physics_fixture_set_friction, fix, 0.8);
    K.Call(b_physics_fixture_set_linear_damping, fix, 0);
    K.Call(b_physics_fixture_set_angular_damping, fix, 0);
    // Binding comes after all the settings, because the body takes the fixture as it stands at
    // this moment.
    K.Call(b_physics_fixture_bind_ext, fix, K.Self(v_id), 0, Val(136) * s);
    // The body keeps its own fixture; the definition would otherwise stay in the table for good.
    K.Call(b_physics_fixture_delete, fix);
    K.SetSelf(v_image_angle, a);
    K.Call(b_event_inherited);
    K.SetSelf(v_overlapping_tove_segments, K.Call(b_ds_list_create));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oTire_Step_0");
    const Val list = K.Self(v_overlapping_tove_segments);
    // The search below appends to the list, so without clearing it last step's segments would be
    // pushed from again.
    K.Call(b_ds_list_clear, list);
    K.Call(b_instance_place_list, K.Self(v_x), K.Self(v_y), object::oWormSegment, list, Val::Bool(false));
    for (int i = 0; Val(i) < K.Call(b_ds_list_size, list); ++i) {
        const Val seg = K.Call(b_ds_list_find_value, list, i);
        // Indices 0 and 1 are skipped; pushing starts with index 2.
        if (K.Get(seg, v_segment_index) > Val(1))
            K.Call(b_physics_apply_force, K.Get(seg, v_x), K.Get(seg, v_y), K.Get(seg, v_last_fx) * Val(0.15),
                   K.Get(seg, v_last_fy) * Val(0.2));
    }
}

// Draws the current frame, counting on DrawEnd having left image_index at 0.
KIT_EVENT(DrawBegin) {
    KIT_EVENT_BEGIN("kwl_Object_oTire_Draw_72");
    K.Call(b_draw_self);
}

KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oTire_Draw_73");
    K.SetSelf(v_image_index, 1);
    K.Call(b_draw_self);
    // Put back so that the next DrawBegin shows the rear frame again.
    K.SetSelf(v_image_index, 0);
}

// The list belongs to the tyre; without this it would outlive every tyre ever made.
KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oTire_CleanUp_0");
    const Val list = K.Self(v_overlapping_tove_segments);
    // The handle is checked first, since destroying a list that does not exist is an error.
    if (K.Call(b_ds_exists, list, kDsList).Truth()) K.Call(b_ds_list_destroy, list);
}
} // namespace

const kit::RoutineList& oTire_Routines() {
    // The endings 72 and 73 are GameMaker's numbers for Draw Begin and Draw End, which run before
    // and after the normal Draw events.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oTire_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oTire_Create_0", Create),
        kit::EventRoutine("kwl_Object_oTire_Step_0", Step),
        kit::EventRoutine("kwl_Object_oTire_Draw_72", DrawBegin),
        kit::EventRoutine("kwl_Object_oTire_Draw_73", DrawEnd),
        kit::EventRoutine("kwl_Object_oTire_CleanUp_0", CleanUp),
    };
    static const kit::RoutineList list{"oTire", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
