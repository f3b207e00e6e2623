// The miscellaneous family of builtins: runtime control (game speed, the collector, alarms), debug
// output and the developer commands, registered with the rest of the family by RegisterMiscFunctions.
#pragma once
#include <cstdint>

// The developer overlay's collapsed-windows mask (the shown mask is g_RunnerOptions.overlayFlags),
// its scale (0.5 to 4) and its window alpha (0 to 1).
extern uint32_t g_DebugOverlayCollapsed;
extern float g_DebugOverlayScale;
extern float g_DebugOverlayAlpha;
// Set by debug_event "VMTraceOn" / "VMTraceOff".
extern bool g_VMTraceRequested;

void RegisterMiscFunctions();
