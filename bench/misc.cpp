// Reflection and cloning against the same work in plain script, in one run: struct_get and
// struct_set on every member of a 1,000-member struct, struct_get_names of it, and variable_clone of
// a 10,000-node structure (a struct of 100 structs of 99 numbers). The script side is bytecode made by
// the assembler: member reads and writes by name, an array literal of the names, and a copy written
// out member by member. Times are thread CPU time, the fastest run of each: "builtin_s", "script_s"
// and "ratio" (builtin / script).
#include <benchmark/benchmark.h>
#include <string>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Runtime.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "bench_bytecode.h"
#include "bench_support.h"

namespace {

using bench_support::ThreadSeconds;

constexpr int kMembers = 1000;
constexpr int kChildren = 100, kChildMembers = 99;

void MakeWorld() {
    static bool made = [] {
        MemManagerInit();
        MarkMainThread();
        Variable_InitRegistry(0, 0);
        g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        CreateGlobalContainer();
        RegisterAllBuiltins();
        return true;
    }();
    (void)made;
}

RValue Text(const std::string& s) {
    RValue v{};
    NewStringValue(&v, s.c_str());
    return v;
}

TRoutine Builtin(const char* name) {
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    return g_BuiltinFunctions[index].routine;
}

// Keeps an object alive across the collections between runs: a root of the collector.
std::vector<ZPObjectBase*>& Kept() {
    static std::vector<ZPObjectBase*> kept;
    return kept;
}
void Keep(ZPObjectBase* object) {
    static bool walker = (GCAddRootWalker([] {
                              // The global object and container too: nothing else roots them here.
                              GCPushGray(g_GlobalObject, true);
                              GCPushGray(g_GlobalContainer, true);
                              for (ZPObjectBase* o : Kept())
                                  GCPushGray(o, true);
                          }),
                          true);
    (void)walker;
    Kept().push_back(object);
}

// A struct of `count` members named prefix0.. holding their numbers.
RValue MakeStruct(const char* prefix, int count) {
    RValue s{};
    NewStructValue(&s);
    Keep(s.pObj);
    for (int i = 0; i < count; ++i) {
        RValue n = bench_support::Number(i);
        AssignValue(GetStructMemberRef(s.pObj, (prefix + std::to_string(i)).c_str()), &n);
    }
    return s;
}

double RunScript(CCode* code, RValue* arg, RValue* result) {
    double t0 = ThreadSeconds();
    VM_ExecCode(code, nullptr, nullptr, result, nullptr, 1, arg);
    return ThreadSeconds() - t0;
}

// Times `builtinWork` per iteration against one run of the script (the fastest of each), and
// reports both.
template <typename Work>
void Compare(benchmark::State& state, const std::string& script, const char* entry, RValue arg,
             Work builtinWork) {
    CCode* code = bench_support::LoadBytecode(script.c_str(), entry);
    double fastestScript = -1, fastestBuiltin = -1;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        builtinWork();
        double b = ThreadSeconds() - t0;
        state.SetIterationTime(b);
        if (fastestBuiltin < 0 || b < fastestBuiltin) fastestBuiltin = b;
        RValue result{};
        result.kind = KIND_UNDEFINED;
        double s = RunScript(code, &arg, &result);
        FreeValue(&result);
        if (fastestScript < 0 || s < fastestScript) fastestScript = s;
        GCCollectNow();
    }
    Script_Free(); // the next benchmark's scripts start from an empty table
    state.counters["builtin_s"] = fastestBuiltin;
    state.counters["script_s"] = fastestScript;
    state.counters["ratio"] = fastestScript > 0 ? fastestBuiltin / fastestScript : 0;
}

std::string Member(const char* prefix, int i) {
    return std::string(prefix) + std::to_string(i);
}

void BM_Misc_StructGet(benchmark::State& state) {
    MakeWorld();
    RValue s = MakeStruct("m", kMembers);
    std::vector<RValue> names;
    std::string script = ".code getall args=1\n";
    for (int i = 0; i < kMembers; ++i) {
        names.push_back(Text(Member("m", i)));
        script += "push.v arg.0\npush.v target." + Member("m", i) + "\npopz.v\n";
    }
    script += "push.i 0\nconv.i.v\nret.v\n";
    TRoutine get = Builtin("struct_get");
    Compare(state, script, "getall", s, [&] {
        for (int i = 0; i < kMembers; ++i) {
            RValue args[2] = {s, names[static_cast<size_t>(i)]};
            RValue r{};
            r.kind = KIND_UNDEFINED;
            get(r, nullptr, nullptr, 2, args);
            benchmark::DoNotOptimize(r.val);
        }
    });
}

void BM_Misc_StructSet(benchmark::State& state) {
    MakeWorld();
    RValue s = MakeStruct("m", kMembers);
    std::vector<RValue> names;
    std::string script = ".code setall args=1\n";
    for (int i = 0; i < kMembers; ++i) {
        names.push_back(Text(Member("m", i)));
        script += "push.v arg.0\npush.d " + std::to_string(i + 1) + "\nconv.d.v\npop.v.v target." +
                  Member("m", i) + "\n";
    }
    script += "push.i 0\nconv.i.v\nret.v\n";
    TRoutine set = Builtin("struct_set");
    Compare(state, script, "setall", s, [&] {
        for (int i = 0; i < kMembers; ++i) {
            RValue args[3] = {s, names[static_cast<size_t>(i)], bench_support::Number(i + 1)};
            RValue r{};
            r.kind = KIND_UNDEFINED;
            set(r, nullptr, nullptr, 3, args);
        }
    });
}

void BM_Misc_StructGetNames(benchmark::State& state) {
    MakeWorld();
    RValue s = MakeStruct("m", kMembers);
    // The script's same result: an array literal of the thousand names.
    std::string script = ".code names args=1\n";
    for (int i = kMembers; i-- > 0;)
        script += "push.s \"" + Member("m", i) + "\"\nconv.s.v\n";
    script += "call @@NewKWLArray@@ " + std::to_string(kMembers) + "\nret.v\n";
    TRoutine names = Builtin("struct_get_names");
    Compare(state, script, "names", s, [&] {
        RValue args[1] = {s};
        RValue r{};
        r.kind = KIND_UNDEFINED;
        names(r, nullptr, nullptr, 1, args);
        if (!r.pArray || r.pArray->length != kMembers) state.SkipWithError("wrong names");
        FreeValue(&r);
    });
}

void BM_Misc_Clone(benchmark::State& state) {
    MakeWorld();
    // 1 + 100 + 100 x 99 = 10,001 nodes.
    RValue root{};
    NewStructValue(&root);
    Keep(root.pObj);
    for (int c = 0; c < kChildren; ++c) {
        RValue child = MakeStruct("m", kChildMembers);
        AssignValue(GetStructMemberRef(root.pObj, Member("k", c).c_str()), &child);
    }
    // The script copies it member by member: a new struct per child, every number read and written.
    std::string script = ".code copy args=1\ncall @@NewKWLObject@@ 0\npop.v.v local.r\n";
    for (int c = 0; c < kChildren; ++c) {
        std::string k = Member("k", c);
        script += "call @@NewKWLObject@@ 0\npop.v.v local.c\n";
        for (int m = 0; m < kChildMembers; ++m) {
            std::string name = Member("m", m);
            script += "push.l c\npush.v arg.0\npush.v target." + k + "\npush.v target." + name +
                      "\npop.v.v target." + name + "\n";
        }
        script += "push.l r\npush.l c\npop.v.v target." + k + "\n";
    }
    script += "push.l r\nret.v\n";
    TRoutine clone = Builtin("variable_clone");
    Compare(state, script, "copy", root, [&] {
        RValue args[1] = {root};
        RValue r{};
        r.kind = KIND_UNDEFINED;
        clone(r, nullptr, nullptr, 1, args);
        if (r.Kind() != KIND_STRUCT || r.pObj == root.pObj) state.SkipWithError("not copied");
        FreeValue(&r);
    });
}

} // namespace

BENCHMARK(BM_Misc_StructGet)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Misc_StructSet)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Misc_StructGetNames)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Misc_Clone)->UseManualTime()->Unit(benchmark::kMicrosecond);
