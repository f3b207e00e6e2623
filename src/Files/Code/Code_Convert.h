// Conversions of script values to native types and to display text, kind names, the reference
// types behind "ref" values, the text parsers the conversions share and the two value hashes.
// Conversions never fail outright: a bad input raises a script error and gives the fallback.
#pragma once
#include <cstddef>
#include <cstdint>
#include <climits>
#include "Files/Code/Code_Value.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Truncation toward zero as the processor's conversion does it: NaN and values outside the range
// give the type's lowest value ("integer indefinite").
// Where the processor's own conversion is at hand it is taken as it is: no test before it.
[[gnu::always_inline]] inline int64_t TruncToInt64(double x) {
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvttsd_si64(_mm_set_sd(x));
#else
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
    return (int64_t)x;
#endif
}
inline int32_t TruncToInt32(double x) {
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(x));
#else
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return (int32_t)x;
#endif
}
// Modular truncation (the script language's ToInt32): toward zero, then wrapped into 32 bits; NaN and
// infinities give 0. Every conversion of a double to an integer goes through one of these three.
inline int32_t WrapToInt32(double x) {
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0)) {
        if (x != x || x == x * 2) return 0; // NaN, infinities (and 0, which the cast below gives too)
        double m = __builtin_fmod(__builtin_trunc(x), 4294967296.0);
        return (int32_t)(uint32_t)(m < 0 ? m + 4294967296.0 : m);
    }
    return (int32_t)(uint32_t)(uint64_t)(int64_t)x;
}

// The number held by a value of a numeric kind (number, bool, int32, int64, ref), without
// conversion or error; 0 for every other kind.
double NumericValue(const RValue* v);

bool ValueToBool(const RValue* v);
bool ValueToBoolFwd(const RValue* v);
bool ValueToBoolFwd2(const RValue* v);
int32_t ValueToInt32(const RValue* v);
int32_t ValueToInt32Fwd(const RValue* v);
int64_t ValueToInt64(const RValue* v);
int64_t ValueToInt64Fwd(const RValue* v);
double ValueToReal(const RValue* v);
double ValueToRealFast(const RValue* v);
double ValueToRealFast2(const RValue* v);
intptr_t ValueToPtr(const RValue* v);

// Appends the display text of `v` at *pos in the runner text buffer *buffer of *capacity bytes,
// growing it (MemRealloc) as needed; *pos always ends on the terminating zero. A null *buffer
// starts an empty buffer.
void ValueToText(char** pos, char** buffer, int32_t* capacity, const RValue* v);
void TextBuffer_AppendText(char** pos, char** buffer, int32_t* capacity, const char* text);
// True once the buffer has refused a text too long for a string (its capacity is then negative); it
// takes no more, and its caller drops what it holds.
inline bool TextBuffer_Refused(int32_t capacity) {
    return capacity < 0;
}
// The display text of `v` in a new runner block (free with MemFree).
char* ValueToTextAlloc(const RValue* v);

const char* KindName(const RValue* v);

struct RefTypeRow {
    const char* name;
    int32_t code;
};
constexpr int REF_TYPE_COUNT = 31;
extern const RefTypeRow RefTypeTable[REF_TYPE_COUNT];

constexpr int32_t REF_INSTANCE = 0x4000001;
constexpr int32_t REF_OBJECT = 0x1000000;
constexpr int32_t REF_SCRIPT = 0x1000005;

int32_t RefTypeFromName(const char* name);
const char* RefTypeName(int32_t code);
inline int32_t RefValueType(const RValue* v) {
    return (int32_t)((uint64_t)v->v64 >> 32);
}
inline int32_t RefValueIndex(const RValue* v) {
    return (int32_t)(uint32_t)v->v64;
}
inline void InitRefValue(RValue* v, int32_t code, int32_t index) {
    v->kind = KIND_REF;
    v->v64 = (int64_t)(((uint64_t)(uint32_t)code << 32) | (uint32_t)index);
}

bool ParseBoolText(const char* text, bool* out);
bool ParseNumberText(const char* text, double* out);
bool ParseInt32Text(const char* text, int32_t* out);
bool ParseInt64Text(const char* text, int64_t* out);

uint64_t ValueHash(const RValue* v);
uint32_t ValueHashForExtension(const RValue* v);

bool IsInfiniteOrNaN(double d);
bool IsDigitOfBase(int c, int base);
bool IsJSWhiteSpace(uint32_t codePoint);
