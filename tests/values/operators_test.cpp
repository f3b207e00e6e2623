/*
 * Exercises the arithmetic and comparison operators on RValues, including the kind of the result,
 * the payload, the error message and the reference counts of strings. The compound forms change
 * their left operand in place and are driven from a table; the two-operand forms must return a new
 * value and leave both operands as they were. Comparisons depend on the global g_CompareEpsilon,
 * which has to be put back after a change. The growing text buffer is checked last, on its own.
 */
#include <cmath>
#include <limits>
#include "Files/Code/Code_Operators.h"
#include "Files/Function/Function_Compare.h"
#include "values_support.h"

namespace values_operators_test {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected result of an operator: kind and payload (as a double for numbers and bools).
struct Expect {
    uint32_t kind;
    double number;
    // Holds the payload for int32 and int64 results, so that large int64 values are compared
    // without passing through a double.
    int64_t integer;
};
Expect N(double d) {
    return {KIND_NUMBER, d, 0};
}
Expect B(double d) {
    return {KIND_BOOL, d, 0};
}
Expect I(int32_t n) {
    return {KIND_INT32, 0, n};
}
Expect L(int64_t n) {
    return {KIND_INT64, 0, n};
}

void Check(const RValue& got, const Expect& e, const std::string& what) {
    // The kind comes first because it decides which payload field is meaningful. A fatal assertion
    // in a helper ends only the helper, so the calling test carries on with its next case.
    ASSERT_EQ(got.kind, e.kind) << what;
    if (e.kind == KIND_INT32)
        EXPECT_EQ(got.v32, (int32_t)e.integer) << what;
    else if (e.kind == KIND_INT64)
        EXPECT_EQ(got.v64, e.integer) << what;
    else if (std::isnan(e.number))
        EXPECT_TRUE(std::isnan(got.val)) << what;
    else
        EXPECT_EQ(got.val, e.number) << what;
}

using Compound = RValue& (*)(RValue&, const RValue&);

class OperatorsTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so neither messages nor the throwOnError
    // switch carry over.
    ErrorCapture errors;
};

TEST_F(OperatorsTest, CompoundKindsAndResults) {
    // Two int32 values stay int32 and wrap, so 65536 * 65536 gives 0. An int64 on either side of
    // an integer pair widens the result, and a number operand turns an integer left side into a
    // number. A bool on the left keeps its kind without being limited to 0 or 1, so true += 1 is a
    // bool holding 2.
    struct Case {
        const char* name;
        Compound op;
        RValue l, r;
        // Integer division cuts toward zero, so -7 / 2 gives -3, and a remainder takes the sign of
        // the left side. The smallest int32 divided by -1 stays as it is, because 2147483648 does
        // not fit, and its remainder is 0.
        Expect result;
        // After an integer division or remainder by an integer zero, the left side keeps its
        // value. With a number involved, dividing by zero gives infinity without a message, while
        // a remainder by zero gives NaN and a message.
        const char* error;
    } cases[] = {
        {"int32 += int32", ValueAddAssign, I32(7), I32(5), I(12), ""},
        {"int32 += number", ValueAddAssign, I32(7), Num(0.5), N(7.5), ""},
        {"int32 wraps", ValueAddAssign, I32(INT32_MAX), I32(1), I(INT32_MIN), ""},
        {"int32 += int64", ValueAddAssign, I32(-1), I64(1ll << 40), L((1ll << 40) - 1), ""},
        {"int32 += bool", ValueAddAssign, I32(1), Bool(1), I(2), ""},
        {"int64 += number", ValueAddAssign, I64(2), Num(0.25), N(2.25), ""},
        {"int64 += int32", ValueAddAssign, I64(2), I32(-3), L(-1), ""},
        {"bool += number stays bool", ValueAddAssign, Bool(1), Num(1), B(2), ""},
        {"number += int32", ValueAddAssign, Num(0.5), I32(2), N(2.5), ""},
        {"undefined += number",
         ValueAddAssign,
         Kind(KIND_UNDEFINED),
         Num(1),
         {KIND_UNDEFINED, 0, 0},
         "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)"},
        {"int32 -= int32", ValueSubAssign, I32(2), I32(5), I(-3), ""},
        {"int64 -= number", ValueSubAssign, I64(2), Num(0.5), N(1.5), ""},
        {"int32 *= int64", ValueMulAssign, I32(-6), I64(3), L(-18), ""},
        {"int32 *= int32", ValueMulAssign, I32(65536), I32(65536), I(0), ""},
        {"int32 *= number", ValueMulAssign, I32(3), Num(0.5), N(1.5), ""},
        {"int64 *= int32", ValueMulAssign, I64(-2), I32(4), L(-8), ""},
        {"bool *= number", ValueMulAssign, Bool(1), Num(3), B(3), ""},
        {"number /= 0", ValueDivAssign, Num(1), Num(0), N(kInf), ""},
        {"int32 /= int32", ValueDivAssign, I32(-7), I32(2), I(-3), ""},
        {"int32 /= number", ValueDivAssign, I32(7), Num(2), N(3.5), ""},
        {"int32 /= 0", ValueDivAssign, I32(7), I32(0), I(7), "divide by zero"},
        {"int64 /= int32 0", ValueDivAssign, I64(7), I32(0), L(7), "divide by zero"},
        {"min / -1", ValueDivAssign, I32(INT32_MIN), I32(-1), I(INT32_MIN), ""},
        {"int64 min / -1", ValueDivAssign, I64(INT64_MIN), I64(-1), L(INT64_MIN), ""},
        {"number /= ptr", ValueDivAssign, Num(1), Kind(KIND_PTR, 0), N(1),
         "invalid type for /= lhs=1 (type=0), rhs=null (type=3)"},
        {"7.5 %= 2", ValueModAssign, Num(7.5), Num(2), N(1.5), ""},
        {"-7 %= 2 int32", ValueModAssign, I32(-7), I32(2), I(-1), ""},
        {"5 %= 0.0", ValueModAssign, Num(5), Num(0.0), N(NAN), "unable to mod by 0"},
        {"5 %= NaN", ValueModAssign, Num(5), Num(NAN), N(NAN), "unable to mod by 0"},
        {"int32 %= 0", ValueModAssign, I32(5), I32(0), I(5), "unable to mod by 0"},
        {"int32 %= int64", ValueModAssign, I32(-7), I64(4), L(-3), ""},
        {"int32 %= number 0", ValueModAssign, I32(5), Num(0), N(NAN), "unable to mod by 0"},
        {"min %= -1", ValueModAssign, I32(INT32_MIN), I32(-1), I(0), ""},
    };
    for (const Case& c : cases) {
        // Works on a copy, because the operator overwrites its left operand and the table entry is
        // const.
        RValue l = c.l;
        RValue& back = c.op(l, c.r);
        // The operator must return the left operand itself, not a copy of it.
        EXPECT_EQ(&back, &l);
        Check(l, c.result, c.name);
        EXPECT_EQ(errors.Take(), c.error) << c.name;
    }
}

TEST_F(OperatorsTest, Strings) {
    RValue five = Str("5"), ab = Str("ab"), cd = Str("cd");
    RValue l;
    CopyValue(&l, &five);
    // Subtraction reads the text as a number, so l changes from a string to the number 3 and gives
    // up its share of the record.
    ValueSubAssign(l, Num(2));
    Check(l, N(3), "string -= number");

    CopyValue(&l, &five);
    // Addition does not convert: "5" += 2 could mean 7 or "52", so it is refused and the text
    // stays "5".
    ValueAddAssign(l, Num(2));
    EXPECT_EQ(errors.Take(), "unable to add a number to string");
    EXPECT_STREQ(ValueStringText(&l), "5");
    ValueAddAssignReal(l, 1.0);
    EXPECT_EQ(errors.Take(), "unable to add a number to string");

    ValueAddAssign(l, ab);
    EXPECT_STREQ(ValueStringText(&l), "5ab");
    // The count is 1 only if both earlier uses of l, the subtraction and this concatenation,
    // released the reference that CopyValue took.
    EXPECT_EQ(five.pString->refcount, 1); // the concatenation made a new record
    FreeValue(&l);

    RValue three = Num(3);
    // A number on the left repeats the string that many times, and a count of zero gives an empty
    // string.
    RValue rep = ValueMul(three, ab);
    EXPECT_STREQ(ValueStringText(&rep), "ababab");
    FreeValue(&rep);
    RValue none = IntMulValue(0, ab);
    EXPECT_STREQ(ValueStringText(&none), "");
    FreeValue(&none);

    // Repetition does not work with the string on the left. The result is then a copy of the left
    // operand, which holds a reference and still has to be freed.
    RValue bad = ValueMul(ab, Num(3));
    EXPECT_EQ(errors.Take(), "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)");
    EXPECT_STREQ(ValueStringText(&bad), "ab");
    FreeValue(&bad);

    RValue cat = ValueAdd(ab, cd);
    EXPECT_STREQ(ValueStringText(&cat), "abcd");
    EXPECT_STREQ(ValueStringText(&ab), "ab");
    FreeValue(&cat);

    RValue inc;
    CopyValue(&inc, &five);
    // Incrementing converts the text like subtraction does, leaving a plain number with no string
    // to release.
    ValueIncrement(inc);
    Check(inc, N(6), "++ string");
    FreeValue(&five);
    FreeValue(&ab);
    FreeValue(&cd);
}

TEST_F(OperatorsTest, IncrementAndDecrement) {
    // The two directions differ for bools: incrementing turns true into the number 2, while
    // decrementing leaves a bool holding 0.
    struct Case {
        const char* name;
        bool increment;
        RValue l;
        Expect result;
    } cases[] = {
        {"++ number", true, Num(1.5), N(2.5)},
        {"++ bool becomes a number", true, Bool(1), N(2)},
        {"-- bool stays a bool", false, Bool(1), B(0)},
        {"++ int32 wraps", true, I32(INT32_MAX), I(INT32_MIN)},
        {"-- int64", false, I64(0), L(-1)},
    };
    for (const Case& c : cases) {
        RValue l = c.l;
        if (c.increment)
            ValueIncrement(l);
        else
            ValueDecrement(l);
        Check(l, c.result, c.name);
    }
    RValue u = Kind(KIND_UNDEFINED);
    ValueIncrement(u);
    // There is no right operand, so the message prints the same value on both sides.
    EXPECT_EQ(errors.Take(), "invalid type for ++ lhs=undefined (type=5), rhs=undefined (type=5)");
    ValueDecrement(u);
    EXPECT_EQ(errors.Take(), "invalid type for -- lhs=undefined (type=5), rhs=undefined (type=5)");
}

TEST_F(OperatorsTest, TwoOperandFormsLeaveTheirOperandsAlone) {
    RValue a = I32(7);
    Check(ValueAdd(a, I32(1)), I(8), "add");
    // The plain int counts as a number here, so the int32 7 minus 10 is the number -3. ValueAddInt
    // is the exception and keeps int32.
    Check(ValueSubInt(a, 10), N(-3), "sub int: the int is a number");
    Check(ValueAddInt(a, 10), I(17), "add int keeps int32");
    Check(ValueMulInt(a, 2), N(14), "mul int");
    // 0.5 and 0.25 are exact in binary, so widening the float to a double adds no rounding error.
    Check(ValueAddReal(a, 0.5f), N(7.5), "add float");
    Check(ValueSubReal(Num(1), 0.25f), N(0.75), "sub float");
    Check(ValueAddRealCopy(Num(1), 0.5), N(1.5), "add double");
    Check(ValueMulReal(I64(3), 0.5), N(1.5), "mul double");
    Check(ValueDivReal(Num(1), 4), N(0.25), "div double");
    Check(ValueDiv(I32(9), I32(2)), I(4), "div");
    Check(ValueMod(Num(-7.5), Num(2)), N(-1.5), "mod");
    Check(ValueSub(I64(5), I32(6)), L(-1), "sub");
    // An int on the left is also taken as a number, which makes the sum a number even though the
    // other side is an int64.
    Check(IntAddValue(1, I64(2)), N(3), "int + int64: the left is a number");
    Check(IntSubValue(1, Num(0.5)), N(0.5), "int - number");
    Check(RealMulValue(0.5, I32(3)), N(1.5), "real * int32");
    Check(a, I(7), "left operand");
}

TEST_F(OperatorsTest, AnUnwindingStepReleasesTheHalfBuiltResult) {
    // Makes the capture throw when an error is reported, so the exception leaves ValueAdd after it
    // has already copied the left operand.
    errors.throwOnError = true;
    RValue s = Str("x");
    EXPECT_THROW(ValueAdd(s, Num(1)), std::runtime_error);
    EXPECT_EQ(s.pString->refcount, 1); // the copy made for the result was released
    errors.throwOnError = false;
    errors.messages.clear();
    FreeValue(&s);
}

TEST_F(OperatorsTest, Comparisons) {
    // The epsilon is global, so a changed value would alter the result of later comparisons.
    double savedEpsilon = g_CompareEpsilon;
    // In doubles 0.1 + 0.2 is slightly more than 0.3, so this holds only because of the epsilon.
    EXPECT_TRUE(ValueEquals(ValueAdd(Num(0.1), Num(0.2)), Num(0.3)));
    EXPECT_TRUE(ValueEquals(Num(1), Num(1.000001)));
    EXPECT_TRUE(ValueEqualsInt(Num(1.000001), 1));
    EXPECT_TRUE(ValueEqualsInt64(I64(1ll << 40), 1ll << 40));
    EXPECT_TRUE(ValueNotEqualsInt(Num(2), 1));
    g_CompareEpsilon = 0.00000000001;
    EXPECT_FALSE(ValueEquals(Num(1), Num(1.000001)));
    g_CompareEpsilon = 0.25;
    // The difference is exactly 0.25 in binary, so this tests the boundary itself and not a
    // rounding accident.
    EXPECT_TRUE(ValueEquals(Num(1), Num(1.25))); // a difference equal to the epsilon is equal
    g_CompareEpsilon = savedEpsilon;

    EXPECT_TRUE(ValueLess(I32(1), Num(2)));
    EXPECT_TRUE(ValueLessInt(Num(0.5), 1));
    EXPECT_TRUE(ValueLessReal(I32(1), 1.5));
    EXPECT_TRUE(ValueLessEqual(Num(2), I64(2)));
    EXPECT_TRUE(ValueLessEqualInt(Num(2), 2));
    EXPECT_TRUE(ValueGreater(Num(3), Num(2)));
    EXPECT_TRUE(ValueGreaterInt(Num(3), 2));
    EXPECT_TRUE(ValueGreaterReal(Num(3), 2.5));
    EXPECT_TRUE(ValueGreaterEqual(Num(3), Num(3)));
    EXPECT_TRUE(ValueGreaterEqualInt(Num(3), 4) == false);

    // A pair that cannot be ordered: only != holds.
    RValue u = Kind(KIND_UNDEFINED), one = Num(1);
    // The marker -2 is negative, so an ordering operator that only tested for a result below zero
    // would wrongly call this pair less.
    ASSERT_EQ(CompareValues(&u, &one, g_CompareEpsilon, true), -2);
    EXPECT_FALSE(ValueEquals(u, one));
    EXPECT_TRUE(ValueNotEquals(u, one));
    EXPECT_FALSE(ValueLess(u, one));
    EXPECT_FALSE(ValueLessEqual(u, one));
    EXPECT_FALSE(ValueGreater(u, one));
    EXPECT_FALSE(ValueGreaterEqual(u, one));
    errors.messages.clear();
}

TEST(ValueTextBufferTest, GrowsAndPrintsValues) {
    ValueTextBuffer b = {nullptr, 0, 0};
    ValueTextBuffer_Reserve(&b, 3);
    // Asking for 3 characters must leave room for the terminating zero as well.
    EXPECT_GE(b.capacity, 4);
    RValue n = Num(1.5);
    for (int i = 0; i < 100; ++i)
        ValueTextBuffer_AppendValue(&b, &n);
    // 100 copies of the four characters "1.50" make 400; the terminating zero is not part of the
    // length.
    EXPECT_EQ(b.length, 400);
    EXPECT_EQ(std::string(b.data, 4), "1.50");
    EXPECT_EQ(b.data[b.length], 0);
    ValueTextBuffer_Free(&b);
    EXPECT_EQ(b.data, nullptr);
}

} // namespace values_operators_test
