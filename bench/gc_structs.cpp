// The collector under a game that makes struct garbage: 10,000 live struct entities (three members
// each) kept in a global array, and a Step event in bytecode that makes 1,000 small structs with `new`
// and drops each at once (every other one a constructor of three members, the rest an empty one).
// Each frame runs the Step, then one collector step; frames are paced at 60 per second so the
// collector's thread frees as in a game.
//
// Prints the live objects and the resident memory at the start and the end of the run, and reports
// the collector step's p50/p99/max (wall clock, and its CPU time's p99/max), the Step's own cost per struct made, and the live
// objects and resident memory at the end (counters). A collector that falls behind shows as live
// objects growing with the frames.
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Math.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "bench_bytecode.h"
#include "bench_support.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntities = 10000;
constexpr int kGarbagePerFrame = 1000;
constexpr int64_t kFramePeriodMicros = 16667;

// Ent3(a, b, c) and Ent0(): constructors; setup(n) fills global.world with n Ent3s; step(n) makes n
// structs, alternating Ent3 and Ent0, each dropped when the next is made.
const char* kProgram = R"(.code Ent3 args=3
    push.v arg.0
    pop.v.v self.a
    push.v arg.1
    pop.v.v self.b
    push.v arg.2
    pop.v.v self.c
    exit
.code Ent0 args=0
    exit
.code setup args=1
    push.i 0
    conv.i.v
    pop.v.v local.i
    b stest
stop:
    push.l i
    push.l i
    push.l i
    push.v global.Ent3
    call @@NewKWLObject@@ 4
    push.l i
    conv.v.i
    pop.v.v global.world[]
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
stest:
    push.l i
    push.v arg.0
    set.v.v lt
    bt stop
    exit
.code step args=1
    push.i 0
    conv.i.v
    pop.v.v local.i
    b test
top:
    push.l i
    push.i 1
    and.i.v
    conv.v.b
    bt empty
    push.l i
    push.l i
    push.l i
    push.v global.Ent3
    call @@NewKWLObject@@ 4
    pop.v.v local.t
    b next
empty:
    push.v global.Ent0
    call @@NewKWLObject@@ 1
    pop.v.v local.t
next:
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
test:
    push.l i
    push.v arg.0
    set.v.v lt
    bt top
    exit
)";

void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    MemManagerInit();
    MarkMainThread();
    Variable_InitRegistry(0, 0);
    g_GCMultithread = g_GCThreadUsed = true;
    GCCreateGlobalObject(0, true);
    RegisterCompilerIntrinsics();
    RegisterMathFunctions();
    VM_Init();
}

// A script made a constructor: marked so in its code index, its method kept in the global `new` reads.
void MakeConstructor(const char* name) {
    const int32_t script = Script_FindByName(name);
    Script_Get(script)->m_codeIndex |= static_cast<int32_t>(0x80000000u);
    RValue method;
    method.flags = 0;
    InitUndefinedValue(&method);
    NewBuiltinMethodValue(&method, FUNCTION_INDEX_SCRIPT_BASE + script);
    SetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &method);
    FreeValue(&method);
}

double ResidentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Percentile(std::vector<double> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

void Run(CCode* code, int n) {
    RValue arg = bench_support::Number(n), result{};
    result.kind = KIND_UNDEFINED;
    CInstance* self = AsSelf(g_GlobalObject);
    VM_ExecCode(code, self, self, &result, nullptr, 1, &arg);
    FreeValue(&result);
}

void BM_GCStructGarbage(benchmark::State& state) {
    const bool smoke = bench_support::Smoke();
    // GC_STRUCTS_FRAMES sets another count (a shorter run under callgrind).
    const char* count = std::getenv("GC_STRUCTS_FRAMES");
    const int frames = count ? std::atoi(count) : smoke ? 30 : static_cast<int>(state.range(0));
    MakeWorld();
    static CCode* step = nullptr;
    static CCode* setup = nullptr;
    if (!step) {
        step = bench_support::LoadBytecode(kProgram, "step");
        setup = Script_Get(Script_FindByName("setup"))->m_code;
        MakeConstructor("Ent3");
        MakeConstructor("Ent0");
    }
    for (int i = 0; i < 3; ++i)
        GCCollectNow();
    GCWaitForThread();

    std::vector<double> collector, collectorCpu, stepNs;
    int32_t liveStart = 0, liveEnd = 0, peakLive = 0;
    double rssStart = 0, rssEnd = 0;
    for (auto _ : state) {
        // The entities are made as a game's Create event makes them: young, left to the collector's
        // frames to promote.
        Run(setup, kEntities);
        liveStart = GCObjectTable::LiveCount();
        rssStart = ResidentMB();
        printf("start: %d live objects, %.1f MB resident\n", liveStart, rssStart);
        auto frameStart = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            const double s0 = bench_support::Now();
            Run(step, kGarbagePerFrame);
            const double t0 = bench_support::Now(), c0 = bench_support::ThreadSeconds();
            GCFrameStep(-1);
            const double t1 = bench_support::Now();
            collectorCpu.push_back((bench_support::ThreadSeconds() - c0) * 1e6);
            stepNs.push_back((t0 - s0) * 1e9 / kGarbagePerFrame);
            collector.push_back((t1 - t0) * 1e6);
            peakLive = std::max(peakLive, GCObjectTable::LiveCount());
            frameStart += std::chrono::microseconds(kFramePeriodMicros);
            std::this_thread::sleep_until(frameStart);
        }
        GCWaitForThread();
        liveEnd = GCObjectTable::LiveCount();
        rssEnd = ResidentMB();
        printf("end after %d frames: %d live objects (peak %d), %.1f MB resident\n", frames, liveEnd,
               peakLive, rssEnd);
        printf("collector step p50 %.0f us, p99 %.0f us, max %.0f us; Step %.0f ns a struct (median)\n",
               Percentile(collector, 50), Percentile(collector, 99), Percentile(collector, 100),
               Percentile(stepNs, 50));
        printf("collector step CPU time (what preemption leaves out): p99 %.0f us, max %.0f us\n",
               Percentile(collectorCpu, 99), Percentile(collectorCpu, 100));
        RValue undefined{};
        undefined.kind = KIND_UNDEFINED;
        SetGlobalVariable(Variable_FindOrAdd("world"), WholeValueIndex, &undefined);
    }
    state.counters["frames"] = frames;
    state.counters["live_start"] = liveStart;
    state.counters["live_end"] = liveEnd;
    state.counters["live_peak"] = peakLive;
    state.counters["rss_start_mb"] = rssStart;
    state.counters["rss_end_mb"] = rssEnd;
    state.counters["step_p50_us"] = Percentile(collector, 50);
    state.counters["step_p99_us"] = Percentile(collector, 99);
    state.counters["step_max_us"] = Percentile(collector, 100);
    state.counters["step_cpu_p99_us"] = Percentile(collectorCpu, 99);
    state.counters["step_cpu_max_us"] = Percentile(collectorCpu, 100);
    state.counters["ns_per_struct"] = Percentile(stepNs, 50);
}

BENCHMARK(BM_GCStructGarbage)->Arg(3600)->ArgName("frames")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
