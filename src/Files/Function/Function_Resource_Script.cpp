// Script execution builtins: calling a script or builtin chosen at run time with the remaining
// arguments or with the items of an array, testing a script's existence and naming it.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_HeldValues.h"
#include "Files/Function/Function_Type.h"
#include "Files/Script/Script_Main.h"
#include <algorithm>
#include <vector>

namespace {

constexpr int32_t kRefScript = 0x1000005;
constexpr int32_t kScriptIds = 100000;

// The callable of the first argument: a method value's function, or a number or script reference.
int32_t ResolveCallable(RValue* args) {
    if (args[0].Kind() == KIND_STRUCT && IsCallableValue(&args[0])) return Method_GetFunctionIndex(&args[0]);
    return ArgRefChecked(args, 0, kRefScript, Script_Count(), nullptr, true, false);
}

bool IsBuiltinIndex(int32_t i) {
    return i >= 0 && i < kScriptIds && i < g_BuiltinFunctionCount;
}

// Runs script id i with argc arguments; the caller's result becomes a copy of the script's.
void PerformScript(int32_t i, RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue temporary{};
    temporary.kind = KIND_UNDEFINED;
    ScriptArgList list{argc, args};
    // The caller's count comes back however the script ends (a script exception thrown through it, too).
    struct RestoreCount {
        int32_t saved = g_ScriptArgumentCount;
        ~RestoreCount() { g_ScriptArgumentCount = saved; }
    } restore;
    g_ScriptArgumentCount = argc;
    Script_Perform(i - kScriptIds, self, other, argc, &temporary, &list);
    FreeValue(&result);
    result = temporary; // handed over whole: its kind with its payload
}

void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Without a callable there is nothing to call (and no argument to read).
    if (argc < 1 || !args) {
        RaiseScriptError("Trying to execute non-existing script.");
        return;
    }
    int32_t i = ResolveCallable(args);
    if (IsBuiltinIndex(i)) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
        g_CurrentBuiltin = &e;
        CallBuiltinRoutine(e.routine, e.argc, result, self, other, argc - 1, args + 1);
    } else if (i >= kScriptIds && Script_Exists(i - kScriptIds)) {
        PerformScript(i, result, self, other, argc - 1, args + 1);
    } else {
        RaiseScriptError("Trying to execute non-existing script.");
    }
}

void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc < 1 || !args) {
        RaiseScriptError("Trying to execute non-existing script.");
        return;
    }
    bool isArray = argc >= 2 && args[1].Kind() == KIND_ARRAY && args[1].pArray;
    RValue* source = nullptr;
    int32_t n = 0;
    if (isArray && args[1].pArray->pItems) {
        source = args[1].pArray->pItems;
        n = args[1].pArray->length;
    }
    if (argc >= 3) {
        int32_t o = ArgInt32(args, 2);
        if (o < 0 || o > n) {
            RaiseScriptError("array base offset %d is out of range 0..%d", o, n);
            return;
        }
        if (source) source += o;
        n -= o;
    }
    // A negative count passes no arguments rather than a negative count.
    if (argc >= 4) n = std::max(0, std::min(n, ArgInt32(args, 3)));
    if (argc >= 2 && !isArray) {
        RaiseScriptError("script_execute_ext : argument 2 is not an array");
        return;
    }
    int32_t i = ResolveCallable(args);
    // The copies are released however the call ends (a script exception thrown through it, too).
    HeldValues block;
    block.values.resize(static_cast<size_t>(n) + 1);
    for (int32_t k = 0; k < n; ++k)
        CopyValue(&block.values[static_cast<size_t>(k)], &source[k]);
    if (IsBuiltinIndex(i))
        CallBuiltinRoutine(g_BuiltinFunctions[i].routine, g_BuiltinFunctions[i].argc, result, self, other, n,
                           block.values.data());
    else if (i >= kScriptIds && Script_Exists(i - kScriptIds))
        PerformScript(i, result, self, other, n, block.values.data());
    else
        RaiseScriptError("Trying to execute non-existing script.");
}

void F_ScriptExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t i = ArgRefChecked(args, 0, kRefScript, Script_Count(), nullptr, true, true);
    if (i >= kScriptIds) i -= kScriptIds;
    InitReal(&result, Script_Exists(i) ? 1 : 0);
}

void F_ScriptGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (args[0].Kind() == KIND_STRUCT && IsCallableValue(&args[0])) {
        auto* method = static_cast<CScriptRef*>(args[0].pObj);
        if (!method->m_name && method->m_compiledRoutine)
            if (CScript* s = Script_FindByCompiledFunction(method->m_compiledRoutine))
                method->m_name = s->m_name;
        if (method->m_name) SetStringValue(&result, method->m_name);
        return;
    }
    int32_t i = ArgRefChecked(args, 0, kRefScript, Script_Count(), nullptr, true, false);
    if (i < 0)
        SetStringValue(&result, "<undefined>");
    else if (i >= kScriptIds)
        SetStringValue(&result, Script_GetName(i - kScriptIds));
    else if (i < g_BuiltinFunctionCount)
        SetStringValue(&result, g_BuiltinFunctions[i].name);
    else
        SetStringValue(&result, "<unknown>");
}

} // namespace

void RegisterScriptExecutionFunctions() {
    AddBuiltinFunction("script_exists", F_ScriptExists, 1, true);
    AddBuiltinFunction("script_get_name", F_ScriptGetName, 1, true);
    AddBuiltinFunction("script_execute", F_ScriptExecute, -1, true);
    AddBuiltinFunction("script_execute_ext", F_ScriptExecuteExt, -1, true);
}
