#include "Files/Code/VM_Debug.h"
#include <cstring>
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Link.h"

VMBreakpoint g_VMBreakpoints[VM_BREAKPOINT_COUNT];
int32_t g_VMKeepAliveCounter = 0;
int64_t g_VMWatchStepsLeft = -1;

namespace {
// Entering and forgetting use the first 255 entries; the last one stays free.
constexpr int32_t kEnterable = VM_BREAKPOINT_COUNT - 1;

uint64_t AddressKey(const void* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

VMBreakpoint* Find(const uint8_t* address, int32_t limit) {
    uint64_t key = AddressKey(address);
    for (int32_t i = 0; i < limit; ++i)
        if (g_VMBreakpoints[i].address == key) return &g_VMBreakpoints[i];
    return nullptr;
}

// Entries are free from the start, before VM_Init runs.
struct TableInit {
    TableInit() { VM_ClearBreakpoints(); }
} g_TableInit;

uint8_t* DebugWordAt(uint64_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}
} // namespace

void VM_ClearBreakpoints() {
    for (VMBreakpoint& b : g_VMBreakpoints) {
        b.address = VM_NO_BREAKPOINT;
        b.savedWord = 0;
    }
}

void VM_DebugInit() {
    VM_ClearBreakpoints();
    g_VMKeepAliveCounter = 0;
}

void VM_SetBreakpoint(uint8_t* address, int32_t conditionLength, const uint8_t* condition) {
    if (!address || Find(address, kEnterable)) return;
    for (int32_t i = 0; i < kEnterable; ++i) {
        VMBreakpoint& b = g_VMBreakpoints[i];
        if (b.address != VM_NO_BREAKPOINT) continue;
        b.address = AddressKey(address);
        b.conditionLength = conditionLength;
        b.condition = condition;
        memcpy(&b.savedWord, address, 4);
        return;
    }
}

void VM_LiftBreakpoints() {
    for (int32_t i = VM_BREAKPOINT_COUNT - 1; i >= 0; --i) {
        const VMBreakpoint& b = g_VMBreakpoints[i];
        if (b.address != VM_NO_BREAKPOINT) memcpy(DebugWordAt(b.address), &b.savedWord, 4);
    }
}

void VM_InstallBreakpoints() {
    for (const VMBreakpoint& b : g_VMBreakpoints)
        if (b.address != VM_NO_BREAKPOINT) memcpy(DebugWordAt(b.address), &VM_BREAK_WORD, 4);
}

void VM_ForgetBreakpoint(const uint8_t* address) {
    if (VMBreakpoint* b = Find(address, kEnterable)) {
        b->address = VM_NO_BREAKPOINT;
        b->savedWord = 0;
    }
}

void VM_ForgetBreakpointsIn(uint8_t* start, int32_t length) {
    if (!start || length <= 0) return;
    const uint64_t from = AddressKey(start), to = from + static_cast<uint64_t>(length);
    for (VMBreakpoint& b : g_VMBreakpoints) {
        if (b.address == VM_NO_BREAKPOINT || b.address < from || b.address + 4 > to) continue;
        b.address = VM_NO_BREAKPOINT;
        b.savedWord = 0;
    }
}

bool VM_BreakpointSavedWord(const uint8_t* address, uint32_t* word) {
    const VMBreakpoint* b = Find(address, VM_BREAKPOINT_COUNT);
    if (!b) return false;
    *word = b->savedWord;
    return true;
}

void VM_Breakpoint(const uint8_t* address, bool force) {
    bool pause = true;
    const VMBreakpoint* b = Find(address, VM_BREAKPOINT_COUNT);
    if (!force && b && b->condition && b->conditionLength > 0) {
        uint8_t savedRaised = g_ErrorRaised;
        g_ErrorRaised = 0;
        double v = Debug_EvaluateExpression(b->condition, b->conditionLength);
        pause = !g_ErrorRaised && v > 0.5;
        g_ErrorRaised = savedRaised;
    }
    if (pause) CProfiler::SetSuspended(true);
    VM_LiftBreakpoints();
    if (pause && Debug_IsConnected()) Debug_PausedLoop();
    if (!g_DebuggerState.breakpointsLifted) VM_InstallBreakpoints();
}
