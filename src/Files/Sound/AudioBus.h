// Buses and effects as scripts see them: AudioBusStruct (bypass, gain and eight effect slots) and
// AudioEffectStruct (a kind and its parameter values), native-backed structs that the collector
// frees. Putting an effect struct into a bus slot makes a library instance of it for that slot;
// the struct forwards every later parameter change to all the instances it made.
#pragma once
#include "Files/Code/Code_Object.h"
#include "audiolib/AudioEffects.h"
#include <cstdint>
#include <vector>

constexpr ObjectKind OBJECT_KIND_AUDIO_BUS = static_cast<ObjectKind>(26);
constexpr ObjectKind OBJECT_KIND_AUDIO_EFFECT = static_cast<ObjectKind>(27);

class AudioEffectStruct : public ZPObjectBase {
  public:
    static constexpr int32_t kBands = 8;
    explicit AudioEffectStruct(int32_t kind);
    ~AudioEffectStruct() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;

    // A new library instance from the current values; -1 without audio.
    int32_t CreateInstance();
    // Nothing for an id this struct did not make.
    void DestroyInstance(int32_t id);
    // Limits (or, for a filter's frequency, applies the frequency rule), stores and forwards.
    void SetParam(int32_t index, double value);
    AudioParamTable GetParamTable() const { return AudioEffect_ParamTable(m_effectKind); }

    int32_t m_effectKind;
    std::vector<double> m_params;
    std::vector<int32_t> m_instances;
    AudioEffectStruct* m_bands[kBands] = {}; // the EQ's bands; empty for other kinds
    // The band instances each EQ instance was given, destroyed with it (else every assignment of
    // an EQ to a slot would leave eight band instances behind until the bands themselves go).
    std::vector<std::pair<int32_t, std::vector<int32_t>>> m_bandInstances;

  private:
    void DestroyAllInstances();
};

class AudioBusStruct : public ZPObjectBase {
  public:
    static constexpr int32_t kSlots = 8;
    explicit AudioBusStruct(int32_t busId);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;

    AudioEffectStruct* GetEffect(int32_t slot) const;
    void SetEffect(int32_t slot, AudioEffectStruct* effect);
    void SetParam(int32_t index, double value);

    int32_t m_busId;
    double m_params[2];
    AudioEffectStruct* m_slots[kSlots] = {};
};

// Script side.
AudioBusStruct* AudioBusStruct_Create();
AudioBusStruct* AudioBusStruct_FindById(int32_t id);
// A kind outside 0..11 gives none; params may be none.
AudioEffectStruct* AudioEffectStruct_Create(int32_t kind, ZPObjectBase* params);
// The main bus's struct, made at audio start-up and kept until the engine shuts down; shutdown
// also drops the struct prototypes, which belong to the game's variable names.
void AudioBus_StartupMain();
void AudioBus_Shutdown();
AudioBusStruct* AudioBus_MainStruct();
// Buses whose structs the collector freed off the main thread are destroyed here, on the game
// thread (the audio tick), where emitters may be moved.
void AudioBus_DestroyFreed();
// The bus struct behind a value, or none (no error).
AudioBusStruct* AudioBus_FromValue(const RValue* value);

// Engine calls on bus ids (game thread).
int32_t AudioEngine_BusCreate();
void AudioEngine_BusDestroy(int32_t id);
int32_t AudioEngine_BusGetParam(int32_t id, int32_t index, double* out); // 1 when no bus has the id
void AudioEngine_BusSetParam(int32_t id, int32_t index, double value);
int32_t AudioEngine_BusClearEffect(int32_t id, int32_t slot);               // effect id or -1
int32_t AudioEngine_BusSetEffect(int32_t id, int32_t slot, int32_t effect); // 1 without the instance
int32_t AudioEngine_BusEmitterCount(int32_t id);
std::vector<int32_t> AudioEngine_BusGetEmitters(int32_t id);
void AudioEngine_BusClearEmitterList(int32_t id);
int32_t AudioEngine_DeviceSampleRate();
int32_t AudioEngine_EffectCreate(int32_t kind, const std::vector<double>& values);
void AudioEngine_EffectDestroy(int32_t id);
void AudioEngine_EffectSetParam(int32_t id, int32_t index, double value);
void AudioEngine_EQSetBand(int32_t eq, int32_t band, int32_t bandEffect);

// Audio interface wrappers (neutral results with audio off).
AudioBusStruct* Audio_BusCreate();
void Audio_BusDestroy(AudioBusStruct* bus);
std::vector<int32_t> Audio_BusGetEmitters(AudioBusStruct* bus);
double Audio_BusGetParam(AudioBusStruct* bus, int32_t index);
void Audio_BusSetParam(AudioBusStruct* bus, int32_t index, double value);
void Audio_BusClearEmitters(AudioBusStruct* bus);
AudioEffectStruct* Audio_EffectCreate(int32_t kind, ZPObjectBase* params);

// audio_bus_main: the main bus's struct, undefined with audio off.
bool Audio_BusMainValue(RValue* out);
