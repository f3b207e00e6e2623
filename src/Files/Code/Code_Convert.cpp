/*
 * Converts script values to truth values, integers, reals, pointers, hashes and display text. Each
 * conversion switches on the kind: strings go through the shared text parsers, structs are turned
 * into a number by the object runtime and converted again, and kinds with no sensible result
 * usually raise a script error and give zero or false. Display text grows in a buffer the caller
 * holds as position, start and capacity, and arrays print their elements by calling back into the
 * same entry. Nested printing shares a global set of open containers and a depth count, which each
 * level restores before it returns.
 */
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_CRC.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Covers both a missing string object and a string object without text. The conversions treat
// either as zero or false without an error, unlike text that fails to parse.
const char* StringTextOrNull(const RValue* v) {
    return (v->pString && v->pString->text) ? v->pString->text : nullptr;
}

// The object runtime's number conversion of a struct; 0 on failure.
bool StructToNumber(const RValue* v, RValue* out, bool int64Flag) {
    // Set before the call because the callers free the value whether or not the conversion
    // succeeds.
    InitReal(out, 0.0);
    return F_JS_ToNumber(out, v, int64Flag) == 0;
}

} // namespace

// ---- payloads ----

double NumericValue(const RValue* v) {
    // Reads numeric payloads without parsing or raising: strings, arrays, structs and undefined
    // all give 0.0. Number and bool share the double member, int32 and ref the 32-bit one.
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return v->val;
    case KIND_INT32:
    case KIND_REF:
        return (double)v->v32;
    case KIND_INT64:
        return (double)v->v64;
    default:
        return 0.0;
    }
}

// ---- truth value ----

bool ValueToBool(const RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        // The threshold is one half, not zero: 0.5 and -1 are false, 0.6 is true, and NaN is false
        // because the comparison fails.
        return v->val > 0.5;
    case KIND_STRING: {
        const char* text = StringTextOrNull(v);
        if (!text) return false;
        bool b = false;
        // The parsed value is in b; the return value of the parser just tells whether the text was
        // understood, so "false" gets here and answers false without an error.
        if (ParseBoolText(text, &b)) return b;
        RaiseScriptError("unable to convert string \"%s\" to bool", text);
        return false;
    }
    case KIND_ARRAY:
        RaiseScriptError("bool argument is array");
        return false;
    case KIND_PTR:
    case KIND_STRUCT:
        return v->ptr != nullptr;
    case KIND_INT32:
    case KIND_REF:
        // Negative numbers count as false, in line with the rule for reals.
        return v->v32 > 0;
    case KIND_INT64:
        return v->v64 > 0;
    case KIND_UNDEFINED:
        // Undefined is quietly false here, while the integer, real and pointer conversions raise
        // an error for it.
        return false;
    case KIND_UNSET:
        RaiseScriptError("bool argument is unset");
        return false;
    default:
        RaiseScriptError("bool argument incorrect type %d", (int)v->Kind());
        return false;
    }
}
bool ValueToBoolFwd(const RValue* v) {
    return ValueToBool(v);
}
bool ValueToBoolFwd2(const RValue* v) {
    return ValueToBool(v);
}

// ---- integers ----

int32_t ValueToInt32(const RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return TruncToInt32(v->val);
    case KIND_STRING: {
        const char* text = StringTextOrNull(v);
        if (!text) return 0;
        int32_t n = 0;
        if (ParseInt32Text(text, &n)) return n;
        RaiseScriptError("unable to convert string \"%s\" to integer", text);
        return 0;
    }
    case KIND_ARRAY:
        RaiseScriptError("I32 argument is array");
        return 0;
    case KIND_PTR:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_REF:
        // Pointers and 64-bit integers are read through the 32-bit member with no clamping,
        // whereas text that is out of range is clamped by ParseInt32Text.
        return v->v32;
    case KIND_UNDEFINED:
        RaiseScriptError("I32 argument is undefined");
        return 0;
    case KIND_STRUCT: {
        RValue n;
        // The runtime's result is itself a script value, so it goes through this function again.
        // The integer is taken out before the value is freed.
        int32_t r = StructToNumber(v, &n, false) ? ValueToInt32(&n) : 0;
        FreeValue(&n);
        return r;
    }
    case KIND_UNSET:
        RaiseScriptError("I32 argument is unset");
        return 0;
    default:
        RaiseScriptError("I32 argument incorrect type %d", (int)v->Kind());
        return 0;
    }
}
int32_t ValueToInt32Fwd(const RValue* v) {
    return ValueToInt32(v);
}

int64_t ValueToInt64(const RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL: {
        double x = v->val;
        // NaN and the infinities have no integer part, so they are settled before truncation: NaN
        // gives 0 and the infinities give the ends of the int64 range.
        if (std::isnan(x)) return 0;
        if (std::isinf(x)) return x > 0 ? INT64_MAX : INT64_MIN;
        return TruncToInt64(x);
    }
    case KIND_STRING: {
        const char* text = StringTextOrNull(v);
        if (!text) return 0;
        int64_t n = 0;
        if (ParseInt64Text(text, &n)) return n;
        RaiseScriptError("unable to convert string \"%s\" to int64", text);
        return 0;
    }
    case KIND_ARRAY:
        RaiseScriptError("INT64 argument is array");
        return 0;
    case KIND_PTR:
    case KIND_INT64:
        return v->v64;
    case KIND_INT32:
    case KIND_REF:
        return (int64_t)v->v32;
    case KIND_UNDEFINED:
        RaiseScriptError("I64 argument is undefined");
        return 0;
    case KIND_STRUCT: {
        RValue n;
        int64_t r = StructToNumber(v, &n, false) ? ValueToInt64(&n) : 0;
        FreeValue(&n);
        return r;
    }
    case KIND_UNSET:
        RaiseScriptError("I64 argument is unset");
        return 0;
    default:
        RaiseScriptError("I64 argument incorrect type %d", (int)v->Kind());
        return 0;
    }
}
int64_t ValueToInt64Fwd(const RValue* v) {
    return ValueToInt64(v);
}

// ---- real ----

double ValueToReal(const RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return v->val;
    case KIND_STRING: {
        const char* text = StringTextOrNull(v);
        if (!text) return 0.0;
        double d = 0.0;
        if (ParseNumberText(text, &d)) return d;
        RaiseScriptError("unable to convert string \"%s\" to number", text);
        return 0.0;
    }
    case KIND_STRUCT: {
        RValue n;
        double r = StructToNumber(v, &n, false) ? ValueToReal(&n) : 0.0;
        FreeValue(&n);
        return r;
    }
    case KIND_INT32:
    case KIND_REF:
        return (double)v->v32;
    case KIND_INT64:
        return (double)v->v64;
    case KIND_UNSET:
        RaiseScriptError("REAL argument is unset");
        return 0.0;
    default:
        // Arrays, pointers and undefined end up here as well. The message carries the kind's name,
        // such as "array", where the integer conversions print its number.
        RaiseScriptError("REAL argument incorrect type %s", KindName(v));
        return 0.0;
    }
}
double ValueToRealFast(const RValue* v) {
    // Plain numbers skip the switch; everything else takes the full conversion with its errors.
    return v->Kind() == KIND_NUMBER ? v->val : ValueToReal(v);
}
double ValueToRealFast2(const RValue* v) {
    return ValueToRealFast(v);
}

// ---- pointer ----

intptr_t ValueToPtr(const RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return (intptr_t)TruncToInt64(v->val);
    case KIND_STRING: {
        const char* text = StringTextOrNull(v);
        // Text is read as hexadecimal, with or without a 0x prefix: "1F" gives 31. Text with no
        // hexadecimal digits gives 0 and raises nothing.
        return text ? (intptr_t)strtoll(text, nullptr, 16) : 0;
    }
    case KIND_ARRAY:
    case KIND_PTR:
    case KIND_STRUCT:
    case KIND_INT64:
        return (intptr_t)v->v64;
    case KIND_INT32:
    case KIND_REF:
        return (intptr_t)v->v32;
    case KIND_UNDEFINED:
        RaiseScriptError("PTR argument is undefined");
        return 0;
    case KIND_UNSET:
        RaiseScriptError("PTR argument is unset");
        return 0;
    default:
        RaiseScriptError("PTR argument incorrect type %d", (int)v->Kind());
        return 0;
    }
}

// ---- kind names and reference types ----

const char* KindName(const RValue* v) {
    // Indexed by the kind's number, so the order of the names must follow the numbering of the
    // KIND_ constants.
    static const char* const kNames[16] = {"number", "string", "array",    "ptr",   "vec3",  "undefined",
                                           "struct", "int32",  "vec4",     "vec44", "int64", "accessor",
                                           "null",   "bool",   "iterator", "ref"};
    uint32_t k = v->Kind();
    // A struct object that wraps a script reference is reported as "method", so this test has to
    // come before the table lookup.
    if (k == KIND_STRUCT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF) return "method";
    return k < 16 ? kNames[k] : "unknown";
}

// Searched from both sides, by name and by code, so names and codes must each stay unique. The
// names also appear in display text such as "ref sprite 3". REF_TYPE_COUNT must match the number
// of rows: a missing row would leave a null name that RefTypeFromName hands to strcmp.
const RefTypeRow RefTypeTable[REF_TYPE_COUNT] = {
    {"instance", 0x4000001},
    {"ds_list", 0x2000001},
    {"ds_map", 0x2000002},
    {"ds_grid", 0x2000004},
    {"ds_queue", 0x2000008},
    {"ds_stack", 0x2000010},
    {"ds_priority", 0x2000020},
    {"object", 0x1000000},
    {"sprite", 0x1000001},
    {"sound", 0x1000002},
    {"room", 0x1000003},
    {"path", 0x1000004},
    {"script", 0x1000005},
    {"font", 0x1000006},
    {"timeline", 0x1000007},
    {"shader", 0x1000008},
    {"sequence", 0x1000009},
    {"animcurve", 0x100000A},
    {"particle_system_resource", 0x100000B},
    {"dbgref", 0x4000002},
    {"particle_system_instance", 0x4000004},
    {"particle_emitter", 0x4000008},
    {"particle_type", 0x4000010},
    {"buffer", 0x8000001},
    {"vertex_buffer", 0x8000002},
    {"vertex_format", 0x8000003},
    {"surface", 0x8000004},
    {"time_source", 0x8000005},
    {"layer", 0x8000006},
    {"tilemap", 0x100000C},
    {"tileset", 0x100000D},
};

// The match is exact and case-sensitive. All codes in the table are positive, so -1 cannot be
// confused with a type.
int32_t RefTypeFromName(const char* name) {
    if (!name) return -1;
    for (const RefTypeRow& row : RefTypeTable)
        if (strcmp(row.name, name) == 0) return row.code;
    return -1;
}

const char* RefTypeName(int32_t code) {
    for (const RefTypeRow& row : RefTypeTable)
        if (row.code == code) return row.name;
    return "unknown";
}

// ---- text parsers ----

bool ParseNumberText(const char* text, double* out) {
    if (!text) return false;
    char* end = nullptr;
    // Binary needs its own branch, because strtod would read "0b101" as 0 and stop at the "b".
    // Here it gives 5, and "0b" without digits after it fails.
    if (text[0] == '0' && text[1] == 'b') {
        long long n = strtoll(text + 2, &end, 2);
        if (end == text + 2) return false;
        *out = (double)n;
        return true;
    }
    // Success means that at least one character was used, and trailing text is ignored: "12abc"
    // gives 12. strtod also accepts leading blanks, exponents and 0x hexadecimal.
    double d = strtod(text, &end);
    if (end != text) {
        *out = d;
        return true;
    }
    // Text that is no number may still be "ref " followed by one: "ref 5" gives 5. If a word
    // follows instead, strtod uses nothing and the parse fails.
    if (strncmp(text, "ref ", 4) == 0) {
        d = strtod(text + 4, &end);
        if (end != text + 4) {
            *out = d;
            return true;
        }
    }
    return false;
}

// Shared by the 32-bit and 64-bit parsers. The base is picked by hand instead of passing 0 to
// strtoll, so "010" is 10 and not octal 8. "0x1F" gives 31, "3.9" gives 3, and a prefix with no
// digits after it fails.
static bool ParseInteger(const char* text, long long* out) {
    if (!text) return false;
    int base = 10;
    const char* start = text;
    if (text[0] == '0' && text[1] == 'b') {
        base = 2;
        start = text + 2;
    } else if (text[0] == '0' && text[1] == 'x') {
        base = 16;
        start = text + 2;
    }
    char* end = nullptr;
    long long n = strtoll(start, &end, base);
    if (end == start) return false;
    *out = n;
    return true;
}

// Clamps to the 32-bit range instead of wrapping: "5000000000" gives 2147483647. On failure the
// output is left untouched.
bool ParseInt32Text(const char* text, int32_t* out) {
    long long n = 0;
    if (!ParseInteger(text, &n)) return false;
    *out = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : (int32_t)n;
    return true;
}

bool ParseInt64Text(const char* text, int64_t* out) {
    long long n = 0;
    // No clamp is needed here, since strtoll itself stops at the limits of long long when the text
    // is too large.
    if (!ParseInteger(text, &n)) return false;
    *out = (int64_t)n;
    return true;
}

bool ParseBoolText(const char* text, bool* out) {
    if (!text) return false;
    double d = 0.0;
    // Numbers are tried first, with the same one-half threshold as ValueToBool: "1" is true, "0.5"
    // is false. The words after it ignore case but must match the whole text, so "true " with a
    // trailing blank fails.
    if (ParseNumberText(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0) {
        *out = false;
        return true;
    }
    return false;
}

// ---- hashes ----

uint64_t ValueHash(const RValue* v) {
    switch (v->Kind()) {
    case KIND_STRING:
        // Strings hash by content, so two string objects with equal text get equal hashes. A
        // string object without text gives 0xFFFFFFFF, a missing object 0.
        return v->pString ? CRC32_String(v->pString->text) : 0;
    case KIND_UNDEFINED:
        // A fixed value makes every undefined hash alike, whatever its payload holds.
        return 1;
    case KIND_INT32:
        // The sign is extended, so an int32 of -1 hashes the same as an int64 of -1.
        return (uint64_t)(int64_t)v->v32;
    case KIND_UNSET:
        RaiseScriptError("HASH argument is unset");
        return (uint64_t)v->v64;
    default:
        // Other kinds use the raw 64-bit payload without converting it.
        return (uint64_t)v->v64;
    }
}

uint32_t ValueHashForExtension(const RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
        // Reals are reduced to an integer here, whereas ValueHash takes their payload unconverted;
        // the two functions do not give interchangeable hashes.
        return (uint32_t)TruncToInt32(v->val);
    case KIND_STRING:
        return v->pString ? CRC32_String(v->pString->text) : 0;
    case KIND_ARRAY:
        // Uses the address of the item storage, not that of the array object, cut to 32 bits.
        return v->pArray ? (uint32_t)(uintptr_t)v->pArray->pItems : 0;
    case KIND_UNDEFINED:
        return 1;
    case KIND_UNSET:
        RaiseScriptError("HASH argument is unset");
        return (uint32_t)v->v64;
    default:
        return (uint32_t)v->v64;
    }
}

// ---- character classes ----

bool IsInfiniteOrNaN(double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    // An exponent field of all ones marks infinity and NaN in an IEEE double. The mask drops the
    // sign, so minus infinity matches too, while 1.0 has 0x3FF in that field and does not.
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

bool IsDigitOfBase(int c, int base) {
    static const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    static const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The digit tables hold 36 characters, so a larger base would read past them. A base of zero
    // or less skips the loop and gives false. With base 16, "f" and "F" match and "g" does not.
    if (base > 36) base = 36;
    for (int i = 0; i < base; ++i)
        if (c == kLower[i] || c == kUpper[i]) return true;
    return false;
}

namespace {
// Both ends are inclusive. Tables of these must stay sorted and free of overlaps, because
// IsJSWhiteSpace searches them by halving.
struct CodePointRange {
    uint32_t first, last;
};
// Code point ranges above 160 whose general category is Mc, Zs, Zl, Zp, Cc, Cf, Cs or Co
// (Unicode 14.0.0).
const CodePointRange kWhiteSpaceRanges[] = {
    {0xAD, 0xAD},       {0x600, 0x605},       {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},     {0x8E2, 0x8E2},       {0x903, 0x903},     {0x93B, 0x93B},     {0x93E, 0x940},
    {0x949, 0x94C},     {0x94E, 0x94F},       {0x982, 0x983},     {0x9BE, 0x9C0},     {0x9C7, 0x9C8},
    {0x9CB, 0x9CC},     {0x9D7, 0x9D7},       {0xA03, 0xA03},     {0xA3E, 0xA40},     {0xA83, 0xA83},
    {0xABE, 0xAC0},     {0xAC9, 0xAC9},       {0xACB, 0xACC},     {0xB02, 0xB03},     {0xB3E, 0xB3E},
    {0xB40, 0xB40},     {0xB47, 0xB48},       {0xB4B, 0xB4C},     {0xB57, 0xB57},     {0xBBE, 0xBBF},
    {0xBC1, 0xBC2},     {0xBC6, 0xBC8},       {0xBCA, 0xBCC},     {0xBD7, 0xBD7},     {0xC01, 0xC03},
    {0xC41, 0xC44},     {0xC82, 0xC83},       {0xCBE, 0xCBE},     {0xCC0, 0xCC4},     {0xCC7, 0xCC8},
    {0xCCA, 0xCCB},     {0xCD5, 0xCD6},       {0xD02, 0xD03},     {0xD3E, 0xD40},     {0xD46, 0xD48},
    {0xD4A, 0xD4C},     {0xD57, 0xD57},       {0xD82, 0xD83},     {0xDCF, 0xDD1},     {0xDD8, 0xDDF},
    {0xDF2, 0xDF3},     {0xF3E, 0xF3F},       {0xF7F, 0xF7F},     {0x102B, 0x102C},   {0x1031, 0x1031},
    {0x1038, 0x1038},   {0x103B, 0x103C},     {0x1056, 0x1057},   {0x1062, 0x1064},   {0x1067, 0x106D},
    {0x1083, 0x1084},   {0x1087, 0x108C},     {0x108F, 0x108F},   {0x109A, 0x109C},   {0x1680, 0x1680},
    {0x1715, 0x1715},   {0x1734, 0x1734},     {0x17B6, 0x17B6},   {0x17BE, 0x17C5},   {0x17C7, 0x17C8},
    {0x180E, 0x180E},   {0x1923, 0x1926},     {0x1929, 0x192B},   {0x1930, 0x1931},   {0x1933, 0x1938},
    {0x1A19, 0x1A1A},   {0x1A55, 0x1A55},     {0x1A57, 0x1A57},   {0x1A61, 0x1A61},   {0x1A63, 0x1A64},
    {0x1A6D, 0x1A72},   {0x1B04, 0x1B04},     {0x1B35, 0x1B35},   {0x1B3B, 0x1B3B},   {0x1B3D, 0x1B41},
    {0x1B43, 0x1B44},   {0x1B82, 0x1B82},     {0x1BA1, 0x1BA1},   {0x1BA6, 0x1BA7},   {0x1BAA, 0x1BAA},
    {0x1BE7, 0x1BE7},   {0x1BEA, 0x1BEC},     {0x1BEE, 0x1BEE},   {0x1BF2, 0x1BF3},   {0x1C24, 0x1C2B},
    {0x1C34, 0x1C35},   {0x1CE1, 0x1CE1},     {0x1CF7, 0x1CF7},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},     {0x3000, 0x3000},   {0x302E, 0x302F},   {0xA823, 0xA824},
    {0xA827, 0xA827},   {0xA880, 0xA881},     {0xA8B4, 0xA8C3},   {0xA952, 0xA953},   {0xA983, 0xA983},
    {0xA9B4, 0xA9B5},   {0xA9BA, 0xA9BB},     {0xA9BE, 0xA9C0},   {0xAA2F, 0xAA30},   {0xAA33, 0xAA34},
    {0xAA4D, 0xAA4D},   {0xAA7B, 0xAA7B},     {0xAA7D, 0xAA7D},   {0xAAEB, 0xAAEB},   {0xAAEE, 0xAAEF},
    {0xAAF5, 0xAAF5},   {0xABE3, 0xABE4},     {0xABE6, 0xABE7},   {0xABE9, 0xABEA},   {0xABEC, 0xABEC},
    {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},     {0xFFF9, 0xFFFB},   {0x11000, 0x11000}, {0x11002, 0x11002},
    {0x11082, 0x11082}, {0x110B0, 0x110B2},   {0x110B7, 0x110B8}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x1112C, 0x1112C}, {0x11145, 0x11146},   {0x11182, 0x11182}, {0x111B3, 0x111B5}, {0x111BF, 0x111C0},
    {0x111CE, 0x111CE}, {0x1122C, 0x1122E},   {0x11232, 0x11233}, {0x11235, 0x11235}, {0x112E0, 0x112E2},
    {0x11302, 0x11303}, {0x1133E, 0x1133F},   {0x11341, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134D},
    {0x11357, 0x11357}, {0x11362, 0x11363},   {0x11435, 0x11437}, {0x11440, 0x11441}, {0x11445, 0x11445},
    {0x114B0, 0x114B2}, {0x114B9, 0x114B9},   {0x114BB, 0x114BE}, {0x114C1, 0x114C1}, {0x115AF, 0x115B1},
    {0x115B8, 0x115BB}, {0x115BE, 0x115BE},   {0x11630, 0x11632}, {0x1163B, 0x1163C}, {0x1163E, 0x1163E},
    {0x116AC, 0x116AC}, {0x116AE, 0x116AF},   {0x116B6, 0x116B6}, {0x11720, 0x11721}, {0x11726, 0x11726},
    {0x1182C, 0x1182E}, {0x11838, 0x11838},   {0x11930, 0x11935}, {0x11937, 0x11938}, {0x1193D, 0x1193D},
    {0x11940, 0x11940}, {0x11942, 0x11942},   {0x119D1, 0x119D3}, {0x119DC, 0x119DF}, {0x119E4, 0x119E4},
    {0x11A39, 0x11A39}, {0x11A57, 0x11A58},   {0x11A97, 0x11A97}, {0x11C2F, 0x11C2F}, {0x11C3E, 0x11C3E},
    {0x11CA9, 0x11CA9}, {0x11CB1, 0x11CB1},   {0x11CB4, 0x11CB4}, {0x11D8A, 0x11D8E}, {0x11D93, 0x11D94},
    {0x11D96, 0x11D96}, {0x11EF5, 0x11EF6},   {0x13430, 0x13438}, {0x16F51, 0x16F87}, {0x16FF0, 0x16FF1},
    {0x1BCA0, 0x1BCA3}, {0x1D165, 0x1D166},   {0x1D16D, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};
} // namespace

bool IsJSWhiteSpace(uint32_t cp) {
    // Everything up to 160 is decided here, as the table starts at 0xAD: blank, tab to carriage
    // return (9 to 13) and the no-break space.
    if (cp <= 160) return cp == 32 || (cp >= 9 && cp <= 13) || cp == 160;
    // This is 0x2028, the line separator, answered without a search.
    if (cp == 8232) return true;
    if (cp > 0x10FFFF) return false;
    size_t lo = 0, hi = sizeof kWhiteSpaceRanges / sizeof kWhiteSpaceRanges[0];
    // Searches the half-open span from lo to hi, which shrinks each round until a range contains
    // the code point or nothing is left. 0x200B, for example, is found in the range 0x2000 to
    // 0x200F.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cp < kWhiteSpaceRanges[mid].first)
            hi = mid;
        else if (cp > kWhiteSpaceRanges[mid].last)
            lo = mid + 1;
        else
            return true;
    }
    return false;
}

// ---- display text ----

void TextBuffer_AppendText(char** pos, char** buffer, int32_t* capacity, const char* text) {
    // A text refused as too long takes nothing more: what it holds is not the whole text.
    if (TextBuffer_Refused(*capacity)) return;
    // *pos points at the current terminator, so its distance from the start is the text length so
    // far. A null buffer counts as empty.
    size_t used = *buffer ? (size_t)(*pos - *buffer) : 0;
    size_t n = strlen(text);
    size_t needed = used + n + 1;
    if (!*buffer || (size_t)*capacity < needed) {
        // The capacity is kept in 31 bits: a text that would pass them (longer than a string holds)
        // is refused with the memory manager's exhaustion report, where the doubled capacity wrapped
        // negative and the appends after it wrote past the end of the buffer.
        if (needed > (size_t)INT32_MAX) {
            // The capacity of -1 set next is the refusal mark. Later appends stop at the check at
            // the top, and ValueToTextAlloc discards the partial text.
            MemReportExhaustion(needed);
            *capacity = -1;
            return;
        }
        // Doubling keeps the number of reallocations low, and a single large text gets its own
        // size plus one. From capacity 0, appending "abc" needs 4 and allocates 5; appending ten
        // more characters needs 14, more than the doubled 10, and allocates 15.
        size_t cap = std::min<size_t>((size_t)*capacity * 2, INT32_MAX);
        if (cap < needed) cap = std::min<size_t>(needed + 1, INT32_MAX);
        // Held in a local first, so that on failure the caller's buffer, position and capacity
        // keep their old values.
        char* grown = static_cast<char*>(MemRealloc(*buffer, cap, __FILE__, __LINE__));
        if (!grown) return;
        *buffer = grown;
        *capacity = (int32_t)cap;
    }
    // Copies the terminator as well, so the buffer is a valid string after each append. The text
    // must not point into the buffer itself, because growing may have moved it.
    memcpy(*buffer + used, text, n + 1);
    *pos = *buffer + used + n;
}

namespace {

// Arrays and structs being printed, as a sorted set of pointers.
struct VisitedSet {
    const void** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    // Gives the index of the first item not below p, or count when all are below: with items 0x10
    // and 0x30, 0x20 gives 1 and 0x40 gives 2. Pointers are compared as integers because ordering
    // unrelated pointers with < is unspecified.
    int32_t LowerBound(const void* p) const {
        int32_t lo = 0, hi = count;
        while (lo < hi) {
            int32_t mid = (lo + hi) / 2;
            if ((uintptr_t)items[mid] < (uintptr_t)p)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
};
// Holds the containers open at this moment, not all those seen. An array that appears twice side
// by side is therefore printed twice, and just one that contains itself is reported.
VisitedSet g_Visited;
int g_PrintNesting = 0; // arrays and structs open: strings inside them are quoted
// Arrays and structs nested deeper than this are not opened: each level is a few native frames,
// and a script can nest a million (as the JSON writer, which stops at the same depth).
constexpr int kMaxPrintNesting = 1000;
int g_PrintCalls = 0; // every nested call

bool VisitedSet_Contains(const void* p) {
    int32_t i = g_Visited.LowerBound(p);
    // The bound is tested first, since LowerBound can answer count, one past the last item.
    return i < g_Visited.count && g_Visited.items[i] == p;
}

void VisitedSet_Insert(const void* p) {
    VisitedSet& s = g_Visited;
    // Duplicates are not filtered, so callers check VisitedSet_Contains before inserting.
    int32_t i = s.LowerBound(p);
    if (s.count == s.capacity) {
        // Grows by half with a minimum of 10, giving 10, 15, 22. The minimum also gets growth
        // started, as half of 0 or 1 adds nothing.
        int32_t cap = s.capacity + s.capacity / 2;
        if (cap < 10) cap = 10;
        void* grown = MemRealloc(s.items, sizeof(void*) * (size_t)cap, __FILE__, __LINE__);
        if (!grown) return;
        s.items = static_cast<const void**>(grown);
        s.capacity = cap;
    }
    // Moves the tail up by one to keep the order the binary search relies on; at the end of the
    // set it moves zero bytes.
    memmove(s.items + i + 1, s.items + i, sizeof(void*) * (size_t)(s.count - i));
    s.items[i] = p;
    ++s.count;
}

void VisitedSet_Remove(const void* p) {
    VisitedSet& s = g_Visited;
    int32_t i = s.LowerBound(p);
    if (i >= s.count || s.items[i] != p) {
        DebugConsole->Output("This should not happen\n");
        return;
    }
    memmove(s.items + i, s.items + i + 1, sizeof(void*) * (size_t)(s.count - i - 1));
    --s.count;
}

void AppendNumber(char** pos, char** buf, int32_t* cap, double x) {
    // Large enough for the longest case: the greatest double has 309 digits before the point, and
    // "%.2f" adds a point and two decimals, plus a sign.
    char text[400];
    // The order matters: NaN, infinities and values outside the int64 range must be ruled out
    // before the cast, which is undefined for them. The upper bound is exclusive because 2^63
    // itself does not fit. So 5.0 prints "5", 2.5 prints "2.50", and 1e20 goes to "%.2f" although
    // it is whole.
    if (std::isnan(x))
        snprintf(text, sizeof text, "NaN");
    else if (std::isinf(x))
        snprintf(text, sizeof text, x < 0 ? "-inf" : "inf");
    else if (x >= -9223372036854775808.0 && x < 9223372036854775808.0 && (double)(int64_t)x == x)
        snprintf(text, sizeof text, "%lld", (long long)(int64_t)x);
    else
        snprintf(text, sizeof text, "%.2f", x);
    TextBuffer_AppendText(pos, buf, cap, text);
}

void AppendArray(char** pos, char** buf, int32_t* cap, const RValue* v) {
    RValueArray* a = v->pArray;
    if (!a || VisitedSet_Contains(a)) {
        TextBuffer_AppendText(pos, buf, cap, "\"Warning: recursive array found\"");
        return;
    }
    // Tested before the array is entered in the set, so this return has nothing to undo.
    if (g_PrintNesting >= kMaxPrintNesting) {
        TextBuffer_AppendText(pos, buf, cap, "\"Warning: array nested too deep\"");
        return;
    }
    // From here to the matching removal there is no early return. Leaving the array in the set
    // would make its next printing look recursive, and leaving the depth raised would put quotes
    // around later top-level strings.
    VisitedSet_Insert(a);
    ++g_PrintNesting;
    TextBuffer_AppendText(pos, buf, cap, "[ ");
    RValue holder = *v; // element reads may not disturb the caller's value
    for (int32_t i = 0; i < a->length; ++i) {
        if (i > 0) TextBuffer_AppendText(pos, buf, cap, ",");
        // Starts as undefined so that it can be freed even when the read fails. A failed read
        // prints nothing but its comma stays, so the positions of the others remain visible, as in
        // "[ 1,,3 ]".
        RValue element;
        element.kind = KIND_UNDEFINED;
        element.flags = 0;
        element.v64 = 0;
        if (GetArrayElement(&element, &holder, nullptr, i, false, false))
            ValueToText(pos, buf, cap, &element);
        FreeValue(&element);
    }
    TextBuffer_AppendText(pos, buf, cap, " ]");
    --g_PrintNesting;
    VisitedSet_Remove(a);
}

void AppendStruct(char** pos, char** buf, int32_t* cap, const RValue* v) {
    ZPObjectBase* obj = v->pObj;
    if (!obj) {
        TextBuffer_AppendText(pos, buf, cap, "null");
        return;
    }
    if (VisitedSet_Contains(obj)) {
        TextBuffer_AppendText(pos, buf, cap, "\"Warning: recursive struct found\"");
        return;
    }
    if (g_PrintNesting >= kMaxPrintNesting) {
        TextBuffer_AppendText(pos, buf, cap, "\"Warning: struct nested too deep\"");
        return;
    }
    // Entered before toString runs, because the method may convert the same struct to text again.
    // That inner call sees the global set and gets the warning instead of recursing without end.
    VisitedSet_Insert(obj);
    ++g_PrintNesting;
    // The text of a struct comes from its toString member alone. Without a callable one, or when
    // it returns something other than a string, nothing is appended.
    int32_t id = Variable_FindId("toString");
    RValue member;
    InitUnsetValue(&member);
    member.flags = 0;
    if (id >= 0 && GetVariableOfObject(obj, id, WholeValueIndex, &member, false, false) &&
        JS_IsCallable(&member)) {
        RValue result;
        result.kind = KIND_UNDEFINED;
        result.flags = 0;
        result.v64 = 0;
        InvokeMethodOnSelf(obj, &result, &member, 0, nullptr);
        // Appended directly and not through ValueToText, so the method's text gets no quotes even
        // inside an array.
        if (result.Kind() == KIND_STRING) TextBuffer_AppendText(pos, buf, cap, ValueStringText(&result));
        FreeValue(&result);
    }
    FreeValue(&member);
    --g_PrintNesting;
    VisitedSet_Remove(obj);
}

} // namespace

// Appends to whatever the buffer already holds. For a new text, start with null pointers and a
// capacity of 0, and pass the same three variables to each call, since any append may replace
// them.
void ValueToText(char** pos, char** buf, int32_t* cap, const RValue* v) {
    // The empty append allocates the buffer up front, so a value that prints nothing still yields
    // an empty string and not null.
    if (!*buf) TextBuffer_AppendText(pos, buf, cap, "");
    ++g_PrintCalls;
    char text[64];
    switch (v->Kind()) {
    case KIND_NUMBER:
        AppendNumber(pos, buf, cap, v->val);
        break;
    case KIND_STRING: {
        const char* s = StringTextOrNull(v);
        if (!s) break;
        // Quotes mark strings inside a container: a lone string prints as it is, while an array of
        // 1 and "a" prints [ 1,"a" ].
        if (g_PrintNesting > 0) TextBuffer_AppendText(pos, buf, cap, "\"");
        TextBuffer_AppendText(pos, buf, cap, s);
        if (g_PrintNesting > 0) TextBuffer_AppendText(pos, buf, cap, "\"");
        break;
    }
    case KIND_ARRAY:
        AppendArray(pos, buf, cap, v);
        break;
    case KIND_PTR:
        // What "%p" prints for a null pointer depends on the C library, so null is spelled out
        // here.
        if (v->ptr)
            snprintf(text, sizeof text, "%p", v->ptr);
        else
            snprintf(text, sizeof text, "null");
        TextBuffer_AppendText(pos, buf, cap, text);
        break;
    case KIND_UNDEFINED:
        TextBuffer_AppendText(pos, buf, cap, "undefined");
        break;
    case KIND_STRUCT:
        AppendStruct(pos, buf, cap, v);
        break;
    case KIND_INT32:
        snprintf(text, sizeof text, "%d", v->v32);
        TextBuffer_AppendText(pos, buf, cap, text);
        break;
    case KIND_INT64:
        snprintf(text, sizeof text, "%lld", (long long)v->v64);
        TextBuffer_AppendText(pos, buf, cap, text);
        break;
    case KIND_BOOL:
        // Bools print as digits, and any value other than zero gives "1", unlike ValueToBool with
        // its threshold of one half.
        TextBuffer_AppendText(pos, buf, cap, v->val != 0.0 ? "1" : "0");
        break;
    case KIND_REF:
        // Gives text such as "ref sprite 12", or "ref unknown 12" for a code missing from the
        // table. The longest name has 24 characters, so with the prefix and an 11-character number
        // it fits the 64 bytes.
        snprintf(text, sizeof text, "ref %s %d", RefTypeName(RefValueType(v)), RefValueIndex(v));
        TextBuffer_AppendText(pos, buf, cap, text);
        break;
    case KIND_UNSET:
        RaiseScriptError("STRING argument is unset");
        break;
    default:
        // The kinds not listed add no text and raise no error.
        break;
    }
    --g_PrintCalls;
}

// The caller owns the result and releases it with MemFree. It must be ready for null, which is
// also what a refused text gives.
char* ValueToTextAlloc(const RValue* v) {
    char* buf = nullptr;
    char* pos = nullptr;
    int32_t cap = 0;
    ValueToText(&pos, &buf, &cap, v);
    if (TextBuffer_Refused(cap)) { // reported: no part of the text stands for the whole
        MemFree(buf);
        return nullptr;
    }
    return buf;
}
