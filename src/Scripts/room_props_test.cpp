// The creation code of the props' test room: its input object sets the globals a fresh game leaves (the
// room stands alone, without the game manager and the particles manager), and its worm takes that input
// object as controller.
#include "Scripts/Scripts_Table.h"

namespace {
kit::Builtin b_part_system_create{"part_system_create"}, b_part_type_create{"part_type_create"};
kit::Var v_ps_foreground{"ps_foreground"}, v_pt_stars{"pt_stars"}, v_pt_freeze{"pt_freeze"};
kit::Var v_controller{"controller"};

// The input object's id, fixed in the room's description.
constexpr double kInputObject = 100200;

KIT_EVENT(InputObject) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_props_test_0_PreCreate");
    TestRoom_FreshGameGlobals(K);
    // The particles a worm gives off when it hits something hard or freezes, which the game's
    // particles manager makes in the game's own rooms.
    K.SetGlobal(v_ps_foreground, K.Call(b_part_system_create));
    K.SetGlobal(v_pt_stars, K.Call(b_part_type_create));
    K.SetGlobal(v_pt_freeze, K.Call(b_part_type_create));
}

KIT_EVENT(Worm) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_props_test_2_PreCreate");
    K.SetSelf(v_controller, kInputObject);
}
} // namespace

const kit::RoutineList& room_props_test_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_RoomCC_room_props_test_0_PreCreate", InputObject),
        kit::EventRoutine("kwl_RoomCC_room_props_test_2_PreCreate", Worm),
    };
    static const kit::RoutineList list{"room_props_test", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
