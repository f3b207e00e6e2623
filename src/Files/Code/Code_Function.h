// The builtin function table: every runner-implemented function that game code calls by name,
// numbered by registration order. Callables are numbered: builtins from 0, scripts from
// 100000, extension functions from 500000.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

// The one signature of every builtin. The caller presets the result to undefined.
using TRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
using NumericKernel = double (*)(const double* args);
// A kernel of a builtin that takes any count of numbers (min, max; see BuiltinCountedKernel).
using CountedKernel = double (*)(const double* args, int argc);
// A builtin's number for argument values it only measures (see BuiltinFunctionEntry): true with the
// number written, false (nothing written) for arguments the routine must take.
using ValueKernel = bool (*)(const RValue* args, double* out);
// What a builtin does with arguments that are all numbers when all it does is act (add a vertex to the
// primitive being built) and answer nothing (see BuiltinFunctionEntry).
using ActionKernel = void (*)(const double* args);
// The most arguments a builtin with a numeric kernel takes.
constexpr int32_t NUMERIC_KERNEL_MOST_ARGS = 8;

struct BuiltinFunctionEntry {
    const char* name; // constant text of the registering code, not owned
    TRoutine routine;
    int32_t argc; // -1: any number (the routine checks its own count)
    // For a builtin with a fixed count that only computes from numbers: its result from the arguments as
    // doubles. A caller whose arguments are all numbers (KIND_NUMBER) may run it instead of the routine;
    // the routine runs the same kernel on its arguments read as numbers. Null for every other builtin,
    // and cleared when the routine is replaced.
    NumericKernel numeric;
    // For a builtin with a fixed count whose routine answers a number for some arguments without raising
    // an error or changing anything (string_length of a string): that number for those arguments, false
    // for any other. A caller may run it in place of the routine, which runs the same kernel; null for
    // every other builtin, and cleared when the routine is replaced.
    ValueKernel value;
    // For a builtin with a fixed count whose routine, given that many numbers (KIND_NUMBER), leaves the
    // result as it found it and raises nothing: what it does with them, as doubles. A caller whose
    // arguments are all numbers may run it in place of the routine, which does the same with its
    // arguments read as numbers. Null for every other builtin, and cleared when the routine is replaced.
    ActionKernel action;
};

constexpr int32_t FUNCTION_INDEX_SCRIPT_BASE = 100000;
constexpr int32_t FUNCTION_INDEX_EXTENSION_BASE = 500000;

extern BuiltinFunctionEntry* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
// Counts the changes to what a call by a builtin index runs: a builtin added or replaced, a kernel set,
// the indexes the game's compiled code calls given anew at load. A caller that keeps what the table gave
// it for an index (the kit's builtin names keep their kernel) keeps it with the count it read it at, and
// reads the table again once the count has moved. Never 0.
extern uint32_t g_BuiltinCallsVersion;
inline void BuiltinCallsChanged() {
    if (++g_BuiltinCallsVersion == 0) g_BuiltinCallsVersion = 1;
}
extern int32_t g_BuiltinFunctionCapacity;
// The entry being called, so argument errors can name the builtin.
extern const BuiltinFunctionEntry* g_CurrentBuiltin;

// `numeric`: the builtin's kernel (see BuiltinFunctionEntry), kept only for a count of 0 to
// NUMERIC_KERNEL_MOST_ARGS.
void AddBuiltinFunction(const char* name, TRoutine routine, int argc, bool flag,
                        NumericKernel numeric = nullptr);
// Gives the entries of the routine (with a fixed count) their value kernel; null takes it away.
void SetBuiltinValueKernel(TRoutine routine, ValueKernel kernel);
// The same for the action kernel.
void SetBuiltinActionKernel(TRoutine routine, ActionKernel kernel);

// Argument values as the call paths hand them to a builtin routine: bitwise copies of the caller's
// values (borrowed, no references taken), then undefined values up to the count the builtin declares.
// A builtin given fewer arguments than it reads finds undefined past them, never the caller's other
// values. Builtins that take any number (-1) check their own count; under AddressSanitizer the
// unused local slots are poisoned, so a read past the handed-over slots is reported.
class BuiltinArgs {
  public:
    BuiltinArgs(int argc, int declared); // fill data()[0 .. argc-1]
    ~BuiltinArgs();
    BuiltinArgs(const BuiltinArgs&) = delete;
    BuiltinArgs& operator=(const BuiltinArgs&) = delete;
    RValue* data() const { return m_values; }

  private:
    static constexpr int kLocal = 16;
    RValue* m_values;
    int m_slots;
    RValue m_local[kLocal];
};

// Calls a builtin routine with argc values at args (padded as above when it declares more): the one
// way every call path (interpreter, compiled code, function values) enters a builtin.
void CallPaddedBuiltin(TRoutine routine, int32_t declared, RValue& result, CInstance* self, CInstance* other,
                       int argc, RValue* args);
inline void CallBuiltinRoutine(TRoutine routine, int32_t declared, RValue& result, CInstance* self,
                               CInstance* other, int argc, RValue* args) {
    if (__builtin_expect(argc < declared, 0))
        CallPaddedBuiltin(routine, declared, result, self, other, argc, args);
    else
        routine(result, self, other, argc, args);
}
// The routine of builtins whose area is not in this build: a real routine registered under the same
// name takes its slot.
extern TRoutine g_PlaceholderBuiltin;
void ReplaceBuiltinFunction(const char* name, TRoutine routine);
bool FindFunctionIndex(const char* name, int32_t* outIndex);
void GetBuiltinFunction(int32_t index, const char** outName, TRoutine* outRoutine, int32_t* outArgc);
void FreeBuiltinFunctions();
const char* BuiltinNameOrUnknown(const BuiltinFunctionEntry* entry);

// Hooks for the other index spaces of FindFunctionIndex; null until scripts and extensions exist.
extern int32_t (*g_FindScriptByName)(const char* name);
extern int32_t (*g_FindExtensionFunctionByName)(const char* name);

// Release mode: the builtin kwl_release_mode(flag) switches a fixed set of grid and vertex builtins
// between their checked routines (as registered) and unchecked fast variants.
// The owning areas register their fast variants here once their checked routines are registered.
void RegisterFastBuiltinVariant(const char* name, TRoutine fast);
void SetCheckedAccessors(bool checked);
void F_KwlReleaseMode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void RegisterReleaseModeBuiltins();
