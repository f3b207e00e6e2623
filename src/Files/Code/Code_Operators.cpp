/*
 * Arithmetic and comparison on script values, where the left operand's kind picks the rule and the
 * right operand's kind refines it. The compound forms hold the rules: they switch on the left
 * kind, compute, and store the answer in L under the kind the result needs. The two-operand forms
 * run one of those steps on a copy through Binary, so L itself stays as it was. Failures go to
 * RaiseScriptError; where that call returns, the compound form hands back L. Comparisons turn one
 * three-way answer from CompareValues into a bool and share the global epsilon.
 */
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Compare.h"
#include "Platform/MemoryManager.h"
#include <cmath>
#include <cstring>

namespace {

// Wraps a plain number as an operand. Every int fits a double exactly, so the int overloads lose
// no value here, but the operand's kind is KIND_NUMBER, which decides the result's kind later on.
RValue Number(double d) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = KIND_NUMBER;
    v.val = d;
    return v;
}

void Release(RValue& v) {
    if (IsCountedValue(v)) FreeValue(&v);
}

// Writes a number into L (releasing what it held), keeping its flags.
void SetOperandNumber(RValue& l, double d) {
    // The release has to come before the kind is overwritten, because IsCountedValue judges the
    // value as it still stands. Callers work out d from the old content before calling.
    Release(l);
    l.kind = KIND_NUMBER;
    l.val = d;
}
// Nothing is released here, nor in SetInt64: both are called only where L already holds an integer
// kind. For an L that may hold a string, use a setter that releases first.
void SetInt32(RValue& l, int32_t n) {
    l.kind = KIND_INT32;
    l.v64 = 0;
    l.v32 = n;
}
void SetInt64(RValue& l, int64_t n) {
    l.kind = KIND_INT64;
    l.v64 = n;
}

double AsReal(const RValue& r) {
    return r.Kind() == KIND_NUMBER ? r.val : ValueToReal(&r);
}

// Wrapping integer arithmetic (script integers wrap; the C++ operators would be undefined).
int32_t Add32(int32_t a, int32_t b) {
    // Unsigned addition is defined modulo 2^32, so 2147483647 + 1 comes out as -2147483648.
    return (int32_t)((uint32_t)a + (uint32_t)b);
}
int32_t Sub32(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}
int32_t Mul32(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a * (uint32_t)b);
}
int64_t Add64(int64_t a, int64_t b) {
    return (int64_t)((uint64_t)a + (uint64_t)b);
}
int64_t Sub64(int64_t a, int64_t b) {
    return (int64_t)((uint64_t)a - (uint64_t)b);
}
int64_t Mul64(int64_t a, int64_t b) {
    return (int64_t)((uint64_t)a * (uint64_t)b);
}
// The most negative integer divided by -1 wraps to itself; its remainder is 0.
int32_t Div32(int32_t a, int32_t b) {
    // The caller must have ruled out b == 0. The quotient is cut toward zero, so -7 / 2 is -3.
    return (a == INT32_MIN && b == -1) ? a : a / b;
}
int64_t Div64(int64_t a, int64_t b) {
    return (a == INT64_MIN && b == -1) ? a : a / b;
}
int32_t Rem32(int32_t a, int32_t b) {
    // Any integer leaves remainder 0 for -1, so the shortcut changes no answer and keeps INT32_MIN
    // % -1, which is undefined in C++, from being evaluated. The sign follows the dividend: -7 % 3
    // is -1. A zero divisor must be caught by the caller.
    return b == -1 ? 0 : a % b;
}
int64_t Rem64(int64_t a, int64_t b) {
    return b == -1 ? 0 : a % b;
}

// The floating remainder with the zero test: NaN (and the message) for a divisor of 0 or NaN.
double RealRemainder(double a, double d) {
    // NumberRemainder expects a divisor that is neither 0 nor NaN, so both are stopped here. This
    // differs from real division, which makes no such test.
    if (d == 0.0 || std::isnan(d)) {
        RaiseScriptError("unable to mod by 0");
        return NAN;
    }
    return NumberRemainder(a, d);
}

bool IsIntKind(uint32_t k) {
    return k == KIND_INT32 || k == KIND_INT64;
}
// Valid only for the two integer kinds: anything that is not int32 is read as v64. Callers check
// with IsIntKind first.
int64_t Widen(const RValue& r) {
    return r.Kind() == KIND_INT32 ? (int64_t)r.v32 : r.v64;
}

// A two-operand form: copy of L, then the compound step; a step that unwinds releases the copy.
template <typename F> RValue Binary(const RValue& l, F step) {
    RValue result;
    CopyValue(&result, &l);
    try {
        step(result);
    } catch (...) {
        Release(result);
        throw;
    }
    return result;
}

// The ordering flag is false for == and != and true for the four relational tests. The answer is
// negative, zero or positive, with -2 set apart for a pair that has no order.
int Compare(const RValue& l, const RValue& r, bool ordering) {
    return CompareValues(&l, &r, g_CompareEpsilon, ordering);
}
// Since -2 is itself negative, it must be excluded by name, or a pair without an order would count
// as less.
bool Less(int c) {
    return c != -2 && c < 0;
}
bool LessEqual(int c) {
    return c != -2 && c <= 0;
}
bool Greater(int c) {
    return c != -2 && c > 0;
}
bool GreaterEqual(int c) {
    return c != -2 && c >= 0;
}

} // namespace

// ---- messages ----

void ValueTextBuffer_Reserve(ValueTextBuffer* b, int32_t n) {
    // n counts characters without the terminator, hence the + 1 in each test. With capacity 15 and
    // length 10, a request for 3 needs 4 of the 5 free bytes and returns at once.
    if (b->data && b->capacity - b->length >= n + 1) return;
    // Sizes are computed in 64 bits so that the growth by half cannot overflow an int32.
    int64_t cap = b->data ? (int64_t)b->capacity * 3 / 2 : n;
    if (cap < (int64_t)b->length + n + 1) cap = ((int64_t)b->length + n) * 3 / 2;
    // Rounding down can leave the size short for tiny texts: an empty buffer asked for 1 character
    // gets 1, then 1 * 3 / 2 = 1, and only this line raises it to the 2 bytes needed.
    if (cap < (int64_t)b->length + n + 1) cap = (int64_t)b->length + n + 1;
    char* grown = static_cast<char*>(MemAlloc((uint64_t)cap, __FILE__, __LINE__, false));
    // On failure the old text and capacity stay in place and no status is returned, so the caller
    // has to check the room itself.
    if (!grown) return;
    if (b->data) memcpy(grown, b->data, (size_t)b->length);
    grown[b->length] = 0;
    MemFree(b->data);
    b->data = grown;
    b->capacity = (int32_t)cap;
}

void ValueTextBuffer_AppendValue(ValueTextBuffer* b, const RValue* value) {
    int32_t cap = 256;
    char* scratch = static_cast<char*>(MemAlloc((uint64_t)cap, __FILE__, __LINE__, true));
    if (!scratch) return;
    char* pos = scratch;
    // The cursor, buffer and capacity are passed by address, so the call can replace the buffer.
    // Use scratch and pos only as they stand afterwards.
    ValueToText(&pos, &scratch, &cap, value);
    if (TextBuffer_Refused(cap)) { // too long for a string: reported, and nothing of it is added
        MemFree(scratch);
        return;
    }
    int32_t n = (int32_t)(pos - scratch);
    ValueTextBuffer_Reserve(b, n);
    // Repeats the room test because Reserve reports nothing: if the memory was refused, the value
    // is left out and the text already gathered stays terminated.
    if (b->data && b->capacity - b->length >= n + 1) {
        memcpy(b->data + b->length, scratch, (size_t)n);
        b->length += n;
        b->data[b->length] = 0;
    }
    MemFree(scratch);
}

void ValueTextBuffer_Free(ValueTextBuffer* b) {
    MemFree(b->data);
    // Clearing all three fields returns the buffer to its empty starting state, so it can be
    // filled again.
    b->data = nullptr;
    b->capacity = 0;
    b->length = 0;
}

void ReportInvalidOperandTypes(const char* op, const RValue& l, const RValue& r) {
    ValueTextBuffer lt = {nullptr, 0, 0}, rt = {nullptr, 0, 0};
    ValueTextBuffer_AppendValue(&lt, &l);
    ValueTextBuffer_AppendValue(&rt, &r);
    // An operand whose text could not be built has null data; the empty text keeps a null pointer
    // away from %s.
    RaiseScriptError("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op, lt.data ? lt.data : "",
                     (int)l.Kind(), rt.data ? rt.data : "", (int)r.Kind());
    ValueTextBuffer_Free(&lt);
    ValueTextBuffer_Free(&rt);
}

void StringRepeatInto(RValue& l, const RValue& r) {
    const char* text = (r.Kind() == KIND_STRING && r.pString && r.pString->text) ? r.pString->text : "";
    // Sized once, before anything is copied: a result longer than a string can hold is refused with the
    // memory manager's exhaustion report (L is then the empty string).
    char* out = RepeatText(text, ValueToInt32(&l));
    // L supplied the repeat count, so it may be released only now that the repeated text exists.
    Release(l);
    // L is made to hold nothing before SetStringValue runs, so the released content is not met a
    // second time.
    l.kind = KIND_UNDEFINED;
    l.v64 = 0;
    SetStringValue(&l, out ? out : "");
    MemFree(out);
}

// ---- compound forms ----

RValue& ValueAddAssign(RValue& l, const RValue& r) {
    switch (l.Kind()) {
    case KIND_NUMBER:
    // A bool keeps its number in val, so it shares the real arithmetic, and its kind stays bool
    // after the addition.
    case KIND_BOOL:
        l.val += AsReal(r);
        break;
    case KIND_STRING:
        // Strings join only with strings; the right side is not converted, so "ab" += 1 raises the
        // message and leaves L alone.
        if (r.Kind() == KIND_STRING) {
            // The joined text is built apart before L changes, which lets s += s read both sides
            // intact.
            char* joined = ConcatText(ValueStringText(&l), ValueStringText(&r));
            SetStringValue(&l, joined ? joined : "");
            MemFree(joined);
        } else {
            RaiseScriptError("unable to add a number to string");
        }
        break;
    // The right kind sets the result: int32 2 plus the number 0.5 becomes the number 2.5, and an
    // int64 on the right widens the sum. So 2147483647 plus int32 1 wraps, while plus int64 1
    // gives 2147483648.
    case KIND_INT32:
        if (r.Kind() == KIND_NUMBER)
            SetOperandNumber(l, (double)l.v32 + r.val);
        else if (r.Kind() == KIND_INT64)
            SetInt64(l, Add64(l.v32, r.v64));
        else
            SetInt32(l, Add32(l.v32, ValueToInt32(&r)));
        break;
    case KIND_INT64:
        // A real on the right turns the int64 into a double, which rounds integers beyond 2^53.
        if (r.Kind() == KIND_NUMBER)
            SetOperandNumber(l, (double)l.v64 + r.val);
        else
            SetInt64(l, Add64(l.v64, ValueToInt64(&r)));
        break;
    default:
        ReportInvalidOperandTypes("+=", l, r);
        break;
    }
    return l;
}

RValue& ValueAddAssignReal(RValue& l, double x) {
    switch (l.Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        l.val += x;
        break;
    case KIND_STRING:
        RaiseScriptError("unable to add a number to string");
        break;
    // A real operand always makes an integer L a number, even for a whole x: int32 2 plus 1.0 is
    // the number 3.0.
    case KIND_INT32:
        SetOperandNumber(l, (double)l.v32 + x);
        break;
    case KIND_INT64:
        SetOperandNumber(l, (double)l.v64 + x);
        break;
    default:
        ReportInvalidOperandTypes("+=", l, Number(x));
        break;
    }
    return l;
}

RValue& ValueAddAssignInt(RValue& l, int n) {
    switch (l.Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        l.val += n;
        break;
    case KIND_STRING:
        RaiseScriptError("unable to add a number to string");
        break;
    // Unlike the real form, a plain int keeps an integer L in its own kind and wraps at that
    // width.
    case KIND_INT32:
        SetInt32(l, Add32(l.v32, n));
        break;
    case KIND_INT64:
        SetInt64(l, Add64(l.v64, n));
        break;
    default:
        ReportInvalidOperandTypes("+=", l, Number(n));
        break;
    }
    return l;
}

RValue& ValueSubAssign(RValue& l, const RValue& r) {
    switch (l.Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        l.val -= AsReal(r);
        break;
    // Subtraction reads a string as a number, where addition refuses to. Both conversions finish
    // before SetOperandNumber releases the string, so r may even be L itself.
    case KIND_STRING: {
        double a = ValueToReal(&l);
        SetOperandNumber(l, a - ValueToReal(&r));
        break;
    }
    case KIND_INT32:
        if (r.Kind() == KIND_NUMBER)
            SetOperandNumber(l, (double)l.v32 - r.val);
        else if (r.Kind() == KIND_INT64)
            SetInt64(l, Sub64(l.v32, r.v64));
        else
            SetInt32(l, Sub32(l.v32, ValueToInt32(&r)));
        break;
    case KIND_INT64:
        if (r.Kind() == KIND_NUMBER)
            SetOperandNumber(l, (double)l.v64 - r.val);
        else
            SetInt64(l, Sub64(l.v64, ValueToInt64(&r)));
        break;
    default:
        ReportInvalidOperandTypes("-=", l, r);
        break;
    }
    return l;
}

RValue& ValueMulAssign(RValue& l, const RValue& r) {
    uint32_t lk = l.kind; // the whole kind word decides repetition
    // Repetition needs the count on the left: 3 * "ab" gives "ababab", whereas a string on the
    // left falls through to the invalid type message.
    if ((lk == KIND_NUMBER || lk == KIND_INT32 || lk == KIND_INT64 || lk == KIND_BOOL) &&
        r.Kind() == KIND_STRING) {
        StringRepeatInto(l, r);
        return l;
    }
    switch (l.Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        l.val *= AsReal(r);
        break;
    // Only an integer on the right keeps the product an integer. Any other kind gives a number,
    // unlike addition, which takes such a right side as an int32.
    case KIND_INT32:
        if (r.Kind() == KIND_INT32)
            SetInt32(l, Mul32(l.v32, r.v32));
        else if (r.Kind() == KIND_INT64)
            SetInt64(l, Mul64(l.v32, r.v64));
        else
            SetOperandNumber(l, (double)l.v32 * ValueToReal(&r));
        break;
    case KIND_INT64:
        if (IsIntKind(r.Kind()))
            SetInt64(l, Mul64(l.v64, Widen(r)));
        else
            SetOperandNumber(l, (double)l.v64 * ValueToReal(&r));
        break;
    default:
        ReportInvalidOperandTypes("*=", l, r);
        break;
    }
    return l;
}

RValue& ValueDivAssign(RValue& l, const RValue& r) {
    switch (l.Kind()) {
    case KIND_NUMBER:
    // Real division has no zero test: 1.0 / 0 follows floating-point rules and gives infinity
    // without a message.
    case KIND_BOOL:
        if (r.Kind() == KIND_PTR)
            ReportInvalidOperandTypes("/=", l, r);
        else
            l.val /= AsReal(r);
        break;
    case KIND_STRING: {
        double a = ValueToReal(&l);
        SetOperandNumber(l, a / ValueToReal(&r));
        break;
    }
    case KIND_INT32:
        // Two integers divide as integers, so 7 / 2 is 3, while 7 divided by the number 2.0 is
        // 3.5. The zero test must precede Div32, and a zero divisor leaves L unchanged.
        if (r.Kind() == KIND_INT32) {
            if (r.v32 == 0)
                RaiseScriptError("divide by zero");
            else
                SetInt32(l, Div32(l.v32, r.v32));
        } else if (r.Kind() == KIND_INT64) {
            if (r.v64 == 0)
                RaiseScriptError("divide by zero");
            else
                SetInt64(l, Div64(l.v32, r.v64));
        } else {
            SetOperandNumber(l, (double)l.v32 / ValueToReal(&r));
        }
        break;
    case KIND_INT64:
        if (r.Kind() == KIND_PTR) {
            ReportInvalidOperandTypes("/=", l, r);
        } else if (IsIntKind(r.Kind())) {
            if (Widen(r) == 0)
                RaiseScriptError("divide by zero");
            else
                SetInt64(l, Div64(l.v64, Widen(r)));
        } else {
            SetOperandNumber(l, (double)l.v64 / ValueToReal(&r));
        }
        break;
    default:
        ReportInvalidOperandTypes("/=", l, r);
        break;
    }
    return l;
}

RValue& ValueModAssign(RValue& l, const RValue& r) {
    switch (l.Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        if (r.Kind() == KIND_PTR)
            ReportInvalidOperandTypes("%=", l, r);
        else
            l.val = RealRemainder(l.val, AsReal(r));
        break;
    case KIND_STRING: {
        // The dividend is read out first, because storing the result releases the string.
        double a = ValueToReal(&l);
        SetOperandNumber(l, RealRemainder(a, AsReal(r)));
        break;
    }
    case KIND_INT32:
        if (r.Kind() == KIND_PTR) {
            ReportInvalidOperandTypes("%=", l, r);
        } else if (r.Kind() == KIND_INT32) {
            // An integer zero is caught here since Rem32 does not test for it. L keeps its value
            // in that case, while the real path stores the NaN from RealRemainder.
            if (r.v32 == 0)
                RaiseScriptError("unable to mod by 0");
            else
                SetInt32(l, Rem32(l.v32, r.v32));
        } else if (r.Kind() == KIND_INT64) {
            // An int64 divisor makes the remainder an int64 even though L began as int32.
            if (r.v64 == 0)
                RaiseScriptError("unable to mod by 0");
            else
                SetInt64(l, Rem64(l.v32, r.v64));
        } else {
            SetOperandNumber(l, RealRemainder((double)l.v32, AsReal(r)));
        }
        break;
    case KIND_INT64:
        if (r.Kind() == KIND_PTR) {
            ReportInvalidOperandTypes("%=", l, r);
        } else if (IsIntKind(r.Kind())) {
            if (Widen(r) == 0)
                RaiseScriptError("unable to mod by 0");
            else
                SetInt64(l, Rem64(l.v64, Widen(r)));
        } else {
            SetOperandNumber(l, RealRemainder((double)l.v64, AsReal(r)));
        }
        break;
    default:
        ReportInvalidOperandTypes("%=", l, r);
        break;
    }
    return l;
}

RValue& ValueIncrement(RValue& l) {
    switch (l.Kind()) {
    case KIND_NUMBER:
        l.val += 1.0;
        break;
    // Here a bool becomes a number, whereas += and -- leave its kind as it is.
    case KIND_BOOL:
        SetOperandNumber(l, l.val + 1.0);
        break;
    case KIND_STRING:
        SetOperandNumber(l, ValueToReal(&l) + 1.0);
        break;
    case KIND_INT32:
        SetInt32(l, Add32(l.v32, 1));
        break;
    case KIND_INT64:
        SetInt64(l, Add64(l.v64, 1));
        break;
    default:
        // There is no right operand, so L fills both places in the message.
        ReportInvalidOperandTypes("++", l, l);
        break;
    }
    return l;
}

RValue& ValueDecrement(RValue& l) {
    switch (l.Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        l.val -= 1.0;
        break;
    case KIND_STRING:
        SetOperandNumber(l, ValueToReal(&l) - 1.0);
        break;
    case KIND_INT32:
        SetInt32(l, Sub32(l.v32, 1));
        break;
    case KIND_INT64:
        SetInt64(l, Sub64(l.v64, 1));
        break;
    default:
        ReportInvalidOperandTypes("--", l, l);
        break;
    }
    return l;
}

// ---- two-operand forms ----

RValue ValueAdd(const RValue& l, const RValue& r) {
    // The step refers to r by reference, which is sound because Binary runs it before returning.
    return Binary(l, [&](RValue& x) { ValueAddAssign(x, r); });
}
RValue ValueSub(const RValue& l, const RValue& r) {
    return Binary(l, [&](RValue& x) { ValueSubAssign(x, r); });
}
RValue ValueMul(const RValue& l, const RValue& r) {
    return Binary(l, [&](RValue& x) { ValueMulAssign(x, r); });
}
RValue ValueDiv(const RValue& l, const RValue& r) {
    return Binary(l, [&](RValue& x) { ValueDivAssign(x, r); });
}
RValue ValueMod(const RValue& l, const RValue& r) {
    return Binary(l, [&](RValue& x) { ValueModAssign(x, r); });
}
RValue ValueAddInt(const RValue& l, int n) {
    return Binary(l, [&](RValue& x) { ValueAddAssignInt(x, n); });
}
// The int travels as a number, so int32 5 minus 2 yields the number 3.0, while ValueAddInt on the
// same value stays int32.
RValue ValueSubInt(const RValue& l, int n) {
    return Binary(l, [&](RValue& x) { ValueSubAssign(x, Number(n)); });
}
RValue ValueMulInt(const RValue& l, int n) {
    return Binary(l, [&](RValue& x) { ValueMulAssign(x, Number(n)); });
}
RValue ValueAddReal(const RValue& l, float f) {
    return Binary(l, [&](RValue& x) { ValueAddAssignReal(x, (double)f); });
}
RValue ValueSubReal(const RValue& l, float f) {
    return Binary(l, [&](RValue& x) { ValueSubAssign(x, Number((double)f)); });
}
RValue ValueAddRealCopy(const RValue& l, double d) {
    return Binary(l, [&](RValue& x) { ValueAddAssignReal(x, d); });
}
RValue ValueMulReal(const RValue& l, double d) {
    return Binary(l, [&](RValue& x) { ValueMulAssign(x, Number(d)); });
}
// d arrives as a number, so an integer L also takes the real path: a zero d gives infinity or NaN,
// not the divide by zero message.
RValue ValueDivReal(const RValue& l, double d) {
    return Binary(l, [&](RValue& x) { ValueDivAssign(x, Number(d)); });
}
// The left side is a number here, so a string on the right is converted: 1 + "5" gives 6, though a
// string on the left would refuse a number.
RValue IntAddValue(int n, const RValue& r) {
    return Binary(Number(n), [&](RValue& x) { ValueAddAssign(x, r); });
}
RValue IntSubValue(int n, const RValue& r) {
    return Binary(Number(n), [&](RValue& x) { ValueSubAssign(x, r); });
}
// With a string in r this repeats the text n times, through the same rule as ValueMulAssign.
RValue IntMulValue(int n, const RValue& r) {
    return Binary(Number(n), [&](RValue& x) { ValueMulAssign(x, r); });
}
RValue RealMulValue(double d, const RValue& r) {
    return Binary(Number(d), [&](RValue& x) { ValueMulAssign(x, r); });
}

// ---- comparisons ----

bool ValueEquals(const RValue& l, const RValue& r) {
    return Compare(l, r, false) == 0;
}
// A pair that cannot be compared answers -2, which is not 0, so it counts as unequal.
bool ValueNotEquals(const RValue& l, const RValue& r) {
    return Compare(l, r, false) != 0;
}
bool ValueEqualsInt(const RValue& l, int n) {
    return Compare(l, Number(n), false) == 0;
}
bool ValueNotEqualsInt(const RValue& l, int n) {
    return Compare(l, Number(n), false) != 0;
}
bool ValueEqualsInt64(const RValue& l, int64_t n) {
    // Built as an int64 instead of through Number, since a double would round large values:
    // 9007199254740993 would become 9007199254740992.
    RValue r;
    r.flags = 0;
    r.kind = KIND_INT64;
    r.v64 = n;
    return Compare(l, r, false) == 0;
}
bool ValueLess(const RValue& l, const RValue& r) {
    return Less(Compare(l, r, true));
}
bool ValueLessInt(const RValue& l, int n) {
    return Less(Compare(l, Number(n), true));
}
bool ValueLessReal(const RValue& l, double x) {
    return Less(Compare(l, Number(x), true));
}
bool ValueLessEqual(const RValue& l, const RValue& r) {
    return LessEqual(Compare(l, r, true));
}
bool ValueLessEqualInt(const RValue& l, int n) {
    return LessEqual(Compare(l, Number(n), true));
}
bool ValueGreater(const RValue& l, const RValue& r) {
    return Greater(Compare(l, r, true));
}
bool ValueGreaterInt(const RValue& l, int n) {
    return Greater(Compare(l, Number(n), true));
}
bool ValueGreaterReal(const RValue& l, double x) {
    return Greater(Compare(l, Number(x), true));
}
// Not the negation of ValueLess: for a pair without an order both are false, so one cannot be
// swapped for the other with a !.
bool ValueGreaterEqual(const RValue& l, const RValue& r) {
    return GreaterEqual(Compare(l, r, true));
}
bool ValueGreaterEqualInt(const RValue& l, int n) {
    return GreaterEqual(Compare(l, Number(n), true));
}
