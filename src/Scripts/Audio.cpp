// Script file Audio: a sound played at a point of the room, with distance falloff, a random pitch
// spread and a gain.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_audio_play_sound_at{"audio_play_sound_at"}, b_audio_sound_pitch{"audio_sound_pitch"},
    b_audio_sound_gain{"audio_sound_gain"}, b_random_range{"random_range"};
kit::Var v_do_sound_at{"do_sound_at"};

KIT_ROUTINE(do_sound_at) {
    KIT_BEGIN("kwl_Script_do_sound_at", 8);
    // Slot 3 is the gain, slot 4 the pitch spread and slot 5 the falloff distance; slots 6 and 7
    // go straight to the play call as its loop flag and priority.
    K.Default(3, 1);
    K.Default(4, 0.1);
    K.Default(5, 500);
    K.Default(6, Val::Bool(false));
    K.Default(7, 10);
    Val falloff = K.Arg(5), spread = K.Arg(4), gain = K.Arg(3);
    // The maximum distance is twice the reference distance, so the default 500 gives 500 and 1000.
    // The source sits at depth 0.
    Val s = K.Call(b_audio_play_sound_at, K.Arg(0), K.Arg(1), K.Arg(2), 0, falloff, falloff * Val(2), 1,
                   K.Arg(6), K.Arg(7));
    // A spread of 0.1 picks a pitch between 0.9 and 1.1; zero or less leaves the pitch alone.
    if (spread > Val(0))
        K.Call(b_audio_sound_pitch, s, K.Call(b_random_range, Val(1) - spread, Val(1) + spread));
    // The last 0 is the fade time: the gain applies at once.
    if (gain != Val(1)) K.Call(b_audio_sound_gain, s, gain, 0);
    return K.Return(s);
}

KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_Audio", 0);
    K.SetSelf(v_do_sound_at, kit::Scope::Method(do_sound_at, K.SelfObj()));
    return K.Return();
}
} // namespace

const kit::RoutineList& Audio_Routines() {
    static const kit::Routine routines[] = {
        kit::ScriptRoutine("kwl_GlobalScript_Audio", init),
        kit::ScriptRoutine("kwl_Script_do_sound_at", do_sound_at),
    };
    static const kit::RoutineList list{"Audio", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
