// Calls a registered builtin by name the way a script call does, for tests of every builtin family.
#pragma once
#include <gtest/gtest.h>
#include <utility>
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

// Expects each builtin named by `rows` (name, registered argument count) to be registered with its
// own routine (not a family's placeholder) and that count, wherever its family puts it.
inline void ExpectRegisteredWithCounts(const std::pair<const char*, int32_t>* rows, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        int32_t index = -1;
        ASSERT_TRUE(FindFunctionIndex(rows[k].first, &index)) << rows[k].first;
        const char* name = nullptr;
        TRoutine routine = nullptr;
        int32_t argc = 0;
        GetBuiltinFunction(index, &name, &routine, &argc);
        EXPECT_NE(routine, g_PlaceholderBuiltin) << rows[k].first;
        EXPECT_EQ(argc, rows[k].second) << rows[k].first;
    }
}

// Expects the builtins named by `rows` (name, registered argument count) to be registered one after
// another in that order, from the first row's name on.
// The last entry of a name: a family's placeholder slot stands behind the real routine that an
// earlier family registered.
inline int32_t LastFunctionIndex(const char* name) {
    int32_t last = -1;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        if (g_BuiltinFunctions[i].name && strcmp(g_BuiltinFunctions[i].name, name) == 0) last = i;
    return last;
}

inline void ExpectRegisteredInOrder(const std::pair<const char*, int32_t>* rows, size_t count) {
    int32_t first = -1;
    ASSERT_TRUE(FindFunctionIndex(rows[0].first, &first)) << rows[0].first;
    // The run may start at a later entry of its first name (a placeholder slot behind a real routine).
    for (int32_t i = first; i < g_BuiltinFunctionCount; ++i) {
        if (!g_BuiltinFunctions[i].name || strcmp(g_BuiltinFunctions[i].name, rows[0].first) != 0) continue;
        bool all = i + static_cast<int32_t>(count) <= g_BuiltinFunctionCount;
        for (size_t k = 0; all && k < count; ++k)
            all =
                g_BuiltinFunctions[i + k].name && strcmp(g_BuiltinFunctions[i + k].name, rows[k].first) == 0;
        if (all) {
            first = i;
            break;
        }
    }
    for (size_t k = 0; k < count; ++k) {
        const char* name = nullptr;
        TRoutine routine;
        int32_t argc = 0;
        GetBuiltinFunction(first + static_cast<int32_t>(k), &name, &routine, &argc);
        EXPECT_STREQ(name, rows[k].first) << "row " << k + 1;
        EXPECT_EQ(argc, rows[k].second) << rows[k].first;
    }
}
