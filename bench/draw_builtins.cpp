// The builtins a compiled routine's drawing calls once per sample of a body strip, and the angle
// difference its body's steps take, called the way routines call them (kit::Scope::Call): the maths on
// numbers through their kernels, a list read, the clock and the vertex of a textured primitive through
// their routines. In the game's own world (its data file loaded headless). Reported as ns per call;
// under callgrind (--collect-atstart=no --toggle-collect='*TimedRun*') each builtin's loop is its own
// TimedRun, and its inclusive count over the loop's count is the instructions per call (the loop's own
// few instructions included).
#include "Scripts/Script_Kit.h"
#include "bench_world.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

namespace {
using namespace worm_room;
using kit::Val;

kit::Builtin b_power{"power"}, b_sqr{"sqr"}, b_floor{"floor"}, b_ceil{"ceil"}, b_lerp{"lerp"}, b_max{"max"},
    b_dsin{"dsin"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_point_direction{"point_direction"}, b_point_distance{"point_distance"}, b_get_timer{"get_timer"},
    b_angle_difference{"angle_difference"}, b_ds_list_create{"ds_list_create"}, b_ds_list_add{"ds_list_add"},
    b_ds_list_destroy{"ds_list_destroy"}, b_ds_list_find_value{"ds_list_find_value"},
    b_draw_primitive_begin{"draw_primitive_begin"}, b_draw_primitive_end{"draw_primitive_end"},
    b_draw_vertex_texture_color{"draw_vertex_texture_color"};

long Count() {
    return std::getenv("BENCH_SMOKE") ? 2000 : 100000;
}

enum Which {
    kPower,
    kSqr,
    kFloor,
    kCeil,
    kLerp,
    kMax,
    kDsin,
    kLengthdirX,
    kLengthdirY,
    kPointDirection,
    kPointDistance,
    kGetTimer,
    kListFindValue,
    kVertexTextureColour,
    kAngleDifference,
};

// arg0 calls of the builtin with arguments that change from call to call; answers the sum of the
// results (numbers all), so no call's result goes unread.
template <Which W> KIT_ROUTINE(CallLoop) {
    KIT_BEGIN("kwl_Script_bench_draw_builtin", 1);
    const long n = static_cast<long>(Val(K.Arg(0)).Real());
    Val sum = 0, list;
    if constexpr (W == kListFindValue) {
        list = K.Call(b_ds_list_create);
        for (int i = 0; i < 50; ++i)
            K.Call(b_ds_list_add, list, Val(100000 + i));
    }
    for (long i = 0; i < n; ++i) {
        const Val a = static_cast<double>(i) * 0.37, b = static_cast<double>(i & 63) - 20.5;
        if constexpr (W == kPower) sum = sum + K.Call(b_power, a, 3);
        if constexpr (W == kSqr) sum = sum + K.Call(b_sqr, b);
        if constexpr (W == kFloor) sum = sum + K.Call(b_floor, a);
        if constexpr (W == kCeil) sum = sum + K.Call(b_ceil, a);
        if constexpr (W == kLerp) sum = sum + K.Call(b_lerp, a, b, 0.25);
        if constexpr (W == kMax) sum = sum + K.Call(b_max, 1, b);
        if constexpr (W == kDsin) sum = sum + K.Call(b_dsin, a);
        if constexpr (W == kLengthdirX) sum = sum + K.Call(b_lengthdir_x, b, a);
        if constexpr (W == kLengthdirY) sum = sum + K.Call(b_lengthdir_y, b, a);
        if constexpr (W == kPointDirection) sum = sum + K.Call(b_point_direction, 0, 0, a, b);
        if constexpr (W == kPointDistance) sum = sum + K.Call(b_point_distance, 1, 2, a, b);
        if constexpr (W == kAngleDifference) sum = sum + K.Call(b_angle_difference, a, b);
        if constexpr (W == kGetTimer) sum = sum + K.Call(b_get_timer);
        if constexpr (W == kListFindValue)
            sum = sum + K.Call(b_ds_list_find_value, list, Val(static_cast<double>(i % 50)));
        if constexpr (W == kVertexTextureColour) {
            // A primitive holds so many vertices: a new one is begun before it is full.
            if (i % 1000 == 0) {
                if (i > 0) K.Call(b_draw_primitive_end);
                K.Call(b_draw_primitive_begin, 5);
            }
            K.Call(b_draw_vertex_texture_color, a, b, 0.5, 1, 16777215, 0.75);
        }
    }
    if constexpr (W == kVertexTextureColour) K.Call(b_draw_primitive_end);
    if constexpr (W == kListFindValue) K.Call(b_ds_list_destroy, list);
    return K.Return(sum);
}

Runner* World() {
    return bench_world::GameWorld();
}

template <Which W> void BM_Call(benchmark::State& state) {
    if (!World()) {
        state.SkipWithError("the runner did not start");
        return;
    }
    const long n = Count();
    for (auto _ : state) {
        RValue result;
        const double s =
            bench_world::TimedRun<W>([&] { result = bench_world::RunWithCount(CallLoop<W>, n); });
        if (result.Kind() != KIND_NUMBER)
            state.SkipWithError("a call answered something other than a number");
        FreeValue(&result);
        state.counters["ns_per_call"] = s * 1e9 / static_cast<double>(n);
    }
}

} // namespace

BENCHMARK(BM_Call<kPower>)->Name("power")->Iterations(3);
BENCHMARK(BM_Call<kSqr>)->Name("sqr")->Iterations(3);
BENCHMARK(BM_Call<kFloor>)->Name("floor")->Iterations(3);
BENCHMARK(BM_Call<kCeil>)->Name("ceil")->Iterations(3);
BENCHMARK(BM_Call<kLerp>)->Name("lerp")->Iterations(3);
BENCHMARK(BM_Call<kMax>)->Name("max")->Iterations(3);
BENCHMARK(BM_Call<kDsin>)->Name("dsin")->Iterations(3);
BENCHMARK(BM_Call<kLengthdirX>)->Name("lengthdir_x")->Iterations(3);
BENCHMARK(BM_Call<kLengthdirY>)->Name("lengthdir_y")->Iterations(3);
BENCHMARK(BM_Call<kPointDirection>)->Name("point_direction")->Iterations(3);
BENCHMARK(BM_Call<kPointDistance>)->Name("point_distance")->Iterations(3);
BENCHMARK(BM_Call<kGetTimer>)->Name("get_timer")->Iterations(3);
BENCHMARK(BM_Call<kListFindValue>)->Name("ds_list_find_value")->Iterations(3);
BENCHMARK(BM_Call<kVertexTextureColour>)->Name("draw_vertex_texture_color")->Iterations(3);
BENCHMARK(BM_Call<kAngleDifference>)->Name("angle_difference")->Iterations(3);
