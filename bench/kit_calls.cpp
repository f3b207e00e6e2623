// What a compiled routine pays to reach another and to read a struct's member, in the game's own world
// (its data file loaded headless): a trivial routine (it answers its first argument) run directly, called
// through a global that holds its method, and called as a method that a vector inherits from the
// Vector2 constructor's statics; the same routine given fewer arguments than it declares (the rest
// padded with undefined); a vector made by its compiled constructor; the game library's map_range with all
// six arguments and with five (its last one left to its default); builtins on numbers (point_distance, and
// dot_product of four numbers, a call the worm room does not make); and a vector's x read. Reported as ns per
// operation; under callgrind
// (--toggle-collect='*TimedRun*') the instructions per operation are the collected count over the loop's.
// Loops of other kinds than the worm's mix vectors and their methods, take points to segments and lines,
// and read another instance's built-in variables by reference (BM_VectorMix, BM_ClosestPoints,
// BM_OtherBuiltins: a TimedRun of their own each).
#include "Game_Assets.h"
#include "Scripts/Script_Kit.h"
#include "bench_world.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {
using namespace worm_room;

kit::Script s_Vector2{"kwl_Script_Vector2"};
kit::Var v_Vector2{"Vector2"}, v_x{"x"}, v_bench_first{"bench_first"}, v_map_range{"map_range"}, v_add{"add"},
    v_multiplyBy{"multiplyBy"}, v_length{"length"}, v_clamp_angle{"clamp_angle"},
    v_get_closest_line_segment_point{"get_closest_line_segment_point"},
    v_get_closest_line_point{"get_closest_line_point"}, v_y{"y"};
kit::Builtin b_point_distance{"point_distance"}, b_dot_product{"dot_product"}, b_dsin{"dsin"},
    b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"};

long Count() {
    return std::getenv("BENCH_SMOKE") ? 2000 : 200000;
}

KIT_ROUTINE(First) {
    KIT_BEGIN("kwl_Script_bench_first", 2);
    return K.Return(K.Arg(0));
}

// Each loop answers the sum of what its n operations gave: 0 + 1 + ... + n-1, or n times the x.
KIT_ROUTINE(RunLoop) {
    KIT_BEGIN("kwl_Script_bench_run_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.Run(First, static_cast<double>(i), 1);
    return K.Return(sum);
}
KIT_ROUTINE(RunShortLoop) {
    KIT_BEGIN("kwl_Script_bench_run_short_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.Run(First, static_cast<double>(i));
    return K.Return(sum);
}
// map_range(i, 0, n, 0, n[, false]) is i.
KIT_ROUTINE(MapRange6Loop) {
    KIT_BEGIN("kwl_Script_bench_map_range6_loop", 1);
    const kit::Val n = K.Arg(0);
    const long count = static_cast<long>(n.Real());
    kit::Val sum = 0;
    for (long i = 0; i < count; ++i)
        sum = sum + K.CallGlobal(v_map_range, static_cast<double>(i), 0, n, 0, n, kit::Val::Bool(false));
    return K.Return(sum);
}
KIT_ROUTINE(MapRange5Loop) {
    KIT_BEGIN("kwl_Script_bench_map_range5_loop", 1);
    const kit::Val n = K.Arg(0);
    const long count = static_cast<long>(n.Real());
    kit::Val sum = 0;
    for (long i = 0; i < count; ++i)
        sum = sum + K.CallGlobal(v_map_range, static_cast<double>(i), 0, n, 0, n);
    return K.Return(sum);
}
KIT_ROUTINE(BuiltinLoop) {
    KIT_BEGIN("kwl_Script_bench_builtin_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.Call(b_point_distance, 0, 0, static_cast<double>(i), 0);
    return K.Return(sum);
}
// Another builtin of four numbers than point_distance, which the worm's all-pairs loop does not call:
// dot_product(i, 0, 1, 0) is i.
KIT_ROUTINE(DotProductLoop) {
    KIT_BEGIN("kwl_Script_bench_dot_product_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.Call(b_dot_product, static_cast<double>(i), 0, 1, 0);
    return K.Return(sum);
}
KIT_ROUTINE(GlobalLoop) {
    KIT_BEGIN("kwl_Script_bench_global_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.CallGlobal(v_bench_first, static_cast<double>(i), 1);
    return K.Return(sum);
}
KIT_ROUTINE(MethodLoop) {
    KIT_BEGIN("kwl_Script_bench_method_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val vector = K.NewFrom(K.Global(v_Vector2), 1.5, 2.5);
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.CallMethod(vector, v_bench_first, static_cast<double>(i), 1);
    return K.Return(sum);
}
// new Vector2(i, 1).x: a struct made by the compiled constructor, read once and dropped.
KIT_ROUTINE(NewLoop) {
    KIT_BEGIN("kwl_Script_bench_new_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.Get(K.NewFrom(K.Global(v_Vector2), static_cast<double>(i), 1), v_x);
    return K.Return(sum);
}
KIT_ROUTINE(GetLoop) {
    KIT_BEGIN("kwl_Script_bench_get_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val vector = K.NewFrom(K.Global(v_Vector2), 1.0, 2.5);
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.Get(vector, v_x);
    return K.Return(sum);
}

// A routine of another kind than the worm's: per pass two vectors made by the constructor, a sum and a
// scaling by their inherited methods (each making a vector), the result's length, a library function that
// calls two others of its file, and a builtin: a = new Vector2(i, 1); b = a.add(new Vector2(1, dsin(i)));
// sum += b.multiplyBy(0.5).length() + clamp_angle(i, -45, 45).
KIT_ROUTINE(VectorMixLoop) {
    KIT_BEGIN("kwl_Script_bench_vector_mix_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i) {
        const kit::Val at = static_cast<double>(i);
        kit::Val a = K.New(s_Vector2, at, 1);
        kit::Val b = K.CallMethod(a, v_add, K.New(s_Vector2, 1, K.Call(b_dsin, at)));
        sum = sum + K.CallMethod(K.CallMethod(b, v_multiplyBy, 0.5), v_length) +
              K.CallGlobal(v_clamp_angle, at, -45, 45);
    }
    return K.Return(sum);
}

// Points about a circle, each moved along its direction and taken to the closest point of a segment and
// of a line through the circle's centre (the library functions answer {x, y}): the first half of the
// circle lies over the segment, the rest past one end or the other. p = get_closest_line_segment_point(0,
// 0, 100, 0, 50 + lengthdir_x(80, i), lengthdir_y(80, i)); q = get_closest_line_point(50, 0, i, p.x, 20);
// sum += p.x + p.y + q.x + q.y.
KIT_ROUTINE(ClosestPointsLoop) {
    KIT_BEGIN("kwl_Script_bench_closest_points_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i) {
        const kit::Val at = static_cast<double>(i % 360) + 0.5;
        const kit::Val p =
            K.CallGlobal(v_get_closest_line_segment_point, 0, 0, 100, 0,
                         kit::Val(50) + K.Call(b_lengthdir_x, 80, at), K.Call(b_lengthdir_y, 80, at));
        const kit::Val q = K.CallGlobal(v_get_closest_line_point, 50, 0, at, K.Get(p, v_x), 20);
        sum = sum + K.Get(p, v_x) + K.Get(p, v_y) + K.Get(q, v_x) + K.Get(q, v_y);
    }
    return K.Return(sum);
}

// Another instance's built-in variables read by its reference, of a kind the worm's loops read seldom: its
// object index, depth, visibility and image scale (getters) besides its x (a float field), the instance
// held in a global: t = bench_target; sum += t.object_index + t.depth + t.visible + t.image_xscale + t.x.
kit::Var v_bench_target{"bench_target"}, v_object_index{"object_index"}, v_depth{"depth"},
    v_visible{"visible"}, v_image_xscale{"image_xscale"};
KIT_ROUTINE(OtherBuiltinsLoop) {
    KIT_BEGIN("kwl_Script_bench_other_builtins_loop", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    const kit::Val t = K.Global(v_bench_target);
    kit::Val sum = 0;
    for (long i = 0; i < n; ++i)
        sum = sum + K.Get(t, v_object_index) + K.Get(t, v_depth) + K.Get(t, v_visible) +
              K.Get(t, v_image_xscale) + K.Get(t, v_x);
    return K.Return(sum);
}

// The world, with the trivial routine's method in a global and among the vectors' inherited methods, and
// an instance of its own (a plain solid) whose reference a global holds.
Runner* World() {
    return bench_world::GameWorld([](Runner&) {
        RValue target;
        target.flags = 0;
        InitRefValue(&target, REF_INSTANCE,
                     static_cast<int32_t>(Call("instance_create_depth", {40, 30, 5, asset::object::oSolid})));
        SetGlobalVariable(v_bench_target.Id(), WholeValueIndex, &target);
        RValue method;
        method.flags = 0;
        InitUndefinedValue(&method);
        NewMethodValue(&method, First, nullptr);
        SetGlobalVariable(v_bench_first.Id(), WholeValueIndex, &method);
        if (ZPObjectBase* statics = GetScriptStaticObject(s_Vector2.Id()))
            kit::Scope::SetMember(statics, v_bench_first, kit::Val(method));
        FreeValue(&method);
    });
}

void BM_Kit(benchmark::State& state, PFUNC_KWLScript routine, bool sumOfIndexes) {
    if (!World()) {
        state.SkipWithError("the runner did not start");
        return;
    }
    const long n = Count();
    const double expected =
        sumOfIndexes ? static_cast<double>(n) * static_cast<double>(n - 1) / 2 : static_cast<double>(n);
    for (auto _ : state) {
        RValue sum;
        const double s = bench_world::TimedRun([&] { sum = bench_world::RunWithCount(routine, n); });
        if (sum.Kind() != KIND_NUMBER || sum.val != expected) state.SkipWithError("the loop's sum is wrong");
        state.counters["ns_per_op"] = s * 1e9 / static_cast<double>(n);
        FreeValue(&sum);
        World()->Frames(2);
    }
}

// The mixed loops: each sum is checked against the first run's (the same numbers every run).
template <auto Tag> void Mixed(benchmark::State& state, PFUNC_KWLScript routine) {
    if (!World()) {
        state.SkipWithError("the runner did not start");
        return;
    }
    const long n = std::getenv("BENCH_SMOKE") ? 1000 : 100000;
    double first = 0;
    std::vector<double> seconds;
    for (auto _ : state) {
        RValue sum;
        seconds.push_back(bench_world::TimedRun<Tag>([&] { sum = bench_world::RunWithCount(routine, n); }));
        if (sum.Kind() != KIND_NUMBER || (seconds.size() > 1 && sum.val != first))
            state.SkipWithError("the loop's sum is wrong");
        first = sum.val;
        FreeValue(&sum);
        World()->Frames(2);
    }
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    state.counters["ns_per_pass"] = median * 1e9 / static_cast<double>(n);
    state.counters["ms_per_100k"] = median * 1e3 * 100000 / static_cast<double>(n);
}
void BM_VectorMix(benchmark::State& state) {
    Mixed<1>(state, VectorMixLoop);
}
void BM_ClosestPoints(benchmark::State& state) {
    Mixed<2>(state, ClosestPointsLoop);
}
void BM_OtherBuiltins(benchmark::State& state) {
    Mixed<3>(state, OtherBuiltinsLoop);
}

} // namespace

BENCHMARK(BM_VectorMix)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClosestPoints)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OtherBuiltins)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, run, RunLoop, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, run_short, RunShortLoop, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, call_global, GlobalLoop, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, call_method, MethodLoop, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, map_range_6_args, MapRange6Loop, true)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, map_range_5_args, MapRange5Loop, true)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, builtin, BuiltinLoop, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, builtin_dot_product, DotProductLoop, true)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, new_vector, NewLoop, true)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Kit, get_struct_member, GetLoop, false)->Iterations(5)->Unit(benchmark::kMillisecond);
