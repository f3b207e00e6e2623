// The frame loop: one frame per pass, paced to the target frame rate, its work done under the
// frame lock "g_pBufferMutex". The steps that other areas own are hooks (no-ops until installed).
#pragma once
#include <cstdint>

class Mutex;

// The frame lock. Made by the buffer builtins' registration, else on the first frame.
extern Mutex* g_pBufferMutex;

// Room change request: -1 none, a room index, -100 end of game, -200 restart, -300 load,
// -400 end after a game change, a fatal error or a quit.
extern int32_t g_NewRoomRequest;

// Test-only: the game ends (as game_end does) after this many frames; 0 for no limit. Read from the
// environment variable KILNWORKS_TEST_FRAME_LIMIT at each start-up pass; games never set it.
extern uint64_t g_TestFrameLimit;
void FrameLimit_ReadEnvironment();

// Timing state (microseconds of the runner's clock).
struct FrameTiming {
    int64_t lastFrameTime = 0;
    int64_t workStart = 0;
    int64_t secondStart = 0;
    int32_t framesThisSecond = 0;
    int32_t measuredFrameRate = 0;
    int32_t targetFrameRate = 60;
    int32_t syncInterval = 0; // display refreshes per present, read by the present
    int32_t timingMethod = 1; // 0 sleep, 1 display refreshes where possible, 2 no wait
    bool pacingEnabled = true;
    bool syncRequested = true;
    bool displayRevertedToSleep = false;
    float refreshRate = 60.0f;
    int32_t deviceResetCountdown = 0;
    uint64_t frameCount = 0;
    int64_t lastWait = 0;    // the wait the last frame slept (tests, profiler)
    float realFrameRate = 0; // frames per second the last frame's work alone would allow (fps_real)
};
extern FrameTiming g_FrameTiming;

// The steps of a frame that belong to other areas, in the order they run.
struct FrameHooks {
    void (*profilerBeginFrame)();
    void (*profilerEndFrame)();
    // Main-thread jobs given the wait as a budget; returns the budget left.
    int64_t (*jobsStep)(int64_t budget);
    // Deferred object releases given the budget; returns the budget left.
    int64_t (*releaseDeferred)(int64_t budget);
    void (*audioUpdate)();
    bool (*debuggerPaused)();
    void (*keepDeviceObjectsReleased)();
    void (*resetDeviceObjects)();
    void (*startFrame)();
    void (*frameBody)();
    void (*drawVirtualKeys)();
    void (*endFrame)(bool present);
    bool (*drawEnabled)();
    // Acts on g_NewRoomRequest; true when the game ends.
    bool (*handleRoomChange)();
    void (*debuggerStep)();
    void (*copyPendingInput)();
    void (*pumpMessages)();
};
extern FrameHooks g_FrameHooks;
// Restores every hook to its default (the graphics back end's frame, the plain room-change handling).
void ResetFrameHooks();

// The wait of a frame in microseconds: 0 without a target, else the rest of the frame period
// after `work`, never negative and never above a second (single precision, as the pacing does).
int64_t FrameWaitMicros(int32_t targetRate, bool hasTarget, int64_t work);
// Whether the display can pace the frames: the refresh rate within 0.1 of a whole multiple below 5
// of the target. Returns that multiple, or 0.
int32_t DisplaySyncMultiple(float refreshRate, int32_t targetRate);

// One frame; returns the frame rate to pace by.
int32_t RunnerFrame();
// The main loop: frames and message pumps while the game runs.
void RunMainLoop();
// Steps exactly n frames (and their message pumps) or until the game ends; returns frames run.
int RunFrames(int n);
