// The runner's clock, its sleeps and the frame-rate timer.
//
// All time goes through one clock source. The default reads the monotonic clock; tests and
// headless runs install a ManualClock so that time only moves when they step it (or when the
// installing thread sleeps), which makes frame pacing deterministic without real sleeping.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

// A source of time. NowMicros is microseconds on a monotonic scale; WaitMicros blocks the calling
// thread for about that long; SpinStep is one step of a busy wait that has `remaining` µs to go.
class ClockSource {
  public:
    virtual ~ClockSource() = default;
    virtual int64_t NowMicros() = 0;
    virtual void WaitMicros(int64_t us) = 0;
    virtual void SpinStep(int64_t remaining) = 0;
};

// The real clock: CLOCK_MONOTONIC and nanosleep.
class SystemClock final : public ClockSource {
  public:
    int64_t NowMicros() override;
    void WaitMicros(int64_t us) override;
    void SpinStep(int64_t remaining) override;
};

// A clock that moves only when told. Waits and spins on the thread that created it (the test's or
// frame loop's thread) advance the time by exactly the amount asked; other threads (the collector,
// workers) wait in real time so they cannot move the owner's time behind its back.
class ManualClock final : public ClockSource {
  public:
    explicit ManualClock(int64_t startMicros = 0);
    int64_t NowMicros() override { return m_now.load(std::memory_order_acquire); }
    void WaitMicros(int64_t us) override;
    void SpinStep(int64_t remaining) override;
    void Advance(int64_t us) { m_now.fetch_add(us, std::memory_order_acq_rel); }
    void Set(int64_t us) { m_now.store(us, std::memory_order_release); }
    // Total time the owner thread asked to wait or spin (what a real clock would have slept).
    int64_t SleptMicros() const { return m_slept.load(std::memory_order_acquire); }

  private:
    std::atomic<int64_t> m_now;
    std::atomic<int64_t> m_slept{0};
    std::thread::id m_owner;
};

// Installs a clock source (nullptr restores the system clock). The caller keeps ownership and must
// keep it alive while installed; once this returns, no thread is still using the clock it replaced
// (through the functions below), so that one may be freed. Also re-bases the start-up reading to the
// new clock's "now" when rebase is true, so GetTimeMicros restarts from 0.
void SetClockSource(ClockSource* clock, bool rebase = true);
// The installed clock, to compare or to step. Other threads read the time through ClockNowMicros.
ClockSource* GetClockSource();
// The installed clock's raw reading (microseconds on its own monotonic scale).
int64_t ClockNowMicros();

// Records the start-up reading. Safe to call again (it re-bases the clock).
void InitTiming();
// Microseconds since InitTiming (or since the clock source was installed with rebase).
int64_t GetTimeMicros();
// The raw clock reading taken at start-up.
int64_t GetStartupTimeMicros();

// Longest single sleep: a longer request sleeps this long.
constexpr int64_t kMaxSleepMicros = 3000000;

// Sleeps for us microseconds (nothing when us <= 0, at most kMaxSleepMicros). A precise sleep
// waits coarsely for all but the sleep margin, then spins on the clock, pumping the window's
// message queue (see SetSleepPumpCallback), until the time is up.
void SleepMicros(int64_t us, bool precise);
// The sleep forwarder of the file and support layer.
inline void Timing_Sleep(int64_t us, bool precise) {
    SleepMicros(us, precise);
}
// The plain millisecond sleep.
void Sleep(int ms);

// Called on every spin step of a precise sleep; the window layer installs its message pump here.
// nullptr (the default) pumps nothing.
void SetSleepPumpCallback(void (*pump)());

// The precise sleep's margin in milliseconds (initially 10). The command line, "options.ini" and
// the display builtins set it.
extern std::atomic<int32_t> FramePacing_SleepMargin;

// Scheduler resolution. There is no system timer period to request on this platform, so this only
// keeps the bookkeeping: the period in force, and the sleep margin lowered to it meanwhile.
// ms <= 0 unsets. Logs "Setting scheduler resolution to %d\n" / "Unsetting previous scheduler
// resolution of %d\n" on the debug console.
void SetSchedulerResolution(int ms);
// The period in force, or -1.
int GetSchedulerResolution();

// The game's frame-rate timer: a fixed rate advances exactly one period per tick; without a target
// rate the frame delta is measured on the clock. Fields are atomic: builtins and the frame loop
// read them from any thread.
class FrameRateTimer {
  public:
    FrameRateTimer() { Reset(); }
    // The target when > 0; else 1,000,000 / the last frame delta when > 0; else 30.
    double GetFrameRate() const;
    // GetFrameRate truncated to a whole number, at most INT32_MAX: a data file or a game may ask for
    // any speed, and a rate past 32 bits has no integer.
    int32_t GetWholeFrameRate() const;
    // accumulated := 0; last tick := now when a target is set, else 0; delta := 0; unpaused.
    void Reset();
    // target := rate, then Reset.
    void SetFrameRate(double rate);
    // Advances one frame (see the class comment); returns the frame delta.
    int64_t Tick();

    double GetTargetRate() const { return m_targetRate.load(std::memory_order_acquire); }
    int64_t GetFrameDelta() const { return m_frameDelta.load(std::memory_order_acquire); }
    int64_t GetAccumulated() const { return m_accumulated.load(std::memory_order_acquire); }
    int64_t GetLastTick() const { return m_lastTick.load(std::memory_order_acquire); }
    bool IsPaused() const { return m_paused.load(std::memory_order_acquire); }
    void SetPaused(bool paused) { m_paused.store(paused, std::memory_order_release); }

  private:
    std::atomic<int64_t> m_accumulated{0};
    std::atomic<int64_t> m_lastTick{0};
    std::atomic<bool> m_paused{false};
    std::atomic<double> m_targetRate{0.0};
    std::atomic<int64_t> m_frameDelta{0};
};

// The one frame-rate timer of the runner.
extern FrameRateTimer g_FrameRateTimer;
