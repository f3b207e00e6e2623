// 20,000 textured 32x32 quads, each moving every frame, drawn through the draw batch into an
// offscreen 1280x720 target on the OpenGL device (Mesa llvmpipe under SDL's offscreen driver).
// One iteration is one frame: positions move, the target is cleared, every quad is written into
// the batch as a sprite draw writes it (six textured vertices of a triangle list, alpha-blended),
// the batch is submitted (about ten draws of up to 16,384 vertices), and the device is waited for.
//
// Counters: cpu_ms is the frame up to the last submission on the runner's thread (moving, writing
// vertices, streaming them into the ring buffers, and llvmpipe's own vertex work and binning,
// which run inside the draw calls); gl_wait_ms the wait for the device to finish rasterising;
// process_cpu_ms the CPU time of all threads a frame (the work, whatever else the machine runs).
// The runner's own share is small (the batch writes 2.9 MB of vertices a frame); nearly all the
// time is llvmpipe shading about 20 million blended, textured fragments a frame.
#include <benchmark/benchmark.h>
#include "bench_support.h"
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"

namespace {

using bench_support::Now;
using bench_support::Smoke;

// CPU time of the whole process (every driver thread included), in seconds.
double ProcessCpu() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

constexpr int kTargetWidth = 1280, kTargetHeight = 720;

struct Scene {
    GPUTexture* sprite = nullptr;
    GPUTexture* target = nullptr;
    std::vector<float> x, y, vx, vy;
    bool ok = false;

    explicit Scene(int n) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        MarkMainThread();
        g_GameHeader = GameDataHeader{};
        g_GameHeader.gameName = "bench";
        g_pSharedBlock->clientWidth = kTargetWidth;
        g_pSharedBlock->clientHeight = kTargetHeight;
        g_FrameTiming.timingMethod = 2;
        InstallWindowShell();
        if (!g_RunnerWindowHooks.create(kTargetWidth, kTargetHeight)) return;
        if (!GR_D3D_Init(g_RunnerWindowHooks.nativeWindow(), kTargetWidth, kTargetHeight, 0)) return;
        // A 32x32 sprite with a soft alpha edge, blended as sprites are.
        std::vector<uint32_t> texels(32 * 32);
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i) {
                int edge = std::min(std::min(i, 31 - i), std::min(j, 31 - j));
                uint32_t alpha = edge >= 4 ? 255 : static_cast<uint32_t>(edge * 64);
                texels[j * 32 + i] = (alpha << 24) | (static_cast<uint32_t>(j * 8) << 16) |
                                     (static_cast<uint32_t>(i * 8) << 8) | 200;
            }
        sprite = GPUTexture_CreateFromPixels(texels.data(), texels.size() * 4, 32, 32, nullptr,
                                             SURFACE_RGBA8UNORM);
        target = GPUTexture_Create(kTargetWidth, kTargetHeight, 0, GPUTEX_CREATE_RENDER_TARGET,
                                   SURFACE_RGBA8UNORM);
        GR_D3D_PushRenderTargets();
        GR_D3D_SetRenderTarget(0, target);
        Graphics_SetViewport(0, 0, kTargetWidth, kTargetHeight);
        Graphics_SetViewArea(0, 0, kTargetWidth, kTargetHeight, 0);
        g_RenderStateManager.FlushAll();
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> px(0, kTargetWidth - 32), py(0, kTargetHeight - 32), v(-3, 3);
        for (int i = 0; i < n; ++i) {
            x.push_back(px(rng));
            y.push_back(py(rng));
            vx.push_back(v(rng));
            vy.push_back(v(rng));
        }
        ok = true;
    }
    ~Scene() {
        if (!g_GraphicsDevice) return;
        GR_D3D_PopRenderTargets();
        GPUTexture_Free(target);
        GPUTexture_Free(sprite);
        Graphics_Shutdown();
        g_RunnerWindowHooks.destroy();
    }

    void Move() {
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] += vx[i];
            y[i] += vy[i];
            if (x[i] < 0 || x[i] > kTargetWidth - 32) vx[i] = -vx[i];
            if (y[i] < 0 || y[i] > kTargetHeight - 32) vy[i] = -vy[i];
        }
    }

    // One frame into the target: what the runner does on the CPU.
    void Draw() {
        Graphics_Clear(0xFF301010u, 1.0f, 1);
        for (size_t i = 0; i < x.size(); ++i) {
            auto* v = static_cast<TexturedVertex*>(
                Batch_AllocVerts(PRIM_TRILIST, sprite, VERTEX_FORMAT_TEXTURED, 6));
            float x0 = x[i], y0 = y[i], x1 = x0 + 32, y1 = y0 + 32;
            v[0] = {0, 0, 0xFFFFFFFFu, x0, y0, 0};
            v[1] = {1, 0, 0xFFFFFFFFu, x1, y0, 0};
            v[2] = {0, 1, 0xFFFFFFFFu, x0, y1, 0};
            v[3] = {1, 0, 0xFFFFFFFFu, x1, y0, 0};
            v[4] = {1, 1, 0xFFFFFFFFu, x1, y1, 0};
            v[5] = {0, 1, 0xFFFFFFFFu, x0, y1, 0};
        }
        Batch_Flush();
        Batch_EndFrame();
    }
};

void BM_MovingQuadsIntoATarget(benchmark::State& state) {
    const int n = Smoke() ? 500 : static_cast<int>(state.range(0));
    Scene scene(n);
    if (!scene.ok) {
        state.SkipWithError("no OpenGL device (SDL offscreen driver with Mesa)");
        return;
    }
    double cpu = 0, wait = 0, work = 0;
    int frames = 0;
    for (auto _ : state) {
        double c0 = ProcessCpu();
        double t0 = Now();
        scene.Move();
        scene.Draw();
        double t1 = Now();
        g_GraphicsDevice->Finish();
        double t2 = Now();
        cpu += t1 - t0;
        wait += t2 - t1;
        work += ProcessCpu() - c0;
        ++frames;
    }
    state.counters["quads"] = n;
    state.counters["cpu_ms"] = frames ? cpu / frames * 1e3 : 0;
    state.counters["gl_wait_ms"] = frames ? wait / frames * 1e3 : 0;
    state.counters["frame_ms"] = frames ? (cpu + wait) / frames * 1e3 : 0;
    // All threads' CPU time a frame: the work itself, whatever else the machine runs.
    state.counters["process_cpu_ms"] = frames ? work / frames * 1e3 : 0;
    state.counters["draws"] = static_cast<double>(g_Batch.stats.submissions) / std::max(frames, 1);
}
BENCHMARK(BM_MovingQuadsIntoATarget)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
