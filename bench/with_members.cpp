// A compiled routine's `with` over 1,000 instances of one object, each pass reading two of the
// instance's own variables and its x and y: the general walk and member read any game's `with` over
// many instances takes. The instances hold 24 variables besides the object's own (so their member maps
// have grown past the first block), the two read registered early and late. Two figures, in ns per
// pass: walks run back to back ("warm", the instances mostly in the caches), and each walk after the
// caches were filled with other data ("cold", as a walk finds them after the rest of a frame). Under
// callgrind (--toggle-collect='*TimedRun*') the instructions per pass are the collected count over
// the passes counter.
#include "Scripts/Script_Kit.h"
#include "bench_world.h"
#include "bench_support.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
using namespace worm_room;
using kit::Val;

kit::Var v_early{"bench_with_early"}, v_late{"bench_with_late"}, v_x{"x"}, v_y{"y"};

constexpr int kInstances = 1000, kFill = 24;

// with (arg0) over its instances: the sum of early * x + late * y.
KIT_ROUTINE(SumMembers) {
    KIT_BEGIN("kwl_Script_bench_sum_members", 1);
    double sum = 0;
    for (kit::With with(K, K.Arg(0)); with.Next();) {
        Val early = K.Self(v_early), late = K.Self(v_late);
        sum += (early * K.Self(v_x) + late * K.Self(v_y)).Real();
    }
    return K.Return(Val(sum));
}

double AssetIndex(const char* name) {
    RValue arg, result;
    arg.flags = result.flags = 0;
    NewStringValue(&arg, name);
    InitUnsetValue(&result);
    RValue* ptrs[1] = {&arg};
    int32_t index = -1;
    FindFunctionIndex("asset_get_index", &index);
    CallBuiltinByIndex(nullptr, nullptr, result, 1, index, ptrs);
    const double answer = ValueToReal(&result);
    FreeValue(&result);
    FreeValue(&arg);
    return answer;
}

void BM_WithOverMembers(benchmark::State& state) {
    const auto started = bench_world::EmptyTestRoom(state, "members");
    if (!started) return;
    Runner& runner = *started;
    const double object = AssetIndex("oWormFood");
    if (object < 0) {
        state.SkipWithError("no such object");
        return;
    }
    Call("instance_destroy", {object}); // the room's own: every instance walked holds the variables read
    runner.Frames(1);
    for (int i = 0; i < kInstances; ++i) {
        const auto id = static_cast<int32_t>(
            Call("instance_create_depth", {100.0 + i % 40 * 20, 100.0 + i / 40 * 20, 0, object}));
        for (int k = 0; k < kFill; ++k) {
            if (k == 2) SetNumber(id, "bench_with_early", 1 + i % 3);
            if (k == 20) SetNumber(id, "bench_with_late", 2 - i % 5);
            SetNumber(id, ("bench_with_fill" + std::to_string(k)).c_str(), k);
        }
    }
    const double count = Call("instance_number", {object});
    if (count != kInstances) {
        state.SkipWithError("not the instances made");
        return;
    }
    const long walks = bench_support::Smoke() ? 4 : 3000;
    std::vector<char> other(16u << 20, 1); // more than the caches hold
    RValue arg, result;
    arg.flags = result.flags = 0;
    InitReal(&arg, object);
    RValue* argv[1] = {&arg};
    CInstance* self = AsSelf(g_GlobalObject);
    auto walk = [&] {
        InitUndefinedValue(&result);
        SumMembers(self, self, result, 1, argv);
        benchmark::DoNotOptimize(result.val);
    };
    for (auto _ : state) {
        const double warm = bench_world::TimedRun<1>([&] {
            for (long r = 0; r < walks; ++r)
                walk();
        });
        double cold = 0;
        const long coldWalks = walks / 10 > 0 ? walks / 10 : 1;
        for (long r = 0; r < coldWalks; ++r) {
            for (size_t at = 0; at < other.size(); at += 64)
                other[at] = static_cast<char>(other[at] + 1);
            cold += bench_world::TimedRun<2>(walk);
        }
        const double passes = static_cast<double>(walks) * count,
                     coldPasses = static_cast<double>(coldWalks) * count;
        state.counters["passes"] = passes + coldPasses;
        state.counters["warm_ns_per_pass"] = warm * 1e9 / passes;
        state.counters["cold_ns_per_pass"] = cold * 1e9 / coldPasses;
    }
    benchmark::DoNotOptimize(other.data());
}
BENCHMARK(BM_WithOverMembers)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
