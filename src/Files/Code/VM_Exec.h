// The bytecode interpreter: runs the bytecode of code units that have no compiled routine (data files
// without compiled code, and the remote debugger's watch expressions). Calls between bytecode
// functions push frames on the running context's value stack instead of recursing; a new context is
// made only when native code starts bytecode again.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Unit.h"
#include "Platform/HotGlobal.h"

class ZPObjectBase;
struct VMContext;

// Runs a code unit's bytecode. locals and result may be null. Answers true.
bool VM_ExecCode(CCode* code, CInstance* self, CInstance* other, RValue* result, ZPObjectBase* locals,
                 int32_t argc, RValue* args);
// A new locals object of a bytecode call: that many slots, class name "Locals", no prototype.
ZPObjectBase* CreateLocalsObject(int32_t slots);
// Start-up step "VM Init": installs the interpreter as the runner's bytecode path and error position.
void VM_Init();
// The interpreter's fatal error: ends the process with exit code -1 unless errors are suppressed,
// in which case the running bytecode stops.
void VM_FatalError(VMContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
// How the interpreter ends the process (tests replace it).
extern void (*g_VMExitProcess)(int code);
// The innermost running context, or null.
extern VMContext* g_VMCurrentContext;
// The innermost running context's self (an instance or a struct), or null when none runs.
CInstance* VM_CurrentSelf();
// The arguments of the innermost running interpreted call; false when no bytecode runs.
bool VM_CurrentArguments(int32_t* argc, RValue** args);
// Bad variable references read as undefined and writes are dropped (debug_event "VMBadRefsIgnore").
extern bool g_VMBadRefsIgnore;
// Counters: interpreter runs, frame pops, branches, value-stack growths.
extern KILN_HOT_GLOBAL uint64_t g_VMRunCount, g_VMFramePops, g_VMBranchCount, g_VMStackGrowths;
// Makes the running code pump the window's messages at its next branch instead of its next 4096th
// (a termination signal arrived). Safe to call from a signal handler.
void VM_RequestPump();
// Strings of push.s: the data file's string table, or a table a test installs (null: the data file).
extern const char* const* g_VMStringTable;
extern int32_t g_VMStringCount;
// Installs such a table (null: the data file's again), dropping the records made from the last one.
void VM_SetStringTable(const char* const* table, int32_t count);
// Drops the records of the string constants made so far; the data file's strings are going away or
// changing. Values that still hold a record keep it.
void VM_ForgetStringConstants();
// For the debugger: the innermost context's unit, the source line of its instruction (-1 without a
// line map) and the total depth (the frames of every running context, plus one per context).
bool VM_DebugPosition(const CCode** code, int32_t* line, int32_t* depth);
// The innermost context for the debugger's reports: its unit, the offset of its instruction, its self,
// other and locals. False when no bytecode runs.
struct VMDebugFrame {
    const CCode* code = nullptr;
    int32_t offset = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    ZPObjectBase* locals = nullptr;
};
bool VM_DebugFrame(VMDebugFrame* out);
// The calls below the current position for the debugger, contexts from the current one outwards:
// every context but the current one first gives where it stands, then each context gives the
// callers of its nested calls (at most 100 a context), innermost first. Answers the number of calls
// (those past `capacity` are counted, not written) and the current call's arguments.
struct VMDebugCall {
    const CCode* code;
    int32_t offset;
    CInstance* self;
    CInstance* other;
    const RValue* args;
    int32_t argc;
    ZPObjectBase* locals;
};
int32_t VM_DebugCallStack(VMDebugCall* out, int32_t capacity, const RValue** args, int32_t* argc);
// Where the innermost context stands: unit name and source line (-1 without a line map).
bool VM_CurrentPosition(const char** unitName, int32_t* line);
