// Object oMusicManager: layered music. A MusicTrack is a set of sounds (its parts) that start, loop and
// stay aligned together, each with its own gain. The manager owns the current track, sets the parts'
// gains every frame from what the worms do (digging, moving fast, stiffened), and switches between the
// background track the music areas ask for and the override tracks that triggers start.
#include <Game_Assets.h>
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;
namespace object = asset::object;

// Runs one current music track from a per-frame loop. Between frames, set_background_track records
// a wish and override_music switches at once; EndStep then starts, mixes, aligns or swaps the
// current track and wipes the background wish, so it has to be made again each frame. A track
// keeps three arrays that share one index: track_parts holds the sounds, track_playing the running
// instances and parts_gain the wanted gains. Fading out leaves the sounds running silently, and
// faded_out tells such a track from one that is meant to be heard.
kit::Builtin b_audio_group_is_loaded{"audio_group_is_loaded"}, b_audio_is_playing{"audio_is_playing"},
    b_audio_sound_get_gain{"audio_sound_get_gain"},
    b_audio_sound_set_track_position{"audio_sound_set_track_position"},
    b_audio_sound_get_track_position{"audio_sound_get_track_position"},
    b_audio_play_sound{"audio_play_sound"}, b_audio_sound_gain{"audio_sound_gain"},
    b_array_length{"array_length"}, b_array_create{"array_create"}, b_is_array{"is_array"},
    b_static_get{"static_get"}, b_abs{"abs"}, b_game_get_speed{"game_get_speed"};
kit::Var v_track_parts{"track_parts"}, v_track_playing{"track_playing"}, v_parts_gain{"parts_gain"},
    v_loops{"loops"}, v_sync_threshold{"sync_threshold"}, v_faded_out{"faded_out"}, v_play{"play"},
    v_set_parts_gain{"set_parts_gain"}, v_is_playing{"is_playing"}, v_sync{"sync"}, v_fade_out{"fade_out"},
    v_MusicTrack{"MusicTrack"}, v_last_synced_time{"last_synced_time"}, v_current_track{"current_track"},
    v_background_track{"background_track"}, v_background_crossfade_time{"background_crossfade_time"},
    v_background_fade_out_time{"background_fade_out_time"}, v_override_track{"override_track"},
    v_override_music{"override_music"}, v_background_tracks_list{"background_tracks_list"},
    v_background_music_priority{"background_music_priority"}, v_set_background_track{"set_background_track"},
    v_current_intensity{"current_intensity"}, v_current_time{"current_time"}, v_digging{"digging"},
    v_phy_speed{"phy_speed"}, v_stiff{"stiff"}, v_time_lerp{"time_lerp"};

// The music's audio group.
constexpr int kMusicGroup = 1;

int32_t Length(kit::Scope& K, const Val& a) {
    return K.Call(b_array_length, a).Int();
}
// Tracks compare by identity; -4 only equals -4.
bool Same(const Val& a, const Val& b) {
    // An object against a non-object compares a pointer with null, so the two are unequal and the
    // value comparison is not reached.
    if (a.AsObject() || b.AsObject()) return a.AsObject() == b.AsObject();
    return a == b;
}

KIT_ROUTINE(play) {
    KIT_BEGIN("kwl_Script_play@anon@389@MusicTrack@kwl_Object_oMusicManager_Create_0", 1);
    K.Default(0, 0);
    const Val fade = K.Arg(0);
    // Until the group is loaded nothing changes, so the track still counts as not playing and
    // EndStep asks again for a background track.
    if (!K.Call(b_audio_group_is_loaded, kMusicGroup).Truth()) return K.Return();
    const Val parts = K.Self(v_track_parts);
    for (int32_t i = 0; i < Length(K, parts); ++i) {
        Val playing = K.Self(v_track_playing);
        Val p = K.Element(playing, i);
        if (K.Call(b_audio_is_playing, p).Truth()) {
            // A part that has faded to silence starts over, while one still audible goes on from
            // where it is. Silent parts that are rewound while part 0 runs on are lined up again
            // by the sync at the end.
            if (K.Call(b_audio_sound_get_gain, p) <= Val(0)) K.Call(b_audio_sound_set_track_position, p, 0);
        } else {
            p = K.Call(b_audio_play_sound, K.Element(parts, i), 1, K.Self(v_loops));
            K.SetElement(playing, i, p);
            K.SetSelf(v_track_playing, playing);
            // The sound is silenced at once, so that the fade below rises from 0.
            K.Call(b_audio_sound_gain, p, 0, 0);
        }
        K.Call(b_audio_sound_gain, p, K.Element(K.Self(v_parts_gain), i), fade);
    }
    // Cleared before the sync, which asks is_playing and would return at once while faded_out is
    // set.
    K.SetSelf(v_faded_out, Val::Bool(false));
    K.CallSelf(v_sync);
    return K.Return();
}

// Part 0 stands for the whole track. A track that is fading out counts as not playing even while
// it can still be heard, so EndStep can bring it back with play.
KIT_ROUTINE(is_playing) {
    KIT_BEGIN("kwl_Script_is_playing@anon@1357@MusicTrack@kwl_Object_oMusicManager_Create_0", 0);
    const bool on = K.Call(b_audio_is_playing, K.Element(K.Self(v_track_playing), 0)).Truth() &&
                    !K.Self(v_faded_out).Truth();
    return K.Return(Val::Bool(on));
}

// Just stores the gains for a later play when the track is not playing; otherwise it fades the
// parts whose gain has changed.
KIT_ROUTINE(set_parts_gain) {
    KIT_BEGIN("kwl_Script_set_parts_gain@anon@989@MusicTrack@kwl_Object_oMusicManager_Create_0", 2);
    K.Default(1, 0.5);
    const Val gains = K.Arg(0), fade = K.Arg(1);
    if (!K.CallSelf(v_is_playing).Truth()) {
        K.SetSelf(v_parts_gain, gains);
        return K.Return();
    }
    const Val playing = K.Self(v_track_playing);
    for (int32_t i = 0; i < Length(K, playing); ++i) {
        const Val g = K.Element(gains, i);
        Val current = K.Self(v_parts_gain);
        // EndStep calls this every frame the track plays, with a 2000 ms fade; sending an
        // unchanged gain again would restart that fade each time. The loop follows the track's own
        // parts, so a one-part track given four gains uses just the first.
        if (g != K.Element(current, i)) {
            K.SetElement(current, i, g);
            K.SetSelf(v_parts_gain, current);
            K.Call(b_audio_sound_gain, K.Element(playing, i), g, fade);
        }
    }
    return K.Return();
}

KIT_ROUTINE(sync) {
    KIT_BEGIN("kwl_Script_sync@anon@1469@MusicTrack@kwl_Object_oMusicManager_Create_0", 0);
    if (!K.CallSelf(v_is_playing).Truth()) return K.Return();
    const Val playing = K.Self(v_track_playing);
    const Val t = K.Call(b_audio_sound_get_track_position, K.Element(playing, 0));
    for (int32_t i = 1; i < Length(K, playing); ++i) {
        const Val p = K.Element(playing, i);
        // Part 0 sets the time. With it at 12.00 seconds and a threshold of 0.05, a part at 12.08
        // is moved, while one at 12.03 is left alone and plays on without a jump.
        if (K.Call(b_abs, K.Call(b_audio_sound_get_track_position, p) - t) > K.Self(v_sync_threshold))
            K.Call(b_audio_sound_set_track_position, p, t);
    }
    return K.Return();
}

KIT_ROUTINE(fade_out) {
    KIT_BEGIN("kwl_Script_fade_out@anon@1952@MusicTrack@kwl_Object_oMusicManager_Create_0", 1);
    K.Default(0, 0.5);
    const Val fade = K.Arg(0);
    // From here on is_playing is false, though the sounds are turned down and not stopped; a later
    // play finds those still running and reuses them.
    K.SetSelf(v_faded_out, Val::Bool(true));
    const Val playing = K.Self(v_track_playing);
    for (int32_t i = 0; i < Length(K, playing); ++i) {
        const Val p = K.Element(playing, i);
        if (K.Call(b_audio_is_playing, p).Truth()) K.Call(b_audio_sound_gain, p, 0, fade);
    }
    return K.Return();
}

uint32_t s_methodsMade = 0; // the load whose statics hold the methods

KIT_ROUTINE(MusicTrack) {
    KIT_BEGIN("kwl_Script_MusicTrack@kwl_Object_oMusicManager_Create_0", 2);
    K.Default(1, Val::Bool(true));
    // `new` has already made the constructor's statics this track's prototype (the constructor is an
    // object's method, not a script file's, so it is reached through its method value, not by name).
    // The methods go there once per loaded data file; without statics the track carries its own.
    const Val prototype = K.Call(b_static_get, K.SelfValue());
    ZPObjectBase* statics = prototype.AsObject();
    if (!statics || s_methodsMade != kit::LoadNumber()) {
        ZPObjectBase* home = statics ? statics : K.SelfObj();
        // Made without an owner, unlike the manager's own methods in Create: a copy on the
        // prototype is shared by the tracks and must act on the one it is called on.
        kit::Scope::SetMember(home, v_play, kit::Scope::Method(play));
        kit::Scope::SetMember(home, v_set_parts_gain, kit::Scope::Method(set_parts_gain));
        kit::Scope::SetMember(home, v_is_playing, kit::Scope::Method(is_playing));
        kit::Scope::SetMember(home, v_sync, kit::Scope::Method(sync));
        kit::Scope::SetMember(home, v_fade_out, kit::Scope::Method(fade_out));
        if (statics) s_methodsMade = kit::LoadNumber();
    }
    const Val parts = K.Arg(0);
    K.SetSelf(v_track_parts, parts);
    const int32_t n = K.Call(b_is_array, parts).Truth() ? Length(K, parts) : 0;
    // -4 marks a part that has not been started yet.
    K.SetSelf(v_track_playing, K.Call(b_array_create, n, -4));
    Val gains = K.Call(b_array_create, n, 0);
    // Just the first part is heard until other gains are set: four parts begin at 1, 0, 0, 0.
    K.SetElement(gains, 0, 1);
    K.SetSelf(v_parts_gain, gains);
    K.SetSelf(v_loops, K.Arg(1));
    K.SetSelf(v_sync_threshold, 0.05);
    K.SetSelf(v_faded_out, Val::Bool(false));
    return K.Return();
}

KIT_ROUTINE(override_music) {
    KIT_BEGIN("kwl_Script_override_music@kwl_Object_oMusicManager_Create_0", 2);
    K.Default(1, 0.25);
    const Val track = K.Arg(0), fade = K.Arg(1);
    if (!Same(K.Self(v_current_track), Val(-4))) K.CallMethod(K.Self(v_current_track), v_fade_out, fade);
    // Being current and override at once keeps EndStep from swapping the track for a background
    // one until it has stopped.
    K.SetSelf(v_override_track, track);
    K.SetSelf(v_current_track, track);
    K.CallMethod(K.Self(v_current_track), v_play, fade);
    return K.Return();
}

KIT_ROUTINE(set_background_track) {
    KIT_BEGIN("kwl_Script_set_background_track@kwl_Object_oMusicManager_Create_0", 2);
    const Val index = K.Arg(0), priority = K.Arg(1);
    // Within a frame the highest priority wins, and among equals the last caller. After a call
    // with priority 2, one with priority 1 is ignored. An index outside the list asks for silence
    // and still claims its priority.
    if (K.Self(v_background_music_priority) <= priority) {
        const Val list = K.Self(v_background_tracks_list);
        if (index >= Val(0) && index < Val(Length(K, list)))
            K.SetSelf(v_background_track, K.Element(list, index));
        else
            K.SetSelf(v_background_track, -4);
        K.SetSelf(v_background_music_priority, priority);
    }
    return K.Return();
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oMusicManager_Create_0");
    // Set before the track list, which is built through it.
    K.SetSelf(v_MusicTrack, kit::Scope::Method(MusicTrack));
    K.SetSelf(v_last_synced_time, 0);
    K.SetSelf(v_current_track, -4);
    K.SetSelf(v_background_track, -4);
    K.SetSelf(v_background_crossfade_time, 2000);
    K.SetSelf(v_background_fade_out_time, 10000);
    K.SetSelf(v_override_track, -4);
    K.SetSelf(v_override_music, kit::Scope::Method(override_music, K.SelfObj()));
    const Val ctor = K.Self(v_MusicTrack);
    // The index given to set_background_track counts these tracks from 0, so their order matters.
    // In tracks of four, the order of the sounds has to match the gains in EndStep: constant, not
    // digging, digging, intense.
    K.SetSelf(v_background_tracks_list,
              K.Array(K.NewFrom(ctor, K.Array(66, 67, 65, 64)), K.NewFrom(ctor, K.Array(70, 71, 69, 68)),
                      K.NewFrom(ctor, K.Array(74, 75, 73, 72)), K.NewFrom(ctor, K.Array(62)),
                      K.NewFrom(ctor, K.Array(57)), K.NewFrom(ctor, K.Array(64, 68, 68, 72))));
    K.SetSelf(v_background_music_priority, 0);
    K.SetSelf(v_set_background_track, kit::Scope::Method(set_background_track, K.SelfObj()));
    K.SetSelf(v_current_intensity, 0);
}

KIT_EVENT(EndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oMusicManager_Step_2");
    const Val none = -4;
    Val current = K.Self(v_current_track);
    if (!Same(current, none)) {
        // An override that has ended gives up its place, so the background can return on a later
        // frame. A background track that is not playing is started, with play's default fade of 0.
        if (!K.CallMethod(current, v_is_playing).Truth()) {
            if (Same(current, K.Self(v_override_track)))
                K.SetSelf(v_current_track, none);
            else
                K.CallMethod(current, v_play);
        } else {
            // Both become 1 when one head digs and another does not, and both stay 0 with no head
            // in the room.
            Val digging_seen = 0, not_digging_seen = 0;
            bool intense_seen = false;
            const Val fps = K.Call(b_game_get_speed, 0);
            for (kit::With with(K, object::oWormHeadSegment); with.Next();) {
                if (K.Self(v_digging).Truth())
                    digging_seen = 1;
                else
                    not_digging_seen = 1;
                // Speed per step times steps per second: at 60 steps, 6 pixels a step make 360 and
                // count, 5 make 300 and do not.
                if (K.Self(v_phy_speed) * fps > Val(350)) intense_seen = true;
            }
            for (kit::With with(K, object::oWorm); with.Next();)
                if (K.Self(v_stiff).Truth()) intense_seen = true;
            const Val lerp = K.Global(v_time_lerp);
            // The rate up is ten times the rate down, so the intense layer comes in soon and
            // lingers after the action stops.
            if (intense_seen)
                K.SetSelf(v_current_intensity, K.CallValue(lerp, K.Self(v_current_intensity), 1, 0.05));
            else
                K.SetSelf(v_current_intensity, K.CallValue(lerp, K.Self(v_current_intensity), 0, 0.005));
            // The smooth intensity becomes a plain 0 or 1, so this gain changes just when 0.5 is
            // crossed, and set_parts_gain does the fading.
            const Val high = K.Self(v_current_intensity) > Val(0.5) ? Val(1) : Val(0);
            K.CallMethod(current, v_set_parts_gain, K.Array(1, not_digging_seen, digging_seen, high), 2000);
            const Val now = K.BuiltinGlobal(v_current_time);
            // Times are in milliseconds: after a sync at 10000, the next one comes once now is
            // past 10500.
            if (K.Self(v_last_synced_time) + Val(500) < now) {
                K.SetSelf(v_last_synced_time, now);
                K.CallMethod(current, v_sync);
            }
            const Val background = K.Self(v_background_track);
            // An override is left alone here. Another background track is crossfaded in over 2000
            // ms, while no wish at all fades the music to silence over 10000 ms.
            if (!Same(current, K.Self(v_override_track)) && !Same(current, background)) {
                if (!Same(background, none)) {
                    K.CallMethod(current, v_fade_out, K.Self(v_background_crossfade_time));
                    K.SetSelf(v_current_track, background);
                    K.CallMethod(background, v_play, K.Self(v_background_crossfade_time));
                } else {
                    K.CallMethod(current, v_fade_out, K.Self(v_background_fade_out_time));
                    K.SetSelf(v_current_track, none);
                }
            }
        }
    } else if (!Same(K.Self(v_background_track), none)) {
        // The track becomes current without a sound; EndStep finds it not playing on the next
        // frame and starts it.
        K.SetSelf(v_current_track, K.Self(v_background_track));
    }
    // Wiped after use, so a frame in which nobody asks counts as a wish for silence.
    K.SetSelf(v_background_track, none);
    K.SetSelf(v_background_music_priority, 0);
}
} // namespace

const kit::RoutineList& oMusicManager_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oMusicManager_Create_0", Create),
        kit::EventRoutine("kwl_Object_oMusicManager_Step_2", EndStep),
        kit::ScriptRoutine("kwl_Script_MusicTrack@kwl_Object_oMusicManager_Create_0", MusicTrack, true),
        kit::ScriptRoutine("kwl_Script_play@anon@389@MusicTrack@kwl_Object_oMusicManager_Create_0", play),
        kit::ScriptRoutine("kwl_Script_set_parts_gain@anon@989@MusicTrack@kwl_Object_oMusicManager_Create_0",
                           set_parts_gain),
        kit::ScriptRoutine("kwl_Script_is_playing@anon@1357@MusicTrack@kwl_Object_oMusicManager_Create_0",
                           is_playing),
        kit::ScriptRoutine("kwl_Script_sync@anon@1469@MusicTrack@kwl_Object_oMusicManager_Create_0", sync),
        kit::ScriptRoutine("kwl_Script_fade_out@anon@1952@MusicTrack@kwl_Object_oMusicManager_Create_0",
                           fade_out),
        kit::ScriptRoutine("kwl_Script_override_music@kwl_Object_oMusicManager_Create_0", override_music),
        kit::ScriptRoutine("kwl_Script_set_background_track@kwl_Object_oMusicManager_Create_0",
                           set_background_track),
    };
    static const kit::RoutineList list{"oMusicManager", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
