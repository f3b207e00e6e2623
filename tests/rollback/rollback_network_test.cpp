// Two runner processes play one rollback game over the loopback: each replays a recorded input file
// of its own, predicts the other's input, rolls back when a prediction was wrong, and both report
// the same checksum for every confirmed frame they compare.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Recorder.h"
#include "kiln_test_paths.h"
#include "rollback/rollback_game.h"
#include "run_process.h"
#include "support/free_port.h"

namespace {

// A raw input recording: the key is held in the frames that `held` picks.
std::string WriteRecording(const char* name, int32_t key, int32_t frames, bool (*held)(int32_t frame)) {
    std::vector<uint8_t> bytes;
    uint8_t record[INPUT_RAW_RECORD_SIZE];
    InputState saved = g_InputState;
    for (int32_t f = 0; f < frames; ++f) {
        g_InputState = InputState{};
        g_InputState.keyDown[key] = held(f) ? 1 : 0;
        InputRaw_Encode(record);
        bytes.insert(bytes.end(), record, record + sizeof record);
    }
    g_InputState = saved;
    return startup_test::WriteFile(name, bytes);
}

std::map<int, std::string> ConfirmedChecksums(const std::string& out) {
    std::map<int, std::string> sums;
    std::regex line("Rollback frame ([0-9]+) confirmed, checksum ([0-9a-f]{8})");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        sums[std::stoi((*it)[1])] = (*it)[2];
    return sums;
}

TEST(RollbackNetwork, TwoRunnersOnTheLoopbackEndInTheSameState) {
    const std::string file =
        rollback_test::BuildGame(rollback_test::GameSource(300, true, false), "rb_net.win");
    const std::string right = WriteRecording("rb_right.rec", 39, 400, [](int32_t f) { return f % 50 < 30; });
    const std::string space = WriteRecording("rb_space.rec", 32, 400, [](int32_t f) { return f % 7 < 3; });
    const std::string peer = "rollback_peer=127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort());
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                          "KILNWORKS_TEST_FRAME_LIMIT=20000"};
    test_support::ProcessResult a, b;
    std::thread host([&] {
        a = test_support::RunProcess(KILN_BINARY_DIR "/runner",
                                     {"-game", file, "-playback", right, peer, "rollback_player=0"}, env);
    });
    std::thread guest([&] {
        b = test_support::RunProcess(KILN_BINARY_DIR "/runner",
                                     {"-game", file, "-playback", space, peer, "rollback_player=1"}, env);
    });
    host.join();
    guest.join();
    EXPECT_EQ(a.code, 7) << a.out.substr(0, 4000);
    EXPECT_EQ(b.code, 7) << b.out.substr(0, 4000);
    EXPECT_NE(a.out.find("Server says you are player 0 of total 2 players.\n"), std::string::npos);
    EXPECT_NE(b.out.find("Server says you are player 1 of total 2 players.\n"), std::string::npos);
    EXPECT_EQ(a.out.find("Desync"), std::string::npos) << a.out.substr(0, 4000);
    EXPECT_EQ(b.out.find("Desync"), std::string::npos) << b.out.substr(0, 4000);
    std::map<int, std::string> sa = ConfirmedChecksums(a.out), sb = ConfirmedChecksums(b.out);
    for (int f : {60, 120, 180, 240, 300}) {
        ASSERT_TRUE(sa.count(f) && sb.count(f)) << "frame " << f << "\n" << a.out.substr(0, 3000);
        EXPECT_EQ(sa[f], sb[f]) << "frame " << f;
    }
    // The players' inputs changed the game: the checksums move from one compared frame to the next.
    EXPECT_NE(sa[60], sa[120]);
}

} // namespace
