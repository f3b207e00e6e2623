// The creation code of the camera's test room. Like the worm's test room it stands alone, without the
// game manager: its input object's code sets the shared globals as a fresh game leaves them and loads
// the music's audio group (the game manager's job in the game's own rooms), and its worm takes that
// input object as its controller.
#include "Scripts/Scripts_Table.h"

namespace {
kit::Builtin b_audio_group_load{"audio_group_load"};
kit::Var v_controller{"controller"};

// The input object's id, fixed in the room's description.
constexpr double kInputObject = 100500;
// The music's audio group.
constexpr int kMusicGroup = 1;

KIT_EVENT(InputObject) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_camera_test_0_PreCreate");
    TestRoom_FreshGameGlobals(K);
    K.Call(b_audio_group_load, kMusicGroup);
}

KIT_EVENT(Worm) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_camera_test_1_PreCreate");
    K.SetSelf(v_controller, kInputObject);
}
} // namespace

const kit::RoutineList& room_camera_test_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_RoomCC_room_camera_test_0_PreCreate", InputObject),
        kit::EventRoutine("kwl_RoomCC_room_camera_test_1_PreCreate", Worm),
    };
    static const kit::RoutineList list{"room_camera_test", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
