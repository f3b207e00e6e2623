// Particles: 100,000 live particles from ten emitters of one system (built-in shapes, a third of
// the types additive, with speed, gravity and wiggles), stepped and drawn each frame into a 1280x720
// target on Mesa llvmpipe (offscreen). One iteration is one frame. The second argument 1 makes the
// particles smaller than a pixel: the rasterizer then has almost nothing to fill, and the figures
// show the runner's own work with the driver's vertex handling.
//
// Counters (per frame, on the runner's thread): step_ms and step_p99_ms, the system's step
// (ageing, motion, sizes, colours, alphas, the emitters' timing); submit_ms and submit_p99_ms, the
// drawing of every particle into the batch and the batch's submission (vertices_ms: the writing of
// the vertices alone); gl_wait_ms, what the device
// needs beyond that.
#include <benchmark/benchmark.h>
#include "bench_device.h"
#include "bench_support.h"
#include <algorithm>
#include <cstdlib>
#include <vector>
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"

namespace {

using bench_support::Now;
using bench_support::Smoke;
using bench_support::ThreadSeconds;

constexpr int kWidth = 1280, kHeight = 720, kEmitters = 10;

struct Scene {
    GPUTexture* target = nullptr;
    int32_t system = -1;
    bool ok = false;

    Scene(int perEmitter, bool tiny) {
        if (!bench_device::OpenWindow(kWidth, kHeight)) return;
        uint64_t size = 0;
        const uint8_t* table = EmbeddedImages_BuiltinTable(&size);
        EmbeddedImages_Init(table, size);
        g_TextureHooks.isEmbeddedImage = EmbeddedImages_Contains;
        Particles_Init();
        ParticleShapes_LoadTextures();
        target = GPUTexture_Create(kWidth, kHeight, 0, GPUTEX_CREATE_RENDER_TARGET, SURFACE_RGBA8UNORM);
        GR_D3D_PushRenderTargets();
        GR_D3D_SetRenderTarget(0, target);
        Graphics_SetViewport(0, 0, kWidth, kHeight);
        Graphics_SetViewArea(0, 0, kWidth, kHeight, 0);
        g_RenderStateManager.FlushAll();

        RandomSeed(3);
        system = ParticleSystem_CreateOnLayer(-1, true);
        for (int k = 0; k < kEmitters; ++k) {
            int32_t t = ParticleType_Create();
            pfx::CParticleType* type = ParticleType_Get(t);
            type->shape = k % kParticleShapeCount;
            type->life_min = type->life_max = 1000000;
            type->speed_min = 0.1f;
            type->speed_max = 1.5f;
            type->dir_max = 360;
            type->dir_wiggle = 5;
            type->grav_amount = k % 2 ? 0.001f : 0;
            type->size_xmin = type->size_ymin = tiny ? 0.001f : 0.1f;
            type->size_xmax = type->size_ymax = tiny ? 0.002f : 0.3f;
            type->ang_max = 360;
            type->ang_incr = 1;
            type->colour_mode = pfx::COLOUR_THREE;
            type->color1 = 0x3050FF;
            type->color2 = 0x40FF40;
            type->color3 = 0xFF8020;
            type->alpha2 = 0.7f;
            type->additive = k % 3 == 0;
            int32_t e = ParticleEmitter_Create(system);
            ParticleEmitter_SetRegion(system, e, 0, kWidth, 0, kHeight, k % 4, 0);
            ParticleEmitter_Emit(system, e, t, static_cast<float>(perEmitter));
        }
        ok = ParticleSystem_ParticleCount(system) == kEmitters * perEmitter;
    }
    ~Scene() {
        if (!g_GraphicsDevice) return;
        Particles_Init();
        ParticleShapes_FreeTextures();
        GR_D3D_PopRenderTargets();
        GPUTexture_Free(target);
        Graphics_Shutdown();
        g_RunnerWindowHooks.destroy();
    }
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_ParticlesStepAndDraw(benchmark::State& state) {
    const int per = Smoke() ? 500 : static_cast<int>(state.range(0)) / kEmitters;
    Scene scene(per, state.range(1) != 0);
    if (!scene.ok) {
        state.SkipWithError("no OpenGL device (SDL offscreen driver with Mesa)");
        return;
    }
    std::vector<double> step, submit, write;
    double wait = 0;
    for (auto _ : state) {
        double c0 = ThreadSeconds();
        ParticleSystem_UpdateAll();
        double c1 = ThreadSeconds();
        Graphics_Clear(0xFF101020u, 1.0f, 1);
        ParticleSystem_Draw(scene.system, 0xFFFFFF, 1);
        double cd = ThreadSeconds();
        Batch_Flush();
        Batch_EndFrame();
        double c2 = ThreadSeconds();
        double t0 = Now();
        g_GraphicsDevice->Finish();
        wait += Now() - t0;
        step.push_back((c1 - c0) * 1e3);
        submit.push_back((c2 - c1) * 1e3);
        write.push_back((cd - c1) * 1e3);
    }
    state.counters["particles"] = ParticleSystem_ParticleCount(scene.system);
    state.counters["step_ms"] = Percentile(step, 0.5);
    state.counters["step_p99_ms"] = Percentile(step, 0.99);
    state.counters["submit_ms"] = Percentile(submit, 0.5);
    state.counters["submit_p99_ms"] = Percentile(submit, 0.99);
    state.counters["vertices_ms"] = Percentile(write, 0.5);
    state.counters["gl_wait_ms"] = step.empty() ? 0 : wait / static_cast<double>(step.size()) * 1e3;
}
BENCHMARK(BM_ParticlesStepAndDraw)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
