#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Random.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Function/Function_Math.h"
#include "builtins_support.h"
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.141592653589793;

// The whole family in index order with its argument counts, as scripts see it.
TEST(MathRegistration, NamesCountsAndOrder) {
    const char* expected =
        "is_bool 1 is_real 1 is_numeric 1 is_string 1 is_array 1 is_undefined 1 is_int32 1 is_int64 1 is_ptr "
        "1 "
        "is_struct 1 is_callable 1 is_handle 1 method 2 method_get_index 1 method_get_self 1 method_call -1 "
        "is_method 1 is_nan 1 is_infinity 1 typeof 1 instanceof 1 is_instanceof 2 array_length 1 "
        "array_length_1d 1 "
        "array_length_2d 2 array_height_2d 1 array_get 2 array_set 3 array_set_pre 3 array_set_post 3 "
        "array_get_2D 2 array_set_2D 3 array_set_2D_pre 3 array_set_2D_post 3 array_equals 2 array_create -1 "
        "array_copy 5 array_resize 2 array_push -1 array_pop 1 array_shift 1 array_insert -1 array_delete 3 "
        "array_sort 2 array_shuffle -1 array_shuffle_ext -1 array_first 1 array_last 1 array_create_ext 2 "
        "array_find_index -1 array_get_index -1 array_contains -1 array_contains_ext -1 array_any -1 "
        "array_all -1 "
        "array_foreach -1 array_reduce -1 array_filter -1 array_filter_ext -1 array_map -1 array_map_ext -1 "
        "array_copy_while -1 array_unique -1 array_unique_ext -1 array_reverse -1 array_reverse_ext -1 "
        "array_concat -1 array_union -1 array_intersection -1 @@array_set_owner@@ 1 random 1 random_range 2 "
        "irandom 1 irandom_range 2 random_set_seed 1 random_get_seed 0 randomize 0 randomise 0 abs 1 round 1 "
        "floor 1 ceil 1 sign 1 frac 1 sqrt 1 sqr 1 exp 1 ln 1 log2 1 log10 1 sin 1 cos 1 tan 1 arcsin 1 "
        "arccos 1 "
        "arctan 1 arctan2 2 dsin 1 dcos 1 dtan 1 darcsin 1 darccos 1 darctan 1 darctan2 2 degtorad 1 "
        "radtodeg 1 "
        "power 2 logn 2 min -1 max -1 mean -1 median -1 choose -1 clamp 3 lerp 3 real 1 bool 1 string -1 "
        "int64 1 "
        "ptr 1 handle_parse 1 string_format 3 chr 1 ansi_char 1 ord 1 string_length 1 string_pos 2 "
        "string_pos_ext 3 string_last_pos 2 string_last_pos_ext 3 string_copy 3 string_char_at 2 "
        "string_ord_at 2 "
        "string_byte_length 1 string_byte_at 2 string_set_byte_at 3 string_delete 3 string_insert 3 "
        "string_lower 1 string_upper 1 string_repeat 2 string_letters 1 string_digits 1 string_lettersdigits "
        "1 "
        "string_replace 3 string_replace_all 3 string_count 2 string_hash_to_newline 1 string_ext 2 "
        "string_trim_start 1 string_trim_end 1 string_trim 1 string_starts_with 2 string_ends_with 2 "
        "string_split -1 string_split_ext -1 string_join -1 string_join_ext -1 string_concat -1 "
        "string_concat_ext -1 string_foreach -1 point_distance 4 point_direction 4 lengthdir_x 2 lengthdir_y "
        "2 "
        "point_distance_3d 6 dot_product 4 dot_product_normalised 4 dot_product_normalized 4 dot_product_3d "
        "6 "
        "dot_product_3d_normalised 6 dot_product_3d_normalized 6 math_set_epsilon 1 math_get_epsilon 0 "
        "angle_difference 2 weak_ref_create 1 weak_ref_alive 1 weak_ref_any_alive -1";
    int32_t first = BuiltinIndexOf("is_bool");
    ASSERT_GE(first, 0);
    std::istringstream in(expected);
    std::string name;
    int argc, n = 0;
    while (in >> name >> argc) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[first + n];
        EXPECT_STREQ(e.name, name.c_str()) << "position " << n;
        EXPECT_EQ(e.argc, argc) << name;
        ++n;
    }
    EXPECT_EQ(n, 178);
    // Aliases share one routine.
    auto routine = [&](const char* s) { return g_BuiltinFunctions[BuiltinIndexOf(s)].routine; };
    EXPECT_EQ(routine("array_length"), routine("array_length_1d"));
    EXPECT_EQ(routine("randomize"), routine("randomise"));
    EXPECT_EQ(routine("dot_product_normalised"), routine("dot_product_normalized"));
}

// A builtin with a numeric kernel gives the same bits whether a caller runs the kernel on numbers or
// calls the builtin: over every such builtin and a table of awkward numbers (signed zeros, NaN,
// infinities, values past float range, negative angles). The random ones are checked from one seed.
TEST(MathBuiltins, NumericKernelsGiveTheRoutinesBits) {
    EnsureBuiltinWorld();
    const double values[] = {0.0,    -0.0, 1.0,  -1.0,  0.5,   2.5,  -2.5,  3.0,  90.0, -270.0,
                             359.99, 1e-7, 1e39, -1e39, 1e300, kInf, -kInf, kNaN, 7.25, 1e-320};
    const int count = (int)(sizeof values / sizeof values[0]);
    int kernels = 0;
    for (int32_t index = 0; index < g_BuiltinFunctionCount; ++index) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[index];
        if (!e.numeric) continue;
        ++kernels;
        ASSERT_GE(e.argc, 1) << e.name;
        for (int pass = 0; pass < 60; ++pass) {
            double in[8];
            std::vector<RValue> args;
            for (int i = 0; i < e.argc; ++i) {
                in[i] = values[(pass * 7 + i * 13 + i * pass) % count];
                args.push_back(Num(in[i]));
            }
            RandomSeed(99);
            const double kernel = e.numeric(in);
            RandomSeed(99);
            RValue routine = Call(e.name, args);
            ASSERT_EQ(routine.Kind(), (uint32_t)KIND_NUMBER) << e.name;
            EXPECT_EQ(std::memcmp(&kernel, &routine.val, sizeof kernel), 0)
                << e.name << " pass " << pass << ": kernel " << kernel << ", routine " << routine.val;
        }
    }
    EXPECT_GE(kernels, 40);
}

// A routine put in a builtin's place is not the kernel's: the kernel goes with the old routine.
TEST(MathBuiltins, AReplacedRoutineLosesTheKernel) {
    int32_t index = BuiltinIndexOf("point_distance");
    ASSERT_GE(index, 0);
    ASSERT_NE(g_BuiltinFunctions[index].numeric, nullptr);
    const TRoutine original = g_BuiltinFunctions[index].routine;
    const NumericKernel kernel = g_BuiltinFunctions[index].numeric;
    ReplaceBuiltinFunction("point_distance",
                           [](RValue& r, CInstance*, CInstance*, int, RValue*) { InitReal(&r, 5); });
    EXPECT_EQ(g_BuiltinFunctions[index].numeric, nullptr);
    EXPECT_EQ(BuiltinNumericKernel(index, 4), nullptr);
    ReplaceBuiltinFunction("point_distance", original);
    g_BuiltinFunctions[index].numeric = kernel; // as registration left it
    EXPECT_EQ(BuiltinNumericKernel(index, 4), kernel);
    EXPECT_EQ(BuiltinNumericKernel(index, 3), nullptr) << "another count takes the builtin's own checks";
}

// min and max on numbers alone run a kernel over the count given: the same bits as the routine (the
// earliest of equal values, a NaN first never replaced, signed zeros kept apart), and none once the
// routine is replaced.
TEST(MathBuiltins, CountedKernelsGiveTheRoutinesBits) {
    EnsureBuiltinWorld();
    const std::vector<std::vector<double>> lists = {{7.25},
                                                    {0.0, -0.0},
                                                    {-0.0, 0.0},
                                                    {kNaN, 5},
                                                    {5, kNaN, 9},
                                                    {1, 3, 3, 2},
                                                    {-kInf, kInf, 1e300},
                                                    {1e-320, -1e-320},
                                                    {2.5, -2.5, 0.5, -0.5, 1}};
    for (const char* name : {"min", "max"}) {
        const int32_t index = BuiltinIndexOf(name);
        ASSERT_GE(index, 0);
        const CountedKernel kernel = BuiltinCountedKernel(index);
        ASSERT_NE(kernel, nullptr) << name;
        for (const std::vector<double>& list : lists) {
            std::vector<RValue> args;
            for (double d : list)
                args.push_back(Num(d));
            const double fast = kernel(list.data(), (int)list.size());
            RValue routine = Call(name, args);
            ASSERT_EQ(routine.Kind(), (uint32_t)KIND_NUMBER) << name;
            EXPECT_EQ(std::memcmp(&fast, &routine.val, sizeof fast), 0) << name << " of " << list.size();
        }
        const TRoutine original = g_BuiltinFunctions[index].routine;
        ReplaceBuiltinFunction(name,
                               [](RValue& r, CInstance*, CInstance*, int, RValue*) { InitReal(&r, 5); });
        EXPECT_EQ(BuiltinCountedKernel(index), nullptr) << name;
        ReplaceBuiltinFunction(name, original);
        EXPECT_EQ(BuiltinCountedKernel(index), kernel) << name;
    }
    EXPECT_EQ(BuiltinCountedKernel(BuiltinIndexOf("point_distance")), nullptr) << "a fixed count has none";
}

struct NumCase {
    const char* name;
    std::vector<double> args;
    double want;
    const char* error = "";
};

TEST(MathBuiltins, NumericTable) {
    std::vector<NumCase> cases = {
        {"abs", {-3}, 3},
        {"sign", {kNaN}, -1},
        {"sign", {-0.0}, 0},
        {"sign", {7}, 1},
        {"round", {2.5}, 2},
        {"round", {3.5}, 4},
        {"round", {1.5}, 2},
        {"round", {-2.5}, -2},
        {"round", {-0.5}, 0},
        {"round", {2.6}, 3},
        {"round", {1e300}, 0},
        {"round", {kInf}, kInf},
        {"floor", {-1.5}, -2},
        {"ceil", {-1.5}, -1},
        {"frac", {-1.25}, -0.25},
        {"frac", {kInf}, 0},
        {"sqrt", {4}, 2},
        {"sqrt", {-0.000001}, 0},
        {"sqrt", {-1}, 0, "Cannot apply sqrt to negative number."},
        {"sqrt", {kNaN}, 0, "Cannot apply sqrt to NaN"},
        {"sqr", {-3}, 9},
        {"exp", {0}, 1},
        {"ln", {1}, 0},
        {"log2", {8}, 3},
        {"log10", {1000}, 3},
        {"power", {2, 10}, 1024},
        {"logn", {2, 8}, 3},
        {"arccos", {1.000005}, 0},
        {"arccos", {1.00002}, 0, "Error in function arccos()."},
        {"arcsin", {2}, 0, "Error in function arcsin()."},
        {"arcsin", {kNaN}, 0, "Error in function arcsin()."},
        {"arcsin", {1}, kPi / 2},
        {"arcsin", {0.1}, std::asin((double)0.1f)}, // read as a float first
        {"darcsin", {1.5}, 0, "Error in function arcsin()."},
        {"darccos", {-1.5}, 0, "Error in function arccos()."},
        {"darcsin", {1}, 90},
        {"darccos", {-1}, 180},
        {"arctan2", {1, 0}, kPi / 2},
        {"darctan2", {1, 1}, 45},
        {"darctan", {1}, 45},
        {"dsin", {90}, 1},
        {"dcos", {0}, 1},
        {"degtorad", {180}, kPi},
        {"radtodeg", {kPi}, 180},
        {"clamp", {5, 10, 0}, 0},
        {"clamp", {5, 0, 10}, 5},
        {"clamp", {-5, 0, 10}, 0},
        {"lerp", {0, 10, 0.25}, 2.5},
        {"angle_difference", {10, 350}, 20},
        {"angle_difference", {350, 10}, -20},
        {"angle_difference", {0, 180}, -180},
        {"angle_difference", {720, 0}, 0},
        {"point_direction", {0, 0, 0, 10}, 270},
        {"point_direction", {0, 0, 10, 0}, 0},
        {"point_direction", {5, 5, 5, 5}, 0},
        {"point_direction", {0, 0, 0, -10}, 90},
        {"point_direction", {0, 0, -10, 0}, 180},
        {"point_direction", {0, 0, 10, -10}, 45},
        {"point_distance", {0, 0, 3, 4}, 5},
        {"point_distance_3d", {0, 0, 0, 1, 2, 2}, 3},
        {"lengthdir_y", {10, 90}, -10},
        {"lengthdir_x", {10, 180}, -10},
        {"dot_product", {1, 2, 3, 4}, 11},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        {"dot_product_normalised", {2, 0, 3, 0}, 1},
        {"dot_product_3d_normalized", {0, 0, 2, 0, 3, 0}, 0},
        {"mean", {1, 2, 3, 4}, 2.5},
        {"mean", {}, 0},
        {"median", {4, 1, 3, 2}, 3},
        {"median", {}, 0},
        {"min", {}, 0},
    };
    ErrorCapture errors;
    for (const NumCase& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args)
            args.push_back(Num(d));
        RValue r = Call(c.name, args);
        std::ostringstream what;
        what << c.name << "(";
        for (double d : c.args)
            what << d << ",";
        what << ")";
        ASSERT_EQ(r.Kind(), (uint32_t)KIND_NUMBER) << what.str();
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(r.val)) << what.str();
        } else if (r.val != c.want) {
            EXPECT_NEAR(r.val, c.want, 1e-12 * std::max(1.0, std::fabs(c.want)))
                << what.str() << " = " << r.val;
        }
        EXPECT_EQ(errors.Take(), c.error) << what.str();
    }
}

TEST(MathBuiltins, SpecialValues) {
    // round(-0.5) is a plain zero; lengthdir_x(1, 90) snaps to a zero rather than a tiny residue.
    RValue r = Call("round", {Num(-0.5)});
    EXPECT_EQ(r.val, 0.0);
    EXPECT_EQ(Call("lengthdir_x", {Num(1), Num(90)}).val, 0.0);
    EXPECT_TRUE(std::isnan(Call("clamp", {Num(kNaN), Num(0), Num(1)}).val));
    EXPECT_TRUE(std::isnan(Call("dot_product_normalised", {Num(0), Num(0), Num(1), Num(0)}).val));
    EXPECT_TRUE(std::isnan(Call("round", {Num(kNaN)}).val));
    // Single precision: the distance is computed in floats.
    float dx = 0.1f, dy = 0.2f;
    EXPECT_EQ(Call("point_distance", {Num(0), Num(0), Num(0.1), Num(0.2)}).val,
              (double)std::sqrt(dy * dy + dx * dx));
    // The direct entries compute what their builtins compute.
    EXPECT_EQ(Math_Sign(kNaN), -1.0);
    EXPECT_EQ(Math_Clamp(5, 10, 0), 0.0);
    EXPECT_EQ(Math_PointDirection(0, 0, 0, 10), 270.0f);
    EXPECT_EQ(Math_LengthDirY(10, 90), -10.0f);
    EXPECT_EQ(Math_DegToRad(180), kPi);
}

// point_distance narrows both points to floats and works in single precision: over awkward coordinates
// (signed zeros, NaNs of either sign and payload, infinities, values past float range or lost in the
// narrowing, denormals) the builtin gives the bits of that single-precision sum, the y difference's
// square first. With a NaN in both differences the y one is the answer.
TEST(MathBuiltins, PointDistanceIsTheSinglePrecisionSumBitForBit) {
    // The sum's NaN picked explicitly: the compiler may put the two squares either way round.
    const auto scalar = [](double x1, double y1, double x2, double y2) {
        const float dx = (float)x2 - (float)x1, dy = (float)y2 - (float)y1;
        const float yy = dy * dy, xx = dx * dx;
        return (double)std::sqrt(std::isnan(yy) ? yy : std::isnan(xx) ? xx : yy + xx);
    };
    const auto nan = [](uint64_t bits) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    };
    const double xNaN = nan(0x7FF8000020000000ull), yNaN = nan(0xFFF8000040000000ull);
    const double values[] = {0.0,   -0.0,   3.0,  -4.0,  0.1,     1e-7,         1e39,
                             -1e39, 1e300,  kInf, -kInf, kNaN,    1.0000001192, 16777217.0,
                             1e-45, -1e-40, xNaN, yNaN,  123.456, -98765.4321};
    const int count = (int)(sizeof values / sizeof values[0]);
    for (int pass = 0; pass < 400; ++pass) {
        const double x1 = values[pass % count], y1 = values[(pass * 7 + 3) % count],
                     x2 = values[(pass * 13 + 5) % count], y2 = values[(pass / count + pass * 3) % count];
        const double want = scalar(x1, y1, x2, y2);
        const double got = Call("point_distance", {Num(x1), Num(y1), Num(x2), Num(y2)}).val;
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0)
            << "point_distance(" << x1 << ", " << y1 << ", " << x2 << ", " << y2 << ") = " << got << ", want "
            << want;
    }
    const double both = Call("point_distance", {Num(xNaN), Num(yNaN), Num(1), Num(2)}).val;
    EXPECT_EQ(std::memcmp(&both, &yNaN, sizeof both), 0) << "the y difference's NaN";
}

// power(x, 2) and power(x, 3) give std::pow's bits for every base: bases spread over every binade (the
// subnormals too) of both signs, the edges of the range the squares and cubes are worked in by their own
// steps, doubles near the cube and square roots of powers of two (powers that land next to a power of
// two) and near 1, bases whose powers are exact (powers of two too), zeros, infinities and NaNs; exponents
// next to 2 and 3 go the general way. Both the builtin's kernel (what compiled routines run on numbers) and
// its routine are asked.
TEST(MathBuiltins, PowersTwoAndThreeAreTheGeneralPowersBitForBit) {
    const int32_t index = BuiltinIndexOf("power");
    ASSERT_GE(index, 0);
    const NumericKernel kernel = g_BuiltinFunctions[index].numeric;
    ASSERT_NE(kernel, nullptr);
    std::vector<double> bases = {0.0,       -0.0,    kInf,    -kInf,      kNaN,      -kNaN,      1.0,
                                 -1.0,      2.0,     3.0,     0.5,        1e-320,    -1e-320,    1e308,
                                 1e103,     -1e103,  1e-103,  94906265.0, 2097151.0, -2097152.0, 0x1p-300,
                                 -0x1p-300, 0x1p300, 0x1p301, 0x1p-301};
    const auto near = [&](double x, int steps) {
        for (int k = 0; k < steps; ++k) {
            x = std::nextafter(x, kInf);
            bases.push_back(x);
            bases.push_back(-x);
        }
    };
    for (double edge : {0x1p-300, 0x1p300, 1.0})
        near(std::nextafter(edge, 0.0) * (1 - 0x1p-50), 64);
    for (int e = -60; e <= 60; ++e) {
        for (double m : {1.0, 1.5, 1.25, 1.75, 1.125}) // exact powers, powers of two among them
            for (double sign : {1.0, -1.0})
                bases.push_back(sign * std::ldexp(m, e));
        near(std::cbrt(std::ldexp(1.0, e)) * (1 - 0x1p-50), 16);
        near(std::sqrt(std::ldexp(1.0, e)) * (1 - 0x1p-50), 16);
    }
    uint64_t state = 0x9E3779B97F4A7C15ull; // every bit pattern alike: all binades and signs
    for (int i = 0; i < 400000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double x;
        std::memcpy(&x, &state, sizeof x);
        bases.push_back(x);
        bases.push_back(std::ldexp(1.0 + (double)(state >> 11) * 0x1p-53, (int)(state % 64) - 32));
    }
    for (int i = 1; i < 3000; ++i)
        bases.push_back(i * 0.001 - 1.5); // a curve's parameters and their complements
    int differing = 0;
    for (double y : {2.0, 3.0, std::nextafter(2.0, 3.0), std::nextafter(3.0, 2.0), -3.0}) {
        for (size_t i = 0; i < bases.size(); ++i) {
            const double want = std::pow(bases[i], y);
            const double in[2] = {bases[i], y};
            const double fast = kernel(in);
            const bool same =
                std::isnan(want) ? std::isnan(fast) : std::memcmp(&fast, &want, sizeof want) == 0;
            if (!same && ++differing <= 10)
                ADD_FAILURE() << "power(" << std::hexfloat << bases[i] << ", " << y << ") = " << fast
                              << ", std::pow " << want;
            if (i % 97 == 0) { // the routine, on a share of them
                const double routine = NumOf(Call("power", {Num(bases[i]), Num(y)}));
                EXPECT_TRUE(std::isnan(want) ? std::isnan(routine)
                                             : std::memcmp(&routine, &want, sizeof want) == 0)
                    << "power(" << std::hexfloat << bases[i] << ", " << y << ") by the routine";
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

// angle_difference is two float remainders by 360: against fmodf itself over awkward angles (multiples
// of 360 of both signs, which give signed zeros, their float neighbours, the 2^24 edge, subnormals,
// infinities, NaNs) and a spread of float bit patterns, the same bits.
TEST(MathBuiltins, AngleDifferenceIsTheFloatRemaindersBitForBit) {
    const auto reference = [](double a, double b) {
        const float d = std::fmod((float)a - (float)b, 360.0f);
        return (double)(std::fmod(d + 540.0f, 360.0f) - 180.0f);
    };
    std::vector<double> angles = {0.0,   -0.0,  360.0,  -360.0, 720.0,    -720.0,   180.0,     -180.0,
                                  540.0, 1e-45, -1e-40, 359.99, 16777216, 16777215, -16777217, 33554436,
                                  1e30,  -1e30, kInf,   -kInf,  kNaN,     -kNaN,    1e39,      -1e39};
    for (float f : {360.0f, -360.0f, 720.0f, 1440.0f, -1080.0f, 16777216.0f, 6480000.0f}) {
        angles.push_back(std::nextafter(f, 0.0f));
        angles.push_back(std::nextafter(f, 2 * f));
    }
    // Any float, and floats from 360 up to 2^24 in size (exponents 8 to 23, either sign).
    uint32_t bits = 12345;
    for (int i = 0; i < 4000; ++i) {
        bits = bits * 1664525u + 1013904223u;
        const uint32_t pattern =
            i % 2 ? bits : (bits & 0x807FFFFFu) | ((127u + 8u + (bits >> 8) % 16u) << 23);
        float f;
        std::memcpy(&f, &pattern, sizeof f);
        angles.push_back(f);
    }
    const double others[] = {0.0, -0.0, 90.0, -359.5, 1e-45};
    for (double a : angles) {
        for (double b : others) {
            const double want = reference(a, b);
            const double got = Call("angle_difference", {Num(a), Num(b)}).val;
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
                << "angle_difference(" << a << ", " << b << ") = " << got << ", want " << want;
        }
    }
}

// lengthdir_x and lengthdir_y work in single precision: over a sequence of calls through the kernel, the
// routine and the direct entry (the same angle again, the other one of the pair, another angle, signed
// zeros, infinities, NaNs), each gives the bits of its own cosf or sinf of the angle, snapped.
TEST(MathBuiltins, LengthdirIsTheSinglePrecisionSineAndCosineBitForBit) {
    EnsureBuiltinWorld();
    const auto snap = [](float v) { return std::fabs(v - std::trunc(v)) < 1e-4f ? std::trunc(v) : v; };
    const auto reference = [&](bool x, double len, double dir) {
        const float r = (float)dir * 3.1415927f / 180.0f;
        return (double)(x ? snap((float)len * std::cos(r)) : snap(-((float)len * std::sin(r))));
    };
    const double angles[] = {0.0,  -0.0, 90.0,  180.0, 45.0,  -30.5,      359.99,     1e-45,
                             1e30, kInf, -kInf, kNaN,  -kNaN, 16777217.0, 123.456789, 0.0};
    const double lengths[] = {10.0, -3.5, 0.0, 1e6};
    const int32_t x = BuiltinIndexOf("lengthdir_x"), y = BuiltinIndexOf("lengthdir_y");
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    uint32_t pick = 7;
    for (int i = 0; i < 3000; ++i) {
        pick = pick * 1664525u + 1013904223u;
        const bool isX = (pick >> 8) & 1;
        const double dir = angles[(pick >> 12) % (sizeof angles / sizeof angles[0])];
        const double len = lengths[(pick >> 20) % (sizeof lengths / sizeof lengths[0])];
        const double want = reference(isX, len, dir);
        double got;
        const double in[2] = {len, dir};
        switch ((pick >> 24) % 3) {
        case 0:
            got = g_BuiltinFunctions[isX ? x : y].numeric(in);
            break;
        case 1:
            got = Call(isX ? "lengthdir_x" : "lengthdir_y", {Num(len), Num(dir)}).val;
            break;
        default:
            got = isX ? Math_LengthDirX((float)len, (float)dir) : Math_LengthDirY((float)len, (float)dir);
        }
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
            << (isX ? "lengthdir_x(" : "lengthdir_y(") << len << ", " << dir << ") = " << got << ", want "
            << want << " (call " << i << ")";
    }
}

TEST(MathBuiltins, MinMaxKeepTheWinningArgument) {
    ErrorCapture errors;
    RValue r = Call("max", {I64(1), I64(3), Num(3)});
    EXPECT_EQ(r.Kind(), (uint32_t)KIND_INT64); // the earlier of the tied arguments
    EXPECT_EQ(r.v64, 3);
    r = Call("min", {Num(2), I32(-1), Num(-1)});
    EXPECT_EQ(r.Kind(), (uint32_t)KIND_INT32);
    r = Call("max", {Num(kNaN), Num(5)}); // a NaN first is never replaced
    EXPECT_TRUE(std::isnan(r.val));
    RValue s = Str("12");
    r = Call("max", {s, Num(3)});
    EXPECT_EQ(TextOf(r), "12"); // digit-led strings count as numbers and stay strings
    FreeValue(&r);
    EXPECT_EQ(errors.Take(), "");
    RValue letters = Str("abc");
    Call("max", {letters, Num(1)});
    EXPECT_NE(errors.Take().find("argument 1 incorrect type (string)"), std::string::npos);
    FreeValue(&s);
    FreeValue(&letters);
}

TEST(MathBuiltins, EpsilonSetting) {
    struct {
        double set;
        double want;
    } cases[] = {{0.5, 0.5},
                 {0, 0.00000000001},
                 {1, 0.00000000001},
                 {-0.1, 0.00000000001},
                 {kNaN, 0.00000000001},
                 {0.00001, 0.00001}};
    for (auto& c : cases) {
        RValue r = Call("math_set_epsilon", {Num(c.set)});
        EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED);
        EXPECT_EQ(Call("math_get_epsilon").val, c.want) << c.set;
        EXPECT_EQ(g_CompareEpsilon, c.want);
    }
}

TEST(MathBuiltins, RandomNumbers) {
    ErrorCapture errors;
    Call("random_set_seed", {Num(42)});
    EXPECT_EQ(Call("random_get_seed").val, 42);
    double first[5];
    for (double& d : first)
        d = Call("random", {Num(10)}).val;
    Call("random_set_seed", {Num(42)});
    for (double d : first)
        EXPECT_EQ(Call("random", {Num(10)}).val, d);
    Call("random_set_seed", {Num(-1)}); // read as unsigned
    EXPECT_EQ(Call("random_get_seed").val, 4294967295.0);

    struct {
        const char* name;
        std::vector<double> args;
        double lo, hi;
    } ranges[] = {{"irandom", {0}, 0, 0},
                  {"irandom", {5}, 0, 5},
                  {"irandom", {-5}, -5, 0},
                  {"irandom_range", {3, 3}, 3, 3},
                  {"irandom_range", {7, -2}, -2, 7},
                  {"random_range", {5, 2}, 2, 5},
                  {"random", {-3}, -3, 0}};
    for (auto& c : ranges) {
        std::set<double> seen;
        for (int i = 0; i < 400; ++i) {
            std::vector<RValue> args;
            for (double d : c.args)
                args.push_back(Num(d));
            double v = Call(c.name, args).val;
            ASSERT_GE(v, c.lo) << c.name;
            ASSERT_LE(v, c.hi) << c.name;
            if (c.name[0] == 'i') {
                ASSERT_EQ(v, std::trunc(v));
            }
            seen.insert(v);
        }
        if (c.name[0] == 'i') {
            EXPECT_EQ(seen.size(), (size_t)(c.hi - c.lo + 1)) << c.name; // every integer drawn
        }
    }
    // choose picks every argument sometimes, and gives 0 with none.
    std::set<double> picked;
    for (int i = 0; i < 200; ++i)
        picked.insert(Call("choose", {Num(1), Num(2), Num(3)}).val);
    EXPECT_EQ(picked, (std::set<double>{1, 2, 3}));
    EXPECT_EQ(Call("choose").val, 0);
    EXPECT_EQ(errors.Take(), "");
}

// Random integers whose bounds reach the int64 limits stay between them, with the bound's sign: the
// bound past n (n + 1, n - 1) and a span above 2^63 - 1 once wrapped to the other sign. The direct
// entries that compiled scripts call draw the same numbers as the builtins.
TEST(MathBuiltins, RandomIntegersAtTheInt64LimitsStayInRange) {
    EnsureBuiltinWorld();
    ErrorCapture errors;
    const double kMax = 9223372036854775807.0, kMin = -9223372036854775808.0; // as doubles: ±2^63
    struct {
        const char* name;
        std::vector<RValue> args;
        double lo, hi;
    } cases[] = {
        {"irandom", {I64(INT64_MAX)}, 0, kMax},
        {"irandom", {I64(INT64_MIN)}, kMin, 0},
        {"irandom", {Num(1e19)}, kMin, 0}, // read as int64: the lowest
        {"irandom_range", {I64(0), I64(INT64_MAX)}, 0, kMax},
        {"irandom_range", {I64(INT64_MAX), I64(-1)}, -1, kMax},
        {"irandom_range", {I64(INT64_MIN), I64(1)}, kMin, 1},
        {"irandom_range", {I64(INT64_MIN), I64(0)}, kMin, 0},
    };
    for (auto& c : cases) {
        bool sawHalf = false; // a value in the bound's far half: the draw spans the whole range
        for (int i = 0; i < 64; ++i) {
            RValue r = Call(c.name, c.args);
            ASSERT_EQ(r.Kind(), (uint32_t)KIND_NUMBER);
            ASSERT_GE(r.val, c.lo) << c.name << " " << i;
            ASSERT_LE(r.val, c.hi) << c.name << " " << i;
            sawHalf = sawHalf || std::fabs(r.val) > 4.6e18;
        }
        EXPECT_TRUE(sawHalf) << c.name;
    }
    for (int64_t n :
         std::initializer_list<int64_t>{INT64_MAX, INT64_MIN, INT64_MAX - 1, (int64_t)1 << 60, -5, 0, 7}) {
        for (auto [a, b] : {std::pair<int64_t, int64_t>{n, 0}, {-1, n}, {n, INT64_MAX}}) {
            RandomSeed(99);
            const double general = Call("irandom", {I64(n)}).val;
            const double range = Call("irandom_range", {I64(a), I64(b)}).val;
            RandomSeed(99);
            EXPECT_EQ(Math_IRandom(n), general) << n;
            EXPECT_EQ(Math_IRandomRange(a, b), range) << a << " " << b;
        }
    }
    EXPECT_EQ(errors.Take(), "");
}

// A program that never seeds draws the sequence of seed 0, not the zeros of an empty state. The
// check runs in a freshly started copy of this program, where nothing has drawn or seeded yet.
TEST(MathBuiltinsDeathTest, AnUnseededGeneratorDrawsTheSequenceOfSeedZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            uint32_t first[4];
            for (uint32_t& v : first)
                v = RandomNext();
            RandomSeed(0);
            bool same = true;
            for (uint32_t v : first)
                same = same && RandomNext() == v;
            std::exit(same && first[0] != first[1] && (first[0] | first[1]) != 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(MathBuiltins, ReadOnlySeedRaisesAndStillReseeds) {
    ErrorCapture errors;
    g_RandomSeedReadOnly = 1;
    Call("random_set_seed", {Num(7)});
    EXPECT_EQ(errors.Take(), "The random number seed is set to be read-only");
    EXPECT_EQ(Call("random_get_seed").val, 7);
    RValue r = Call("randomize");
    EXPECT_EQ(errors.Take(), "The random number seed is set to be read-only");
    EXPECT_EQ(Call("random_get_seed").val, r.val);
    g_RandomSeedReadOnly = 0;
    Call("randomise");
    EXPECT_EQ(errors.Take(), "");
}

} // namespace
