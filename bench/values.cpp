// Script value costs: copying and releasing string values (reference taken without a lock, release
// under the string-release lock), and the plain-kind fast path for comparison.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include "Files/Code/Code_Value.h"

namespace {

// Under BENCH_SMOKE the batches shrink so a smoke run stays short.
int Batch() {
    return std::getenv("BENCH_SMOKE") ? 16 : 1024;
}

void BM_StringCopyAndFree(benchmark::State& state) {
    RValue original{};
    NewStringValue(&original, "a string value shared by reference");
    const int n = Batch();
    RValue* copies = new RValue[n];
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            CopyValue(&copies[i], &original);
        for (int i = 0; i < n; ++i)
            FreeValue(&copies[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n); // one item: one copy and one free
    delete[] copies;
    FreeValue(&original);
}
BENCHMARK(BM_StringCopyAndFree);

void BM_StringNewAndFree(benchmark::State& state) {
    RValue v{};
    for (auto _ : state) {
        NewStringValue(&v, "a fresh string value");
        FreeValue(&v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringNewAndFree);

void BM_ConstStringAndFree(benchmark::State& state) {
    RValue v{};
    for (auto _ : state) {
        MakeConstStringValue(&v, "a string literal");
        FreeValue(&v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConstStringAndFree);

void BM_NumberCopyAndFree(benchmark::State& state) {
    RValue original{};
    InitReal(&original, 1.5);
    const int n = Batch();
    RValue* copies = new RValue[n];
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            CopyValue(&copies[i], &original);
        for (int i = 0; i < n; ++i)
            DestroyValue(&copies[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    delete[] copies;
}
BENCHMARK(BM_NumberCopyAndFree);

} // namespace
