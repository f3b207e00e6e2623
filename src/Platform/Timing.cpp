#include "Platform/Timing.h"
#include "Platform/PlatformLog.h"
#include <algorithm>
#include <ctime>
#include <mutex>

namespace {
SystemClock g_systemClock;
std::atomic<ClockSource*> g_clock{&g_systemClock};
std::atomic<int64_t> g_startMicros{0};
std::atomic<void (*)()> g_sleepPump{nullptr};

// Scheduler-resolution bookkeeping.
std::mutex g_resolutionLock;
bool g_resolutionSet = false;
int g_resolutionPeriod = 0;
int32_t g_savedSleepMargin = 0;

// The timer periods this platform claims to support, as a multimedia-timer query would report.
constexpr int kMinTimerPeriod = 1;
constexpr int kMaxTimerPeriod = 1000000;

// Threads read the installed clock without a lock. So that a clock swapped out can be freed as soon as
// SetClockSource returns, every use of the clock counts itself while it runs, in the slot of the
// current epoch; a swap installs the new clock, moves to the next epoch and waits only for the uses
// counted in the old one (not for the calling thread's own), so a steady stream of new readers cannot
// hold it up.
std::atomic<uint32_t> g_clockEpoch{0};
std::atomic<int32_t> g_clockUsers[2];
thread_local int32_t t_clockUses[2] = {0, 0};
std::mutex g_clockSwapLock;

class ClockUse {
  public:
    ClockUse() {
        // The count must land in the epoch that is current once it is made: a count made in an
        // epoch that a swap has already left would be waited for by no later swap, and the clock
        // this use reads could be freed under it. So count, check the epoch did not move, else retry.
        for (;;) {
            const uint32_t epoch = g_clockEpoch.load(std::memory_order_seq_cst);
            m_slot = epoch & 1u;
            g_clockUsers[m_slot].fetch_add(1, std::memory_order_seq_cst);
            if (g_clockEpoch.load(std::memory_order_seq_cst) == epoch) break;
            g_clockUsers[m_slot].fetch_sub(1, std::memory_order_seq_cst);
        }
        ++t_clockUses[m_slot];
        m_clock = g_clock.load(std::memory_order_seq_cst);
    }
    ~ClockUse() {
        --t_clockUses[m_slot];
        g_clockUsers[m_slot].fetch_sub(1, std::memory_order_seq_cst);
    }
    ClockUse(const ClockUse&) = delete;
    ClockUse& operator=(const ClockUse&) = delete;
    ClockSource* operator->() const { return m_clock; }

  private:
    uint32_t m_slot = 0;
    ClockSource* m_clock = nullptr;
};

void NanoSleep(int64_t us) {
    if (us <= 0) return;
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
} // namespace

std::atomic<int32_t> FramePacing_SleepMargin{10};
FrameRateTimer g_FrameRateTimer;

int64_t SystemClock::NowMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SystemClock::WaitMicros(int64_t us) {
    NanoSleep(us);
}

void SystemClock::SpinStep(int64_t remaining) {
    // Linux sleeps are accurate to well under a millisecond, so the spin gives back half of what
    // is left while that is long, and only busy-waits the last stretch.
    if (remaining > 2000)
        NanoSleep(remaining / 2);
    else
        std::this_thread::yield();
}

ManualClock::ManualClock(int64_t startMicros) : m_now(startMicros), m_owner(std::this_thread::get_id()) {}

void ManualClock::WaitMicros(int64_t us) {
    if (us <= 0) return;
    if (std::this_thread::get_id() == m_owner) {
        m_slept.fetch_add(us, std::memory_order_acq_rel);
        Advance(us);
    } else {
        NanoSleep(us);
    }
}

void ManualClock::SpinStep(int64_t remaining) {
    if (std::this_thread::get_id() == m_owner && remaining > 0) {
        m_slept.fetch_add(remaining, std::memory_order_acq_rel);
        Advance(remaining);
    } else {
        std::this_thread::yield();
    }
}

void SetClockSource(ClockSource* clock, bool rebase) {
    ClockSource* c = clock ? clock : &g_systemClock;
    {
        std::lock_guard<std::mutex> lock(g_clockSwapLock);
        g_clock.store(c, std::memory_order_seq_cst);
        // A use counted in the old epoch may still hold the old clock: wait those out. A use that
        // counts itself there after this point still reads the new clock, and later uses count in
        // the new epoch.
        const uint32_t old = g_clockEpoch.fetch_add(1, std::memory_order_seq_cst) & 1u;
        while (g_clockUsers[old].load(std::memory_order_seq_cst) > t_clockUses[old])
            std::this_thread::yield();
    }
    if (rebase) g_startMicros.store(c->NowMicros(), std::memory_order_release);
}

int64_t ClockNowMicros() {
    return ClockUse()->NowMicros();
}

ClockSource* GetClockSource() {
    return g_clock.load(std::memory_order_acquire);
}

void InitTiming() {
    g_startMicros.store(ClockNowMicros(), std::memory_order_release);
}

int64_t GetTimeMicros() {
    return ClockNowMicros() - g_startMicros.load(std::memory_order_acquire);
}

int64_t GetStartupTimeMicros() {
    return g_startMicros.load(std::memory_order_acquire);
}

void SetSleepPumpCallback(void (*pump)()) {
    g_sleepPump.store(pump, std::memory_order_release);
}

void SleepMicros(int64_t us, bool precise) {
    if (us <= 0) return;
    us = std::min(us, kMaxSleepMicros);
    const ClockUse clock;
    if (!precise) {
        clock->WaitMicros(us);
        return;
    }
    const int64_t start = clock->NowMicros();
    const int64_t end = start + us;
    const int64_t marginMicros = static_cast<int64_t>(FramePacing_SleepMargin.load()) * 1000;
    const int64_t coarseMs = std::max<int64_t>(0, (us - marginMicros) / 1000);
    if (coarseMs > 0) clock->WaitMicros(coarseMs * 1000);
    int64_t now;
    for (;;) {
        if (void (*pump)() = g_sleepPump.load(std::memory_order_acquire)) pump();
        now = clock->NowMicros();
        // A clock that went backwards also ends the wait rather than spinning on.
        if (!(start <= now && now < end)) break;
        clock->SpinStep(end - now);
    }
}

void Sleep(int ms) {
    SleepMicros(static_cast<int64_t>(ms) * 1000, false);
}

void SetSchedulerResolution(int ms) {
    std::lock_guard<std::mutex> lock(g_resolutionLock);
    if (g_resolutionSet) {
        PlatformLog(PlatformLogChannel::Debug, "Unsetting previous scheduler resolution of %d\n",
                    g_resolutionPeriod);
        g_resolutionSet = false;
        FramePacing_SleepMargin.store(g_savedSleepMargin);
    }
    if (ms <= 0) return;
    const int period = std::max(std::min(ms, kMaxTimerPeriod), kMinTimerPeriod);
    g_resolutionPeriod = period;
    g_resolutionSet = true;
    PlatformLog(PlatformLogChannel::Debug, "Setting scheduler resolution to %d\n", period);
    g_savedSleepMargin = FramePacing_SleepMargin.load();
    FramePacing_SleepMargin.store(std::min(g_savedSleepMargin, period));
}

int GetSchedulerResolution() {
    std::lock_guard<std::mutex> lock(g_resolutionLock);
    return g_resolutionSet ? g_resolutionPeriod : -1;
}

double FrameRateTimer::GetFrameRate() const {
    const double target = GetTargetRate();
    if (target > 0) return target;
    const int64_t delta = GetFrameDelta();
    if (delta > 0) return 1000000.0 / static_cast<double>(delta);
    return 30.0;
}

int32_t FrameRateTimer::GetWholeFrameRate() const {
    return static_cast<int32_t>(std::min(GetFrameRate(), 2147483647.0));
}

void FrameRateTimer::Reset() {
    m_accumulated.store(0, std::memory_order_release);
    // Before InitTiming has run (static initialisation) the clock reads its raw value; with no
    // target the last tick is 0 anyway, which is the only case that happens that early.
    m_lastTick.store(GetTargetRate() > 0 ? GetTimeMicros() : 0, std::memory_order_release);
    m_frameDelta.store(0, std::memory_order_release);
    m_paused.store(false, std::memory_order_release);
}

void FrameRateTimer::SetFrameRate(double rate) {
    m_targetRate.store(rate, std::memory_order_release);
    Reset();
}

int64_t FrameRateTimer::Tick() {
    const double target = GetTargetRate();
    const int64_t last = GetLastTick();
    // A tiny target rate's period is held to 10^12 microseconds (11 days), which 64-bit ticks can
    // count and add.
    const int64_t now =
        target > 0 ? last + static_cast<int64_t>(std::min(1000000.0 / target, 1e12)) : GetTimeMicros();
    const int64_t delta = now - last;
    m_frameDelta.store(delta, std::memory_order_release);
    if (!IsPaused()) m_accumulated.fetch_add(delta, std::memory_order_acq_rel);
    m_lastTick.store(now, std::memory_order_release);
    return delta;
}
