/*
 * Checks how code units are created, listed and executed, from two sources: a three-entry compiled
 * table, and a CODE chunk that one test writes by hand into a byte buffer. In compiled mode a
 * unit's index selects a table entry, ExecuteCode calls its routine, and the routines leave counts
 * in globals that the tests read back. The fixture links the table before each test and afterwards
 * undoes the global state the tests change. Since the list of all units is global too, tests
 * compare it with what was there before they began.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <vector>
#include "Files/Code/Code_Unit.h"
#include "code/test_world.h"

namespace {
// The -1 in g_lastArgc means no script routine has run, which sets it apart from a call with zero
// arguments.
int g_eventRuns = 0, g_scriptRuns = 0, g_lastArgc = -1;
void EventRoutine(CInstance*, CInstance*) {
    ++g_eventRuns;
}
RValue& ScriptRoutine(CInstance*, CInstance*, RValue& result, int argc, RValue**) {
    ++g_scriptRuns;
    g_lastArgc = argc;
    AssignReal(&result, 42);
    return result;
}

// The position in this array is the index the tests pass to AddCode and CCode, so reordering it
// breaks their expected names and kinds.
CompiledScriptEntry g_Table[] = {
    ScriptEntry("kwl_GlobalScript_Audio", ScriptRoutine),
    EventEntry("kwl_Object_oDirt_PreCreate_0", EventRoutine),
    ScriptEntry("kwl_Script_move@anon@283@Bezier@Bezier", ScriptRoutine),
};

struct CodeUnits : ::testing::Test {
    CompiledCodeLink link;
    void SetUp() override {
        g_CompiledMode = true;
        link.table = g_Table;
        // Must equal the number of entries in g_Table; index 3 is then the first one outside.
        link.compiledScriptCount = 3;
        Code_SetCompiledCodeLink(&link);
        g_eventRuns = g_scriptRuns = 0;
        g_lastArgc = -1;
    }
    // The table's units go first, while the link is still set. The link itself is a fixture
    // member, so its address is withdrawn before the fixture dies.
    void TearDown() override {
        Code_FreeTable();
        Code_SetCompiledCodeLink(nullptr);
        g_OldExec = false;
        Code_ClearCodeChunk();
        g_CompiledMode = true;
    }
};
} // namespace

TEST_F(CodeUnits, BindsByIndexAndCallsBySignatureKind) {
    struct Case {
        int index;
        const char* name;
        bool scriptKind;
        int events, scripts;
    } cases[] = {
        {0, "kwl_GlobalScript_Audio", true, 0, 1},
        {1, "kwl_Object_oDirt_PreCreate_0", false, 1, 0},
        {2, "kwl_Script_move@anon@283@Bezier@Bezier", true, 0, 1},
    };
    for (const Case& c : cases) {
        // Cleared in each round so the expected counts belong to one call and don't add up over
        // the cases.
        g_eventRuns = g_scriptRuns = 0;
        CCode* code = GetCodeByIndex(AddCode(c.index, 0));
        ASSERT_NE(code, nullptr);
        EXPECT_STREQ(code->m_name, c.name);
        EXPECT_EQ(code->IsScriptKind(), c.scriptKind) << c.name;
        EXPECT_EQ(code->m_kind, 1);
        RValue result = Undef();
        EXPECT_TRUE(ExecuteCode(nullptr, nullptr, code, &result));
        EXPECT_EQ(g_eventRuns, c.events) << c.name;
        EXPECT_EQ(g_scriptRuns, c.scripts) << c.name;
        if (c.scriptKind) {
            EXPECT_EQ(g_lastArgc, 0); // script-kind units run with no arguments
        }
    }
}

TEST_F(CodeUnits, IndexOutsideTheTableGivesAUnitWithoutCode) {
    // 3 is one past the last entry; the others try a small index, a huge one and a negative one.
    for (int index : {3, 521, 0x7FFFFFF0, -5}) {
        CCode unit(index, 0);
        EXPECT_EQ(unit.m_compiled, nullptr) << index;
        EXPECT_EQ(unit.m_name, nullptr) << index;
        RValue result = Undef();
        EXPECT_TRUE(ExecuteCode(nullptr, nullptr, &unit, &result));
        EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
    }
    EXPECT_EQ(g_scriptRuns + g_eventRuns, 0);
    EXPECT_EQ(GetCodeByIndex(AddCode(-1, 0)), nullptr); // -1 appends an empty position
    EXPECT_EQ(GetCodeByIndex(-1), nullptr);
    EXPECT_EQ(GetCodeByIndex(Code_TableCount()), nullptr);
}

TEST_F(CodeUnits, OldExecRunsNothingAndConstantUnitsCopyTheirValue) {
    CCode* code = GetCodeByIndex(AddCode(1, 0));
    // With this flag set ExecuteCode still returns true, so only the counter shows that the
    // routine was skipped. It must be cleared before the constant unit below is run.
    g_OldExec = true;
    RValue result = Undef();
    EXPECT_TRUE(ExecuteCode(nullptr, nullptr, code, &result));
    EXPECT_EQ(g_eventRuns, 0);
    g_OldExec = false;

    // Index 0 names a script entry, yet the second argument 2 gives kind 3, and executing such a
    // unit yields m_constant.
    CCode constant(0, 2);
    EXPECT_EQ(constant.m_kind, 3);
    NewStringValue(&constant.m_constant, "const");
    ExecuteCode(nullptr, nullptr, &constant, &result);
    EXPECT_EQ(Text(result), "const");
    FreeValue(&result);
}

TEST_F(CodeUnits, ListOfAllUnitsAndTableGrowth) {
    // Units may exist outside this test, so counts are taken relative to this one. The inner
    // braces destroy a and b, which takes them off the list again.
    int before = g_CodeCount;
    {
        CCode a(0, 0), b(1, 0);
        EXPECT_EQ(g_CodeCount, before + 2);
        EXPECT_EQ(g_FirstCode, &b); // newest first
    }
    EXPECT_EQ(g_CodeCount, before);
    // Repeating an entry is allowed: each AddCode appends a new position, so i = 3 reuses entry 0
    // but returns 3.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(AddCode(i % 3, 0), i);
    EXPECT_EQ(Code_TableCount(), 10);
}

// The list of units stays newest first whichever unit goes, and a game's worth of units freed
// oldest first (the order the code table, the scripts and the objects free theirs) takes no walk
// of the list each: tens of thousands of units once took seconds to free at the game's end.
TEST_F(CodeUnits, UnitsLeaveTheListOfAllUnitsInAnyOrder) {
    // Walks from the newest unit along m_next and collects each m_codeIndex, which serves here as
    // a label for the unit.
    auto list = [] {
        std::vector<int32_t> kinds;
        for (CCode* c = g_FirstCode; c; c = c->m_next)
            kinds.push_back(c->m_codeIndex);
        return kinds;
    };
    const std::vector<int32_t> outside = list();
    // New units are linked at the head, so this test's labels come before those already present.
    auto withOutside = [&](std::vector<int32_t> ours) {
        ours.insert(ours.end(), outside.begin(), outside.end());
        return ours;
    };
    const int before = g_CodeCount;
    std::vector<CCode*> units;
    for (int32_t i = 0; i < 5; ++i)
        units.push_back(new CCode(i, 0));
    EXPECT_EQ(list(), withOutside({4, 3, 2, 1, 0}));
    delete units[2]; // in the middle
    EXPECT_EQ(list(), withOutside({4, 3, 1, 0}));
    delete units[0]; // the oldest
    EXPECT_EQ(list(), withOutside({4, 3, 1}));
    delete units[4]; // the newest
    EXPECT_EQ(list(), withOutside({3, 1}));
    // Added right after the head was removed: 7 must link to 3, which shows that the head was
    // moved on correctly.
    units[4] = new CCode(7, 0);
    EXPECT_EQ(list(), withOutside({7, 3, 1}));
    delete units[3];
    delete units[1];
    delete units[4];
    EXPECT_EQ(list(), outside);
    EXPECT_EQ(g_CodeCount, before);

    constexpr int32_t kUnits = 200000;
    // The old pointers are already deleted; clearing them makes units[i] the unit with index i
    // again.
    units.clear();
    for (int32_t i = 0; i < kUnits; ++i)
        units.push_back(new CCode(i, 0));
    EXPECT_EQ(g_CodeCount, before + kUnits);
    const auto start = std::chrono::steady_clock::now();
    int32_t freed = 0;
    for (; freed < kUnits; ++freed) {
        delete units[static_cast<size_t>(freed)];
        // The clock is read once in 1024 deletions to keep its cost out of the measurement. A
        // break skips the increment, so freed then names a unit that is already deleted.
        if ((freed & 1023) == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) break;
    }
    EXPECT_EQ(freed, kUnits) << "freeing the units oldest first ran out of time";
    // Starts one past freed so the unit deleted just before a break isn't deleted twice; after a
    // full run the loop does nothing.
    for (int32_t i = freed + 1; i < kUnits; ++i)
        delete units[static_cast<size_t>(i)];
    EXPECT_EQ(list(), outside);
    EXPECT_EQ(g_CodeCount, before);
}

// Bytecode records of the CODE chunk, both layouts.
TEST_F(CodeUnits, BytecodeRecordsOfBothVersions) {
    g_CompiledMode = false;
    std::vector<uint8_t> image(256, 0);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&image[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&image[at], &v, 2); };
    // Chunk at 16: count 3, records at 40, 0 (empty), 80.
    put32(16, 3);
    put32(20, 40);
    put32(24, 0);
    put32(28, 80);
    strcpy(reinterpret_cast<char*>(&image[200]), "gml_Script_a");
    // Version-15 record at 40: name, length 8, locals 3, args 2 | flag bits, bytecode at 120.
    put32(40, 200);
    put32(44, 8);
    put16(48, 3);
    // The low 13 bits hold the argument count and the top three the flag bits: 2 | 0xA000 is
    // 0xA002, read back as 2 and 5.
    put16(50, (uint16_t)(2 | (5u << 13)));
    // The offset counts from its own field at 52, so 68 leads to the bytecode at 120.
    put32(52, (uint32_t)(120 - 52));
    put32(56, 4);
    // A record whose bytecode would lie outside the image.
    put32(80, 200);
    // The bytecode would start at 92 + 100 = 192 and end at 1192, far beyond the 256 bytes of the
    // image.
    put32(84, 1000);
    put16(88, 0);
    put16(90, 0);
    put32(92, 100);
    put32(96, 0);

    Code_SetCodeChunk(image.data(), image.size(), &image[16], 16, 15);
    EXPECT_EQ(Code_Count(), 3);
    // The top bit isn't part of the index: record 0 is read, and the bit reappears in m_flags
    // beside the 5 from the record.
    CCode a(0x80000000 | 0, 0);
    EXPECT_STREQ(a.m_name, "gml_Script_a");
    ASSERT_NE(a.m_code, nullptr);
    EXPECT_EQ(a.m_code->length, 8);
    // The instructions point into the image rather than to a copy, so the image has to outlive the
    // units.
    EXPECT_EQ(a.m_code->instructions, &image[120]);
    EXPECT_EQ(a.m_localsCount, 3);
    EXPECT_EQ(a.m_argsCount, 2);
    EXPECT_EQ(a.m_scriptKind, 4); // start offset
    EXPECT_EQ((uint32_t)a.m_flags, 0x80000005u);
    CCode empty(1, 0);
    EXPECT_EQ(empty.m_name, nullptr);
    EXPECT_FALSE(empty.HasCode());
    CCode outside(2, 0);
    EXPECT_FALSE(outside.HasCode());
    CCode beyond(3, 0);
    EXPECT_EQ(beyond.m_code, nullptr);

    // Version 14: name and length, bytecode right after; everything else 0.
    Code_SetCodeChunk(image.data(), image.size(), &image[16], 16, 14);
    // The same record at 40 is now only eight bytes long, so bytes that held locals and arguments
    // count as bytecode from 48 on.
    CCode old(0, 0);
    EXPECT_EQ(old.m_code->instructions, &image[48]);
    EXPECT_EQ(old.m_localsCount, 0);
    EXPECT_EQ(old.m_argsCount, 0);
    EXPECT_EQ(old.m_scriptKind, 0);
    RValue result = Undef();
    EXPECT_TRUE(ExecuteCode(nullptr, nullptr, &old, &result)); // no interpreter: nothing runs
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
}
