// Sync groups: several streamed or compressed sounds (tracks) played sample-locked. One thread per
// group decodes every track, mixes them in software into one 16-bit buffer pair and feeds a single
// library source, so the tracks never drift apart. Scripts create a group, add tracks, and start,
// pause, resume and stop it as a whole. The groups live in COggAudio's list.
#pragma once
#include "Files/Sound/OggSound.h"
#include <cstdint>
#include <string>
#include <vector>

enum SyncGroupState : int32_t { kSyncStopped = 0, kSyncPlaying = 1, kSyncPaused = 2 };

// The group's index, or -1 when its source could not be made.
int32_t AudioSyncGroup_Create(bool loop);
void AudioSyncGroup_Destroy(int32_t index);
// The new track's index; -1 when refused (no such sound, not streamed or compressed, group not
// loaded, another rate or channel count), when the group is full or when the index names none.
int32_t AudioSyncGroup_AddTrack(int32_t index, int32_t soundId);
// The state counting queued commands (stopped for an unknown index).
int32_t AudioSyncGroup_State(int32_t index);
void AudioSyncGroup_Start(int32_t index);
void AudioSyncGroup_Pause(int32_t index);
void AudioSyncGroup_Resume(int32_t index);
void AudioSyncGroup_Stop(int32_t index);
// Seconds, or -1 for an unknown group.
double AudioSyncGroup_GetTrackPosition(int32_t index);
int32_t AudioSyncGroup_Capacity(int32_t index);
// Whether a group's track names the sound (so the sound record must outlive it).
bool AudioSyncGroup_HoldsSound(const AudioSound* sound);
// Whether a group that is playing, paused or about to be may still decode a sound of the audio
// group (whose data must then stay).
bool AudioSyncGroup_ReadsAudioGroup(int32_t audioGroup);
// Main thread, once per frame: error texts printed, failed groups destroyed.
void AudioSyncGroup_UpdateAll();
// One pass of every group, as its thread would run it (tests).
void AudioSyncGroup_RunPasses();
// The developer overlay's sync-group view as text lines.
std::vector<std::string> AudioSyncGroup_DebugLines();
