// The profiler against a clock the test drives: the section tree, the merged text report with its
// CR LF lines, the periodic dump, and the debugger's block with its reset.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Platform/Sandbox.h"
#include <gtest/gtest.h>

namespace devtools_profiler_test {

uint64_t g_now = 0;
uint64_t g_step = 0; // added after every read: the profiler's own cost
uint64_t FakeClock() {
    uint64_t t = g_now;
    g_now += g_step;
    return t;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ProfilerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = 1000;
        g_step = 0;
        g_ProfilerClock = FakeClock;
        RegisterAllBuiltins();
        ASSERT_TRUE(FindFunctionIndex("abs", &abs_));
        // CTest runs each test as its own process at the same time as the others: one file each.
        path_ = ::testing::TempDir() + "/profile_report_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        unlink(path_.c_str());
    }
    void TearDown() override {
        CProfiler::Shutdown();
        g_ProfilerClock = nullptr;
        unlink(path_.c_str());
    }
    void Section(int32_t kind, int32_t id, uint64_t length) {
        CProfiler::BeginSection(kind, id);
        g_now += length;
        CProfiler::EndSection();
    }
    // One frame: two code units each calling the builtin abs (10 and 30 us), 100 us in all.
    void Frame() {
        CProfiler::BeginFrame();
        g_now += 5;
        CProfiler::BeginFrameSection();
        CProfiler::BeginSection(PROFILE_CODE, 7);
        Section(PROFILE_BUILTIN, abs_, 10);
        CProfiler::EndSection();
        CProfiler::BeginSection(PROFILE_CODE, 8);
        Section(PROFILE_BUILTIN, abs_, 30);
        CProfiler::EndSection();
        g_now += 50;
        CProfiler::EndFrameSection();
        g_now += 5;
        CProfiler::EndFrame();
    }
    int32_t abs_ = -1;
    std::string path_;
};

TEST_F(ProfilerTest, TreeKeepsOneNodePerPathAndReportMergesThem) {
    CProfiler::Init(path_.c_str(), 0);
    Frame();
    Frame();
    int32_t count = 0;
    const ProfileNode* n = CProfiler::Nodes(&count);
    // root, DoAStep, code 7, abs under 7, code 8, abs under 8
    ASSERT_EQ(count, 6);
    EXPECT_EQ(n[1].key, (6u << 28) | PS_DoAStep);
    EXPECT_EQ(n[0].firstChild, 1);
    EXPECT_EQ(n[1].firstChild, 2);
    EXPECT_EQ(n[2].nextSibling, 4);
    EXPECT_EQ(n[3].key, static_cast<uint32_t>(abs_));
    EXPECT_EQ(n[5].key, static_cast<uint32_t>(abs_));
    EXPECT_EQ(n[3].calls, 2u);
    EXPECT_EQ(n[3].time, 20u);
    EXPECT_EQ(n[5].time, 60u);
    EXPECT_EQ(n[1].time, 180u);
    EXPECT_EQ(CProfiler::FrameCount(), 2);
    EXPECT_EQ(CProfiler::TotalFrameTime(), 200u);
    EXPECT_EQ(CProfiler::TotalBodyTime(), 180u);
    EXPECT_EQ(CProfiler::TotalFrameInterval(), 100u); // the first frame adds nothing

    ASSERT_TRUE(CProfiler::Dump());
    std::string text = ReadFile(path_);
    // Every line ends in CR LF; the first line's own line feed gives an empty line after it.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_NE(text.find("(Linux)\r\n\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Frame Count:                   2\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Average frame time(ms):        0.10\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Average step time(ms):         0.09\r\n"), std::string::npos) << text;
    // abs appears once: 80 us over 2 frames, 4 calls.
    size_t abs = text.find("\r\nabs ");
    ASSERT_NE(abs, std::string::npos) << text;
    EXPECT_EQ(text.find("\r\nabs ", abs + 1), std::string::npos);
    EXPECT_NE(text.find("0.040        0.020        2.000\r\n", abs), std::string::npos) << text;
    // Largest first: the frame body leads; code units without a name table entry print "<?>".
    EXPECT_LT(text.find("[DoAStep]"), abs);
    EXPECT_NE(text.find("<?>"), std::string::npos);
}

// Compiled code's builtin calls (the kit's call on its own argument copies, and the call in place) open
// the builtin's section in a profiled frame, and none in a frame that is not profiled.
TEST_F(ProfilerTest, CompiledCodesBuiltinCallsCountInTheBuiltinsSection) {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    for (bool profiled : {true, false}) {
        CProfiler::SetSuspended(!profiled);
        CProfiler::BeginFrame();
        ASSERT_EQ(ProfilerActive, profiled);
        // Compiled code and the interpreter run abs's kernel on a number only while no profiler counts.
        EXPECT_EQ(BuiltinNumericKernel(abs_, 1) == nullptr, profiled);
        RValue arg, result;
        arg.flags = result.flags = 0;
        InitReal(&arg, -2);
        InitUndefinedValue(&result);
        CallBuiltinOnOwnArgs(nullptr, nullptr, result, 1, abs_, &arg);
        EXPECT_EQ(result.val, 2);
        InitReal(&arg, -3);
        CallBuiltinInPlace(nullptr, nullptr, result, 1, abs_, &arg);
        EXPECT_EQ(result.val, 3);
        CProfiler::EndFrame();
    }
    int32_t count = 0;
    const ProfileNode* n = CProfiler::Nodes(&count);
    ASSERT_EQ(count, 2); // root, abs
    EXPECT_EQ(n[1].key, static_cast<uint32_t>(abs_));
    EXPECT_EQ(n[1].calls, 2u);
}

TEST_F(ProfilerTest, OwnCostOfOpeningSectionsIsTakenOut) {
    CProfiler::Init(path_.c_str(), 0);
    g_step = 3; // every clock read moves the clock by 3 us
    CProfiler::BeginFrame();
    CProfiler::BeginSection(PROFILE_PHASE, PS_HandleStep);
    CProfiler::BeginSection(PROFILE_CODE, 4);
    g_now += 100;
    CProfiler::EndSection();
    CProfiler::EndSection();
    CProfiler::EndFrame();
    int32_t count = 0;
    const ProfileNode* n = CProfiler::Nodes(&count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(n[2].time, 103u);
    EXPECT_EQ(n[1].time, 109u); // the child's opening (3 us) is not the parent's time
    EXPECT_EQ(CProfiler::TotalFrameTime(), 115u);
}

TEST_F(ProfilerTest, OffOrSuspendedChangesNothingAndOpenSectionsAreDropped) {
    CProfiler::Init(nullptr, 0); // no report: not enabled
    CProfiler::BeginFrame();
    EXPECT_FALSE(ProfilerActive);
    CProfiler::EndFrame();
    EXPECT_EQ(CProfiler::FrameCount(), 0);

    CProfiler::SetEnabled(true);
    CProfiler::BeginFrame();
    ASSERT_TRUE(ProfilerActive);
    CProfiler::BeginSection(PROFILE_CODE, 1);
    CProfiler::BeginSection(PROFILE_CODE, 2);
    CProfiler::SetSuspended(true); // a breakpoint stop mid-frame
    EXPECT_FALSE(ProfilerActive);
    CProfiler::EndFrame();
    CProfiler::SetSuspended(false);
    CProfiler::BeginFrame();
    Section(PROFILE_CODE, 3, 10); // lands under the root, not under the dropped sections
    CProfiler::EndFrame();
    int32_t count = 0;
    const ProfileNode* n = CProfiler::Nodes(&count);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(n[0].firstChild, 1);
    EXPECT_EQ(n[1].nextSibling, 3);
    EXPECT_EQ(n[3].calls, 1u);
    EXPECT_EQ(CProfiler::FrameCount(), 1);
}

TEST_F(ProfilerTest, PeriodicDumpHonoursLongIntervals) {
    struct Case {
        int32_t seconds;
        uint64_t after; // microseconds after the first frame end
        bool written;
    };
    const Case cases[] = {{5, 5000000, false},
                          {5, 5000001, true},
                          {0, 100000000000ull, false},
                          // beyond 2147 seconds a 32-bit product would go negative and never fire
                          {3000, 3000000001ull, true},
                          {3000, 2999000000ull, false}};
    for (const Case& c : cases) {
        unlink(path_.c_str());
        g_now = 1000;
        CProfiler::Init(path_.c_str(), c.seconds);
        Frame(); // the first frame end starts the timer
        g_now += c.after - 100;
        Frame();
        EXPECT_EQ(access(path_.c_str(), F_OK) == 0, c.written) << c.seconds << " " << c.after;
        CProfiler::Shutdown();
    }
    CProfiler::Init(path_.c_str(), 0);
    Frame();
    CProfiler::DumpAtExit();
    EXPECT_EQ(access(path_.c_str(), F_OK), 0);
}

TEST_F(ProfilerTest, ReportPathWithoutFolderGoesToSaveFolderAndFailedOpenIsReported) {
    CProfiler::Init("plain_report.txt", 0);
    std::string saved;
    Sandbox_ResolveSave("plain_report.txt", &saved);
    EXPECT_EQ(CProfiler::DumpPath(), saved);
    CProfiler::Shutdown();
    CProfiler::Init("/nonexistent-folder/report.txt", 0);
    EXPECT_STREQ(CProfiler::DumpPath(), "/nonexistent-folder/report.txt");
    Frame();
    EXPECT_FALSE(CProfiler::Dump());
}

TEST_F(ProfilerTest, DebuggerBlockIsEmptyInFrameElseWrittenAndReset) {
    CProfiler::Init(nullptr, 0);
    CProfiler::SetEnabled(true);
    IBuffer empty;
    CProfiler::WriteToBuffer(&empty); // nothing profiled yet
    ASSERT_EQ(empty.m_usedSize, 4);
    Frame();
    CProfiler::BeginFrame(); // a frame in progress (a breakpoint pause)
    IBuffer paused;
    CProfiler::WriteToBuffer(&paused);
    EXPECT_EQ(paused.m_usedSize, 4);
    CProfiler::EndFrame();

    IBuffer block;
    CProfiler::WriteToBuffer(&block);
    ASSERT_EQ(block.m_usedSize, 4 + 12 + 4 + 6 * 20 + 4);
    const uint8_t* d = block.m_data;
    int32_t frames;
    float ms;
    memcpy(&frames, d, 4);
    memcpy(&ms, d + 4, 4);
    EXPECT_EQ(frames, 2);
    EXPECT_FLOAT_EQ(ms, 0.1f); // the second frame took no time
    uint32_t section1, section3;
    memcpy(&section1, d + 20 + 20, 4);
    memcpy(&section3, d + 20 + 3 * 20, 4);
    EXPECT_EQ(section1, 600000u + PS_DoAStep);
    EXPECT_EQ(section3, static_cast<uint32_t>(abs_));
    EXPECT_EQ(CProfiler::FrameCount(), 0);
    int32_t count = 0;
    CProfiler::Nodes(&count);
    EXPECT_EQ(count, 1);
}

} // namespace devtools_profiler_test
