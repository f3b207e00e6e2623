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

// Copies `original` into a batch of values and releases them again; one item: one copy and one release.
void CopyAndRelease(benchmark::State& state, const RValue& original, void (*release)(RValue*)) {
    const int n = Batch();
    RValue* copies = new RValue[n];
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            CopyValue(&copies[i], &original);
        for (int i = 0; i < n; ++i)
            release(&copies[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    delete[] copies;
}

// Makes a string value of `text` and frees it; one item per iteration.
void MakeAndFree(benchmark::State& state, void (*make)(RValue*, const char*), const char* text) {
    RValue v{};
    for (auto _ : state) {
        make(&v, text);
        FreeValue(&v);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StringCopyAndFree(benchmark::State& state) {
    RValue original{};
    NewStringValue(&original, "a string value shared by reference");
    CopyAndRelease(state, original, FreeValue);
    FreeValue(&original);
}
BENCHMARK(BM_StringCopyAndFree);

void BM_StringNewAndFree(benchmark::State& state) {
    MakeAndFree(state, NewStringValue, "a fresh string value");
}
BENCHMARK(BM_StringNewAndFree);

void BM_ConstStringAndFree(benchmark::State& state) {
    MakeAndFree(state, MakeConstStringValue, "a string literal");
}
BENCHMARK(BM_ConstStringAndFree);

void BM_NumberCopyAndFree(benchmark::State& state) {
    RValue original{};
    InitReal(&original, 1.5);
    CopyAndRelease(state, original, DestroyValue);
}
BENCHMARK(BM_NumberCopyAndFree);

} // namespace
