// Operators of compiled game code on script values: compound assignments that change the left
// value in place, two-operand forms that copy the left value first, forms with a plain number on
// one side, and the six comparisons. They decide the result's kind (number, int32, int64, string),
// the string rules and the messages for division and remainder by zero and for meaningless kinds.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

// The floating remainder (fmod) for a divisor that is not 0 or NaN. Integral operands below 2^53 take
// an exact integer remainder, the same value with the sign of zero kept, far cheaper than fmod.
inline double NumberRemainder(double a, double b) {
    constexpr double exact = 9007199254740992.0; // 2^53
    if (__builtin_fabs(a) < exact && __builtin_fabs(b) < exact) {
        int64_t x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
        if (static_cast<double>(x) == a && static_cast<double>(y) == b && y != 0) {
            int64_t r = x % y;
            return r != 0 ? static_cast<double>(r) : __builtin_copysign(0.0, a);
        }
    }
    return __builtin_fmod(a, b);
}

// Compound forms: change L and return it.
RValue& ValueAddAssign(RValue& l, const RValue& r);
RValue& ValueAddAssignReal(RValue& l, double x);
RValue& ValueAddAssignInt(RValue& l, int n);
RValue& ValueSubAssign(RValue& l, const RValue& r);
RValue& ValueMulAssign(RValue& l, const RValue& r);
RValue& ValueDivAssign(RValue& l, const RValue& r);
RValue& ValueModAssign(RValue& l, const RValue& r);
RValue& ValueIncrement(RValue& l);
RValue& ValueDecrement(RValue& l);

// Two-operand forms: a new value (the caller releases it).
RValue ValueAdd(const RValue& l, const RValue& r);
RValue ValueSub(const RValue& l, const RValue& r);
RValue ValueMul(const RValue& l, const RValue& r);
RValue ValueDiv(const RValue& l, const RValue& r);
RValue ValueMod(const RValue& l, const RValue& r);
RValue ValueAddInt(const RValue& l, int n);
RValue ValueSubInt(const RValue& l, int n);
RValue ValueMulInt(const RValue& l, int n);
RValue ValueAddReal(const RValue& l, float x);
RValue ValueSubReal(const RValue& l, float x);
RValue ValueAddRealCopy(const RValue& l, double x);
RValue ValueMulReal(const RValue& l, double x);
RValue ValueDivReal(const RValue& l, double x);
RValue IntAddValue(int n, const RValue& r);
RValue IntSubValue(int n, const RValue& r);
RValue IntMulValue(int n, const RValue& r);
RValue RealMulValue(double x, const RValue& r);

// Comparisons (through CompareValues with the script comparison epsilon).
bool ValueEquals(const RValue& l, const RValue& r);
bool ValueNotEquals(const RValue& l, const RValue& r);
bool ValueEqualsInt(const RValue& l, int n);
bool ValueNotEqualsInt(const RValue& l, int n);
bool ValueEqualsInt64(const RValue& l, int64_t n);
bool ValueLess(const RValue& l, const RValue& r);
bool ValueLessInt(const RValue& l, int n);
bool ValueLessReal(const RValue& l, double x);
bool ValueLessEqual(const RValue& l, const RValue& r);
bool ValueLessEqualInt(const RValue& l, int n);
bool ValueGreater(const RValue& l, const RValue& r);
bool ValueGreaterInt(const RValue& l, int n);
bool ValueGreaterReal(const RValue& l, double x);
bool ValueGreaterEqual(const RValue& l, const RValue& r);
bool ValueGreaterEqualInt(const RValue& l, int n);

// Supporting routines.
void ReportInvalidOperandTypes(const char* op, const RValue& l, const RValue& r);
void StringRepeatInto(RValue& l, const RValue& r);

// A growable text used to print operands into messages.
struct ValueTextBuffer {
    char* data;
    int32_t capacity;
    int32_t length;
};
void ValueTextBuffer_Reserve(ValueTextBuffer* buffer, int32_t n);
void ValueTextBuffer_AppendValue(ValueTextBuffer* buffer, const RValue* value);
void ValueTextBuffer_Free(ValueTextBuffer* buffer);
