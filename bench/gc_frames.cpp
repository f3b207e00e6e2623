// The collector under a game's frame loop: a world of N live entities (N = 10,000 and 100,000),
// each an array holding a nested array (its position) and a string (its name), kept in one world
// array held by the global object. Every frame 200 entities are replaced by new ones, and 1,000
// short-lived arrays and 1,000 short-lived concatenated strings are made and dropped; then one
// collector step, timed. Frames are paced at 60 per second so the "GC Thread" frees as in a game.
//
// Counters: step_p50/p99/max_us (wall clock) and step_cpu_p99/max_us (the main thread's own CPU
// time, which preemption on a loaded machine leaves out), then, once the churn has ended and the
// world is dropped and collected, live_objects_delta (objects left beyond the start: must be 0).
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "bench_support.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kReplacedPerFrame = 200;
constexpr int kShortArrays = 1000;
constexpr int kShortStrings = 1000;
constexpr int64_t kFramePeriodMicros = 16667;

RValue NewArray() {
    RValue a{};
    a.kind = KIND_ARRAY;
    a.pArray = NewArrayRecord();
    return a;
}

// array[index] = value, through the barrier as the interpreter stores it.
void Put(RValue* array, int32_t index, const RValue* value) {
    CurrentContainerScope scope(ArrayThingObject(array->pArray));
    SetArrayElement(array, value, nullptr, index);
}

// [[x, y], "entity <n>"]
RValue NewEntity(int serial) {
    RValue entity = NewArray(), position = NewArray(), x = bench_support::Number(serial % 1280),
           y = bench_support::Number(serial % 720), name{};
    Put(&position, 0, &x);
    Put(&position, 1, &y);
    NewStringValue(&name, ("entity " + std::to_string(serial)).c_str());
    Put(&entity, 0, &position);
    Put(&entity, 1, &name);
    FreeValue(&position);
    FreeValue(&name);
    return entity;
}

struct Figures {
    std::vector<double> wall, cpu;
};

double Percentile(std::vector<double> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * p / 100)];
}

void BM_GCGameFrames(benchmark::State& state) {
    const bool smoke = bench_support::Smoke();
    const int entities = smoke ? 1000 : static_cast<int>(state.range(0));
    const int frames = smoke ? 20 : static_cast<int>(state.range(1));
    MemManagerInit();
    MarkMainThread();
    g_GCMultithread = g_GCThreadUsed = true;
    if (!g_GlobalObject) GCCreateGlobalObject(0, false);
    GCStartThread();
    for (int i = 0; i < 3; ++i)
        GCCollectNow();
    GCWaitForThread();
    const int32_t liveAtStart = GCObjectTable::LiveCount();
    const int32_t worldId = Variable_FindOrAdd("bench_world");

    Figures f;
    int serial = 0;
    int32_t peakLive = 0;
    for (auto _ : state) {
        RValue world = NewArray();
        for (int i = 0; i < entities; ++i) {
            RValue e = NewEntity(serial++);
            Put(&world, i, &e);
            FreeValue(&e);
        }
        StoreValueInContainer(g_GlobalObject, g_GlobalObject->GetVariableRef(worldId), &world);
        auto frameStart = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            for (int k = 0; k < kReplacedPerFrame; ++k) {
                RValue e = NewEntity(serial++);
                Put(&world, (frame * kReplacedPerFrame + k) % entities, &e);
                FreeValue(&e);
            }
            for (int k = 0; k < kShortArrays; ++k) {
                RValue a = NewArray(), n = bench_support::Number(k);
                Put(&a, 0, &n);
                Put(&a, 1, &n);
                FreeValue(&a);
            }
            for (int k = 0; k < kShortStrings; ++k) {
                RValue s{};
                NewStringValue(&s, ("score: " + std::to_string(frame) + "/" + std::to_string(k)).c_str());
                FreeValue(&s);
            }
            const double c0 = bench_support::ThreadSeconds(), t0 = bench_support::Now();
            GCFrameStep(-1);
            peakLive = std::max(peakLive, GCObjectTable::LiveCount());
            f.wall.push_back((bench_support::Now() - t0) * 1e6);
            f.cpu.push_back((bench_support::ThreadSeconds() - c0) * 1e6);
            frameStart += std::chrono::microseconds(kFramePeriodMicros);
            std::this_thread::sleep_until(frameStart);
        }
        RValue undefined{};
        undefined.kind = KIND_UNDEFINED;
        StoreValueInContainer(g_GlobalObject, g_GlobalObject->GetVariableRef(worldId), &undefined);
        FreeValue(&world);
    }
    for (int i = 0; i < 3; ++i)
        GCCollectNow();
    GCWaitForThread();
    const int32_t liveDelta = GCObjectTable::LiveCount() - liveAtStart;
    GCStopThread();

    state.counters["entities"] = entities;
    state.counters["frames"] = (double)f.wall.size();
    state.counters["step_p50_us"] = Percentile(f.wall, 50);
    state.counters["step_p99_us"] = Percentile(f.wall, 99);
    state.counters["step_max_us"] = Percentile(f.wall, 100);
    state.counters["step_cpu_p99_us"] = Percentile(f.cpu, 99);
    state.counters["step_cpu_max_us"] = Percentile(f.cpu, 100);
    state.counters["live_objects_delta"] = liveDelta;
    state.counters["peak_live_objects"] = peakLive; // live and not yet collected, during the churn
    if (liveDelta != 0) state.SkipWithError("objects were not reclaimed after the churn");
}

BENCHMARK(BM_GCGameFrames)
    ->Args({10000, 900})
    ->Args({100000, 600})
    ->ArgNames({"entities", "frames"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
