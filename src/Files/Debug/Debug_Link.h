// The remote debugger link as the rest of the runner sees it: the connected and wait-for-connect
// flags, the debugger's state that the interpreter reads (keep-alive, pause request, stepping), the
// strings it supplies with its expressions, and the routines it provides (per-frame update, the paused
// loop, expression evaluation). The link itself plugs in through DebuggerHooks; until one is set the
// routines only keep the state consistent.
#pragma once
#include "Files/Debug/Debug_Profiler.h"
#include <cstdint>

class CCode;
class ZPObjectBase;

// Whether the remote debugger is connected; the wait-for-debugger flag of the link.
extern bool Debug_Connected;
extern bool Debug_WaitForConnect;
bool Debug_IsConnected();

struct DebuggerState {
    bool keepAlive = false;          // keep the link alive from long bytecode runs
    bool pauseRequested = false;     // cleared by the interpreter when it pauses
    int32_t stepMode = -1;           // -1 none, 0 into, 1 over, 2 out; reset to -1 when it pauses
    const CCode* stepCode = nullptr; // where the step began
    int32_t stepLine = -1;
    int32_t stepDepth = 0;
    bool breakpointsLifted = false;    // lifted by the debugger itself: not re-installed after a break
    int64_t lastFrameUpdateMicros = 0; // time of the last Debug_FrameUpdate
};
extern DebuggerState g_DebuggerState;

// The texts that type-7 string operands of debugger-made bytecode index (an entry may be null).
extern const char* const* g_DebuggerStrings;
extern int32_t g_DebuggerStringCount;

class DebuggerHooks {
  public:
    virtual ~DebuggerHooks() = default;
    // The link's per-frame work.
    virtual void FrameUpdate() {}
    // Runs while the game is paused in the debugger; returns when it resumes.
    virtual void PausedLoop() {}
    // Evaluates a breakpoint condition; failures set the script-error raised flag.
    virtual double EvaluateExpression(const uint8_t* /*bytes*/, int32_t /*length*/) { return 1.0; }
};
// Installs the link's routines (null: none). The caller keeps ownership.
void Debug_SetHooks(DebuggerHooks* hooks);

// The debugger's per-frame work; records the time of its run.
void Debug_FrameUpdate();
// Serves the debugger while paused; returns when it resumes.
void Debug_PausedLoop();
// Evaluates a condition the debugger sent (bytes over a read-only buffer of that length).
double Debug_EvaluateExpression(const uint8_t* bytes, int32_t length);
