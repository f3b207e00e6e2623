/*
 * Checks where console text ends up: standard output, the output and debug log files, the debugger
 * sink and the output callback. The fixture gives each test its own log paths and empty recording
 * vectors, and TearDown switches the global console settings back off. Line pairs are collapsed
 * for standard output only, while logs and sinks get the text as written. The last test uses a
 * TErrStreamConsole alone, which collects its text in memory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Code/Code_Console.h"

namespace {

// The sink and callback lambdas capture nothing, so they record into these globals, which SetUp
// empties.
std::vector<std::string> g_sink, g_callback;

// Binary mode keeps "\r\n" as it is on every platform, which the raw-line checks rely on.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Consoles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from sharing log files.
        dir = ::testing::TempDir() + "console_" + std::to_string(getpid()) + "_";
        outputLog = dir + "output.log";
        debugLog = dir + "debug.log";
        remove(outputLog.c_str());
        remove(debugLog.c_str());
        g_sink.clear();
        g_callback.clear();
    }
    void TearDown() override {
        // These settings are global and would otherwise carry over into the next test.
        Console_SetOutputLogFile(nullptr);
        Console_SetDebugLogFile(nullptr);
        g_ConsoleDebuggerSink = nullptr;
        g_ConsoleOutputCallback = nullptr;
        g_ConsoleStdoutOff = false;
        remove(outputLog.c_str());
        remove(debugLog.c_str());
    }
    std::string dir, outputLog, debugLog;
};

TEST_F(Consoles, StandardOutputCollapsesLinePairs) {
    // Both "\r\n" and "\n\r" become one "\n". A lone '\r' stays, and "\n\n" is two line ends, not
    // a pair.
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"x\r\ny\n\r", "x\ny\n"}, {"a\rb\nc", "a\rb\nc"}, {"\n\n", "\n\n"}, {"\r\n\r\n", "\n\n"}};
    for (auto& c : cases) {
        ::testing::internal::CaptureStdout();
        OutputConsole->Output("%s", c.in);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    }
    ::testing::internal::CaptureStdout();
    g_ConsoleStdoutOff = true;
    OutputConsole->Output("hidden\n");
    // A null format is accepted and prints nothing.
    OutputConsole->Output(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(Consoles, LogFilesAndSinksGetRawLines) {
    g_ConsoleStdoutOff = true;
    g_ConsoleDebuggerSink = [](const char* t) { g_sink.push_back(t); };
    g_ConsoleOutputCallback = [](const char* t) { g_callback.push_back(t); };
    Console_SetOutputLogFile(outputLog.c_str());
    OutputConsole->Output("game %d\r\n", 1);
    DebugConsole->Output("runner\n"); // no debug log set: goes nowhere on disk
    OutputConsole->Output("game %d\n", 2);
    EXPECT_EQ(ReadFile(outputLog), "game 1\r\ngame 2\n");
    EXPECT_EQ(g_sink, (std::vector<std::string>{"game 1\r\n", "runner\n", "game 2\n"}));
    EXPECT_EQ(g_callback, g_sink);

    Console_SetDebugLogFile(debugLog.c_str());
    DebugConsole->Output("diag\n");
    StartupConsole->Output("start\n"); // -debugoutput makes the start-up console print like the debug one
    EXPECT_EQ(ReadFile(debugLog), "diag\nstart\n");
    // Lines from the debug and start-up consoles do not reach the output log.
    EXPECT_EQ(ReadFile(outputLog), "game 1\r\ngame 2\n");

    Console_SetDebugLogFile(nullptr);
    StartupConsole->Output("quiet\n");
    // Without a debug log the start-up console is silent, so the last recorded line is still the
    // earlier one.
    EXPECT_EQ(g_sink.back(), "start\n");

    // A log file that cannot be opened is skipped; the line still reaches the other sinks.
    Console_SetOutputLogFile((dir + "missing/dir/x.log").c_str());
    OutputConsole->Output("still\n");
    EXPECT_EQ(g_sink.back(), "still\n");
}

TEST_F(Consoles, LongLinesAreCut) {
    g_ConsoleStdoutOff = true;
    g_ConsoleDebuggerSink = [](const char* t) { g_sink.push_back(t); };
    std::string huge(5000, 'z');
    OutputConsole->Output("%s", huge.c_str());
    DebugConsolePrintf("%s", huge.c_str());
    ASSERT_EQ(g_sink.size(), 2u);
    // Output keeps 4095 characters of a line, DebugConsolePrintf only 1023.
    EXPECT_EQ(g_sink[0], std::string(4095, 'z'));
    EXPECT_EQ(g_sink[1], std::string(1023, 'z'));
}

TEST(ErrStreamConsole, CollectsFormattedText) {
    TErrStreamConsole c;
    EXPECT_TRUE(c.Ready());
    c.Output("%s=%d;", "a", 1);
    // This is longer than the 4095 characters at which OutputConsole cuts, and it must arrive
    // whole.
    std::string big(10000, 'q');
    c.Output("%s", big.c_str());
    EXPECT_EQ(std::string(c.Text()), "a=1;" + big);
    c.Clear();
    EXPECT_EQ(c.Length(), 0u);
}

} // namespace
