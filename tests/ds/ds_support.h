// Helpers of the data-structure tests: builtins called by name as scripts call them, captured
// script errors and console lines, and a clean set of tables for every test.
#pragma once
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
