// The library's effect kinds: their parameter rows, the factory, and the DSP classes that buses run
// in their slots. Parameters are written on the game thread while the mixing thread processes; every
// class takes the values it shares with the mixer through atomics and picks them up at the start of
// a block, so the mixer never sees a half-written set.
#pragma once
#include "audiolib/AudioBuffer.h"
#include "audiolib/AudioEffect.h"
#include <atomic>
#include <memory>
#include <vector>

enum AudioEffectType : int32_t {
    kEffectBitcrusher = 0,
    kEffectDelay = 1,
    kEffectGain = 2,
    kEffectHPF2 = 3,
    kEffectLPF2 = 4,
    kEffectReverb1 = 5,
    kEffectTremolo = 6,
    kEffectPeakEQ = 7,
    kEffectHiShelf = 8,
    kEffectLoShelf = 9,
    kEffectEQ = 10,
    kEffectCompressor = 11,
    kEffectKindCount = 12,
};

struct AudioParamDescriptor {
    const char* name;
    double minimum;
    double maximum;
    double defaultValue;
    bool integral;
};

struct AudioParamTable {
    const AudioParamDescriptor* rows;
    int32_t count;
};

// The rows of a kind (row 0 is bypass for every kind); an empty table outside 0..11.
AudioParamTable AudioEffect_ParamTable(int32_t kind);
// An effect constructor's values in row order, with the row defaults where the caller gave fewer.
struct AudioEffectParams {
    double v[8];
    AudioEffectParams(int32_t kind, const double* values, int32_t count);
    double operator[](int32_t i) const { return v[i]; }
};
// The rows of a bus: bypass and gain.
AudioParamTable AudioBus_ParamTable();

// Above hi becomes hi, then not above lo becomes lo (so a NaN becomes lo).
inline double AudioLimit(double value, double lo, double hi) {
    if (value > hi) value = hi;
    if (!(value > lo)) value = lo;
    return value;
}

// The frequency rule of the filters: at most 20000 and half the sample rate, at least 10.
double AudioLimitFrequency(double value, int32_t sampleRate);

// Makes the kind's class from its parameter values in row order (missing values take the row
// defaults); empty for a kind outside 0..11.
std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t kind, const double* values, int32_t count,
                                                const DeviceInfo& device);

// A value that glides toward its target by a one-pole step per frame. The game thread writes the
// target (and, with Set, asks for the current value to jump there); the mixer calls Begin once per
// block and Step once per frame.
class SmoothedValue {
  public:
    static const double kA; // e^(-2 pi / 240), rounded as the mixer always used it
    explicit SmoothedValue(double value = 0.0) : m_target(value), m_current(value), m_block(value) {}
    void Set(double value) {
        m_target.store(value, std::memory_order_relaxed);
        m_snap.store(true, std::memory_order_release);
    }
    void SetTarget(double value) { m_target.store(value, std::memory_order_relaxed); }
    // Before the mixer sees the effect: target and current at once.
    void Init(double value) {
        m_target.store(value, std::memory_order_relaxed);
        m_current = m_block = value;
    }
    double Target() const { return m_target.load(std::memory_order_relaxed); }
    double Current() const { return m_current; }
    void Begin() {
        const bool snap = m_snap.exchange(false, std::memory_order_acquire);
        m_block = m_target.load(std::memory_order_relaxed);
        if (snap) m_current = m_block;
    }
    double Step() {
        // A value at its target stays exactly there: the one-pole sum would wander by an ulp.
        if (m_current != m_block) m_current = (1.0 - kA) * m_block + kA * m_current;
        return m_current;
    }

  private:
    std::atomic<double> m_target;
    std::atomic<bool> m_snap{false};
    double m_current;
    double m_block;
};

// A value that moves to a new target in equal steps over 720 frames. The game thread writes the
// target; the mixer starts the ramp at the next block.
class RampedValue {
  public:
    static constexpr int32_t kLength = 720;
    explicit RampedValue(double value = 0.0) : m_target(value), m_current(value), m_block(value) {}
    void Set(double value) {
        m_target.store(value, std::memory_order_relaxed);
        m_writes.fetch_add(1, std::memory_order_release);
    }
    // Before the mixer sees the effect: target and current at once, no ramp running.
    void Init(double value) {
        m_target.store(value, std::memory_order_relaxed);
        m_current = m_block = value;
    }
    double Target() const { return m_target.load(std::memory_order_relaxed); }
    double Current() const { return m_current; }
    void Begin() {
        const uint32_t writes = m_writes.load(std::memory_order_acquire);
        if (writes == m_seen) return;
        m_seen = writes;
        m_block = m_target.load(std::memory_order_relaxed);
        m_remaining = kLength;
        m_step = (m_block - m_current) / kLength;
    }
    double Step() {
        if (m_remaining <= 0) {
            m_current = m_block;
            m_step = 0.0;
            m_remaining = 0;
        } else {
            --m_remaining;
            m_current += m_step;
        }
        return m_current;
    }

  private:
    std::atomic<double> m_target;
    std::atomic<uint32_t> m_writes{0};
    uint32_t m_seen = 0;
    double m_current;
    double m_block;
    double m_step = 0.0;
    int32_t m_remaining = 0;
};

// ---- gain, compressor, bitcrusher, tremolo ----

class GainEffect : public AudioEffect {
  public:
    GainEffect(); // gain 1, bypass off: a bus's gain stage
    GainEffect(const double* values, int32_t count);
    void ResetForDevice(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    double GetGain() const { return m_gain.Target(); }

  private:
    SmoothedValue m_gain;
};

class EnvelopeFollower {
  public:
    void Init(int32_t sampleRate, double attack, double release);
    void SetAttack(double time);
    void SetRelease(double time);
    double Next(double input, double previous) const {
        return input + (previous - input) * (input > previous ? m_attackCoef : m_releaseCoef);
    }

  private:
    double m_attackCoef = 0.0;
    int32_t m_attackRate = 0;
    double m_releaseCoef = 0.0;
    int32_t m_releaseRate = 0;
    double m_attack = 0.0;
    double m_release = 0.0;
};

class CompressorEffect : public AudioEffect {
  public:
    CompressorEffect(const double* values, int32_t count, const DeviceInfo& device);
    void ResetForDevice(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    double GetLevel() const { return m_level; }

  private:
    SmoothedValue m_inGain;
    std::atomic<double> m_threshold{0.125};
    std::atomic<double> m_ratio{4.0};
    std::atomic<double> m_attack{0.05};
    std::atomic<double> m_release{0.25};
    SmoothedValue m_outGain;
    double m_level = 0.0;
    EnvelopeFollower m_detector;
};

class BitcrusherEffect : public AudioEffect {
  public:
    BitcrusherEffect(const double* values, int32_t count);
    void ResetForDevice(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;

  private:
    SmoothedValue m_gain;
    std::atomic<int32_t> m_factor{20};
    std::atomic<int32_t> m_resolution{8};
    RampedValue m_mix;
    double m_held[8] = {};
    int32_t m_counter = 0;
};

enum LfoShape : int32_t { kLfoFalling = 0, kLfoRising = 1, kLfoSine = 2, kLfoSquare = 3, kLfoTriangle = 4 };

class WavetableLFO {
  public:
    static constexpr int32_t kTableSize = 512;
    void Init();
    double Next();
    void SetRate(double rate);
    void SetSampleRate(int32_t sampleRate);
    void SetPhase(double phase, bool addOffset);
    void SetOffset(double offset);
    void SetShape(int32_t shape);
    double GetPhase() const { return m_phase; }

  private:
    int32_t m_sampleRate = 48000;
    int32_t m_shape = 0;
    double m_rate = 1.0;
    double m_phase = 0.0;
    double m_increment = 0.0;
    double m_offset = 0.0;
};

class TremoloEffect : public AudioEffect {
  public:
    TremoloEffect(const double* values, int32_t count, const DeviceInfo& device);
    void ResetForDevice(const DeviceInfo& device) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;

  private:
    void SyncPhases();
    // Rate, offset and shape reach the oscillators at the start of the next block.
    void ApplyOscillatorParams();

    SmoothedValue m_intensity;
    WavetableLFO m_lfo[8];
    std::atomic<double> m_rate{5.0};
    std::atomic<double> m_offset{0.0};
    std::atomic<int32_t> m_shape{0};
    std::atomic<uint32_t> m_writes{0};
    uint32_t m_seen = 0;
};

// ---- filters and the EQ ----

// The second-order filters: LPF2, HPF2, PeakEQ, LoShelf and HiShelf.
class BiquadEffect : public AudioEffect {
  public:
    struct Coefficients {
        double b0, b1, b2, a1, a2;
    };
    BiquadEffect(int32_t kind, const double* values, int32_t count, const DeviceInfo& device);
    void ResetForDevice(const DeviceInfo& device) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    int32_t GetKind() const { return m_kind; }
    double GetFrequency() const { return m_freq; }
    // The coefficients the mixer would use now.
    Coefficients GetCoefficients() const;

  private:
    void Recompute();
    void Publish(const Coefficients& c);

    int32_t m_kind;
    int32_t m_sampleRate;
    double m_freq = 10.0;
    double m_q = 1.0;
    double m_gain = 1.0;
    // Published as one set (a sequence lock): the mixer reads the five from a single write.
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<double> m_coef[5] = {};
    float m_x1[8] = {}, m_x2[8] = {}, m_y1[8] = {}, m_y2[8] = {};
};

class EQEffect : public AudioEffect {
  public:
    static constexpr int32_t kBands = 8;
    explicit EQEffect(const double* values, int32_t count);
    void ResetForDevice(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    // Under the bus-list lock, so a block sees a band slot either before or after the change.
    void SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect);

  private:
    std::weak_ptr<AudioEffect> m_bands[kBands];
    AudioBuffer m_dry;
};

// ---- delay and reverb ----

// A line of the device's channels, five seconds and a frame long, with a write position per channel.
class DelayLine : public AudioBuffer {
  public:
    void Resize(int32_t channels, int32_t frames) override;
    int32_t PositionCapacity() const { return static_cast<int32_t>(m_positions.size()); }
    std::vector<int32_t>& Positions() { return m_positions; }

  private:
    std::vector<int32_t> m_positions;
};

// Frames of a delay line for a sample rate: five seconds and one frame.
int32_t DelayLineLength(int32_t sampleRate);

class DelayEffect : public AudioEffect {
  public:
    DelayEffect(const double* values, int32_t count, const DeviceInfo& device);
    void ResetForDevice(const DeviceInfo& device) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;

  private:
    RampedValue m_time;
    RampedValue m_feedback;
    RampedValue m_mix;
    DelayLine m_line;
    int32_t m_sampleRate = 0;
};

class Reverb1Effect : public AudioEffect {
  public:
    static constexpr int32_t kCombsPerChannel = 8;
    static constexpr int32_t kAllPassesPerChannel = 4;
    Reverb1Effect(const double* values, int32_t count);
    void ResetForDevice(const DeviceInfo&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(int32_t index, double value) override;
    double GetCombFeedback() const { return m_feedback.load(std::memory_order_relaxed); }
    double GetDamp1() const { return m_damp1.load(std::memory_order_relaxed); }
    double GetDamp2() const { return m_damp2.load(std::memory_order_relaxed); }

  private:
    struct Comb {
        double store = 0.0;
        std::vector<float> buffer;
        int32_t index = 0;
    };
    struct AllPass {
        std::vector<float> buffer;
        int32_t index = 0;
    };
    double m_roomSize = 0.0;
    double m_damping = 0.0;
    // Every comb shares these three; the mixer reads them once per block.
    std::atomic<double> m_feedback{0.0};
    std::atomic<double> m_damp1{0.0};
    std::atomic<double> m_damp2{1.0};
    RampedValue m_mix;
    std::vector<Comb> m_combs;
    std::vector<AllPass> m_allPasses;
};
