// The interpreter's side of the remote debugger: the breakpoint table that the debugger fills and
// patches, the breakpoint routine, and the watch-expression entry point.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

constexpr int32_t VM_BREAKPOINT_COUNT = 256;
constexpr uint32_t VM_BREAK_WORD = 0xFFFF0000u;

struct VMBreakpoint {
    uint32_t savedWord;
    uint64_t address; // of the patched word; VM_NO_BREAKPOINT when the entry is free
    int32_t conditionLength;
    const uint8_t* condition; // the debugger's bytes, not copied
};
constexpr uint64_t VM_NO_BREAKPOINT = 0xFFFFFFFFu;
extern VMBreakpoint g_VMBreakpoints[VM_BREAKPOINT_COUNT];

// Frees every entry (address none, saved word 0); conditions and patched words stay as they are.
void VM_ClearBreakpoints();
// Enters a breakpoint for the word at `address` (the word is not patched). Nothing changes when the
// address is already entered or the first 255 entries are all taken.
void VM_SetBreakpoint(uint8_t* address, int32_t conditionLength, const uint8_t* condition);
// Writes every saved word back, last entry first.
void VM_LiftBreakpoints();
// Writes the break word over every entered address.
void VM_InstallBreakpoints();
// Forgets the entry of an address without restoring its word.
void VM_ForgetBreakpoint(const uint8_t* address);
// Forgets the entries inside a unit's bytecode that is going away, without writing their words back
// (the bytes may be gone already, with the data image they were borrowed from), so that the table
// never patches freed memory.
void VM_ForgetBreakpointsIn(uint8_t* start, int32_t length);
// The word a breakpoint covers at this address; false when no entry holds it.
bool VM_BreakpointSavedWord(const uint8_t* address, uint32_t* word);
// Resets the table and the keep-alive counter (start-up).
void VM_DebugInit();

// A breakpoint reached at the word at `address` (or run in place of an instruction for a pause or a
// step): evaluates its condition, lifts the breakpoints, runs the debugger's paused loop when it pauses
// and a debugger is connected, and installs the breakpoints again unless the debugger lifted them
// itself. The caller then runs the instruction at the address. `force` pauses whatever the table says.
void VM_Breakpoint(const uint8_t* address, bool force);

// Runs bytecode the debugger sent as a watch expression (or a breakpoint condition): a context named
// "watch" with a 0x4000-byte stack, self and other of the innermost running context (or a private
// struct), a copy of that context's locals, errors suppressed and no stepping. True when it ran
// without a script error; the value it returned is in *result (undefined otherwise). The code, and the
// script code it calls, may run at most `stepLimit` instructions: the one after them raises an error
// (the debugger sends the code, and a loop in it would hold the game for good). `stepsUsed`, when
// given, receives the instructions it ran.
constexpr int64_t VM_WATCH_STEP_LIMIT = 1000000;
bool VM_EvaluateWatch(const uint8_t* bytecode, int32_t length, RValue* result,
                      int64_t stepLimit = VM_WATCH_STEP_LIMIT, int64_t* stepsUsed = nullptr);
// Instructions the evaluation under way may still run; -1 while none runs.
extern int64_t g_VMWatchStepsLeft;

// Instructions since the debug loop last checked the keep-alive clock.
extern int32_t g_VMKeepAliveCounter;
