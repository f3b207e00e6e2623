// The game world from the game's own data file (room 0 and its game manager first) with nine worms on
// the meadow: the keyboard player joins from a recording and crawls back and forth, and eight more worms
// are played by input objects of their own, as a worm made in the room gets one. Through the runner's
// own start-up in an offscreen window (llvmpipe here), 3,600 frames: each frame's wall time, the main
// thread's CPU time (the runner's work: scripts, physics, drawing submission) and the time the present
// waits for the GL to finish the frame, median and 99th percentile; and the process's peak resident size.
// The same run headless (no window, no GL) shows the runner's work without the driver's.
#include "game/worm_room_support.h"
#include "Files/Run/Run_Frame.h"
#include "Game_Assets.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace {
using namespace worm_room;
namespace object = asset::object;

double ThreadCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}
double WallMicros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double Percentile(std::vector<double> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)] / 1000;
}

// The frame's end (its batches flushed and the present) timed: wall and main-thread CPU time.
void (*s_EndFrame)(bool) = nullptr;
double s_EndWall = 0, s_EndCpu = 0;
void TimedEndFrame(bool present) {
    const double w0 = WallMicros(), c0 = ThreadCpuMicros();
    s_EndFrame(present);
    s_EndCpu = ThreadCpuMicros() - c0;
    s_EndWall = WallMicros() - w0;
}

// A worm made on the meadow, played: its own input object joins at once.
void PlayedWorm(double x, double y) {
    const int32_t worm =
        static_cast<int32_t>(Call("instance_create_depth", {x, y, 0, static_cast<double>(object::oWorm)}));
    if (CInstance* player = FindInstanceById(static_cast<int32_t>(Var(worm, "controller")))) {
        RValue yes;
        yes.flags = 0;
        InitBoolValue(&yes, 1);
        SetVariableOnTarget(SelfObject(player), Variable_FindOrAdd("active"), WholeValueIndex, &yes);
    }
}

void BM_GameWorldNineWorms(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const bool smoke = getenv("BENCH_SMOKE") != nullptr;
    const bool headless = state.range(0) != 0; // no window and no GL: the runner's own work alone
    const int warmup = smoke ? 30 : 120, measured = smoke ? 60 : 3600;
    char dir[] = "/tmp/kiln_bench_nine_worms_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    setenv("XDG_DATA_HOME", dir, 1); // a fresh game: no settings, no save slots
    const std::string recording = std::string(dir) + "/play.rec";
    // A key joins at frame 5; then pulse is held, aiming right and left in turns of four seconds.
    if (!WriteRecording(recording, warmup + measured + 10, [](int n) {
            Frame f;
            if (n == 5) f.keys = {65};
            f.left = n >= 20;
            f.mouseX = (n / 240) % 2 == 0 ? 900 : 124;
            f.mouseY = 200;
            return f;
        })) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    std::vector<double> wall, cpu, gl, endcpu;
    for (auto _ : state) {
        Runner runner(KILN_BINARY_DIR "/game/data.win", "-playback \"" + recording + "\"", headless);
        if (!runner.started) {
            state.SkipWithError("the runner did not start");
            break;
        }
        s_EndFrame = g_FrameHooks.endFrame;
        g_FrameHooks.endFrame = TimedEndFrame;
        runner.Frames(10);
        for (int i = 0; i < 8; ++i)
            PlayedWorm(7860 + (i < 4 ? -1 : 1) * (180 + 120 * (i % 4)), 2385);
        runner.Frames(warmup - 10);
        wall.clear();
        cpu.clear();
        gl.clear();
        endcpu.clear();
        for (int f = 0; f < measured && g_Running; ++f) {
            const double w0 = WallMicros(), c0 = ThreadCpuMicros();
            runner.Frames(1);
            cpu.push_back(ThreadCpuMicros() - c0);
            wall.push_back(WallMicros() - w0);
            // The main thread blocked: the wall time its end of frame spent beyond its own CPU time.
            gl.push_back(std::max(0.0, s_EndWall - s_EndCpu));
            endcpu.push_back(s_EndCpu);
        }
        g_FrameHooks.endFrame = s_EndFrame;
        // NINE_WORMS_DUMP=file: each measured frame's CPU, wall, GL wait and end-of-frame CPU times (us),
        // to see whether the slow frames come in a rhythm, in clusters or alone.
        if (const char* dump = getenv("NINE_WORMS_DUMP")) {
            if (FILE* out = fopen(dump, "w")) {
                for (size_t i = 0; i < cpu.size(); ++i)
                    fprintf(out, "%zu %.1f %.1f %.1f %.1f\n", i, cpu[i], wall[i], gl[i], endcpu[i]);
                fclose(out);
            }
        }
        state.counters["worms"] = Call("instance_number", {static_cast<double>(object::oWorm)});
        state.counters["segments"] = Call("instance_number", {static_cast<double>(object::oWormSegment)});
        state.counters["frames"] = static_cast<double>(wall.size());
    }
    std::filesystem::remove_all(dir);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["frame_ms_median"] = Percentile(wall, 50);
    state.counters["frame_ms_p99"] = Percentile(wall, 99);
    state.counters["cpu_ms_median"] = Percentile(cpu, 50);
    state.counters["cpu_ms_p99"] = Percentile(cpu, 99);
    state.counters["gl_wait_ms_median"] = Percentile(gl, 50);
    state.counters["gl_wait_ms_p99"] = Percentile(gl, 99);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    printf(
        "nine worms%s, %zu frames: frame %.2f / %.2f ms, runner CPU %.2f / %.2f ms, GL wait %.2f / %.2f ms "
        "(median / p99), peak RSS %.0f MB\n",
        headless ? " headless" : "", wall.size(), Percentile(wall, 50), Percentile(wall, 99),
        Percentile(cpu, 50), Percentile(cpu, 99), Percentile(gl, 50), Percentile(gl, 99),
        static_cast<double>(usage.ru_maxrss) / 1024.0);
}
BENCHMARK(BM_GameWorldNineWorms)
    ->ArgName("headless")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
