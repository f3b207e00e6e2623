// The collector under a steady stream of short-lived structs: 1,000,000 small structs (4 members:
// a link and three numbers) are made in frames of 2,500, each frame's structs kept alive for four
// frames through the global object and then dropped, with one collector step per frame; frames are
// paced at 60 per second, so the "GC Thread" wakes as it would in a game. Reports
// the time of a step against the 100 µs marking budget, the peak resident memory, and whether the
// memory manager's live bytes come back to their starting value once everything is collected.
// Arg 1: dead objects freed on the "GC Thread"; Arg 0: freed on the main thread.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr int kPerFrame = 2500;
constexpr int64_t kFramePeriodMicros = 16667;
constexpr int kLiveFrames = 4;

struct Ids {
    int32_t next, a, b, c, slot[kLiveFrames];
};

Ids MakeIds() {
    Ids ids{Variable_FindOrAdd("next"),
            Variable_FindOrAdd("a"),
            Variable_FindOrAdd("b"),
            Variable_FindOrAdd("c"),
            {}};
    const char* names[kLiveFrames] = {"frame0", "frame1", "frame2", "frame3"};
    for (int i = 0; i < kLiveFrames; ++i)
        ids.slot[i] = Variable_FindOrAdd(names[i]);
    return ids;
}

void Store(ZPObjectBase* container, int32_t id, ZPObjectBase* child) {
    RValue v{};
    if (child)
        InitObjectValue(&v, child);
    else
        v.kind = KIND_UNDEFINED;
    StoreValueInContainer(container, container->GetVariableRef(id), &v);
}

// One frame's structs: a chain whose head is stored in the global object.
void MakeFrame(const Ids& ids, int frame) {
    ZPObjectBase* head = nullptr;
    for (int i = 0; i < kPerFrame; ++i) {
        ZPObjectBase* s = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        Store(s, ids.next, head);
        InitReal(s->GetVariableRef(ids.a), i);
        InitReal(s->GetVariableRef(ids.b), frame);
        InitReal(s->GetVariableRef(ids.c), 0.5);
        head = s;
    }
    Store(g_GlobalObject, ids.slot[frame % kLiveFrames], head);
}

double ThreadCpuMicros() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

struct RunFigures {
    std::vector<double> stepMicros;
    std::vector<double> stepCpuMicros; // the main thread's own CPU time: preemption left out
};

// Runs the whole stream; the collector's world (global object, container) must exist.
RunFigures Run(const Ids& ids, int structs) {
    RunFigures f;
    int frames = structs / kPerFrame;
    f.stepMicros.reserve(frames);
    auto frameStart = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        MakeFrame(ids, frame);
        double c0 = ThreadCpuMicros();
        auto t0 = std::chrono::steady_clock::now();
        GCFrameStep(-1);
        auto t1 = std::chrono::steady_clock::now();
        f.stepCpuMicros.push_back(ThreadCpuMicros() - c0);
        f.stepMicros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        frameStart += std::chrono::microseconds(kFramePeriodMicros);
        std::this_thread::sleep_until(frameStart);
    }
    for (int i = 0; i < kLiveFrames; ++i)
        Store(g_GlobalObject, ids.slot[i], nullptr);
    for (int i = 0; i < 3; ++i)
        GCCollectNow();
    // The "GC Thread" may still be freeing the last batch; the pools and working storage are only
    // emptied (and the live bytes read) once it is done.
    GCWaitForThread();
    return f;
}

void BM_GCCreateAndDrop(benchmark::State& state) {
    const bool smoke = getenv("BENCH_SMOKE") != nullptr;
    const int structs = smoke ? 20000 : 1000000;
    MemManagerInit();
    MarkMainThread();
    g_FrameRateTimer.SetFrameRate(60);
    g_GCMultithread = g_GCThreadUsed = state.range(0) != 0;
    if (!g_GlobalObject) GCCreateGlobalObject(0, false);
    if (state.range(0)) GCStartThread();
    Ids ids = MakeIds();

    // A first run brings the table, lists and value-cell blocks to their working size; the figures
    // come from the second.
    Run(ids, structs);
    DestroyObjectPools();
    GCReleaseWorkingStorage();
    const int32_t liveObjects = GCObjectTable::LiveCount();
    const uint64_t liveBytes = MemGetLiveBytes();

    RunFigures f;
    for (auto _ : state)
        f = Run(ids, structs);
    DestroyObjectPools();
    GCReleaseWorkingStorage();
    const int64_t liveBytesDelta = (int64_t)MemGetLiveBytes() - (int64_t)liveBytes;
    const int32_t liveObjectsDelta = GCObjectTable::LiveCount() - liveObjects;
    GCStopThread();

    std::vector<double> s = f.stepMicros;
    std::sort(s.begin(), s.end());
    double sum = 0;
    for (double v : s)
        sum += v;
    int overBudget = 0;
    for (double v : s)
        overBudget += v > (double)g_GCTargetFrameTime;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);

    state.counters["frames"] = (double)s.size();
    state.counters["step_mean_us"] = s.empty() ? 0 : sum / (double)s.size();
    state.counters["step_p50_us"] = s.empty() ? 0 : s[s.size() / 2];
    state.counters["step_p99_us"] = s.empty() ? 0 : s[s.size() * 99 / 100];
    state.counters["step_max_us"] = s.empty() ? 0 : s.back();
    std::vector<double> cpu = f.stepCpuMicros;
    std::sort(cpu.begin(), cpu.end());
    state.counters["step_cpu_p99_us"] = cpu.empty() ? 0 : cpu[cpu.size() * 99 / 100];
    state.counters["step_cpu_max_us"] = cpu.empty() ? 0 : cpu.back();
    state.counters["budget_us"] = (double)g_GCTargetFrameTime;
    state.counters["steps_over_budget"] = overBudget;
    state.counters["peak_rss_MB"] = (double)ru.ru_maxrss / 1024.0;
    state.counters["live_bytes_delta"] = (double)liveBytesDelta;
    state.counters["live_objects_delta"] = liveObjectsDelta;
    if (liveBytesDelta != 0 || liveObjectsDelta != 0)
        state.SkipWithError("memory or objects were not reclaimed at the end");
}

// For contrast: a large, stable set of structs (100,000) and a modest creation rate (50 per frame,
// each dropped four frames later). The marking budget then follows the clock: a step marks for about
// the 100 µs target and a collection spreads over many frames; the step that ends a collection of
// the old generations sweeps and promotes in one go. The aim: the 99th percentile step under 2 ms.
void BM_GCSteadyWorld(benchmark::State& state) {
    const bool smoke = getenv("BENCH_SMOKE") != nullptr;
    const int kept = smoke ? 10000 : 100000;
    const int frames = smoke ? 10 : 240;
    MemManagerInit();
    MarkMainThread();
    g_FrameRateTimer.SetFrameRate(60);
    g_GCMultithread = g_GCThreadUsed = true;
    if (!g_GlobalObject) GCCreateGlobalObject(0, false);
    GCStartThread();
    Ids ids = MakeIds();
    int32_t keptId = Variable_FindOrAdd("kept");
    ZPObjectBase* head = nullptr;
    for (int i = 0; i < kept; ++i) {
        ZPObjectBase* s = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        Store(s, ids.next, head);
        InitReal(s->GetVariableRef(ids.a), i);
        head = s;
    }
    Store(g_GlobalObject, keptId, head);
    std::vector<double> steps, cpuSteps;
    for (auto _ : state) {
        auto frameStart = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            ZPObjectBase* h = nullptr;
            for (int i = 0; i < 50; ++i) {
                ZPObjectBase* s = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
                Store(s, ids.next, h);
                h = s;
            }
            Store(g_GlobalObject, ids.slot[frame % kLiveFrames], h);
            double c0 = ThreadCpuMicros();
            auto t0 = std::chrono::steady_clock::now();
            GCFrameStep(-1);
            auto t1 = std::chrono::steady_clock::now();
            cpuSteps.push_back(ThreadCpuMicros() - c0);
            steps.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            frameStart += std::chrono::microseconds(kFramePeriodMicros);
            std::this_thread::sleep_until(frameStart);
        }
    }
    Store(g_GlobalObject, keptId, nullptr);
    for (int i = 0; i < kLiveFrames; ++i)
        Store(g_GlobalObject, ids.slot[i], nullptr);
    for (int i = 0; i < 3; ++i)
        GCCollectNow();
    GCStopThread();
    std::sort(steps.begin(), steps.end());
    double sum = 0;
    for (double v : steps)
        sum += v;
    state.counters["step_mean_us"] = sum / (double)steps.size();
    state.counters["step_p50_us"] = steps[steps.size() / 2];
    state.counters["step_p99_us"] = steps[steps.size() * 99 / 100];
    state.counters["step_max_us"] = steps.back();
    // The same steps in the main thread's own CPU time: what a loaded machine adds by preempting it
    // is left out.
    std::sort(cpuSteps.begin(), cpuSteps.end());
    state.counters["step_cpu_p99_us"] = cpuSteps[cpuSteps.size() * 99 / 100];
    state.counters["step_cpu_max_us"] = cpuSteps.back();
    state.counters["budget_us"] = (double)g_GCTargetFrameTime;
}

// The steady world runs first: the marking budget follows the objects made, and 2,500 a frame would
// leave it high for the steady world's first few hundred steps.
BENCHMARK(BM_GCSteadyWorld)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GCCreateAndDrop)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// Mass destruction: 20,000 structs held by one struct are queued for marking (a collection of the
// generations they are in has marked their holder and stopped at the clock), then deleted one by one
// as a room's instances are when it ends. Timed: the deletions.
void BM_GCMassDestruction(benchmark::State& state) {
    const uint32_t n = getenv("BENCH_SMOKE") ? 2000 : 20000;
    MemManagerInit();
    MarkMainThread();
    g_GCMultithread = g_GCThreadUsed = false;
    if (!g_GlobalObject) GCCreateGlobalObject(0, false);
    const int32_t holderId = Variable_FindOrAdd("holder");
    int queued = 0;
    for (auto _ : state) {
        ZPObjectBase* holder = AllocObjectFromPool(n, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
        Store(g_GlobalObject, holderId, holder);
        std::vector<ZPObjectBase*> held(n);
        for (uint32_t i = 0; i < n; ++i) {
            held[i] = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
            InitObjectValue(&holder->m_slots[i], held[i]);
            GCWriteBarrier(holder, held[i]);
        }
        GCCollectNow();
        const int64_t target = g_GCTargetFrameTime;
        g_GCTargetFrameTime = 0;
        g_GCNextGeneration = 3;
        GCFrameStep(-1);
        g_GCTargetFrameTime = target;
        queued = 0;
        for (ZPObjectBase* o : held)
            queued += (o->m_flags & OBJ_FLAG_GRAY) != 0;
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < n; ++i) {
            holder->m_slots[i].kind = KIND_UNDEFINED;
            delete held[i];
        }
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        Store(g_GlobalObject, holderId, nullptr);
        for (int i = 0; i < 3; ++i)
            GCCollectNow();
    }
    state.counters["objects"] = n;
    state.counters["queued_when_deleted"] = queued;
}

BENCHMARK(BM_GCMassDestruction)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The interpreter's roots while an exception value is held (a struct thrown and not yet handled):
// Arg structs stay alive through the global object, one more is the pending exception, and no
// script runs. Reported: the mean and slowest of 20 collector steps, which must not grow with the
// number of live objects beyond one pass over the object table.
void BM_GCPendingExceptionRoots(benchmark::State& state) {
    const int kept = getenv("BENCH_SMOKE") ? 1000 : static_cast<int>(state.range(0));
    MemManagerInit();
    MarkMainThread();
    g_GCMultithread = g_GCThreadUsed = false;
    if (!g_GlobalObject) GCCreateGlobalObject(0, false);
    VM_Init();
    Ids ids = MakeIds();
    const int32_t keptId = Variable_FindOrAdd("kept");
    ZPObjectBase* head = nullptr;
    for (int i = 0; i < kept; ++i) {
        ZPObjectBase* s = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        Store(s, ids.next, head);
        head = s;
    }
    Store(g_GlobalObject, keptId, head);
    RValue thrown{};
    InitObjectValue(&thrown, AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false));
    AssignValue(&g_PendingException, &thrown);
    FreeValue(&thrown);
    std::vector<double> steps;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            GCFrameStep(-1);
            steps.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    ClearPendingException();
    Store(g_GlobalObject, keptId, nullptr);
    for (int i = 0; i < 3; ++i)
        GCCollectNow();
    double sum = 0;
    for (double v : steps)
        sum += v;
    state.counters["step_mean_us"] = sum / (double)steps.size();
    state.counters["step_max_us"] = *std::max_element(steps.begin(), steps.end());
}

BENCHMARK(BM_GCPendingExceptionRoots)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
