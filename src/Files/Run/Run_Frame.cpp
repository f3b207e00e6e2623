#include "Files/Run/Run_Frame.h"
#include <algorithm>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/JobManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include <cmath>
#include <cstdlib>

Mutex* g_pBufferMutex = nullptr;
int32_t g_NewRoomRequest = -1;
FrameTiming g_FrameTiming;
FrameHooks g_FrameHooks;
uint64_t g_TestFrameLimit = 0;

void FrameLimit_ReadEnvironment() {
    const char* text = getenv("KILNWORKS_TEST_FRAME_LIMIT");
    char* end = nullptr;
    unsigned long long n = text ? strtoull(text, &end, 10) : 0;
    g_TestFrameLimit = (text && *text && end && *end == '\0' && text[0] != '-') ? n : 0;
}

// Until rooms exist: an end request ends the main loop; any other request is dropped.
static bool DefaultHandleRoomChange() {
    int32_t request = g_NewRoomRequest;
    if (request == -1) return false;
    g_NewRoomRequest = -1;
    if (request == -100 || request == -400) {
        if (request == -100) OutputConsole->Output("###game_end###%d\n", g_ExitCode);
        g_Running = false;
        return true;
    }
    return false;
}

void ResetFrameHooks() {
    g_FrameHooks = FrameHooks{};
    g_FrameHooks.jobsStep = JobManager_RunMainThreadJobs; // main-thread jobs in the frame's spare time
    g_FrameHooks.keepDeviceObjectsReleased = Graphics_KeepDeviceObjectsReleased;
    g_FrameHooks.resetDeviceObjects = [] { Graphics_ResetDeviceObjects(); };
    g_FrameHooks.startFrame = [] { Start_Frame(); };
    g_FrameHooks.endFrame = [](bool present) { End_Frame(present); };
    g_FrameHooks.handleRoomChange = DefaultHandleRoomChange;
}

namespace {
struct HookInit {
    HookInit() { ResetFrameHooks(); }
} s_HookInit;
} // namespace

int64_t FrameWaitMicros(int32_t targetRate, bool hasTarget, int64_t work) {
    if (!hasTarget || targetRate <= 0) return 0;
    float wait = 1000000.0f / static_cast<float>(targetRate) - static_cast<float>(work);
    wait = std::fmin(std::fmax(0.0f, wait), 1000000.0f);
    return static_cast<int64_t>(wait);
}

int32_t DisplaySyncMultiple(float refreshRate, int32_t targetRate) {
    if (targetRate <= 0) return 0;
    float ratio = refreshRate / static_cast<float>(targetRate);
    float whole = std::floor(ratio);
    int32_t n = static_cast<int32_t>(ratio - whole > 0.5f ? whole + 1.0f : whole);
    if (std::fabs(ratio - static_cast<float>(n)) < 0.1f && n < 5 && n > 0) return n;
    return 0;
}

int32_t RunnerFrame() {
    FrameHooks& h = g_FrameHooks;
    FrameTiming& t = g_FrameTiming;
    if (h.profilerBeginFrame) h.profilerBeginFrame();

    int64_t now = GetTimeMicros();
    t.lastFrameTime = now;
    if (now < t.workStart) t.workStart = now;

    g_FrameRateTimer.Tick();
    double rate = g_FrameRateTimer.GetTargetRate();
    bool hasTarget = rate > 0.0;
    // A speed below one frame a second paces as one a second, the longest wait a frame takes: its
    // whole part (0) would mean no target and the game would run flat out.
    t.targetFrameRate = hasTarget ? std::max(g_FrameRateTimer.GetWholeFrameRate(), 1) : 60;
    int64_t work = t.lastFrameTime - t.workStart;
    // The profiler's own cost in the previous frame is not the game's work.
    if (ProfilerActive) work -= static_cast<int64_t>(ProfilerLastFrameOverhead);
    int64_t wait = FrameWaitMicros(t.targetFrameRate, hasTarget, work);

    t.lastWait = 0;
    if (t.pacingEnabled && t.timingMethod != 2) {
        if (t.timingMethod == 1 && !t.displayRevertedToSleep) {
            t.syncInterval = t.syncRequested ? 1 : 0;
            if (hasTarget) {
                int32_t n = DisplaySyncMultiple(t.refreshRate, t.targetFrameRate);
                if (n > 0) {
                    if (n > t.syncInterval) t.syncInterval = n;
                    wait = 0; // the present paces the frame
                }
            }
        }
        if (h.jobsStep) wait = h.jobsStep(wait);
        if (wait > 0 && h.releaseDeferred) wait = h.releaseDeferred(wait);
        if (wait < 0) wait = 0;
        t.lastWait = wait;
        ProfileScope pacing(PROFILE_PHASE, PS_RoomSpeedSync);
        SleepMicros(wait, true);
    }

    if (!g_Running) {
        if (h.profilerEndFrame) h.profilerEndFrame();
        return 60;
    }

    now = GetTimeMicros();
    t.workStart = now;
    if (now < t.secondStart) t.secondStart = now;
    if (now / 1000000 > t.secondStart / 1000000) {
        t.measuredFrameRate = t.framesThisSecond;
        t.framesThisSecond = 0;
        t.secondStart = now;
    }
    ++t.framesThisSecond;

    if (!g_pBufferMutex) g_pBufferMutex = new Mutex("g_pBufferMutex");
    g_pBufferMutex->Lock();
    // What builtins took from the nursery lived for the frame before: each frame starts it empty, so
    // its memory stays flat over a long run.
    NurseryReset();
    if (h.audioUpdate) h.audioUpdate();
    if (!(h.debuggerPaused && h.debuggerPaused())) {
        if (t.deviceResetCountdown > 1) {
            if (h.keepDeviceObjectsReleased) h.keepDeviceObjectsReleased();
            --t.deviceResetCountdown;
        } else if (t.deviceResetCountdown == 1) {
            if (h.resetDeviceObjects) h.resetDeviceObjects();
            t.deviceResetCountdown = 0;
        }
        if (h.startFrame) {
            ProfileScope phase(PROFILE_PHASE, PS_Start_Frame);
            h.startFrame();
        }
        bool bodyProfiled = ProfilerActive;
        if (bodyProfiled) CProfiler::BeginFrameSection();
        if (h.frameBody) h.frameBody();
        if (bodyProfiled && ProfilerActive) CProfiler::EndFrameSection();
        // Test-only end of the game (KILNWORKS_TEST_FRAME_LIMIT): after that many frames, also in a
        // game that asks for another room every frame (the end wins over a room change, not over a
        // restart, save or load the game asked for).
        if (g_TestFrameLimit && t.frameCount + 1 >= g_TestFrameLimit && g_NewRoomRequest >= -1)
            g_NewRoomRequest = -100;
        if (h.drawVirtualKeys) h.drawVirtualKeys();
        bool drawEnabled = !h.drawEnabled || h.drawEnabled();
        if (h.endFrame) {
            ProfileScope phase(PROFILE_PHASE, PS_End_Frame);
            h.endFrame(g_NewRoomRequest < 0 && drawEnabled);
        }
        if (h.handleRoomChange && h.handleRoomChange()) {
            g_pBufferMutex->Unlock();
            return 60;
        }
    }
    if (h.profilerEndFrame) h.profilerEndFrame();
    if (h.debuggerStep) h.debuggerStep();
    g_pBufferMutex->Unlock();
    int64_t spent = GetTimeMicros() - t.workStart;
    t.realFrameRate = 1000000.0f / static_cast<float>(spent > 0 ? spent : 1);
    ++t.frameCount;
    return g_FrameRateTimer.GetWholeFrameRate();
}

static bool MainLoopPass() {
    if (g_FrameHooks.copyPendingInput) g_FrameHooks.copyPendingInput();
    RunnerFrame();
    if (g_FrameHooks.pumpMessages) g_FrameHooks.pumpMessages();
    return g_Running;
}

void RunMainLoop() {
    while (g_Running)
        MainLoopPass();
}

int RunFrames(int n) {
    int done = 0;
    while (done < n && g_Running) {
        MainLoopPass();
        ++done;
    }
    return done;
}
