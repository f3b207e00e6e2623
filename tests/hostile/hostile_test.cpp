// Every registered builtin called as a hostile script would call it, inside the runner's own started
// world: with no arguments, with too many, and with values no builtin expects (NaN, infinities, numbers
// past every integer range, huge strings, arrays, structs, methods, handles of things already freed),
// for self an instance, a struct and the global object. The builtins come from the table at run time,
// so builtins added later are swept too. Run under the sanitizer build, any read past the arguments,
// unchecked conversion or signed overflow ends the test with a report.
#include "Files/Function/Function_Gif.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Platform/MemoryManager.h"
#include "builtin_sweep.h"
#include "product/product_support.h"
#include "values/values_support.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>

using namespace product_test;

namespace {

// Dialogs answer at once as a cancelled dialog does: nothing is shown and no helper program runs.
const DialogService kSilentDialogs = {
    [](const char*, const char*) {},
    [](const char*, const char*) { return false; },
    [](const char*, const char*, const char*, std::string*) { return false; },
    [](const char*, const char*, const char*, std::string*, std::string*) { return false; },
    [](bool, const char*, const char*, const char*, const char*, std::string*) { return false; },
    [](int, const char*, const char*, const char*) { return -1; },
    [](int, std::string*, std::string*) { return 0; },
    nullptr,
};

int32_t IndexOf(const char* name) {
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    return index;
}

// Calls a builtin by name through the runtime interface; the result is released.
void Call(const char* name, std::initializer_list<RValue> values, RValue* out = nullptr) {
    std::vector<RValue> args(values);
    std::vector<RValue*> ptrs;
    for (RValue& a : args)
        ptrs.push_back(&a);
    RValue result{};
    result.kind = KIND_UNDEFINED;
    CallBuiltinByIndex(nullptr, nullptr, result, (int)ptrs.size(), IndexOf(name), ptrs.data());
    if (out)
        *out = result;
    else
        FreeValue(&result);
}

class HostileValues {
  public:
    HostileValues() {
        // Numbers past every integer range, and 2^31 and 2^32, which wrap to INT_MIN and 0 as 32-bit
        // integers. (Sizes at INT_MAX ask for real memory and work; their guards have tests of their own.)
        const double numbers[] = {std::nan(""),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  1e300,
                                  -1e300,
                                  -2147483648.0,
                                  2147483648.0,
                                  4294967296.0,
                                  -1.0};
        for (double d : numbers)
            values.push_back(Num(d));
        values.push_back(I32(std::numeric_limits<int32_t>::min()));
        values.push_back(I64(std::numeric_limits<int64_t>::min()));
        values.push_back(I64(std::numeric_limits<int64_t>::max()));
        values.push_back(Str(""));
        values.push_back(Str(std::string(1 << 14, '9').c_str()));
        values.push_back(Arr({Num(1), Arr({Str("a")})}));
        values.push_back(Arr({}));
        RValue st{};
        NewStructValue(&st);
        values.push_back(st);
        RValue method{};
        Call("method", {Kind(KIND_UNDEFINED), Num(IndexOf("is_string"))}, &method);
        values.push_back(method);
        values.push_back(Kind(KIND_UNDEFINED));
        values.push_back(Bool(1));
        // Handles of things that were made and freed again.
        RValue list{};
        Call("ds_list_create", {}, &list);
        Call("ds_list_destroy", {list});
        values.push_back(list);
        RValue buffer{};
        Call("buffer_create", {Num(16), Num(0), Num(1)}, &buffer);
        Call("buffer_delete", {buffer});
        values.push_back(buffer);
        values.push_back(Ref(REF_INSTANCE, 77)); // an instance that never existed
        values.push_back(Ref(REF_SCRIPT, std::numeric_limits<int32_t>::min()));
    }
    ~HostileValues() {
        for (RValue& v : values)
            FreeValue(&v);
    }
    std::vector<RValue> values;
};

// Calls builtin `index` with `argc` arguments: the first `lead` of them the number 0 (a handle that
// may be live), the rest `v`; errors are collected, never thrown, so each builtin goes on past them
// as it does in a game without a try block.
void Sweep(CInstance* self, int32_t index, int argc, int lead, const RValue& v) {
    std::vector<RValue> args(static_cast<size_t>(argc));
    std::vector<RValue*> ptrs(static_cast<size_t>(argc));
    for (int k = 0; k < argc; ++k) {
        if (k < lead)
            InitReal(&args[k], 0);
        else
            CopyValue(&args[k], &v);
        ptrs[k] = &args[k];
    }
    RValue result{};
    result.kind = KIND_UNDEFINED;
    try {
        CallBuiltinByIndex(self, self, result, argc, index, ptrs.data());
    } catch (...) {
    }
    FreeValue(&result);
    for (RValue& a : args)
        FreeValue(&a);
    g_NewRoomRequest = -1;
}

TEST(HostileCalls, EveryBuiltinWithMissingExtraAndHostileArguments) {
    const std::string code = ".code kwl_Object_o_Create_0\n    exit\n";
    std::string file = startup_test::WriteFile(
        "hostile.win",
        AssembledGame(code, BaseGame("Hostile"), OneObjectWorld("o", {{0, 0, 0}}, {{10, 10, 0, 100001}})));
    // Whatever the sweep writes lands in a folder of its own.
    std::string home = startup_test::TempDir() + "/hostile_home";
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    ASSERT_NE(Run_CurrentRoom, nullptr);
    DialogService savedDialogs = g_DialogService;
    g_DialogService = kSilentDialogs;
    ErrorCapture errors;

    CInstance* instance = reinterpret_cast<CInstance*>(FindInstanceById(100001));
    ASSERT_NE(instance, nullptr);
    ZPObjectBase* st = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    HostileValues hostile;
    const char* from = getenv("KILN_HOSTILE_FROM"); // a part of the table, to find a fault in it
    const bool trace = getenv("KILN_HOSTILE_TRACE") != nullptr;
    int64_t calls = 0;
    auto start = std::chrono::steady_clock::now();
    const char* to = getenv("KILN_HOSTILE_TO");
    const int32_t end = to ? std::min(atoi(to), g_BuiltinFunctionCount) : g_BuiltinFunctionCount;
    for (int32_t i = from ? atoi(from) : 0; i < end; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
        if (!e.routine || builtin_sweep::Skipped(e.name)) continue;
        auto builtinStart = std::chrono::steady_clock::now();
        if (trace) fprintf(stderr, "[hostile] %d %s\n", i, e.name);
        const int declared = e.argc >= 0 ? e.argc : 3;
        // Every self kind with no arguments and with too many; the hostile values with self an instance
        // (self as a struct and as the global object meets every builtin's numbers in its own test).
        RValue zero = Num(0);
        for (CInstance* self :
             {instance, reinterpret_cast<CInstance*>(st), reinterpret_cast<CInstance*>(g_GlobalObject)}) {
            Sweep(self, i, 0, 0, zero);
            Sweep(self, i, declared + 5, 0, zero);
            calls += 2;
        }
        for (const RValue& v : hostile.values) {
            Sweep(instance, i, declared, 0, v);
            ++calls;
            if (declared > 1) Sweep(instance, i, declared, 1, v), ++calls;
            if (e.argc < 0) Sweep(instance, i, 1, 0, v), ++calls;
        }
        errors.messages.clear();
        if (trace)
            fprintf(stderr, "[hostile] %s took %.3f s\n", e.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - builtinStart).count());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%lld hostile calls of %d builtins in %.1f s\n", (long long)calls, g_BuiltinFunctionCount,
           seconds);
    g_DialogService = savedDialogs;
    Gif_FreeAll(); // the captures gif_open made, as the game's end frees them
    EXPECT_GT(calls, 50000);
}

// Numbers at the 32-bit limits where a builtin turns them into handles, counts or ids.
TEST(HostileCalls, NumbersAtTheIntegerLimitsStayInRange) {
    kiln::WorldDescription world = OneObjectWorld("o", {}, {});
    world.rooms[0].version = 2;
    kiln::LayerDesc loaded;
    loaded.name = "loaded";
    loaded.id = std::numeric_limits<int32_t>::max(); // a data file may hold the largest id
    world.rooms[0].layers = {loaded};
    std::string file = startup_test::WriteFile(
        "limits.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", BaseGame("Limits"), world));
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    ErrorCapture errors;

    // New layers still get ids of their own, past the loaded one's.
    RValue first{}, second{};
    Call("layer_create", {Num(0)}, &first);
    Call("layer_create", {Num(1)}, &second);
    int32_t a = (int32_t)NumericValue(&first), b = (int32_t)NumericValue(&second);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::numeric_limits<int32_t>::max());
    EXPECT_NE(b, std::numeric_limits<int32_t>::max());

    // Handles at the limits name nothing.
    for (double n : {2147483648.0, -2147483648.0, 2147483647.0}) {
        SCOPED_TRACE(n);
        errors.messages.clear();
        Call("virtual_key_show", {Num(n)});
        EXPECT_EQ(errors.Take(), "Illegal virtual key handle");
        RValue freed{};
        Call("audio_free_buffer_sound", {Num(n)}, &freed);
        EXPECT_EQ(NumericValue(&freed), 0);
    }
    // The largest channel count, and back.
    Call("audio_channel_num", {Num(2147483647.0)});
    Call("audio_channel_num", {Num(8)});
}

// Size arguments at INT_MAX and at 2^24, in a process whose single requests may take 128 MB (as
// under a memory budget of its own): what needs more is refused with the exhaustion report before
// any of it is reserved or filled, what fits is made, widths are clamped, and no call takes long.
TEST(HostileCalls, SizesAtTheLimitsAreRefusedOrMadeQuickly) {
    std::string file = startup_test::WriteFile(
        "sizes.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", BaseGame("Sizes"),
                                   OneObjectWorld("o", {{0, 0, 0}}, {{10, 10, 0, 100001}})));
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    ErrorCapture errors;
    const uint64_t savedLimit = MemRequestLimit();
    MemSetRequestLimit(128u << 20);
    constexpr double kMax = 2147483647.0, k24 = 16777216.0;
    const char* const kExhausted = "Memory allocation failed: Attempting to allocate";
    // The size goes where the row's -1 stands; the other arguments are handles made for the row.
    struct Row {
        const char* name;
        std::vector<double> args;
        const char* handle;  // the builtin making the first argument, or null
        bool fitsAt24;       // 2^24 of it fits in 128 MB (an array element takes 16 bytes)
        const char* atMax;   // the error at INT_MAX: null the exhaustion report, "" none (clamped)
        bool answers = true; // gives a value when it succeeds
    };
    const Row rows[] = {
        {"array_create", {-1}, nullptr, false, nullptr},
        {"array_create", {-1, 7}, nullptr, false, nullptr},
        {"array_resize", {0, -1}, "array", false, nullptr},
        {"array_set", {0, -1, 7}, "array", false, nullptr},
        {"string_repeat", {0, -1}, "text", true, nullptr},
        {"string_format", {1, -1, 0}, nullptr, true, ""},
        {"string_format", {1, 0, -1}, nullptr, true, ""},
        {"buffer_create", {-1, 0, 1}, nullptr, true, nullptr},
        {"buffer_resize", {0, -1}, "buffer", true, nullptr, false},
        {"ds_grid_create", {-1, 1}, nullptr, false, nullptr},
        {"ds_grid_create", {1, -1}, nullptr, false, nullptr},
        {"ds_grid_create", {-1, -1}, nullptr, false, nullptr},
        {"ds_grid_resize", {0, -1, 2}, "grid", false, nullptr},
        {"vertex_create_buffer_ext", {-1}, nullptr, true, nullptr},
    };
    for (const Row& row : rows) {
        for (double size : {kMax, k24}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.args.size()) + " at " +
                         std::to_string(size));
            std::vector<RValue> args;
            RValue handle{};
            handle.kind = KIND_UNDEFINED;
            if (row.handle) {
                const std::string h = row.handle;
                if (h == "array")
                    handle = Arr({Num(1)});
                else if (h == "text")
                    handle = Str("ab");
                else if (h == "buffer")
                    Call("buffer_create", {Num(16), Num(1), Num(1)}, &handle);
                else
                    Call("ds_grid_create", {Num(2), Num(2)}, &handle);
            }
            for (size_t k = 0; k < row.args.size(); ++k) {
                RValue v{};
                if (k == 0 && row.handle)
                    CopyValue(&v, &handle);
                else
                    v = Num(row.args[k] < 0 ? size : row.args[k]);
                args.push_back(v);
            }
            std::vector<RValue*> ptrs;
            for (RValue& a : args)
                ptrs.push_back(&a);
            RValue result{};
            result.kind = KIND_UNDEFINED;
            const auto start = std::chrono::steady_clock::now();
            CallBuiltinByIndex(nullptr, nullptr, result, (int)ptrs.size(), IndexOf(row.name), ptrs.data());
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const char* expected = size == kMax   ? (row.atMax ? row.atMax : kExhausted)
                                   : row.fitsAt24 ? ""
                                                  : kExhausted;
            const std::string error = errors.Take();
            if (*expected) {
                EXPECT_NE(error.find(expected), std::string::npos) << error;
            } else {
                EXPECT_EQ(error, "");
                if (row.answers) {
                    EXPECT_NE(result.Kind(), (uint32_t)KIND_UNDEFINED) << "made";
                }
            }
            EXPECT_LT(seconds, 5.0);
            FreeValue(&result);
            for (RValue& a : args)
                FreeValue(&a);
            if (row.handle && std::string(row.handle) == "buffer") {
                RValue bytes{};
                Call("buffer_get_size", {handle}, &bytes);
                EXPECT_EQ(NumericValue(&bytes), *expected ? 16 : size);
                Call("buffer_delete", {handle});
            }
            if (row.handle && std::string(row.handle) == "grid") Call("ds_grid_destroy", {handle});
            FreeValue(&handle);
        }
    }
    MemSetRequestLimit(savedLimit);
}

} // namespace
