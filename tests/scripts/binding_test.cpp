// How the game's compiled routines meet a data file: bound by the data file's code names through the
// runner's own start-up, refused when a name has no routine or a name the code uses cannot be found,
// and the script files' initialisers run once, in the data file's order, with the global object as self.
#include <gtest/gtest.h>
#include "scripts_support.h"
#include "Files/Script/Script_Main.h"
#include "builder/Builder_Assembler.h"

namespace scripts_binding_test {
using namespace scripts_test;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ScriptBinding, TheRunnerStartsOnADataFileNamingTheScriptFiles) {
    ScriptFiles f = GameWithScriptFiles({"Vector2", "Bezier", "UtilityFunctions", "Audio", "PhysImpactSystem",
                                         "get_total_gravity", "DecalSystem"});
    std::string file = WriteFile("library.win", Build(f));
    test_support::ProcessResult r = RunRunner({"-game", file, "-headless"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Entering main loop.")) << r.out;
}

TEST(ScriptBinding, ARoutineNameTheRunnerLacksIsRefusedNamingEveryOne) {
    ScriptFiles f = GameWithScriptFiles({"Vector2"});
    f.game.code.insert(f.game.code.begin() + 3, {"kwl_Script_missing@anon@1@Vector2@Vector2", {}, 0, 0});
    f.game.code.push_back({"kwl_Object_oNobody_Create_0", {}, 0, 0});
    f.game.globalScripts = {0};
    f.scripts.clear();
    std::string file = WriteFile("mismatch.win", Build(f));
    test_support::ProcessResult r = RunRunner({"-game", file, "-headless"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "does not match this runner's compiled-script table: 2 code units with no compiled "
                    "routine: kwl_Script_missing@anon@1@Vector2@Vector2, kwl_Object_oNobody_Create_0"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "Entering main loop.")) << r.out;
}

TEST(ScriptBinding, UnresolvedNamesOfTheCompiledCodeFailTheLoadInOneMessage) {
    // Without the script table the scripts the routines name by id cannot be found.
    ScriptFiles f = GameWithScriptFiles({"Vector2", "Bezier", "UtilityFunctions", "Audio", "PhysImpactSystem",
                                         "get_total_gravity", "DecalSystem"});
    std::string file = WriteFile("noscripts.win", Build(f, {}, false));
    test_support::ProcessResult r = RunRunner({"-game", file, "-headless"});
    EXPECT_EQ(r.code, 1) << r.out;
    ASSERT_TRUE(
        Has(r.out, "the game's compiled code names 6 functions that this runner and data file do not have: "))
        << r.out;
    for (const char* name : {"kwl_Script_Vector2", "kwl_Script_Bezier", "kwl_Script_SoftWeld",
                             "kwl_Script_PhysImpactSystem", "kwl_Script_DecalSystem", "kwl_Script_Decal"})
        EXPECT_TRUE(Has(r.out, name)) << name << "\n" << r.out;
}

TEST(ScriptBinding, ABytecodeDataFileStillRunsThroughTheInterpreter) {
    // Units that carry bytecode are not the compiled game's: the table stays empty and nothing is refused.
    kiln::GameDescription g;
    g.name = "Bytecode";
    kiln::AsmProgram program;
    std::string error;
    ASSERT_TRUE(
        kiln::Assemble(".code kwl_Script_not_compiled args=0 locals=0 flags=0\n exit\n", program, error))
        << error;
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, g);
    std::string file = WriteFile("bytecode.win", kiln::BuildAssembledDataFile(g, strings));
    test_support::ProcessResult r = RunRunner({"-game", file, "-headless"});
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST(ScriptBinding, InitialisersRunOnceInDataFileOrderWithTheGlobalObjectAsSelf) {
    // Bezier first: its globals exist; Vector2's initialiser made g_Vector2Utils with `new`.
    ScriptFiles f = GameWithScriptFiles({"Bezier", "UtilityFunctions", "Vector2", "Audio", "PhysImpactSystem",
                                         "get_total_gravity", "DecalSystem"});
    StartedRunner runner(WriteFile("order.win", Build(f)));
    ASSERT_TRUE(runner.started);
    ASSERT_EQ(g_CompiledCodeLink, Scripts_GameLink()) << "the start-up installs the game's link";
    EXPECT_TRUE(g_CompiledMode);
    for (const char* name : {"Vector2", "g_Vector2Utils", "___struct___7", "Bezier", "cubic_bezier_interp",
                             "quad_bezier_interp", "map_range", "raycast_lengthdir", "SoftWeld"})
        EXPECT_EQ(GlobalVar(name).Kind(), (uint32_t)KIND_STRUCT) << name;
    // The file's functions are bound to the global object; the constructors are not bound.
    V utils = GlobalVar("g_Vector2Utils");
    V dot = Member(utils, "dot");
    ASSERT_EQ(dot.Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_EQ(GlobalVar("g_Vector2Utils").pObj, utils.pObj);
    // Code unit n runs the routine named like it.
    for (int32_t i = 0; i < Code_CompiledScriptCount(); ++i)
        EXPECT_STREQ(Code_GetCompiledEntry(i)->name, f.game.code[static_cast<size_t>(i)].name.c_str());
}

// The game's own compiled-script table, as the builder writes it beside the game's data file: every
// name in it has a routine in this runner.
#define KILN_COMPILED_SCRIPT(index, name) {index, name},
struct TableLine {
    int index;
    const char* name;
};
const TableLine kGameTable[] = {
#include "CompiledScriptTable.inc"
    {-1, nullptr}};
#undef KILN_COMPILED_SCRIPT

TEST(ScriptBinding, EveryNameOfTheGamesTableHasARoutine) {
    for (const TableLine& line : kGameTable) {
        if (!line.name) break;
        if (strncmp(line.name, "kwl_", 4) != 0) continue; // bytecode units of the game folder's own
        EXPECT_NE(Scripts_FindRoutine(line.name), nullptr) << line.index << " " << line.name;
    }
}

// The game's own data file, as the build makes it from game/, through the runner's start-up: every
// script routine of the kit is a script of the file, marked a constructor exactly when the kit's
// routine is one (`new` and the method values depend on it), and the initialisers have run, in a
// second load as well.
TEST(ScriptBinding, TheGamesDataFileMatchesTheKitsScriptsAndRunsItsInitialisers) {
    {
        StartedRunner runner(KILN_BINARY_DIR "/game/data.win");
        ASSERT_TRUE(runner.started);
        ASSERT_TRUE(g_CompiledMode);
        int32_t count = 0, checked = 0;
        const kit::RoutineList* lists = Scripts_Units(&count);
        for (int32_t i = 0; i < count; ++i)
            for (int32_t j = 0; j < lists[i].count; ++j) {
                const kit::Routine& r = lists[i].routines[j];
                if (strncmp(r.name, "kwl_Script_", 11) != 0) continue;
                const int32_t s = Script_FindByName(r.name);
                ASSERT_GE(s, 0) << r.name;
                const bool constructor =
                    (static_cast<uint32_t>(Script_Get(s)->m_codeIndex) & 0x80000000u) != 0;
                EXPECT_EQ(constructor, r.constructor) << r.name;
                ++checked;
            }
        EXPECT_GT(checked, 90);
        for (const char* name : {"Vector2", "Bezier", "SoftWeld"}) {
            V ctor = GlobalVar(name);
            ASSERT_EQ(ctor.Kind(), (uint32_t)KIND_STRUCT) << name;
            EXPECT_NE(ctor.pObj->m_flags & OBJ_FLAG_CONSTRUCTOR, 0u) << name;
        }
        V map = GlobalVar("map_range");
        ASSERT_EQ(map.Kind(), (uint32_t)KIND_STRUCT);
        EXPECT_EQ(map.pObj->m_flags & OBJ_FLAG_CONSTRUCTOR, 0u);
        EXPECT_DOUBLE_EQ(Call("map_range", {5, 0, 10, 100, 200}).Real(), 150.0);
        V utils = GlobalVar("g_Vector2Utils");
        ASSERT_EQ(utils.Kind(), (uint32_t)KIND_STRUCT);
        EXPECT_DOUBLE_EQ(CallMethod(utils, "dot", {New("Vector2", {1, 2}), New("Vector2", {3, 4})}).Real(),
                         11.0);
    }
    // A second load in the same process makes new statics: the constructor fills them again. It also
    // gives the code's names their indexes anew, so what the kit's builtin names keep is read again.
    const uint32_t version = g_BuiltinCallsVersion;
    StartedRunner again(KILN_BINARY_DIR "/game/data.win");
    ASSERT_TRUE(again.started);
    EXPECT_NE(g_BuiltinCallsVersion, version);
    EXPECT_DOUBLE_EQ(CallMethod(New("Vector2", {3, 4}), "length", {}).Real(), 5.0);
}

} // namespace scripts_binding_test
