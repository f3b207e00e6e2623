// The frame loop on the injectable clock: pacing, the frame's step order, the frame lock, and the
// game's end, stepped frame by frame without real time.
#include "Files/Code/Code_Args.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FramePacing, WaitForTheRestOfThePeriod) {
    struct Case {
        int32_t rate;
        bool target;
        int64_t work, wait;
    };
    const Case cases[] = {
        {60, true, 0, 16666},
        {60, true, 6666, 10000},
        {60, true, 20000, 0},         // a late frame waits 0
        {60, false, 0, 0},            // no target: no wait
        {1, true, -5000000, 1000000}, // never above a second
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameWaitMicros(c.rate, c.target, c.work), c.wait) << c.rate << " " << c.work;
}

TEST(FramePacing, DisplaySynchronisedPacing) {
    struct Case {
        float refresh;
        int32_t rate, multiple;
    };
    const Case cases[] = {{60, 60, 1},     {60, 30, 2},  {144, 60, 0}, {144, 25, 0},
                          {59.95f, 60, 1}, {120, 30, 4}, {150, 30, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(DisplaySyncMultiple(c.refresh, c.rate), c.multiple) << c.refresh << "/" << c.rate;
}

class FrameLoopTest : public ::testing::Test {
  protected:
    ManualClock clock{0};
    void SetUp() override {
        SetClockSource(&clock);
        ResetFrameHooks();
        g_FrameTiming = FrameTiming{};
        g_GameHeader = GameDataHeader{};
        g_FrameRateTimer.SetFrameRate(60);
        g_Running = true;
        g_NewRoomRequest = -1;
        s_log.clear();
    }
    void TearDown() override {
        SetClockSource(nullptr);
        ResetFrameHooks();
        g_Running = false;
        g_FrameRateTimer.SetFrameRate(0);
        g_TestFrameLimit = 0;
    }
    static std::vector<std::string> s_log;
};
std::vector<std::string> FrameLoopTest::s_log;

TEST_F(FrameLoopTest, StepsRunInOrderUnderTheFrameLock) {
    static std::atomic<bool> otherThreadGotLock{false};
    static std::thread* other = nullptr;
    otherThreadGotLock = false;
    g_FrameHooks.profilerBeginFrame = [] { s_log.push_back("profiler"); };
    g_FrameHooks.audioUpdate = [] { s_log.push_back("audio"); };
    g_FrameHooks.startFrame = [] { s_log.push_back("start"); };
    g_FrameHooks.frameBody = [] {
        s_log.push_back("body");
        // A thread that wants the frame lock waits until the frame ends.
        other = new std::thread([] {
            g_pBufferMutex->Lock();
            otherThreadGotLock = true;
            g_pBufferMutex->Unlock();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (otherThreadGotLock) s_log.push_back("lock-not-held");
    };
    g_FrameHooks.drawVirtualKeys = [] { s_log.push_back("keys"); };
    g_FrameHooks.endFrame = [](bool present) { s_log.push_back(present ? "end+present" : "end"); };
    g_FrameHooks.handleRoomChange = [] {
        s_log.push_back("room");
        return false;
    };
    g_FrameHooks.debuggerStep = [] { s_log.push_back("debugger"); };
    g_FrameHooks.profilerEndFrame = [] { s_log.push_back("profiler-end"); };
    RunnerFrame();
    other->join();
    delete other;
    EXPECT_TRUE(otherThreadGotLock);
    const std::vector<std::string> expected = {"profiler",    "audio", "start",        "body",    "keys",
                                               "end+present", "room",  "profiler-end", "debugger"};
    EXPECT_EQ(s_log, expected);
}

// Nursery memory lives for one frame: each frame starts with the nursery empty, so a builtin's
// scratch text lands in the same place frame after frame instead of piling up.
TEST_F(FrameLoopTest, EachFrameStartsWithAnEmptyNursery) {
    static std::vector<void*> taken;
    taken.clear();
    g_FrameHooks.frameBody = [] {
        taken.push_back(NurseryAlloc(4000));
        taken.push_back(NurseryAlloc(4000));
    };
    for (int i = 0; i < 4; ++i)
        RunnerFrame();
    ASSERT_EQ(taken.size(), 8u);
    for (size_t f = 2; f < 4; ++f) {
        EXPECT_EQ(taken[2 * f], taken[2]) << "frame " << f;
        EXPECT_EQ(taken[2 * f + 1], taken[3]) << "frame " << f;
    }
}

TEST_F(FrameLoopTest, FramesArePacedToTheTargetRate) {
    g_FrameTiming.timingMethod = 0; // sleep-based pacing
    g_FrameHooks.frameBody = [] { static_cast<ManualClock*>(GetClockSource())->Advance(4000); };
    int64_t sleptBefore = clock.SleptMicros();
    EXPECT_EQ(RunFrames(10), 10);
    // Each frame's work takes 4 ms of the 16.666 ms period; the rest is slept (the first frame's
    // work start is the loop's start, so it waits its whole period).
    EXPECT_NEAR(clock.SleptMicros() - sleptBefore, 16666 + 9 * 12666, 20);
    EXPECT_EQ(g_FrameTiming.frameCount, 10u);
    EXPECT_NEAR(clock.NowMicros(), 10 * 16666, 20 + 4000);
}

// A game speed below one frame a second still waits: each frame takes the longest wait, a second.
TEST_F(FrameLoopTest, SpeedsBelowOneFrameASecondWaitTheLongestWait) {
    g_FrameTiming.timingMethod = 0;
    for (double speed : {0.5, 0.001}) {
        g_FrameRateTimer.SetFrameRate(speed);
        int64_t sleptBefore = clock.SleptMicros();
        EXPECT_EQ(RunFrames(3), 3);
        EXPECT_NEAR(clock.SleptMicros() - sleptBefore, 3 * 1000000, 20) << speed;
    }
}

// The first frame of a run has no frame before it: its delta_time is one period at the game's
// speed, held to the timer's longest period for a speed too small for 64-bit microseconds.
TEST_F(FrameLoopTest, TheFirstFrameTimeIsOnePeriodAtAnySpeed) {
    struct Case {
        double speed;
        int64_t micros;
    } cases[] = {{60, 16666}, {0.5, 2000000}, {1e-300, 1000000000000}};
    for (const Case& c : cases) {
        g_FrameRateTimer.SetFrameRate(c.speed);
        Run_ResetFrameInterval();
        Run_FrameStart();
        EXPECT_EQ(g_FrameInterval, c.micros) << c.speed;
    }
    Run_ResetFrameInterval();
}

TEST_F(FrameLoopTest, DisplayPacedFramesDoNotSleep) {
    g_FrameTiming.timingMethod = 1;
    g_FrameTiming.refreshRate = 60.0f;
    int64_t sleptBefore = clock.SleptMicros();
    RunFrames(5);
    EXPECT_EQ(clock.SleptMicros(), sleptBefore);
    EXPECT_EQ(g_FrameTiming.syncInterval, 1);
    g_FrameRateTimer.SetFrameRate(30);
    RunFrames(1);
    EXPECT_EQ(g_FrameTiming.syncInterval, 2);
}

TEST_F(FrameLoopTest, AnEndRequestStopsTheLoopWithoutPresenting) {
    g_FrameHooks.frameBody = [] {
        if (g_FrameTiming.frameCount == 2) g_NewRoomRequest = -100;
    };
    g_FrameHooks.endFrame = [](bool present) { s_log.push_back(present ? "present" : "no-present"); };
    EXPECT_EQ(RunFrames(10), 3);
    EXPECT_FALSE(g_Running);
    EXPECT_EQ(s_log, (std::vector<std::string>{"present", "present", "present"}))
        << "end requests still present";

    // A pending switch to a room index ends the frame without a present.
    g_Running = true;
    s_log.clear();
    g_FrameHooks.frameBody = [] { g_NewRoomRequest = 3; };
    RunFrames(1);
    EXPECT_EQ(s_log, (std::vector<std::string>{"no-present"}));
    EXPECT_EQ(g_NewRoomRequest, -1);
}

TEST_F(FrameLoopTest, TheTestFrameLimitEndsTheGameAndHeaderWordOneDoesNot) {
    // Header word 1 belongs to the format; a data file from another writer may hold anything there.
    g_GameHeader.word1 = 2;
    RunFrames(10);
    EXPECT_TRUE(g_Running);
    for (const char* text : {"", "abc", "-3", "4x"}) {
        setenv("KILNWORKS_TEST_FRAME_LIMIT", text, 1);
        FrameLimit_ReadEnvironment();
        EXPECT_EQ(g_TestFrameLimit, 0u) << text;
    }
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "4", 1);
    FrameLimit_ReadEnvironment();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_FrameTiming.frameCount = 0;
    static int ended = 0;
    ended = 0;
    g_FrameHooks.endFrame = [](bool) { ++ended; };
    EXPECT_EQ(RunFrames(100), 4);
    EXPECT_FALSE(g_Running);
    EXPECT_EQ(ended, 4);
}

TEST_F(FrameLoopTest, DeviceResetCountdown) {
    static int kept = 0, reset = 0;
    kept = reset = 0;
    g_FrameHooks.keepDeviceObjectsReleased = [] { ++kept; };
    g_FrameHooks.resetDeviceObjects = [] { ++reset; };
    g_FrameTiming.deviceResetCountdown = 3;
    RunFrames(5);
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(g_FrameTiming.deviceResetCountdown, 0);
}

TEST_F(FrameLoopTest, TheFrameLockIsFreeBetweenFrames) {
    RunFrames(1);
    ASSERT_NE(g_pBufferMutex, nullptr);
    bool got = false;
    std::thread t([&] {
        g_pBufferMutex->Lock();
        got = true;
        g_pBufferMutex->Unlock();
    });
    t.join();
    EXPECT_TRUE(got);
}

} // namespace
