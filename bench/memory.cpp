// Small-block allocation through the memory manager against the C heap, in the same run, on one
// thread and on four. Prints the time ratio (memory manager / C heap) of each pair at the end.
#include "Platform/MemoryManager.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr size_t kSizes[] = {8, 16, 24, 32, 48, 64, 100, 128, 200, 256};
constexpr int kSizeCount = sizeof(kSizes) / sizeof(kSizes[0]);

struct CHeap {
    static void* Alloc(size_t n) { return malloc(n); }
    static void Free(void* p) { free(p); }
};
struct Manager {
    static void* Alloc(size_t n) { return MemAlloc(n, __FILE__, __LINE__, false); }
    static void Free(void* p) { MemFree(p); }
};
// The zero-filled forms: YYAlloc, the runner's usual call, against calloc.
struct CHeapZeroed {
    static void* Alloc(size_t n) { return calloc(1, n); }
    static void Free(void* p) { free(p); }
};
struct ManagerZeroed {
    static void* Alloc(size_t n) { return MemAlloc(n, __FILE__, __LINE__, true); }
    static void Free(void* p) { MemFree(p); }
};

// A batch of blocks made, then freed in the order they were made.
template <class A> void Batch(benchmark::State& state) {
    MemManagerInit();
    const int batch = static_cast<int>(state.range(0));
    void* blocks[1024];
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            blocks[i] = A::Alloc(kSizes[i % kSizeCount]);
            *static_cast<char*>(blocks[i]) = 1;
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < batch; ++i)
            A::Free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// One block made and freed at once, as short-lived temporaries are.
template <class A> void Pair(benchmark::State& state) {
    MemManagerInit();
    int i = 0;
    for (auto _ : state) {
        void* p = A::Alloc(kSizes[i++ % kSizeCount]);
        benchmark::DoNotOptimize(p);
        A::Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(Batch, CHeap)->Arg(256)->UseRealTime();
BENCHMARK_TEMPLATE(Batch, Manager)->Arg(256)->UseRealTime();
BENCHMARK_TEMPLATE(Batch, CHeap)->Arg(256)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(Batch, Manager)->Arg(256)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(Pair, CHeap)->UseRealTime();
BENCHMARK_TEMPLATE(Pair, Manager)->UseRealTime();
BENCHMARK_TEMPLATE(Pair, CHeap)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(Pair, Manager)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(Batch, CHeapZeroed)->Arg(256)->UseRealTime();
BENCHMARK_TEMPLATE(Batch, ManagerZeroed)->Arg(256)->UseRealTime();

// Collects each run's time per item so that the pairs can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median is used; a single run stands for itself.
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const auto items = run.counters.find("items_per_second");
            if (items == run.counters.end() || items->second.value <= 0) continue;
            const std::string name = run.run_name.str();
            if (median || !m_nsPerItem.count(name)) m_nsPerItem[name] = 1e9 / items->second.value;
        }
    }
    void PrintRatios() const {
        printf("\nMemory manager time / C heap time (below 1.0: the manager is faster)\n");
        for (const auto& [name, ns] : m_nsPerItem) {
            const size_t at = name.find("<Manager");
            if (at == std::string::npos) continue;
            std::string heapName = name;
            heapName.replace(at, 8, "<CHeap");
            const auto heap = m_nsPerItem.find(heapName);
            if (heap == m_nsPerItem.end()) continue;
            printf("  %-40s %.2f  (%.1f ns vs %.1f ns per block)\n", name.c_str(), ns / heap->second, ns,
                   heap->second);
        }
    }

  private:
    std::map<std::string, double> m_nsPerItem;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
