// The world's test room with ten flat waters of 200 surface points and forty floating crates (physics
// props): per frame, the CPU time of the water's own work (its Step: floating bodies, splashes, kicks
// and the wave step; and its Draw: the strip's vertices handed to the batch) and of the whole frame,
// median and 99th percentile over 600 frames, through the runner's own start-up in an offscreen window.
#include "game/fields_room_support.h"
#include "Game_Assets.h"
#include "bench_support.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <ctime>

namespace {
using namespace fields_room;

// The main thread's CPU time: the renderer's own threads (llvmpipe here) are left out.
double CpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double Percentile(std::vector<double> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)] / 1000;
}

void BM_TenWatersOf200PointsFortyProps(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::vector<double> waterTimes, frameTimes;
    for (auto _ : state) {
        Runner runner(kDataFile, "", false);
        if (!runner.started) {
            state.SkipWithError("the runner did not start");
            break;
        }
        runner.Frames(1);
        // 199 intervals of 32 px and the closing point: 200 points each.
        std::vector<int32_t> waters;
        for (int k = 0; k < 10; ++k) {
            const double y = 60 + k * 56;
            waters.push_back(Create(asset::object::oWater, 40, y, 199, 1));
            for (int j = 0; j < 4; ++j)
                Create(asset::object::oTestCrate, 120 + j * 280 + k * 7, y + 4);
        }
        // A smoke run (CI) only proves the scene runs: a few frames.
        runner.Frames(bench_support::Smoke() ? 5 : 60);
        waterTimes.clear();
        frameTimes.clear();
        for (int f = 0; f < (bench_support::Smoke() ? 20 : 600) && g_Running; ++f) {
            const double t0 = CpuMicros();
            runner.Frames(1);
            const double t1 = CpuMicros();
            // The waters' Step and Draw once more on the frame's state, timed alone.
            for (int32_t w : waters) {
                RunEvent("kwl_Object_oWater_Step_0", w);
                RunEvent("kwl_Object_oWater_Draw_0", w);
            }
            waterTimes.push_back(CpuMicros() - t1);
            frameTimes.push_back(t1 - t0);
        }
        state.counters["surface_points"] = Var(waters[0], "surface_points");
        state.counters["props"] = Call("instance_number", {static_cast<double>(asset::object::oTestCrate)});
    }
    state.counters["water_ms_median"] = Percentile(waterTimes, 50);
    state.counters["water_ms_p99"] = Percentile(waterTimes, 99);
    state.counters["frame_ms_median"] = Percentile(frameTimes, 50);
    state.counters["frame_ms_p99"] = Percentile(frameTimes, 99);
}
BENCHMARK(BM_TenWatersOf200PointsFortyProps)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
