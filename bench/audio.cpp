// The audio mixer: 128 voices of 44.1 kHz 16-bit stereo, placed around the listener, resampled to
// 48 kHz and mixed into float stereo blocks of 1024 frames through the manual device (the same mix
// and advance an output thread runs). "core_%" is the share of one core that one second of audio
// takes. Against it, in the same run: a plain float loop doing the mix's multiply-adds (two per
// voice and frame) over samples that are already floats at the device rate.
#include "audiolib/ZPALBusList.h"
#include "audiolib/ZPAL_Context.h"
#include "audiolib/ZPAL_Device.h"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kVoices = 128;
constexpr int kBlock = 1024;
constexpr int kRate = 48000;
constexpr int kSourceRate = 44100;

benchmark::Counter CoreShare() {
    // Audio seconds per iteration, as a rate over the run's time, inverted: CPU seconds per audio
    // second; scaled to a percentage.
    return benchmark::Counter(static_cast<double>(kBlock) / kRate / 100.0,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Mixer(benchmark::State& state) {
    ZPALBusList buses;
    buses.Init();
    ALCdevice_manual device(AL_FORMAT_STEREO_FLOAT32, kRate);
    ZPALContext* context = ZPAL_ContextCreate(&device);
    zpalcMakeContextCurrent(context);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    int32_t sources[kVoices];
    zpalGenSources(kVoices, sources);
    for (int v = 0; v < kVoices; ++v) {
        std::vector<int16_t> frames(static_cast<size_t>(kSourceRate) * 2 * 2); // two seconds
        for (int16_t& s : frames)
            s = static_cast<int16_t>(sample(random));
        int32_t buffer = 0;
        zpalGenBuffers(1, &buffer);
        zpalBufferData(buffer, AL_FORMAT_STEREO16, frames.data(), static_cast<int32_t>(frames.size() * 2),
                       kSourceRate);
        const float angle = 6.2831855f * static_cast<float>(v) / kVoices;
        zpalSourcei(sources[v], AL_BUFFER, buffer);
        zpalSourcei(sources[v], AL_LOOPING, 1);
        zpalSource3f(sources[v], AL_POSITION, 2.0f * std::sin(angle), 0.0f, -2.0f * std::cos(angle));
        zpalSourcef(sources[v], AL_GAIN, 0.5f + 0.5f * static_cast<float>(v % 4) / 4.0f);
        zpalSourcePlay(sources[v]);
    }
    std::vector<float> out(kBlock * 2);
    for (auto _ : state) {
        device.Render(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["core_%"] = CoreShare();
    state.SetItemsProcessed(state.iterations() * kBlock * kVoices);
    buses.Shutdown();
    zpalcMakeContextCurrent(nullptr);
    ZPAL_ContextDestroy(context);
}

void PlainLoop(benchmark::State& state) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-0.6f, 0.6f);
    std::vector<std::vector<float>> voices(kVoices, std::vector<float>(kBlock * 2));
    for (auto& voice : voices)
        for (float& s : voice)
            s = sample(random);
    std::vector<float> gains(kVoices * 2);
    for (float& g : gains)
        g = sample(random);
    std::vector<float> out(kBlock * 2);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (int v = 0; v < kVoices; ++v) {
            const float* in = voices[static_cast<size_t>(v)].data();
            const float left = gains[static_cast<size_t>(v) * 2],
                        right = gains[static_cast<size_t>(v) * 2 + 1];
            for (int t = 0; t < kBlock; ++t) {
                out[static_cast<size_t>(t) * 2] += left * in[t * 2];
                out[static_cast<size_t>(t) * 2 + 1] += right * in[t * 2 + 1];
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["core_%"] = CoreShare();
    state.SetItemsProcessed(state.iterations() * kBlock * kVoices);
}

BENCHMARK(Mixer)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLoop)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's lowest share of a core over its runs (other work on the machine only
// ever adds time), so that the two can be compared at the end.
class ShareReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto share = run.counters.find("core_%");
            if (run.run_type != Run::RT_Iteration || share == run.counters.end()) continue;
            auto [at, added] = m_share.emplace(run.run_name.str(), share->second.value);
            if (!added) at->second = std::min(at->second, share->second.value);
        }
    }
    void Print() const {
        const auto mixer = m_share.find("Mixer"), plain = m_share.find("PlainLoop");
        if (mixer == m_share.end() || plain == m_share.end() || plain->second <= 0) return;
        printf("\n%d voices, 44.1 kHz stereo to 48 kHz: the mixer takes %.2f%% of one core per second of "
               "audio;\n"
               "the plain multiply-add loop %.3f%% (mixer / plain loop: %.1f)\n",
               kVoices, mixer->second, plain->second, mixer->second / plain->second);
    }

  private:
    std::map<std::string, double> m_share;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    benchmark::Shutdown();
    return 0;
}
