// Audio groups: every sound asset belongs to one. Group 0 is the default group, whose data is in
// the data file and made ready at start-up; every other group's data lies in "audiogroup%d.dat"
// beside the data file, read by audio_group_load and made ready on a loader thread. A group's gain
// scales all its voices.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AudioSound;

enum AudioGroupState : int32_t {
    kGroupUnloaded = 0,
    kGroupLoading = 1,
    kGroupLoaded = 2,
    kGroupUnloading = 3,
};

// The next id, in creation order; the group's sounds are the assets already read with that id.
int32_t AudioGroup_Create(const char* name);
// A sound asset joins its group (when that group exists); in a loading or loaded group it gets its
// library data at once.
void AudioGroup_AddSound(int32_t group, AudioSound* sound);
// audio_group_load: reads the group file and starts loading. False when refused.
bool AudioGroup_Load(int32_t id);
bool AudioGroup_Unload(int32_t id);
bool AudioGroup_IsLoaded(int32_t id);
bool AudioGroup_IsUnloaded(int32_t id);
bool AudioGroup_Exists(int32_t id);
int32_t AudioGroup_GetState(int32_t id); // -1 for an unknown group
// Whether the group's loader thread is still reading its sounds (it turns loaded at the next frame
// after it ends). Recorded play that must not hang on how loaded the machine is waits on it.
bool AudioGroup_LoaderRunning(int32_t id);
double AudioGroup_GetProgress(int32_t id);
std::string AudioGroup_GetName(int32_t id);
float AudioGroup_GetGain(int32_t id);
void AudioGroup_SetGain(int32_t id, float gain, int32_t ms);
void AudioGroup_StopAll(int32_t id);
std::vector<int32_t> AudioGroup_GetSounds(int32_t id);
int32_t AudioGroup_GetSoundCount(int32_t id);
int32_t AudioGroup_Count();
// Library data of every sound of group 0 (start-up).
void AudioGroup_PrepareDefault();
// The per-frame pass (gain ramps, finished unloads and loads).
void AudioGroup_Tick();
// Parses the group files read since the last call (also done by audio_group_load at once).
void AudioGroup_ProcessPending();
// Ids whose loading finished, in order (-1 when none); file blocks to free (null when none).
int32_t AudioGroup_PopLoaded();
uint8_t* AudioGroup_PopRelease();
// Destroys every group, freeing the file blocks (shutdown).
void AudioGroup_DestroyAll();
