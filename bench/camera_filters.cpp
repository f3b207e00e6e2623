// The camera's screen filters on the camera's test room in a 1280x720 offscreen window (llvmpipe here):
// the wall time of a whole frame, median over 120 frames, for the plain copy of the application
// surface (filter 0) and for each filter, and each filter's cost over the plain copy. Every timed frame
// ends by reading one pixel back, so the GPU's work (the CPU's, on llvmpipe) is inside the frame.
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Platform/MemoryManager.h"
#include "game/worm_room_support.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

namespace {
using namespace worm_room;

double WallMicros() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
void FinishFrame() {
    Batch_Flush();
    if (uint8_t* px = ReadBackScreen(0, 0, 1, 1, nullptr)) MemFree(px);
}

void SetCameraVar(int32_t id, const char* name, double value) {
    CInstance* i = FindInstanceById(id);
    if (!i) return;
    RValue v;
    v.flags = 0;
    InitReal(&v, value);
    SetVariableOnTarget(SelfObject(i), Variable_FindOrAdd(name), WholeValueIndex, &v);
}

void BM_CameraScreenFilters(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const bool smoke = getenv("BENCH_SMOKE") != nullptr;
    const int frames = smoke ? 3 : 120;
    const char* names[4] = {"plain", "watercolour", "kuwahara", "clay"};
    double median[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        Runner runner(KILN_BINARY_DIR "/game/camera_test.win", "", false);
        if (!runner.started) {
            state.SkipWithError("the runner did not start");
            break;
        }
        Call("window_set_size", {1280, 720});
        runner.Frames(30);
        state.counters["window_w"] = Call("window_get_width", {});
        state.counters["window_h"] = Call("window_get_height", {});
        const int32_t cam = Find(9); // oCamera
        for (int filter = 0; filter < 4; ++filter) {
            SetCameraVar(cam, "screen_filter", filter);
            runner.Frames(3);
            std::vector<double> t;
            for (int f = 0; f < frames && g_Running; ++f) {
                const double t0 = WallMicros();
                runner.Frames(1);
                FinishFrame();
                t.push_back(WallMicros() - t0);
            }
            std::sort(t.begin(), t.end());
            median[filter] = t.empty() ? 0 : t[t.size() / 2] / 1000;
        }
    }
    for (int filter = 0; filter < 4; ++filter) {
        state.counters[std::string(names[filter]) + "_frame_ms"] = median[filter];
        if (filter > 0)
            state.counters[std::string(names[filter]) + "_over_plain_ms"] = median[filter] - median[0];
    }
}
BENCHMARK(BM_CameraScreenFilters)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
