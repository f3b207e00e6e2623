// The runner as shipped profiles a game given "-profiledump" and writes the report at the end.
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "kiln_test_paths.h"
#include "run_process.h"
#include "startup/one_object_game.h"
#include <gtest/gtest.h>

namespace devtools_profiler_process_test {

TEST(ProfilerProcess, ProfileDumpWritesTheReportAtExit) {
    // The Step code takes the absolute value of -3 and drops the result, so each step gives the
    // profiler both a script section and a builtin section to report.
    const std::string source =
        ".code kwl_Object_oProf_Create_0\nexit\n"
        ".code kwl_Object_oProf_Step_0\npush.d -3\nconv.d.v\ncall abs 1\npopz.v\nexit\n";
    std::string error;
    std::string file =
        startup_test::OneObjectGameFile("prof.win", "ProfGame", "oProf", "rMain", source, &error);
    ASSERT_FALSE(file.empty()) << error;
    std::string report = ::testing::TempDir() + "/runner_profile.txt";
    // A report left by an earlier run would otherwise satisfy the checks below even if this run
    // wrote nothing.
    unlink(report.c_str());
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file, "-profiledump", report, "0"},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=6"});
    unlink(file.c_str());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Dumping profile data to " + report), std::string::npos) << r.out;
    std::ifstream f(report, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string text = s.str();
    unlink(report.c_str());
    // If the first mention of prof.win lacked the platform and the blank line after it, the two
    // positions would differ.
    EXPECT_EQ(text.find("prof.win (Linux)\r\n\r\n"), text.find("prof.win")) << text;
    EXPECT_NE(text.find("Frame Count:"), std::string::npos) << text;
    // The padding before the 0 and the CR LF after it limit the match to a count of exactly zero;
    // a count of 10 would not match.
    EXPECT_EQ(text.find("Frame Count:                   0\r\n"), std::string::npos) << text;
    // The CR LF in front ties each name to the start of a line, and the space after abs keeps
    // longer names from matching.
    for (const char* name : {"[DoAStep]", "[Start_Frame]", "[End_Frame]", "abs ", "kwl_Object_oProf_Step_0"})
        EXPECT_NE(text.find(std::string("\r\n") + name), std::string::npos) << name << "\n" << text;
}

// A report name without a folder goes into the save folder, which a first run has not made yet.
TEST(ProfilerProcess, ProfileDumpMakesTheSaveFolderFirst) {
    std::string error;
    std::string file = startup_test::OneObjectGameFile("prof_first.win", "ProfFirst", "oProf", "rMain",
                                                       ".code kwl_Object_oProf_Create_0\nexit\n", &error);
    ASSERT_FALSE(file.empty()) << error;
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    char dir[] = "/tmp/kiln_profsave_XXXXXX";
    const std::string data = mkdtemp(dir);
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file, "-profiledump", "first_profile.txt", "0"},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=3",
         "XDG_DATA_HOME=" + data});
    unlink(file.c_str());
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string report = data + "/ProfFirst/first_profile.txt";
    std::ifstream f(report, std::ios::binary);
    EXPECT_TRUE(f.good()) << report << "\n" << r.out;
    f.close();
    unlink(report.c_str());
    // rmdir removes only empty folders, so the report goes first, then the game's folder, then its
    // parent.
    rmdir((data + "/ProfFirst").c_str());
    rmdir(data.c_str());
}

} // namespace devtools_profiler_process_test
