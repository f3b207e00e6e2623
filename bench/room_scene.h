// The moving-sprite scene the room-drawing benchmarks share (bench/room_draw.cpp with compiled
// routines, bench/room_bytecode.cpp with bytecode events; bench/love_sprites is its LÖVE twin): one
// 32x32 sprite with a soft alpha edge, a 1280x720 room with one view and an instance layer, the game
// written as a data file by the builder and started by the runner's own start-up (windowed on the
// offscreen driver unless SDL_VIDEODRIVER says otherwise).
#pragma once
#include <benchmark/benchmark.h>
#include "bench_support.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Kilnworks.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Graphics.h"
#include "builder/Builder_Objects.h"
#include "builder/GameData.h"

namespace room_scene {

using bench_support::Now;
using bench_support::Smoke;

constexpr int32_t kWidth = 1280, kHeight = 720, kSize = 32, kLayer = 1;

// A sprite of w x h pixels on a texture page of its own, its pixels given by `rgba(i, j, p)`, origin
// (ox, oy), collision by its box.
inline void AddSprite(kiln::GameDescription& g, const char* name, int32_t w, int32_t h, int32_t ox,
                      int32_t oy, const std::function<void(int, int, uint8_t*)>& pixel) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            pixel(i, j, &rgba[(static_cast<size_t>(j) * w + i) * 4]);
    kiln::SpriteDesc s;
    s.name = name;
    s.width = w;
    s.height = h;
    s.originX = ox;
    s.originY = oy;
    s.collisionKind = 0;
    kiln::MakeMasks(s, {rgba});
    kiln::AddSpriteFrames(g.graphics, s, {rgba});
    g.sprites.push_back(s);
}

// The 1280x720 room with one view and the instance layer, its objects as given.
inline void AddRoom(kiln::GameDescription& g, kiln::WorldDescription& w,
                    std::vector<kiln::ObjectDesc> objects) {
    g.name = "BenchRoomDraw";
    g.width = kWidth;
    g.height = kHeight;
    g.roomOrder = {0};
    w.objects = std::move(objects);
    kiln::RoomDesc r;
    r.name = "rBench";
    r.version = 2;
    r.width = kWidth;
    r.height = kHeight;
    r.colour = 0x101030;
    r.viewsEnabled = true;
    r.views = {kiln::RoomViewDesc{true, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, 0, 0, -1, -1, -1}};
    kiln::LayerDesc layer;
    layer.id = kLayer;
    layer.name = "Instances";
    r.layers = {layer};
    w.rooms = {r};
}

// The game without code: its sprite, and one object (events given by the caller) in one room.
inline void Describe(kiln::GameDescription& g, kiln::WorldDescription& w,
                     std::vector<kiln::EventDesc> events) {
    // A sprite with a soft alpha edge, blended as sprites are.
    AddSprite(g, "sBall", kSize, kSize, 0, 0, [](int i, int j, uint8_t* p) {
        int edge = std::min(std::min(i, kSize - 1 - i), std::min(j, kSize - 1 - j));
        p[0] = 200;
        p[1] = static_cast<uint8_t>(i * 8);
        p[2] = static_cast<uint8_t>(j * 8);
        p[3] = edge >= 4 ? 255 : static_cast<uint8_t>(edge * 64);
    });
    kiln::ObjectDesc ball;
    ball.name = "oBall";
    ball.sprite = 0;
    ball.events = std::move(events);
    AddRoom(g, w, {ball});
}

// Bytecode of a Step event that turns hs (vs) round at x = 0 and `right` (y = 0 and `bottom`), then
// moves the instance by them; `extra` follows (more of the event).
inline std::string BounceStepCode(const std::string& object, int right, int bottom,
                                  const std::string& extra) {
    const std::string r = std::to_string(right), b = std::to_string(bottom);
    return ".code kwl_Object_" + object + "_Step_0 args=0 locals=0 flags=0\n" + R"(
    push.v self.x
    push.i 0
    set.i.v lt
    bf right
    push.v self.hs
    push.i 0
    set.i.v lt
    bt fliph
right:
    push.v self.x
    push.i )" +
           r + R"(
    set.i.v gt
    bf vert
    push.v self.hs
    push.i 0
    set.i.v gt
    bf vert
fliph:
    push.v self.hs
    neg.v
    pop.v.v self.hs
vert:
    push.v self.y
    push.i 0
    set.i.v lt
    bf bottom
    push.v self.vs
    push.i 0
    set.i.v lt
    bt flipv
bottom:
    push.v self.y
    push.i )" +
           b + R"(
    set.i.v gt
    bf move
    push.v self.vs
    push.i 0
    set.i.v gt
    bf move
flipv:
    push.v self.vs
    neg.v
    pop.v.v self.vs
move:
    push.v self.x
    push.v self.hs
    add.v.v
    pop.v.v self.x
    push.v self.y
    push.v self.vs
    add.v.v
    pop.v.v self.y
)" + extra +
           "    exit\n\n";
}

// Writes the data file; "" when it cannot.
inline std::string WriteFile(const std::vector<uint8_t>& bytes) {
    std::string path = "/tmp/kiln_bench_room_draw_" + std::to_string(getpid()) + ".win";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
    return ok ? path : "";
}

// The data file of a game whose events are the assembled `source`, its sprites, objects and room set
// up by `describe`; "" when it cannot be made.
inline std::string
WriteAssembledGame(const std::string& source,
                   const std::function<void(kiln::GameDescription&, kiln::WorldDescription&)>& describe) {
    kiln::AsmProgram program;
    std::string error;
    if (!kiln::Assemble(source.c_str(), program, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return "";
    }
    kiln::GameDescription g;
    kiln::WorldDescription w;
    describe(g, w);
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, g);
    return WriteFile(kiln::BuildAssembledDataFile(g, w, strings));
}

// The runner started on the data file at `file` (removed afterwards), pacing off; whether it runs.
inline bool StartRunner(const std::string& file) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (file.empty()) return false;
    InstallWindowShell();
    RunnerParseCommandLine(("runner -game " + file).c_str());
    g_ErrorDialogOff = true;
    bool ok = RunnerInitSubsystems() && RunnerStartUp();
    unlink(file.c_str());
    g_FrameTiming.pacingEnabled = false;
    return ok && Run_CurrentRoom && g_GraphicsDevice;
}

// Exactly n instances in the room at random places (their Create events run), of object 0 or of
// `objectOf(k)` for the k-th; `after` sets each one up further (its speeds, say).
inline void Populate(int n, const std::function<void(CInstance*, std::mt19937&)>& after,
                     const std::function<int32_t(int)>& objectOf = nullptr) {
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
        Instance_Destroy(i, false);
    Run_CurrentRoom->RemoveDestroyedInstances(false);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> px(0, kWidth - kSize), py(0, kHeight - kSize);
    for (int k = 0; k < n; ++k) {
        CInstance* i = Instance_CreateLayer(objectOf ? objectOf(k) : 0, px(rng), py(rng), kLayer, nullptr);
        if (after) after(i, rng);
    }
}

// Seconds so far, from the kernel's accounting of this process's threads (/proc/self/task/*/schedstat,
// nanoseconds): what the rasterizer's threads (Mesa llvmpipe names them "llvmpipe-N") ran, and what
// all threads spent ready to run while other programs held the cores. The second is what a loaded
// machine adds to a frame's wall time beyond the work itself.
struct ThreadSeconds {
    double rasterizer = 0, waiting = 0;
};
inline ThreadSeconds ThreadTimes() {
    ThreadSeconds total;
    DIR* d = opendir("/proc/self/task");
    if (!d) return total;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        char name[64] = {};
        if (FILE* f = fopen((base + "/comm").c_str(), "r")) {
            if (!fgets(name, sizeof name, f)) name[0] = 0;
            fclose(f);
        }
        unsigned long long run = 0, wait = 0;
        if (FILE* f = fopen((base + "/schedstat").c_str(), "r")) {
            if (fscanf(f, "%llu %llu", &run, &wait) != 2) run = wait = 0;
            fclose(f);
        }
        if (strncmp(name, "llvmpipe", 8) == 0) total.rasterizer += double(run) * 1e-9;
        total.waiting += double(wait) * 1e-9;
    }
    closedir(d);
    return total;
}

// KILN_ROOM_DRAW_SCREENSHOT=<file.png>: the application surface after a frame drawn into it, saved
// through the builtin a game would call (surface_save, into the game's save folder).
inline void SaveScreenshot(bool started) {
    const char* file = getenv("KILN_ROOM_DRAW_SCREENSHOT");
    if (!file || !started) return;
    g_AppSurface.enabled = true;
    RunnerFrame();
    int32_t index = -1;
    if (!FindFunctionIndex("surface_save", &index)) return;
    RValue args[2] = {bench_support::Number(g_AppSurface.id), {}};
    NewStringValue(&args[1], file);
    RValue result{};
    g_BuiltinFunctions[index].routine(result, nullptr, nullptr, 2, args);
    FreeValue(&args[1]);
    FreeValue(&result);
}

inline double MedianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2] * 1e3;
}

// The benchmark's instance count (500 in a smoke run), its room populated; -1 with the benchmark
// skipped when the runner did not start.
inline int Populated(benchmark::State& state, bool started, const std::function<void(int)>& populate) {
    const int n = Smoke() ? 500 : static_cast<int>(state.range(0));
    if (!started) {
        state.SkipWithError("the runner did not start (SDL offscreen driver with Mesa)");
        return -1;
    }
    populate(n);
    return n;
}

// The runner's whole frame with the application surface on and off in alternating blocks of frames
// (the first frame of a block, which makes or frees the surface, is left out): the median frame of
// each and their difference, from the same minutes of machine load, and per frame of each the CPU
// time the rasterizer's threads spent (raster_cpu_on/off: the work itself, which the machine's load
// does not stretch) and the time the process's threads waited for a core that other programs held
// (waiting_on/off, summed over threads: on a quiet machine near 0). The room holds n balls made by
// `populate`.
inline void SurfaceOnOff(benchmark::State& state, bool started, const std::function<void(int)>& populate) {
    const int n = Populated(state, started, populate);
    if (n < 0) return;
    std::vector<double> t[2];
    double raster[2] = {0, 0}, waiting[2] = {0, 0};
    int counted[2] = {0, 0};
    const uint32_t submitted = g_Batch.stats.submissions;
    int frames = 0;
    for (auto _ : state) {
        for (int on = 1; on >= 0; --on) {
            g_AppSurface.enabled = on != 0;
            ThreadSeconds before;
            for (int k = 0; k < 4; ++k) {
                if (k == 1) before = ThreadTimes();
                double t0 = Now();
                RunnerFrame();
                g_GraphicsDevice->Finish();
                if (k > 0) t[on].push_back(Now() - t0);
                ++frames;
            }
            const ThreadSeconds after = ThreadTimes();
            raster[on] += after.rasterizer - before.rasterizer;
            waiting[on] += after.waiting - before.waiting;
            counted[on] += 3;
        }
    }
    g_AppSurface.enabled = true;
    const double on = MedianMs(t[1]), off = MedianMs(t[0]);
    state.counters["instances"] = n;
    state.counters["on_ms"] = on;
    state.counters["raster_cpu_on"] = counted[1] ? raster[1] / counted[1] * 1e3 : 0;
    state.counters["raster_cpu_off"] = counted[0] ? raster[0] / counted[0] * 1e3 : 0;
    state.counters["waiting_on"] = counted[1] ? waiting[1] / counted[1] * 1e3 : 0;
    state.counters["waiting_off"] = counted[0] ? waiting[0] / counted[0] * 1e3 : 0;
    state.counters["off_ms"] = off;
    state.counters["surface_cost_ms"] = on - off;
    state.counters["on_off_ratio"] = off > 0 ? on / off : 0;
    state.counters["submissions"] = frames ? double(g_Batch.stats.submissions - submitted) / frames : 0;
}

// One frame (surface on) per iteration with n instances made by `populate`, for a profiler; the
// screenshot after (SaveScreenshot).
inline void EveryFrame(benchmark::State& state, bool started, const std::function<void(int)>& populate) {
    const int n = Populated(state, started, populate);
    if (n < 0) return;
    RunnerFrame();
    for (auto _ : state) {
        RunnerFrame();
        g_GraphicsDevice->Finish();
    }
    state.counters["instances"] = n;
    SaveScreenshot(started);
}

// A scene's two benchmarks over its file's Started() and Populate(n): SurfaceOnOff (`onOff`) and
// EveryFrame (`frame`), each saving the screenshot after (SaveScreenshot).
#define KILN_ROOM_SCENE_BENCHMARKS(onOff, frame)                                                             \
    void onOff(benchmark::State& state) {                                                                    \
        SurfaceOnOff(state, Started(), Populate);                                                            \
        SaveScreenshot(Started());                                                                           \
    }                                                                                                        \
    BENCHMARK(onOff)->Apply(OnOffSizes);                                                                     \
    void frame(benchmark::State& state) {                                                                    \
        EveryFrame(state, Started(), Populate);                                                              \
    }                                                                                                        \
    BENCHMARK(frame)->Apply(Sizes);

inline void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// KILN_ROOM_DRAW_ITERATIONS=K fixes the iterations (3 frames on, 3 off each) so that a comparison run
// (bench/love_compare.sh, one size through --benchmark_filter) times the same frames every time.
inline void OnOffSizes(benchmark::internal::Benchmark* b) {
    Sizes(b);
    if (const char* k = getenv("KILN_ROOM_DRAW_ITERATIONS"); k && atoi(k) > 0) b->Iterations(atoi(k));
}

} // namespace room_scene
