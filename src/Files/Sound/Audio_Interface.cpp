/*
 * Stands between the runner's callers and the audio engine, and answers with a fixed neutral value
 * while audio is off. Much of it is one-line calls built by AUDIO_CALL, which hand the engine's
 * result back unchanged. The remaining functions do some work of their own: they store listener
 * values and mark them as changed, turn engine data into ds_maps, and raise or lower a binary
 * buffer's use count once the engine has accepted or released its samples.
 */
#include "Files/Sound/Audio_Interface.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioQueue.h"
#include "Files/Sound/AudioRecorder.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/AudioSyncGroup.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/COggAudio.h"
#include "Files/Support/DS_Registry.h"

namespace {

// Lowers a binary buffer's use count for samples the engine gave back.
void ReleaseBufferUse(int32_t buffer) {
    // A buffer that no longer exists is skipped silently. A count that falls below zero is
    // reported but stays negative.
    if (IBuffer* b = g_AudioHost.bufferGet(buffer))
        if (--b->m_refCount < 0) DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
}

// Each use added here stands for one sound or queued piece that the engine accepted, so call it
// only after the engine has given a valid id.
void AddBufferUse(int32_t buffer) {
    if (IBuffer* b = g_AudioHost.bufferGet(buffer)) ++b->m_refCount;
}

} // namespace

// With an empty value this becomes a bare "return;", which is how the void functions use it. It
// expands to an if without braces, so it has to stand as a statement of its own.
#define AUDIO_OFF_GIVES(value)                                                                               \
    if (g_AudioOff) return value
// An operation that only passes its call on: `off` while audio is off, else what `call` gives.
#define AUDIO_CALL(Ret, Name, Params, off, call)                                                             \
    Ret Name Params {                                                                                        \
        AUDIO_OFF_GIVES(off);                                                                                \
        return call;                                                                                         \
    }

// In the void lines the off value is left empty, and "return call" is still valid because the
// engine function returns void too. The parameter list keeps its brackets so that its commas do
// not split the macro's arguments. While audio is off the engine call is not evaluated at all.
AUDIO_CALL(int32_t, Audio_PlaySound, (const AudioPlayParams& params), -1, AudioEngine_PlaySound(params))
AUDIO_CALL(void, Audio_StopSound, (int32_t id), , AudioEngine_StopSound(id))
AUDIO_CALL(void, Audio_PauseSound, (int32_t id), , AudioEngine_PauseSound(id))
AUDIO_CALL(void, Audio_ResumeSound, (int32_t id), , AudioEngine_ResumeSound(id))
AUDIO_CALL(void, Audio_PauseAll, (), , AudioEngine_PauseAll())
AUDIO_CALL(void, Audio_ResumeAll, (), , AudioEngine_ResumeAll())
AUDIO_CALL(bool, Audio_IsPlaying, (int32_t id), false, AudioEngine_IsPlaying(id))
AUDIO_CALL(bool, Audio_IsPaused, (int32_t id), false, AudioEngine_IsPaused(id))
AUDIO_CALL(bool, Audio_Exists, (int32_t id), false, AudioEngine_Exists(id))
AUDIO_CALL(int32_t, Audio_GetType, (int32_t id), -1, AudioEngine_GetSoundType(id))
std::string Audio_GetName(int32_t id) {
    AUDIO_OFF_GIVES("<undefined>");
    // The engine can give null for the name, and building a std::string from null is undefined
    // behaviour, so this cannot be a plain AUDIO_CALL.
    const char* name = AudioEngine_GetSoundName(id);
    return name ? name : "<undefined>";
}
// The neutral values below differ by query: while audio is off, a length reads -1, a gain 0, a
// pitch 1 and a loop point 0. A gain that was set in that state therefore does not read back.
AUDIO_CALL(int32_t, Audio_FindSoundByName, (const char* name), -1, AudioEngine_FindSoundByName(name))
AUDIO_CALL(float, Audio_SoundLength, (int32_t id), -1.0f, AudioEngine_SoundLength(id))
AUDIO_CALL(int32_t, Audio_GetSoundGroup, (int32_t id), -1, AudioEngine_GetSoundGroup(id))
AUDIO_CALL(void, Audio_SetGain, (int32_t id, float gain, int32_t ms), , AudioEngine_SetGain(id, gain, ms))
AUDIO_CALL(float, Audio_GetGain, (int32_t id), 0.0f, AudioEngine_GetGain(id))
AUDIO_CALL(void, Audio_SetPitch, (int32_t id, float pitch), , AudioEngine_SetPitch(id, pitch))
AUDIO_CALL(float, Audio_GetPitch, (int32_t id), 1.0f, AudioEngine_GetPitch(id))
AUDIO_CALL(void, Audio_SetTrackPosition, (int32_t id, float seconds), ,
           AudioEngine_SetTrackPosition(id, seconds))
AUDIO_CALL(float, Audio_GetTrackPosition, (int32_t id), 0.0f, AudioEngine_GetTrackPosition(id))
AUDIO_CALL(void, Audio_SetLoop, (int32_t id, bool loop), , AudioEngine_SetLoop(id, loop))
AUDIO_CALL(bool, Audio_GetLoop, (int32_t id), false, AudioEngine_GetLoop(id))
AUDIO_CALL(void, Audio_SetLoopStart, (int32_t id, double seconds), , AudioEngine_SetLoopStart(id, seconds))
AUDIO_CALL(void, Audio_SetLoopEnd, (int32_t id, double seconds), , AudioEngine_SetLoopEnd(id, seconds))
AUDIO_CALL(double, Audio_GetLoopStart, (int32_t id), 0.0, AudioEngine_GetLoopStart(id))
AUDIO_CALL(double, Audio_GetLoopEnd, (int32_t id), 0.0, AudioEngine_GetLoopEnd(id))
AUDIO_CALL(void, Audio_SetSoundListenerMask, (int32_t id, uint32_t mask), ,
           AudioEngine_SetListenerMask(id, mask))
AUDIO_CALL(uint32_t, Audio_GetSoundListenerMask, (int32_t id), 0u, AudioEngine_GetListenerMask(id))

AUDIO_CALL(void, Audio_SetChannelCount, (int32_t count), , AudioEngine_SetChannelCount(count))
AUDIO_CALL(void, Audio_SetFalloffModel, (int32_t model), , AudioEngine_SetFalloffModel(model))
bool Audio_IsAvailable() {
    // This tests the switch alone. It does not look at g_Audio.running, so true does not prove
    // that the engine has started.
    return !g_AudioOff;
}

// ---- Listener -----------------------------------------------------------------------------------

namespace {
// Index 0 is the only one that names a listener. Another index, audio being off and a null
// g_AudioListener all give null here, so the callers need just one test before they do nothing or
// return their neutral value.
AudioListener* Listener(int32_t index) {
    return index == 0 && !g_AudioOff ? g_AudioListener : nullptr;
}
void Store3(float* target, float x, float y, float z) {
    target[0] = x, target[1] = y, target[2] = z;
}
} // namespace

void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z) {
    // The comma keeps both steps inside the if, where l is in scope. No library call is made here:
    // the values are stored, and the flag marks them as new.
    if (AudioListener* l = Listener(listener)) Store3(l->position, x, y, z), l->changed = true;
}
void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z) {
    if (AudioListener* l = Listener(listener)) Store3(l->velocity, x, y, z), l->changed = true;
}
// The six floats are the look-at vector followed by the up vector. As a parameter, the array is
// only a pointer, so the compiler does not enforce its length and the caller must supply all six.
void Audio_ListenerSetOrientation(int32_t listener, const float o[6]) {
    if (AudioListener* l = Listener(listener)) {
        Store3(l->lookAt, o[0], o[1], o[2]);
        Store3(l->up, o[3], o[4], o[5]);
        l->changed = true;
    }
}
int32_t Audio_ListenerGetData(int32_t listener) {
    AudioListener* l = Listener(listener);
    if (!l) return -1;
    // The keys must keep the order of the vectors in values, three to each. For i = 7 the loop
    // reads values[2][1], the y of lookAt, and stores it as "lookat_y".
    const char* keys[] = {"x",        "y",        "z",        "vx",   "vy",   "vz",
                          "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y", "up_z"};
    const float* values[] = {l->position, l->velocity, l->lookAt, l->up};
    // The map starts without pairs and is filled by the loop. Nothing here destroys it, so that is
    // left to whoever receives the index.
    const int32_t map = DS_CreateMapFromPairs(0);
    for (int i = 0; i < 12; ++i)
        DS_MapAddReal(map, keys[i], values[i / 3][i % 3]);
    return map;
}
int32_t Audio_GetListenerInfo(int32_t listener) {
    if (!Listener(listener)) return -1;
    // The leading 3 counts the groups of key, number and string that follow, and has to change
    // with them. A text pair carries its string, a numeric pair a null in that place. The values
    // are constants, so "mask" does not follow g_Audio.defaultListenerMask.
    return DS_CreateMapFromPairs(3, "name", 0.0, "default", "mask", 1.0, nullptr, "index", 0.0, nullptr);
}
// The count of 1 matches Listener, which accepts index 0 alone.
AUDIO_CALL(int32_t, Audio_GetListenerCount, (), 0, 1)
void Audio_SetMasterGain(int32_t listener, float gain) {
    // The gain goes through the listener's own method instead of a plain store with the changed
    // flag, as position and velocity do.
    if (AudioListener* l = Listener(listener)) l->SetGain(gain);
}
float Audio_GetMasterGain(int32_t listener) {
    AudioListener* l = Listener(listener);
    // A result of 0.0 can mean silence as well as an index that names no listener.
    return l ? l->gain : 0.0f;
}
AUDIO_CALL(uint32_t, Audio_GetDefaultListenerMask, (), 0u, g_Audio.defaultListenerMask)
void Audio_SetDefaultListenerMask(uint32_t mask) {
    AUDIO_OFF_GIVES();
    // Only the default is stored. Masks that sounds or emitters already hold are not touched here.
    g_Audio.defaultListenerMask = mask;
}

// ---- Emitters -----------------------------------------------------------------------------------

AUDIO_CALL(int32_t, Audio_EmitterCreate, (), -1, AudioEngine_EmitterCreate())
AUDIO_CALL(bool, Audio_EmitterExists, (int32_t index), false, AudioEngine_EmitterExists(index))
AUDIO_CALL(bool, Audio_EmitterFree, (int32_t index), false, AudioEngine_EmitterFree(index))
AUDIO_CALL(bool, Audio_EmitterPosition, (int32_t index, float x, float y, float z), false,
           AudioEngine_EmitterSetPosition(index, x, y, z))
AUDIO_CALL(bool, Audio_EmitterVelocity, (int32_t index, float x, float y, float z), false,
           AudioEngine_EmitterSetVelocity(index, x, y, z))
AUDIO_CALL(bool, Audio_EmitterFalloff, (int32_t index, float reference, float maximum, float factor), false,
           AudioEngine_EmitterSetFalloff(index, reference, maximum, factor))
AUDIO_CALL(bool, Audio_EmitterGain, (int32_t index, float gain), false,
           AudioEngine_EmitterSetGain(index, gain))
AUDIO_CALL(bool, Audio_EmitterPitch, (int32_t index, float pitch), false,
           AudioEngine_EmitterSetPitch(index, pitch))
AUDIO_CALL(bool, Audio_EmitterListenerMask, (int32_t index, uint32_t mask), false,
           AudioEngine_EmitterSetListenerMask(index, mask))
AUDIO_CALL(bool, Audio_EmitterBus, (int32_t index, int32_t busId), false,
           AudioEngine_EmitterSetBus(index, busId))
AUDIO_CALL(const AudioEmitter*, Audio_EmitterGet, (int32_t index), nullptr, AudioEngine_EmitterGet(index))
AUDIO_CALL(std::vector<int32_t>, Audio_BusEmitters, (ZPALBus * bus), {}, AudioEngine_BusEmitters(bus))
AUDIO_CALL(void, Audio_BusClearEmitters, (ZPALBus * bus), , AudioEngine_BusClearEmitters(bus))

// ---- Groups -------------------------------------------------------------------------------------

AUDIO_CALL(bool, Audio_GroupLoad, (int32_t group), false, AudioGroup_Load(group))
AUDIO_CALL(bool, Audio_GroupUnload, (int32_t group), false, AudioGroup_Unload(group))
AUDIO_CALL(bool, Audio_GroupIsLoaded, (int32_t group), false, AudioGroup_IsLoaded(group))
AUDIO_CALL(double, Audio_GroupLoadProgress, (int32_t group), 0.0, AudioGroup_GetProgress(group))
AUDIO_CALL(std::string, Audio_GroupName, (int32_t group), "<undefined>", AudioGroup_GetName(group))
AUDIO_CALL(void, Audio_GroupStopAll, (int32_t group), , AudioGroup_StopAll(group))
AUDIO_CALL(void, Audio_GroupSetGain, (int32_t group, float gain, int32_t ms), ,
           AudioGroup_SetGain(group, gain, ms))
AUDIO_CALL(float, Audio_GroupGetGain, (int32_t group), 0.0f, AudioGroup_GetGain(group))
AUDIO_CALL(std::vector<int32_t>, Audio_GroupGetAssets, (int32_t group), {}, AudioGroup_GetSounds(group))

// ---- Buffer sounds and queues -------------------------------------------------------------------

int32_t Audio_CreateBufferSoundFrom(int32_t buffer, int32_t width, int32_t rate, int32_t offset,
                                    int32_t length, int32_t channelMode) {
    AUDIO_OFF_GIVES(-1);
    // An index without a buffer is not refused here: the engine is called with null samples and
    // decides the result.
    IBuffer* b = g_AudioHost.bufferGet(buffer);
    const int32_t id =
        Audio_CreateBufferSound(b ? b->m_data : nullptr, buffer, width, rate, offset, length, channelMode);
    // The use is added only for a valid id, so a refused sound leaves the count as it was.
    // Audio_FreeBufferSound takes it back.
    if (id >= 0) AddBufferUse(buffer);
    return id;
}
bool Audio_FreeBufferSound(int32_t id) {
    AUDIO_OFF_GIVES(false);
    // The engine answers with the index of the buffer behind the sound, or a negative number when
    // it freed nothing. Buffer 0 is valid, hence the test for less than zero. The use is lowered
    // after the sound is gone, so the count covers the samples for as long as the sound exists.
    const int32_t buffer = AudioEngine_FreeBufferSound(id);
    if (buffer < 0) return false;
    ReleaseBufferUse(buffer);
    return true;
}
AUDIO_CALL(int32_t, Audio_CreatePlayQueue, (int32_t width, int32_t rate, int32_t channelMode), -1,
           AudioEngine_CreatePlayQueue(width, rate, channelMode, true))
bool Audio_FreePlayQueue(int32_t id) {
    AUDIO_OFF_GIVES(false);
    // The result is kept in a variable because the notices are posted after the free, whether or
    // not it succeeded, and before the return.
    const bool freed = AudioEngine_FreePlayQueue(id);
    Audio_PostQueueNotices();
    return freed;
}
int32_t Audio_QueueSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length) {
    AUDIO_OFF_GIVES(-1);
    IBuffer* b = g_AudioHost.bufferGet(buffer);
    const int32_t voice =
        AudioEngine_QueueBufferSound(queue, b ? b->m_data : nullptr, buffer, offset, length);
    // Every accepted piece adds a use of its own: queueing the same buffer three times raises its
    // count by 3. A refused piece adds none.
    if (voice >= 0) AddBufferUse(buffer);
    return voice;
}

// ---- Recording ----------------------------------------------------------------------------------

AUDIO_CALL(int32_t, Audio_GetRecorderCount, (), 0,
           g_RunnerOptions.wallpaper ? 0 : AudioEngine_RecorderCount())
int32_t Audio_GetRecorderInfo(int32_t device) {
    AUDIO_OFF_GIVES(-1);
    std::string name;
    // Zero means that the name was filled in. On failure the function leaves before a map is made,
    // so the caller has nothing to destroy.
    if (AudioEngine_RecorderName(device, &name) != 0) return -1;
    // Only the name and the index depend on the device; the other three pairs are the same for
    // every recorder. The leading 5 must match the number of groups.
    return DS_CreateMapFromPairs(5, "name", 0.0, name.c_str(), "index", static_cast<double>(device), nullptr,
                                 "data_format", 4.0, nullptr, "sample_rate", 16000.0, nullptr, "channels",
                                 0.0, nullptr);
}
AUDIO_CALL(int32_t, Audio_StartRecording, (int32_t device), -1, AudioEngine_StartRecording(device))
AUDIO_CALL(int32_t, Audio_StopRecording, (int32_t recorder), -1, AudioEngine_StopRecording(recorder))

// ---- Streams and sync groups --------------------------------------------------------------------

AUDIO_CALL(int32_t, Audio_CreateStream, (const char* path), -1, AudioEngine_CreateStream(path))
AUDIO_CALL(int32_t, Audio_DestroyStream, (int32_t id), -1, AudioEngine_DestroyStream(id))
AUDIO_CALL(int32_t, Audio_CreateSyncGroup, (bool loop), -1, AudioSyncGroup_Create(loop))
AUDIO_CALL(void, Audio_DestroySyncGroup, (int32_t group), , AudioSyncGroup_Destroy(group))
AUDIO_CALL(int32_t, Audio_PlayInSyncGroup, (int32_t group, int32_t sound), -1,
           AudioSyncGroup_AddTrack(group, sound))
AUDIO_CALL(void, Audio_StartSyncGroup, (int32_t group), , AudioSyncGroup_Start(group))
AUDIO_CALL(void, Audio_PauseSyncGroup, (int32_t group), , AudioSyncGroup_Pause(group))
AUDIO_CALL(void, Audio_ResumeSyncGroup, (int32_t group), , AudioSyncGroup_Resume(group))
AUDIO_CALL(void, Audio_StopSyncGroup, (int32_t group), , AudioSyncGroup_Stop(group))
AUDIO_CALL(double, Audio_SyncGroupTrackPosition, (int32_t group), 0.0, AudioSyncGroup_GetTrackPosition(group))
bool Audio_SyncGroupIsPlaying(int32_t group) {
    AUDIO_OFF_GIVES(false);
    // The state is read once, so both comparisons see the same value even if it changes meanwhile.
    // A paused group counts as playing, so it gives true here and in Audio_SyncGroupIsPaused.
    const int32_t state = AudioSyncGroup_State(group);
    return state == kSyncPlaying || state == kSyncPaused;
}
AUDIO_CALL(bool, Audio_SyncGroupIsPaused, (int32_t group), false, AudioSyncGroup_State(group) == kSyncPaused)
void Audio_SyncGroupDebug(int32_t group) {
    AUDIO_OFF_GIVES();
    // The group is stored without a test that it exists, and -1 turns the overlay off. The flags
    // are assigned whole, not combined, so this call replaces what Audio_Debug had set.
    g_OggAudio.debugSyncGroup = group;
    g_RunnerOptions.overlayFlags = group == -1 ? 0u : 0x40000020u;
}
void Audio_Debug(bool on) {
    AUDIO_OFF_GIVES();
    // Switching off clears all overlay flags, including those from Audio_SyncGroupDebug, while
    // debugSyncGroup keeps its last value.
    g_RunnerOptions.overlayFlags = on ? 0x40000010u : 0u;
}
