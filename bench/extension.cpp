// External call overhead: a bound native function called the way external_call and the extension
// index space call it (script values converted to C doubles, the result made a script value),
// against a direct C call of the same function in the same run, for 0, 4 and 16 number arguments.
// The functions are the test fixture library's, loaded from a temporary game folder.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Value.h"
#include "Files/Extension/Extension_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"

namespace {

struct Library {
    std::string folder;
    void* direct = nullptr; // the same file opened apart, for the direct calls
    Library() {
        MemManagerInit();
        MarkMainThread();
        RegisterAllBuiltins();
        char tmpl[] = "/tmp/kiln_bench_ext_XXXXXX";
        folder = mkdtemp(tmpl);
        {
            std::ifstream in(KILN_EXTENSION_FIXTURE, std::ios::binary);
            std::ofstream out(folder + "/libfixture.so", std::ios::binary);
            out << in.rdbuf();
        }
        Paths_SetGameFile(folder + "/game.win");
        direct = dlopen(KILN_EXTENSION_FIXTURE, RTLD_NOW | RTLD_LOCAL);
    }
    ~Library() {
        Extension_ResetBindings();
        std::string cmd = "rm -rf '" + folder + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
};

Library& Lib() {
    static Library lib;
    return lib;
}

const char* NameFor(int n) {
    return n == 0 ? "shape_d_0_0" : n == 4 ? "shape_d_4_0" : "numbers_d_16";
}

void BM_ExternalCall(benchmark::State& state) {
    Lib();
    const int n = static_cast<int>(state.range(0));
    int32_t kinds[16] = {};
    const int32_t index = External_Define("libfixture.so", NameFor(n), 0, n, kinds, 0);
    if (index < 0) {
        state.SkipWithError("the fixture library did not bind");
        return;
    }
    std::vector<RValue> args(16);
    for (int i = 0; i < 16; ++i)
        InitReal(&args[i], i + 0.5);
    RValue result;
    InitReal(&result, 0);
    for (auto _ : state) {
        CallDllFunction(nullptr, nullptr, index, n, args.data(), &result);
        benchmark::DoNotOptimize(result.val);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DirectCall(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    void* f = dlsym(Lib().direct, NameFor(n));
    if (!f) {
        state.SkipWithError("the fixture library did not open");
        return;
    }
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = i + 0.5;
    using F0 = double (*)();
    using F4 = double (*)(double, double, double, double);
    using F16 = double (*)(double, double, double, double, double, double, double, double, double, double,
                           double, double, double, double, double, double);
    for (auto _ : state) {
        double r;
        benchmark::DoNotOptimize(f);
        if (n == 0)
            r = reinterpret_cast<F0>(f)();
        else if (n == 4)
            r = reinterpret_cast<F4>(f)(a[0], a[1], a[2], a[3]);
        else
            r = reinterpret_cast<F16>(f)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                                         a[11], a[12], a[13], a[14], a[15]);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ExternalCall)->Arg(0)->Arg(4)->Arg(16);
BENCHMARK(BM_DirectCall)->Arg(0)->Arg(4)->Arg(16);
