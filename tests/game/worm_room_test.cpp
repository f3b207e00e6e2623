// The worm's test room: the real runner starts it directly, and recorded input played back through the
// runner's own start-up drives the room's input object.
#include <gtest/gtest.h>
#include "Game_Assets.h"
#include "builder/Builder_GameFolder.h"
#include "run_process.h"
#include "worm_room_support.h"
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {
using namespace worm_room;

std::string Scratch(const std::string& name) {
    return "/tmp/kiln_worm_room_" + std::to_string(getpid()) + "_" + name;
}

// The builder's --first-room: the room moves to the front of the order and keeps its index.
TEST(WormRoom, StartInRoomPutsTheRoomFirstAndRefusesAnUnknownOne) {
    kiln::GameFolder folder;
    std::string error;
    ASSERT_TRUE(
        kiln::LoadGameFolder(KILN_SOURCE_DIR "/game", KILN_BINARY_DIR "/game/generated", folder, error))
        << error;
    std::vector<uint32_t> order = folder.game.roomOrder;
    ASSERT_TRUE(kiln::StartInRoom(folder, "room_worm_test", error)) << error;
    ASSERT_EQ(folder.game.roomOrder.size(), order.size());
    EXPECT_EQ(folder.game.roomOrder[0], static_cast<uint32_t>(asset::room::room_worm_test));
    order.erase(std::find(order.begin(), order.end(), static_cast<uint32_t>(asset::room::room_worm_test)));
    EXPECT_EQ(std::vector<uint32_t>(folder.game.roomOrder.begin() + 1, folder.game.roomOrder.end()), order);
    EXPECT_FALSE(kiln::StartInRoom(folder, "room_nowhere", error));
    EXPECT_NE(error.find("room_nowhere"), std::string::npos) << error;
}

TEST(WormRoom, TheRealRunnerStartsTheTestRoomAndFindsEveryName) {
    const test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", KILN_WORM_TEST_DATA_FILE},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=60"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Entering main loop"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

// The mouse at window (500, 200), the left button held from frame 30: the room's input object joins,
// reads pulse and aims where the pointer is (view 0 shows the whole room in the whole window).
TEST(WormRoom, PlayedBackInputDrivesTheRoomsInputObject) {
    const std::string recording = Scratch("pulse.rec");
    ASSERT_TRUE(WriteRecording(recording, 90, [](int n) {
        Frame f;
        f.mouseX = 500;
        f.mouseY = 200;
        f.left = n >= 30;
        return f;
    }));
    {
        Runner runner(KILN_WORM_TEST_DATA_FILE, "-playback \"" + recording + "\"");
        ASSERT_TRUE(runner.started);
        ASSERT_TRUE(InputRaw_IsPlayingBack());
        const int32_t io = Find(asset::object::oIO);
        ASSERT_GE(io, 100000);
        EXPECT_EQ(Global("room"), asset::room::room_worm_test) << "the test room comes first";
        runner.Frames(20);
        EXPECT_EQ(Var(io, "active"), 0) << "no input yet";
        runner.Frames(20);
        EXPECT_EQ(Var(io, "active"), 1);
        EXPECT_EQ(Var(io, "pulse"), 1);
        const double w = Call("window_get_width", {}), h = Call("window_get_height", {});
        EXPECT_EQ(Var(io, "mx"), std::floor(500 * 1280 / w));
        EXPECT_EQ(Var(io, "my"), std::floor(200 * 720 / h));
    }
    unlink(recording.c_str());
}

} // namespace
