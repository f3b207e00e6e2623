// Audio buses: every source is mixed into the buffer of one bus; created buses feed the main bus,
// and the main bus feeds the output block. Each bus runs its effect slots in order and then its
// gain before it is summed on.
#pragma once
#include "audiolib/AudioBuffer.h"
#include "audiolib/AudioEffect.h"
#include "audiolib/AudioEffects.h"
#include "audiolib/ZPAL.h"
#include <map>
#include <memory>
#include <vector>

struct AudioEmitter; // the engine's emitter records routed to a bus

class ZPALBus {
  public:
    static constexpr int32_t kSlots = 8;
    ZPALBus();
    ~ZPALBus() = default;
    ZPALBus(const ZPALBus&) = delete;
    ZPALBus& operator=(const ZPALBus&) = delete;

    int32_t GetId() const { return m_id; }
    bool GetBypass() const { return m_bypass.load(std::memory_order_relaxed); }
    void SetBypass(bool bypass) { m_bypass.store(bypass, std::memory_order_relaxed); }
    // The gain stage's gain.
    double GetGain() const { return m_gainStage.GetGain(); }
    // Limited to [0, largest finite double]; applies from the next block, without a ramp.
    void SetGain(double gain) { m_gainStage.SetParam(1, gain); }
    // Empty for an empty slot or a slot outside 0..7.
    std::shared_ptr<AudioEffect> GetEffect(int32_t slot) const;
    // Replaces the slot's effect under the bus-list lock (a slot outside 0..7 changes nothing).
    void SetEffect(int32_t slot, std::shared_ptr<AudioEffect> effect);
    AudioBuffer& GetBuffer() { return m_buffer; }
    std::vector<AudioEmitter*>& GetEmitters() { return m_emitters; }

    // The effect slots in order, then the gain, over the bus's buffer.
    void ProcessChain(int32_t channels, int32_t frames);

  private:
    int32_t m_id;
    std::atomic<bool> m_bypass{false};
    GainEffect m_gainStage;
    std::shared_ptr<AudioEffect> m_slots[kSlots];
    AudioBuffer m_buffer;
    std::vector<AudioEmitter*> m_emitters;
};

class ZPALBusList {
  public:
    ZPALBusList() = default;
    ~ZPALBusList();
    ZPALBusList(const ZPALBusList&) = delete;
    ZPALBusList& operator=(const ZPALBusList&) = delete;

    // Makes the lock, the main bus and the scratch buffer, and makes this the library's bus list.
    void Init();
    // Frees the buses and the scratch buffer; sources routed to a bus go back to none.
    void Shutdown();

    int32_t CreateBus();
    // Frees a created bus; its emitters (and the sources of their voices) move to the main bus.
    void DestroyBus(ZPALBus* bus);
    ZPALBus* FindBus(int32_t id);
    ZPALBus* GetMainBus() { return m_main.get(); }
    ZPALMutex* GetLock() { return &m_lock; }
    AudioBuffer& GetScratch() { return m_scratch; }

    // Sizes the scratch buffer to (maxSourceChannels, frames) and every bus buffer to
    // (channels, frames), all zeroed.
    void PrepareBuffers(int32_t maxSourceChannels, int32_t channels, int32_t frames);
    // Runs each created bus into the main bus, then the main bus into out.
    void MixBuses(float* out, int32_t channels, int32_t frames);

    // Routing of the engine's emitters: nothing for no emitter or when it is on that bus already;
    // else, under the lock, it leaves its bus's emitter list, joins the new bus's list (once) and
    // AudioEmitter::SetBus routes the sources of its voices.
    void MoveEmitterToBus(AudioEmitter* emitter, ZPALBus* bus);
    void MoveEmitterToMainBus(AudioEmitter* emitter);

    // The effect registry: instances by id, for scripts' effect structs and device changes.
    // Makes an instance of the kind for the current device; -1 for a kind outside 0..11.
    int32_t CreateEffect(int32_t kind, const double* values, int32_t count);
    std::shared_ptr<AudioEffect> FindEffect(int32_t id);
    // Drops the registry's reference; the instance goes when no bus slot still holds it.
    void DestroyEffect(int32_t id);
    // After the output device changed: every registered effect adapts to it (under the lock).
    void ResetEffects(const DeviceInfo& device);

  private:
    void ClearSourceRoutes(ZPALBus* bus);
    void MoveEmitterLocked(AudioEmitter* emitter, ZPALBus* bus);

    ZPALMutex m_lock;
    std::unique_ptr<ZPALBus> m_main;
    std::vector<std::unique_ptr<ZPALBus>> m_buses;
    AudioBuffer m_scratch;
    std::map<int32_t, std::shared_ptr<AudioEffect>> m_effects;
};

// The library's one bus list, or none.
ZPALBusList* ZPAL_GetBusList();
