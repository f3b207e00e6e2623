#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Builtin.h"
#include "code/test_world.h"

namespace {
bool GetX(CInstance*, int, RValue* out) {
    AssignReal(out, 7);
    return true;
}
bool SetX(CInstance*, int, RValue*) {
    return true;
}

struct Registry : ::testing::Test {
    void SetUp() override {
        FreeBuiltinVariables();
        RegisterBuiltinVariable("x", GetX, SetX, true);
        RegisterBuiltinVariable("y", GetX, nullptr, true);
        BuiltinVariable_BeginGlobals();
        RegisterBuiltinVariable("room", GetX, nullptr, true);
        Variable_InitRegistry(0, 0);
        g_VariableRegistryMode = true;
    }
};
} // namespace

TEST_F(Registry, FindOrAddNumbersFrom100000AndReusesBuiltins) {
    EXPECT_EQ(Variable_FindOrAdd("x"), 0); // a built-in keeps its table index
    EXPECT_EQ(Variable_NameCount(), 0);
    EXPECT_EQ(Variable_FindOrAdd("alpha"), 100000);
    EXPECT_EQ(Variable_FindOrAdd("beta"), 100001);
    EXPECT_EQ(Variable_FindOrAdd("alpha"), 100000);
    EXPECT_STREQ(Variable_GetName(100001), "beta");
    EXPECT_STREQ(Variable_GetName(100002), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(1), "y");
    EXPECT_STREQ(Variable_GetName(9999), "<unknown built-in variable>");
    EXPECT_EQ(Variable_FindId("gamma"), -1);
    EXPECT_EQ(Variable_NameCount(), 2);
}

// A name looked up by its text where it lies answers what the lookup by name answers, also when the same
// place holds another text later, when the name is a built-in's, and after the registry gave a name
// another id or was made anew.
TEST_F(Registry, LookupByTextAnswersTheLookupByName) {
    char text[16] = "alpha";
    auto both = [&](const char* what) {
        const int32_t memo = Variable_FindOrAddByText(text);
        EXPECT_EQ(memo, Variable_FindOrAdd(text)) << what;
        EXPECT_EQ(Variable_FindOrAddByText(text), memo) << what << ", again";
        return memo;
    };
    EXPECT_EQ(both("a new name"), 100000);
    strcpy(text, "beta"); // the same place, another text
    EXPECT_EQ(both("another text at the same place"), 100001);
    strcpy(text, "x");
    EXPECT_EQ(both("a built-in's name"), 0);
    strcpy(text, "beta");
    both("the second name again");
    Variable_AddName("beta", 100007); // the name now stands for another id
    EXPECT_EQ(both("a name given another id"), 100007);
    Variable_InitRegistry(0, 0);
    EXPECT_EQ(both("a registry made anew"), 100000);
    EXPECT_EQ(Variable_FindOrAddByText(nullptr), -1);
}

TEST_F(Registry, NameArrayGrowsByHalf) {
    // Appending (rather than "n" + std::to_string(i)) keeps GCC 12's false -Wrestrict quiet at -O3.
    auto name = [](char prefix, int i) {
        std::string s(1, prefix);
        s += std::to_string(i);
        return s;
    };
    const int expected[] = {1, 2, 4, 4, 7, 7, 7, 11};
    for (int i = 0; i < 8; ++i) {
        Variable_FindOrAdd(name('n', i).c_str());
        EXPECT_EQ(Variable_NameCapacity(), expected[i]) << "after name " << i;
    }
    // Many names: the map doubles and keeps every id.
    for (int i = 0; i < 2000; ++i)
        Variable_FindOrAdd(name('m', i).c_str());
    for (int i = 0; i < 2000; i += 97)
        EXPECT_EQ(Variable_FindId(name('m', i).c_str()), 100008 + i);
}

TEST_F(Registry, ResolveLegacyAndKinds) {
    Variable_InitRegistry(2, 0);
    Variable_AddGlobalName("score");
    EXPECT_EQ(Variable_Resolve("score"), 0); // a global resolves to its position
    EXPECT_EQ(Variable_Resolve("room"), 2);
    EXPECT_EQ(Variable_Resolve("hp"), 100000);
    EXPECT_EQ(Variable_FindOrAddLegacy("legacy"), 100000);
    EXPECT_EQ(Variable_FindOrAddLegacy("legacy"), 100000);
    EXPECT_EQ(Variable_FindOrAddLegacy("other"), 100001);
    EXPECT_EQ(Variable_FindForKind("hp", 0), 100000);
    EXPECT_EQ(Variable_FindForKind("hp", 3), -1);
    EXPECT_EQ(Variable_FindForKind("x", 3), 0);
    g_VariableRegistryMode = false;
    EXPECT_STREQ(Variable_GetName(100001), "other");
    g_VariableRegistryMode = true;
}

TEST_F(Registry, CompiledCodeLinkFixesIdsAtTheirPositions) {
    // A compiled variable record with a fixed id: its name goes to that position and into the map.
    Variable_SetNameAt(100003, "fixed");
    Variable_AddName("fixed", 100003);
    EXPECT_EQ(Variable_FindId("fixed"), 100003);
    EXPECT_STREQ(Variable_GetName(100003), "fixed");
    EXPECT_EQ(Variable_NameCount(), 4);
    EXPECT_EQ(Variable_FindOrAdd("next"), 100004); // new names come after the fixed ones
}

TEST_F(Registry, BuiltinVariableTable) {
    EXPECT_EQ(InstanceBuiltinCount, 2);
    EXPECT_EQ(BuiltinVariable_Find("room"), 2);
    EXPECT_EQ(BuiltinVariable_Find("nothing"), -1);
    RegisterBuiltinVariable("x", GetX, nullptr, true); // the later registration wins lookups
    EXPECT_EQ(BuiltinVariable_Find("x"), 3);
    EXPECT_STREQ(BuiltinVariable_GetName(-1), "<unknown built-in variable>");
    EXPECT_STREQ(BuiltinVariable_GetName(g_BuiltinVariableCount), "<unknown built-in variable>");
    RValue out = Num(1);
    EXPECT_TRUE(GetBuiltinVariable(nullptr, 0, WholeValueIndex, &out));
    EXPECT_EQ(out.val, 7);
    EXPECT_FALSE(GetBuiltinVariable(nullptr, 10000, WholeValueIndex, &out));
    EXPECT_EQ(out.Kind(), KIND_UNSET);
    RValue v = Num(3);
    EXPECT_TRUE(SetBuiltinVariable(nullptr, 0, WholeValueIndex, &v));
    EXPECT_FALSE(SetBuiltinVariable(nullptr, 1, WholeValueIndex, &v)); // no setter
}

TEST_F(Registry, FiveHundredAndFirstVariableIsRefused) {
    static std::string shown;
    g_ShowMessageBox = [](const char* t) { shown = t; };
    while (g_BuiltinVariableCount < BUILTIN_VARIABLE_CAPACITY)
        RegisterBuiltinVariable("v", GetX, nullptr, true);
    RegisterBuiltinVariable("one_too_many", GetX, nullptr, true);
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(shown, "INTERNAL ERROR: Adding too many variables");
    EXPECT_EQ(BuiltinVariable_Find("one_too_many"), -1);
    FreeBuiltinVariables();
}

// ---------------------------------------------------------------------------------------------

namespace {
int g_checkedCalls = 0, g_fastCalls = 0;
void Checked(RValue&, CInstance*, CInstance*, int, RValue*) {
    ++g_checkedCalls;
}
void Fast(RValue&, CInstance*, CInstance*, int, RValue*) {
    ++g_fastCalls;
}
} // namespace

TEST(ReleaseMode, SwitchesTheFastVariantsAndBack) {
    FreeBuiltinFunctions();
    const char* names[] = {"ds_grid_get", "vertex_colour", "vertex_color", "vertex_freeze", "not_listed"};
    for (const char* n : names)
        AddBuiltinFunction(n, Checked, 2, true);
    RegisterReleaseModeBuiltins();
    for (const char* n : names)
        RegisterFastBuiltinVariant(n, Fast);
    int32_t mode = -1;
    ASSERT_TRUE(FindFunctionIndex("kwl_release_mode", &mode));
    auto call = [&](double flag) {
        RValue r = Undef(), a = Num(flag);
        g_BuiltinFunctions[mode].routine(r, nullptr, nullptr, 1, &a);
    };
    call(1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(g_BuiltinFunctions[i].routine, Fast) << names[i];
    EXPECT_EQ(g_BuiltinFunctions[4].routine, Checked); // only the fixed names switch
    call(0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(g_BuiltinFunctions[i].routine, Checked) << names[i];
    FreeBuiltinFunctions();
}

// A kept name id is found once and kept while no name is given another id; a new registry that numbers
// the names otherwise is followed, and a name not there yet is found once it is added.
TEST_F(Registry, KeptNameIdFollowsTheRegistry) {
    KeptNameId kept{"length"};
    EXPECT_EQ(kept.Get(), -1);
    EXPECT_EQ(Variable_FindOrAdd("alpha"), 100000);
    EXPECT_EQ(Variable_FindOrAdd("length"), 100001);
    EXPECT_EQ(kept.Get(), 100001);
    EXPECT_EQ(Variable_FindOrAdd("beta"), 100002); // an appended name changes no other's id
    EXPECT_EQ(kept.Get(), 100001);
    Variable_InitRegistry(0, 0);
    EXPECT_EQ(Variable_FindOrAdd("length"), 100000);
    EXPECT_EQ(kept.Get(), 100000);
}
