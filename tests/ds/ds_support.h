// Helpers of the data-structure tests: builtins called by name as scripts call them, captured
// script errors and console lines, and a clean set of tables for every test.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/DS_Registry.h"
#include "support/call_builtin.h"
#include "support/console_capture.h"
#include "values/values_support.h"

// Calls a registered builtin with the given arguments (copies; the caller keeps its values).
inline RValue Call(const char* name, std::vector<RValue> args = {}) {
    static bool registered = [] {
        RegisterDataStructureFunctions();
        return true;
    }();
    (void)registered;
    return CallBuiltinByName(name, std::move(args));
}

inline double NumOf(const RValue& v) {
    EXPECT_TRUE(v.Kind() == KIND_NUMBER || v.Kind() == KIND_BOOL) << "kind " << v.Kind();
    return v.val;
}
inline std::string TextOf(const RValue& v) {
    EXPECT_EQ(v.Kind(), (uint32_t)KIND_STRING);
    const char* t = ValueStringText(&v);
    return t ? t : "";
}
inline bool IsUndefined(const RValue& v) {
    return v.Kind() == KIND_UNDEFINED;
}

// A memory field of this process's /proc status in bytes ("VmRSS", resident now; "VmHWM", its peak), -1
// when unreadable: what a structure committed, whatever it reserved.
inline int64_t OwnMemoryBytes(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    const size_t n = strlen(field);
    char line[256];
    long long kb = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = atoll(line + n + 1);
            break;
        }
    fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

class DsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DS_FreeAll();
        g_DsPrecision = 0.00000001;
    }
    void TearDown() override { DS_FreeAll(); }
    ErrorCapture errors;
    ConsoleCapture console;
    ValueKeeper keep; // released after the tables are freed
};
