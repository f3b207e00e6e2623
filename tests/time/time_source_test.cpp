// Time sources driven frame by frame: periods in seconds and frames with carry-over, repetitions,
// the tree's pause and destroy rules, call_later with self-cancel, and the builtins' refusals.
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Time.h"
#include "Files/Run/Run_Body.h"
#include "Files/Time/Time_Source.h"
#include "Platform/Timing.h"
#include "support/call_builtin.h"
#include "values/values_support.h"

namespace {

struct Fired {
    int argc;
    double firstArg;
};
std::vector<Fired> g_Fired;
int32_t g_CancelFromCallback = -1;

std::function<void(double)> g_OnFire; // what a callback does besides counting (its first argument)

void CountingCallback(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_Fired.push_back({argc, argc > 0 ? args[0].val : 0});
    if (g_CancelFromCallback >= 0) TimeSource_Cancel(g_CancelFromCallback);
    if (g_OnFire) g_OnFire(argc > 0 ? args[0].val : 0);
    InitReal(&result, 0);
}

int32_t CallbackIndex() {
    static int32_t index = [] {
        RegisterTimeFunctions();
        AddBuiltinFunction("test_time_callback", CountingCallback, -1, false);
        int32_t i = -1;
        FindFunctionIndex("test_time_callback", &i);
        return i;
    }();
    return index;
}

RValue Call(const char* name, std::vector<RValue> args) {
    CallbackIndex();
    return CallBuiltinByName(name, std::move(args));
}

class TimeSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TimeSource_FreeAll();
        g_Fired.clear();
        g_CancelFromCallback = -1;
        g_OnFire = nullptr;
        cb = Num(CallbackIndex());
        saved[0] = OutputConsole;
        saved[1] = DebugConsole;
        DebugConsole = &debug;
    }
    void TearDown() override {
        TimeSource_FreeAll();
        DebugConsole = saved[1];
    }
    // A user source under `parent`; returns its index.
    int32_t Make(int32_t parent, double period, int units, int64_t reps = 1) {
        RValue r = Call("time_source_create", {Ref(REF_TIME_SOURCE, parent), Num(period), Num(units), cb,
                                               Arr({}), Num((double)reps)});
        EXPECT_EQ(RefValueType(&r), REF_TIME_SOURCE);
        return RefValueIndex(&r);
    }
    double Get(const char* getter, int32_t index) {
        RValue r = Call(getter, {Ref(REF_TIME_SOURCE, index)});
        return r.Kind() == KIND_UNDEFINED ? -12345 : r.val;
    }
    void Frame(int64_t gameDelta) { HandleTimeSourcesWithDelta(gameDelta); }

    RValue cb;
    ErrorCapture errors;
    TErrStreamConsole debug;
    tagIConsole* saved[2];
};

TEST_F(TimeSourceTest, SecondsPeriodCarriesOvershootIntoNextPeriod) {
    int32_t s = Make(1, 0.5, TS_UNITS_SECONDS, -1);
    Call("time_source_start", {Num(s)});
    Frame(300000);
    EXPECT_TRUE(g_Fired.empty());
    Frame(300000); // elapsed 0.6 s: fires, 0.1 s carried
    ASSERT_EQ(g_Fired.size(), 1u);
    EXPECT_NEAR(Get("time_source_get_time_remaining", s), 0.4, 1e-9);
    Frame(300000);
    Frame(300000); // 0.1 + 0.6 = 0.7 >= 0.5: second firing, at most one per frame
    EXPECT_EQ(g_Fired.size(), 2u);
    EXPECT_EQ(Call("time_source_get_reps_remaining", {Num(s)}).Kind(), (uint32_t)KIND_UNDEFINED);
}

TEST_F(TimeSourceTest, FramePeriodIsTruncatedWithWarning) {
    int32_t s = Make(1, 2.7, TS_UNITS_FRAMES, -1);
    EXPECT_NE(std::string(debug.Text()).find("Non-integral period for a frame-based time source"),
              std::string::npos);
    EXPECT_EQ(Get("time_source_get_period", s), 2);
    Call("time_source_start", {Num(s)});
    std::vector<size_t> counts;
    for (int f = 0; f < 6; ++f) {
        Frame(1);
        counts.push_back(g_Fired.size());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{0, 1, 1, 2, 2, 3}));
}

TEST_F(TimeSourceTest, RepetitionsStopAndStartRenewsThem) {
    int32_t s = Make(1, 1, TS_UNITS_FRAMES, 3);
    Call("time_source_start", {Num(s)});
    for (int f = 0; f < 5; ++f)
        Frame(1);
    EXPECT_EQ(g_Fired.size(), 3u);
    EXPECT_EQ(Get("time_source_get_state", s), TS_STATE_STOPPED);
    EXPECT_EQ(Get("time_source_get_time_remaining", s), 0);
    EXPECT_EQ(Get("time_source_get_reps_completed", s), 3);
    Call("time_source_start", {Num(s)});
    for (int f = 0; f < 5; ++f)
        Frame(1);
    EXPECT_EQ(g_Fired.size(), 6u);
    Call("time_source_reset", {Num(s)});
    EXPECT_EQ(Get("time_source_get_state", s), TS_STATE_INACTIVE);
    EXPECT_EQ(Get("time_source_get_reps_remaining", s), 3);
}

TEST_F(TimeSourceTest, ArgumentArrayIsACopyPassedToTheCallback) {
    RValue args = Arr({Num(42), Num(7)});
    RValue r = Call("time_source_create", {Num(1), Num(1), Num(TS_UNITS_FRAMES), cb, args});
    int32_t s = RefValueIndex(&r);
    SetArrayElement(&args, &cb, nullptr, 0); // later writes to the caller's array are not seen
    Call("time_source_start", {Num(s)});
    Frame(1);
    ASSERT_EQ(g_Fired.size(), 1u);
    EXPECT_EQ(g_Fired[0].argc, 2);
    EXPECT_EQ(g_Fired[0].firstArg, 42);
    FreeValue(&args);
}

TEST_F(TimeSourceTest, PausingGameRootPausesItsTreeButNotRealTime) {
    int32_t game = Make(1, 1, TS_UNITS_FRAMES, -1);
    int32_t child = Make(game, 1, TS_UNITS_FRAMES, -1);
    int32_t real = Make(0, 1, TS_UNITS_FRAMES, -1);
    for (int32_t s : {game, child, real})
        Call("time_source_start", {Num(s)});
    Call("time_source_pause", {Num(1)});
    EXPECT_EQ(Get("time_source_get_state", child), TS_STATE_PAUSED);
    Frame(1);
    EXPECT_EQ(g_Fired.size(), 1u); // only the real-time source
    Call("time_source_resume", {Num(1)});
    Frame(1);
    EXPECT_EQ(g_Fired.size(), 4u);
    RValue kids = Call("time_source_get_children", {Num(game)});
    ASSERT_EQ(kids.Kind(), (uint32_t)KIND_ARRAY);
    ASSERT_EQ(kids.pArray->length, 1);
    EXPECT_EQ(kids.pArray->pItems[0].val, child);
    FreeValue(&kids);
    EXPECT_EQ(Get("time_source_get_parent", child), game);
}

// The game root runs on the game's delta_time, the measured length of the last frame, not on the
// frame-rate timer's nominal period: at a target of 5 frames a second, frames that take 250 ms each
// bring a one-second source round after 4 frames, as a timer the game adds up from delta_time does.
TEST_F(TimeSourceTest, GameRootFollowsTheMeasuredFrameTime) {
    const double savedRate = g_FrameRateTimer.GetTargetRate();
    const int64_t savedInterval = g_FrameInterval;
    g_FrameRateTimer.SetFrameRate(5);
    int32_t s = Make(1, 1, TS_UNITS_SECONDS, -1);
    Call("time_source_start", {Num(s)});
    struct Case {
        int64_t frameMicros;
        size_t firedAfterFourFrames;
    } cases[] = {{250000, 1}, {200000, 0}, {100000, 0}};
    for (const Case& c : cases) {
        Call("time_source_reset", {Num(s)});
        Call("time_source_start", {Num(s)});
        g_Fired.clear();
        g_FrameInterval = c.frameMicros;
        for (int f = 0; f < 4; ++f) {
            g_FrameRateTimer.Tick();
            HandleTimeSources();
        }
        EXPECT_EQ(g_Fired.size(), c.firedAfterFourFrames) << c.frameMicros << " us a frame";
        EXPECT_NEAR(Get("time_source_get_time_remaining", s),
                    c.firedAfterFourFrames ? 1.0 : 1.0 - 4 * c.frameMicros / 1e6, 1e-9)
            << c.frameMicros << " us a frame";
    }
    g_FrameInterval = savedInterval;
    g_FrameRateTimer.SetFrameRate(savedRate);
}

TEST_F(TimeSourceTest, DestroyRefusesParentsUnlessTreeFlagged) {
    const int32_t baseCount = TimeSource_LiveCount();
    int32_t parent = Make(1, 1, TS_UNITS_FRAMES);
    int32_t child = Make(parent, 1, TS_UNITS_FRAMES);
    Call("time_source_destroy", {Num(parent)});
    EXPECT_NE(std::string(debug.Text()).find("until its children have been destroyed"), std::string::npos);
    EXPECT_EQ(Get("time_source_exists", parent), 1);
    Call("time_source_destroy", {Num(parent), Bool(1)});
    EXPECT_EQ(Get("time_source_exists", parent), 0);
    EXPECT_EQ(Get("time_source_exists", child), 0);
    EXPECT_EQ(TimeSource_LiveCount(), baseCount);
    // Built-in roots are not stopped, reset or destroyed one by one.
    debug.Clear();
    Call("time_source_stop", {Num(1)});
    Call("time_source_destroy", {Num(0)});
    Call("time_source_pause", {Num(0)});
    EXPECT_EQ(std::string(debug.Text()),
              "Error: Cannot stop a built-in time source\n"
              "Error: Cannot destroy a built-in time source\n"
              "Error: Cannot change the state of a stateless built-in time source\n");
}

TEST_F(TimeSourceTest, CallLaterFiresThenGoesAndMaySelfCancel) {
    const int32_t baseCount = TimeSource_LiveCount();
    RValue h = Call("call_later", {Num(2), Num(TS_UNITS_FRAMES), cb});
    EXPECT_EQ(Get("time_source_exists", RefValueIndex(&h)), 0); // not in the index map
    EXPECT_EQ(TimeSource_LiveCount(), baseCount + 1);
    for (int f = 0; f < 4; ++f)
        Frame(1);
    EXPECT_EQ(g_Fired.size(), 1u);
    EXPECT_EQ(TimeSource_LiveCount(), baseCount);

    // A looping one that cancels itself from inside its own callback.
    RValue loop = Call("call_later", {Num(1), Num(TS_UNITS_FRAMES), cb, Bool(1)});
    g_CancelFromCallback = RefValueIndex(&loop);
    for (int f = 0; f < 3; ++f)
        Frame(1);
    EXPECT_EQ(g_Fired.size(), 2u);
    EXPECT_EQ(TimeSource_LiveCount(), baseCount);

    // A real-time one, fed by the frame loop's real delta.
    g_CancelFromCallback = -1;
    Call("call_later", {Num(0.01), Num(TS_UNITS_SECONDS), cb});
    TimeSource_AddRealDelta(20000);
    Frame(0);
    EXPECT_EQ(g_Fired.size(), 3u);
}

TEST_F(TimeSourceTest, ConfigurationErrorsAreRaised) {
    struct Case {
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {{Num(1), Num(1), Num(2), cb}, "Illegal time source unit type: 2"},
        {{Num(1), Num(1), Num(0), Str("not callable")}, "Time source callback must be a method or function"},
        {{Num(1), Num(1), Num(0), cb, Num(3)}, "Time source callback arguments must be an array"},
        {{Num(1), Num(1), Num(0), cb, Arr({}), Num(0)}, "Illegal time source repetition value: 0"},
        {{Num(1), Num(1), Num(0), cb, Arr({}), Num(-2)}, "Illegal time source repetition value: -2"},
        {{Num(1), Num(1), Num(0), cb, Arr({}), Num(1), Num(4)}, "Illegal time source expiry type: 4"},
        {{Num(1), Num(1)}, "time_source_create: 4-7 arguments are required"},
    };
    for (Case& c : cases) {
        RValue r = Call("time_source_create", c.args);
        ASSERT_FALSE(errors.messages.empty()) << c.error;
        EXPECT_EQ(errors.messages.front(), c.error);
        errors.messages.clear();
        FreeValue(&r);
        for (RValue& v : c.args)
            FreeValue(&v);
    }
    // An unknown parent: a console line and a handle of index -1.
    RValue r = Call("time_source_create", {Num(999), Num(1), Num(0), cb});
    EXPECT_EQ(RefValueIndex(&r), -1);
    EXPECT_NE(std::string(debug.Text()).find("Error: Index 999 does not correspond"), std::string::npos);
    EXPECT_EQ(Get("time_source_get_period", 999), -12345); // undefined
    EXPECT_EQ(Call("time_seconds_to_bpm", {Num(0.5)}).val, 120);
    EXPECT_TRUE(std::isinf(Call("time_bpm_to_seconds", {Num(0)}).val));
}

} // namespace

namespace {

double MillisSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A game that keeps many sources under one parent: the frame's walk over them stays linear, whether
// they wait (nothing fires), all fire and stay, or all fire once and go at the same frame.
TEST_F(TimeSourceTest, ManySourcesUnderOneParentKeepTheFrameShort) {
    constexpr int32_t kSources = 100000;
    struct Case {
        const char* what;
        bool callLater;
        double period;
        size_t firedAfter;
        int32_t liveAfter;
    } cases[] = {
        {"waiting", false, 1000, 0, kSources},
        {"firing and staying", false, 1, kSources, kSources},
        {"firing once and going", true, 1, kSources, 0},
    };
    for (const Case& c : cases) {
        TimeSource_FreeAll();
        g_Fired.clear();
        const int32_t base = TimeSource_LiveCount();
        const auto made = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < kSources; ++i) {
            if (c.callLater) {
                RValue h = Call("call_later", {Num(c.period), Num(TS_UNITS_FRAMES), cb});
                FreeValue(&h);
            } else {
                RValue h = Call("time_source_create", {Num(1), Num(c.period), Num(TS_UNITS_FRAMES), cb});
                Call("time_source_start", {h});
                FreeValue(&h);
            }
        }
        const double makingMs = MillisSince(made);
        auto t0 = std::chrono::steady_clock::now();
        Frame(16000);
        const double ms = MillisSince(t0);
        EXPECT_EQ(g_Fired.size(), c.firedAfter) << c.what;
        EXPECT_EQ(TimeSource_LiveCount() - base, c.liveAfter) << c.what;
        // The frame's walk costs about what making the sources cost (one to two times, a callback
        // each against a script call each); one that searches the child list for each child costs
        // forty times that and more. Measured against the making, the bound holds on a loaded
        // machine and under the sanitizers, which slow both alike.
        EXPECT_LT(ms, 8 * makingMs + 50) << c.what << ": making the sources took " << makingMs << " ms";
    }
}

// Callbacks that remove their siblings while the frame's expiry pass walks them: a source removed
// before its turn does not fire, the others fire once each in child order, and the children a
// callback lists (and those listed after the frame) are the sources still there.
TEST_F(TimeSourceTest, CallbacksRemovingSiblingsDuringThePass) {
    auto make = [&](double tag) {
        RValue r =
            Call("time_source_create", {Num(1), Num(1), Num(TS_UNITS_FRAMES), cb, Arr({Num(tag)}), Num(-1)});
        Call("time_source_start", {r});
        return RefValueIndex(&r);
    };
    const int32_t a = make(1), b = make(2), c = make(3), d = make(4);
    const RValue later = Call("call_later", {Num(1), Num(TS_UNITS_FRAMES), cb, Bool(1)});
    std::vector<std::vector<double>> listed;
    auto children = [&] {
        std::vector<double> ids;
        RValue kids = Call("time_source_get_children", {Num(1)});
        for (int32_t i = 0; kids.Kind() == KIND_ARRAY && i < kids.pArray->length; ++i)
            ids.push_back(kids.pArray->pItems[i].val);
        FreeValue(&kids);
        return ids;
    };
    g_OnFire = [&](double tag) {
        if (tag == 2) { // b: removes a (before it) and c (after it), and itself while it runs
            Call("time_source_destroy", {Num(a)});
            Call("time_source_destroy", {Num(c), Bool(1)});
            Call("time_source_destroy", {Num(b)});
            listed.push_back(children());
        }
        if (tag == 4) listed.push_back(children()); // d: after b has gone
    };
    Frame(1);
    std::vector<double> tags;
    for (const Fired& f : g_Fired)
        tags.push_back(f.firstArg);
    // The call_later source's root is walked first; c, removed before its turn, never fires.
    EXPECT_EQ(tags, (std::vector<double>{0, 1, 2, 4}));
    EXPECT_EQ(listed, (std::vector<std::vector<double>>{{(double)b, (double)d}, {(double)d}}));
    EXPECT_EQ(children(), (std::vector<double>{(double)d}));
    for (int32_t s : {a, b, c})
        EXPECT_EQ(Get("time_source_exists", s), 0) << s;
    g_OnFire = nullptr;
    g_Fired.clear();
    Frame(1);
    ASSERT_EQ(g_Fired.size(), 2u);
    EXPECT_EQ(g_Fired[1].firstArg, 4);
    Call("call_cancel", {later});
}

// A callback whose exception leaves the frame's pass (a script's throw goes up as a C++ exception)
// after removing a sibling: the tree lists no gap afterwards, and later frames and removals work on it.
TEST_F(TimeSourceTest, ACallbackThatThrowsLeavesTheTreeWhole) {
    auto make = [&](double tag) {
        RValue r =
            Call("time_source_create", {Num(1), Num(1), Num(TS_UNITS_FRAMES), cb, Arr({Num(tag)}), Num(-1)});
        Call("time_source_start", {r});
        return RefValueIndex(&r);
    };
    const int32_t a = make(1), b = make(2), c = make(3);
    g_OnFire = [&](double tag) {
        if (tag != 2) return;
        Call("time_source_destroy", {Num(a)});
        throw std::runtime_error("thrown by the callback");
    };
    EXPECT_THROW(Frame(1), std::runtime_error);
    g_OnFire = nullptr;
    RValue kids = Call("time_source_get_children", {Num(1)});
    ASSERT_EQ(kids.Kind(), (uint32_t)KIND_ARRAY);
    ASSERT_EQ(kids.pArray->length, 2);
    EXPECT_EQ(kids.pArray->pItems[0].val, b);
    EXPECT_EQ(kids.pArray->pItems[1].val, c);
    FreeValue(&kids);
    g_Fired.clear();
    Frame(1);
    EXPECT_EQ(g_Fired.size(), 2u);
    Call("time_source_destroy", {Num(c)}); // outside a pass: gone at once
    kids = Call("time_source_get_children", {Num(1)});
    ASSERT_EQ(kids.Kind(), (uint32_t)KIND_ARRAY);
    EXPECT_EQ(kids.pArray->length, 1);
    FreeValue(&kids);
}

} // namespace
