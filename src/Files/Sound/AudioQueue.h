// Buffer sounds (SoundId 100000 + slot): one library buffer filled from a region of a binary
// buffer, played like any sound. Play queues (200000 + slot): sounds without data of their own;
// regions of buffers are appended while they play, back to back on one voice, and each region
// given back is told to the script by an "Audio Playback" event.
#pragma once
#include <cstdint>

struct AudioVoice;

// The new buffer sound's id, or -1. samples is the binary buffer's data; width 1 or 2 bytes;
// channel mode 0 mono, 1 stereo, 2 3D (mono).
int32_t Audio_CreateBufferSound(const uint8_t* samples, int32_t bufferIndex, int32_t width, int32_t rate,
                                int32_t offset, int32_t length, int32_t channelMode);
// The index of the binary buffer the sound came from, or -1 when the id names no buffer sound.
int32_t AudioEngine_FreeBufferSound(int32_t id);
int32_t AudioEngine_CreatePlayQueue(int32_t width, int32_t rate, int32_t channelMode, bool notify);
// The queue's voice id, or -1.
int32_t AudioEngine_QueueBufferSound(int32_t queue, const uint8_t* samples, int32_t bufferIndex,
                                     int32_t offset, int32_t length);
bool AudioEngine_FreePlayQueue(int32_t queue);
// The regions the voice's source has played are freed and, for a notifying queue, noted.
void AudioEngine_GiveBackBuffers(AudioVoice* voice, int32_t queue, bool shutdown);
// One "Audio Playback" event per noted region (each lowers its buffer's use count).
void Audio_PostQueueNotices();
// Notices not yet posted (shutdown drops them).
void Audio_ClearQueueNotices();
