// The audio builtins for playback, sounds and global settings, and the registration of every audio
// builtin in its fixed order.
#include "Files/Function/Function_Sound.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/Audio_Interface.h"
#include <cmath>
#include <limits>

// Turns script calls into calls on the audio engine: a builtin reads its arguments from args,
// hands them to an Audio_ function and, where it has an answer, writes it into result. The play
// builtins each fill an AudioPlayParams in their own way and all end in PlayResult, which starts
// the sound. RegisterSoundFunctions walks one table that also lists the builtins declared in the
// header, then connects audio to the frame and event hooks. The state kept here is the previously
// installed delivery hook and a re-entry flag, both used by DeliverAsync.
void SoundResultInt32(RValue& result, int32_t value) {
    result.flags = 0;
    result.kind = KIND_INT32;
    // Clears the full 64-bit payload before v32 is written. Where the two share storage, the
    // reverse order would wipe the value, and leaving this out would keep stale upper bits.
    // Nothing that result held before is freed here.
    result.v64 = 0;
    result.v32 = value;
}

namespace {

// Gives the existence test the plain function form in which SoundArg passes it to ArgRefIndex as a
// callback.
bool SoundExists(int32_t id) {
    return Audio_Exists(id);
}

// A sound argument: checked ones are refused (with the reference error) unless they name a sound;
// while audio is off nothing names a sound, so nothing is checked.
int32_t SoundArg(RValue* args, int i, bool checked) {
    // The fifth argument switches the existence test off: checked with audio on gives false, so
    // the test runs; unchecked, or audio off, gives true and the id passes through untested.
    return ArgRefIndex(args, i, kRefSound, SoundExists, !checked || g_AudioOff, false);
}

// Reads the optional gain, offset, pitch and listener mask that follow `fixed` arguments, when
// there are 1 to 4 of them; undefined keeps the default.
void ReadOptional(AudioPlayParams& p, int argc, RValue* args, int fixed) {
    // For audio_play_sound, fixed is 3, so a call with 5 arguments has extra = 2: gain and offset
    // are read, while pitch and listener mask keep their defaults.
    const int extra = argc - fixed;
    // With more than four extras the whole optional block is ignored, not just the surplus: 8
    // arguments with fixed = 3 give extra = 5, and no optional value is applied.
    if (extra < 1 || extra > 4) return;
    // The k < extra test has to come first, because args[fixed + k] lies past the passed arguments
    // when it fails.
    auto given = [&](int k) { return k < extra && args[fixed + k].Kind() != KIND_UNDEFINED; };
    // Negative values become 0. With 0.0f as the first operand of std::max, a NaN also yields 0,
    // because the comparison 0 < NaN is false and the first operand is returned.
    auto nonNegative = [&](int k) { return std::max(0.0f, ArgFloat(args, fixed + k)); };
    if (given(0)) p.gain = nonNegative(0);
    if (given(1)) p.offset = nonNegative(1);
    if (given(2)) p.pitch = nonNegative(2);
    // Replaces the mask outright instead of merging bits, so an explicit mask wins over one the
    // caller stored in p beforehand.
    if (given(3)) p.listenerMask = ArgUInt32(args, fixed + 3);
}

// Common last step of the play builtins: the value Audio_PlaySound returns goes back to the script
// as a real.
void PlayResult(RValue& result, const AudioPlayParams& p) {
    InitReal(&result, Audio_PlaySound(p));
}

SOUND_BUILTIN(F_AudioPlaySound) {
    // The table registers this builtin with a count of -1 because its argument count varies, so
    // the minimum is tested here before any element of args is read. On failure result is left
    // unwritten.
    if (argc < 3) {
        RaiseScriptError("audio_play_sound requires at least 3 arguments");
        return;
    }
    // p.kind stays at its default here; only the emitter and position variants change it.
    AudioPlayParams p;
    p.sound = SoundArg(args, 0, true);
    p.priority = ArgReal(args, 1);
    p.loop = ArgBool(args, 2);
    ReadOptional(p, argc, args, 3);
    PlayResult(result, p);
}

// The argument order differs from audio_play_sound: emitter, sound, loop, priority, with loop
// before priority. The optional values therefore start at index 4.
SOUND_BUILTIN(F_AudioPlaySoundOn) {
    if (argc < 4) {
        RaiseScriptError("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    AudioPlayParams p;
    // Kind 2 goes with p.emitter, as kind 1 goes with the position and falloff fields in
    // F_AudioPlaySoundAt.
    p.kind = 2;
    p.emitter = ArgInt32(args, 0);
    // Passes checked = false, so an id that names no sound raises no reference error here and
    // travels on to Audio_PlaySound.
    p.sound = SoundArg(args, 1, false);
    p.loop = ArgBool(args, 2);
    p.priority = ArgReal(args, 3);
    // Takes over the emitter's mask before ReadOptional runs, so a mask given by the script still
    // overrides it. The existence test guards the pointer from Audio_EmitterGet; for an unknown
    // emitter the default mask stays and the play request still goes ahead.
    if (Audio_EmitterExists(p.emitter)) p.listenerMask = Audio_EmitterGet(p.emitter)->listenerMask;
    ReadOptional(p, argc, args, 4);
    PlayResult(result, p);
}

// Nine arguments are fixed: sound, three coordinates, three falloff values, loop and priority.
// Gain, offset, pitch and mask may follow at indices 9 to 12.
SOUND_BUILTIN(F_AudioPlaySoundAt) {
    if (argc < 9) {
        RaiseScriptError("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    AudioPlayParams p;
    p.kind = 1;
    p.sound = SoundArg(args, 0, true);
    // Script numbers are read as doubles and narrowed to the float fields, so large coordinates
    // lose fine precision.
    p.x = static_cast<float>(ArgReal(args, 1));
    p.y = static_cast<float>(ArgReal(args, 2));
    p.z = static_cast<float>(ArgReal(args, 3));
    p.falloffRef = static_cast<float>(ArgReal(args, 4));
    p.falloffMax = static_cast<float>(ArgReal(args, 5));
    p.falloffFactor = static_cast<float>(ArgReal(args, 6));
    p.loop = ArgBool(args, 7);
    p.priority = ArgReal(args, 8);
    ReadOptional(p, argc, args, 9);
    PlayResult(result, p);
}

// A member of a struct when present (and not undefined): f(value).
template <class F> void WithMember(ZPObjectBase* object, const char* name, F f) {
    RValue v{};
    // Marks v as unset before the lookup, so that a kind still unset afterwards can be told apart
    // as "no such member".
    v.kind = KIND_UNSET;
    GetObjectProperty(object, &v, name);
    const uint32_t kind = v.Kind();
    // f receives a pointer to the local v, which is released right after, so a callback must
    // convert or copy what it needs and not keep the pointer.
    if (kind != KIND_UNSET && kind != KIND_UNDEFINED) f(&v);
    // Runs for an undefined member too, although f was skipped; only a value that was never set
    // has nothing to release.
    if (kind != KIND_UNSET) FreeValue(&v);
}

SOUND_BUILTIN(F_AudioPlaySoundExt) {
    // The order of the tests matters: argc guards args[0], and the kind is known to be a struct
    // before pObj is looked at as an object.
    if (argc < 1 || args[0].Kind() != KIND_STRUCT || !args[0].pObj) {
        RaiseScriptError("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    ZPObjectBase* s = args[0].pObj;
    // Every member is optional: one that is absent or undefined leaves the matching
    // AudioPlayParams default in place, the sound id included.
    AudioPlayParams p;
    WithMember(s, "sound", [&](const RValue* v) { p.sound = ValueToInt32(v); });
    WithMember(s, "priority", [&](const RValue* v) { p.priority = ValueToReal(v); });
    WithMember(s, "loop", [&](const RValue* v) { p.loop = ValueToBool(v); });
    WithMember(s, "gain", [&](const RValue* v) { p.gain = ValueToReal(v); });
    WithMember(s, "offset", [&](const RValue* v) { p.offset = ValueToReal(v); });
    WithMember(s, "pitch", [&](const RValue* v) { p.pitch = ValueToReal(v); });
    // Records that an emitter member was given, even if its id names no emitter. The position is
    // then not looked up at all, so p.kind cannot be switched from 2 to 1.
    bool onEmitter = false;
    WithMember(s, "emitter", [&](const RValue* v) {
        onEmitter = true;
        p.kind = 2;
        p.emitter = ValueToInt32(v);
        if (Audio_EmitterExists(p.emitter)) p.listenerMask = Audio_EmitterGet(p.emitter)->listenerMask;
    });
    if (!onEmitter) {
        WithMember(s, "position", [&](const RValue* v) {
            // A position that is not a struct is ignored without an error, and the sound plays
            // with the default kind.
            if (v->Kind() != KIND_STRUCT || !v->pObj) return;
            p.kind = 1;
            ZPObjectBase* at = v->pObj;
            // Reads one member of the nested struct into a float field. A missing one keeps its
            // default, so a position of only x and y leaves p.z and the falloff values alone.
            auto real = [&](const char* name, float& field) {
                WithMember(at, name, [&](const RValue* m) { field = static_cast<float>(ValueToReal(m)); });
            };
            real("x", p.x);
            real("y", p.y);
            real("z", p.z);
            real("falloff_ref", p.falloffRef);
            real("falloff_max", p.falloffMax);
            real("falloff_fac", p.falloffFactor);
        });
    }
    // Has to come after the emitter member, whose mask it overrides. The cast keeps the bit
    // pattern: -1 becomes 0xFFFFFFFF, with all 32 bits set.
    WithMember(s, "listener_mask",
               [&](const RValue* v) { p.listenerMask = static_cast<uint32_t>(ValueToInt32(v)); });
    PlayResult(result, p);
}

// Answers a constant 1 whatever state the engine is in; F_AudioSystemIsAvailable is the one that
// asks the engine.
SOUND_BUILTIN(F_AudioSystem) {
    SoundResultInt32(result, 1);
}
SOUND_BUILTIN(F_AudioFalloffSetModel) {
    Audio_SetFalloffModel(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioStopSound) {
    Audio_StopSound(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioPauseSound) {
    Audio_PauseSound(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioResumeSound) {
    Audio_ResumeSound(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioPauseAll) {
    Audio_PauseAll();
}
SOUND_BUILTIN(F_AudioResumeAll) {
    Audio_ResumeAll();
}
// The yes/no answer is written as the real 1 or 0, not as a boolean value;
// F_AudioSystemIsAvailable and F_AudioSoundGetLoop use the boolean kind instead.
SOUND_BUILTIN(F_AudioIsPlaying) {
    InitReal(&result, Audio_IsPlaying(ArgInt32(args, 0)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioIsPaused) {
    InitReal(&result, Audio_IsPaused(ArgInt32(args, 0)) ? 1 : 0);
}
// Passes no existence callback and turns checking off, so that an unknown id is answered with 0
// instead of a reference error.
SOUND_BUILTIN(F_AudioExists) {
    InitReal(&result, Audio_Exists(ArgRefIndex(args, 0, kRefSound, nullptr, true, true)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioSystemIsAvailable) {
    InitBoolValue(&result, Audio_IsAvailable() ? 1 : 0);
}
SOUND_BUILTIN(F_AudioSystemIsInitialised) {
    InitBoolValue(&result, 1);
}
// Playable here means only that the id exists: it is the same Audio_Exists test, reached through a
// plain integer argument.
SOUND_BUILTIN(F_AudioSoundIsPlayable) {
    InitReal(&result, Audio_Exists(ArgInt32(args, 0)) ? 1 : 0);
}
// Sets the gain of listener 0 only; F_AudioSetMasterGain takes the listener index from the script.
SOUND_BUILTIN(F_AudioMasterGain) {
    Audio_SetMasterGain(0, static_cast<float>(ArgReal(args, 0)));
}
SOUND_BUILTIN(F_AudioGetType) {
    InitReal(&result, Audio_GetType(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioChannelNum) {
    Audio_SetChannelCount(ArgInt32(args, 0));
}

// The deprecated music builtins only say so.
template <const char* kText> SOUND_BUILTIN(F_Deprecated) {
    // The text is passed as data behind "%s", so a percent sign in it would be printed and not
    // read as a format. result is left unwritten.
    DebugConsole->Output("%s", kText);
}
// These texts are named arrays because a string literal cannot be a template argument, while an
// array with static storage can. Each one gives F_Deprecated its own instance, and so its own
// function address for the table.
constexpr char kPlayMusic[] = "audio_play_music :: deprecated function\n";
constexpr char kStopMusic[] = "audio_stop_music :: deprecated function\n";
constexpr char kPauseMusic[] = "audio_pause_music :: deprecated function\n";
constexpr char kResumeMusic[] = "audio_resume_music :: deprecated function\n";
constexpr char kMusicGain[] = "audio_music_gain :: deprecated function\n";
// Written out apart from F_Deprecated because it has to return a value: the answer is always
// false.
SOUND_BUILTIN(F_AudioMusicIsPlaying) {
    DebugConsole->Output("audio_music_is_playing :: deprecated function\n");
    InitBoolValue(&result, 0);
}

// Like the other setters below, it passes the id on unchecked and writes no result, so how an
// unknown id is handled is up to the engine call.
SOUND_BUILTIN(F_AudioSoundGain) {
    Audio_SetGain(ArgInt32(args, 0), ArgFloat(args, 1), ArgInt32(args, 2));
}
SOUND_BUILTIN(F_AudioSoundPitch) {
    Audio_SetPitch(ArgInt32(args, 0), ArgFloat(args, 1));
}
SOUND_BUILTIN(F_AudioStopAll) {
    Audio_StopAll(false);
}
SOUND_BUILTIN(F_AudioSoundLength) {
    InitReal(&result, Audio_SoundLength(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioSetMasterGain) {
    const int32_t listener = ArgInt32(args, 0);
    Audio_SetMasterGain(listener, static_cast<float>(ArgReal(args, 1)));
}
SOUND_BUILTIN(F_AudioGetMasterGain) {
    InitReal(&result, Audio_GetMasterGain(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioSoundGetGain) {
    InitReal(&result, Audio_GetGain(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioSoundGetPitch) {
    InitReal(&result, Audio_GetPitch(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioGetName) {
    // c_str() is used within the same statement, so a string returned by value is still alive
    // while SetStringValue reads it. Keeping the pointer in a variable for a later statement could
    // leave it dangling.
    SetStringValue(&result, Audio_GetName(ArgInt32(args, 0)).c_str());
}
SOUND_BUILTIN(F_AudioSoundSetTrackPosition) {
    Audio_SetTrackPosition(ArgInt32(args, 0), ArgFloat(args, 1));
}
SOUND_BUILTIN(F_AudioSoundGetTrackPosition) {
    InitReal(&result, Audio_GetTrackPosition(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioSoundLoop) {
    Audio_SetLoop(ArgInt32(args, 0), ArgBool(args, 1));
}
SOUND_BUILTIN(F_AudioSoundGetLoop) {
    InitBoolValue(&result, Audio_GetLoop(ArgInt32(args, 0)) ? 1 : 0);
}
// Loop points are passed on as doubles through ArgReal, whereas the track position setter reads a
// float.
SOUND_BUILTIN(F_AudioSoundLoopStart) {
    Audio_SetLoopStart(ArgInt32(args, 0), ArgReal(args, 1));
}
SOUND_BUILTIN(F_AudioSoundGetLoopStart) {
    InitReal(&result, Audio_GetLoopStart(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioSoundLoopEnd) {
    Audio_SetLoopEnd(ArgInt32(args, 0), ArgReal(args, 1));
}
SOUND_BUILTIN(F_AudioSoundGetLoopEnd) {
    InitReal(&result, Audio_GetLoopEnd(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioSoundGetAudioGroup) {
    SoundResultInt32(result, Audio_GetSoundGroup(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioSoundGetListenerMask) {
    // The unsigned mask is returned as a signed 32-bit number, so one with the top bit set reads
    // as negative: 0x80000000 comes back as -2147483648.
    SoundResultInt32(result, static_cast<int32_t>(Audio_GetSoundListenerMask(ArgInt32(args, 0))));
}
SOUND_BUILTIN(F_AudioSoundSetListenerMask) {
    Audio_SetSoundListenerMask(ArgInt32(args, 0), ArgUInt32(args, 1));
}
SOUND_BUILTIN(F_AudioDebug) {
    Audio_Debug(ArgBool(args, 0));
}
// Converts an amplitude factor to decibels as 20 * log10(factor): 1 gives 0, 0.5 gives about
// -6.02, and 0 gives minus infinity. A negative factor gives NaN. Without available audio the
// answer is minus infinity for any input.
SOUND_BUILTIN(F_LinToDb) {
    const double factor = ArgReal(args, 0);
    InitReal(&result,
             Audio_IsAvailable() ? 20.0 * std::log10(factor) : -std::numeric_limits<double>::infinity());
}
// The inverse of F_LinToDb, 10^(db / 20): 0 gives 1, -20 gives 0.1, and -6 gives about 0.501.
// Without available audio it gives 0, the linear counterpart of the minus infinity returned there.
SOUND_BUILTIN(F_DbToLin) {
    const double db = ArgReal(args, 0);
    InitReal(&result, Audio_IsAvailable() ? std::pow(10.0, db / 20.0) : 0.0);
}

// One row of the registration table; its three fields are handed to AddBuiltinFunction unchanged.
struct SoundBuiltin {
    const char* name;
    TRoutine routine;
    // The fixed argument count, or -1 for a varying one, as with audio_play_sound, whose routine
    // must then test argc itself.
    int argc;
};

// The whole script surface of audio, in registration order (the order fixes the indices).
const SoundBuiltin kSoundBuiltins[] = {
    {"audio_listener_position", F_AudioListenerPosition, 3},
    {"audio_listener_velocity", F_AudioListenerVelocity, 3},
    {"audio_listener_orientation", F_AudioListenerOrientation, 6},
    {"audio_emitter_create", F_AudioEmitterCreate, 0},
    {"audio_emitter_free", F_AudioEmitterFree, 1},
    {"audio_emitter_exists", F_AudioEmitterExists, 1},
    {"audio_emitter_get_x", F_AudioEmitterGetX, 1},
    {"audio_emitter_get_y", F_AudioEmitterGetY, 1},
    {"audio_emitter_get_z", F_AudioEmitterGetZ, 1},
    {"audio_emitter_position", F_AudioEmitterPosition, 4},
    {"audio_emitter_get_vx", F_AudioEmitterGetVX, 1},
    {"audio_emitter_get_vy", F_AudioEmitterGetVY, 1},
    {"audio_emitter_get_vz", F_AudioEmitterGetVZ, 1},
    {"audio_emitter_velocity", F_AudioEmitterVelocity, 4},
    {"audio_emitter_falloff", F_AudioEmitterFalloff, 4},
    {"audio_emitter_get_gain", F_AudioEmitterGetGain, 1},
    {"audio_emitter_gain", F_AudioEmitterGain, 2},
    {"audio_emitter_get_pitch", F_AudioEmitterGetPitch, 1},
    {"audio_emitter_pitch", F_AudioEmitterPitch, 2},
    {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
    {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
    {"audio_emitter_bus", F_AudioEmitterBus, 2},
    {"audio_system", F_AudioSystem, 0},
    {"audio_play_sound", F_AudioPlaySound, -1},
    {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
    {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
    {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
    {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
    {"audio_stop_sound", F_AudioStopSound, 1},
    {"audio_pause_sound", F_AudioPauseSound, 1},
    {"audio_resume_sound", F_AudioResumeSound, 1},
    {"audio_pause_all", F_AudioPauseAll, 0},
    {"audio_resume_all", F_AudioResumeAll, 0},
    {"audio_is_playing", F_AudioIsPlaying, 1},
    {"audio_is_paused", F_AudioIsPaused, 1},
    {"audio_exists", F_AudioExists, 1},
    {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
    {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
    {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
    {"audio_master_gain", F_AudioMasterGain, 1},
    {"audio_get_type", F_AudioGetType, 1},
    {"audio_channel_num", F_AudioChannelNum, 1},
    {"audio_play_music", F_Deprecated<kPlayMusic>, 2},
    {"audio_stop_music", F_Deprecated<kStopMusic>, 0},
    {"audio_pause_music", F_Deprecated<kPauseMusic>, 0},
    {"audio_resume_music", F_Deprecated<kResumeMusic>, 0},
    {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
    {"audio_music_gain", F_Deprecated<kMusicGain>, 2},
    {"audio_sound_gain", F_AudioSoundGain, 3},
    {"audio_sound_pitch", F_AudioSoundPitch, 2},
    {"audio_stop_all", F_AudioStopAll, 0},
    {"audio_sound_length", F_AudioSoundLength, 1},
    {"audio_listener_set_position", F_AudioListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_AudioListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_AudioListenerSetOrientation, 7},
    {"audio_listener_get_data", F_AudioListenerGetData, 1},
    {"audio_set_master_gain", F_AudioSetMasterGain, 2},
    {"audio_get_master_gain", F_AudioGetMasterGain, 1},
    {"audio_sound_get_gain", F_AudioSoundGetGain, 1},
    {"audio_sound_get_pitch", F_AudioSoundGetPitch, 1},
    {"audio_get_name", F_AudioGetName, 1},
    {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_AudioSoundGetTrackPosition, 1},
    {"audio_sound_loop", F_AudioSoundLoop, 2},
    {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
    {"audio_sound_loop_start", F_AudioSoundLoopStart, 2},
    {"audio_sound_get_loop_start", F_AudioSoundGetLoopStart, 1},
    {"audio_sound_loop_end", F_AudioSoundLoopEnd, 2},
    {"audio_sound_get_loop_end", F_AudioSoundGetLoopEnd, 1},
    {"audio_group_load", F_AudioGroupLoad, 1},
    {"audio_group_unload", F_AudioGroupUnload, 1},
    {"audio_group_is_loaded", F_AudioGroupIsLoaded, 1},
    {"audio_group_load_progress", F_AudioGroupLoadProgress, 1},
    {"audio_group_name", F_AudioGroupName, 1},
    {"audio_group_stop_all", F_AudioGroupStopAll, 1},
    {"audio_group_set_gain", F_AudioGroupSetGain, 3},
    {"audio_group_get_gain", F_AudioGroupGetGain, 1},
    {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
    {"audio_sound_get_audio_group", F_AudioSoundGetAudioGroup, 1},
    {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
    {"audio_free_buffer_sound", F_AudioFreeBufferSound, 1},
    {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
    {"audio_free_play_queue", F_AudioFreePlayQueue, 1},
    {"audio_queue_sound", F_AudioQueueSound, 4},
    {"audio_start_recording", F_AudioStartRecording, 1},
    {"audio_stop_recording", F_AudioStopRecording, 1},
    {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
    {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
    {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
    {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
    {"audio_get_listener_info", F_AudioGetListenerInfo, 1},
    {"audio_get_listener_count", F_AudioGetListenerCount, 0},
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 2},
    {"audio_start_sync_group", F_AudioStartSyncGroup, 1},
    {"audio_pause_sync_group", F_AudioPauseSyncGroup, 1},
    {"audio_resume_sync_group", F_AudioResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_AudioStopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_AudioSyncGroupIsPaused, 1},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", F_AudioDestroyStream, 1},
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_effect_create", F_AudioEffectCreate, -1},
    {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
    {"audio_debug", F_AudioDebug, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
};
// Stops the build when a row is added or dropped without updating the count. It cannot notice two
// swapped rows, which would change their indices; a new row at the end leaves the existing indices
// within this table alone.
static_assert(sizeof kSoundBuiltins / sizeof kSoundBuiltins[0] == 115, "the audio surface has 115 builtins");

// The delivery hook that was installed before DeliverAsync took its place, or null if there was
// none. RegisterSoundFunctions sets it and DeliverAsync calls it first.
void (*g_PreviousDeliverAsync)() = nullptr;

// Each registration pass (the runner registers again after a game change) chains the producers'
// deliveries anew, so a chain may lead back here: each delivery still runs once per frame.
void DeliverAsync() {
    // The flag outlives the call, so a nested call sees it. If the previous hook P leads back
    // here, the inner call returns at once, P finishes its own work, and the outer call then
    // delivers the audio events a single time.
    static bool s_Delivering = false;
    if (s_Delivering) return;
    s_Delivering = true;
    // Earlier producers go first, so their events are delivered ahead of the audio events.
    if (g_PreviousDeliverAsync) g_PreviousDeliverAsync();
    Audio_DeliverPostedEvents();
    // Must be reached on every path that set the flag: an early return added above would leave it
    // true and stop all later deliveries.
    s_Delivering = false;
}

} // namespace

// Also installs what the runner needs of audio outside the builtins: the chunk readers, the frame's
// audio update and the delivery of the asynchronous audio events.
void RegisterSoundFunctions() {
    // Adds the rows strictly from first to last, since the position in the table decides the
    // index.
    for (const SoundBuiltin& b : kSoundBuiltins)
        AddBuiltinFunction(b.name, b.routine, b.argc, true);
    AudioSound_RegisterChunkReaders();
    // A plain overwrite, so registering again just stores the same function; unlike the delivery
    // hook, no earlier audioUpdate is kept or called.
    g_FrameHooks.audioUpdate = Audio_FrameUpdate;
    // If DeliverAsync is already the current hook, the step is skipped. Otherwise it would be
    // saved as its own predecessor, and the hook that was really there before would be lost from
    // the chain.
    if (g_EventPhaseHooks.deliverAsync != DeliverAsync) {
        // The old hook has to be saved before the next line overwrites it.
        g_PreviousDeliverAsync = g_EventPhaseHooks.deliverAsync;
        g_EventPhaseHooks.deliverAsync = DeliverAsync;
    }
}
