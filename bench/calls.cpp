// Call costs of the runtime interface for compiled code: a compiled routine calling a builtin by
// index, and a method value called on a struct. Reported as ns per call; the builtin path must not
// allocate (the memory manager's live bytes are compared inside the builtin with those before the
// call).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {
int64_t Calls() {
    return std::getenv("BENCH_SMOKE") ? 1000 : 10000000;
}

bool g_checkAllocation = false;
uint64_t g_liveBefore = 0;
int64_t g_liveGrowth = 0;
void BenchAdd(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    if (g_checkAllocation) {
        int64_t grown = (int64_t)MemGetLiveBytes() - (int64_t)g_liveBefore;
        if (grown > g_liveGrowth) g_liveGrowth = grown;
    }
    r.val = args[0].val + args[1].val;
    r.kind = KIND_NUMBER;
}

int g_addIndex = -1;

void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    MarkMainThread();
    Variable_InitRegistry(0, 0);
    g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    CreateGlobalContainer();
    AddBuiltinFunction("bench_add", BenchAdd, 2, true);
    FindFunctionIndex("bench_add", &g_addIndex);
}

// A compiled routine: repeat { acc = bench_add(acc, 1) } `argument0` times.
RValue& kwl_Script_bench_loop(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_bench_loop", 1);
    const int64_t n = (int64_t)KWL_ARG(0).val;
    ScriptLocal acc, one;
    InitReal(&acc, 0);
    InitReal(&one, 1);
    for (int64_t i = 0; i < n; ++i) {
        KWL_LINE(3);
        if (g_checkAllocation) g_liveBefore = MemGetLiveBytes();
        CallBuiltin(self, other, acc, g_addIndex, {&acc, &one});
    }
    CopyValue(&result, &acc);
    return result;
}

// The figures are measured with a steady clock around the whole run of calls (taken once, before the
// benchmark's own loop, which then only reports them).
double NsPerCall(int64_t calls, std::chrono::steady_clock::time_point start) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return (double)ns.count() / (double)calls;
}

void BM_CallBuiltinByIndex(benchmark::State& state) {
    MakeWorld();
    const int64_t n = Calls();
    static RValue count, probeCount, result;
    // A first run measures what a call holds in live memory while the builtin runs.
    InitReal(&probeCount, 1000);
    RValue* probeArgs[] = {&probeCount};
    g_liveGrowth = 0;
    g_checkAllocation = true;
    kwl_Script_bench_loop(nullptr, nullptr, result, 1, probeArgs);
    g_checkAllocation = false;

    InitReal(&count, (double)n);
    RValue* args[] = {&count};
    auto start = std::chrono::steady_clock::now();
    kwl_Script_bench_loop(nullptr, nullptr, result, 1, args);
    const double ns = NsPerCall(n, start);
    const double sum = result.val;
    for (auto _ : state)
        benchmark::DoNotOptimize(sum);
    state.counters["ns_per_call"] = ns;
    state.counters["live_bytes_grown_in_call"] = (double)g_liveGrowth;
    if (sum != (double)n) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_CallBuiltinByIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

// len = function() { return x + y; } bound to a struct.
int32_t g_x = -1, g_y = -1;
RValue& kwl_Script_sum_xy(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_sum_xy@Point@Bench", 0);
    KWL_LINE(1);
    ZPObjectBase* me = SelfObject(self);
    result.val = ObjectGetVariable(me, g_x)->val + ObjectGetVariable(me, g_y)->val;
    result.kind = KIND_NUMBER;
    return result;
}

void BM_MethodCallOnStruct(benchmark::State& state) {
    MakeWorld();
    g_x = Variable_FindOrAdd("x");
    g_y = Variable_FindOrAdd("y");
    static RValue point, method, result;
    NewObjectValue(&point);
    AddStructMemberReal(point.pObj, "x", 3, 7);
    AddStructMemberReal(point.pObj, "y", 4, 7);
    NewMethodValue(&method, kwl_Script_sum_xy, point.pObj);
    InitUnsetValue(&result);
    const int64_t n = Calls();
    double sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) {
        CallMethodValue(nullptr, nullptr, result, 0, method, nullptr);
        sum += result.val;
    }
    const double ns = NsPerCall(n, start);
    for (auto _ : state)
        benchmark::DoNotOptimize(sum);
    state.counters["ns_per_call"] = ns;
    if (sum != 7.0 * (double)n) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_MethodCallOnStruct)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
