#include "Files/Function/Function_Compare.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include <cmath>
#include <cstdint>

double g_CompareEpsilon = 0.00001;

namespace {

// What to do for a pair of kinds (both below 16).
enum Rule : uint8_t {
    R_OTHER,        // -1 when a is a number, else 1
    R_UNDEF_UNDEF,  // 0
    R_REAL_REAL,    // number or bool with number or bool
    R_REAL_INT64,   // number / int64, either order, in double
    R_REAL_INT32,   // number / int32 or ref, either order, in float
    R_INTEGER,      // exact integer pairs
    R_STR_REAL,     // string / number, either order
    R_STR_INT32,    // string / int32 or ref, either order
    R_STR_INT64,    // string / int64, either order
    R_STR_BOOL,     // string / bool, either order
    R_STR_STR,      // byte order
    R_IDENTITY,     // ptr / ptr, struct / struct
    R_ARRAY_ARRAY,  // same record
    R_ARRAY_UNDEF,  // undefined against an array, either order
    R_ARRAY_OTHER,  // array against a number kind or struct: "Illegal array use"
    R_UNDEF_NUMBER, // undefined against a number kind or struct: unordered
};

constexpr bool IsNumberLike(uint32_t k) {
    return k == KIND_NUMBER || k == KIND_BOOL || k == KIND_INT32 || k == KIND_INT64 || k == KIND_REF;
}
constexpr bool IsInt32Like(uint32_t k) {
    return k == KIND_INT32 || k == KIND_REF;
}

constexpr Rule RuleFor(uint32_t a, uint32_t b) {
    bool aReal = a == KIND_NUMBER || a == KIND_BOOL, bReal = b == KIND_NUMBER || b == KIND_BOOL;
    if (a == KIND_UNDEFINED && b == KIND_UNDEFINED) return R_UNDEF_UNDEF;
    if (aReal && bReal) return R_REAL_REAL;
    if ((a == KIND_NUMBER && b == KIND_INT64) || (a == KIND_INT64 && b == KIND_NUMBER)) return R_REAL_INT64;
    if ((a == KIND_NUMBER && IsInt32Like(b)) || (IsInt32Like(a) && b == KIND_NUMBER)) return R_REAL_INT32;
    if (IsNumberLike(a) && IsNumberLike(b) && a != KIND_NUMBER && b != KIND_NUMBER) {
        // int32 against ref is no integer pair; everything else among int32, int64, ref, bool is.
        if ((a == KIND_INT32 && b == KIND_REF) || (a == KIND_REF && b == KIND_INT32)) return R_OTHER;
        return R_INTEGER;
    }
    if (a == KIND_STRING || b == KIND_STRING) {
        uint32_t o = a == KIND_STRING ? b : a;
        if (a == KIND_STRING && b == KIND_STRING) return R_STR_STR;
        if (o == KIND_NUMBER) return R_STR_REAL;
        if (IsInt32Like(o)) return R_STR_INT32;
        if (o == KIND_INT64) return R_STR_INT64;
        if (o == KIND_BOOL) return R_STR_BOOL;
        return R_OTHER;
    }
    if ((a == KIND_PTR && b == KIND_PTR) || (a == KIND_STRUCT && b == KIND_STRUCT)) return R_IDENTITY;
    if (a == KIND_ARRAY && b == KIND_ARRAY) return R_ARRAY_ARRAY;
    if ((a == KIND_ARRAY && b == KIND_UNDEFINED) || (a == KIND_UNDEFINED && b == KIND_ARRAY))
        return R_ARRAY_UNDEF;
    if ((a == KIND_ARRAY && (IsNumberLike(b) || b == KIND_STRUCT)) ||
        (b == KIND_ARRAY && (IsNumberLike(a) || a == KIND_STRUCT)))
        return R_ARRAY_OTHER;
    if ((a == KIND_UNDEFINED && (IsNumberLike(b) || b == KIND_STRUCT)) ||
        (b == KIND_UNDEFINED && (IsNumberLike(a) || a == KIND_STRUCT)))
        return R_UNDEF_NUMBER;
    return R_OTHER;
}

struct RuleTable {
    Rule rules[256];
    constexpr RuleTable() : rules() {
        for (uint32_t a = 0; a < 16; ++a)
            for (uint32_t b = 0; b < 16; ++b)
                rules[a * 16 + b] = RuleFor(a, b);
    }
};
constexpr RuleTable kRules;

// Kinds an unset value refuses to be compared with (besides another unset value).
constexpr bool UnsetComparable(uint32_t k) {
    return IsNumberLike(k) || k == KIND_STRUCT || k == KIND_ARRAY;
}

// Truncation toward zero as the processor does it: out-of-range and NaN give the lowest value.
int32_t TruncI32(double x) {
    return (x > -2147483649.0 && x < 2147483648.0) ? (int32_t)x : INT32_MIN;
}
int64_t TruncI64(double x) {
    return (x >= -9223372036854775808.0 && x < 9223372036854775808.0) ? (int64_t)x : INT64_MIN;
}

template <typename T> int Sign3(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int Tolerance(double d, double epsilon) {
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1; // NaN falls through to 1
}

const char* TextOf(const RValue* v) {
    return (v->pString && v->pString->text) ? v->pString->text : nullptr;
}

bool StringToDouble(const RValue* v, bool report, double* out) {
    const char* t = TextOf(v);
    if (ParseNumberText(t ? t : "", out)) return true;
    if (report) RaiseScriptError("unable to convert string \"%s\" to float", t ? t : "");
    return false;
}
bool StringToInt64(const RValue* v, bool report, int64_t* out) {
    const char* t = TextOf(v);
    if (ParseInt64Text(t ? t : "", out)) return true;
    if (report) RaiseScriptError("unable to convert string \"%s\" to int64", t ? t : "");
    return false;
}
bool StringToBool(const RValue* v, bool report, bool* out) {
    const char* t = TextOf(v);
    if (ParseBoolText(t ? t : "", out)) return true;
    if (report) RaiseScriptError("unable to convert string \"%s\" to bool", t ? t : "");
    return false;
}

// The 64-bit integer a value of an integer pair stands for.
int64_t IntegerOf(const RValue* v, uint32_t kind) {
    switch (kind) {
    case KIND_INT32:
        return v->v32;
    case KIND_REF:
        return (int32_t)(uint32_t)v->v64; // low 32 bits, signed
    case KIND_INT64:
        return v->v64;
    default: // bool
        return TruncI32(v->val);
    }
}

int CompareIntegers(const RValue* a, uint32_t ka, const RValue* b, uint32_t kb) {
    // Both 64-bit: int64 / int64 and ref / ref compare the whole payloads.
    if ((ka == KIND_INT64 && kb == KIND_INT64) || (ka == KIND_REF && kb == KIND_REF))
        return Sign3(a->v64, b->v64);
    // A bool against an int64 truncates to 64 bits.
    if (ka == KIND_BOOL && kb == KIND_INT64) return Sign3(TruncI64(a->val), b->v64);
    if (ka == KIND_INT64 && kb == KIND_BOOL) return Sign3(a->v64, TruncI64(b->val));
    return Sign3(IntegerOf(a, ka), IntegerOf(b, kb));
}

int CompareStrings(const RValue* a, const RValue* b) {
    return CompareTexts(TextOf(a), TextOf(b));
}

} // namespace

int CompareValues(const RValue* a, const RValue* b, double epsilon, bool reportErrors) {
    uint32_t ka = a->Kind(), kb = b->Kind();
    if (ka >= 16 || kb >= 16) {
        if ((ka == KIND_UNSET && (kb == KIND_UNSET || UnsetComparable(kb))) ||
            (kb == KIND_UNSET && UnsetComparable(ka))) {
            RaiseScriptError("Cannot compare unset variables");
            return 0;
        }
        return ka == KIND_NUMBER ? -1 : 1;
    }
    switch (kRules.rules[ka * 16 + kb]) {
    case R_UNDEF_UNDEF:
        return 0;
    case R_REAL_REAL:
        return CompareReals(a->val, b->val, epsilon);
    case R_REAL_INT64: {
        double x = ka == KIND_INT64 ? (double)a->v64 : a->val;
        double y = kb == KIND_INT64 ? (double)b->v64 : b->val;
        return Tolerance(x - y, epsilon);
    }
    case R_REAL_INT32: {
        float x = ka == KIND_NUMBER ? (float)a->val : (float)(int32_t)(uint32_t)a->v64;
        float y = kb == KIND_NUMBER ? (float)b->val : (float)(int32_t)(uint32_t)b->v64;
        float d = x - y;
        return Tolerance((double)d, epsilon);
    }
    case R_INTEGER:
        return CompareIntegers(a, ka, b, kb);
    case R_STR_REAL: {
        double x = 0, y = 0;
        if (ka == KIND_STRING ? !StringToDouble(a, reportErrors, &x) : !StringToDouble(b, reportErrors, &y))
            return 1;
        if (ka != KIND_STRING) x = a->val;
        if (kb != KIND_STRING) y = b->val;
        double d = x - y;
        if (std::isnan(d) && std::isinf(x) && std::isinf(y)) d = 0.0;
        return Tolerance(d, epsilon);
    }
    case R_STR_INT32:
    case R_STR_INT64: {
        int64_t x = 0, y = 0;
        if (ka == KIND_STRING ? !StringToInt64(a, reportErrors, &x) : !StringToInt64(b, reportErrors, &y))
            return 1;
        if (ka != KIND_STRING) x = ka == KIND_INT64 ? a->v64 : (int64_t)(uint32_t)a->v64;
        if (kb != KIND_STRING) y = kb == KIND_INT64 ? b->v64 : (int64_t)(uint32_t)b->v64;
        if (kRules.rules[ka * 16 + kb] == R_STR_INT32)
            return Sign3((int32_t)(uint32_t)x, (int32_t)(uint32_t)y);
        return Sign3(x, y);
    }
    case R_STR_BOOL: {
        bool s = false;
        if (!StringToBool(ka == KIND_STRING ? a : b, reportErrors, &s)) return 1;
        int32_t x = ka == KIND_STRING ? (int32_t)s : TruncI32(a->val);
        int32_t y = kb == KIND_STRING ? (int32_t)s : TruncI32(b->val);
        return Sign3(x, y);
    }
    case R_STR_STR:
        return CompareStrings(a, b);
    case R_IDENTITY:
        if (a->ptr == b->ptr) return 0;
        return (uintptr_t)a->ptr < (uintptr_t)b->ptr ? 1 : -1;
    case R_ARRAY_ARRAY:
        return (a->pArray && a->pArray == b->pArray) ? 0 : 1;
    case R_ARRAY_UNDEF:
        return (ka == KIND_ARRAY ? a->pArray : b->pArray) ? 1 : 0;
    case R_ARRAY_OTHER:
        if (reportErrors) RaiseScriptError("Illegal array use");
        return 1;
    case R_UNDEF_NUMBER:
        return -2;
    case R_OTHER:
    default:
        return ka == KIND_NUMBER ? -1 : 1;
    }
}
