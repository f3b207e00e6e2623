// The bytecode interpreter against Lua 5.4 on ordinary programs, each written twice: as the runner's
// bytecode and as a Lua chunk run by the Lua library linked into this very process, so both sides share
// the machine's state at the moment they run. The programs: a string grown by concatenation then
// measured, short strings joined and measured one by one, relaxation passes over a 2D grid of nested
// arrays read through each cell's neighbours (the mean as a division and as a product by 0.25), a sieve of
// boolean flags, nested loops adding `i * j % 7` into a local, a global
// and an instance variable, calls of a three-argument script (one expression, and through a local)
// and a struct's fields updated with a bounded position. Each benchmark times our fastest run and
// reports Lua's fastest of five as the counters "lua_s" and "ratio" (ours / Lua's); both answers are
// checked against the value computed here.
#include <benchmark/benchmark.h>
#include <lua5.4/lua.hpp>
#include <cmath>
#include <ctime>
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
#include "bench_support.h"

namespace {
using bench_support::Smoke;

std::string SetInt(const std::string& var, int n) {
    return "    push.i " + std::to_string(n) + "\n    conv.i.v\n    pop.v.v " + var + "\n";
}

// for (local VAR = FROM; VAR < LIMIT; VAR += 1) BODY, labels named from PREFIX and VAR; LIMIT is the
// code that pushes the bound (arg.0 by default).
std::string For(const std::string& prefix, const std::string& var, const std::string& body,
                const std::string& limit = "    push.v arg.0\n", int from = 0) {
    std::string top = prefix + var + "top", test = prefix + var + "test";
    return SetInt("local." + var, from) + "    b " + test + "\n" + top + ":\n" + body + "    push.l " + var +
           "\n    push.i 1\n    add.i.v\n    pop.v.v local." + var + "\n" + test + ": push.l " + var + "\n" +
           limit + "    set.v.v lt\n    bt " + top + "\n";
}

// ---- String building: s = s + "<" + "li>" N times, then its length (4 N).
const std::string kConcat = ".code concat args=1\n    push.s \"\"\n    conv.s.v\n    pop.v.v local.s\n" +
                            For("", "i", R"(    push.l s
    push.s "<"
    conv.s.v
    add.v.v
    push.s "li>"
    conv.s.v
    add.v.v
    pop.v.v local.s
)") + "    push.l s\n    call string_length 1\n    ret.v\n";
const char* kConcatLua = R"(local n = ...
local s = ""
for i = 0, n - 1 do s = s .. "<" .. "li>" end
return #s)";

// ---- Short strings: t = key + "=" + value N times, each measured: the lengths summed.
const std::string kWords = ".code words args=1\n" + SetInt("local.n", 0) +
                           "    push.s \"width\"\n    conv.s.v\n    pop.v.v local.k\n"
                           "    push.s \"320px\"\n    conv.s.v\n    pop.v.v local.v\n" +
                           For("", "i", R"(    push.l k
    push.s "="
    conv.s.v
    add.v.v
    push.l v
    add.v.v
    pop.v.v local.t
    push.l n
    push.l t
    call string_length 1
    add.v.v
    pop.v.v local.n
)") + "    push.l n\n    ret.v\n";
const char* kWordsLua = R"(local n = ...
local total, k, v = 0, "width", "320px"
for i = 0, n - 1 do
  local t = k .. "=" .. v
  total = total + #t
end
return total)";

// ---- Relaxation: a W x W grid of rows (g[i][j] = (i * 7 + j * 3) % 10), then P passes that set each
// inner cell to the mean of its four neighbours; answers the grid's sum.
std::string Cell(const std::string& di, const std::string& dj) {
    auto index = [](const std::string& var, const std::string& d) {
        std::string s = "    push.l " + var + "\n";
        if (d == "-") s += "    push.i 1\n    sub.i.v\n";
        if (d == "+") s += "    push.i 1\n    add.i.v\n";
        return s + "    conv.v.i\n";
    };
    return index("i", di) + "    push.v local.g[]\n" + index("j", dj) + "    pushaf\n";
}
const std::string kRelaxInner = "    push.v arg.0\n    push.i 1\n    sub.i.v\n";
const std::string kRelax =
    ".code relax args=2\n    push.i 0\n    conv.i.v\n    push.i 0\n    pop.v.v local.g[]\n" +
    For("f", "i", For("f", "j", R"(    push.l i
    push.i 7
    mul.i.v
    push.l j
    push.i 3
    mul.i.v
    add.v.v
    push.i 10
    mod.i.v
    push.l g
    push.l i
    conv.v.i
    pushac
    push.l j
    conv.v.i
    popaf
)")) +
    For("p", "k",
        For("p", "i",
            For("p", "j",
                Cell("-", "") + Cell("+", "") + "    add.v.v\n" + Cell("", "-") + "    add.v.v\n" +
                    Cell("", "+") +
                    "    add.v.v\n    push.i 4\n    div.i.v\n    push.l g\n    push.l i\n    conv.v.i\n    "
                    "pushac\n    push.l j\n    conv.v.i\n    popaf\n",
                kRelaxInner, 1),
            kRelaxInner, 1),
        "    push.v arg.1\n") +
    SetInt("local.s", 0) + For("s", "i", For("s", "j", "    push.l s\n" + Cell("", "") + R"(    add.v.v
    pop.v.v local.s
)")) +
    "    push.l s\n    ret.v\n";
const char* kRelaxLua = R"(local w, passes = ...
local g = {}
for i = 0, w - 1 do
  local row = {}
  g[i] = row
  for j = 0, w - 1 do row[j] = (i * 7 + j * 3) % 10 end
end
for k = 0, passes - 1 do
  for i = 1, w - 2 do
    for j = 1, w - 2 do
      g[i][j] = (g[i - 1][j] + g[i + 1][j] + g[i][j - 1] + g[i][j + 1]) / 4
    end
  end
end
local s = 0
for i = 0, w - 1 do
  for j = 0, w - 1 do s = s + g[i][j] end
end
return s)";
double RelaxExpected(int w, int passes) {
    std::vector<std::vector<double>> g(w, std::vector<double>(w));
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
            g[i][j] = (i * 7 + j * 3) % 10;
    for (int k = 0; k < passes; ++k)
        for (int i = 1; i < w - 1; ++i)
            for (int j = 1; j < w - 1; ++j)
                g[i][j] = (g[i - 1][j] + g[i + 1][j] + g[i][j - 1] + g[i][j + 1]) / 4;
    double s = 0;
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
            s += g[i][j];
    return s;
}

// The same passes with the mean taken as a product by a double constant (g * 0.25), as a compiler emits
// a division by a power of two.
const std::string kRelaxQuarter = [] {
    std::string t = kRelax;
    const std::string divide = "    push.i 4\n    div.i.v\n", times = "    push.d 0.25\n    mul.d.v\n";
    t.replace(t.find(divide), divide.size(), times);
    t.replace(t.find(".code relax "), 12, ".code relaxq ");
    return t;
}();
const char* kRelaxQuarterLua = R"(local w, passes = ...
local g = {}
for i = 0, w - 1 do
  local row = {}
  g[i] = row
  for j = 0, w - 1 do row[j] = (i * 7 + j * 3) % 10 end
end
for k = 0, passes - 1 do
  for i = 1, w - 2 do
    for j = 1, w - 2 do
      g[i][j] = (g[i - 1][j] + g[i + 1][j] + g[i][j - 1] + g[i][j + 1]) * 0.25
    end
  end
end
local s = 0
for i = 0, w - 1 do
  for j = 0, w - 1 do s = s + g[i][j] end
end
return s)";

// ---- Sieve: flags[0..n] set true, then each prime's multiples from its square cleared; answers the
// number of primes up to n (each flag read is tested as a boolean, each store a boolean made a value).
const std::string kSieve = R"(.code sieve args=1
    push.i 0
    conv.i.v
    pop.v.v local.i
    b filltest
filltop:
    push.i 1
    conv.i.b
    conv.b.v
    push.l i
    conv.v.i
    pop.v.v local.flags[]
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
filltest:
    push.l i
    push.v arg.0
    set.v.v le
    bt filltop
)" + SetInt("local.count", 0) +
                           SetInt("local.i", 2) +
                           R"(    b outertest
outertop:
    push.l i
    conv.v.i
    push.v local.flags[]
    conv.v.b
    bf outernext
    push.l count
    push.i 1
    add.i.v
    pop.v.v local.count
    push.l i
    push.l i
    mul.v.v
    pop.v.v local.j
    b innertest
innertop:
    push.i 0
    conv.i.b
    conv.b.v
    push.l j
    conv.v.i
    pop.v.v local.flags[]
    push.l j
    push.l i
    add.v.v
    pop.v.v local.j
innertest:
    push.l j
    push.v arg.0
    set.v.v le
    bt innertop
outernext:
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
outertest:
    push.l i
    push.v arg.0
    set.v.v le
    bt outertop
    push.l count
    ret.v
)";
const char* kSieveLua = R"(local n = ...
local flags = {}
for i = 0, n do flags[i] = true end
local count = 0
for i = 2, n do
  if flags[i] then
    count = count + 1
    for j = i * i, n, i do flags[j] = false end
  end
end
return count)";
double SieveExpected(long n) {
    std::vector<bool> flags(static_cast<size_t>(n) + 1, true);
    double count = 0;
    for (long i = 2; i <= n; ++i)
        if (flags[static_cast<size_t>(i)]) {
            ++count;
            for (long j = i * i; j <= n; j += i)
                flags[static_cast<size_t>(j)] = false;
        }
    return count;
}

// ---- Nested loops: acc += i * j % 7 over i, j in [0, N), acc read with `read` and written to `var`.
std::string ModSum(const char* name, const char* var, const std::string& read) {
    return std::string(".code ") + name + " args=1\n" + SetInt(var, 0) +
           For("", "i", For("", "j", read + R"(    push.l i
    push.l j
    mul.v.v
    push.i 7
    mod.i.v
    add.v.v
    pop.v.v )" + std::string(var) + "\n")) +
           read + "    ret.v\n";
}
const std::string kModLocal = ModSum("modlocal", "local.acc", "    push.l acc\n");
const std::string kModGlobal = ModSum("modglobal", "global.acc", "    push.v global.acc\n");
const std::string kModInstance = ModSum("modinst", "self.acc", "    push.v self.acc\n");
const char* kModLocalLua = R"(local n = ...
local acc = 0
for i = 0, n - 1 do
  for j = 0, n - 1 do acc = acc + i * j % 7 end
end
return acc)";
const char* kModGlobalLua = R"(local n = ...
acc = 0
for i = 0, n - 1 do
  for j = 0, n - 1 do acc = acc + i * j % 7 end
end
return acc)";
// An instance's variable: a field of an object table, as Lua programs keep one.
const char* kModInstanceLua = R"(local n = ...
local self = {acc = 0}
for i = 0, n - 1 do
  for j = 0, n - 1 do self.acc = self.acc + i * j % 7 end
end
return self.acc)";
double ModExpected(long n) {
    double acc = 0;
    for (long i = 0; i < n; ++i)
        for (long j = 0; j < n; ++j)
            acc += static_cast<double>(i * j % 7);
    return acc;
}

// ---- Calls: s += h(i, 3, 2) for i in [0, N) with h(a, b, c) = a - b * c, in one expression or through
// a local.
const char* kCallee = R"(.code hexpr args=3
    push.v arg.0
    push.v arg.1
    push.v arg.2
    mul.v.v
    sub.v.v
    ret.v
.code hlocal args=3
    push.v arg.1
    push.v arg.2
    mul.v.v
    pop.v.v local.t
    push.v arg.0
    push.l t
    sub.v.v
    ret.v
)";
std::string Calls(const char* name, const char* callee) {
    return std::string(".code ") + name + " args=1\n" + SetInt("local.s", 0) + For("", "i", R"(    push.l s
    push.i 2
    conv.i.v
    push.i 3
    conv.i.v
    push.l i
    call )" + std::string(callee) + R"( 3
    add.v.v
    pop.v.v local.s
)") + "    push.l s\n    ret.v\n" +
           kCallee;
}
const char* kCallsLua = R"(local n = ...
local function h(a, b, c) return a - b * c end
local s = 0
for i = 0, n - 1 do s = s + h(i, 3, 2) end
return s)";
const char* kCallsLocalLua = R"(local n = ...
local function h(a, b, c)
  local t = b * c
  return a - t
end
local s = 0
for i = 0, n - 1 do s = s + h(i, 3, 2) end
return s)";

// ---- Struct fields: b = {pos: 0, vel: 0, laps: 0}; N times vel += 1; pos += vel; a pos past 1000 wraps
// and counts a lap (vel starting again at 0); answers laps * 1000 + pos.
const std::string kFieldsTarget = "    push.l b\n";
const std::string kFields = ".code fields args=1\n    call @@NewKWLObject@@ 0\n    pop.v.v local.b\n" +
                            kFieldsTarget + SetInt("target.pos", 0) + kFieldsTarget +
                            SetInt("target.vel", 0) + kFieldsTarget + SetInt("target.laps", 0) +
                            For("", "i", R"(    push.l b
    push.l b
    push.v target.vel
    push.i 1
    add.i.v
    pop.v.v target.vel
    push.l b
    push.l b
    push.v target.pos
    push.l b
    push.v target.vel
    add.v.v
    pop.v.v target.pos
    push.l b
    push.v target.pos
    push.i 1000
    set.i.v gt
    bf nolap
    push.l b
    push.l b
    push.v target.pos
    push.i 1000
    sub.i.v
    pop.v.v target.pos
    push.l b
    push.l b
    push.v target.laps
    push.i 1
    add.i.v
    pop.v.v target.laps
    push.l b
)" + SetInt("target.vel", 0) + "nolap:\n") +
                            R"(    push.l b
    push.v target.laps
    push.i 1000
    mul.i.v
    push.l b
    push.v target.pos
    add.v.v
    ret.v
)";
const char* kFieldsLua = R"(local n = ...
local b = {pos = 0, vel = 0, laps = 0}
for i = 0, n - 1 do
  b.vel = b.vel + 1
  b.pos = b.pos + b.vel
  if b.pos > 1000 then
    b.pos = b.pos - 1000
    b.laps = b.laps + 1
    b.vel = 0
  end
end
return b.laps * 1000 + b.pos)";
double FieldsExpected(long n) {
    long pos = 0, vel = 0, laps = 0;
    for (long i = 0; i < n; ++i) {
        vel += 1;
        pos += vel;
        if (pos > 1000) {
            pos -= 1000;
            laps += 1;
            vel = 0;
        }
    }
    return static_cast<double>(laps * 1000 + pos);
}

void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    MemManagerInit();
    MarkMainThread();
    Variable_InitRegistry(0, 0);
    g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    CreateGlobalContainer();
    RegisterCompilerIntrinsics();
    RegisterMathFunctions();
    VM_Init();
}

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Lua's fastest of `runs` runs of the chunk with the arguments (each in a fresh state, its collector
// left as configured by default); *answer gets what it returned (NaN on an error).
double LuaSeconds(const char* chunk, const std::vector<long>& args, int runs, double* answer) {
    double best = -1;
    for (int r = 0; r < runs; ++r) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        if (luaL_loadstring(L, chunk) != LUA_OK) {
            fprintf(stderr, "%s\n", lua_tostring(L, -1));
            abort();
        }
        for (long a : args)
            lua_pushinteger(L, a);
        double t0 = CpuSeconds();
        int rc = lua_pcall(L, static_cast<int>(args.size()), 1, 0);
        double s = CpuSeconds() - t0;
        *answer = rc == LUA_OK ? lua_tonumber(L, -1) : std::nan("");
        lua_close(L);
        if (best < 0 || s < best) best = s;
    }
    return best;
}

void Run(benchmark::State& state, const std::string& text, const char* entry, const char* lua,
         std::vector<long> args, double expected, CInstance* self = nullptr) {
    MakeWorld();
    CCode* code = bench_support::LoadBytecode(text.c_str(), entry);
    double fastest = -1;
    for (auto _ : state) {
        std::vector<RValue> argv;
        for (long a : args)
            argv.push_back(bench_support::Number(static_cast<double>(a)));
        RValue result{};
        result.kind = KIND_UNDEFINED;
        double t0 = CpuSeconds();
        VM_ExecCode(code, self, self, &result, nullptr, static_cast<int>(argv.size()), argv.data());
        double s = CpuSeconds() - t0;
        state.SetIterationTime(s);
        if (fastest < 0 || s < fastest) fastest = s;
        if (result.kind != KIND_NUMBER || result.val != expected) {
            fprintf(stderr, "%s: %g (kind %u), expected %g\n", entry, result.val, result.kind, expected);
            state.SkipWithError("wrong result");
        }
        FreeValue(&result);
        // What the run left is collected between runs (not timed); a run on an instance of its own
        // skips it, as no root keeps that instance.
        if (!self)
            for (int i = 0; i < 3; ++i)
                GCCollectNow();
    }
    Script_Free();
    double answer = 0;
    double best = LuaSeconds(lua, args, Smoke() ? 1 : 5, &answer);
    if (answer != expected) {
        fprintf(stderr, "%s in Lua: %g, expected %g\n", entry, answer, expected);
        state.SkipWithError("Lua's answer differs");
    }
    state.counters["lua_s"] = best;
    state.counters["ours_s"] = fastest;
    state.counters["ratio"] = best > 0 ? fastest / best : 0;
}

void BM_General_Concat(benchmark::State& state) {
    long n = Smoke() ? 500 : 20000;
    Run(state, kConcat, "concat", kConcatLua, {n}, 4.0 * static_cast<double>(n));
}
void BM_General_ShortStrings(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    Run(state, kWords, "words", kWordsLua, {n}, 11.0 * static_cast<double>(n));
}
void BM_General_Relax(benchmark::State& state) {
    int w = Smoke() ? 20 : 200, passes = Smoke() ? 2 : 20;
    Run(state, kRelax, "relax", kRelaxLua, {w, passes}, RelaxExpected(w, passes));
}
void BM_General_RelaxQuarter(benchmark::State& state) {
    int w = Smoke() ? 20 : 500, passes = Smoke() ? 2 : 10;
    Run(state, kRelaxQuarter, "relaxq", kRelaxQuarterLua, {w, passes}, RelaxExpected(w, passes));
}
void BM_General_Sieve(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    Run(state, kSieve, "sieve", kSieveLua, {n}, SieveExpected(n));
}
void BM_General_ModLocal(benchmark::State& state) {
    long n = Smoke() ? 100 : 2000;
    Run(state, kModLocal, "modlocal", kModLocalLua, {n}, ModExpected(n));
}
void BM_General_ModGlobal(benchmark::State& state) {
    long n = Smoke() ? 100 : 2000;
    Run(state, kModGlobal, "modglobal", kModGlobalLua, {n}, ModExpected(n));
}
void BM_General_ModInstance(benchmark::State& state) {
    long n = Smoke() ? 100 : 2000;
    MakeWorld();
    auto* self = new CInstance(0, 0, 100001, -1, false);
    Run(state, kModInstance, "modinst", kModInstanceLua, {n}, ModExpected(n), self);
}
void BM_General_Calls(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    double expected = static_cast<double>(n) * (n - 1) / 2 - 6.0 * static_cast<double>(n);
    Run(state, Calls("calls", "hexpr"), "calls", kCallsLua, {n}, expected);
}
void BM_General_CallsWithLocal(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    double expected = static_cast<double>(n) * (n - 1) / 2 - 6.0 * static_cast<double>(n);
    Run(state, Calls("callslocal", "hlocal"), "callslocal", kCallsLocalLua, {n}, expected);
}
void BM_General_StructFields(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    Run(state, kFields, "fields", kFieldsLua, {n}, FieldsExpected(n));
}
} // namespace

// The programs that make instances and structs run first, while the world's containers are as made (as
// the interpreter's own benchmarks order them).
BENCHMARK(BM_General_ModInstance)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_StructFields)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Concat)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_ShortStrings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Relax)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_RelaxQuarter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Sieve)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_ModLocal)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_ModGlobal)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Calls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_CallsWithLocal)->UseManualTime()->Unit(benchmark::kMillisecond);
