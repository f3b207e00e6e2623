// Costs of the string and array builtins scripts lean on hardest: replacing in a large text,
// building a text by repeated concatenation, and sorting large arrays (against std::sort on the same
// data in the same run).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Function/Function_Math.h"
#include "Platform/Thread.h"

namespace {

// Times string and array builtins by calling their routines directly on RValues built by hand. The
// first look-up sets up the variable registry, the global object and the function table that the
// builtins run on. The benchmarks own the strings and arrays they make and release them with
// FreeValue, so memory does not build up from pass to pass. Sorting goes through one template that
// runs three sorts on equal data: the builtin, std::sort on native values, and std::sort on
// RValues.
bool Smoke() {
    return getenv("BENCH_SMOKE") != nullptr;
}

TRoutine Builtin(const char* name) {
    // The static initializer runs once, on the first look-up. Each guard makes its part only where
    // it does not exist yet.
    static bool ready = [] {
        MarkMainThread();
        if (Variable_NameCapacity() == 0) Variable_InitRegistry(0, 0);
        if (!g_GlobalObject)
            g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        if (!g_GlobalContainer) CreateGlobalContainer();
        RegisterMathFunctions();
        return true;
    }();
    (void)ready;
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    return g_BuiltinFunctions[index].routine;
}

// An empty result slot for a builtin to fill: zeroed and marked undefined, so it holds nothing
// that would need freeing.
RValue Undefined() {
    RValue v{};
    v.kind = KIND_UNDEFINED;
    return v;
}

void BM_StringReplaceAll(benchmark::State& state) {
    TRoutine replaceAll = Builtin("string_replace_all");
    size_t size = Smoke() ? 64 * 1024 : 1024 * 1024;
    std::string text;
    while (text.size() < size)
        text += "The quick brown fox jumps over the lazy dog, caf\xC3\xA9 au lait. ";
    // The sentence is 60 bytes long, so 1,048,576 bytes hold 17,476 whole ones plus "The quick
    // brown ". The cut therefore leaves no split character and no partial match, and the smoke
    // size ends at the same place.
    text.resize(size);
    RValue args[3] = {};
    NewStringValue(&args[0], text.c_str());
    NewStringValue(&args[1], "fox");
    NewStringValue(&args[2], "wolverine");
    for (auto _ : state) {
        RValue r = Undefined();
        replaceAll(r, nullptr, nullptr, 3, args);
        benchmark::DoNotOptimize(r.pString);
        // Every pass yields a new text, 6 bytes longer for each match, which has to go before the
        // next one.
        FreeValue(&r);
    }
    // Counts the bytes of the source text, not those of the longer result.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
    for (RValue& a : args)
        FreeValue(&a);
}
BENCHMARK(BM_StringReplaceAll)->Unit(benchmark::kMillisecond);

// s = string_concat(s, "ab") 100,000 times: every step copies the text built so far.
void BM_StringConcatLoop(benchmark::State& state) {
    TRoutine concat = Builtin("string_concat");
    // The work grows with the square of this number: 100,000 steps produce 2 + 4 + ... + 200,000
    // bytes, about 10 GB in all, against 25 MB for 5,000 steps.
    int loops = Smoke() ? 5000 : 100000;
    for (auto _ : state) {
        RValue args[2] = {};
        NewStringValue(&args[0], "");
        NewStringValue(&args[1], "ab");
        for (int i = 0; i < loops; ++i) {
            RValue r = Undefined();
            concat(r, nullptr, nullptr, 2, args);
            // The old text is an input of the call, so it can be freed only afterwards. The
            // assignment then hands the new text to args[0], which is why r is not freed itself.
            FreeValue(&args[0]);
            args[0] = r;
        }
        benchmark::DoNotOptimize(args[0].pString);
        FreeValue(&args[0]);
        FreeValue(&args[1]);
    }
    state.counters["loops"] = loops;
}
BENCHMARK(BM_StringConcatLoop)->Unit(benchmark::kMillisecond);

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Sorts the array of `values` with array_sort, and the same data with std::sort, in each iteration;
// reports the mean ratio of array_sort's time to std::sort's.
template <typename Native, typename Fill>
void SortBench(benchmark::State& state, const std::vector<Native>& data, Fill fill) {
    TRoutine sort = Builtin("array_sort");
    double ours = 0, native = 0, rvalueNative = 0;
    for (auto _ : state) {
        // Building the array and the copies stays out of the framework's time.
        state.PauseTiming();
        RValue args[2] = {};
        args[0].kind = KIND_ARRAY;
        args[0].pArray = NewArrayRecord();
        ArrayGrow(args[0].pArray, (int32_t)data.size());
        for (size_t i = 0; i < data.size(); ++i)
            fill(&args[0].pArray->pItems[i], data[i]);
        // True asks for ascending order, the same order both std::sort calls produce.
        args[1].kind = KIND_BOOL;
        args[1].val = 1;
        std::vector<Native> copy = data;
        // Taken before the sort, so all three sorts start from the same order. Strings in these
        // copies still belong to the array and are not freed through them.
        std::vector<RValue> values(args[0].pArray->pItems, args[0].pArray->pItems + data.size());
        state.ResumeTiming();

        auto t0 = std::chrono::steady_clock::now();
        RValue r = Undefined();
        sort(r, nullptr, nullptr, 2, args);
        ours += Seconds(t0);

        // The reference sorts run while the framework's timer is paused and are measured by
        // Seconds alone, so the reported time is that of array_sort.
        state.PauseTiming();
        auto t1 = std::chrono::steady_clock::now();
        std::sort(copy.begin(), copy.end());
        native += Seconds(t1);
        auto t2 = std::chrono::steady_clock::now();
        // Uses the interpreter's own comparison, so this figure sets the cost of comparing RValues
        // apart from that of the sorting method.
        std::sort(values.begin(), values.end(), [](const RValue& x, const RValue& y) {
            return CompareValues(&x, &y, g_CompareEpsilon, false) < 0;
        });
        rvalueNative += Seconds(t2);
        benchmark::DoNotOptimize(copy.data());
        // Comes after the last use of values, whose strings would be gone from here on.
        FreeValue(&args[0]);
        state.ResumeTiming();
    }
    state.counters["elements"] = (double)data.size();
    // Divides summed times, so longer passes weigh more: 2 s and 4 s against 1 s and 4 s give 6 /
    // 5 = 1.2. Above 1, array_sort is the slower one.
    state.counters["ratio_to_std_sort"] = native > 0 ? ours / native : 0;
    state.counters["ratio_to_std_sort_same_compare"] = rvalueNative > 0 ? ours / rvalueNative : 0;
}

void BM_ArraySortNumbers(benchmark::State& state) {
    size_t n = Smoke() ? 20000 : 1000000;
    // The fixed seed gives the same numbers on every run, so runs can be compared.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<double> data(n);
    for (double& d : data)
        d = dist(rng);
    SortBench(state, data, [](RValue* slot, double d) { InitReal(slot, d); });
}
BENCHMARK(BM_ArraySortNumbers)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArraySortStrings(benchmark::State& state) {
    size_t n = Smoke() ? 5000 : 100000;
    std::mt19937_64 rng(777);
    std::vector<std::string> data(n);
    for (std::string& s : data) {
        // Lengths run from 4 to 23 letters, as the remainder lies between 0 and 19.
        size_t len = 4 + rng() % 20;
        for (size_t i = 0; i < len; ++i)
            s.push_back((char)('a' + rng() % 26));
    }
    SortBench(state, data, [](RValue* slot, const std::string& s) { NewStringValue(slot, s.c_str()); });
}
// Three passes are set by hand, since each one also rebuilds the array and runs two reference
// sorts outside the measured time.
BENCHMARK(BM_ArraySortStrings)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
