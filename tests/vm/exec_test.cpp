// The interpreter's core: operators and conversions, locals, globals, branches, calls with argument
// padding and write-back, with-loops over structs, and try/catch.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Reflection.h"
#include "Files/Function/Function_String.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "multiplayer/Rollback_Managed.h"
#include "Kilnworks.h"
#include "vm/vm_fixture.h"
#include "vm/vm_programs.h"

namespace vm_exec_test {
// Which NaN an operator on two NaNs hands back follows the operands' order in the machine code, and a
// compiler may swap the operands of a commutative operator: two NaN numbers are the same result. Every
// other result, -0 among them, is compared bit for bit.
static bool SameResultBits(const RValue& a, const RValue& b) {
    if (a.kind == KIND_NUMBER && b.kind == KIND_NUMBER && std::isnan(a.val) && std::isnan(b.val)) return true;
    return a.v64 == b.v64;
}
// The fused record's result a against the records' b, for operands x and y.
static void ExpectSameResult(const RValue& a, const RValue& b, const std::string& what, const RValue& x,
                             const RValue& y) {
    EXPECT_EQ(a.kind, b.kind) << what << " " << x.val << " kind " << x.kind << ", " << y.val;
    EXPECT_TRUE(SameResultBits(a, b)) << what << " " << x.val << " kind " << x.kind << ", " << y.val << ": "
                                      << a.val << " against " << b.val;
}
// Operands of the kinds the fused records leave to the general path: a boolean true and an int64 5.
static RValue BoolTrue() {
    RValue v = Undef();
    v.kind = KIND_BOOL;
    v.val = 1;
    return v;
}
static RValue Str(const char* text) {
    RValue v = Undef();
    NewStringValue(&v, text);
    return v;
}
static RValue Int64Five() {
    RValue v = Undef();
    v.kind = KIND_INT64;
    v.v64 = 5;
    return v;
}
// A room reference (what `room` reads): it compares by its index.
static RValue RoomRefTwo() {
    RValue v = Undef();
    v.kind = KIND_REF;
    v.v64 = static_cast<int64_t>((uint64_t{0x1000003} << 32) | 2u);
    return v;
}

struct ResultCase {
    const char* name;
    const char* code; // the body of unit "main"; its value on top is the result
    double number;    // expected number (NAN: expect the text)
    const char* text;
};

class ResultTest : public VMTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultTest, ComputesTheValueOnTop) {
    const ResultCase& c = GetParam();
    Load(std::string(".code main\n") + c.code);
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    if (c.text) {
        ASSERT_EQ(r.Kind(), KIND_STRING) << c.name;
        EXPECT_EQ(Text(r), c.text);
    } else {
        ASSERT_TRUE(r.Kind() == KIND_NUMBER || r.Kind() == KIND_INT32 || r.Kind() == KIND_INT64 ||
                    r.Kind() == KIND_BOOL)
            << c.name << " kind " << r.Kind();
        double d = r.Kind() == KIND_INT32 ? r.v32 : r.Kind() == KIND_INT64 ? (double)r.v64 : r.val;
        EXPECT_DOUBLE_EQ(d, c.number) << c.name;
    }
    FreeValue(&r);
}

const ResultCase kResults[] = {
    {"IntAddAsValue", "push.i 7\nconv.i.v\npush.i -3\nadd.i.v\nret.v", 4, nullptr},
    {"TypedIntAdd", "push.i 7\npush.i -3\nadd.i.i\nconv.i.v\nret.v", 4, nullptr},
    {"PushIAllOnesIsMinusOne", "push.i 0xFFFF\nconv.i.v\nret.v", -1, nullptr},
    {"DoubleSub", "push.d 10.5\npush.d 0.25\nsub.d.d\nconv.d.v\nret.v", 10.25, nullptr},
    {"IntDivTruncates", "push.i -7\npush.i 2\ndiv.i.i\nconv.i.v\nret.v", -3, nullptr},
    {"RemTruncatesOperands", "push.d 7.9\npush.d 2.2\nrem.d.d\nconv.d.v\nret.v", 3, nullptr},
    {"ModKeepsLeftSign", "push.i -7\npush.i 3\nmod.i.i\nconv.i.v\nret.v", -1, nullptr},
    {"ShiftLeft32", "push.i 1\npush.i 33\nshl.i.i\nconv.i.v\nret.v", 2, nullptr},
    {"ShiftRightArithmetic", "push.i -8\npush.i 1\nshr.i.i\nconv.i.v\nret.v", -4, nullptr},
    {"NegVariable", "push.d 2.5\nconv.d.v\nneg.v\nret.v", -2.5, nullptr},
    {"NotBool", "push:b 0\nnot.b\nconv.b.v\nret.v", 1, nullptr},
    {"StringConcat", "push.s \"ab\"\npush.s \"cd\"\nadd.s.s\nconv.s.v\nret.v", NAN, "abcd"},
    {"DoublePlusString", "push.d 1.5\npush.s \"2.9\"\nadd.s.d\nconv.d.v\nret.v", 3.5, nullptr},
    // A join's result held by the stack alone grows in place; a string a local or a copy still holds
    // keeps its text.
    {"JoinKeepsLocalsText",
     "push.s \"ab\"\nconv.s.v\npop.v.v local.s\npush.l s\npush.s \"c\"\nconv.s.v\nadd.v.v\npush.s \"d\"\n"
     "conv.s.v\nadd.v.v\npop.v.v local.t\npush.l s\npush.s \"|\"\nconv.s.v\nadd.v.v\npush.l "
     "t\nadd.v.v\nret.v",
     NAN, "ab|abcd"},
    {"JoinKeepsDuplicatesText",
     "push.s \"a\"\nconv.s.v\npush.s \"b\"\nconv.s.v\nadd.v.v\ndup.v 0\npush.s \"c\"\nconv.s.v\nadd.v.v\n"
     "add.v.v\nret.v",
     NAN, "ababc"},
    // A constant's record is shared by every push of it: a join onto it never grows it in place.
    {"JoinOntoAConstantLeavesTheConstant",
     "push.s \"ab\"\nconv.s.v\npush.s \"c\"\nconv.s.v\nadd.v.v\npopz.v\n"
     "push.s \"ab\"\nconv.s.v\npush.s \"c\"\nconv.s.v\nadd.v.v\nret.v",
     NAN, "abc"},
    // Joins growing in place past the room a short text has in its record: "0123456789abc" + "de" fills
    // it, "f" moves the text out, the long tail grows it again; the local still reads its own text.
    {"JoinGrowsPastTheShortTextRoom",
     "push.s \"0123456789abc\"\nconv.s.v\npop.v.v local.s\npush.l s\npush.s \"de\"\nconv.s.v\nadd.v.v\n"
     "push.s \"f\"\nconv.s.v\nadd.v.v\npush.s "
     "\"ghijklmnopqrstuvwxyzghijklmnopqrstuvwxyzghijklmnopqrstuvwxyzghijklmnopqrstuvwxyzghijklmnopqrstuvwxyz"
     "ghijklmnopqrstuvwxyz\"\nconv.s.v\nadd.v.v\npop.v.v local.t\npush.l s\npush.s \"|\"\nconv.s.v\nadd.v.v\n"
     "push.l t\nadd.v.v\nret.v",
     NAN,
     "0123456789abc|0123456789abcdefghijklmnopqrstuvwxyzghijklmnopqrstuvwxyzghijklmnopqrstuvwxyzghijklmnopqrs"
     "tuvwxyzghijklmnopqrstuvwxyzghijklmnopqrstuvwxyz"},
    {"StringRepeat", "push.i 3\npush.s \"ab\"\nmul.s.i\nconv.s.v\nret.v", NAN, "ababab"},
    {"ValueAddNumberString", "push.i 1\nconv.i.v\npush.s \"2\"\nconv.s.v\nadd.v.v 1\nret.v", NAN, "12"},
    {"ConvTrueToString", "push:b 1\nconv.b.s\nconv.s.v\nret.v", NAN, "true"},
    {"ConvIntToString", "push.i 42\nconv.i.s\nconv.s.v\nret.v", NAN, "42"},
    {"EpsilonEqual", "push.d 0.3\npush.d 0.30000001\nset.d.d eq\nconv.b.v\nret.v", 1, nullptr},
    {"NotEqualBeyondEpsilon", "push.d 1\npush.d 1.00002\nset.d.d eq\nconv.b.v\nret.v", 0, nullptr},
    // An instance id, room or asset reference compares by its index, with numbers and references.
    {"ReferenceEqualsItsIndex", "pushref 3 2\npush.i 2\nset.i.v eq\nconv.b.v\nret.v", 1, nullptr},
    {"ReferencesCompareByIndex", "pushref 3 2\npushref 3 5\nset.v.v lt\nconv.b.v\nret.v", 1, nullptr},
    {"StringsCompareByText", "push.s \"abc\"\npush.s \"abd\"\nset.s.s lt\nconv.b.v\nret.v", 1, nullptr},
    {"DupSwap",
     "push.i 3\nconv.i.v\npush.i 2\nconv.i.v\npush.i 1\nconv.i.v\ndup.v swap 1 2\n"
     "popz.v\npopz.v\nret.v",
     1, nullptr},
    // A swap of no items, or of items over none, leaves the stack as it was.
    {"DupSwapOfNothing",
     "push.i 7\nconv.i.v\npush.i 2\nconv.i.v\ndup.v swap 0 1\ndup.v swap 1 0\npopz.v\nret.v", 7, nullptr},
    {"DupCopiesTop", "push.i 5\nconv.i.v\ndup.v 0\nadd.v.v\nret.v", 10, nullptr},
    {"LocalsLoop",
     "push.i 0\nconv.i.v\npop.v.v local.s\npush.i 0\nconv.i.v\npop.v.v local.i\n"
     "top: push.l s\npush.l i\nadd.v.v\npop.v.v local.s\n"
     "push.l i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
     "push.l i\npush.i 100\nset.i.v lt\nbt top\npush.l s\nret.v",
     4950, nullptr},
    // The same loop with a 64-bit counter: the fused step-and-test falls back to the full operators.
    {"LocalsLoopInt64Counter",
     "push:l 0\nconv.l.v\npop.v.v local.s\npush:l 0\nconv.l.v\npop.v.v local.i\n"
     "top: push.l s\npush.l i\nadd.v.v\npop.v.v local.s\n"
     "push.l i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
     "push.l i\npush.i 100\nset.i.v lt\nbt top\npush.l s\nret.v",
     4950, nullptr},
    // A returned string argument keeps its own reference once the callee's arguments are released.
    {"ReturnStringArgument",
     "push.s \"xy\"\nconv.s.v\ncall id 1\npush.s \"z\"\nconv.s.v\nadd.v.v\nret.v\n"
     ".code id args=1\npush.v arg.0\nret.v",
     NAN, "xyz"},
    {"ValueToIntTruncates", "push.d -2.7\nconv.d.v\nconv.v.i\nconv.i.v\nret.v", -2, nullptr},
    // A conversion in the number mode (bit 9) converts by the language's rules and keeps a value, whatever
    // type the record names: the integer conversion's inline form must not take it.
    {"ConvInNumberModeKeepsAValue", "push.d -2.7\nconv.d.v\nconv.v.i 2\nret.v", -2.7, nullptr},
    {"GlobalRoundTrip",
     "push.d 2.5\nconv.d.v\npop.v.v global.g1\npush.v global.g1\npush.g g1\nmul.v.v\nret.v", 6.25, nullptr},
    {"BranchFalseSkips", "push:b 0\nbf skip\npush.i 1\nconv.i.v\nret.v\nskip: push.i 2\nconv.i.v\nret.v", 2,
     nullptr},
    {"BuiltinCall", "push.d -4\nconv.d.v\ncall vm_abs 1\nret.v", 4, nullptr},
    {"IsNullish", "call vm_undefined 0\nisnullish\nconv.b.v\nret.v", 1, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Core, ResultTest, ::testing::ValuesIn(kResults),
                         [](const auto& info) { return std::string(info.param.name); });

// Strings joined and measured in a loop, as game code builds keys: a local's shared record on the left
// (a new record), a join just made on the left (grown in place), a local rewritten with the next
// join and measured by a builtin. ASCII, multi-byte, empty and long texts: the lengths are the
// characters, the last join reads whole, and the caller's records come back with the counts they had.
TEST_F(VMTest, StringJoinsInALoopKeepTextsLengthsAndCounts) {
    if (BuiltinIndex("string_length") < 0) RegisterMathFunctions();
    Load(R"(.code words args=3
    push.v arg.0
    pop.v.v local.k
    push.v arg.1
    pop.v.v local.v
    push.i 0
    conv.i.v
    pop.v.v local.n
    push.i 0
    conv.i.v
    pop.v.v local.i
    b test
top:
    push.l k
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
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
test: push.l i
    push.v arg.2
    set.v.v lt
    bt top
    push.l t
    pop.v.v global.last
    push.l n
    ret.v
)");
    auto chars = [](const std::string& t) {
        double n = 0;
        for (unsigned char b : t)
            n += (b & 0xC0) != 0x80;
        return n;
    };
    const std::string texts[] = {"",
                                 "width",
                                 "320px",
                                 "h\xC3\xA9llo",
                                 "\xF0\x9F\x98\x80\xE2\x82\xAC",
                                 std::string(60, 'y'),
                                 std::string(200, 'z') + "\xC3\xA9"};
    for (const std::string& k : texts) {
        for (const std::string& v : texts) {
            RValue key = Undef(), value = Undef(), a0, a1;
            NewStringValue(&key, k.c_str());
            NewStringValue(&value, v.c_str());
            CopyValue(&a0, &key);
            CopyValue(&a1, &value);
            RValue r = Run("words", {a0, a1, Num(4)});
            EXPECT_EQ(g_ExitCount, 0) << errors.Text();
            ASSERT_EQ(r.Kind(), (uint32_t)KIND_NUMBER);
            EXPECT_EQ(r.val, 4 * (chars(k) + 1 + chars(v))) << k << "=" << v;
            RValue last = Undef();
            GetGlobalVariable(Variable_FindOrAdd("last"), WholeValueIndex, &last, false, false);
            EXPECT_EQ(Text(last), k + "=" + v);
            FreeValue(&last);
            EXPECT_EQ(key.pString->refcount, 1);
            EXPECT_EQ(value.pString->refcount, 1);
            EXPECT_EQ(Text(key), k);
            EXPECT_EQ(Text(value), v);
            FreeValue(&key);
            FreeValue(&value);
        }
    }
}

int g_MeasureRoutineRuns = 0;
void CountedStringLength(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
    ++g_MeasureRoutineRuns;
    F_StringLength(r, self, other, argc, args);
}

// Builtins that only measure a string (string_length, string_byte_length) answer from their value
// kernel when bytecode calls them. Arguments of every kind: strings (ASCII, multi-byte, empty, long,
// constant, without text or record), numbers (NaN, -0), undefined, a boolean, 32- and 64-bit integers,
// an array. Each call must give the routine's own result bits and messages, and leave the argument's
// record with the count it had; the kernel must take exactly the strings, the routine runs for the
// rest, while a profiler counts builtin calls, and once the builtin is replaced.
TEST_F(VMTest, MeasuringBuiltinsAnswerAsTheirRoutines) {
    if (BuiltinIndex("string_length") < 0) RegisterMathFunctions();
    Load(R"(.code chars args=1
    push.v arg.0
    call string_length 1
    ret.v
.code bytes args=1
    push.v arg.0
    call string_byte_length 1
    ret.v
)");
    auto str = [](const std::string& t) {
        RValue v = Undef();
        NewStringValue(&v, t.c_str());
        return v;
    };
    auto kind = [](uint32_t k, int64_t payload) {
        RValue v = Undef();
        v.kind = k;
        v.v64 = payload;
        return v;
    };
    static const char kConstant[] = "constant \xE2\x82\xAC";
    RValue constant = Undef(), noText = Undef(), array = Undef();
    MakeConstStringValue(&constant, kConstant);
    NewStringValue(&noText, nullptr);
    array.kind = KIND_ARRAY;
    array.pArray = NewArrayRecord();
    // A short text in a block that held a multi-byte one: the old bytes lie past its terminator.
    auto reused = [&](const std::string& before, const std::string& t) {
        RValue old = str(before);
        FreeValue(&old);
        return str(t);
    };
    const RValue args[] = {str(""),
                           str("width=320px"),
                           str("h\xC3\xA9llo \xF0\x9F\x98\x80"),
                           str(std::string(200, 'z') + "\xC3\xA9"),
                           str(std::string(16, 'a')),
                           str(std::string(17, 'b')),
                           str(std::string(14, 'c') + "\xC3\xA9"),
                           str(std::string(15, 'd') + "\xC3\xA9"),
                           str("\xC3\xA9" + std::string(14, 'e')),
                           reused("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "abc"),
                           constant,
                           noText,
                           kind(KIND_STRING, 0),
                           Num(12.5),
                           Num(NAN),
                           Num(-0.0),
                           Undef(),
                           kind(KIND_BOOL, 0),
                           kind(KIND_INT32, -7),
                           kind(KIND_INT64, int64_t{1} << 40),
                           array};
    struct Builtin {
        const char* unit;
        const char* name;
        TRoutine routine;
        ValueKernel kernel;
    } builtins[] = {{"chars", "string_length", F_StringLength, K_StringLength},
                    {"bytes", "string_byte_length", F_StringByteLength, K_StringByteLength}};
    for (const Builtin& b : builtins) {
        const int32_t index = BuiltinIndex(b.name);
        ASSERT_GE(index, 0);
        ASSERT_EQ(g_BuiltinFunctions[index].value, b.kernel) << b.name;
        for (int profiled = 0; profiled < 2; ++profiled) {
            if (profiled) {
                CProfiler::Init("", 0);
                CProfiler::SetEnabled(true);
                CProfiler::BeginFrame();
                ASSERT_TRUE(ProfilerActive);
            }
            for (const RValue& a : args) {
                const int32_t count = a.Kind() == KIND_STRING && a.pString ? a.pString->refcount : 0;
                RValue held, given;
                CopyValue(&held, &a);
                CopyValue(&given, &a);
                const size_t before = errors.Text().size();
                RValue want = Undef();
                b.routine(want, nullptr, nullptr, 1, &held);
                const std::string wantErrors = errors.Text().substr(before);
                const RValue got = Run(b.unit, {given});
                const std::string what = std::string(b.name) + " of kind " + std::to_string(a.Kind()) + " '" +
                                         Text(a) + "'" + (profiled ? " profiled" : "");
                EXPECT_EQ(errors.Text().substr(before + wantErrors.size()), wantErrors) << what;
                EXPECT_EQ(got.kind, want.kind) << what;
                EXPECT_EQ(got.v64, want.v64) << what;
                EXPECT_EQ(got.flags, want.flags) << what;
                // Both ways read the record's length: the characters counted one by one as well.
                if (a.Kind() == KIND_STRING && a.pString && a.pString->text) {
                    double chars = 0;
                    for (const char* p = a.pString->text; *p; ++p)
                        chars += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
                    EXPECT_EQ(got.val, b.kernel == K_StringLength ? chars : strlen(a.pString->text)) << what;
                }
                if (count) {
                    EXPECT_EQ(held.pString->refcount, count + 1) << what;
                }
                FreeValue(&held);
                FreeValue(&want);
            }
            if (profiled) {
                CProfiler::EndFrame();
                int32_t n = 0;
                const ProfileNode* nodes = CProfiler::Nodes(&n);
                uint64_t calls = 0;
                for (int32_t i = 0; i < n; ++i)
                    if ((nodes[i].key & 0x0FFFFFFFu) == static_cast<uint32_t>(index) &&
                        (nodes[i].key >> 28) == PROFILE_BUILTIN)
                        calls += nodes[i].calls;
                CProfiler::Shutdown();
                EXPECT_EQ(calls, std::size(args)) << b.name << ": every profiled call counted";
            }
        }
    }
    // The kernel takes the strings with text (the routine runs for everything else); a replaced
    // builtin loses it and runs its routine for every argument.
    const int32_t index = BuiltinIndex("string_length");
    ReplaceBuiltinFunction("string_length", CountedStringLength);
    EXPECT_EQ(g_BuiltinFunctions[index].value, nullptr);
    for (int kept = 1; kept >= 0; --kept) {
        g_BuiltinFunctions[index].value = kept ? K_StringLength : nullptr;
        BuiltinCallsChanged(); // as every change of the table's kernels counts (callers keep them)
        g_MeasureRoutineRuns = 0;
        int runs = 0;
        for (const RValue& a : args) {
            RValue given;
            CopyValue(&given, &a);
            RValue got = Run("chars", {given});
            FreeValue(&got);
            runs += !kept || a.Kind() != KIND_STRING || !a.pString || !a.pString->text;
        }
        EXPECT_EQ(g_MeasureRoutineRuns, runs) << kept;
    }
    ReplaceBuiltinFunction("string_length", F_StringLength);
    SetBuiltinValueKernel(F_StringLength, K_StringLength);
    for (const RValue& a : args) {
        RValue v = a;
        FreeValue(&v);
    }
}

// A literal's conversion to a value runs with the literal's push; the same conversion reached by a
// branch (from another literal) runs on its own. Either way the value holds the literal, and the shared
// constant record survives every result's release.
TEST_F(VMTest, LiteralConversionsKeepTheirTextWhicheverWayReached) {
    Load(R"(.code lit args=1
    push.v arg.0
    conv.v.b
    bt jumped
    push.s "straight"
here: conv.s.v
    push.s "!"
    conv.s.v
    add.v.v
    ret.v
jumped:
    push.s "by a branch"
    b here
)");
    for (int round = 0; round < 3; ++round) {
        for (bool jump : {false, true}) {
            RValue r = Run("lit", {Num(jump ? 1 : 0)});
            EXPECT_EQ(g_ExitCount, 0) << errors.Text();
            ASSERT_EQ(r.Kind(), (uint32_t)KIND_STRING);
            EXPECT_EQ(Text(r), jump ? "by a branch!" : "straight!");
            FreeValue(&r);
        }
    }
}

TEST_F(VMTest, ScriptCallsPadArgumentsAndReturn) {
    // three(a, b, c) answers how many of its arguments are undefined; main calls it with one.
    Load(R"(
.code three args=3
    push.i 0
    conv.i.v
    pop.v.v local.n
    push.v arg.1
    call vm_is_undefined 1
    conv.v.b
    bf b2
    push.l n
    push.i 1
    add.i.v
    pop.v.v local.n
b2: push.v arg.2
    call vm_is_undefined 1
    conv.v.b
    bf done
    push.l n
    push.i 1
    add.i.v
    pop.v.v local.n
done: push.l n
    ret.v
.code main
    push.i 9
    conv.i.v
    call three 1
    ret.v
)");
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(r.val, 2);
}

TEST_F(VMTest, RecursionAcrossFramesAndStackGrowth) {
    Load(std::string(vm_programs::kFib) + R"(
.code deep args=1 flags=4
    push.v arg.0
    push.i 0
    set.i.v le
    bf more
    push.i 0
    conv.i.v
    ret.v
more: push.v arg.0
    push.i 1
    sub.i.v
    call deep 1
    push.i 1
    add.i.v
    ret.v
)");
    RValue r = Run("fib", {Num(15)});
    EXPECT_EQ(r.val, 610);
    // Deep enough to grow the 32 KB stack block several times.
    RValue d = Run("deep", {Num(3000)});
    EXPECT_EQ(d.val, 3000);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
}

// Locals objects are reused from call to call: each level of a recursion keeps its own local across
// the inner call, and a later call finds none of the values an earlier one left (reading its local
// before any store is the unset-variable error, not a stale number).
TEST_F(VMTest, EachCallHasLocalsOfItsOwn) {
    Load(R"(
.code sumdown args=1
    push.v arg.0
    pop.v.v local.t
    push.v arg.0
    push.i 0
    set.i.v le
    bf more
    push.i 0
    conv.i.v
    ret.v
more: push.v arg.0
    push.i 1
    sub.i.v
    call sumdown 1
    push.l t
    add.v.v
    ret.v
.code probe args=0
    push.l t
    ret.v
)");
    RValue r = Run("sumdown", {Num(50)});
    EXPECT_EQ(r.val, 1275);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    RValue p = Run("probe");
    EXPECT_EQ(g_ExitCount, 1);
    EXPECT_TRUE(errors.Has("not set before reading it.")) << errors.Text();
    FreeValue(&p);
}

// A call's locals object comes back for the next call with every slot unset, whatever the last call
// left there (a string, a number) and however many locals either has: a read before a write is the
// error in each slot, a written one reads back.
TEST_F(VMTest, ReusedLocalsStartUnset) {
    Load(R"(
.code fill args=0
    push.s "held"
    conv.s.v
    pop.v.v local.a
    push.i 7
    conv.i.v
    pop.v.v local.b
    push.i 8
    conv.i.v
    pop.v.v local.c
    push.i 1
    conv.i.v
    ret.v
.code probe args=1
    push.v arg.0
    pop.v.v local.z
    push.l z
    push.l c
    add.v.v
    ret.v
.code probetwo args=0
    push.i 2
    conv.i.v
    pop.v.v local.x
    push.i 3
    conv.i.v
    pop.v.v local.y
    push.l x
    push.l b
    add.v.v
    ret.v
.code main args=0
    call fill 0
    popz.v
    push.i 5
    conv.i.v
    call probe 1
    ret.v
.code maintwo args=0
    call fill 0
    popz.v
    call probetwo 0
    ret.v
.code mainok args=0
    call fill 0
    call fill 0
    add.v.v
    ret.v
)");
    RValue ok = Run("mainok");
    EXPECT_EQ(ok.val, 2);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    for (const char* unit : {"main", "maintwo"}) {
        g_ExitCount = 0;
        ErrorCapture shown; // each run's own report
        RValue r = Run(unit);
        EXPECT_EQ(g_ExitCount, 1) << unit;
        EXPECT_TRUE(shown.Has(std::string(unit) == "main" ? "local variable c(" : "local variable b("))
            << unit << ": " << shown.Text();
        FreeValue(&r);
    }
}

TEST_F(VMTest, ArgumentAssignmentsReachTheNativeCaller) {
    Load(".code main args=2\npush.d 8\nconv.d.v\npop.v.v arg.1\nexit\n");
    RValue args[2] = {Num(1), Num(2)};
    RValue result = Undef();
    VM_ExecCode(Unit("main"), nullptr, nullptr, &result, nullptr, 2, args);
    EXPECT_EQ(args[0].val, 1);
    EXPECT_EQ(args[1].val, 8);
}

// A script of compiled code called from bytecode gets every argument, a few or more than its call
// keeps at hand, and its result lands where the call's arguments were.
TEST_F(VMTest, BytecodeCallsACompiledScriptWithAnyCount) {
    PFUNC_KWLScript sum = [](CInstance* self, CInstance* other, RValue& result, int argc,
                             RValue** argv) -> RValue& {
        KWL_SCRIPT_BEGIN("kwl_Script_native", 0);
        double total = 0;
        for (int i = 0; i < argc; ++i)
            total += KWL_ARG(i).val * (i + 1);
        AssignReal(&result, total);
        return result;
    };
    static const CompiledScriptEntry entry{"kwl_Script_native", reinterpret_cast<void*>(sum), nullptr};
    for (int n : {2, 16, 17, 40}) {
        std::string main = ".code main\n    push.i 1000\n    conv.i.v\n";
        double expected = 1000;
        for (int i = 0; i < n; ++i) {
            main += "    push.i " + std::to_string(n - i) + "\n    conv.i.v\n";
            expected += static_cast<double>((i + 1) * (i + 1)); // argument i is i + 1
        }
        main += "    call native " + std::to_string(n) + "\n    add.v.v\n    ret.v\n";
        Load(main + ".code native\n    exit\n");
        CScript* native = Script_Get(scripts[1]);
        delete native->m_code; // compiled code only
        native->m_code = nullptr;
        native->m_compiled = &entry;
        RValue r = Run("main");
        EXPECT_EQ(g_ExitCount, 0) << errors.Text();
        EXPECT_EQ(r.val, expected) << n;
    }
}

// A builtin with a numeric kernel called with numbers runs the kernel; anything else (a boolean, a
// string) goes to its routine, errors and all.
TEST_F(VMTest, BuiltinCallsOnNumbersRunTheKernel) {
    static int s_routineRuns = 0;
    if (BuiltinIndex("vm_kernel_twice") < 0) {
        AddBuiltinFunction(
            "vm_kernel_twice",
            [](RValue& r, CInstance*, CInstance*, int, RValue* args) {
                ++s_routineRuns;
                if (args[0].Kind() == KIND_STRING) RaiseScriptError("vm_kernel_twice takes numbers");
                InitReal(&r, ValueToReal(&args[0]) * 2 + ValueToReal(&args[1]));
            },
            2, false, [](const double* a) { return a[0] * 2 + a[1]; });
    }
    struct Case {
        const char* args;
        double want;
        int routineRuns;
        const char* error;
    } cases[] = {
        // The last pushed is argument 0.
        {"push.d 2.5\nconv.d.v\npush.d 1\nconv.d.v\n", 4.5, 0, nullptr},
        {"push.d 2.5\nconv.d.v\npush.d 1\npush.d 1\nset.d.d eq\nconv.b.v\n", 4.5, 1, nullptr},
        {"push.d 2.5\nconv.d.v\npush.s \"x\"\nconv.s.v\n", NAN, 1, "vm_kernel_twice takes numbers"},
    };
    for (const Case& c : cases) {
        s_routineRuns = 0;
        Load(std::string(".code main\n") + c.args + "call vm_kernel_twice 2\nret.v\n");
        RValue r = Run("main");
        EXPECT_EQ(s_routineRuns, c.routineRuns) << c.args;
        if (c.error) {
            EXPECT_TRUE(errors.Has(c.error)) << errors.Text();
        } else {
            EXPECT_TRUE(errors.Empty()) << errors.Text();
            EXPECT_EQ(r.val, c.want) << c.args;
        }
        FreeValue(&r);
    }
}

TEST_F(VMTest, ShowDebugMessagePrintsFormattedLines) {
    Load(R"(
.code main
    push.s "hello"
    conv.s.v
    call show_debug_message 1
    popz.v
    push.i 3
    conv.i.v
    push.i 2
    conv.i.v
    push.s "{0} + {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.d 1.5
    conv.d.v
    call show_debug_message 1
    popz.v
    exit
)");
    Run("main");
    EXPECT_TRUE(errors.Has("hello\n2 + 3\n1.50\n")) << errors.Text();
}

TEST_F(VMTest, WithLoopOverStructRestoresSelfAndOther) {
    // with (s) { x = 5 } where s is a new struct; then self.x of the struct reads 5.
    Load(R"(
.code main
    call @@NewKWLObject@@ 0
    pop.v.v local.s
    push.l s
    pushenv struct end
    push.i 5
    conv.i.v
    pop.v.v self.x
end: popenv top
    push.l s
    push.v target.x
    ret.v
top: b end
)");
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(r.val, 5);
}

TEST_F(VMTest, TryCatchLandsWithTheThrownValue) {
    // try { throw 42 } catch (e) { return e + 1 }
    Load(R"(
.code main
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call @@try_hook@@ 2
    popz.v
    push.i 42
    conv.i.v
    call @@throw@@ 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
catch: pop.v.v local.e
    call @@try_unhook@@ 0
    popz.v
    call @@finish_catch@@ 0
    popz.v
    push.l e
    push.i 1
    add.i.v
    ret.v
)");
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(r.val, 43);
    EXPECT_EQ(g_ScriptTryDepth, 0);
}

} // namespace vm_exec_test

namespace vm_exec_test {
TEST_F(VMTest, LocalArrayFillAndSum) {
    // a[i] = i for i = 9 .. 0, then s = sum of a[i].
    Load(R"(
.code main
    push.i 9
    conv.i.v
    pop.v.v local.i
fill: push.l i
    push.l i
    conv.v.i
    pop.v.v local.a[]
    push.l i
    push.i -1
    add.i.v
    pop.v.v local.i
    push.l i
    push.i 0
    set.i.v ge
    bt fill
    push.i 0
    conv.i.v
    pop.v.v local.s
    push.i 0
    conv.i.v
    pop.v.v local.i
sum: push.l s
    push.l i
    conv.v.i
    push.v local.a[]
    add.v.v
    pop.v.v local.s
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    push.l i
    push.i 10
    set.i.v lt
    bt sum
    push.l s
    ret.v
)");
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(r.val, 45);
}
} // namespace vm_exec_test

namespace vm_exec_test {
TEST_F(VMTest, DebugGetCallstackListsFramesAndClampsTheDepth) {
    ScriptFrame frames[5];
    ScriptFrame* saved = g_ScriptFrameTop;
    const char* names[5] = {"outer", "b", "c", "d", "inner"};
    for (int i = 0; i < 5; ++i) {
        frames[i].prev = i ? &frames[i - 1] : saved;
        frames[i].name = names[i];
        frames[i].line = i == 4 ? 6 : -1;
    }
    g_ScriptFrameTop = &frames[4];
    struct Case {
        double depth;
        std::vector<std::string> texts;
    } cases[] = {{2, {"inner:7", "d"}}, {0, {}}, {-3, {}}};
    for (const Case& c : cases) {
        RValue arg = Num(c.depth);
        RValue r = Undef();
        F_DebugGetCallstack(r, nullptr, nullptr, 1, &arg);
        ASSERT_EQ(r.Kind(), KIND_ARRAY);
        ASSERT_EQ(r.pArray->length, static_cast<int32_t>(c.texts.size()) + 1) << c.depth;
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(Text(r.pArray->pItems[i]), c.texts[i]);
        EXPECT_EQ(r.pArray->pItems[c.texts.size()].val, 0);
        FreeValue(&r);
    }
    g_ScriptFrameTop = saved;
}
} // namespace vm_exec_test

namespace vm_exec_test {
// The fused compare-and-branch must answer exactly as the full comparison, NaN and infinities included.
// A value computed on the stack taken with an integer constant by an operator, or compared with one
// and branched on, two locals taken by an operator, a constant made a value, and a local stored and read
// back: the fused record gives what the records give one by one (a label between them stops the fusion),
// for numbers at the compare's epsilon, NaN, infinities, and values of other kinds, which take the general
// path from the fused record.
TEST_F(VMTest, ConstantOperandRecordsMatchTheRecordsOneByOne) {
    const RValue yes = BoolTrue(), int64 = Int64Five();
    const RValue values[] = {Num(2),   Num(2.000001), Num(1.99999),   Num(-7.5), Num(0), Num(-0.0),
                             Num(NAN), Num(INFINITY), Num(-INFINITY), yes,       int64};
    // The value passes through a global, so the record before the constant is no simple source.
    const std::string head = "push.v arg.0\npop.v.v global.g\npush.v global.g\n";
    auto same = [&](const std::string& fused, const std::string& full, const std::string& what, uint8_t op) {
        Load(".code fused args=1\n" + fused + ".code full args=1\n" + full);
        Run("full", {Num(1)}); // builds the indexes
        Run("fused", {Num(1)});
        auto has = [&](const char* unit) {
            for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
                if (in.op == op) return true;
            return false;
        };
        EXPECT_TRUE(has("fused")) << what;
        EXPECT_FALSE(has("full")) << what;
        for (const RValue& x : values) {
            RValue a = Run("fused", {x});
            RValue b = Run("full", {x});
            EXPECT_EQ(a.kind, b.kind) << what << " " << x.val << " kind " << x.kind;
            EXPECT_EQ(a.v64, b.v64) << what << " " << x.val << " kind " << x.kind;
        }
        EXPECT_TRUE(errors.Empty()) << what << errors.Text();
    };
    for (const char* op : {"add", "sub", "mul", "div", "mod"})
        for (int k : {2, -3, 0}) {
            // An integer value divided by 0 is an error, as the general path raises it.
            if (k == 0 && (std::string(op) == "mod" || std::string(op) == "div")) continue;
            std::string push = head + "push.i " + std::to_string(k) + "\n";
            std::string arith = std::string(op) + ".i.v\nret.v\n";
            same(push + arith, push + "mid: " + arith + "b mid\n", std::string(op) + " " + std::to_string(k),
                 VMOP_F_ARITH_K);
        }
    // Two locals, the value and 3, on either side of the operator.
    const std::string locals = "push.v arg.0\npop.v.v local.a\npush.i 3\nconv.i.v\npop.v.v local.b\n";
    for (const char* op : {"add", "sub", "mul", "div", "mod"})
        for (const char* order : {"push.l a\npush.l b\n", "push.l b\npush.l a\n"}) {
            if (std::string(op) == "mod" && order[7] == 'b') continue; // 3 % 0 is the error
            std::string arith = std::string(op) + ".v.v\nret.v\n";
            same(locals + order + arith, locals + order + "mid: " + arith + "b mid\n",
                 std::string(op) + " " + order, VMOP_F_LOCALS_ARITH);
        }
    // An integer constant made a number value (the argument added, so the value meets the others).
    for (int k : {0, -3, 32767, -32768}) {
        std::string push = "push.i " + std::to_string(k) + "\n";
        same(head + push + "conv.i.v\nadd.v.v\nret.v\n",
             head + push + "mid: conv.i.v\nadd.v.v\nret.v\nb mid\n", "constant " + std::to_string(k),
             VMOP_F_PUSHK_V);
    }
    // A local stored and read straight back: into a fresh local, over a string, a string stored (the
    // argument returned), and read twice into an operator (the read joins a fused pair of locals).
    const std::string store = "push.v arg.0\npop.v.v local.t\n", text = "push.s \"ab\"\nconv.s.v\n";
    const struct {
        const char* what;
        std::string before, after;
    } keeps[] = {{"fresh", store, "push.l t\nret.v\n"},
                 {"over a string", text + "pop.v.v local.t\n" + store, "push.l t\nret.v\n"},
                 {"a string", text + "pop.v.v local.t\n", "push.l t\npop.v.v local.u\npush.v arg.0\nret.v\n"},
                 {"twice", store, "push.l t\npush.l t\nadd.v.v\nret.v\n"}};
    for (const auto& k : keeps)
        same(k.before + k.after, k.before + "mid: " + k.after + "b mid\n", k.what, VMOP_F_STORE_KEEP);
    const std::string tail = " yes\npush.i 0\nconv.i.v\nret.v\nyes: push.i 1\nconv.i.v\nret.v\n";
    for (const char* kind : {"lt", "le", "eq", "ne", "ge", "gt"})
        for (const char* branch : {"bt", "bf"}) {
            std::string push = head + "push.i 2\n";
            std::string set = std::string("set.i.v ") + kind + "\n" + branch + tail;
            same(push + set, push + "mid: " + set + "b mid\n", std::string(kind) + " " + branch,
                 VMOP_F_CMPK_B);
        }
}

// var op= x on a whole variable (a global, a member of self, a member of a struct), the operand a local,
// an argument or an integer: the fused record leaves in the variable what the records leave one by one
// (a label between them stops the fusion), with the same errors, for cells of every kind (numbers, NaN,
// infinities, bool, int64, a string, unset), a struct without the member and a target that is no struct.
TEST_F(VMTest, VariableUpdateRecordsMatchTheRecordsOneByOne) {
    // Runs a unit after the error state is reset (an error stops later ones being shown); answers its
    // result and the errors it raised, its own name taken out of them.
    auto run = [&](const char* name, std::vector<RValue> args, std::string* raised) {
        ScriptError_Reset();
        errors.console.Clear();
        RValue r = Run(name, std::move(args));
        *raised = errors.Text();
        for (size_t at; (at = raised->find(name)) != std::string::npos;)
            raised->replace(at, strlen(name), "UNIT");
        return r;
    };
    const RValue yes = BoolTrue(), int64 = Int64Five();
    const RValue values[] = {Num(2), Num(-7.5), Num(0.25), Num(NAN), Num(INFINITY), yes, int64};
    struct Target {
        const char *make, *twice, *once, *var; // target set-up, the update's and a read's target pushes
    } targets[] = {
        {"", "", "", "global.vg"},
        {"", "", "", "self.vs"},
        {"call @@NewKWLObject@@ 0\npop.v.v local.p\n", "push.l p\npush.l p\n", "push.l p\n", "target.vx"},
        {"push.i 3\nconv.i.v\npop.v.v local.p\n", "push.l p\npush.l p\n", "push.l p\n", "target.vx"},
    };
    // The cell: the first argument, a string, or nothing (unset, or a struct without the member).
    const char* cells[] = {"push.v arg.0\n", "push.s \"ab\"\nconv.s.v\n", nullptr};
    struct Operand {
        const char *push, *types;
    } operands[] = {{"push.l b\n", "v.v"}, {"push.v arg.1\n", "v.v"}, {"push.i 3\n", "i.v"}};
    int n = 0;
    for (const Target& t : targets)
        for (const char* cell : cells)
            for (const Operand& o : operands)
                for (const char* op : {"add", "sub", "mul", "div", "mod"}) {
                    // A fresh variable per program, so an unset cell stays unset.
                    std::string var = t.var + std::to_string(n++);
                    std::string what =
                        var + " " + op + " " + o.push + (cell ? std::string(cell) : std::string("(none)"));
                    std::string head = t.make;
                    if (cell) head += t.once + std::string(cell) + "pop.v.v " + var + "\n";
                    head += std::string("push.v arg.1\npop.v.v local.b\n") + t.twice + "push.v " + var +
                            "\n" + o.push;
                    std::string tail = std::string(op) + "." + o.types + "\npop.v.v " + var + "\n" + t.once +
                                       "push.v " + var + "\nret.v\n";
                    Load(".code fused args=2\n" + head + tail + ".code full args=2\n" + head +
                         "mid: " + tail + "b mid\n");
                    Run("full", {Num(1), Num(1)}); // builds the indexes
                    Run("fused", {Num(1), Num(1)});
                    auto has = [&](const char* unit) {
                        for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
                            if (in.op == VMOP_F_VAR_ARITH) return true;
                        return false;
                    };
                    EXPECT_TRUE(has("fused")) << what;
                    EXPECT_FALSE(has("full")) << what;
                    for (const RValue& x : values)
                        for (const RValue& y : values) {
                            std::string fusedErrors, fullErrors;
                            RValue a = run("fused", {x, y}, &fusedErrors);
                            RValue b = run("full", {x, y}, &fullErrors);
                            std::string desc = what + " " + std::to_string(x.val) + " kind " +
                                               std::to_string(x.kind) + ", " + std::to_string(y.val) +
                                               " kind " + std::to_string(y.kind);
                            EXPECT_EQ(fusedErrors, fullErrors) << desc;
                            EXPECT_EQ(a.kind, b.kind) << desc;
                            if (a.kind != KIND_STRING) {
                                EXPECT_EQ(a.v64, b.v64) << desc;
                            }
                            FreeValue(&a);
                            FreeValue(&b);
                        }
                }
}

// One update site (a struct member, a global) run again after its variable changed kind, was removed or
// came back: each run answers what the records one by one answer.
TEST_F(VMTest, VariableUpdateSiteFollowsItsVariable) {
    // Runs a unit after the error state is reset (an error stops later ones being shown); answers its
    // result and the errors it raised, its own name taken out of them.
    auto run = [&](const char* name, std::vector<RValue> args, std::string* raised) {
        ScriptError_Reset();
        errors.console.Clear();
        RValue r = Run(name, std::move(args));
        *raised = errors.Text();
        for (size_t at; (at = raised->find(name)) != std::string::npos;)
            raised->replace(at, strlen(name), "UNIT");
        return r;
    };
    const std::string update = "push.v global.sp\npop.v.v local.p\n"
                               "push.l p\npush.l p\npush.v target.ux\npush.v arg.0\n@OP"
                               "pop.v.v target.ux\npush.v global.ug\npush.i 2\n@OPpop.v.v global.ug\n"
                               "push.l p\npush.v target.ux\npush.v global.ug\nadd.v.v\nret.v\n";
    // The full twin has labels on its operators, which stops the fusion.
    auto unit = [&](const char* name, const char* label1, const char* label2) {
        std::string u = update;
        u.replace(u.find("@OP"), 3, std::string(label1) + "mul.v.v\n");
        u.replace(u.find("@OP"), 3, std::string(label2) + "mul.i.v\n");
        return ".code " + std::string(name) + " args=1\n" + u;
    };
    std::string fused = unit("fused", "", "");
    std::string full = unit("full", "mid1: ", "mid2: ") + "b mid1\nb mid2\n";
    Load(fused + full +
         ".code make\ncall @@NewKWLObject@@ 0\npop.v.v global.sp\npush.i 3\nconv.i.v\npop.v.v global.ug\n"
         "push.v global.sp\npush.i 3\nconv.i.v\npop.v.v target.ux\n"
         ".code tostring\npush.s \"ab\"\nconv.s.v\npop.v.v global.ug\n"
         ".code toint64\npush.v global.sp\npush:l 7\nconv.l.v\npop.v.v target.ux\n");
    int fusedRecords = 0;
    Run("make");
    Run("fused", {Num(1)});
    for (const VMInsn& in : Unit("fused")->m_code->predecoded->insns)
        fusedRecords += in.op == VMOP_F_VAR_ARITH;
    EXPECT_EQ(fusedRecords, 2);
    auto removeMember = [&] {
        RValue s = Undef(), r = Undef();
        GetGlobalVariable(Variable_FindOrAdd("sp"), WholeValueIndex, &s, false, false);
        ASSERT_EQ(s.Kind(), KIND_STRUCT);
        s.pObj->m_deleteProperty(s.pObj, &r, "ux", false);
        FreeValue(&r);
        FreeValue(&s);
    };
    // Each change is made before both runs; the answer and the errors must agree.
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"numbers", [&] { Run("make"); }},
        {"global made a string", [&] { Run("make"), Run("tostring"); }},
        {"member made an int64", [&] { Run("make"), Run("toint64"); }},
        {"member removed", [&] { Run("make"), removeMember(); }},
        {"numbers again", [&] { Run("make"); }},
    };
    for (const Step& step : steps)
        for (double k : {2.0, static_cast<double>(NAN), -0.5}) {
            step.change();
            std::string fusedErrors, fullErrors;
            RValue a = run("fused", {Num(k)}, &fusedErrors);
            step.change();
            RValue b = run("full", {Num(k)}, &fullErrors);
            EXPECT_EQ(fusedErrors, fullErrors) << step.what << " " << k;
            EXPECT_EQ(a.kind, b.kind) << step.what << " " << k;
            if (a.kind != KIND_STRING) {
                EXPECT_EQ(a.v64, b.v64) << step.what << " " << k;
            }
            FreeValue(&a);
            FreeValue(&b);
        }
}

// Whole variables of self, other and the global object, which the interpreter reads and writes straight
// by the record's member class: each program leaves in its variable, answers and raises what its twin
// does, the twin naming the same variable with the instance type on the stack (which only the general
// path takes). Reads, stores, an accumulation, an update in place and a computed store; cells of every
// kind (absent, deleted, numbers with -0 and NaN, int32, int64, bool, a string, undefined), values of
// several kinds; self and other an instance or a struct or the global object; a managed instance; a
// debugger attached. The member map grows as the variables come and go.
TEST_F(VMTest, MemberClassRecordsMatchTheGeneralPath) {
    struct Target {
        const char* name;
        int inst;
    } targets[] = {{"self", -1}, {"other", -2}, {"global", -5}};
    struct Program {
        const char *setup, *code; // @ is the variable
    } programs[] = {
        {"", "push.v @\n"},
        {"", "push.v arg.0\npop.v.v @\n"},
        {"push.v arg.1\npop.v.v local.i\npush.i 3\nconv.i.v\npop.v.v local.j\n",
         "push.v @\npush.l i\npush.l j\nmul.v.v\npush.i 7\nmod.i.v\nadd.v.v\npop.v.v @\n"},
        {"", "push.v @\npush.v arg.1\nsub.v.v\npop.v.v @\n"},
        {"", "push.v arg.0\npush.v arg.1\nmul.v.v\npop.v.v @\n"},
    };
    const size_t kPrograms = sizeof programs / sizeof programs[0];
    auto place = [](std::string code, const std::string& var) {
        for (size_t at; (at = code.find('@')) != std::string::npos;)
            code.replace(at, 1, var);
        return code;
    };
    // Each unit: its name (fast and full twins), target and variable. Ids in the built-ins' range (none
    // is registered here) are read and stored as well: no member class may take them.
    struct UnitCase {
        std::string name, var;
        const Target* target;
        bool builtinRange;
    };
    std::vector<UnitCase> units;
    std::string text;
    auto add = [&](const Target& t, size_t p, const std::string& var, bool builtinRange) {
        const Program& g = programs[p];
        // The full twin takes the instance type of every push.v and pop.v.v from the stack.
        std::string typed = "push.i " + std::to_string(t.inst) + "\n", full = place(g.code, "stack." + var);
        for (const char* form : {"push.v stack", "pop.v.v stack"})
            for (size_t at = 0; (at = full.find(form, at)) != std::string::npos; at += typed.size() + 1)
                full.insert(at, typed);
        std::string back = p == 0 ? "ret.v\n" : typed + "push.v stack." + var + "\nret.v\n";
        std::string name = t.name + var + "_" + std::to_string(p);
        text += ".code fast" + name + " args=2\n" + g.setup + place(g.code, std::string(t.name) + "." + var) +
                back;
        text += ".code full" + name + " args=2\n" + g.setup + full + back;
        units.push_back({name, var, &t, builtinRange});
    };
    for (const Target& t : targets)
        for (size_t p = 0; p < kPrograms; ++p)
            add(t, p, std::string("mcv") + t.name + std::to_string(p), false);
    for (int id : {5, VARIABLE_BUILTIN_LIMIT - 1, VARIABLE_BUILTIN_LIMIT})
        for (size_t p = 0; p < kPrograms; ++p)
            add(targets[0], p, std::to_string(id), id < VARIABLE_BUILTIN_LIMIT);
    Load(text + ".code mk\ncall @@NewKWLObject@@ 0\npop.v.v global.mcstruct\n");
    for (const UnitCase& u : units) {
        Run("fast" + u.name, {Num(1), Num(1)}); // builds the indexes
        Run("full" + u.name, {Num(1), Num(1)});
        int classed = 0;
        for (const VMInsn& in : Unit("fast" + u.name)->m_code->predecoded->insns)
            classed += in.member != VMM_NONE;
        for (const VMInsn& in : Unit("full" + u.name)->m_code->predecoded->insns)
            EXPECT_EQ(in.member, VMM_NONE) << u.name;
        if (u.builtinRange) {
            EXPECT_EQ(classed, 0) << u.name;
        } else {
            EXPECT_GE(classed, 1) << u.name;
        }
    }
    Run("mk");
    RValue sv = Undef();
    GetGlobalVariable(Variable_FindOrAdd("mcstruct"), WholeValueIndex, &sv, false, false);
    ASSERT_EQ(sv.Kind(), KIND_STRUCT);
    ZPObjectBase* structObject = sv.pObj; // the global keeps it
    FreeValue(&sv);
    CInstance* instance = new CInstance(0, 0, 100001, -1, false);
    CInstance* structSelf = reinterpret_cast<CInstance*>(structObject);
    CInstance* globalSelf = reinterpret_cast<CInstance*>(g_GlobalObject);
    struct Selves {
        const char* what;
        CInstance *self, *other;
    } selves[] = {{"instance", instance, structSelf},
                  {"struct", structSelf, instance},
                  {"global", globalSelf, globalSelf}};

    auto str = [](const char* s) {
        RValue v = Undef();
        NewStringValue(&v, s);
        return v;
    };
    RValue int32 = Undef();
    int32.kind = KIND_INT32;
    int32.v64 = 7;
    const RValue cells[] = {Num(2), Num(-0.0), Num(NAN), int32, Int64Five(), BoolTrue(), str("ab"), Undef()};
    const int kAbsent = 8, kDeleted = 9, kCells = 10;
    const RValue values[] = {Num(3), Num(-0.0), Num(INFINITY), Int64Five(), str("cd"), Undef()};
    // The cell state k made on o: a value, no member at all, or a deleted member (unset).
    auto setCell = [&](ZPObjectBase* o, int32_t id, int k) {
        if (VariableMap* map = o->m_varMap)
            if (RValue* cell = map->Remove(id)) {
                FreeValue(cell);
                *cell = Undef();
                map->FreeCell(cell);
            }
        if (k == kAbsent) return;
        RValue* cell = o->GetMemberRef(id);
        if (k != kDeleted) CopyValue(cell, &cells[k]);
        cell->flags = PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE;
    };
    auto run = [&](const std::string& name, const Selves& s, const RValue& x, std::string* raised) {
        ScriptError_Reset();
        errors.console.Clear();
        RValue args[2];
        CopyValue(&args[0], &x);
        args[1] = Num(-1.5);
        RValue r = Undef();
        VM_ExecCode(Unit(name), s.self, s.other, &r, nullptr, 2, args);
        FreeValue(&args[0]);
        *raised = errors.Text();
        for (size_t at; (at = raised->find(name)) != std::string::npos;)
            raised->replace(at, name.size(), "UNIT");
        return r;
    };
    auto cellText = [](ZPObjectBase* o, int32_t id) {
        const RValue* c = o->OwnMember(id);
        if (!c) return std::string("absent");
        std::string t = std::to_string(c->kind) + "/" + std::to_string(c->flags) + "/";
        return t + (c->Kind() == KIND_STRING ? Text(*c) : std::to_string(c->v64));
    };
    DebuggerHooks hooks;
    CObjectDef managed(0); // the instance's object while managed instances are locked
    managed.flags |= OBJDEF_MANAGED;
    for (int mode = 0; mode < 3; ++mode) { // plain, a locked managed instance, a debugger attached
        ManagedObjectsActive = mode == 1;
        instance->object = mode == 1 ? &managed : nullptr;
        if (mode == 1) ManagedObjectLock_Enter("a test's phase");
        if (mode == 2) ManagedObjectLock_Leave();
        if (mode == 2) {
            g_DebuggerState = DebuggerState{};
            Debug_SetHooks(&hooks);
            Debug_Connected = true;
        }
        for (const Selves& s : selves)
            for (const UnitCase& u : units) {
                const int inst = u.target->inst;
                ZPObjectBase* o = reinterpret_cast<ZPObjectBase*>(inst == -1   ? s.self
                                                                  : inst == -2 ? s.other
                                                                               : globalSelf);
                int32_t id = isdigit(static_cast<unsigned char>(u.var[0]))
                                 ? std::stoi(u.var)
                                 : Variable_FindOrAdd(u.var.c_str());
                for (int k = 0; k < kCells; ++k)
                    for (const RValue& x : values) {
                        std::string what = std::string(s.what) + " " + u.name + " mode " +
                                           std::to_string(mode) + " cell " + std::to_string(k) + " value " +
                                           std::to_string(x.kind) + "/" + std::to_string(x.val);
                        std::string fastErrors, fullErrors, fastCell;
                        setCell(o, id, k);
                        RValue a = run("fast" + u.name, s, x, &fastErrors);
                        fastCell = cellText(o, id);
                        setCell(o, id, k);
                        RValue b = run("full" + u.name, s, x, &fullErrors);
                        EXPECT_EQ(fastCell, cellText(o, id)) << what;
                        EXPECT_EQ(fastErrors, fullErrors) << what;
                        ExpectSameResult(a, b, what, x, Num(-1.5));
                        if (a.Kind() == KIND_STRING && b.Kind() == KIND_STRING) {
                            EXPECT_EQ(Text(a), Text(b)) << what;
                        }
                        FreeValue(&a);
                        FreeValue(&b);
                    }
                setCell(o, id, kAbsent);
            }
    }
    Debug_Connected = false;
    Debug_SetHooks(nullptr);
    g_DebuggerState = DebuggerState{};
    ManagedObjectsActive = false;
    instance->object = nullptr;
    Instance_Release(instance);
    for (RValue v : {cells[6], values[4]})
        FreeValue(&v);
}

TEST_F(VMTest, FusedCompareMatchesTheFullComparison) {
    const char* kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    // 0 and 0.00001 differ by the epsilon exactly: a compare at the band's very edge. A bool and an
    // int64 take the full comparison from the fused record; strings (compared with strings only, the
    // same text in two records among them) take the one of two locals, the rest the full comparison.
    const RValue values[] = {Num(1),         Num(2),       Num(1.000001), Num(NAN),   Num(INFINITY),
                             Num(-INFINITY), Num(0),       Num(0.00001),  BoolTrue(), Int64Five(),
                             RoomRefTwo(),   Str("omega"), Str("alpha"),  Str(""),    Str("omega")};
    // Operand shapes the decoder fuses: two locals, a local and an argument, a local and an integer,
    // an argument and an integer, a value and an argument less a constant (a loop's bound).
    struct Shape {
        const char* operands;
        const char* types;
        uint8_t record; // the fused unit's compare (the bound's: see below)
    } shapes[] = {{"push.l a\npush.l b\n", "v.v", VMOP_F_CMP_LL},
                  {"push.l a\npush.v arg.1\n", "v.v", VMOP_F_CMP_LA},
                  {"push.l a\npush.i 2\n", "i.v", VMOP_F_CMP_LI},
                  {"push.v arg.0\npush.i 2\n", "i.v", VMOP_F_CMP_AI},
                  {"push.l a\npush.v arg.1\npush.i 1\nsub.i.v\n", "v.v", VMOP_COUNT}};
    const std::string prelude = "push.v arg.0\npop.v.v local.a\npush.v arg.1\npop.v.v local.b\n";
    for (const Shape& shape : shapes)
        for (const char* kind : kinds) {
            for (const char* branch : {"bt", "bf"}) {
                // fused: operands; set; branch. full: the same with a label between (no fusion).
                std::string tail =
                    std::string(" yes\npush.i 0\nconv.i.v\nret.v\nyes: push.i 1\nconv.i.v\nret.v\n");
                std::string fused = ".code fused args=2\n" + prelude + shape.operands + "set." + shape.types +
                                    " " + kind + "\n" + branch + tail;
                std::string full = ".code full args=2\n" + prelude + shape.operands + "mid: set." +
                                   shape.types + " " + kind + "\n" + branch + tail + "b mid\n";
                Load(fused + full);
                for (const RValue& x : values)
                    for (const RValue& y : values) {
                        const bool texts = x.kind == KIND_STRING || y.kind == KIND_STRING;
                        if (texts && (x.kind != y.kind || strstr(shape.operands, "push.i"))) continue;
                        // A reference takes part in comparisons only, not in the bound's subtraction.
                        if (y.kind == KIND_REF && strstr(shape.operands, "sub")) continue;
                        auto copies = [&] {
                            std::vector<RValue> v(2);
                            CopyValue(&v[0], &x);
                            CopyValue(&v[1], &y);
                            return v;
                        };
                        RValue a = Run("fused", copies());
                        RValue b = Run("full", copies());
                        EXPECT_EQ(a.val, b.val)
                            << shape.operands << x.val << " kind " << x.kind << " " << kind << " " << y.val
                            << " kind " << y.kind << " " << branch;
                    }
                EXPECT_TRUE(errors.Empty()) << errors.Text();
                auto has = [&](const char* unit) {
                    for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
                        if (in.op == shape.record) return true;
                    return false;
                };
                if (shape.record != VMOP_COUNT) {
                    EXPECT_TRUE(has("fused")) << shape.operands;
                    EXPECT_FALSE(has("full")) << shape.operands;
                }
                // The bound's record compares and branches itself in the fused unit only.
                auto comparesItself = [&](const char* unit) {
                    int n = 0;
                    for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
                        n += in.op == VMOP_F_ARG_SUBI && in.sources == 1;
                    return n;
                };
                if (strstr(shape.operands, "sub.i.v")) {
                    EXPECT_EQ(comparesItself("fused"), 1) << kind << " " << branch;
                    EXPECT_EQ(comparesItself("full"), 0) << kind << " " << branch;
                }
            }
        }
    for (RValue v : values)
        FreeValue(&v);
}
} // namespace vm_exec_test

namespace vm_exec_test {
// a[3][2] = 7 through an array chain on a one-element a: a grows to four elements, a[3] becomes an
// array in place (not a copy) holding the value; reading back goes through the same pointer values.
TEST_F(VMTest, ArrayChainWritesIntoTheNestedArrayInPlace) {
    Load(R"(
.code main
    push.i 5
    conv.i.v
    push.i 0
    pop.v.v local.a[]
    push.i 7
    conv.i.v
    push.l a
    push.i 3
    pushac
    savearef
    push.l a
    push.i 0
    pushaf
    popz.v
    restorearef
    push.i 2
    popaf
    push.l a
    push.i 3
    pushac
    push.i 2
    pushaf
    push.l a
    ret.v
.code holder
    push.i 1
    conv.i.v
    push.i 0
    pop.v.v local.a[]
    push.l a
    push.i 0
    pushac
    savearef
    push.l a
    push.i 0
    pushaf
    popz.v
    restorearef
    popz.v
    exit
)");
    RValue r = Run("main");
    ASSERT_EQ(g_ExitCount, 0) << errors.Text();
    ASSERT_EQ(r.Kind(), KIND_ARRAY);
    RValueArray* a = r.pArray;
    ASSERT_EQ(a->length, 4);
    EXPECT_EQ(a->pItems[0].val, 5);
    EXPECT_EQ(a->pItems[1].val, 0);
    ASSERT_EQ(a->pItems[3].Kind(), KIND_ARRAY);
    RValueArray* inner = a->pItems[3].pArray;
    ASSERT_EQ(inner->length, 3);
    EXPECT_EQ(inner->pItems[2].val, 7);
    EXPECT_EQ(inner->pItems[0].val, 0);
    EXPECT_EQ(g_ArrayWriteContainer, nullptr) << "the store clears the holder";
    FreeValue(&r);

    // The holder survives the read between savearef and restorearef, and is the outer array's.
    r = Run("holder");
    ASSERT_EQ(g_ExitCount, 0) << errors.Text();
    ASSERT_NE(g_ArrayWriteContainer, nullptr);
    FreeValue(&r);
}

// An element array that belongs to another owner is copied before the chain writes into it, and the
// copy replaces the element in place: the write lands in a, never in the shared array b.
TEST_F(VMTest, ArrayChainCopiesASharedElementBeforeWriting) {
    Load(R"(
.code main
    push.i 2
    setowner
    push.i 1
    conv.i.v
    push.i 0
    pop.v.v local.b[]
    push.l b
    pop.v.v global.chain_b
    push.i 1
    setowner
    push.l b
    push.i 0
    pop.v.v local.a[]
    push.i 7
    conv.i.v
    push.l a
    push.i 0
    pushac
    push.i 0
    popaf
    push.l a
    ret.v
)");
    intptr_t savedOwner = g_ArrayOwner;
    g_ArrayOwner = 1;
    RValue a = Run("main");
    g_ArrayOwner = savedOwner;
    ASSERT_EQ(g_ExitCount, 0) << errors.Text();
    ASSERT_EQ(a.Kind(), KIND_ARRAY);
    ASSERT_EQ(a.pArray->pItems[0].Kind(), KIND_ARRAY);
    EXPECT_EQ(a.pArray->pItems[0].pArray->pItems[0].val, 7);
    RValue b = Undef();
    GetGlobalVariable(Variable_FindOrAdd("chain_b"), WholeValueIndex, &b, false, false);
    ASSERT_EQ(b.Kind(), KIND_ARRAY);
    EXPECT_NE(b.pArray, a.pArray->pItems[0].pArray);
    EXPECT_EQ(b.pArray->pItems[0].val, 1);
    FreeValue(&a);
    FreeValue(&b);
}
} // namespace vm_exec_test

namespace vm_exec_test {
// Element reads and writes of locals and chains at the limits of their index: each case's program
// returns its array (or an element), or stops with the interpreter's error.
TEST_F(VMTest, ArrayElementsAtTheirIndexLimits) {
    // a = [0, 1, 2] filled upward; then the case's code.
    const std::string fill = R"(
    push.i 0
    conv.i.v
    pop.v.v local.k
    b test
top: push.l k
    push.l k
    conv.v.i
    pop.v.v local.a[]
    push.l k
    push.i 1
    add.i.v
    pop.v.v local.k
test: push.l k
    push.i 3
    set.i.v lt
    bt top
)";
    const struct {
        const char* name;
        const char* code;
        const char* error; // null: no error
        int length;        // of the array returned (-1: a number is returned)
        double value;      // the element at `at`, or the number returned
        int at;
    } cases[] = {
        {"FillUpward", "push.l a\nret.v\n", nullptr, 3, 2, 2},
        {"StoreFarPastTheEnd", "push.i 9\nconv.i.v\npush.i 7\npop.v.v local.a[]\npush.l a\nret.v\n", nullptr,
         8, 0, 5},
        {"NumberOverAString",
         "push.s \"s\"\nconv.s.v\npush.i 1\npop.v.v local.a[]\npush.i 4\nconv.i.v\npush.i 1\npop.v.v "
         "local.a[]\npush.l a\nret.v\n",
         nullptr, 3, 4, 1},
        {"ReadLast", "push.i 2\npush.v local.a[]\nret.v\n", nullptr, -1, 2, 0},
        {"StoreNegative", "push.i 1\nconv.i.v\npush.i -1\npop.v.v local.a[]\nexit\n",
         "Variable Index [-1] out of range [0]", 0, 0, 0},
        // The lowest index names the variable whole: the store replaces the array.
        {"StoreAtTheLowestIndex",
         "push.i 5\nconv.i.v\npush:i -2147483647\npush.i 1\nsub.i.i\npop.v.v local.a[]\npush.l a\nret.v\n",
         nullptr, -1, 5, 0},
        {"ChainReadAtMaximum", "push.l a\npush:i 2147483647\npushaf\nret.v\n",
         "Variable Index [2147483647] out of range [3]", 0, 0, 0},
        {"ChainReadNegative", "push.l a\npush.i -1\npushaf\nret.v\n", "Variable Index [-1] out of range [3]",
         0, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ErrorCapture caught;
        g_ExitCount = 0;
        Load(".code main\n" + fill + k.code);
        RValue r = Run("main");
        if (k.error) {
            EXPECT_EQ(g_ExitCount, 1);
            EXPECT_TRUE(caught.Has(k.error)) << caught.Text();
        } else if (k.length < 0) {
            ASSERT_EQ(g_ExitCount, 0) << caught.Text();
            EXPECT_EQ(r.Kind(), KIND_NUMBER);
            EXPECT_EQ(r.val, k.value);
        } else {
            ASSERT_EQ(g_ExitCount, 0) << caught.Text();
            ASSERT_EQ(r.Kind(), KIND_ARRAY);
            EXPECT_EQ(r.pArray->length, k.length) << "spare room is never visible";
            ASSERT_EQ(r.pArray->pItems[k.at].Kind(), KIND_NUMBER);
            EXPECT_EQ(r.pArray->pItems[k.at].val, k.value);
        }
        FreeValue(&r);
    }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// The whole-loop fusion must leave the same locals and count the same branches as the instruction by
// instruction run (a label inside the body stops the fusion there).
TEST_F(VMTest, FusedCountingLoopMatchesTheUnfusedLoop) {
    struct Case {
        const char* test;         // the compare: "push.l i\npush.i 100\nset.i.v lt" and the like
        const char* init;         // initial i
        bool swapped;             // the body adds s to i (s = i + s): the loop keeps them in memory
        const char* step = "add"; // the counter's step: i = i + 1, or i = i - 1 counting down
    } cases[] = {
        {"push.l i\npush.i 100\nset.i.v lt", "0", false},            // counter against an integer
        {"push.l i\npush.i 100\nset.i.v lt", "0", true},             // the same, the sum kept in memory
        {"push.l s\npush:i 5000\nset.i.v lt", "0", false},           // the sum itself is tested
        {"push.l i\npush.v arg.0\nset.v.v lt", "0", false},          // against an argument
        {"push.l i\npush.l n\nset.v.v lt", "0", false},              // against a local
        {"push.l s\npush.l n\nset.v.v le", "0", false},              // the sum against a local
        {"push.l i\npush.i 10\nset.i.v ge", "3", false},             // runs once (the loop body comes first)
        {"push.l i\npush:i 600000\nset.i.v lt", "0", false},         // long enough to hand back for the pump
        {"push.l i\npush.i 0\nset.i.v gt", "90", false, "sub"},      // counting down to a constant
        {"push.l i\npush.l n\nset.v.v ge", "300", true, "sub"},      // down to a local, the sum in memory
        {"push.l i\npush.v arg.0\nset.v.v gt", "-5", false, "sub"},  // runs once: below the argument
        {"push.l i\npush:i -600000\nset.i.v gt", "0", false, "sub"}, // down long enough for the pump
    };
    for (const Case& k : cases) {
        auto unit = [&](const char* name, const char* mid) {
            return std::string(".code ") + name +
                   " args=1\npush.v arg.0\npop.v.v local.n\npush.i 0\nconv.i.v\npop.v.v local.s\npush.i " +
                   k.init + "\nconv.i.v\npop.v.v local.i\ntop: push.l " + (k.swapped ? "i" : "s") + "\n" +
                   mid + "push.l " + (k.swapped ? "s" : "i") +
                   "\nadd.v.v\npop.v.v local.s\npush.l i\npush.i 1\n" + k.step + ".i.v\npop.v.v local.i\n" +
                   k.test + "\nbt top\npush.l s\npush.i 1000\nmul.i.v\npush.l i\nadd.v.v\nret.v\n";
        };
        Load(unit("fused", "") + unit("plain", "cut: ") + "b cut\n"); // an unreachable branch into the body
        uint64_t b0 = g_VMBranchCount;
        RValue a = Run("fused", {Num(77)});
        uint64_t b1 = g_VMBranchCount;
        RValue b = Run("plain", {Num(77)});
        uint64_t b2 = g_VMBranchCount;
        EXPECT_EQ(g_ExitCount, 0) << errors.Text();
        ASSERT_EQ(a.Kind(), KIND_NUMBER);
        EXPECT_EQ(a.val, b.val) << k.test;
        EXPECT_EQ(b1 - b0, b2 - b1) << k.test;
    }
}

int g_Pumps = 0;

// Every 4096th branch pumps the window's messages, also inside a fused whole loop.
TEST_F(VMTest, LongLoopsPumpTheWindowMessages) {
    Load(".code main args=1\npush.i 0\nconv.i.v\npop.v.v local.s\npush.i 0\nconv.i.v\npop.v.v local.i\n"
         "top: push.l s\npush.l i\nadd.v.v\npop.v.v local.s\npush.l i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
         "push.l i\npush.v arg.0\nset.v.v lt\nbt top\npush.l s\nret.v\n");
    void (*saved)() = g_RunnerWindowHooks.pumpMessages;
    g_RunnerWindowHooks.pumpMessages = [] { ++g_Pumps; };
    g_Pumps = 0;
    uint64_t before = g_VMBranchCount;
    RValue r = Run("main", {Num(1000000)});
    uint64_t branches = g_VMBranchCount - before;
    g_RunnerWindowHooks.pumpMessages = saved;
    EXPECT_EQ(r.val, 499999500000.0);
    EXPECT_GE(branches, 1000000u);
    // Pumped on the way: at least once per handed-back stretch of the fused loop.
    EXPECT_GE(g_Pumps, 3) << g_Pumps;
    EXPECT_LE(g_Pumps, (int)(branches / 4096) + 1);
}
} // namespace vm_exec_test

namespace vm_exec_test {
// A return or exit that leaves items of its function on the stack (a switch value, for one) releases
// them; the sanitizer build's leak check sees any string left behind.
TEST_F(VMTest, ReturnsReleaseWhatTheirFunctionLeftOnTheStack) {
    struct Case {
        const char* code;
        const char* text; // main's result
    } cases[] = {
        {".code main\ncall inner 0\nret.v\n.code inner\npush.s \"left\"\nconv.s.v\npush.s "
         "\"r\"\nconv.s.v\nret.v\n",
         "r"},
        {".code main\ncall inner 0\npopz.v\npush.s \"m\"\nconv.s.v\nret.v\n"
         ".code inner\npush.s \"left\"\nconv.s.v\npush.s \"raw\"\nexit\n",
         "m"},
        {".code main\npush.s \"under\"\nconv.s.v\npush.s \"top\"\nconv.s.v\nexit\n", "top"},
        {".code main\npush.s \"under\"\nconv.s.v\npush.s \"top\"\nconv.s.v\nret.v\n", "top"},
    };
    for (const Case& k : cases) {
        Load(k.code);
        RValue r = Run("main");
        EXPECT_EQ(g_ExitCount, 0) << errors.Text();
        EXPECT_EQ(Text(r), k.text);
        FreeValue(&r);
    }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// A script call record keeps the callee it resolved for the direct call path; replacing the script's
// unit (the old one freed) must send the next calls to the new one.
TEST_F(VMTest, DirectCallsFollowAReplacedScript) {
    Load(".code f flags=4\npush.i 1\nconv.i.v\nret.v\n"
         ".code g flags=4\npush.i 5\nconv.i.v\nret.v\n"
         ".code main flags=4\ncall f 0\ncall f 0\nadd.v.v\ncall f 0\nadd.v.v\nret.v\n");
    EXPECT_EQ(Run("main").val, 3);
    EXPECT_EQ(Run("main").val, 3);
    bool resolved = false;
    for (const VMInsn& in : Unit("main")->m_code->predecoded->insns)
        resolved = resolved || (in.op == VMOP_CALL_SCRIPT && in.callCode == Unit("f"));
    EXPECT_TRUE(resolved); // the calls took the direct path
    CScript* f = Script_Get(scripts[0]);
    delete f->m_code;
    f->m_code = MakeUnit(program.units[1], 0); // g's bytecode
    EXPECT_EQ(Run("main").val, 15);
    EXPECT_EQ(Run("main").val, 15);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
}

// An exception thrown 30 direct calls below its try lands in the catch; every frame between releases
// its arguments, locals and the string it held on the stack (the sanitizer build's leak check).
TEST_F(VMTest, AnExceptionLeavesNestedDirectCallsForItsCatch) {
    Load(R"(
.code leaf args=1
    push.v arg.0
    call @@throw@@ 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
.code mid args=2
    push.s "held"
    conv.s.v
    push.v arg.0
    pop.v.v local.m
    push.v arg.1
    push.i 0
    set.i.v le
    bt down
    push.v arg.1
    push.i 1
    sub.i.v
    push.l m
    call mid 2
    popz.v
    popz.v
    push.i 0
    conv.i.v
    ret.v
down: push.l m
    call leaf 1
    popz.v
    popz.v
    push.i 0
    conv.i.v
    ret.v
.code main args=1
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call @@try_hook@@ 2
    popz.v
    push.i 30
    conv.i.v
    push.v arg.0
    call mid 2
    popz.v
    push.i 0
    conv.i.v
    ret.v
catch: pop.v.v local.e
    call @@try_unhook@@ 0
    popz.v
    call @@finish_catch@@ 0
    popz.v
    push.l e
    push.i 1
    add.i.v
    ret.v
)");
    for (double x : {42.0, 7.0, -1.0}) { // the first run indexes the callees, the others call directly
        uint64_t pops = g_VMFramePops;
        RValue r = Run("main", {Num(x)});
        EXPECT_EQ(r.val, x + 1);
        EXPECT_EQ(g_VMFramePops - pops, 32u); // mid 31 times and leaf, each frame left once
        EXPECT_EQ(g_ScriptTryDepth, 0);
    }
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
}

// Arithmetic on arguments and locals as fused records (in a called function, whose result they return
// themselves), and arithmetic whose result is returned or stored at once, gives what the records give one
// by one, for operands of every kind.
TEST_F(VMTest, ArgumentOperandRecordsMatchTheRecordsOneByOne) {
    const RValue yes = BoolTrue(), int64 = Int64Five();
    const RValue values[] = {Num(2), Num(-7.5), Num(0.25), Num(NAN), Num(INFINITY), yes, int64};
    // Two arguments; a local and an argument; a value on the stack (through a global) and an argument;
    // a value and a local, the result stored before it is returned. Then two values on the stack whose
    // result is returned, or stored into a fresh local, a local holding a string, a global; a value and
    // an integer constant stored. The full form has its label on the operator, or (where the operator's
    // record leads its sequence) `split` between the operator and the record after it.
    const std::string globals = "push.v arg.0\npop.v.v global.g\npush.v arg.1\npop.v.v global.h\n";
    const std::string values2 = "push.v global.g\npush.v global.h\n";
    const std::string readBack = "push.v arg.0\npop.v.v local.q\npush.l r\nret.v\n";
    const std::string twoLocals = "push.v arg.0\npop.v.v local.a\npush.v arg.1\npop.v.v local.b\n";
    const std::string text = "push.s \"ab\"\nconv.s.v\npop.v.v local.r\n";
    struct Shape {
        std::string before, operands, after;
        uint8_t op;
        bool returns;
        const char* split = nullptr;
        const char* types = ".v.v\n";
        bool stores = false;
    } shapes[] = {
        {"", "push.v arg.0\npush.v arg.1\n", "ret.v\n", VMOP_F_ARGS_ARITH, true},
        {"push.v arg.0\npop.v.v local.a\n", "push.l a\npush.v arg.1\n", "ret.v\n", VMOP_F_ARGS_ARITH, true},
        {"push.v arg.0\npop.v.v global.g\n", "push.v global.g\npush.v arg.1\n", "ret.v\n", VMOP_F_ARITH_V,
         true},
        {"push.v arg.1\npop.v.v local.b\npush.v arg.0\npop.v.v global.g\n", "push.v global.g\npush.l b\n",
         "pop.v.v local.r\npush.l r\nret.v\n", VMOP_F_ARITH_V, false},
        {globals, values2, "ret.v\n", VMOP_F_ADD_RET, false, "b mid\nmid: "},
        {globals, values2, "pop.v.v local.r\n" + readBack, VMOP_F_ARITH_STORE, false, "mid: "},
        {text + globals, values2, "pop.v.v local.r\n" + readBack, VMOP_F_ARITH_STORE, false, "mid: "},
        {globals, values2, "pop.v.v global.r\npush.v global.r\nret.v\n", VMOP_F_ARITH_STORE, false, "mid: "},
        // The label on the operator keeps the constant from fusing with it.
        {globals, "push.v global.g\npush.i 3\nk: ", "pop.v.v local.r\n" + readBack + "b k\n",
         VMOP_F_ARITH_STORE, false, "mid: ", ".i.v\n"},
        // Fused operands whose result is stored into a local: two arguments, two locals (into a fresh
        // local and over a string), a value and a local, a value and a constant.
        {"", "push.v arg.0\npush.v arg.1\n", "pop.v.v local.r\n" + readBack, VMOP_F_ARGS_ARITH, false,
         nullptr, ".v.v\n", true},
        {twoLocals, "push.l a\npush.l b\n", "pop.v.v local.r\n" + readBack, VMOP_F_LOCALS_ARITH, false,
         nullptr, ".v.v\n", true},
        {text + twoLocals, "push.l a\npush.l b\n", "pop.v.v local.r\n" + readBack, VMOP_F_LOCALS_ARITH, false,
         nullptr, ".v.v\n", true},
        {"push.v arg.1\npop.v.v local.b\npush.v arg.0\npop.v.v global.g\n", "push.v global.g\npush.l b\n",
         "pop.v.v local.r\n" + readBack, VMOP_F_ARITH_V, false, nullptr, ".v.v\n", true},
        {globals, "push.v global.g\npush.i 3\n", "pop.v.v local.r\n" + readBack, VMOP_F_ARITH_K, false,
         nullptr, ".i.v\n", true},
    };
    const std::string callers = ".code callfused args=2\npush.v arg.1\npush.v arg.0\ncall fused 2\nret.v\n"
                                ".code callfull args=2\npush.v arg.1\npush.v arg.0\ncall full 2\nret.v\n";
    for (const Shape& shape : shapes)
        for (const char* op : {"add", "sub", "mul", "div", "mod"}) {
            std::string what = std::string(op) + " " + shape.operands + shape.after;
            std::string arith = std::string(op) + shape.types;
            std::string full =
                shape.split ? arith + shape.split + shape.after : "mid: " + arith + shape.after;
            Load(".code fused args=2\n" + shape.before + shape.operands + arith + shape.after +
                 ".code full args=2\n" + shape.before + shape.operands + full + "b mid\n" + callers);
            Run("callfused", {Num(1), Num(1)}); // builds the indexes
            Run("callfull", {Num(1), Num(1)});
            // Two locals added into a local are the older fused local add, which stores its sum itself.
            bool localAdd = shape.stores && shape.op == VMOP_F_LOCALS_ARITH && std::string(op) == "add";
            uint8_t want = localAdd ? static_cast<uint8_t>(VMOP_F_LOCAL_ADD) : shape.op;
            bool fused = false, returns = false, stores = localAdd;
            for (const VMInsn& in : Unit("fused")->m_code->predecoded->insns)
                if (in.op == want) {
                    fused = true;
                    returns = returns || (in.vflags & VMF_RETURNS);
                    stores = stores || (in.vflags & VMF_STORES);
                }
            EXPECT_TRUE(fused) << what;
            EXPECT_EQ(returns, shape.returns) << what;
            EXPECT_EQ(stores, shape.stores) << what;
            for (const VMInsn& in : Unit("full")->m_code->predecoded->insns)
                EXPECT_NE(in.op, want) << what;
            for (const RValue& x : values)
                for (const RValue& y : values) {
                    RValue a = Run("callfused", {x, y});
                    RValue b = Run("callfull", {x, y});
                    EXPECT_EQ(a.kind, b.kind) << what << " " << x.val << " kind " << x.kind << ", " << y.val;
                    EXPECT_EQ(a.v64, b.v64) << what << " " << x.val << " kind " << x.kind << ", " << y.val;
                }
            EXPECT_TRUE(errors.Empty()) << what << errors.Text();
        }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// Two locals' operator then an operator with an integer constant ((a op b) op k) taken by the pair's
// record: what the records leave one by one (a label on the constant stops it), for operands of every
// kind, integers at the edges of the remainder's exact paths, results returned, stored into a fresh
// local and over a string.
TEST_F(VMTest, LocalsThenConstantOperatorsMatchTheRecordsOneByOne) {
    const RValue yes = BoolTrue(), int64 = Int64Five();
    const RValue values[] = {Num(2),
                             Num(-7),
                             Num(-7.5),
                             Num(0.25),
                             Num(NAN),
                             Num(INFINITY),
                             Num(2147483647.0),
                             Num(-2147483648.0),
                             Num(9007199254740992.0),
                             yes,
                             int64};
    const std::string locals = "push.v arg.0\npop.v.v local.a\npush.v arg.1\npop.v.v local.b\n";
    const std::string text = "push.s \"ab\"\nconv.s.v\npop.v.v local.r\n";
    const std::string readBack = "pop.v.v local.r\npush.v arg.0\npop.v.v local.q\npush.l r\nret.v\n";
    const struct {
        std::string before, after;
        bool stores;
    } ends[] = {{"", "ret.v\n", false}, {"", readBack, true}, {text, readBack, true}};
    const std::string callers = ".code callfused args=2\npush.v arg.1\npush.v arg.0\ncall fused 2\nret.v\n"
                                ".code callfull args=2\npush.v arg.1\npush.v arg.0\ncall full 2\nret.v\n";
    auto staged = [&](const char* unit, bool* stores) {
        bool found = false;
        for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
            if (in.op == VMOP_F_LOCALS_ARITH && (in.sources >> 4)) {
                found = true;
                *stores = in.vflags & VMF_STORES;
            }
        return found;
    };
    for (const char* first : {"add", "sub", "mul", "div", "mod"})
        for (const char* second : {"add", "sub", "mul", "div", "mod"})
            for (int k : {7, -3, 0}) {
                // A constant divisor of 0 is the general path's error.
                if (k == 0 && (std::string(second) == "mod" || std::string(second) == "div")) continue;
                for (const auto& end : ends) {
                    std::string head = end.before + locals + "push.l a\npush.l b\n" + first + ".v.v\n";
                    std::string tail = "push.i " + std::to_string(k) + "\n" + second + ".i.v\n" + end.after;
                    std::string what =
                        std::string(first) + " " + second + " " + std::to_string(k) + " " + end.after;
                    Load(".code fused args=2\n" + head + tail + ".code full args=2\n" + head +
                         "mid: " + tail + "b mid\n" + callers);
                    Run("callfused", {Num(1), Num(1)}); // builds the indexes
                    Run("callfull", {Num(1), Num(1)});
                    bool stores = false, fullStores = false;
                    EXPECT_TRUE(staged("fused", &stores)) << what;
                    EXPECT_EQ(stores, end.stores) << what;
                    EXPECT_FALSE(staged("full", &fullStores)) << what;
                    for (const RValue& x : values)
                        for (const RValue& y : values) {
                            RValue a = Run("callfused", {x, y});
                            RValue b = Run("callfull", {x, y});
                            ExpectSameResult(a, b, what, x, y);
                            FreeValue(&a);
                            FreeValue(&b);
                        }
                    EXPECT_TRUE(errors.Empty()) << what << errors.Text();
                }
            }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// The chained reads of a grid (g[i - 1][j] + g[i][j + 1] stored into g[i][j], then g[i][j] read back):
// the rows the chains take at once, the indexes made straight from locals and the index steps leave
// what the records leave one by one (a label on every record stops each fusion), with the same
// errors: an index out of range, a row that is no array, an index that is no number (raised while
// the row is on the stack), and the same reference counts on the rows afterwards.
TEST_F(VMTest, ChainedGridReadsMatchTheRecordsOneByOne) {
    // Rows 0-2 of g hold r * 10 + c in columns 0-2, row 3 is the number 5; the grid is kept in a
    // global, for its rows to be looked at once the run is over.
    std::string grid = "push.i 0\nconv.i.v\npush.i 0\npop.v.v local.g[]\n";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            grid += "push.i " + std::to_string(r * 10 + c) + "\nconv.i.v\npush.l g\npush.i " +
                    std::to_string(r) + "\npushac\npush.i " + std::to_string(c) + "\npopaf\n";
    grid += "push.i 5\nconv.i.v\npush.i 3\npop.v.v local.g[]\npush.l g\npop.v.v global.chain_grid\n"
            "push.v arg.0\npop.v.v local.i\npush.v arg.1\npop.v.v local.j\n";
    const std::string chains = R"(push.l i
push.i 1
sub.i.v
conv.v.i
push.v local.g[]
push.l j
conv.v.i
pushaf
push.l i
conv.v.i
push.v local.g[]
push.l j
push.i 1
add.i.v
conv.v.i
pushaf
add.v.v
push.l g
push.l i
conv.v.i
pushac
push.l j
conv.v.i
popaf
push.l i
conv.v.i
push.v local.g[]
push.l j
conv.v.i
pushaf
ret.v
)";
    // Every record of the chains labelled and branched to (after the return, never run).
    std::string labelled, branches;
    size_t n = 0;
    for (size_t at = 0; at < chains.size();) {
        size_t end = chains.find('\n', at);
        labelled += "c" + std::to_string(n) + ": " + chains.substr(at, end - at + 1);
        branches += "b c" + std::to_string(n++) + "\n";
        at = end + 1;
    }
    auto run = [&](const char* name, double i, double j, std::string* raised) {
        ScriptError_Reset();
        errors.console.Clear();
        RValue r = Run(name, {Num(i), Num(j)});
        *raised = errors.Text();
        for (size_t at; (at = raised->find(name)) != std::string::npos;)
            raised->replace(at, strlen(name), "UNIT");
        return r;
    };
    // The reference counts of the grid's rows, the grid's own count first.
    auto counts = [&]() {
        std::vector<int64_t> out;
        RValue g = Undef();
        GetGlobalVariable(Variable_FindOrAdd("chain_grid"), WholeValueIndex, &g, false, false);
        if (g.Kind() != KIND_ARRAY) return out;
        out.push_back(g.pArray->refcount - 1); // less the reference just read
        for (int r = 0; r < 3; ++r) {
            const RValue& row = g.pArray->pItems[r];
            out.push_back(row.Kind() == KIND_ARRAY ? row.pArray->refcount : -1);
            out.push_back(row.Kind() == KIND_ARRAY ? static_cast<int64_t>(row.pArray->pItems[1].val) : -1);
        }
        FreeValue(&g);
        return out;
    };
    const struct {
        const char* what;
        double i, j;
        const char* j0; // a value j takes in place of the argument
    } cases[] = {
        {"inner", 1, 1, ""},
        {"edge", 2, 0, ""},
        {"fractions", 1.75, 1.5, ""},
        {"index that is NaN", NAN, 1, ""},
        {"index past the integers", 1, 3e9, ""},
        {"column out of range", 1, 2, ""},
        {"row out of range", 0, 1, ""},
        {"row that is no array", 4, 1, ""},
        {"index text", 1, 0, "push.s \"1\"\nconv.s.v\npop.v.v local.j\n"},
        {"index that is no number", 1, 0, "push.s \"x\"\nconv.s.v\npop.v.v local.j\n"},
        {"negative column", 1, -1, ""},
        {"negative fraction truncated to 0", 1, -0.5, ""},
        {"column 2^31", 1, 2147483648.0, ""},
        {"column 2^53", 1, 9007199254740992.0, ""},
        {"row -0.5 less one", 0.5, 1, ""},
        {"element a string", 1, 1, "push.s \"x\"\nconv.s.v\npush.l g\npush.i 0\npushac\npush.i 1\npopaf\n"},
        {"element undefined", 1, 1, "call vm_undefined 0\npush.l g\npush.i 1\npushac\npush.i 2\npopaf\n"},
        {"element an array", 1, 1,
         "push.i 2\npush.v local.g[]\npush.l g\npush.i 0\npushac\npush.i 1\npopaf\n"},
        {"rows shared under another owner", 1, 1,
         "push.l g\npop.v.v global.chain_shared\npush.i 1\npush.v local.g[]\npop.v.v "
         "global.chain_shared_row\npush.i 7\nsetowner\n"}};
    for (const auto& k : cases) {
        Load(".code fused args=2\n" + grid + k.j0 + chains + ".code full args=2\n" + grid + k.j0 + labelled +
             branches);
        std::string fusedErrors, fullErrors;
        RValue b = run("full", k.i, k.j, &fullErrors);
        std::vector<int64_t> fullCounts = counts();
        RValue a = run("fused", k.i, k.j, &fusedErrors);
        std::vector<int64_t> fusedCounts = counts();
        EXPECT_EQ(a.kind, b.kind) << k.what;
        EXPECT_EQ(a.v64, b.v64) << k.what;
        EXPECT_EQ(fusedErrors, fullErrors) << k.what;
        EXPECT_EQ(fusedCounts, fullCounts) << k.what;
        EXPECT_FALSE(fusedCounts.empty()) << k.what;
        FreeValue(&a);
        FreeValue(&b);
        std::vector<uint8_t> fusedOps, fullOps;
        // Indexes whose chained access (sources 1) or row read (sources 2) runs from the index's own
        // record: counted per kind, in the fused unit and in the labelled one.
        int fusedNext[3] = {}, fullNext[3] = {};
        auto isIndex = [](const VMInsn& in) {
            return in.op == VMOP_F_PUSHL_I || in.op == VMOP_F_LOCAL_INDEX;
        };
        for (const VMInsn& in : Unit("fused")->m_code->predecoded->insns) {
            fusedOps.push_back(in.op);
            if (isIndex(in) && in.sources < 3) ++fusedNext[in.sources];
        }
        for (const VMInsn& in : Unit("full")->m_code->predecoded->insns) {
            fullOps.push_back(in.op);
            if (isIndex(in) && in.sources < 3) ++fullNext[in.sources];
        }
        // The chains' three pushaf after j or j + 1, the pushac after i and the popaf after j; the three
        // rows read after i or i - 1. None where a label lands on the record after the index.
        EXPECT_EQ(fusedNext[1], 5) << k.what;
        EXPECT_EQ(fusedNext[2], 3) << k.what;
        EXPECT_EQ(fullNext[1] + fullNext[2], 0) << k.what;
        // The grid's set-up has chains of its own, in both units.
        for (uint8_t op : {VMOP_F_ROW_READ, VMOP_F_LOCAL_ROW, VMOP_F_PUSHL_I, VMOP_F_LOCAL_INDEX})
            EXPECT_GT(std::count(fusedOps.begin(), fusedOps.end(), op),
                      std::count(fullOps.begin(), fullOps.end(), op))
                << k.what << " " << int(op);
    }
    // The reads of the inner case: 1 + 12 stored at g[1][1].
    std::string raised;
    Load(".code fused args=2\n" + grid + chains);
    RValue r = run("fused", 1, 1, &raised);
    EXPECT_EQ(r.val, 13) << raised;
    FreeValue(&r);
}
} // namespace vm_exec_test

namespace vm_exec_test {
// Stores into a local's rows (g[i][j] = v, then g[i - 1][j + 1] = v), which the push of the local takes
// whole with its index records, pushac and popaf when their fast paths would all take them: the same
// grid, reference counts and errors as the records run one by one, whichever path each case takes.
TEST_F(VMTest, RowStoresMatchTheRecordsOneByOne) {
    // Rows 0-2 of g hold r * 10 + c in columns 0-2, row 3 is the number 5.
    std::string grid = "push.i 0\nconv.i.v\npush.i 0\npop.v.v local.g[]\n";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            grid += "push.i " + std::to_string(r * 10 + c) + "\nconv.i.v\npush.l g\npush.i " +
                    std::to_string(r) + "\npushac\npush.i " + std::to_string(c) + "\npopaf\n";
    grid += "push.i 5\nconv.i.v\npush.i 3\npop.v.v local.g[]\npush.v arg.0\npop.v.v local.i\npush.v "
            "arg.1\npop.v.v local.j\n";
    const std::string stores = R"(push.l v
push.l g
push.l i
conv.v.i
pushac
push.l j
conv.v.i
popaf
push.l v
push.l g
push.l i
push.i 1
sub.i.v
conv.v.i
pushac
push.l j
push.i 1
add.i.v
conv.v.i
popaf
push.l g
ret.v
)";
    // Every record of the stores labelled and branched to (after the return, never run): no record
    // takes another's.
    std::string labelled, branches;
    for (size_t at = 0, n = 0; at < stores.size(); ++n) {
        size_t end = stores.find('\n', at);
        labelled += "c" + std::to_string(n) + ": " + stores.substr(at, end - at + 1);
        branches += "b c" + std::to_string(n) + "\n";
        at = end + 1;
    }
    // The grid: each value's kind, an array's length, reference count and elements, any other value's
    // bits (a counted value's kind alone); then the same of the value a case shared.
    auto shape = [&](const RValue& g) {
        std::vector<int64_t> out;
        std::function<void(const RValue&)> walk = [&](const RValue& v) {
            out.push_back(v.kind);
            if (v.Kind() == KIND_ARRAY) {
                out.push_back(v.pArray->length);
                out.push_back(v.pArray->refcount);
                for (int32_t k = 0; k < v.pArray->length; ++k)
                    walk(v.pArray->pItems[k]);
            } else if (!IsCountedKind(v.kind)) {
                out.push_back(v.v64);
            }
        };
        walk(g);
        RValue shared = Undef();
        GetGlobalVariable(Variable_FindOrAdd("row_store_shared"), WholeValueIndex, &shared, false, false);
        walk(shared);
        FreeValue(&shared);
        return out;
    };
    const struct {
        const char* what;
        double i, j;
        const char* value; // pushes the value stored
        const char* setup; // runs before the stores
    } cases[] = {
        {"inner", 1, 1, "push.i 13\nconv.i.v\n", ""},
        {"fractions", 1.75, 0.5, "push.i 13\nconv.i.v\n", ""},
        {"negative fraction truncated to 0", 1, -0.5, "push.i 13\nconv.i.v\n", ""},
        {"past the end: the row grows", 1, 3, "push.i 13\nconv.i.v\n", ""},
        {"far past the end", 2, 40, "push.i 13\nconv.i.v\n", ""},
        {"negative column", 1, -1, "push.i 13\nconv.i.v\n", ""},
        {"column NaN", 1, NAN, "push.i 13\nconv.i.v\n", ""},
        {"column 2^31", 1, 2147483648.0, "push.i 13\nconv.i.v\n", ""},
        {"column 2^53", 1, 9007199254740992.0, "push.i 13\nconv.i.v\n", ""},
        {"row out of range", 5, 1, "push.i 13\nconv.i.v\n", ""},
        {"row that is no array", 3, 1, "push.i 13\nconv.i.v\n", ""},
        {"second row that is no array", 4, 1, "push.i 13\nconv.i.v\n", ""},
        {"a string stored", 1, 1, "push.s \"s\"\nconv.s.v\n", ""},
        {"undefined stored", 1, 1, "call vm_undefined 0\n", ""},
        {"a number over a string", 1, 1, "push.i 13\nconv.i.v\n",
         "push.s \"x\"\nconv.s.v\npush.l g\npush.i 1\npushac\npush.i 1\npopaf\n"},
        {"a number over an array", 1, 1, "push.i 13\nconv.i.v\n",
         "push.i 2\npush.v local.g[]\npush.l g\npush.i 1\npushac\npush.i 1\npopaf\n"},
        {"a row shared under another owner", 1, 1, "push.i 13\nconv.i.v\n",
         "push.i 1\npush.v local.g[]\npop.v.v global.row_store_shared\npush.i 7\nsetowner\n"},
        {"the grid shared under another owner", 1, 1, "push.i 13\nconv.i.v\n",
         "push.l g\npop.v.v global.row_store_shared\npush.i 7\nsetowner\n"},
        {"index text", 1, 0, "push.i 13\nconv.i.v\n", "push.s \"1\"\nconv.s.v\npop.v.v local.j\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string prologue = grid + k.setup + k.value + "pop.v.v local.v\n";
        Load(".code fused args=2\n" + prologue + stores + ".code full args=2\n" + prologue + labelled +
             branches);
        std::vector<int64_t> shapes[2];
        std::string raised[2];
        const char* units[2] = {"full", "fused"};
        for (int u = 0; u < 2; ++u) {
            RValue none = Undef();
            SetGlobalVariable(Variable_FindOrAdd("row_store_shared"), WholeValueIndex, &none);
            ScriptError_Reset();
            errors.console.Clear();
            RValue r = Run(units[u], {Num(k.i), Num(k.j)});
            shapes[u] = shape(r);
            FreeValue(&r);
            raised[u] = errors.Text();
            for (size_t at; (at = raised[u].find(units[u])) != std::string::npos;)
                raised[u].replace(at, strlen(units[u]), "UNIT");
        }
        EXPECT_EQ(shapes[1], shapes[0]);
        EXPECT_EQ(raised[1], raised[0]);
        EXPECT_TRUE(shapes[0][0] == KIND_ARRAY || !raised[0].empty())
            << "the grid comes back, or an error stops";
        auto rows = [&](const char* unit) {
            const auto& insns = Unit(unit)->m_code->predecoded->insns;
            return std::count_if(insns.begin(), insns.end(),
                                 [](const VMInsn& in) { return in.op == VMOP_F_LOCAL_ROW; });
        };
        EXPECT_EQ(rows("fused") - rows("full"), 2) << "both stores start from the local's push";
    }
    // The inner case: 13 lands at g[1][1] and g[0][2].
    Load(".code fused args=2\n" + grid + "push.i 13\nconv.i.v\npop.v.v local.v\n" + stores);
    RValue g = Run("fused", {Num(1), Num(1)});
    ASSERT_EQ(g.Kind(), KIND_ARRAY) << errors.Text();
    EXPECT_EQ(g.pArray->pItems[1].pArray->pItems[1].val, 13);
    EXPECT_EQ(g.pArray->pItems[0].pArray->pItems[2].val, 13);
    FreeValue(&g);
}
} // namespace vm_exec_test

namespace vm_exec_test {
// A remainder and an integer quotient by an integer constant, which the fused record takes without the
// divisor's checks: bit for bit the general path's result (sign of the dividend, -0, fmod past 2^53,
// the quotient's truncation and its overflow, NaN and infinities) for every divisor sign and size.
TEST_F(VMTest, RemainderAndQuotientByAConstantMatchTheGeneralPath) {
    const int divisors[] = {1, -1, 2, 3, 7, -7, 32767, -32768}; // two units each: at most 15 units
    for (const char* op : {"mod", "rem"}) {
        std::string text;
        for (int k : divisors) {
            std::string push = "push.v arg.0\npush.i " + std::to_string(k) + "\n";
            std::string name = k < 0 ? "n" + std::to_string(-k) : std::to_string(k);
            text += ".code m" + name + " args=1\n" + push + op + ".i.v\nret.v\n";
            text += ".code f" + name + " args=1\n" + push + "mid: " + op + ".i.v\nret.v\nb mid\n";
        }
        Load(text);
        const double dividends[] = {0,
                                    -0.0,
                                    1,
                                    -1,
                                    6,
                                    7,
                                    -7,
                                    13,
                                    -13,
                                    2147483647,
                                    -2147483648,
                                    4294967295,
                                    -4294967295,
                                    4294967296,
                                    1099511627779,
                                    -1099511627779,
                                    9007199254740994,
                                    1e300,
                                    0.5,
                                    -7.5,
                                    NAN,
                                    INFINITY,
                                    -INFINITY,
                                    123456789012,
                                    65535,
                                    -9223372036854775808.0,
                                    1e19};
        for (int k : divisors) {
            std::string name = k < 0 ? "n" + std::to_string(-k) : std::to_string(k);
            for (double x : dividends) {
                RValue a = Run("m" + name, {Num(x)});
                RValue b = Run("f" + name, {Num(x)});
                EXPECT_EQ(a.kind, b.kind) << x << " " << op << " " << k;
                EXPECT_EQ(a.v64, b.v64)
                    << x << " " << op << " " << k << ": " << a.val << " against " << b.val;
            }
        }
    }
    EXPECT_TRUE(errors.Empty()) << errors.Text();
}
} // namespace vm_exec_test

namespace vm_exec_test {
// A store through an element handle (pushac, then popaf a few records on) takes the element its own
// handle named: after a pass whose handle came fast, one whose handle the general path made (the
// element no array any more, the holder's items moved by a growth) stores into the new element.
TEST_F(VMTest, HandleStoresTakeTheElementOfTheirOwnHandle) {
    Load(R"(
.code stale
    push.i 0
    conv.i.v
    pop.v.v local.k
    push.i 0
    conv.i.v
    push.i 0
    pop.v.v local.g[]
    push.i 0
    conv.i.v
    push.l g
    push.i 0
    pushac
    push.i 0
    popaf
top:
    push.l k
    push.i 1
    add.i.v
    push.l g
    push.i 0
    pushac
    push.i 1
    popaf
    push.l k
    push.i 0
    set.i.v ne
    bt next
    push.i 5
    conv.i.v
    push.i 0
    pop.v.v local.g[]
    push.i 0
    conv.i.v
    push.i 60
    pop.v.v local.g[]
next:
    push.l k
    push.i 1
    add.i.v
    pop.v.v local.k
    push.l k
    push.i 2
    set.i.v lt
    bt top
    push.i 0
    push.v local.g[]
    ret.v
)");
    RValue r = Run("stale");
    ASSERT_EQ(g_ExitCount, 0) << errors.Text();
    int marked = 0;
    for (const VMInsn& in : Unit("stale")->m_code->predecoded->insns)
        marked += in.op == VMOP_BREAK && in.kind == 1;
    EXPECT_EQ(marked, 4) << "both pairs keep their element";
    ASSERT_EQ(r.Kind(), KIND_ARRAY);
    ASSERT_EQ(r.pArray->length, 2);
    EXPECT_EQ(r.pArray->pItems[1].Kind(), KIND_NUMBER);
    EXPECT_EQ(r.pArray->pItems[1].val, 2);
    FreeValue(&r);
}
} // namespace vm_exec_test

namespace vm_exec_test {
// An accumulation, acc = acc op (a op b [op k]): the pair's record takes the sum's operator and its
// store too (a label on the store stops that), and a local read and stored back has the whole of it
// taken by its push's record, leaving what the records leave one by one in a local, over a string and
// in a global, for accumulators and operands of every kind (NaN, infinities, a bool and an int64 take
// the records' own paths), with the same errors (a remainder by a zero sum among them).
TEST_F(VMTest, AccumulationMatchesTheRecordsOneByOne) {
    const RValue yes = BoolTrue(), int64 = Int64Five();
    const RValue values[] = {Num(2), Num(-7.5), Num(0.25), Num(-0.0), Num(NAN), Num(INFINITY), yes, int64};
    const std::string setup = "push.s \"ab\"\nconv.s.v\npop.v.v local.s\npush.v arg.0\npop.v.v local.acc\n"
                              "push.v arg.0\npop.v.v global.g\npush.v arg.1\npop.v.v local.a\n"
                              "push.i 3\nconv.i.v\npop.v.v local.b\n";
    // The accumulator read, the variable the sum goes to and how it is read back; whether the whole
    // accumulation is the push's record (a local read and written back, an operand of the pair too).
    const struct {
        const char *read, *store, *back;
        bool whole;
    } sums[] = {{"push.l acc\n", "local.acc", "push.l acc\n", true},
                {"push.l a\n", "local.a", "push.l a\n", true},
                {"push.l acc\n", "local.s", "push.l s\n", false},
                {"push.v global.g\n", "global.g", "push.v global.g\n", false},
                {"push.l acc\n", "global.g", "push.v global.g\n", false}};
    const std::string callers = ".code callfused args=2\npush.v arg.1\npush.v arg.0\ncall fused 2\nret.v\n"
                                ".code callfull args=2\npush.v arg.1\npush.v arg.0\ncall full 2\nret.v\n";
    auto accumulates = [&](const char* unit) {
        const std::vector<VMInsn>& in = Unit(unit)->m_code->predecoded->insns;
        for (size_t i = 0; i + 5 < in.size(); ++i)
            if (in[i].op == VMOP_F_LOCALS_ARITH &&
                in[i + ((in[i].sources >> 4) ? 5 : 3)].op == VMOP_F_ARITH_STORE)
                return true;
        return false;
    };
    auto whole = [&](const char* unit) {
        for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
            if (in.op == VMOP_F_LOCAL_ACC) return true;
        return false;
    };
    for (const auto& sum : sums)
        for (const char* pair : {"mul", "sub"})
            for (const char* step :
                 {"", "push.i 7\nmod.i.v\n", "push.i -3\nadd.i.v\n", "push.i 2\nrem.i.v\n"})
                for (const char* op : {"add", "sub", "mul", "div", "mod"}) {
                    std::string head =
                        setup + sum.read + "push.l a\npush.l b\n" + pair + ".v.v\n" + step + op + ".v.v\n";
                    // A store between keeps the read back from joining the sum's store.
                    std::string tail = std::string("pop.v.v ") + sum.store +
                                       "\npush.v arg.0\npop.v.v local.q\n" + sum.back + "ret.v\n";
                    std::string what = std::string(sum.read) + sum.store + " " + pair + " " + step + op;
                    Load(".code fused args=2\n" + head + tail + ".code full args=2\n" + head +
                         "mid: " + tail + "b mid\n" + callers);
                    Run("callfused", {Num(1), Num(1)}); // builds the indexes
                    Run("callfull", {Num(1), Num(1)});
                    EXPECT_TRUE(accumulates("fused")) << what;
                    EXPECT_FALSE(accumulates("full")) << what;
                    EXPECT_EQ(whole("fused"), sum.whole) << what;
                    EXPECT_FALSE(whole("full")) << what;
                    for (const RValue& x : values)
                        for (const RValue& y : values) {
                            // The units' names tell their messages apart: whether each raised one
                            // (each run reports its errors afresh).
                            ScriptError_Reset();
                            size_t before = errors.Text().size();
                            RValue a = Run("callfused", {x, y});
                            ScriptError_Reset();
                            size_t between = errors.Text().size();
                            RValue b = Run("callfull", {x, y});
                            ExpectSameResult(a, b, what, x, y);
                            EXPECT_EQ(between > before, errors.Text().size() > between)
                                << what << errors.Text();
                            FreeValue(&a);
                            FreeValue(&b);
                        }
                }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// A double constant on the right of an operator (`push.d 0.25; mul.d.v`), a value or an integer tested
// as a boolean (conv.v.b after an element read, conv.i.b), a boolean made a value (conv.b.v) and a
// boolean element read: the inline paths give the general path's results. The same operation through a value
// constant (conv.d.v, then the operator on two values) is the reference for operands of every kind, numbers,
// booleans, int64 and undefined alike, with the same errors; for numbers the language's arithmetic and its
// "more than a half" truth.
std::string Exact(double d) {
    char text[32];
    snprintf(text, sizeof text, "%.17g", d);
    return text;
}
TEST_F(VMTest, DoubleConstantsAndBooleanConversionsMatchTheGeneralPath) {
    const RValue values[] = {Num(2),     Num(0.5),    Num(0.500001), Num(-7.5),      Num(0),     Num(-0.0),
                             Num(1e300), Num(NAN),    Num(INFINITY), Num(-INFINITY), BoolTrue(), Int64Five(),
                             Undef(),    Str("text"), Str("2.5"),    Str("")};
    const double constants[] = {0.25, -3.5, 0, 0.001, 7};
    const char* ops[] = {"add", "sub", "mul", "div", "mod"};
    auto run = [&](const std::string& unit, const RValue& x, std::string* raised) {
        ScriptError_Reset();
        errors.console.Clear();
        RValue given; // the run releases its own reference
        CopyValue(&given, &x);
        RValue r = Run(unit, {given});
        *raised = errors.Text();
        for (size_t at = raised->find(unit); at != std::string::npos; at = raised->find(unit))
            raised->erase(at, unit.size()); // the unit's own name
        return r;
    };
    std::string text;
    for (int k = 0; k < 5; ++k)
        for (const char* op : ops) {
            const std::string name = std::string(op) + std::to_string(k),
                              push = "push.d " + Exact(constants[k]) + "\n";
            text += ".code d" + name + " args=1\npush.v arg.0\n" + push + op + ".d.v\nret.v\n";
            text += ".code v" + name + " args=1\npush.v arg.0\n" + push + "conv.d.v\n" + op + ".v.v\nret.v\n";
        }
    text += ".code truth args=1\npush.v arg.0\nconv.v.b\nconv.b.v\nret.v\n";
    text += ".code intTruth args=1\npush.v arg.0\nconv.v.i\nconv.i.b\nconv.b.v\nret.v\n";
    text += ".code element args=1\npush.v arg.0\npush.i 0\npop.v.v local.a[]\npush.i 0\npush.v "
            "local.a[]\nret.v\n";
    Load(text);
    for (int k = 0; k < 5; ++k)
        for (const char* op : ops)
            for (const RValue& x : values) {
                const std::string name = std::string(op) + std::to_string(k);
                std::string fastErrors, fullErrors;
                RValue a = run("d" + name, x, &fastErrors);
                RValue b = run("v" + name, x, &fullErrors);
                const std::string what =
                    name + " of kind " + std::to_string(x.kind) + " " + std::to_string(x.val);
                EXPECT_EQ(a.kind, b.kind) << what;
                EXPECT_EQ(fastErrors, fullErrors) << what;
                // A string operand, failing or not, is released once by each path.
                if (x.Kind() == KIND_STRING) {
                    EXPECT_EQ(x.pString->refcount, 1) << what << " '" << Text(x) << "'";
                }
                if (a.Kind() == KIND_NUMBER && b.Kind() == KIND_NUMBER) {
                    EXPECT_TRUE(a.v64 == b.v64 || (std::isnan(a.val) && std::isnan(b.val))) << what;
                }
                if (x.Kind() == KIND_NUMBER && a.Kind() == KIND_NUMBER && std::string(op) == "mul") {
                    EXPECT_TRUE(a.val == x.val * constants[k] || std::isnan(a.val)) << what;
                }
                FreeValue(&a);
                FreeValue(&b);
            }
    for (const RValue& x : values) {
        std::string raised;
        RValue r = run("truth", x, &raised);
        if (x.Kind() == KIND_NUMBER || x.Kind() == KIND_BOOL) {
            EXPECT_EQ(r.Kind(), KIND_BOOL) << x.val;
            EXPECT_EQ(r.val, x.val > 0.5 ? 1.0 : 0.0) << x.val;
            EXPECT_EQ(raised, "") << x.val;
        }
        FreeValue(&r);
        // An element read back: the value as stored.
        r = run("element", x, &raised);
        EXPECT_EQ(r.kind, x.kind) << x.val;
        EXPECT_EQ(r.v64, x.v64) << x.val;
        FreeValue(&r);
    }
    for (double x : {-2.0, 0.0, 1.0, 5.0, 2147483647.0}) {
        std::string raised;
        RValue r = run("intTruth", Num(x), &raised);
        EXPECT_EQ(r.Kind(), KIND_BOOL) << x;
        EXPECT_EQ(r.val, x > 0 ? 1.0 : 0.0) << x;
    }
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
    ScriptError_Reset();
    errors.console.Clear();
}
} // namespace vm_exec_test

namespace vm_exec_test {
// Arithmetic failing on a string argument releases the argument's reference exactly once, whether the
// error stops the code (the exit replaced, or errors suppressed as after a game's unhandled-exception
// handler) or, for the recoverable conversion error, lands in a caller's catch: a string with a number
// (fatal), a string that is no number taken as one (its error, then the fatal one), a number plus such
// a string (its error alone), on the typed and the value path, called directly and from bytecode.
TEST_F(VMTest, FailedArithmeticReleasesAStringArgumentOnce) {
    const std::string tryCall = "push.i -1\nconv.i.v\npush.i @catch\nconv.i.v\ncall @@try_hook@@ 2\npopz.v\n",
                      catchAt =
                          "catch: pop.v.v local.e\ncall @@try_unhook@@ 0\npopz.v\ncall @@finish_catch@@ "
                          "0\npopz.v\npush.i 7\nconv.i.v\nret.v\n";
    const char* units[] = {"dadd", "vadd", "dsub", "radd", "called", "trydsub", "tryradd"};
    Load(".code dadd args=1\npush.v arg.0\npush.d 0.25\nadd.d.v\nret.v\n"
         ".code vadd args=1\npush.v arg.0\npush.d 0.25\nconv.d.v\nadd.v.v\nret.v\n"
         ".code dsub args=1\npush.v arg.0\npush.d 0.25\nsub.d.v\nret.v\n"
         ".code radd args=1\npush.d 0.25\npush.v arg.0\nadd.v.d\nret.v\n"
         ".code called args=1\npush.v arg.0\npop.v.v local.s\npush.l s\ncall dadd 1\nret.v\n"
         ".code trydsub args=1\n" +
         tryCall + "push.v arg.0\ncall dsub 1\nret.v\n" + catchAt + ".code tryradd args=1\n" + tryCall +
         "push.v arg.0\ncall radd 1\nret.v\n" + catchAt);
    for (const char* unit : units)
        for (int quiet = 0; quiet < 2; ++quiet) {
            const std::string what = std::string(unit) + (quiet ? " suppressed" : "");
            ScriptError_Reset();
            g_ExitCount = 0;
            RValue text = Str("text"), given, r;
            CopyValue(&given, &text);
            if (quiet) {
                ScriptErrorSuppressScope q;
                r = Run(unit, {given});
                EXPECT_TRUE(q.Raised()) << what;
            } else {
                r = Run(unit, {given});
                EXPECT_TRUE(errors.Has("unable to convert string \"text\" to float") ||
                            errors.Has("DoAdd :: Execution Error"))
                    << what << errors.Text();
            }
            EXPECT_EQ(text.pString->refcount, 1) << what;
            EXPECT_EQ(Text(text), "text") << what;
            // A caught conversion error goes on in the catch; every other error stops the code.
            if (!quiet && std::string(unit).rfind("try", 0) == 0) {
                EXPECT_EQ(r.val, 7) << what;
                EXPECT_EQ(g_ScriptTryDepth, 0) << what;
            }
            FreeValue(&r);
            FreeValue(&text);
        }
    ScriptError_Reset();
    errors.console.Clear();
}
} // namespace vm_exec_test

namespace vm_exec_test {
// Runs of twin programs compared: each run takes copies of the arguments (the run releases its own) and
// reports what it raised with the unit's own name taken out, so twins' errors compare as texts.
class VMTwinTest : public VMTest {
  protected:
    RValue RunCaptured(const std::string& unit, std::vector<RValue> args, std::string* raised) {
        ScriptError_Reset();
        errors.console.Clear();
        for (RValue& a : args) {
            RValue given;
            CopyValue(&given, &a);
            a = given;
        }
        RValue r = Run(unit, args);
        *raised = errors.Text();
        for (size_t at = raised->find(unit); at != std::string::npos; at = raised->find(unit))
            raised->erase(at, unit.size());
        return r;
    }
    // Runs the fast unit and its twin (the same records kept apart by labels, or the general path's form) on
    // each pair of values and expects the same result (kind, bits or text) and the same errors.
    void ExpectTwinsAgree(const std::string& fast, const std::string& full, const std::vector<RValue>& values,
                          bool pairs) {
        for (const RValue& x : values)
            for (const RValue& y : values) {
                std::vector<RValue> args = {x};
                if (pairs) args.push_back(y);
                const std::string what = fast + " kind " + std::to_string(x.kind) + " " +
                                         std::to_string(x.val) + " / kind " + std::to_string(y.kind) + " " +
                                         std::to_string(y.val);
                std::string fastErrors, fullErrors;
                RValue a = RunCaptured(fast, args, &fastErrors);
                RValue b = RunCaptured(full, args, &fullErrors);
                EXPECT_EQ(a.kind, b.kind) << what;
                if (a.Kind() == KIND_STRING && b.Kind() == KIND_STRING) {
                    EXPECT_EQ(Text(a), Text(b)) << what;
                } else if (a.Kind() != KIND_ARRAY && a.Kind() != KIND_STRUCT) {
                    EXPECT_TRUE(SameResultBits(a, b)) << what;
                }
                EXPECT_EQ(fastErrors, fullErrors) << what;
                FreeValue(&a);
                FreeValue(&b);
                if (!pairs) break;
            }
    }
    // The body's records apart: a branch lands before each one after the first (a label's line and the
    // record after it left as they are), so no records fuse.
    static std::string Apart(const std::string& body) {
        std::string out, line;
        std::istringstream in(body);
        bool labelled = true;
        for (int n = 0; std::getline(in, line); ++n) {
            const bool label = line.back() == ':';
            if (!labelled && !label) out += "b t" + std::to_string(n) + "\nt" + std::to_string(n) + ": ";
            out += line + "\n";
            labelled = label;
        }
        return out;
    }
    // For each name, the units fNAME and FNAME agree on the values (pairs of them as arguments, or each
    // alone), fNAME holds a record `fused` accepts (its position given) and FNAME none of op `apartOp`; the
    // values are freed after.
    void ExpectFusedTwinsAgree(const std::vector<std::string>& names, const std::vector<RValue>& values,
                               bool pairs, const std::function<bool(const VMInsn&, size_t)>& fused,
                               uint8_t apartOp) {
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            ExpectTwinsAgree("f" + name, "F" + name, values, pairs);
            bool found = false;
            for (const VMInsn& in : Unit("f" + name)->m_code->predecoded->insns)
                found = found || fused(in, i);
            EXPECT_TRUE(found) << name;
            for (const VMInsn& in : Unit("F" + name)->m_code->predecoded->insns)
                EXPECT_NE(in.op, apartOp) << name;
        }
        for (const RValue& v : values) {
            RValue x = v;
            FreeValue(&x);
        }
    }
    // Units of target member records in their fast or general form: %N becomes the name, %P the records
    // `made` (which may hold %T), and each member %T "target." in the fast form, the instance type pushed
    // for "stack." in the general one.
    static std::string TargetForm(std::string text, const std::string& name, bool fast,
                                  const std::string& made) {
        auto replace = [&](const std::string& from, const std::string& to) {
            for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
                text.replace(at, from.size(), to);
        };
        replace("%N", name);
        replace("%P", made);
        replace("push.v %T", fast ? "push.v target." : "push.i -9\npush.v stack.");
        replace("pop.v.v %T", fast ? "pop.v.v target." : "push.i -9\npop.v.v stack.");
        return text;
    }
    // The lowest int32 value.
    static RValue Int32Min() {
        RValue v = Num(0);
        v.kind = KIND_INT32;
        v.v64 = 0;
        v.v32 = -2147483647 - 1;
        return v;
    }
    void TearDown() override {
        ScriptError_Reset();
        errors.console.Clear();
        VMTest::TearDown();
    }
};

// The bitwise operators and the integer quotient on two numbers (a number value with a number value, an
// integer or a double constant), inline and in the fused records (two locals, a local and a constant,
// the result stored into a local), against the general path, which takes them on typed doubles: the
// same number bits, and the same error for a quotient by 0; operands of other kinds go the general way
// in both forms, with the same results and errors.
TEST_F(VMTwinTest, BitwiseOperatorsOnNumbersMatchTheGeneralPath) {
    const char* ops[] = {"and", "or", "xor", "shl", "shr", "rem"};
    const RValue lefts[] = {Num(13),    Num(-13),    Num(2.9), Num(-2.9),     Num(0),
                            Num(-0.0),  Num(1e300),  Num(NAN), Num(INFINITY), Num(4503599627370497.0),
                            BoolTrue(), Int64Five(), Undef(),  Str("6")};
    const double rights[] = {3, 0, -1, 2.5, 63, 64, 65, 1e300, NAN};
    const int constants[] = {3, 0, -1, 7, 63};
    std::string text;
    for (const char* op : ops) {
        const std::string o = op;
        // Two values, then two locals stored into a local; the reference: typed doubles.
        text += ".code v" + o + " args=2\npush.v arg.0\npush.v arg.1\n" + o + ".v.v\nret.v\n";
        text += ".code l" + o +
                " args=2\npush.v arg.0\npop.v.v local.a\npush.v arg.1\npop.v.v local.b\npush.l a\npush.l "
                "b\n" +
                o + ".v.v\npop.v.v local.c\npush.l c\nret.v\n";
        text += ".code g" + o + " args=2\npush.v arg.0\nconv.v.d\npush.v arg.1\nconv.v.d\n" + o +
                ".d.d\nconv.d.v\nret.v\n";
        for (int k : constants) {
            const std::string n = o + std::to_string(k + 1), push = "push.i " + std::to_string(k) + "\n";
            text += ".code k" + n + " args=1\npush.v arg.0\n" + push + o + ".i.v\nret.v\n";
            text += ".code s" + n + " args=1\npush.v arg.0\npop.v.v local.a\npush.l a\n" + push + o +
                    ".i.v\npop.v.v local.c\npush.l c\nret.v\n";
            text += ".code q" + n + " args=1\npush.v arg.0\npush.d " + std::to_string(k) + "\n" + o +
                    ".d.v\nret.v\n";
            text += ".code h" + n + " args=1\npush.v arg.0\nconv.v.d\npush.d " + std::to_string(k) + "\n" +
                    o + ".d.d\nconv.d.v\nret.v\n";
        }
    }
    Load(text);
    auto compare = [&](const std::string& fast, const std::string& full, const std::vector<RValue>& args,
                       bool numbers, const std::string& what) {
        std::string fastErrors, fullErrors;
        RValue a = RunCaptured(fast, args, &fastErrors);
        RValue b = RunCaptured(full, args, &fullErrors);
        if (numbers) { // the typed reference holds for number operands only
            EXPECT_EQ(a.kind, b.kind) << what;
            EXPECT_TRUE(SameResultBits(a, b)) << what << ": " << a.val << " against " << b.val;
            EXPECT_EQ(fastErrors, fullErrors) << what;
        }
        FreeValue(&a);
        FreeValue(&b);
        return fastErrors;
    };
    for (const char* op : ops)
        for (const RValue& x : lefts) {
            const bool number = x.Kind() == KIND_NUMBER;
            for (double y : rights) {
                const std::string what = std::string(op) + " " + std::to_string(x.val) + " kind " +
                                         std::to_string(x.kind) + ", " + std::to_string(y);
                std::string v =
                    compare(std::string("v") + op, std::string("g") + op, {x, Num(y)}, number, what);
                std::string l =
                    compare(std::string("l") + op, std::string("g") + op, {x, Num(y)}, number, what);
                EXPECT_EQ(v, l) << what; // every kind: the inline and the fused record raise alike
                if (std::string(op) == "rem" && number && y == 0) {
                    EXPECT_NE(v.find("DoRem :: Divide by zero"), std::string::npos) << what;
                }
            }
            for (int k : constants) {
                const std::string n = std::string(op) + std::to_string(k + 1),
                                  what = n + " " + std::to_string(x.val) + " kind " + std::to_string(x.kind);
                std::string e1 = compare("k" + n, "h" + n, {x}, number, what);
                std::string e2 = compare("s" + n, "h" + n, {x}, number, what);
                std::string e3 = compare("q" + n, "h" + n, {x}, number, what);
                EXPECT_EQ(e1, e2) << what;
                EXPECT_EQ(e1, e3) << what;
            }
        }
    // The numbers as the language computes them: both operands truncated toward zero to 64-bit integers.
    std::string raised;
    RValue r = RunCaptured("vshl", {Num(-2.9), Num(65)}, &raised);
    EXPECT_EQ(r.val, -4.0);
    r = RunCaptured("vxor", {Num(4503599627370497.0), Num(1)}, &raised);
    EXPECT_EQ(r.val, 4503599627370496.0);
    r = RunCaptured("vrem", {Num(-7.9), Num(2)}, &raised);
    EXPECT_EQ(r.val, -3.0);
    for (const RValue& x : lefts) {
        RValue v = x;
        FreeValue(&v);
    }
}

// An operator on two values whose result the next operator takes with the value under them and stores
// into a local (s = s + x * y, t = s mod (x - y)): taken at once, the result never pushed, it gives what
// the records one by one give, for every pair of operators the fast path knows or leaves alone, numbers
// of every sort (a remainder by zero's error too) and values of other kinds (strings joined, undefined
// values' errors), a destination that holds a string or the accumulator itself.
TEST_F(VMTwinTest, OperatorResultsTakenByAStoredOperatorMatchTheRecordsOneByOne) {
    const char* inner[] = {"mul", "sub", "div", "rem", "xor", "add"};
    const char* outer[] = {"add", "sub", "mul", "mod", "rem", "and"};
    // The inner operator's right operand: a value, an integer or a double constant.
    const struct {
        const char* push;
        const char* types;
    } rights[] = {{"push.v arg.0\n", ".v.v"}, {"push.i 3\n", ".i.v"}, {"push.d 0\n", ".d.v"}};
    std::vector<std::string> names;
    std::string text;
    for (const char* in : inner)
        for (const char* out : outer)
            for (const char* dest : {"s", "t"})
                for (const auto& right : rights) {
                    const std::string name = std::string(in) + "_" + out + "_" + dest + "_" +
                                             std::string(right.types).substr(1, 1);
                    // The destination t starts as the first argument (a string when that is one).
                    const std::string op = std::string(in) + right.types + "\n";
                    const std::string body =
                        std::string("push.v arg.0\npop.v.v local.s\npush.v arg.0\npop.v.v "
                                    "local.t\npush.l s\npush.v arg.1\n") +
                        right.push + op + out + ".v.v\npop.v.v local." + dest + "\nb done\ndone: push.l " +
                        dest + "\nret.v\n";
                    // The fast form: a label before the inner operator keeps its operands from fusing into
                    // it, one after the store keeps it from keeping its value on top.
                    std::string fast = body;
                    fast.insert(fast.find(op), "b inner\ninner: ");
                    text +=
                        ".code f" + name + " args=2\n" + fast + ".code F" + name + " args=2\n" + Apart(body);
                    names.push_back(name);
                }
    Load(text);
    const std::vector<RValue> values = {Num(6),        Num(-2.5),  Num(0),     Num(-0.0), Num(NAN),
                                        Num(INFINITY), Num(1e300), BoolTrue(), Undef(),   Str("ab")};
    ExpectFusedTwinsAgree(
        names, values, true,
        [](const VMInsn& in, size_t) { return in.op == VMOP_F_ARITH_STORE && in.slot3 == 16; },
        VMOP_F_ARITH_STORE);
}

// Element reads and writes of a local's and a global's array whose index a local makes (a[i], a[i + 1]):
// the records that take them at once give what the general path gives with the instance type on the
// stack. Elements of every kind; an index in range, past the end (the array grows), negative, far past the
// end (a read's error), a fraction; values of every kind stored; a variable that holds no array, or an
// array another variable shares (copy on write: the other keeps its elements). Also an index an
// expression computes, and two elements compared at once.
TEST_F(VMTwinTest, ElementRecordsMatchTheGeneralPath) {
    struct Scope {
        const char* name; // the variable's scope in the fast twin
        int inst;
    } scopes[] = {{"local", -7}, {"global", -5}};
    // The array: [1.5, true, "s", a struct]; setup 1 a number whole; setup 2 a copy kept in local.keep.
    // Each twin names the local whole first, so that both have a slot for it.
    auto setup = [](const Scope& s, int kind) {
        const std::string at = "push.i " + std::to_string(s.inst) + "\n";
        std::string t;
        if (kind == 1) return "push.i 5\nconv.i.v\n" + at + "pop.v.v stack.ea\n";
        const char* values[] = {"push.d 1.5\nconv.d.v\n", "push.i 1\nconv.i.b\nconv.b.v\n",
                                "push.s \"s\"\nconv.s.v\n", "call @@NewKWLObject@@ 0\n"};
        for (int i = 0; i < 4; ++i)
            t += std::string(values[i]) + at + "push.i " + std::to_string(i) + "\npop.v.v stack.ea[]\n";
        if (kind == 2) t += at + "push.v stack.ea\npop.v.v local.keep\n";
        return t;
    };
    // Programs (@ is the element's variable, with its instance pushed first in the full twin): a write
    // at i then a read at i; a read at i + 1; a write at i + 1 then a read at i + 1; then element
    // updates, each read back: a[i] += 3, a[i + 1] *= the value, a[i] %= 0 (the remainder's error), and
    // a[i + 1] = a[i] + 3 (another element's store, a[i] unchanged).
    const char* programs[] = {
        "push.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\n#push.l i\nconv.v.i\npush.v @[]\n",
        "#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v @[]\n",
        // one element: a literal split over two lines
        ("push.v arg.0\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npop.v.v @[]\n"
         "#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v @[]\n"),
        ("#push.l i\nconv.v.i\npush.v @[]\npush.i 3\nadd.i.v\n#push.l i\nconv.v.i\npop.v.v @[]\n"
         "#push.l i\nconv.v.i\npush.v @[]\n"),
        ("#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v @[]\npush.v arg.0\nmul.v.v\n"
         "#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npop.v.v @[]\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\n"
         "push.v @[]\n"),
        ("#push.l i\nconv.v.i\npush.v @[]\npush.i 0\nmod.i.v\n#push.l i\nconv.v.i\npop.v.v @[]\n"
         "#push.l i\nconv.v.i\npush.v @[]\n"),
        ("#push.l i\nconv.v.i\npush.v @[]\npush.i 3\nadd.i.v\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\n"
         "pop.v.v @[]\n#push.l i\nconv.v.i\npush.v @[]\n"),
        // Elements taken at once by the records after the read: a boolean test branched on; a compare
        // with the value under it, and with a local, branched on; a store into a local (holding the
        // argument first), into the array's own local (the array freed by the store) and into the next
        // element (read back); then constants stored into elements (a number, a boolean at i + 1), and a
        // local (holding the argument) stored into one.
        "#push.l i\nconv.v.i\npush.v @[]\nconv.v.b\nbt yes\npush.i 2\nconv.i.v\nb out\nyes: push.i "
        "1\nconv.i.v\nout:\n",
        ("push.v arg.0\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v @[]\nset.v.v gt\nbf no\npush.i 1\n"
         "conv.i.v\nb out\nno: push.i 2\nconv.i.v\nout:\n"),
        ("push.v arg.0\npop.v.v local.w\n#push.l i\nconv.v.i\npush.v @[]\npush.l w\nset.v.v le\nbt yes\n"
         "push.i 2\nconv.i.v\nb out\nyes: push.i 1\nconv.i.v\nout:\n"),
        ("push.v arg.0\npop.v.v local.w\n#push.l i\nconv.v.i\npush.v @[]\npop.v.v local.w\npush.l i\n"
         "pop.v.v local.z\npush.l w\n"),
        "#push.l i\nconv.v.i\npush.v @[]\npop.v.v local.ea\npush.l ea\n",
        ("#push.l i\nconv.v.i\npush.v @[]\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npop.v.v @[]\n"
         "#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v @[]\n"),
        ("push.i 4\nconv.i.v\n#push.l i\nconv.v.i\npop.v.v @[]\npush.i 1\nconv.i.b\nconv.b.v\n#push.l i\n"
         "push.i 1\nadd.i.v\nconv.v.i\npop.v.v @[]\n#push.l i\nconv.v.i\npush.v @[]\n#push.l i\npush.i 1\n"
         "add.i.v\nconv.v.i\npush.v @[]\nadd.v.v\n"),
        ("push.v arg.0\npop.v.v local.w\npush.i 0\nconv.i.v\npop.v.v local.z\npush.l w\n#push.l i\npush.i 1\n"
         "add.i.v\nconv.v.i\npop.v.v @[]\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v @[]\n"),
        // An index an expression computes (i + z, z a local), converted and taken by the access at once: a
        // write then a read, and a read a place on (z 1); then two elements compared at once and branched
        // on: a[i] > a[i + 1] with the value stored at i + 1 first, and a[i + 1] <= a[i] as set up.
        ("push.i 0\nconv.i.v\npop.v.v local.z\npush.v arg.0\n#push.l i\npush.l z\nadd.v.v\nconv.v.i\n"
         "pop.v.v @[]\n#push.l i\npush.l z\nadd.v.v\nconv.v.i\npush.v @[]\n"),
        "push.i 1\nconv.i.v\npop.v.v local.z\n#push.l i\npush.l z\nadd.v.v\nconv.v.i\npush.v @[]\n",
        ("push.v arg.0\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npop.v.v @[]\n#push.l i\nconv.v.i\npush.v "
         "@[]\n"
         "#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v @[]\nset.v.v gt\nbf no\npush.i 1\nconv.i.v\nb out\n"
         "no: push.i 2\nconv.i.v\nout:\n"),
        ("#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v @[]\n#push.l i\nconv.v.i\npush.v @[]\nset.v.v le\n"
         "bf no\npush.i 1\nconv.i.v\nb out\nno: push.i 2\nconv.i.v\nout:\n"),
        // A computed index's element taken at once by an operator with a constant (a[i + z] * 3).
        "push.i 0\nconv.i.v\npop.v.v local.z\n#push.l i\npush.l z\nadd.v.v\nconv.v.i\npush.v @[]\npush.i "
        "3\nmul.i.v\n",
        // Constants stored the other way round (a number at i + 1, a boolean at i), then both read back: the
        // records after each store run as they follow it.
        ("push.i 3\nconv.i.v\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npop.v.v @[]\npush.i 0\nconv.i.b\n"
         "conv.b.v\n#push.l i\nconv.v.i\npop.v.v @[]\n#push.l i\nconv.v.i\npush.v @[]\n#push.l i\npush.i 1\n"
         "add.i.v\nconv.v.i\npush.v @[]\nadd.v.v\n")};
    constexpr int kPrograms = sizeof programs / sizeof programs[0];
    std::string text;
    std::vector<std::string> names;
    std::vector<int> programOf;
    for (const Scope& s : scopes)
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < kPrograms; ++p) {
                std::string fast = programs[p], full = programs[p];
                const std::string at = "push.i " + std::to_string(s.inst) + "\n";
                for (size_t i; (i = fast.find('@')) != std::string::npos;)
                    fast.replace(i, 1, std::string(s.name) + ".ea");
                for (size_t i; (i = full.find('@')) != std::string::npos;)
                    full.replace(i, 1, "stack.ea");
                for (size_t i; (i = fast.find('#')) != std::string::npos;)
                    fast.erase(i, 1);
                for (size_t i; (i = full.find('#')) != std::string::npos;)
                    full.replace(i, 1, at);
                // The kept copy's element answers in place of the read when the array is shared.
                const std::string tail =
                    k == 2 ? "popz.v\npush.l i\nconv.v.i\npush.v local.keep[]\nret.v\n" : "ret.v\n";
                // Each run starts from a number in the variable (a global keeps none of another run's array).
                const std::string name = std::string(s.name) + std::to_string(k) + std::to_string(p),
                                  head = " args=2\npush.i 0\nconv.i.v\npop.v.v " + std::string(s.name) +
                                         ".ea\n" + setup(s, k) + "push.v arg.1\npop.v.v local.i\n";
                text += ".code fast" + name + head + fast + tail + ".code full" + name + head + full + tail;
                names.push_back(name);
                programOf.push_back(p);
            }
    Load(text);
    // The fast twins' element records are taken by their index records.
    // The updates of one element mark their reads (the store of another element marks none).
    // The elements that the records after a read take, and the constants stored into elements, are marked
    // too.
    int taken = 0, updates = 0, constants = 0, computed = 0;
    std::set<int> takers, globalTakers;
    for (const std::string& n : names) {
        Run("fast" + n, {Num(0), Num(0)});
        for (const VMInsn& in : Unit("fast" + n)->m_code->predecoded->insns) {
            taken += ((in.op == VMOP_F_PUSHL_I || in.op == VMOP_F_LOCAL_INDEX) && in.sources == 3) ||
                     in.op == VMOP_F_ELEM_GET || in.op == VMOP_F_ELEM_SET;
            const bool marked = in.op == VMOP_F_ELEM_GET && in.target == VME_UPDATE;
            updates += marked;
            EXPECT_FALSE(marked && n.back() != '3' && n.back() != '4' && n.back() != '5') << n;
            if (in.op == VMOP_F_ELEM_GET && in.target > VME_UPDATE) takers.insert(in.target);
            if (in.op == VMOP_F_GLOBAL_ELEM) { // a read whose element is taken
                EXPECT_EQ((&in)[in.kind == 0 ? 2 : 4].op, VMOP_PUSH_VAR) << n;
                globalTakers.insert(in.target);
            }
            constants += in.op == VMOP_F_PUSHK_V && in.sources == 1;
            computed += in.op == VMOP_F_INDEX_ELEM;
        }
    }
    EXPECT_GE(taken, 2 * 3 * 3);
    EXPECT_GE(updates, 3 * 3);
    EXPECT_EQ(takers.size(), 6u); // every kind of taker
    // A global's: a test, both compares, the stores into a local and an element.
    EXPECT_EQ(globalTakers, (std::set<int>{VME_TEST, VME_COMPARE_UNDER, VME_COMPARE_LOCAL, VME_STORE_LOCAL,
                                           VME_STORE_ELEMENT}));
    EXPECT_GE(computed, 2 * 3 * 3); // the computed indices, in both scopes
    EXPECT_GE(constants, 2 * 3);    // a local's array: a number and a boolean, each setup
    const RValue values[] = {Num(7), Num(NAN), Num(-0.0), BoolTrue(), Int64Five(), Undef(), Str("v")};
    // Indices at the edges of the inline truncation too (-0.5 truncates to 0; -2^31 and below, NaN and
    // infinities are no index it makes); the programs that only read (1, 7, 8, 9, 16, 18, 19) also far past
    // the end.
    const double indices[] = {0, 1, 2, 3, 4, 6, 2.7, -1, 1000, -0.5, NAN, -2147483648.0, -INFINITY};
    const double far[] = {2147483646.5, 2147483647.5, 2147483648.0, 1e300, INFINITY};
    for (size_t t = 0; t < names.size(); ++t) {
        const std::string& n = names[t];
        const int p = programOf[t];
        std::vector<double> at(std::begin(indices), std::end(indices));
        if (p == 1 || (p >= 7 && p <= 9) || p == 16 || p == 18 || p == 19)
            at.insert(at.end(), std::begin(far), std::end(far));
        for (const RValue& x : values)
            for (double index : at) {
                const std::string what =
                    n + " value kind " + std::to_string(x.kind) + " at " + std::to_string(index);
                std::string fastErrors, fullErrors;
                RValue a = RunCaptured("fast" + n, {x, Num(index)}, &fastErrors);
                RValue b = RunCaptured("full" + n, {x, Num(index)}, &fullErrors);
                EXPECT_EQ(a.kind, b.kind) << what;
                if (a.Kind() == KIND_STRING && b.Kind() == KIND_STRING) {
                    EXPECT_EQ(Text(a), Text(b)) << what;
                } else if (a.Kind() == KIND_ARRAY && b.Kind() == KIND_ARRAY) {
                    // The whole array (an index no number converts to), each twin's own copy.
                    EXPECT_EQ(a.pArray->length, b.pArray->length) << what;
                } else if (a.Kind() != KIND_STRUCT) {
                    EXPECT_TRUE(SameResultBits(a, b)) << what;
                }
                EXPECT_EQ(fastErrors, fullErrors) << what;
                FreeValue(&a);
                FreeValue(&b);
            }
    }
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}

// Updates of an element in place inside a loop (h[k] += 1, h[k + 1] *= y, h[k] -= arg, h[k] %= 0) over the
// same elements again and again, against the records one by one: a fresh array, one another local shares
// (copy on write: the first update copies, the copy is updated in place after, the shared one never), and
// one whose element holds the argument (any kind: the operator's error, or a value the update leaves
// to the general way): the same sums, kinds and errors.
TEST_F(VMTwinTest, ElementUpdatesInALoopMatchTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(2),     Num(-0.5),   Num(NAN), Num(INFINITY),
                                        BoolTrue(), Int64Five(), Str("v"), Undef()};
    // index (kind 0 the local, else one past it) and operator with its operand
    const char* const indices[] = {"push.l k\nconv.v.i\n", "push.l k\npush.i 1\nadd.i.v\nconv.v.i\n"};
    const char* const operators[] = {"push.i 1\nadd.i.v\n", "push.l y\nmul.v.v\n", "push.v arg.0\nsub.v.v\n",
                                     "push.i 0\nmod.i.v\n", "push.i 3\nshl.i.v\n"};
    // The array h[0..6) = 0..5 (made by owner 5), then: nothing more; shared with local.keep while another
    // owner runs (the first update copies); h[2] = the argument.
    auto owner = [](int o) { return "push.i " + std::to_string(o) + "\nsetowner\n"; };
    const std::string setups[] = {"", "push.l h\npop.v.v local.keep\n" + owner(7),
                                  "push.v arg.0\npush.i 2\npop.v.v local.h[]\n"};
    const intptr_t savedOwner = g_ArrayOwner;
    std::string fill = owner(5) + "push.v arg.0\npop.v.v local.y\n";
    for (int j = 0; j < 6; ++j)
        fill += "push.i " + std::to_string(j) + "\nconv.i.v\npush.i " + std::to_string(j) +
                "\npop.v.v local.h[]\n";
    // sum(h[j] * (j + 1)), and keep's elements after when it shares the array
    auto sum = [](const char* array) {
        std::string t = "push.i 0\nconv.i.v\npop.v.v local.s\n";
        for (int j = 0; j < 6; ++j)
            t += "push.l s\npush.i " + std::to_string(j) + "\npush.v local." + array + "[]\npush.i " +
                 std::to_string(j + 1) + "\nmul.i.v\nadd.v.v\npop.v.v local.s\n";
        return t;
    };
    std::string text;
    std::vector<std::string> names;
    int n = 0;
    for (const char* index : indices)
        for (const char* op : operators)
            for (int s = 0; s < 3; ++s) {
                const std::string body =
                    fill + setups[s] +
                    "push.i 0\nconv.i.v\npop.v.v local.i\nb test\ntop:\npush.l i\npush.i 3\nmul.i.v\npush.i "
                    "5\nmod.i.v\npop.v.v local.k\n" +
                    index + "push.v local.h[]\n" + op + index +
                    "pop.v.v local.h[]\npush.l i\npush.i 1\nadd.i.v\npop.v.v local.i\ntest:\npush.l "
                    "i\npush.i "
                    "12\nconv.i.v\nset.v.v lt\nbt top\n" +
                    sum("h") +
                    (s == 1 ? "push.l s\npop.v.v local.t\n" + sum("keep") + "push.l s\npush.l t\nadd.v.v\n"
                            : std::string("push.l s\n")) +
                    "ret.v";
                const std::string name = "u" + std::to_string(n++);
                text +=
                    ".code f" + name + " args=1\n" + body + "\n.code F" + name + " args=1\n" + Apart(body);
                names.push_back(name);
            }
    Load(text);
    ExpectFusedTwinsAgree(
        names, values, false,
        [](const VMInsn& in, size_t) { return in.op == VMOP_F_ELEM_GET && in.target == VME_UPDATE; },
        VMOP_F_ELEM_GET);
    g_ArrayOwner = savedOwner;
}

// A local taken by the element record right after it (a[j] = t, and t > a[i + 1] branched on) and an
// element read into a local that holds a string (t = a[i]), taking the whole swap through t (its records one
// by one where an element is neither a number, a boolean nor a string), in a swap loop over [x, 3, "s", x]
// whose array is replaced by a number after the second pass (mode 1: the next read's error; the array freed)
// or kept by another local too (copy on write), against the same records kept apart: the same elements,
// kinds, errors, and references of a string moved.
TEST_F(VMTwinTest, LocalsTakenByElementRecordsMatchTheGeneralPath) {
    std::string body = "push.i 0\nconv.i.v\npop.v.v local.keep\npush.i 0\nconv.i.v\npop.v.v local.la\n";
    const char* fill[] = {"push.v arg.0\n", "push.i 3\nconv.i.v\n", "push.s \"s\"\nconv.s.v\n",
                          "push.v arg.0\n"};
    for (int k = 0; k < 4; ++k)
        body += std::string(fill[k]) + "push.i " + std::to_string(k) + "\npop.v.v local.la[]\n";
    body += R"(push.i 0
conv.i.v
pop.v.v local.m
push.s "q"
conv.s.v
pop.v.v local.t
push.i 0
conv.i.v
pop.v.v local.i
push.i 3
conv.i.v
pop.v.v local.j
top:
push.l i
conv.v.i
push.v local.la[]
pop.v.v local.t
push.l j
conv.v.i
push.v local.la[]
push.l i
conv.v.i
pop.v.v local.la[]
push.l t
push.l j
conv.v.i
pop.v.v local.la[]
push.l t
push.l i
push.i 1
add.i.v
conv.v.i
push.v local.la[]
set.v.v gt
bf skip
push.l m
push.i 1
add.i.v
pop.v.v local.m
skip:
push.l i
push.i 1
conv.i.v
set.v.v eq
bf next
push.v arg.1
push.i 1
conv.i.v
set.v.v eq
bf share
push.i 5
conv.i.v
pop.v.v local.la
b next
share:
push.l la
pop.v.v local.keep
next:
push.l i
push.i 1
add.i.v
pop.v.v local.i
push.l j
push.i 1
sub.i.v
pop.v.v local.j
push.l i
push.i 3
conv.i.v
set.v.v lt
bt top
push.l m
push.i 4
pop.v.v local.la[]
push.l la
ret.v
)";
    Load(".code fswap args=2\n" + body + ".code Fswap args=2\n" + Apart(body));
    Run("fswap", {Num(0), Num(0)});
    Run("Fswap", {Num(0), Num(0)});
    std::set<int> kinds;
    bool swapped = false; // the read into t stands for the whole swap
    for (const VMInsn& in : Unit("fswap")->m_code->predecoded->insns) {
        if (in.op == VMOP_F_LOCAL_ELEM) kinds.insert(in.kind);
        swapped = swapped || (in.op == VMOP_F_ELEM_GET && in.target == VME_SWAP);
    }
    EXPECT_EQ(kinds, (std::set<int>{1, 2}));
    EXPECT_TRUE(swapped);
    for (const VMInsn& in : Unit("Fswap")->m_code->predecoded->insns)
        EXPECT_NE(in.op, VMOP_F_LOCAL_ELEM);
    auto elements = [](const RValue& r) {
        std::string out = std::to_string(r.kind) + ":";
        if (r.Kind() != KIND_ARRAY || !r.pArray) return out;
        for (int32_t e = 0; e < r.pArray->length; ++e) {
            const RValue& v = r.pArray->pItems[e];
            out += std::to_string(v.kind) + "=" +
                   (v.Kind() == KIND_STRING ? Text(v) : std::to_string(v.v64)) + " ";
        }
        return out;
    };
    const RValue values[] = {Num(7),   Num(NAN),   Num(-0.0),   Str("v"),
                             Str("a"), BoolTrue(), Int64Five(), Undef()};
    for (const RValue& x : values)
        for (double mode : {0.0, 1.0}) {
            const std::string what = "kind " + std::to_string(x.kind) + " mode " + std::to_string(mode);
            std::string errs[2], got[2];
            int32_t held[2] = {0, 0}; // the references each run left (its arrays are not collected yet)
            for (int t = 0; t < 2; ++t) {
                const int32_t before = x.Kind() == KIND_STRING ? x.pString->refcount : 0;
                RValue r = RunCaptured(t ? "Fswap" : "fswap", {x, Num(mode)}, &errs[t]);
                got[t] = elements(r);
                if (x.Kind() == KIND_STRING) held[t] = x.pString->refcount - before;
                FreeValue(&r);
            }
            EXPECT_EQ(got[0], got[1]) << what;
            EXPECT_EQ(errs[0], errs[1]) << what;
            EXPECT_EQ(held[0], held[1]) << what;
        }
    for (const RValue& x : values) {
        RValue c = x;
        FreeValue(&c);
    }
}

// Loop steps taken with their test: counting down by a constant (i = i - 3 stepped and tested against an
// argument at once, and j = j - 1 whose test compares another local with it) and a local stepped by another
// (j = j + p, tested against an argument or a local, fifty turns at most), against the same records apart:
// starting values, steps and bounds of every kind, -0 among them, give the same results, kinds and errors.
// (No NaN: NaN >= NaN holds, so such a loop never ends, counted down or not.)
TEST_F(VMTwinTest, LoopStepsTakenWithTheirTestMatchTheRecordsOneByOne) {
    const std::string down = R"(push.v arg.0
pop.v.v local.i
push.i 0
conv.i.v
pop.v.v local.s
b test
top:
push.l s
push.l i
add.v.v
pop.v.v local.s
push.l i
push.i 3
sub.i.v
pop.v.v local.i
test:
push.l i
push.v arg.1
set.v.v ge
bt top
push.l s
push.i 1000
mul.i.v
push.l i
add.v.v
ret.v
)";
    const std::string meet = R"(push.i 0
conv.i.v
pop.v.v local.i
push.v arg.0
pop.v.v local.j
b test
top:
push.l i
push.i 1
add.i.v
pop.v.v local.i
push.l j
push.i 1
sub.i.v
pop.v.v local.j
test:
push.l i
push.l j
set.v.v lt
bt top
push.l j
push.i 1000
mul.i.v
push.l i
add.v.v
ret.v
)";
    const std::string stride = R"(push.i 0
conv.i.v
pop.v.v local.j
push.i 0
conv.i.v
pop.v.v local.n
push.v arg.0
pop.v.v local.p
push.v arg.1
pop.v.v local.m
b test
top:
push.l n
push.i 1
add.i.v
pop.v.v local.n
push.l n
push.i 50
set.i.v gt
bt out
push.l j
push.l p
add.v.v
pop.v.v local.j
test:
push.l j
%BOUND
bt top
out:
push.l j
push.i 1000
mul.i.v
push.l n
add.v.v
ret.v
)";
    auto bound = [&](const char* test) {
        std::string t = stride;
        t.replace(t.find("%BOUND"), 6, test);
        return t;
    };
    const std::string units[][2] = {{"down", down},
                                    {"meet", meet},
                                    {"stride", bound("push.v arg.1\nset.v.v le")},
                                    {"strideL", bound("push.l m\nset.v.v lt")}};
    std::string text;
    for (const auto& u : units)
        text += ".code f" + u[0] + " args=2\n" + u[1] + ".code F" + u[0] + " args=2\n" + Apart(u[1]);
    Load(text);
    ExpectFusedTwinsAgree(
        {"down", "meet", "stride", "strideL"},
        {Num(10), Num(-0.0), Num(2.5), Str("6"), Undef(), BoolTrue(), Int64Five()}, true,
        [](const VMInsn& in, size_t i) {
            return i < 2 ? in.op == VMOP_F_ADDI_CMP_B : in.op == VMOP_F_LOCAL_ADD && in.sources == 1;
        },
        VMOP_F_LOCAL_ADDI);
}

// A counting loop's step and test at once (i = i + 1 tested against a constant, an argument or a local, in
// each shape), against the same records apart: starting values and bounds at the band's edge either side
// (the counter one step below the bound, less or more than the epsilon), NaN, infinities and values of
// other kinds give the same results, kinds and errors, at the usual epsilon, none, and epsilons of a
// half, of two and below zero. A second counter ends each loop after fifty turns at most.
TEST_F(VMTwinTest, CountingLoopTestsAtTheEpsilonsEdgeMatchTheRecordsOneByOne) {
    const std::string loop = R"(push.v arg.0
pop.v.v local.i
push.v arg.1
pop.v.v local.m
push.i 0
conv.i.v
pop.v.v local.n
b test
top:
push.l n
push.i 1
add.i.v
pop.v.v local.n
push.l n
push.i 50
set.i.v gt
bt out
push.l i
push.i 1
add.i.v
pop.v.v local.i
test:
push.l i
%BOUND
bt top
out:
push.l i
push.i 1000
mul.i.v
push.l n
add.v.v
ret.v
)";
    std::vector<std::string> names;
    std::string text;
    const char* shapes[] = {"lt", "le", "gt", "ge", "eq", "ne"};
    const char* bounds[][2] = {
        {"K", "push.i 5\nset.i.v "}, {"A", "push.v arg.1\nset.v.v "}, {"L", "push.l m\nset.v.v "}};
    for (const char* shape : shapes)
        for (const auto& bound : bounds) {
            std::string body = loop;
            body.replace(body.find("%BOUND"), 6, std::string(bound[1]) + shape);
            const std::string name = std::string(bound[0]) + shape;
            names.push_back(name);
            text += ".code f" + name + " args=2\n" + body + ".code F" + name + " args=2\n" + Apart(body);
        }
    Load(text);
    const double saved = g_CompareEpsilon;
    for (double epsilon : {saved, 0.0, 0.5, 2.0, -0.25}) {
        g_CompareEpsilon = epsilon;
        SCOPED_TRACE(epsilon);
        ExpectFusedTwinsAgree(
            names,
            {Num(5), Num(3), Num(4), Num(3.99999), Num(3.999995), Num(4.00001), Num(3.9999899),
             Num(4.0000101), Num(-0.0), Num(std::nan("")), Num(INFINITY), Num(-INFINITY), Str("4"), Undef(),
             BoolTrue(), Int64Five()},
            true, [](const VMInsn& in, size_t) { return in.op == VMOP_F_ADDI_CMP_B; }, VMOP_F_ADDI_CMP_B);
    }
    g_CompareEpsilon = saved;
    for (const std::string& name : names) { // both steps taken with their tests
        int steps = 0;
        for (const VMInsn& in : Unit("f" + name)->m_code->predecoded->insns)
            steps += in.op == VMOP_F_ADDI_CMP_B;
        EXPECT_EQ(steps, 2) << name;
    }
}

// A counter's own step taken with its test (the step's record reads the bound itself) against the same
// records apart, while the loop changes what the test reads: the bound local or the counter is given the
// first argument on the third turn (a number, NaN, a string, nothing, an int64), the counter stepped up or
// down, tested against a local (on either side), an argument, a constant or itself; the same results,
// kinds and errors. A second counter ends each loop after forty turns at most.
TEST_F(VMTwinTest, CounterStepsReadingTheirBoundMatchTheRecordsOneByOne) {
    const std::string loop = R"(push.i 0
conv.i.v
pop.v.v local.i
push.v arg.1
pop.v.v local.m
push.i 0
conv.i.v
pop.v.v local.n
b test
top:
push.l n
push.i 1
add.i.v
pop.v.v local.n
push.l n
push.i 40
set.i.v gt
bt out
push.l n
push.i 3
set.i.v eq
bf step
push.v arg.0
pop.v.v local.%T
step:
push.l i
%STEP
pop.v.v local.i
test:
%BOUND
bt top
out:
push.l i
push.i 1000
mul.i.v
push.l n
add.v.v
ret.v
)";
    // name, the local given the argument, the step, the bound and its compare
    const char* forms[][4] = {{"Lm", "m", "push.i 1\nadd.i.v", "push.l i\npush.l m\nset.v.v lt"},
                              {"Li", "i", "push.i 1\nadd.i.v", "push.l i\npush.l m\nset.v.v le"},
                              {"Mi", "i", "push.i 1\nadd.i.v", "push.l m\npush.l i\nset.v.v gt"},
                              {"Ki", "i", "push.i 2\nadd.i.v", "push.l i\npush.i 7\nset.i.v lt"},
                              {"Ai", "i", "push.i 2\nsub.i.v", "push.l i\npush.v arg.1\nset.v.v ge"},
                              {"Am", "m", "push.i 1\nsub.i.v", "push.l i\npush.v arg.1\nset.v.v ne"},
                              {"Self", "i", "push.i 1\nadd.i.v", "push.l i\npush.l i\nset.v.v le"}};
    std::vector<std::string> names;
    std::string text;
    for (const auto& f : forms) {
        std::string body = loop;
        body.replace(body.find("%T"), 2, f[1]);
        body.replace(body.find("%STEP"), 5, f[2]);
        body.replace(body.find("%BOUND"), 6, f[3]);
        names.push_back(f[0]);
        text +=
            std::string(".code f") + f[0] + " args=2\n" + body + ".code F" + f[0] + " args=2\n" + Apart(body);
    }
    Load(text);
    ExpectFusedTwinsAgree(
        names,
        {Num(10), Num(2.5), Num(-0.0), Num(std::nan("")), Num(-INFINITY), Str("6"), Undef(), Int64Five()},
        true,
        [](const VMInsn& in, size_t) {
            return in.op == VMOP_F_ADDI_CMP_B && in.slot == in.slot2 &&
                   (in.kind == VMOP_F_CMP_LI || in.kind == VMOP_F_CMP_LA || in.kind == VMOP_F_CMP_LL);
        },
        VMOP_F_ADDI_CMP_B);
    for (const std::string& name : names) { // each counter's step names its compare
        const auto& insns = Unit("f" + name)->m_code->predecoded->insns;
        int marked = 0;
        for (size_t k = 0; k + 4 < insns.size(); ++k)
            if (insns[k].op == VMOP_F_ADDI_CMP_B) {
                EXPECT_EQ(insns[k].kind, insns[k + 4].op) << name;
                marked += insns[k].kind != 0;
            }
        EXPECT_EQ(marked, 2) << name; // both counters' steps
    }
}

// A swap through a local (t = a[0]; a[0] = a[j]; a[j] = t) of the elements the arguments give, t holding
// before it a number, nothing, a string or an array (which the swap cannot take), against the same records
// kept apart: the same elements and t (kinds and bits or texts), the same errors, and no reference of a
// string left behind. The array is a local's or a global's, alone or shared with a copy kept before the
// swap (copy on write: the copy, answered in place of the array, keeps its elements); j is 1, past the
// end or negative (the read's error). Plain elements over a t that holds nothing counted take the swap's
// shortest way.
TEST_F(VMTwinTest, SwapsThroughALocalMatchTheRecordsOneByOne) {
    const char* befores[] = {"push.i 4\nconv.i.v\n", "", "push.s \"q\"\nconv.s.v\n",
                             "push.i 0\nconv.i.v\npush.i 0\npop.v.v local.z[]\npush.l z\n"};
    const char* scopes[] = {"local", "global"};
    const int js[] = {1, 5, -1};
    std::string text;
    std::vector<std::string> names;
    for (int b = 0; b < 4; ++b)
        for (const char* scope : scopes)
            for (int shared = 0; shared < 2; ++shared)
                for (int j : js) {
                    const std::string a = std::string(scope) + ".a";
                    std::string body =
                        "push.i 0\nconv.i.v\npop.v.v " + a + "\npush.v arg.0\npush.i 0\npop.v.v " + a +
                        "[]\npush.v arg.1\npush.i 1\npop.v.v " + a + "[]\n" +
                        (shared ? "push.v " + a + "\npop.v.v local.keep\n" : std::string()) +
                        (befores[b][0] ? std::string(befores[b]) + "pop.v.v local.t\n" : std::string()) +
                        "push.i 0\nconv.i.v\npop.v.v local.i\npush.i " + std::to_string(j) +
                        "\nconv.i.v\npop.v.v local.j\n" + "push.l i\nconv.v.i\npush.v " + a +
                        "[]\npop.v.v local.t\npush.l j\nconv.v.i\n" + "push.v " + a +
                        "[]\npush.l i\nconv.v.i\npop.v.v " + a + "[]\npush.l t\npush.l j\n" +
                        "conv.v.i\npop.v.v " + a + "[]\npush.l t\npush.i 2\npop.v.v " + a + "[]\n" +
                        (shared ? "push.l keep\n" : "push.v " + a + "\n") + "ret.v\n";
                    const std::string name =
                        std::to_string(b) + scope + std::to_string(shared) + "j" + std::to_string(j + 1);
                    text += ".code fswap" + name + " args=2\n" + body + ".code Fswap" + name + " args=2\n" +
                            Apart(body);
                    names.push_back(name);
                }
    Load(text);
    for (const std::string& name : names) {
        if (name.back() != '2') continue; // j 1: the swap's records are taken
        Run("fswap" + name, {Num(1), Num(2)});
        bool swapped = false;
        for (const VMInsn& in : Unit("fswap" + name)->m_code->predecoded->insns)
            swapped = swapped ||
                      ((in.op == VMOP_F_ELEM_GET || in.op == VMOP_F_GLOBAL_ELEM) && in.target == VME_SWAP);
        EXPECT_TRUE(swapped) << name;
    }
    auto elements = [](const RValue& r) {
        std::string out = std::to_string(r.kind) + ":";
        if (r.Kind() != KIND_ARRAY || !r.pArray) return out;
        for (int32_t e = 0; e < r.pArray->length; ++e) {
            const RValue& v = r.pArray->pItems[e];
            out += std::to_string(v.kind) + "=" +
                   (v.Kind() == KIND_STRING  ? Text(v)
                    : v.Kind() == KIND_ARRAY ? std::string("array")
                                             : std::to_string(v.v64)) +
                   " ";
        }
        return out;
    };
    const RValue values[] = {Num(7), Num(-0.0), Num(NAN), BoolTrue(), Int64Five(), Undef(), Str("v")};
    for (const std::string& name : names)
        for (const RValue& x : values)
            for (const RValue& y : values) {
                const std::string what =
                    name + " kinds " + std::to_string(x.kind) + " " + std::to_string(y.kind);
                std::string errs[2], got[2];
                int32_t held[2] = {0, 0};
                for (int t = 0; t < 2; ++t) {
                    const RValue& s = x.Kind() == KIND_STRING ? x : y;
                    const int32_t before = s.Kind() == KIND_STRING ? s.pString->refcount : 0;
                    RValue r = RunCaptured((t ? "Fswap" : "fswap") + name, {x, y}, &errs[t]);
                    got[t] = elements(r);
                    FreeValue(&r);
                    // The global's array (and the strings it holds) dropped before the count.
                    RValue none = Num(0);
                    SetGlobalVariable(Variable_FindOrAdd("a"), WholeValueIndex, &none);
                    if (s.Kind() == KIND_STRING) held[t] = s.pString->refcount - before;
                }
                EXPECT_EQ(got[0], got[1]) << what;
                EXPECT_EQ(errs[0], errs[1]) << what;
                EXPECT_EQ(held[0], held[1]) << what;
            }
    for (const RValue& x : values) {
        RValue c = x;
        FreeValue(&c);
    }
}

// A partition step of a sort over a global's array in a loop (if ga[j] < p, ga[k] and ga[j] swapped
// through a local) in a script the filling one calls, the array alone or shared with a copy the caller
// keeps in a local while another owner runs (copy on write: the callee's first store copies, the caller's
// copy keeps its elements), at the pass the argument names the global given a new array, a number (the next
// read's error) or a string element: the weighted sums of both arrays and the errors as those of the records
// kept apart, for each pass.
TEST_F(VMTwinTest, GlobalArrayPartitionedInALoopMatchesTheRecordsApart) {
    const intptr_t savedOwner = g_ArrayOwner;
    auto fill = [](const int* values) {
        std::string t = "push.i 0\nconv.i.v\npop.v.v global.ga\n";
        for (int k = 0; k < 6; ++k)
            t += "push.i " + std::to_string(values[k]) + "\nconv.i.v\npush.i " + std::to_string(k) +
                 "\npop.v.v global.ga[]\n";
        return t;
    };
    const int first[] = {4, 1, 5, 2, 6, 3}, second[] = {9, 2, 8, 3, 7, 4};
    const std::string replaced[] = {fill(second), "push.i 5\nconv.i.v\npop.v.v global.ga\n",
                                    "push.s \"x\"\nconv.s.v\npush.i 1\npop.v.v global.ga[]\n"};
    const std::string read = "conv.v.i\npush.v global.ga[]\n", store = "conv.v.i\npop.v.v global.ga[]\n";
    std::vector<std::string> names;
    std::string text;
    for (int shared = 0; shared < 2; ++shared)
        for (int r = 0; r < 3; ++r) {
            const std::string name = "part" + std::to_string(shared) + std::to_string(r);
            const std::string part =
                "push.i 5\nconv.i.v\npop.v.v local.h\npush.l h\n" + read +
                "pop.v.v local.p\npush.i 0\nconv.i.v\npop.v.v local.k\npush.i 0\nconv.i.v\npop.v.v local.j\n"
                "top:\npush.l j\n" +
                read + "push.l p\nset.v.v lt\nbf next\npush.l k\n" + read + "pop.v.v local.t\npush.l j\n" +
                read + "push.l k\n" + store + "push.l t\npush.l j\n" + store +
                "push.l k\npush.i 1\nadd.i.v\npop.v.v local.k\nnext:\npush.l j\npush.v arg.0\nset.v.v eq\n"
                "bf keep\n" +
                replaced[r] +
                "keep:\npush.l j\npush.i 1\nadd.i.v\npop.v.v local.j\npush.l j\npush.l h\nset.v.v lt\nbt "
                "top\npush.i 0\nconv.i.v\nret.v\n";
            auto body = [&](const std::string& callee) {
                return "push.i 5\nsetowner\n" + fill(first) +
                       (shared ? "push.v global.ga\npop.v.v local.keep\npush.i 7\nsetowner\n" : "") +
                       "push.v arg.0\ncall " + callee + " 1\npopz.v\n" +
                       "push.i 0\nconv.i.v\npop.v.v local.s\npush.i 0\nconv.i.v\npop.v.v "
                       "local.i\nsum:\npush.l s\n"
                       "push.l i\n" +
                       read + "push.l i\npush.i 1\nadd.i.v\nmul.v.v\nadd.v.v\npop.v.v local.s\n" +
                       (shared ? "push.l s\npush.l i\nconv.v.i\npush.v local.keep[]\npush.l i\npush.i "
                                 "1\nadd.i.v\nmul.v.v\npush.i "
                                 "100\nmul.i.v\nadd.v.v\n"
                                 "pop.v.v local.s\n"
                               : "") +
                       "push.l i\npush.i 1\nadd.i.v\npop.v.v local.i\npush.l i\npush.i 6\nconv.i.v\nset.v.v "
                       "lt\nbt sum\npush.l s\nret.v\n";
            };
            // The callee's name holds the caller's, which the errors' texts leave out.
            text += ".code f" + name + " args=1\n" + body("f" + name + "p") + ".code f" + name +
                    "p args=1\n" + part + ".code F" + name + " args=1\n" + Apart(body("F" + name + "p")) +
                    ".code F" + name + "p args=1\n" + Apart(part);
            names.push_back(name);
        }
    Load(text);
    Run("f" + names[0], {Num(-1)});
    std::set<uint8_t> takers;
    for (const VMInsn& in : Unit("f" + names[0] + "p")->m_code->predecoded->insns)
        if (in.op == VMOP_F_GLOBAL_ELEM) takers.insert(in.target);
    EXPECT_TRUE(takers.count(VME_COMPARE_LOCAL) && takers.count(VME_SWAP) && takers.count(VME_STORE_LOCAL));
    std::string raised;
    RValue sorted = RunCaptured("f" + names[0], {Num(-1)}, &raised);
    EXPECT_EQ(sorted.val, 1 * 1 + 2 * 2 + 5 * 3 + 4 * 4 + 6 * 5 + 3 * 6) << raised; // 1 2 5 4 6 3
    FreeValue(&sorted);
    sorted = RunCaptured("f" + names[3], {Num(-1)}, &raised); // the caller's copy as filled: 4 1 5 2 6 3
    EXPECT_EQ(sorted.val, 84 + 100 * (4 * 1 + 1 * 2 + 5 * 3 + 2 * 4 + 6 * 5 + 3 * 6)) << raised;
    FreeValue(&sorted);
    for (const std::string& name : names)
        ExpectTwinsAgree("f" + name, "F" + name, {Num(-1), Num(0), Num(2), Num(4)}, false);
    g_ArrayOwner = savedOwner;
}

// A global's array of rows (2-D): a row read through a local's index and the element of it, the row
// stored into a local and written through that local (the running script made it, so owns it: written
// in place, the global's row seeing the store), then the element read again, against the records kept
// apart, for indices in range, past the end, negative and no number: the same result and errors.
TEST_F(VMTwinTest, GlobalRowsReadThroughElementRecordsMatchTheRecordsApart) {
    const std::string body =
        "push.i 0\nconv.i.v\npop.v.v global.g2\n"
        "push.i 1\nconv.i.v\npush.i 0\npop.v.v local.r0[]\npush.i 2\nconv.i.v\npush.i 1\npop.v.v local.r0[]\n"
        "push.i 3\nconv.i.v\npush.i 0\npop.v.v local.r1[]\npush.i 4\nconv.i.v\npush.i 1\npop.v.v local.r1[]\n"
        "push.l r0\npush.i 0\npop.v.v global.g2[]\npush.l r1\npush.i 1\npop.v.v global.g2[]\n"
        "push.v arg.0\npop.v.v local.i\npush.v arg.1\npop.v.v local.j\n"
        "push.l i\nconv.v.i\npush.v global.g2[]\npush.l j\nconv.v.i\npushaf\npop.v.v local.first\n"
        "push.l i\nconv.v.i\npush.v global.g2[]\npop.v.v local.row\n"
        "push.i 7\nconv.i.v\npush.l j\nconv.v.i\npop.v.v local.row[]\n"
        "push.l first\npush.i 100\nmul.i.v\npush.l j\nconv.v.i\npush.v local.row[]\npush.i "
        "10\nmul.i.v\nadd.v.v\n"
        "push.l i\nconv.v.i\npush.v global.g2[]\npush.l j\nconv.v.i\npushaf\nadd.v.v\nret.v\n";
    Load(".code frows args=2\n" + body + ".code Frows args=2\n" + Apart(body));
    std::string raised;
    RValue r = RunCaptured("frows", {Num(1), Num(0)}, &raised);
    EXPECT_EQ(r.val, 300 + 70 + 7) << raised;
    FreeValue(&r);
    bool global = false;
    for (const VMInsn& in : Unit("frows")->m_code->predecoded->insns)
        global = global || in.op == VMOP_F_GLOBAL_ELEM;
    EXPECT_TRUE(global);
    RValue text = Str("s");
    ExpectTwinsAgree("frows", "Frows", {Num(0), Num(1), Num(2), Num(-1), Num(NAN), text}, true);
    FreeValue(&text);
    RValue none = Num(0);
    SetGlobalVariable(Variable_FindOrAdd("g2"), WholeValueIndex, &none);
}

// The records of a global's elements (read by a local's index or a step from it: a store into a local, a
// test, compares with a local and with the value under it, a store into another element, a store, a
// swap) run again and again with the global's cell kept, against the records kept apart, at indices in
// range, past the end, negative and NaN over elements of every kind (a number, a string, a boolean, a
// struct, nothing, a row), with the global between runs: filled; a number; removed (its cell still
// holding an array), then filled again in a new cell; filled in another global object; filled and a
// collection run; shared with another global that an owner other than the running one filled (copy on
// write: the stores copy it, the other global keeps its elements); filled with a debugger attached. The
// same result, errors and both globals' elements after each run.
TEST_F(VMTwinTest, GlobalElementRecordsFollowTheGlobalBetweenRuns) {
    const std::string read = "conv.v.i\npush.v global.gt[]\n", store = "conv.v.i\npop.v.v global.gt[]\n";
    const std::string body =
        "push.i 7\nsetowner\npush.v arg.0\npop.v.v local.i\npush.i 0\nconv.i.v\npop.v.v local.n\n"
        "push.l i\n" +
        read + "pop.v.v local.t\npush.l i\n" + read + "conv.v.b\nbf a1\npush.l n\npush.i 1\nadd.i.v\n" +
        "pop.v.v local.n\na1:\npush.l i\n" + read + "push.l n\nset.v.v lt\nbf a2\npush.l n\npush.i 10\n" +
        "add.i.v\npop.v.v local.n\na2:\npush.l n\npush.l i\npush.i 1\nadd.i.v\n" + read +
        "set.v.v gt\nbf a3\npush.l n\npush.i 100\nadd.i.v\npop.v.v local.n\na3:\npush.l i\n" + read +
        "push.l i\npush.i 1\nadd.i.v\n" + store + "push.l n\npush.l i\n" + store + "push.l i\n" + read +
        "pop.v.v local.t\npush.l i\npush.i 2\nadd.i.v\n" + read + "push.l i\n" + store +
        "push.l t\npush.l i\npush.i 2\nadd.i.v\n" + store + "push.l n\nret.v\n";
    // gt = [the second argument, 0, "s", true, a struct, the first, [1]], its owner 5; gs = gt with share.
    const std::string fill =
        "push.i 5\nsetowner\npush.i 0\nconv.i.v\npop.v.v global.gt\n"
        "push.v arg.1\npush.i 0\npop.v.v global.gt[]\npush.i 0\nconv.i.v\npush.i 1\npop.v.v "
        "global.gt[]\n"
        "push.s \"s\"\nconv.s.v\npush.i 2\npop.v.v global.gt[]\npush.i 1\nconv.i.b\nconv.b.v\npush.i 3\n"
        "pop.v.v global.gt[]\ncall @@NewKWLObject@@ 0\npush.i 4\npop.v.v global.gt[]\npush.v arg.0\npush.i "
        "5\n"
        "pop.v.v global.gt[]\npush.i 1\nconv.i.v\npush.i 0\npop.v.v local.r[]\npush.l r\npush.i 6\n"
        "pop.v.v global.gt[]\nexit\n";
    Load(".code fgt args=1\n" + body + ".code Fgt args=1\n" + Apart(body) + ".code fill args=2\n" + fill +
         ".code share\npush.i 5\nsetowner\npush.v global.gt\npop.v.v global.gs\nexit\n"
         ".code num\npush.i 5\nconv.i.v\npop.v.v global.gt\nexit\n");
    const intptr_t savedOwner = g_ArrayOwner;
    const int32_t gt = Variable_FindOrAdd("gt"), gs = Variable_FindOrAdd("gs");
    auto freeCell = [](RValue* cell) {
        FreeValue(cell);
        *cell = Undef();
        g_GlobalObject->m_varMap->FreeCell(cell);
    };
    auto drop = [&](int32_t id) { // the member and its cell gone
        if (RValue* cell = g_GlobalObject->m_varMap->Remove(id)) freeCell(cell);
    };
    RValue* detached = nullptr; // a removed member's cell, kept with its array until the run ends
    auto elements = [](const RValue* v) {
        if (!v) return std::string("absent");
        std::string out = std::to_string(v->kind) + ":";
        if (v->Kind() != KIND_ARRAY) return out + std::to_string(v->v64);
        for (int32_t k = 0; k < v->pArray->length; ++k) {
            const RValue& e = v->pArray->pItems[k];
            out += " " + std::to_string(e.kind) + "/" +
                   (e.Kind() == KIND_STRING   ? Text(e)
                    : e.Kind() == KIND_NUMBER ? std::to_string(e.val)
                                              : "");
        }
        return out;
    };
    RValue none = Undef();
    ZPObjectBase* const global = g_GlobalObject;
    ZPObjectBase* another = nullptr;
    DebuggerHooks hooks;
    enum { kFilled, kNumber, kRemoved, kRefilled, kOtherObject, kCollected, kShared, kDebugger, kStates };
    auto prepare = [&](int state) {
        // The cells a record may keep hold arrays of other elements: the global object's own gt when
        // another is the global one, the cell gt held once it is removed.
        g_GlobalObject = global;
        Run("fill", {none, Num(state == kOtherObject || state == kRefilled ? -50 : 5)});
        if (state == kOtherObject) {
            g_GlobalObject = another;
            Run("fill", {none, Num(5)});
        }
        if (state == kNumber) Run("num");
        if (state == kRemoved || state == kRefilled) detached = g_GlobalObject->m_varMap->Remove(gt);
        if (state == kRefilled) Run("fill", {none, Num(5)});
        if (state == kCollected) GCCollectNow();
        if (state == kShared) Run("share");
        if (state == kDebugger) {
            g_DebuggerState = DebuggerState{};
            Debug_SetHooks(&hooks);
            Debug_Connected = true;
        }
    };
    auto finish = [&] {
        Debug_Connected = false;
        Debug_SetHooks(nullptr);
        g_DebuggerState = DebuggerState{};
        std::string out =
            elements(g_GlobalObject->OwnMember(gt)) + " | " + elements(g_GlobalObject->OwnMember(gs));
        drop(gs);
        g_GlobalObject = global;
        if (detached) freeCell(detached);
        detached = nullptr;
        return out;
    };
    another = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    RValue anotherValue;
    anotherValue.pObj = another;
    anotherValue.flags = 0;
    anotherValue.kind = KIND_STRUCT;
    SetGlobalVariable(Variable_FindOrAdd("gtother"), WholeValueIndex,
                      &anotherValue); // kept from the collector
    prepare(kFilled);
    const std::string filled = elements(g_GlobalObject->OwnMember(gt));
    Run("fgt", {Num(0)});
    finish();
    std::set<uint8_t> takers;
    bool computed = false;
    for (const VMInsn& in : Unit("fgt")->m_code->predecoded->insns)
        if (in.op == VMOP_F_GLOBAL_ELEM) {
            takers.insert(in.target);
            computed = computed || in.kind != 0;
        }
    EXPECT_TRUE(computed);
    for (uint8_t t : {VME_STORE_LOCAL, VME_TEST, VME_COMPARE_LOCAL, VME_STORE_ELEMENT, VME_SWAP})
        EXPECT_TRUE(takers.count(t)) << static_cast<int>(t);
    const double indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 2.5, -1, -0.5, NAN};
    for (int state = 0; state < kStates; ++state)
        for (double index : indices) {
            const std::string what = "state " + std::to_string(state) + " at " + std::to_string(index);
            std::string errs[2], after[2];
            RValue r[2];
            for (int t = 0; t < 2; ++t) {
                prepare(state);
                r[t] = RunCaptured(t ? "Fgt" : "fgt", {Num(index)}, &errs[t]);
                after[t] = finish();
            }
            EXPECT_EQ(r[0].kind, r[1].kind) << what;
            EXPECT_TRUE(SameResultBits(r[0], r[1])) << what;
            EXPECT_EQ(errs[0], errs[1]) << what;
            EXPECT_EQ(after[0], after[1]) << what;
            if (state == kFilled && index == 0) { // 5 is true, not below n (1), above gt[1] (0)
                EXPECT_TRUE(errs[0].empty()) << errs[0];
                EXPECT_EQ(r[0].val, 101) << what;
            }
            if (state == kShared) { // the other global keeps its elements
                EXPECT_EQ(after[0].substr(after[0].find('|')), "| " + filled) << what;
            }
            FreeValue(&r[0]);
            FreeValue(&r[1]);
        }
    drop(gt);
    drop(Variable_FindOrAdd("gtother"));
    g_ArrayOwner = savedOwner;
}

// A global's element stored into a local (t = g[i], u = g[i + 1]) over a local that holds a string, a
// number or nothing, the element a number, a boolean, a string or NaN: the same result and errors as the
// records kept apart, and the strings the local held and the element holds keep as many references after
// the run in both.
TEST_F(VMTwinTest, GlobalElementStoredIntoALocalReleasesWhatTheLocalHeld) {
    const std::string body =
        "push.i 0\nconv.i.v\npop.v.v global.gq\n"
        "push.v arg.1\npush.i 0\npop.v.v global.gq[]\npush.v arg.1\npush.i 1\n"
        "pop.v.v global.gq[]\npush.v arg.0\npop.v.v local.t\npush.v arg.0\npop.v.v local.u\n"
        "push.i 0\nconv.i.v\npop.v.v local.i\n"
        "push.l i\nconv.v.i\npush.v global.gq[]\npop.v.v local.t\n"
        "push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v global.gq[]\npop.v.v local.u\n"
        "push.l t\npush.l u\nadd.v.v\nret.v\n";
    Load(".code fhold args=2\n" + body + ".code Fhold args=2\n" + Apart(body));
    const RValue held[] = {Str("h"), Num(7), Undef()}, elements[] = {Num(3), BoolTrue(), Str("e"), Num(NAN)};
    Run("fhold", {held[1], elements[0]});
    std::set<uint8_t> kinds; // the index a local's, and a step from it
    for (const VMInsn& in : Unit("fhold")->m_code->predecoded->insns)
        if (in.op == VMOP_F_GLOBAL_ELEM && in.target == VME_STORE_LOCAL) kinds.insert(in.kind != 0);
    EXPECT_EQ(kinds.size(), 2u);
    const int32_t gq = Variable_FindOrAdd("gq");
    for (const RValue& x : held)
        for (const RValue& y : elements) {
            const std::string what = "held " + std::to_string(x.kind) + " element " + std::to_string(y.kind);
            std::string errs[2], got[2];
            int32_t more[2][2] = {};
            for (int t = 0; t < 2; ++t) {
                const int32_t before[2] = {held[0].pString->refcount, elements[2].pString->refcount};
                RValue r = RunCaptured(t ? "Fhold" : "fhold", {x, y}, &errs[t]);
                got[t] = std::to_string(r.kind) + ":" +
                         (r.Kind() == KIND_STRING ? Text(r) : std::to_string(r.v64));
                FreeValue(&r);
                RValue none = Num(0); // the global's array and the strings it holds dropped
                SetGlobalVariable(gq, WholeValueIndex, &none);
                more[t][0] = held[0].pString->refcount - before[0];
                more[t][1] = elements[2].pString->refcount - before[1];
            }
            EXPECT_EQ(got[0], got[1]) << what;
            EXPECT_EQ(errs[0], errs[1]) << what;
            EXPECT_EQ(more[0][0], more[1][0]) << what;
            EXPECT_EQ(more[0][1], more[1][1]) << what;
        }
    RValue h = held[0], e = elements[2];
    FreeValue(&h);
    FreeValue(&e);
}

// Elements read by an index an expression computes (i + z) in a loop whose body replaces the arrays:
// at the pass the argument names, the global's array is dropped for a new one (the old one freed) and the
// local's array for a number (its next read is the general path's error). The records that take the
// computed index read what the general path reads with the instance on the stack, pass by pass, and raise
// what it raises.
TEST_F(VMTwinTest, ComputedIndexReadsFollowArraysReplacedMidLoop) {
    auto fill = [](const std::string& var, int from) {
        std::string t = "push.i 0\nconv.i.v\npop.v.v " + var + "\n";
        for (int k = 0; k < 4; ++k)
            t += "push.i " + std::to_string(from + k) + "\nconv.i.v\npush.i " + std::to_string(k) +
                 "\npop.v.v " + var + "[]\n";
        return t;
    };
    auto unit = [&](const std::string& name, bool fast) {
        auto read = [&](const std::string& var, int inst) {
            const std::string index = "push.l i\npush.l z\nadd.v.v\nconv.v.i\n";
            if (fast) return index + "push.v " + var + "[]\n";
            return "push.i " + std::to_string(inst) + "\n" + index + "push.v stack." +
                   var.substr(var.find('.') + 1) + "[]\n";
        };
        return ".code " + name + " args=1\npush.i 0\nconv.i.v\npop.v.v local.z\n" + fill("global.ga", 10) +
               fill("local.la", 30) +
               "push.i 0\nconv.i.v\npop.v.v local.s\npush.i 0\nconv.i.v\npop.v.v local.i\n" +
               "top:\npush.l s\n" + read("global.ga", -5) + "add.v.v\n" + read("local.la", -7) +
               "add.v.v\npop.v.v local.s\npush.l i\npush.v arg.0\nset.v.v eq\nbf keep\n" +
               fill("global.ga", 20) +
               "push.i 5\nconv.i.v\npop.v.v local.la\nkeep:\npush.l i\npush.i 1\nadd.i.v\npop.v.v local.i\n"
               "push.l i\npush.i 4\nconv.i.v\nset.v.v lt\nbt top\npush.l s\nret.v\n";
    };
    Load(unit("fastswap", true) + unit("fullswap", false));
    int computed = 0;
    Run("fastswap", {Num(9)});
    for (const VMInsn& in : Unit("fastswap")->m_code->predecoded->insns)
        computed += in.op == VMOP_F_INDEX_ELEM;
    EXPECT_EQ(computed, 2);
    // Never replaced: 10..13 and 30..33 summed.
    std::string raised;
    RValue r = RunCaptured("fastswap", {Num(9)}, &raised);
    EXPECT_EQ(r.val, 46.0 + 126.0);
    EXPECT_EQ(raised, "");
    FreeValue(&r);
    // Replaced after the first pass: the second reads the new global array, then fails on the local.
    r = RunCaptured("fastswap", {Num(0)}, &raised);
    EXPECT_NE(raised, "");
    FreeValue(&r);
    ExpectTwinsAgree("fastswap", "fullswap", {Num(0), Num(1), Num(2), Num(3), Num(9)}, false);
}

// A global's element read or stored through each index record that goes on to the access (a local's index,
// a step from it, a computed index) while the global is never made, holds a number, a string, undefined or
// an array of a few elements, with indices in range, past the end and negative: the same results, kinds and
// errors as the general path with the instance type on the stack; a store into a global that holds no
// array yet makes one in both.
TEST_F(VMTwinTest, GlobalElementsThroughIndexRecordsMatchTheGeneralPath) {
    const char* indices[] = {"#push.l i\nconv.v.i\n", "#push.l i\npush.i 1\nadd.i.v\nconv.v.i\n",
                             "#push.l i\npush.l z\nadd.v.v\nconv.v.i\n"};
    const char* states[] = {
        "", "push.i 5\nconv.i.v\npop.v.v global.%G\n", "push.s \"t\"\nconv.s.v\npop.v.v global.%G\n",
        "push.v arg.1\npop.v.v global.%G\n",
        ("push.d 2.5\nconv.d.v\npush.i 0\npop.v.v global.%G[]\npush.i 7\nconv.i.v\npush.i "
         "1\npop.v.v global.%G[]\npush.s \"u\"\nconv.s.v\npush.i 2\npop.v.v global.%G[]\n")};
    std::string text;
    std::vector<std::string> names;
    int n = 0;
    for (const char* index : indices)
        for (const char* state : states)
            for (int write = 0; write < 2; ++write, ++n) {
                // Each twin its own global, so that neither run sees the other's array.
                auto form = [&](bool fast) {
                    const std::string g = (fast ? "gf" : "gF") + std::to_string(n);
                    std::string at = index;
                    for (size_t i; (i = at.find('#')) != std::string::npos;)
                        at.replace(i, 1, fast ? "" : "push.i -5\n");
                    const std::string var = fast ? "global." + g + "[]" : "stack." + g + "[]";
                    std::string made = state;
                    for (size_t i; (i = made.find("%G")) != std::string::npos;)
                        made.replace(i, 2, g);
                    std::string body =
                        "push.i 0\nconv.i.v\npop.v.v local.z\npush.v arg.0\npop.v.v local.i\n" + made;
                    if (write) body += "push.i 9\nconv.i.v\n" + at + "pop.v.v " + var + "\n";
                    body += at + "push.v " + var + "\nret.v\n";
                    return body;
                };
                const std::string name = std::to_string(n);
                text += ".code fast" + name + " args=2\n" + form(true) + ".code full" + name + " args=2\n" +
                        form(false);
                names.push_back(name);
            }
    Load(text);
    const double at[] = {0, 1, 2, 3, 2.5, -1, 1000};
    for (const std::string& name : names) {
        // The twins' globals go through the same runs, so each run starts both from the same state.
        for (double i : at) {
            const std::string what = name + " at " + std::to_string(i);
            std::string fastErrors, fullErrors;
            RValue a = RunCaptured("fast" + name, {Num(i), Undef()}, &fastErrors);
            RValue b = RunCaptured("full" + name, {Num(i), Undef()}, &fullErrors);
            EXPECT_EQ(a.kind, b.kind) << what;
            if (a.Kind() == KIND_STRING && b.Kind() == KIND_STRING)
                EXPECT_EQ(Text(a), Text(b)) << what;
            else
                EXPECT_TRUE(SameResultBits(a, b)) << what;
            // The twins' globals differ in name and id only.
            const std::regex global("g[fF][0-9]+\\([0-9]+,");
            EXPECT_EQ(std::regex_replace(fastErrors, global, "g("),
                      std::regex_replace(fullErrors, global, "g("))
                << what;
            FreeValue(&a);
            FreeValue(&b);
        }
        // The fast twin's access is taken by its index record.
        bool taken = false;
        for (const VMInsn& in : Unit("fast" + name)->m_code->predecoded->insns)
            taken = taken || ((in.op == VMOP_F_PUSHL_I || in.op == VMOP_F_LOCAL_INDEX) && in.sources == 3) ||
                    in.op == VMOP_F_INDEX_ELEM;
        EXPECT_TRUE(taken) << name;
    }
}

// Members of a struct target item (a local's struct, a struct argument) read, stored, updated in place
// and accumulated into by the records' own member class, against the general path, which takes the
// instance type from the stack: the same results, kinds and errors for members of every kind, a member
// the struct lacks, a target that is no struct, a loop whose struct is replaced by one with its
// members laid out otherwise, and members read straight after a local's or an argument's push (holding
// anything, the local holding what is no struct; a string member made in the unit kept by the reads
// after the member is overwritten).
TEST_F(VMTwinTest, StructTargetMembersMatchTheGeneralPath) {
    // %N names the unit (each callee's name holds its caller's, which the errors' texts drop); %T is a
    // target's member: "target." in the fast units, the instance type pushed for "stack." in the full ones;
    // %P makes local.p a struct whose member x holds argument 0.
    const std::string units = R"(.code %Nmain args=2
%Pcall @@NewKWLObject@@ 0
pop.v.v local.q
push.l q
push.v arg.1
pop.v.v %Tx
push.v arg.1
push.l q
push.l p
call %Nmainuse 3
ret.v
.code %Nmainuse args=3
push.v arg.0
push.v arg.0
push.v %Tx
push.v arg.2
add.v.v
pop.v.v %Tx
push.v arg.0
push.v arg.0
push.v %Tx
push.v arg.1
push.v %Tx
push.v arg.2
mul.v.v
add.v.v
pop.v.v %Tx
push.v arg.0
push.v %Tx
push.v arg.1
push.v %Tx
add.v.v
ret.v
.code %Nmissing args=2
%Ppush.l p
push.v %Ty
ret.v
.code %Nnostruct args=2
push.v arg.0
push.v %Tx
push.v arg.1
pop.v.v local.t
push.v arg.1
push.v arg.0
pop.v.v %Tx
ret.v
.code %Nswap args=2
call @@NewKWLObject@@ 0
pop.v.v local.a
push.l a
push.v arg.0
pop.v.v %Tx
call @@NewKWLObject@@ 0
pop.v.v local.b
push.l b
push.i 5
conv.i.v
pop.v.v %Ty
push.l b
push.v arg.1
pop.v.v %Tz
push.l b
push.v arg.0
pop.v.v %Tx
push.i 0
conv.i.v
pop.v.v local.s
push.i 0
conv.i.v
pop.v.v local.i
%Ntop: push.l a
pop.v.v local.p
push.l i
push.i 2
mod.i.v
push.i 0
set.i.v eq
bt %Neven
push.l b
pop.v.v local.p
%Neven: push.l s
push.l p
push.v %Tx
add.v.v
pop.v.v local.s
push.l p
push.l p
push.v %Tx
push.v arg.1
add.v.v
pop.v.v %Tx
push.l i
push.i 1
add.i.v
pop.v.v local.i
push.l i
push.i 4
set.i.v lt
bt %Ntop
push.l s
push.l a
push.v %Tx
add.v.v
ret.v
.code %Nheld args=2
%Ppush.l p
push.v %Tx
push.v arg.1
push.l p
call %Nheldarg 2
add.v.v
push.v arg.1
pop.v.v local.q
push.l q
push.v %Tx
add.v.v
ret.v
.code %Nheldarg args=2
push.v arg.0
push.v %Tx
push.v arg.1
add.v.v
ret.v
.code %Nowned args=2
call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.s "ab"
conv.s.v
push.v arg.0
add.v.v
pop.v.v %Tx
push.l p
push.v %Tx
pop.v.v local.t
push.l p
call %Nownedarg 1
pop.v.v local.u
push.l p
push.i 0
conv.i.v
pop.v.v %Tx
push.l t
ret.v
.code %Nownedarg args=1
push.v arg.0
push.v %Tx
ret.v
)";
    auto form = [&](const std::string& name, bool fast) {
        return TargetForm(units, name, fast,
                          "call @@NewKWLObject@@ 0\npop.v.v local.p\npush.l p\npush.v arg.0\npop.v.v %Tx\n");
    };
    Load(form("fast", true) + form("full", false));
    ASSERT_FALSE(HasFatalFailure());
    Run("fastmain", {Num(1), Num(2)}); // builds the indexes
    Run("fullmain", {Num(1), Num(2)});
    auto targetRecords = [&](const char* unit) {
        int n = 0;
        for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
            n += in.member == VMM_TARGET || in.member == VMM_TARGET_STORE;
        return n;
    };
    EXPECT_EQ(targetRecords("fastmainuse"), 7);
    EXPECT_EQ(targetRecords("fullmainuse"), 0);
    RValue text = Str("ab");
    const std::vector<RValue> values = {Num(2),      Num(-7.5), Num(NAN), Num(-0.0),    BoolTrue(),
                                        Int64Five(), text,      Undef(),  Num(INFINITY)};
    for (const char* unit : {"main", "missing", "nostruct", "swap", "held", "owned"})
        ExpectTwinsAgree(std::string("fast") + unit, std::string("full") + unit, values, true);
    // The fast unit's arithmetic itself: (x + k) + k * k + k on the first struct, k on the second.
    RValue r = Run("fastmain", {Num(3), Num(2)});
    EXPECT_EQ(r.Kind(), KIND_NUMBER);
    EXPECT_EQ(r.val, 11.0);
    // The string the member held, read through the local and the argument before the member was
    // overwritten: the result is its only holder once the locals are released.
    for (const char* unit : {"fastowned", "fullowned"}) {
        RValue owned = Run(unit, {Str("cd"), Num(0)});
        ASSERT_EQ(owned.Kind(), KIND_STRING) << unit;
        EXPECT_EQ(Text(owned), "abcd") << unit;
        EXPECT_EQ(owned.pString->refcount, 1) << unit;
        FreeValue(&owned);
    }
    FreeValue(&text);
}

// Whole reads of a struct target's members that hold a string or a struct (a list's name and next node),
// through an argument, a local and a value on the stack, against the general path's form: the same results
// and errors; a string read takes its reference (the result is its only holder once the list is dropped),
// and a node read into a local outlives its member's overwrite and a collection.
TEST_F(VMTwinTest, StructAndStringMembersReadWholeMatchTheGeneralPath) {
    // %N names the unit (a callee's name holds its caller's); %T is a target's member as in
    // StructTargetMembersMatchTheGeneralPath. The list
    // p -> q: q.name holds argument 0, q.val argument 1, p.name a string made at run time; the walk reads
    // p.next into a local, overwrites p.next and collects before it reads the node's members. The name
    // unit reads a member's string through an argument and then overwrites the member.
    const std::string units = R"(.code %Nmain args=2
call @@NewKWLObject@@ 0
pop.v.v local.q
push.l q
push.v arg.0
pop.v.v %Tname
push.l q
push.v arg.1
pop.v.v %Tval
call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.l q
pop.v.v %Tnext
push.l p
push.s "p"
conv.s.v
push.s "x"
conv.s.v
add.v.v
pop.v.v %Tname
push.l p
call %Nmainwalk 1
ret.v
.code %Nmainwalk args=1
push.v arg.0
push.v %Tnext
pop.v.v local.t
push.v arg.0
push.i 0
conv.i.v
pop.v.v %Tnext
call vm_gc_collect 0
popz.v
push.l t
push.v %Tname
push.v arg.0
push.v %Tname
add.v.v
push.l t
push.v %Tval
pop.v.v local.v
ret.v
.code %Nname args=2
call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.s "ab"
conv.s.v
push.v arg.0
add.v.v
pop.v.v %Tname
push.l p
call %Nnamearg 1
pop.v.v local.u
push.l p
push.i 0
conv.i.v
pop.v.v %Tname
push.l u
ret.v
.code %Nnamearg args=1
push.v arg.0
push.v %Tname
ret.v
.code %Nmissing args=2
call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.v arg.0
pop.v.v %Tx
push.l p
push.v %Ty
ret.v
)";
    auto form = [&](const std::string& name, bool fast) { return TargetForm(units, name, fast, ""); };
    if (BuiltinIndex("vm_gc_collect") < 0) AddBuiltinFunction("vm_gc_collect", VmTestCollect, 0, false);
    Load(form("fast", true) + form("full", false));
    ASSERT_FALSE(HasFatalFailure());
    RValue text = Str("cd");
    const std::vector<RValue> values = {Num(2), Num(NAN), BoolTrue(), Int64Five(), text, Undef()};
    for (const char* unit : {"main", "name", "missing"})
        ExpectTwinsAgree(std::string("fast") + unit, std::string("full") + unit, values, true);
    for (const char* unit : {"fastmain", "fullmain"}) {
        RValue r = Run(unit, {Str("q"), Num(1)});
        ASSERT_EQ(r.Kind(), KIND_STRING) << unit;
        EXPECT_EQ(Text(r), "qpx") << unit;
        EXPECT_EQ(r.pString->refcount, 1) << unit;
        FreeValue(&r);
    }
    for (const char* unit : {"fastname", "fullname"}) {
        RValue r = Run(unit, {Str("cd"), Num(0)});
        ASSERT_EQ(r.Kind(), KIND_STRING) << unit;
        EXPECT_EQ(Text(r), "abcd") << unit;
        EXPECT_EQ(r.pString->refcount, 1) << unit;
        FreeValue(&r);
    }
    FreeValue(&text);
}

// Structs kept in a local's array read through the element records against the same records apart: a
// member of an element read whole (a[i].x, the member pushed in place of the struct) holding a value of
// any kind, a string made at run time or a struct, an element that is no struct (an instance id, a
// string, undefined), a member the struct lacks; and an element stored into a local that the record after
// pushes again (q = a[i]; q.x), over a local holding a number, a string, a struct or any argument. The
// same results and errors; a string read takes its reference and a struct read outlives the array's
// release and a collection.
TEST_F(VMTwinTest, StructElementsReadThroughElementRecordsMatchTheRecordsApart) {
    // la = [p, arg.1] with p.x = arg.0; the loop reads la[i].x and la[i].y (only p2 has y).
    const std::string fill = R"(call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.v arg.0
pop.v.v target.x
push.l p
push.i 0
pop.v.v local.la[]
push.v arg.1
push.i 1
pop.v.v local.la[]
push.i 0
conv.i.v
pop.v.v local.i
push.i 0
conv.i.v
pop.v.v local.t
)";
    const std::string step = R"(push.l i
push.i 1
add.i.v
pop.v.v local.i
push.l i
push.i 2
conv.i.v
set.v.v lt
bt top
)";
    const std::string mem = fill +
                            "top:\npush.l i\nconv.v.i\npush.v local.la[]\npush.v target.x\n"
                            "pop.v.v local.t\n" +
                            step + "push.l t\nret.v\n";
    // A struct without the member read.
    const std::string missing = fill +
                                "top:\npush.l i\nconv.v.i\npush.v local.la[]\npush.v target.y\n"
                                "pop.v.v local.t\n" +
                                step + "push.l t\nret.v\n";
    // p2.x = p, p.x = "ab" + arg.0; la = [p2]: la[0].x read into t, the array dropped and collected, then
    // t.x returned.
    const std::string nest = R"(call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.s "ab"
conv.s.v
push.v arg.0
add.v.v
pop.v.v target.x
call @@NewKWLObject@@ 0
pop.v.v local.q
push.l q
push.l p
pop.v.v target.x
push.l q
push.i 0
pop.v.v local.la[]
push.i 0
conv.i.v
pop.v.v local.q
push.i 0
conv.i.v
pop.v.v local.p
push.i 0
conv.i.v
pop.v.v local.i
push.l i
conv.v.i
push.v local.la[]
push.v target.x
pop.v.v local.t
push.i 0
conv.i.v
pop.v.v local.la
call vm_gc_collect 0
popz.v
push.l t
push.v target.x
ret.v
)";
    // q holds arg.1, then each element of la = [p, p] in turn (stored and pushed again), whose x joins
    // the text s; q.x joined once more after the loop.
    const std::string keep = fill + R"(push.v arg.1
pop.v.v local.q
push.l p
push.i 1
pop.v.v local.la[]
push.s ""
conv.s.v
pop.v.v local.s
top:
push.l s
push.l i
conv.v.i
push.v local.la[]
pop.v.v local.q
push.l q
push.v target.x
add.v.v
pop.v.v local.s
)" + step + "push.l s\npush.l q\npush.v target.x\nadd.v.v\nret.v\n";
    if (BuiltinIndex("vm_gc_collect") < 0) AddBuiltinFunction("vm_gc_collect", VmTestCollect, 0, false);
    const std::vector<std::string> names = {"mem", "missing", "nest", "keep"};
    const std::string* bodies[] = {&mem, &missing, &nest, &keep};
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += ".code f" + names[i] + " args=2\n" + *bodies[i] + ".code F" + names[i] + " args=2\n" +
                Apart(*bodies[i]);
    Load(text);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<RValue> values = {Num(2), Num(NAN), BoolTrue(), Int64Five(), Str("cd"), Undef()};
    ExpectFusedTwinsAgree(
        names, values, true,
        [](const VMInsn& in, size_t i) {
            return i == 3 ? in.op == VMOP_F_STORE_KEEP : in.op == VMOP_F_ELEM_GET && in.target == VME_MEMBER;
        },
        VMOP_F_ELEM_GET);
    for (const char* unit : {"fnest", "Fnest", "fkeep", "Fkeep"}) {
        RValue r = Run(unit, {Str("cd"), Str("e")});
        ASSERT_EQ(r.Kind(), KIND_STRING) << unit;
        EXPECT_EQ(Text(r), unit[1] == 'n' ? "abcd" : "cdcdcd") << unit;
        // The nested read hands back the string its struct's member still holds (no collection since).
        EXPECT_EQ(r.pString->refcount, unit[1] == 'n' ? 2 : 1) << unit;
        FreeValue(&r);
    }
}

// Whole stores of strings, and of other values over strings, into a global, a member of self and a member
// of a struct target, and whole reads of them, by the member records against the general path's form (the
// variable named through an instance id pushed): the value stored first (a new member), read back into a
// local, overwritten (a string over a string, a plain value over a string, a string over a plain value),
// stored over itself, then the local joined with the variable. The same results and errors for every pair of
// values, and the same references left on a string argument both while the variable holds it and once it is
// overwritten.
TEST_F(VMTwinTest, StringStoresIntoMembersMatchTheGeneralPath) {
    struct Form {
        const char *name, *make, *target;           // the unit, its set-up, the target push
        const char *store, *full, *read, *fullRead; // a store and a read: the member records' and the general
    } forms[] = {
        {"glob", "", "", "pop.v.v global.", "push.i -5\npop.v.v stack.", "push.v global.",
         "push.i -5\npush.v stack."},
        {"self", "", "", "pop.v.v self.", "push.i -1\npop.v.v stack.", "push.v self.",
         "push.i -1\npush.v stack."},
        {"targ", "call @@NewKWLObject@@ 0\npop.v.v local.p\n", "push.l p\n", "pop.v.v target.",
         "push.i -9\npop.v.v stack.", "push.v target.", "push.i -9\npush.v stack."},
    };
    // %T the target push, %S a store into the variable, %R a read of it (the target pushed first).
    const std::string body =
        "%Tpush.v arg.0\n%S%Rpop.v.v local.r\n%Tpush.v arg.1\n%S%T%R%Spush.l r\n%Radd.v.v\nret.v\n";
    // The variable left holding argument 0, or overwritten by a number after it.
    const std::string kept = "%Tpush.v arg.0\n%S%Rret.v\n";
    const std::string cleared = "%Tpush.v arg.0\n%S%Tpush.i 0\nconv.i.v\n%S%Rret.v\n";
    // Each unit's own variable (v and the unit's form and shape), so that no run sees another's value.
    auto unit = [&](const Form& f, bool fast, const std::string& shape, const std::string& records) {
        const std::string name = (fast ? "f" : "F") + std::string(f.name) + shape;
        const std::string var = std::string("v") + (fast ? "f" : "F") + f.name + shape;
        std::string out = ".code " + name + " args=2\n" + f.make + records;
        auto replace = [&](const std::string& from, const std::string& to) {
            for (size_t at = 0; (at = out.find(from, at)) != std::string::npos; at += to.size())
                out.replace(at, from.size(), to);
        };
        replace("%T", f.target);
        replace("%S", (fast ? f.store : f.full) + var + "\n");
        replace("%R", f.target + std::string(fast ? f.read : f.fullRead) + var + "\n");
        return out;
    };
    std::string text;
    for (const Form& f : forms)
        for (bool fast : {true, false})
            text += unit(f, fast, "", body) + unit(f, fast, "kept", kept) + unit(f, fast, "cleared", cleared);
    Load(text);
    ASSERT_FALSE(HasFatalFailure());
    RValue ab = Str("ab"), cd = Str("cd");
    const std::vector<RValue> values = {ab, cd, Num(2), BoolTrue(), Int64Five(), Undef()};
    for (const Form& f : forms) {
        const std::string name = f.name;
        ExpectTwinsAgree("f" + name, "F" + name, values, true);
        // The member records' form holds member-class stores and reads, the general one neither.
        int marked[2] = {0, 0};
        for (const VMInsn& in : Unit("f" + name)->m_code->predecoded->insns)
            if (in.member != VMM_NONE) ++marked[in.op == VMOP_POP];
        EXPECT_TRUE(marked[0] && marked[1]) << name;
        for (const VMInsn& in : Unit("F" + name)->m_code->predecoded->insns)
            EXPECT_EQ(in.member, VMM_NONE) << name;
        // The references a string argument keeps after each unit: the result's and the variable's, or none.
        for (const char* shape : {"kept", "cleared"})
            for (const char* form : {"f", "F"}) {
                const std::string u = form + name + shape;
                const bool keeps = shape[0] == 'k';
                const int32_t before = ab.pString->refcount;
                RValue arg;
                CopyValue(&arg, &ab);
                RValue r = Run(u, {arg, Num(0)});
                EXPECT_EQ(r.Kind(), keeps ? KIND_STRING : KIND_NUMBER) << u;
                EXPECT_EQ(ab.pString->refcount - before, keeps ? 2 : 0) << u;
                FreeValue(&r);
            }
    }
    FreeValue(&ab);
    FreeValue(&cd);
}

// Accessor members for the member reads and writes through struct values: a struct whose own member
// macc and whose prototype's member mpacc are native accessors (getter 4, setter counted), and the count of
// setter calls since the last ask.
int g_MemberSetterCalls = 0;
RValue& MemberGetter(CInstance*, CInstance*, RValue& result, int, RValue**) {
    InitReal(&result, 4);
    return result;
}
RValue& MemberSetter(CInstance*, CInstance*, RValue& result, int, RValue**) {
    ++g_MemberSetterCalls;
    return result;
}
void VmTestAccessorStruct(RValue& r, CInstance*, CInstance*, int, RValue*) {
    ZPObjectBase* proto = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    auto accessor = [] {
        return NewAccessorProperty(nullptr, reinterpret_cast<void*>(&MemberGetter),
                                   reinterpret_cast<void*>(&MemberSetter));
    };
    InitObjectValue(proto->GetVariableRef(Variable_FindOrAdd("mpacc")), accessor());
    NewObjectValue(&r);
    InitObjectValue(r.pObj->GetVariableRef(Variable_FindOrAdd("macc")), accessor());
    r.pObj->m_prototype = proto;
    GCWriteBarrier(r.pObj, proto);
}
void VmTestSetterCalls(RValue& r, CInstance*, CInstance*, int, RValue*) {
    AssignReal(&r, g_MemberSetterCalls);
    g_MemberSetterCalls = 0;
}

// Whole reads and writes of a struct value's members (the struct in a local, an argument, an array's
// element or another struct's member) by the member records against the general path's form: the same
// values (kind, bits or text) and the same errors for every pair of arguments, the arguments numbers,
// booleans, 64-bit integers, strings, undefined and a struct. The same read records meet members in other
// cells and buckets (the same names made in another order), a member removed, given back and the map grown
// past its first buckets between two reads, members that are missing, accessors (own or inherited) and
// holders that are no struct; the writes make members, replace plain values, strings, undefined and structs,
// and leave accessors to their setters.
TEST_F(VMTwinTest, StructValueMembersMatchTheGeneralPath) {
    // %N names the unit (a callee's name holds its caller's, which the errors' texts drop); %T is a target's
    // member as in StructTargetMembersMatchTheGeneralPath. %P makes local.p {ma: arg.0, mb: arg.1}, local.r
    // {mz: 7, mb: arg.1, ma: arg.0}, local.q {min: p} and local.arr [p, r]; each unit stores what it reads
    // into local.out and answers it.
    const std::string made = R"(call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.v arg.0
pop.v.v %Tma
push.l p
push.v arg.1
pop.v.v %Tmb
call @@NewKWLObject@@ 0
pop.v.v local.r
push.l r
push.i 7
conv.i.v
pop.v.v %Tmz
push.l r
push.v arg.1
pop.v.v %Tmb
push.l r
push.v arg.0
pop.v.v %Tma
call @@NewKWLObject@@ 0
pop.v.v local.q
push.l q
push.l p
pop.v.v %Tmin
push.l p
push.i 0
pop.v.v local.arr[]
push.l r
push.i 1
pop.v.v local.arr[]
push.i 0
conv.i.v
push.i 0
pop.v.v local.out[]
)";
    const std::string units = R"(.code %Nread args=2
%Ppush.l p
push.v %Tma
push.i 0
pop.v.v local.out[]
push.l q
push.v %Tmin
push.v %Tmb
push.i 1
pop.v.v local.out[]
push.l r
call %Nreadarg 1
push.i 2
pop.v.v local.out[]
push.l q
push.v %Tmin
push.i 3
pop.v.v local.out[]
push.i 0
conv.i.v
pop.v.v local.k
%Nloop: push.l k
conv.v.i
push.v local.arr[]
push.v %Tma
push.l k
push.i 4
add.i.v
conv.v.i
pop.v.v local.out[]
push.l k
conv.v.i
push.v local.arr[]
push.v %Tmb
push.l k
push.i 6
add.i.v
conv.v.i
pop.v.v local.out[]
push.l k
push.i 1
add.i.v
pop.v.v local.k
push.l k
push.i 2
set.i.v lt
bt %Nloop
push.l p
push.v %Tmz
push.i 8
pop.v.v local.out[]
push.l r
push.v %Tmz
push.v arg.0
add.v.v
push.i 9
pop.v.v local.out[]
push.l out
ret.v
.code %Nreadarg args=1
push.v arg.0
push.v %Tma
push.v arg.0
push.v %Tmb
add.v.v
ret.v
.code %Nholder args=2
push.v arg.0
push.v %Tma
ret.v
.code %Nchanged args=2
%Ppush.i 0
conv.i.v
pop.v.v local.k
%Ntop: push.l p
push.v %Tma
push.l k
push.i 2
mul.i.v
conv.v.i
pop.v.v local.out[]
push.l p
push.v %Tmb
push.l k
push.i 2
mul.i.v
push.i 1
add.i.v
conv.v.i
pop.v.v local.out[]
push.l k
push.i 0
set.i.v eq
bf %Nnot0
push.s "ma"
conv.s.v
push.l p
call vm_struct_remove 2
popz.v
%Nnot0: push.l k
push.i 1
set.i.v eq
bf %Nnot1
push.l p
push.v arg.0
pop.v.v %Tmc
push.l p
push.v arg.1
pop.v.v %Tma
%Nnot1: push.l k
push.i 2
set.i.v eq
bf %Nnot2
push.s "mb"
conv.s.v
push.l p
call vm_struct_remove 2
popz.v
push.l p
push.i 1
conv.i.v
pop.v.v %Tm0
push.l p
push.i 2
conv.i.v
pop.v.v %Tm1
push.l p
push.i 3
conv.i.v
pop.v.v %Tm2
push.l p
push.i 4
conv.i.v
pop.v.v %Tm3
push.l p
push.i 5
conv.i.v
pop.v.v %Tm4
push.l p
push.i 6
conv.i.v
pop.v.v %Tm5
push.l p
push.i 7
conv.i.v
pop.v.v %Tm6
push.l p
push.i 8
conv.i.v
pop.v.v %Tm7
push.l p
push.v arg.0
pop.v.v %Tmb
%Nnot2: push.l k
push.i 1
add.i.v
pop.v.v local.k
push.l k
push.i 4
set.i.v lt
bt %Ntop
push.l p
push.v %Tm7
push.l p
push.v %Tmc
add.v.v
push.i 8
pop.v.v local.out[]
push.l out
ret.v
.code %Nstore args=2
push.i 0
conv.i.v
push.i 0
pop.v.v local.out[]
call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.v arg.0
pop.v.v %Tma
push.l p
push.v arg.1
pop.v.v %Tma
push.l p
push.s "s"
conv.s.v
pop.v.v %Tmb
push.l p
push.v arg.0
pop.v.v %Tmb
push.l p
call vm_undefined 0
pop.v.v %Tmc
push.l p
push.v arg.1
pop.v.v %Tmc
push.l p
call @@NewKWLObject@@ 0
pop.v.v %Tmd
push.l p
push.v arg.0
pop.v.v %Tmd
push.l p
push.v arg.1
push.l p
push.v %Tma
add.v.v
pop.v.v %Tme
push.l p
push.v %Tma
push.i 0
pop.v.v local.out[]
push.l p
push.v %Tmb
push.i 1
pop.v.v local.out[]
push.l p
push.v %Tmc
push.i 2
pop.v.v local.out[]
push.l p
push.v %Tmd
push.i 3
pop.v.v local.out[]
push.l p
push.v %Tme
push.i 4
pop.v.v local.out[]
push.l out
ret.v
.code %Naccessor args=2
push.i 0
conv.i.v
push.i 0
pop.v.v local.out[]
call vm_setter_calls 0
popz.v
call vm_accessor_struct 0
pop.v.v local.s
push.l s
push.v %Tmacc
push.i 0
pop.v.v local.out[]
push.l s
push.v %Tmpacc
push.i 1
pop.v.v local.out[]
push.l s
call %Naccessorarg 1
push.i 2
pop.v.v local.out[]
push.l s
push.v arg.0
pop.v.v %Tmacc
push.l s
push.v arg.1
pop.v.v %Tmpacc
call vm_setter_calls 0
push.i 3
pop.v.v local.out[]
push.l s
push.v %Tmpacc
push.i 4
pop.v.v local.out[]
push.l out
ret.v
.code %Naccessorarg args=1
push.v arg.0
push.v %Tmacc
push.v arg.0
push.v %Tmpacc
add.v.v
ret.v
)";
    auto form = [&](const std::string& name, bool fast) { return TargetForm(units, name, fast, made); };
    if (BuiltinIndex("vm_struct_remove") < 0)
        AddBuiltinFunction("vm_struct_remove", F_VariableRemove, 2, false);
    if (BuiltinIndex("vm_accessor_struct") < 0)
        AddBuiltinFunction("vm_accessor_struct", VmTestAccessorStruct, 0, false);
    if (BuiltinIndex("vm_setter_calls") < 0)
        AddBuiltinFunction("vm_setter_calls", VmTestSetterCalls, 0, false);
    Load(form("fast", true) + form("full", false));
    ASSERT_FALSE(HasFatalFailure());
    // A struct argument with a member ma of its own, kept alive by the global container.
    RValue held = Undef();
    NewObjectValue(&held);
    AddToGlobalContainer(held.pObj);
    RValue three = Num(3);
    SetVariableOnTarget(held.pObj, Variable_FindOrAdd("ma"), WholeValueIndex, &three);
    RValue text = Str("cd");
    const std::vector<RValue> values = {Num(2), Num(NAN), BoolTrue(), Int64Five(), text, Undef(), held};
    // Two values agree: the same kind, the same text or bits; structs by their kind, and by identity where
    // either is the argument's.
    auto expectSame = [&](const RValue& a, const RValue& b, const std::string& what) {
        EXPECT_EQ(a.kind, b.kind) << what;
        if (a.Kind() != b.Kind()) return;
        if (a.Kind() == KIND_STRING) {
            EXPECT_EQ(Text(a), Text(b)) << what;
        } else if (a.Kind() == KIND_STRUCT) {
            EXPECT_EQ(a.pObj == held.pObj, b.pObj == held.pObj) << what;
        } else if (a.Kind() != KIND_ARRAY) {
            EXPECT_TRUE(SameResultBits(a, b)) << what;
        }
    };
    for (const char* unit : {"read", "holder", "changed", "store", "accessor"})
        for (const RValue& x : values)
            for (const RValue& y : values) {
                const std::string what = std::string(unit) + " kinds " + std::to_string(x.kind) + ", " +
                                         std::to_string(y.kind) + " (" + std::to_string(x.val) + ")";
                std::string fastErrors, fullErrors;
                RValue a = RunCaptured(std::string("fast") + unit, {x, y}, &fastErrors);
                RValue b = RunCaptured(std::string("full") + unit, {x, y}, &fullErrors);
                EXPECT_EQ(fastErrors, fullErrors) << what;
                expectSame(a, b, what);
                if (a.Kind() == KIND_ARRAY && b.Kind() == KIND_ARRAY) {
                    ASSERT_EQ(a.pArray->length, b.pArray->length) << what;
                    for (int32_t i = 0; i < a.pArray->length; ++i)
                        expectSame(a.pArray->pItems[i], b.pArray->pItems[i],
                                   what + " item " + std::to_string(i));
                }
                FreeValue(&a);
                FreeValue(&b);
            }
    // The fast units hold member records of both kinds, the general ones none.
    for (const char* unit : {"read", "changed", "store", "accessor"}) {
        int fast = 0, full = 0;
        for (const VMInsn& in : Unit(std::string("fast") + unit)->m_code->predecoded->insns)
            fast += in.member == VMM_TARGET || in.member == VMM_TARGET_STORE;
        for (const VMInsn& in : Unit(std::string("full") + unit)->m_code->predecoded->insns)
            full += in.member == VMM_TARGET || in.member == VMM_TARGET_STORE;
        EXPECT_GT(fast, 0) << unit;
        EXPECT_EQ(full, 0) << unit;
    }
    // What the fast units read, in the plainest case (numbers 2 and 5): the layouts, the removed and given
    // back member, the grown map and the accessors.
    auto items = [&](const char* unit, RValue y) {
        RValue r = Run(unit, {Num(2), y});
        std::vector<std::string> out;
        if (r.Kind() == KIND_ARRAY)
            for (int32_t i = 0; i < r.pArray->length; ++i) {
                const RValue& v = r.pArray->pItems[i];
                out.push_back(v.Kind() == KIND_NUMBER ? std::to_string(static_cast<int>(v.val))
                                                      : "kind " + std::to_string(v.kind));
            }
        FreeValue(&r);
        return out;
    };
    const std::string undef = "kind " + std::to_string(KIND_UNDEFINED);
    const std::string strukt = "kind " + std::to_string(KIND_STRUCT);
    EXPECT_EQ(items("fastread", Num(5)),
              (std::vector<std::string>{"2", "5", "7", strukt, "2", "2", "5", "5", undef, "9"}));
    EXPECT_EQ(items("fastchanged", Num(5)),
              (std::vector<std::string>{"2", "5", undef, "5", "5", "5", "5", "2", "10"}));
    EXPECT_EQ(items("fastaccessor", Num(5)), (std::vector<std::string>{"4", "4", "8", "2", "4"}));
    RValue notHeld = held;
    FreeValue(&text);
    RemoveFromGlobalContainer(notHeld.pObj);
}

// string_byte_at called from bytecode answers through its value kernel for a string and a number (the
// text's byte count from its record): the byte the routine's own way gives (the text as an argument
// string, the position made a 32-bit integer, clamped to the text), for short, inline and long texts and
// positions of the kinds a position may take (those that are no number take the routine).
TEST_F(VMTwinTest, StringByteAtMatchesTheRoutine) {
    if (BuiltinIndex("string_byte_at") < 0) RegisterMathFunctions();
    Load(".code at args=2\npush.v arg.1\npush.v arg.0\ncall string_byte_at 2\nret.v\n");
    const std::string longText(40, 'q');
    const char* texts[] = {"", "a", "h\xc3\xa9llo", "0123456789abcdefXYZ", nullptr};
    const RValue positions[] = {Num(0),
                                Num(1),
                                Num(2),
                                Num(3.9),
                                Num(6),
                                Num(19),
                                Num(100),
                                Num(-1),
                                Num(NAN),
                                Num(INFINITY),
                                Num(-INFINITY),
                                Num(1099511627776.0),
                                Num(4294967297.0),
                                BoolTrue(),
                                Str("2"),
                                Int64Five()};
    for (const char* t : texts) {
        const char* text = t ? t : longText.c_str();
        for (const RValue& p : positions) {
            RValue args[2] = {Str(text), p};
            CopyValue(&args[1], &p);
            // The routine's own way, as it reads any arguments.
            const char* argText = ArgString(args, 0);
            const int64_t n = static_cast<int64_t>(strlen(argText));
            const int64_t pos = ArgInt32(args, 1);
            const double expected =
                n == 0 ? 0 : static_cast<unsigned char>(argText[std::clamp<int64_t>(pos - 1, 0, n - 1)]);
            std::string raised;
            RValue r = RunCaptured("at", {args[0], args[1]}, &raised);
            const std::string what =
                std::string(text) + " at kind " + std::to_string(p.kind) + " " + std::to_string(p.val);
            EXPECT_EQ(r.kind, static_cast<uint32_t>(KIND_NUMBER)) << what;
            EXPECT_EQ(r.val, expected) << what;
            EXPECT_EQ(raised, "") << what;
            FreeValue(&r);
            FreeValue(&args[0]);
            FreeValue(&args[1]);
        }
    }
    for (const RValue& p : positions) {
        RValue v = p;
        FreeValue(&v);
    }
}

// Maths builtins called from bytecode run the kernel their call record keeps when every argument is a
// number; with the profiler counting builtin calls no kernel is kept and the routine runs. Both ways
// give the same result (kind and bits), the same errors, and leave a string argument's count as it was:
// for numbers of every sort, arguments of other kinds, and counts the builtin does not take.
TEST_F(VMTwinTest, NumberBuiltinCallsMatchTheRoutines) {
    if (BuiltinIndex("max") < 0) RegisterMathFunctions();
    const struct {
        const char* name;
        int argc;
    } calls[] = {{"abs", 1}, {"floor", 1}, {"sign", 1}, {"power", 2}, {"clamp", 3}, {"point_distance", 4},
                 {"min", 1}, {"min", 2},   {"max", 2},  {"max", 3},   {"max", 0},   {"abs", 0},
                 {"abs", 2}, {"power", 1}, {"sqrt", 1}};
    std::string text;
    auto unit = [](const char* name, int argc) { return std::string("c_") + name + std::to_string(argc); };
    for (const auto& k : calls) {
        text += ".code " + unit(k.name, k.argc) + " args=" + std::to_string(k.argc) + "\n";
        for (int i = k.argc - 1; i >= 0; --i)
            text += "push.v arg." + std::to_string(i) + "\n";
        text += "call " + std::string(k.name) + " " + std::to_string(k.argc) + "\nret.v\n";
    }
    Load(text);
    const RValue values[] = {Num(2.5),   Num(-3),     Num(-0.0),  Num(NAN), Num(INFINITY), Num(1e300),
                             BoolTrue(), Int64Five(), Int32Min(), Str("7"), Undef()};
    struct Outcome {
        RValue result;
        std::string errors;
        int32_t count; // what the call left added to the count of a string among the arguments
    };
    auto runAll = [&](std::vector<Outcome>& out) {
        for (const auto& k : calls)
            for (const RValue& x : values)
                for (const RValue& y : values) {
                    std::vector<RValue> args = {x, y, Num(1.5), Num(-4)};
                    args.resize(static_cast<size_t>(k.argc));
                    // The count of the string among the arguments, before the call and after.
                    const RValue* text = nullptr;
                    for (const RValue& a : args)
                        if (a.Kind() == KIND_STRING) text = &a;
                    const int32_t before = text ? text->pString->refcount : 0;
                    Outcome o;
                    o.result = RunCaptured(unit(k.name, k.argc), args, &o.errors);
                    o.count = text ? text->pString->refcount - before : 0;
                    out.push_back(o);
                }
    };
    std::vector<Outcome> kept, routine;
    runAll(kept);
    CProfiler::Init("", 0);
    CProfiler::SetEnabled(true);
    CProfiler::BeginFrame();
    ASSERT_TRUE(ProfilerActive);
    runAll(routine);
    CProfiler::EndFrame();
    CProfiler::Shutdown();
    ASSERT_EQ(kept.size(), routine.size());
    size_t n = 0;
    for (const auto& k : calls)
        for (const RValue& x : values)
            for (const RValue& y : values) {
                Outcome& a = kept[n];
                Outcome& b = routine[n++];
                const std::string what = unit(k.name, k.argc) + " of kind " + std::to_string(x.kind) + " " +
                                         std::to_string(x.val) + ", kind " + std::to_string(y.kind) + " " +
                                         std::to_string(y.val);
                EXPECT_EQ(a.result.kind, b.result.kind) << what;
                EXPECT_EQ(a.result.flags, b.result.flags) << what;
                if (a.result.Kind() == KIND_STRING && b.result.Kind() == KIND_STRING)
                    EXPECT_EQ(Text(a.result), Text(b.result)) << what;
                else
                    EXPECT_TRUE(SameResultBits(a.result, b.result)) << what;
                EXPECT_EQ(a.errors, b.errors) << what;
                EXPECT_EQ(a.count, b.count) << what;
                FreeValue(&a.result);
                FreeValue(&b.result);
            }
    for (const RValue& v : values) {
        RValue x = v;
        FreeValue(&x);
    }
}

// A call record keeps its builtin's kernel only while the builtin table stays as it was: a builtin
// replaced in the middle of a loop of calls (by a builtin the loop calls) runs its new routine from the
// next call on, and its kernel again once it is given back.
static int g_ReplacedCalls = 0;
static TRoutine g_SavedRoutine = nullptr;
static void VmCountingExtreme(RValue& r, CInstance*, CInstance*, int, RValue*) {
    ++g_ReplacedCalls;
    AssignReal(&r, 100);
}
static void VmSwapExtreme(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = ArgString(args, 0);
    const int32_t index = BuiltinIndex(name);
    if (!g_SavedRoutine) {
        g_SavedRoutine = g_BuiltinFunctions[index].routine;
        ReplaceBuiltinFunction(name, VmCountingExtreme);
    } else {
        ReplaceBuiltinFunction(name, g_SavedRoutine);
        g_SavedRoutine = nullptr;
    }
    AssignReal(&r, 0);
}
TEST_F(VMTwinTest, BuiltinReplacedMidLoopRunsItsNewRoutine) {
    if (BuiltinIndex("max") < 0) RegisterMathFunctions();
    if (BuiltinIndex("vm_swap_extreme") < 0) AddBuiltinFunction("vm_swap_extreme", VmSwapExtreme, 1, false);
    // s = s + NAME(i, 3) for i in [0, 10), the builtin swapped before i = 4 and swapped back before i = 7.
    for (const char* name : {"max", "abs"}) {
        const bool two = std::string(name) == "max";
        const std::string call =
            two ? "push.d 3\nconv.d.v\npush.l i\ncall max 2\n" : "push.l i\ncall abs 1\n";
        const std::string swap =
            std::string("push.s \"") + name + "\"\nconv.s.v\ncall vm_swap_extreme 1\npopz.v\n";
        Load(".code loop args=0\npush.i 0\nconv.i.v\npop.v.v local.s\npush.i 0\nconv.i.v\npop.v.v local.i\n"
             "top: push.l i\npush.i 4\nset.i.v eq\nbf nofirst\n" +
             swap +
             "nofirst: push.l i\npush.i 7\n"
             "set.i.v eq\nbf nosecond\n" +
             swap + "nosecond: push.l s\n" + call +
             "add.v.v\npop.v.v local.s\npush.l i\npush.i 1\nadd.i.v\npop.v.v local.i\npush.l i\npush.i 10\n"
             "set.i.v lt\nbt top\npush.l s\nret.v\n");
        const int32_t index = BuiltinIndex(name);
        const NumericKernel kernel = g_BuiltinFunctions[index].numeric;
        // Calls 4, 5 and 6 answer 100; every other call is the builtin's own, from its kernel (which
        // swapping the routine back takes away: it is given back before each run).
        const double want = 300 + (two ? 3 + 3 + 3 + 3 + 7 + 8 + 9 : 0 + 1 + 2 + 3 + 7 + 8 + 9);
        for (int run = 1; run <= 2; ++run) {
            g_ReplacedCalls = 0;
            std::string raised;
            RValue r = RunCaptured("loop", {}, &raised);
            EXPECT_EQ(r.kind, static_cast<uint32_t>(KIND_NUMBER)) << name << " run " << run;
            EXPECT_EQ(r.val, want) << name << " run " << run;
            EXPECT_EQ(g_ReplacedCalls, 3) << name << " run " << run;
            EXPECT_EQ(raised, "") << name << " run " << run;
            FreeValue(&r);
            g_BuiltinFunctions[index].numeric = kernel;
            BuiltinCallsChanged();
        }
    }
}

// Strings of every shape a measuring path must take (empty, ASCII, multi-byte, at the 16-byte edge, long,
// constant, without text) and values that are no string; FreeValues releases them.
RValue MadeString(const std::string& t) {
    RValue v = Undef();
    NewStringValue(&v, t.c_str());
    return v;
}
std::vector<RValue> StringsOfEveryShape() {
    RValue constant = Undef(), noText = Undef();
    MakeConstStringValue(&constant, "constant \xE2\x82\xAC");
    NewStringValue(&noText, nullptr);
    return {MadeString(""),
            MadeString("key=value"),
            MadeString("h\xC3\xA9llo \xF0\x9F\x98\x80"),
            MadeString(std::string(16, 'a')),
            MadeString(std::string(15, 'b') + "\xC3\xA9"),
            MadeString(std::string(300, 'z') + "\xE2\x82\xAC"),
            constant,
            noText,
            Num(7),
            Undef()};
}
void FreeValues(const std::vector<RValue>& values) {
    for (const RValue& v : values) {
        RValue x = v;
        FreeValue(&x);
    }
}

// A string local measured right after its push as a builtin's argument 0 (string_length(s),
// string_byte_length(s), string_byte_at(s, 2), string_byte_at(s, s)) is measured in place, with no copy
// taken and released; the same records apart take the copy. Both give the same results and errors for
// strings of every sort (ASCII, multi-byte, empty, at the 16-byte edge, long, constant, without text) and
// for locals of other kinds, leave the argument's record with the count it had (the local shares it with
// the caller), and run the routine while a profiler counts builtin calls.
TEST_F(VMTwinTest, StringLocalsMeasuredInPlaceMatchTheRecordsApart) {
    if (BuiltinIndex("string_byte_at") < 0) RegisterMathFunctions();
    const std::string body = R"(push.v arg.0
pop.v.v local.s
push.l s
call string_length 1
push.i 1000
mul.i.v
push.l s
call string_byte_length 1
add.v.v
push.l s
pop.v.v local.t
push.l t
call string_length 1
add.v.v
push.i 2
conv.i.v
push.l s
call string_byte_at 2
add.v.v
push.l s
push.l s
call string_byte_at 2
add.v.v
ret.v
)";
    Load(".code flen args=1\n" + body + ".code Flen args=1\n" + Apart(body));
    const std::vector<RValue> values = StringsOfEveryShape();
    for (int profiled = 0; profiled < 2; ++profiled) {
        if (profiled) {
            CProfiler::Init("", 0);
            CProfiler::SetEnabled(true);
            CProfiler::BeginFrame();
            ASSERT_TRUE(ProfilerActive);
        }
        ExpectTwinsAgree("flen", "Flen", values, false);
        for (const RValue& v : values) {
            if (v.Kind() != KIND_STRING || !v.pString) continue;
            const int32_t count = v.pString->refcount;
            std::string raised;
            RValue r = RunCaptured("flen", {v}, &raised); // run with a copy of its own
            EXPECT_EQ(v.pString->refcount, count) << Text(v);
            FreeValue(&r);
        }
        if (profiled) {
            CProfiler::EndFrame();
            CProfiler::Shutdown();
        }
    }
    FreeValues(values);
}

// A struct member's string measured by the call right after its read (string_length(p.name), the struct
// in a local, an argument or an array's element) against the records apart: the same answers and errors for
// strings of every shape (empty, multi-byte UTF-8, 16 bytes and past, constant, no text) and for values
// that are no string; the member keeps its own string and reference.
TEST_F(VMTwinTest, StringMembersMeasuredInPlaceMatchTheRecordsApart) {
    if (BuiltinIndex("string_byte_at") < 0) RegisterMathFunctions();
    const std::string body = R"(call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.v arg.0
pop.v.v target.name
push.i 0
conv.i.v
pop.v.v local.i
push.l p
push.l i
conv.v.i
pop.v.v local.a[]
push.l p
push.v target.name
call string_length 1
push.l i
conv.v.i
push.v local.a[]
push.v target.name
call string_length 1
push.i 100
mul.i.v
add.v.v
push.l p
call %Narg 1
push.i 10000
mul.i.v
add.v.v
push.l p
push.v target.name
call string_byte_length 1
push.i 1000000
mul.i.v
add.v.v
ret.v
)";
    const std::string arg = "push.v arg.0\npush.v target.name\ncall string_length 1\nret.v\n";
    auto units = [&](const std::string& n, const std::string& records) {
        std::string main = records;
        main.replace(main.find("%N"), 2, n);
        return ".code " + n + " args=1\n" + main + ".code " + n + "arg args=1\n" +
               (n == "mlenfast" ? arg : Apart(arg));
    };
    Load(units("mlenfast", body) + units("mlenfull", Apart(body)));
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<RValue> values = StringsOfEveryShape();
    // Twice: the first run of each call keeps its kernel, the second measures in place.
    for (int pass = 0; pass < 2; ++pass)
        ExpectTwinsAgree("mlenfast", "mlenfull", values, false);
    // Each form's count: 5 characters (local, element, argument) and 6 bytes.
    RValue s = MadeString("h\xC3\xA9llo");
    std::string raised;
    RValue r = RunCaptured("mlenfast", {s}, &raised);
    EXPECT_EQ(r.Kind(), KIND_NUMBER) << raised;
    EXPECT_EQ(r.val, 6050505.0) << raised;
    FreeValue(&r);
    FreeValue(&s);
    FreeValues(values);
}

// String stores into a struct's members through the member records against the general path's form
// (the struct pushed under the value, stack.NAME): a first write, a copy of a member into another (two
// holders of one string), a member stored into itself, then the first member overwritten (the old string
// released while the other holder keeps it), for every pair of arguments: strings (empty, multi-byte
// UTF-8, shared with the caller) and values that are no string.
TEST_F(VMTwinTest, StringStoresIntoStructMembersKeepOtherHolders) {
    const std::string body = R"(call @@NewKWLObject@@ 0
pop.v.v local.p
push.l p
push.v arg.0
%Sname
push.l p
push.l p
%Rname
%Slast
push.l p
push.l p
%Rname
%Sname
push.l p
push.v arg.1
%Sname
push.l p
%Rlast
push.l p
%Rname
add.v.v
push.l p
push.i 0
conv.i.v
%Slast
ret.v
)";
    auto unit = [&](const std::string& name, const std::string& store, const std::string& read) {
        std::string out = ".code " + name + " args=2\n" + body;
        for (size_t at = 0; (at = out.find("%S", at)) != std::string::npos;)
            out.replace(at, 2, store);
        for (size_t at = 0; (at = out.find("%R", at)) != std::string::npos;)
            out.replace(at, 2, read);
        return out;
    };
    Load(unit("fsmem", "pop.v.v target.", "push.v target.") +
         unit("Fsmem", "push.i -9\npop.v.v stack.", "push.i -9\npush.v stack."));
    ASSERT_FALSE(HasFatalFailure());
    RValue ab = Str("ab"), empty = Str(""), wide = Str("\xC3\xA9\xE2\x82\xAC");
    const std::vector<RValue> values = {ab, empty, wide, Num(2), BoolTrue(), Undef()};
    ExpectTwinsAgree("fsmem", "Fsmem", values, true);
    // The caller's string: the struct's two members held it, one overwritten by another string, the other
    // by a number, so the caller's count is as it was.
    const int32_t before = ab.pString->refcount;
    RValue arg;
    CopyValue(&arg, &ab);
    RValue r = Run("fsmem", {arg, Str("xy")});
    EXPECT_EQ(Text(r), "abxy");
    FreeValue(&r);
    EXPECT_EQ(ab.pString->refcount, before);
    FreeValue(&ab);
    FreeValue(&empty);
    FreeValue(&wide);
}

// String stores into self's members while self is a plain struct (a with-block over a new struct), by the
// member records against the general path's form (self named through its instance id): a fresh struct,
// whose members land in its map's first buckets, and one whose map has grown past them first. A first
// write, a copy into a second member (two holders of one string), a store over itself, an overwrite while
// the other holder keeps the old string, then both cleared: the same results and errors for every pair of
// values, and a string argument's references back where they were once both members are cleared.
TEST_F(VMTwinTest, StringStoresIntoSelfStructMembersMatchTheGeneralPath) {
    const std::string body = R"(push.v arg.0
%Sname
%Rname
%Slast
%Rname
%Sname
push.v arg.1
%Sname
%Rname
%Rlast
add.v.v
pop.v.v local.r
push.i 0
conv.i.v
%Sname
push.i 0
conv.i.v
%Slast
)";
    auto unit = [&](const std::string& name, bool fast, int grown) {
        std::string records;
        for (int i = 0; i < grown; ++i)
            records += "push.i " + std::to_string(i) + "\nconv.i.v\n%Sg" + std::to_string(i) + "\n";
        records += body;
        for (size_t at = 0; (at = records.find("%S", at)) != std::string::npos;)
            records.replace(at, 2, fast ? "pop.v.v self." : "push.i -1\npop.v.v stack.");
        for (size_t at = 0; (at = records.find("%R", at)) != std::string::npos;)
            records.replace(at, 2, fast ? "push.v self." : "push.i -1\npush.v stack.");
        return ".code " + name +
               " args=2\ncall @@NewKWLObject@@ 0\npop.v.v local.p\npush.l p\n"
               "pushenv struct end\n" +
               records + "end: popenv top\npush.l r\nret.v\ntop: b end\n";
    };
    const struct {
        const char* name;
        int grown; // members made before the stores
    } shapes[] = {{"sfresh", 0}, {"sgrown", 24}};
    std::string text;
    for (const auto& s : shapes)
        text +=
            unit(std::string("f") + s.name, true, s.grown) + unit(std::string("F") + s.name, false, s.grown);
    Load(text);
    ASSERT_FALSE(HasFatalFailure());
    RValue ab = Str("ab"), empty = Str(""), wide = Str("\xC3\xA9\xE2\x82\xAC");
    const std::vector<RValue> values = {ab, empty, wide, Num(2), BoolTrue(), Undef()};
    for (const auto& s : shapes) {
        const std::string name = s.name;
        ExpectTwinsAgree("f" + name, "F" + name, values, true);
        int stores = 0;
        for (const VMInsn& in : Unit("f" + name)->m_code->predecoded->insns)
            stores += in.op == VMOP_POP && in.member != VMM_NONE;
        EXPECT_GT(stores, 4) << name;
        for (const char* form : {"f", "F"}) {
            const std::string u = form + name;
            const int32_t before = ab.pString->refcount;
            RValue arg;
            CopyValue(&arg, &ab);
            RValue r = Run(u, {arg, Str("xy")});
            EXPECT_EQ(Text(r), "xyab") << u;
            FreeValue(&r);
            EXPECT_EQ(ab.pString->refcount, before) << u;
        }
    }
    FreeValue(&ab);
    FreeValue(&empty);
    FreeValue(&wide);
}

// A compare and a test of a value as a boolean that are their unit's last records (the end record right
// after them, no branch) end the unit as the debugging loop, which takes no branch on them, ends it: the
// same result and errors, for numbers, a NaN and values of other kinds.
TEST_F(VMTwinTest, CompareAndBooleanTestAsLastRecordsEndTheUnit) {
    Load(".code lastcmp args=2\npush.v arg.0\npush.v arg.1\nset.v.v lt\n"
         ".code lastcmpk args=2\npush.v arg.0\npush.i 3\nset.i.v le\n"
         ".code lastbool args=2\npush.v arg.0\nconv.v.b\n");
    ASSERT_FALSE(HasFatalFailure());
    RValue ab = Str("ab");
    const std::vector<RValue> values = {Num(2), Num(3), Num(NAN), BoolTrue(), ab, Undef()};
    for (const char* unit : {"lastcmp", "lastcmpk", "lastbool"})
        for (const RValue& x : values)
            for (const RValue& y : values) {
                std::string fastErrors, watchedErrors;
                RValue fast = RunCaptured(unit, {x, y}, &fastErrors);
                g_VMWatchStepsLeft = 1000; // the debugging loop, as a debugger's expression runs
                RValue watched = RunCaptured(unit, {x, y}, &watchedErrors);
                g_VMWatchStepsLeft = -1;
                EXPECT_EQ(fast.kind, watched.kind) << unit;
                EXPECT_TRUE(SameResultBits(fast, watched)) << unit;
                EXPECT_EQ(fastErrors, watchedErrors) << unit;
                FreeValue(&fast);
                FreeValue(&watched);
            }
    FreeValue(&ab);
}

// A callee that returns through a fused record (an argument, a constant, a boolean, an operator's result
// on arguments, a local or a constant) goes on in its caller as the records apart return (a branch between
// them keeps them apart) and as the debugging loop runs them: called at once, and through a function that
// returns what it calls (`return f(x)`, its frame left with the callee's); for values of every kind, with
// the same results and errors.
TEST_F(VMTwinTest, ReturnsThroughFusedRecordsMatchTheRecordsApart) {
    const std::pair<const char*, const char*> forms[] = {
        {"arg", "push.v arg.0\nret.v\n"},
        {"zero", "push.i 0\nconv.i.v\nret.v\n"},
        {"true", "push.i 1\nconv.i.b\nconv.b.v\nret.v\n"},
        {"sum", "push.v arg.0\npush.v arg.1\nadd.v.v\nret.v\n"},
        {"product", "push.v arg.1\npush.v arg.0\nmul.v.v\nret.v\n"},
        {"konst", "push.v arg.0\npush.i 3\nmul.i.v\nret.v\n"},
        {"local", "push.v arg.0\npop.v.v local.t\npush.l t\npush.v arg.1\nsub.v.v\nret.v\n"},
        {"localk", "push.v arg.1\npop.v.v local.t\npush.l t\npush.i 2\nadd.i.v\nret.v\n"},
    };
    std::string text;
    for (const auto& [name, body] : forms)
        for (const char* form : {"f", "F"}) {
            const std::string n = form + std::string(name);
            const bool apart = form[0] == 'F';
            text += ".code " + n + "_c args=2\n" + (apart ? Apart(body) : std::string(body));
            text += ".code " + n + "_m args=2\n" +
                    (apart ? Apart("push.v arg.1\npush.v arg.0\ncall " + n + "_c 2\nret.v\n")
                           : "push.v arg.1\npush.v arg.0\ncall " + n + "_c 2\nret.v\n");
            text += ".code " + n + " args=2\npush.v arg.1\npush.v arg.0\ncall " + n +
                    "_m 2\npush.v arg.1\npush.v arg.0\ncall " + n + "_c 2\nadd.v.v\nret.v\n";
        }
    Load(text);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<RValue> values = {Num(3),      Num(-2.5), Num(NAN), BoolTrue(),
                                        Int64Five(), Undef(),   Str("7")};
    for (const auto& [name, body] : forms) {
        const std::string fast = "f" + std::string(name), full = "F" + std::string(name);
        ExpectTwinsAgree(fast, full, values, true);
        bool fused = false;
        for (const VMInsn& in : Unit(fast + "_c")->m_code->predecoded->insns)
            fused = fused || in.op >= VMOP_F_LOCAL_ADD;
        EXPECT_TRUE(fused) << name;
        for (const VMInsn& in : Unit(full + "_c")->m_code->predecoded->insns) // the branches apart aside
            EXPECT_TRUE(in.op < VMOP_F_LOCAL_ADD || in.op == VMOP_F_JUMP) << name;
        for (const RValue& x : values) {
            std::string fastErrors, watchedErrors;
            RValue a = RunCaptured(fast, {x, x}, &fastErrors);
            g_VMWatchStepsLeft = 1000; // the debugging loop, as a debugger's expression runs
            RValue b = RunCaptured(fast, {x, x}, &watchedErrors);
            g_VMWatchStepsLeft = -1;
            EXPECT_EQ(a.kind, b.kind) << name;
            if (a.Kind() == KIND_STRING && b.Kind() == KIND_STRING)
                EXPECT_EQ(Text(a), Text(b)) << name;
            else
                EXPECT_TRUE(SameResultBits(a, b)) << name;
            EXPECT_EQ(fastErrors, watchedErrors) << name;
            FreeValue(&a);
            FreeValue(&b);
        }
    }
    for (const RValue& v : values) {
        RValue x = v;
        FreeValue(&x);
    }
}

// A value tested as a boolean and branched on at once (push x; conv.v.b; bf, as `if (x)` compiles, an
// element read or a local alike) takes the branch the conversion's answer takes through the records
// apart (a branch between them keeps them apart): for values of every kind, with the same errors.
TEST_F(VMTwinTest, BooleanTestBranchMatchesTheConversion) {
    const RValue values[] = {Num(0.5),   Num(0.500001), Num(1),  Num(-3),     Num(0),   Num(-0.0), Num(NAN),
                             BoolTrue(), Int64Five(),   Undef(), Str("true"), Str("1"), Str("")};
    const std::string tail = "push.i 1\nconv.i.v\nret.v\nno: push.i 2\nconv.i.v\nret.v\n";
    Load(".code one args=1\npush.v arg.0\nconv.v.b\nbf no\n" + tail +
         ".code elem args=1\npush.v arg.0\npush.i 0\nconv.i.v\npop.v.v local.i\npush.l i\nconv.v.i\npop.v.v "
         "local.a[]\npush.l i\nconv.v.i\npush.v local.a[]\nconv.v.b\nbt yes\npush.i 2\nconv.i.v\nret.v\nyes: "
         "push.i 1\nconv.i.v\nret.v\n"
         ".code two args=1\npush.v arg.0\nconv.v.b\nb next\nnext: bf no\n" +
         tail);
    for (const RValue& x : values) {
        const std::string what = "kind " + std::to_string(x.kind) + " " + std::to_string(x.val);
        std::string raised[3];
        RValue r[3];
        const char* units[] = {"one", "elem", "two"};
        for (int u = 0; u < 3; ++u)
            r[u] = RunCaptured(units[u], {x}, &raised[u]);
        for (int u = 0; u < 2; ++u) {
            EXPECT_EQ(r[u].kind, r[2].kind) << what << " " << units[u];
            EXPECT_EQ(r[u].val, r[2].val) << what << " " << units[u];
            EXPECT_EQ(raised[u], raised[2]) << what << " " << units[u];
        }
        if (x.Kind() == KIND_NUMBER || x.Kind() == KIND_BOOL) {
            EXPECT_EQ(r[0].val, x.val > 0.5 ? 1.0 : 2.0) << what;
        }
        for (RValue& v : r)
            FreeValue(&v);
    }
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}

// A boolean constant made a value (push.i k; conv.i.b; conv.b.v, as a store of true or false compiles)
// is pushed by one record: the value the conversions make, against the same records with a branch
// between them (which keeps them apart).
TEST_F(VMTest, BooleanConstantMatchesItsConversions) {
    std::string text;
    const int constants[] = {-32768, -1, 0, 1, 2, 32767};
    for (int k : constants) {
        const std::string n = std::to_string(k + 40000), push = "push.i " + std::to_string(k) + "\n";
        text += ".code one" + n + "\n" + push + "conv.i.b\nconv.b.v\nret.v\n";
        text += ".code two" + n + "\n" + push + "b next\nnext: conv.i.b\nconv.b.v\nret.v\n";
    }
    Load(text);
    for (int k : constants) {
        const std::string n = std::to_string(k + 40000);
        RValue a = Run("one" + n), b = Run("two" + n);
        EXPECT_EQ(a.kind, KIND_BOOL) << k;
        EXPECT_EQ(a.kind, b.kind) << k;
        EXPECT_EQ(a.v64, b.v64) << k;
        EXPECT_EQ(a.val, k > 0 ? 1.0 : 0.0) << k;
        EXPECT_EQ(Unit("one" + n)->m_code->predecoded->insns[0].op, VMOP_F_PUSHK_V) << k;
    }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// Compares branched on at once: two values (numbers at the epsilon's edge, NaN, infinities, strings,
// other kinds) by the record that compares and branches, a value and an integer, a local and an integer
// made a value, and the compare's own inline path (the branch kept apart), against the same records one
// by one; strings also against the general comparison of a string record (set.s.v), which orders the
// texts as the fast record does. The fast units' records are the fused ones.
TEST_F(VMTwinTest, CompareAndBranchRecordsMatchTheGeneralPath) {
    // Strings that differ in their first byte (one of them above 0x7F, which orders as unsigned), and
    // only after it.
    const std::vector<RValue> values = {Num(1),    Num(2),          Num(2.000001), Num(NAN),   Num(INFINITY),
                                        Str("b"),  Str("a"),        Str("bb"),     Str(""),    Str("2"),
                                        Str("ba"), Str("\xc3\xa9"), Undef(),       BoolTrue(), Int64Five()};
    const std::string globals = "push.v arg.0\npop.v.v global.cx\npush.v arg.1\npop.v.v global.cy\n";
    const std::string tail = " yes\npush.i 0\nconv.i.v\nret.v\nyes: push.i 1\nconv.i.v\nret.v\n";
    std::string text;
    std::vector<std::string> names;
    for (const char* kind : {"lt", "le", "eq", "ne", "ge", "gt"})
        for (const char* branch : {"bt", "bf"}) {
            const std::string n = std::string(kind) + branch, set = std::string(" ") + kind + "\n";
            // Two values, and a value with an integer: fused, then the branch apart.
            text += ".code vv" + n + " args=2\n" + globals + "push.v global.cx\npush.v global.cy\nset.v.v" +
                    set + branch + tail;
            text += ".code VV" + n + " args=2\n" + globals + "push.v global.cx\npush.v global.cy\nset.v.v" +
                    set + "b m\nm: " + branch + tail;
            text += ".code vi" + n + " args=2\n" + globals + "push.v global.cx\npush.i 2\nset.i.v" + set +
                    branch + tail;
            text += ".code VI" + n + " args=2\n" + globals + "push.v global.cx\npush.i 2\nset.i.v" + set +
                    "b m\nm: " + branch + tail;
            // A local against an integer made a value.
            text += ".code lk" + n +
                    " args=2\npush.v arg.0\npop.v.v local.x\npush.l x\npush.i 2\nconv.i.v\nset.v.v" + set +
                    branch + tail;
            text += ".code LK" + n +
                    " args=2\npush.v arg.0\npop.v.v local.x\npush.l x\npush.i 2\nconv.i.v\nb m\nm: "
                    "set.v.v" +
                    set + branch + tail;
            // A local against a string constant (the store's kept copy left out by the label, so the
            // fused record runs), and two locals, the second stored just before: no kept copy there.
            text += ".code ls" + n +
                    " args=2\npush.v arg.0\npop.v.v local.x\nb at\nat: push.l x\npush.s "
                    "\"b\"\nconv.s.v\nset.v.v" +
                    set + branch + tail;
            text += ".code LS" + n +
                    " args=2\npush.v arg.0\npop.v.v local.x\nb at\nat: push.l x\npush.s "
                    "\"b\"\nconv.s.v\nb m\nm: set.v.v" +
                    set + branch + tail;
            text += ".code ll" + n +
                    " args=2\npush.v arg.1\npop.v.v local.y\npush.v arg.0\npop.v.v local.x\npush.l x\npush.l "
                    "y\nset.v.v" +
                    set + branch + tail;
            text += ".code LL" + n +
                    " args=2\npush.v arg.1\npop.v.v local.y\npush.v arg.0\npop.v.v local.x\npush.l x\npush.l "
                    "y\nb m\nm: set.v.v" +
                    set + branch + tail;
            // A string constant's record: the general comparison.
            text += ".code vs" + n + " args=2\n" + globals +
                    "push.v global.cx\npush.s \"b\"\nconv.s.v\nset.v.v" + set + branch + tail;
            text += ".code VS" + n + " args=2\n" + globals + "push.v global.cx\npush.s \"b\"\nset.s.v" + set +
                    branch + tail;
            names.push_back(n);
        }
    Load(text);
    auto has = [&](const std::string& unit, uint8_t op) {
        for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
            if (in.op == op) return true;
        return false;
    };
    for (const std::string& n : names) {
        ExpectTwinsAgree("vv" + n, "VV" + n, values, true);
        ExpectTwinsAgree("vi" + n, "VI" + n, values, false);
        ExpectTwinsAgree("lk" + n, "LK" + n, values, false);
        ExpectTwinsAgree("vs" + n, "VS" + n, values, false);
        // Twice: the constant's record is made by the first run.
        for (int run = 0; run < 2; ++run) {
            ExpectTwinsAgree("ls" + n, "LS" + n, values, false);
            ExpectTwinsAgree("ls" + n, "VS" + n, values, false);
        }
        ExpectTwinsAgree("ll" + n, "LL" + n, values, true);
        EXPECT_TRUE(has("vv" + n, VMOP_F_SET_B) && has("vi" + n, VMOP_F_SET_B) &&
                    has("lk" + n, VMOP_F_CMP_LK) && has("ls" + n, VMOP_F_CMP_LK) &&
                    has("ll" + n, VMOP_F_CMP_LL))
            << n;
        EXPECT_FALSE(has("VV" + n, VMOP_F_SET_B) || has("LK" + n, VMOP_F_CMP_LK) ||
                     has("LS" + n, VMOP_F_CMP_LK) || has("ll" + n, VMOP_F_STORE_KEEP) ||
                     has("LL" + n, VMOP_F_CMP_LL))
            << n;
    }
    // The texts' byte order, the same record on both sides equal.
    std::string raised;
    RValue upper = Str("B"), lower = Str("a");
    RValue r = RunCaptured("vvltbt", {upper, lower}, &raised);
    EXPECT_EQ(r.val, 1);
    FreeValue(&upper);
    FreeValue(&lower);
    RValue same = Str("q");
    r = RunCaptured("vveqbt", {same, same}, &raised);
    EXPECT_EQ(r.val, 1);
    FreeValue(&same);
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}

// A value compared with a double constant (|z|^2 <= 4.0): the record that compares and branches, and the
// compare's own inline path (the branch kept apart, or the answer pushed), against the general comparison
// of two typed doubles for numbers (the epsilon's edge, NaN, infinities), and against each other for the
// kinds that go the general way in both (a string, a boolean, an int64, undefined): the same answers and
// errors.
TEST_F(VMTwinTest, ValueComparedWithADoubleConstantMatchesTheGeneralPath) {
    const std::vector<RValue> values = {Num(1),         Num(2),     Num(2.000001), Num(2.5), Num(-2.5),
                                        Num(NAN),       Num(-0.0),  Num(INFINITY), Str("2"), Str("b"),
                                        Num(-INFINITY), BoolTrue(), Int64Five(),   Undef()};
    const std::string read = "push.v arg.0\npop.v.v global.cx\npush.v global.cx\n";
    const std::string tail = " yes\npush.i 0\nconv.i.v\nret.v\nyes: push.i 1\nconv.i.v\nret.v\n";
    std::string text;
    std::vector<std::string> names;
    for (const char* k : {"2", "2.5", "-2.5", "0"})
        for (const char* kind : {"lt", "le", "eq", "ne", "ge", "gt"})
            for (const char* branch : {"bt", "bf"}) {
                const std::string n = std::string(kind) + branch + std::to_string(names.size()),
                                  push = std::string("push.d ") + k + "\n",
                                  set = std::string(" ") + kind + "\n";
                text += ".code f" + n + " args=1\n" + read + push + "set.d.v" + set + branch + tail;
                text +=
                    ".code a" + n + " args=1\n" + read + push + "set.d.v" + set + "b m\nm: " + branch + tail;
                text += ".code p" + n + " args=1\n" + read + push + "set.d.v" + set + "conv.b.v\nret.v\n";
                text += ".code g" + n + " args=1\n" + read + "conv.v.d\n" + push + "set.d.d" + set + branch +
                        tail;
                text += ".code q" + n + " args=1\n" + read + "conv.v.d\n" + push + "set.d.d" + set +
                        "conv.b.v\nret.v\n";
                names.push_back(n);
            }
    Load(text);
    std::vector<RValue> numbers, others;
    for (const RValue& v : values)
        (v.Kind() == KIND_NUMBER ? numbers : others).push_back(v);
    for (const std::string& n : names) {
        ExpectTwinsAgree("f" + n, "g" + n, numbers, false);
        ExpectTwinsAgree("a" + n, "g" + n, numbers, false);
        ExpectTwinsAgree("p" + n, "q" + n, numbers, false);
        ExpectTwinsAgree("f" + n, "a" + n, others, false);
        bool fused = false;
        for (const VMInsn& in : Unit("f" + n)->m_code->predecoded->insns)
            fused = fused || (in.op == VMOP_F_SET_B && in.slot3 == 8);
        EXPECT_TRUE(fused) << n;
        for (const VMInsn& in : Unit("a" + n)->m_code->predecoded->insns)
            EXPECT_NE(in.op, VMOP_F_SET_B) << n;
    }
    // Within the epsilon a number equals the constant; NaN equals nothing.
    std::string raised;
    RValue r = RunCaptured("feqbt" + std::to_string(4), {Num(2.000001)}, &raised);
    EXPECT_EQ(r.val, 1);
    r = RunCaptured("feqbt" + std::to_string(4), {Num(NAN)}, &raised);
    EXPECT_EQ(r.val, 0);
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}

// A switch's value duplicated for each case's test (dup.v 0; push.i k; set.i.v eq; bt), the test taken on
// the value in place, and dropped at the end (popz.v), against the same with each test's records apart;
// a string switch and a value duplicated and joined with itself. Then a local copied into another, an
// integer stored into a local, a value stored and read back, and an unset local copied, each against its
// records apart: values of every kind over slots of every kind.
TEST_F(VMTwinTest, SwitchAndLocalCopyRecordsMatchTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(1),   Num(2),  Num(1.000001), Num(NAN),    Str("b"),
                                        Str("1"), Undef(), BoolTrue(),    Int64Five(), Num(3)};
    const std::string cases = "popz.v\npush.i 0\nconv.i.v\nret.v\none: popz.v\npush.i 1\nconv.i.v\nret.v\n"
                              "two: popz.v\npush.i 2\nconv.i.v\nret.v\n";
    const std::string make = "push.i 7\nconv.i.v\npush.i 0\npop.v.v local.x[]\n";
    // Each unit NAME and its twin (NAME in capitals): HEAD, then FIRST and REST, kept apart by a label in the
    // twin. A spacer after a store keeps the read after it a record of its own.
    const std::string spacer = "push.i 0\npopz.i\n";
    std::string text;
    auto twin = [&](std::string name, int args, const std::string& head, const std::string& first,
                    const std::string& rest) {
        const std::string a = " args=" + std::to_string(args) + "\n" + head;
        text += ".code " + name + a + first + rest;
        for (char& ch : name)
            ch = static_cast<char>(toupper(ch));
        text += ".code " + name + a + first + "b apart\napart: " + rest;
    };
    const std::string store2 = "push.v arg.0\npop.v.v local.x\npush.v arg.1\npop.v.v local.y\n";
    twin("sw", 1, "push.v arg.0\ndup.v 0\npush.i 1\n", "",
         "set.i.v eq\nbt one\ndup.v 0\npush.i 2\nset.i.v ne\nbf two\n" + cases);
    twin("ss", 1, "push.v arg.0\ndup.v 0\npush.s \"b\"\nconv.s.v\nset.v.v eq\n", "", "bt one\n" + cases);
    twin("mv", 2, store2, "push.l x\n", "pop.v.v local.y\n" + spacer + "push.l y\nret.v\n");
    twin("ma", 2, make + "push.v arg.0\npop.v.v local.y\n", "push.l x\n",
         "pop.v.v local.y\n" + spacer + "push.l y\nret.v\n");
    twin("ay", 2, make + "push.v arg.0\npop.v.v local.y\n", "push.l y\n",
         "pop.v.v local.x\n" + spacer + "push.l x\nret.v\n");
    twin("ks", 1, "push.v arg.0\npop.v.v local.x\npush.i 5\nconv.i.v\n", "",
         "pop.v.v local.x\n" + spacer + "push.l x\nret.v\n");
    twin("sk", 2, "push.v arg.1\npop.v.v local.t\npush.v arg.0\npop.v.v local.t\n", "", "push.l t\nret.v\n");
    // An unset local copied, at the top and in a called script (whose slots start unset; the callee is
    // named after its caller, whose name the errors compared leave out).
    const std::string unset = "push.v arg.0\npop.v.v local.y\npush.l x\n",
                      tail = "pop.v.v local.y\n" + spacer + "push.l y\nret.v\n";
    twin("un", 1, unset, "", tail);
    text += ".code cu args=1\npush.v arg.0\ncall cux 1\nret.v\n.code cux args=1\n" + unset + tail +
            ".code CU args=1\npush.v arg.0\ncall CUx 1\nret.v\n.code CUx args=1\n" + unset +
            "b apart\napart: " + tail;
    // Three cases tested one after another, against the same records each kept apart.
    std::string chain = "push.v arg.0\n", apart = chain;
    int n = 0;
    for (const char* test : {"push.i 1\nset.i.v eq\nbt one\n", "push.i 2\nset.i.v eq\nbt two\n",
                             "push.i 3\nset.i.v ne\nbf three\n"}) {
        chain += std::string("dup.v 0\n") + test;
        apart += "dup.v 0\nb a" + std::to_string(n) + "\na" + std::to_string(n) + ": " + test;
        ++n;
    }
    // No case taken: the value plus 9.
    const std::string three = "push.i 9\nconv.i.v\nadd.v.v\nret.v\n" + cases.substr(cases.find("one:")) +
                              "three: popz.v\npush.i 3\nconv.i.v\nret.v\n";
    text += ".code sc args=1\n" + chain + three + ".code SC args=1\n" + apart + three;
    // A value duplicated and joined with itself, against the value read twice.
    text += ".code dj args=1\npush.v arg.0\ndup.v 0\nadd.v.v\nret.v\n"
            ".code DJ args=1\npush.v arg.0\npop.v.v global.dj\npush.v global.dj\npush.v "
            "global.dj\nadd.v.v\nret.v\n";
    Load(text);
    const char* pairs[][2] = {{"mv", "MV"}, {"ma", "MA"}, {"ay", "AY"}, {"sk", "SK"}};
    const char* singles[][2] = {{"sw", "SW"}, {"ss", "SS"}, {"dj", "DJ"}, {"ks", "KS"},
                                {"un", "UN"}, {"cu", "CU"}, {"sc", "SC"}};
    for (auto& p : pairs)
        ExpectTwinsAgree(p[0], p[1], values, true);
    for (auto& p : singles)
        ExpectTwinsAgree(p[0], p[1], values, false);
    // The cases as a switch takes them, at the compare's epsilon.
    const double answers[][2] = {{1, 1}, {2, 2}, {1.000001, 1}, {3, 0}};
    std::string raised;
    for (auto& a : answers) {
        RValue r = RunCaptured("sw", {Num(a[0])}, &raised);
        EXPECT_EQ(r.val, a[1]) << a[0];
    }
    const double chained[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 13}, {2.999999, 3}};
    for (auto& a : chained) {
        RValue r = RunCaptured("sc", {Num(a[0])}, &raised);
        EXPECT_EQ(r.val, a[1]) << a[0];
    }
    auto has = [&](const std::string& unit, uint8_t op) {
        for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
            if (in.op == op) return true;
        return false;
    };
    EXPECT_TRUE(has("sw", VMOP_F_CMPK_B) && has("mv", VMOP_F_LOCAL_MOVE) && has("sk", VMOP_F_STORE_KEEP));
    EXPECT_FALSE(has("MV", VMOP_F_LOCAL_MOVE) || has("SK", VMOP_F_STORE_KEEP));
    EXPECT_TRUE(Unit("ks")->m_code->predecoded->insns[2].vflags & VMF_STORES);
    EXPECT_FALSE(Unit("KS")->m_code->predecoded->insns[2].vflags & VMF_STORES);
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}

// A switch of three or more cases over a narrow span of integers finds its case in a jump table: against
// the same cases tested one after another (each copy's test kept from it by a branch) and against the
// records all apart (the general compare), on numbers in the span, between and round its integers,
// outside it and of every other kind, at epsilons the table takes and ones it leaves to the tests (a band
// of half or more, where several cases may match): the same case (the first of a repeated constant), the
// same errors, and the same branches counted (the tests before the case).
TEST_F(VMTwinTest, SwitchJumpTablesMatchTheCasesTestedInTurn) {
    struct Switch {
        const char* name;
        std::vector<std::pair<const char*, int>> cases; // the test's operator, its constant
    };
    const Switch switches[] = {
        {"jt", {{"eq", 3}, {"eq", 1}, {"eq", 4}, {"eq", 1}, {"eq", 5}, {"eq", -2}, {"eq", 9}}},
        {"jm", {{"eq", 0}, {"eq", 1}, {"eq", 2}, {"lt", 10}, {"eq", 7}, {"eq", 8}, {"eq", 11}}}, // a table,
                                                                                                 // then tests
        {"jw", {{"eq", 0}, {"eq", 100}, {"eq", 200}}}, // too wide a span: the tests alone
    };
    std::string text;
    for (const Switch& sw : switches) {
        std::string chain = "push.v arg.0\n", split = chain, bodies;
        for (size_t n = 0; n < sw.cases.size(); ++n) {
            const std::string c = std::to_string(n), test = "push.i " + std::to_string(sw.cases[n].second) +
                                                            "\nset.i.v " + sw.cases[n].first + "\nbt c" + c +
                                                            "\n";
            chain += "dup.v 0\n" + test;
            split += "dup.v 0\nb s" + c + "\ns" + c + ": " + test;
            bodies += "c" + c + ": popz.v\npush.i " + std::to_string(10 + n) + "\nconv.i.v\nret.v\n";
        }
        const std::string none = "popz.v\npush.i 99\nconv.i.v\nret.v\n";
        text += ".code " + std::string(sw.name) + " args=1\n" + chain + none + bodies;
        text += ".code S" + std::string(sw.name) + " args=1\n" + split + none + bodies;
        text += ".code A" + std::string(sw.name) + " args=1\n" + Apart(chain + none) + bodies;
    }
    Load(text);
    const std::vector<RValue> values = {
        Num(3),      Num(1),     Num(4),     Num(5),        Num(-2),        Num(9),         Num(0),
        Num(2),      Num(7),     Num(8),     Num(11),       Num(10),        Num(6),         Num(-3),
        Num(12),     Num(100),   Num(200),   Num(1.000001), Num(0.999995),  Num(1.00002),   Num(4.2),
        Num(4.8),    Num(4.5),   Num(-2.49), Num(-0.0),     Num(8.9999999), Num(9.4),       Num(1e300),
        Num(-1e300), Num(3e9),   Num(-3e9),  Num(NAN),      Num(INFINITY),  Num(-INFINITY), Str("1"),
        Undef(),     BoolTrue(), Int64Five()};
    const double saved = g_CompareEpsilon;
    for (double epsilon : {saved, 0.0, 0.2, 0.3, 0.5, 2.0, -0.25}) {
        g_CompareEpsilon = epsilon;
        SCOPED_TRACE(epsilon);
        for (const Switch& sw : switches) {
            const std::string name = sw.name;
            ExpectTwinsAgree(name, "S" + name, values, false);
            ExpectTwinsAgree(name, "A" + name, values, false);
            for (const RValue& v : values) { // each case tested in the twin is two branches there
                std::string raised;
                uint64_t b0 = g_VMBranchCount;
                RValue a = RunCaptured(name, {v}, &raised);
                uint64_t b1 = g_VMBranchCount;
                RValue b = RunCaptured("S" + name, {v}, &raised);
                uint64_t b2 = g_VMBranchCount;
                EXPECT_EQ(2 * (b1 - b0), b2 - b1) << name << " " << v.kind << " " << v.val;
                FreeValue(&a);
                FreeValue(&b);
            }
        }
    }
    g_CompareEpsilon = saved;
    // Predecoded by their runs.
    auto tables = [&](const std::string& unit) {
        int n = 0;
        for (const VMInsn& in : Unit(unit)->m_code->predecoded->insns)
            n += in.op == VMOP_DUP && in.slot3 > 0;
        return n;
    };
    EXPECT_EQ(tables("jt"), 1);
    EXPECT_EQ(tables("jm"), 2); // the cases after the other test make a table of their own
    EXPECT_EQ(tables("jw") + tables("Sjt") + tables("Ajt"), 0);
    // The first case of a repeated constant, a number within the band of a case, none outside them all.
    const double answers[][2] = {{1, 11}, {1.000001, 11}, {-2, 15}, {9, 16}, {6, 99}, {4.5, 99}, {1e300, 99}};
    for (auto& a : answers) {
        std::string raised;
        RValue r = RunCaptured("jt", {Num(a[0])}, &raised);
        EXPECT_EQ(r.val, a[1]) << a[0];
    }
    // A later entry's verification that leaves a case's test malformed (here made so by hand) drops the
    // table: the case before it and the values past it raise what the tests one by one raise.
    for (const char* unit : {"jt", "Sjt"}) {
        VMPredecoded* idx = Unit(unit)->m_code->predecoded;
        int32_t entry = -1;
        for (size_t n = 0; n < idx->insns.size(); ++n) {
            VMInsn& in = idx->insns[n];
            if (in.op == VMOP_F_CMPK_B && in.slot2 == 4) {
                in.op = VMOP_BAD;
                in.imm.i = VMBAD_JOIN;
            }
            if (in.op == VMOP_F_PUSHK_V && in.slot2 == 99) entry = static_cast<int32_t>(n);
        }
        ASSERT_GT(entry, 0);
        EXPECT_TRUE(VMBuffer_VerifyEntry(idx, entry));
    }
    EXPECT_EQ(tables("jt"), 0);
    for (double x : {3.0, 1.0, 4.0, 5.0, 9.0, 6.0}) { // the twins' errors name offsets of their own
        std::string fastErrors, fullErrors;
        RValue a = RunCaptured("jt", {Num(x)}, &fastErrors);
        RValue b = RunCaptured("Sjt", {Num(x)}, &fullErrors);
        EXPECT_TRUE(SameResultBits(a, b)) << x;
        EXPECT_EQ(fastErrors.find("Malformed bytecode") != std::string::npos, x != 3 && x != 1) << x;
        EXPECT_EQ(fullErrors.find("Malformed bytecode") != std::string::npos, x != 3 && x != 1) << x;
        FreeValue(&a);
        FreeValue(&b);
    }
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}

// Branches and drops of a value run from the records before them (a switch's breaks and the drop of its
// value, an if's branch past its else, a loop's jump to its test, a call's unused result), and a switch on
// a local whose case its push finds in the table, against the debugging loop, which runs each record as
// itself: the same results, errors and branches counted, for switch values and dropped results of every
// kind (a string's drop releases it), at epsilons that take the table and that do not, and with the
// table dropped as a later verification drops it.
TEST_F(VMTwinTest, BranchDropAndLocalSwitchRecordsMatchTheDebuggingLoop) {
    Load(R"(.code jid args=1
    push.v arg.0
    ret.v
.code jnone args=0
    exit
.code jumps args=2
    push.v arg.0
    pop.v.v local.s
    push.i 0
    conv.i.v
    pop.v.v local.acc
    push.i 0
    conv.i.v
    pop.v.v local.i
    b jtest
jtop:
    push.l s
    dup.v 0
    push.i 0
    set.i.v eq
    bt jc0
    dup.v 0
    push.i 1
    set.i.v eq
    bt jc1
    dup.v 0
    push.i 2
    set.i.v eq
    bt jc2
    dup.v 0
    push.i 3
    set.i.v eq
    bt jc3
    b jend
jc0:
    push.l acc
    push.i 1
    add.i.v
    pop.v.v local.acc
    b jend
jc1:
    push.v arg.1
    call jid 1
    popz.v
    b jend
jc2:
    call jnone 0
    popz.v
    b jend
jc3:
    push.v arg.1
    pop.v.v local.acc
jend:
    popz.v
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    push.l i
    push.i 2
    conv.i.v
    set.v.v eq
    bf jtest
    push.v arg.1
    pop.v.v local.s
jtest:
    push.l i
    push.i 3
    conv.i.v
    set.v.v lt
    bt jtop
    push.l acc
    ret.v
)");
    ASSERT_FALSE(HasFatalFailure());
    RValue text = Str("7");
    const std::vector<RValue> values = {Num(0),     Num(1),      Num(2),  Num(3), Num(2.0000001),
                                        Num(2.2),   Num(NAN),    Num(-1), Num(4), Num(1e300),
                                        BoolTrue(), Int64Five(), Undef(), text,   Str("2")};
    auto agree = [&](const char* what) {
        for (const RValue& x : values)
            for (const RValue& y : values) {
                const std::string pair = std::string(what) + " kind " + std::to_string(x.kind) + " " +
                                         std::to_string(x.val) + " / kind " + std::to_string(y.kind) + " " +
                                         std::to_string(y.val);
                std::string fastErrors, watchedErrors;
                const uint64_t b0 = g_VMBranchCount;
                RValue a = RunCaptured("jumps", {x, y}, &fastErrors);
                const uint64_t b1 = g_VMBranchCount;
                g_VMWatchStepsLeft = 100000; // the debugging loop, as a debugger's expression runs
                RValue b = RunCaptured("jumps", {x, y}, &watchedErrors);
                g_VMWatchStepsLeft = -1;
                const uint64_t b2 = g_VMBranchCount;
                EXPECT_EQ(a.kind, b.kind) << pair;
                if (a.Kind() == KIND_STRING && b.Kind() == KIND_STRING)
                    EXPECT_EQ(Text(a), Text(b)) << pair;
                else
                    EXPECT_TRUE(SameResultBits(a, b)) << pair;
                EXPECT_EQ(fastErrors, watchedErrors) << pair;
                EXPECT_EQ(b1 - b0, b2 - b1) << pair;
                FreeValue(&a);
                FreeValue(&b);
            }
    };
    const double saved = g_CompareEpsilon;
    for (double epsilon : {saved, 0.0, 0.3}) {
        g_CompareEpsilon = epsilon;
        agree(epsilon == 0.3 ? "no table" : "table");
    }
    g_CompareEpsilon = saved;
    // Every run released the references it took to the string (the drops' among them): the test's own
    // is left.
    EXPECT_EQ(text.pString->refcount, 1);
    EXPECT_EQ(Text(text), "7");
    int jumps = 0, drops = 0, switches = 0; // predecoded by the runs
    VMInsn* copy = nullptr;
    for (VMInsn& in : Unit("jumps")->m_code->predecoded->insns) {
        jumps += in.op == VMOP_F_JUMP && in.fusedOp == VMOP_B;
        drops += in.op == VMOP_F_POPZ && in.fusedOp == VMOP_POPZ;
        switches += in.op == VMOP_F_LOCAL_SWITCH && in.fusedOp == VMOP_PUSH_LOCAL;
        if (in.op == VMOP_DUP && in.slot3 > 0) copy = &in;
    }
    EXPECT_EQ(jumps, 5);
    EXPECT_EQ(drops, 3);
    EXPECT_EQ(switches, 1);
    ASSERT_NE(copy, nullptr);
    copy->slot3 = 0; // as RecheckCaseTables drops a table
    agree("dropped table");
    for (const RValue& v : values) {
        RValue x = v;
        FreeValue(&x);
    }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// A local taken by an operator with an integer constant, its result pushed, stored into a local, or
// added into a sum kept on the stack (acc + (x op k) stored back), against the same records apart: every
// operator the record takes, constants 0 (a remainder's error), 3 and -2, values of every kind.
TEST_F(VMTwinTest, LocalWithConstantRecordsMatchTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(7.5),      Num(-7),  Num(0),  Num(-0.0),  Num(NAN),
                                        Num(INFINITY), Str("6"), Undef(), BoolTrue(), Int64Five()};
    std::string text;
    std::vector<std::string> names;
    for (const char* op : {"mul", "div", "mod", "add", "sub", "and", "xor", "shl", "shr", "rem"})
        for (int k : {0, 3, -2}) {
            const std::string n = std::string(op) + std::to_string(k + 2),
                              push = "push.l x\npush.i " + std::to_string(k) + "\n",
                              apart = "b apart\napart: ", o = std::string(op) + ".i.v\n",
                              head =
                                  " args=2\npush.v arg.0\npop.v.v local.x\npush.v arg.1\npop.v.v local.s\n";
            text += ".code p" + n + head + push + o + "ret.v\n";
            text += ".code P" + n + head + push + apart + o + "ret.v\n";
            text += ".code t" + n + head + push + o + "pop.v.v local.y\npush.i 0\npopz.i\npush.l y\nret.v\n";
            text += ".code T" + n + head + push + apart + o +
                    "pop.v.v local.y\npush.i 0\npopz.i\npush.l y\nret.v\n";
            text += ".code a" + n + head + "push.l s\n" + push + o +
                    "add.v.v\npop.v.v local.s\npush.i 0\npopz.i\n"
                    "push.l s\nret.v\n";
            text += ".code A" + n + head + "push.l s\n" + push + apart + o +
                    "add.v.v\npop.v.v local.s\npush.i 0\npopz.i\npush.l s\nret.v\n";
            names.push_back(n);
        }
    Load(text);
    for (const std::string& n : names) {
        for (const char* form : {"p", "t", "a"}) {
            std::string upper = form;
            upper[0] = static_cast<char>(toupper(upper[0]));
            ExpectTwinsAgree(form + n, upper + n, values, true);
        }
        int fused = 0;
        for (const char* form : {"p", "t", "a"})
            for (const VMInsn& in : Unit(form + n)->m_code->predecoded->insns)
                fused +=
                    in.op == VMOP_F_LOCAL_K || in.op == VMOP_F_LOCAL_ADDI; // x + k stored: the older record
        EXPECT_EQ(fused, 3) << n;
    }
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// Operators applied one after another to the number the record before left on top (a local with a
// constant, two locals, two arguments, then a variable and constants: (a * 31 + b) & 32767), compared
// with a constant and branched on (a % 2 == 0), and a local updated by an operator on its own shifted
// value (a = a ^ (a >> 3)), against the same records apart:
// every operator the records take, values of every kind on both sides, the same results, kinds and
// errors (a quotient or remainder by 0, a string that is no number, an unset operand); shift counts
// past 63.
TEST_F(VMTwinTest, ChainedOperatorRecordsMatchTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(13),   Num(-2.9), Num(0),     Num(1e300),  Num(NAN), Num(-0.0),
                                        Num(65.5), Str("6"),  BoolTrue(), Int64Five(), Undef()};
    const std::string head = " args=2\npush.v arg.0\npop.v.v local.a\npush.v arg.1\npop.v.v local.b\n";
    std::string text;
    std::vector<std::string> names;
    for (const char* op : {"mul", "div", "rem", "mod", "add", "sub", "and", "or", "xor", "shl", "shr"}) {
        const std::string o = op;
        const std::string bodies[] = {
            "push.l a\npush.i 31\nmul.i.v\npush.l b\n" + o + ".v.v\npush.i 3\n" + o + ".i.v\n" +
                "push.i 7\nadd.i.v\nret.v",
            "push.l a\npush.l b\n" + o + ".v.v\npush.i 5\n" + o + ".i.v\npush.v arg.1\n" + o + ".v.v\n" +
                "pop.v.v local.c\npush.l c\nret.v",
            "push.v arg.0\npush.v arg.1\n" + o + ".v.v\npush.l b\nxor.v.v\npush.i 2\n" + o + ".i.v\nret.v",
            "push.l a\npush.l a\npush.i 3\nshr.i.v\n" + o + ".v.v\npop.v.v local.a\npush.l a\nret.v",
            "push.l a\npush.l b\n" + o + ".v.v\npush.i 1\nset.i.v le\nbt yes\n" + "push.l a\npush.i 2\n" + o +
                ".i.v\npush.i 0\nset.i.v eq\nbf no\n" + "push.i 3\nconv.i.v\nret.v\n" +
                "no:\npush.i 2\nconv.i.v\nret.v\n" + "yes:\npush.i 1\nconv.i.v\nret.v",
            // An operator on two values after an operator record (i * 13 + i div 7, then % 16), and an
            // operator record's number taken by an accumulation into a local or a global.
            "push.l a\npush.i 13\nmul.i.v\npush.l b\npush.i 7\n" + o + ".i.v\n" + o + ".v.v\npush.i 16\n" +
                o + ".i.v\nret.v",
            "push.v arg.0\npush.v arg.1\npush.i 5\n" + o + ".i.v\n" + o + ".v.v\npush.l b\nsub.v.v\nret.v",
            "push.l a\npush.v arg.1\npush.l b\n" + o + ".v.v\n" + o +
                ".v.v\npop.v.v local.a\npush.v arg.0\npop.v.v local.q\npush.l a\nret.v",
            "push.l a\npop.v.v global.g\npush.v global.g\npush.v arg.1\npush.i 3\n" + o + ".i.v\nadd.v.v\n" +
                "pop.v.v global.g\npush.v global.g\nret.v"};
        for (size_t k = 0; k < std::size(bodies); ++k) {
            const std::string n = o + std::to_string(k);
            text += ".code f" + n + head + bodies[k] + "\n.code F" + n + head + Apart(bodies[k]);
            names.push_back(n);
        }
    }
    Load(text);
    for (const std::string& n : names) {
        ExpectTwinsAgree("f" + n, "F" + n, values, true);
        int chained = 0;
        for (const VMInsn& in : Unit("f" + n)->m_code->predecoded->insns)
            chained += in.op == VMOP_F_ARITH_K || in.op == VMOP_F_ARITH_V || in.op == VMOP_F_CMPK_B;
        EXPECT_GE(chained, n.back() == '3' ? 0 : 1) << n; // the fast forms chain onto such a record
    }
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// An array filled in order (each store one past the end, mostly within the block's room) by a local's
// or a global's element records, against the general store with the instance type on the stack: every
// element of the same kind and value for values of every kind, the length the same.
TEST_F(VMTwinTest, ArrayFilledInOrderMatchesTheGeneralStore) {
    std::string text;
    for (const char* scope : {"local", "global"})
        for (int full = 0; full < 2; ++full) {
            const std::string at = std::string("push.i ") + (scope[0] == 'l' ? "-7" : "-5") + "\n",
                              store = full ? at + "push.l i\nconv.v.i\npop.v.v stack.ea[]\n"
                                           : "push.l i\nconv.v.i\npop.v.v " + std::string(scope) + ".ea[]\n";
            // ea = 0 whole (named by its scope in both twins, so both have its slot), then ea[i] = arg for i
            // in [0, 40), then the element at arg 1 (a read of the last one, or past the end).
            text +=
                std::string(".code ") + (full ? "F" : "f") + scope + " args=2\npush.i 0\nconv.i.v\npop.v.v " +
                scope +
                ".ea\npush.i 0\nconv.i.v\npop.v.v local.i\n"
                "top: push.v arg.0\n" +
                store +
                "push.l i\npush.i 1\nadd.i.v\npop.v.v local.i\npush.l i\npush.i 40\nset.i.v lt\nbt top\n" +
                at + "push.v arg.1\nconv.v.i\npush.v stack.ea[]\nret.v\n";
        }
    Load(text);
    const std::vector<RValue> values = {Num(7), Num(NAN), BoolTrue(), Int64Five(), Str("v"), Undef()};
    for (const char* scope : {"local", "global"})
        for (const RValue& x : values)
            for (double index : {0.0, 17.0, 39.0, 40.0}) {
                const std::string what =
                    std::string(scope) + " kind " + std::to_string(x.kind) + " at " + std::to_string(index);
                std::string fastErrors, fullErrors;
                RValue a = RunCaptured(std::string("f") + scope, {x, Num(index)}, &fastErrors);
                RValue b = RunCaptured(std::string("F") + scope, {x, Num(index)}, &fullErrors);
                EXPECT_EQ(a.kind, b.kind) << what;
                if (a.Kind() == KIND_STRING && b.Kind() == KIND_STRING) {
                    EXPECT_EQ(Text(a), Text(b)) << what;
                } else {
                    EXPECT_TRUE(SameResultBits(a, b)) << what;
                }
                EXPECT_EQ(fastErrors, fullErrors) << what;
                FreeValue(&a);
                FreeValue(&b);
            }
    for (const RValue& x : values) {
        RValue v = x;
        FreeValue(&v);
    }
}

// Strings stored into elements of a local's and a global's array, and plain values stored over strings,
// by the element records (the string moved from the stack into the element) against the general path
// with the instance on the stack: the array's elements (kinds, texts, numbers), the errors, and the
// references the argument's string holds while the result lives and after it is released. A string moved
// in over another, the same string stored twice, an element stored into itself and into the next one, a
// number over a string; an index in range, at the end (an append), past it (a growth), negative, a
// fraction, NaN; the array plain, shared with a copy kept in local.keep (copy on write: the copy, which the
// twin returns, keeps its elements) or no array at all; and a loop that stores at each pass and replaces
// the array with a number at its third.
TEST_F(VMTwinTest, StringStoresIntoElementsMatchTheGeneralPath) {
    struct Scope {
        const char* name;
        int inst;
    } scopes[] = {{"local", -7}, {"global", -5}};
    // @ the element's variable (its instance pushed first in the full twin, at #), % the variable whole.
    const char* programs[] = {
        "push.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\n",
        "push.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\npush.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\n",
        ("push.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\n#push.l i\nconv.v.i\npush.v @[]\n#push.l i\n"
         "conv.v.i\npop.v.v @[]\n"),
        ("push.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\n#push.l i\nconv.v.i\npush.v @[]\n#push.l i\n"
         "push.i 1\nadd.i.v\nconv.v.i\npop.v.v @[]\n"),
        "#push.l i\nconv.v.i\npush.v @[]\npopz.v\npush.i 7\nconv.i.v\n#push.l i\nconv.v.i\npop.v.v @[]\n",
        ("push.i 0\nconv.i.v\npop.v.v local.n\ntop: push.v arg.0\n#push.l n\nconv.v.i\npop.v.v @[]\npush.l "
         "n\n"
         "push.i 2\nconv.i.v\nset.v.v eq\nbf keep\npush.i 5\nconv.i.v\npop.v.v %\nkeep: push.l n\npush.i 1\n"
         "add.i.v\npop.v.v local.n\npush.l n\npush.i 5\nconv.i.v\nset.v.v lt\nbt top\n"),
        // The records after a read take a string element: a store into a local that holds a string (then
        // stored at i + 1), into the element two on, and compares branched on (the answer stored at 0)
        // with a local, with the value under it and with the element two on.
        ("push.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\npush.s \"q\"\nconv.s.v\npop.v.v local.t\n#push.l "
         "i\n"
         "conv.v.i\npush.v @[]\npop.v.v local.t\npush.l i\npop.v.v local.u\npush.l t\n#push.l i\npush.i "
         "1\nadd.i.v\nconv.v.i\npop.v.v "
         "@[]\n"),
        "#push.l i\nconv.v.i\npush.v @[]\n#push.l i\npush.i 2\nadd.i.v\nconv.v.i\npop.v.v @[]\n",
        ("push.v arg.0\npop.v.v local.w\n#push.l i\nconv.v.i\npush.v @[]\npush.l w\nset.v.v gt\nbf "
         "no\npush.i 1\n"
         "conv.i.v\nb out\nno: push.i 2\nconv.i.v\nout: push.i 0\nconv.i.v\npop.v.v local.z\n#push.l "
         "z\nconv.v.i\n"
         "pop.v.v @[]\n"),
        ("push.v arg.0\n#push.l i\nconv.v.i\npush.v @[]\nset.v.v le\nbf no\npush.i 1\nconv.i.v\nb out\nno: "
         "push.i 2\nconv.i.v\nout: push.i 0\nconv.i.v\npop.v.v local.z\n#push.l z\nconv.v.i\npop.v.v @[]\n"),
        ("#push.l i\nconv.v.i\npush.v @[]\n#push.l i\npush.i 2\nadd.i.v\nconv.v.i\npush.v @[]\nset.v.v "
         "lt\nbf no\n"
         "push.i 1\nconv.i.v\nb out\nno: push.i 2\nconv.i.v\nout: push.i 0\nconv.i.v\npop.v.v local.z\n"
         "#push.l z\nconv.v.i\npop.v.v @[]\n"),
        // A swap through a local (t = a[i]; a[i] = a[j]; a[j] = t): over a t that holds a string, j a
        // local one past i, t's value then stored at 0; and over a fresh t, j = i + 1 computed by the
        // records.
        ("push.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\npush.s \"q\"\nconv.s.v\npop.v.v local.t\npush.l "
         "i\npush.i 1\nadd.i.v\npop.v.v local.j\n#push.l i\nconv.v.i\npush.v @[]\npop.v.v local.t\n#push.l "
         "j\nconv.v.i\npush.v @[]\n#push.l i\nconv.v.i\npop.v.v @[]\npush.l t\n#push.l j\nconv.v.i\npop.v.v "
         "@[]\npush.i 0\nconv.i.v\npop.v.v local.z\npush.l t\n#push.l z\nconv.v.i\npop.v.v @[]\n"),
        ("push.v arg.0\n#push.l i\nconv.v.i\npop.v.v @[]\n#push.l i\npush.i 1\nadd.i.v\nconv.v.i\npush.v "
         "@[]\npop.v.v local.t\n#push.l i\nconv.v.i\npush.v @[]\n#push.l i\npush.i "
         "1\nadd.i.v\nconv.v.i\npop.v.v "
         "@[]\npush.l t\n#push.l i\nconv.v.i\npop.v.v @[]\n")};
    constexpr int kPrograms = sizeof programs / sizeof programs[0];
    std::string text;
    std::vector<std::string> names;
    for (const Scope& s : scopes)
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < kPrograms; ++p) {
                const std::string var = std::string(s.name) + ".ea",
                                  at = "push.i " + std::to_string(s.inst) + "\n";
                std::string fast = programs[p], full = programs[p];
                for (std::string* t : {&fast, &full}) {
                    const bool f = t == &fast;
                    for (size_t i; (i = t->find('@')) != std::string::npos;)
                        t->replace(i, 1, f ? var : std::string("stack.ea"));
                    for (size_t i; (i = t->find('#')) != std::string::npos;)
                        t->replace(i, 1, f ? std::string() : at);
                    for (size_t i; (i = t->find('%')) != std::string::npos;)
                        t->replace(i, 1, var);
                }
                // ["x", 1.5, "y", 2], or a number whole (k 1), or the array with a copy kept (k 2).
                std::string head = " args=2\npush.i 0\nconv.i.v\npop.v.v " + var + "\n";
                if (k != 1) {
                    const char* values[] = {"push.s \"x\"\nconv.s.v\n", "push.d 1.5\nconv.d.v\n",
                                            "push.s \"y\"\nconv.s.v\n", "push.i 2\nconv.i.v\n"};
                    for (int e = 0; e < 4; ++e)
                        head += std::string(values[e]) + "push.i " + std::to_string(e) + "\npop.v.v " + var +
                                "[]\n";
                }
                if (k == 2) head += "push.v " + var + "\npop.v.v local.keep\n";
                head += "push.v arg.1\npop.v.v local.i\n";
                const std::string tail =
                    "push.v " + std::string(k == 2 ? "local.keep" : var.c_str()) + "\nret.v\n";
                const std::string name = std::string(s.name) + std::to_string(k) + std::to_string(p);
                text += ".code fast" + name + head + fast + tail + ".code full" + name + head + full + tail;
                names.push_back(name);
            }
    // The global's array dropped and a complete collection made, from a run as the collector meets it in a
    // game.
    if (BuiltinIndex("vm_gc_collect") < 0) AddBuiltinFunction("vm_gc_collect", VmTestCollect, 0, false);
    Load(text + ".code collect\npush.i 0\nconv.i.v\npop.v.v global.ea\ncall vm_gc_collect 0\nret.v\n");
    RValue collected;
    // The local's fast twins store through the element record, and their reads are taken by the records
    // after them.
    int records = 0;
    std::set<int> takers;
    for (const std::string& n : names) {
        Run("fast" + n, {Num(0), Num(0)});
        for (const VMInsn& in : Unit("fast" + n)->m_code->predecoded->insns) {
            records += in.op == VMOP_F_ELEM_SET;
            if (in.op == VMOP_F_ELEM_GET && in.target > VME_UPDATE) takers.insert(in.target);
        }
    }
    EXPECT_GE(records, 3 * kPrograms);
    EXPECT_EQ(takers, (std::set<int>{VME_COMPARE_UNDER, VME_COMPARE_LOCAL, VME_STORE_LOCAL, VME_STORE_ELEMENT,
                                     VME_COMPARE_ELEMENT, VME_SWAP}));
    // The elements of result r (an array) as one text: kind and text or number bits of each.
    auto elements = [](const RValue& r) {
        std::string out;
        if (r.Kind() != KIND_ARRAY || !r.pArray) return out;
        for (int32_t e = 0; e < r.pArray->length; ++e) {
            const RValue& v = r.pArray->pItems[e];
            out += std::to_string(v.kind) + ":" +
                   (v.Kind() == KIND_STRING ? Text(v) : std::to_string(v.v64)) + " ";
        }
        return out;
    };
    const RValue values[] = {Str("v"), Num(3), BoolTrue(), Undef(), Int64Five()};
    const double indices[] = {0, 1, 2, 3, 4, 6, -1, 2.7, NAN};
    for (const std::string& n : names)
        for (const RValue& x : values)
            for (double index : indices) {
                const std::string what =
                    n + " value kind " + std::to_string(x.kind) + " at " + std::to_string(index);
                // The references the result holds (the run's own released), and those left once it is
                // released and a collection has freed the arrays the run dropped and the global's: none.
                collected = Run("collect");
                FreeValue(&collected);
                const int32_t before = x.Kind() == KIND_STRING ? x.pString->refcount : 0;
                int32_t held[2] = {0, 0};
                std::string errs[2], got[2];
                for (int t = 0; t < 2; ++t) {
                    RValue r = RunCaptured((t ? "full" : "fast") + n, {x, Num(index)}, &errs[t]);
                    got[t] = std::to_string(r.kind) + " " + elements(r); // an error leaves no array
                    if (x.Kind() == KIND_STRING) held[t] = x.pString->refcount - before;
                    FreeValue(&r);
                    if (x.Kind() != KIND_STRING) continue;
                    collected = Run("collect");
                    FreeValue(&collected);
                    EXPECT_EQ(x.pString->refcount - before, 0) << what << (t ? " full" : " fast");
                }
                EXPECT_EQ(held[0], held[1]) << what;
                EXPECT_EQ(got[0], got[1]) << what;
                EXPECT_EQ(errs[0], errs[1]) << what;
            }
    // The moves keep the counts: one reference the element's, the constants' strings released once.
    std::string raised;
    RValue v = Str("v");
    RValue r = RunCaptured("fastlocal03", {v, Num(1)}, &raised);
    EXPECT_EQ(elements(r), "1:x 1:v 1:v 0:" + std::to_string(Num(2).v64) + " ");
    EXPECT_EQ(v.pString->refcount, 3); // the argument's own and two elements'
    FreeValue(&r);
    collected = Run("collect");
    FreeValue(&collected);
    EXPECT_EQ(v.pString->refcount, 1);
    FreeValue(&v);
    for (const RValue& x : values) {
        RValue c = x;
        FreeValue(&c);
    }
}
} // namespace vm_exec_test

namespace vm_exec_test {
// An accumulation of a local's operator with an integer constant, acc = acc op (x op k) (acc += t % 10,
// h = h ^ (h >> 3)), taken whole by the accumulator's record, against the records one by one: every
// operator pair, constants that divide by 0, wrap a shift or mask a sign; operands at the integer limits
// (2^31, 2^53, 2^63), negative, -0, NaN, infinite and of other kinds (int64, boolean, string, undefined):
// the same results, kinds and errors.
TEST_F(VMTwinTest, LocalConstantAccumulationMatchesTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(13),
                                        Num(-13),
                                        Num(-2.9),
                                        Num(0),
                                        Num(-0.0),
                                        Num(2147483648.0),
                                        Num(-2147483649.0),
                                        Num(9007199254740992.0),
                                        Num(9223372036854775808.0),
                                        Num(NAN),
                                        Num(-INFINITY),
                                        BoolTrue(),
                                        Int64Five(),
                                        Str("6"),
                                        Undef()};
    const std::string head = " args=2\npush.v arg.0\npop.v.v local.acc\npush.v arg.1\npop.v.v local.x\n";
    const char* const pairs[] = {"mul", "div", "rem", "mod", "add", "sub", "and", "or", "xor", "shl", "shr"};
    std::string text;
    std::vector<std::string> names;
    int n = 0;
    for (const char* pair : pairs)
        for (const char* k : {"0", "3", "-1", "64"})
            for (const char* sum : {"add", "xor", "mod", "shr", "sub"})
                for (const char* x : {"x", "acc"}) { // another local, or the accumulator itself
                    // (a store between keeps the read back from joining the sum's store)
                    if (std::string(x) == "acc" && std::string(k) != "3") continue;
                    const std::string body = std::string("push.l acc\npush.l ") + x + "\npush.i " + k + "\n" +
                                             pair + ".i.v\n" + sum + ".v.v\npop.v.v local.acc\n" +
                                             "push.v arg.0\npop.v.v local.q\npush.l acc\nret.v";
                    const std::string name = "a" + std::to_string(n++);
                    text += ".code f" + name + head + body + "\n.code F" + name + head + Apart(body);
                    names.push_back(name);
                }
    Load(text);
    for (const std::string& name : names) {
        ExpectTwinsAgree("f" + name, "F" + name, values, true);
        bool whole = false;
        for (const VMInsn& in : Unit("f" + name)->m_code->predecoded->insns)
            whole = whole || (in.op == VMOP_F_LOCAL_ACC && in.sources == 1);
        EXPECT_TRUE(whole) << name; // the fast form is the accumulator's record
        for (const VMInsn& in : Unit("F" + name)->m_code->predecoded->insns)
            EXPECT_NE(in.op, VMOP_F_LOCAL_ACC) << name;
    }
    for (const RValue& v : values) {
        RValue x = v;
        FreeValue(&x);
    }
}

// A number an operator with an integer constant makes, compared with an integer and branched on at once
// (x % 2 == 0, (x & 1) == 1, (x * 3) % k != 1): from a local, from a chain of operators and from a pushed
// value, against the records one by one; results, kinds and errors the same (a remainder by 0, a string,
// an undefined value, NaN and the limits).
TEST_F(VMTwinTest, OperatorResultComparedWithAConstantMatchesTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(7),
                                        Num(-7),
                                        Num(2.5),
                                        Num(-0.0),
                                        Num(2147483648.0),
                                        Num(9007199254740993.0),
                                        Num(9223372036854775808.0),
                                        Num(NAN),
                                        Num(INFINITY),
                                        Int32Min(),
                                        Int64Five(),
                                        BoolTrue(),
                                        Str("6"),
                                        Undef()};
    const std::string head = " args=1\npush.v arg.0\npop.v.v local.x\npush.v arg.0\npop.v.v local.q\n";
    const std::string tail = "\npush.i 0\nconv.i.v\nret.v\nyes: push.i 1\nconv.i.v\nret.v\n";
    // The operand's record: a local's, a local's then a chained constant's, a pushed argument's, two
    // locals' (with the constant's operator after them, and without).
    const char* const froms[] = {"push.l x\n", "push.l x\npush.i 3\nmul.i.v\n", "push.v arg.0\n",
                                 "push.l x\npush.l q\nadd.v.v\n",
                                 "push.l x\npush.l q\nsub.v.v\npush.i 1\nshl.i.v\n"};
    std::string text;
    std::vector<std::string> names;
    int n = 0;
    for (const char* from : froms)
        for (const char* op : {"mod", "rem", "and", "shr", "add", "mul"})
            for (const char* k : {"2", "0", "-7", "1025"})
                for (const char* kind : {"eq", "ne", "lt", "ge"})
                    for (const char* branch : {"bt", "bf"}) {
                        const std::string body = std::string(from) + "push.i " + k + "\n" + op +
                                                 ".i.v\npush.i 1\nset.i.v " + kind + "\n" + branch + " yes";
                        const std::string name = "c" + std::to_string(n++);
                        text += ".code f" + name + head + body + tail + ".code F" + name + head +
                                Apart(body) + tail;
                        names.push_back(name);
                    }
    Load(text);
    ExpectFusedTwinsAgree(
        names, values, false, [](const VMInsn& in, size_t) { return in.op == VMOP_F_CMPK_B; }, VMOP_F_CMPK_B);
}

// A value compared with a local pushed right after it and branched on (x * x <= y, x + 1 > y, a string
// under it): every compare and branch, on pairs of numbers (within the compare's band of each other, NaN,
// infinite, -0) and values of other kinds, as the records one by one give them (results, errors).
TEST_F(VMTwinTest, ValueComparedWithALocalMatchesTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(7),     Num(49),  Num(49.0000000000001), Num(-0.0),  Num(NAN),
                                        Num(1e300), Str("b"), Int64Five(),           BoolTrue(), Undef()};
    const std::string head = " args=2\npush.v arg.0\npop.v.v local.x\npush.v arg.1\npop.v.v local.y\n";
    const std::string tail = "\npush.i 0\nconv.i.v\nret.v\nyes: push.i 1\nconv.i.v\nret.v\n";
    const char* const froms[] = {"push.l x\npush.l x\nmul.v.v\n", "push.v arg.0\npush.i 1\nadd.i.v\n",
                                 "push.s \"b\"\nconv.s.v\n"};
    std::string text;
    std::vector<std::string> names;
    int n = 0;
    for (const char* from : froms)
        for (const char* kind : {"eq", "ne", "lt", "le", "gt", "ge"})
            for (const char* branch : {"bt", "bf"}) {
                const std::string body =
                    std::string(from) + "push.l y\nset.v.v " + kind + "\n" + branch + " yes";
                const std::string name = "l" + std::to_string(n++);
                text += ".code f" + name + head + body + tail + ".code F" + name + head + Apart(body) + tail;
                names.push_back(name);
            }
    Load(text);
    ExpectFusedTwinsAgree(
        names, values, true,
        [](const VMInsn& in, size_t) { return in.op == VMOP_F_LOCAL_ELEM && in.kind == 3; },
        VMOP_F_LOCAL_ELEM);
}

// A return of what a call returns (`return f(x)`), two frames deep below the outermost, each middle frame
// holding its argument in a local (one also on its stack): the leaf's return leaves the middle frames at
// once, as the records one by one leave them (a branch before each middle return keeps it apart); leaves
// return a sum, an argument, a local, a product with a constant, or nothing (results, kinds, errors).
TEST_F(VMTwinTest, ReturnOfACallsValueMatchesTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(7), Num(-0.0), Str("ab"), Int64Five(), BoolTrue(), Undef()};
    const char* const leaves[] = {"push.v arg.0\npush.v arg.0\nadd.v.v\nret.v\n", "push.v arg.0\nret.v\n",
                                  "push.v arg.0\npop.v.v local.t\npush.l t\nret.v\n",
                                  "push.v arg.0\npush.i 3\nmul.i.v\nret.v\n",
                                  "push.v arg.0\npop.v.v local.t\nexit\n"};
    std::string text;
    int n = 0;
    for (const char* leaf : leaves) {
        const std::string name = "c" + std::to_string(n++);
        text += ".code x" + name + " args=1\n" + leaf;
        // Unit, middle units named after it (so that the twins' error texts compare with its name taken
        // out), and how each returns what it calls; the first middle one keeps its argument below the
        // call, which its return releases.
        for (const char* form : {"f", "F"}) {
            const std::string top = form + name, ret = form[0] == 'f' ? "ret.v\n" : "b z\nz: ret.v\n";
            const std::string calls[3][3] = {
                {top, top + "m", ""}, {top + "m", top + "n", "push.v arg.0\n"}, {top + "n", "x" + name, ""}};
            for (const auto& call : calls)
                text += ".code " + call[0] + " args=1\npush.v arg.0\npop.v.v local.k\n" + call[2] +
                        "push.v arg.0\ncall " + call[1] + " 1\n" + ret;
        }
    }
    Load(text);
    for (int i = 0; i < n; ++i)
        ExpectTwinsAgree("fc" + std::to_string(i), "Fc" + std::to_string(i), values, false);
    for (const RValue& v : values) {
        RValue x = v;
        FreeValue(&x);
    }
}

// A return of what a call returns through a run of frames (`return f(x)` six deep): frames that hold a
// string in a local, take a string argument, hold a try or have nothing to release are left as the
// records one by one leave them (a branch before each return keeps them apart); the caller that goes on
// reads its own argument, adds it to the result and raises its own errors (results, kinds, error texts
// with their call stacks, the frames left counted once each, nothing kept of the released values).
TEST_F(VMTwinTest, ReturnThroughARunOfFramesMatchesTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(7), Str("ab"), Int64Five(), BoolTrue(), Undef()};
    const std::string tryCall = "push.i -1\nconv.i.v\npush.i @catch\nconv.i.v\ncall @@try_hook@@ 2\npopz.v\n";
    // Each middle unit's records before its call: the call's two arguments (argument 0 on top).
    const char* const middles[] = {
        "push.v arg.0\npop.v.v local.k\npush.i 0\nconv.i.v\npush.l k\n", // a local holding the value
        "push.s \"held\"\nconv.s.v\npush.v arg.0\n",                     // a string argument next
        "push.v arg.1\npush.v arg.0\n",                                  // nothing of its own
        "TRY push.v arg.1\npush.v arg.0\n",                              // a try left open
        "push.v arg.0\npop.v.v local.k\npush.s \"s\"\nconv.s.v\npop.v.v local.j\npush.l j\npush.l k\n",
        "push.v arg.1\npush.v arg.0\n"};
    const size_t n = std::size(middles);
    std::string text;
    for (const char* form : {"f", "F"}) {
        // Middle units are named after the outermost one, so that the twins' error texts compare with its
        // name taken out.
        const std::string top = std::string(form) + "top",
                          ret = form[0] == 'f' ? "ret.v\n" : "b z\nz: ret.v\n";
        for (size_t i = 0; i < n; ++i) {
            std::string body = middles[i];
            const bool hasTry = body.rfind("TRY ", 0) == 0;
            if (hasTry) body = tryCall + body.substr(4);
            const std::string callee = i + 1 < n ? top + "m" + std::to_string(i + 1) : "xleaf";
            text += ".code " + top + "m" + std::to_string(i) + " args=2\n" + body + "call " + callee +
                    " 2\n" + ret;
            if (hasTry)
                text +=
                    "catch: pop.v.v local.e\ncall @@try_unhook@@ 0\npopz.v\ncall @@finish_catch@@ 0\npopz.v\n"
                    "push.l e\nret.v\n";
        }
        text += ".code " + top + " args=1\npush.v arg.0\npush.v arg.0\ncall " + top +
                "m0 2\npush.v arg.0\nadd.v.v\nret.v\n";
    }
    // The leaf doubles its argument: a string raises the operator's error there, below every frame.
    text += ".code xleaf args=2\npush.v arg.0\npush.v arg.0\nadd.v.v\nret.v\n";
    Load(text);
    for (const char* unit : {"ftop", "Ftop"}) {
        const uint64_t pops = g_VMFramePops;
        RValue r = Run(unit, {Num(4)});
        EXPECT_EQ(r.val, 12) << unit; // 4 + 4, then the outermost unit's own argument
        EXPECT_EQ(g_VMFramePops - pops, n + 1) << unit;
        EXPECT_EQ(g_ScriptTryDepth, 0) << unit;
    }
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    ExpectTwinsAgree("ftop", "Ftop", values, false);
    for (const RValue& v : values) {
        RValue x = v;
        FreeValue(&x);
    }
}

// A constant returned (return 0, return -7, return true, return false) by a callee whose local holds its
// argument, through a caller that returns what it calls, to one that adds to it, and by the outermost
// unit itself: as the constant's records and the return apart give it (results, kinds, errors).
TEST_F(VMTwinTest, ReturnOfAConstantMatchesTheRecordsApart) {
    const std::vector<RValue> values = {Num(7), Str("ab"), BoolTrue(), Undef()};
    const char* const constants[] = {"push.i 0\nconv.i.v\n", "push.i -7\nconv.i.v\n",
                                     "push.i 1\nconv.i.b\nconv.b.v\n", "push.i 0\nconv.i.b\nconv.b.v\n"};
    std::string text;
    int n = 0;
    for (const char* k : constants) {
        const std::string name = "c" + std::to_string(n++);
        for (const char* form : {"f", "F"}) {
            const std::string unit = form + name, ret = form[0] == 'f' ? "ret.v\n" : "b z\nz: ret.v\n";
            text += ".code " + unit + "k args=1\npush.v arg.0\npop.v.v local.t\n" + k + ret;
            text += ".code " + unit + "m args=1\npush.v arg.0\ncall " + unit + "k 1\nret.v\n";
            text += ".code " + unit + " args=1\npush.v arg.0\ncall " + unit +
                    "m 1\npush.i 2\nconv.i.v\nadd.v.v\nret.v\n";
            text += ".code " + unit + "o args=1\npush.v arg.0\npop.v.v local.t\n" + k + ret;
        }
    }
    Load(text);
    for (int i = 0; i < n; ++i)
        for (const char* end : {"", "o"})
            ExpectTwinsAgree("fc" + std::to_string(i) + end, "Fc" + std::to_string(i) + end, values, false);
    for (const RValue& v : values) {
        RValue x = v;
        FreeValue(&x);
    }
}

// An operator with a double constant on a value (x * 0.25, (x + 3) / 2.5): returned, stored, pushed and
// taken by the records after it, as the records one by one give it (results, kinds, errors).
TEST_F(VMTwinTest, DoubleConstantOperatorsMatchTheRecordsOneByOne) {
    const std::vector<RValue> values = {
        Num(7),   Num(-7.5),      Num(-0.0),  Num(2147483648.0), Num(9007199254740993.0),
        Num(NAN), Num(-INFINITY), Int32Min(), Int64Five(),       BoolTrue(),
        Str("6"), Undef()};
    const std::string head = " args=1\npush.v arg.0\npop.v.v local.x\npush.v arg.0\npop.v.v local.q\n";
    std::string text;
    std::vector<std::string> names;
    int n = 0;
    for (const char* op : {"mul", "div", "mod", "add", "sub", "rem", "and", "shl"})
        for (const char* k : {"0.25", "0.0", "-2.5", "1e300"}) {
            const std::string arith = std::string("push.d ") + k + "\n" + op + ".d.v\n";
            const std::string bodies[] = {
                "push.v arg.0\n" + arith + "ret.v",
                "push.v arg.0\n" + arith + "pop.v.v local.r\npush.v arg.0\npop.v.v local.q\npush.l r\nret.v",
                "push.l x\npush.i 3\nadd.i.v\n" + arith + "push.i 1\nadd.i.v\nret.v"};
            for (const std::string& body : bodies) {
                const std::string name = "d" + std::to_string(n++);
                text += ".code f" + name + head + body + "\n.code F" + name + head + Apart(body) + "\n";
                names.push_back(name);
            }
        }
    Load(text);
    ExpectFusedTwinsAgree(
        names, values, false,
        [](const VMInsn& in, size_t) { return in.op == VMOP_F_ARITH_V && in.sources == 2; }, VMOP_F_ARITH_V);
}

// A local stored, then an accumulation into it at once (h = (h * 31 + i) & 32767; h = h ^ (h >> 3), x =
// x * 3 + y): the operator's record stores the value and the accumulation's record reads it back from the
// slot, in place of the store kept on top; results, kinds and errors as the records one by one give them,
// the store made before the accumulation raises anything.
TEST_F(VMTwinTest, AccumulationIntoTheLocalJustStoredMatchesTheRecordsOneByOne) {
    const std::vector<RValue> values = {Num(13),
                                        Num(-13),
                                        Num(-2.9),
                                        Num(-0.0),
                                        Num(2147483648.0),
                                        Num(9007199254740993.0),
                                        Num(-9223372036854775808.0),
                                        Num(NAN),
                                        Num(INFINITY),
                                        Int32Min(),
                                        Int64Five(),
                                        BoolTrue(),
                                        Str("6"),
                                        Undef()};
    const std::string head = " args=2\npush.v arg.1\npop.v.v local.y\n";
    // The value stored: an operator with a constant on the argument, or the argument itself.
    const char* const stores[] = {
        "push.v arg.0\npush.i 31\nmul.i.v\npush.l y\nadd.v.v\npush.i 32767\nand.i.v\n",
        "push.v arg.0\npush.i 0\nmod.i.v\n", "push.v arg.0\n"};
    // The accumulation into h right after the store: the local and a constant, two locals, two locals
    // and a constant, the local and two constants (no product of h with the string local: a repetition
    // 2^31 times fails with the memory manager's figures in its text, which differ from run to run).
    const char* const sums[] = {"push.l h\npush.l h\npush.i 3\nshr.i.v\nxor.v.v\n",
                                "push.l h\npush.l h\npush.i 0\nrem.i.v\nsub.v.v\n",
                                "push.l h\npush.l y\npush.i 5\nshl.i.v\nor.v.v\n",
                                "push.l h\npush.l h\npush.l y\nsub.v.v\nadd.v.v\n",
                                "push.l h\npush.l y\npush.l h\nmod.v.v\npush.i 2\ndiv.i.v\nsub.v.v\n",
                                "push.l h\npush.l h\npush.i 8\nshr.i.v\npush.i 100\nmod.i.v\nadd.v.v\n",
                                "push.l h\npush.l y\npush.i 3\nmul.i.v\npush.i 0\nrem.i.v\nxor.v.v\n"};
    std::string text;
    std::vector<std::string> names;
    std::vector<int> twoConstants;
    int n = 0;
    for (const char* store : stores)
        for (size_t s = 0; s < std::size(sums); ++s) {
            const std::string body = std::string(store) + "pop.v.v local.h\n" + sums[s] +
                                     "pop.v.v local.h\npush.v arg.0\npop.v.v local.q\npush.l h\nret.v";
            const std::string name = "s" + std::to_string(n++);
            text += ".code f" + name + head + body + "\n.code F" + name + head + Apart(body);
            names.push_back(name);
            twoConstants.push_back(s >= 5);
        }
    Load(text);
    ExpectFusedTwinsAgree(
        names, values, true,
        [&](const VMInsn& in, size_t i) {
            return in.op == VMOP_F_LOCAL_ACC && (in.sources == 2) == (twoConstants[i] != 0);
        },
        VMOP_F_LOCAL_ACC);
    for (const std::string& name : names)
        for (const VMInsn& in : Unit("f" + name)->m_code->predecoded->insns)
            EXPECT_NE(in.op, VMOP_F_STORE_KEEP) << name; // the accumulation's record, no store kept on top
}
} // namespace vm_exec_test

namespace vm_exec_test {
// The conversions among numbers, int32 and int64 that typed code asks for, taken in place: the values and
// kinds the language gives at the limits (truncation toward zero; NaN and values out of range the lowest
// integer; int64 cut to its low half, int32 widened with its sign; int32 values read as numbers, int64
// values kept int64), and the kinds they leave to the full conversion (a string read as a number, an
// undefined value's error).
TEST_F(VMTwinTest, NumberConversionsKeepTheLanguagesValuesAndKinds) {
    auto int32 = [](int32_t n) {
        RValue v = Undef();
        v.kind = KIND_INT32;
        v.v64 = 0;
        v.v32 = n;
        return v;
    };
    const double lowest32 = -2147483648.0;
    const int64_t lowest64 = INT64_MIN;
    const struct {
        const char* conv;
        RValue in;
        uint32_t kind;   // of the result
        double number;   // its number (kind number)
        int64_t integer; // or its integer (kind int64)
    } cases[] = {
        {"conv.v.d\nconv.d.v", Num(2.5), KIND_NUMBER, 2.5, 0},
        {"conv.v.d\nconv.d.v", Num(-0.0), KIND_NUMBER, -0.0, 0},
        {"conv.v.d\nconv.d.v", Num(-INFINITY), KIND_NUMBER, -INFINITY, 0},
        {"conv.v.d\nconv.d.v", Int64Five(), KIND_NUMBER, 5, 0},
        {"conv.v.d\nconv.d.v", int32(-3), KIND_NUMBER, -3, 0},
        {"conv.v.d\nconv.d.v", Str("6.5"), KIND_NUMBER, 6.5, 0},
        {"conv.v.l\nconv.l.v", Num(2.9), KIND_INT64, 0, 2},
        {"conv.v.l\nconv.l.v", Num(-2.9), KIND_INT64, 0, -2},
        {"conv.v.l\nconv.l.v", Num(-0.0), KIND_INT64, 0, 0},
        {"conv.v.l\nconv.l.v", Num(NAN), KIND_INT64, 0, lowest64},
        {"conv.v.l\nconv.l.v", Num(1e300), KIND_INT64, 0, lowest64},
        {"conv.v.l\nconv.l.v", Num(9223372036854775808.0), KIND_INT64, 0, lowest64},
        {"conv.v.l\nconv.l.v", Num(-9223372036854775808.0), KIND_INT64, 0, lowest64},
        {"conv.v.l\nconv.l.v", Num(4503599627370497.0), KIND_INT64, 0, 4503599627370497},
        {"conv.v.l\nconv.l.v", Int64Five(), KIND_INT64, 0, 5},
        {"conv.v.l\nconv.l.v", int32(-3), KIND_INT64, 0, -3},
        {"conv.v.l\nconv.l.v", Str("0x10"), KIND_INT64, 0, 16},
        {"conv.v.d\nconv.d.i\nconv.i.v", Num(2147483647.9), KIND_NUMBER, 2147483647, 0},
        {"conv.v.d\nconv.d.i\nconv.i.v", Num(2147483648.0), KIND_NUMBER, lowest32, 0},
        {"conv.v.d\nconv.d.i\nconv.i.v", Num(-2147483649.0), KIND_NUMBER, lowest32, 0},
        {"conv.v.d\nconv.d.i\nconv.i.v", Num(-2.9), KIND_NUMBER, -2, 0},
        {"conv.v.d\nconv.d.i\nconv.i.v", Num(NAN), KIND_NUMBER, lowest32, 0},
        {"conv.v.l\nconv.l.i\nconv.i.l\nconv.l.d\nconv.d.v", Num(4294967301.0), KIND_NUMBER, 5, 0},
        {"conv.v.l\nconv.l.i\nconv.i.l\nconv.l.d\nconv.d.v", Num(2147483648.0), KIND_NUMBER, lowest32, 0},
        {"conv.v.l\nconv.l.i\nconv.i.l\nconv.l.d\nconv.d.v", Num(-1), KIND_NUMBER, -1, 0},
        {"conv.v.d\nconv.d.l\nconv.l.v", Num(-2.9), KIND_INT64, 0, -2},
        {"conv.v.d\nconv.d.l\nconv.l.v", Num(1e19), KIND_INT64, 0, lowest64},
        {"conv.v.i\nconv.i.d\nconv.d.v", Num(-7.9), KIND_NUMBER, -7, 0},
        {"conv.v.l\nconv.l.d\nconv.d.v", Num(-9007199254740994.0), KIND_NUMBER, -9007199254740994.0, 0},
    };
    std::string text;
    for (size_t i = 0; i < std::size(cases); ++i)
        text += ".code c" + std::to_string(i) + " args=1\npush.v arg.0\n" + cases[i].conv + "\nret.v\n";
    text += ".code cu args=1\npush.v arg.0\nconv.v.l\nconv.l.v\nret.v\n";
    Load(text);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string raised;
        RValue r = RunCaptured("c" + std::to_string(i), {cases[i].in}, &raised);
        const std::string what = std::string(cases[i].conv) + " case " + std::to_string(i);
        EXPECT_EQ(r.kind, cases[i].kind) << what;
        if (cases[i].kind == KIND_INT64) {
            EXPECT_EQ(r.v64, cases[i].integer) << what;
        } else {
            RValue expected = Num(cases[i].number);
            EXPECT_TRUE(SameResultBits(r, expected)) << what << ": " << r.val;
        }
        EXPECT_EQ(raised, "") << what;
        FreeValue(&r);
    }
    std::string raised;
    RValue r = RunCaptured("cu", {Undef()}, &raised);
    EXPECT_NE(raised.find("DoConv :1: illegal undefined/null use"), std::string::npos) << raised;
    FreeValue(&r);
    for (auto& k : cases) {
        RValue v = k.in;
        FreeValue(&v);
    }
}
} // namespace vm_exec_test
