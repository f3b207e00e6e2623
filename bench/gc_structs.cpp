// The collector under a game that makes struct garbage: 10,000 live struct entities (three members
// each) kept in a global array, and a Step event in bytecode that makes 1,000 small structs with `new`
// and drops each at once (every other one a constructor of three members, the rest an empty one).
// Each frame runs the Step, then one collector step; frames are paced at 60 per second so the
// collector's thread frees as in a game.
//
// A second scene makes structs of structs holding arrays and strings, keeps some of them for ten frames in
// an old array, and every second makes ten times as many in one frame.
//
// Prints the live objects and the resident memory at the start, every 600 frames and at the end of the
// run, and reports the collector step's p50/p99/max (wall clock, and its CPU time's p99/max), the Step's
// own cost per struct made, and the live objects and resident memory at the end (counters). A collector
// that falls behind shows as live objects growing with the frames.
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
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kEntities = 10000;
constexpr int kGarbagePerFrame = 1000;
constexpr int64_t kFramePeriodMicros = 16667;

const std::string kToArg0 = "    push.v arg.0\n";

// Ent3(a, b, c) and Ent0(): constructors; setup(n) fills global.world with n Ent3s; step(n) makes n
// structs, alternating Ent3 and Ent0, each dropped when the next is made.
const std::string kProgram = R"(.code Ent3 args=3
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
)" + bench_support::CountedLoop("s", kToArg0, R"(    push.l i
    push.l i
    push.l i
    push.v global.Ent3
    call @@NewKWLObject@@ 4
    push.l i
    conv.v.i
    pop.v.v global.world[]
)") + R"(    exit
.code step args=1
)" + bench_support::CountedLoop("m", kToArg0, R"(    push.l i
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
)") + "    exit\n";

// The other scene: entities that are structs of structs holding arrays and strings. Vec(x, y); Holder(n):
// self.v = new Vec(n, n), self.a = [n, n, n], self.s = "ab" + "cd" (a new string each time).
// hsetup(n) fills global.world with n Holders and global.keep with 1,000; hstep(n, base) makes n Holders
// dropped at once, except the first 100 of them, which replace global.keep[base .. base + 99]: an old
// array taking young structs, each kept ten frames as the window moves on.
const std::string kHolderProgram = R"(.code Vec args=2
    push.v arg.0
    pop.v.v self.x
    push.v arg.1
    pop.v.v self.y
    exit
.code Holder args=1
    push.v arg.0
    push.v arg.0
    push.v global.Vec
    call @@NewKWLObject@@ 3
    pop.v.v self.v
    push.v arg.0
    push.v arg.0
    push.v arg.0
    call @@NewKWLArray@@ 3
    pop.v.v self.a
    push.s "ab"
    push.s "cd"
    add.s.s
    conv.s.v
    pop.v.v self.s
    exit
.code hsetup args=1
)" + bench_support::CountedLoop("w", kToArg0, R"(    push.l i
    push.v global.Holder
    call @@NewKWLObject@@ 2
    push.l i
    conv.v.i
    pop.v.v global.world[]
)") + bench_support::CountedLoop("k", "    push.i 1000\n    conv.i.v\n", R"(    push.l i
    push.v global.Holder
    call @@NewKWLObject@@ 2
    push.l i
    conv.v.i
    pop.v.v global.keep[]
)") + R"(    exit
.code hstep args=2
)" + bench_support::CountedLoop("h", kToArg0, R"(    push.l i
    push.v global.Holder
    call @@NewKWLObject@@ 2
    pop.v.v local.t
    push.l i
    push.i 100
    conv.i.v
    set.v.v lt
    bf next
    push.l t
    push.l i
    push.v arg.1
    add.v.v
    conv.v.i
    pop.v.v global.keep[]
next:
)") + "    exit\n";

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

double ResidentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Where the slowest hundredth of the collector steps (by CPU time) spent it: each part's mean time and the
// mean work the parts did (g_GCStepTimes), beside the same over every step.
void PrintSlowSteps(const std::vector<double>& cpu, const std::vector<GCStepTimes>& times) {
    std::vector<size_t> order(cpu.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cpu[a] > cpu[b]; });
    static const char* const kParts[] = {"roots",   "mark",  "release", "wait",
                                         "dispose", "sweep", "sets",    "promote"};
    constexpr int kPartCount = static_cast<int>(GCPart::Count);
    static_assert(std::size(kParts) == kPartCount);
    auto print = [&](const char* what, size_t count) {
        if (count == 0) return;
        double nanos[kPartCount] = {}, work[6] = {}, total = 0;
        for (size_t k = 0; k < count; ++k) {
            const GCStepTimes& t = times[order[k]];
            for (int p = 0; p < kPartCount; ++p)
                nanos[p] += static_cast<double>(t.nanos[p]);
            const int32_t counts[] = {t.marked, t.released, t.swept, t.freed, t.promoted, t.moved};
            for (int w = 0; w < 6; ++w)
                work[w] += counts[w];
            total += cpu[order[k]];
        }
        const double n = static_cast<double>(count);
        printf("%s (%zu steps, CPU %.0f us): ", what, count, total / n);
        for (int p = 0; p < kPartCount; ++p)
            printf("%s %.0f us, ", kParts[p], nanos[p] / n / 1000.0);
        printf("\n    marked %.0f, released %.0f, swept %.0f, freed %.0f, promoted %.0f, moved %.0f\n",
               work[0] / n, work[1] / n, work[2] / n, work[3] / n, work[4] / n, work[5] / n);
    };
    print("slowest 1% of steps", cpu.size() / 100);
    print("all steps", cpu.size());
}

double Percentile(std::vector<double> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100)];
}

void Run(CCode* code, int n, int base = -1) {
    RValue args[2] = {bench_support::Number(n), bench_support::Number(base)}, result{};
    result.kind = KIND_UNDEFINED;
    CInstance* self = AsSelf(g_GlobalObject);
    VM_ExecCode(code, self, self, &result, nullptr, base < 0 ? 1 : 2, args);
    FreeValue(&result);
}

// Plays the frames of a scene: its setup (entities made as a game's Create event makes them: young, left
// to the collector's frames to promote), then each frame its step followed by one collector step, paced at
// 60 frames a second. `step(frame)` runs the frame's Step and answers the structs it made.
template <typename Setup, typename Step>
void PlayScene(benchmark::State& state, int frames, Setup setup, Step step, const char* clear) {
    std::vector<double> collector, collectorCpu, stepNs;
    std::vector<GCStepTimes> parts;
    int32_t liveStart = 0, liveEnd = 0, peakLive = 0;
    double rssStart = 0, rssEnd = 0, rssPeak = 0;
    for (auto _ : state) {
        setup();
        liveStart = GCObjectTable::LiveCount();
        rssStart = rssPeak = ResidentMB();
        printf("start: %d live objects, %.1f MB resident\n", liveStart, rssStart);
        auto frameStart = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            const double s0 = bench_support::Now();
            const int made = step(frame);
            const double t0 = bench_support::Now(), c0 = bench_support::ThreadSeconds();
            GCFrameStep(-1);
            const double t1 = bench_support::Now();
            collectorCpu.push_back((bench_support::ThreadSeconds() - c0) * 1e6);
            parts.push_back(g_GCStepTimes);
            stepNs.push_back((t0 - s0) * 1e9 / made);
            collector.push_back((t1 - t0) * 1e6);
            peakLive = std::max(peakLive, GCObjectTable::LiveCount());
            if (frame % 600 == 599) {
                const double rss = ResidentMB();
                rssPeak = std::max(rssPeak, rss);
                printf("frame %d: %d live objects, %.1f MB resident\n", frame + 1, GCObjectTable::LiveCount(),
                       rss);
            }
            frameStart += std::chrono::microseconds(kFramePeriodMicros);
            std::this_thread::sleep_until(frameStart);
        }
        GCWaitForThread();
        liveEnd = GCObjectTable::LiveCount();
        rssEnd = ResidentMB();
        rssPeak = std::max(rssPeak, rssEnd);
        printf("end after %d frames: %d live objects (peak %d), %.1f MB resident (peak %.1f)\n", frames,
               liveEnd, peakLive, rssEnd, rssPeak);
        printf("collector step p50 %.0f us, p99 %.0f us, max %.0f us; Step %.0f ns a struct (median)\n",
               Percentile(collector, 50), Percentile(collector, 99), Percentile(collector, 100),
               Percentile(stepNs, 50));
        printf("collector step CPU time (what preemption leaves out): p99 %.0f us, max %.0f us\n",
               Percentile(collectorCpu, 99), Percentile(collectorCpu, 100));
        PrintSlowSteps(collectorCpu, parts);
        RValue undefined{};
        undefined.kind = KIND_UNDEFINED;
        for (const char* name : {"world", clear})
            SetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &undefined);
    }
    state.counters["frames"] = frames;
    state.counters["live_start"] = liveStart;
    state.counters["live_end"] = liveEnd;
    state.counters["live_peak"] = peakLive;
    state.counters["rss_start_mb"] = rssStart;
    state.counters["rss_end_mb"] = rssEnd;
    state.counters["rss_peak_mb"] = rssPeak;
    state.counters["step_p50_us"] = Percentile(collector, 50);
    state.counters["step_p99_us"] = Percentile(collector, 99);
    state.counters["step_max_us"] = Percentile(collector, 100);
    state.counters["step_cpu_p99_us"] = Percentile(collectorCpu, 99);
    state.counters["step_cpu_max_us"] = Percentile(collectorCpu, 100);
    state.counters["ns_per_struct"] = Percentile(stepNs, 50);
}

// The frame count: GC_STRUCTS_FRAMES sets another (a longer run, or a shorter one under callgrind).
int Frames(benchmark::State& state) {
    const char* count = std::getenv("GC_STRUCTS_FRAMES");
    return count ? std::atoi(count) : bench_support::Smoke() ? 30 : static_cast<int>(state.range(0));
}

void Settled() {
    for (int i = 0; i < 3; ++i)
        GCCollectNow();
    GCWaitForThread();
}

// A scene's program loaded once: its step and setup units, and its constructors made.
struct Scene {
    CCode* step;
    CCode* setup;
};
Scene LoadScene(const std::string& program, const char* step, const char* setup,
                std::initializer_list<const char*> ctors) {
    MakeWorld();
    Scene s{bench_support::LoadBytecode(program.c_str(), step), nullptr};
    s.setup = Script_Get(Script_FindByName(setup))->m_code;
    for (const char* ctor : ctors)
        bench_support::MakeConstructor(ctor);
    Settled();
    return s;
}

void BM_GCStructGarbage(benchmark::State& state) {
    static const Scene scene = LoadScene(kProgram, "step", "setup", {"Ent3", "Ent0"});
    Settled();
    PlayScene(
        state, Frames(state), [] { Run(scene.setup, kEntities); },
        [](int) {
            Run(scene.step, kGarbagePerFrame);
            return kGarbagePerFrame;
        },
        "world");
}

// The other scene, with a burst: every 60th frame makes 10,000 Holders instead of 1,000. Each Holder is
// three objects (itself, its Vec and its array) and a string.
void BM_GCHolderScene(benchmark::State& state) {
    static const Scene scene = LoadScene(kHolderProgram, "hstep", "hsetup", {"Vec", "Holder"});
    Settled();
    PlayScene(
        state, Frames(state), [] { Run(scene.setup, kEntities); },
        [](int frame) {
            const int made = frame % 60 == 59 ? 10 * kGarbagePerFrame : kGarbagePerFrame;
            Run(scene.step, made, (frame % 10) * 100);
            return made;
        },
        "keep");
}

BENCHMARK(BM_GCStructGarbage)->Arg(3600)->ArgName("frames")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GCHolderScene)->Arg(3600)->ArgName("frames")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
