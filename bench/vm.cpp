// The bytecode interpreter against Lua 5.4 on programs written for both: a loop of additions to a
// local, recursive fib, filling (downward, and upward as Lua's program does) then summing an array,
// nested loops with a remainder, accumulators in a global and in an instance variable, struct field
// reads and writes, a 2D grid filled and summed through chained accesses, calls with three arguments
// (with and without a local), a while loop with data-dependent steps, a builtin in a loop and string
// building. Each benchmark times our run and reports the Lua run of the same program (lua5.4 spawned on
// bench/vm_lua/<name>.lua, which prints its own CPU time) as the counters "lua_s" and "ratio" (our fastest
// run / Lua's fastest of five). BM_VM_RunnerMemory reports the runner's own peak memory over a short and
// a long run of a bytecode game.
#include "kiln_test_paths.h"
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Math.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "bench_bytecode.h"
#include "builder/Builder_Assembler.h"
#include "startup/one_object_game.h"
#include "vm/vm_programs.h"

extern char** environ;

namespace {
bool Smoke() {
    return std::getenv("BENCH_SMOKE") != nullptr;
}

// Sets the variable to the integer n.
std::string SetInt(const std::string& var, int n) {
    return "    push.i " + std::to_string(n) + "\n    conv.i.v\n    pop.v.v " + var + "\n";
}

// for (local VAR = 0; VAR < LIMIT; VAR += 1) BODY, its labels named from PREFIX and VAR; LIMIT is the
// value pushed to compare with, arg.0 by default.
std::string For(const std::string& prefix, const std::string& var, const std::string& body,
                const std::string& limit = "    push.v arg.0\n") {
    std::string top = prefix + var + "top", test = prefix + var + "test";
    return SetInt("local." + var, 0) + "    b " + test + "\n" + top + ":\n" + body + "    push.l " + var +
           "\n    push.i 1\n    add.i.v\n    pop.v.v local." + var + "\n" + test + ": push.l " + var + "\n" +
           limit + "    set.v.v lt\n    bt " + top + "\n";
}

// A counted loop: INIT, then BODY for i in [0, arg.0), then RESULT is returned. The units of `more`
// follow.
std::string CountedLoop(const char* name, const std::string& init, const std::string& body,
                        const std::string& result, const std::string& more = "") {
    return std::string(".code ") + name + " args=1\n" + init + For("", "i", body) + result + "    ret.v\n" +
           more;
}

// var += i, var read with `read`: the accumulator in a local, a global or an instance variable.
std::string Accumulate(const char* name, const char* var, const std::string& read) {
    return CountedLoop(name, SetInt(var, 0), read + "    push.l i\n    add.v.v\n    pop.v.v " + var + "\n",
                       read);
}

const std::string kLoop = Accumulate("loop", "local.s", "    push.l s\n");
// An accumulator in a global: global.gs += i.
const std::string kGlobal = Accumulate("globalsum", "global.gs", "    push.v global.gs\n");
// An accumulator in a variable of the running instance: self.s += i.
const std::string kInstance = Accumulate("instvars", "self.s", "    push.v self.s\n");

// Struct field reads and writes: p = {x: 0, y: 1}; p.x += p.y; p.y += 1, N times; answers p.x.
const std::string kStructs = CountedLoop("structs", R"(    call @@NewKWLObject@@ 0
    pop.v.v local.p
    push.l p
)" + SetInt("target.x", 0) + "    push.l p\n" + SetInt("target.y", 1),
                                         R"(    push.l p
    push.l p
    push.v target.x
    push.l p
    push.v target.y
    add.v.v
    pop.v.v target.x
    push.l p
    push.l p
    push.v target.y
    push.i 1
    add.i.v
    pop.v.v target.y
)",
                                         "    push.l p\n    push.v target.x\n");

using vm_programs::kFib;

// Sums local array a's arg.0 elements, after one of the fills below; returns the sum.
const std::string kSumArray = SetInt("local.s", 0) + For("s", "i", R"(    push.l s
    push.l i
    conv.v.i
    push.v local.a[]
    add.v.v
    pop.v.v local.s
)") + "    push.l s\n    ret.v\n";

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
    bt fill
)" + kSumArray;

// The same work with the fill running upward from index 0, as most programs fill: each store grows
// the array by one element.
const std::string kArrayUp = ".code fillup args=1\n" + For("f", "i", R"(    push.l i
    push.l i
    conv.v.i
    pop.v.v local.a[]
)") + kSumArray;

// Nested loops counting the pairs i, j in [0, N) where (i * j + 7) % 13 < 6: the remainder of doubles
// and a comparison in the inner loop.
const std::string kMod = ".code modloop args=1\n" + SetInt("local.c", 0) +
                         For("", "i", For("", "j", R"(    push.l i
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
skip:
)")) + "    push.l c\n    ret.v\n";

// Calls with three arguments: s += f(i, 2, 1) for i in [0, N), f(a, b, c) = a * b + c; `entry` names
// the callee, which either computes in one expression or through a local.
const char* kCallees = R"(.code f3 args=3 flags=4
    push.v arg.0
    push.v arg.1
    mul.v.v
    push.v arg.2
    add.v.v
    ret.v
.code f3local args=3
    push.v arg.0
    push.v arg.1
    mul.v.v
    pop.v.v local.t
    push.l t
    push.v arg.2
    add.v.v
    ret.v
)";
std::string CallsProgram(const char* name, const char* callee) {
    return CountedLoop(name, SetInt("local.s", 0), R"(    push.l s
    push.i 1
    conv.i.v
    push.i 2
    conv.i.v
    push.l i
    call )" + std::string(callee) + R"( 3
    add.v.v
    pop.v.v local.s
)",
                       "    push.l s\n", kCallees);
}

// A 2D array: a W x W grid (W = arg.0) filled row by row with g[i][j] = i + j through chained
// writes, then summed through chained reads.
const std::string kGrid = R"(.code grid args=1
    push.i 0
    conv.i.v
    push.i 0
    pop.v.v local.g[]
)" + SetInt("local.s", 0) +
                          For("f", "i", For("f", "j", R"(    push.l i
    push.l j
    add.v.v
    push.l g
    push.l i
    conv.v.i
    pushac
    push.l j
    conv.v.i
    popaf
)")) + For("s", "i", For("s", "j", R"(    push.l s
    push.l i
    conv.v.i
    push.v local.g[]
    push.l j
    conv.v.i
    pushaf
    add.v.v
    pop.v.v local.s
)")) + "    push.l s\n    ret.v\n";

// A while loop with data-dependent steps: the total Collatz steps of every start in [1, N].
const char* kCollatz = R"(
.code collatz args=1
    push.i 0
    conv.i.v
    pop.v.v local.steps
    push.i 1
    conv.i.v
    pop.v.v local.k
    b ktest
ktop: push.l k
    pop.v.v local.x
    b xtest
xtop: push.l x
    push.i 2
    mod.i.v
    push.i 0
    set.i.v eq
    bf odd
    push.l x
    push.i 2
    div.i.v
    pop.v.v local.x
    b next
odd: push.l x
    push.i 3
    mul.i.v
    push.i 1
    add.i.v
    pop.v.v local.x
next: push.l steps
    push.i 1
    add.i.v
    pop.v.v local.steps
xtest: push.l x
    push.i 1
    set.i.v ne
    bt xtop
    push.l k
    push.i 1
    add.i.v
    pop.v.v local.k
ktest: push.l k
    push.v arg.0
    set.v.v le
    bt ktop
    push.l steps
    ret.v
)";

// A builtin called in a loop: s += abs(i - N / 2) for i in [0, N).
const std::string kBuiltins = CountedLoop("builtins", SetInt("local.s", 0), R"(    push.l s
    push.l i
    push.v arg.0
    push.i 2
    div.i.v
    sub.v.v
    call abs 1
    add.v.v
    pop.v.v local.s
)",
                                          "    push.l s\n");

// String building: N appends of a short text to a string; answers its length.
const std::string kStrings =
    CountedLoop("strings", "    push.s \"\"\n    conv.s.v\n    pop.v.v local.s\n", R"(    push.l s
    push.s "ab"
    conv.s.v
    add.v.v
    pop.v.v local.s
)",
                "    push.l s\n    call string_length 1\n");

void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    MemManagerInit(); // small blocks from the pools, as the runner's start-up allows them
    MarkMainThread();
    Variable_InitRegistry(0, 0);
    g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    CreateGlobalContainer();
    RegisterCompilerIntrinsics();
    RegisterMathFunctions();
    VM_Init();
}

// Assembles one program into scripts with bytecode units; answers the unit named `entry`.
CCode* Load(const char* text, const char* entry) {
    MakeWorld();
    return bench_support::LoadBytecode(text, entry);
}

// Runs a program found on the path with its arguments and extra environment entries; answers what it
// wrote to standard output ("" when it could not start) and, in *peakMB, the largest resident set it
// reached.
std::string Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  double* peakMB = nullptr) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (peakMB) *peakMB = static_cast<double>(usage.ru_maxrss) / 1024; // kB
    }
    close(fds[0]);
    return out;
}

// Runs lua5.4 on bench/vm_lua/<name>.lua with the size; answers the seconds it reports.
double LuaSeconds(const char* name, long size) {
    std::string out = Spawn(
        {"lua5.4", KILN_SOURCE_DIR "/bench/vm_lua/" + std::string(name) + ".lua", std::to_string(size)});
    return out.empty() ? -1 : atof(out.c_str());
}

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The resident set in MB (0 when /proc cannot tell).
double RssMB() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    int got = fscanf(f, "%ld %ld", &pages, &resident);
    fclose(f);
    return got == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20)
                    : 0;
}

void CollectGarbage() {
    for (int i = 0; i < 3; ++i)
        GCCollectNow();
}

void RunProgram(benchmark::State& state, const std::string& text, const char* entry, const char* lua,
                long size, double expected, CInstance* self = nullptr) {
    CCode* code = Load(text.c_str(), entry);
    double fastest = -1;
    double rssBefore = RssMB();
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
        VM_ExecCode(code, self, self, &result, nullptr, 1, &arg);
        double s = CpuSeconds() - t0;
        state.SetIterationTime(s);
        if (fastest < 0 || s < fastest) fastest = s;
        if (result.val != expected) state.SkipWithError("wrong result");
        // What the run left behind is collected between runs, as the runner's frames collect it: the
        // next run starts on the same memory (not timed). A run on an instance of its own skips it:
        // that instance lies in no room, so no root would keep it.
        if (!self) CollectGarbage();
    }
    // Memory stays flat over the runs: the resident set before the first and after the last.
    state.counters["rss_before_mb"] = rssBefore;
    state.counters["rss_after_mb"] = RssMB();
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
    RunProgram(state, kArray, "fill", "array", n, static_cast<double>(n) * (n - 1) / 2);
}
void BM_VM_ArrayUpward(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    RunProgram(state, kArrayUp, "fillup", "array", n, static_cast<double>(n) * (n - 1) / 2);
}
void BM_VM_Mod(benchmark::State& state) {
    long n = Smoke() ? 100 : 2000;
    long count = 0;
    for (long i = 0; i < n; ++i)
        for (long j = 0; j < n; ++j)
            count += (i * j + 7) % 13 < 6;
    RunProgram(state, kMod, "modloop", "mod", n, static_cast<double>(count));
}
void BM_VM_Global(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    RunProgram(state, kGlobal, "globalsum", "global", n, static_cast<double>(n) * (n - 1) / 2);
}
void BM_VM_Calls(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    RunProgram(state, CallsProgram("calls", "f3"), "calls", "calls", n, static_cast<double>(n) * n);
}
void BM_VM_CallsWithLocal(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    RunProgram(state, CallsProgram("callslocal", "f3local"), "callslocal", "callslocal", n,
               static_cast<double>(n) * n);
}
void BM_VM_Collatz(benchmark::State& state) {
    long n = Smoke() ? 1000 : 100000;
    long steps = 0;
    for (long k = 1; k <= n; ++k)
        for (long x = k; x != 1; x = x % 2 == 0 ? x / 2 : 3 * x + 1)
            ++steps;
    RunProgram(state, kCollatz, "collatz", "collatz", n, static_cast<double>(steps));
}
void BM_VM_Builtins(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    double s = 0;
    for (long i = 0; i < n; ++i)
        s += std::fabs(static_cast<double>(i) - static_cast<double>(n) / 2);
    RunProgram(state, kBuiltins, "builtins", "builtins", n, s);
}
void BM_VM_Strings(benchmark::State& state) {
    long n = Smoke() ? 1000 : 20000;
    RunProgram(state, kStrings, "strings", "strings", n, 2.0 * static_cast<double>(n));
}
void BM_VM_InstanceVariables(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    MakeWorld();
    auto* self = new CInstance(0, 0, 100001, -1, false);
    RunProgram(state, kInstance, "instvars", "instvars", n, static_cast<double>(n) * (n - 1) / 2,
               reinterpret_cast<CInstance*>(self));
}
void BM_VM_StructFields(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    RunProgram(state, kStructs, "structs", "structs", n, static_cast<double>(n) * (n + 1) / 2);
}
void BM_VM_Grid(benchmark::State& state) {
    long w = Smoke() ? 30 : 500;
    RunProgram(state, kGrid, "grid", "grid", w, static_cast<double>(w) * w * (w - 1));
}

// The runner itself over a long run: a bytecode game whose Step event fills a 64 x 64 grid through
// chained writes (each row with a struct made and dropped) and sums it, every frame, at 10,000 frames a
// second. The peak resident set of a short run and of a run twenty times longer: flat memory keeps
// them equal.
void BM_VM_RunnerMemory(benchmark::State& state) {
    std::string grid = kGrid;
    grid = grid.substr(grid.find("args=1\n") + 7);
    for (size_t at; (at = grid.find("push.v arg.0")) != std::string::npos;)
        grid.replace(at, 12, "push.l w");
    grid.replace(grid.find("fitop:\n"), 7, "fitop:\n    call @@NewKWLObject@@ 0\n    pop.v.v local.p\n");
    std::string game = ".code kwl_Object_oMem_Create_0\n" + SetInt("builtin.room_speed", 10000) +
                       "    exit\n.code kwl_Object_oMem_Step_0\n" + SetInt("local.w", 64) + grid;
    std::string error;
    std::string file =
        startup_test::OneObjectGameFile("vm_memory.win", "MemoryGame", "oMem", "rMain", game, &error);
    if (file.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    long frames = Smoke() ? 30 : 300;
    double shortMB = 0, longMB = 0;
    for (auto _ : state) {
        for (auto [count, peak] : {std::pair{frames, &shortMB}, std::pair{frames * 20, &longMB}})
            Spawn({KILN_BINARY_DIR "/runner", "-game", file},
                  {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                   "KILNWORKS_TEST_FRAME_LIMIT=" + std::to_string(count)},
                  peak);
    }
    unlink(file.c_str());
    state.counters["frames_short"] = static_cast<double>(frames);
    state.counters["frames_long"] = static_cast<double>(frames * 20);
    state.counters["rss_short_mb"] = shortMB;
    state.counters["rss_long_mb"] = longMB;
}
} // namespace

BENCHMARK(BM_VM_InstanceVariables)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_StructFields)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Grid)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_RunnerMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Loop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Fib)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Array)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_ArrayUpward)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Mod)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Global)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Calls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_CallsWithLocal)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Collatz)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Builtins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VM_Strings)->UseManualTime()->Unit(benchmark::kMillisecond);
