// The engine's playback operations by SoundId: ids below 400000 act on every voice of a sound (or
// on the sound's own settings), ids from 400000 on the one voice with that id.
#pragma once
#include "Files/Sound/AudioVoice.h"
#include <cstdint>

// A voice id, or -1.
int32_t AudioEngine_PlaySound(const AudioPlayParams& params);
void AudioEngine_StopSound(int32_t id);
void Audio_StopAll(bool hard);
void AudioEngine_PauseSound(int32_t id);
void AudioEngine_ResumeSound(int32_t id);
void AudioEngine_PauseAll();
void AudioEngine_ResumeAll();
void AudioEngine_SetGain(int32_t id, float gain, int32_t ms);
float AudioEngine_GetGain(int32_t id);
void AudioEngine_SetPitch(int32_t id, float pitch);
float AudioEngine_GetPitch(int32_t id);
void AudioEngine_SetListenerMask(int32_t id, uint32_t mask);
uint32_t AudioEngine_GetListenerMask(int32_t id);
void AudioEngine_SetTrackPosition(int32_t id, float seconds);
float AudioEngine_GetTrackPosition(int32_t id);
void AudioEngine_SetLoopStart(int32_t id, double seconds);
void AudioEngine_SetLoopEnd(int32_t id, double seconds);
void AudioEngine_SetLoop(int32_t id, bool loop);
double AudioEngine_GetLoopStart(int32_t id);
double AudioEngine_GetLoopEnd(int32_t id);
bool AudioEngine_GetLoop(int32_t id);
bool AudioEngine_IsPlaying(int32_t id);
bool AudioEngine_IsPaused(int32_t id);
bool AudioEngine_Exists(int32_t id);
// Seconds, worked out once and kept; -1 when there is no sound.
float AudioEngine_SoundLength(int32_t id);
// Stops (with the fading stop) every voice in use whose sound belongs to the group.
void AudioEngine_StopGroup(int32_t group);
