// Instances and event dispatch: 10,000 instances whose Step event adds to one of their variables,
// timed as the Step phase (reported per instance-event), and the creation plus destruction of
// 10,000 instances with their PreCreate, Create, Destroy and CleanUp events. The Step phase must not
// allocate: the memory manager's live bytes before and after a warmed-up phase are compared.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Room.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {
// Only the presence of BENCH_SMOKE counts, not its value: set to anything, even 0, it gives the
// short run.
int32_t Count() {
    return std::getenv("BENCH_SMOKE") ? 500 : 10000;
}

constexpr int32_t kCounterVar = 100000;

// Adds to the number in place, so the slot must hold a number first. On an instance's first step
// it does not yet, and it is set to 0: one step leaves 1, two steps leave 2.
void StepAdd(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oBench_Step_0");
    RValue* v = SelfObject(self)->GetMemberRef(kCounterVar);
    if (v->kind != KIND_NUMBER) AssignReal(v, 0);
    v->val += 1;
}

void Nothing(CInstance*, CInstance*) {}

// The position in this table is the code index that MakeWorld's handler rows use: 0 runs StepAdd,
// 1 runs Nothing. The entry count is repeated by hand in compiledScriptCount.
CompiledScriptEntry g_Table[] = {EventEntry("kwl_Object_oBench_Step_0", StepAdd),
                                 EventEntry("kwl_Object_oBench_Create_0", Nothing)};
NameIdRecord* g_None[] = {nullptr};
CompiledCodeLink g_Link;

// Builds the world once per process. Both benchmarks share it, so each must leave the room without
// instances for the next.
void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    MarkMainThread();
    g_GCHeadless = true;
    Variable_InitRegistry(0, 0);
    g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    CreateGlobalContainer();
    g_CompiledMode = true;
    // The link is filled in before it is handed over, and it is a global because its address is
    // what gets passed.
    g_Link.table = g_Table;
    g_Link.compiledScriptCount = 2;
    g_Link.variableRecords = g_None;
    g_Link.functionRecords = g_None;
    Code_SetCompiledCodeLink(&g_Link);
    auto* def = new CObjectDef(0);
    def->name = static_cast<char*>(MemAlloc(7, __FILE__, __LINE__, false));
    memcpy(def->name, "oBench", 7);
    // Each row is event type, event subtype and index into g_Table: the first two form the event's
    // key, the third picks the code, so {3, 0, 0} runs StepAdd and the other four rows run
    // Nothing.
    const int32_t handlers[][3] = {{3, 0, 0}, {0, 0, 1}, {14, 0, 1}, {1, 0, 1}, {12, 0, 1}};
    for (const auto& h : handlers) {
        auto* ev = new CEvent();
        ev->objectIndex = 0;
        ev->code = new CCode(h[2], 0);
        def->events.Insert(EventMap::Key(h[0], h[1]), ev);
    }
    Object_Add(def);
    Room_AddTemplate(new CRoom(), "rBench");
    const int32_t order[] = {0};
    Room_LoadOrder(reinterpret_cast<const uint8_t*>(order), 1);
    g_PendingActivation.Init(32);
    g_ObjectChangeList.Init(32);
    Run_InitSystems();
}

void BM_StepPhase(benchmark::State& state) {
    MakeWorld();
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i)
        Instance_Create(static_cast<float>(i), 0, 0);
    HandleStepEvents(STEP_NORMAL); // warm-up: every instance makes its variable
    uint64_t before = MemGetLiveBytes();
    int64_t growth = 0;
    for (auto _ : state) {
        HandleStepEvents(STEP_NORMAL);
        // Signed subtraction keeps a fall below the baseline negative instead of wrapping to a
        // huge value; growth then holds the largest rise after any pass.
        int64_t g = static_cast<int64_t>(MemGetLiveBytes()) - static_cast<int64_t>(before);
        if (g > growth) growth = g;
    }
    // An inverted rate is time divided by count, in seconds: 100 passes over 10,000 instances in
    // 0.02 s give 2e-8, which is 20 ns.
    state.counters["ns_per_instance_event"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["live_bytes_growth"] = static_cast<double>(growth);
    if (growth != 0) state.SkipWithError("the Step phase allocated");
    // The walk reads roomNext after Instance_Destroy, so it relies on destroyed instances staying
    // linked until RemoveDestroyedInstances runs after the loop.
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
        Instance_Destroy(i, false);
    Run_CurrentRoom->RemoveDestroyedInstances(false);
}
BENCHMARK(BM_StepPhase)->Unit(benchmark::kMicrosecond);

// Removal is inside the timed loop, so each pass starts from an emptied room and its cost counts
// towards the time per instance.
void BM_CreateAndDestroy(benchmark::State& state) {
    MakeWorld();
    const int32_t n = Count();
    for (auto _ : state) {
        for (int32_t i = 0; i < n; ++i)
            Instance_Create(static_cast<float>(i), 0, 0);
        for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
            Instance_Destroy(i, true);
        Run_CurrentRoom->RemoveDestroyedInstances(false);
    }
    state.counters["instances"] = n;
    state.counters["ns_per_instance"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreateAndDestroy)->Unit(benchmark::kMillisecond);

} // namespace
