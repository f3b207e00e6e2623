// A 64x64 offscreen window with the graphics device on it, for benchmarks that draw or upload.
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

// False (the benchmark skipped with the reason) when no OpenGL device can be made.
inline bool Open(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    MarkMainThread();
    g_GameHeader = GameDataHeader{};
    g_GameHeader.gameName = "bench";
    g_pSharedBlock->clientWidth = 64;
    g_pSharedBlock->clientHeight = 64;
    g_FrameTiming.timingMethod = 2;
    InstallWindowShell();
    if (!g_RunnerWindowHooks.create(64, 64) || !GR_D3D_Init(g_RunnerWindowHooks.nativeWindow(), 64, 64, 0)) {
        state.SkipWithError("no OpenGL device");
        return false;
    }
    return true;
}

inline void Close() {
    Graphics_Shutdown();
    g_RunnerWindowHooks.destroy();
}

} // namespace bench_device
