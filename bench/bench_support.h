// What the benchmark programs share: the smoke switch, the monotonic and thread CPU clocks, and builtins
// called the way the interpreter calls them.
#pragma once
#include <cstdlib>
#include <ctime>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

namespace bench_support {

// Under BENCH_SMOKE the sizes shrink so a smoke run stays short.
inline bool Smoke() {
    return std::getenv("BENCH_SMOKE") != nullptr;
}

// Seconds on the monotonic clock.
inline double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Thread CPU time in seconds: the figures stay comparable on a machine busy with other work.
inline double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// A builtin's routine by name; `Register` runs once, before the first look-up.
template <void (*Register)()> TRoutine BuiltinRoutine(const char* name) {
    static const bool registered = (Register(), true);
    (void)registered;
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    return g_BuiltinFunctions[index].routine;
}

inline RValue Number(double d) {
    RValue v{};
    InitReal(&v, d);
    return v;
}

} // namespace bench_support
