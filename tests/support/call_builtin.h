// Calls a registered builtin by name the way a script call does, for tests of every builtin family.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include "Files/Code/Code_Function.h"

// Runs the builtin `name` with the given arguments (copies: the caller keeps and releases its
// values), `self` standing as both self and other. The builtin is current while it runs, so its
// errors name it. A name that is not registered fails the test and gives undefined.
inline RValue CallBuiltinByName(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    int32_t index = -1;
    EXPECT_TRUE(FindFunctionIndex(name, &index)) << name;
    RValue result{};
    result.kind = KIND_UNDEFINED;
    if (index < 0) return result;
    const BuiltinFunctionEntry* saved = g_CurrentBuiltin;
    g_CurrentBuiltin = &g_BuiltinFunctions[index];
    g_BuiltinFunctions[index].routine(result, self, self, (int)args.size(), args.data());
    g_CurrentBuiltin = saved;
    return result;
}
