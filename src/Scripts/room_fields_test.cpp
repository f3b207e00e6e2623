// The creation code of the world's test room (gravity well, anti-gravity, force and freeze fields,
// flat water with waves, a water sphere and a cloud). The room stands alone, without the game manager,
// game mode and particle manager of the game's rooms: its input object's code sets the globals they
// leave for a fresh game (the world's pull among them) and makes the two particle types the fields and
// the cloud emit, and its worm takes that input object as its controller.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_part_system_create{"part_system_create"}, b_part_system_depth{"part_system_depth"},
    b_part_type_create{"part_type_create"}, b_part_type_shape{"part_type_shape"},
    b_part_type_size{"part_type_size"}, b_part_type_colour1{"part_type_colour1"},
    b_part_type_alpha2{"part_type_alpha2"}, b_part_type_life{"part_type_life"};
kit::Var v_controller{"controller"}, v_ps_foreground{"ps_foreground"}, v_pt_freeze{"pt_freeze"},
    v_pt_cloud{"pt_cloud"}, v_constant_force{"constant_force"}, v_force{"force"}, v_strength{"strength"};

// The input object's id, fixed in the room's description.
constexpr double kInputObject = 100300;

Val Particle(kit::Scope& K, int shape, double size, double colour, int life) {
    Val pt = K.Call(b_part_type_create);
    K.Call(b_part_type_shape, pt, shape);
    K.Call(b_part_type_size, pt, size, size * 1.5, -0.005, 0);
    K.Call(b_part_type_colour1, pt, colour);
    K.Call(b_part_type_alpha2, pt, 0.9, 0);
    K.Call(b_part_type_life, pt, life, life * 2);
    return pt;
}

// The input object (instance 0).
KIT_EVENT(InputObject) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_fields_test_0_PreCreate");
    TestRoom_FreshGameGlobals(K);
    Val ps = K.Call(b_part_system_create);
    K.Call(b_part_system_depth, ps, -50);
    K.SetGlobal(v_ps_foreground, ps);
    K.SetGlobal(v_pt_freeze, Particle(K, 4, 0.2, 16775360, 30)); // pale blue-white stars
    K.SetGlobal(v_pt_cloud, Particle(K, 0, 0.5, 16777215, 40));  // white puffs
}

// The worm (instance 1): steered by the room's input object.
KIT_EVENT(Worm) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_fields_test_1_PreCreate");
    K.SetSelf(v_controller, kInputObject);
}

// The force field (instance 2): the rooms' constant push of 50.
KIT_EVENT(ForceField) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_fields_test_2_PreCreate");
    K.SetSelf(v_force, 50);
    K.SetSelf(v_constant_force, Val::Bool(true));
}
// The gravity well (instance 3): strong enough to hold a crate against the world's pull beside the
// planet at its centre.
KIT_EVENT(GravityWell) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_fields_test_3_PreCreate");
    K.SetSelf(v_strength, 60);
}
} // namespace

const kit::RoutineList& room_fields_test_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_RoomCC_room_fields_test_0_PreCreate", InputObject),
        kit::EventRoutine("kwl_RoomCC_room_fields_test_1_PreCreate", Worm),
        kit::EventRoutine("kwl_RoomCC_room_fields_test_2_PreCreate", ForceField),
        kit::EventRoutine("kwl_RoomCC_room_fields_test_3_PreCreate", GravityWell),
    };
    static const kit::RoutineList list{"room_fields_test", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
