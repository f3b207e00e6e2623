// Runner globals that static initialisation must give more than zero-filled memory, before the
// entry point runs and before any thread starts. Each owner defines its own globals beside its
// code; this file holds the ones with no other home and states the start-up guarantees:
// - memory-manager allocations made during static initialisation are large blocks with headers
//   (pool allocation is allowed only by MemManagerInit, called from start-up);
// - the frame-rate timer starts reset, with no target rate (g_FrameRateTimer, Platform/Timing.h);
// - the precise sleep's margin starts at 10 ms (FramePacing_SleepMargin, Platform/Timing.h);
// - destructors of these objects run at process exit in reverse order of construction.
#pragma once
#include "Platform/Mutex.h"

// Guards the developer overlay's log text; made at program start so that any thread may log.
extern Mutex g_ImGuiTextMutex;
