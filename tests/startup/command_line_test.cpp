// The command line: tokens, the argument list, the option table and the two builtins.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Run/Run_CommandLine.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds command lines to RunnerParseCommandLine and checks what it leaves in global state: tokens
// in CommandLineArgs, options in g_RunnerOptions and the data file name. Args copies the tokens
// into strings so that whole lists compare by value. Several tests parse many times in a row and
// rely on each parse replacing the tokens and options of the last. The final test reaches the
// builtins through the function table, after registering them.
std::vector<std::string> Args() {
    std::vector<std::string> out;
    for (int i = 0; i < CommandLineArgs.count; ++i)
        out.push_back(CommandLineArgs.args[i]);
    return out;
}

class CommandLineTest : public ::testing::Test {
  protected:
    // The parse results are globals and would carry over into the next test. The file name goes
    // too, since a known one changes how -debug is read.
    void TearDown() override {
        FreeCommandLine();
        SetGameFileName(nullptr);
    }
};

TEST_F(CommandLineTest, Tokens) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    // Byte 1 separates tokens as blanks and tabs do, while the UTF-8 bytes above 0x7F stay inside
    // theirs. Quotes group text without ending a token, and an empty pair still yields an empty
    // token.
    const Case cases[] = {
        {"runner", {"runner"}},
        {"  runner \t -game\x01x.win  ", {"runner", "-game", "x.win"}},
        {"runner -game \"/my games/a b.win\"", {"runner", "-game", "/my games/a b.win"}},
        {"runner ab\"c d\"ef", {"runner", "abc def"}},
        {"runner \"\" x", {"runner", "", "x"}},
        {"runner -game /sp\xc3\xa9\xe2\x82\xac/d.win", {"runner", "-game", "/sp\xc3\xa9\xe2\x82\xac/d.win"}},
        {"runner \"unterminated quote", {"runner", "unterminated quote"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        RunnerParseCommandLine(c.text);
        EXPECT_EQ(Args(), c.tokens) << c.text;
    }
}

TEST_F(CommandLineTest, ArgumentListAndTokenLimits) {
    std::string text = "runner";
    // With the program name this makes 151 tokens. The last one kept is a98, so the list holds
    // runner and a0 to a98, 100 in all, and the rest are dropped.
    for (int i = 0; i < 150; ++i)
        text += " a" + std::to_string(i);
    RunnerParseCommandLine(text.c_str());
    EXPECT_EQ(CommandLineArgs.count, COMMAND_LINE_MAX_ARGS);
    EXPECT_EQ(Args().back(), "a98");

    std::string big = "runner " + std::string(5000, 'x');
    RunnerParseCommandLine(big.c_str());
    // The overlong token is cut at the limit, and its remainder does not spill into a third
    // argument.
    ASSERT_EQ(CommandLineArgs.count, 2);
    EXPECT_EQ(std::string(CommandLineArgs.args[1]).size(), static_cast<size_t>(COMMAND_LINE_MAX_TOKEN));
}

TEST_F(CommandLineTest, Options) {
    RunnerParseCommandLine("runner -game g.win -exit e.win -noaudio -inawindow -output out.log -debugoutput "
                           "dbg.log -sleepmargin 3x "
                           "-profiledump p.txt 7 -monitor span -multivb -trace -NOAUDIO -headless");
    const RunnerOptions& o = g_RunnerOptions;
    EXPECT_STREQ(g_pGameFileName, "g.win");
    EXPECT_STREQ(o.exitFile, "e.win");
    EXPECT_TRUE(o.noAudio);
    EXPECT_TRUE(o.inAWindow);
    EXPECT_STREQ(o.outputFile, "out.log");
    EXPECT_STREQ(o.debugOutputFile, "dbg.log");
    EXPECT_TRUE(o.sleepMarginGiven);
    // The number is read up to the first character that is not a digit, so 3x gives 3.
    EXPECT_EQ(o.sleepMargin, 3);
    EXPECT_STREQ(o.profileDumpFile, "p.txt");
    // -profiledump takes two values, the file and then the seconds.
    EXPECT_EQ(o.profileDumpSeconds, 7);
    EXPECT_EQ(o.monitor, -2);
    EXPECT_EQ(o.vertexBufferMethod, 1);
    EXPECT_TRUE(o.trace);
    EXPECT_TRUE(o.headless);
    // Nothing on this command line asks for the crash handler: it is on by default.
    EXPECT_TRUE(o.crashHandler);
    // Option values are arguments too.
    EXPECT_EQ(Args()[2], "g.win");

    // Each pass starts from its own command line only.
    RunnerParseCommandLine("runner -sleepmargin");
    EXPECT_FALSE(g_RunnerOptions.noAudio);
    EXPECT_FALSE(g_RunnerOptions.headless);
    EXPECT_EQ(g_RunnerOptions.exitFile, nullptr);
    EXPECT_TRUE(g_RunnerOptions.sleepMarginGiven);
    EXPECT_EQ(g_RunnerOptions.sleepMargin, 0); // a missing value is empty text
}

TEST_F(CommandLineTest, DebugOnlyBeforeADataFileIsKnown) {
    struct Case {
        const char* text;
        const char* defaultFile;
        bool debug;
    };
    // Options take effect from left to right, so -debug counts in the first case, where -game
    // comes after it, but not in the second. In the third the name is known before parsing starts.
    const Case cases[] = {{"r -debug -game a.win", nullptr, true},
                          {"r -game a.win -debug", nullptr, false},
                          {"r -debug", "/x/data.win", false}};
    for (const Case& c : cases) {
        // Passing null also clears the name that the previous case's -game left behind.
        SetGameFileName(c.defaultFile);
        RunnerParseCommandLine(c.text);
        EXPECT_EQ(g_RunnerOptions.debug, c.debug) << c.text;
        EXPECT_EQ(g_RunnerOptions.overlayFlags, c.debug ? 0x40000002u : 0u) << c.text;
    }
}

TEST_F(CommandLineTest, PlaybackWinsOverRecording) {
    struct Case {
        const char* text;
        bool record, playback;
        const char* file;
    };
    // Playback wins in either order, but the file comes from whichever option stands last:
    // -playback b -record a plays back from a.
    const Case cases[] = {{"r -record a", true, false, "a"},
                          {"r -record a -playback b", false, true, "b"},
                          {"r -playback b -record a", false, true, "a"}};
    for (const Case& c : cases) {
        RunnerParseCommandLine(c.text);
        EXPECT_EQ(g_RunnerOptions.recordInput, c.record) << c.text;
        EXPECT_EQ(g_RunnerOptions.playbackInput, c.playback) << c.text;
        EXPECT_STREQ(g_RunnerOptions.recordFile, c.file) << c.text;
    }
}

TEST_F(CommandLineTest, ParameterBuiltins) {
    RegisterCommandLineFunctions();
    int32_t countIndex = -1, stringIndex = -1;
    ASSERT_TRUE(FindFunctionIndex("parameter_count", &countIndex));
    ASSERT_TRUE(FindFunctionIndex("parameter_string", &stringIndex));
    RunnerParseCommandLine("/bin/runner -game \"a b.win\"");
    RValue result;
    InitUnsetValue(&result);
    g_BuiltinFunctions[countIndex].routine(result, nullptr, nullptr, 0, nullptr);
    // The count includes the program path and the option itself, not just the option's value.
    EXPECT_EQ(result.val, 3.0);
    struct Case {
        double n;
        const char* text;
    };
    // Index 0 is the program path and 2 the last of the three tokens. An index on either side of
    // the list gives an empty string.
    const Case cases[] = {{0, "/bin/runner"}, {2, "a b.win"}, {3, ""}, {-1, ""}};
    for (const Case& c : cases) {
        RValue arg, out;
        InitReal(&arg, c.n);
        InitUnsetValue(&out);
        g_BuiltinFunctions[stringIndex].routine(out, nullptr, nullptr, 1, &arg);
        ASSERT_EQ(out.Kind(), KIND_STRING);
        EXPECT_STREQ(ValueStringText(&out), c.text);
        FreeValue(&out);
    }
}

} // namespace
