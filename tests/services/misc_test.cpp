// Runtime control and debug output (game speed, collector switches and statistics, debug text, the
// developer overlay and debug_event), the device and focus builtins, and the clipboard through SDL.
#include <SDL2/SDL.h>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/Timing.h"
#include "SDL/Graphics_WindowM.h"
#include "services_support.h"

namespace services_misc_test {
using namespace services_test;

// Calls the runtime, debug, device and clipboard builtins by name, then checks the result, the
// script output, the debug console text or the engine globals they switch. Those globals outlive a
// single test, so several tests save the ones they change and put them back at the end. TearDown
// sets the frame rate to 0 so that no speed carries over to the next test. Struct results are
// checked by looking up their members by name, and the clipboard test also swaps the table of
// platform hooks.
class RuntimeControl : public ::testing::Test {
  protected:
    void SetUp() override { EnsureRegistered(); }
    void TearDown() override { g_FrameRateTimer.SetFrameRate(0); }
};

TEST_F(RuntimeControl, GameSpeed) {
    // The steps run in order on one shared timer, so the speed expected after a refused step is
    // the one left by the step before it.
    struct Step {
        double speed, type;
        double fps; // game_get_speed(0) afterwards
        bool error;
    };
    // Type 0 is frames per second and type 1 is microseconds per frame: 20000 gives 1000000 /
    // 20000 = 50. The refused -1 and the unknown type 7 both leave that 50 in place, and 0
    // microseconds reads back as 0.
    const Step steps[] = {
        {60, 0, 60, false}, {20000, 1, 50, false}, {-1, 0, 50, true}, {30, 7, 50, false},
        {0, 1, 0, false},   {144, 0, 144, false},  {0, 0, 0, false},
    };
    for (const Step& s : steps) {
        Call set("game_set_speed", {Num(s.speed), Num(s.type)});
        EXPECT_EQ(set.Raised(), s.error) << s.speed << "," << s.type << set.out;
        EXPECT_EQ(Call("game_get_speed", {Num(0)}).Number(), s.fps) << s.speed << "," << s.type;
    }
    Call("game_set_speed", {Num(60), Num(0)});
    // The same speed read as microseconds per frame: 1000000 / 60 is about 16666.667, hence the
    // tolerance.
    EXPECT_NEAR(Call("game_get_speed", {Num(1)}).Number(), 16666.666666, 1e-3);
    EXPECT_NE(Call("game_set_speed", {Num(-1), Num(0)}).out.find("game time can't run backwards"),
              std::string::npos);
}

TEST_F(RuntimeControl, CollectorSwitchesAndStatistics) {
    bool savedActive = g_GCActive;
    int64_t savedBudget = g_GCTargetFrameTime;
    // A negative budget is stored as 0, and it reads back as a 64-bit integer rather than a real.
    Call("gc_target_frame_time", {Num(-5)});
    Call budget("gc_get_target_frame_time", {});
    EXPECT_EQ(budget.result.Kind(), KIND_INT64);
    EXPECT_EQ(budget.result.v64, 0);
    Call("gc_target_frame_time", {Num(250)});
    EXPECT_EQ(g_GCTargetFrameTime, 250);
    Call("gc_enable", {Num(0)});
    EXPECT_EQ(Call("gc_is_enabled", {}).Number(), 0);
    Call("gc_enable", {Num(1)});
    EXPECT_EQ(Call("gc_is_enabled", {}).Number(), 1);
    Call("gc_collect", {});
    // The call leaves its request in g_GCForce; the flag is cleared by hand below so that it does
    // not stay set for later tests.
    EXPECT_TRUE(g_GCForce);
    g_GCForce = false;
    Call stats("gc_get_stats", {});
    // Fatal on purpose, because the lines below read pObj, which means something only for a
    // struct.
    ASSERT_EQ(stats.result.Kind(), KIND_STRUCT);
    for (const char* m : {"objects_touched", "objects_collected", "traversal_time", "collection_time",
                          "gc_frame", "generation_collected", "num_generations", "num_objects_in_generation"})
        EXPECT_NE(FindStructMemberRef(stats.result.pObj, m), nullptr) << m;
    EXPECT_EQ(FindStructMemberRef(stats.result.pObj, "num_generations")->val, 5);
    RValue* perGeneration = FindStructMemberRef(stats.result.pObj, "num_objects_in_generation");
    ASSERT_EQ(perGeneration->Kind(), KIND_ARRAY);
    EXPECT_EQ(perGeneration->pArray->Length(), 5);
    // Adds up the objects of all five generations, so the check holds whichever generation the
    // struct is counted in.
    double live = 0;
    for (int32_t i = 0; i < 5; ++i)
        live += perGeneration->pArray->Item(i)->val;
    EXPECT_GE(live, 1) << "the statistics struct itself is a live collected object";
    g_GCActive = savedActive;
    g_GCTargetFrameTime = savedBudget;
}

TEST_F(RuntimeControl, DebugText) {
    Values v;
    struct Case {
        std::vector<RValue> args;
        std::string line;
    };
    // A placeholder with no matching argument stays as written: with the single argument "a", {1}
    // is kept and {0} becomes a. A fractional real prints with two decimals and a whole one with
    // none.
    const Case cases[] = {
        {{v.Str("{0} + {1}"), Num(2), Num(3)}, "2 + 3\n"}, {{Num(1.5)}, "1.50\n"},    {{Num(7)}, "7\n"},
        {{v.Str("{1}{0}"), v.Str("a")}, "{1}a\n"},         {{v.Str("{0}")}, "{0}\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call("show_debug_message", c.args).out, c.line);
    // The y in the middle would show a stretch that was moved or replaced, which a run of equal
    // letters would hide.
    std::string long3000(3000, 'x');
    long3000[1500] = 'y';
    EXPECT_EQ(Call("show_debug_message", {v.Str(long3000)}).out, long3000 + "\n");
    EXPECT_EQ(Call("show_debug_message", {v.Str(std::string(1024, 'z'))}).out, std::string(1024, 'z') + "\n");

    RValue array{};
    array.kind = KIND_ARRAY;
    array.pArray = NewArrayRecord();
    RValue b = v.Str("b");
    // Element 1 is set before element 0, so the array has to grow past a slot that is still empty.
    SetArrayElement(&array, &b, nullptr, 1);
    RValue five = Num(5);
    SetArrayElement(&array, &five, nullptr, 0);
    // The array's elements fill the placeholders by index: {0} takes 5 and {1} takes b.
    EXPECT_EQ(Call("show_debug_message_ext", {v.Str("{0}-{1}"), array}).out, "5-b\n");
    Call notString("show_debug_message_ext", {Num(1), array});
    EXPECT_NE(notString.out.find("string_build_ext :: argument 0 is not a string"), std::string::npos);
    Call notArray("show_debug_message_ext", {v.Str("{0}"), Num(1)});
    EXPECT_NE(notArray.out.find("string_build_ext :: argument 1 is not an array"), std::string::npos);
    // With no arguments the only demand is that the text of the earlier call does not show up
    // again.
    EXPECT_EQ(Call("show_debug_message_ext", {}).out.find("5-b"), std::string::npos);
    // This array was built by hand rather than through Values, so the test gives it up itself.
    FreeValue(&array);
}

TEST_F(RuntimeControl, DeveloperOverlaySwitches) {
    uint32_t saved = g_RunnerOptions.overlayFlags;
    // Starting from zero lets the checks below compare whole flag words instead of single bits.
    g_RunnerOptions.overlayFlags = 0;
    g_DebugOverlayCollapsed = 0;
    RValue undef{};
    undef.kind = KIND_UNDEFINED;
    Call("show_debug_overlay", {Num(1)});
    EXPECT_EQ(Call("is_debug_overlay_open", {}).Number(), 1);
    // Opening sets two bits: 0x40000000, which closing clears again, and 0x2, which stays set.
    EXPECT_EQ(g_RunnerOptions.overlayFlags, 0x40000002u);
    EXPECT_EQ(g_DebugOverlayCollapsed, 0x40000002u);
    // The scale and alpha are limited from above: 10 becomes 4 and 2 becomes 1.
    Call("show_debug_overlay", {Num(1), Num(0), Num(10), Num(2)});
    EXPECT_EQ(g_DebugOverlayCollapsed & 0x2u, 0u) << "the frame-time window expanded";
    EXPECT_EQ(g_DebugOverlayScale, 4.0f);
    EXPECT_EQ(g_DebugOverlayAlpha, 1.0f);
    // The lower limits: a scale of 0.1 becomes 0.5 and an alpha of -3 becomes 0.
    Call("show_debug_overlay", {Num(1), undef, Num(0.1), Num(-3)});
    EXPECT_EQ(g_DebugOverlayScale, 0.5f);
    EXPECT_EQ(g_DebugOverlayAlpha, 0.0f);
    // Not-a-number compares false with every limit, so ordinary values cannot stand in for this
    // case. Both settings must read the same as after the call before.
    Call("show_debug_overlay", {Num(1), undef, Num(NAN), Num(NAN)});
    EXPECT_EQ(g_DebugOverlayScale, 0.5f) << "not a number: the scale stays";
    EXPECT_EQ(g_DebugOverlayAlpha, 0.0f);
    Call("show_debug_overlay", {Num(0)});
    EXPECT_EQ(Call("is_debug_overlay_open", {}).Number(), 0);
    EXPECT_EQ(g_RunnerOptions.overlayFlags, 0x2u) << "the windows' own bits stay";
    // The log window counts as an open overlay too, so is_debug_overlay_open follows this switch
    // as well.
    Call("show_debug_log", {Num(1)});
    EXPECT_EQ(Call("is_debug_overlay_open", {}).Number(), 1);
    Call("show_debug_log", {Num(0)});
    EXPECT_EQ(Call("is_debug_overlay_open", {}).Number(), 0);
    g_RunnerOptions.overlayFlags = saved;
}

TEST_F(RuntimeControl, DebugEventCommands) {
    Values v;
    bool savedBadRefs = g_VMBadRefsIgnore, savedThread = g_GCMultithread;
    // Records a failure when the result is not a struct and then returns null, so pObj is never
    // read from another kind of value.
    auto members = [](const Call& c) {
        EXPECT_EQ(c.result.Kind(), KIND_STRUCT);
        return c.result.Kind() == KIND_STRUCT ? c.result.pObj : nullptr;
    };
    {
        // The second argument 1 keeps the command quiet; the next block leaves it out and gets the
        // same kind of counts as text on the debug console.
        Call c("debug_event", {v.Str("ResourceCounts"), Num(1)});
        ZPObjectBase* s = members(c);
        for (const char* m :
             {"listCount", "mapMaxIndex", "stackArrayAllocatedSize", "mpGridCount", "bufferCount",
              "surfaceCount", "partTypeArrayAllocatedSize", "timeSourceCount", "timelineCount"})
            EXPECT_NE(FindStructMemberRef(s, m), nullptr) << m;
        EXPECT_EQ(c.out + c.debug, "") << "silent";
    }
    {
        Call c("debug_event", {v.Str("ResourceCounts")});
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(c.debug.rfind("Resource Counts\nDS Lists: ", 0), 0u) << c.debug;
    }
    // Every command, acted on or not, leaves its text as a marker for the debugger's tool.
    for (const char* cmd : {"ResourceCounts", "GetUsedMem", "NoSuchCommand"}) {
        // The count may already be above zero from earlier calls, so only its growth by one is
        // checked.
        const int32_t markers = Debug_MarkerCount();
        Call("debug_event", {v.Str(cmd), Num(1)});
        EXPECT_EQ(Debug_MarkerCount(), markers + 1) << cmd;
    }
    {
        Call c("debug_event", {v.Str("DumpMem"), Num(1)});
        EXPECT_NE(FindStructMemberRef(members(c), "peakUsage"), nullptr) << "6 characters compared";
    }
    {
        Call c("debug_event", {v.Str("GetUsedMem")});
        RValue* used = FindStructMemberRef(members(c), "usedMem");
        ASSERT_NE(used, nullptr);
        // The amount is read from v64, so the member has to hold an integer and not a real.
        EXPECT_GT(used->v64, 0);
    }
    {
        Call c("debug_event", {v.Str("NoSuchCommand")});
        RValue* m = FindStructMemberRef(members(c), "listCount");
        // An absent member may show up as a null pointer, an unset value or undefined, and each of
        // these is accepted.
        EXPECT_TRUE(m == nullptr || m->Kind() == KIND_UNSET || m->Kind() == KIND_UNDEFINED)
            << "an empty struct";
        EXPECT_EQ(c.out + c.debug, "");
    }
    // Ending the process or trapping on later errors is logged and ignored: the test goes on.
    for (const char* cmd : {"CrashNow", "BreakOnError"}) {
        Call c("debug_event", {v.Str(cmd)});
        EXPECT_NE(c.debug.find("is ignored"), std::string::npos) << cmd;
        EXPECT_EQ(c.result.Kind(), KIND_STRUCT);
    }
    struct Switch {
        const char* command;
        bool* flag;
        bool want;
    };
    // Rows come in pairs on the same flag, the second undoing the first, so their order matters.
    // The trace and output flags end up off; the other two are restored from the saved values
    // below.
    const Switch switches[] = {
        {"VMBadRefsIgnore", &g_VMBadRefsIgnore, true}, {"VMBadRefsCrash", &g_VMBadRefsIgnore, false},
        {"MultithreadGCOff", &g_GCMultithread, false}, {"MultithreadGCOn", &g_GCMultithread, true},
        {"VMTraceOn", &g_VMTraceRequested, true},      {"VMTraceOff", &g_VMTraceRequested, false},
        {"OutputDebugOn", &g_OutputDebugString, true}, {"OutputDebugOff", &g_OutputDebugString, false},
    };
    for (const Switch& s : switches) {
        Call("debug_event", {v.Str(s.command)});
        EXPECT_EQ(*s.flag, s.want) << s.command;
    }
    g_VMBadRefsIgnore = savedBadRefs;
    g_GCMultithread = savedThread;
}

TEST_F(RuntimeControl, AlarmsNeedAnInstance) {
    EXPECT_EQ(Call("alarm_get", {Num(0)}).Number(), -1) << "no instance as self";
    // Setting an alarm without an instance does nothing visible and raises no script error.
    EXPECT_FALSE(Call("alarm_set", {Num(0), Num(5)}).Raised());
}

TEST_F(RuntimeControl, DeviceAndTime) {
    // Reading the clock before and after brackets the builtin's value, which shows that get_timer
    // counts microseconds on the same clock.
    int64_t before = GetTimeMicros();
    double timer = Call("get_timer", {}).Number();
    EXPECT_GE(timer, static_cast<double>(before));
    EXPECT_LE(timer, static_cast<double>(GetTimeMicros()));
    EXPECT_EQ(Call("window_has_focus", {}).Number(), 0) << "no window";
    Call pos("application_get_position", {});
    ASSERT_EQ(pos.result.Kind(), KIND_ARRAY);
    EXPECT_EQ(pos.result.pArray->Length(), 4);
    Call handle("window_handle", {});
    // The handle keeps its pointer kind even though there is no window.
    EXPECT_EQ(handle.result.Kind(), KIND_PTR);
}

// The clipboard through SDL's own, with the offscreen video driver.
TEST_F(RuntimeControl, ClipboardRoundTrip) {
    // The last argument 0 keeps a video driver that is already chosen in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    PlatformServiceHooks saved = g_PlatformServiceHooks;
    InstallPlatformServices();
    Values v;
    // The text mixes UTF-8 sequences of two, four and three bytes with plain letters, so a
    // conversion that handles only short sequences would show.
    const std::string text = "w\xC3\xB6rm \xF0\x9F\x90\x9B and \xE6\xBC\xA2";
    Call("clipboard_set_text", {v.Str(text)});
    EXPECT_EQ(Call("clipboard_has_text", {}).Number(), 1);
    EXPECT_EQ(Call("clipboard_get_text", {}).Text(), text);
    // Storing empty text counts as having no text.
    Call("clipboard_set_text", {v.Str("")});
    EXPECT_EQ(Call("clipboard_has_text", {}).Number(), 0);
    EXPECT_EQ(Call("clipboard_get_text", {}).Text(), "");
    // With every hook empty the builtins have to answer by themselves: empty text and 0.
    g_PlatformServiceHooks = {};
    EXPECT_EQ(Call("clipboard_get_text", {}).Text(), "") << "no clipboard";
    EXPECT_EQ(Call("clipboard_has_text", {}).Number(), 0);
    // Takes out the hooks installed above, since SDL's clipboard needs the video subsystem that is
    // shut down next.
    g_PlatformServiceHooks = saved;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace services_misc_test
