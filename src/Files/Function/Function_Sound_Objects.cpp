// The audio builtins for emitters, the listener, audio groups, streams, sync groups, buffer sounds,
// play queues, recording and buses.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/Audio_Interface.h"
#include "audiolib/ZPALBusList.h"
#include <cstdint>
#include <vector>

namespace {

// ---- Listener ------------------------------------------------------------------------------------

float Real(RValue* args, int i) {
    // Script numbers are narrowed to float here, so large whole values lose precision: 16777217
    // arrives as 16777216.
    return static_cast<float>(ArgReal(args, i));
}

// Gathers six consecutive arguments starting at first into one array. The short builtin passes
// first = 0 with listener 0; the indexed builtin passes first = 1 because its argument 0 is the
// listener, so it reads arguments 1 to 6.
void Orientation(int32_t listener, RValue* args, int first) {
    float o[6];
    for (int i = 0; i < 6; ++i)
        o[i] = Real(args, first + i);
    Audio_ListenerSetOrientation(listener, o);
}

// ---- Emitters ------------------------------------------------------------------------------------

void MissingEmitter(int32_t index) {
    RaiseScriptError("Audio emitter with index %d does not exist!\n", index);
}

// A setter: the operation answers true when the emitter was missing.
void EmitterSet(RValue* args, bool missing) {
    // The index is read again just for the message, so every builtin that uses this helper must
    // take its emitter as argument 0.
    if (missing) MissingEmitter(ArgInt32(args, 0));
}

// A getter: the emitter's field, or the fallback after the missing-emitter error; with audio off
// the neutral value without an error.
template <class F> void EmitterGet(RValue& result, RValue* args, double fallback, double off, F field) {
    // The index is read before the availability test, so a bad argument is treated the same with
    // audio on or off.
    const int32_t index = ArgInt32(args, 0);
    if (!Audio_IsAvailable()) {
        InitReal(&result, off);
        return;
    }
    const AudioEmitter* e = Audio_EmitterGet(index);
    // There is no return after the report. The null test on the next line supplies the fallback,
    // so the result is filled even if the raise comes back here.
    if (!e) MissingEmitter(index);
    InitReal(&result, e ? field(e) : fallback);
}

// The bus argument of the bus builtins must be an AudioBus struct: any other value is refused.
AudioBusStruct* BusArgument(const RValue* value, const char* builtin) {
    // Null comes back after the error, so a caller has to test the pointer before using it.
    AudioBusStruct* bus = AudioBus_FromValue(value);
    if (!bus) RaiseScriptError("%s: argument is not an AudioBus struct", builtin);
    return bus;
}

// Turns a missing bus into undefined rather than an error. In that case just the kind of the
// result is written.
void BusResult(RValue& result, AudioBusStruct* bus) {
    if (bus)
        InitObjectValue(&result, bus);
    else
        result.kind = KIND_UNDEFINED;
}

// Copies the items in order into a fresh result array. The flag picks the element type: audio
// group assets are stored as int32 values, bus emitters as reals. An empty vector skips the loop,
// so the script gets an array with nothing added instead of undefined.
void NewArrayOf(RValue& result, const std::vector<int32_t>& items, bool asInt32) {
    NewResultArray(result);
    for (size_t i = 0; i < items.size(); ++i) {
        RValue v{};
        if (asInt32)
            SoundResultInt32(v, items[i]);
        else
            InitReal(&v, items[i]);
        SetArrayElement(&result, &v, nullptr, static_cast<int32_t>(i));
    }
}

// ---- Buffers -------------------------------------------------------------------------------------

// The binary buffer named by an argument after the checks every audio use of a buffer makes; none
// (after the script error) when it fails one.
IBuffer* CheckedBuffer(const char* builtin, int32_t index) {
    // The existence test has to come first, because the two tests below read through the pointer.
    IBuffer* b = g_AudioHost.bufferGet(index);
    if (!b) {
        RaiseScriptError("%s: invalid buffer id: %d\n", builtin, index);
        return nullptr;
    }
    // The kind is tested before the size, so a grow buffer that is also empty gets the message
    // about its type.
    if (b->m_kind == BUFFER_GROW) {
        RaiseScriptError("%s: unsupported buffer type (buffer_grow)\n", builtin);
        return nullptr;
    }
    // This looks at the used size, the same figure FitsIn compares with, so a buffer that was made
    // but not yet written is refused here.
    if (b->m_usedSize == 0) {
        RaiseScriptError("%s: buffer with index %d is empty\n", builtin, index);
        return nullptr;
    }
    return b;
}

bool FitsIn(const IBuffer* b, int32_t offset, int32_t length) {
    // The sum is made in 64 bits because two large int32 values could overflow: offset 2147483647
    // plus length 1 gives 2147483648 and fails properly. A range that ends exactly at the used
    // size passes, such as offset 100 and length 50 in 150 bytes. Negative inputs are not caught
    // here (offset -10 with length 20 sums to 10), so callers test the signs themselves.
    return static_cast<int64_t>(offset) + length <= b->m_usedSize;
}

// Callers turn these two formats into 1 or 2 with a plain "is it u8" choice. Accepting another
// format here would make that choice treat it as s16.
bool SampleFormatOk(int32_t format) {
    return format == BUFFER_U8 || format == BUFFER_S16;
}

bool SampleRateOk(int32_t rate) {
    // Both ends are included: 8000 and 48000 pass, 7999 and 48001 do not.
    return rate >= 8000 && rate <= 48000;
}

// Runs as the first statement of the recorder builtins that take an index, before their argument
// is read. The recorder count builtin does not call it.
void LiveWallpaperCheck(const char* builtin) {
    if (g_RunnerOptions.wallpaper) RaiseScriptError("Error :: %s invalid in a Live Wallpaper\n", builtin);
}

} // namespace

// The forms without "Set" in their name act on listener 0 and take their values from argument 0
// on. The "Set" forms take the listener index first, which moves the values up by one.
SOUND_BUILTIN(F_AudioListenerPosition) {
    Audio_ListenerSetPosition(0, Real(args, 0), Real(args, 1), Real(args, 2));
}
SOUND_BUILTIN(F_AudioListenerVelocity) {
    Audio_ListenerSetVelocity(0, Real(args, 0), Real(args, 1), Real(args, 2));
}
SOUND_BUILTIN(F_AudioListenerOrientation) {
    Orientation(0, args, 0);
}
SOUND_BUILTIN(F_AudioListenerSetPosition) {
    Audio_ListenerSetPosition(ArgInt32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3));
}
SOUND_BUILTIN(F_AudioListenerSetVelocity) {
    Audio_ListenerSetVelocity(ArgInt32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3));
}
SOUND_BUILTIN(F_AudioListenerSetOrientation) {
    Orientation(ArgInt32(args, 0), args, 1);
}
SOUND_BUILTIN(F_AudioListenerGetData) {
    SoundResultInt32(result, Audio_ListenerGetData(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioGetListenerInfo) {
    InitReal(&result, Audio_GetListenerInfo(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioGetListenerCount) {
    InitReal(&result, Audio_GetListenerCount());
}
// The mask is handed out as a signed value, so one with the top bit set reads as negative:
// 0x80000000 becomes -2147483648. The setter below reads its argument as unsigned.
SOUND_BUILTIN(F_AudioGetListenerMask) {
    SoundResultInt32(result, static_cast<int32_t>(Audio_GetDefaultListenerMask()));
}
SOUND_BUILTIN(F_AudioSetListenerMask) {
    Audio_SetDefaultListenerMask(ArgUInt32(args, 0));
}

SOUND_BUILTIN(F_AudioEmitterCreate) {
    SoundResultInt32(result, Audio_EmitterCreate());
}
SOUND_BUILTIN(F_AudioEmitterFree) {
    EmitterSet(args, Audio_EmitterFree(ArgInt32(args, 0)));
}
// A missing emitter is an ordinary answer here, false, and not the script error that the getters
// and setters raise.
SOUND_BUILTIN(F_AudioEmitterExists) {
    InitBoolValue(&result, Audio_EmitterExists(ArgInt32(args, 0)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioEmitterGetX) {
    EmitterGet(result, args, 0, 0, [](const AudioEmitter* e) { return e->x; });
}
SOUND_BUILTIN(F_AudioEmitterGetY) {
    EmitterGet(result, args, 0, 0, [](const AudioEmitter* e) { return e->y; });
}
SOUND_BUILTIN(F_AudioEmitterGetZ) {
    EmitterGet(result, args, 0, 0, [](const AudioEmitter* e) { return e->z; });
}
SOUND_BUILTIN(F_AudioEmitterGetVX) {
    EmitterGet(result, args, 0, 0, [](const AudioEmitter* e) { return e->vx; });
}
SOUND_BUILTIN(F_AudioEmitterGetVY) {
    EmitterGet(result, args, 0, 0, [](const AudioEmitter* e) { return e->vy; });
}
SOUND_BUILTIN(F_AudioEmitterGetVZ) {
    EmitterGet(result, args, 0, 0, [](const AudioEmitter* e) { return e->vz; });
}
SOUND_BUILTIN(F_AudioEmitterGetGain) {
    EmitterGet(result, args, 0, 0, [](const AudioEmitter* e) { return e->gain; });
}
// Pitch falls back to 1, the value that leaves playback speed unchanged, both for a missing
// emitter and with audio off. Gain above falls back to 0.
SOUND_BUILTIN(F_AudioEmitterGetPitch) {
    EmitterGet(result, args, 1, 1, [](const AudioEmitter* e) { return e->pitch; });
}
SOUND_BUILTIN(F_AudioEmitterGetListenerMask) {
    EmitterGet(result, args, 1, 1,
               [](const AudioEmitter* e) { return static_cast<double>(e->listenerMask); });
    // EmitterGet has already stored the mask as a real, which holds any 32-bit value exactly. It
    // is read back and stored again as int32. Going through int64 and uint32 keeps the bits, where
    // casting a double above 2147483647 straight to int32 would be undefined: a mask with all 32
    // bits set ends as -1. This relies on EmitterGet filling the result on each of its paths.
    SoundResultInt32(result, static_cast<int32_t>(static_cast<uint32_t>(TruncToInt64(result.val))));
}
// The operation runs first, while the arguments of EmitterSet are evaluated. EmitterSet itself
// does nothing but report the outcome, and the other emitter setters follow the same pattern.
SOUND_BUILTIN(F_AudioEmitterPosition) {
    EmitterSet(args, Audio_EmitterPosition(ArgInt32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3)));
}
SOUND_BUILTIN(F_AudioEmitterVelocity) {
    EmitterSet(args, Audio_EmitterVelocity(ArgInt32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3)));
}
SOUND_BUILTIN(F_AudioEmitterFalloff) {
    EmitterSet(args, Audio_EmitterFalloff(ArgInt32(args, 0), Real(args, 1), Real(args, 2), Real(args, 3)));
}
SOUND_BUILTIN(F_AudioEmitterGain) {
    EmitterSet(args, Audio_EmitterGain(ArgInt32(args, 0), Real(args, 1)));
}
SOUND_BUILTIN(F_AudioEmitterPitch) {
    EmitterSet(args, Audio_EmitterPitch(ArgInt32(args, 0), Real(args, 1)));
}
SOUND_BUILTIN(F_AudioEmitterSetListenerMask) {
    EmitterSet(args, Audio_EmitterListenerMask(ArgInt32(args, 0), ArgUInt32(args, 1)));
}
SOUND_BUILTIN(F_AudioEmitterGetBus) {
    const int32_t index = ArgInt32(args, 0);
    // Undefined is set up front so that the early returns below, for audio off and for a missing
    // emitter, leave a proper result.
    result.kind = KIND_UNDEFINED;
    if (!Audio_IsAvailable()) return;
    const AudioEmitter* e = Audio_EmitterGet(index);
    if (!e) {
        MissingEmitter(index);
        return;
    }
    // The emitter holds the audio library's bus, not the script's struct, so the struct is found
    // through the bus id. An emitter without a bus, or an id with no struct, gives undefined.
    BusResult(result, e->bus ? AudioBusStruct_FindById(e->bus->GetId()) : nullptr);
}
SOUND_BUILTIN(F_AudioEmitterBus) {
    // A struct that is not a bus is refused; any other value names no bus, which the emitter
    // message reports as it does a bus that is gone.
    const bool isStruct = args[1].Kind() == KIND_STRUCT;
    // A wrong struct has its own error and stops here, leaving the emitter as it was. With audio
    // off this test is skipped and control goes on to the call below.
    if (Audio_IsAvailable() && isStruct && !BusArgument(&args[1], "audio_emitter_bus")) return;
    AudioBusStruct* bus = AudioBus_FromValue(&args[1]);
    EmitterSet(args, Audio_EmitterBus(ArgInt32(args, 0), bus ? bus->m_busId : -1));
}

SOUND_BUILTIN(F_AudioGroupLoad) {
    InitBoolValue(&result, Audio_GroupLoad(ArgInt32(args, 0)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioGroupUnload) {
    InitBoolValue(&result, Audio_GroupUnload(ArgInt32(args, 0)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioGroupIsLoaded) {
    InitBoolValue(&result, Audio_GroupIsLoaded(ArgInt32(args, 0)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioGroupLoadProgress) {
    InitReal(&result, Audio_GroupLoadProgress(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioGroupName) {
    // The character pointer is used within this one statement, which is as long as a string
    // returned by value would live. Splitting the line must keep the string itself in a variable.
    SetStringValue(&result, Audio_GroupName(ArgInt32(args, 0)).c_str());
}
SOUND_BUILTIN(F_AudioGroupStopAll) {
    Audio_GroupStopAll(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioGroupSetGain) {
    Audio_GroupSetGain(ArgInt32(args, 0), ArgFloat(args, 1), ArgInt32(args, 2));
}
SOUND_BUILTIN(F_AudioGroupGetGain) {
    InitReal(&result, Audio_GroupGetGain(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioGroupGetAssets) {
    NewArrayOf(result, Audio_GroupGetAssets(ArgInt32(args, 0)), true);
}

SOUND_BUILTIN(F_AudioCreateBufferSound) {
    const char* kName = "audio_create_buffer_sound";
    const int32_t index = ArgInt32(args, 0), format = ArgInt32(args, 1), rate = ArgInt32(args, 2);
    const int32_t offset = ArgInt32(args, 3), length = ArgInt32(args, 4), channels = ArgInt32(args, 5);
    // The result starts as sound reference -1, so each failed check below can simply raise its
    // error and leave that value in place.
    InitRefValue(&result, kRefSound, -1);
    if (!Audio_IsAvailable()) return;
    IBuffer* b = CheckedBuffer(kName, index);
    if (!b) return;
    // The order of these checks matters. The offset sign is tested before FitsIn, which would let
    // a negative offset through. The length is tested after it, and catches what FitsIn accepts:
    // in a 100 byte buffer, offset 200 with length -150 sums to 50 and fits, then fails as not
    // greater than zero.
    if (!SampleFormatOk(format)) {
        RaiseScriptError("%s: unsupported format (use buffer_u8 or buffer_s16)\n", kName);
    } else if (!SampleRateOk(rate)) {
        RaiseScriptError("%s: unsupported sample rate (use a value between 8kHz and 48kHz)\n", kName);
    } else if (offset < 0) {
        RaiseScriptError("%s: offset cannot be a negative value\n", kName);
    } else if (!FitsIn(b, offset, length)) {
        RaiseScriptError("%s: not enough data in buffer to create sound with offset %d length %d", kName,
                         offset, length);
    } else if (channels < 0 || channels > 2) {
        RaiseScriptError("%s: channels should be audio_mono, audio_stereo, or audio_3d", kName);
    } else if (length <= 0) {
        RaiseScriptError("%s: length must be greater than zero", kName);
    } else {
        // The width is in bytes per sample. The buffer pointer served just for the checks; the
        // sound is made from the buffer's index.
        const int32_t width = format == BUFFER_U8 ? 1 : 2;
        InitRefValue(&result, kRefSound,
                     Audio_CreateBufferSoundFrom(index, width, rate, offset, length, channels));
    }
}
SOUND_BUILTIN(F_AudioFreeBufferSound) {
    InitBoolValue(&result, Audio_FreeBufferSound(ArgInt32(args, 0)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioCreatePlayQueue) {
    const int32_t format = ArgInt32(args, 0), rate = ArgInt32(args, 1), channels = ArgInt32(args, 2);
    // The result is -1 unless all three checks pass. No buffer is involved and availability is not
    // tested here, so a wrong argument is reported even with audio off.
    SoundResultInt32(result, -1);
    if (channels < 0 || channels > 2)
        RaiseScriptError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    else if (!SampleRateOk(rate))
        RaiseScriptError(
            "audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    else if (!SampleFormatOk(format))
        RaiseScriptError("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)");
    else
        SoundResultInt32(result, Audio_CreatePlayQueue(format == BUFFER_U8 ? 1 : 2, rate, channels));
}
SOUND_BUILTIN(F_AudioFreePlayQueue) {
    InitBoolValue(&result, Audio_FreePlayQueue(ArgInt32(args, 0)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioQueueSound) {
    const char* kName = "audio_queue_sound";
    const int32_t queue = ArgInt32(args, 0), index = ArgInt32(args, 1);
    const int32_t offset = ArgInt32(args, 2), length = ArgInt32(args, 3);
    // Audio off and every failed check leave -1. The queue id is not checked in this function: it
    // goes to Audio_QueueSound, whose answer becomes the result.
    SoundResultInt32(result, -1);
    if (!Audio_IsAvailable()) return;
    IBuffer* b = CheckedBuffer(kName, index);
    if (!b) return;
    // Same order as in the buffer sound builtin, for the same reason: FitsIn alone does not catch
    // a negative offset or length.
    if (offset < 0)
        RaiseScriptError("%s: offset cannot be a negative value\n", kName);
    else if (!FitsIn(b, offset, length))
        RaiseScriptError("%s: not enough data in buffer to queue sound with offset %d and length %d", kName,
                         offset, length);
    else if (length <= 0)
        RaiseScriptError("%s: length must be greater than zero", kName);
    else
        SoundResultInt32(result, Audio_QueueSound(queue, index, offset, length));
}

SOUND_BUILTIN(F_AudioGetRecorderCount) {
    SoundResultInt32(result, Audio_GetRecorderCount());
}
SOUND_BUILTIN(F_AudioGetRecorderInfo) {
    LiveWallpaperCheck("audio_get_recorder_info");
    const int32_t map = Audio_GetRecorderInfo(ArgInt32(args, 0));
    // A failure is the plain number -1, while a map is returned as a typed map reference, so the
    // two results differ in kind as well as value.
    if (map < 0)
        InitReal(&result, -1);
    else
        InitRefValue(&result, kRefDsMap, map);
}
SOUND_BUILTIN(F_AudioStartRecording) {
    LiveWallpaperCheck("audio_start_recording");
    SoundResultInt32(result, Audio_StartRecording(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioStopRecording) {
    LiveWallpaperCheck("audio_stop_recording");
    SoundResultInt32(result, Audio_StopRecording(ArgInt32(args, 0)));
}

SOUND_BUILTIN(F_AudioCreateStream) {
    const char* name = ArgString(args, 0);
    InitRefValue(&result, kRefSound, -1);
    if (!Audio_IsAvailable()) return;
    // The path starts zeroed because neither branch below may run; an empty path afterwards is
    // what tells that no file was found. The save area is tried first, so a saved file hides a
    // bundled one of the same name.
    char path[1024] = {};
    if (g_AudioHost.fileExistsInSaveArea(name))
        g_AudioHost.resolveSavePath(path, sizeof path, name);
    else if (g_AudioHost.fileExistsInBundle(name))
        g_AudioHost.resolveBundlePath(path, sizeof path, name);
    if (!path[0]) {
        RaiseScriptError("audio_create_stream: could not find file '%s'\n", name ? name : "");
        return;
    }
    InitRefValue(&result, kRefSound, Audio_CreateStream(path));
}
SOUND_BUILTIN(F_AudioDestroyStream) {
    InitReal(&result, Audio_DestroyStream(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioCreateSyncGroup) {
    // Any number above zero counts as true; zero and negative numbers count as false.
    SoundResultInt32(result, Audio_CreateSyncGroup(ArgInt32(args, 0) > 0));
}
SOUND_BUILTIN(F_AudioDestroySyncGroup) {
    Audio_DestroySyncGroup(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioPlayInSyncGroup) {
    const int32_t group = ArgInt32(args, 0);
    // The sound argument may be a reference, checked with Audio_Exists. Whether audio is off is
    // passed along as well, since no sound can be looked up normally in that state.
    const int32_t sound = ArgRefIndex(
        args, 1, kRefSound, [](int32_t id) { return Audio_Exists(id); }, !Audio_IsAvailable(), false);
    SoundResultInt32(result, Audio_PlayInSyncGroup(group, sound));
}
SOUND_BUILTIN(F_AudioStartSyncGroup) {
    Audio_StartSyncGroup(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioPauseSyncGroup) {
    Audio_PauseSyncGroup(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioResumeSyncGroup) {
    Audio_ResumeSyncGroup(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioStopSyncGroup) {
    Audio_StopSyncGroup(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioSyncGroupGetTrackPos) {
    InitReal(&result, Audio_SyncGroupTrackPosition(ArgInt32(args, 0)));
}
SOUND_BUILTIN(F_AudioSyncGroupDebug) {
    Audio_SyncGroupDebug(ArgInt32(args, 0));
}
SOUND_BUILTIN(F_AudioSyncGroupIsPlaying) {
    InitBoolValue(&result, Audio_SyncGroupIsPlaying(ArgInt32(args, 0)) ? 1 : 0);
}
SOUND_BUILTIN(F_AudioSyncGroupIsPaused) {
    InitBoolValue(&result, Audio_SyncGroupIsPaused(ArgInt32(args, 0)) ? 1 : 0);
}

SOUND_BUILTIN(F_AudioBusCreate) {
    BusResult(result, Audio_BusCreate());
}
SOUND_BUILTIN(F_AudioEffectCreate) {
    result.kind = KIND_UNDEFINED;
    // The count is checked by hand because the second argument is optional. Testing argc before
    // args[1] keeps the code from reading past the arguments given. A second argument that is not
    // a struct is ignored and the effect is made without parameters.
    if (argc < 1) {
        RaiseScriptError("audio_effect_create requires at least 1 argument");
        return;
    }
    ZPObjectBase* params = argc > 1 && args[1].Kind() == KIND_STRUCT ? args[1].pObj : nullptr;
    if (AudioEffectStruct* effect = Audio_EffectCreate(ArgInt32(args, 0), params))
        InitObjectValue(&result, effect);
}
SOUND_BUILTIN(F_AudioBusGetEmitters) {
    // Audio off and a refused argument both end as a null bus, which gives an empty array, so a
    // script can loop over the result without testing it. With audio off the argument is not
    // checked at all.
    AudioBusStruct* bus = Audio_IsAvailable() ? BusArgument(&args[0], "audio_bus_get_emitters") : nullptr;
    NewArrayOf(result, bus ? Audio_BusGetEmitters(bus) : std::vector<int32_t>{}, false);
}
SOUND_BUILTIN(F_AudioBusClearEmitters) {
    result.kind = KIND_UNDEFINED;
    if (!Audio_IsAvailable()) return;
    if (AudioBusStruct* bus = BusArgument(&args[0], "audio_bus_clear_emitters")) Audio_BusClearEmitters(bus);
}
