/*
 * Checks how an RValue of each kind turns into a bool, int32, int64, real, pointer, display text
 * and hash, and how the text parsers and character helpers under those conversions behave. The
 * numeric conversions are tables of cases sent through one shared runner, which compares the
 * result as a double and then the error message. Messages collect in the fixture's ErrorCapture,
 * so a test that provokes one has to take it before the next check. Text tests go through a helper
 * that owns and frees the allocated string.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include "Files/Code/Code_CRC.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "values_support.h"

namespace values_convert_test {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One conversion case: the input (strings given as text), the expected result and message.
struct Case {
    const char* name;
    RValue value;
    // When this is set, the value field is ignored and a fresh string is built for the case.
    const char* text; // non-null: the value is a string with this text
    // A NaN here asks for a NaN result, since NaN compares unequal to itself.
    double expected;
    const char* error;
};

class ConvertTest : public ::testing::Test {
  protected:
    // The callable must return a double, so that one runner serves all result types. Integers
    // above 2^53 can round on the way and need a separate exact check.
    template <typename F> void Run(const char* conversion, std::initializer_list<Case> cases, F convert) {
        for (const Case& c : cases) {
            RValue v = c.text ? Str(c.text) : c.value;
            double got = convert(&v);
            if (std::isnan(c.expected))
                EXPECT_TRUE(std::isnan(got)) << conversion << " " << c.name;
            else
                EXPECT_EQ(got, c.expected) << conversion << " " << c.name;
            // Taking the message inside the loop ties it to its case; left in place, it would be
            // blamed on the next one.
            EXPECT_EQ(errors.Take(), c.error) << conversion << " " << c.name;
            FreeValue(&v);
        }
    }
    ErrorCapture errors;
};

// Fills the value column of text cases, where it is not read.
const RValue kNone{};

TEST_F(ConvertTest, ToBool) {
    // A number is true only above 0.5, so 0.5 gives 0 and 0.50001 gives 1, and numeric text
    // follows the same threshold. Negative int32 values are false. Undefined and a string without
    // a record give 0 silently, while unset, null and arrays give 0 with a message.
    Run("bool",
        {
            {"0.5", Num(0.5), nullptr, 0, ""},
            {"0.50001", Num(0.50001), nullptr, 1, ""},
            {"bool 0.6", Bool(0.6), nullptr, 1, ""},
            {"text 0.6", kNone, "0.6", 1, ""},
            {"text TRUE", kNone, "TRUE", 1, ""},
            {"text False", kNone, "False", 0, ""},
            {"text yes", kNone, "yes", 0, "unable to convert string \"yes\" to bool"},
            {"no record", Kind(KIND_STRING), nullptr, 0, ""},
            {"array", Kind(KIND_ARRAY), nullptr, 0, "bool argument is array"},
            {"ptr", Ptr((void*)8), nullptr, 1, ""},
            {"int32 -1", I32(-1), nullptr, 0, ""},
            {"ref low half", Ref(0x1000001, 2), nullptr, 1, ""},
            {"int64", I64(5), nullptr, 1, ""},
            {"undefined", Kind(KIND_UNDEFINED), nullptr, 0, ""},
            {"unset", Kind(KIND_UNSET), nullptr, 0, "bool argument is unset"},
            {"null", Kind(KIND_NULL), nullptr, 0, "bool argument incorrect type 12"},
        },
        [](const RValue* v) { return (double)ValueToBool(v); });
}

TEST_F(ConvertTest, ToInt32) {
    // Fractions are cut toward zero, so -3.99 gives -3. Out-of-range input depends on the source:
    // the number 3e10 and NaN give -2147483648, but the text 99999999999 stops at 2147483647.
    // Wider integers keep their low 32 bits, so 0x100000005 gives 5.
    Run("int32",
        {
            {"3.99", Num(3.99), nullptr, 3, ""},
            {"-3.99", Num(-3.99), nullptr, -3, ""},
            {"3e10", Num(3e10), nullptr, -2147483648.0, ""},
            {"NaN", Num(kNaN), nullptr, -2147483648.0, ""},
            {"hex text", kNone, "0x1F", 31, ""},
            {"binary text", kNone, "0b101", 5, ""},
            {"trailing text", kNone, "12abc", 12, ""},
            {"saturating text", kNone, "99999999999", 2147483647, ""},
            {"bad text", kNone, "abc", 0, "unable to convert string \"abc\" to integer"},
            {"array", Kind(KIND_ARRAY), nullptr, 0, "I32 argument is array"},
            {"int64 low half", I64(0x100000005ll), nullptr, 5, ""},
            {"ptr low half", Kind(KIND_PTR, -7), nullptr, -7, ""},
            {"undefined", Kind(KIND_UNDEFINED), nullptr, 0, "I32 argument is undefined"},
            {"unset", Kind(KIND_UNSET), nullptr, 0, "I32 argument is unset"},
            {"vec3", Kind(KIND_VEC3), nullptr, 0, "I32 argument incorrect type 4"},
        },
        [](const RValue* v) { return (double)ValueToInt32(v); });
}

TEST_F(ConvertTest, ToInt64) {
    // Infinities go to the matching end of the range and NaN gives 0, unlike the int32 conversion.
    // A finite number that is too large, such as 1e19, gives the minimum instead. The array
    // message starts with INT64 where the other messages start with I64.
    Run("int64",
        {
            {"+inf", Num(kInf), nullptr, 9223372036854775807.0, ""},
            {"-inf", Num(-kInf), nullptr, -9223372036854775808.0, ""},
            {"NaN", Num(kNaN), nullptr, 0, ""},
            {"1e19", Num(1e19), nullptr, -9223372036854775808.0, ""},
            {"-2.7", Num(-2.7), nullptr, -2, ""},
            {"int32 sign-extended", I32(-5), nullptr, -5, ""},
            {"text", kNone, "-40", -40, ""},
            {"bad text", kNone, "x", 0, "unable to convert string \"x\" to int64"},
            {"array", Kind(KIND_ARRAY), nullptr, 0, "INT64 argument is array"},
            {"undefined", Kind(KIND_UNDEFINED), nullptr, 0, "I64 argument is undefined"},
            {"unset", Kind(KIND_UNSET), nullptr, 0, "I64 argument is unset"},
            {"accessor", Kind(KIND_ACCESSOR), nullptr, 0, "I64 argument incorrect type 11"},
        },
        [](const RValue* v) { return (double)ValueToInt64(v); });
    // This value needs more bits than a double holds and would round to 2^63 in the table, so it
    // is compared as an integer.
    RValue big = I64(0x7FFFFFFFFFFFFFF0ll);
    EXPECT_EQ(ValueToInt64(&big), 0x7FFFFFFFFFFFFFF0ll);
}

TEST_F(ConvertTest, ToReal) {
    // Text may be a decimal, a prefixed hex or binary number, an infinity, or "ref" followed by an
    // index. A prefix with no digits after it, as in "0b", is an error and not a zero.
    Run("real",
        {
            {"bool", Bool(1), nullptr, 1, ""},
            {"ref text", kNone, "ref 12", 12, ""},
            {"hex float text", kNone, "0x10", 16, ""},
            {"binary text", kNone, "0b11", 3, ""},
            {"empty binary", kNone, "0b", 0, "unable to convert string \"0b\" to number"},
            {"inf text", kNone, "-inf", -kInf, ""},
            {"bad text", kNone, "pear", 0, "unable to convert string \"pear\" to number"},
            {"int32", I32(-9), nullptr, -9, ""},
            {"ref", Ref(0x1000001, 4), nullptr, 4, ""},
            {"int64", I64(1ll << 40), nullptr, 1099511627776.0, ""},
            {"undefined", Kind(KIND_UNDEFINED), nullptr, 0, "REAL argument incorrect type undefined"},
            {"array", Kind(KIND_ARRAY), nullptr, 0, "REAL argument incorrect type array"},
            {"unset", Kind(KIND_UNSET), nullptr, 0, "REAL argument is unset"},
        },
        [](const RValue* v) { return ValueToReal(v); });
}

TEST_F(ConvertTest, ToPtr) {
    // Text is read as hexadecimal with or without a prefix, so "-ff" gives -255. Leading spaces
    // are skipped and reading stops at the first character that is no hex digit, which makes "
    // 0x1f zz" 31.
    Run("ptr",
        {
            {"number", Num(-2.5), nullptr, -2, ""},
            {"hex text", kNone, "  0x1f zz", 31, ""},
            {"signed hex text", kNone, "-ff", -255, ""},
            {"int32", I32(-3), nullptr, -3, ""},
            {"undefined", Kind(KIND_UNDEFINED), nullptr, 0, "PTR argument is undefined"},
            {"unset", Kind(KIND_UNSET), nullptr, 0, "PTR argument is unset"},
            {"null", Kind(KIND_NULL), nullptr, 0, "PTR argument incorrect type 12"},
        },
        [](const RValue* v) { return (double)ValueToPtr(v); });
}

std::string Text(const RValue& v) {
    // The returned block belongs to the caller, so it is copied into a std::string and released
    // here.
    char* t = ValueToTextAlloc(&v);
    std::string s = t ? t : "<null>";
    MemFree(t);
    return s;
}

TEST_F(ConvertTest, DisplayText) {
    // Whole numbers print without decimals and others with two, so 2.0 gives "2" and 2.5 gives
    // "2.50". Negative zero loses its sign, and a reference whose type code is not known still
    // prints its index.
    struct TextCase {
        RValue value;
        const char* text;
    } cases[] = {
        {Num(2.0), "2"},
        {Num(2.5), "2.50"},
        {Num(-0.0), "0"},
        {Num(kNaN), "NaN"},
        {Num(kInf), "inf"},
        {Num(-kInf), "-inf"},
        {Num(1e15), "1000000000000000"},
        {I32(-4), "-4"},
        {I64(1ll << 40), "1099511627776"},
        {Bool(kNaN), "1"},
        {Bool(0), "0"},
        {Kind(KIND_UNDEFINED), "undefined"},
        {Ptr(nullptr), "null"},
        {Ref(0x8000004, 3), "ref surface 3"},
        {Ref(0x7777, 1), "ref unknown 1"},
        {Kind(KIND_NULL), ""},
        {Kind(KIND_STRUCT, 0), "null"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(Text(c.value), c.text);
    // Only the two ends are compared, because the digits between them run to about 300 places.
    // Unlike 1e15, a whole number of this size does get the two decimals.
    EXPECT_EQ(Text(Num(-1e300)).substr(0, 4), "-100");
    EXPECT_EQ(Text(Num(-1e300)).substr(Text(Num(-1e300)).size() - 3), ".00");
    EXPECT_EQ(Text(Kind(KIND_UNSET)), "");
    EXPECT_EQ(errors.Take(), "STRING argument is unset");
}

TEST_F(ConvertTest, DisplayTextOfArrays) {
    RValue s = Str("a");
    RValue inner = Arr({Num(1), s});
    EXPECT_EQ(Text(inner), "[ 1,\"a\" ]");
    EXPECT_EQ(Text(s), "a"); // strings are quoted only inside arrays and structs
    RValue empty = Arr({});
    EXPECT_EQ(Text(empty), "[  ]");
    RValue outer = Arr({inner, Num(2.5)});
    EXPECT_EQ(Text(outer), "[ [ 1,\"a\" ],2.50 ]");
    SetArrayElement(&outer, &outer, nullptr, 2); // holds itself
    EXPECT_EQ(Text(outer), "[ [ 1,\"a\" ],2.50,\"Warning: recursive array found\" ]");
    // An array kind with no record prints the recursion warning, not an empty pair of brackets.
    EXPECT_EQ(Text(Kind(KIND_ARRAY, 0)), "\"Warning: recursive array found\"");
    FreeValue(&s);
    // A script can nest arrays a million deep: the text stops opening them at 1000 levels instead of
    // running the native stack out.
    RValue deep = Arr({Num(7)});
    // Each new array takes its own reference to the previous one, so dropping the local handle
    // leaves the chain owned by its outermost array alone. That makes 200001 levels, which the
    // final FreeValue has to release.
    for (int i = 0; i < 200000; ++i) {
        RValue next = Arr({deep});
        FreeValue(&deep);
        deep = next;
    }
    const std::string text = Text(deep);
    EXPECT_NE(text.find("[ \"Warning: array nested too deep\" ]"), std::string::npos) << text.size();
    // The warning text holds no bracket, so the count of '[' equals the number of arrays opened.
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1000);
    FreeValue(&deep);
}

// toString of the fixture struct: "<" + the struct printed again + ">".
void ToStringPrintingSelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    RValue me{};
    InitObjectValue(&me, reinterpret_cast<ZPObjectBase*>(self));
    // This runs while the same struct is still being printed further up the call stack, so the
    // text it gets is the recursion warning and not another call to this function.
    char* inner = ValueToTextAlloc(&me);
    std::string text = std::string("<") + inner + ">";
    MemFree(inner);
    SetStringValue(&result, text.c_str());
}

TEST_F(ConvertTest, StructsPrintThroughTheirToStringMember) {
    RValue s{};
    NewObjectValue(&s);
    ZPObjectBase* fn = NewNativeFunctionObject(ToStringPrintingSelf, 0, false);
    // The returned slot lies inside the struct, so writing to it installs the member that the text
    // conversion looks up by name.
    RValue* member = s.pObj->GetMemberRef(Variable_FindOrAdd("toString"));
    InitObjectValue(member, fn);
    RValue method{};
    InitObjectValue(&method, fn);
    EXPECT_STREQ(KindName(&method), "method");
    EXPECT_STREQ(KindName(&s), "struct");
    // Printing calls toString, which prints the struct again, gets the quoted warning and wraps it
    // in angle brackets.
    EXPECT_EQ(Text(s), "<\"Warning: recursive struct found\">");
    RValue a = Arr({s});
    // Text from toString goes into the array as it is, whereas a plain string element would be
    // quoted.
    EXPECT_EQ(Text(a), "[ <\"Warning: recursive struct found\"> ]");
}

TEST_F(ConvertTest, KindNamesAndReferenceTypes) {
    // The position in this list is the kind number, so the order matters: index 5 is undefined and
    // index 12 is null, the same numbers that the error messages print.
    const char* names[] = {"number", "string", "array", "ptr",      "vec3", "undefined", "struct",   "int32",
                           "vec4",   "vec44",  "int64", "accessor", "null", "bool",      "iterator", "ref"};
    for (uint32_t k = 0; k < 16; ++k) {
        RValue v = Kind(k);
        EXPECT_STREQ(KindName(&v), names[k]);
    }
    RValue unset = Kind(KIND_UNSET), other = Kind(16);
    EXPECT_STREQ(KindName(&unset), "unknown");
    EXPECT_STREQ(KindName(&other), "unknown");

    EXPECT_EQ(RefTypeFromName("sprite"), 0x1000001);
    // Lookup is case-sensitive, and -1 stands for a name that is not found.
    EXPECT_EQ(RefTypeFromName("Sprite"), -1);
    EXPECT_EQ(RefTypeFromName("tileset"), 0x100000D);
    EXPECT_STREQ(RefTypeName(0x8000004), "surface");
    EXPECT_STREQ(RefTypeName(0x2000020), "ds_priority");
    EXPECT_STREQ(RefTypeName(12345), "unknown");
    // Looking up each row by its own name also catches two rows that share a name but differ in
    // code, since one of them would then fail.
    for (const RefTypeRow& row : RefTypeTable)
        EXPECT_EQ(RefTypeFromName(row.name), row.code) << row.name;
}

TEST_F(ConvertTest, Hashes) {
    RValue s = Str("key");
    EXPECT_EQ(ValueHash(&s), CRC32_String("key"));
    EXPECT_EQ(ValueHashForExtension(&s), CRC32_String("key"));
    RValue none = Kind(KIND_STRING, 0), undef = Kind(KIND_UNDEFINED);
    EXPECT_EQ(ValueHash(&none), 0u);
    EXPECT_EQ(ValueHash(&undef), 1u);
    RValue i = I32(-2);
    // An int32 is sign-extended to 64 bits before it becomes the hash.
    EXPECT_EQ(ValueHash(&i), (uint64_t)-2ll);
    RValue n = Num(1.5);
    // A number hashes to its raw IEEE 754 bits, here those of 1.5, while the extension hash of the
    // same value is the whole number 1.
    EXPECT_EQ(ValueHash(&n), 0x3FF8000000000000ull);
    EXPECT_EQ(ValueHashForExtension(&n), 1u);
    RValue unset = Kind(KIND_UNSET, 77);
    // An unset value reports an error but still returns its payload as the hash.
    EXPECT_EQ(ValueHash(&unset), 77u);
    EXPECT_EQ(errors.Take(), "HASH argument is unset");
    FreeValue(&s);
}

TEST(ConvertParsers, TextParsers) {
    double d = 0;
    // Parsing stops at the first character that cannot continue the number and still succeeds, so
    // the trailing letters are ignored.
    EXPECT_TRUE(ParseNumberText("  -1.5e2xyz", &d));
    EXPECT_EQ(d, -150);
    EXPECT_FALSE(ParseNumberText("ref", &d));
    EXPECT_FALSE(ParseNumberText("0bz", &d)); // "0b" commits to base 2
    int32_t i = 0;
    EXPECT_TRUE(ParseInt32Text("0xff", &i));
    EXPECT_EQ(i, 255);
    // Text beyond the int32 range succeeds with the nearest limit and is not refused.
    EXPECT_TRUE(ParseInt32Text("-99999999999", &i));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_FALSE(ParseInt32Text("", &i));
    int64_t l = 0;
    EXPECT_TRUE(ParseInt64Text("0b1111", &l));
    EXPECT_EQ(l, 15);
    bool b = false;
    // The return value says whether the text was understood, and the parsed bool comes back
    // separately. Letter case does not matter.
    EXPECT_TRUE(ParseBoolText("fAlSe", &b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(ParseBoolText("maybe", &b));
}

TEST(ConvertCharacters, DigitsWhiteSpaceAndSpecialDoubles) {
    EXPECT_TRUE(IsDigitOfBase('f', 16));
    EXPECT_TRUE(IsDigitOfBase('F', 16));
    EXPECT_FALSE(IsDigitOfBase('g', 16));
    EXPECT_TRUE(IsDigitOfBase('1', 2));
    EXPECT_FALSE(IsDigitOfBase('2', 2));
    // These are the answers that callers get, and the name alone would not predict them all: the
    // surrogate 0xD800 and the private-use 0xE000 count as white, but 0x85 does not. 0x110000 is
    // the first value past the Unicode range.
    struct {
        uint32_t cp;
        bool white;
    } cases[] = {{32, true},        {9, true},        {13, true},     {14, false},    {0x85, false},
                 {160, true},       {0x2028, true},   {0x2029, true}, {0x3000, true}, {0xFEFF, true},
                 {0x903, true},     {0xD800, true},   {0xE000, true}, {0x41, false},  {0x4E00, false},
                 {0x110000, false}, {0x10FFFD, true}, {0x0300, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsJSWhiteSpace(c.cp), c.white) << std::hex << c.cp;
    EXPECT_TRUE(IsInfiniteOrNaN(kInf));
    EXPECT_TRUE(IsInfiniteOrNaN(kNaN));
    EXPECT_FALSE(IsInfiniteOrNaN(1e308));
}

} // namespace values_convert_test
