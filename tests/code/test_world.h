// Shared fixture pieces for the script-runtime tests: one object world per test process (the global
// object and container, the compiler intrinsics) and a capture of the error path's output.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"

// Makes the global object once, and (again, when a test emptied the builtin table) the intrinsics.
// A test that re-initialises the variable registry makes every id of the old world stale: the world is
// then made again.
inline void EnsureObjectWorld() {
    static bool made = false;
    if (made && Variable_FindId("toString") < 0) {
        made = false;
        Struct_ResetPrototypes();
        g_MethodPrototype = nullptr;
        // The old container and what it held go with the old global object.
        g_GlobalContainer = nullptr;
        ForgetExceptionPrototype();
        if (g_GlobalObject) GCRemoveFromRememberedSets(g_GlobalObject);
    }
    if (!made) {
        made = true;
        MarkMainThread();
        if (Variable_NameCapacity() == 0) Variable_InitRegistry(0, 0);
        // Made as the runner's load makes it: in the oldest generation and its remembered set, so that a
        // collection run outside any script (as the frame's collector step runs) keeps the world.
        GCCreateGlobalObject(0, false);
    }
    int32_t idx;
    if (!FindFunctionIndex("@@typeof@@", &idx)) RegisterCompilerIntrinsics();
}

inline int32_t BuiltinIndex(const char* name) {
    int32_t idx = -1;
    FindFunctionIndex(name, &idx);
    return idx;
}

// Collects what the error path shows ("ERROR!!! :: ..." lines) instead of a dialog.
struct ErrorCapture {
    TErrStreamConsole console;
    tagIConsole* saved;
    ErrorCapture() : saved(OutputConsole) {
        OutputConsole = &console;
        ScriptError_Reset();
        g_ErrorDialogOff = true;
    }
    ~ErrorCapture() {
        OutputConsole = saved;
        ScriptError_Reset();
    }
    std::string Text() const { return console.Text(); }
    bool Has(const std::string& s) const { return Text().find(s) != std::string::npos; }
    bool Empty() const { return console.Length() == 0; }
};

inline RValue Num(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = KIND_NUMBER;
    return v;
}
inline RValue Undef() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = KIND_UNDEFINED;
    return v;
}
inline std::string Text(const RValue& v) {
    const char* t = ValueStringText(&v);
    return t ? t : "";
}
