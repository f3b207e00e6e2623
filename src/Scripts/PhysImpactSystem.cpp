// Script file PhysImpactSystem: the knock a physics body makes when it hits something, chosen by the
// pair of materials that met, louder for harder impacts, at most once per 200 ms.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_abs{"abs"}, b_max{"max"}, b_min{"min"}, b_audio_is_playing{"audio_is_playing"};
kit::Script s_PhysImpactSystem{"kwl_Script_PhysImpactSystem"};
kit::Var v_material{"material"}, v_last_speed{"last_speed"}, v_slowest_impact_sound{"slowest_impact_sound"},
    v_fastest_impact_sound{"fastest_impact_sound"}, v_current_sound{"current_sound"},
    v_current_volume{"current_volume"}, v_last_impact_time{"last_impact_time"},
    v_min_time_between_impacts{"min_time_between_impacts"}, v_impact_sounds{"impact_sounds"},
    v_update{"update"}, v_check_impact{"check_impact"}, v_play_impact_sound{"play_impact_sound"},
    v_phy_speed{"phy_speed"}, v_current_time{"current_time"}, v_map_range{"map_range"},
    v_array_random{"array_random"}, v_array_combine{"array_combine"}, v_do_sound_at{"do_sound_at"},
    v_PhysImpactSystem{"PhysImpactSystem"};

// The call's other instance (the holder in its own events, the body hit in a Collision event).
Val OtherInstance(kit::Scope& K) {
    return Val::Object(SelfObject(K.OtherRef()));
}

KIT_ROUTINE(update) {
    // Self is the sound struct here, and the speed is that of the call's other instance.
    // check_impact measures against the value kept here, so it has to be refreshed regularly or a
    // gradual change of speed adds up to an impact.
    KIT_BEGIN("kwl_Script_update@anon@1401@PhysImpactSystem@PhysImpactSystem", 0);
    K.SetSelf(v_last_speed, K.Get(OtherInstance(K), v_phy_speed));
    return K.Return();
}

KIT_ROUTINE(play_impact_sound) {
    KIT_BEGIN("kwl_Script_play_impact_sound@anon@1985@PhysImpactSystem@PhysImpactSystem", 4);
    Val volume = K.Arg(0), x = K.Arg(1), y = K.Arg(2), theirs = K.Arg(3);
    // The struct of the other body may be missing; without its material there is no pair to look
    // up, so nothing plays.
    if (theirs.IsUndefined()) return K.Return();
    // A louder sound that is still playing keeps its place: with 0.6 playing, a hit of 0.4 is
    // dropped, while one of 0.6 goes ahead.
    if (K.Call(b_audio_is_playing, K.Self(v_current_sound)).Truth() && K.Self(v_current_volume) > volume)
        return K.Return();
    Val m1 = K.Self(v_material), m2 = K.Get(theirs, v_material);
    // The table is triangular, so the larger material goes first: 2 against 5 and 5 against 2 both
    // read [5][2].
    Val list = K.Element(K.Element(K.Self(v_impact_sounds), K.Call(b_max, m1, m2)), K.Call(b_min, m1, m2));
    Val s = K.CallValue(K.Global(v_array_random), list);
    if (!s.IsUndefined()) {
        // The last argument grows with the volume: 0.1 gives 140 and 1 gives 500.
        K.SetSelf(v_current_sound,
                  K.CallValue(K.Global(v_do_sound_at), s, x, y, volume, Val(), Val(100) + Val(400) * volume));
        K.SetSelf(v_current_volume, volume);
    }
    return K.Return(K.Self(v_current_sound));
}

KIT_ROUTINE(check_impact) {
    KIT_BEGIN("kwl_Script_check_impact@anon@1479@PhysImpactSystem@PhysImpactSystem", 3);
    Val now = K.BuiltinGlobal(v_current_time);
    // With the last impact at 1000, a call at 1199 returns 0 without measuring, and one at 1200
    // goes on.
    if (now < K.Self(v_last_impact_time) + K.Self(v_min_time_between_impacts)) return K.Return(Val(0));
    // Only the size of the change in speed counts: from 12 down to 4.5 gives 7.5, and so does the
    // way back up.
    Val impact = K.Call(b_abs, K.Get(OtherInstance(K), v_phy_speed) - K.Self(v_last_speed));
    if (impact >= K.Self(v_slowest_impact_sound)) {
        // The time is kept only for an impact that reaches the threshold, and before the sound is
        // chosen, so a pair with an empty list also starts the 200 ms wait.
        K.SetSelf(v_last_impact_time, now);
        Val volume = K.CallValue(K.Global(v_map_range), impact, K.Self(v_slowest_impact_sound),
                                 K.Self(v_fastest_impact_sound), 0.1, 1, Val::Bool(true));
        K.CallSelf(v_play_impact_sound, volume, K.Arg(0), K.Arg(1), K.Arg(2));
    }
    return K.Return(impact);
}

// The sound lists by material pair: row a holds a + 1 lists, [a][b] for b <= a.
Val ImpactSounds(kit::Scope& K) {
    // Each call builds a new array, so no two cells of the table share one.
    auto a = [&K] { return K.Array(15, 16, 17); };
    auto b = [&K] { return K.Array(38, 39, 40, 41); };
    auto c = [&K] { return K.Array(1, 23, 24, 25, 26, 27); };
    auto d = [&K] { return K.Array(31, 32, 33, 34, 35, 36, 37); };
    auto e = [&K] { return K.Array(); };
    Val cd = K.CallValue(K.Global(v_array_combine), c(), d());
    // Column 0 is empty in every row, so material 0 makes no sound with anything. The combined
    // list is used only at [6][3]. A further material needs a row 7 with eight lists.
    return K.Array(K.Array(e()), K.Array(e(), a()), K.Array(e(), a(), b()), K.Array(e(), c(), c(), c()),
                   K.Array(e(), e(), c(), c(), e()), K.Array(e(), c(), c(), c(), c(), e()),
                   K.Array(e(), d(), d(), cd, d(), d(), d()));
}

uint32_t s_methodsMade = 0; // the load whose statics hold the methods

KIT_ROUTINE(PhysImpactSystem) {
    KIT_BEGIN("kwl_Script_PhysImpactSystem", 1);
    // A missing material becomes 0 in the argument itself, where the assignment to material below
    // reads it.
    if (Val(K.Arg(0)).IsUndefined()) {
        Val zero = 0;
        AssignValue(&K.Arg(0), &zero);
    }
    ZPObjectBase* statics = nullptr;
    K.ConstructorStart(s_PhysImpactSystem, s_methodsMade, [&statics](ZPObjectBase* s) { statics = s; });
    // statics stays null unless the callback ran. The table and the methods are stored on the
    // statics and not in each struct.
    if (statics) {
        kit::Scope::SetMember(statics, v_impact_sounds, ImpactSounds(K));
        kit::Scope::SetMember(statics, v_update, kit::Scope::Method(update));
        kit::Scope::SetMember(statics, v_check_impact, kit::Scope::Method(check_impact));
        kit::Scope::SetMember(statics, v_play_impact_sound, kit::Scope::Method(play_impact_sound));
    }
    K.SetSelf(v_material, K.Arg(0));
    // Starting from the current speed keeps the first check from taking the whole speed for an
    // impact.
    K.SetSelf(v_last_speed, K.Get(OtherInstance(K), v_phy_speed));
    K.SetSelf(v_slowest_impact_sound, 3);
    K.SetSelf(v_fastest_impact_sound, 10);
    K.SetSelf(v_current_sound, -4);
    K.SetSelf(v_current_volume, 0);
    // With 0 here, only checks made while current_time is below 200 are held back at first.
    K.SetSelf(v_last_impact_time, 0);
    K.SetSelf(v_min_time_between_impacts, 200);
    return K.Return();
}

KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_PhysImpactSystem", 0);
    K.SetSelf(v_PhysImpactSystem, kit::Scope::Method(PhysImpactSystem));
    return K.Return();
}
} // namespace

const kit::RoutineList& PhysImpactSystem_Routines() {
    static const kit::Routine routines[] = {
        kit::ScriptRoutine("kwl_GlobalScript_PhysImpactSystem", init),
        kit::ScriptRoutine("kwl_Script_PhysImpactSystem", PhysImpactSystem, true),
        kit::ScriptRoutine("kwl_Script_update@anon@1401@PhysImpactSystem@PhysImpactSystem", update),
        kit::ScriptRoutine("kwl_Script_check_impact@anon@1479@PhysImpactSystem@PhysImpactSystem",
                           check_impact),
        kit::ScriptRoutine("kwl_Script_play_impact_sound@anon@1985@PhysImpactSystem@PhysImpactSystem",
                           play_impact_sound),
    };
    static const kit::RoutineList list{"PhysImpactSystem", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
