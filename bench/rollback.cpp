// Rollback saved states of a room of 500 managed instances with 20 variables each: the save and the
// restore, each timed with the bytes per state, and a rollback of 8 frames (a restore, then eight
// frames of update and save) against the 16.7 ms of one frame at 60 frames a second.
#include <benchmark/benchmark.h>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_GC.h"
#include "bench_support.h"
#include "multiplayer/Rollback_Listener.h"
#include "objects/objects_support.h"

namespace {

int32_t Count() {
    return bench_support::Smoke() ? 20 : 500;
}

struct State {
    uint8_t* state = nullptr;
    int32_t size = 0;
    uint8_t* ids = nullptr;
    int32_t idSize = 0;
};

void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    objects_test::QuietRunner();
    static TErrStreamConsole quiet;
    DebugConsole = &quiet;
    kiln::ObjectDesc player;
    player.name = "oPlayer";
    player.managed = true;
    std::vector<kiln::RoomInstanceDesc> placed;
    for (int32_t i = 0; i < Count(); ++i)
        placed.push_back({i % 64, i / 64, 0, 100001 + i});
    if (!objects_test::StartWorld({}, {player}, placed)) abort();
    for (int32_t i = 0; i < Count(); ++i) {
        CInstance* inst = FindInstanceById(100001 + i);
        for (int32_t m = 0; m < 17; ++m)
            AddStructMemberReal(inst, ("v" + std::to_string(m)).c_str(), i * 0.5 + m, 0);
        AddStructMemberString(inst, "name", "player", 0);
        RValueArray* a = NewArrayRecord();
        ArrayGrow(a, 4);
        RValue av{};
        av.kind = KIND_ARRAY;
        av.pArray = a;
        AddStructMemberValue(inst, "hist", &av, 0);
        FreeValue(&av);
        RValue sv{};
        NewObjectValue(&sv);
        AddStructMemberReal(sv.pObj, "hp", 10, 0);
        AddStructMemberValue(inst, "stats", &sv, 0);
    }
}

// A restore leaves the structs and arrays it replaced to the collector, which the runner steps every
// frame: so does the benchmark, outside the timing.
void CollectNow(benchmark::State& st, int64_t iteration) {
    if (iteration % 8) return;
    st.PauseTiming();
    GCCollectNow();
    st.ResumeTiming();
}

State Save() {
    State s;
    Rollback::GetSessionListener()->SaveState(&s.state, &s.size, &s.ids, &s.idSize);
    return s;
}
void Free(State& s) {
    Rollback::GetSessionListener()->FreeBuffer(s.state);
    Rollback::GetSessionListener()->FreeBuffer(s.ids);
}
bool Load(const State& s) {
    return Rollback::GetSessionListener()->LoadState(s.state, s.size, s.ids, s.idSize);
}

void BM_SaveState(benchmark::State& st) {
    MakeWorld();
    int32_t bytes = 0;
    for (auto _ : st) {
        State s = Save();
        bytes = s.size;
        Free(s);
    }
    st.counters["bytes_per_state"] = bytes;
    st.counters["instances"] = Count();
}
BENCHMARK(BM_SaveState)->Unit(benchmark::kMicrosecond);

void BM_RestoreState(benchmark::State& st) {
    MakeWorld();
    State s = Save();
    int64_t n = 0;
    for (auto _ : st) {
        if (!Load(s)) st.SkipWithError("restore refused");
        CollectNow(st, ++n);
    }
    st.counters["bytes_per_state"] = s.size;
    Free(s);
}
BENCHMARK(BM_RestoreState)->Unit(benchmark::kMicrosecond);

// The work of a rollback of 8 frames: restore the oldest frame, then 8 times update the room and
// save the new frame.
void BM_Rollback8Frames(benchmark::State& st) {
    MakeWorld();
    State base = Save();
    double worst = 0;
    int64_t n = 0;
    for (auto _ : st) {
        CollectNow(st, ++n);
        double t0 = bench_support::Now();
        Load(base);
        for (int f = 0; f < 8; ++f) {
            Run_Update();
            State s = Save();
            Free(s);
        }
        double t = bench_support::Now() - t0;
        if (t > worst) worst = t;
    }
    st.counters["worst_ms"] = worst * 1000;
    st.counters["share_of_16.7ms_frame"] = worst / (1.0 / 60);
    Free(base);
}
BENCHMARK(BM_Rollback8Frames)->Unit(benchmark::kMillisecond);

} // namespace
