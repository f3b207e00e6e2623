// The audio mixer: 128 voices of 44.1 kHz 16-bit stereo, placed around the listener, resampled to
// 48 kHz and mixed into float stereo blocks of 1024 frames through the manual device (the same mix
// and advance an output thread runs). "core_%" is the share of one core that one second of audio
// takes. Against it, in the same run: a plain float loop doing the mix's multiply-adds (two per
// voice and frame) over samples that are already floats at the device rate.
//
// The engine above the mixer: one frame's audio work with 128 voices on 16 moving emitters under a
// running fade, a whole Ogg Vorbis sound decoded at load, and a looping stream channel refilled and
// mixed block by block (the build's fixtures, found beside the benchmark).
//
// A bus with all eight effect slots filled (low-pass, high-pass, peak, compressor, bitcrusher,
// tremolo, delay, reverb) and its gain stage, run over 48 kHz stereo blocks of 1024 frames as the
// bus list runs it each block: "core_%" again is the share of one core per second of audio.
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/COggAudio.h"
#include "Files/Sound/OggSound.h"
#include "Platform/Thread.h"
#include "audio/wave_image.h"
#include "audiolib/AudioEffects.h"
#include "audiolib/ZPALBusList.h"
#include "audiolib/ZPAL_Context.h"
#include "audiolib/ZPAL_Device.h"
#include <benchmark/benchmark.h>
#include <fstream>
#include <unistd.h>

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

// The engine started on a manual device, with its stream passes run by the benchmark.
struct Engine {
    Engine() {
        MarkMainThread();
        ZPAL_SetOutputDeviceFactory([]() -> ALCdevice_struct* {
            return device = new ALCdevice_manual(AL_FORMAT_STEREO_FLOAT32, kRate);
        });
        g_OggAudio.manualPasses = true;
        Audio_Startup();
    }
    ~Engine() {
        AudioEngine_Shutdown();
        ZPAL_SetOutputDeviceFactory(nullptr);
        g_OggAudio.manualPasses = false;
    }
    // A sound asset of group 0 over the bytes (kept alive by the caller).
    static int32_t Asset(const std::vector<uint8_t>& image, bool compressed) {
        auto* s = new AudioSound;
        s->name = compressed ? "ogg" : "wave";
        s->compressed = compressed;
        s->data = image.data();
        s->dataLength = static_cast<uint32_t>(image.size());
        const int32_t id = AudioSound_CreateAsset(s);
        AudioSound_CreateLibraryData(s);
        return id;
    }
    static inline ALCdevice_manual* device = nullptr;
};

std::vector<uint8_t> Fixture(const char* name) {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    path = path.substr(0, path.find_last_of('/') + 1) + "fixtures/audio/" + name;
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void EngineFrame(benchmark::State& state) {
    Engine engine;
    std::vector<uint8_t> samples(static_cast<size_t>(kSourceRate) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> image = MakeWave(1, 16, kSourceRate, samples);
    const int32_t sound = Engine::Asset(image, false);
    int32_t emitters[16];
    for (int32_t& e : emitters)
        e = AudioEngine_EmitterCreate();
    for (int v = 0; v < kVoices; ++v) {
        AudioPlayParams p;
        p.kind = 2;
        p.sound = sound;
        p.loop = true;
        p.emitter = emitters[v % 16];
        AudioEngine_PlaySound(p);
    }
    float step = 0.0f;
    for (auto _ : state) {
        step += 1.0f;
        for (int32_t e : emitters)
            AudioEngine_EmitterSetPosition(e, step, 0.0f, 1.0f);
        AudioEngine_SetGain(sound, std::fmod(step, 2.0f), 100); // a fade that is always moving
        Audio_FrameUpdate();
    }
    state.SetItemsProcessed(state.iterations() * kVoices);
}

void OggDecodeAtLoad(benchmark::State& state) {
    Engine engine;
    const std::vector<uint8_t> image = Fixture("tone_mono.ogg");
    if (image.empty()) {
        state.SkipWithError("the Ogg fixtures are not built");
        return;
    }
    AudioSound s;
    s.compressedData = image.data();
    s.compressedLength = static_cast<uint32_t>(image.size());
    // "Decoding ogg ..." is printed on every pass: standard output goes nowhere meanwhile.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (!std::freopen("/dev/null", "w", stdout)) return;
    for (auto _ : state) {
        int32_t buffer = DecompressOgg(&s);
        benchmark::DoNotOptimize(buffer);
        zpalDeleteBuffers(1, &buffer);
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    state.SetItemsProcessed(state.iterations() * 88200); // samples decoded
}

void StreamChannel(benchmark::State& state) {
    Engine engine;
    const std::vector<uint8_t> image = Fixture("tone_stereo.ogg");
    if (image.empty()) {
        state.SkipWithError("the Ogg fixtures are not built");
        return;
    }
    AudioPlayParams p;
    p.sound = Engine::Asset(image, true);
    p.loop = true;
    AudioEngine_PlaySound(p);
    std::vector<float> out(kBlock * 2);
    for (auto _ : state) {
        COggAudio_RunPasses();
        Engine::device->Render(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["core_%"] = CoreShare();
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BusEffectChain(benchmark::State& state) {
    ZPALBus bus;
    const DeviceInfo device{kRate, 2};
    const int32_t kinds[ZPALBus::kSlots] = {kEffectLPF2,       kEffectHPF2,       kEffectPeakEQ,
                                            kEffectCompressor, kEffectBitcrusher, kEffectTremolo,
                                            kEffectDelay,      kEffectReverb1};
    for (int32_t slot = 0; slot < ZPALBus::kSlots; ++slot)
        bus.SetEffect(slot, AudioEffect_Create(kinds[slot], nullptr, 0, device));
    bus.SetGain(0.8);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> input(kBlock * 2);
    for (float& s : input)
        s = sample(random);
    for (auto _ : state) {
        AudioBuffer& buffer = bus.GetBuffer();
        buffer.Resize(2, kBlock);
        std::copy(input.begin(), input.end(), buffer.Data());
        bus.ProcessChain(2, kBlock);
        benchmark::DoNotOptimize(buffer.Data());
    }
    state.counters["core_%"] = CoreShare();
    state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(Mixer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BusEffectChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(EngineFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(OggDecodeAtLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(StreamChannel)->Unit(benchmark::kMicrosecond);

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
