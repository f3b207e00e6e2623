// The effect kinds against worked values: biquad impulses and responses at chosen frequencies, the
// EQ's bypass and bands, gain and compressor levels, bitcrusher steps, the tremolo's wave, echo
// timing and the reverb's tunings.
#include "audiolib/AudioEffects.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
const DeviceInfo k48{48000, 2};

std::shared_ptr<AudioEffect> Make(int32_t kind, std::vector<double> values, DeviceInfo device = k48) {
    return AudioEffect_Create(kind, values.data(), static_cast<int32_t>(values.size()), device);
}

// A mono block.
std::vector<float> Through(AudioEffect& e, std::vector<float> block) {
    e.Process(block.data(), 1, static_cast<int32_t>(block.size()));
    return block;
}

std::vector<float> Impulse(size_t frames) {
    std::vector<float> v(frames, 0.0f);
    v[0] = 1.0f;
    return v;
}

// The cookbook coefficients worked out here on their own, and the magnitude they give at f.
struct Worked {
    double b0, b1, b2, a1, a2;
    double Magnitude(double f, double sr) const {
        const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / sr);
        return std::abs((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
    }
};
Worked Cookbook(int32_t kind, double f, double q, double gain, double sr) {
    const double w = f * 6.2831854820251465 / sr, c = std::cos(w), alpha = std::sin(w) / (2 * q),
                 A = std::sqrt(gain);
    const double beta = 2 * std::sqrt(A) * alpha;
    double a0, b0, b1, b2, a1, a2;
    if (kind == kEffectLPF2) {
        a0 = 1 + alpha, b0 = (1 - c) / 2, b1 = 1 - c, b2 = b0, a1 = -2 * c, a2 = 1 - alpha;
    } else if (kind == kEffectHPF2) {
        a0 = 1 + alpha, b0 = (1 + c) / 2, b1 = -(1 + c), b2 = b0, a1 = -2 * c, a2 = 1 - alpha;
    } else if (kind == kEffectPeakEQ) {
        a0 = 1 + alpha / A, b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a1 = -2 * c,
        a2 = 1 - alpha / A;
    } else if (kind == kEffectLoShelf) {
        a0 = (A + 1) + (A - 1) * c + beta, b0 = A * ((A + 1) - (A - 1) * c + beta);
        b1 = 2 * A * ((A - 1) - (A + 1) * c), b2 = A * ((A + 1) - (A - 1) * c - beta);
        a1 = -2 * ((A - 1) + (A + 1) * c), a2 = (A + 1) + (A - 1) * c - beta;
    } else {
        a0 = (A + 1) - (A - 1) * c + beta, b0 = A * ((A + 1) + (A - 1) * c + beta);
        b1 = -2 * A * ((A - 1) + (A + 1) * c), b2 = A * ((A + 1) + (A - 1) * c - beta);
        a1 = 2 * ((A - 1) - (A + 1) * c), a2 = (A + 1) - (A - 1) * c - beta;
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The steady-state amplitude of the effect's answer to a sine at f, from the power of the second
// half second (a whole number of cycles at every probe frequency used).
double Response(AudioEffect& e, double f, double sr = 48000) {
    std::vector<float> block(48000);
    for (size_t t = 0; t < block.size(); ++t)
        block[t] = static_cast<float>(std::sin(2 * kPi * f * t / sr));
    block = Through(e, block);
    double power = 0;
    for (size_t t = 24000; t < block.size(); ++t)
        power += static_cast<double>(block[t]) * block[t];
    return std::sqrt(2 * power / 24000);
}

TEST(Effects, ParameterRowsAndFactory) {
    const int32_t rows[kEffectKindCount] = {5, 4, 2, 3, 3, 4, 5, 4, 4, 4, 1, 7};
    for (int32_t kind = 0; kind < kEffectKindCount; ++kind) {
        AudioParamTable t = AudioEffect_ParamTable(kind);
        EXPECT_EQ(t.count, rows[kind]) << kind;
        EXPECT_STREQ(t.rows[0].name, "bypass");
        EXPECT_NE(Make(kind, {}), nullptr) << kind;
    }
    EXPECT_EQ(AudioEffect_ParamTable(12).count, 0);
    EXPECT_EQ(Make(12, {}), nullptr);
    EXPECT_EQ(Make(-1, {}), nullptr);
    // Every instance takes the next id.
    auto a = Make(kEffectGain, {}), b = Make(kEffectGain, {});
    EXPECT_EQ(b->GetId(), a->GetId() + 1);
}

TEST(Effects, BiquadImpulseAndResponses) {
    auto lpf = Make(kEffectLPF2, {0, 500, 1.5});
    const Worked w = Cookbook(kEffectLPF2, 500, 1.5, 1, 48000);
    std::vector<float> out = Through(*lpf, Impulse(4));
    EXPECT_EQ(out[0], static_cast<float>(w.b0));
    EXPECT_EQ(out[1], static_cast<float>(w.b1 - w.a1 * static_cast<float>(w.b0)));

    struct Case {
        int32_t kind;
        double freq, q, gain, probe;
    };
    const Case cases[] = {
        {kEffectLPF2, 500, 1.5, 1, 500},     {kEffectLPF2, 500, 1.5, 1, 5000},
        {kEffectHPF2, 1500, 1.5, 1, 150},    {kEffectHPF2, 1500, 1.5, 1, 12000},
        {kEffectPeakEQ, 1000, 1, 4, 1000},   {kEffectPeakEQ, 1000, 2, 0.25, 1000},
        {kEffectLoShelf, 500, 1, 4, 40},     {kEffectLoShelf, 500, 1, 4, 9000},
        {kEffectHiShelf, 5000, 1, 4, 15000}, {kEffectHiShelf, 5000, 1, 4, 100},
    };
    for (const Case& c : cases) {
        auto e = Make(c.kind, {0, c.freq, c.q, c.gain});
        const double expected = Cookbook(c.kind, c.freq, c.q, c.gain, 48000).Magnitude(c.probe, 48000);
        EXPECT_NEAR(Response(*e, c.probe), expected, expected * 0.01 + 1e-4) << c.kind << " at " << c.probe;
    }
    // Worked landmarks: an LPF's gain at its cutoff is its q, a peak's at its centre is its gain.
    EXPECT_NEAR(Cookbook(kEffectLPF2, 500, 1.5, 1, 48000).Magnitude(500, 48000), 1.5, 1e-6);
    EXPECT_NEAR(Cookbook(kEffectPeakEQ, 1000, 1, 4, 48000).Magnitude(1000, 48000), 4, 1e-6);
}

TEST(Effects, BiquadEdges) {
    // A peak of gain 1 passes the signal unchanged.
    auto peak = Make(kEffectPeakEQ, {0, 1500, 1, 1});
    auto* bq = static_cast<BiquadEffect*>(peak.get());
    const BiquadEffect::Coefficients c = bq->GetCoefficients();
    EXPECT_DOUBLE_EQ(c.b0, 1.0);
    EXPECT_EQ(c.b1, c.a1);
    EXPECT_EQ(c.b2, c.a2);
    std::vector<float> noise(256);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<float>(std::sin(i * 0.37) * 0.8);
    std::vector<float> out = Through(*peak, noise);
    for (size_t i = 0; i < noise.size(); ++i)
        ASSERT_NEAR(out[i], noise[i], 1e-6) << i;

    // Bypassed: the input exactly, with the state running, so switching back continues seamlessly.
    auto hpf = Make(kEffectHPF2, {1, 1500, 1.5});
    auto twin = Make(kEffectHPF2, {0, 1500, 1.5});
    EXPECT_EQ(Through(*hpf, noise), noise);
    Through(*twin, noise);
    hpf->SetParam(0, 0);
    EXPECT_EQ(Through(*hpf, noise), Through(*twin, noise));

    // The frequency rule; a device change keeps the stored frequency and recomputes.
    for (auto [rate, expected] : {std::pair{44100, 20000.0}, {22050, 11025.0}, {0, 10.0}}) {
        auto f = Make(kEffectHPF2, {}, {rate, 2});
        f->SetParam(1, 30000);
        EXPECT_EQ(static_cast<BiquadEffect*>(f.get())->GetFrequency(), expected) << rate;
    }
    auto lpf = Make(kEffectLPF2, {0, 500, 1.5});
    auto* l = static_cast<BiquadEffect*>(lpf.get());
    const double before = l->GetCoefficients().b0;
    lpf->ResetForDevice({44100, 2});
    EXPECT_EQ(l->GetFrequency(), 500);
    EXPECT_EQ(l->GetCoefficients().b0, Cookbook(kEffectLPF2, 500, 1.5, 1, 44100).b0);
    EXPECT_NE(l->GetCoefficients().b0, before);
    lpf->SetParam(2, 0.2); // q below 1
    lpf->SetParam(1, std::nan(""));
    EXPECT_EQ(l->GetFrequency(), 10);
}

// The game thread rewrites a filter while the mixer reads it: every set the mixer sees is one the
// writer made whole, never a mix of two.
TEST(Effects, CoefficientsArePublishedAsOneSet) {
    auto lpf = Make(kEffectLPF2, {0, 500, 1.5});
    auto* f = static_cast<BiquadEffect*>(lpf.get());
    const Worked low = Cookbook(kEffectLPF2, 500, 1.5, 1, 48000);
    const Worked high = Cookbook(kEffectLPF2, 8000, 1.5, 1, 48000);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            lpf->SetParam(1, i % 2 ? 500 : 8000);
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const BiquadEffect::Coefficients c = f->GetCoefficients();
        const bool isLow =
            c.b0 == low.b0 && c.b1 == low.b1 && c.b2 == low.b2 && c.a1 == low.a1 && c.a2 == low.a2;
        const bool isHigh =
            c.b0 == high.b0 && c.b1 == high.b1 && c.b2 == high.b2 && c.a1 == high.a1 && c.a2 == high.a2;
        torn += !(isLow || isHigh);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST(Effects, EqualiserRunsItsLiveBands) {
    auto eq = Make(kEffectEQ, {});
    auto* e = static_cast<EQEffect*>(eq.get());
    auto gain = Make(kEffectGain, {0, 0.5});
    auto lpf = Make(kEffectLPF2, {0, 500, 1.5});
    auto twin = Make(kEffectLPF2, {0, 500, 1.5});
    e->SetBand(0, gain);
    e->SetBand(7, lpf);
    std::vector<float> in = Impulse(8);
    std::vector<float> halved(in);
    halved[0] = 0.5f; // band 0 halves, then band 7 filters
    EXPECT_EQ(Through(*eq, in), Through(*twin, halved));

    // Bypass: the input exactly, while the bands keep their state moving.
    eq->SetParam(0, 1);
    EXPECT_EQ(Through(*eq, in), in);
    // A band whose instance is gone is skipped.
    eq->SetParam(0, 0);
    gain.reset();
    lpf.reset();
    EXPECT_EQ(Through(*eq, in), in);
}

TEST(Effects, GainAndCompressor) {
    auto gain = Make(kEffectGain, {0, 0.5});
    std::vector<float> wide(10 * 4, 0.8f); // ten channels: every one is scaled
    gain->Process(wide.data(), 10, 4);
    for (float v : wide)
        ASSERT_EQ(v, 0.4f);
    gain->SetParam(0, 1);
    std::vector<float> same(10 * 4, 0.8f);
    gain->Process(same.data(), 10, 4);
    EXPECT_EQ(same, std::vector<float>(40, 0.8f));
    gain->SetParam(0, 0);
    gain->SetParam(1, -2);
    EXPECT_EQ(static_cast<GainEffect*>(gain.get())->GetGain(), 0.0);

    // Full scale against threshold 0.125 at ratio 4: the level settles 18.06 dB over.
    auto comp = Make(kEffectCompressor, {0, 1, 0.125, 4, 0.05, 0.25, 1});
    std::vector<float> loud(48000 * 2, 1.0f);
    comp->Process(loud.data(), 1, 48000 * 2);
    const double over = -20 * std::log10(0.125);
    auto* c = static_cast<CompressorEffect*>(comp.get());
    EXPECT_NEAR(c->GetLevel(), over, 1e-6);
    EXPECT_NEAR(loud.back(), std::pow(10.0, (over / 4 - over) / 20), 1e-5);
    EXPECT_NEAR(loud.back(), 0.21, 0.005);
    // Silence: the level falls by the release coefficient each frame.
    const double level = c->GetLevel();
    std::vector<float> quiet(1, 0.0f);
    comp->Process(quiet.data(), 1, 1);
    EXPECT_NEAR(c->GetLevel(), level * std::exp(-1.0 / (48000 * 0.25)), 1e-9);
    // Ratio 1 reduces nothing.
    auto flat = Make(kEffectCompressor, {0, 1, 0.125, 1, 0.05, 0.25, 1});
    std::vector<float> block(4800, 0.9f);
    flat->Process(block.data(), 1, 4800);
    EXPECT_NEAR(block.back(), 0.9f, 1e-6);
}

TEST(Effects, BitcrusherSteps) {
    // Resolution 2: held values land on {-1, -0.5, 0, 1}.
    auto crush = Make(kEffectBitcrusher, {0, 1, 1, 2, 1});
    const std::vector<float> in = {0.9f, 0.3f, -0.3f, -0.8f, -0.2f, 0.6f, 1.7f, -3.0f};
    const std::vector<float> expected = {1.0f, 0.0f, -0.5f, -1.0f, 0.0f, 1.0f, 1.0f, -1.0f};
    EXPECT_EQ(Through(*crush, in), expected);
    // Factor 20: one held value per 20 frames.
    auto hold = Make(kEffectBitcrusher, {0, 1, 20, 16, 1});
    std::vector<float> ramp(60);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 100.0f;
    std::vector<float> out = Through(*hold, ramp);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], ramp[i / 20 * 20], 1e-4) << i;
    // Mix 0.8 to 0 in 720 equal steps: the dry path comes back whole.
    auto mix = Make(kEffectBitcrusher, {0, 0, 1, 8, 0.8}); // gain 0: the wet path is silent
    mix->SetParam(4, 0);
    std::vector<float> ones(800, 1.0f);
    out = Through(*mix, ones);
    EXPECT_NEAR(out[0], 0.2 + 0.8 / 720, 1e-6);
    EXPECT_NEAR(out[359], 0.6, 1e-6);
    EXPECT_NEAR(out[719], 1.0f, 1e-6);
    EXPECT_EQ(out[799], 1.0f);
}

TEST(Effects, TremoloWave) {
    // Rising ramp, 1 Hz, full depth: frame n is scaled by n / 48000.
    auto trem = Make(kEffectTremolo, {0, 1, 1, 0.5, 1});
    std::vector<float> stereo(2 * 48000, 1.0f);
    trem->Process(stereo.data(), 2, 48000);
    // (Past 511/512 of a cycle the table's last step leads back to its first entry.)
    for (int32_t n : {0, 1000, 12000, 40000}) {
        EXPECT_NEAR(stereo[2 * n], n / 48000.0, 1e-6) << n;
        // Channel 1 runs half a cycle ahead.
        EXPECT_NEAR(stereo[2 * n + 1], std::fmod(n / 48000.0 + 0.5, 1.0), 1e-6) << n;
    }
    // Shape and rate are held to their ranges: 7 is the triangle, 25 Hz is 20 Hz.
    auto fast = Make(kEffectTremolo, {0, 25, 1, 0, 7});
    std::vector<float> tri(2400, 1.0f);
    fast->Process(tri.data(), 1, 2400);
    EXPECT_NEAR(tri[600], 0.5, 1e-6); // a 20 Hz cycle is 2400 frames: the triangle tops at half
    EXPECT_NEAR(tri[1200], 1.0, 1e-6);
    EXPECT_NEAR(tri[1800], 0.5, 1e-6);
}

TEST(Effects, DelayTimingAndBypass) {
    // Time 0, no feedback, all wet: one frame late.
    auto late = Make(kEffectDelay, {0, 0, 0, 1});
    std::vector<float> in = {0.5f, -0.25f, 1.0f, 0.0f};
    EXPECT_EQ(Through(*late, in), (std::vector<float>{0.0f, 0.5f, -0.25f, 1.0f}));

    // Half a second at 48 kHz with feedback 0.5: echoes at d + 1 and 2 (d + 1) frames.
    auto echo = Make(kEffectDelay, {0, 0.5, 0.5, 1}, {48000, 1});
    std::vector<float> out = Through(*echo, Impulse(48003));
    EXPECT_EQ(DelayLineLength(48000), 240001);
    EXPECT_EQ(out[24001], 1.0f);
    EXPECT_EQ(out[48002], 0.5f);
    EXPECT_EQ(out[24000], 0.0f);
    EXPECT_EQ(out[24002], 0.0f);

    // Bypassed: the input passes, the echo builds in the line and comes out once bypass is off.
    auto held = Make(kEffectDelay, {1, 0.001, 0, 1}, {48000, 1});
    std::vector<float> first = Through(*held, Impulse(10));
    EXPECT_EQ(first, Impulse(10));
    held->SetParam(0, 0);
    std::vector<float> second = Through(*held, std::vector<float>(100, 0.0f));
    EXPECT_EQ(second[49 - 10 + 0], 1.0f); // 48 frames of delay plus one, counted from frame 0
}

TEST(Effects, DelayKeepsToItsChannels) {
    // Made for a stereo device, given an 8-channel block: the extra channels pass untouched.
    auto delay = Make(kEffectDelay, {0, 0, 0, 1}, {48000, 2});
    std::vector<float> block(8 * 4, 0.5f);
    delay->Process(block.data(), 8, 4);
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_EQ(block[7], 0.5f);
    // A lower rate shortens the line: the positions stay inside it.
    delay->ResetForDevice({8000, 2});
    std::vector<float> again(2 * 8, 0.25f);
    delay->Process(again.data(), 2, 8);
    EXPECT_EQ(again[2], 0.25f);
}

TEST(Effects, ReverbTuningsAndMix) {
    auto reverb = Make(kEffectReverb1, {0, 1, 1, 1});
    auto* r = static_cast<Reverb1Effect*>(reverb.get());
    EXPECT_NEAR(r->GetCombFeedback(), 0.98, 1e-7);
    EXPECT_NEAR(r->GetDamp1(), 0.4, 1e-7);
    EXPECT_NEAR(r->GetDamp2(), 0.6, 1e-7);
    reverb->SetParam(1, 0);
    EXPECT_NEAR(r->GetCombFeedback(), 0.7, 1e-7);

    // The first comb answers after 1116 frames on channel 0 and 1139 on channel 1.
    std::vector<float> stereo(2 * 1200, 0.0f);
    stereo[0] = stereo[1] = 1.0f;
    reverb->Process(stereo.data(), 2, 1200);
    EXPECT_EQ(stereo[2 * 1115], 0.0f);
    EXPECT_NE(stereo[2 * 1116], 0.0f);
    EXPECT_EQ(stereo[2 * 1116 + 1], 0.0f);
    EXPECT_NE(stereo[2 * 1139 + 1], 0.0f);

    // Mix 0 fades the wet path out over 720 frames; then the input passes alone.
    reverb->SetParam(3, 0);
    std::vector<float> ones(800, 0.5f);
    std::vector<float> out = Through(*reverb, ones);
    EXPECT_NE(out[100], 0.5f);
    EXPECT_EQ(out[799], 0.5f);
}

} // namespace
