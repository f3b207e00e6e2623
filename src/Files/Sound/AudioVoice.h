// Voices: one playing instance of a sound on one library source. The voice table only grows, up
// to the voice limit (the channel count); voice n always plays on source n of the pool. This file
// holds the record, the play request, allocation with its stealing rule, set-up of a voice's source,
// starting, the soft and hard stop, and the effective gain, pitch and loop points of a voice.
#pragma once
#include "Files/Sound/Audio_GainRamp.h"
#include <atomic>
#include <cstdint>
#include <vector>

struct AudioSound;
struct AudioEmitter;

// What a play builtin asks for (kind 0 plain, 1 at a position, 2 on an emitter).
struct AudioPlayParams {
    int32_t kind = 0;
    int32_t sound = -1;
    double priority = 0.0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0; // seconds; -1: the sound's stored start position
    double pitch = 1.0;
    uint32_t listenerMask = 1;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float falloffRef = 0.0f, falloffMax = 0.0f;
    float falloffFactor = 1.0f;
    int32_t emitter = -1;
};

// The request the engine works with: the params resolved against the tables.
struct AudioPlayRequest {
    static AudioPlayRequest FromParams(const AudioPlayParams& p);
    // A play queue's playback: plain, no emitter, gain 1, offset -1, pitch 1.
    static AudioPlayRequest ForQueue(int32_t sound, float priority, bool loop);
    // True when the request must be refused (the message is printed).
    bool Validate() const;

    int32_t kind = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float falloffRef = 0.0f, falloffMax = 1.0f, falloffFactor = 1.0f;
    AudioSound* sound = nullptr;
    int32_t soundId = -1;
    AudioEmitter* emitter = nullptr;
    int32_t emitterIndex = -1;
    float priority = 0.0f;
    bool loop = false;
    float gain = 1.0f;
    float offset = -1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
};

struct AudioVoice {
    AudioVoice();
    AudioVoice(const AudioVoice&) = delete;
    AudioVoice& operator=(const AudioVoice&) = delete;

    bool InUse() const { return inUse.load(std::memory_order_acquire) != 0; }
    bool IsStopping() const { return stopCountdown > 0; }
    // The library source the voice plays on (0 when the pool has none for it).
    int32_t Source() const;
    AudioSound* Sound() const;

    // Fills the voice from the request (taking the next voice id) and sets its source up.
    void Setup(const AudioPlayRequest& request);
    void ApplySourceParams(const AudioPlayRequest& request);
    float GetEffectiveGain() const;
    float GetEffectivePitch() const;
    float GetStartOffset() const;

    // Loop points (seconds); ignored unless the voice is in use, not stopping and has a source.
    double GetLoopStart() const;
    double GetLoopEnd() const;
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    void SetLoop(bool loop);
    bool GetLoop() const { return loop; }

    std::atomic<uint8_t> inUse{0};
    int32_t stopCountdown = 0;
    bool compressed = false;
    bool stopped = false;
    int32_t sourceIndex = -1;
    uint32_t voiceId = 0;
    uint32_t soundId = 0;
    float priority = 1.0f;
    bool loop = false;
    GainRamp gain;
    float startOffset = 0.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    AudioEmitter* emitter = nullptr;
    double loopStart = 0.0;
    double loopEnd = 0.0;

  private:
    bool Adjustable() const;
};

// The voice table.
extern std::vector<AudioVoice*> g_AudioVoices;
// The voice with that id (from 400000), or none.
AudioVoice* AudioEngine_FindVoice(int32_t voiceId);
AudioVoice* AudioEngine_AllocVoice(int32_t soundId, float priority);
// True when the voice started.
bool AudioEngine_StartVoice(AudioVoice* voice);
void AudioEngine_StopVoice(AudioVoice* voice, bool hard);
// In use off, out of its emitter, stop state cleared, a play queue's regions given back, the
// source's buffer detached.
void AudioEngine_ResetVoice(AudioVoice* voice);
// Release of a voice whose source or channel ended (emitter sweep, finished stream channels).
void AudioEngine_ReleaseVoice(AudioVoice* voice);
// Hard-stops and frees every voice record (channel-count change, shutdown).
void AudioEngine_FreeVoices();
// The library's distance model for the stored falloff model; -1 (after a message) when unknown.
int32_t AudioEngine_DistanceModelFor(int32_t model);
