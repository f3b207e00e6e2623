// `new` of a two-member struct in the game's own world (its data file loaded headless): the game's
// Vector2 constructor (a compiled routine writing self.x and self.y) made from a compiled routine, by
// the constructor's global and by its script id, a constructor in bytecode made from bytecode, and the
// struct literal {x, y} the game's get_closest_line_point answers (its few maths calls included).
// Reported as ns per new; under callgrind (--toggle-collect='*TimedRun*') the instructions per new are
// the collected count over the loop's count.
#include "Files/Code/Code_GC.h"
#include "Scripts/Script_Kit.h"
#include "bench_world.h"
#include "bench_bytecode.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

namespace {
using namespace worm_room;

kit::Script s_Vector2{"kwl_Script_Vector2"};
kit::Var v_Vector2{"Vector2"}, v_x{"x"}, v_closest{"get_closest_line_point"};

long Count() {
    return std::getenv("BENCH_SMOKE") ? 2000 : 20000;
}

// new Vector2(i, i) arg0 times, by the global (the game's usual form) or by the script id; answers the
// last vector's x.
KIT_ROUTINE(NewLoopByGlobal) {
    KIT_BEGIN("kwl_Script_bench_new_by_global", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val last;
    for (long i = 0; i < n; ++i)
        last = K.NewFrom(K.Global(v_Vector2), static_cast<double>(i), static_cast<double>(i));
    return K.Return(K.Get(last, v_x));
}
KIT_ROUTINE(NewLoopById) {
    KIT_BEGIN("kwl_Script_bench_new_by_id", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val last;
    for (long i = 0; i < n; ++i)
        last = K.New(s_Vector2, static_cast<double>(i), static_cast<double>(i));
    return K.Return(K.Get(last, v_x));
}

// get_closest_line_point(0, 0, 0, i, 0) arg0 times: the point on the x axis closest to (i, 0), a struct
// literal; answers the last point's x.
KIT_ROUTINE(LiteralLoop) {
    KIT_BEGIN("kwl_Script_bench_literal", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val last;
    for (long i = 0; i < n; ++i)
        last = K.CallGlobal(v_closest, 0, 0, 0, static_cast<double>(i), 0);
    return K.Return(K.Get(last, v_x));
}

// The same in bytecode: a constructor V2b(x, y) { self.x = x; self.y = y } and a loop making arg0 of
// them through the global; answers the last one's x.
const char* kBytecode = R"(.code bench_V2b args=2
    push.v arg.0
    pop.v.v self.x
    push.v arg.1
    pop.v.v self.y
    exit
.code bench_bytecode_new args=1
    push.i 0
    conv.i.v
    pop.v.v local.i
    b test
top:
    push.l i
    push.l i
    push.v global.bench_V2b
    call @@NewKWLObject@@ 3
    pop.v.v local.last
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
test:
    push.l i
    push.v arg.0
    set.v.v lt
    bt top
    push.l last
    push.v target.x
    ret.v
)";

void Report(benchmark::State& state, long n, double seconds, double x) {
    if (x != static_cast<double>(n - 1)) state.SkipWithError("the last struct's x is not the loop's last");
    state.counters["ns_per_new"] = seconds * 1e9 / static_cast<double>(n);
}

Runner* World() {
    return bench_world::GameWorld();
}

// Frames between the runs step the collector, and a whole collection after them gives the structs made
// back to the pools the next run takes its structs from, as the game's frames do for the structs of a
// frame (a struct made fresh costs an allocation that a game running for a while seldom makes).
void Settle() {
    World()->Frames(20);
    GCCollectNow();
    World()->Frames(2);
}

void BM_NewKit(benchmark::State& state, PFUNC_KWLScript routine) {
    if (!World()) {
        state.SkipWithError("the runner did not start");
        return;
    }
    const long n = Count();
    Settle();
    for (auto _ : state) {
        RValue x;
        const double s = bench_world::TimedRun([&] { x = bench_world::RunWithCount(routine, n); });
        Report(state, n, s, ValueToReal(&x));
        FreeValue(&x);
        Settle();
    }
}

void BM_NewBytecode(benchmark::State& state) {
    if (!World()) {
        state.SkipWithError("the runner did not start");
        return;
    }
    static CCode* loop = [] {
        CCode* code = bench_support::LoadBytecode(kBytecode, "bench_bytecode_new");
        // The constructor: marked so in its code index, and its method kept in the global `new` reads.
        const int32_t script = Script_FindByName("bench_V2b");
        Script_Get(script)->m_codeIndex |= static_cast<int32_t>(0x80000000u);
        RValue method;
        method.flags = 0;
        InitUndefinedValue(&method);
        NewBuiltinMethodValue(&method, FUNCTION_INDEX_SCRIPT_BASE + script);
        SetGlobalVariable(Variable_FindOrAdd("bench_V2b"), WholeValueIndex, &method);
        FreeValue(&method);
        return code;
    }();
    const long n = Count();
    Settle();
    for (auto _ : state) {
        RValue arg, x;
        arg.flags = x.flags = 0;
        InitReal(&arg, static_cast<double>(n));
        InitUndefinedValue(&x);
        CInstance* self = AsSelf(g_GlobalObject);
        const double s = bench_world::TimedRun([&] { VM_ExecCode(loop, self, self, &x, nullptr, 1, &arg); });
        Report(state, n, s, ValueToReal(&x));
        FreeValue(&x);
        Settle();
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_NewKit, by_global, NewLoopByGlobal)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewKit, by_script_id, NewLoopById)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewKit, literal, LiteralLoop)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewBytecode)->Iterations(5)->Unit(benchmark::kMillisecond);
