// The runner as shipped runs a builder-made two-player rollback game: the sync test simulates
// every frame twice and compares the saved states; a game that keeps state outside the saved state
// is caught with the mismatch message and a diff report that names the variable.
#include <gtest/gtest.h>
#include "kiln_test_paths.h"
#include "rollback/rollback_game.h"
#include "run_process.h"

namespace {

test_support::ProcessResult RunGame(const std::string& file, const std::vector<std::string>& extraArgs = {}) {
    // An empty playback file runs the frames without waiting for real time.
    std::string fast = startup_test::WriteFile("rollback_fast.rec", {});
    std::vector<std::string> args = {"-game", file, "-playback", fast};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return test_support::RunProcess(
        KILN_BINARY_DIR "/runner", args,
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=3000"});
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(RollbackProcess, ASyncTestOfADeterministicGameRuns600FramesWithoutAMismatch) {
    const std::string file =
        rollback_test::BuildGame(rollback_test::GameSource(600, false, false), "rb_sync.win");
    test_support::ProcessResult r = RunGame(file);
    EXPECT_EQ(r.code, 7) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("Starting in local synctest mode, all events will fire twice.\n"), std::string::npos)
        << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("Game is running! You are player 0.\n"), std::string::npos);
    EXPECT_NE(r.out.find("Creating 2 player objects in room.\n"), std::string::npos);
    EXPECT_NE(r.out.find("rollback game over at frame 600\n"), std::string::npos) << r.out.substr(0, 4000);
    EXPECT_EQ(r.out.find("does not match"), std::string::npos) << r.out.substr(0, 4000);
    EXPECT_EQ(r.out.find("============= Diff"), std::string::npos);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out.substr(0, 4000);
}

TEST(RollbackProcess, StateOutsideTheSavedStateIsReportedWithTheVariableItLandsIn) {
    const std::string file =
        rollback_test::BuildGame(rollback_test::GameSource(5, false, true), "rb_noise.win");
    test_support::ProcessResult r = RunGame(file);
    EXPECT_EQ(r.code, 7) << r.out.substr(0, 4000);
    // Frame 1 is not verified; frame 2 is the first simulated twice.
    EXPECT_NE(r.out.find("Checksum for frame 2 does not match saved ("), std::string::npos)
        << r.out.substr(0, 6000);
    EXPECT_NE(r.out.find("============= Diff =============\n"), std::string::npos);
    EXPECT_NE(r.out.find("(oPlayer) diff in varMap.noise: "), std::string::npos) << r.out.substr(0, 6000);
    EXPECT_NE(r.out.find("=========== End Diff ===========\n"), std::string::npos);
    // Only the unsaved counter differs: the saved variables agree.
    EXPECT_EQ(r.out.find("diff in varMap.px"), std::string::npos);
    EXPECT_EQ(r.out.find("diff in varMap.luck"), std::string::npos);
    EXPECT_GE(Count(r.out, "does not match saved"), 3u);
}

} // namespace
