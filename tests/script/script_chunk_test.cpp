#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include "Files/Script/Script_Main.h"
#include "code/test_world.h"

namespace {
int g_runs = 0;
bool g_endRequested = false;
RValue& Counts(CInstance*, CInstance*, RValue& r, int, RValue**) {
    ++g_runs;
    return r;
}
RValue& EndsTheGame(CInstance*, CInstance*, RValue& r, int, RValue**) {
    ++g_runs;
    g_endRequested = true;
    return r;
}
CompiledScriptEntry g_Table[] = {
    ScriptEntry("kwl_Script_first", Counts),
    ScriptEntry("kwl_GlobalScript_A", EndsTheGame),
    ScriptEntry("kwl_GlobalScript_B", Counts),
};

struct ScriptChunk : ::testing::Test {
    CompiledCodeLink link;
    std::vector<uint8_t> image = std::vector<uint8_t>(128, 0);
    void SetUp() override {
        EnsureObjectWorld();
        g_CompiledMode = true;
        link.table = g_Table;
        link.compiledScriptCount = 3;
        Code_SetCompiledCodeLink(&link);
        Script_Init();
        g_runs = 0;
        g_endRequested = false;
    }
    void TearDown() override {
        Script_Free();
        Code_SetCompiledCodeLink(nullptr);
        g_GameEndRequested = nullptr;
    }
    void Put32(size_t at, uint32_t v) { memcpy(&image[at], &v, 4); }
};
} // namespace

TEST_F(ScriptChunk, LoadsSlotsEmptySlotsAndBadOffsets) {
    // Payload at 8: four slots: a record, an empty slot, a record past the image, a second record.
    Put32(8, 4);
    Put32(12, 40);
    Put32(16, 0);
    Put32(20, 0xFFFFFF00u);
    Put32(24, 48);
    Put32(40, 80); // name
    Put32(44, 0);  // code index
    Put32(48, 96);
    Put32(52, 0x80000000u | 0);
    strcpy(reinterpret_cast<char*>(&image[80]), "kwl_Script_first");
    strcpy(reinterpret_cast<char*>(&image[96]), "kwl_Script_ctor");
    ASSERT_TRUE(Script_LoadChunk(image.data(), image.size(), &image[8], 20));
    EXPECT_EQ(Script_Count(), 4);
    EXPECT_TRUE(Script_Exists(0));
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_FALSE(Script_Exists(2));
    EXPECT_STREQ(Script_GetName(100003), "ctor");
    EXPECT_EQ(Script_Get(3)->m_codeIndex, (int32_t)0x80000000);
    // A count larger than the chunk holds is cut to the offsets present.
    Put32(8, 1000);
    ASSERT_TRUE(Script_LoadChunk(image.data(), image.size(), &image[8], 20));
    EXPECT_EQ(Script_Count(), 4);
    ASSERT_TRUE(Script_Prepare());
    RValue r = Undef();
    EXPECT_TRUE(Script_Perform(100000, nullptr, nullptr, 0, &r, nullptr));
    EXPECT_EQ(g_runs, 1);
}

TEST_F(ScriptChunk, GlobalCodeStopsOnceTheGameEndIsRequested) {
    g_GameEndRequested = [] { return g_endRequested; };
    const int32_t globals[] = {1, 2};
    Script_SetGlobalCodeList(globals, 2);
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_runs, 1); // the second initialiser never ran
    Script_SetGlobalCodeList(nullptr, 0);
}

TEST_F(ScriptChunk, AScriptThatCannotBeBoundFailsPreparation) {
    Script_Add("kwl_Script_missing", 50); // no such row in the compiled-script table
    ErrorCapture errors;
    EXPECT_FALSE(Script_Prepare());
    EXPECT_TRUE(errors.Has("COMPILATION ERROR in Script: kwl_Script_missing\n")) << errors.Text();
}

namespace {
// The script whose compiled routine is the one given, by a walk over every script: what the lookup by
// routine must answer.
CScript* ScriptOfRoutine(PFUNC_KWLScript routine) {
    for (int32_t i = 0; i < Script_Count(); ++i) {
        CScript* s = Script_Get(100000 + i);
        if (s && s->m_compiled && s->m_compiled->Script() == routine) return s;
    }
    return nullptr;
}
} // namespace

// The lookup by compiled routine (each `new` asks it for its constructor's script) answers as a walk over
// the scripts would, asked again and again in turn for routines of scripts and routines of none, and after
// the scripts were freed and loaded again (new scripts, at other addresses, for the same routines).
TEST_F(ScriptChunk, ScriptOfACompiledRoutineAnswersAsAWalkOverTheScripts) {
    const PFUNC_KWLScript routines[] = {Counts, EndsTheGame, Counts, Counts, EndsTheGame};
    for (int load = 0; load < 3; ++load) {
        if (load == 1) {
            Script_Add("kwl_Script_first", 0);
            ASSERT_TRUE(Script_Prepare());
            ASSERT_NE(ScriptOfRoutine(Counts), nullptr);
        } else if (load == 2) {
            CScript* before = ScriptOfRoutine(Counts);
            Script_Free();
            Script_Init();
            ASSERT_EQ(Script_FindByCompiledFunction(Counts), nullptr);
            CScript holder("kwl_Script_holder"); // keeps the new script off the freed one's memory
            Script_Add("kwl_Script_first", 0);
            ASSERT_TRUE(Script_Prepare());
            ASSERT_NE(ScriptOfRoutine(Counts), before);
        }
        for (int pass = 0; pass < 2; ++pass)
            for (PFUNC_KWLScript r : routines)
                EXPECT_EQ(Script_FindByCompiledFunction(r), ScriptOfRoutine(r))
                    << "load " << load << ", pass " << pass;
    }
}

// Names are found exactly, the later of two scripts of one name wins, and a script added or a table
// loaded afresh is found at once. A game of tens of thousands of scripts looks each one up while it
// loads: every lookup once compared the name with every script's.
TEST_F(ScriptChunk, ScriptsAreFoundByNameAmongTensOfThousands) {
    constexpr int32_t kScripts = 60000;
    for (int32_t i = 0; i < kScripts; ++i)
        Script_Add(("kwl_Script_s" + std::to_string(i)).c_str(), 0);
    const int32_t twin = Script_Add("kwl_Script_s7", 0);
    EXPECT_EQ(Script_FindByName("kwl_Script_s7"), twin);
    EXPECT_EQ(Script_FindByName("kwl_Script_S7"), -1);
    EXPECT_EQ(Script_FindByName("s7"), -1);
    EXPECT_EQ(Script_FindByName("kwl_Script_new"), -1);
    const int32_t added = Script_Add("kwl_Script_new", 0);
    EXPECT_EQ(Script_FindByName("kwl_Script_new"), added);
    const auto start = std::chrono::steady_clock::now();
    int32_t found = 0;
    for (int32_t i = 0; i < kScripts; ++i) {
        found += Script_FindByName(("kwl_Script_s" + std::to_string(i)).c_str()) == (i == 7 ? twin : i);
        if ((i & 255) == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
    }
    EXPECT_EQ(found, kScripts) << "out of time after " << found << " scripts";
    // A table loaded afresh names only its own scripts.
    Put32(8, 1);
    Put32(12, 40);
    Put32(40, 80);
    Put32(44, 0);
    strcpy(reinterpret_cast<char*>(&image[80]), "kwl_Script_first");
    ASSERT_TRUE(Script_LoadChunk(image.data(), image.size(), &image[8], 8));
    EXPECT_EQ(Script_FindByName("kwl_Script_first"), 0);
    EXPECT_EQ(Script_FindByName("kwl_Script_new"), -1);
    EXPECT_EQ(Script_FindByName("kwl_Script_s7"), -1);
}
