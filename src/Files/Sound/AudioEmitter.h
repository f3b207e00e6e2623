// Emitters: points in the game world that sounds play on. Every voice played on an emitter takes
// over its distance parameters, gain, pitch, listener mask and bus, and follows its position once
// per frame. The listener: the one point of hearing (index 0), with the master gain.
#pragma once
#include <cstdint>
#include <vector>

struct AudioVoice;
class ZPALBus;

struct AudioEmitter {
    // Back to the defaults: at the origin, still, falloff 100 / 100000 / 1, gain and pitch 1, the
    // default listener mask, no voices, the main bus.
    void Reset();
    // Reuses the first empty entry or one whose voice is no longer in use, else appends.
    void AddVoice(AudioVoice* voice);
    // Empties the entry that holds the voice and clears the voice's emitter link.
    void RemoveVoice(AudioVoice* voice);
    // Stores the bus and routes the source of every voice entry to it (the bus list calls this).
    void SetBus(ZPALBus* bus);

    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    bool inUse = false;
    float falloffRef = 100.0f;
    float falloffMax = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    std::vector<AudioVoice*> voices;
    ZPALBus* bus = nullptr;
};

extern std::vector<AudioEmitter*> g_AudioEmitters;

// Index -1 gives none; an index outside the table prints "Warning: Invalid audio emitter index
// (%d)\n" and gives none; a free record gives none.
AudioEmitter* AudioEmitter_Find(int32_t index);

// Engine operations. Those with a bool answer true when the emitter was missing (nothing done).
int32_t AudioEngine_EmitterCreate();
bool AudioEngine_EmitterExists(int32_t index);
bool AudioEngine_EmitterFree(int32_t index);
bool AudioEngine_EmitterSetPosition(int32_t index, float x, float y, float z);
bool AudioEngine_EmitterSetVelocity(int32_t index, float vx, float vy, float vz);
bool AudioEngine_EmitterSetFalloff(int32_t index, float reference, float maximum, float factor);
bool AudioEngine_EmitterSetGain(int32_t index, float gain);
bool AudioEngine_EmitterSetPitch(int32_t index, float pitch);
bool AudioEngine_EmitterSetListenerMask(int32_t index, uint32_t mask);
// The bus with that id must exist.
bool AudioEngine_EmitterSetBus(int32_t index, int32_t busId);
// The record of an emitter in use (getters), or none.
const AudioEmitter* AudioEngine_EmitterGet(int32_t index);
// The per-frame pass: sounding voices follow their emitter, ended ones are released.
void AudioEmitters_Update();
// Frees every emitter (shutdown).
void AudioEmitters_FreeAll();
// Emitters in use; the highest index in use (-1 none) and the table's size go to the outputs.
int32_t AudioEmitters_Count(int32_t* maxIndex, int32_t* allocated);
// Emitters routed to a bus, by index in table order; every emitter of a bus back to the main bus.
std::vector<int32_t> AudioEngine_BusEmitters(ZPALBus* bus);
void AudioEngine_BusClearEmitters(ZPALBus* bus);

struct AudioListener {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float lookAt[3] = {0, 0, -1};
    float up[3] = {0, 0, 1};
    float gain = 1.0f;
    bool changed = true;

    // Sends position, velocity and orientation to the library (every audio tick).
    void Apply();
    void SetGain(float gain);
};
extern AudioListener* g_AudioListener;
