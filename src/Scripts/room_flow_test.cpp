// The creation code of the game flow's test rooms: the start room's game manager moves on to the flow
// room instead of the game world, and the flow room's game mode starts its players at the left.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
kit::Var v_room_default{"room_default"}, v_default_spawn_x{"default_spawn_x"},
    v_default_spawn_y{"default_spawn_y"};

// The game manager (instance 0 of room_flow_start).
KIT_EVENT(GameManager) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_flow_start_0_PreCreate");
    K.SetSelf(v_room_default, asset::room::room_flow_test);
}

// The game mode (instance 0 of room_flow_test).
KIT_EVENT(GameMode) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_flow_test_0_PreCreate");
    K.SetSelf(v_default_spawn_x, 400);
    K.SetSelf(v_default_spawn_y, 560);
}
} // namespace

const kit::RoutineList& room_flow_test_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_RoomCC_room_flow_start_0_PreCreate", GameManager),
        kit::EventRoutine("kwl_RoomCC_room_flow_test_0_PreCreate", GameMode),
    };
    static const kit::RoutineList list{"room_flow_test", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
