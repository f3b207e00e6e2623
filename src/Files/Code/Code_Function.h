// The builtin function table: every runner-implemented function that game code calls by name,
// numbered by registration order. Callables are numbered: builtins from 0, scripts from
// 100000, extension functions from 500000.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

// The one signature of every builtin. The caller presets the result to undefined.
using TRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

struct BuiltinFunctionEntry {
    const char* name; // constant text of the registering code, not owned
    TRoutine routine;
    int32_t argc; // -1: any number; informative only
};

constexpr int32_t FUNCTION_INDEX_SCRIPT_BASE = 100000;
constexpr int32_t FUNCTION_INDEX_EXTENSION_BASE = 500000;

extern BuiltinFunctionEntry* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
extern int32_t g_BuiltinFunctionCapacity;
// The entry being called, so argument errors can name the builtin.
extern const BuiltinFunctionEntry* g_CurrentBuiltin;

void AddBuiltinFunction(const char* name, TRoutine routine, int argc, bool flag);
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
