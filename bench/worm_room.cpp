// The worm's test room with nine worms of 50 segments, all pulsing toward the aim (the recorded left
// button held): the runner's CPU time per frame (script routines, the physics step, drawing
// submission), median and 99th percentile over 600 frames, through the runner's own start-up.
#include "bench_world.h"
#include "bench_support.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {
using namespace worm_room;

double CpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

int FramesFromEnv(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : otherwise;
}

[[gnu::noinline]] void MeasuredFrame(Runner& runner) {
    runner.Frames(1);
}

void BM_NineWormsOf50Pulsing(benchmark::State& state) {
    const std::string recording = "/tmp/kiln_bench_worms_" + std::to_string(getpid()) + ".rec";
    if (!WriteRecording(recording, 800, [](int) {
            Frame f;
            f.mouseX = 550;
            f.mouseY = 300;
            f.left = true;
            return f;
        })) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    std::vector<double> frames;
    // A smoke run (CI) only proves the scene runs: a few frames. BENCH_WORM_WARMUP and BENCH_WORM_FRAMES
    // choose the window, e.g. a few late frames, once the worms have piled up, for an instruction count
    // of MeasuredFrame alone (callgrind --collect-atstart=no --toggle-collect='*MeasuredFrame*').
    const int warmup = FramesFromEnv("BENCH_WORM_WARMUP", bench_support::Smoke() ? 5 : 60);
    const int measured = FramesFromEnv("BENCH_WORM_FRAMES", bench_support::Smoke() ? 20 : 600);
    for (auto _ : state) {
        Runner runner(KILN_BINARY_DIR "/game/worm_test.win", "-playback \"" + recording + "\"");
        if (!runner.started) {
            state.SkipWithError("the runner did not start");
            break;
        }
        Call("instance_destroy", {static_cast<double>(Find(82))}); // the room's own short worm
        for (int i = 0; i < 9; ++i)
            bench_world::MakeWorm(200 + 100 * i, 200 + 30 * (i % 3), 50);
        runner.Frames(warmup);
        frames.clear();
        for (int f = 0; f < measured && g_Running; ++f) {
            const double t0 = CpuMicros();
            MeasuredFrame(runner);
            frames.push_back(CpuMicros() - t0);
        }
        state.counters["worms"] = Call("instance_number", {82});
        state.counters["segments"] = Call("instance_number", {86});
    }
    unlink(recording.c_str());
    if (frames.empty()) return;
    std::sort(frames.begin(), frames.end());
    state.counters["cpu_ms_median"] = frames[frames.size() / 2] / 1000;
    state.counters["cpu_ms_p99"] = frames[frames.size() * 99 / 100] / 1000;
}
BENCHMARK(BM_NineWormsOf50Pulsing)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
