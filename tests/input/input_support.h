// Helpers of the input tests: a clean input state, a fake platform (live keys, window, cursor), the
// input builtins and variables called by name, and frames stepped by hand.
#pragma once
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Paths.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Platform.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "support/call_builtin.h"
#include <cstring>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace input_test {

// What the fake platform answers.
struct FakePlatform {
    bool keys[256] = {};
    int32_t width = 640, height = 480;
    int32_t movedToX = -1, movedToY = -1;
    bool numLock = false;
    std::vector<std::pair<int32_t, bool>> simulated;
    int pumps = 0;
};
inline FakePlatform& Fake() {
    static FakePlatform f;
    return f;
}

inline void InstallFakePlatform() {
    Fake() = FakePlatform{};
    g_InputPlatform = InputPlatform{};
    g_InputPlatform.physicalKeyDown = [](int32_t k) { return k >= 0 && k < 256 && Fake().keys[k]; };
    g_InputPlatform.asyncKeyDown = [](int32_t k) { return k >= 0 && k < 256 && Fake().keys[k]; };
    g_InputPlatform.windowSize = [](int32_t* w, int32_t* h) {
        *w = Fake().width;
        *h = Fake().height;
    };
    g_InputPlatform.setMousePosition = [](int32_t x, int32_t y) {
        Fake().movedToX = x;
        Fake().movedToY = y;
    };
    g_InputPlatform.numLockOn = [] { return Fake().numLock; };
    g_InputPlatform.toggleNumLock = [] { Fake().numLock = !Fake().numLock; };
    g_InputPlatform.simulateKey = [](int32_t k, bool down) { Fake().simulated.push_back({k, down}); };
    g_InputPlatform.pumpMessages = [] { ++Fake().pumps; };
}

// Collects what the output and debug consoles print while it lives.
struct ConsoleCapture {
    TErrStreamConsole text;
    tagIConsole* savedOut;
    tagIConsole* savedDebug;
    ConsoleCapture() : savedOut(OutputConsole), savedDebug(DebugConsole) {
        OutputConsole = &text;
        DebugConsole = &text;
    }
    ~ConsoleCapture() {
        OutputConsole = savedOut;
        DebugConsole = savedDebug;
    }
    std::string Text() const { return text.Text(); }
    bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }
};

// A fresh input state as start-up leaves it, with the first frame already taken; the fake platform
// answers unless the test brings its own.
inline void ResetInput(bool fakePlatform = true) {
    MarkMainThread();
    g_ErrorDialogOff = true;
    ScriptError_Reset();
    memset(&g_InputState, 0, sizeof g_InputState);
    g_PendingInput = PendingInput{};
    memset(g_TouchSlots, 0, sizeof g_TouchSlots);
    g_TypedLength = 0;
    IO_ResetKeyMap();
    VirtualKeys_Init();
    if (fakePlatform) InstallFakePlatform();
    IO_Update();
}

// Every builtin (the input family among them) and the built-in variables, registered once per
// process as start-up does.
inline void EnsureInputBuiltins() {
    RegisterAllBuiltins();
    if (g_BuiltinVariableCount == 0) {
        RegisterInstanceVariables();
        RegisterBuiltinVariables();
    }
}

inline RValue Num(double v) {
    RValue r;
    InitReal(&r, v);
    return r;
}
inline RValue Str(const char* text) {
    RValue r;
    NewStringValue(&r, text);
    return r;
}

// Calls a builtin and answers its result as a number (the value released).
inline double CallNum(const char* name, std::vector<RValue> args = {}) {
    EnsureInputBuiltins();
    RValue r = CallBuiltinByName(name, args);
    for (RValue& a : args)
        FreeValue(&a);
    double v = r.Kind() == KIND_NUMBER || r.Kind() == KIND_BOOL ? r.val : -9999;
    FreeValue(&r);
    return v;
}
// Calls a builtin and answers its result as display text.
inline std::string CallText(const char* name, std::vector<RValue> args = {}) {
    EnsureInputBuiltins();
    RValue r = CallBuiltinByName(name, args);
    for (RValue& a : args)
        FreeValue(&a);
    char* t = ValueToTextAlloc(&r);
    std::string s = t ? t : "";
    MemFree(t);
    FreeValue(&r);
    return s;
}

inline std::string GetVar(const char* name) {
    EnsureInputBuiltins();
    RValue v;
    InitUnsetValue(&v);
    EXPECT_TRUE(GetBuiltinVariable(nullptr, BuiltinVariable_Find(name), 0, &v)) << name;
    char* t = ValueToTextAlloc(&v);
    std::string s = t ? t : "";
    MemFree(t);
    FreeValue(&v);
    return s;
}
inline void SetVar(const char* name, RValue value) {
    EnsureInputBuiltins();
    EXPECT_TRUE(SetBuiltinVariable(nullptr, BuiltinVariable_Find(name), 0, &value)) << name;
    FreeValue(&value);
}

// The display text of a ds_map's value under a key ("<none>" without it).
inline std::string MapText(int32_t map, const char* key) {
    CDS_Map* m = DS_GetMap(map);
    if (!m) return "<no map>";
    RValue k = Str(key);
    DsMapEntry* e = m->Find(&k);
    FreeValue(&k);
    if (!e) return "<none>";
    char* t = ValueToTextAlloc(&e->value);
    std::string s = t ? t : "";
    MemFree(t);
    return s;
}

// The queued asynchronous events as "subtype:key=value,..." for the given keys; the queue is emptied.
inline std::vector<std::string> TakeAsync(std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    int32_t subtype, map;
    for (int32_t i = 0; InputAsync_Peek(i, &subtype, &map); ++i) {
        std::string line = std::to_string(subtype) + ":";
        for (const char* k : keys)
            line += std::string(k) + "=" + MapText(map, k) + ",";
        out.push_back(line);
    }
    InputAsync_Clear();
    return out;
}

// A save folder of the test's own: $XDG_DATA_HOME under a fresh temp folder, and a game name.
inline std::string UseTempSaveFolder(const char* game) {
    static std::string home;
    if (home.empty()) {
        char tmpl[] = "/tmp/kiln_input_XXXXXX";
        home = mkdtemp(tmpl);
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    Paths_ResetForGameChange();
    Paths_SetGameName(game);
    std::string prefix = GetSavePrefix();
    mkdir(prefix.c_str(), 0755);
    return prefix;
}

} // namespace input_test
