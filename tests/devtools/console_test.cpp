// The developer console: splitting command lines, running builtins with typed arguments, showing
// builtin variables, reporting unknown commands and errors, completion order and history browsing.
#include <stdexcept>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Variable/Variable_Builtin.h"
#include <gtest/gtest.h>

namespace devtools_console_test {

std::vector<std::string> g_Seen; // kind and text of each argument the probe got

// Writes each argument as "kind:text", so one string comparison checks both its type and its
// value: the number 3 becomes "0:3" and true becomes "13:1". Numbers are cut to int, and a kind
// not handled here leaves only its prefix.
void Probe(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_Seen.clear();
    for (int i = 0; i < argc; ++i) {
        const RValue& a = args[i];
        std::string s = std::to_string(a.Kind()) + ":";
        if (a.Kind() == KIND_NUMBER || a.Kind() == KIND_BOOL) s += std::to_string(static_cast<int>(a.val));
        if (a.Kind() == KIND_STRING) s += ValueStringText(&a);
        // Compared by pointer, so the word "global" has to arrive as the global object itself and
        // not as a copy of it.
        if (a.Kind() == KIND_STRUCT) s += a.pObj == g_GlobalObject ? "global" : "struct";
        g_Seen.push_back(s);
    }
    InitReal(&result, 42);
}

void Throws(RValue&, CInstance*, CInstance*, int, RValue*) {
    throw std::runtime_error("native");
}

// The fraction makes the printed form visible: 7.5 comes out as "7.50", while the probe's whole 42
// prints without decimals.
bool ReadSeven(CInstance*, int, RValue* out) {
    InitReal(out, 7.5);
    return true;
}

// Points the global DebugConsole at a stream of its own, so each test reads back exactly what its
// commands printed.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_GCHeadless = true;
        // The registry, the global object and the builtins outlive a single test, so each is set
        // up only where an earlier test has not done it already.
        if (Variable_NameCapacity() == 0) Variable_InitRegistry(0, 0);
        if (!g_GlobalObject) {
            g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
            CreateGlobalContainer();
        }
        RegisterAllBuiltins(); // once per process, before any builtin of this test joins the table
        int32_t i;
        // Finding the probe stands for all five registrations below, which are made together.
        if (!FindFunctionIndex("zzq_probe", &i)) {
            AddBuiltinFunction("zzq_probe", Probe, -1, false);
            AddBuiltinFunction("zzq_throws", Throws, 0, false);
            AddBuiltinFunction("xzzq", Probe, -1, false);
            AddBuiltinFunction("@zzq_hidden", Probe, -1, false);
            RegisterBuiltinVariable("zzq_var", ReadSeven, nullptr, false);
        }
        saved = DebugConsole;
        DebugConsole = &out;
        out.Clear();
    }
    // `out` dies with the fixture, so the global pointer must not be left aimed at it.
    void TearDown() override { DebugConsole = saved; }
    // Taken by value because the tokeniser wants writable text; the copy lives until the command
    // has run.
    void Run(std::string line) {
        std::vector<char*> words = Console_Tokenise(line.data());
        Console_Execute(static_cast<int32_t>(words.size()), words.data(), false);
    }
    TErrStreamConsole out;
    tagIConsole* saved = nullptr;
};

TEST(ConsoleTokenise, SplitsOnBlanksOutsideQuotes) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // Quotes are dropped only when they open a word and are closed again; otherwise they stay as
    // typed.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  f \"two words\" x", {"f", "two words", "x"}},
        {"say \"%s%n\"", {"say", "%s%n"}},
        {"a\"b c\"d", {"a\"b c\"d"}}, // quotes inside a word stay
        {"\"unclosed tail", {"\"unclosed tail"}},
    };
    for (const Case& c : cases) {
        std::string text = c.line;
        std::vector<char*> words = Console_Tokenise(text.data());
        // Copied into strings so that the comparison is by content, not by pointer.
        std::vector<std::string> got(words.begin(), words.end());
        EXPECT_EQ(got, c.words) << c.line;
    }
}

TEST_F(ConsoleTest, ArgumentsAreTypedAndTheResultIsPrinted) {
    Run("zzq_probe 3 true global hello \"a b\" %s%n");
    // script_execute takes the probe's own index off the front.
    std::vector<std::string> expected = {"0:3", "13:1", "6:global", "1:hello", "1:a b", "1:%s%n"};
    EXPECT_EQ(g_Seen, expected);
    EXPECT_EQ(std::string(out.Text()), "42\n");
}

TEST_F(ConsoleTest, VariablesUnknownNamesAndFailuresPrintTheirLines) {
    Run("zzq_var");
    EXPECT_EQ(std::string(out.Text()), "7.50\n");
    out.Clear();
    Run("no_such_command %s%s%s%n"); // the name is printed as text, never read as a format
    EXPECT_EQ(std::string(out.Text()), "ERROR : unknown command \"no_such_command\"\n");
    out.Clear();
    Run("zzq_throws");
    EXPECT_EQ(std::string(out.Text()), "ERROR : unhandled exception\n");
    out.Clear();
    std::vector<const char*> quietWords = {"zzq_probe", "1"};
    // The same probe prints "42" when the last argument is false; with true its result is not
    // printed.
    Console_Execute(2, quietWords.data(), true);
    EXPECT_EQ(std::string(out.Text()), "");
}

TEST_F(ConsoleTest, CandidatesStartingWithTheWordComeFirstShorterFirst) {
    std::vector<const char*> c = Console_BuildCandidates("zzq");
    std::vector<std::string> got(c.begin(), c.end());
    // By length the first three are 7, 9 and 10 characters; "xzzq" has only 4 but comes last,
    // since it merely contains the word.
    std::vector<std::string> expected = {"zzq_var", "zzq_probe", "zzq_throws", "xzzq"};
    EXPECT_EQ(got, expected); // "@zzq_hidden" is never offered
}

TEST(ConsoleHistoryTest, UpAndDownWrapAtBothEnds) {
    ConsoleHistory h;
    EXPECT_EQ(h.Move(true), nullptr);
    h.Add("one");
    h.Add("two");
    h.Add("three");
    std::vector<std::string> seen;
    // Up goes to older lines: three, two. Down returns to three, then wraps to the oldest, one,
    // and up from there wraps to three.
    for (bool up : {true, true, false, false, true})
        seen.push_back(h.Move(up));
    EXPECT_EQ(seen, (std::vector<std::string>{"three", "two", "three", "one", "three"}));
    // Without this, moving down from "three" would wrap to "one".
    h.StopBrowsing();
    EXPECT_EQ(std::string(h.Move(false)), "three"); // browsing starts again at the newest
}

} // namespace devtools_console_test
