// Layer filters: a full-screen range filter at 1280x720 on Mesa llvmpipe (offscreen), against a
// plain copy of the same surface. One iteration is one frame's work of the filter: BM_RangeFilter
// runs the host's "layer_end" (a pooled scratch surface, the shader with its time, size, texel and
// camera uniforms and one float parameter, the target passed through it into the scratch surface
// and copied back); BM_PlainSurfaceCopy draws the target into a second surface of the same size
// once. BM_SingleLayerFilter adds the capture of "layer_begin" and composites with premultiplied
// alpha.
//
// Counters (per frame): cpu_ms and cpu_p99_ms, the runner's thread time up to the batch's
// submission; wall_ms, the wall time including the device finishing the frame.
#include <benchmark/benchmark.h>
#include "bench_device.h"
#include "bench_support.h"
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include "support/game_shaders.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Effect.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Shader/EffectsManager.h"
#include "Kilnworks.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/GameData.h"

namespace {

using bench_support::Now;
using bench_support::ThreadSeconds;

constexpr int kWidth = 1280, kHeight = 720;

const char* const kVertex = draw_test::kTexturedVertexShader;

// A small blur with a wave over time: what a game's full-screen filter typically costs.
const char* const kPixel = R"(#version 330 core
uniform sampler2D kw_BaseTexture;
uniform float kw_vTime;
uniform vec2 kw_pSurfaceTexelSize;
uniform vec2 kw_pCamOffset;
uniform float g_Strength;
in vec2 v_TexCoord;
out vec4 out_Colour;
void main() {
    vec2 d = kw_pSurfaceTexelSize * (1.0 + 0.5 * sin(kw_vTime + kw_pCamOffset.x));
    vec4 c = texture(kw_BaseTexture, v_TexCoord) * 0.4;
    c += texture(kw_BaseTexture, v_TexCoord + vec2(d.x, 0.0)) * 0.15;
    c += texture(kw_BaseTexture, v_TexCoord - vec2(d.x, 0.0)) * 0.15;
    c += texture(kw_BaseTexture, v_TexCoord + vec2(0.0, d.y)) * 0.15;
    c += texture(kw_BaseTexture, v_TexCoord - vec2(0.0, d.y)) * 0.15;
    out_Colour = mix(texture(kw_BaseTexture, v_TexCoord), c, g_Strength);
}
)";

struct Scene {
    std::vector<uint8_t> file;
    int32_t target = -1, copy = -1;
    FilterHost* host = nullptr;
    EffectInstance* fx = nullptr;
    bool ok = false;

    Scene() {
        if (!bench_device::OpenWindow(kWidth, kHeight)) return;
        if (!Start_Frame()) return;
        kiln::GameDescription g;
        g.graphics.shaders = {{"filter_blur_shader", 3, kVertex, kPixel, "", ""}};
        g.graphics.writeShaders = true;
        file = kiln::BuildDataFile(g);
        for (size_t at = 8; at + 8 <= file.size();) {
            uint32_t length;
            memcpy(&length, &file[at + 4], 4);
            if (memcmp(&file[at], "SHDR", 4) == 0)
                Shader_LoadChunk(&file[at + 8], length, file.data(), file.size());
            at += 8 + static_cast<size_t>(length);
        }
        int32_t shader = Shader_FindByName("filter_blur_shader");
        if (shader < 0 || Shader_Get(shader)->errorText) return;
        auto info = std::make_shared<EffectInfo>();
        info->name = "filter_blur";
        info->type = 1;
        EffectParamInfo strength;
        strength.name = "g_Strength";
        strength.type = EFFECT_PARAM_FLOAT;
        strength.elements = 1;
        info->params.push_back(strength);
        host = new FilterHost(shader, info);
        fx = new EffectInstance(host, info);
        fx->SetParameterRaw("g_Strength", EFFECT_PARAM_FLOAT, {0.8});
        target = GR_Surface_Create(kWidth, kHeight, -1, 6);
        copy = GR_Surface_Create(kWidth, kHeight, -1, 6);
        ok = target >= 0 && copy >= 0 && GR_Surface_SetTarget(0, target);
        g_EventType = EVENT_DRAW;
        g_EventNumber = 0;
        host->Step();
    }
    ~Scene() {
        if (!g_GraphicsDevice) return;
        if (ok) GR_Surface_ResetTarget();
        EffectsManager::ReleaseAllLayerEffects();
        End_Frame(false);
        Graphics_Shutdown();
        g_RunnerWindowHooks.destroy();
    }
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

template <typename Work> void Run(benchmark::State& state, bool single, Work work) {
    Scene scene;
    if (!scene.ok) {
        state.SkipWithError("no OpenGL device (SDL offscreen driver with Mesa)");
        return;
    }
    scene.fx->SetParameterRaw("kwAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, {single ? 1.0 : 0.0});
    std::vector<double> cpu, wall;
    for (auto _ : state) {
        double t0 = Now(), c0 = ThreadSeconds();
        Graphics_Clear(0xFF203040u, 1.0f, 1);
        work(scene);
        Batch_Flush();
        double c1 = ThreadSeconds();
        g_GraphicsDevice->Finish();
        cpu.push_back((c1 - c0) * 1e3);
        wall.push_back((Now() - t0) * 1e3);
        EffectsManager::StepLayerEffects(nullptr); // the update between frames trims the pool
    }
    state.counters["cpu_ms"] = Percentile(cpu, 0.5);
    state.counters["cpu_p99_ms"] = Percentile(cpu, 0.99);
    state.counters["wall_ms"] = Percentile(wall, 0.5);
    state.counters["pooled"] = EffectsManager::PooledSurfaceCount();
}

void BM_RangeFilter(benchmark::State& state) {
    Run(state, false, [](Scene& s) {
        s.host->Step();
        s.host->LayerEnd();
    });
}
BENCHMARK(BM_RangeFilter)->Unit(benchmark::kMillisecond);

void BM_SingleLayerFilter(benchmark::State& state) {
    Run(state, true, [](Scene& s) {
        s.host->Step();
        s.host->LayerBegin();
        Graphics_Clear(0x80FFFFFFu, 1.0f, 1);
        s.host->LayerEnd();
    });
}
BENCHMARK(BM_SingleLayerFilter)->Unit(benchmark::kMillisecond);

void BM_PlainSurfaceCopy(benchmark::State& state) {
    Run(state, false, [](Scene& s) {
        GR_Surface_SetTarget(0, s.copy);
        Matrix44 identity;
        Matrix_Identity(&identity);
        Graphics_SetViewProjection(&identity, &identity, &identity);
        GR_Surface_DrawExt(s.target, -1, 1, 2.0f / kWidth, -2.0f / kHeight, 0, 0xFFFFFF, 1);
        Batch_Flush();
        GR_Surface_ResetTarget();
    });
}
BENCHMARK(BM_PlainSurfaceCopy)->Unit(benchmark::kMillisecond);

} // namespace
