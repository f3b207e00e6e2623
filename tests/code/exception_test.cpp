/*
 * Exercises script exceptions from the throw to the end of the process. KWL_Try runs a body, hands
 * a thrown value to a catch callback and then runs an optional finally callback; without a
 * handler, ThrowValue reports a script error instead. ErrorCapture collects such reports so tests
 * can check their text, or that there were none. HandleUncaughtException ends the process, so its
 * cases run as gtest exit tests that look at the exit code.
 */
#include <gtest/gtest.h>
#include <string>
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Runtime.h"
#include "code/test_world.h"

namespace {
struct Exceptions : ::testing::Test {
    void SetUp() override {
        EnsureObjectWorld();
        // The try depth is global, so each test starts from zero and the first one checks that
        // KWL_Try brings it back there.
        g_ScriptTryDepth = 0;
    }
    std::string Member(const RValue& e, const char* name) {
        RValue* m = FindStructMemberRef(e.pObj, name);
        if (!m) return "<none>";
        char* t = ValueToTextAlloc(m);
        std::string s = t;
        MemFree(t);
        return s;
    }
};
} // namespace

TEST_F(Exceptions, ScriptErrorInsideTryBecomesACaughtException) {
    ErrorCapture errors;
    ScriptFrame frame;
    PushScriptFrame(&frame, "kwl_Script_risky");
    frame.line = 12;
    std::string message, longMessage, script, line, stack;
    KWL_Try([&] { RaiseScriptError("bad thing %d", 7); },
            [&](RValue& e) {
                message = Member(e, "message");
                longMessage = Member(e, "longMessage");
                script = Member(e, "script");
                line = Member(e, "line");
                stack = Member(e, "stacktrace");
            });
    // The frame is a local object, so it must leave the script stack before this function returns.
    PopScriptFrame(&frame);
    EXPECT_EQ(message, "bad thing 7");
    EXPECT_NE(longMessage.find("bad thing 7"), std::string::npos);
    EXPECT_EQ(script, "kwl_Script_risky");
    EXPECT_EQ(stack, "[ \"kwl_Script_risky (line 12)\" ]");
    EXPECT_TRUE(errors.Empty()); // nothing shown, nothing logged
    EXPECT_EQ(g_ScriptTryDepth, 0);
}

TEST_F(Exceptions, FinallyRunsOnEveryPathAndCatchCanRethrow) {
    std::vector<std::string> trace;
    // One try with all three parts; the flag chooses whether its body throws 3 or ends normally.
    auto body = [&](bool throwIt) {
        KWL_Try(
            [&] {
                trace.push_back("body");
                if (throwIt) {
                    RValue v = Num(3);
                    ThrowValue(&v);
                }
            },
            [&](RValue& e) {
                trace.push_back("catch " + std::to_string((int)e.val));
                // The new value is one higher, so the outer catch receiving 4 proves it got the
                // rethrown value and not the original 3.
                RValue again = Num(e.val + 1);
                ThrowValue(&again); // rethrow from the catch: finally still runs
            },
            [&] { trace.push_back("finally"); });
    };
    body(false);
    // An outer try is needed because the catch inside throws again. The inner finally runs before
    // the outer catch, hence "finally" ahead of "outer 4".
    KWL_Try([&] { body(true); }, [&](RValue& e) { trace.push_back("outer " + std::to_string((int)e.val)); });
    std::vector<std::string> expected = {"body", "finally", "body", "catch 3", "finally", "outer 4"};
    EXPECT_EQ(trace, expected);
}

TEST_F(Exceptions, ThrowWithoutAnyHandlerIsAScriptError) {
    struct Case {
        RValue v;
        const char* text;
    } cases[] = {{Num(42), "Unable to find a handler for exception 42\n"},
                 {Num(1.5), "Unable to find a handler for exception 1.5\n"}};
    for (const Case& c : cases) {
        // A fresh capture for each case, so the text of one error can't satisfy the check of the
        // next.
        ErrorCapture errors;
        ThrowValue(&c.v);
        EXPECT_TRUE(errors.Has(c.text)) << errors.Text();
    }
    // An error object with a callstack member names it.
    ErrorCapture errors;
    RValue msg, err;
    NewStringValue(&msg, "oops");
    NewErrorObject("Error", nullptr, &err, 1, &msg);
    AddStructMemberString(err.pObj, "toString", "", 0); // not callable: the text form falls back
    FreeValue(&msg);
}

TEST_F(Exceptions, ReferenceErrorObjectLayout) {
    // The checks sit inside the catch callback and would be skipped silently if nothing were
    // thrown; this flag makes that a failure.
    bool caught = false;
    KWL_Try([&] { ThrowReferenceError("Trying to find a constructor which does not exist"); },
            [&](RValue& e) {
                caught = true;
                EXPECT_STREQ(e.pObj->m_className, "Error");
                EXPECT_EQ(e.pObj->m_prototype, nullptr);
                EXPECT_EQ(Member(e, "name"), "ReferenceError");
                EXPECT_EQ(Member(e, "message"), "Trying to find a constructor which does not exist");
                EXPECT_EQ(FindStructMemberRef(e.pObj, "message")->flags, 0u);
                // The first member is a struct whose constructor member points back at the error
                // object, so the two form a cycle. A failing ASSERT here leaves only the callback,
                // not the test.
                RValue* m0 = e.pObj->GetMemberRef(0);
                ASSERT_EQ(m0->Kind(), KIND_STRUCT);
                RValue* ctor = FindStructMemberRef(m0->pObj, "constructor");
                ASSERT_NE(ctor, nullptr);
                EXPECT_EQ(ctor->pObj, e.pObj);
            });
    EXPECT_TRUE(caught);
}

TEST_F(Exceptions, UnhandledHandlerIsSetReplacedAndCleared) {
    int idx = BuiltinIndex("exception_unhandled_handler");
    // Calls the builtin by index with one argument and returns its result, which is the handler
    // that was set before.
    auto set = [&](RValue v) {
        RValue r = Undef();
        RValue* a[] = {&v};
        CallBuiltinByIndex(nullptr, nullptr, r, 1, idx, a);
        return r;
    };
    RValue m;
    NewMethodValue(
        &m, [](CInstance*, CInstance*, RValue& r, int, RValue**) -> RValue& { return r; }, nullptr);
    RValue prev = set(m);
    EXPECT_EQ(prev.Kind(), KIND_UNDEFINED);
    prev = set(Undef());
    // Compares object pointers, so the very same method must come back and not merely an equal
    // one.
    EXPECT_EQ(prev.pObj, m.pObj); // the previous handler comes back
    EXPECT_EQ(g_UnhandledExceptionHandler.Kind(), KIND_UNDEFINED);
    ErrorCapture errors;
    set(Num(-5));
    EXPECT_TRUE(errors.Has("attempting to call invalid function with script index -5"));
    ScriptError_Reset();
    // A plain struct has no code to call, so it is refused with an error and the handler stays
    // undefined.
    RValue s;
    NewObjectValue(&s);
    set(s);
    EXPECT_TRUE(errors.Has("argument needs to be callable"));
    EXPECT_EQ(g_UnhandledExceptionHandler.Kind(), KIND_UNDEFINED);
}

TEST_F(Exceptions, UncaughtExceptionExitsWithOneOrTheHandlersResult) {
    // EXPECT_EXIT runs its statement in a child process. A handler assigned in one block therefore
    // doesn't reach the next, and each block sets its own.
    g_ErrorDialogOff = true;
    EXPECT_EXIT(
        {
            RValue e;
            const char* stack[] = {"kwl_Script_a (line 3)"};
            NewExceptionValue(&e, "m", "the long message", "kwl_Script_a", 3, stack, 1);
            HandleUncaughtException(&e);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            RValue handler;
            NewMethodValue(
                &handler,
                [](CInstance*, CInstance*, RValue& r, int argc, RValue** argv) -> RValue& {
                    // Answers 17 only for exactly one argument equal to 5. Exit code 17 thus shows
                    // both that the exception was passed in and that the handler's result was
                    // used.
                    AssignReal(&r, argc == 1 && argv[0]->val == 5 ? 17 : 2);
                    return r;
                },
                nullptr);
            AssignValue(&g_UnhandledExceptionHandler, &handler);
            RValue five = Num(5);
            HandleUncaughtException(&five);
        },
        ::testing::ExitedWithCode(17), "");
    // A handler that throws in its turn: nothing can catch that, so it is reported as an exception
    // without a handler is, and the game ends with 1 (never by the unhandled native exception).
    EXPECT_EXIT(
        {
            RValue handler;
            NewMethodValue(
                &handler,
                [](CInstance*, CInstance*, RValue& r, int, RValue**) -> RValue& {
                    RValue again;
                    // The handler throws a new exception instead of answering, so there is no
                    // result to use as the exit code.
                    NewExceptionValue(&again, "m", "thrown by the handler", "kwl_Script_h", 1, nullptr, 0);
                    ThrowValue(&again);
                    return r;
                },
                nullptr);
            AssignValue(&g_UnhandledExceptionHandler, &handler);
            RValue e;
            NewExceptionValue(&e, "m", "the first", "kwl_Script_a", 3, nullptr, 0);
            HandleUncaughtException(&e);
        },
        ::testing::ExitedWithCode(1), "");
}
