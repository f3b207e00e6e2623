/*
 * Checks the JavaScript-style conversions and comparisons of script values, mostly by tables of
 * inputs and expected results. The conversion functions write their answer through the first
 * argument and return 0 on success, so tests check both. Small builders make values of each kind,
 * and StructWith makes structs whose toString and valueOf are native functions, which shows which
 * of the two a conversion asks. String values made here are released with FreeValue by the test
 * that made them.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Runtime.h"
#include "code/test_world.h"

namespace {
// The caller owns the string and has to release it with FreeValue.
RValue Str(const char* s) {
    RValue v;
    v.flags = 0;
    NewStringValue(&v, s);
    return v;
}
RValue Int32(int32_t i) {
    RValue v;
    v.flags = 0;
    v.kind = KIND_INT32;
    // The wide field is cleared before the 32-bit one is written; if they share storage, the other
    // order would wipe out i.
    v.v64 = 0;
    v.v32 = i;
    return v;
}
// A boolean is held as the number 0 or 1 in val with only the kind changed, which is why results
// can be checked with val == 1.
RValue Bool(bool b) {
    RValue v = Num(b ? 1 : 0);
    v.kind = KIND_BOOL;
    return v;
}
RValue Null() {
    RValue v = Undef();
    v.kind = KIND_NULL;
    return v;
}

struct ObjectConvert : ::testing::Test {
    void SetUp() override { EnsureObjectWorld(); }
};

// Native toString / valueOf members for the struct conversions.
void AnswersStruct(RValue& r, CInstance*, CInstance*, int, RValue*) {
    NewObjectValue(&r);
}
void AnswersSeven(RValue& r, CInstance*, CInstance*, int, RValue*) {
    AssignReal(&r, 7);
}
// The text would convert to the number 12, so a NaN from a number conversion proves that toString
// wasn't asked.
void AnswersText(RValue& r, CInstance*, CInstance*, int, RValue*) {
    SetStringValue(&r, "12");
}

// The second member is optional: without a name for it, fn2 is ignored.
RValue StructWith(const char* member, TRoutine fn, const char* member2 = nullptr, TRoutine fn2 = nullptr) {
    RValue s;
    NewObjectValue(&s);
    AddStructMemberObject(s.pObj, member, NewNativeFunctionObject(fn, 0, false), 7);
    if (member2) AddStructMemberObject(s.pObj, member2, NewNativeFunctionObject(fn2, 0, false), 7);
    return s;
}
} // namespace

TEST_F(ObjectConvert, StringToNumber) {
    // The kind matters as well as the value: 0x1F gives an ordinary number, while 0xFFFFFFFF, too
    // large for a signed 32-bit integer, gives an int64. Blank text counts as 0, but "0x" without
    // digits, a sign before hexadecimal and the short form "inf" give NaN.
    struct Case {
        const char* text;
        double expected; // NAN for NaN
        uint32_t kind;
    } cases[] = {
        {" 0x1F ", 31, KIND_NUMBER},
        {"0x", NAN, KIND_NUMBER},
        {"12abc", NAN, KIND_NUMBER},
        {"", 0, KIND_NUMBER},
        {" \t\n", 0, KIND_NUMBER},
        {"0xFFFFFFFF", 4294967295.0, KIND_INT64},
        {"-Infinity", -INFINITY, KIND_NUMBER},
        {"+Infinity", INFINITY, KIND_NUMBER},
        {" 1.5e3 ", 1500, KIND_NUMBER},
        {".5", 0.5, KIND_NUMBER},
        {"inf", NAN, KIND_NUMBER},
        {"-0x10", NAN, KIND_NUMBER},
        {"\xC2\xA0"
         "42",
         42, KIND_NUMBER}, // a no-break space is white space
    };
    for (const Case& c : cases) {
        // The result starts at -1, which no case expects, so a conversion that writes nothing is
        // noticed.
        RValue s = Str(c.text), r = Num(-1);
        EXPECT_EQ(F_JS_ToNumber(&r, &s), 0) << c.text;
        EXPECT_EQ(r.Kind(), c.kind) << c.text;
        // An int64 result lies in v64, so reading val would give a wrong number.
        double got = r.Kind() == KIND_INT64 ? (double)r.v64 : r.val;
        // NaN is unequal even to itself, so it needs its own check.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.text;
        else
            EXPECT_EQ(got, c.expected) << c.text;
        FreeValue(&s);
    }
}

TEST_F(ObjectConvert, Int32AndUint32) {
    // The fraction is dropped first, then the value wraps modulo 4294967296. So 4294967297 becomes
    // 1, and -1.5 becomes -1, which as unsigned is 4294967295. NaN and the infinities become 0.
    struct Case {
        double in, i32, u32;
    } cases[] = {{2147483648.0, -2147483648.0, 2147483648.0},
                 {-1.5, -1, 4294967295.0},
                 {4294967297.0, 1, 1},
                 {NAN, 0, 0},
                 {-INFINITY, 0, 0},
                 {-0.0, 0, 0},
                 {3.99, 3, 3}};
    for (const Case& c : cases) {
        RValue in = Num(c.in), a = Undef(), b = Undef();
        F_JS_ToInt32(&a, &in);
        F_JS_ToUint32(&b, &in);
        EXPECT_EQ(a.val, c.i32) << c.in;
        EXPECT_EQ(b.val, c.u32) << c.in;
    }
}

TEST_F(ObjectConvert, ToStringOfEachKind) {
    // Pairs with expected by position, so a value added here needs its text at the same place
    // there. Negative zero loses its sign.
    RValue values[] = {Num(-0.0),      Int32(5),   Num(0.1), Num(1e21), Num(NAN),
                       Num(-INFINITY), Bool(true), Null(),   Undef()};
    const char* expected[] = {"0", "5", "0.1", "1e+21", "NaN", "-Infinity", "true", "null", "undefined"};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        RValue r;
        EXPECT_EQ(F_JS_ToString(&r, &values[i]), 0);
        EXPECT_EQ(Text(r), expected[i]) << i;
        FreeValue(&r);
    }
}

TEST_F(ObjectConvert, StructsConvertThroughToStringAndValueOf) {
    // toString answers a struct, so valueOf's 7 is used.
    RValue s = StructWith("toString", AnswersStruct, "valueOf", AnswersSeven);
    RValue r;
    ASSERT_EQ(F_JS_ToString(&r, &s), 0);
    EXPECT_EQ(Text(r), "7");
    FreeValue(&r);
    RValue n = Undef();
    // Number order takes valueOf's 7, so both conversions agree here although they reach it by
    // different routes.
    ASSERT_EQ(F_JS_ToNumber(&n, &s), 0);
    EXPECT_EQ(n.val, 7);
    // Number order without valueOf gives NaN; string order without either fails.
    RValue t = StructWith("toString", AnswersText);
    // Cleared so that the 7 from the conversion above can't pass for a new result.
    n = Undef();
    ASSERT_EQ(F_JS_ToNumber(&n, &t), 0);
    EXPECT_TRUE(std::isnan(n.val));
    RValue plain;
    NewObjectValue(&plain);
    EXPECT_EQ(F_JS_ToPrimitiveObject(plain.pObj, &r, 1), 0); // the Object prototype's toString
    FreeValue(&r);
    // Loose equality converts the struct in number order (valueOf only): 7 == s, but not 12 == t.
    RValue seven = Num(7), twelve = Num(12), eq = Undef();
    ASSERT_EQ(LooseEquals(&eq, &seven, &s), 0);
    EXPECT_EQ(eq.val, 1);
    // t has no valueOf, so it becomes NaN, and 12 equals NaN is false even though its toString
    // would answer "12".
    ASSERT_EQ(LooseEquals(&eq, &twelve, &t), 0);
    EXPECT_EQ(eq.val, 0);
}

TEST_F(ObjectConvert, EqualityTables) {
    RValue a = Str("ab"), a2 = Str("ab"), one = Str("1"), s1, s2;
    NewObjectValue(&s1);
    NewObjectValue(&s2);
    // Strict equality still treats int32, boolean and ordinary numbers with the same value as
    // equal; it differs from loose equality for undefined against null and for text against a
    // number or boolean. Strings compare by content, so a equals a2, but structs compare by
    // identity, so s1 and s2 differ though both are empty.
    struct Case {
        RValue x, y;
        bool loose, strict;
    } cases[] = {
        {Num(1), Int32(1), true, true},
        {Num(NAN), Num(NAN), false, false},
        {Num(0.0), Num(-0.0), true, true},
        {Undef(), Null(), true, false},
        {Null(), Null(), true, true},
        {a, a2, true, true},
        {one, Num(1), true, false},
        {Bool(true), Num(1), true, true},
        {Bool(true), one, true, false},
        {s1, s1, true, true},
        {s1, s2, false, false},
        {Undef(), Num(0), false, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        RValue r = Undef();
        EXPECT_EQ(LooseEquals(&r, &cases[i].x, &cases[i].y), 0) << i;
        EXPECT_EQ(r.val == 1, cases[i].loose) << "loose " << i;
        EXPECT_EQ(StrictEquals(&cases[i].x, &cases[i].y), cases[i].strict) << "strict " << i;
    }
    FreeValue(&a);
    FreeValue(&a2);
    FreeValue(&one);
}

TEST_F(ObjectConvert, LessThan) {
    // The value e1 is a two-byte UTF-8 letter whose first byte, 0xC3, is above that of "z", 0x7A,
    // so "z" sorts before it.
    RValue ab = Str("ab"), abc = Str("abc"), b = Str("b"), a = Str("a"), e1 = Str("\xC3\xA9"), z = Str("z");
    // Text that is a prefix of the other is the smaller one, and 2 against 10 goes by value, not
    // by digits. A comparison with NaN is neither true nor false, so its result is undefined.
    struct Case {
        RValue x, y;
        int expected; // 0 false, 1 true, 2 undefined
    } cases[] = {{ab, abc, 1},
                 {abc, ab, 0},
                 {b, a, 0},
                 {ab, ab, 0},
                 {z, e1, 1},
                 {Num(NAN), Num(1), 2},
                 {Num(-0.0), Num(0), 0},
                 {Num(1), Num(INFINITY), 1},
                 {Num(-INFINITY), Num(-1e308), 1},
                 {Num(2), Num(10), 1}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        RValue r = Undef();
        EXPECT_EQ(LessThan(&r, &cases[i].x, &cases[i].y, true), 0) << i;
        if (cases[i].expected == 2)
            EXPECT_EQ(r.Kind(), KIND_UNDEFINED) << i;
        else
            EXPECT_EQ(r.Kind() == KIND_BOOL && r.val == 1, cases[i].expected == 1) << i;
    }
    // Loops over pointers so that FreeValue works on the variables themselves and not on copies.
    for (RValue* v : {&ab, &abc, &b, &a, &e1, &z})
        FreeValue(v);
}

TEST_F(ObjectConvert, BooleanAndCallableAndTheirErrors) {
    RValue s;
    NewObjectValue(&s);
    RValue m;
    // A method value counts as callable even when made empty, while the plain struct above
    // doesn't.
    NewEmptyMethodValue(&m);
    RValue e = Str("");
    EXPECT_FALSE(JS_ToBoolean(&e));
    EXPECT_TRUE(JS_ToBoolean(&s));
    RValue nan = Num(NAN);
    EXPECT_FALSE(JS_ToBoolean(&nan));
    EXPECT_TRUE(JS_IsCallable(&m));
    EXPECT_FALSE(JS_IsCallable(&s));
    ErrorCapture errors;
    RValue vec = Undef();
    // A kind the check doesn't handle answers false and also reports an error, unlike the struct,
    // which is simply not callable.
    vec.kind = KIND_VEC3;
    EXPECT_FALSE(JS_IsCallable(&vec));
    EXPECT_TRUE(errors.Has("unhandled type for JS_IsCallable 4"));
    FreeValue(&e);
}
