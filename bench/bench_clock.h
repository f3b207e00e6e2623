// What the benchmark programs share: the smoke-run switch and a monotonic clock.
#pragma once
#include <cstdlib>
#include <ctime>

namespace bench {

// CI runs every benchmark once on a small case (BENCH_SMOKE set).
inline bool Smoke() {
    return std::getenv("BENCH_SMOKE") != nullptr;
}

// Seconds on the monotonic clock.
inline double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace bench
