// The worm's test room as the build makes it (worm_test.win: the game's objects and code, that room
// first): recordings in the format of the runner's -record/-playback files, and the runner's own
// start-up on the room inside the test, stepping frames without pacing.
#pragma once
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Variable.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#ifndef KILN_BENCH
#include "Game_Assets.h"
#include "Scripts/Script_Kit.h"
#endif
#include "Platform/Timing.h"
#include "Kilnworks.h"
#include "SDL/Graphics_WindowM.h"
#include "kiln_test_paths.h"
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace worm_room {

// What the player does in one frame: the mouse in window pixels and the buttons and keys held.
struct Frame {
    int mouseX = 640, mouseY = 360;
    bool left = false, right = false;
    std::vector<int> keys;
    std::string typed; // the text typed so far (keyboard_string)
};

// Writes a recording of `frames` frames; `at` says what the player does in each. Held inputs count
// as pressed in the first frame they are held and released in the frame after.
inline bool WriteRecording(const std::string& path, int frames, const std::function<Frame(int)>& at) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const InputState saved = g_InputState;
    Frame previous;
    bool ok = true;
    for (int n = 0; n < frames && ok; ++n) {
        const Frame now = at(n);
        InputState& s = g_InputState;
        memset(&s, 0, sizeof s);
        if (!now.typed.empty()) IO_SetKeyboardString(now.typed.c_str());
        s.windowMouseX = s.deviceX[0] = now.mouseX;
        s.windowMouseY = s.deviceY[0] = now.mouseY;
        const bool buttons[2][2] = {{now.left, previous.left}, {now.right, previous.right}};
        for (int b = 0; b < 2; ++b) {
            s.mouseDown[0][b] = buttons[b][0];
            s.mousePressed[0][b] = buttons[b][0] && !buttons[b][1];
            s.mouseReleased[0][b] = !buttons[b][0] && buttons[b][1];
            if (buttons[b][0]) s.heldButton[0] = s.lastButton[0] = b + 1;
        }
        for (int k : now.keys) {
            s.keyDown[k] = 1;
            bool before = false;
            for (int p : previous.keys)
                before = before || p == k;
            s.keyPressed[k] = !before;
            s.currentKey = s.lastKey = k;
        }
        for (int p : previous.keys) {
            bool still = false;
            for (int k : now.keys)
                still = still || p == k;
            s.keyReleased[p] = !still;
        }
        uint8_t record[INPUT_RAW_RECORD_SIZE];
        InputRaw_Encode(record);
        ok = fwrite(record, 1, sizeof record, f) == sizeof record;
        previous = now;
    }
    g_InputState = saved;
    return fclose(f) == 0 && ok;
}

// A recording of the player holding the left button with the mouse still at one window point, from
// frame `from` until frame `until` (to the end when negative).
inline bool WriteHeldRecording(const std::string& path, int frames, int mouseX, int mouseY, int from,
                               int until = -1) {
    return WriteRecording(path, frames, [=](int n) {
        Frame f;
        f.mouseX = mouseX;
        f.mouseY = mouseY;
        f.left = n >= from && (until < 0 || n < until);
        return f;
    });
}

// The game clock of the tests' runs. It is never freed: the collector's and the mixer's threads read
// the installed clock without a lock, so one swapped out may still be read for a moment.
inline ManualClock& GameClock() {
    static ManualClock clock;
    return clock;
}

// Benchmarks time the frames as the game draws them, filters and all: they keep the game's drawing.
#ifndef KILN_BENCH
inline int32_t Find(int32_t object, int n);

// The room drawn for a frame nobody reads back: the game's cameras draw the application surface
// without their screen filter. The filter's passes only draw (two shader passes over the whole
// window, most of a frame's time in a software renderer), and nothing the game keeps reads the
// picture. A frame is read back when a test hooks the end of its drawing (the debug overlay's own
// hook reads nothing); a test whose hook saves only the frames it names says so with ShotsNamedBy.
// The variable is the game's again before anything but the drawing runs, and the filter's surface
// is made or resized as the filter would have, so the surfaces in play stay the same.
namespace plain_draw {
inline void (*s_DrawRoom)() = nullptr;
inline const std::string* s_Named = nullptr;
inline bool Watched() {
    const auto hook = g_GraphicsHooks.overlayDraw;
    return hook && hook != DebugOverlay_Draw && (!s_Named || !s_Named->empty());
}
inline void DrawRoom() {
    if (Watched()) {
        s_DrawRoom();
        return;
    }
    const int32_t filterVar = Variable_FindOrAdd("screen_filter");
    struct Held {
        int32_t id;
        kit::Val filter;
    };
    std::vector<Held> held;
    for (int n = 0;; ++n) {
        const int32_t id = Find(asset::object::oCamera, n);
        CInstance* camera = id >= 0 ? FindInstanceById(id) : nullptr;
        if (!camera) break;
        Held h{id, kit::Val()};
        GetVariableOfObject(SelfObject(camera), filterVar, WholeValueIndex, &h.filter, false, false);
        if (h.filter.Kind() == KIND_UNSET) continue;
        kit::Val off(0.0);
        SetVariableOnTarget(SelfObject(camera), filterVar, WholeValueIndex, &off);
        held.push_back(std::move(h));
    }
    s_DrawRoom();
    for (Held& h : held) {
        CInstance* camera = FindInstanceById(h.id);
        if (!camera) continue;
        kit::Val now;
        GetVariableOfObject(SelfObject(camera), filterVar, WholeValueIndex, &now, false, false);
        if (now.Kind() != KIND_NUMBER || now.Real() != 0) continue; // the drawing set a filter itself
        const bool surface =
            h.filter.Kind() != KIND_UNDEFINED && (h.filter.Real() == 1 || h.filter.Real() == 3);
        SetVariableOnTarget(SelfObject(camera), filterVar, WholeValueIndex, &h.filter);
        if (surface) {
            kit::Val method, result;
            GetVariableOfObject(SelfObject(camera), Variable_FindOrAdd("get_filter_surface"), WholeValueIndex,
                                &method, false, false);
            if (!method.IsUndefined()) CallMethodValue(camera, camera, result, 0, method, nullptr);
        }
    }
}
// While it lives, the frames the test's hook reads back are those drawn with `name` set.
struct ShotsNamedBy {
    explicit ShotsNamedBy(const std::string& name) { s_Named = &name; }
    ~ShotsNamedBy() { s_Named = nullptr; }
    ShotsNamedBy(const ShotsNamedBy&) = delete;
    ShotsNamedBy& operator=(const ShotsNamedBy&) = delete;
};
} // namespace plain_draw
#endif

// The runner's own start-up on a data file, with more options (-playback <file>): headless, or in
// a window of the offscreen video driver where the frames are to be looked at.
class Runner {
  public:
    explicit Runner(const std::string& file, const std::string& options = "", bool headless = true) {
        const std::string line = "runner -game \"" + file + "\" " + (headless ? "-headless " : "") + options;
        // A windowed start installs the window shell; the destructor puts back the window hooks it
        // replaced, so that a headless start later in the process answers window queries from the
        // display's own size, as it does in a process of its own.
        if (!headless) {
            savedPlatform = g_WindowPlatform;
            savedWindowHooks = g_RunnerWindowHooks;
            InstallWindowShell();
            shellInstalled = true;
        }
        // Frames run back to back, and the game's clock moves one frame per frame from zero (a replay's
        // own clock does the same): what the game does with delta_time and current_time does not hang
        // on how loaded the machine is.
        clock = &GameClock();
        clock->Set(std::max(clock->NowMicros(), ClockNowMicros())); // never backwards
        clockStart = clock->NowMicros();
        SetClockSource(clock, true);
        RunnerParseCommandLine(line.c_str());
        g_ErrorDialogOff = true;
        started = RunnerInitSubsystems() && RunnerStartUp();
        g_FrameTiming.pacingEnabled = false;
#ifndef KILN_BENCH
        if (g_FrameBodyHooks.drawRoom && g_FrameBodyHooks.drawRoom != plain_draw::DrawRoom) {
            plain_draw::s_DrawRoom = g_FrameBodyHooks.drawRoom;
            g_FrameBodyHooks.drawRoom = plain_draw::DrawRoom;
        }
#endif
    }
    ~Runner() {
#ifndef KILN_BENCH
        if (g_FrameBodyHooks.drawRoom == plain_draw::DrawRoom)
            g_FrameBodyHooks.drawRoom = plain_draw::s_DrawRoom;
#endif
        g_Running = false;
        if (g_RunEndGame) g_RunEndGame();
        RunnerShutdown();
        g_FrameTiming.pacingEnabled = true;
        ScriptError_Reset();
        if (GetClockSource() == clock) SetClockSource(nullptr, false);
        if (shellInstalled) {
            g_WindowPlatform = savedPlatform;
            g_RunnerWindowHooks = savedWindowHooks;
        }
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    void Frames(int n) {
        for (int i = 0; i < n && g_Running; ++i) {
            if (GetClockSource() == clock) {
                const double rate = g_FrameRateTimer.GetFrameRate();
                gameTime += 1000000.0 / (rate > 0 ? rate : 60.0);
                const int64_t target = clockStart + static_cast<int64_t>(gameTime);
                if (clock->NowMicros() < target)
                    clock->Set(target);
                else // a wait inside the last frame moved it on already
                    gameTime = static_cast<double>(clock->NowMicros() - clockStart);
            }
            RunnerFrame();
        }
    }
    // Time passes between frames: the game's clock (a replay's too) and the wall clock both move on by
    // it, so the sound threads, which keep to the game's clock, have the real time to play it.
    void Wait(int64_t micros) {
        if (auto* manual = dynamic_cast<ManualClock*>(GetClockSource())) {
            manual->Advance(micros);
            if (manual == clock) gameTime += static_cast<double>(micros);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    }
    bool started = false;
    ManualClock* clock = nullptr;
    int64_t clockStart = 0;
    double gameTime = 0;

  private:
    bool shellInstalled = false;
    WindowPlatform savedPlatform = {};
    RunnerWindowHooks savedWindowHooks = {};
};

// A builtin called by name with numbers; its result as a number (0 for anything else).
inline double Call(const char* name, std::vector<double> args) {
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    std::vector<RValue> values(args.size());
    std::vector<RValue*> ptrs;
    for (size_t i = 0; i < args.size(); ++i) {
        values[i].flags = 0;
        InitReal(&values[i], args[i]);
        ptrs.push_back(&values[i]);
    }
    RValue result;
    InitUnsetValue(&result);
    CallBuiltinByIndex(nullptr, nullptr, result, static_cast<int>(args.size()), index, ptrs.data());
    const double v =
        result.Kind() == KIND_UNDEFINED || result.Kind() == KIND_UNSET ? 0 : ValueToReal(&result);
    FreeValue(&result);
    return v;
}

// The n-th instance of an object (its descendants count), or -4.
inline int32_t Find(int32_t object, int n = 0) {
    return static_cast<int32_t>(Call("instance_find", {static_cast<double>(object), static_cast<double>(n)}));
}

// A variable of an instance as a number.
inline double Var(int32_t id, const char* name) {
    CInstance* i = FindInstanceById(id);
    if (!i) return 0;
    RValue out;
    InitUnsetValue(&out);
    GetVariableOfObject(SelfObject(i), Variable_FindOrAdd(name), WholeValueIndex, &out, false, false);
    const double v = out.Kind() == KIND_UNSET || out.Kind() == KIND_UNDEFINED ? 0 : ValueToReal(&out);
    FreeValue(&out);
    return v;
}

// The segments of a worm, head first (their instance ids).
inline std::vector<int32_t> SegmentsOf(int32_t worm) {
    std::vector<int32_t> ids;
    const double list = Var(worm, "segments_list");
    if (FindInstanceById(worm) == nullptr || Call("ds_exists", {list, 2}) < 0.5) return ids;
    const int n = static_cast<int>(Call("ds_list_size", {list}));
    for (int i = 0; i < n; ++i)
        ids.push_back(static_cast<int32_t>(Call("ds_list_find_value", {list, static_cast<double>(i)})));
    return ids;
}

// Sets a variable of an instance to a number.
inline void SetNumber(int32_t id, const char* name, double value) {
    CInstance* i = FindInstanceById(id);
    if (!i) return;
    RValue v;
    InitUnsetValue(&v);
    InitReal(&v, value);
    SetVariableOnTarget(SelfObject(i), Variable_FindOrAdd(name), WholeValueIndex, &v);
}

// Leads a body round a point, 5 degrees a frame on a circle of radius r, through the physics world: each
// frame the body gets the velocity that takes it to its next place in one step (as a hand holding a
// segment moves it). Stops after `frames` frames or once `done` answers true; the frames it ran.
inline int LeadRound(Runner& runner, int32_t body, double cx, double cy, double r, int frames,
                     const std::function<bool()>& done) {
    int f = 0;
    for (; f < frames && g_Running && !done(); ++f) {
        const double a = (f + 1) * 5 * 3.14159265358979 / 180;
        SetNumber(body, "phy_speed_x", cx + r * std::cos(a) - Var(body, "x"));
        SetNumber(body, "phy_speed_y", cy - r * std::sin(a) - Var(body, "y"));
        runner.Frames(1);
    }
    return f;
}

// A global built-in variable as a number (`room`, `current_time`).
inline double Global(const char* name) {
    RValue out;
    InitUnsetValue(&out);
    GetBuiltinGlobalVariableAt(Variable_FindOrAdd(name), WholeValueIndex, &out);
    const double v = out.Kind() == KIND_UNSET || out.Kind() == KIND_UNDEFINED ? 0 : ValueToReal(&out);
    FreeValue(&out);
    return v;
}

} // namespace worm_room
