// An offscreen window (64x64 unless asked) with the graphics device on it, for benchmarks that draw or
// upload.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdlib>
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"

namespace bench_device {

// An offscreen window of the given size with the graphics device on it; false when none can be made.
inline bool OpenWindow(int32_t width, int32_t height) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    MarkMainThread();
    g_GameHeader = GameDataHeader{};
    g_GameHeader.gameName = "bench";
    g_pSharedBlock->clientWidth = width;
    g_pSharedBlock->clientHeight = height;
    g_FrameTiming.timingMethod = 2;
    InstallWindowShell();
    return g_RunnerWindowHooks.create(width, height) &&
           GR_D3D_Init(g_RunnerWindowHooks.nativeWindow(), width, height, 0);
}

// False (the benchmark skipped with the reason) when no OpenGL device can be made.
inline bool Open(benchmark::State& state) {
    if (OpenWindow(64, 64)) return true;
    state.SkipWithError("no OpenGL device");
    return false;
}

inline void Close() {
    Graphics_Shutdown();
    g_RunnerWindowHooks.destroy();
}

} // namespace bench_device
