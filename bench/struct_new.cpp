// `new` of small structs in the game's own world (its data file loaded headless): the game's Vector2
// constructor (a compiled routine writing self.x and self.y) made from a compiled routine, by the
// constructor's global and by its script id; the struct literal {x, y} the game's get_closest_line_point
// answers (its few maths calls included); struct literals of 0 to 3 members from compiled routines; and
// from bytecode, constructors of 0 to 3 members, a literal's constructor and a literal by member names.
// Each case runs once untimed first, so its structs come from the pools as in a game running for a while.
// Reported as ns per new; under callgrind (--toggle-collect='*TimedRun*') the instructions per new are
// the collected count over the loop's count.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Variable.h"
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
kit::Var v_a{"a"}, v_b{"b"}, v_c{"c"}, v_lit0{"___struct___bench0"}, v_lit1{"___struct___bench1"},
    v_lit2{"___struct___bench2"}, v_lit3{"___struct___bench3"};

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
    return K.Return(last);
}
KIT_ROUTINE(NewLoopById) {
    KIT_BEGIN("kwl_Script_bench_new_by_id", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val last;
    for (long i = 0; i < n; ++i)
        last = K.New(s_Vector2, static_cast<double>(i), static_cast<double>(i));
    return K.Return(last);
}

// get_closest_line_point(0, 0, 0, i, 0) arg0 times: the point on the x axis closest to (i, 0), a struct
// literal; answers the last point's x.
KIT_ROUTINE(LiteralLoop) {
    KIT_BEGIN("kwl_Script_bench_literal", 1);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val last;
    for (long i = 0; i < n; ++i)
        last = K.CallGlobal(v_closest, 0, 0, 0, static_cast<double>(i), 0);
    return K.Return(last);
}

// Struct literals of 0 to 3 members (a: arg0, b: arg1, c: arg2) run by `new` from their globals, each
// made by a loop of arg0 passes answering the last struct. The literals' routines are constructors whose
// method values the globals hold (as the script table makes them for the game's literals).
KIT_ROUTINE(Lit0) {
    KIT_BEGIN("kwl_Script____struct___bench0", 0);
    return K.Return();
}
KIT_ROUTINE(Lit1) {
    KIT_BEGIN("kwl_Script____struct___bench1", 1);
    K.SetSelf(v_a, K.Arg(0));
    return K.Return();
}
KIT_ROUTINE(Lit2) {
    KIT_BEGIN("kwl_Script____struct___bench2", 2);
    K.SetSelf(v_a, K.Arg(0));
    K.SetSelf(v_b, K.Arg(1));
    return K.Return();
}
KIT_ROUTINE(Lit3) {
    KIT_BEGIN("kwl_Script____struct___bench3", 3);
    K.SetSelf(v_a, K.Arg(0));
    K.SetSelf(v_b, K.Arg(1));
    K.SetSelf(v_c, K.Arg(2));
    return K.Return();
}

// The literal's global holds its constructor's method value (made once).
void LiteralGlobal(const kit::Var& global, PFUNC_KWLScript routine) {
    RValue method;
    method.flags = 0;
    InitUndefinedValue(&method);
    NewMethodValue(&method, routine, nullptr);
    method.pObj->m_flags |= OBJ_FLAG_CONSTRUCTOR;
    SetGlobalVariable(global.Id(), WholeValueIndex, &method);
    FreeValue(&method);
}

template <int Members>
RValue& LiteralLoopOf(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    static const kit::Var* globals[] = {&v_lit0, &v_lit1, &v_lit2, &v_lit3};
    static PFUNC_KWLScript routines[] = {Lit0, Lit1, Lit2, Lit3};
    KIT_BEGIN("kwl_Script_bench_literal_members", 1);
    const kit::Var& global = *globals[Members];
    if (kit::Val held = K.Global(global); MethodValueRoutine(&held) != routines[Members])
        LiteralGlobal(global, routines[Members]);
    const long n = static_cast<long>(kit::Val(K.Arg(0)).Real());
    kit::Val last;
    for (long i = 0; i < n; ++i) {
        const double v = static_cast<double>(i);
        if constexpr (Members == 0)
            last = K.Literal(global, Lit0);
        else if constexpr (Members == 1)
            last = K.Literal(global, Lit1, v);
        else if constexpr (Members == 2)
            last = K.Literal(global, Lit2, v, v);
        else
            last = K.Literal(global, Lit3, v, v, v);
    }
    return K.Return(last);
}
constexpr PFUNC_KWLScript LiteralLoop0 = LiteralLoopOf<0>, LiteralLoop1 = LiteralLoopOf<1>,
                          LiteralLoop2 = LiteralLoopOf<2>, LiteralLoop3 = LiteralLoopOf<3>;

// The same in bytecode: constructors of 0 to 3 members (`self.a = arg0`, ...), a struct literal's
// constructor held in its global `___struct___<n>` as the compiler makes one, and the literal {a: i, b: i}
// by member names (`@@NewObject@@`). Each loop makes arg0 of them and answers the last one made.
const char* kBytecode = R"(.code bench_C0 args=0
    exit
.code bench_C1 args=1
    push.v arg.0
    pop.v.v self.a
    exit
.code bench_V2b args=2
    push.v arg.0
    pop.v.v self.x
    push.v arg.1
    pop.v.v self.y
    exit
.code bench_C3 args=3
    push.v arg.0
    pop.v.v self.a
    push.v arg.1
    pop.v.v self.b
    push.v arg.2
    pop.v.v self.c
    exit
.code ___struct___bench args=2
    push.v arg.0
    pop.v.v self.a
    push.v arg.1
    pop.v.v self.b
    exit
)";

// One loop of a bytecode case: `make` pushes what the call takes (the loop counter is local.i) and makes
// the struct on the stack; the loop answers the last struct made.
std::string BytecodeLoop(const std::string& name, const std::string& make) {
    return ".code " + name + " args=1\n" +
           bench_support::CountedLoop("n", "    push.v arg.0\n", make + "    pop.v.v local.last\n") +
           "    push.l last\n    ret.v\n";
}

struct BytecodeCase {
    const char* name;
    const char* make;
    const char* first; // the struct's first member (null: none), which holds the loop's counter
};
const BytecodeCase kBytecodeCases[] = {
    {"new_0_members", "    push.v global.bench_C0\n    call @@NewKWLObject@@ 1\n", nullptr},
    {"new_1_member", "    push.l i\n    push.v global.bench_C1\n    call @@NewKWLObject@@ 2\n", "a"},
    {"new_2_members",
     "    push.l i\n    push.l i\n    push.v global.bench_V2b\n    call @@NewKWLObject@@ 3\n", "x"},
    {"new_3_members",
     "    push.l i\n    push.l i\n    push.l i\n    push.v global.bench_C3\n    call @@NewKWLObject@@ 4\n",
     "a"},
    {"literal_by_constructor",
     "    push.l i\n    push.l i\n    push.v global.___struct___bench\n    call @@NewKWLObject@@ 3\n", "a"},
    {"literal_by_names",
     "    push.l i\n    push.s \"b\"\n    conv.s.v\n    push.l i\n    push.s \"a\"\n    conv.s.v\n"
     "    call @@NewObject@@ 4\n",
     "a"},
};

// The last struct made: a struct whose first member (null: one without members) holds the loop's last count.
void Report(benchmark::State& state, long n, double seconds, const RValue& last, const char* first) {
    if (last.Kind() != KIND_STRUCT || !last.pObj) {
        state.SkipWithError("the loop did not answer a struct");
        return;
    }
    if (first) {
        const RValue* member = last.pObj->OwnMember(Variable_FindOrAdd(first));
        if (!member || ValueToReal(member) != static_cast<double>(n - 1))
            state.SkipWithError("the last struct's first member is not the loop's last count");
    }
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

// Runs `run` (which makes n structs and answers the last) once untimed, so the pools hold what a game
// running for a while holds, then timed for each iteration.
template <typename F> void Measure(benchmark::State& state, const char* first, F run) {
    const long n = Count();
    RValue warm = run(n);
    FreeValue(&warm);
    Settle();
    for (auto _ : state) {
        RValue last;
        const double s = bench_world::TimedRun([&] { last = run(n); });
        Report(state, n, s, last, first);
        FreeValue(&last);
        Settle();
    }
}

void BM_NewKit(benchmark::State& state, PFUNC_KWLScript routine, const char* first) {
    if (!World()) {
        state.SkipWithError("the runner did not start");
        return;
    }
    Measure(state, first, [&](long n) { return bench_world::RunWithCount(routine, n); });
}

void BM_NewBytecode(benchmark::State& state, const BytecodeCase& c) {
    if (!World()) {
        state.SkipWithError("the runner did not start");
        return;
    }
    static bool loaded = [] {
        std::string text = kBytecode;
        for (const BytecodeCase& b : kBytecodeCases)
            text += BytecodeLoop(std::string("bench_loop_") + b.name, b.make);
        bench_support::LoadBytecode(text.c_str(), "bench_C0");
        for (const char* ctor : {"bench_C0", "bench_C1", "bench_V2b", "bench_C3", "___struct___bench"})
            bench_support::MakeConstructor(ctor);
        return true;
    }();
    (void)loaded;
    CCode* loop = Script_Get(Script_FindByName((std::string("bench_loop_") + c.name).c_str()))->m_code;
    Measure(state, c.first, [&](long n) {
        RValue arg, last;
        arg.flags = last.flags = 0;
        InitReal(&arg, static_cast<double>(n));
        InitUndefinedValue(&last);
        CInstance* self = AsSelf(g_GlobalObject);
        VM_ExecCode(loop, self, self, &last, nullptr, 1, &arg);
        return last;
    });
}

} // namespace

BENCHMARK_CAPTURE(BM_NewKit, by_global, NewLoopByGlobal, "x")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewKit, by_script_id, NewLoopById, "x")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewKit, literal_closest_point, LiteralLoop, "x")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewKit, literal_0_members, LiteralLoop0, nullptr)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewKit, literal_1_member, LiteralLoop1, "a")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewKit, literal_2_members, LiteralLoop2, "a")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewKit, literal_3_members, LiteralLoop3, "a")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewBytecode, new_0_members, kBytecodeCases[0])
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewBytecode, new_1_member, kBytecodeCases[1])
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewBytecode, new_2_members, kBytecodeCases[2])
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewBytecode, new_3_members, kBytecodeCases[3])
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewBytecode, literal_by_constructor, kBytecodeCases[4])
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NewBytecode, literal_by_names, kBytecodeCases[5])
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
