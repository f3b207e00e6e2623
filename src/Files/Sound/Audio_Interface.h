// The audio interface layer: every audio builtin reaches the engine through one of these
// operations. Each first tests the audio-off flag ("-noaudio") and then gives its fixed neutral
// result without touching the engine.
#pragma once
#include "Files/Sound/AudioVoice.h"
#include <cstdint>
#include <string>
#include <vector>

class ZPALBus;

// Playback and sound properties.
int32_t Audio_PlaySound(const AudioPlayParams& params);
void Audio_StopSound(int32_t id);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
bool Audio_Exists(int32_t id);
int32_t Audio_GetType(int32_t id);
// The sound's name, or "<undefined>".
std::string Audio_GetName(int32_t id);
int32_t Audio_FindSoundByName(const char* name);
float Audio_SoundLength(int32_t id);
int32_t Audio_GetSoundGroup(int32_t id);
void Audio_SetGain(int32_t id, float gain, int32_t ms);
float Audio_GetGain(int32_t id);
void Audio_SetPitch(int32_t id, float pitch);
float Audio_GetPitch(int32_t id);
void Audio_SetTrackPosition(int32_t id, float seconds);
float Audio_GetTrackPosition(int32_t id);
void Audio_SetLoop(int32_t id, bool loop);
bool Audio_GetLoop(int32_t id);
void Audio_SetLoopStart(int32_t id, double seconds);
void Audio_SetLoopEnd(int32_t id, double seconds);
double Audio_GetLoopStart(int32_t id);
double Audio_GetLoopEnd(int32_t id);
void Audio_SetSoundListenerMask(int32_t id, uint32_t mask);
uint32_t Audio_GetSoundListenerMask(int32_t id);

// Global settings.
void Audio_SetChannelCount(int32_t count);
void Audio_SetFalloffModel(int32_t model);
bool Audio_IsAvailable();

// The listener (only index 0 exists; other indices are ignored).
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z);
void Audio_ListenerSetOrientation(int32_t listener, const float orientation[6]);
// A new ds_map, or -1.
int32_t Audio_ListenerGetData(int32_t listener);
int32_t Audio_GetListenerInfo(int32_t listener);
int32_t Audio_GetListenerCount();
void Audio_SetMasterGain(int32_t listener, float gain);
float Audio_GetMasterGain(int32_t listener);
uint32_t Audio_GetDefaultListenerMask();
void Audio_SetDefaultListenerMask(uint32_t mask);

// Emitters: the setters answer true when the emitter was missing (the builtin then raises).
int32_t Audio_EmitterCreate();
bool Audio_EmitterExists(int32_t index);
bool Audio_EmitterFree(int32_t index);
bool Audio_EmitterPosition(int32_t index, float x, float y, float z);
bool Audio_EmitterVelocity(int32_t index, float x, float y, float z);
bool Audio_EmitterFalloff(int32_t index, float reference, float maximum, float factor);
bool Audio_EmitterGain(int32_t index, float gain);
bool Audio_EmitterPitch(int32_t index, float pitch);
bool Audio_EmitterListenerMask(int32_t index, uint32_t mask);
bool Audio_EmitterBus(int32_t index, int32_t busId);
// The emitter while in use (getters), or none; also none while audio is off.
const struct AudioEmitter* Audio_EmitterGet(int32_t index);
std::vector<int32_t> Audio_BusEmitters(ZPALBus* bus);
void Audio_BusClearEmitters(ZPALBus* bus);

// Audio groups.
bool Audio_GroupLoad(int32_t group);
bool Audio_GroupUnload(int32_t group);
bool Audio_GroupIsLoaded(int32_t group);
double Audio_GroupLoadProgress(int32_t group);
std::string Audio_GroupName(int32_t group);
void Audio_GroupStopAll(int32_t group);
void Audio_GroupSetGain(int32_t group, float gain, int32_t ms);
float Audio_GroupGetGain(int32_t group);
std::vector<int32_t> Audio_GroupGetAssets(int32_t group);

// Buffer sounds and play queues (use counts of the binary buffers kept here).
int32_t Audio_CreateBufferSoundFrom(int32_t buffer, int32_t width, int32_t rate, int32_t offset,
                                    int32_t length, int32_t channelMode);
bool Audio_FreeBufferSound(int32_t id);
int32_t Audio_CreatePlayQueue(int32_t width, int32_t rate, int32_t channelMode);
bool Audio_FreePlayQueue(int32_t id);
int32_t Audio_QueueSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length);

// Recording.
int32_t Audio_GetRecorderCount();
int32_t Audio_GetRecorderInfo(int32_t device);
int32_t Audio_StartRecording(int32_t device);
int32_t Audio_StopRecording(int32_t recorder);

// Streams and sync groups.
int32_t Audio_CreateStream(const char* resolvedPath);
int32_t Audio_DestroyStream(int32_t id);
int32_t Audio_CreateSyncGroup(bool loop);
void Audio_DestroySyncGroup(int32_t group);
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t sound);
void Audio_StartSyncGroup(int32_t group);
void Audio_PauseSyncGroup(int32_t group);
void Audio_ResumeSyncGroup(int32_t group);
void Audio_StopSyncGroup(int32_t group);
double Audio_SyncGroupTrackPosition(int32_t group);
bool Audio_SyncGroupIsPlaying(int32_t group);
bool Audio_SyncGroupIsPaused(int32_t group);
void Audio_SyncGroupDebug(int32_t group);
void Audio_Debug(bool on);
