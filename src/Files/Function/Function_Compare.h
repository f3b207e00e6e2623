// The one three-way comparison of two script values. Every ordering or equality test of the
// runner goes through it: the script comparison operators, the array builtins that search,
// compare and sort, and every data structure that finds, sorts or hashes by value.
#pragma once
#include <cmath>
#include <cstring>
#include "Files/Code/Code_Value.h"
#include "Platform/HotGlobal.h"

// Results.
constexpr int COMPARE_LESS = -1;
constexpr int COMPARE_EQUAL = 0;
constexpr int COMPARE_GREATER = 1;    // also "merely different"
constexpr int COMPARE_UNORDERED = -2; // the pair cannot be ordered (undefined against a number)

// The comparison epsilon of script operators and array builtins (math_set_epsilon); the data
// structures pass their own precision instead.
extern KILN_HOT_GLOBAL double g_CompareEpsilon;

// Compares a with b. Numbers are equal within `epsilon` (inclusive). `reportErrors` decides only
// whether a failed string conversion or an array in a numeric comparison raises a script error;
// it never changes the result. Comparing an unset value with a number-like kind, a struct, an
// array or another unset value always raises "Cannot compare unset variables" (result 0).
//
// Callers: == and != pass (g_CompareEpsilon, false); <, <=, >, >= pass (g_CompareEpsilon, true);
// the array builtins (g_CompareEpsilon, false); the data structures (their precision, false).
int CompareValues(const RValue* a, const RValue* b, double epsilon, bool reportErrors);

// The rule for two numbers (or bools): equal within epsilon; two infinities of one sign are equal,
// any other NaN difference counts as 2 x epsilon (so NaN is greater, or equal at epsilon 0).
inline int CompareReals(double a, double b, double epsilon) {
    double d = a - b;
    if (std::isnan(d)) d = (std::isinf(a) && std::isinf(b)) ? 0.0 : 2.0 * epsilon;
    if ((d < 0 ? -d : d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}

// The rule for two string texts: byte order (unsigned, no locale). A missing text equals the empty
// text and is greater than any other text, in either order.
inline int CompareTexts(const char* a, const char* b) {
    if (!a || !b) {
        if (!a && !b) return 0;
        return *(a ? a : b) ? 1 : 0;
    }
    int c = strcmp(a, b); // compares as unsigned char
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
