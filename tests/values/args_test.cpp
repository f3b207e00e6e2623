/*
 * Checks how the fetchers for builtin arguments convert a value and which message they raise when
 * its kind does not fit. The fixture makes an entry named foo the current builtin, which is where
 * the name in the messages comes from. Numeric and Boolean fetchers run through tables of cases,
 * the others through direct calls. Messages collect in the ErrorCapture, and Take both returns and
 * clears them, so an error that is not taken would show up in the next check. The last test needs
 * no fixture and covers the nursery allocator.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Struct.h"
#include "values_support.h"

namespace values_args_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The current builtin is a process-wide pointer, and here it points into the fixture object
// itself. It must be put back after each test, because that object is destroyed and the pointer
// would dangle.
class ArgsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_saved = g_CurrentBuiltin;
        g_CurrentBuiltin = &m_entry;
    }
    // Runs after a fatal assertion too, and also undoes the null that one test stores in the
    // global.
    void TearDown() override { g_CurrentBuiltin = m_saved; }

    struct Case {
        const char* name;
        // Ignored when text is set; such rows pass kNone to fill the column.
        RValue value;
        const char* text; // non-null: the argument is a string with this text
        // Results are widened to double so that one table type serves all fetchers; every 32-bit
        // integer survives that exactly.
        double expected;
        const char* error; // "" for none; %s and %d are the builtin's name and argument number 2
    };
    // Fetches argument 1 (the second) of each case, so numbering from 1 shows as 2.
    template <typename F> void Run(const char* fetcher, std::initializer_list<Case> cases, F fetch) {
        for (const Case& c : cases) {
            // The string is built here and not in the table, so each case has its own to free
            // below.
            RValue args[2] = {Num(0), c.text ? Str(c.text) : c.value};
            double got = fetch(args);
            // NaN compares unequal to itself, so EXPECT_EQ could not confirm it.
            if (std::isnan(c.expected))
                EXPECT_TRUE(std::isnan(got)) << fetcher << " " << c.name;
            else
                EXPECT_EQ(got, c.expected) << fetcher << " " << c.name;
            // Checked for successful cases as well, where the expected text is empty; this also
            // clears the capture for the next case.
            EXPECT_EQ(errors.Take(), c.error) << fetcher << " " << c.name;
            FreeValue(&args[1]);
        }
    }

    ErrorCapture errors;
    BuiltinFunctionEntry m_entry = {"foo", nullptr, -1, nullptr, nullptr, nullptr};
    const BuiltinFunctionEntry* m_saved = nullptr;
};

const RValue kNone{};

// A number is compared with a threshold: 0.5 is still false and 0.6 is true. A value of bool kind
// is true when nonzero, so 0.2 and even NaN count as true. Strings are not parsed, so the text 1
// is an error, while undefined is quietly false.
TEST_F(ArgsTest, Bool) {
    Run("ArgBool",
        {
            {"0.5", Num(0.5), nullptr, 0, ""},
            {"0.6", Num(0.6), nullptr, 1, ""},
            {"bool NaN", Bool(kNaN), nullptr, 1, ""},
            {"bool 0.2", Bool(0.2), nullptr, 1, ""},
            {"ptr", Ptr((void*)1), nullptr, 1, ""},
            {"int32 0", I32(0), nullptr, 0, ""},
            {"undefined", Kind(KIND_UNDEFINED), nullptr, 0, ""},
            {"text 1", kNone, "1", 0, "foo argument 2 incorrect type (string) expecting a Boolean (ZPGB)"},
            {"array", Kind(KIND_ARRAY), nullptr, 0,
             "foo argument 2 incorrect type (array) expecting a Boolean (ZPGB)"},
        },
        [](RValue* a) { return (double)ArgBool(a, 1); });
}

TEST_F(ArgsTest, Numbers) {
    // Numbers outside the range keep their low 32 bits: 3000000000 - 4294967296 = -1294967296.
    // Fractions are cut toward zero, so -2.9 gives -2. Text of digits is converted, but 4x gives 0
    // without an error, while -42 is refused with one.
    Run("ArgInt32",
        {
            {"3e9", Num(3000000000.0), nullptr, -1294967296.0, ""},
            {"-2.9", Num(-2.9), nullptr, -2, ""},
            {"int64 low half", I64(0x100000003ll), nullptr, 3, ""},
            {"text 42", kNone, "42", 42, ""},
            {"text 4x", kNone, "4x", 0, ""},
            {"text -42", kNone, "-42", 0,
             "foo argument 2 incorrect type (string) expecting a Number (ZPGI32)"},
            {"undefined", Kind(KIND_UNDEFINED), nullptr, 0,
             "foo argument 2 incorrect type (undefined) expecting a Number (ZPGI32)"},
        },
        [](RValue* a) { return (double)ArgInt32(a, 1); });
    // Going over the top wraps, 5000000000 - 4294967296 = 705032704, but -3e9 does not: wrapping
    // would give 1294967296, and the result is 2147483648, the bit pattern of the lowest int32.
    // NaN becomes 0 without an error.
    Run("ArgUInt32",
        {
            {"-1", Num(-1), nullptr, 4294967295.0, ""},
            {"-3e9", Num(-3e9), nullptr, 2147483648.0, ""},
            {"5e9", Num(5e9), nullptr, 705032704.0, ""},
            {"NaN", Num(kNaN), nullptr, 0, ""},
            {"int32 -2", I32(-2), nullptr, 4294967294.0, ""},
            {"null", Kind(KIND_NULL), nullptr, 0,
             "foo argument 2 incorrect type (null) expecting a Number (ZPGU32)"},
        },
        [](RValue* a) { return (double)ArgUInt32(a, 1); });
    // A reference yields its signed index without the type, here -1. The message for a wrong kind
    // has no code in brackets, unlike those of the 32-bit fetchers.
    Run("ArgInt64",
        {
            {"-7.5", Num(-7.5), nullptr, -7, ""},
            {"ref", Ref(0x1000001, -1), nullptr, -1, ""},
            {"text", kNone, "12", 12, ""},
            {"ptr", Ptr(nullptr), nullptr, 0, "foo argument 2 incorrect type (ptr) expecting a Number"},
        },
        [](RValue* a) { return (double)ArgInt64(a, 1); });
    // Text needs a digit before the point: 2.5 is read, .5 is refused.
    Run("ArgReal",
        {
            {"int64", I64(-3), nullptr, -3, ""},
            {"text 2.5", kNone, "2.5", 2.5, ""},
            {"text .5", kNone, ".5", 0, "foo argument 2 incorrect type (string) expecting a Number (ZPGR)"},
        },
        [](RValue* a) { return ArgReal(a, 1); });
    // The expected value goes through float as well, because 0.1f widened to double differs from
    // 0.1. A leading minus is accepted here, though ArgInt32 refuses it, but a minus alone is an
    // error.
    Run("ArgFloat",
        {
            {"0.1 narrowed", Num(0.1), nullptr, (double)0.1f, ""},
            {"text -1.5", kNone, "-1.5", -1.5, ""},
            {"text -", kNone, "-", 0, "foo argument 2 incorrect type (string) expecting a Number (ZPGF)"},
        },
        [](RValue* a) { return (double)ArgFloat(a, 1); });
    // Failure gives -1 here and not 0, and text is not converted even when it is a plain digit.
    Run("ArgPtrOrNumber",
        {
            {"number", Num(9.9), nullptr, 9, ""},
            {"int32", I32(-4), nullptr, -4, ""},
            {"string", kNone, "9", -1,
             "foo argument 2 incorrect type (string) expecting a Number or Pointer"},
        },
        [](RValue* a) { return (double)ArgPtrOrNumber(a, 1); });
    // A pointer cannot be cast straight to double, hence the step through intptr_t; 0x40 is 64. A
    // number is not taken as an address.
    Run("ArgPtr",
        {
            {"ptr", Ptr((void*)0x40), nullptr, 64, ""},
            {"number", Num(1), nullptr, 0, "foo argument 2 incorrect type (number) expecting a Pointer"},
        },
        [](RValue* a) { return (double)(intptr_t)ArgPtr(a, 1); });
}

TEST_F(ArgsTest, StringsArePrintedIntoTheNursery) {
    RValue s = Str("a");
    RValue args[4] = {Num(3), Arr({Num(1), s}), Kind(KIND_NULL), s};
    EXPECT_STREQ(ArgString(args, 0), "3");
    // A string is quoted inside an array but printed bare when it is the argument itself.
    EXPECT_STREQ(ArgString(args, 1), "[ 1,\"a\" ]");
    EXPECT_STREQ(ArgString(args, 3), "a");
    // One check covers the three successful calls above; the failing call comes last so that its
    // message stands alone.
    EXPECT_EQ(errors.Take(), "");
    EXPECT_STREQ(ArgString(args, 2), "");
    EXPECT_EQ(errors.Take(), "foo argument 3 incorrect type (null) expecting a String (ZPGS)");
    FreeValue(&s);
}

// These messages use the raw index: args[1] is reported as argument 1, where the numeric fetchers
// would say 2. The last parameter tells whether the caller means to write, and if so an immutable
// array is refused.
TEST_F(ArgsTest, ArraysCountArgumentsFromZero) {
    RValue args[2] = {Arr({Num(1)}), Num(1)};
    RValueArray* rec = args[0].pArray;
    EXPECT_EQ(ArgArray(args, 0, true), rec);
    EXPECT_EQ(ArgArray(args, 1, false), nullptr);
    EXPECT_EQ(errors.Take(), "foo :: argument 1 is not an array");
    rec->flags |= ARRAY_FLAG_IMMUTABLE;
    EXPECT_EQ(ArgArray(args, 0, false), rec);
    EXPECT_EQ(ArgArray(args, 0, true), nullptr);
    EXPECT_EQ(errors.Take(), "foo :: argument 0 cannot be an immutable array");
    // An array value without a record gives null and no error, so a caller cannot take silence as
    // proof of a usable array.
    RValue noRecord = Kind(KIND_ARRAY, 0);
    EXPECT_EQ(ArgArray(&noRecord, 0, true), nullptr);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(ArgsTest, TypedReferences) {
    RValue args[4] = {Ref(0x1000001, 7), Num(5), Ref(0x1000002, 7), Kind(KIND_UNDEFINED)};
    EXPECT_EQ((int32_t)ArgRef(args, 0, 0x1000001, false), 7);
    EXPECT_EQ(ArgRef(args, 1, 0x1000001, false), 5);
    // The type must match as well as the index: 0x1000002 is named sound in the message, so index
    // 7 is not handed out as a sprite.
    EXPECT_EQ(ArgRef(args, 2, 0x1000001, false), -1);
    EXPECT_EQ(errors.Take(), "foo argument 3 incorrect type (sound) expecting a sprite");
    EXPECT_EQ(ArgRef(args, 3, 0x1000001, false), -1);
    EXPECT_EQ(errors.Take(), "foo argument 4 incorrect type (undefined) expecting a sprite");
    // With the last flag set the same two arguments still fail with -1, but quietly.
    EXPECT_EQ(ArgRef(args, 2, 0x1000001, true), -1);
    EXPECT_EQ(ArgRef(args, 3, 0x1000001, true), -1);
    EXPECT_EQ(errors.Take(), "");

    void* table[8] = {};
    // Slot 7 only has to be non-null; the other slots stay null and stand for indices that are not
    // in use.
    table[7] = &table;
    EXPECT_EQ(ArgRefChecked(args, 0, 0x1000001, 8, table, false, false), 7);
    EXPECT_EQ(errors.Take(), "");
    // Index 5 is below the limit of 8, but its slot is null, so it is reported. The index is
    // returned all the same, so the result alone does not tell the caller that the check failed.
    EXPECT_EQ(ArgRefChecked(args, 1, 0x1000001, 8, table, false, false), 5);
    EXPECT_EQ(errors.Take(), "foo argument 2 invalid reference to (sprite) - requested 5 max is 8");
    // Without a table the limit alone decides, and it is exclusive: 7 with a limit of 7 is out of
    // range.
    EXPECT_EQ(ArgRefChecked(args, 0, 0x1000001, 7, nullptr, false, false), 7);
    EXPECT_EQ(errors.Take(), "foo argument 1 invalid reference to (sprite) - requested 7 max is 7");
    EXPECT_EQ(ArgRefChecked(args, 1, 0x1000001, 3, nullptr, true, false), 5);
    EXPECT_EQ(errors.Take(), "");

    // ArgRefIndex asks a predicate in place of a limit and table, so its message names no maximum:
    // 5 passes, 4 is reported unless the flag silences it.
    auto odd = [](int32_t i) { return (i & 1) != 0; };
    EXPECT_EQ(ArgRefIndex(args, 1, 0x1000001, odd, false, false), 5);
    EXPECT_EQ(errors.Take(), "");
    RValue four[1] = {Num(4)};
    EXPECT_EQ(ArgRefIndex(four, 0, 0x8000001, odd, false, false), 4);
    EXPECT_EQ(errors.Take(), "foo argument 1 invalid reference to (buffer) - requested 4");
    EXPECT_EQ(ArgRefIndex(four, 0, 0x8000001, odd, true, false), 4);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(ArgsTest, StructsAndInstanceContext) {
    ZPObjectBase* plain = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    ZPObjectBase* instanceLike = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_INSTANCE, false);
    // All three values point to real objects. The second has the right value kind but refers to an
    // object of instance kind, so the object's own kind is what rejects it.
    RValue args[3] = {Kind(KIND_STRUCT), Kind(KIND_STRUCT), Kind(KIND_STRUCT | 0x01000000)};
    args[0].pObj = plain;
    args[1].pObj = instanceLike;
    args[2].pObj = plain; // kind word with upper bits set is not a struct here
    EXPECT_EQ(ArgStruct(args, 0), plain);
    EXPECT_EQ(ArgStruct(args, 1), nullptr);
    EXPECT_EQ(errors.Take(), "foo argument 2 incorrect type (struct) needs to be a struct");
    EXPECT_EQ(ArgStruct(args, 2), nullptr);
    // The text is not compared here; taking it empties the capture for the next check.
    errors.Take();

    CheckInstanceContext(reinterpret_cast<CInstance*>(instanceLike));
    EXPECT_EQ(errors.Take(), "");
    CheckInstanceContext(reinterpret_cast<CInstance*>(plain));
    EXPECT_EQ(errors.Take(), "foo() must be called in an instance context");
    // With no current builtin the message falls back to a fixed name, and a null instance is
    // reported like a wrong one.
    g_CurrentBuiltin = nullptr;
    CheckInstanceContext(nullptr);
    EXPECT_EQ(errors.Take(), "Unknown Function() must be called in an instance context");
}

// Stands in for the `method` builtin: records what it was asked to wrap.
double g_MethodIndex = -1;
uint32_t g_MethodFirstKind = 0;
// The result 123 lets the test recognise a value that came from here.
void FakeMethod(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_MethodFirstKind = args[0].kind;
    g_MethodIndex = argc > 1 ? args[1].val : -1;
    AssignReal(&result, 123);
}

TEST_F(ArgsTest, CallablesAreMethodsOrFunctionIndices) {
    int32_t index = 0;
    // Registers the name only if it is not known yet; the replacement below then puts the fake in
    // place in either case.
    if (!FindFunctionIndex("method", &index)) AddBuiltinFunction("method", FakeMethod, 2, false);
    ASSERT_TRUE(FindFunctionIndex("method", &index));
    ReplaceBuiltinFunction("method", FakeMethod);

    // A usable function index, a number that names no function, and a reference whose index part
    // would be usable if its type were ignored.
    RValue args[3] = {Num(index), Num(-5), Ref(0x1000001, index)};
    // A plain function index is wrapped by calling method with undefined and the index, so the
    // result is a new value and not the argument slot.
    RValue* made = ArgCallable(args, 0, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, &args[0]);
    EXPECT_EQ(made->val, 123);
    EXPECT_EQ(g_MethodIndex, index);
    EXPECT_EQ(g_MethodFirstKind, KIND_UNDEFINED);
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(ArgCallable(args, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(errors.Take(), "foo :: argument 1 is neither a method or a function");
    EXPECT_EQ(ArgCallable(args, 2, nullptr, nullptr), nullptr); // a sprite ref is no script
    errors.Take();
    RValue method{};
    InitObjectValue(&method, NewNativeFunctionObject(FakeMethod, 0, false));
    // A value that is already a method comes back as the same pointer, without wrapping.
    EXPECT_EQ(ArgCallable(&method, 0, nullptr, nullptr), &method);
}

TEST(Nursery, AllocationsFollowEachOtherAndTheLastCanBeGivenBack) {
    NurseryAlloc(100000); // after a reset the base block is as large as the largest block so far
    NurseryReset();
    char* a = static_cast<char*>(NurseryAlloc(24));
    char* b = static_cast<char*>(NurseryAlloc(16));
    ASSERT_NE(a, nullptr);
    // The blocks touch, with no header between them; 24 is a multiple of 8, so no padding shows
    // either.
    EXPECT_EQ(b, a + 24);
    NurseryFreeLast(a); // not the last: nothing given back
    NurseryFreeLast(b);
    char* c = static_cast<char*>(NurseryAlloc(8));
    // Shows both halves of the rule: b's space is used again, and had freeing a worked, c would
    // lie at a.
    EXPECT_EQ(c, b);
    // More than the base block holds: an overflow block, usable whole.
    char* big = static_cast<char*>(NurseryAlloc(1000000));
    memset(big, 0x5A, 1000000);
    NurseryReset();
    char* first = static_cast<char*>(NurseryAlloc(1000000));
    char* second = static_cast<char*>(NurseryAlloc(400000));
    // After the reset both requests, 1400000 bytes together, fit in one base block, so neither
    // needs an overflow block.
    EXPECT_EQ(second, first + 1000000);
    NurseryReset();
}

} // namespace values_args_test
