// The creation code of the world's test room (gravity well, anti-gravity, force and freeze fields,
// flat water with waves, a water sphere and a cloud). The room stands without the game manager and game
// mode of the game's rooms: its input object's code sets the globals they leave for a fresh game (the
// world's pull among them), the room's particle manager makes the particle types the fields, the cloud
// and the worm emit, and its worm takes that input object as its controller.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Var v_controller{"controller"}, v_constant_force{"constant_force"}, v_force{"force"},
    v_strength{"strength"};

// The input object's id, fixed in the room's description.
constexpr double kInputObject = 100300;

// The input object (instance 0).
KIT_EVENT(InputObject) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_fields_test_0_PreCreate");
    TestRoom_FreshGameGlobals(K);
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
