// The interpreter at its limits: doubles that no integer holds (NaN, infinities, ±1e300, the integer
// limits) converted by the checked conversions, integer results that wrap, stacks that grow by
// millions of values, recursion to the frame limit, and sizes (array indices, string lengths, whole
// arrays) that no block can hold, refused at once with the memory manager's report.
#include <chrono>
#include <cmath>
#include <cstring>
#include <climits>
#include <cstdio>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Math.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/MemoryManager.h"
#include "vm/vm_fixture.h"

namespace vm_limits_test {

// The result as "kind:value" (numbers with %.17g).
std::string Describe(const RValue& r) {
    char buf[64];
    switch (r.Kind()) {
    case KIND_NUMBER:
        snprintf(buf, sizeof buf, "number:%.17g", r.val);
        return buf;
    case KIND_INT32:
        return "int32:" + std::to_string(r.v32);
    case KIND_INT64:
        return "int64:" + std::to_string(r.v64);
    case KIND_STRING:
        return "string:" + Text(r);
    default:
        return "kind " + std::to_string(r.Kind());
    }
}

std::string NumberText(double d) {
    char buf[64];
    snprintf(buf, sizeof buf, "number:%.17g", d);
    return buf;
}

struct ConversionCase {
    const char* name;
    const char* code; // unit "main"
    std::string expected;
};

class ConversionTest : public VMTest, public ::testing::WithParamInterface<ConversionCase> {};

// Under the sanitizer build any undefined conversion or overflow stops the test process.
TEST_P(ConversionTest, GivesTheRuleWithoutUndefinedBehaviour) {
    const ConversionCase& k = GetParam();
    Load(std::string(".code main\n") + k.code);
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << k.name << ": " << errors.Text();
    EXPECT_EQ(Describe(r), k.expected) << k.name << ": " << errors.Text();
    FreeValue(&r);
}

const std::string kInt32Min = NumberText(-2147483648.0);
const std::string kInt64Min = "int64:" + std::to_string(INT64_MIN);

const ConversionCase kConversions[] = {
    // Double to int32: NaN and values outside the range give the lowest int32.
    {"NaNToInt32", "push.d nan\nconv.d.i\nconv.i.v\nret.v", kInt32Min},
    {"InfinityToInt32", "push.d inf\nconv.d.i\nconv.i.v\nret.v", kInt32Min},
    {"HugeToInt32", "push.d 1e300\nconv.d.i\nconv.i.v\nret.v", kInt32Min},
    {"MinusHugeToInt32", "push.d -1e300\nconv.d.i\nconv.i.v\nret.v", kInt32Min},
    {"Int32MaxTruncates", "push.d 2147483647.9\nconv.d.i\nconv.i.v\nret.v", NumberText(2147483647)},
    {"Int32MinTruncates", "push.d -2147483648.9\nconv.d.i\nconv.i.v\nret.v", kInt32Min},
    {"ValueNaNToInt32", "push.d nan\nconv.d.v\nconv.v.i\nconv.i.v\nret.v", kInt32Min},
    // Double to int64: the lowest int64.
    {"NaNToInt64", "push.d nan\nconv.d.l\nconv.l.v\nret.v", kInt64Min},
    {"HugeToInt64", "push.d 1e300\nconv.d.l\nconv.l.v\nret.v", kInt64Min},
    {"MinusInfinityToInt64", "push.d -inf\nconv.d.l\nconv.l.v\nret.v", kInt64Min},
    {"ValueHugeToInt64", "push.d 1e300\nconv.d.v\nconv.v.l\nconv.l.v\nret.v", kInt64Min},
    // A number plus a string: the string read as a number and truncated to int32.
    {"NumberPlusHugeText", "push.d 1\npush.s \"1e300\"\nadd.s.d\nconv.d.v\nret.v", NumberText(-2147483647.0)},
    {"Int32PlusHexText", "push.i 5\npush.s \"0x10\"\nadd.s.i\nconv.i.v\nret.v", NumberText(21)},
    {"Int64PlusText", "push:l 5\npush.s \"7\"\nadd.s.l\nconv.l.v\nret.v", "int64:12"},
    // Integer operators see doubles truncated by the same rule; integer results wrap.
    {"AndOfHuge", "push.d 1e300\npush.d 3\nand.d.d\nconv.d.v\nret.v", NumberText(0)},
    {"ShlOfNaN", "push.d nan\npush.i 1\nshl.i.d\nconv.d.v\nret.v", NumberText(0)},
    {"RemOfHuge", "push.d 1e300\npush.d 7\nrem.d.d\nconv.d.v\nret.v",
     NumberText(static_cast<double>(INT64_MIN / 7))},
    {"NotOfNaN", "push.d nan\nnot.d\nconv.l.v\nret.v", "int64:" + std::to_string(INT64_MAX)},
    {"MulInt64Wraps", "push:l 9223372036854775807\npush:l 2\nmul.l.l\nconv.l.v\nret.v", "int64:-2"},
    {"MulInt64ValuesWraps", "push:l 4611686018427387905\nconv.l.v\npush:l 4\nconv.l.v\nmul.v.v\nret.v",
     "int64:4"},
    {"MulHugeDoubleByInt64", "push.d 1e300\npush:l 3\nmul.l.d\nconv.d.v\nret.v", NumberText(3e300)},
    {"NegLowestInt64", "push:l -9223372036854775808\nneg.l\nconv.l.v\nret.v", kInt64Min},
    {"AddInt64Wraps", "push:l 9223372036854775807\npush:l 1\nadd.l.l\nconv.l.v\nret.v", kInt64Min},
    {"DivLowestByMinusOne", "push:l -9223372036854775808\npush:l -1\ndiv.l.l\nconv.l.v\nret.v", kInt64Min},
};

INSTANTIATE_TEST_SUITE_P(VM, ConversionTest, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The remainder's exact integer path answers as fmod does, bit for bit (the sign of a zero result
// included), for every pair of these operands; the rest go to fmod.
TEST(NumberRemainder, AnswersAsFmod) {
    const double values[] = {0.0,
                             -0.0,
                             1,
                             -1,
                             2,
                             -2,
                             3,
                             -7,
                             13,
                             7.5,
                             -7.5,
                             0.5,
                             1e-10,
                             1e15,
                             -1e15,
                             2e15 + 1,
                             9007199254740991.0,
                             -9007199254740991.0,
                             9007199254740992.0,
                             -9007199254740994.0,
                             1e300,
                             -1e300,
                             INFINITY,
                             -INFINITY,
                             NAN,
                             123456789012.0,
                             -4503599627370497.0};
    for (double a : values)
        for (double b : values) {
            double want = std::fmod(a, b), got = NumberRemainder(a, b);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << a << " % " << b;
                continue;
            }
            EXPECT_EQ(memcmp(&want, &got, sizeof want), 0) << a << " % " << b << ": " << want << " / " << got;
        }
}

// Each growth test moves 16 MB of stack: in linear time that takes a fraction of a second (a few
// times more under the sanitizers or a loaded machine); growing by a fixed step copied gigabytes.
#ifdef NDEBUG
constexpr double kFast = 5.0;
#else
constexpr double kFast = 30.0;
#endif

TEST_F(VMTest, AMillionValuesOnTheStackGrowItInLinearTime) {
    // 2^20 values doubled up through dup, then a long straight run of pushes: the stack grows to 16 MB.
    std::string code = ".code main\npush.i 1\nconv.i.v\n";
    for (int n = 1; n < 32768; n *= 2)
        code += "dup.v " + std::to_string(n - 1) + "\n";
    for (int i = 0; i < 31; ++i)
        code += "dup.v 32767\n";
    for (int i = 0; i < 100000; ++i)
        code += "push.i 1\n";
    code += "exit\n";
    auto start = std::chrono::steady_clock::now();
    Load(code);
    uint64_t growths = g_VMStackGrowths;
    RValue r = Run("main");
    EXPECT_LT(Seconds(start), kFast);
    EXPECT_LE(g_VMStackGrowths - growths, 12u); // each growth at least doubles the block
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    FreeValue(&r);
}

// An array filled upward one store at a time: growth leaves spare room, so 200,000 stores copy the
// items a few dozen times (exact growth copied them 200,000 times: minutes). The length the script sees
// is the stored count; pops keep the block, and a store past the end after pops reads zeros between.
TEST_F(VMTest, AnArrayFilledUpwardGrowsInLinearTime) {
    Load(".code main args=1\npush.i 0\nconv.i.v\npop.v.v local.i\nb test\n"
         "fill: push.l i\npush.l i\nconv.v.i\npop.v.v local.a[]\n"
         "push.l i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
         "test: push.l i\npush.v arg.0\nset.v.v lt\nbt fill\npush.l a\nret.v\n");
    auto start = std::chrono::steady_clock::now();
    RValue a = Run("main", {Num(200000)});
    EXPECT_LT(Seconds(start), kFast);
    ASSERT_EQ(a.Kind(), KIND_ARRAY);
    RValueArray* r = a.pArray;
    EXPECT_EQ(r->length, 200000);
    EXPECT_GE(r->capacity, r->length);
    EXPECT_EQ(r->pItems[199999].val, 199999.0);
    RValue* items = r->pItems;
    RValueArray_Resize(r, 199000); // as array_pop and array_delete shrink
    EXPECT_EQ(r->pItems, items);
    EXPECT_EQ(r->length, 199000);
    RValue seven = Num(7);
    SetArrayElementInPlace(&a, &seven, nullptr, 199500);
    r = a.pArray;
    EXPECT_EQ(r->length, 199501);
    EXPECT_EQ(r->pItems[199000].Kind(), KIND_NUMBER);
    EXPECT_EQ(r->pItems[199000].val, 0.0);
    EXPECT_EQ(r->pItems[199500].val, 7.0);
    RValueArray_Resize(r, 10); // most of the block unused: it is given back
    EXPECT_EQ(r->capacity, 10);
    EXPECT_EQ(r->pItems[9].val, 9.0);
    FreeValue(&a);
}

TEST_F(VMTest, DeepRecursionWithArguments) {
    // down(n, a, b) recurses 99000 deep with ten argument slots (16 MB of stack), adding a + b on the
    // way back.
    Load(R"(
.code down args=10
    push.v arg.0
    push.i 0
    set.i.v le
    bf more
    push.i 0
    conv.i.v
    ret.v
more: push.v arg.2
    push.v arg.1
    push.v arg.0
    push.i 1
    sub.i.v
    call down 3
    push.v arg.1
    add.v.v
    push.v arg.2
    add.v.v
    ret.v
)");
    auto start = std::chrono::steady_clock::now();
    uint64_t growths = g_VMStackGrowths;
    RValue r = Run("down", {Num(99000), Num(1), Num(2)});
    EXPECT_LT(Seconds(start), kFast);
    EXPECT_LE(g_VMStackGrowths - growths, 12u);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(r.val, 297000);
}

// Each call of rec holds K integers (36 KB, more than a fresh stack block) while it recurses: a frame
// gets room for its deepest stack when it is entered, so the records between run unchecked and the
// stack grows at the calls.
TEST_F(VMTest, FramesDeeperThanTheFreeBlockGrowTheStackWhenEntered) {
    constexpr int K = 9000;
    std::string code = ".code rec args=1\n";
    for (int i = 0; i < K; ++i)
        code += "push.i 1\n";
    code += "push.v arg.0\npush.i 0\nset.i.v le\nbt done\n"
            "push.v arg.0\npush.i 1\nsub.i.v\ncall rec 1\npopz.v\ndone:\n";
    for (int i = 1; i < K; ++i)
        code += "add.i.i\n";
    code += "conv.i.v\nret.v\n";
    Load(code);
    uint64_t growths = g_VMStackGrowths;
    RValue r = Run("rec", {Num(40)});
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(r.val, K);
    // The deepest record: the K integers, the argument and the 0 it is compared with.
    EXPECT_EQ(Unit("rec")->m_code->predecoded->maxDepth, 4 * K + 20);
    EXPECT_GE(g_VMStackGrowths - growths, 2u);  // 40 frames of 36 KB outgrow the first blocks
    EXPECT_LE(g_VMStackGrowths - growths, 12u); // and each growth at least doubles the block
}

// A call of ten thousand arguments (a long choose, max or join written out): a builtin, a script and
// a function value each take them all (min finds the last, 1; a script reads its first two hundred and
// fifty-six in order).
TEST_F(VMTest, CallsOfTenThousandArgumentsTakeThemAll) {
    if (BuiltinIndex("min") < 0) RegisterMathFunctions();
    std::string pushes; // arguments 10000 down to 1: argument 0 is pushed last
    for (int i = 1; i <= 10000; ++i)
        pushes += "push.i " + std::to_string(i) + "\nconv.i.v\n";
    // Argument 0 times 10 plus argument 255.
    Load(".code ends\npush.v arg.0\npush.i 10\nmul.i.v\npush.v arg.255\nadd.v.v\nret.v\n"
         ".code builtin\n" +
         pushes + "call min 10000\nret.v\n" + ".code script\n" + pushes + "call ends 10000\nret.v\n" +
         ".code value\n" + pushes + "push.i -1\nconv.i.v\npushref ends\ncall.v 10000\nret.v\n");
    for (auto [unit, want] :
         {std::pair<const char*, double>{"builtin", 1}, {"script", 109745}, {"value", 109745}}) {
        RValue r = Run(unit);
        EXPECT_EQ(g_ExitCount, 0) << unit << ": " << errors.Text();
        EXPECT_EQ(r.Kind() == KIND_INT32 ? r.v32 : r.val, want) << unit << ": " << errors.Text();
        FreeValue(&r);
    }
}

TEST_F(VMTest, RecursionWithoutEndIsTheStackOverflow) {
    Load(".code rec flags=4\ncall rec 0\npopz.v\nexit\n");
    bool headless = g_RunnerOptions.headless;
    g_RunnerOptions.headless = true; // the report is a script error then, not a dialog
    Run("rec");
    g_RunnerOptions.headless = headless;
    EXPECT_EQ(g_ExitCount, 1);
    EXPECT_EQ(g_LastExitCode, 1);
    EXPECT_TRUE(errors.Has("Stack overflow detected - rec")) << errors.Text();
}

// Requests that no block can meet: refused at once, with the memory manager's report, and nothing
// is written outside what exists.
class SizeLimitTest : public VMTest {
  protected:
    std::vector<std::string> reports;
    MemErrorReporter saved = nullptr;
    static SizeLimitTest* s_current;
    void SetUp() override {
        VMTest::SetUp();
        s_current = this;
        saved = MemSetErrorReporter([](const char* text) { s_current->reports.push_back(text); });
    }
    void TearDown() override {
        MemSetErrorReporter(saved);
        VMTest::TearDown();
    }
    bool Reported(uint64_t bytes) const {
        std::string text =
            "Memory allocation failed: Attempting to allocate " + std::to_string(bytes) + " bytes\n";
        for (const std::string& r : reports)
            if (r == text) return true;
        return false;
    }
};
SizeLimitTest* SizeLimitTest::s_current = nullptr;

constexpr uint64_t kLastIndexBytes = 16ull * 2147483648ull; // 2^31 elements

TEST_F(SizeLimitTest, StoreAtTheLastIndex) {
    // Bytecode: a[2147483647] = 1 on a local array.
    Load(".code main\npush.i 1\nconv.i.v\npush.i 0\npop.v.v local.a[]\n"
         "push.i 1\nconv.i.v\npush:i 2147483647\npop.v.v local.a[]\npush.l a\nret.v\n");
    auto start = std::chrono::steady_clock::now();
    RValue a = Run("main");
    ASSERT_EQ(a.Kind(), KIND_ARRAY);
    EXPECT_EQ(a.pArray->length, 1);
    EXPECT_TRUE(Reported(kLastIndexBytes));
    // The store routines of builtins and of compiled code.
    reports.clear();
    RValue one = Num(1);
    SetArrayElementInPlace(&a, &one, nullptr, INT32_MAX);
    EXPECT_TRUE(Reported(kLastIndexBytes));
    reports.clear();
    EXPECT_EQ(ArrayElementRefForWrite(&a, INT32_MAX), nullptr);
    EXPECT_TRUE(Reported(kLastIndexBytes));
    EXPECT_EQ(a.pArray->length, 1);
    EXPECT_LT(Seconds(start), kFast);
    FreeValue(&a);
    // Through a chain: g[0][2147483647] = 1, the row an array of one element.
    reports.clear();
    Load(".code main\npush.i 1\nconv.i.v\npush.i 0\npop.v.v local.r[]\npush.l r\npush.i 0\npop.v.v "
         "local.g[]\npush.i 1\nconv.i.v\npush.l g\npush.i 0\npushac\npush:i 2147483647\npopaf\npush.l "
         "g\nret.v\n");
    RValue g = Run("main");
    ASSERT_EQ(g.Kind(), KIND_ARRAY);
    ASSERT_EQ(g.pArray->pItems[0].Kind(), KIND_ARRAY);
    EXPECT_EQ(g.pArray->pItems[0].pArray->length, 1);
    EXPECT_TRUE(Reported(kLastIndexBytes));
    FreeValue(&g);
}

TEST_F(SizeLimitTest, StringsLongerThanAStringHolds) {
    auto start = std::chrono::steady_clock::now();
    // "ab" repeated 2^31 - 1 times by the interpreter's multiply and by the value operator.
    Load(".code main\npush:i 2147483647\npush.s \"ab\"\nmul.s.i\nconv.s.v\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "");
    EXPECT_TRUE(Reported(4294967295ull)) << reports.size();
    FreeValue(&r);
    reports.clear();
    RValue count = Num(2147483647);
    RValue ab = Undef();
    NewStringValue(&ab, "ab");
    ValueMulAssign(count, ab);
    EXPECT_EQ(Text(count), "");
    EXPECT_TRUE(Reported(4294967295ull));
    FreeValue(&count);
    FreeValue(&ab);
    // A concatenation past 2^31 bytes is refused before anything is copied.
    reports.clear();
    EXPECT_FALSE(StringLengthFits(MaxStringLength + 1));
    EXPECT_TRUE(Reported(MaxStringLength + 2));
    EXPECT_LT(Seconds(start), kFast);
}

TEST_F(SizeLimitTest, ArraysLargerThanTheMemory) {
    // The machine's memory is the limit; a process may set a lower one (here 64 MB, as a fuzzer does).
    MemSetRequestLimit(64u << 20);
    auto start = std::chrono::steady_clock::now();
    RValue a = Undef();
    a.kind = KIND_ARRAY;
    a.pArray = NewArrayRecord();
    RValueArray_Resize(a.pArray, 8u << 20); // 128 MB of values
    EXPECT_EQ(a.pArray->length, 0);
    EXPECT_TRUE(Reported(16ull << 23));
    EXPECT_FALSE(ArrayGrow(a.pArray, INT32_MAX));
    EXPECT_TRUE(Reported(kLastIndexBytes - 16));
    EXPECT_TRUE(ArrayGrow(a.pArray, 1000)); // what fits still does
    EXPECT_EQ(a.pArray->length, 1000);
    MemSetRequestLimit(0);
    EXPECT_LT(Seconds(start), kFast);
    FreeValue(&a);
}

} // namespace vm_limits_test
