// The bytecode interpreter against Lua 5.4 on programs written for both: a loop of additions to a
// local, recursive fib, filling (downward, and upward as Lua's program does) then summing an array,
// and nested loops with a remainder. Each benchmark times our run and reports the Lua run of the
// same program (lua5.4 spawned on bench/vm_lua/<name>.lua, which prints its own CPU time) as the
// counters "lua_s" and "ratio" (our fastest run / Lua's fastest of five).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "builder/Builder_Assembler.h"
#include "vm/vm_programs.h"

extern char** environ;

namespace {
bool Smoke() {
    return std::getenv("BENCH_SMOKE") != nullptr;
}

const char* kLoop = R"(
.code loop args=1
    push.i 0
    conv.i.v
    pop.v.v local.s
    push.i 0
    conv.i.v
    pop.v.v local.i
    b test
top: push.l s
    push.l i
    add.v.v
    pop.v.v local.s
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
test: push.l i
    push.v arg.0
    set.v.v lt
    bt top
    push.l s
    ret.v
)";

using vm_programs::kFib;

// Sums local array a's arg.0 elements, after one of the fills below; returns the sum.
const std::string kSumArray = R"(
    push.i 0
    conv.i.v
    pop.v.v local.s
    push.i 0
    conv.i.v
    pop.v.v local.i
    b stest
sum: push.l s
    push.l i
    conv.v.i
    push.v local.a[]
    add.v.v
    pop.v.v local.s
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
stest: push.l i
    push.v arg.0
    set.v.v lt
    bt sum
    push.l s
    ret.v
)";

// The fill runs from the last index down, so the array is sized once by its first store.
const std::string kArray = R"(
.code fill args=1
    push.v arg.0
    push.i 1
    sub.i.v
    pop.v.v local.i
    b ftest
fill: push.l i
    push.l i
    conv.v.i
    pop.v.v local.a[]
    push.l i
    push.i -1
    add.i.v
    pop.v.v local.i
ftest: push.l i
    push.i 0
    set.i.v ge
    bt fill)" + kSumArray;

// The same work with the fill running upward from index 0, as most programs fill: each store grows
// the array by one element.
const std::string kArrayUp = R"(
.code fillup args=1
    push.i 0
    conv.i.v
    pop.v.v local.i
    b ftest
fill: push.l i
    push.l i
    conv.v.i
    pop.v.v local.a[]
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
ftest: push.l i
    push.v arg.0
    set.v.v lt
    bt fill)" + kSumArray;

// Nested loops counting the pairs i, j in [0, N) where (i * j + 7) % 13 < 6: the remainder of doubles
// and a comparison in the inner loop.
const char* kMod = R"(
.code modloop args=1
    push.i 0
    conv.i.v
    pop.v.v local.c
    push.i 0
    conv.i.v
    pop.v.v local.i
    b itest
itop: push.i 0
    conv.i.v
    pop.v.v local.j
    b jtest
jtop: push.l i
    push.l j
    mul.v.v
    push.i 7
    add.i.v
    push.i 13
    mod.i.v
    push.i 6
    set.i.v lt
    bf skip
    push.l c
    push.i 1
    add.i.v
    pop.v.v local.c
skip: push.l j
    push.i 1
    add.i.v
    pop.v.v local.j
jtest: push.l j
    push.v arg.0
    set.v.v lt
    bt jtop
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
itest: push.l i
    push.v arg.0
    set.v.v lt
    bt itop
    push.l c
    ret.v
)";

void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    MarkMainThread();
    Variable_InitRegistry(0, 0);
    g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    CreateGlobalContainer();
    RegisterCompilerIntrinsics();
    VM_Init();
}

// Assembles one program into scripts with bytecode units; answers the unit named `entry`.
CCode* Load(const char* text, const char* entry) {
    MakeWorld();
    kiln::AsmProgram p;
    std::string error;
    if (!kiln::Assemble(text, p, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    std::vector<int32_t> scripts;
    for (const kiln::AsmUnit& u : p.units)
        scripts.push_back(Script_Add(u.name.c_str(), -1));
    p.Link([](const std::string& n, int32_t) { return Variable_FindOrAdd(n.c_str()); },
           [](const std::string& n) {
               int32_t i = -1;
               FindFunctionIndex(n.c_str(), &i);
               return i;
           },
           [](const std::string&) { return 0; });
    CCode* found = nullptr;
    for (size_t i = 0; i < p.units.size(); ++i) {
        const kiln::AsmUnit& u = p.units[i];
        CCode* code = new CCode(0x7FFF0000 + static_cast<int32_t>(scripts[i]), 0);
        code->m_code = new VMBuffer();
        code->m_code->CopyFrom(u.words.data(), static_cast<int32_t>(u.words.size() * 4));
        code->m_name = entry;
        code->m_argsCount = u.args & 0x1FFF;
        code->m_flags = u.args >> 13;
        Script_Get(scripts[i])->m_code = code;
        if (u.name == entry) found = code;
    }
    return found;
}

// Runs lua5.4 on bench/vm_lua/<name>.lua with the size; answers the seconds it reports.
double LuaSeconds(const char* name, long size) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.find_last_of('/'));
    std::string script = dir + "/vm_lua/" + name + ".lua";
    std::string arg = std::to_string(size);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char* argv[] = {const_cast<char*>("lua5.4"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "lua5.4", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[128] = {0};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n > 0 ? atof(buf) : -1;
}

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void RunProgram(benchmark::State& state, const char* text, const char* entry, const char* lua, long size,
                double expected) {
    CCode* code = Load(text, entry);
    double fastest = -1;
    for (auto _ : state) {
        RValue arg;
        arg.val = static_cast<double>(size);
        arg.flags = 0;
        arg.kind = KIND_NUMBER;
        RValue result;
        result.v64 = 0;
        result.flags = 0;
        result.kind = KIND_UNDEFINED;
        // CPU time, as Lua's os.clock reports it: a loaded machine does not count against either.
        double t0 = CpuSeconds();
        VM_ExecCode(code, nullptr, nullptr, &result, nullptr, 1, &arg);
        double s = CpuSeconds() - t0;
        state.SetIterationTime(s);
        if (fastest < 0 || s < fastest) fastest = s;
        if (result.val != expected) state.SkipWithError("wrong result");
    }
    Script_Free();
    // Best against best: on a loaded machine the fastest run is the one least disturbed.
    double ours = fastest > 0 ? fastest : 0;
    double best = -1;
    for (int i = 0; i < (Smoke() ? 1 : 5); ++i) {
        double t = LuaSeconds(lua, size);
        if (t >= 0 && (best < 0 || t < best)) best = t;
    }
    state.counters["lua_s"] = best;
    state.counters["ours_s"] = ours;
    state.counters["ratio"] = best > 0 ? ours / best : 0;
}

void BM_VM_Loop(benchmark::State& state) {
    long n = Smoke() ? 1000 : 10000000;
    RunProgram(state, kLoop, "loop", "loop", n, static_cast<double>(n) * (n - 1) / 2);
}
void BM_VM_Fib(benchmark::State& state) {
    long n = Smoke() ? 10 : 27;
    RunProgram(state, kFib, "fib", "fib", n, Smoke() ? 55 : 196418);
}
void BM_VM_Array(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    RunProgram(state, kArray.c_str(), "fill", "array", n, static_cast<double>(n) * (n - 1) / 2);
}
void BM_VM_ArrayUpward(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    RunProgram(state, kArrayUp.c_str(), "fillup", "array", n, static_cast<double>(n) * (n - 1) / 2);
}
void BM_VM_Mod(benchmark::State& state) {
    long n = Smoke() ? 100 : 2000;
    long count = 0;
    for (long i = 0; i < n; ++i)
        for (long j = 0; j < n; ++j)
            count += (i * j + 7) % 13 < 6;
    RunProgram(state, kMod, "modloop", "mod", n, static_cast<double>(count));
}
} // namespace

BENCHMARK(BM_VM_Loop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Fib)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Array)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_ArrayUpward)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Mod)->UseManualTime()->Unit(benchmark::kMillisecond);
