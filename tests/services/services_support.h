// Support of the platform-service tests: the runner's own builtin and variable registration, script
// calls by name, and what the calls write to the consoles and raise as script errors.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Value.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/Thread.h"
#include "support/call_builtin.h"

namespace services_test {

// Every builtin and built-in variable, registered once per process as start-up does.
inline void EnsureRegistered() {
    MarkMainThread();
    RegisterAllBuiltins();
    if (g_BuiltinVariableCount == 0) {
        RegisterInstanceVariables();
        RegisterBuiltinVariables();
    }
}

inline RValue Num(double d) {
    RValue v{};
    v.val = d;
    v.kind = KIND_NUMBER;
    return v;
}

// Owns the string values a test builds, released when it goes.
struct Values {
    std::vector<RValue> held;
    RValue Str(const std::string& text) {
        RValue v{};
        NewStringValue(&v, text.c_str());
        held.push_back(v);
        return v;
    }
    ~Values() {
        for (RValue& v : held)
            FreeValue(&v);
    }
};

// A call's result and what it wrote: the output console (script errors show there as
// "ERROR!!! :: ...") and the debug console.
struct Call {
    RValue result{};
    std::string out, debug;
    Call(const char* name, std::vector<RValue> args) {
        TErrStreamConsole o, d;
        tagIConsole* savedOut = OutputConsole;
        tagIConsole* savedDebug = DebugConsole;
        OutputConsole = &o;
        DebugConsole = &d;
        ScriptError_Reset();
        g_ErrorDialogOff = true;
        result = CallBuiltinByName(name, std::move(args));
        OutputConsole = savedOut;
        DebugConsole = savedDebug;
        ScriptError_Reset();
        out = o.Text();
        debug = d.Text();
    }
    ~Call() { FreeValue(&result); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    double Number() const {
        return result.Kind() == KIND_NUMBER || result.Kind() == KIND_BOOL ? result.val : -999;
    }
    std::string Text() const {
        const char* t = result.Kind() == KIND_STRING ? ValueStringText(&result) : nullptr;
        return t ? t : "<not a string>";
    }
    bool Raised() const { return out.find("ERROR!!!") != std::string::npos; }
};

} // namespace services_test
