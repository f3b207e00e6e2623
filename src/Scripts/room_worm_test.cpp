// The creation code of the worm's test room. The room stands alone, without the game manager and game
// mode that set the shared globals in the game's rooms: its input object's code sets them as they leave
// them for a fresh game, and its worm takes that input object as its controller.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Var v_global_assist{"global_assist"}, v_can_quick_respawn{"can_quick_respawn"}, v_paused{"paused"},
    v_debug_hide_cursor{"debug_hide_cursor"}, v_debug{"debug"}, v_grav{"grav"}, v_controller{"controller"};
} // namespace

// The globals a game that has just started leaves (the game manager and game mode set them in the
// game's rooms), and the world's pull (the room's gravity) that bodies weigh themselves with; the test
// rooms stand alone, so their input object sets them.
void TestRoom_FreshGameGlobals(kit::Scope& K) {
    using kit::Val;
    K.SetGlobal(v_global_assist, 0);
    K.SetGlobal(v_can_quick_respawn, Val::Bool(false));
    K.SetGlobal(v_paused, Val::Bool(false));
    K.SetGlobal(v_debug_hide_cursor, Val::Bool(false));
    K.SetGlobal(v_debug, Val::Bool(false));
    K.SetGlobal(v_grav, 10);
}

namespace {

// The input object's id, fixed in the room's description.
constexpr double kInputObject = 100100;

// The input object (instance 0): the globals of a game that has just started, and the world's pull (the
// room's gravity) that bodies weigh themselves with.
KIT_EVENT(InputObject) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_worm_test_0_PreCreate");
    TestRoom_FreshGameGlobals(K);
}

// The worm (instance 1): steered by the room's input object.
KIT_EVENT(Worm) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_worm_test_1_PreCreate");
    K.SetSelf(v_controller, kInputObject);
}
} // namespace

const kit::RoutineList& room_worm_test_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_RoomCC_room_worm_test_0_PreCreate", InputObject),
        kit::EventRoutine("kwl_RoomCC_room_worm_test_1_PreCreate", Worm),
    };
    static const kit::RoutineList list{"room_worm_test", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
