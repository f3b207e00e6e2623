// The creation code of the terrain's test room: as in the worm's test room, its input object's code sets
// the shared globals of a fresh game, and its worm takes that input object as its controller.
#include "Scripts/Scripts_Table.h"

namespace {
kit::Var v_controller{"controller"};

// The input object's id, fixed in the room's description.
constexpr double kInputObject = 100401;

// The input object (instance 1): the globals of a game that has just started, and the world's pull (the
// room's gravity) that bodies weigh themselves with.
KIT_EVENT(InputObject) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_terrain_test_1_PreCreate");
    TestRoom_FreshGameGlobals(K);
}

// The worm (instance 3): steered by the room's input object.
KIT_EVENT(Worm) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_terrain_test_3_PreCreate");
    K.SetSelf(v_controller, kInputObject);
}
} // namespace

const kit::RoutineList& room_terrain_test_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_RoomCC_room_terrain_test_1_PreCreate", InputObject),
        kit::EventRoutine("kwl_RoomCC_room_terrain_test_3_PreCreate", Worm),
    };
    static const kit::RoutineList list{"room_terrain_test", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
