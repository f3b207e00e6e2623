#include "Platform/Timing.h"
#include "log_capture.h"
#include <gtest/gtest.h>
#include <limits>

#include <thread>

namespace {

// Every test runs on a manual clock starting at 1 s, so nothing sleeps for real.
class TimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetClockSource(&m_clock);
        m_savedMargin = FramePacing_SleepMargin.load();
        FramePacing_SleepMargin = 10;
    }
    void TearDown() override {
        SetClockSource(nullptr);
        SetSleepPumpCallback(nullptr);
        SetSchedulerResolution(0);
        FramePacing_SleepMargin = m_savedMargin;
    }
    ManualClock m_clock{1000000};
    int32_t m_savedMargin = 10;
};

TEST_F(TimingTest, ClockCountsFromStart) {
    EXPECT_EQ(GetTimeMicros(), 0);
    EXPECT_EQ(GetStartupTimeMicros(), 1000000);
    m_clock.Advance(2500);
    EXPECT_EQ(GetTimeMicros(), 2500);
    // The system clock is monotonic and in microseconds.
    SetClockSource(nullptr);
    const int64_t a = GetTimeMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int64_t b = GetTimeMicros();
    EXPECT_GE(b - a, 2000);
    EXPECT_LT(b - a, 1000000);
}

TEST_F(TimingTest, FixedRateAdvancesOnePeriodPerTick) {
    FrameRateTimer timer;
    EXPECT_EQ(timer.GetFrameRate(), 30.0) << "no target and nothing measured";
    struct Case {
        double rate;
        int64_t period;
    } cases[] = {{60, 16666}, {30, 33333}, {144, 6944}, {1000000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        m_clock.Advance(123);
        timer.SetFrameRate(c.rate);
        const int64_t start = timer.GetLastTick();
        EXPECT_EQ(start, GetTimeMicros()) << "reset starts from now with a target";
        for (int i = 1; i <= 5; ++i) {
            m_clock.Advance(i * 1000); // real frame times do not matter
            EXPECT_EQ(timer.Tick(), c.period);
            EXPECT_EQ(timer.GetLastTick(), start + i * c.period);
        }
        EXPECT_EQ(timer.GetAccumulated(), 5 * c.period);
        EXPECT_EQ(timer.GetFrameRate(), c.rate);
    }
}

// A game or a data file may ask for any positive speed: the period and the whole rate stay
// numbers (a tiny rate's period held to 10^12 microseconds, a huge rate's whole number to INT32_MAX).
TEST_F(TimingTest, ExtremeRatesKeepTheirPeriodAndWholeRateInRange) {
    FrameRateTimer timer;
    struct Case {
        double rate;
        int64_t period;
        int32_t whole;
    } cases[] = {{59.9, 16694, 59},
                 {1e12, 0, INT32_MAX},
                 {std::numeric_limits<double>::infinity(), 0, INT32_MAX},
                 {1e-20, 1000000000000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        timer.SetFrameRate(c.rate);
        const int64_t start = timer.GetLastTick();
        EXPECT_EQ(timer.Tick(), c.period);
        EXPECT_EQ(timer.Tick(), c.period);
        EXPECT_EQ(timer.GetLastTick(), start + 2 * c.period);
        EXPECT_EQ(timer.GetWholeFrameRate(), c.whole);
    }
}

TEST_F(TimingTest, MeasuredRateAndPause) {
    FrameRateTimer timer;
    timer.SetFrameRate(0);
    EXPECT_EQ(timer.GetLastTick(), 0) << "reset without a target starts from 0";
    m_clock.Advance(10000);
    timer.Tick();
    m_clock.Advance(20000);
    EXPECT_EQ(timer.Tick(), 20000);
    EXPECT_DOUBLE_EQ(timer.GetFrameRate(), 50.0);
    const int64_t accumulated = timer.GetAccumulated();
    timer.SetPaused(true);
    m_clock.Advance(5000);
    EXPECT_EQ(timer.Tick(), 5000);
    EXPECT_EQ(timer.GetAccumulated(), accumulated) << "paused ticks do not accumulate";
    timer.Reset();
    EXPECT_FALSE(timer.IsPaused());
    EXPECT_EQ(timer.GetAccumulated(), 0);
    EXPECT_EQ(timer.GetFrameRate(), 30.0);
}

int g_pumps = 0;
void CountPump() {
    ++g_pumps;
}

TEST_F(TimingTest, SleepsAreCappedAndPrecise) {
    struct Case {
        int64_t asked;
        bool precise;
        int64_t slept;
    } cases[] = {{5000000, true, 3000000}, {5000000, false, 3000000}, {0, true, 0},         {-10, false, 0},
                 {16666, true, 16666},     {4000, true, 4000},        {16666, false, 16666}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << (c.precise ? " precise" : " plain"));
        const int64_t before = GetTimeMicros();
        SleepMicros(c.asked, c.precise);
        EXPECT_EQ(GetTimeMicros() - before, c.slept);
    }
    // A precise sleep waits coarsely for all but the margin, then spins, pumping messages.
    SetSleepPumpCallback(&CountPump);
    g_pumps = 0;
    SleepMicros(16666, true);
    EXPECT_GE(g_pumps, 1);
    Sleep(7);
    EXPECT_EQ(m_clock.SleptMicros(), 3000000 * 2 + 16666 * 3 + 4000 + 7000);
}

TEST_F(TimingTest, OtherThreadsDoNotMoveTheManualClock) {
    const int64_t before = GetTimeMicros();
    std::thread([] { SleepMicros(1000, false); }).join();
    EXPECT_EQ(GetTimeMicros(), before);
}

TEST_F(TimingTest, SchedulerResolutionLowersTheMarginUntilUnset) {
    LogCapture log;
    EXPECT_EQ(GetSchedulerResolution(), -1);
    SetSchedulerResolution(1);
    EXPECT_EQ(GetSchedulerResolution(), 1);
    EXPECT_EQ(FramePacing_SleepMargin.load(), 1);
    SetSchedulerResolution(4); // replaces the first: margin restored, then lowered to min(10, 4)
    EXPECT_EQ(FramePacing_SleepMargin.load(), 4);
    SetSchedulerResolution(0);
    EXPECT_EQ(GetSchedulerResolution(), -1);
    EXPECT_EQ(FramePacing_SleepMargin.load(), 10);
    const std::vector<std::string> expected = {
        "[dbg]Setting scheduler resolution to 1\n", "[dbg]Unsetting previous scheduler resolution of 1\n",
        "[dbg]Setting scheduler resolution to 4\n", "[dbg]Unsetting previous scheduler resolution of 4\n"};
    EXPECT_EQ(log.Take(), expected);
}

} // namespace

namespace {

// Clocks swapped in and freed at once while other threads read the time and sleep on it: a clock
// is freed only after SetClockSource returns, and the sanitizers see no use of a freed one.
TEST(TimingSwap, AReplacedClockCanBeFreedWhileOtherThreadsReadTheTime) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                (void)GetTimeMicros();
                (void)ClockNowMicros();
                if (t == 0) SleepMicros(50, false);
                reads.fetch_add(1);
            }
        });
    while (reads.load() < 30) // the readers are running before the swaps start
        std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
        auto* clock = new ManualClock(1000000 + i);
        SetClockSource(clock, false);
        SetClockSource(nullptr, false);
        delete clock;
    }
    // A swap from inside a use of the clock (here the pump of a precise sleep) does not wait on itself.
    static ManualClock s_swapped(5);
    SetSleepPumpCallback([] {
        SetClockSource(&s_swapped, false);
        SetClockSource(nullptr, false);
    });
    SleepMicros(1000, true);
    SetSleepPumpCallback(nullptr);
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(GetClockSource()->NowMicros() > 0, true);
}

} // namespace
