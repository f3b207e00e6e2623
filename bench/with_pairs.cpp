// A compiled routine's `with` over every segment of nine worms of 50 (the worm room's pile-up test, as a
// segment tests each other worm's segments): per pass two member reads (the segment's worm and length),
// its x and y, a point_distance on numbers and a compare, against a point far from every segment, so
// that no pass goes further. Reported as ns per pass; under callgrind (--toggle-collect='*TimedRun*')
// the instructions per pass are the collected count over the passes counter.
#include "Scripts/Script_Kit.h"
#include "bench_world.h"
#include "bench_support.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace {
using namespace worm_room;
using kit::Val;

kit::Builtin b_point_distance{"point_distance"};
kit::Var v_worm{"worm"}, v_x{"x"}, v_y{"y"}, v_segment_length{"segment_length"};

constexpr int kWorm = 82, kSegment = 86;

// The passes of one with over the segments, from a segment of worm arg0 at (arg1, arg2): answers how
// many passes came nearer than twice the segment's length.
KIT_ROUTINE(FarPairs) {
    KIT_BEGIN("kwl_Script_bench_far_pairs", 3);
    Val myWorm = K.Arg(0), x = K.Arg(1), y = K.Arg(2);
    double nearer = 0;
    for (kit::With with(K, kSegment); with.Next();) {
        if (K.Self(v_worm) == myWorm) continue;
        Val sx = K.Self(v_x), sy = K.Self(v_y);
        if (!(K.Call(b_point_distance, sx, sy, x, y) < K.Self(v_segment_length) * Val(2))) continue;
        nearer += 1;
    }
    return K.Return(Val(nearer));
}

void BM_FarPairs(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string recording = "/tmp/kiln_bench_pairs_" + std::to_string(getpid()) + ".rec";
    if (!WriteRecording(recording, 40, [](int) { return Frame{}; })) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    Runner runner(KILN_BINARY_DIR "/game/worm_test.win", "-playback \"" + recording + "\"");
    unlink(recording.c_str());
    if (!runner.started) {
        state.SkipWithError("the runner did not start");
        return;
    }
    Call("instance_destroy", {static_cast<double>(Find(kWorm))}); // the room's own short worm
    for (int i = 0; i < 9; ++i)
        bench_world::MakeWorm(200 + 100 * i, 200 + 30 * (i % 3), 50);
    runner.Frames(5);
    const double segments = Call("instance_number", {kSegment});
    const int32_t first = Find(kSegment, 0);
    CInstance* segment = FindInstanceById(first);
    if (!segment || segments < 100) {
        state.SkipWithError("no worms");
        return;
    }
    // The first segment's worm, and a point no segment is near.
    RValue worm;
    worm.flags = 0;
    InitUnsetValue(&worm);
    GetVariableOfObject(SelfObject(segment), Variable_FindOrAdd("worm"), WholeValueIndex, &worm, false,
                        false);
    const long runs = bench_support::Smoke() ? 20 : 2000;
    for (auto _ : state) {
        RValue args[3] = {worm, {}, {}}, result;
        args[1].flags = args[2].flags = result.flags = 0;
        InitReal(&args[1], -1e6);
        InitReal(&args[2], -1e6);
        RValue* argv[3] = {&args[0], &args[1], &args[2]};
        double nearer = 0;
        const double s = bench_world::TimedRun([&] {
            for (long r = 0; r < runs; ++r) {
                InitUndefinedValue(&result);
                FarPairs(segment, segment, result, 3, argv);
                nearer += ValueToReal(&result);
            }
        });
        if (nearer != 0) state.SkipWithError("a pass came near the far point");
        state.counters["passes"] = static_cast<double>(runs) * segments;
        state.counters["ns_per_pass"] = s * 1e9 / (static_cast<double>(runs) * segments);
    }
    FreeValue(&worm);
}
BENCHMARK(BM_FarPairs)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
