// Room drawing: N moving 32x32 sprite instances (N = 1k, 5k, 10k, 20k) whose Draw event draws the
// instance's sprite as draw_self does, on the runner started by its own start-up (a data file made
// by the builder, an offscreen window on Mesa llvmpipe). One iteration is one frame.
//
// - BM_InstanceDrawEvents: the Step phase moves the instances, then every instance's Draw event runs
//   straight into the window target (no layers, views or application surface), the batch is
//   submitted and the device waited for.
// - BM_RoomFrame: the runner's whole frame (input, Step phase, motion, then the room drawing: layers,
//   one view, the application surface drawn to the window with the GUI passes) and the wait; the
//   second argument turns the application surface on (1) or off (0), as application_surface_enable
//   does. With it on a frame should cost one full-window copy more, whatever the sprite count.
//
// Counters: frame_ms (the frame and the wait), submissions (draw calls per frame), cpu_ms (up to the last
// submission on the runner's thread), gl_wait_ms (the rest of the device's work). The runner's frame ends
// with the present, which waits for the device: there cpu_ms holds nearly the whole frame.
#include <benchmark/benchmark.h>
#include "bench_support.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Kilnworks.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/Builder_Graphics.h"
#include "builder/Builder_Objects.h"
#include "builder/GameData.h"

namespace {

using bench_support::Now;
using bench_support::Smoke;

constexpr int32_t kWidth = 1280, kHeight = 720, kSize = 32, kLayer = 1;

// Bounces off the room's edges; the runner's motion moves it by its speeds.
void BallStep(CInstance* self, CInstance*) {
    if ((self->x < 0 && self->hspeed < 0) || (self->x > kWidth - kSize && self->hspeed > 0))
        self->SetHSpeed(-self->hspeed);
    if ((self->y < 0 && self->vspeed < 0) || (self->y > kHeight - kSize && self->vspeed > 0))
        self->SetVSpeed(-self->vspeed);
}

// What draw_self does: the instance's sprite at its place with its frame, scales, angle and blend.
void BallDraw(CInstance* self, CInstance*) {
    g_RoomDrawServices.drawInstance(self);
}

CompiledScriptEntry s_Table[] = {EventEntry("kwl_Object_oBall_Step_0", BallStep),
                                 EventEntry("kwl_Object_oBall_Draw_0", BallDraw)};
NameIdRecord* s_None[] = {nullptr};
CompiledCodeLink s_Link;

std::string WriteGame() {
    kiln::GameDescription g;
    g.name = "BenchRoomDraw";
    g.width = kWidth;
    g.height = kHeight;
    g.code = {{"kwl_Object_oBall_Step_0", {}, 0, 0}, {"kwl_Object_oBall_Draw_0", {}, 0, 0}};
    g.roomOrder = {0};
    // A sprite with a soft alpha edge, blended as sprites are.
    std::vector<uint8_t> rgba(kSize * kSize * 4);
    for (int j = 0; j < kSize; ++j)
        for (int i = 0; i < kSize; ++i) {
            int edge = std::min(std::min(i, kSize - 1 - i), std::min(j, kSize - 1 - j));
            uint8_t* p = &rgba[(j * kSize + i) * 4];
            p[0] = 200;
            p[1] = static_cast<uint8_t>(i * 8);
            p[2] = static_cast<uint8_t>(j * 8);
            p[3] = edge >= 4 ? 255 : static_cast<uint8_t>(edge * 64);
        }
    kiln::SpriteDesc s;
    s.name = "sBall";
    s.width = s.height = kSize;
    s.collisionKind = 0;
    kiln::MakeMasks(s, {rgba});
    kiln::AddSpriteFrames(g.graphics, s, {rgba});
    g.sprites.push_back(s);
    kiln::WorldDescription w;
    kiln::ObjectDesc ball;
    ball.name = "oBall";
    ball.sprite = 0;
    ball.events = {{EVENT_STEP, 0, 0}, {EVENT_DRAW, 0, 1}};
    w.objects = {ball};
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
    std::vector<uint8_t> bytes = kiln::BuildDataFile(g, w);
    std::string path = "/tmp/kiln_bench_room_draw_" + std::to_string(getpid()) + ".win";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

// The runner started once for the whole program, windowed on the offscreen driver.
bool Started() {
    static int state = -1;
    if (state >= 0) return state == 1;
    state = 0;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string file = WriteGame();
    if (file.empty()) return false;
    s_Link.table = s_Table;
    s_Link.compiledScriptCount = 2;
    s_Link.variableRecords = s_None;
    s_Link.functionRecords = s_None;
    g_CompiledMode = true;
    Code_SetCompiledCodeLink(&s_Link);
    InstallWindowShell();
    RunnerParseCommandLine(("runner -game " + file).c_str());
    g_ErrorDialogOff = true;
    bool ok = RunnerInitSubsystems() && RunnerStartUp();
    unlink(file.c_str());
    g_FrameTiming.pacingEnabled = false;
    state = ok && Run_CurrentRoom && g_GraphicsDevice ? 1 : 0;
    return state == 1;
}

// Exactly n balls in the room, at random places with random speeds.
void Populate(int n) {
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
        Instance_Destroy(i, false);
    Run_CurrentRoom->RemoveDestroyedInstances(false);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> px(0, kWidth - kSize), py(0, kHeight - kSize), v(-3, 3);
    for (int k = 0; k < n; ++k) {
        CInstance* i = Instance_CreateLayer(0, px(rng), py(rng), kLayer, nullptr);
        i->SetHSpeed(v(rng));
        i->SetVSpeed(v(rng));
    }
}

// CPU seconds used so far by the rasterizer's threads (Mesa llvmpipe names them "llvmpipe-N").
double RasterizerSeconds() {
    double total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        char name[64] = {};
        if (FILE* f = fopen((base + "/comm").c_str(), "r")) {
            if (!fgets(name, sizeof name, f)) name[0] = 0;
            fclose(f);
        }
        if (strncmp(name, "llvmpipe", 8) != 0) continue;
        if (FILE* f = fopen((base + "/stat").c_str(), "r")) {
            char buf[1024];
            size_t got = fread(buf, 1, sizeof buf - 1, f);
            buf[got] = 0;
            fclose(f);
            const char* p = strrchr(buf, ')');
            unsigned long ut = 0, st = 0;
            if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) == 2)
                total += double(ut + st) / double(sysconf(_SC_CLK_TCK));
        }
    }
    closedir(d);
    return total;
}

template <typename Frame> void Measure(benchmark::State& state, Frame frame) {
    const int n = Smoke() ? 500 : static_cast<int>(state.range(0));
    if (!Started()) {
        state.SkipWithError("the runner did not start (SDL offscreen driver with Mesa)");
        return;
    }
    Populate(n);
    frame();
    g_GraphicsDevice->Finish();
    double cpu = 0, wait = 0;
    int frames = 0;
    const uint32_t submitted = g_Batch.stats.submissions;
    for (auto _ : state) {
        double t0 = Now();
        frame();
        double t1 = Now();
        g_GraphicsDevice->Finish();
        cpu += t1 - t0;
        wait += Now() - t1;
        ++frames;
    }
    state.counters["instances"] = n;
    state.counters["submissions"] = frames ? double(g_Batch.stats.submissions - submitted) / frames : 0;
    state.counters["cpu_ms"] = frames ? cpu / frames * 1e3 : 0;
    state.counters["gl_wait_ms"] = frames ? wait / frames * 1e3 : 0;
    state.counters["frame_ms"] = frames ? (cpu + wait) / frames * 1e3 : 0;
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_InstanceDrawEvents(benchmark::State& state) {
    Measure(state, [] {
        HandleStepEvents(STEP_NORMAL);
        for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext) {
            i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
        }
        Graphics_Clear(0xFF301010u, 1.0f, 1);
        for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
            PerformInstanceEvent(i, i, EVENT_DRAW, 0);
        Batch_Flush();
        Batch_EndFrame();
    });
}
BENCHMARK(BM_InstanceDrawEvents)->Apply(Sizes);

// Where the time of drawing into a surface goes: each iteration draws the same moving sprites into the
// window, into a 1280x720 surface with a depth buffer (the application surface's kind) and into one
// without, each followed by a device wait, alternating so that the machine's load falls on all alike.
// Counters: the median ms of each, and the surface's cost over the window's as ratios.
void BM_SpritesIntoTarget(benchmark::State& state) {
    const int n = Smoke() ? 500 : static_cast<int>(state.range(0));
    if (!Started()) {
        state.SkipWithError("the runner did not start (SDL offscreen driver with Mesa)");
        return;
    }
    Populate(n);
    const bool depth = g_SurfaceDepthEnabled;
    g_SurfaceDepthEnabled = true;
    const int32_t withDepth = GR_Surface_Create(kWidth, kHeight, -1, 6);
    g_SurfaceDepthEnabled = false;
    const int32_t noDepth = GR_Surface_Create(kWidth, kHeight, -1, 6);
    g_SurfaceDepthEnabled = depth;
    auto draw = [](int32_t surface) {
        for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
            i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
        if (surface >= 0) GR_Surface_SetTarget(0, surface);
        Graphics_Clear(0xFF301010u, 1.0f, 3);
        for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
            PerformInstanceEvent(i, i, EVENT_DRAW, 0);
        Batch_Flush();
        if (surface >= 0) GR_Surface_ResetTarget();
        g_GraphicsDevice->Finish();
    };
    std::vector<double> t[3];
    const int32_t targets[3] = {-1, withDepth, noDepth};
    for (auto _ : state)
        for (int k = 0; k < 3; ++k) {
            double t0 = Now();
            draw(targets[k]);
            t[k].push_back(Now() - t0);
        }
    Batch_EndFrame();
    GR_Surface_Free(withDepth, true);
    GR_Surface_Free(noDepth, true);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2] * 1e3;
    };
    const double window = median(t[0]), surface = median(t[1]), bare = median(t[2]);
    state.counters["window_ms"] = window;
    state.counters["surface_ms"] = surface;
    state.counters["surface_nodepth_ms"] = bare;
    state.counters["surface_ratio"] = window > 0 ? surface / window : 0;
    state.counters["nodepth_ratio"] = window > 0 ? bare / window : 0;
}
BENCHMARK(BM_SpritesIntoTarget)->Apply(Sizes);

// The runner's whole frame with the application surface on and off in alternating blocks of frames
// (the first frame of a block, which makes or frees the surface, is left out): the median frame of
// each and their difference, from the same minutes of machine load, and the CPU time the
// rasterizer's threads spent per frame in each (raster_cpu_on/off: the work itself, which the
// machine's load does not stretch).
void BM_RoomFrameSurfaceOnOff(benchmark::State& state) {
    const int n = Smoke() ? 500 : static_cast<int>(state.range(0));
    if (!Started()) {
        state.SkipWithError("the runner did not start (SDL offscreen driver with Mesa)");
        return;
    }
    Populate(n);
    std::vector<double> t[2];

    double raster[2] = {0, 0};
    int counted[2] = {0, 0};
    const uint32_t submitted = g_Batch.stats.submissions;
    int frames = 0;
    for (auto _ : state) {
        for (int on = 1; on >= 0; --on) {
            g_AppSurface.enabled = on != 0;
            double r0 = 0;
            for (int k = 0; k < 4; ++k) {
                if (k == 1) r0 = RasterizerSeconds();
                double t0 = Now();
                RunnerFrame();
                g_GraphicsDevice->Finish();
                if (k > 0) t[on].push_back(Now() - t0);
                ++frames;
            }
            raster[on] += RasterizerSeconds() - r0;
            counted[on] += 3;
        }
    }
    g_AppSurface.enabled = true;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2] * 1e3;
    };
    const double on = median(t[1]), off = median(t[0]);
    state.counters["instances"] = n;
    state.counters["on_ms"] = on;
    state.counters["raster_cpu_on"] = counted[1] ? raster[1] / counted[1] * 1e3 : 0;
    state.counters["raster_cpu_off"] = counted[0] ? raster[0] / counted[0] * 1e3 : 0;
    state.counters["off_ms"] = off;
    state.counters["surface_cost_ms"] = on - off;
    state.counters["on_off_ratio"] = off > 0 ? on / off : 0;
    state.counters["submissions"] = frames ? double(g_Batch.stats.submissions - submitted) / frames : 0;
}
// KILN_ROOM_DRAW_ITERATIONS=K fixes the iterations (3 frames on, 3 off each) so that a comparison run
// (bench/love_compare.sh, one size through --benchmark_filter) times the same frames every time.
void OnOffSizes(benchmark::internal::Benchmark* b) {
    Sizes(b);
    if (const char* k = getenv("KILN_ROOM_DRAW_ITERATIONS"); k && atoi(k) > 0) b->Iterations(atoi(k));
}
BENCHMARK(BM_RoomFrameSurfaceOnOff)->Apply(OnOffSizes);

void BM_RoomFrame(benchmark::State& state) {
    g_AppSurface.enabled = state.range(1) != 0;
    Measure(state, [] { RunnerFrame(); });
    g_AppSurface.enabled = true;
}
// Surface on and off side by side at each size, so that the ratio comes from one run.
BENCHMARK(BM_RoomFrame)
    ->ArgsProduct({{1000, 5000, 10000, 20000}, {1, 0}})
    ->ArgNames({"n", "surface"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
