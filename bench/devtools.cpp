// Developer tools: what the profiler adds to each profiled call, and the overlay's CPU time per frame
// with its windows open (Dear ImGui frame and draw data; no device, so nothing is submitted).
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Run/Run_CommandLine.h"
#include <benchmark/benchmark.h>
#include <imgui.h>

namespace {

void BM_ProfilerSectionOff(benchmark::State& state) {
    ProfilerActive = false;
    for (auto _ : state) {
        ProfileScope scope(PROFILE_BUILTIN, 3);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ProfilerSectionOff);

// One frame of 1000 nested builtin-in-script sections: the per-call cost with profiling on.
void BM_ProfilerSectionOn(benchmark::State& state) {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    for (auto _ : state) {
        CProfiler::BeginFrame();
        for (int i = 0; i < 1000; ++i) {
            ProfileScope code(PROFILE_CODE, i % 10);
            ProfileScope builtin(PROFILE_BUILTIN, i % 50);
            benchmark::ClobberMemory();
        }
        CProfiler::EndFrame();
    }
    state.SetItemsProcessed(state.iterations() * 2000);
    CProfiler::Shutdown();
}
BENCHMARK(BM_ProfilerSectionOn);

// Argument 0: the FPS and Log windows; 1: every window (FPS, Log, Memory, Audio, Texture, DebugView).
void BM_OverlayFrame(benchmark::State& state) {
    g_Display.windowWidth = 1280;
    g_Display.windowHeight = 720;
    g_RunnerOptions.overlayFlags =
        kOverlayOpenBit | 0x2 | 0x4 | (state.range(0) ? 0x200u | 0x10u | 0x400u | 0x100u : 0u);
    g_DebugOverlayCollapsed = 0;
    DebugOverlay_Init();
    ImGui::GetIO().IniFilename = nullptr;
    for (int i = 0; i < 200; ++i)
        DebugOverlay_AppendLog("a console line of some length for the log window\n");
    for (auto _ : state) {
        DebugOverlay_BeginFrame();
        TimingMarker_Begin(0xFF0000FFu, "Update");
        TimingMarker_End();
        TimingMarker_Begin(0xFF00FFFFu, "Draw");
        TimingMarker_End();
        DebugOverlay_Draw();
    }
    g_RunnerOptions.overlayFlags = 0;
}
BENCHMARK(BM_OverlayFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
