// The debug loop with a fake debugger: stepping into, over and out of a call between two units with
// line maps, pause requests, patched breakpoints (with and without a condition), keep-alive during a
// long loop, and watch expressions evaluated while paused.
#include <functional>
#include "Files/Code/VM_Debug.h"
#include "Files/Code/Code_GC.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Remote.h"
#include "kilndbg/DebugClient.h"
#include "Platform/Timing.h"
#include "support/child_test.h"
#include "vm/vm_fixture.h"

namespace vm_debug_test {

// main(): a = 1; helper(a); b = 3; return b + a.   helper(v): x = v + 10; return x.
const char* kProgram = R"(
.code main
    push.i 1
    conv.i.v
    pop.v.v local.a
    push.l a
    call helper 1
    popz.v
    push.i 3
    conv.i.v
    pop.v.v local.b
    push.l b
    push.l a
    add.v.v
    ret.v
.code helper args=1
    push.v arg.0
    push.i 10
    add.i.v
    pop.v.v local.x
    push.l x
    ret.v
)";
// Instructions per source line of each unit, and the unit's text (each line three characters).
const std::vector<int> kMainLines = {3, 3, 3, 4};
const std::vector<int> kHelperLines = {4, 2};
const char* kMainText = "m1\nm2\nm3\nm4\n";
const char* kHelperText = "h1\nh2\n";

class FakeDebugger : public DebuggerHooks {
  public:
    std::vector<std::string> stops;    // "unit:line" of each pause
    std::vector<int> actions;          // step mode to resume with at each pause (-1: run on)
    std::function<void()> whilePaused; // runs inside each pause
    int frameUpdates = 0;
    double condition = 1.0;
    bool conditionFails = false;

    void FrameUpdate() override { ++frameUpdates; }
    void PausedLoop() override {
        const CCode* code = nullptr;
        int32_t line = -1, depth = 0;
        ASSERT_TRUE(VM_DebugPosition(&code, &line, &depth));
        stops.push_back(std::string(code->m_name) + ":" + std::to_string(line));
        if (whilePaused) whilePaused();
        size_t n = stops.size() - 1;
        int action = n < actions.size() ? actions[n] : -1;
        if (action >= 0) {
            g_DebuggerState.stepMode = action;
            g_DebuggerState.stepCode = code;
            g_DebuggerState.stepLine = line;
            g_DebuggerState.stepDepth = depth;
        }
    }
    double EvaluateExpression(const uint8_t*, int32_t) override {
        if (conditionFails) g_ErrorRaised = 1;
        return condition;
    }
};

class DebugLoopTest : public VMTest {
  protected:
    FakeDebugger debugger;
    std::vector<std::vector<int32_t>> maps;

    void SetUp() override {
        VMTest::SetUp();
        g_DebuggerState = DebuggerState{};
        Debug_SetHooks(&debugger);
        Debug_Connected = true;
    }
    void TearDown() override {
        Debug_Connected = false;
        Debug_SetHooks(nullptr);
        g_DebuggerState = DebuggerState{};
        VM_ClearBreakpoints();
        for (const kiln::AsmUnit& u : program.units) {
            CCode* code = Unit(u.name);
            if (code && code->m_lineMap) {
                code->m_lineMap->instructions = nullptr; // the test's vectors own the pairs
                delete code->m_lineMap;
                code->m_lineMap = nullptr;
            }
        }
        VMTest::TearDown();
    }

    // Pairs {code offset, text position} for a unit whose lines hold the given instruction counts.
    void AttachLines(const std::string& unit, const std::vector<int>& lines, const char* text) {
        const kiln::AsmUnit* u = nullptr;
        for (const kiln::AsmUnit& x : program.units)
            if (x.name == unit) u = &x;
        ASSERT_NE(u, nullptr);
        std::vector<int32_t> pairs;
        size_t word = 0;
        for (size_t line = 0; line < lines.size(); ++line) {
            pairs.push_back(static_cast<int32_t>(word * 4));
            pairs.push_back(static_cast<int32_t>(line * 3));
            for (int k = 0; k < lines[line]; ++k)
                word += static_cast<size_t>(VM_InstructionLength(u->words[word])) / 4;
        }
        maps.push_back(pairs);
        CCode* code = Unit(unit);
        code->m_lineMap = new VMBuffer();
        code->m_lineMap->instructions = reinterpret_cast<uint8_t*>(maps.back().data());
        code->m_lineMap->length = static_cast<int32_t>(maps.back().size() * 4);
        code->m_sourceText = text;
    }
    void LoadProgram() {
        maps.reserve(4);
        Load(kProgram);
        AttachLines("main", kMainLines, kMainText);
        AttachLines("helper", kHelperLines, kHelperText);
    }
    // Byte offset of the first instruction of a line (1-based) of a unit.
    int32_t LineOffset(const std::string& unit, int line) {
        const std::vector<int32_t>& pairs = unit == "main" ? maps[0] : maps[1];
        return pairs[static_cast<size_t>(line - 1) * 2];
    }
    // Assembles a watch expression against the same variable and function registries.
    static std::vector<uint32_t> Watch(const std::string& body) {
        kiln::AsmProgram p;
        std::string error;
        EXPECT_TRUE(kiln::Assemble(".code watch\n" + body, p, error)) << error;
        p.Link([](const std::string& n, int32_t) { return Variable_FindOrAdd(n.c_str()); },
               [](const std::string& n) {
                   int32_t i = -1;
                   FindFunctionIndex(n.c_str(), &i);
                   return i;
               },
               [](const std::string&) { return 0; });
        return p.units.empty() ? std::vector<uint32_t>{} : p.units[0].words;
    }
    static bool Evaluate(const std::vector<uint32_t>& words, RValue* out) {
        return VM_EvaluateWatch(reinterpret_cast<const uint8_t*>(words.data()),
                                static_cast<int32_t>(words.size() * 4), out);
    }
    double RunMain() {
        RValue r = Run("main");
        double d = r.Kind() == KIND_NUMBER ? r.val : NAN;
        FreeValue(&r);
        return d;
    }
};

struct StepCase {
    const char* name;
    std::vector<int> actions;
    std::vector<std::string> stops;
};

class StepTest : public DebugLoopTest, public ::testing::WithParamInterface<StepCase> {};

// A pause requested before the run stops at the first instruction; each step then stops where its mode
// says, and the program still computes its result.
TEST_P(StepTest, StopsOnTheRightLines) {
    LoadProgram();
    g_DebuggerState.pauseRequested = true;
    debugger.actions = GetParam().actions;
    EXPECT_EQ(RunMain(), 4);
    EXPECT_EQ(debugger.stops, GetParam().stops);
    EXPECT_FALSE(g_DebuggerState.pauseRequested);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
}

const StepCase kSteps[] = {
    {"Into",
     {0, 0, 0, 0, 0, 0, 0},
     {"main:1", "main:2", "helper:1", "helper:2", "main:2", "main:3", "main:4"}},
    {"Over", {1, 1, 1, 1}, {"main:1", "main:2", "main:3", "main:4"}},
    {"OutOfTheCallee", {0, 0, 2, 2}, {"main:1", "main:2", "helper:1", "main:2"}},
    {"RunOnAfterThePause", {-1}, {"main:1"}},
};

INSTANTIATE_TEST_SUITE_P(VM, StepTest, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugLoopTest, PatchedBreakpointPausesThenRunsTheCoveredInstruction) {
    LoadProgram();
    uint8_t* word = Unit("helper")->m_code->instructions + LineOffset("helper", 2);
    uint32_t original;
    memcpy(&original, word, 4);
    VM_SetBreakpoint(word, 0, nullptr);
    VM_InstallBreakpoints();
    // While paused: a watch over the paused frame's local, a global, and a failing expression.
    double watchedLocal = NAN, watchedGlobal = NAN;
    bool failedOk = true;
    debugger.whilePaused = [&] {
        RValue v = Undef();
        if (Evaluate(Watch("push.l x\nret.v"), &v) && v.Kind() == KIND_NUMBER) watchedLocal = v.val;
        FreeValue(&v);
        if (Evaluate(Watch("push.v global.gw\nret.v"), &v) && v.Kind() == KIND_NUMBER) watchedGlobal = v.val;
        FreeValue(&v);
        failedOk = Evaluate(Watch("push.l nosuchlocal\nret.v"), &v);
        FreeValue(&v);
    };
    RValue g = Num(2.5);
    SetGlobalVariable(Variable_FindOrAdd("gw"), WholeValueIndex, &g);
    EXPECT_EQ(RunMain(), 4);
    EXPECT_EQ(debugger.stops, std::vector<std::string>{"helper:2"});
    EXPECT_EQ(watchedLocal, 11);
    EXPECT_EQ(watchedGlobal, 2.5);
    EXPECT_FALSE(failedOk);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_TRUE(errors.Empty()) << errors.Text();
    // Installed again after the break; lifting restores the instruction.
    uint32_t now;
    memcpy(&now, word, 4);
    EXPECT_EQ(now, VM_BREAK_WORD);
    VM_LiftBreakpoints();
    memcpy(&now, word, 4);
    EXPECT_EQ(now, original);
}

TEST_F(DebugLoopTest, ConditionalBreakpointPausesOnlyOnATrueCondition) {
    LoadProgram();
    uint8_t* word = Unit("helper")->m_code->instructions;
    static const uint8_t kCondition[4] = {1, 2, 3, 4};
    VM_SetBreakpoint(word, sizeof kCondition, kCondition);
    VM_InstallBreakpoints();
    struct {
        double value;
        bool fails;
        size_t stops;
    } cases[] = {{0.0, false, 0}, {0.4, false, 0}, {1.0, true, 0}, {0.6, false, 1}};
    for (const auto& c : cases) {
        debugger.stops.clear();
        debugger.condition = c.value;
        debugger.conditionFails = c.fails;
        EXPECT_EQ(RunMain(), 4) << c.value;
        EXPECT_EQ(debugger.stops.size(), c.stops) << c.value << " fails " << c.fails;
    }
}

TEST_F(DebugLoopTest, BreakpointTableHoldsAtMost255AndIgnoresRepeats) {
    static uint32_t words[300];
    for (uint32_t& w : words)
        w = 0x84000001u; // push.i 1
    static const uint8_t kCondition[1] = {7};
    VM_SetBreakpoint(reinterpret_cast<uint8_t*>(&words[0]), 0, nullptr);
    VM_SetBreakpoint(reinterpret_cast<uint8_t*>(&words[0]), 1, kCondition); // already entered
    EXPECT_EQ(g_VMBreakpoints[0].condition, nullptr);
    for (int i = 1; i < 300; ++i)
        VM_SetBreakpoint(reinterpret_cast<uint8_t*>(&words[i]), 0, nullptr);
    EXPECT_EQ(g_VMBreakpoints[254].address, reinterpret_cast<uintptr_t>(&words[254]));
    EXPECT_EQ(g_VMBreakpoints[255].address, VM_NO_BREAKPOINT);
    VM_InstallBreakpoints();
    EXPECT_EQ(words[254], VM_BREAK_WORD);
    EXPECT_EQ(words[255], 0x84000001u);
    VM_LiftBreakpoints();
    EXPECT_EQ(words[0], 0x84000001u);
    VM_ForgetBreakpoint(reinterpret_cast<uint8_t*>(&words[3]));
    EXPECT_EQ(g_VMBreakpoints[3].address, VM_NO_BREAKPOINT);
    VM_ClearBreakpoints();
}

// A unit's bytecode that goes away (a timeline moment cleared while the game runs, say) takes its
// breakpoints with it: arming the table afterwards patches only the words still there.
TEST_F(DebugLoopTest, BreakpointsInBytecodeThatGoesAwayAreForgotten) {
    static uint32_t outside[2] = {0x84000001u, 0x84000001u};
    const uint32_t words[3] = {0x84000001u, 0x84000002u, 0x84000003u};
    for (bool owned : {true, false}) {
        auto* buffer = new VMBuffer;
        if (owned)
            buffer->CopyFrom(words, sizeof words);
        else
            buffer->Borrow(reinterpret_cast<const uint8_t*>(words), sizeof words);
        VM_SetBreakpoint(reinterpret_cast<uint8_t*>(&outside[0]), 0, nullptr);
        for (int i = 0; i < 3; ++i)
            VM_SetBreakpoint(buffer->instructions + 4 * i, 0, nullptr);
        VM_SetBreakpoint(reinterpret_cast<uint8_t*>(&outside[1]), 0, nullptr);
        const uint8_t* first = buffer->instructions;
        delete buffer;
        uint32_t saved = 0;
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(VM_BreakpointSavedWord(first + 4 * i, &saved)) << owned << " " << i;
        for (uint32_t& w : outside)
            EXPECT_TRUE(VM_BreakpointSavedWord(reinterpret_cast<uint8_t*>(&w), &saved)) << owned;
        VM_InstallBreakpoints();
        EXPECT_EQ(outside[0], VM_BREAK_WORD);
        EXPECT_EQ(outside[1], VM_BREAK_WORD);
        VM_LiftBreakpoints();
        EXPECT_EQ(outside[1], 0x84000001u);
        VM_ClearBreakpoints();
    }
}

TEST_F(DebugLoopTest, KeepAliveUpdatesTheLinkDuringALongLoop) {
    Load(R"(
.code main
    push.i 0
    conv.i.v
    pop.v.v local.i
top: push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    push.l i
    push:i 30000
    set.i.v lt
    bt top
    push.l i
    ret.v
)");
    ManualClock clock;
    SetClockSource(&clock);
    clock.Advance(1000000);
    struct {
        bool keepAlive;
        int64_t lastUpdate;
        int updates;
    } cases[] = {{true, 0, 1}, {true, 600000, 0}, {false, 0, 0}};
    for (const auto& c : cases) {
        debugger.frameUpdates = 0;
        g_DebuggerState.keepAlive = c.keepAlive;
        g_DebuggerState.lastFrameUpdateMicros = c.lastUpdate;
        EXPECT_EQ(RunMain(), 30000);
        // The clock stands still: the first check updates the link and records the time, so later
        // checks find it fresh.
        EXPECT_EQ(debugger.frameUpdates, c.updates) << c.keepAlive << " " << c.lastUpdate;
    }
    SetClockSource(nullptr);
}

TEST_F(DebugLoopTest, WatchWithoutARunningContextIsQuietOnErrors) {
    Load(".code main\npush.i 0\nconv.i.v\nret.v\n");
    RValue g = Num(6);
    SetGlobalVariable(Variable_FindOrAdd("gw2"), WholeValueIndex, &g);
    RValue v = Undef();
    EXPECT_TRUE(Evaluate(Watch("push.v global.gw2\npush.i 7\nmul.i.v\nret.v"), &v));
    ASSERT_EQ(v.Kind(), KIND_NUMBER);
    EXPECT_EQ(v.val, 42);
    EXPECT_FALSE(Evaluate(Watch("push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v"), &v));
    EXPECT_EQ(v.Kind(), KIND_UNDEFINED);
    EXPECT_EQ(g_ExitCount, 0);
    EXPECT_TRUE(errors.Empty()) << errors.Text();
}

// A watch runs at most its instruction budget: one that loops for good, or needs more than it has, ends
// with an error after exactly that many; one within it runs to its value. Nothing is left counting.
TEST_F(DebugLoopTest, WatchesEndAtTheirInstructionBudget) {
    Load(".code main\npush.i 0\nconv.i.v\nret.v\n");
    // Three instructions and the end they return to: four steps.
    const struct {
        const char* body;
        int64_t limit;
        bool ok;
        int64_t used;
    } cases[] = {
        {"push.i 5\nconv.i.v\nret.v", 4, true, 4},
        {"push.i 5\nconv.i.v\nret.v", 100, true, 4},
        {"push.i 5\nconv.i.v\nret.v", 3, false, 3},
        {"top: b top\npush.i 1\nconv.i.v\nret.v", 1000, false, 1000},
        {"top: b top\npush.i 1\nconv.i.v\nret.v", 0, false, 0},
    };
    for (const auto& c : cases) {
        RValue v = Undef();
        int64_t used = -1;
        const std::vector<uint32_t> words = Watch(c.body);
        EXPECT_EQ(VM_EvaluateWatch(reinterpret_cast<const uint8_t*>(words.data()),
                                   static_cast<int32_t>(words.size() * 4), &v, c.limit, &used),
                  c.ok)
            << c.body << " " << c.limit;
        EXPECT_EQ(used, c.used) << c.body << " " << c.limit;
        EXPECT_EQ(g_VMWatchStepsLeft, -1);
        if (c.ok) {
            EXPECT_EQ(v.val, 5);
        }
        FreeValue(&v);
    }
    EXPECT_EQ(g_ExitCount, 0);
    EXPECT_TRUE(errors.Empty()) << errors.Text();
}

// The remote debugger reads a struct or an array by address (commands 8 and 12) only while the object
// it sent lives: once the game drops them and a collection frees them, the addresses are stale; a
// struct's address asked as an array, or the reverse, is never read either.
class DebuggerAddressTest : public VMTest {
  protected:
    static debug_client::Reply Ask(debug_client::Request& q) {
        std::vector<uint8_t> reply;
        const std::vector<uint8_t>& packet = q.Finish();
        ProcessDebugPacket(packet.data(), static_cast<uint32_t>(packet.size()), &reply);
        debug_client::Reply r(reply);
        r.pos = 12; // past the magic, the length and the command
        return r;
    }
    // The reply's first entry: command 8's valid flag, or command 12's length.
    static uint32_t Read(uint32_t command, uint64_t address) {
        debug_client::Request q(command);
        q.U32(1).U64(address);
        if (command == 12) q.U32(0);
        debug_client::Reply r = Ask(q);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U64(), address);
        return r.U32();
    }
};

TEST_F(DebuggerAddressTest, CollectedStructsAndArraysAreStaleAddresses) {
    // Full collections here free what this fixture never roots (the struct prototypes among them):
    // the test runs in a process of its own so that no later test of the process meets them.
    if (!test_support::InChildTest("KILN_VM_DEBUG_GC_CHILD")) return;
    Load(R"(
.code make
    call @@NewKWLObject@@ 0
    pop.v.v global.dbg_s
    push.i 5
    conv.i.v
    push.i 5
    conv.i.v
    push.i 5
    conv.i.v
    call @@NewKWLArray@@ 3
    pop.v.v global.dbg_a
    push.i 0
    conv.i.v
    ret.v
.code drop
    push.i 0
    conv.i.v
    pop.v.v global.dbg_s
    push.i 0
    conv.i.v
    pop.v.v global.dbg_a
    push.i 0
    conv.i.v
    ret.v
)");
    RValue r = Run("make");
    FreeValue(&r);
    EXPECT_EQ(Read(8, 0x1000), 0u) << "nothing sent yet";
    debug_client::Request state(11);
    state.U32(8); // the globals
    debug_client::Reply st = Ask(state);
    EXPECT_EQ(st.U32(), 0u); // running
    uint64_t s = 0, a = 0;
    for (uint32_t n = st.U32(); st.ok && n > 0; --n) {
        std::string name = st.S32() == -1 ? st.Text() : "";
        debug_client::Reply::Value v = st.ReadValue();
        if (name == "dbg_s") s = v.address;
        if (name == "dbg_a") a = v.address;
    }
    ASSERT_NE(s, 0u);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(Read(8, s), 1u);
    EXPECT_EQ(Read(12, a), 3u);
    EXPECT_EQ(Read(8, a), 0u);
    EXPECT_EQ(Read(12, s), 0u);

    r = Run("drop");
    FreeValue(&r);
    const bool headless = g_GCHeadless;
    g_GCHeadless = false;
    GCCollectNow();
    GCCollectNow();
    g_GCHeadless = headless;
    EXPECT_EQ(Read(8, s), 0u) << "a collected struct was read";
    EXPECT_EQ(Read(12, a), 0u) << "a collected array was read";
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
}

} // namespace vm_debug_test
