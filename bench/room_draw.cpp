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
#include "room_scene.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderTarget.h"

namespace {

using namespace room_scene;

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
    kiln::WorldDescription w;
    Describe(g, w, {{EVENT_STEP, 0, 0}, {EVENT_DRAW, 0, 1}});
    g.code = {{"kwl_Object_oBall_Step_0", {}, 0, 0}, {"kwl_Object_oBall_Draw_0", {}, 0, 0}};
    return WriteFile(kiln::BuildDataFile(g, w));
}

// The runner started once for the whole program, windowed on the offscreen driver.
bool Started() {
    static int state = -1;
    if (state >= 0) return state == 1;
    state = 0;
    s_Link.table = s_Table;
    s_Link.compiledScriptCount = 2;
    s_Link.variableRecords = s_None;
    s_Link.functionRecords = s_None;
    g_CompiledMode = true;
    Code_SetCompiledCodeLink(&s_Link);
    state = StartRunner(WriteGame()) ? 1 : 0;
    return state == 1;
}

// Exactly n balls with random speeds.
void Populate(int n) {
    room_scene::Populate(n, [](CInstance* i, std::mt19937& rng) {
        std::uniform_real_distribution<float> v(-3, 3);
        i->SetHSpeed(v(rng));
        i->SetVSpeed(v(rng));
    });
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
    const double window = MedianMs(t[0]), surface = MedianMs(t[1]), bare = MedianMs(t[2]);
    state.counters["window_ms"] = window;
    state.counters["surface_ms"] = surface;
    state.counters["surface_nodepth_ms"] = bare;
    state.counters["surface_ratio"] = window > 0 ? surface / window : 0;
    state.counters["nodepth_ratio"] = window > 0 ? bare / window : 0;
}
BENCHMARK(BM_SpritesIntoTarget)->Apply(Sizes);

// The runner's whole frame with the application surface on and off (room_scene::SurfaceOnOff).
void BM_RoomFrameSurfaceOnOff(benchmark::State& state) {
    SurfaceOnOff(state, Started(), [](int n) { Populate(n); });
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
