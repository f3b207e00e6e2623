// The bytecode interpreter against Lua 5.4 on ordinary programs, each written twice: as the runner's
// bytecode and as a Lua chunk run by the Lua library linked into this very process, so both sides share
// the machine's state at the moment they run. The programs: a string grown by concatenation then
// measured, short strings joined and measured one by one, relaxation passes over a 2D grid of nested
// arrays read through each cell's neighbours (the mean as a division and as a product by 0.25), a sieve of
// boolean flags, nested loops adding `i * j % 7` into a local, a global
// and an instance variable, calls of a three-argument script (one expression, and through a local)
// and a struct's fields updated with a bounded position; then recursive calls (fib), a bubble sort and a
// recursive quicksort of an array, a matrix product over rows of rows, integer bit operations, structs
// kept in an array and updated through a local, and numbers made text and joined; then a weighted 5-point
// stencil, a sieve over odd numbers with number flags, joins of parts of varying length, an array of
// structs read member by member, string comparisons, nested calls, a histogram, a switch state machine,
// Euclid's loop, a binary search over a sorted array, a priority queue as an array heap, a tokenizer
// over a text's bytes, Takeuchi's recursive function, a string's hash by shifts and xors, an insertion
// sort, a game of life over rows of rows, digit sums peeled off by mod and div, a linear congruential
// generator kept to 24 bits by a mask, bits counted by shifts, numbers written in base 7 whose digits are
// read back in base 10, Ackermann's function, strings sorted by insertion, a knapsack by dynamic
// programming over one array, a breadth-first search over a grid with an array queue, mutual recursion
// (even and odd), vectors as structs updated by a script taking them as arguments, an array rotated by
// reversals, a counting sort, a recursive-descent evaluator over a token array sharing a parser struct,
// a binary search tree of structs, a calendar's Sundays by Zeller's congruence over centuries and the
// Mandelbrot set over a grid of reals, running extremes through min, max and abs, and levels quantised
// through floor, abs, sign, clamp and power, whose
// Lua twins are kept under bench/vm_lua. Each iteration runs ours, then Lua's twin; the fastest of each
// is reported, as the counters "ours_s", "lua_s" and "ratio" (ours / Lua's); both answers are checked
// against the value computed here.
#include "kiln_test_paths.h"
#include <benchmark/benchmark.h>
#include <lua5.4/lua.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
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
#include "vm/vm_programs.h"

namespace {
using bench_support::Smoke;

std::string SetInt(const std::string& var, int n) {
    return "    push.i " + std::to_string(n) + "\n    conv.i.v\n    pop.v.v " + var + "\n";
}

// for (local VAR = FROM; VAR < LIMIT; VAR += 1) BODY, labels named from PREFIX and VAR; LIMIT is the
// code that pushes the bound (arg.0 by default); INIT, when given, sets VAR in place of FROM.
std::string For(const std::string& prefix, const std::string& var, const std::string& body,
                const std::string& limit = "    push.v arg.0\n", int from = 0, const std::string& init = "") {
    std::string top = prefix + var + "top", test = prefix + var + "test";
    return (init.empty() ? SetInt("local." + var, from) : init) + "    b " + test + "\n" + top + ":\n" +
           body + "    push.l " + var + "\n    push.i 1\n    add.i.v\n    pop.v.v local." + var + "\n" +
           test + ": push.l " + var + "\n" + limit + "    set.v.v lt\n    bt " + top + "\n";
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
// ---- Method calls: the same sum through a method value of hexpr bound to a struct and held in a local,
// called with call.v as a struct's method or a function kept in a variable is.
std::string MethodCalls() {
    return std::string(".code methods args=1\n    call @@NewObject@@ 0\n    pop.v.v local.o\n"
                       "    pushref hexpr\n    push.l o\n    call method 2\n    pop.v.v local.f\n") +
           SetInt("local.s", 0) + For("", "i", R"(    push.l s
    push.i 2
    conv.i.v
    push.i 3
    conv.i.v
    push.l i
    push.i -1
    conv.i.v
    push.l f
    call.v 3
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
const std::string kFields = ".code fields args=1\n    call @@NewObject@@ 0\n    pop.v.v local.b\n" +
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

// ---- Recursive calls: fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2) (the interpreter tests' own program).
using vm_programs::kFib;
const char* kFibLua = R"(local n = ...
local function fib(k)
  if k < 2 then return k end
  return fib(k - 1) + fib(k - 2)
end
return fib(n))";
double FibExpected(long n) {
    double a = 0, b = 1;
    for (long i = 0; i < n; ++i) {
        double t = a + b;
        a = b;
        b = t;
    }
    return a;
}

// ---- Bubble sort: a[0..n) from x = (x * 75 + 74) % 65537, sorted with swaps of neighbours, then
// sum(a[i] * (i % 7)).
// The element ARRAY[INDEX + PLUS] pushed, or the value on the stack stored there (ARRAY with its scope,
// local.a or global.a; INDEX a local).
std::string ElementIndex(const std::string& index, int plus) {
    std::string s = "    push.l " + index + "\n";
    if (plus) s += "    push.i " + std::to_string(plus) + "\n    add.i.v\n";
    return s + "    conv.v.i\n";
}
std::string Element(const std::string& array, const std::string& index, int plus = 0) {
    return ElementIndex(index, plus) + "    push.v " + array + "[]\n";
}
std::string StoreElement(const std::string& array, const std::string& index, int plus = 0) {
    return ElementIndex(index, plus) + "    pop.v.v " + array + "[]\n";
}
// One step of the generator the sorting programs fill their arrays from: x = (x * 75 + 74) % 65537.
const std::string kLcgStep = R"(    push.l x
    push.i 75
    mul.i.v
    push.i 74
    add.i.v
    push.d 65537
    mod.d.v
    pop.v.v local.x
)";
std::string LcgFill(const std::string& array) {
    return For("f", "i", kLcgStep + "    push.l x\n" + StoreElement(array, "i"));
}
std::string WeightedSum(const std::string& array) {
    return SetInt("local.s", 0) + For("s", "i", "    push.l s\n" + Element(array, "i") + R"(    push.l i
    push.i 7
    mod.i.v
    mul.v.v
    add.v.v
    pop.v.v local.s
)") + "    push.l s\n    ret.v\n";
}
const std::string kBubble =
    ".code bubble args=1\n" + SetInt("local.x", 1) + LcgFill("local.a") +
    For("o", "i",
        For("o", "j",
            Element("local.a", "j") + Element("local.a", "j", 1) + "    set.v.v gt\n    bf noswap\n" +
                Element("local.a", "j") + "    pop.v.v local.t\n" + Element("local.a", "j", 1) +
                StoreElement("local.a", "j") + "    push.l t\n" + StoreElement("local.a", "j", 1) +
                "noswap:\n",
            "    push.v arg.0\n    push.i 1\n    sub.i.v\n    push.l i\n    sub.v.v\n"),
        "    push.v arg.0\n    push.i 1\n    sub.i.v\n") +
    WeightedSum("local.a");
const char* kBubbleLua = R"(local n = ...
local a, x = {}, 1
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  a[i] = x
end
for i = 0, n - 2 do
  for j = 0, n - 2 - i do
    if a[j] > a[j + 1] then
      local t = a[j]
      a[j] = a[j + 1]
      a[j + 1] = t
    end
  end
end
local s = 0
for i = 0, n - 1 do s = s + a[i] * (i % 7) end
return s)";
std::vector<long> LcgArray(long n) {
    std::vector<long> a(static_cast<size_t>(n));
    long x = 1;
    for (auto& e : a)
        e = x = (x * 75 + 74) % 65537;
    return a;
}
double WeightedSum(const std::vector<long>& a) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += static_cast<double>(a[i] * static_cast<long>(i % 7));
    return s;
}
double SortedExpected(long n) {
    std::vector<long> a = LcgArray(n);
    std::sort(a.begin(), a.end());
    return WeightedSum(a);
}

// ---- Quicksort: the same array, kept in a global, sorted by a recursive script (Lomuto partition over
// [lo, hi]) that calls itself on both halves.
const std::string kQuick =
    ".code quick args=1\n" + SetInt("local.x", 1) + LcgFill("global.qa") + R"(    push.v arg.0
    push.i 1
    sub.i.v
    push.i 0
    conv.i.v
    call qsort 2
    popz.v
)" + WeightedSum("global.qa") +
    ".code qsort args=2\n    push.v arg.0\n    push.v arg.1\n    set.v.v lt\n    bt qgo\n"
    "    push.i 0\n    conv.i.v\n    ret.v\nqgo:\n    push.v arg.1\n    pop.v.v local.h\n" +
    Element("global.qa", "h") + "    pop.v.v local.p\n    push.v arg.0\n    pop.v.v local.k\n" +
    For("q", "j",
        Element("global.qa", "j") + "    push.l p\n    set.v.v lt\n    bf qnext\n" +
            Element("global.qa", "k") + "    pop.v.v local.t\n" + Element("global.qa", "j") +
            StoreElement("global.qa", "k") + "    push.l t\n" + StoreElement("global.qa", "j") +
            "    push.l k\n    push.i 1\n    add.i.v\n    pop.v.v local.k\nqnext:\n",
        "    push.l h\n", 0, "    push.v arg.0\n    pop.v.v local.j\n") +
    Element("global.qa", "k") + "    pop.v.v local.t\n" + Element("global.qa", "h") +
    StoreElement("global.qa", "k") + "    push.l t\n" + StoreElement("global.qa", "h") + R"(    push.l k
    push.i 1
    sub.i.v
    push.v arg.0
    call qsort 2
    popz.v
    push.l h
    push.l k
    push.i 1
    add.i.v
    call qsort 2
    popz.v
    push.i 0
    conv.i.v
    ret.v
)";
const char* kQuickLua = R"(local n = ...
local a, x = {}, 1
for i = 0, n - 1 do
  x = (x * 75 + 74) % 65537
  a[i] = x
end
local function qsort(lo, hi)
  if not (lo < hi) then return 0 end
  local p, k = a[hi], lo
  for j = lo, hi - 1 do
    if a[j] < p then
      a[k], a[j] = a[j], a[k]
      k = k + 1
    end
  end
  a[k], a[hi] = a[hi], a[k]
  qsort(lo, k - 1)
  qsort(k + 1, hi)
  return 0
end
qsort(0, n - 1)
local s = 0
for i = 0, n - 1 do s = s + a[i] * (i % 7) end
return s)";

// ---- Matrix product over rows of rows: a[i][j] = (i + j) % 5, b[i][j] = (i * j + 1) % 3, c = a b
// (each sum kept in a local); answers sum(c[i][j] * (j + 1)).
std::string Cell2(const std::string& array, const std::string& i, const std::string& j) {
    return "    push.l " + i + "\n    conv.v.i\n    push.v local." + array + "[]\n    push.l " + j +
           "\n    conv.v.i\n    pushaf\n";
}
std::string StoreCell2(const std::string& array, const std::string& i, const std::string& j) {
    return "    push.l " + array + "\n    push.l " + i + "\n    conv.v.i\n    pushac\n    push.l " + j +
           "\n    conv.v.i\n    popaf\n";
}
std::string NewRows(const std::string& array) {
    return "    push.i 0\n    conv.i.v\n    push.i 0\n    pop.v.v local." + array + "[]\n";
}
const std::string kMatMul = ".code matmul args=1\n" + NewRows("a") + NewRows("b") + NewRows("c") +
                            For("f", "i", For("f", "j", R"(    push.l i
    push.l j
    add.v.v
    push.i 5
    mod.i.v
)" + StoreCell2("a", "i", "j") + R"(    push.l i
    push.l j
    mul.v.v
    push.i 1
    add.i.v
    push.i 3
    mod.i.v
)" + StoreCell2("b", "i", "j"))) +
                            For("m", "i",
                                For("m", "j",
                                    SetInt("local.sum", 0) +
                                        For("m", "k",
                                            "    push.l sum\n" + Cell2("a", "i", "k") + Cell2("b", "k", "j") +
                                                "    mul.v.v\n    add.v.v\n    pop.v.v local.sum\n") +
                                        "    push.l sum\n" + StoreCell2("c", "i", "j"))) +
                            SetInt("local.s", 0) +
                            For("s", "i",
                                For("s", "j", "    push.l s\n" + Cell2("c", "i", "j") + R"(    push.l j
    push.i 1
    add.i.v
    mul.v.v
    add.v.v
    pop.v.v local.s
)")) + "    push.l s\n    ret.v\n";
const char* kMatMulLua = R"(local n = ...
local a, b, c = {}, {}, {}
for i = 0, n - 1 do
  a[i], b[i], c[i] = {}, {}, {}
  for j = 0, n - 1 do
    a[i][j] = (i + j) % 5
    b[i][j] = (i * j + 1) % 3
  end
end
for i = 0, n - 1 do
  for j = 0, n - 1 do
    local sum = 0
    for k = 0, n - 1 do sum = sum + a[i][k] * b[k][j] end
    c[i][j] = sum
  end
end
local s = 0
for i = 0, n - 1 do
  for j = 0, n - 1 do s = s + c[i][j] * (j + 1) end
end
return s)";
double MatMulExpected(long n) {
    double s = 0;
    for (long i = 0; i < n; ++i)
        for (long j = 0; j < n; ++j) {
            long sum = 0;
            for (long k = 0; k < n; ++k)
                sum += ((i + k) % 5) * ((k * j + 1) % 3);
            s += static_cast<double>(sum * (j + 1));
        }
    return s;
}

// ---- Integer bit operations: h = (h * 31 + i) & 32767; h = h ^ (h >> 3); acc += h & 255.
const std::string kBits = ".code bits args=1\n" + SetInt("local.h", 0) + SetInt("local.acc", 0) +
                          For("", "i", R"(    push.l h
    push.i 31
    mul.i.v
    push.l i
    add.v.v
    push.i 32767
    and.i.v
    pop.v.v local.h
    push.l h
    push.l h
    push.i 3
    shr.i.v
    xor.v.v
    pop.v.v local.h
    push.l acc
    push.l h
    push.i 255
    and.i.v
    add.v.v
    pop.v.v local.acc
)") + "    push.l acc\n    ret.v\n";
const char* kBitsLua = R"(local n = ...
local h, acc = 0, 0
for i = 0, n - 1 do
  h = (h * 31 + i) & 32767
  h = h ~ (h >> 3)
  acc = acc + (h & 255)
end
return acc)";
double BitsExpected(long n) {
    long h = 0, acc = 0;
    for (long i = 0; i < n; ++i) {
        h = (h * 31 + i) & 32767;
        h ^= h >> 3;
        acc += h & 255;
    }
    return static_cast<double>(acc);
}

// ---- Digit sums: the sum of the decimal digits of every i in [0, N), each peeled off by a remainder and
// an integer quotient by 10 in a while loop.
const std::string kDigits = ".code digits args=1\n" + SetInt("local.s", 0) + For("", "i", R"(    push.l i
    pop.v.v local.t
    b dtest
dtop:
    push.l s
    push.l t
    push.i 10
    mod.i.v
    add.v.v
    pop.v.v local.s
    push.l t
    push.i 10
    rem.i.v
    pop.v.v local.t
dtest:
    push.l t
    push.i 0
    conv.i.v
    set.v.v gt
    bt dtop
)") + "    push.l s\n    ret.v\n";
double DigitsExpected(long n) {
    long s = 0;
    for (long i = 0; i < n; ++i)
        for (long t = i; t > 0; t /= 10)
            s += t % 10;
    return static_cast<double>(s);
}

// ---- A linear congruential generator kept to 24 bits by a mask: x = (x * 69069 + 12345) & 0xFFFFFF;
// acc += (x >> 8) % 100, and the odd draws counted; answers acc + odd.
const std::string kRandom = ".code lcg args=1\n" + SetInt("local.x", 1) + SetInt("local.acc", 0) +
                            SetInt("local.odd", 0) + For("", "i", R"(    push.l x
    push:i 69069
    mul.i.v
    push.i 12345
    add.i.v
    push:i 16777215
    and.i.v
    pop.v.v local.x
    push.l acc
    push.l x
    push.i 8
    shr.i.v
    push.i 100
    mod.i.v
    add.v.v
    pop.v.v local.acc
    push.l x
    push.i 1
    and.i.v
    push.i 1
    set.i.v eq
    bf reven
    push.l odd
    push.i 1
    add.i.v
    pop.v.v local.odd
reven:
)") + "    push.l acc\n    push.l odd\n    add.v.v\n    ret.v\n";
double RandomExpected(long n) {
    long x = 1, acc = 0, odd = 0;
    for (long i = 0; i < n; ++i) {
        x = (x * 69069 + 12345) & 16777215;
        acc += (x >> 8) % 100;
        odd += x & 1;
    }
    return static_cast<double>(acc + odd);
}

// ---- Bit counts: the set bits of every i in [0, N), each taken by `x & 1` and shifted off by `x >> 1`
// in a while loop.
const std::string kBitCount = ".code bitcount args=1\n" + SetInt("local.s", 0) + For("", "i", R"(    push.l i
    pop.v.v local.x
    b btest
btop:
    push.l s
    push.l x
    push.i 1
    and.i.v
    add.v.v
    pop.v.v local.s
    push.l x
    push.i 1
    shr.i.v
    pop.v.v local.x
btest:
    push.l x
    push.i 0
    conv.i.v
    set.v.v gt
    bt btop
)") + "    push.l s\n    ret.v\n";
double BitCountExpected(long n) {
    long s = 0;
    for (long i = 0; i < n; ++i)
        s += __builtin_popcountl(static_cast<unsigned long>(i));
    return static_cast<double>(s);
}

// ---- Base conversion: every i in [0, N) written in base 7 (digits peeled off by `mod 7` and `div 7`),
// the digits read back lowest first as a base-10 number r = r * 10 + d, and r % 1000 summed.
const std::string kBaseDigits = ".code basedigits args=1\n" + SetInt("local.s", 0) +
                                For("", "i", R"(    push.l i
    pop.v.v local.x
    push.i 0
    conv.i.v
    pop.v.v local.r
    b ctest
ctop:
    push.l r
    push.i 10
    mul.i.v
    push.l x
    push.i 7
    mod.i.v
    add.v.v
    pop.v.v local.r
    push.l x
    push.i 7
    rem.i.v
    pop.v.v local.x
ctest:
    push.l x
    push.i 0
    conv.i.v
    set.v.v gt
    bt ctop
    push.l s
    push.l r
    push.i 1000
    mod.i.v
    add.v.v
    pop.v.v local.s
)") + "    push.l s\n    ret.v\n";
double BaseDigitsExpected(long n) {
    long s = 0;
    for (long i = 0; i < n; ++i) {
        long r = 0;
        for (long x = i; x > 0; x /= 7)
            r = r * 10 + x % 7;
        s += r % 1000;
    }
    return static_cast<double>(s);
}

// ---- Particles: M structs {x, v} kept in an array; each step every particle is read into a local,
// its speed raised by one and its position moved, wrapping past 1000 (the speed starting again at
// 0); answers the positions' sum.
const std::string kParticles =
    ".code particles args=2\n" +
    For("f", "i",
        std::string("    call @@NewObject@@ 0\n    pop.v.v local.p\n    push.l p\n    push.l i\n    "
                    "pop.v.v target.x\n") +
            "    push.l p\n" + SetInt("target.v", 0) + "    push.l p\n" + StoreElement("local.parts", "i")) +
    For("s", "k", For("s", "i", Element("local.parts", "i") + R"(    pop.v.v local.p
    push.l p
    push.l p
    push.v target.v
    push.i 1
    add.i.v
    pop.v.v target.v
    push.l p
    push.l p
    push.v target.x
    push.l p
    push.v target.v
    add.v.v
    pop.v.v target.x
    push.l p
    push.v target.x
    push.i 1000
    set.i.v gt
    bf pnowrap
    push.l p
    push.l p
    push.v target.x
    push.i 1000
    sub.i.v
    pop.v.v target.x
    push.l p
)" + SetInt("target.v", 0) + "pnowrap:\n"),
        "    push.v arg.1\n") +
    SetInt("local.s", 0) +
    For("t", "i", "    push.l s\n" + Element("local.parts", "i") + R"(    pop.v.v local.p
    push.l p
    push.v target.x
    add.v.v
    pop.v.v local.s
)") +
    "    push.l s\n    ret.v\n";
const char* kParticlesLua = R"(local m, steps = ...
local parts = {}
for i = 0, m - 1 do parts[i] = {x = i, v = 0} end
for k = 0, steps - 1 do
  for i = 0, m - 1 do
    local p = parts[i]
    p.v = p.v + 1
    p.x = p.x + p.v
    if p.x > 1000 then
      p.x = p.x - 1000
      p.v = 0
    end
  end
end
local s = 0
for i = 0, m - 1 do s = s + parts[i].x end
return s)";
double ParticlesExpected(long m, long steps) {
    double s = 0;
    for (long i = 0; i < m; ++i) {
        long x = i, v = 0;
        for (long k = 0; k < steps; ++k) {
            v += 1;
            x += v;
            if (x > 1000) {
                x -= 1000;
                v = 0;
            }
        }
        s += static_cast<double>(x);
    }
    return s;
}

// ---- Numbers made text: t = string(i % 1000) + "," N times, the lengths summed.
const std::string kNumText = ".code numtext args=1\n" + SetInt("local.n", 0) + For("", "i", R"(    push.l i
    push.i 1000
    mod.i.v
    call string 1
    push.s ","
    conv.s.v
    add.v.v
    pop.v.v local.t
    push.l n
    push.l t
    call string_length 1
    add.v.v
    pop.v.v local.n
)") + "    push.l n\n    ret.v\n";
const char* kNumTextLua = R"(local n = ...
local total = 0
for i = 0, n - 1 do
  local t = tostring(i % 1000) .. ","
  total = total + #t
end
return total)";
double NumTextExpected(long n) {
    double total = 0;
    for (long i = 0; i < n; ++i)
        total += static_cast<double>(std::to_string(i % 1000).size() + 1);
    return total;
}

// ---- Weighted stencil: a W x W grid (g[i][j] = (i * 5 + j * 11) % 13) relaxed in place P times by its
// 5-point Laplacian, g[i][j] += (up + down + left + right - 4 g[i][j]) * 0.2; answers the grid's sum.
const std::string kLaplace =
    ".code laplace args=2\n" + NewRows("g") + For("f", "i", For("f", "j", R"(    push.l i
    push.i 5
    mul.i.v
    push.l j
    push.i 11
    mul.i.v
    add.v.v
    push.i 13
    mod.i.v
)" + StoreCell2("g", "i", "j"))) +
    For("p", "k",
        For("p", "i",
            For("p", "j",
                Cell("", "") + Cell("-", "") + Cell("+", "") + "    add.v.v\n" + Cell("", "-") +
                    "    add.v.v\n" + Cell("", "+") + "    add.v.v\n" + Cell("", "") +
                    "    push.i 4\n    mul.i.v\n    sub.v.v\n    push.d 0.2\n    mul.d.v\n    add.v.v\n" +
                    StoreCell2("g", "i", "j"),
                kRelaxInner, 1),
            kRelaxInner, 1),
        "    push.v arg.1\n") +
    SetInt("local.s", 0) + For("s", "i", For("s", "j", "    push.l s\n" + Cell("", "") + R"(    add.v.v
    pop.v.v local.s
)")) +
    "    push.l s\n    ret.v\n";
double LaplaceExpected(int w, int passes) {
    std::vector<std::vector<double>> g(w, std::vector<double>(w));
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
            g[i][j] = (i * 5 + j * 11) % 13;
    for (int k = 0; k < passes; ++k)
        for (int i = 1; i < w - 1; ++i)
            for (int j = 1; j < w - 1; ++j)
                g[i][j] =
                    g[i][j] + (g[i - 1][j] + g[i + 1][j] + g[i][j - 1] + g[i][j + 1] - g[i][j] * 4) * 0.2;
    double s = 0;
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
            s += g[i][j];
    return s;
}

// ---- Odd sieve: flags[k] stands for the odd number 2k + 1 (k in [0, m], m = (n - 1) div 2), 1 while it
// may be prime; each prime p clears the flags of its odd multiples from p * p on (a while loop stepping
// by p); answers the primes up to n, 2 counted. The flags are numbers tested against 1.
const std::string kOddSieve =
    ".code oddsieve args=1\n    push.v arg.0\n    push.i 1\n    sub.i.v\n    push.i 2\n"
    "    rem.i.v\n    pop.v.v local.m\n" +
    For("f", "k", "    push.i 1\n    conv.i.v\n" + StoreElement("local.flags", "k"),
        "    push.l m\n    push.i 1\n    add.i.v\n") +
    SetInt("local.count", 1) +
    For("o", "k",
        Element("local.flags", "k") + R"(    push.i 1
    set.i.v eq
    bf onext
    push.l count
    push.i 1
    add.i.v
    pop.v.v local.count
    push.l k
    push.i 2
    mul.i.v
    push.i 1
    add.i.v
    pop.v.v local.p
    push.l p
    push.l p
    mul.v.v
    push.i 1
    sub.i.v
    push.i 2
    div.i.v
    pop.v.v local.j
    b wtest
wtop:
    push.i 0
    conv.i.v
)" + StoreElement("local.flags", "j") +
            R"(    push.l j
    push.l p
    add.v.v
    pop.v.v local.j
wtest:
    push.l j
    push.l m
    set.v.v le
    bt wtop
onext:
)",
        "    push.l m\n    push.i 1\n    add.i.v\n", 1) +
    "    push.l count\n    ret.v\n";
double OddSieveExpected(long n) {
    long m = (n - 1) / 2;
    std::vector<char> flags(static_cast<size_t>(m) + 1, 1);
    double count = 1;
    for (long k = 1; k <= m; ++k)
        if (flags[static_cast<size_t>(k)]) {
            ++count;
            long p = 2 * k + 1;
            for (long j = (p * p - 1) / 2; j <= m; j += p)
                flags[static_cast<size_t>(j)] = 0;
        }
    return count;
}

// ---- Joins of parts of varying length: five parts (1 to 11 characters) kept in an array, s = s +
// parts[i % 5] N times; answers the length of s.
const char* const kParts[] = {"a", "bcd", "efghij", "klmnopqrstu", "vw"};
const std::string kJoinParts = [] {
    std::string t = ".code joinparts args=1\n";
    for (int k = 0; k < 5; ++k)
        t += std::string("    push.s \"") + kParts[k] + "\"\n    conv.s.v\n    push.i " + std::to_string(k) +
             "\n    pop.v.v local.parts[]\n";
    return t + "    push.s \"\"\n    conv.s.v\n    pop.v.v local.s\n" + For("", "i", R"(    push.l s
    push.l i
    push.i 5
    mod.i.v
    conv.v.i
    push.v local.parts[]
    add.v.v
    pop.v.v local.s
)") + "    push.l s\n    call string_length 1\n    ret.v\n";
}();
double JoinPartsExpected(long n) {
    double total = 0;
    for (long i = 0; i < n; ++i)
        total += static_cast<double>(strlen(kParts[i % 5]));
    return total;
}

// ---- An array of structs read member by member: items[i] = {price: i % 10, qty: i % 3 + 1}, then P
// passes summing items[i].price * items[i].qty, the members read straight from the element.
const std::string kItems = ".code items args=2\n" + For("f", "i", R"(    call @@NewObject@@ 0
    pop.v.v local.p
    push.l p
    push.l i
    push.i 10
    mod.i.v
    pop.v.v target.price
    push.l p
    push.l i
    push.i 3
    mod.i.v
    push.i 1
    add.i.v
    pop.v.v target.qty
    push.l p
)" + StoreElement("local.items", "i")) +
                           SetInt("local.total", 0) +
                           For("s", "k",
                               For("s", "i",
                                   "    push.l total\n" + Element("local.items", "i") +
                                       "    push.v target.price\n" + Element("local.items", "i") +
                                       "    push.v target.qty\n    mul.v.v\n    add.v.v\n"
                                       "    pop.v.v local.total\n"),
                               "    push.v arg.1\n") +
                           "    push.l total\n    ret.v\n";
double ItemsExpected(long m, long passes) {
    double s = 0;
    for (long i = 0; i < m; ++i)
        s += static_cast<double>((i % 10) * (i % 3 + 1));
    return s * static_cast<double>(passes);
}

// ---- String comparisons: four names in an array; N times the name at i % 4 is compared with a key
// for equality (two counts) and ordered against "m" (names before it counted); answers same * 10^7 + before.
const char* const kNames[] = {"delta", "alpha", "omega", "kappa"};
const std::string kCompareNames = [] {
    std::string t = ".code names args=1\n";
    for (int k = 0; k < 4; ++k)
        t += std::string("    push.s \"") + kNames[k] + "\"\n    conv.s.v\n    push.i " + std::to_string(k) +
             "\n    pop.v.v local.names[]\n";
    return t + "    push.s \"omega\"\n    conv.s.v\n    pop.v.v local.key\n" + SetInt("local.same", 0) +
           SetInt("local.before", 0) + For("", "i", R"(    push.l i
    push.i 4
    mod.i.v
    conv.v.i
    push.v local.names[]
    pop.v.v local.t
    push.l t
    push.l key
    set.v.v eq
    bf nsame
    push.l same
    push.i 1
    add.i.v
    pop.v.v local.same
nsame:
    push.l t
    push.s "m"
    conv.s.v
    set.v.v lt
    bf nafter
    push.l before
    push.i 1
    add.i.v
    pop.v.v local.before
nafter:
)") + "    push.l same\n    push.d 10000000\n    mul.d.v\n    push.l before\n    add.v.v\n    ret.v\n";
}();
double CompareNamesExpected(long n) {
    double same = 0, before = 0;
    for (long i = 0; i < n; ++i) {
        std::string t = kNames[i % 4];
        if (t == "omega") ++same;
        if (t < "m") ++before;
    }
    return same * 10000000 + before;
}

// ---- Nested calls: s += add3(sq(i % 10), twice(i), 1) with sq(a) = a * a, twice(a) = a + a and
// add3(a, b, c) = a + b + c, each a script of its own.
const std::string kNested = ".code nested args=1\n" + SetInt("local.s", 0) + For("", "i", R"(    push.l s
    push.i 1
    conv.i.v
    push.l i
    call twice 1
    push.l i
    push.i 10
    mod.i.v
    call sq 1
    call add3 3
    add.v.v
    pop.v.v local.s
)") + R"(    push.l s
    ret.v
.code sq args=1
    push.v arg.0
    push.v arg.0
    mul.v.v
    ret.v
.code twice args=1
    push.v arg.0
    push.v arg.0
    add.v.v
    ret.v
.code add3 args=3
    push.v arg.0
    push.v arg.1
    add.v.v
    push.v arg.2
    add.v.v
    ret.v
)";
double NestedExpected(long n) {
    double s = 0;
    for (long i = 0; i < n; ++i)
        s += static_cast<double>((i % 10) * (i % 10) + 2 * i + 1);
    return s;
}

// ---- Histogram: 16 counters zeroed, then N times h[(i * 13 + i / 7) % 16] += 1 through a local key;
// answers sum(h[k] * (k + 1)).
const std::string kHistogram = ".code histogram args=1\n" +
                               For("z", "k", "    push.i 0\n    conv.i.v\n" + StoreElement("local.h", "k"),
                                   "    push.i 16\n    conv.i.v\n") +
                               For("", "i",
                                   R"(    push.l i
    push.i 13
    mul.i.v
    push.l i
    push.i 7
    rem.i.v
    add.v.v
    push.i 16
    mod.i.v
    pop.v.v local.k
)" + Element("local.h", "k") + "    push.i 1\n    add.i.v\n" +
                                       StoreElement("local.h", "k")) +
                               SetInt("local.s", 0) +
                               For("s", "k", "    push.l s\n" + Element("local.h", "k") + R"(    push.l k
    push.i 1
    add.i.v
    mul.v.v
    add.v.v
    pop.v.v local.s
)",
                                   "    push.i 16\n    conv.i.v\n") +
                               "    push.l s\n    ret.v\n";
double HistogramExpected(long n) {
    std::vector<long> h(16, 0);
    for (long i = 0; i < n; ++i)
        ++h[static_cast<size_t>((i * 13 + i / 7) % 16)];
    double s = 0;
    for (long k = 0; k < 16; ++k)
        s += static_cast<double>(h[static_cast<size_t>(k)] * (k + 1));
    return s;
}

// ---- A state machine stepped by a switch on its state (the value duplicated for each case's test, as
// a switch compiles): 0 adds one and goes to 1; 1 adds i % 5 and goes to 2; 2 goes to 3 when the sum is
// even, else to 0; 3 takes one off and goes to 0. Answers sum * 4 + state.
std::string SetState(int s) {
    return SetInt("local.state", s) + "    b send\n";
}
const std::string kStates =
    ".code states args=1\n" + SetInt("local.acc", 0) +
    SetInt("local.state", 0) + For("", "i", R"(    push.l state
    dup.v 0
    push.i 0
    set.i.v eq
    bt scase0
    dup.v 0
    push.i 1
    set.i.v eq
    bt scase1
    dup.v 0
    push.i 2
    set.i.v eq
    bt scase2
    dup.v 0
    push.i 3
    set.i.v eq
    bt scase3
    b send
scase0:
    push.l acc
    push.i 1
    add.i.v
    pop.v.v local.acc
)" + SetState(1) + R"(scase1:
    push.l acc
    push.l i
    push.i 5
    mod.i.v
    add.v.v
    pop.v.v local.acc
)" + SetState(2) + R"(scase2:
    push.l acc
    push.i 2
    mod.i.v
    push.i 0
    set.i.v eq
    bf sodd
)" + SetState(3) + "sodd:\n" + SetState(0) + R"(scase3:
    push.l acc
    push.i 1
    sub.i.v
    pop.v.v local.acc
)" + SetState(0) + "send:\n    popz.v\n") +
    "    push.l acc\n    push.i 4\n    mul.i.v\n    push.l state\n    add.v.v\n    ret.v\n";
double StatesExpected(long n) {
    long acc = 0, state = 0;
    for (long i = 0; i < n; ++i)
        switch (state) {
        case 0:
            acc += 1;
            state = 1;
            break;
        case 1:
            acc += i % 5;
            state = 2;
            break;
        case 2:
            state = acc % 2 == 0 ? 3 : 0;
            break;
        default:
            acc -= 1;
            state = 0;
        }
    return static_cast<double>(acc * 4 + state);
}

// ---- A while loop of integer arithmetic: the sum of gcd(i, 360) for i in [1, N], Euclid's loop inline
// (t = a % b; a = b; b = t while b is not 0).
const std::string kGcd = ".code gcd args=1\n" + SetInt("local.s", 0) +
                         For("", "i", R"(    push.l i
    pop.v.v local.a
    push.i 360
    conv.i.v
    pop.v.v local.b
    b gtest
gtop:
    push.l a
    push.l b
    mod.v.v
    pop.v.v local.t
    push.l b
    pop.v.v local.a
    push.l t
    pop.v.v local.b
gtest:
    push.l b
    push.i 0
    conv.i.v
    set.v.v ne
    bt gtop
    push.l s
    push.l a
    add.v.v
    pop.v.v local.s
)",
                             "    push.v arg.0\n    push.i 1\n    add.i.v\n", 1) +
                         "    push.l s\n    ret.v\n";
long Euclid(long a, long b) {
    while (b != 0) {
        long t = a % b;
        a = b;
        b = t;
    }
    return a;
}
double GcdExpected(long n) {
    double s = 0;
    for (long i = 1; i <= n; ++i)
        s += static_cast<double>(Euclid(i, 360));
    return s;
}

// ---- Binary search: a[i] = 3 i over [0, n), then m keys (j * 7919) % (3 n) searched by halving
// [lo, hi] (the middle by integer quotient); answers the sum of the positions found plus their count.
const std::string kBinarySearch =
    ".code bsearch args=2\n" +
    For("f", "i", "    push.l i\n    push.i 3\n    mul.i.v\n" + StoreElement("local.a", "i")) +
    SetInt("local.found", 0) + SetInt("local.s", 0) +
    For("s", "j",
        R"(    push.l j
    push.i 7919
    mul.i.v
    push.v arg.0
    push.i 3
    mul.i.v
    mod.v.v
    pop.v.v local.key
)" + SetInt("local.lo", 0) +
            R"(    push.v arg.0
    push.i 1
    sub.i.v
    pop.v.v local.hi
    b btest
btop:
    push.l lo
    push.l hi
    add.v.v
    push.i 2
    rem.i.v
    pop.v.v local.mid
)" + Element("local.a", "mid") +
            R"(    pop.v.v local.v
    push.l v
    push.l key
    set.v.v eq
    bt bfound
    push.l v
    push.l key
    set.v.v lt
    bf bleft
    push.l mid
    push.i 1
    add.i.v
    pop.v.v local.lo
    b btest
bleft:
    push.l mid
    push.i 1
    sub.i.v
    pop.v.v local.hi
btest:
    push.l lo
    push.l hi
    set.v.v le
    bt btop
    b bnext
bfound:
    push.l found
    push.i 1
    add.i.v
    pop.v.v local.found
    push.l s
    push.l mid
    add.v.v
    pop.v.v local.s
bnext:
)",
        "    push.v arg.1\n") +
    "    push.l s\n    push.l found\n    add.v.v\n    ret.v\n";
double BinarySearchExpected(long n, long m) {
    double found = 0, s = 0;
    for (long j = 0; j < m; ++j) {
        long key = (j * 7919) % (3 * n), lo = 0, hi = n - 1;
        while (lo <= hi) {
            long mid = (lo + hi) / 2, v = 3 * mid;
            if (v == key) {
                ++found;
                s += static_cast<double>(mid);
                break;
            }
            if (v < key)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
    }
    return s + found;
}

// ---- A priority queue as an array heap: the LCG's n numbers pushed (each sifted up from the end),
// then popped in order (the last element sifted down from the root); answers sum(popped[i] * (i % 7)),
// the sorted array's weighted sum.
const std::string kHeap = ".code heap args=1\n" + SetInt("local.size", 0) + SetInt("local.x", 1) +
                          For("f", "i",
                              R"(    push.l x
    push.i 75
    mul.i.v
    push.i 74
    add.i.v
    push.d 65537
    mod.d.v
    pop.v.v local.x
    push.l size
    pop.v.v local.k
    push.l size
    push.i 1
    add.i.v
    pop.v.v local.size
    b uptest
uptop:
    push.l k
    push.i 1
    sub.i.v
    push.i 2
    rem.i.v
    pop.v.v local.p
)" + Element("local.h", "p") + R"(    push.l x
    set.v.v le
    bt updone
)" + Element("local.h", "p") + StoreElement("local.h", "k") +
                                  R"(    push.l p
    pop.v.v local.k
uptest:
    push.l k
    push.i 0
    set.i.v gt
    bt uptop
updone:
    push.l x
)" + StoreElement("local.h", "k")) +
                          SetInt("local.s", 0) +
                          For("d", "i",
                              R"(    push.l s
    push.i 0
    push.v local.h[]
    push.l i
    push.i 7
    mod.i.v
    mul.v.v
    add.v.v
    pop.v.v local.s
    push.l size
    push.i 1
    sub.i.v
    pop.v.v local.size
)" + Element("local.h", "size") + "    pop.v.v local.last\n" +
                                  SetInt("local.k", 0) + R"(downtop:
    push.l k
    push.i 2
    mul.i.v
    push.i 1
    add.i.v
    pop.v.v local.c
    push.l c
    push.l size
    set.v.v ge
    bt downdone
    push.l c
    push.i 1
    add.i.v
    push.l size
    set.v.v lt
    bf nopick
)" + Element("local.h", "c", 1) + Element("local.h", "c") +
                                  R"(    set.v.v lt
    bf nopick
    push.l c
    push.i 1
    add.i.v
    pop.v.v local.c
nopick:
)" + Element("local.h", "c") + R"(    push.l last
    set.v.v ge
    bt downdone
)" + Element("local.h", "c") + StoreElement("local.h", "k") +
                                  R"(    push.l c
    pop.v.v local.k
    b downtop
downdone:
    push.l last
)" + StoreElement("local.h", "k")) +
                          "    push.l s\n    ret.v\n";

// ---- A tokenizer: a line of source text doubled six times, scanned byte by byte (string_byte_at)
// `passes` times into words (a lower-case letter, then letters and digits), numbers (digits, their
// value made) and other marks (blanks skipped); answers words * 10^6 + numbers * 1000 + marks + the
// numbers' sum.
const char kTokenLine[] = "let x1 = 42 + y * 7; while (count < 1000) total = total + 3;\n";
// Byte i (from 1) of s into local c.
const std::string kByteAt = "    push.l i\n    push.l s\n    call string_byte_at 2\n    pop.v.v local.c\n";
// Branches to `no` unless local c lies in [lo, hi].
std::string ByteIn(int lo, int hi, const std::string& no) {
    return "    push.l c\n    push.i " + std::to_string(lo) + "\n    set.i.v ge\n    bf " + no +
           "\n    push.l c\n    push.i " + std::to_string(hi) + "\n    set.i.v le\n    bf " + no + "\n";
}
std::string AddOne(const std::string& var) {
    return "    push.l " + var + "\n    push.i 1\n    add.i.v\n    pop.v.v local." + var + "\n";
}
const std::string kTokens =
    ".code tokens args=1\n    push.s \"let x1 = 42 + y * 7; while (count < 1000) total = total + 3;\\n\"\n"
    "    conv.s.v\n    pop.v.v local.s\n" +
    For("d", "k", "    push.l s\n    push.l s\n    add.v.v\n    pop.v.v local.s\n",
        "    push.i 6\n    conv.i.v\n") +
    "    push.l s\n    call string_length 1\n    pop.v.v local.n\n" + SetInt("local.words", 0) +
    SetInt("local.nums", 0) + SetInt("local.sum", 0) + SetInt("local.others", 0) +
    For("p", "r",
        SetInt("local.i", 1) + "    b ttest\nttop:\n" + kByteAt + ByteIn(97, 122, "notlower") +
            AddOne("words") + AddOne("i") + "    b wtest\nwtop:\n" + kByteAt + ByteIn(97, 122, "wdigit") +
            AddOne("i") + "    b wtest\nwdigit:\n" + ByteIn(48, 57, "ttest") + AddOne("i") +
            "wtest:\n    push.l i\n    push.l n\n    set.v.v le\n    bt wtop\n    b ttest\nnotlower:\n" +
            ByteIn(48, 57, "other") + SetInt("local.v", 0) + "    b dtest\ndtop:\n" + kByteAt +
            R"(    push.l c
    push.i 48
    set.i.v lt
    bt dend
    push.l c
    push.i 57
    set.i.v gt
    bt dend
    push.l v
    push.i 10
    mul.i.v
    push.l c
    push.i 48
    sub.i.v
    add.v.v
    pop.v.v local.v
)" + AddOne("i") +
            "dtest:\n    push.l i\n    push.l n\n    set.v.v le\n    bt dtop\ndend:\n" + AddOne("nums") +
            R"(    push.l sum
    push.l v
    add.v.v
    pop.v.v local.sum
    b ttest
other:
    push.l c
    push.i 32
    set.i.v eq
    bt skip
    push.l c
    push.i 10
    set.i.v eq
    bt skip
)" + AddOne("others") +
            "skip:\n" + AddOne("i") + "ttest:\n    push.l i\n    push.l n\n    set.v.v le\n    bt ttop\n") +
    R"(    push.l words
    push.d 1000000
    mul.d.v
    push.l nums
    push.i 1000
    mul.i.v
    add.v.v
    push.l others
    add.v.v
    push.l sum
    add.v.v
    ret.v
)";
double TokensExpected(long passes) {
    std::string s = kTokenLine;
    for (int k = 0; k < 6; ++k)
        s += s;
    auto lower = [](int c) { return c >= 'a' && c <= 'z'; };
    auto digit = [](int c) { return c >= '0' && c <= '9'; };
    double words = 0, nums = 0, sum = 0, others = 0;
    for (long r = 0; r < passes; ++r)
        for (size_t i = 0; i < s.size();) {
            int c = static_cast<unsigned char>(s[i]);
            if (lower(c)) {
                ++words;
                for (++i; i < s.size() && (lower(s[i]) || digit(s[i]));)
                    ++i;
            } else if (digit(c)) {
                long v = 0;
                for (; i < s.size() && digit(s[i]); ++i)
                    v = v * 10 + (s[i] - '0');
                ++nums;
                sum += static_cast<double>(v);
            } else {
                if (c != ' ' && c != '\n') ++others;
                ++i;
            }
        }
    return words * 1000000 + nums * 1000 + others + sum;
}

// ---- Takeuchi's function, tak(18, 12, 6) N times: y < x ? tak(tak(x-1, y, z), tak(y-1, z, x),
// tak(z-1, x, y)) : z, three-argument calls nested three deep (63,609 calls a time).
// .code NAME args=1 answering the sum of N results of CALL (the records that push its arguments and call).
std::string SumOfCalls(const std::string& name, const std::string& call) {
    return ".code " + name + " args=1\n" + SetInt("local.s", 0) +
           For("", "i", call + "    push.l s\n    add.v.v\n    pop.v.v local.s\n") +
           "    push.l s\n    ret.v\n";
}
const std::string kTak = SumOfCalls("takmain", R"(    push.i 6
    conv.i.v
    push.i 12
    conv.i.v
    push.i 18
    conv.i.v
    call tak 3
)") + R"(.code tak args=3
    push.v arg.1
    push.v arg.0
    set.v.v lt
    bf done
    push.v arg.1
    push.v arg.0
    push.v arg.2
    push.i 1
    sub.i.v
    call tak 3
    push.v arg.0
    push.v arg.2
    push.v arg.1
    push.i 1
    sub.i.v
    call tak 3
    push.v arg.2
    push.v arg.1
    push.v arg.0
    push.i 1
    sub.i.v
    call tak 3
    call tak 3
    ret.v
done:
    push.v arg.2
    ret.v
)";
long Tak(long x, long y, long z) {
    return y < x ? Tak(Tak(x - 1, y, z), Tak(y - 1, z, x), Tak(z - 1, x, y)) : z;
}
double TakExpected(long n) {
    return static_cast<double>(n * Tak(18, 12, 6));
}

// ---- Mutual recursion: s += even(i % 40) for i in [0, N), even(k) = k == 0 ? 1 : odd(k - 1) and
// odd(k) = k == 0 ? 0 : even(k - 1): one-argument calls 20 deep on average, each returning its callee's
// result.
const std::string kEvenOdd = SumOfCalls("evenodd", R"(    push.l i
    push.i 40
    mod.i.v
    call even 1
)") + R"(.code even args=1
    push.v arg.0
    push.i 0
    set.i.v eq
    bf evenmore
    push.i 1
    conv.i.v
    ret.v
evenmore:
    push.v arg.0
    push.i 1
    sub.i.v
    call odd 1
    ret.v
.code odd args=1
    push.v arg.0
    push.i 0
    set.i.v eq
    bf oddmore
    push.i 0
    conv.i.v
    ret.v
oddmore:
    push.v arg.0
    push.i 1
    sub.i.v
    call even 1
    ret.v
)";
double EvenOddExpected(long n) {
    double s = 0;
    for (long i = 0; i < n; ++i)
        s += (i % 40) % 2 == 0 ? 1 : 0;
    return s;
}

// ---- Vectors as structs: M structs {x: i, y: 2 i} in an array, then P passes of axpy(acc, v[i],
// i % 3 - 1), a script that adds its second struct's members times the number into the first's
// (acc.x += v.x * k; acc.y += v.y * k); answers acc.x + acc.y.
const std::string kVectors =
    ".code vectors args=2\n" +
    For("f", "i",
        std::string("    call @@NewObject@@ 0\n    pop.v.v local.p\n    push.l p\n    push.l i\n    "
                    "pop.v.v target.x\n    push.l p\n    push.l i\n    push.i 2\n    mul.i.v\n    "
                    "pop.v.v target.y\n    push.l p\n") +
            StoreElement("local.vs", "i")) +
    "    call @@NewObject@@ 0\n    pop.v.v local.acc\n    push.l acc\n" + SetInt("target.x", 0) +
    "    push.l acc\n" + SetInt("target.y", 0) +
    For("p", "k", For("p", "i", R"(    push.l i
    push.i 3
    mod.i.v
    push.i 1
    sub.i.v
)" + Element("local.vs", "i") + R"(    push.l acc
    call axpy 3
    popz.v
)"),
        "    push.v arg.1\n") +
    R"(    push.l acc
    push.v target.x
    push.l acc
    push.v target.y
    add.v.v
    ret.v
.code axpy args=3
    push.v arg.0
    push.v arg.0
    push.v target.x
    push.v arg.1
    push.v target.x
    push.v arg.2
    mul.v.v
    add.v.v
    pop.v.v target.x
    push.v arg.0
    push.v arg.0
    push.v target.y
    push.v arg.1
    push.v target.y
    push.v arg.2
    mul.v.v
    add.v.v
    pop.v.v target.y
    exit
)";
double VectorsExpected(long m, long passes) {
    double s = 0;
    for (long i = 0; i < m; ++i)
        s += static_cast<double>(3 * i * (i % 3 - 1));
    return s * static_cast<double>(passes);
}

// ---- A recursive-descent evaluator over a token array: m terms "(a + b) * c" joined by "+" (a = k % 9
// + 1, b = k % 7 + 1, c = k % 5 + 1; tokens: numbers as themselves, -1 "(", -2 ")", -3 "+", -4 "*",
// -5 the end) kept in a global, evaluated `passes` times by expr/term/factor scripts that share a
// parser state struct {pos}, read and advanced through its member.
std::string PutToken(const std::string& push) {
    return push + "    push.l n\n    conv.v.i\n    pop.v.v global.tk[]\n    push.l n\n    push.i 1\n"
                  "    add.i.v\n    pop.v.v local.n\n";
}
std::string PutToken(int t) {
    return PutToken("    push.i " + std::to_string(t) + "\n    conv.i.v\n");
}
std::string PutModToken(int mod) {
    return PutToken("    push.l k\n    push.i " + std::to_string(mod) +
                    "\n    mod.i.v\n    push.i 1\n"
                    "    add.i.v\n");
}
// An operator script's loop: v = SUB(st), then while tk[st.pos] == TOKEN: st.pos += 1; v = v OP SUB(st).
std::string ParserLevel(const std::string& name, const std::string& sub, int token, const std::string& op) {
    return ".code " + name + " args=1\n    push.v arg.0\n    call " + sub + " 1\n    pop.v.v local.v\n" +
           "    b " + name + "test\n" + name + "top:\n    push.v arg.0\n    push.v arg.0\n" +
           "    push.v target.pos\n    push.i 1\n    add.i.v\n    pop.v.v target.pos\n    push.l v\n" +
           "    push.v arg.0\n    call " + sub + " 1\n    " + op + "\n    pop.v.v local.v\n" + name +
           "test:\n    push.v arg.0\n    push.v target.pos\n    conv.v.i\n    push.v global.tk[]\n" +
           "    push.i " + std::to_string(token) + "\n    set.i.v eq\n    bt " + name + "top\n" +
           "    push.l v\n    ret.v\n";
}
const std::string kParser =
    ".code parser args=2\n" + SetInt("local.n", 0) +
    For("t", "k",
        "    push.l k\n    push.i 0\n    set.i.v gt\n    bf tfirst\n" + PutToken(-3) + "tfirst:\n" +
            PutToken(-1) + PutModToken(9) + PutToken(-3) + PutModToken(7) + PutToken(-2) + PutToken(-4) +
            PutModToken(5)) +
    PutToken(-5) + "    call @@NewObject@@ 0\n    pop.v.v local.st\n" + SetInt("local.s", 0) +
    For("e", "p",
        "    push.l st\n" + SetInt("target.pos", 0) +
            "    push.l st\n    call pexpr 1\n    push.l s\n    add.v.v\n    pop.v.v local.s\n",
        "    push.v arg.1\n") +
    "    push.l s\n    ret.v\n" + ParserLevel("pexpr", "pterm", -3, "add.v.v") +
    ParserLevel("pterm", "pfactor", -4, "mul.v.v") + R"(.code pfactor args=1
    push.v arg.0
    push.v target.pos
    pop.v.v local.p
    push.v arg.0
    push.l p
    push.i 1
    add.i.v
    pop.v.v target.pos
    push.l p
    conv.v.i
    push.v global.tk[]
    pop.v.v local.t
    push.l t
    push.i -1
    set.i.v eq
    bf fnumber
    push.v arg.0
    call pexpr 1
    pop.v.v local.v
    push.v arg.0
    push.v arg.0
    push.v target.pos
    push.i 1
    add.i.v
    pop.v.v target.pos
    push.l v
    ret.v
fnumber:
    push.l t
    ret.v
)";
double ParserExpected(long m, long passes) {
    double s = 0;
    for (long k = 0; k < m; ++k)
        s += static_cast<double>((k % 9 + 1 + k % 7 + 1) * (k % 5 + 1));
    return s * static_cast<double>(passes);
}

// ---- A binary search tree of structs {key, left, right} kept in a global array (children by index, -1
// for none): n keys from the LCG inserted by a recursive script, then `passes` depth-weighted sums
// (key * depth over the tree) by another; answers their total.
const std::string kTree = ".code tree args=2\n" + SetInt("local.x", 1) +
                          For("b", "i",
                              kLcgStep + R"(    call @@NewObject@@ 0
    pop.v.v local.q
    push.l q
    push.l x
    pop.v.v target.key
    push.l q
)" + SetInt("target.left", -1) + "    push.l q\n" +
                                  SetInt("target.right", -1) + "    push.l q\n" +
                                  StoreElement("global.nd", "i") + R"(    push.l i
    push.i 0
    set.i.v gt
    bf bfirst
    push.l i
    push.l x
    push.i 0
    conv.i.v
    call tinsert 3
    popz.v
bfirst:
)") + SetInt("local.s", 0) +
                          For("s", "p", R"(    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    call tsum 2
    push.l s
    add.v.v
    pop.v.v local.s
)",
                              "    push.v arg.1\n") +
                          R"(    push.l s
    ret.v
.code tinsert args=3
    push.v arg.0
    conv.v.i
    push.v global.nd[]
    pop.v.v local.node
    push.v arg.1
    push.l node
    push.v target.key
    set.v.v lt
    bf iright
    push.l node
    push.v target.left
    push.i 0
    set.i.v lt
    bf ileftdown
    push.l node
    push.v arg.2
    pop.v.v target.left
    b idone
ileftdown:
    push.v arg.2
    push.v arg.1
    push.l node
    push.v target.left
    call tinsert 3
    popz.v
    b idone
iright:
    push.l node
    push.v target.right
    push.i 0
    set.i.v lt
    bf irightdown
    push.l node
    push.v arg.2
    pop.v.v target.right
    b idone
irightdown:
    push.v arg.2
    push.v arg.1
    push.l node
    push.v target.right
    call tinsert 3
    popz.v
idone:
    push.i 0
    conv.i.v
    ret.v
.code tsum args=2
    push.v arg.0
    push.i 0
    set.i.v lt
    bf sgo
    push.i 0
    conv.i.v
    ret.v
sgo:
    push.v arg.0
    conv.v.i
    push.v global.nd[]
    pop.v.v local.node
    push.l node
    push.v target.key
    push.v arg.1
    mul.v.v
    push.v arg.1
    push.i 1
    add.i.v
    push.l node
    push.v target.left
    call tsum 2
    add.v.v
    push.v arg.1
    push.i 1
    add.i.v
    push.l node
    push.v target.right
    call tsum 2
    add.v.v
    ret.v
)";
struct TreeNode {
    long key, left = -1, right = -1;
};
double TreeSum(const std::vector<TreeNode>& nd, long at, long d) {
    if (at < 0) return 0;
    const TreeNode& node = nd[static_cast<size_t>(at)];
    return static_cast<double>(node.key * d) + TreeSum(nd, node.left, d + 1) + TreeSum(nd, node.right, d + 1);
}
double TreeExpected(long n, long passes) {
    std::vector<TreeNode> nd;
    long x = 1;
    for (long i = 0; i < n; ++i) {
        x = (x * 75 + 74) % 65537;
        nd.push_back({x});
        for (long at = 0; i > 0;) {
            long& child = x < nd[static_cast<size_t>(at)].key ? nd[static_cast<size_t>(at)].left
                                                              : nd[static_cast<size_t>(at)].right;
            if (child < 0) {
                child = i;
                break;
            }
            at = child;
        }
    }
    return TreeSum(nd, 0, 1) * static_cast<double>(passes);
}

// ---- A string's hash by shifts and xors: a sentence doubled four times, its bytes (string_byte_at)
// folded `passes` times into h = ((h << 5) ^ (h >> 2) ^ byte) & 0xFFFFFF.
const char kHashLine[] = "The quick brown fox jumps over the lazy dog, 0123456789 times!\n";
const std::string kStringHash =
    std::string(".code strhash args=1\n    push.s \"") + "The quick brown fox jumps over the lazy dog, " +
    "0123456789 times!\\n\"\n    conv.s.v\n    pop.v.v local.s\n" +
    For("d", "k", "    push.l s\n    push.l s\n    add.v.v\n    pop.v.v local.s\n",
        "    push.i 4\n    conv.i.v\n") +
    "    push.l s\n    call string_length 1\n    push.i 1\n    add.i.v\n    pop.v.v local.n\n" +
    SetInt("local.h", 0) +
    For("p", "r",
        For("h", "i", R"(    push.l h
    push.i 5
    shl.i.v
    push.l h
    push.i 2
    shr.i.v
    xor.v.v
    push.l i
    push.l s
    call string_byte_at 2
    xor.v.v
    push:i 16777215
    and.i.v
    pop.v.v local.h
)",
            "    push.l n\n", 1)) +
    "    push.l h\n    ret.v\n";
double StringHashExpected(long passes) {
    std::string s = kHashLine;
    for (int k = 0; k < 4; ++k)
        s += s;
    long h = 0;
    for (long r = 0; r < passes; ++r)
        for (char ch : s)
            h = ((h << 5) ^ (h >> 2) ^ static_cast<unsigned char>(ch)) & 0xFFFFFF;
    return static_cast<double>(h);
}

// ---- Insertion sort of the LCG array: each element taken out, the larger ones before it moved up a place
// (a[j + 1] = a[j]) while a[j] > v, then put down in the gap; answers the weighted sum.
const std::string kInsertion = ".code insertion args=1\n" + SetInt("local.x", 1) + LcgFill("local.a") +
                               For("o", "i",
                                   Element("local.a", "i") + R"(    pop.v.v local.v
    push.l i
    push.i 1
    sub.i.v
    pop.v.v local.j
    b shifttest
shifttop:
)" + Element("local.a", "j") + StoreElement("local.a", "j", 1) +
                                       R"(    push.l j
    push.i 1
    sub.i.v
    pop.v.v local.j
shifttest:
    push.l j
    push.i 0
    conv.i.v
    set.v.v lt
    bt shiftdone
)" + Element("local.a", "j") + R"(    push.l v
    set.v.v gt
    bt shifttop
shiftdone:
    push.l v
)" + StoreElement("local.a", "j", 1),
                                   "    push.v arg.0\n", 1) +
                               WeightedSum("local.a");

// ---- Conway's life on a W x W grid of rows, the border kept dead: each generation counts the eight
// neighbours of every inner cell of g into h (born on 3, kept on 2), then the grids swap; the cells start
// as (i * 7 + j * 5) % 3 % 2. Answers sum(g[i][j] * ((i + j) % 5 + 1)).
std::string LifeGrid(const std::string& grid, const std::string& value) {
    return For("n" + grid, "i", For("n" + grid, "j", value + StoreCell2(grid, "i", "j")));
}
const std::string kLife = [] {
    std::string count = Cell("-", "-") + Cell("-", "") + "    add.v.v\n" + Cell("-", "+") + "    add.v.v\n" +
                        Cell("", "-") + "    add.v.v\n" + Cell("", "+") + "    add.v.v\n" + Cell("+", "-") +
                        "    add.v.v\n" + Cell("+", "") + "    add.v.v\n" + Cell("+", "+") + "    add.v.v\n";
    std::string rule = count + "    pop.v.v local.n\n" + SetInt("local.c", 0) + R"(    push.l n
    push.i 3
    conv.i.v
    set.v.v eq
    bt born
    push.l n
    push.i 2
    conv.i.v
    set.v.v eq
    bf put
)" + Cell("", "") + R"(    push.i 1
    conv.i.v
    set.v.v eq
    bf put
born:
)" + SetInt("local.c", 1) +
                       "put:\n    push.l c\n" + StoreCell2("h", "i", "j");
    std::string swap = "    push.l g\n    pop.v.v local.t\n    push.l h\n    pop.v.v local.g\n    push.l t\n"
                       "    pop.v.v local.h\n" +
                       SetInt("local.t", 0);
    return ".code life args=2\n" + NewRows("g") + NewRows("h") + LifeGrid("g", R"(    push.l i
    push.i 7
    mul.i.v
    push.l j
    push.i 5
    mul.i.v
    add.v.v
    push.i 3
    mod.i.v
    push.i 2
    mod.i.v
)") + LifeGrid("h", "    push.i 0\n    conv.i.v\n") +
           For("g", "k", For("g", "i", For("g", "j", rule, kRelaxInner, 1), kRelaxInner, 1) + swap,
               "    push.v arg.1\n") +
           SetInt("local.s", 0) +
           For("s", "i", For("s", "j", "    push.l s\n" + Cell("", "") + R"(    push.l i
    push.l j
    add.v.v
    push.i 5
    mod.i.v
    push.i 1
    add.i.v
    mul.v.v
    add.v.v
    pop.v.v local.s
)")) + "    push.l s\n    ret.v\n";
}();
double LifeExpected(int w, int gens) {
    std::vector<std::vector<int>> g(w, std::vector<int>(w)), h(w, std::vector<int>(w));
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
            g[i][j] = (i * 7 + j * 5) % 3 % 2;
    for (int k = 0; k < gens; ++k) {
        for (int i = 1; i < w - 1; ++i)
            for (int j = 1; j < w - 1; ++j) {
                int n = g[i - 1][j - 1] + g[i - 1][j] + g[i - 1][j + 1] + g[i][j - 1] + g[i][j + 1] +
                        g[i + 1][j - 1] + g[i + 1][j] + g[i + 1][j + 1];
                h[i][j] = n == 3 || (n == 2 && g[i][j] == 1) ? 1 : 0;
            }
        std::swap(g, h);
    }
    double s = 0;
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
            s += g[i][j] * ((i + j) % 5 + 1);
    return s;
}

// ---- A 0/1 knapsack by dynamic programming over one array: best[0..cap] = 0, then for each of m items
// (weight (k * 7) % 23 + 1, value (k * 13) % 37 + 1) best[w] = max(best[w], best[w - wt] + v) from cap
// down to wt, the index a difference of two locals; answers best[cap].
const std::string kKnapsack = ".code knapsack args=2\n" +
                              For("f", "w", "    push.i 0\n    conv.i.v\n" + StoreElement("local.best", "w"),
                                  "    push.v arg.1\n    push.i 1\n    add.i.v\n") +
                              For("k", "k",
                                  R"(    push.l k
    push.i 7
    mul.i.v
    push.i 23
    mod.i.v
    push.i 1
    add.i.v
    pop.v.v local.wt
    push.l k
    push.i 13
    mul.i.v
    push.i 37
    mod.i.v
    push.i 1
    add.i.v
    pop.v.v local.v
    push.v arg.1
    pop.v.v local.w
    b wtest
wtop:
    push.l w
    push.l wt
    sub.v.v
    conv.v.i
    push.v local.best[]
    push.l v
    add.v.v
    pop.v.v local.cand
    push.l cand
)" + Element("local.best", "w") + "    set.v.v gt\n    bf wnext\n    push.l cand\n" +
                                      StoreElement("local.best", "w") + R"(wnext:
    push.l w
    push.i 1
    sub.i.v
    pop.v.v local.w
wtest:
    push.l w
    push.l wt
    set.v.v ge
    bt wtop
)") + "    push.v arg.1\n    conv.v.i\n    push.v local.best[]\n    ret.v\n";
double KnapsackExpected(long m, long cap) {
    std::vector<long> best(static_cast<size_t>(cap + 1));
    for (long k = 0; k < m; ++k) {
        long wt = (k * 7) % 23 + 1, v = (k * 13) % 37 + 1;
        for (long w = cap; w >= wt; --w)
            best[w] = std::max(best[w], best[w - wt] + v);
    }
    return static_cast<double>(best[cap]);
}

// ---- A breadth-first search over a W x W grid kept in flat arrays (cell i * W + j): open[c] 1 inside the
// border where (i * 7 + j * 11) % 5 is not 0, dist[c] -1; from cell (1, 1) an array queue grown at its
// tail takes each open unvisited neighbour (offsets from an array), its distance one more; answers the
// sum of the distances found.
const std::string kGridSearch = [] {
    std::string cell = SetInt("local.v", 0) + R"(    push.l i
    push.i 0
    set.i.v le
    bt wall
    push.l j
    push.i 0
    set.i.v le
    bt wall
    push.l i
    push.l last
    set.v.v ge
    bt wall
    push.l j
    push.l last
    set.v.v ge
    bt wall
    push.l i
    push.i 7
    mul.i.v
    push.l j
    push.i 11
    mul.i.v
    add.v.v
    push.i 5
    mod.i.v
    push.i 0
    set.i.v eq
    bt wall
)" + SetInt("local.v", 1) +
                       R"(wall:
    push.l i
    push.v arg.0
    mul.v.v
    push.l j
    add.v.v
    pop.v.v local.c
    push.l v
)" + StoreElement("local.open", "c") +
                       "    push.i -1\n    conv.i.v\n" + StoreElement("local.dist", "c");
    std::string neighbour = R"(    push.l c
)" + Element("local.off", "d") +
                            R"(    add.v.v
    pop.v.v local.nb
)" + Element("local.open", "nb") +
                            "    conv.v.b\n    bf nskip\n" + Element("local.dist", "nb") +
                            R"(    push.i 0
    conv.i.v
    set.v.v ge
    bt nskip
    push.l dc
)" + StoreElement("local.dist", "nb") +
                            "    push.l nb\n" + StoreElement("local.q", "tail") +
                            R"(    push.l tail
    push.i 1
    add.i.v
    pop.v.v local.tail
    push.l total
    push.l dc
    add.v.v
    pop.v.v local.total
nskip:
)";
    return ".code gridsearch args=1\n    push.v arg.0\n    push.i 1\n    sub.i.v\n    pop.v.v local.last\n" +
           For("f", "i", For("f", "j", cell)) + "    push.i -1\n    conv.i.v\n" + SetInt("local.k", 0) +
           StoreElement("local.off", "k") + "    push.i 1\n    conv.i.v\n" + SetInt("local.k", 1) +
           StoreElement("local.off", "k") + "    push.i 0\n    conv.i.v\n    push.v arg.0\n    sub.v.v\n" +
           SetInt("local.k", 2) + StoreElement("local.off", "k") + "    push.v arg.0\n" +
           SetInt("local.k", 3) + StoreElement("local.off", "k") +
           R"(    push.v arg.0
    push.i 1
    add.i.v
    pop.v.v local.start
    push.i 0
    conv.i.v
)" + StoreElement("local.dist", "start") +
           SetInt("local.k", 0) + "    push.l start\n" + StoreElement("local.q", "k") +
           SetInt("local.head", 0) + SetInt("local.tail", 1) + SetInt("local.total", 0) +
           "    b qtest\nqtop:\n" + Element("local.q", "head") +
           R"(    pop.v.v local.c
    push.l head
    push.i 1
    add.i.v
    pop.v.v local.head
)" + Element("local.dist", "c") +
           "    push.i 1\n    add.i.v\n    pop.v.v local.dc\n" +
           For("n", "d", neighbour, "    push.i 4\n    conv.i.v\n") + R"(qtest:
    push.l head
    push.l tail
    set.v.v lt
    bt qtop
    push.l total
    ret.v
)";
}();
double GridSearchExpected(int w) {
    std::vector<int> open(static_cast<size_t>(w * w)), dist(static_cast<size_t>(w * w), -1), q;
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
            open[i * w + j] = i > 0 && j > 0 && i < w - 1 && j < w - 1 && (i * 7 + j * 11) % 5 != 0;
    const int off[] = {-1, 1, -w, w};
    dist[w + 1] = 0;
    q.push_back(w + 1);
    double total = 0;
    for (size_t head = 0; head < q.size(); ++head) {
        int c = q[head], dc = dist[c] + 1;
        for (int d : off)
            if (open[c + d] && dist[c + d] < 0) {
                dist[c + d] = dc;
                q.push_back(c + d);
                total += dc;
            }
    }
    return total;
}

void MakeWorld() {
    static bool made = false;
    if (made) return;
    made = true;
    MemManagerInit();
    MarkMainThread();
    Variable_InitRegistry(0, 0);
    // The global object as the runner makes it: a root of the collector, so arrays held in globals live
    // across the collections between runs.
    GCCreateGlobalObject(0, false);
    RegisterCompilerIntrinsics();
    RegisterMathFunctions();
    VM_Init();
}

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One run of the chunk with the arguments in a fresh state (its collector left as configured by
// default): the CPU seconds it took; *answer gets what it returned (NaN on an error).
double LuaSeconds(const char* chunk, const std::vector<long>& args, double* answer) {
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
    return s;
}

// The Lua twin kept as bench/vm_lua/NAME.lua (the programs written after the first ones): its text,
// read once.
const char* LuaTwin(const char* name) {
    static std::map<std::string, std::string> texts;
    auto found = texts.find(name);
    if (found != texts.end()) return found->second.c_str();
    std::ifstream in(std::string(KILN_SOURCE_DIR "/bench/vm_lua/") + name + ".lua");
    if (!in) {
        fprintf(stderr, "no Lua twin %s\n", name);
        abort();
    }
    std::stringstream text;
    text << in.rdbuf();
    return texts.emplace(name, text.str()).first->second.c_str();
}

// Each iteration runs our program, then Lua's twin, so that both meet the machine in the same state;
// the fastest of each is reported (at least five of Lua's).
void Run(benchmark::State& state, const std::string& text, const char* entry, const char* lua,
         std::vector<long> args, double expected, CInstance* self = nullptr) {
    MakeWorld();
    CCode* code = bench_support::LoadBytecode(text.c_str(), entry);
    double fastest = -1, best = -1;
    int luaRuns = 0;
    const char* failed = nullptr; // reported once the loop is left
    // BENCH_OURS_ONLY=1 leaves Lua out: for counting our own instructions (perf stat).
    static const bool oursOnly = getenv("BENCH_OURS_ONLY") != nullptr;
    auto runLua = [&] {
        if (oursOnly) return;
        double answer = 0, s = LuaSeconds(lua, args, &answer);
        ++luaRuns;
        if (best < 0 || s < best) best = s;
        if (answer != expected) {
            fprintf(stderr, "%s in Lua: %g, expected %g\n", entry, answer, expected);
            failed = "Lua's answer differs";
        }
    };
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
            failed = "wrong result";
        }
        FreeValue(&result);
        // What the run left is collected between runs (not timed); a run on an instance of its own
        // skips it, as no root keeps that instance.
        if (!self)
            for (int i = 0; i < 3; ++i)
                GCCollectNow();
        if (failed) break;
        state.PauseTiming();
        runLua();
        state.ResumeTiming();
        if (failed) break;
    }
    Script_Free();
    while (!failed && !oursOnly && luaRuns < (Smoke() ? 1 : 5))
        runLua();
    if (failed) {
        state.SkipWithError(failed);
        return;
    }
    state.counters["lua_s"] = best;
    state.counters["ours_s"] = fastest;
    state.counters["ratio"] = best > 0 ? fastest / best : 0;
}

// ---- Ackermann's function, s += ack(3, i % 3 + 3) for i in [0, N): two-argument recursion whose
// every return hands a call's result straight back (10 to 42 thousand calls a term, 255 deep).
const std::string kAck = SumOfCalls("ackmain", R"(    push.l i
    push.i 3
    mod.i.v
    push.i 3
    add.i.v
    push.i 3
    conv.i.v
    call ack 2
)") + R"(.code ack args=2
    push.v arg.0
    push.i 0
    set.i.v eq
    bf mpos
    push.v arg.1
    push.i 1
    add.i.v
    ret.v
mpos:
    push.v arg.1
    push.i 0
    set.i.v eq
    bf npos
    push.i 1
    conv.i.v
    push.v arg.0
    push.i 1
    sub.i.v
    call ack 2
    ret.v
npos:
    push.v arg.1
    push.i 1
    sub.i.v
    push.v arg.0
    call ack 2
    push.v arg.0
    push.i 1
    sub.i.v
    call ack 2
    ret.v
)";
long Ack(long m, long n) {
    return m == 0 ? n + 1 : n == 0 ? Ack(m - 1, 1) : Ack(m - 1, Ack(m, n - 1));
}
double AckExpected(long n) {
    double s = 0;
    for (long i = 0; i < n; ++i)
        s += static_cast<double>(Ack(3, i % 3 + 3));
    return s;
}

// ---- Strings sorted by comparison: each of P passes fills a[i] = w[(i * 7 + p) % 16] from sixteen
// words sharing prefixes, sorts a by insertion (string `>`), and adds string_length(a[i]) * (i % 7).
const char* const kSortWords[] = {"kappa", "alpine", "zest",   "gamma",  "alps",  "omen",
                                  "delta", "beta",   "zen",    "kapok",  "alpha", "deltoid",
                                  "omega", "zeta",   "gammon", "betamax"};
// A program over the word list (w[0..16) the words, arg 0 n, arg 1 the passes): each pass a[i] =
// w[(i * STEP + p) % 16] for i in [0, n), then BODY, then s += #a[i] * (i % 7); answers s. WordsExpected
// computes that answer with REORDER doing BODY's work.
// The word list stored into local.w[0..16).
std::string WordList() {
    std::string t;
    for (int k = 0; k < 16; ++k)
        t += std::string("    push.s \"") + kSortWords[k] + "\"\n    conv.s.v\n    push.i " +
             std::to_string(k) + "\n    pop.v.v local.w[]\n";
    return t;
}
// w[(i * STEP + p) % 16] pushed.
std::string WordAt(int step) {
    return "    push.l i\n    push.i " + std::to_string(step) + R"(
    mul.i.v
    push.l p
    add.v.v
    push.i 16
    mod.i.v
    conv.v.i
    push.v local.w[]
)";
}
std::string WordsProgram(const std::string& name, int step, const std::string& body) {
    std::string t = ".code " + name + " args=2\n" + WordList();
    const std::string fill = WordAt(step) + StoreElement("local.a", "i");
    const std::string sum = "    push.l s\n" + Element("local.a", "i") + R"(    call string_length 1
    push.l i
    push.i 7
    mod.i.v
    mul.v.v
    add.v.v
    pop.v.v local.s
)";
    return t + SetInt("local.s", 0) +
           For("p", "p", For("f", "i", fill) + body + For("s", "i", sum), "    push.v arg.1\n") +
           "    push.l s\n    ret.v\n";
}
template <typename Reorder> double WordsExpected(long n, long passes, int step, Reorder reorder) {
    double s = 0;
    std::vector<std::string> a(static_cast<size_t>(n));
    for (long p = 0; p < passes; ++p) {
        for (long i = 0; i < n; ++i)
            a[static_cast<size_t>(i)] = kSortWords[(i * step + p) % 16];
        reorder(a);
        for (long i = 0; i < n; ++i)
            s += static_cast<double>(a[static_cast<size_t>(i)].size() * static_cast<size_t>(i % 7));
    }
    return s;
}
const std::string kStringSort = [] {
    const std::string sort = Element("local.a", "i") + R"(    pop.v.v local.v
    push.l i
    push.i 1
    sub.i.v
    pop.v.v local.j
    b sshifttest
sshifttop:
)" + Element("local.a", "j") +
                             StoreElement("local.a", "j", 1) +
                             R"(    push.l j
    push.i 1
    sub.i.v
    pop.v.v local.j
sshifttest:
    push.l j
    push.i 0
    conv.i.v
    set.v.v lt
    bt sshiftdone
)" + Element("local.a", "j") +
                             R"(    push.l v
    set.v.v gt
    bt sshifttop
sshiftdone:
    push.l v
)" + StoreElement("local.a", "j", 1);
    return WordsProgram("strsort", 7, For("o", "i", sort, "    push.v arg.0\n", 1));
}();
double StringSortExpected(long n, long passes) {
    return WordsExpected(n, passes, 7,
                         [](std::vector<std::string>& a) { std::stable_sort(a.begin(), a.end()); });
}

// The elements a[lo..hi] reversed in place, their ends swapped towards the middle through a local
// (t = a[i]; a[i] = a[j]; a[j] = t); LO and HI push the bounds, labels named from PREFIX.
std::string Reversal(const std::string& prefix, const std::string& lo, const std::string& hi) {
    return lo + "    pop.v.v local.i\n" + hi + "    pop.v.v local.j\n    b " + prefix + "test\n" + prefix +
           "top:\n" + Element("local.a", "i") + "    pop.v.v local.t\n" + Element("local.a", "j") +
           StoreElement("local.a", "i") + "    push.l t\n" + StoreElement("local.a", "j") + R"(    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    push.l j
    push.i 1
    sub.i.v
    pop.v.v local.j
)" + prefix +
           "test:\n    push.l i\n    push.l j\n    set.v.v lt\n    bt " + prefix + "top\n";
}
// The last index, arg.0 - 1.
const std::string kLast = "    push.v arg.0\n    push.i 1\n    sub.i.v\n";

// ---- Words reversed in place: a[0..n) filled from the word list (w[(i * 5 + p) % 16]), then its ends
// swapped towards the middle (t = a[i]; a[i] = a[j]; a[j] = t) each pass; answers sum(#a[i] * (i % 7)).
const std::string kReverseWords =
    WordsProgram("revwords", 5, Reversal("r", "    push.i 0\n    conv.i.v\n", kLast));
double ReverseWordsExpected(long n, long passes) {
    return WordsExpected(n, passes, 5, [](std::vector<std::string>& a) { std::reverse(a.begin(), a.end()); });
}

// ---- Words sorted by selection: each pass fills a[0..n) from the word list (w[(i * 3 + p) % 16]), then
// for each i finds the least of a[i..n) by comparing string elements (a[j] < a[m]) and swaps it into place
// through a local (t = a[i]; a[i] = a[m]; a[m] = t).
const std::string kSelectWords = [] {
    const std::string scan = Element("local.a", "j") + Element("local.a", "m") +
                             "    set.v.v lt\n    bf qskip\n    push.l j\n    pop.v.v local.m\nqskip:\n";
    const std::string select = "    push.l i\n    pop.v.v local.m\n" +
                               For("q", "j", scan, "    push.v arg.0\n", 0,
                                   "    push.l i\n    push.i 1\n    add.i.v\n    pop.v.v local.j\n") +
                               Element("local.a", "i") + "    pop.v.v local.t\n" + Element("local.a", "m") +
                               StoreElement("local.a", "i") + "    push.l t\n" + StoreElement("local.a", "m");
    return WordsProgram("selwords", 3, For("o", "i", select));
}();
double SelectWordsExpected(long n, long passes) {
    return WordsExpected(n, passes, 3, [](std::vector<std::string>& a) { std::sort(a.begin(), a.end()); });
}

// ---- Word frequencies: each pass scans a line byte by byte (string_byte_at), cuts each run of
// lowercase letters out (string_copy) and looks it up by equality in an array of the words seen so far
// (appended when new), counting it in a parallel array; answers sum(counts[k] * (k + 1) * #words[k]) + m.
const char* const kWordLine = "the quick brown fox jumps over the lazy dog; the dog sleeps and the fox "
                              "runs, a quick fox and a lazy dog meet over the hill at noon.";
const std::string kWordCount = [] {
    const std::string scan =
        SetInt("local.i", 1) + "    b cctest\ncctop:\n" + kByteAt + ByteIn(97, 122, "ccskip") +
        "    push.l i\n    pop.v.v local.st\n" + "cwtop:\n" + AddOne("i") +
        "    push.l i\n    push.l n\n    set.v.v le\n    bf cwend\n" + kByteAt + ByteIn(97, 122, "cwend") +
        "    b cwtop\ncwend:\n" + R"(    push.l i
    push.l st
    sub.v.v
    push.l st
    push.l s
    call string_copy 3
    pop.v.v local.w
)" + SetInt("local.k", 0) +
        "    b cftest\ncftop:\n" + Element("local.words", "k") +
        "    push.l w\n    set.v.v eq\n    bt cfound\n" + AddOne("k") +
        "cftest:\n    push.l k\n    push.l m\n    set.v.v lt\n    bt cftop\n" + "    push.l w\n" +
        StoreElement("local.words", "m") + "    push.i 0\n    conv.i.v\n" +
        StoreElement("local.counts", "m") + AddOne("m") + "cfound:\n" + Element("local.counts", "k") +
        "    push.i 1\n    add.i.v\n" + StoreElement("local.counts", "k") + "    b cctest\nccskip:\n" +
        AddOne("i") + "cctest:\n    push.l i\n    push.l n\n    set.v.v le\n    bt cctop\n";
    const std::string total = "    push.l t\n" + Element("local.counts", "k") + R"(    push.l k
    push.i 1
    add.i.v
    mul.v.v
)" + Element("local.words", "k") +
                              R"(    call string_length 1
    mul.v.v
    add.v.v
    pop.v.v local.t
)";
    return std::string(".code wordcount args=1\n    push.s \"") + kWordLine + "\"\n    conv.s.v\n" +
           "    pop.v.v local.s\n    push.l s\n    call string_length 1\n    pop.v.v local.n\n" +
           SetInt("local.m", 0) + For("cp", "p", scan) + SetInt("local.t", 0) +
           For("ct", "k", total, "    push.l m\n") + "    push.l t\n    push.l m\n    add.v.v\n    ret.v\n";
}();
double WordCountExpected(long passes) {
    const std::string s = kWordLine;
    std::vector<std::string> words;
    std::vector<long> counts;
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    for (long p = 0; p < passes; ++p)
        for (size_t i = 0; i < s.size();) {
            if (!lower(s[i])) {
                ++i;
                continue;
            }
            const size_t st = i;
            while (i < s.size() && lower(s[i]))
                ++i;
            const std::string w = s.substr(st, i - st);
            size_t k = 0;
            while (k < words.size() && words[k] != w)
                ++k;
            if (k == words.size()) {
                words.push_back(w);
                counts.push_back(0);
            }
            ++counts[k];
        }
    double t = 0;
    for (size_t k = 0; k < words.size(); ++k)
        t += static_cast<double>(counts[k] * static_cast<long>((k + 1) * words[k].size()));
    return t + static_cast<double>(words.size());
}

// ---- Labels on records: n structs made once; each pass gives each its name from the word list
// (q.name = w[(i * 3 + p) % 16]) and copies it into a second member (q.last = q.name), then sums the
// names' lengths.
const std::string kLabels = [] {
    const std::string t = ".code labels args=2\n" + WordList();
    const std::string make = "    call @@NewObject@@ 0\n" + StoreElement("local.a", "i");
    const std::string name = Element("local.a", "i") + "    pop.v.v local.q\n    push.l q\n" + WordAt(3) +
                             R"(    pop.v.v target.name
    push.l q
    push.l q
    push.v target.name
    pop.v.v target.last
)";
    const std::string sum = "    push.l s\n" + Element("local.a", "i") + R"(    push.v target.name
    call string_length 1
    add.v.v
    pop.v.v local.s
)";
    return t + For("lm", "i", make) + SetInt("local.s", 0) +
           For("lp", "p", For("ln", "i", name) + For("ls", "i", sum), "    push.v arg.1\n") +
           "    push.l s\n    ret.v\n";
}();
double LabelsExpected(long n, long passes) {
    double s = 0;
    for (long p = 0; p < passes; ++p)
        for (long i = 0; i < n; ++i)
            s += static_cast<double>(strlen(kSortWords[(i * 3 + p) % 16]));
    return s;
}

// ---- Prime factors by trial division: for each x in [2, N) the sum of its prime factors with their
// multiplicity (d from 2 while d * d <= y, y divided by d while d divides it, what is left above 1 a
// factor too), summed over the range.
const std::string kFactors = ".code factors args=1\n" + SetInt("local.s", 0) +
                             For("", "x", R"(    push.l x
    pop.v.v local.y
    push.i 2
    conv.i.v
    pop.v.v local.d
    b dtest
dtop:
    b qtest
qtop:
    push.l y
    push.l d
    div.v.v
    pop.v.v local.y
    push.l s
    push.l d
    add.v.v
    pop.v.v local.s
qtest:
    push.l y
    push.l d
    mod.v.v
    push.i 0
    conv.i.v
    set.v.v eq
    bt qtop
    push.l d
    push.i 1
    add.i.v
    pop.v.v local.d
dtest:
    push.l d
    push.l d
    mul.v.v
    push.l y
    set.v.v le
    bt dtop
    push.l y
    push.i 1
    conv.i.v
    set.v.v gt
    bf xnext
    push.l s
    push.l y
    add.v.v
    pop.v.v local.s
xnext:
)",
                                 "    push.v arg.0\n", 2) +
                             "    push.l s\n    ret.v\n";
double FactorsExpected(long n) {
    double s = 0;
    for (long x = 2; x < n; ++x) {
        long y = x;
        for (long d = 2; d * d <= y; ++d)
            for (; y % d == 0; y /= d)
                s += static_cast<double>(d);
        if (y > 1) s += static_cast<double>(y);
    }
    return s;
}

// ---- An array rotated by reversals: a[i] = i, then each pass rotates it left by k = (p * 7 + 3) % n as
// three reversals (a[0..k), a[k..n), a[0..n)), each swapping its ends towards the middle through a local;
// answers sum(a[i] * (i % 7)).
const std::string kRotate =
    ".code rotate args=2\n" + For("f", "i", "    push.l i\n" + StoreElement("local.a", "i")) +
    For("p", "p",
        R"(    push.l p
    push.i 7
    mul.i.v
    push.i 3
    add.i.v
    push.v arg.0
    mod.v.v
    pop.v.v local.k
)" + Reversal("ra", "    push.i 0\n    conv.i.v\n", "    push.l k\n    push.i 1\n    sub.i.v\n") +
            Reversal("rb", "    push.l k\n", kLast) + Reversal("rc", "    push.i 0\n    conv.i.v\n", kLast),
        "    push.v arg.1\n") +
    SetInt("local.s", 0) + For("s", "i", "    push.l s\n" + Element("local.a", "i") + R"(    push.l i
    push.i 7
    mod.i.v
    mul.v.v
    add.v.v
    pop.v.v local.s
)") +
    "    push.l s\n    ret.v\n";
double RotateExpected(long n, long passes) {
    std::vector<long> a(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        a[i] = i;
    for (long p = 0; p < passes; ++p)
        std::rotate(a.begin(), a.begin() + (p * 7 + 3) % n, a.end());
    double s = 0;
    for (long i = 0; i < n; ++i)
        s += static_cast<double>(a[i] * (i % 7));
    return s;
}

// ---- A counting sort of bytes: a[i] = (i * 37 + i div 5) % 256 and out[i] = 0, then each pass counts
// the values (c[v] += 1 through a local v = a[i]), turns the counts into start positions, places each
// value at its position (out[c[v]] = v, c[v] += 1) and adds sum(out[i] * (i % 7)).
const std::string kCountSort =
    ".code countsort args=2\n" + For("f", "i", R"(    push.l i
    push.i 37
    mul.i.v
    push.l i
    push.i 5
    rem.i.v
    add.v.v
    push.i 256
    mod.i.v
)" + StoreElement("local.a", "i")) +
    For("o", "i", "    push.i 0\n    conv.i.v\n" + StoreElement("local.out", "i")) + SetInt("local.s", 0) +
    For("p", "p",
        For("z", "k", "    push.i 0\n    conv.i.v\n" + StoreElement("local.c", "k"),
            "    push.i 256\n    conv.i.v\n") +
            For("c", "i",
                Element("local.a", "i") + "    pop.v.v local.v\n" + Element("local.c", "v") +
                    "    push.i 1\n    add.i.v\n" + StoreElement("local.c", "v")) +
            SetInt("local.pos", 0) +
            For("x", "k",
                Element("local.c", "k") + "    pop.v.v local.t\n    push.l pos\n" +
                    StoreElement("local.c", "k") +
                    "    push.l pos\n    push.l t\n    add.v.v\n    pop.v.v local.pos\n",
                "    push.i 256\n    conv.i.v\n") +
            For("q", "i",
                Element("local.a", "i") + "    pop.v.v local.v\n" + Element("local.c", "v") +
                    "    pop.v.v local.q\n    push.l v\n" + StoreElement("local.out", "q") +
                    "    push.l q\n    push.i 1\n    add.i.v\n" + StoreElement("local.c", "v")) +
            For("s", "i", "    push.l s\n" + Element("local.out", "i") + R"(    push.l i
    push.i 7
    mod.i.v
    mul.v.v
    add.v.v
    pop.v.v local.s
)"),
        "    push.v arg.1\n") +
    "    push.l s\n    ret.v\n";
double CountSortExpected(long n, long passes) {
    std::vector<long> a(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        a[i] = (i * 37 + i / 5) % 256;
    std::sort(a.begin(), a.end());
    double s = 0;
    for (long i = 0; i < n; ++i)
        s += static_cast<double>(a[i] * (i % 7));
    return s * static_cast<double>(passes);
}

// ---- Prefix sums and running maxima over the LCG array: each pass c[0] = p, b[0] = a[0], then
// c[i] = (c[i - 1] + a[i]) % 1000003 and b[i] = a[i] > b[i - 1] ? a[i] : b[i - 1]; answers the sum of
// c[i] - b[i] over the passes.
const std::string kRunningMax =
    ".code runmax args=2\n" + SetInt("local.x", 1) + LcgFill("local.a") + SetInt("local.s", 0) +
    SetInt("local.z", 0) +
    For("p", "p",
        "    push.l p\n" + StoreElement("local.c", "z") + Element("local.a", "z") +
            StoreElement("local.b", "z") +
            For("r", "i",
                Element("local.c", "i", -1) + Element("local.a", "i") +
                    "    add.v.v\n    push.d 1000003\n    mod.d.v\n" + StoreElement("local.c", "i") +
                    Element("local.a", "i") + Element("local.b", "i", -1) + "    set.v.v gt\n    bf rkeep\n" +
                    Element("local.a", "i") + StoreElement("local.b", "i") + "    b rnext\nrkeep:\n" +
                    Element("local.b", "i", -1) + StoreElement("local.b", "i") + "rnext:\n    push.l s\n" +
                    Element("local.c", "i") + "    add.v.v\n" + Element("local.b", "i") +
                    "    sub.v.v\n    pop.v.v local.s\n",
                "    push.v arg.0\n", 1),
        "    push.v arg.1\n") +
    "    push.l s\n    ret.v\n";
double RunningMaxExpected(long n, long passes) {
    std::vector<double> a(static_cast<size_t>(n)), b(a.size()), c(a.size());
    double x = 1, s = 0;
    for (double& v : a)
        v = x = std::fmod(x * 75 + 74, 65537);
    for (long p = 0; p < passes; ++p) {
        c[0] = static_cast<double>(p);
        b[0] = a[0];
        for (size_t i = 1; i < a.size(); ++i) {
            c[i] = std::fmod(c[i - 1] + a[i], 1000003);
            b[i] = a[i] > b[i - 1] ? a[i] : b[i - 1];
            s += c[i] - b[i];
        }
    }
    return s;
}

// ---- Running extremes through the maths builtins: over the LCG sequence lo = min(lo, x) and
// hi = max(hi, x) (both reset every 1000 steps), and s = s + (hi - lo) + min(max(x, 1000), 60000) +
// abs(x - 32768); answers s.
const std::string kExtremesLow = "    push:i 70000\n    conv.i.v\n    pop.v.v local.lo\n";
const std::string kExtremes = ".code extremes args=1\n" + SetInt("local.x", 1) + kExtremesLow +
                              SetInt("local.hi", 0) + SetInt("local.s", 0) +
                              For("e", "i", kLcgStep + R"(    push.l x
    push.l lo
    call min 2
    pop.v.v local.lo
    push.l x
    push.l hi
    call max 2
    pop.v.v local.hi
    push.l s
    push.l hi
    push.l lo
    sub.v.v
    add.v.v
    push.d 60000
    conv.d.v
    push.d 1000
    conv.d.v
    push.l x
    call max 2
    call min 2
    add.v.v
    push.l x
    push.d 32768
    sub.d.v
    call abs 1
    add.v.v
    pop.v.v local.s
    push.l i
    push.i 1000
    mod.i.v
    push.i 999
    set.i.v eq
    bf enext
)" + kExtremesLow + SetInt("local.hi", 0) + "enext:\n") +
                              "    push.l s\n    ret.v\n";
double ExtremesExpected(long n) {
    double x = 1, lo = 70000, hi = 0, s = 0;
    for (long i = 0; i < n; ++i) {
        x = std::fmod(x * 75 + 74, 65537);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        s += (hi - lo) + std::min(std::max(x, 1000.0), 60000.0) + std::fabs(x - 32768);
        if (i % 1000 == 999) lo = 70000, hi = 0;
    }
    return s;
}

// ---- Levels quantised through the maths builtins: over the LCG sequence q = floor(x / 37), d = q - prev,
// s = s + abs(d) + sign(d) + clamp(q, 100, 1500) + power(d, 2) / 1000, prev = q; answers s.
const std::string kQuantize = ".code quantize args=1\n" + SetInt("local.x", 1) + SetInt("local.prev", 0) +
                              SetInt("local.s", 0) + For("q", "i", kLcgStep + R"(    push.l x
    push.d 37
    div.d.v
    call floor 1
    pop.v.v local.q
    push.l q
    push.l prev
    sub.v.v
    pop.v.v local.d
    push.l s
    push.l d
    call abs 1
    add.v.v
    push.l d
    call sign 1
    add.v.v
    push.d 1500
    conv.d.v
    push.d 100
    conv.d.v
    push.l q
    call clamp 3
    add.v.v
    push.d 2
    conv.d.v
    push.l d
    call power 2
    push.d 1000
    div.d.v
    add.v.v
    pop.v.v local.s
    push.l q
    pop.v.v local.prev
)") + "    push.l s\n    ret.v\n";
double QuantizeExpected(long n) {
    double x = 1, prev = 0, s = 0;
    for (long i = 0; i < n; ++i) {
        x = std::fmod(x * 75 + 74, 65537);
        const double q = std::floor(x / 37), d = q - prev;
        s = s + std::fabs(d) +
            (d > 0   ? 1
             : d < 0 ? -1
                     : 0) +
            std::clamp(q, 100.0, 1500.0) + std::pow(d, 2) / 1000;
        prev = q;
    }
    return s;
}

// ---- A calendar over centuries: the leap years among the years [1601, 1601 + N) (divisible by 4 and not
// by 100 unless by 400) and the months of those years that begin on a Sunday, found by Zeller's
// congruence (January and February counted as months 13 and 14 of the year before); answers
// sundays * 1000000 + leap years.
const std::string kCalendar = ".code calendar args=1\n" + SetInt("local.s", 0) + SetInt("local.lp", 0) +
                              For("", "i",
                                  R"(    push.l i
    push.i 1601
    add.i.v
    pop.v.v local.y
    push.l y
    push.i 4
    mod.i.v
    push.i 0
    set.i.v ne
    bt cnoleap
    push.l y
    push.i 100
    mod.i.v
    push.i 0
    set.i.v ne
    bt cleap
    push.l y
    push.i 400
    mod.i.v
    push.i 0
    set.i.v ne
    bt cnoleap
cleap:
    push.l lp
    push.i 1
    add.i.v
    pop.v.v local.lp
cnoleap:
)" + For("c", "m", R"(    push.l m
    push.i 3
    set.i.v lt
    bf cmarch
    push.l m
    push.i 12
    add.i.v
    pop.v.v local.mm
    push.l y
    push.i 1
    sub.i.v
    pop.v.v local.yy
    b czeller
cmarch:
    push.l m
    pop.v.v local.mm
    push.l y
    pop.v.v local.yy
czeller:
    push.l yy
    push.i 100
    mod.i.v
    pop.v.v local.k
    push.l yy
    push.i 100
    rem.i.v
    pop.v.v local.j
    push.l mm
    push.i 1
    add.i.v
    push.i 13
    mul.i.v
    push.i 5
    rem.i.v
    push.i 1
    add.i.v
    push.l k
    add.v.v
    push.l k
    push.i 4
    rem.i.v
    add.v.v
    push.l j
    push.i 4
    rem.i.v
    add.v.v
    push.l j
    push.i 5
    mul.i.v
    add.v.v
    push.i 7
    mod.i.v
    push.i 1
    set.i.v eq
    bf cother
    push.l s
    push.i 1
    add.i.v
    pop.v.v local.s
cother:
)",
         "    push.i 13\n    conv.i.v\n",
         1)) + "    push.l s\n    push:i 1000000\n    mul.i.v\n    push.l lp\n    add.v.v\n    ret.v\n";
double CalendarExpected(long n) {
    long s = 0, lp = 0;
    for (long y = 1601; y < 1601 + n; ++y) {
        if (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ++lp;
        for (long m = 1; m < 13; ++m) {
            long mm = m < 3 ? m + 12 : m, yy = m < 3 ? y - 1 : y, k = yy % 100, j = yy / 100;
            if ((1 + 13 * (mm + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7 == 1) ++s;
        }
    }
    return static_cast<double>(s * 1000000 + lp);
}

// ---- The Mandelbrot set over a w x w grid of reals: c = (x * 2 / w - 1.5, y * 2 / w - 1), z = z * z + c
// until |z|^2 > 4 or 50 turns; answers the turns summed over the grid.
const std::string kMandel =
    ".code mandel args=1\n" + SetInt("local.n", 0) +
    "    push.d 2\n    conv.d.v\n    push.v arg.0\n    div.v.v\n    pop.v.v local.step\n" +
    For("", "y",
        "    push.l y\n    push.l step\n    mul.v.v\n    push.d 1\n    sub.d.v\n    pop.v.v local.ci\n" +
            For("m", "x",
                R"(    push.l x
    push.l step
    mul.v.v
    push.d 1.5
    sub.d.v
    pop.v.v local.cr
)" + SetInt("local.zr", 0) +
                    SetInt("local.zi", 0) + SetInt("local.it", 0) + R"(    b mtest
mtop:
    push.l zr
    push.l zr
    mul.v.v
    push.l zi
    push.l zi
    mul.v.v
    sub.v.v
    push.l cr
    add.v.v
    pop.v.v local.t
    push.l zr
    push.l zi
    mul.v.v
    push.d 2
    mul.d.v
    push.l ci
    add.v.v
    pop.v.v local.zi
    push.l t
    pop.v.v local.zr
    push.l it
    push.i 1
    add.i.v
    pop.v.v local.it
mtest:
    push.l it
    push.i 50
    conv.i.v
    set.v.v lt
    bf mdone
    push.l zr
    push.l zr
    mul.v.v
    push.l zi
    push.l zi
    mul.v.v
    add.v.v
    push.d 4
    set.d.v le
    bt mtop
mdone:
    push.l n
    push.l it
    add.v.v
    pop.v.v local.n
)")) +
    "    push.l n\n    ret.v\n";
double MandelExpected(long w) {
    double step = 2.0 / static_cast<double>(w), n = 0;
    for (long y = 0; y < w; ++y) {
        double ci = static_cast<double>(y) * step - 1;
        for (long x = 0; x < w; ++x) {
            double cr = static_cast<double>(x) * step - 1.5, zr = 0, zi = 0;
            int it = 0;
            while (it < 50 && zr * zr + zi * zi <= 4) {
                double t = zr * zr - zi * zi + cr;
                zi = zr * zi * 2 + ci;
                zr = t;
                ++it;
            }
            n += it;
        }
    }
    return n;
}

// ---- Euclid by recursion over many pairs: s += gcd(i + 5000, i % 1000 + 1) for i in [0, N), gcd(a, b) =
// b == 0 ? a : gcd(b, a % b): two-argument calls a few deep whose returns hand the callee's result back.
const std::string kGcdRec = SumOfCalls("gcdmain", R"(    push.l i
    push.i 1000
    mod.i.v
    push.i 1
    add.i.v
    push.l i
    push.i 5000
    add.i.v
    call gcd 2
)") + R"(.code gcd args=2
    push.v arg.1
    push.i 0
    set.i.v eq
    bf gmore
    push.v arg.0
    ret.v
gmore:
    push.v arg.0
    push.v arg.1
    mod.v.v
    push.v arg.1
    call gcd 2
    ret.v
)";
double GcdRecExpected(long n) {
    double s = 0;
    for (long i = 0; i < n; ++i)
        s += static_cast<double>(Euclid(i + 5000, i % 1000 + 1));
    return s;
}

// ---- A linked list of m structs {val, next, n} made by a helper script (lnode(v, next, n) answers the
// new node), summed `passes` times by a recursive helper (lsum(node) = node.val + lsum(node.next) down to
// the last node, n == 1), each sum handed to a helper that adds it to a counter struct and answers nothing;
// answers the counter's total.
const std::string kList = ".code listmain args=2\n" + SetInt("local.z", 0) + R"(    push.i 1
    conv.i.v
    push.l z
    push.i 0
    conv.i.v
    call lnode 3
    pop.v.v local.h
)" +
                          For("b", "k", R"(    push.l k
    push.i 1
    add.i.v
    push.l h
    push.l k
    push.i 13
    mod.i.v
    call lnode 3
    pop.v.v local.h
)",
                              "    push.v arg.0\n", 1) +
                          "    call @@NewObject@@ 0\n    pop.v.v local.ctr\n    push.l ctr\n" +
                          SetInt("target.total", 0) +
                          For("p", "p", R"(    push.l h
    call lsum 1
    push.l ctr
    call lbump 2
    popz.v
)",
                              "    push.v arg.1\n") +
                          R"(    push.l ctr
    push.v target.total
    ret.v
.code lnode args=3
    call @@NewObject@@ 0
    pop.v.v local.q
    push.l q
    push.v arg.0
    pop.v.v target.val
    push.l q
    push.v arg.1
    pop.v.v target.next
    push.l q
    push.v arg.2
    pop.v.v target.n
    push.l q
    ret.v
.code lsum args=1
    push.v arg.0
    push.v target.n
    push.i 1
    set.i.v eq
    bf lmore
    push.v arg.0
    push.v target.val
    ret.v
lmore:
    push.v arg.0
    push.v target.val
    push.v arg.0
    push.v target.next
    call lsum 1
    add.v.v
    ret.v
.code lbump args=2
    push.v arg.0
    push.v arg.0
    push.v target.total
    push.v arg.1
    add.v.v
    pop.v.v target.total
    exit
)";
double ListExpected(long m, long passes) {
    double sum = 0;
    for (long k = 0; k < m; ++k)
        sum += static_cast<double>(k % 13);
    return sum * static_cast<double>(passes);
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
void BM_General_MethodCalls(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    double expected = static_cast<double>(n) * (n - 1) / 2 - 6.0 * static_cast<double>(n);
    Run(state, MethodCalls(), "methods", LuaTwin("methods"), {n}, expected);
}
void BM_General_StructFields(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    Run(state, kFields, "fields", kFieldsLua, {n}, FieldsExpected(n));
}
void BM_General_Fib(benchmark::State& state) {
    long n = Smoke() ? 12 : 27;
    Run(state, kFib, "fib", kFibLua, {n}, FibExpected(n));
}
void BM_General_BubbleSort(benchmark::State& state) {
    long n = Smoke() ? 100 : 3000;
    Run(state, kBubble, "bubble", kBubbleLua, {n}, SortedExpected(n));
}
void BM_General_QuickSort(benchmark::State& state) {
    long n = Smoke() ? 100 : 200000;
    Run(state, kQuick, "quick", kQuickLua, {n}, SortedExpected(n));
}
void BM_General_MatMul(benchmark::State& state) {
    long n = Smoke() ? 10 : 120;
    Run(state, kMatMul, "matmul", kMatMulLua, {n}, MatMulExpected(n));
}
void BM_General_Bits(benchmark::State& state) {
    long n = Smoke() ? 1000 : 3000000;
    Run(state, kBits, "bits", kBitsLua, {n}, BitsExpected(n));
}
void BM_General_DigitSum(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    Run(state, kDigits, "digits", LuaTwin("digits"), {n}, DigitsExpected(n));
}
void BM_General_Random(benchmark::State& state) {
    long n = Smoke() ? 1000 : 3000000;
    Run(state, kRandom, "lcg", LuaTwin("lcg"), {n}, RandomExpected(n));
}
void BM_General_BitCount(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    Run(state, kBitCount, "bitcount", LuaTwin("bitcount"), {n}, BitCountExpected(n));
}
void BM_General_BaseDigits(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    Run(state, kBaseDigits, "basedigits", LuaTwin("basedigits"), {n}, BaseDigitsExpected(n));
}
void BM_General_Particles(benchmark::State& state) {
    long m = Smoke() ? 10 : 1000, steps = Smoke() ? 10 : 1000;
    Run(state, kParticles, "particles", kParticlesLua, {m, steps}, ParticlesExpected(m, steps));
}
void BM_General_NumberText(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    Run(state, kNumText, "numtext", kNumTextLua, {n}, NumTextExpected(n));
}
void BM_General_Laplace(benchmark::State& state) {
    int w = Smoke() ? 20 : 300, passes = Smoke() ? 2 : 10;
    Run(state, kLaplace, "laplace", LuaTwin("laplace"), {w, passes}, LaplaceExpected(w, passes));
}
void BM_General_OddSieve(benchmark::State& state) {
    long n = Smoke() ? 1001 : 4000001;
    Run(state, kOddSieve, "oddsieve", LuaTwin("oddsieve"), {n}, OddSieveExpected(n));
}
void BM_General_JoinParts(benchmark::State& state) {
    long n = Smoke() ? 500 : 20000;
    Run(state, kJoinParts, "joinparts", LuaTwin("joinparts"), {n}, JoinPartsExpected(n));
}
void BM_General_StructArray(benchmark::State& state) {
    long m = Smoke() ? 10 : 1000, passes = Smoke() ? 10 : 1000;
    Run(state, kItems, "items", LuaTwin("items"), {m, passes}, ItemsExpected(m, passes));
}
void BM_General_StringCompare(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    Run(state, kCompareNames, "names", LuaTwin("names"), {n}, CompareNamesExpected(n));
}
void BM_General_NestedCalls(benchmark::State& state) {
    long n = Smoke() ? 1000 : 1000000;
    Run(state, kNested, "nested", LuaTwin("nested"), {n}, NestedExpected(n));
}
void BM_General_EvenOdd(benchmark::State& state) {
    long n = Smoke() ? 1000 : 200000;
    Run(state, kEvenOdd, "evenodd", LuaTwin("evenodd"), {n}, EvenOddExpected(n));
}
void BM_General_Vectors(benchmark::State& state) {
    long m = Smoke() ? 10 : 1000, passes = Smoke() ? 10 : 1000;
    Run(state, kVectors, "vectors", LuaTwin("vectors"), {m, passes}, VectorsExpected(m, passes));
}
void BM_General_Histogram(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    Run(state, kHistogram, "histogram", LuaTwin("histogram"), {n}, HistogramExpected(n));
}
void BM_General_StateMachine(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    Run(state, kStates, "states", LuaTwin("states"), {n}, StatesExpected(n));
}
void BM_General_WhileGcd(benchmark::State& state) {
    long n = Smoke() ? 1000 : 300000;
    Run(state, kGcd, "gcd", LuaTwin("gcd"), {n}, GcdExpected(n));
}
void BM_General_BinarySearch(benchmark::State& state) {
    long n = Smoke() ? 100 : 100000, m = Smoke() ? 100 : 100000;
    Run(state, kBinarySearch, "bsearch", LuaTwin("bsearch"), {n, m}, BinarySearchExpected(n, m));
}
void BM_General_Heap(benchmark::State& state) {
    long n = Smoke() ? 100 : 100000;
    Run(state, kHeap, "heap", LuaTwin("heap"), {n}, SortedExpected(n));
}
void BM_General_Tokens(benchmark::State& state) {
    long passes = Smoke() ? 2 : 150;
    Run(state, kTokens, "tokens", LuaTwin("tokens"), {passes}, TokensExpected(passes));
}
void BM_General_Tak(benchmark::State& state) {
    long n = Smoke() ? 1 : 30;
    Run(state, kTak, "takmain", LuaTwin("tak"), {n}, TakExpected(n));
}
void BM_General_StringHash(benchmark::State& state) {
    long passes = Smoke() ? 2 : 1000;
    Run(state, kStringHash, "strhash", LuaTwin("strhash"), {passes}, StringHashExpected(passes));
}
void BM_General_Insertion(benchmark::State& state) {
    long n = Smoke() ? 100 : 3000;
    Run(state, kInsertion, "insertion", LuaTwin("insertion"), {n}, SortedExpected(n));
}
void BM_General_Life(benchmark::State& state) {
    int w = Smoke() ? 20 : 200, gens = Smoke() ? 2 : 20;
    Run(state, kLife, "life", LuaTwin("life"), {w, gens}, LifeExpected(w, gens));
}
void BM_General_Ackermann(benchmark::State& state) {
    long n = Smoke() ? 2 : 60;
    Run(state, kAck, "ackmain", LuaTwin("ack"), {n}, AckExpected(n));
}
void BM_General_StringSort(benchmark::State& state) {
    long n = Smoke() ? 40 : 300, passes = Smoke() ? 2 : 16;
    Run(state, kStringSort, "strsort", LuaTwin("strsort"), {n, passes}, StringSortExpected(n, passes));
}
void BM_General_Knapsack(benchmark::State& state) {
    long m = Smoke() ? 20 : 500, cap = Smoke() ? 100 : 5000;
    Run(state, kKnapsack, "knapsack", LuaTwin("knapsack"), {m, cap}, KnapsackExpected(m, cap));
}
void BM_General_ReverseWords(benchmark::State& state) {
    long n = Smoke() ? 40 : 2000, passes = Smoke() ? 2 : 100;
    Run(state, kReverseWords, "revwords", LuaTwin("revwords"), {n, passes}, ReverseWordsExpected(n, passes));
}
void BM_General_RunningMax(benchmark::State& state) {
    long n = Smoke() ? 100 : 100000, passes = Smoke() ? 2 : 8;
    Run(state, kRunningMax, "runmax", LuaTwin("runmax"), {n, passes}, RunningMaxExpected(n, passes));
}
void BM_General_Extremes(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    Run(state, kExtremes, "extremes", LuaTwin("extremes"), {n}, ExtremesExpected(n));
}
void BM_General_Quantize(benchmark::State& state) {
    long n = Smoke() ? 1000 : 2000000;
    Run(state, kQuantize, "quantize", LuaTwin("quantize"), {n}, QuantizeExpected(n));
}
void BM_General_Parser(benchmark::State& state) {
    long m = Smoke() ? 10 : 2000, passes = Smoke() ? 2 : 200;
    Run(state, kParser, "parser", LuaTwin("parser"), {m, passes}, ParserExpected(m, passes));
}
void BM_General_TreeSum(benchmark::State& state) {
    long n = Smoke() ? 100 : 20000, passes = Smoke() ? 2 : 50;
    Run(state, kTree, "tree", LuaTwin("tree"), {n, passes}, TreeExpected(n, passes));
}
void BM_General_GridSearch(benchmark::State& state) {
    int w = Smoke() ? 20 : 500;
    Run(state, kGridSearch, "gridsearch", LuaTwin("gridsearch"), {w}, GridSearchExpected(w));
}
void BM_General_Rotate(benchmark::State& state) {
    long n = Smoke() ? 100 : 100000, passes = Smoke() ? 2 : 20;
    Run(state, kRotate, "rotate", LuaTwin("rotate"), {n, passes}, RotateExpected(n, passes));
}
void BM_General_CountSort(benchmark::State& state) {
    long n = Smoke() ? 100 : 200000, passes = Smoke() ? 2 : 10;
    Run(state, kCountSort, "countsort", LuaTwin("countsort"), {n, passes}, CountSortExpected(n, passes));
}
void BM_General_Calendar(benchmark::State& state) {
    long n = Smoke() ? 20 : 100000;
    Run(state, kCalendar, "calendar", LuaTwin("calendar"), {n}, CalendarExpected(n));
}
void BM_General_Mandelbrot(benchmark::State& state) {
    long w = Smoke() ? 10 : 300;
    Run(state, kMandel, "mandel", LuaTwin("mandel"), {w}, MandelExpected(w));
}
void BM_General_SelectWords(benchmark::State& state) {
    long n = Smoke() ? 40 : 400, passes = Smoke() ? 2 : 10;
    Run(state, kSelectWords, "selwords", LuaTwin("selwords"), {n, passes}, SelectWordsExpected(n, passes));
}
void BM_General_WordCount(benchmark::State& state) {
    long passes = Smoke() ? 2 : 3000;
    Run(state, kWordCount, "wordcount", LuaTwin("wordcount"), {passes}, WordCountExpected(passes));
}
void BM_General_Labels(benchmark::State& state) {
    long n = Smoke() ? 40 : 2000, passes = Smoke() ? 2 : 200;
    Run(state, kLabels, "labels", LuaTwin("labels"), {n, passes}, LabelsExpected(n, passes));
}
void BM_General_Factors(benchmark::State& state) {
    long n = Smoke() ? 200 : 60000;
    Run(state, kFactors, "factors", LuaTwin("factors"), {n}, FactorsExpected(n));
}
void BM_General_GcdRec(benchmark::State& state) {
    long n = Smoke() ? 1000 : 300000;
    Run(state, kGcdRec, "gcdmain", LuaTwin("gcd_rec"), {n}, GcdRecExpected(n));
}
void BM_General_ListWalk(benchmark::State& state) {
    long m = Smoke() ? 20 : 200, passes = Smoke() ? 2 : 10000;
    Run(state, kList, "listmain", LuaTwin("listwalk"), {m, passes}, ListExpected(m, passes));
}
} // namespace

// The programs that make instances and structs run first, while the world's containers are as made (as
// the interpreter's own benchmarks order them).
BENCHMARK(BM_General_ModInstance)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_StructFields)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Particles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_StructArray)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Vectors)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Concat)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_ShortStrings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Relax)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_RelaxQuarter)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Sieve)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_ModLocal)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_ModGlobal)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Calls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_CallsWithLocal)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_MethodCalls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Fib)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_BubbleSort)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_QuickSort)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_MatMul)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Bits)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_DigitSum)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Random)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_BitCount)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_BaseDigits)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_NumberText)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Laplace)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_OddSieve)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_JoinParts)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_StringCompare)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_NestedCalls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_EvenOdd)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Histogram)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_StateMachine)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_WhileGcd)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_BinarySearch)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Heap)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Tokens)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Tak)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_StringHash)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Insertion)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Life)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Ackermann)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_StringSort)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Knapsack)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_GridSearch)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_ReverseWords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_RunningMax)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Rotate)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_CountSort)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Parser)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_TreeSum)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Calendar)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Mandelbrot)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_SelectWords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_WordCount)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Labels)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Factors)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_GcdRec)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_ListWalk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Extremes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_General_Quantize)->UseManualTime()->Unit(benchmark::kMillisecond);
