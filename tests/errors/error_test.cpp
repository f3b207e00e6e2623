/*
 * Drives script error reporting from the raise call to its outcome, with the rest of the runner
 * replaced by hooks. The hooks read their answers from a World and record in it what they were
 * asked to do, so a test sets up World, raises an error and then inspects World, the collected log
 * and the last error record. An error can end in four ways here: suppressed to a flag, thrown as
 * an exception inside a try block, handed to a connected debugger, or logged and shown in a dialog
 * that may end the game. The error state is global, and ScriptError_Reset clears it between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

namespace {

// What the fake subsystems report and record.
struct World {
    int eventType = 0, eventNumber = 0, eventObject = 0, eventAction = 0;
    bool fragment = false;
    bool running = false;
    // Handed out by the codePosition hook only while running is true.
    ScriptErrorPosition pos = {};
    bool tryActive = false;
    bool debugger = false;
    // The dialog's answer: 0 stands for Ignore, 1 for Abort.
    int dialogAnswer = 0;
    std::vector<std::string> dialogTexts;
    // Parallel to dialogTexts: entry i tells whether dialog i offered Ignore.
    std::vector<bool> dialogIgnore;
    std::vector<std::string> debuggerTexts;
    int inputClears = 0;
    int gameEnds = 0;
};
// The hooks are lambdas without captures, so they reach the current test's World through this
// pointer. It is set only between SetUp and TearDown.
World* g_world = nullptr;

// The exception type thrown by the throwException hook. It copies the texts into strings, so a
// catch block can read them after the call that raised the error has been unwound.
struct Thrown {
    std::string message, longMessage, script;
    int line;
    std::vector<std::string> stack;
};

class ScriptErrors : public ::testing::Test {
  protected:
    void SetUp() override {
        g_world = &world;
        savedConsole = OutputConsole;
        // From here on, text sent to OutputConsole is collected in log, where tests can compare it
        // or check that it stayed empty.
        OutputConsole = &log;
        g_SuppressErrors = 0;
        g_ErrorRaised = 0;
        g_ErrorsAllFatal = false;
        g_ErrorDialogOff = false;
        ScriptError_Reset();
        // Clearing the whole table first leaves any hook not assigned below empty.
        g_ScriptErrorHooks = {};
        ScriptErrorHooks& h = g_ScriptErrorHooks;
        h.currentEvent = [](int* t, int* n, int* o, int* a) {
            *t = g_world->eventType;
            *n = g_world->eventNumber;
            *o = g_world->eventObject;
            *a = g_world->eventAction;
        };
        h.currentRoomName = [] { return "rm_cave"; };
        // Only object 5, and below only event 3/0 and timeline 2, have names of their own, so an
        // expected text with one of these names proves that the right index was passed.
        h.objectName = [](int i) { return i == 5 ? "obj_worm" : "<undefined>"; };
        h.eventName = [](int t, int n) { return t == 3 && n == 0 ? "Step Event" : "Other Event"; };
        h.timelineName = [](int i) { return i == 2 ? "tl_intro" : "<undefined>"; };
        h.shaderContext = [](bool* fragment, const char** name) {
            *fragment = g_world->fragment;
            *name = "sh_glow";
        };
        h.codePosition = [](ScriptErrorPosition* out) {
            // False means that no interpreter is running; out is then left untouched.
            if (!g_world->running) return false;
            *out = g_world->pos;
            return true;
        };
        h.tryActive = [] { return g_world->tryActive; };
        h.throwException = [](const ScriptErrorThrowInfo& info) {
            Thrown t{info.message, info.longMessage, info.script, info.line, {}};
            for (int i = 0; i < info.stackCount; ++i)
                t.stack.push_back(info.stack[i]);
            // Leaves RaiseScriptError by a C++ exception, so nothing after the hook call runs in
            // the code that raised the error.
            throw t;
        };
        h.showErrorDialog = [](const char* text, bool offerIgnore) {
            g_world->dialogTexts.push_back(text);
            g_world->dialogIgnore.push_back(offerIgnore);
            return g_world->dialogAnswer;
        };
        h.debuggerConnected = [] { return g_world->debugger; };
        h.debuggerShowError = [](const char* text) { g_world->debuggerTexts.push_back(text); };
        h.clearInput = [] { ++g_world->inputClears; };
        h.endGameAfterError = [] { ++g_world->gameEnds; };
    }
    void TearDown() override {
        // The hooks go before g_world does, because nearly all of them dereference it.
        g_ScriptErrorHooks = {};
        ScriptError_Reset();
        OutputConsole = savedConsole;
        g_world = nullptr;
    }
    std::string LastError() const { return g_LastErrorRecord ? g_LastErrorRecord->text : "<none>"; }

    World world;
    TErrStreamConsole log;
    tagIConsole* savedConsole = nullptr;
};

// One row of the header table: the event context, the interpreter state and the full text expected
// from them. The name becomes part of the test's name, so it must be unique and made of characters
// valid in an identifier.
struct HeaderCase {
    const char* name;
    int eventType, eventNumber, eventObject, eventAction;
    bool fragment;
    bool running, lineMap;
    const char* function;
    const char* frameName; // innermost script frame, or none
    const char* expected;
};

class ScriptErrorHeaders : public ScriptErrors, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ScriptErrorHeaders, LongTextByContext) {
    const HeaderCase& c = GetParam();
    world.eventType = c.eventType;
    world.eventNumber = c.eventNumber;
    world.eventObject = c.eventObject;
    world.eventAction = c.eventAction;
    world.fragment = c.fragment;
    world.running = c.running;
    world.pos = {"gml_unit", c.lineMap, 12, c.function, "x = y / 0;", nullptr, nullptr};
    ScriptFrame frame = {g_ScriptFrameTop, c.frameName, 4};
    ScriptFrame* saved = g_ScriptFrameTop;
    // Without a frame name the frame stack stays as it was, which is how a row tests the fallback
    // to the unit name.
    if (c.frameName != nullptr) g_ScriptFrameTop = &frame;
    g_ErrorDialogOff = true;
    RaiseScriptError("bad %s", "thing");
    // Popped before the checks, since frame lives on this function's stack and must not stay
    // linked after it returns.
    g_ScriptFrameTop = saved;
    EXPECT_EQ(LastError(), c.expected);
    // The log gets the same text as the record, with a prefix and one more line feed.
    EXPECT_EQ(std::string(log.Text()), std::string("ERROR!!! :: ") + c.expected + "\n");
}

// The event type picks the header: -2 is room creation code, -1 a shader, 100000 a timeline, where
// the event number is the time step and the object is the timeline index. The first two are fatal
// and end in an extra line feed. Action numbers are shown counting from 1, so eventAction 1 reads
// "action number 2". With a line map, the number at the end of the function name replaces it:
// "kwl_Object_obj_worm_Step_0_3" gives action 3 although eventAction is 0, while "kwl_Script_fall"
// has no number and leaves eventAction in charge.
INSTANTIATE_TEST_SUITE_P(
    Contexts, ScriptErrorHeaders,
    ::testing::Values(
        HeaderCase{"RoomCreationCode", -2, 0, 0, 0, false, false, false, nullptr, nullptr,
                   "FATAL ERROR in Room Creation Code for room rm_cave\n\n\nbad thing\n\n"},
        HeaderCase{"FragmentShader", -1, 0, 0, 0, true, false, false, nullptr, nullptr,
                   "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nbad thing\n\n"},
        HeaderCase{"VertexShader", -1, 0, 0, 0, false, false, false, nullptr, nullptr,
                   "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nbad thing\n\n"},
        HeaderCase{"TimelineMoment", 100000, 30, 2, 1, false, false, false, nullptr, nullptr,
                   "ERROR in\naction number 2\nat time step30\nof time line tl_intro:\n\n\nbad thing\n"},
        HeaderCase{"ObjectEventNoInterpreter", 3, 0, 5, 0, false, false, false, nullptr,
                   "kwl_Object_obj_worm_Step_0",
                   "ERROR in\naction number 1\nof Step Event\nfor object obj_worm:\n\n\nbad thing\n"},
        HeaderCase{"LineMapNamesActionAndLine", 3, 0, 5, 0, false, true, true, "kwl_Object_obj_worm_Step_0_3",
                   "kwl_Script_fall",
                   "ERROR in\naction number 3\nof Step Event\nfor object obj_worm:\n\n\nbad thing\n"
                   " at kwl_Script_fall (line 12) - x = y / 0;\n"},
        HeaderCase{"LineMapWithoutFrameUsesUnit", 3, 0, 5, 1, false, true, true, "kwl_Script_fall", nullptr,
                   "ERROR in\naction number 2\nof Step Event\nfor object obj_worm:\n\n\nbad thing\n"
                   " at gml_unit (line 12) - x = y / 0;\n"},
        HeaderCase{
            "NoLineMap", 3, 0, 5, 0, false, true, false, nullptr, "kwl_Script_fall",
            "ERROR in\naction number 1\nof Step Event\nfor object obj_worm:\n\n\nbad thing\nat gml_unit\n"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptErrors, SuppressedErrorOnlySetsTheFlag) {
    // A try block is active as well, yet nothing is thrown: suppression is decided before the
    // exception path.
    world.tryActive = true;
    {
        ScriptErrorSuppressScope probe;
        RaiseScriptError("probe %d", 1);
        EXPECT_TRUE(probe.Raised());
        EXPECT_EQ(g_ErrorOccurred, 0);
        EXPECT_EQ(LastError(), "<none>");
        EXPECT_EQ(log.Length(), 0u);
        EXPECT_TRUE(world.dialogTexts.empty());
    }
    // Leaving the block ended the scope, which takes back its count and the raised flag.
    EXPECT_EQ(g_SuppressErrors, 0);
    EXPECT_EQ(g_ErrorRaised, 0); // restored
}

TEST_F(ScriptErrors, TryBlockTurnsErrorIntoException) {
    world.tryActive = true;
    world.eventType = 3;
    world.eventObject = 5;
    // A line of -1 means unknown, and the stack entry is then the bare name without "(line ...)".
    ScriptFrame outer = {g_ScriptFrameTop, "kwl_Script_outer", -1};
    // Each frame links to its caller, so the list runs from the innermost frame outwards, and so
    // does the reported stack.
    ScriptFrame inner = {&outer, "kwl_Script_inner", 7};
    ScriptFrame* saved = g_ScriptFrameTop;
    g_ScriptFrameTop = &inner;
    try {
        RaiseScriptError("divide by %d", 0);
        // Reached only if the raise call returns, which it must not do inside a try block.
        ADD_FAILURE() << "no exception";
    } catch (const Thrown& t) {
        EXPECT_EQ(t.message, "divide by 0");
        EXPECT_EQ(t.longMessage,
                  "ERROR in\naction number 1\nof Step Event\nfor object obj_worm:\n\n\ndivide by 0\n");
        // Script and line come from the innermost frame.
        EXPECT_EQ(t.script, "kwl_Script_inner");
        EXPECT_EQ(t.line, 7);
        EXPECT_EQ(t.stack, (std::vector<std::string>{"kwl_Script_inner (line 7)", "kwl_Script_outer"}));
    }
    g_ScriptFrameTop = saved;
    // An error turned into an exception leaves no other trace: no dialog, no log line, no record
    // and no game end.
    EXPECT_TRUE(world.dialogTexts.empty());
    EXPECT_EQ(log.Length(), 0u);
    EXPECT_EQ(LastError(), "<none>");
    EXPECT_EQ(g_ErrorGameEnding, 0);
    // Without frame or interpreter the script is "unknown".
    try {
        RaiseScriptError("x");
    } catch (const Thrown& t) {
        EXPECT_EQ(t.script, "unknown");
        EXPECT_EQ(t.line, -1);
        EXPECT_TRUE(t.stack.empty());
    }
}

TEST_F(ScriptErrors, NoErrorsStillLogsRecordsAndEndsTheGameOnce) {
    // Turning the dialog off skips only the question. The error is still logged and recorded, and
    // the game ends as if Abort had been chosen.
    g_ErrorDialogOff = true;
    RaiseScriptError("first");
    EXPECT_TRUE(world.dialogTexts.empty());
    // A copy, because the record is read again after the second error and must still hold this
    // text.
    const std::string first = LastError();
    EXPECT_NE(first.find("first"), std::string::npos);
    EXPECT_EQ(world.gameEnds, 1);
    EXPECT_EQ(world.inputClears, 1);
    EXPECT_EQ(g_ErrorOccurred, 1);
    EXPECT_EQ(g_ErrorGameEnding, 1);
    // Later errors of the same frame are neither shown nor logged.
    size_t logged = log.Length();
    RaiseScriptError("second");
    EXPECT_EQ(LastError(), first);
    EXPECT_EQ(log.Length(), logged);
    EXPECT_EQ(world.gameEnds, 1);
}

TEST_F(ScriptErrors, DialogAndDebuggerChoices) {
    struct {
        bool allFatal, debugger;
        int answer;
        bool fatalIn;
        bool expectIgnore, expectEnd;
    } cases[] = {
        {false, false, 0, false, true, false}, // Ignore chosen: the game goes on
        {false, false, 1, false, true, true},  // Abort ends it
        {true, false, 0, false, false, true},  // every error fatal: no Ignore
        {false, false, 0, true, false, true},  // fatal errors never offer Ignore
        {false, true, 1, false, false, false}, // the debugger takes the error; no dialog, no Abort
    };
    for (auto& c : cases) {
        // Empties the recordings, so that the counts below apply to one case only. g_world stays
        // valid because the object itself is kept.
        world = World{};
        SetUp();
        g_ErrorsAllFatal = c.allFatal;
        world.debugger = c.debugger;
        world.dialogAnswer = c.answer;
        // Called directly with a finished text, so no header is added and the fatal flag is set by
        // the case itself.
        ShowErrorText("line one\nline two", c.fatalIn);
        if (c.debugger) {
            EXPECT_TRUE(world.dialogTexts.empty());
            ASSERT_EQ(world.debuggerTexts.size(), 1u);
            // The debugger gets the dialog layout, with a rule in front and "\r\n" line ends,
            // while the record checked below keeps the plain text.
            EXPECT_EQ(world.debuggerTexts[0],
                      "\r\n___________________________________________\r\nline one\r\nline two");
        } else {
            ASSERT_EQ(world.dialogIgnore.size(), 1u);
            EXPECT_EQ(world.dialogIgnore[0], c.expectIgnore);
        }
        // In the debugger case the answer is 1, yet the game goes on, because no dialog was there
        // to give it.
        EXPECT_EQ(world.gameEnds, c.expectEnd ? 1 : 0);
        EXPECT_EQ(g_ErrorGameEnding, c.expectEnd ? 1 : 0);
        EXPECT_EQ(LastError(), "line one\nline two");
        TearDown();
    }
}

TEST_F(ScriptErrors, MessageIsCutAt1023Bytes) {
    g_ErrorDialogOff = true;
    world.eventType = -2;
    std::string huge(3000, 'x');
    RaiseScriptError("%s", huge.c_str());
    // Only the message is cut. The header before it and the two line feeds after it are added
    // whole.
    const std::string expected =
        "FATAL ERROR in Room Creation Code for room rm_cave\n\n\n" + std::string(1023, 'x') + "\n\n";
    EXPECT_EQ(LastError(), expected);
    // A text handed over as text is not read as a format.
    ScriptError_Reset();
    // This error is recorded only because of the reset above; after an error that ends the game,
    // further ones are dropped.
    RaiseScriptErrorText("100%s%d");
    EXPECT_NE(LastError().find("100%s%d"), std::string::npos);
}

TEST(ErrorDialogText, LayoutOfLines) {
    // Every result starts with this rule, even for an empty text.
    const std::string rule = "\r\n___________________________________________\r\n";
    // Two line characters in a row, in any mix, make one line end, and a single one makes one too.
    // "\r\n\r\n" is two pairs and so keeps its empty line. A tab becomes seven spaces.
    struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"a\tb\r\nc", rule + "a       b\r\nc"},
        {"x\n\ny", rule + "x\r\ny"}, // a doubled line feed ends one line
        {"x\n\ry\r\rz\r\n\r\nw", rule + "x\r\ny\r\nz\r\n\r\nw"},
        {"", rule},
        {"end\n", rule + "end\r\n"},
    };
    for (auto& c : cases) {
        // The caller owns the returned text and has to release it with MemFree.
        char* text = FormatErrorDialogText(c.in);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.out);
        MemFree(text);
    }
    // Tabs grow seven-fold: the text is cut to its scratch size.
    std::string tabs(100, '\t');
    char* text = FormatErrorDialogText(tabs.c_str());
    // For 100 tabs the limit is 2 * 100 + 255 = 455 characters, fewer than the 700 spaces they
    // would need.
    EXPECT_EQ(strlen(text), 2 * tabs.size() + 255);
    MemFree(text);
}

} // namespace

namespace {

TEST(ScriptErrorSuppression, IsPerThread) {
    ScriptErrorSuppressScope probe;
    // Starts as true, so the test fails if the thread never stores its answer.
    bool otherSuppressed = true;
    std::thread t([&] { otherSuppressed = g_SuppressErrors != 0; });
    // The join comes before the read, so the thread's write is complete and there is no data race.
    t.join();
    EXPECT_FALSE(otherSuppressed);
    EXPECT_EQ(g_SuppressErrors, 1);
}

} // namespace
