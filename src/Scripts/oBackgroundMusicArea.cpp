// Object oBackgroundMusicArea: while any worm segment overlaps it, asks the music manager for one of its
// background tracks at a priority, every step.
#include <Game_Assets.h>
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;
namespace object = asset::object;

kit::Builtin b_event_inherited{"event_inherited"}, b_place_meeting{"place_meeting"};
kit::Var v_background_track_index{"background_track_index"}, v_priority{"priority"}, v_x{"x"}, v_y{"y"},
    v_set_background_track{"set_background_track"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oBackgroundMusicArea_PreCreate_0");
    K.Call(b_event_inherited);
    // Track 0 at priority 1 holds unless a later step of the instance's creation writes other
    // values.
    K.SetSelf(v_background_track_index, 0);
    K.SetSelf(v_priority, 1);
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oBackgroundMusicArea_Step_0");
    // The test is made afresh each step and nothing is remembered, so the requests stop in the
    // first step without an overlap.
    if (!K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), object::oWormSegment).Truth()) return;
    // Inside the loop self is the music manager and other is the area, so the track and priority
    // are read through other; K.Self would look them up on the manager. With no manager in the
    // room nothing is asked.
    for (kit::With with(K, object::oMusicManager); with.Next();) {
        const Val area = Val::Object(SelfObject(K.OtherRef()));
        K.CallSelf(v_set_background_track, K.Get(area, v_background_track_index), K.Get(area, v_priority));
    }
}
} // namespace

const kit::RoutineList& oBackgroundMusicArea_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oBackgroundMusicArea_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oBackgroundMusicArea_Step_0", Step),
    };
    static const kit::RoutineList list{"oBackgroundMusicArea", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
