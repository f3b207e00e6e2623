// Object oMusicOverrideTrigger: when a worm's head enters it, the music manager plays its sound once in
// place of the music; then it is gone, or re-arms once no head is inside.
#include <Game_Assets.h>
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;
namespace object = asset::object;

// Polls for a worm's head each step and, on contact, builds a new track through the music manager
// and hands it over as an override. PreCreate sets the defaults, and the sound and fade time are
// read when the trigger fires. The triggered flag keeps a head that stays inside from starting the
// sound again.
kit::Builtin b_event_inherited{"event_inherited"}, b_place_meeting{"place_meeting"},
    b_instance_destroy{"instance_destroy"};
kit::Var v_track{"track"}, v_fade_time{"fade_time"}, v_trigger_once{"trigger_once"}, v_triggered{"triggered"},
    v_x{"x"}, v_y{"y"}, v_id{"id"}, v_MusicTrack{"MusicTrack"}, v_override_music{"override_music"};

// The sound an override plays by default.
constexpr int kOverrideSound = 52;

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oMusicOverrideTrigger_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_track, kOverrideSound);
    K.SetSelf(v_fade_time, 250);
    K.SetSelf(v_trigger_once, Val::Bool(true));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oMusicOverrideTrigger_Create_0");
    K.SetSelf(v_triggered, Val::Bool(false));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oMusicOverrideTrigger_Step_0");
    // With no head inside the flag is cleared, which lets a trigger that was not destroyed fire on
    // the next entry.
    if (!K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), object::oWormHeadSegment).Truth()) {
        K.SetSelf(v_triggered, Val::Bool(false));
        return;
    }
    if (K.Self(v_triggered).Truth()) return;
    for (kit::With with(K, object::oMusicManager); with.Next();) {
        // Inside the With, Self is the manager, so the trigger's values have to be read through
        // the other instance.
        const Val trigger = Val::Object(SelfObject(K.OtherRef()));
        // False turns looping off: the sound ends by itself, and the manager can then go back to
        // the background music.
        const Val t = K.NewFrom(K.Self(v_MusicTrack), K.Array(K.Get(trigger, v_track)), Val::Bool(false));
        K.CallSelf(v_override_music, t, K.Get(trigger, v_fade_time));
    }
    if (K.Self(v_trigger_once).Truth())
        K.Call(b_instance_destroy, K.Self(v_id));
    else
        K.SetSelf(v_triggered, Val::Bool(true));
}
} // namespace

const kit::RoutineList& oMusicOverrideTrigger_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oMusicOverrideTrigger_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oMusicOverrideTrigger_Create_0", Create),
        kit::EventRoutine("kwl_Object_oMusicOverrideTrigger_Step_0", Step),
    };
    static const kit::RoutineList list{"oMusicOverrideTrigger", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
