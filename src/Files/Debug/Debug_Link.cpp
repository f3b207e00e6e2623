/*
 * Holds the flags and state shared with the debugger link, and forwards the per-frame, paused and
 * evaluation calls to the installed hooks when there are any.
 */
#include "Files/Debug/Debug_Link.h"
#include "Platform/Timing.h"

bool Debug_Connected = false;
bool Debug_WaitForConnect = false;
DebuggerState g_DebuggerState;
const char* const* g_DebuggerStrings = nullptr;
int32_t g_DebuggerStringCount = 0;

namespace {
DebuggerHooks* g_Hooks = nullptr;
} // namespace

bool Debug_IsConnected() {
    return Debug_Connected;
}

void Debug_SetHooks(DebuggerHooks* hooks) {
    g_Hooks = hooks;
}

void Debug_FrameUpdate() {
    if (g_Hooks) g_Hooks->FrameUpdate();
    // Stamped with or without hooks, and only after the hook has returned.
    g_DebuggerState.lastFrameUpdateMicros = GetTimeMicros();
}

void Debug_PausedLoop() {
    if (g_Hooks) g_Hooks->PausedLoop();
}

double Debug_EvaluateExpression(const uint8_t* bytes, int32_t length) {
    return g_Hooks ? g_Hooks->EvaluateExpression(bytes, length) : 1.0;
}
