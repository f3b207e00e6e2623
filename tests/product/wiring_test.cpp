// What the shipped runner installs itself: the value runtime's hooks, the global-script stop at
// game_end, the built-in folder and frame-rate variables, and the test-only frame limit.
#include "kiln_test_paths.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Script/Script_Main.h"
#include "product_support.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace product_test;

namespace product_wiring_test {

// Appends the assembly that prints one builtin variable after a label. The value is pushed before
// the format string because the last push is the first argument, so the value fills {0}. The label
// must differ for each variable, as OutputLine finds the value by it: "wd" gives a line "wd
// <folder>".
void Print(std::string& text, const char* variable, const char* label) {
    text += std::string("    push.v builtin.") + variable + "\n    push.s \"" + label +
            " {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
}

// Both global scripts print a line, but the first also calls game_end, so its own line must appear
// once and the second script's not at all.
TEST(RunnerWiring, GlobalScriptsStopOnceTheGameEndIsRequested) {
    const std::string code = R"(
.code kwl_GlobalScript_first
    push.s "first global ran"
    conv.s.v
    call show_debug_message 1
    popz.v
    push.i 0
    conv.i.v
    call game_end 1
    popz.v
    exit
.code kwl_GlobalScript_second
    push.s "second global ran"
    conv.s.v
    call show_debug_message 1
    popz.v
    exit
)";
    kiln::GameDescription g = BaseGame("GlobalStop");
    // The numbers are positions of the .code blocks in the text above: 0 is the script that ends
    // the game, 1 the one that must stay silent. Swapping the blocks or the numbers would break
    // the test.
    g.globalScripts = {0, 1};
    std::string file =
        startup_test::WriteFile("global_stop.win", AssembledGame(code, g, OneObjectWorld("o", {}, {})));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Count(r.out, "first global ran"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "second global ran"), 0u) << r.out;
}

// The Create event prints the instance's id and each folder under a label, the Step event reports
// a positive fps_real, and the test compares the printed lines with paths it chose itself.
TEST(RunnerWiring, InstancesFoldersAndTheRealFrameRateReadTrueValues) {
    std::string code = R"(
.code kwl_Object_oProbe_Create_0
    call @@This@@ 0
    call real 1
    push.s "id {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
)";
    Print(code, "working_directory", "wd");
    Print(code, "program_directory", "pd");
    Print(code, "temp_directory", "td");
    Print(code, "cache_directory", "cd");
    Print(code, "game_save_id", "sid");
    // This exit closes the Create event, so further Print calls belong before it; after it the
    // text would land in the Step event.
    code += R"(    exit
.code kwl_Object_oProbe_Step_0
    push.v builtin.fps_real
    push.i 0
    set.i.v gt
    bf done
    push.s "fps_real is positive"
    conv.s.v
    call show_debug_message 1
    popz.v
done: exit
)";
    kiln::GameDescription g = BaseGame("Probe Game");
    kiln::WorldDescription world = OneObjectWorld("oProbe", {{0, 0, 0}, {3, 0, 1}}, {{16, 16, 0, 100001}});
    // The game gets a folder of its own, apart from the runner's, so that working_directory and
    // program_directory have different expected values.
    std::string dir = startup_test::TempDir() + "/probe";
    mkdir(dir.c_str(), 0755);
    std::string file = dir + "/probe.win";
    std::vector<uint8_t> bytes = AssembledGame(code, g, world);
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    // Both XDG folders point below the test's temporary folder, which makes the save and cache
    // paths predictable and keeps the user's own folders out of it.
    std::string home = startup_test::TempDir() + "/home";
    test_support::ProcessResult r =
        RunRunner(file, {},
                  {"KILNWORKS_TEST_FRAME_LIMIT=4", "XDG_DATA_HOME=" + home + "/data",
                   "XDG_CACHE_HOME=" + home + "/cache"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(OutputLine(r.out, "id"), "100001") << r.out;
    EXPECT_EQ(OutputLine(r.out, "wd"), dir + "/") << r.out;
    EXPECT_EQ(OutputLine(r.out, "pd"), std::string(KILN_BINARY_DIR) + "/") << r.out;
    std::string temp = OutputLine(r.out, "td");
    EXPECT_EQ(temp.rfind("/tmp/", 0), 0u) << r.out;
    EXPECT_EQ(temp.back(), '/') << r.out;
    EXPECT_EQ(OutputLine(r.out, "cd"), home + "/cache/Probe Game/") << r.out;
    struct stat st;
    EXPECT_EQ(stat((home + "/cache/Probe Game").c_str(), &st), 0) << "the cache folder is made on first read";
    EXPECT_EQ(OutputLine(r.out, "sid"), home + "/data/Probe Game/") << r.out;
    // Two positive readings are enough within the limit of four frames, so a frame without one
    // does not fail the test.
    EXPECT_GE(Count(r.out, "fps_real is positive"), 2u) << r.out;
}

TEST(RunnerWiring, StartUpInstallsTheRuntimeHooks) {
    // Cleared first, so that a hook found set afterwards comes from this start-up and not from an
    // earlier test in the same process.
    g_IsGameRunning = nullptr;
    g_InstanceIdOfObject = nullptr;
    g_GameEndRequested = nullptr;
    std::string file = startup_test::WriteFile(
        "hooks.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", BaseGame("Hooks"),
                                   OneObjectWorld("o", {{0, 0, 0}}, {{1, 1, 0, 100001}})));
    {
        StartedRunner runner(file);
        ASSERT_TRUE(runner.started);
        ASSERT_NE(g_IsGameRunning, nullptr);
        EXPECT_TRUE(g_IsGameRunning()) << "between the first room start and the end of the main loop";
        ASSERT_NE(g_GameEndRequested, nullptr);
        EXPECT_FALSE(g_GameEndRequested());
        EXPECT_NE(g_InstanceIdOfObject, nullptr);
        EXPECT_NE(g_VMDispatchException, nullptr);
        // A pending room request of -100 is what the hook reports as a requested end.
        g_NewRoomRequest = -100;
        EXPECT_TRUE(g_GameEndRequested());
        // Taken back before the next frame, which would otherwise run with the end still
        // requested.
        g_NewRoomRequest = -1;
        runner.Frames(1);
        g_Running = false;
        EXPECT_FALSE(g_IsGameRunning());
    }
}

} // namespace product_wiring_test
