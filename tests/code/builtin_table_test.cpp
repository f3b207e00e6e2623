/*
 * Exercises the global table of builtins: growth, lookup by name, replacement and bad input. The
 * fixture empties the table around each test, so indices start at 0 and can be written as plain
 * numbers.
 */
#include <gtest/gtest.h>
#include "Files/Code/Code_Function.h"

namespace {
void RoutineA(RValue&, CInstance*, CInstance*, int, RValue*) {}
void RoutineB(RValue&, CInstance*, CInstance*, int, RValue*) {}

struct BuiltinTable : ::testing::Test {
    void SetUp() override { FreeBuiltinFunctions(); }
    void TearDown() override { FreeBuiltinFunctions(); }
};
} // namespace

TEST_F(BuiltinTable, GrowsBy500AndKeepsIndices) {
    // Static storage keeps the names in place for as long as the table could refer to them.
    static char names[501][8];
    for (int i = 0; i < 501; ++i) {
        snprintf(names[i], sizeof names[i], "f%d", i);
        AddBuiltinFunction(names[i], RoutineA, i, true);
        if (i == 0) {
            EXPECT_EQ(g_BuiltinFunctionCapacity, 500);
        }
    }
    // The first entry brings room for 500, and the 501st doesn't fit, so a second block of 500 is
    // added. Indices handed out earlier must survive the move.
    EXPECT_EQ(g_BuiltinFunctionCapacity, 1000);
    int32_t idx = -7;
    ASSERT_TRUE(FindFunctionIndex("f0", &idx));
    EXPECT_EQ(idx, 0);
    ASSERT_TRUE(FindFunctionIndex("f500", &idx));
    EXPECT_EQ(idx, 500);
}

TEST_F(BuiltinTable, DuplicateNamesFirstWinsAndReplaceTouchesFirstOnly) {
    AddBuiltinFunction("foo", RoutineA, 1, true);
    AddBuiltinFunction("foo", RoutineA, 2, false);
    int32_t idx = -7;
    ASSERT_TRUE(FindFunctionIndex("foo", &idx));
    EXPECT_EQ(idx, 0);
    ReplaceBuiltinFunction("foo", RoutineB);
    EXPECT_EQ(g_BuiltinFunctions[0].routine, RoutineB);
    EXPECT_EQ(g_BuiltinFunctions[1].routine, RoutineA);
}

TEST_F(BuiltinTable, EmptyOrNullNameAndBadIndex) {
    int32_t idx = 7;
    EXPECT_FALSE(FindFunctionIndex("", &idx));
    // A failed lookup still writes its output: -1 replaces the 7.
    EXPECT_EQ(idx, -1);
    idx = 7;
    EXPECT_FALSE(FindFunctionIndex(nullptr, &idx));
    EXPECT_EQ(idx, -1);
    AddBuiltinFunction("a", RoutineA, 3, true);
    const char* name = "untouched";
    int32_t argc = 42;
    // With one entry, 1 is just past the end and -1 just before the start; both leave the outputs
    // as they were.
    GetBuiltinFunction(1, &name, nullptr, &argc);
    GetBuiltinFunction(-1, &name, nullptr, &argc);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(argc, 42);
}

TEST_F(BuiltinTable, ScriptsHideBuiltins) {
    AddBuiltinFunction("shared", RoutineA, 0, true);
    g_FindScriptByName = [](const char* n) -> int32_t { return std::string(n) == "shared" ? 3 : -1; };
    int32_t idx;
    ASSERT_TRUE(FindFunctionIndex("shared", &idx));
    // The script hook is asked before the table, and its 3 comes back as 100000 + 3.
    EXPECT_EQ(idx, 100003);
    // The fixture doesn't reset this hook, so the test has to.
    g_FindScriptByName = nullptr;
}
