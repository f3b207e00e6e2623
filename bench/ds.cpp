// Data-structure costs: ds_map insert and find with a million string keys and a million number
// keys, each measured beside std::unordered_map on the same keys in the same run (the ratio is
// reported as a counter), with the default 256 buckets and with a bucket count sized to the keys;
// and ds_grid region, disk and grid-region operations on a 1000 x 1000 grid. Times are thread CPU
// time. A map never rehashes its buckets (their order is visible to scripts); lookups go through
// the table's growing hash index, so the default 256 buckets cost about what a sized table does.
#include <benchmark/benchmark.h>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "bench_support.h"

namespace {
using bench_support::Number;
using bench_support::Smoke;
int32_t KeyCount() {
    return Smoke() ? 2000 : 1000000;
}
int32_t GridSide() {
    return Smoke() ? 50 : 1000;
}

double Seconds(double a, double b) {
    return b - a;
}

// One run: ds_map insert and find of every key, then std::unordered_map on the same keys.
template <typename StdKey>
void MapVersusStd(benchmark::State& state, const std::vector<RValue>& keys,
                  const std::vector<StdKey>& stdKeys, int32_t buckets) {
    double dsInsert = 0, dsFind = 0, stdInsert = 0, stdFind = 0;
    for (auto _ : state) {
        RValue value{};
        InitReal(&value, 1);
        CDS_Map* map = new CDS_Map(buckets);
        auto t0 = bench_support::ThreadSeconds();
        for (const RValue& k : keys)
            map->Add(&k, &value);
        auto t1 = bench_support::ThreadSeconds();
        int64_t found = 0;
        for (const RValue& k : keys)
            found += map->Find(&k) != nullptr;
        auto t2 = bench_support::ThreadSeconds();
        benchmark::DoNotOptimize(found);
        delete map;

        std::unordered_map<StdKey, double> um;
        auto t3 = bench_support::ThreadSeconds();
        for (const StdKey& k : stdKeys)
            um.emplace(k, 1.0);
        auto t4 = bench_support::ThreadSeconds();
        int64_t stdFound = 0;
        for (const StdKey& k : stdKeys)
            stdFound += um.find(k) != um.end();
        auto t5 = bench_support::ThreadSeconds();
        benchmark::DoNotOptimize(stdFound);
        if (found != (int64_t)keys.size() || stdFound != (int64_t)keys.size())
            state.SkipWithError("keys lost");
        dsInsert += Seconds(t0, t1);
        dsFind += Seconds(t1, t2);
        stdInsert += Seconds(t3, t4);
        stdFind += Seconds(t4, t5);
    }
    double n = (double)state.iterations();
    state.counters["keys"] = (double)keys.size();
    state.counters["ds_insert_ms"] = dsInsert / n * 1e3;
    state.counters["ds_find_ms"] = dsFind / n * 1e3;
    state.counters["std_insert_ms"] = stdInsert / n * 1e3;
    state.counters["std_find_ms"] = stdFind / n * 1e3;
    state.counters["insert_ratio"] = dsInsert / stdInsert;
    state.counters["find_ratio"] = dsFind / stdFind;
}

const std::vector<RValue>& StringKeys(std::vector<std::string>* texts = nullptr) {
    static std::vector<std::string> s;
    static std::vector<RValue> keys = [] {
        std::vector<RValue> k((size_t)KeyCount());
        s.resize(k.size());
        char buf[32];
        for (size_t i = 0; i < k.size(); ++i) {
            snprintf(buf, sizeof buf, "key%zu", i);
            s[i] = buf;
            NewStringValue(&k[i], buf);
        }
        return k;
    }();
    if (texts) *texts = s;
    return keys;
}

void BM_MapStringKeys(benchmark::State& state) {
    std::vector<std::string> texts;
    const std::vector<RValue>& keys = StringKeys(&texts);
    MapVersusStd(state, keys, texts, (int32_t)state.range(0));
}

void BM_MapNumberKeys(benchmark::State& state) {
    std::vector<RValue> keys((size_t)KeyCount());
    std::vector<double> numbers(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        numbers[i] = (double)i;
        InitReal(&keys[i], numbers[i]);
    }
    MapVersusStd(state, keys, numbers, (int32_t)state.range(0));
}

BENCHMARK(BM_MapStringKeys)->Arg(256)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapNumberKeys)->Arg(256)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- ds_grid through its builtins, as scripts call them ----
TRoutine Routine(const char* name) {
    return bench_support::BuiltinRoutine<RegisterDataStructureFunctions>(name);
}

void GridOp(benchmark::State& state, const char* name, std::vector<RValue> tail) {
    TRoutine create = Routine("ds_grid_create"), destroy = Routine("ds_grid_destroy"), op = Routine(name);
    RValue handle{};
    std::vector<RValue> sizeArgs{Number(GridSide()), Number(GridSide())};
    create(handle, nullptr, nullptr, 2, sizeArgs.data());
    std::vector<RValue> args{handle};
    for (RValue& t : tail)
        args.push_back(t.kind == KIND_REF ? handle : t);
    for (auto _ : state) {
        RValue result{};
        result.kind = KIND_UNDEFINED;
        op(result, nullptr, nullptr, (int)args.size(), args.data());
        benchmark::DoNotOptimize(result);
    }
    state.counters["cells_per_s"] =
        benchmark::Counter((double)GridSide() * GridSide(), benchmark::Counter::kIsIterationInvariantRate);
    destroy(handle, nullptr, nullptr, 1, &handle);
}

RValue Self() {
    RValue v{};
    v.kind = KIND_REF; // stands for the grid's own handle
    return v;
}

void BM_GridRegion(benchmark::State& state) {
    double e = GridSide() - 1;
    static const char* names[] = {"ds_grid_set_region", "ds_grid_add_region", "ds_grid_multiply_region"};
    GridOp(state, names[state.range(0)], {Number(0), Number(0), Number(e), Number(e), Number(1.5)});
}
void BM_GridAggregate(benchmark::State& state) {
    double e = GridSide() - 1;
    static const char* names[] = {"ds_grid_get_sum", "ds_grid_get_max", "ds_grid_get_mean"};
    GridOp(state, names[state.range(0)], {Number(0), Number(0), Number(e), Number(e)});
}
void BM_GridValueExistsMiss(benchmark::State& state) {
    double e = GridSide() - 1;
    GridOp(state, "ds_grid_value_exists", {Number(0), Number(0), Number(e), Number(e), Number(7)});
}
void BM_GridDisk(benchmark::State& state) {
    double c = GridSide() / 2.0;
    GridOp(state, "ds_grid_add_disk", {Number(c), Number(c), Number(c), Number(1)});
}
void BM_GridShiftGridRegion(benchmark::State& state) {
    double e = GridSide() - 1;
    GridOp(state, "ds_grid_set_grid_region",
           {Self(), Number(0), Number(0), Number(e - 1), Number(e), Number(1), Number(0)});
}

BENCHMARK(BM_GridRegion)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridAggregate)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridValueExistsMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridShiftGridRegion)->Unit(benchmark::kMillisecond);
} // namespace
