// The second-order filters, the eight-band EQ, the delay and the reverb.
#include "audiolib/AudioEffects.h"
#include "audiolib/ZPALBusList.h"
#include <algorithm>
#include <cfloat>
#include <cmath>

// ---- BiquadEffect ----

BiquadEffect::BiquadEffect(int32_t kind, const double* values, int32_t count, const DeviceInfo& device)
    : m_kind(kind), m_sampleRate(device.sampleRate) {
    const AudioEffectParams v(kind, values, count);
    SetBypass(v[0]);
    m_freq = AudioLimitFrequency(v[1], m_sampleRate);
    m_q = AudioLimit(v[2], 1.0, 100.0);
    if (AudioEffect_ParamTable(kind).count > 3) m_gain = AudioLimit(v[3], 0.000001, DBL_MAX);
    Recompute();
}

// Bypass returns early because no coefficient depends on it; the other parameters are limited,
// stored and followed by a new design.
void BiquadEffect::SetParam(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        return;
    case 1:
        m_freq = AudioLimitFrequency(value, m_sampleRate);
        break;
    case 2:
        m_q = AudioLimit(value, 1.0, 100.0);
        break;
    case 3:
        if (m_kind == kEffectLPF2 || m_kind == kEffectHPF2) return;
        // The floor keeps A in Recompute off zero, since alpha is divided by it: 0.000001 gives A
        // = 0.001.
        m_gain = AudioLimit(value, 0.000001, DBL_MAX);
        break;
    default:
        return;
    }
    Recompute();
}

void BiquadEffect::ResetForDevice(const DeviceInfo& device) {
    m_sampleRate = device.sampleRate;
    Recompute(); // the stored frequency is kept as it is, even above the new half rate
}

// Each coefficient is already divided by a0, so Process does no division. A low-pass at a quarter
// of the rate with q 1 has c near 0 and alpha 0.5: a0 = 1.5, b0 = b2 = 1/3, b1 = 2/3, a1 = 0, a2 =
// 1/3, and a steady input keeps its level.
void BiquadEffect::Recompute() {
    // Without a device there is no rate to design for: the filter passes its input.
    if (m_sampleRate <= 0) {
        Publish({1.0, 0.0, 0.0, 0.0, 0.0});
        return;
    }
    const double w0 = m_freq * 6.2831854820251465 / m_sampleRate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    const double alpha = s / (2.0 * m_q);
    // The peak and the shelves reach A * A, hence the square root: a gain of 4 gives A = 2 and, at
    // the peak's centre, (alpha * A) / (alpha / A) = 4. At gain 1 the b and a sets match and the
    // signal passes unchanged.
    const double A = std::sqrt(m_gain);
    const double beta = 2.0 * std::sqrt(A) * alpha;
    double a0, b0, b1, b2, a1, a2;
    switch (m_kind) {
    case kEffectLPF2:
        a0 = 1.0 + alpha;
        b0 = b2 = (1.0 - c) / 2.0 / a0;
        b1 = (1.0 - c) / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
        break;
    case kEffectHPF2:
        a0 = 1.0 + alpha;
        b0 = b2 = (1.0 + c) / 2.0 / a0;
        b1 = -(1.0 + c) / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
        break;
    case kEffectPeakEQ:
        a0 = 1.0 + alpha / A;
        b0 = (1.0 + alpha * A) / a0;
        b1 = a1 = -2.0 * c / a0;
        b2 = (1.0 - alpha * A) / a0;
        a2 = (1.0 - alpha / A) / a0;
        break;
    // A steady input is scaled by the full gain here, while a signal at half the rate keeps its
    // level; the high shelf does the reverse.
    case kEffectLoShelf:
        a0 = (A + 1.0) + (A - 1.0) * c + beta;
        b0 = A * ((A + 1.0) - (A - 1.0) * c + beta) / a0;
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0;
        b2 = A * ((A + 1.0) - (A - 1.0) * c - beta) / a0;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c) / a0;
        a2 = ((A + 1.0) + (A - 1.0) * c - beta) / a0;
        break;
    default: // kEffectHiShelf
        a0 = (A + 1.0) - (A - 1.0) * c + beta;
        b0 = A * ((A + 1.0) + (A - 1.0) * c + beta) / a0;
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0;
        b2 = A * ((A + 1.0) + (A - 1.0) * c - beta) / a0;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c) / a0;
        a2 = ((A + 1.0) - (A - 1.0) * c - beta) / a0;
        break;
    }
    Publish({b0, b1, b2, a1, a2});
}

// Lets a reader take a whole set without a lock. The sequence goes from 4 to 5, say, while the
// values are stored and to 6 once they are done.
void BiquadEffect::Publish(const Coefficients& c) {
    const double set[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
    // One writer (the game thread): an odd sequence marks a set being written.
    const uint32_t seq = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(seq + 1, std::memory_order_relaxed);
    // Without this fence a reader could pick up a new coefficient and still find the old sequence
    // number, accepting a mixed set.
    std::atomic_thread_fence(std::memory_order_release);
    for (int32_t i = 0; i < 5; ++i)
        m_coef[i].store(set[i], std::memory_order_relaxed);
    m_sequence.store(seq + 2, std::memory_order_release);
}

// Accepts a copy only if the sequence was even before it and unchanged after it; otherwise it
// tries again, so it spins while Publish is storing.
BiquadEffect::Coefficients BiquadEffect::GetCoefficients() const {
    double c[5];
    for (;;) {
        const uint32_t before = m_sequence.load(std::memory_order_acquire);
        for (int32_t i = 0; i < 5; ++i)
            c[i] = m_coef[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(before & 1u) && m_sequence.load(std::memory_order_relaxed) == before) break;
    }
    return {c[0], c[1], c[2], c[3], c[4]};
}

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const Coefficients c = GetCoefficients();
    const bool bypass = GetBypass();
    const int32_t n = std::min(channels, 8);
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<ptrdiff_t>(f) * channels;
        for (int32_t k = 0; k < n; ++k) {
            const float x = frame[k];
            const float y = static_cast<float>(c.b0 * x + c.b1 * m_x1[k] + c.b2 * m_x2[k] - c.a1 * m_y1[k] -
                                               c.a2 * m_y2[k]);
            m_x2[k] = m_x1[k];
            m_x1[k] = x;
            m_y2[k] = m_y1[k];
            m_y1[k] = y;
            // The history is updated in bypass too, so the filter resumes from current samples.
            // Channels past the eighth pass unchanged.
            if (!bypass) frame[k] = y;
        }
    }
}

// ---- EQEffect ----

EQEffect::EQEffect(const double* values, int32_t count) {
    SetBypass(count > 0 ? values[0] : 0.0);
}

void EQEffect::SetParam(int32_t index, double value) {
    if (index == 0) SetBypass(value);
}

// A null effect empties the band. Bands are weak pointers, so the EQ keeps no effect alive.
// Process takes no lock itself: its caller must hold the bus list's lock to be kept apart from
// this swap.
void EQEffect::SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect) {
    if (band < 0 || band >= kBands) return;
    ZPALBusList* list = ZPAL_GetBusList();
    if (list) ZPAL_MutexLock(list->GetLock());
    m_bands[band] = effect;
    if (list) ZPAL_MutexUnlock(list->GetLock());
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
    const int32_t n = std::min(channels, 8);
    m_dry.Resize(n, frames);
    float* dry = m_dry.Data();
    const bool copied = dry && channels == n;
    if (copied) std::copy(samples, samples + static_cast<size_t>(n) * frames, dry);
    // The bands run in series, each on the last one's output, and effects that are gone are
    // skipped. They run in bypass too, keeping their history current, before the dry copy is put
    // back.
    for (auto& band : m_bands)
        if (std::shared_ptr<AudioEffect> live = band.lock()) live->Process(samples, n, frames);
    if (GetBypass() && copied) std::copy(dry, dry + static_cast<size_t>(n) * frames, samples);
}

// ---- DelayEffect ----

void DelayLine::Resize(int32_t channels, int32_t frames) {
    if (channels < 1) channels = 1;
    if (static_cast<size_t>(channels) > m_positions.size())
        m_positions.assign(static_cast<size_t>(channels), 0);
    AudioBuffer::Resize(channels, frames);
    // A shorter line (a lower rate) must not leave a position past its end.
    for (int32_t& p : m_positions)
        if (p >= Frames()) p = 0;
}

// Five seconds of frames plus one: 48000 gives 240001, and a rate of 0 still gives a line of one
// frame.
int32_t DelayLineLength(int32_t sampleRate) {
    return 1 - static_cast<int32_t>(std::trunc(static_cast<float>(sampleRate) * -5.0f));
}

DelayEffect::DelayEffect(const double* values, int32_t count, const DeviceInfo& device) {
    const AudioEffectParams v(kEffectDelay, values, count);
    SetBypass(v[0]);
    m_time.Init(AudioLimit(v[1], 0.0, 5.0));
    m_feedback.Init(AudioLimit(v[2], 0.0, 1.0));
    m_mix.Init(AudioLimit(v[3], 0.0, 1.0));
    m_line.Resize(device.channels, DelayLineLength(device.sampleRate));
    m_sampleRate = device.sampleRate;
}

void DelayEffect::ResetForDevice(const DeviceInfo& device) {
    m_line.Resize(device.channels, DelayLineLength(device.sampleRate));
    m_sampleRate = device.sampleRate;
}

void DelayEffect::SetParam(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        m_time.Set(AudioLimit(value, 0.0, 5.0));
        break;
    case 2:
        m_feedback.Set(AudioLimit(value, 0.0, 1.0));
        break;
    case 3:
        m_mix.Set(AudioLimit(value, 0.0, 1.0));
        break;
    default:
        break;
    }
}

// Positions name the cell each channel wrote last. The echo is read first, then the position moves
// on and the input plus the fed-back echo is stored, so a time of 0 returns the previous frame's
// cell.
void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
    m_time.Begin();
    m_feedback.Begin();
    m_mix.Begin();
    const bool bypass = GetBypass();
    const int32_t L = m_line.Frames();
    const int32_t C = m_line.Channels();
    float* line = m_line.Data();
    int32_t* positions = m_line.Positions().data();
    // Channels past the line's (a block wider than the device it was sized for) pass unchanged.
    const int32_t n = std::min(channels, std::min(C, m_line.PositionCapacity()));
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<ptrdiff_t>(f) * channels;
        const double time = m_time.Step();
        const double feedback = m_feedback.Step();
        // Bypass takes 0 as the mix but still steps it, and the line goes on filling.
        const double mix = bypass ? (m_mix.Step(), 0.0) : m_mix.Step();
        if (!line) continue;
        const double d = m_sampleRate * time;
        const int64_t D = static_cast<int64_t>(d);
        for (int32_t j = 0; j < n; ++j) {
            const float x = frame[j];
            int32_t& p = positions[j];
            // Wraps backwards into the line: with L = 240001, p = 10 and D = 100, r1 goes from -90
            // to 239911 and r2 to 239910.
            int64_t r1 = p - D;
            int64_t r2 = r1 - 1;
            while (r1 < 0)
                r1 += L;
            while (r2 < 0)
                r2 += L;
            const float a = r1 < L ? line[r1 * C + j] : 0.0f;
            const float b = r2 < L ? line[r2 * C + j] : 0.0f;
            p = p + 1 >= L ? 0 : p + 1;
            // Blends by the fraction of d: 100.25 gives three quarters of a and one quarter of b.
            const float delayed = static_cast<float>(a + (b - a) * (d - static_cast<double>(D)));
            line[static_cast<ptrdiff_t>(p) * C + j] = static_cast<float>(delayed * feedback + x);
            frame[j] = static_cast<float>(static_cast<float>(x * (1.0 - mix)) + delayed * mix);
        }
    }
}

// ---- Reverb1Effect ----

namespace {
// Lengths in frames that do not follow the device rate: 1116 frames last about 25.3 ms at 44100 Hz
// and 23.25 ms at 48000 Hz.
const int32_t kCombSizes[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const int32_t kAllPassSizes[4] = {556, 441, 341, 225};
constexpr int32_t kStereoSpread = 23;
} // namespace

// Buffers for eight channels are made here, so Process allocates none. Odd channels get 23 frames
// more, which sets their echoes apart from the even ones. kCombsPerChannel may not exceed 8, nor
// kAllPassesPerChannel 4, the table sizes.
Reverb1Effect::Reverb1Effect(const double* values, int32_t count) {
    m_combs.resize(8 * kCombsPerChannel);
    m_allPasses.resize(8 * kAllPassesPerChannel);
    for (int32_t k = 0; k < 8; ++k) {
        const int32_t spread = (k & 1) ? kStereoSpread : 0;
        for (int32_t i = 0; i < kCombsPerChannel; ++i)
            m_combs[k * kCombsPerChannel + i].buffer.assign(static_cast<size_t>(kCombSizes[i] + spread),
                                                            0.0f);
        for (int32_t i = 0; i < kAllPassesPerChannel; ++i)
            m_allPasses[k * kAllPassesPerChannel + i].buffer.assign(
                static_cast<size_t>(kAllPassSizes[i] + spread), 0.0f);
    }
    const AudioEffectParams v(kEffectReverb1, values, count);
    SetBypass(v[0]);
    SetParam(1, v[1]);
    SetParam(2, v[2]);
    m_mix.Init(AudioLimit(v[3], 0.0, 1.0));
}

void Reverb1Effect::SetParam(int32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        // Maps 0 to 1 onto about 0.7 to 0.98, so 0.5 gives 0.84; staying below 1 lets the echoes
        // die away.
        m_roomSize = AudioLimit(value, 0.0, 1.0) * 0.2800000011920929 + 0.699999988079071;
        m_feedback.store(AudioLimit(m_roomSize, 0.0, 1.0), std::memory_order_relaxed);
        break;
    case 2: {
        m_damping = AudioLimit(value, 0.0, 1.0) * 0.4000000059604645;
        // The two weights add up to 1, about 0.4 and 0.6 at full damping, so the combs' smoothing
        // leaves a steady level unchanged.
        const double damp1 = AudioLimit(m_damping, 0.0, 1.0);
        m_damp1.store(damp1, std::memory_order_relaxed);
        m_damp2.store(1.0 - damp1, std::memory_order_relaxed);
        break;
    }
    case 3:
        m_mix.Set(AudioLimit(value, 0.0, 1.0));
        break;
    default:
        break;
    }
}

// The combs run side by side on the scaled input; their sum passes through the all-passes in
// series. Bypass only zeroes the mix, so the tail keeps developing.
void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
    m_mix.Begin();
    const bool bypass = GetBypass();
    const double feedback = m_feedback.load(std::memory_order_relaxed);
    const double damp1 = m_damp1.load(std::memory_order_relaxed);
    const double damp2 = m_damp2.load(std::memory_order_relaxed);
    const int32_t n = std::min(channels, 8);
    for (int32_t f = 0; f < frames; ++f) {
        float* frame = samples + static_cast<ptrdiff_t>(f) * channels;
        const double step = m_mix.Step();
        const double mix = bypass ? 0.0 : step;
        for (int32_t k = 0; k < n; ++k) {
            const float x = frame[k];
            const float in = x * 0.015f;
            float s = 0.0f;
            for (int32_t i = 0; i < kCombsPerChannel; ++i) {
                Comb& c = m_combs[k * kCombsPerChannel + i];
                float& cell = c.buffer[static_cast<size_t>(c.index)];
                const float out = cell;
                // A one-pole low-pass in the loop dulls each pass. The cell is read before it is
                // overwritten, so input returns after exactly one buffer length.
                c.store = out * damp2 + c.store * damp1;
                cell = static_cast<float>(c.store * feedback + in);
                if (++c.index >= static_cast<int32_t>(c.buffer.size())) c.index = 0;
                s += out;
            }
            for (int32_t i = 0; i < kAllPassesPerChannel; ++i) {
                AllPass& a = m_allPasses[k * kAllPassesPerChannel + i];
                float& cell = a.buffer[static_cast<size_t>(a.index)];
                const float b = cell;
                // A single 1 entering an empty buffer leaves as -1 at once, as 1 when its cell
                // comes round again, then as 0.5, 0.25 and so on.
                cell = static_cast<float>(b * 0.5 + s);
                if (++a.index >= static_cast<int32_t>(a.buffer.size())) a.index = 0;
                s = b - s;
            }
            frame[k] = static_cast<float>(static_cast<float>(x * (1.0 - mix)) + s * mix);
        }
    }
}
