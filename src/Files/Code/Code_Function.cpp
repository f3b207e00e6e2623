#include "Files/Code/Code_Function.h"
#include "Platform/MemoryManager.h"
#include <cstring>

BuiltinFunctionEntry* g_BuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;
int32_t g_BuiltinFunctionCapacity = 0;
const BuiltinFunctionEntry* g_CurrentBuiltin = nullptr;
int32_t (*g_FindScriptByName)(const char* name) = nullptr;
int32_t (*g_FindExtensionFunctionByName)(const char* name) = nullptr;

void AddBuiltinFunction(const char* name, TRoutine routine, int argc, bool) {
    if (g_BuiltinFunctionCount >= g_BuiltinFunctionCapacity) {
        int32_t cap = g_BuiltinFunctionCapacity + 500;
        g_BuiltinFunctions = static_cast<BuiltinFunctionEntry*>(
            MemRealloc(g_BuiltinFunctions, sizeof(BuiltinFunctionEntry) * (uint64_t)cap, __FILE__, __LINE__));
        g_BuiltinFunctionCapacity = cap;
    }
    g_BuiltinFunctions[g_BuiltinFunctionCount++] = {name, routine, argc};
}

void ReplaceBuiltinFunction(const char* name, TRoutine routine) {
    if (!name) return;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        if (g_BuiltinFunctions[i].name && strcmp(g_BuiltinFunctions[i].name, name) == 0) {
            g_BuiltinFunctions[i].routine = routine;
            return;
        }
    }
}

bool FindFunctionIndex(const char* name, int32_t* outIndex) {
    *outIndex = -1;
    if (!name || !*name) return false;
    if (g_FindScriptByName) {
        int32_t s = g_FindScriptByName(name);
        if (s >= 0) {
            *outIndex = FUNCTION_INDEX_SCRIPT_BASE + s;
            return true;
        }
    }
    if (g_FindExtensionFunctionByName) {
        int32_t e = g_FindExtensionFunctionByName(name);
        if (e >= 0) {
            *outIndex = FUNCTION_INDEX_EXTENSION_BASE + e;
            return true;
        }
    }
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        if (g_BuiltinFunctions[i].name && strcmp(g_BuiltinFunctions[i].name, name) == 0) {
            *outIndex = i;
            return true;
        }
    }
    return false;
}

void GetBuiltinFunction(int32_t index, const char** outName, TRoutine* outRoutine, int32_t* outArgc) {
    if (index < 0 || index >= g_BuiltinFunctionCount) return;
    const BuiltinFunctionEntry& e = g_BuiltinFunctions[index];
    if (outName) *outName = e.name;
    if (outRoutine) *outRoutine = e.routine;
    if (outArgc) *outArgc = e.argc;
}

void FreeBuiltinFunctions() {
    MemFree(g_BuiltinFunctions);
    g_BuiltinFunctions = nullptr;
    g_BuiltinFunctionCount = 0;
    g_BuiltinFunctionCapacity = 0;
}

const char* BuiltinNameOrUnknown(const BuiltinFunctionEntry* entry) {
    return (entry && entry->name) ? entry->name : "Unknown Function";
}
