/*
 * Runs CompareValues over a table of value pairs and checks two things for each: the result code
 * and the error text that the call raised. The values are built once, copied into table rows and
 * compared in a single loop, with ErrorCapture collecting messages; the allocated strings and
 * arrays are freed after the last comparison that names them. A second test applies the conditions
 * of the script operators to the result for undefined against a number, where the special code -2
 * matters.
 */
#include "Files/Function/Function_Compare.h"
#include "builtins_support.h"
#include <limits>

namespace {

// Equal infinities need their own row because inf - inf is NaN, so a plain difference test against
// epsilon would not find them equal.
const double kInf = std::numeric_limits<double>::infinity();
// An ordered comparison with NaN is false, so the result depends on which test the code falls
// through. The table pins it: 1 on either side at the usual epsilon, but 0 at precision 0.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// 0.1 + 0.2 misses 0.3 by about 5.6e-17, well inside this, so that row gives 0; 1 and 1.00002 are
// 0.00002 apart, outside it, so that row gives -1.
const double kEps = 0.00001;

// Values of every kind. Structs and pointers are compared by address only, so any address does.
int g_objA, g_objB;
RValue StructAt(void* p) {
    return Kind(KIND_STRUCT, (int64_t)(intptr_t)p);
}
// Against a number, array, struct or another unset value the table expects an error and result 0,
// even with reporting off. That 0 looks like equality, so only the error tells them apart. Against
// a string or undefined it expects 1 and no error.
RValue Unset() {
    return Kind(KIND_UNSET);
}
// A string kind with a null record, as opposed to Str(""). It must equal the empty string, yet
// give 1 against "abc" in both orders and 1 against the number 0.
RValue NoRecordString() {
    return Kind(KIND_STRING, 0);
}

// Rows are filled by position, so one that sets report has to spell out eps first, and one that
// sets error has to give both.
struct Case {
    const char* what;
    RValue a, b;
    // 1 means greater but also "not comparable", so swapping the operands does not always flip the
    // sign: NaN against 1 gives 1 both ways. -2 marks undefined against a number kind or a struct.
    int want;
    double eps = kEps;
    // Turns on the conversion and array errors without changing the result: "abc" against 3 gives
    // 1 either way.
    bool report = false;
    const char* error = ""; // the one error expected, "" for none
};

TEST(CompareValues, PairTable) {
    EnsureBuiltinWorld();
    // Same contents in two separate records: arrA equals itself but gives 1 against arrB, which
    // shows that identity decides and not the elements.
    RValue arrA = Nums({1, 2}), arrB = Nums({1, 2});
    RValue emptyRecordArray = Kind(KIND_ARRAY, 0);
    // Byte order must be unsigned: the first byte of sHigh is 0xC3, 195, above 'z' at 122, but as
    // a signed char it would be -61 and sort first.
    RValue sAbc = Str("abc"), sAbd = Str("abd"), sB = Str("B"), sa = Str("a"), sHigh = Str("\xC3\xA9"),
           sz = Str("z"), s10 = Str("10"), sTrue = Str("true"), s0x10 = Str("0x10"), sEmpty = Str(""),
           sNum = Str("3.5"), sInf = Str("inf"), sAbc2 = Str("abc");
    RValue ptrA = Ptr(&g_objA);
    // The two globals may lie in memory in either order, so the lower address is picked at run
    // time. The expected sign is inverted: lower against higher gives 1.
    RValue lower = StructAt(&g_objA < &g_objB ? (void*)&g_objA : (void*)&g_objB);
    RValue higher = StructAt(&g_objA < &g_objB ? (void*)&g_objB : (void*)&g_objA);
    // Against a number or int64 only the index counts, so refNeg equals -3. Between two refs the
    // type counts too: equal indexes with types 0x2000001 and 0x2000002 give -1.
    RValue ref5 = Ref(0x2000001, 5), refOther5 = Ref(0x2000002, 5), refNeg = Ref(0x1000005, -3);

    // Some rows pin the precision used. 2^53 + 1 rounds to 2^53 as a double, and 16777217 rounds
    // to 16777216 in single precision, so both give 0. The extreme integer pairs would overflow if
    // compared by subtraction.
    std::vector<Case> cases = {
        // 1. undefined / undefined.
        {"undef==undef", Undef(), Undef(), 0},
        // 2. number and bool in double precision.
        {"0.1+0.2 vs 0.3", Num(0.1 + 0.2), Num(0.3), 0},
        {"1 vs 1.00002", Num(1), Num(1.00002), -1},
        {"1.00002 vs 1", Num(1.00002), Num(1), 1},
        {"inclusive epsilon", Num(1), Num(1.5), 0, 0.5},
        {"NaN vs 1", Num(kNaN), Num(1), 1},
        {"1 vs NaN", Num(1), Num(kNaN), 1},
        {"NaN vs NaN", Num(kNaN), Num(kNaN), 1},
        {"NaN at precision 0", Num(kNaN), Num(7), 0, 0.0},
        {"NaN vs bool at precision 0", Num(kNaN), Bool(1), 0, 0.0},
        {"+inf vs +inf", Num(kInf), Num(kInf), 0},
        {"+inf vs -inf", Num(kInf), Num(-kInf), 1},
        {"-inf vs +inf", Num(-kInf), Num(kInf), -1},
        {"bool vs number", Bool(1), Num(1), 0},
        {"bool vs bool", Bool(0), Bool(1), -1},
        // 3. number with int64 in double.
        {"int64 2^53+1 vs 2^53", I64((1LL << 53) + 1), Num(9007199254740992.0), 0},
        {"number vs int64", Num(2.5), I64(3), -1},
        {"NaN vs int64", Num(kNaN), I64(3), 1},
        // 4. number with int32 or ref in single precision.
        {"5 vs int32 5", Num(5), I32(5), 0},
        {"int32 16777217 vs 16777216.0", I32(16777217), Num(16777216.0), 0},
        {"int32 vs number", I32(2), Num(3), -1},
        {"ref vs its index", ref5, Num(5), 0},
        {"number vs ref", Num(6), ref5, 1},
        {"NaN vs int32", Num(kNaN), I32(1), 1},
        // 5. exact integer pairs.
        {"int32 vs int32", I32(-4), I32(3), -1},
        {"int32 extremes", I32(INT32_MIN), I32(INT32_MAX), -1},
        {"int32 vs int64", I32(-1), I64(-1), 0},
        {"int64 vs int32", I64(1LL << 40), I32(5), 1},
        {"int64 vs int64", I64(INT64_MIN), I64(INT64_MAX), -1},
        {"ref vs ref same", ref5, Ref(0x2000001, 5), 0},
        {"refs differ by type", ref5, refOther5, -1},
        {"ref vs int64", refNeg, I64(-3), 0},
        {"int64 vs ref", I64(0), refNeg, 1},
        {"bool vs int32", Bool(1), I32(1), 0},
        {"int32 vs bool", I32(0), Bool(1), -1},
        {"bool vs ref", Bool(1), ref5, -1},
        {"ref vs bool", ref5, Bool(1), 1},
        {"bool vs int64", Bool(1), I64(2), -1},
        {"int64 vs bool", I64(1), Bool(1), 0},
        // 6. strings against numbers.
        {"'10' vs 10", s10, Num(10), 0},
        {"10 vs '10'", Num(10), s10, 0},
        {"'3.5' vs 3", sNum, Num(3), 1},
        {"'inf' vs +inf", sInf, Num(kInf), 0},
        {"'abc' vs 3, equality", sAbc, Num(3), 1},
        {"'abc' vs 3, ordering", sAbc, Num(3), 1, kEps, true, "unable to convert string \"abc\" to float"},
        {"3 vs 'abc', ordering", Num(3), sAbc, 1, kEps, true, "unable to convert string \"abc\" to float"},
        {"no record vs 0", NoRecordString(), Num(0), 1},
        {"'true' vs bool true", sTrue, Bool(1), 0},
        {"bool false vs 'true'", Bool(0), sTrue, -1},
        {"'abc' vs bool, ordering", sAbc, Bool(1), 1, kEps, true, "unable to convert string \"abc\" to bool"},
        {"'0x10' vs int32 16", s0x10, I32(16), 0},
        {"int32 vs '10'", I32(11), s10, 1},
        {"'10' vs ref 5", s10, ref5, 1},
        {"'10' vs int64", s10, I64(11), -1},
        {"int64 vs 'abc', ordering", I64(1), sAbc, 1, kEps, true,
         "unable to convert string \"abc\" to int64"},
        // 7. strings in byte order.
        {"abc vs abd", sAbc, sAbd, -1},
        {"B vs a", sB, sa, -1},
        {"high byte vs z", sHigh, sz, 1},
        {"equal strings", sAbc, sAbc2, 0},
        {"no record vs empty", NoRecordString(), sEmpty, 0},
        {"no record vs abc", NoRecordString(), sAbc, 1},
        {"abc vs no record", sAbc, NoRecordString(), 1},
        // 8. identity of pointers and structs.
        {"same ptr", ptrA, Ptr(&g_objA), 0},
        {"same struct", lower, lower, 0},
        {"lower struct first", lower, higher, 1},
        {"higher struct first", higher, lower, -1},
        // 9. arrays.
        {"array vs itself", arrA, arrA, 0},
        {"array vs equal copy", arrA, arrB, 1},
        {"array vs undefined", arrA, Undef(), 1},
        {"recordless array vs undefined", emptyRecordArray, Undef(), 0},
        {"undefined vs recordless array", Undef(), emptyRecordArray, 0},
        {"array vs 0, equality", arrA, Num(0), 1},
        {"array vs 0, ordering", arrA, Num(0), 1, kEps, true, "Illegal array use"},
        {"int64 vs array, ordering", I64(0), arrA, 1, kEps, true, "Illegal array use"},
        {"array vs struct", arrA, lower, 1},
        // 10. undefined against number kinds and structs.
        {"undefined vs 0", Undef(), Num(0), -2},
        {"0 vs undefined", Num(0), Undef(), -2},
        {"undefined vs bool", Undef(), Bool(0), -2},
        {"int32 vs undefined", I32(0), Undef(), -2},
        {"undefined vs int64", Undef(), I64(0), -2},
        {"ref vs undefined", ref5, Undef(), -2},
        {"undefined vs struct", Undef(), lower, -2},
        // 11. unset.
        {"unset vs number", Unset(), Num(1), 0, kEps, false, "Cannot compare unset variables"},
        {"number vs unset", Num(1), Unset(), 0, kEps, false, "Cannot compare unset variables"},
        {"unset vs unset", Unset(), Unset(), 0, kEps, true, "Cannot compare unset variables"},
        {"array vs unset", arrA, Unset(), 0, kEps, false, "Cannot compare unset variables"},
        {"unset vs struct", Unset(), lower, 0, kEps, false, "Cannot compare unset variables"},
        {"unset vs string", Unset(), sAbc, 1},
        {"string vs unset", sAbc, Unset(), 1},
        {"unset vs undefined", Unset(), Undef(), 1},
        // 12. every other pair: -1 when the first is a number, else 1.
        {"struct vs number", lower, Num(1), 1},
        {"number vs struct", Num(1), lower, -1},
        {"struct vs int32", lower, I32(1), 1},
        {"int32 vs struct", I32(1), lower, 1},
        {"bool vs struct", Bool(1), lower, 1},
        {"int32 vs ref", I32(5), ref5, 1},
        {"ref vs int32", ref5, I32(5), 1},
        {"number vs ptr", Num(1), ptrA, -1},
        {"ptr vs number", ptrA, Num(1), 1},
        {"ptr vs struct", ptrA, lower, 1},
        {"null vs null", Kind(KIND_NULL), Kind(KIND_NULL), 1},
        {"number vs null", Num(0), Kind(KIND_NULL), -1},
        {"iterator vs number", Kind(KIND_ITERATOR), Num(0), 1},
        {"vec3 vs vec3", Kind(KIND_VEC3), Kind(KIND_VEC3), 1},
        {"number vs vec4", Num(0), Kind(KIND_VEC4), -1},
        {"accessor vs vec44", Kind(KIND_ACCESSOR), Kind(KIND_VEC44), 1},
        {"undefined vs string", Undef(), sAbc, 1},
        {"string vs undefined", sAbc, Undef(), 1},
        {"string vs array", sAbc, arrA, 1},
        {"array vs string", arrA, sAbc, 1},
        {"string vs struct", sAbc, lower, 1},
        {"string vs null", sAbc, Kind(KIND_NULL), 1},
        {"undefined vs ptr", Undef(), ptrA, 1},
        {"unknown kind vs number", Kind(0x123), Num(0), 1},
    };

    ErrorCapture errors;
    for (const Case& c : cases) {
        EXPECT_EQ(CompareValues(&c.a, &c.b, c.eps, c.report), c.want) << c.what;
        // Taken on every pass, even when no error is expected, so that one row's message is not
        // charged to the next.
        EXPECT_EQ(errors.Take(), c.error) << c.what;
    }
    // Equality comparisons (report off) never raise conversion or array errors.
    EXPECT_EQ(CompareValues(&sAbc, &sTrue, kEps, false), -1);
    EXPECT_EQ(errors.Take(), "");
    // The top byte of the kind word (data-structure marks) does not count.
    RValue marked = Num(2);
    // Sets a bit above the low 24 that hold the kind. Without masking, this would look like an
    // unknown kind, which gives 1 against a number instead of 0.
    marked.kind |= 0x40000000u;
    RValue two = Num(2);
    EXPECT_EQ(CompareValues(&marked, &two, kEps, false), 0);
    for (RValue* v : {&arrA, &arrB, &sAbc, &sAbd, &sB, &sa, &sHigh, &sz, &s10, &sTrue, &s0x10, &sEmpty, &sNum,
                      &sInf, &sAbc2})
        FreeValue(v);
}

// What the script operators make of the result.
TEST(CompareValues, OperatorReadingOfUndefined) {
    RValue u = Undef(), zero = Num(0);
    int c = CompareValues(&u, &zero, kEps, true);
    // The -2 guard is essential here: c < 0 alone would make undefined less than 0.
    EXPECT_FALSE(c != -2 && c < 0);  // undefined < 0
    EXPECT_FALSE(c != -2 && c >= 0); // undefined >= 0
    // Equality needs no guard, since -2 is already non-zero.
    EXPECT_FALSE(c == 0);            // undefined == 0
    EXPECT_TRUE(c != 0);             // undefined != 0
}

} // namespace
