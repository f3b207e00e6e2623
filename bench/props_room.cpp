// The props' test room with 500 tyres in a grid: the runner's CPU time per frame, median and 99th
// percentile over 300 frames, with the world manager's culling records deactivating every tyre whose
// widened box (margin 250) lies outside a view of the room's left quarter, against no culling.
#include "Scripts/Scripts_Table.h"
#include "game/worm_room_support.h"
#include "bench_support.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <unistd.h>

namespace {
using namespace worm_room;

double CpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// An asset's index by its name.
double AssetIndex(const char* name) {
    RValue arg;
    arg.flags = 0;
    InitUnsetValue(&arg);
    NewStringValue(&arg, name);
    RValue* ptrs[1] = {&arg};
    int32_t index = -1;
    FindFunctionIndex("asset_get_index", &index);
    RValue result;
    InitUnsetValue(&result);
    CallBuiltinByIndex(nullptr, nullptr, result, 1, index, ptrs);
    const double v = ValueToReal(&result);
    FreeValue(&result);
    FreeValue(&arg);
    return v;
}

// A tyre on layer "Instances"; its id.
double MakeTire(double x, double y, double tire) {
    RValue args[4];
    for (RValue& a : args) {
        a.flags = 0;
        InitUnsetValue(&a);
    }
    InitReal(&args[0], x);
    InitReal(&args[1], y);
    NewStringValue(&args[2], "Instances");
    InitReal(&args[3], tire);
    RValue* ptrs[4] = {&args[0], &args[1], &args[2], &args[3]};
    int32_t index = -1;
    FindFunctionIndex("instance_create_layer", &index);
    RValue result;
    InitUnsetValue(&result);
    CallBuiltinByIndex(nullptr, nullptr, result, 4, index, ptrs);
    const double id = ValueToReal(&result);
    FreeValue(&result);
    for (RValue& a : args)
        FreeValue(&a);
    return id;
}

// A culling record made by the world manager's constructor (`new CulledInstance(instance, margin)`),
// kept alive in a global list of the bench's own.
void Cull(double instance, double margin) {
    const kit::Routine* r =
        Scripts_FindRoutine("kwl_Script_CulledInstance@kwl_Object_oWorldManager_Create_0");
    if (!r) return;
    RValue values[3];
    for (RValue& v : values) {
        v.flags = 0;
        InitUnsetValue(&v);
    }
    MakeMethodValue(&values[0], reinterpret_cast<PFUNC_KWLScript>(r->routine), nullptr);
    InitReal(&values[1], instance);
    InitReal(&values[2], margin);
    RValue* ptrs[3] = {&values[0], &values[1], &values[2]};
    int32_t index = -1;
    FindFunctionIndex("@@NewKWLObject@@", &index);
    RValue result;
    InitUnsetValue(&result);
    CallBuiltinByIndex(nullptr, nullptr, result, 3, index, ptrs);
    const double list = Global("bench_culled");
    RValue args[2];
    args[0].flags = 0;
    InitReal(&args[0], list);
    args[1].flags = 0;
    InitUnsetValue(&args[1]);
    CopyValue(&args[1], &result);
    RValue* lp[2] = {&args[0], &args[1]};
    FindFunctionIndex("ds_list_add", &index);
    RValue ignored;
    InitUnsetValue(&ignored);
    CallBuiltinByIndex(nullptr, nullptr, ignored, 2, index, lp);
    FreeValue(&ignored);
    FreeValue(&args[1]);
    FreeValue(&result);
    for (RValue& v : values)
        FreeValue(&v);
}

void BM_FiveHundredTires(benchmark::State& state) {
    const bool culling = state.range(0) != 0;
    const std::string recording = "/tmp/kiln_bench_props_" + std::to_string(getpid()) + ".rec";
    if (!WriteRecording(recording, 500, [](int) { return Frame{}; })) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    std::vector<double> frames;
    for (auto _ : state) {
        Runner runner(KILN_BINARY_DIR "/game/props_test.win", "-playback \"" + recording + "\"");
        if (!runner.started) {
            state.SkipWithError("the runner did not start");
            break;
        }
        const double tire = AssetIndex("oTire");
        std::vector<double> tires;
        for (int i = 0; i < 500; ++i)
            tires.push_back(MakeTire(80 + 75 * (i % 25), 60 + 45 * (i / 25), tire));
        if (culling) {
            RValue list;
            list.flags = 0;
            InitReal(&list, Call("ds_list_create", {}));
            SetGlobalVariable(Variable_FindOrAdd("bench_culled"), WholeValueIndex, &list);
            // The view: the room's left quarter; every tyre whose widened box misses it is culled.
            for (double id : tires)
                if (Var(static_cast<int32_t>(id), "x") - 250 > 512) Cull(id, 250);
        }
        // A smoke run (CI) only proves the scene runs: a few frames.
        runner.Frames(bench_support::Smoke() ? 5 : 30);
        frames.clear();
        for (int f = 0; f < (bench_support::Smoke() ? 20 : 300) && g_Running; ++f) {
            const double t0 = CpuMicros();
            runner.Frames(1);
            frames.push_back(CpuMicros() - t0);
        }
        state.counters["active_tires"] = Call("instance_number", {tire});
    }
    unlink(recording.c_str());
    if (frames.empty()) return;
    std::sort(frames.begin(), frames.end());
    state.counters["cpu_ms_median"] = frames[frames.size() / 2] / 1000;
    state.counters["cpu_ms_p99"] = frames[frames.size() * 99 / 100] / 1000;
}
BENCHMARK(BM_FiveHundredTires)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"culling"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
