// Parameter rows of the effect kinds, the factory, and the sample-by-sample effects: gain,
// compressor, bitcrusher and tremolo.
#include "audiolib/AudioEffects.h"
#include <cfloat>
#include <cmath>
#include <mutex>

namespace {

constexpr double kLargest = DBL_MAX;

#define BYPASS_ROW                                                                                           \
    { "bypass", 0, 1, 0, true }
// AudioEffectParams takes only defaultValue from these rows. The classes below repeat the ranges
// as literals in SetParam and their constructors, so a range changed here must change there as
// well.
const AudioParamDescriptor kBitcrusher[] = {BYPASS_ROW,
                                            {"gain", 0, kLargest, 1, false},
                                            {"factor", 1, 100, 20, true},
                                            {"resolution", 2, 16, 8, true},
                                            {"mix", 0, 1, 0.8, false}};
const AudioParamDescriptor kDelay[] = {
    BYPASS_ROW, {"time", 0, 5, 0.2, false}, {"feedback", 0, 1, 0.5, false}, {"mix", 0, 1, 0.35, false}};
const AudioParamDescriptor kGain[] = {BYPASS_ROW, {"gain", 0, kLargest, 0.5, false}};
const AudioParamDescriptor kHPF2[] = {
    BYPASS_ROW, {"cutoff", 10, 20000, 1500, false}, {"q", 1, 100, 1.5, false}};
const AudioParamDescriptor kLPF2[] = {
    BYPASS_ROW, {"cutoff", 10, 20000, 500, false}, {"q", 1, 100, 1.5, false}};
const AudioParamDescriptor kReverb1[] = {
    BYPASS_ROW, {"size", 0, 1, 0.7, false}, {"damp", 0, 1, 0.1, false}, {"mix", 0, 1, 0.35, false}};
const AudioParamDescriptor kTremolo[] = {BYPASS_ROW,
                                         {"rate", 0, 20, 5, false},
                                         {"intensity", 0, 1, 1, false},
                                         {"offset", 0, 1, 0, false},
                                         {"shape", 0, 4, 0, true}};
const AudioParamDescriptor kPeakEQ[] = {BYPASS_ROW,
                                        {"freq", 10, 20000, 1500, false},
                                        {"q", 1, 100, 1, false},
                                        {"gain", 0.000001, kLargest, 0.01, false}};
const AudioParamDescriptor kHiShelf[] = {BYPASS_ROW,
                                         {"freq", 10, 20000, 5000, false},
                                         {"q", 1, 100, 1, false},
                                         {"gain", 0.000001, kLargest, 0.01, false}};
const AudioParamDescriptor kLoShelf[] = {BYPASS_ROW,
                                         {"freq", 10, 20000, 500, false},
                                         {"q", 1, 100, 1, false},
                                         {"gain", 0.000001, kLargest, 0.01, false}};
const AudioParamDescriptor kEQ[] = {BYPASS_ROW};
const AudioParamDescriptor kCompressor[] = {BYPASS_ROW,
                                            {"ingain", 0, kLargest, 1, false},
                                            {"threshold", 0.001, 1, 0.125, false},
                                            {"ratio", 1, kLargest, 4, false},
                                            {"attack", 0.001, 0.1, 0.05, false},
                                            {"release", 0.01, 1, 0.25, false},
                                            {"outgain", 0, kLargest, 1, false}};
const AudioParamDescriptor kBus[] = {BYPASS_ROW, {"gain", 0, kLargest, 1, false}};
#undef BYPASS_ROW

#define TABLE(rows)                                                                                          \
    AudioParamTable {                                                                                        \
        rows, static_cast<int32_t>(sizeof rows / sizeof rows[0])                                             \
    }
// Indexed by AudioEffectType, so the order must follow the enum values: entry 2 is kGain because
// kEffectGain is 2.
const AudioParamTable kTables[kEffectKindCount] = {
    TABLE(kBitcrusher), TABLE(kDelay),  TABLE(kGain),    TABLE(kHPF2),    TABLE(kLPF2), TABLE(kReverb1),
    TABLE(kTremolo),    TABLE(kPeakEQ), TABLE(kHiShelf), TABLE(kLoShelf), TABLE(kEQ),   TABLE(kCompressor)};

// The wave tables are shared by all oscillators and built once, by the first WavetableLFO::Init.
// Next reads them without a check, so Init has to come first.
std::once_flag g_TablesOnce;
double g_Tables[5][WavetableLFO::kTableSize];

void BuildTables() {
    constexpr double kPi = 3.14159265358979323846;
    for (int32_t j = 0; j < WavetableLFO::kTableSize; ++j) {
        const double x = static_cast<double>(j) / WavetableLFO::kTableSize;
        g_Tables[kLfoFalling][j] = 1.0 - x;
        g_Tables[kLfoRising][j] = x;
        // The quarter-period shift starts the sine at its low point: x = 0 gives 0, x = 0.25 gives
        // 0.5 and x = 0.5 gives 1.
        g_Tables[kLfoSine][j] = 0.5 * (1.0 + std::sin(2.0 * kPi * x - kPi / 2.0));
        g_Tables[kLfoSquare][j] = x < 0.5 ? 0.0 : 1.0;
        g_Tables[kLfoTriangle][j] = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
    }
}

} // namespace

// The share of the distance to the target that is left after each frame, about 0.974; after 240
// frames roughly 0.2% remains, whatever the sample rate.
const double SmoothedValue::kA = std::exp(-0.02617993950843811);

AudioParamTable AudioEffect_ParamTable(int32_t kind) {
    if (kind < 0 || kind >= kEffectKindCount) return {nullptr, 0};
    return kTables[kind];
}

// Slots past the kind's rows become 0, and surplus caller values are ignored. Nothing is limited
// here; the constructors below do that. For kEffectGain with the single value 1, v begins 1, 0.5,
// 0.
AudioEffectParams::AudioEffectParams(int32_t kind, const double* values, int32_t count) {
    const AudioParamTable t = AudioEffect_ParamTable(kind);
    for (int32_t i = 0; i < 8; ++i)
        v[i] = i < t.count ? t.rows[i].defaultValue : 0.0;
    for (int32_t i = 0; i < count && i < t.count; ++i)
        v[i] = values[i];
}

AudioParamTable AudioBus_ParamTable() {
    return TABLE(kBus);
}
#undef TABLE

// The lower bound is applied last and wins: at 32000 Hz, 18000 becomes 16000, but a sample rate of
// 0 makes the limit 0 and the result 10.
double AudioLimitFrequency(double value, int32_t sampleRate) {
    const double limit = std::min(20000.0, sampleRate * 0.5);
    if (value > limit) value = limit;
    if (!(value > 10.0)) value = 10.0;
    return value;
}

std::shared_ptr<AudioEffect> AudioEffect_Create(int32_t kind, const double* values, int32_t count,
                                                const DeviceInfo& device) {
    if (kind < 0 || kind >= kEffectKindCount) return {};
    // Without an array the count must be 0, or AudioEffectParams would read through the null
    // pointer; the effect then gets its row defaults.
    if (!values) count = 0;
    switch (kind) {
    case kEffectBitcrusher:
        return std::make_shared<BitcrusherEffect>(values, count);
    case kEffectDelay:
        return std::make_shared<DelayEffect>(values, count, device);
    case kEffectGain:
        return std::make_shared<GainEffect>(values, count);
    case kEffectReverb1:
        return std::make_shared<Reverb1Effect>(values, count);
    case kEffectTremolo:
        return std::make_shared<TremoloEffect>(values, count, device);
    case kEffectEQ:
        return std::make_shared<EQEffect>(values, count);
    case kEffectCompressor:
        return std::make_shared<CompressorEffect>(values, count, device);
    default:
        return std::make_shared<BiquadEffect>(kind, values, count, device);
    }
}

// ---- GainEffect ----

GainEffect::GainEffect() : m_gain(1.0) {}

GainEffect::GainEffect(const double* values, int32_t count) {
    const AudioEffectParams p(kEffectGain, values, count);
    SetBypass(p[0]);
    m_gain.Init(AudioLimit(p[1], 0.0, kLargest));
}

// Set, unlike the SetTarget used for the compressor's gains, makes the current value jump at the
// next Begin, so a new gain applies without a glide.
void GainEffect::SetParam(int32_t index, double value) {
    if (index == 0) SetBypass(value);
    if (index == 1) m_gain.Set(AudioLimit(value, 0.0, kLargest));
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
    m_gain.Begin();
    const bool bypass = GetBypass();
    for (int32_t f = 0; f < frames; ++f) {
        const double gain = m_gain.Step();
        if (bypass) continue;
        float* frame = samples + static_cast<ptrdiff_t>(f) * channels;
        for (int32_t k = 0; k < channels; ++k)
            frame[k] = static_cast<float>(frame[k] * gain);
    }
}

// ---- CompressorEffect ----

void EnvelopeFollower::Init(int32_t sampleRate, double attack, double release) {
    m_attackRate = m_releaseRate = sampleRate;
    m_attack = attack;
    m_release = release;
    // The share of the distance to the input kept per frame, so that the distance falls to 1/e in
    // the given time: 48000 Hz and 0.05 s make 2400 frames and about 0.99958. A sample rate of 0
    // gives a coefficient of 0, and the level follows the input at once.
    m_attackCoef = std::exp(-1.0 / (sampleRate * attack));
    m_releaseCoef = std::exp(-1.0 / (sampleRate * release));
}

// Process calls this every block, so an unchanged time returns before the exponential. It uses the
// rate stored by Init, which must run first.
void EnvelopeFollower::SetAttack(double time) {
    if (time == m_attack) return;
    m_attack = time;
    m_attackCoef = std::exp(-1.0 / (m_attackRate * time));
}

void EnvelopeFollower::SetRelease(double time) {
    if (time == m_release) return;
    m_release = time;
    m_releaseCoef = std::exp(-1.0 / (m_releaseRate * time));
}

CompressorEffect::CompressorEffect(const double* values, int32_t count, const DeviceInfo& device) {
    const AudioEffectParams p(kEffectCompressor, values, count);
    m_detector.Init(device.sampleRate, 0.05, 0.25);
    SetBypass(p[0]);
    for (int32_t i = 2; i <= 5; ++i)
        SetParam(i, p[i]);
    // The gains go through Init because SetParam would set only the target, and the first block
    // would start gliding from 0.
    m_inGain.Init(AudioLimit(p[1], 0.0, kLargest));
    m_outGain.Init(AudioLimit(p[6], 0.0, kLargest));
}

void CompressorEffect::SetParam(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        m_inGain.SetTarget(AudioLimit(value, 0.0, kLargest));
        break;
    case 2:
        m_threshold.store(AudioLimit(value, 0.001, 1.0));
        break;
    case 3:
        m_ratio.store(AudioLimit(value, 1.0, kLargest));
        break;
    case 4:
        m_attack.store(AudioLimit(value, 0.001, 0.1));
        break;
    case 5:
        m_release.store(AudioLimit(value, 0.01, 1.0));
        break;
    case 6:
        m_outGain.SetTarget(AudioLimit(value, 0.0, kLargest));
        break;
    default:
        break;
    }
}

// Takes one peak across the channels, smooths its excess over the threshold in dB and applies the
// same reduction to each of them, which keeps their balance. Threshold 0.125 is about -18.06 dB; a
// steady peak of 0.5 lies 12.04 dB above it, ratio 4 leaves 3.01 dB of that, and the factor is
// about 0.354, so 0.5 becomes 0.177 at unity gains.
void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
    m_inGain.Begin();
    m_outGain.Begin();
    const bool bypass = GetBypass();
    // s holds eight channels; later ones are left as they are.
    const int32_t n = std::min(channels, 8);
    const double thresholdDb = 20.0 * std::log10(m_threshold.load());
    const double ratio = m_ratio.load();
    m_detector.SetAttack(m_attack.load());
    m_detector.SetRelease(m_release.load());
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<ptrdiff_t>(f) * channels;
        const double in = m_inGain.Step();
        double s[8];
        double peak = 0.0;
        for (int32_t k = 0; k < n; ++k) {
            s[k] = frame[k] * in;
            peak = std::max(peak, std::fabs(s[k]));
        }
        double over = 20.0 * std::log10(peak) - thresholdDb;
        // Silence gives log10(0), minus infinity; the negated test turns that into 0, and a NaN as
        // well.
        if (!(over > 0.0)) over = 0.0;
        // The level carries over between frames and blocks. It is updated before the bypass test,
        // so the detector is current when bypass ends.
        m_level = m_detector.Next(over, m_level);
        if (bypass) continue;
        const double reduction = std::pow(10.0, (m_level / ratio - m_level) / 20.0);
        const double out = m_outGain.Step();
        for (int32_t k = 0; k < n; ++k)
            frame[k] = static_cast<float>(reduction * s[k] * out);
    }
}

// ---- BitcrusherEffect ----

BitcrusherEffect::BitcrusherEffect(const double* values, int32_t count) {
    const AudioEffectParams p(kEffectBitcrusher, values, count);
    SetBypass(p[0]);
    m_gain.Init(AudioLimit(p[1], 0.0, kLargest));
    SetParam(2, p[2]);
    SetParam(3, p[3]);
    m_mix.Init(AudioLimit(p[4], 0.0, 1.0));
}

void BitcrusherEffect::SetParam(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        m_gain.SetTarget(AudioLimit(value, 0.0, kLargest));
        break;
    case 2:
        m_factor.store(static_cast<int32_t>(AudioLimit(value, 1.0, 100.0)), std::memory_order_relaxed);
        break;
    case 3:
        m_resolution.store(static_cast<int32_t>(AudioLimit(value, 2.0, 16.0)), std::memory_order_relaxed);
        break;
    case 4:
        m_mix.Set(AudioLimit(value, 0.0, 1.0));
        break;
    default:
        break;
    }
}

// Captures a sample, holds it for factor frames, rounds it and blends it with the input. m_held
// and m_counter persist between calls, so a hold can span blocks; one counter makes all handled
// channels capture on the same frame.
void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
    m_gain.Begin();
    m_mix.Begin();
    const bool bypass = GetBypass();
    const int32_t n = std::min(channels, 8);
    const int32_t factor = m_factor.load(std::memory_order_relaxed);
    const double e = std::ldexp(1.0, m_resolution.load(std::memory_order_relaxed) - 1);
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<ptrdiff_t>(f) * channels;
        const double gain = m_gain.Step();
        const double mix = m_mix.Step();
        for (int32_t k = 0; k < n; ++k) {
            if (m_counter == 0) {
                double held = frame[k] * gain;
                if (held > 1.0) held = 1.0;
                if (!(held > -1.0)) held = -1.0;
                m_held[k] = held;
            }
            if (bypass) continue;
            const double v = m_held[k];
            // Positive values get one step fewer than negative ones, as in signed integers: at
            // resolution 8, e is 128, and 0.5 * 127 = 63.5 rounds to 64, giving about 0.504.
            // Rounding the stored value again on later frames keeps it on that step while the
            // resolution is unchanged.
            const double q = v > 0.0 ? e - 1.0 : e;
            m_held[k] = std::round(v * q) / q;
            frame[k] = static_cast<float>(static_cast<float>((1.0 - mix) * frame[k]) + mix * m_held[k]);
        }
        // A factor lowered while a hold runs starts the next hold at once.
        m_counter = m_counter + 1 >= factor ? 0 : m_counter + 1;
    }
}

// ---- TremoloEffect ----

void WavetableLFO::Init() {
    std::call_once(g_TablesOnce, BuildTables);
    m_sampleRate = 48000;
    m_shape = 0;
    m_rate = 1.0;
    m_phase = 0.0;
    m_increment = 0.0;
    m_offset = 0.0;
}

// Returns the wave at the current phase, then advances the phase. The result is interpolated
// between neighbouring entries: phase 0.999 is position 511.488, which lies 0.488 of the way from
// entry 511 to entry 0.
double WavetableLFO::Next() {
    const double p = m_phase * kTableSize;
    int32_t i = static_cast<int32_t>(p);
    const double f = p - i;
    // The phase can be exactly 1.0 when SetOffset or SetPhase adds 1.0 to a tiny negative value
    // and the sum rounds; position 512 then reads entry 0.
    if (i >= kTableSize) i -= kTableSize;
    const int32_t j = i + 1 >= kTableSize ? i + 1 - kTableSize : i + 1;
    const double* table = g_Tables[m_shape];
    const double t = table[i];
    const double u = table[j];
    m_phase += m_increment;
    while (m_phase >= 1.0)
        m_phase -= 1.0;
    return t + (u - t) * f;
}

void WavetableLFO::SetRate(double rate) {
    m_rate = AudioLimit(rate, 0.0, 20.0);
    m_increment = m_sampleRate > 0 ? m_rate / m_sampleRate : 0.0; // no device: the wave stands still
}

void WavetableLFO::SetSampleRate(int32_t sampleRate) {
    m_sampleRate = sampleRate;
    m_increment = sampleRate > 0 ? m_rate / sampleRate : 0.0;
}

void WavetableLFO::SetPhase(double phase, bool addOffset) {
    if (addOffset) phase += m_offset;
    // trunc keeps the sign, so a negative phase needs the added 1: -1.25 becomes -0.25 and then
    // 0.75. A phase of 0.9 with offset 0.25 ends at 0.15.
    phase -= std::trunc(phase);
    if (phase < 0.0) phase += 1.0;
    m_phase = phase;
}

void WavetableLFO::SetOffset(double offset) {
    // Only the change in offset is added, so a running wave is not restarted: going from 0.2 to
    // 0.5 moves it by 0.3.
    m_phase += offset - m_offset;
    m_offset = offset;
    while (m_phase >= 1.0)
        m_phase -= 1.0;
    while (m_phase < 0.0)
        m_phase += 1.0;
}

void WavetableLFO::SetShape(int32_t shape) {
    m_shape = shape < 0 ? 0 : shape > 4 ? 4 : shape;
}

TremoloEffect::TremoloEffect(const double* values, int32_t count, const DeviceInfo& device) {
    const AudioEffectParams p(kEffectTremolo, values, count);
    for (WavetableLFO& lfo : m_lfo) {
        lfo.Init();
        lfo.SetSampleRate(device.sampleRate);
    }
    SyncPhases();
    SetBypass(p[0]);
    SetParam(1, p[1]);
    SetParam(3, p[3]);
    SetParam(4, p[4]);
    ApplyOscillatorParams();
    m_intensity.Init(AudioLimit(p[2], 0.0, 1.0));
}

// Lines the oscillators up with the first one, each at its own offset. Oscillator 0 must keep
// offset 0, as ApplyOscillatorParams ensures, or each call would add its offset to the shared base
// again.
void TremoloEffect::SyncPhases() {
    const double p = m_lfo[0].GetPhase();
    for (WavetableLFO& lfo : m_lfo)
        lfo.SetPhase(p, true);
}

void TremoloEffect::ResetForDevice(const DeviceInfo& device) {
    for (WavetableLFO& lfo : m_lfo)
        lfo.SetSampleRate(device.sampleRate);
    SyncPhases();
}

// Rate, offset and shape break out of the switch to raise m_writes after their store; that release
// pairs with the acquire in ApplyOscillatorParams. Bypass and intensity return early because
// Process picks them up itself.
void TremoloEffect::SetParam(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        return;
    case 1:
        m_rate.store(AudioLimit(value, 0.0, 20.0), std::memory_order_relaxed);
        break;
    case 2:
        m_intensity.SetTarget(AudioLimit(value, 0.0, 1.0));
        return;
    case 3:
        m_offset.store(AudioLimit(value, 0.0, 1.0), std::memory_order_relaxed);
        break;
    case 4:
        // Truncated toward zero, then limited to the five shapes (a NaN gives the first).
        m_shape.store(static_cast<int32_t>(AudioLimit(value, 0.0, 4.0)), std::memory_order_relaxed);
        break;
    default:
        return;
    }
    m_writes.fetch_add(1, std::memory_order_release);
}

void TremoloEffect::ApplyOscillatorParams() {
    // Loaded before the values: a write that lands after this raises the count again, so the next
    // block applies it.
    const uint32_t writes = m_writes.load(std::memory_order_acquire);
    if (writes == m_seen) return;
    m_seen = writes;
    const double rate = m_rate.load(std::memory_order_relaxed);
    const double offset = m_offset.load(std::memory_order_relaxed);
    const int32_t shape = m_shape.load(std::memory_order_relaxed);
    for (int32_t k = 0; k < 8; ++k) {
        m_lfo[k].SetRate(rate);
        // Channels 1, 3, 5 and 7 run ahead of the even ones by the offset; 0.5 puts them half a
        // period apart.
        if (k & 1) m_lfo[k].SetOffset(offset);
        m_lfo[k].SetShape(shape);
    }
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
    ApplyOscillatorParams();
    m_intensity.Begin();
    const bool bypass = GetBypass();
    const int32_t n = std::min(channels, 8);
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<ptrdiff_t>(f) * channels;
        const double intensity = m_intensity.Step();
        for (int32_t k = 0; k < n; ++k) {
            // Advanced in bypass too, so the wave comes back at the phase it would have reached
            // anyway.
            const double v = m_lfo[k].Next();
            if (bypass) continue;
            const double x = frame[k];
            // The gain is 1 - intensity * (1 - v): intensity 0.5 with v 0.2 gives 0.6, and
            // intensity 0 leaves the sample unchanged.
            frame[k] = static_cast<float>(static_cast<float>((1.0 - intensity) * x) + x * v * intensity);
        }
    }
}
