#include "Files/Function/Function_Math.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Type.h"
#include "Files/IO/IO_Recorder.h"
#include "Platform/Timing.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

uint8_t g_RandomSeedReadOnly = 0;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kPiF = 3.1415927f;

inline void SetReal(RValue& r, double d) {
    InitReal(&r, d);
}

// The lengthdir fraction rule: a value within 1e-4 of its integer part toward zero snaps to it.
float SnapFraction(float v) {
    float whole = std::trunc(v);
    return std::fabs(v - whole) < 1e-4f ? whole : v;
}

// The geometry rules, worked inline in their kernels (routines call them in their innermost loops) and
// in the direct entries.
[[gnu::always_inline]] inline float LengthDirX(float len, float dir) {
    return SnapFraction(len * std::cos(dir * kPiF / 180.0f));
}
[[gnu::always_inline]] inline float LengthDirY(float len, float dir) {
    return SnapFraction(-(len * std::sin(dir * kPiF / 180.0f)));
}
[[gnu::always_inline]] inline float PointDirection(float x1, float y1, float x2, float y2) {
    float dx = x2 - x1, dy = y2 - y1;
    if (dx == 0.0f) return dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
    float a = std::atan2(dy, dx) * 180.0f / kPiF;
    return a <= 0.0f ? -a : 360.0f - a;
}

// The inverse sine and cosine after the domain check; false (error raised) when outside.
bool InverseDomain(double x, const char* message) {
    double e = g_CompareEpsilon;
    if (std::isnan(x) || x < -1.0 - e || x > 1.0 + e) {
        RaiseScriptError("%s", message);
        return false;
    }
    return true;
}
double Clamp1(double x) {
    return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
}

void CheckSeedWritable() {
    if (g_RandomSeedReadOnly) RaiseScriptError("The random number seed is set to be read-only");
}

// min / max: the winner is the earliest argument with the smallest (greatest) number. value(i) is
// argument i, number(i) reads it with the argument fetcher (so errors name the right argument).
template <typename V, typename N>
RValue* PickExtreme(RValue* result, int count, V value, N number, bool wantMax) {
    FreeValue(result);
    if (count <= 0) {
        InitReal(result, 0.0);
        return result;
    }
    CopyValue(result, value(0));
    double best = number(0);
    for (int i = 1; i < count; ++i) {
        double c = number(i);
        if (wantMax ? (c > best) : (c < best)) {
            FreeValue(result);
            CopyValue(result, value(i));
            best = c;
        }
    }
    return result;
}
RValue* PickExtremeList(RValue* result, int count, RValue** list, bool wantMax) {
    return PickExtreme(
        result, count, [&](int i) { return list[i]; }, [&](int i) { return ArgReal(list[i], 0); }, wantMax);
}
RValue* PickExtremeArgs(RValue* result, int count, RValue* args, bool wantMax) {
    return PickExtreme(
        result, count, [&](int i) { return &args[i]; }, [&](int i) { return ArgReal(args, i); }, wantMax);
}

// Pointers to each argument of a builtin, for the list-taking direct entries.
struct ArgPointers {
    std::vector<RValue*> ptrs;
    ArgPointers(int argc, RValue* args) : ptrs((size_t)(argc > 0 ? argc : 0)) {
        for (int i = 0; i < argc; ++i)
            ptrs[(size_t)i] = &args[i];
    }
};

int MedianCompare(const void* pa, const void* pb) {
    double d = *static_cast<const double*>(pa) - *static_cast<const double*>(pb);
    if (d == 0) return 0;
    return d < 0 ? -1 : 1; // a NaN difference counts as greater
}

} // namespace

// ---- shared rules ----

double Math_Round(double x) {
    if (std::isinf(x) || std::isnan(x)) return x;
    double r = std::nearbyint(x); // the default rounding mode: to nearest, ties to even
    if (!(r > -9223372036854775808.0 && r < 9223372036854775808.0)) return 0.0;
    return (double)(int64_t)r;
}

double Math_Frac(double x) {
    if (std::isinf(x)) return std::copysign(0.0, x);
    return x - std::trunc(x);
}

int64_t RandomInt64Below(int64_t n) {
    uint64_t lo = RandomNext();
    uint64_t hi = RandomNext();
    uint64_t v = ((hi << 32) | lo) & 0x7FFFFFFFFFFFFFFFull;
    uint64_t m = n < 0 ? (uint64_t)0 - (uint64_t)n : (uint64_t)n;
    if (m == 0) return 0;
    uint64_t r = v % m;
    return n < 0 ? -(int64_t)r : (int64_t)r;
}

// ---- direct entries ----

double Math_Abs(double x) {
    return std::fabs(x);
}
double Math_Clamp(double value, double lo, double hi) {
    double m = lo > value ? lo : value;
    return hi < m ? hi : m;
}
double Math_Cos(double x) {
    return std::cos(x);
}
double Math_DegToRad(double x) {
    return x * kPi / 180.0;
}
// An integer from 0 to n inclusive, with n's sign. n + 1 (n - 1) is the bound below: at the int64 limits,
// where it would wrap to the other sign, the widest bound of n's own sign stands for it.
static int64_t RandomInt64UpTo(int64_t n) {
    if (n == INT64_MAX) return -RandomInt64Below(INT64_MIN); // any 63-bit value: 0 to n
    if (n == INT64_MIN) return RandomInt64Below(INT64_MIN);
    return RandomInt64Below(n >= 0 ? n + 1 : n - 1);
}
double Math_IRandom(int64_t n) {
    return (double)RandomInt64UpTo(n);
}
double Math_IRandomRange(int64_t a, int64_t b) {
    int64_t lo = a < b ? a : b;
    uint64_t span = (a < b ? (uint64_t)b - (uint64_t)a : (uint64_t)a - (uint64_t)b) + 1;
    // A span of 2^64 (the whole range) wraps to 0: any value is then in range. A span above 2^63 - 1
    // takes a 64-bit draw modulo the span, so the result stays between the two.
    if (span == 0) return (double)(int64_t)(RandomNext() | (uint64_t)RandomNext() << 32);
    if (span > (uint64_t)INT64_MAX) {
        uint64_t low = RandomNext();
        uint64_t v = (uint64_t)RandomNext() << 32 | low;
        return (double)(int64_t)((uint64_t)lo + v % span);
    }
    return (double)(int64_t)((uint64_t)lo + (uint64_t)RandomInt64Below((int64_t)span));
}
float Math_LengthDirX(float len, float dir) {
    return LengthDirX(len, dir);
}
float Math_LengthDirY(float len, float dir) {
    return LengthDirY(len, dir);
}
float Math_PointDirection(float x1, float y1, float x2, float y2) {
    return PointDirection(x1, y1, x2, y2);
}
double Math_Random(double x) {
    return RandomReal(1.0) * x;
}
double Math_RandomRange(double a, double b) {
    double lo = a < b ? a : b, hi = a < b ? b : a;
    return lo + RandomReal(1.0) * (hi - lo);
}
double Math_Sign(double x) {
    return x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0);
}

RValue* Math_Min(RValue* result, int count, RValue** list) {
    return PickExtremeList(result, count, list, false);
}
RValue* Math_Max(RValue* result, int count, RValue** list) {
    return PickExtremeList(result, count, list, true);
}

RValue* Math_Choose(RValue* result, int count, RValue** list) {
    FreeValue(result);
    if (count <= 0) {
        InitReal(result, 0.0);
        return result;
    }
    int i = (int)std::floor((float)RandomIntBelow(count));
    if (i > count - 1) i = count - 1;
    CopyValue(result, list[i]);
    return result;
}

// ---- builtins ----

// ---- kernels: the number-only work of the fixed-count builtins that only compute ----
// Such a builtin reads its arguments as numbers (in order, so errors name the right one) and runs its
// kernel on them. Compiled code and the interpreter run the same kernel straight when every argument
// already is a number: the results are the same bits either way.
namespace {
template <int N> struct RealArgs {
    double v[N];
    explicit RealArgs(RValue* args) {
        for (int i = 0; i < N; ++i)
            v[i] = ArgReal(args, i);
    }
};
// The builtins that work in single precision read their arguments as floats; a float read back from
// its double is the same float, so the kernel's own narrowing changes nothing.
template <int N> struct FloatArgs {
    double v[N];
    explicit FloatArgs(RValue* args) {
        for (int i = 0; i < N; ++i)
            v[i] = (double)ArgFloat(args, i);
    }
};
template <NumericKernel K, int N> void OnReals(RValue& result, RValue* args) {
    SetReal(result, K(RealArgs<N>(args).v));
}
template <NumericKernel K, int N> void OnFloats(RValue& result, RValue* args) {
    SetReal(result, K(FloatArgs<N>(args).v));
}

constexpr NumericKernel K_Abs = [](const double* a) { return Math_Abs(a[0]); };
constexpr NumericKernel K_Round = [](const double* a) { return Math_Round(a[0]); };
constexpr NumericKernel K_Floor = [](const double* a) { return std::floor(a[0]); };
constexpr NumericKernel K_Ceil = [](const double* a) { return std::ceil(a[0]); };
constexpr NumericKernel K_Sign = [](const double* a) { return Math_Sign(a[0]); };
constexpr NumericKernel K_Frac = [](const double* a) { return Math_Frac(a[0]); };
constexpr NumericKernel K_Sqr = [](const double* a) { return a[0] * a[0]; };
constexpr NumericKernel K_Exp = [](const double* a) { return std::exp(a[0]); };
constexpr NumericKernel K_Ln = [](const double* a) { return std::log(a[0]); };
constexpr NumericKernel K_Log2 = [](const double* a) { return std::log(a[0]) / std::log(2.0); };
constexpr NumericKernel K_Log10 = [](const double* a) { return std::log10(a[0]); };
constexpr NumericKernel K_Sin = [](const double* a) { return std::sin(a[0]); };
constexpr NumericKernel K_Cos = [](const double* a) { return Math_Cos(a[0]); };
constexpr NumericKernel K_Tan = [](const double* a) { return std::tan(a[0]); };
constexpr NumericKernel K_ArcTan = [](const double* a) { return std::atan(a[0]); };
constexpr NumericKernel K_DSin = [](const double* a) { return std::sin(a[0] * kPi / 180.0); };
constexpr NumericKernel K_DCos = [](const double* a) { return std::cos(a[0] * kPi / 180.0); };
constexpr NumericKernel K_DTan = [](const double* a) { return std::tan(a[0] * kPi / 180.0); };
constexpr NumericKernel K_DArcTan = [](const double* a) { return std::atan(a[0]) * 180.0 / kPi; };
constexpr NumericKernel K_DegToRad = [](const double* a) { return Math_DegToRad(a[0]); };
constexpr NumericKernel K_RadToDeg = [](const double* a) { return a[0] * 180.0 / kPi; };
constexpr NumericKernel K_Random = [](const double* a) { return Math_Random(a[0]); };
constexpr NumericKernel K_RandomRange = [](const double* a) { return Math_RandomRange(a[0], a[1]); };
constexpr NumericKernel K_ArcTan2 = [](const double* a) { return std::atan2(a[0], a[1]); };
constexpr NumericKernel K_DArcTan2 = [](const double* a) { return std::atan2(a[0], a[1]) * 180.0 / kPi; };
// x squared or cubed (a curve's polynomials raise to 2 and 3 all the time) with the bits std::pow gives,
// without its general work when they are certain. std::pow rounds once, at its end, a value within a few
// hundredths of an ULP of the power (its error stays under 0.54 ULP). Here the power is worked as an exact
// pair of doubles (the products' rounding errors by fma) and rounded once, which gives the double nearest
// to it: std::pow's double too when the power is that double (the nearest half-way point lies a quarter
// of an ULP away or more), or lies within 0.4 ULP of it, its nearest double not a power of two (whose
// neighbour below lies nearer than one ULP). A zero base gives the signed zero std::pow gives. Any other
// power (nearer a half-way point, or next to a power of two), a base outside 2^-300..2^300 (where the
// pair's parts might not be exact: subnormals, infinities, NaN) and every other exponent take std::pow.
double PowerOf(double x, double y) {
    if (y == 2.0 || y == 3.0) {
        const double size = std::fabs(x);
        if (size >= 0x1p-300 && size <= 0x1p300) {
            double hi = x * x;
            double lo = __builtin_fma(x, x, -hi); // x^2 = hi + lo exactly
            if (y == 3.0) {
                const double h = hi * x;
                lo = __builtin_fma(hi, x, -h) + lo * x; // x^3 = h + lo, within 2^-104 of it
                hi = h;
            }
            const double nearest = hi + lo;
            const double off = lo - (nearest - hi); // nearest + off = hi + lo, exactly
            if (off == 0.0) return nearest;
            uint64_t bits;
            memcpy(&bits, &nearest, sizeof bits);
            if (bits & 0x000FFFFFFFFFFFFFull) {
                const uint64_t binadeBits = bits & 0x7FF0000000000000ull;
                double binade; // 2^e for nearest in [2^e, 2^(e+1)): its ULP is 2^(e-52)
                memcpy(&binade, &binadeBits, sizeof binade);
                if (std::fabs(off) < binade * (0.4 * 0x1p-52)) return nearest;
            }
        } else if (x == 0.0) {
            return y == 2.0 ? x * x : x * x * x; // +0, and for a cube the base's own zero
        }
    }
    return std::pow(x, y);
}
constexpr NumericKernel K_Power = [](const double* a) { return PowerOf(a[0], a[1]); };
constexpr NumericKernel K_LogN = [](const double* a) { return std::log(a[1]) / std::log(a[0]); };
constexpr NumericKernel K_Clamp = [](const double* a) { return Math_Clamp(a[0], a[1], a[2]); };
constexpr NumericKernel K_Lerp = [](const double* a) { return a[0] + (a[1] - a[0]) * a[2]; };

double K_PointDistance(const double* a) {
    return PointDistanceOf(a);
}

constexpr NumericKernel K_PointDirection = [](const double* a) {
    return (double)PointDirection((float)a[0], (float)a[1], (float)a[2], (float)a[3]);
};
constexpr NumericKernel K_LengthDirX = [](const double* a) {
    return (double)LengthDirX((float)a[0], (float)a[1]);
};
constexpr NumericKernel K_LengthDirY = [](const double* a) {
    return (double)LengthDirY((float)a[0], (float)a[1]);
};

double K_PointDistance3D(const double* a) {
    const float x1 = (float)a[0], y1 = (float)a[1], z1 = (float)a[2];
    const float x2 = (float)a[3], y2 = (float)a[4], z2 = (float)a[5];
    const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    return (double)std::sqrt((dy * dy + dx * dx) + dz * dz);
}

constexpr NumericKernel K_DotProduct = [](const double* a) { return a[0] * a[2] + a[1] * a[3]; };

double K_DotProductNormalised(const double* a) {
    const float x1 = (float)a[0], y1 = (float)a[1], x2 = (float)a[2], y2 = (float)a[3];
    const float dot = x1 * x2 + y1 * y2;
    const float lb = std::sqrt(x2 * x2 + y2 * y2), la = std::sqrt(x1 * x1 + y1 * y1);
    return (double)(dot / (lb * la));
}

constexpr NumericKernel K_DotProduct3D = [](const double* a) {
    return (a[0] * a[3] + a[1] * a[4]) + a[2] * a[5];
};

double K_DotProduct3DNormalised(const double* a) {
    const float x1 = (float)a[0], y1 = (float)a[1], z1 = (float)a[2];
    const float x2 = (float)a[3], y2 = (float)a[4], z2 = (float)a[5];
    const float dot = (x1 * x2 + y1 * y2) + z1 * z2;
    const float lb = std::sqrt((x2 * x2 + y2 * y2) + z2 * z2), la = std::sqrt((x1 * x1 + y1 * y1) + z1 * z1);
    return (double)(dot / (lb * la));
}

// fmodf(x, 360), found without the library for a float below 2^24 in size (routines take angle
// differences many times a frame). A remainder is exact, so any exact way gives its bits: below 360 it
// is x itself; from there a float is a whole multiple of 2^-15, so its quotient by 360 lies at least
// 2^-24 from any whole number it is not, far more than the double division's error below 2^16, and the
// truncated quotient is the true one; its multiple of 360 and the difference are exact in double, and
// that difference, below x in size and a multiple of x's unit, is a float. A zero takes x's sign, as
// fmodf's does. NaNs, infinities and larger floats go to the library.
inline float Mod360(float x) {
    const float size = std::fabs(x);
    if (!(size < 16777216.0f)) return std::fmod(x, 360.0f);
    if (size < 360.0f) return x;
    const double q = std::trunc(static_cast<double>(x) / 360.0);
    const float r = static_cast<float>(static_cast<double>(x) - q * 360.0);
    return r == 0.0f ? std::copysign(0.0f, x) : r;
}

double K_AngleDifference(const double* a) {
    const float d = Mod360((float)a[0] - (float)a[1]);
    return (double)(Mod360(d + 540.0f) - 180.0f);
}
} // namespace

void F_Random(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Random, 1>(result, args);
}
void F_RandomRange(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_RandomRange, 2>(result, args);
}
void F_IRandom(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetReal(result, Math_IRandom(ArgInt64(args, 0)));
}
void F_IRandomRange(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int64_t a = ArgInt64(args, 0), b = ArgInt64(args, 1);
    SetReal(result, Math_IRandomRange(a, b));
}
void F_RandomSetSeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CheckSeedWritable();
    SetReal(result, 0.0);
    RandomSeed((int32_t)ArgUInt32(args, 0));
}
void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, (double)(uint32_t)RandomLastSeed());
}
void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CheckSeedWritable();
    int64_t session = 0;
    uint64_t t = InputRaw_GameTime(&session) ? (uint64_t)session
                                             : (uint64_t)GetTimeMicros() + (uint64_t)GetStartupTimeMicros();
    uint32_t seed = (uint32_t)((t >> 32) + t) ^ (uint32_t)((t >> 16) & 0xFFFF) ^ (uint32_t)(t << 16);
    RandomSeed((int32_t)seed);
    SetReal(result, (double)seed);
}

void F_Abs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Abs, 1>(result, args);
}
void F_Round(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Round, 1>(result, args);
}
void F_Floor(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Floor, 1>(result, args);
}
void F_Ceil(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Ceil, 1>(result, args);
}
void F_Sign(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Sign, 1>(result, args);
}
void F_Frac(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Frac, 1>(result, args);
}
void F_Sqrt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = ArgReal(args, 0);
    SetReal(result, 0.0);
    if (std::isnan(x)) {
        RaiseScriptError("Cannot apply sqrt to NaN");
        return;
    }
    if (x < -g_CompareEpsilon) {
        RaiseScriptError("Cannot apply sqrt to negative number.");
        return;
    }
    SetReal(result, std::sqrt(x > 0 ? x : 0.0));
}
void F_Sqr(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Sqr, 1>(result, args);
}
void F_Exp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Exp, 1>(result, args);
}
void F_Ln(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Ln, 1>(result, args);
}
void F_Log2(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Log2, 1>(result, args);
}
void F_Log10(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Log10, 1>(result, args);
}
void F_Sin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Sin, 1>(result, args);
}
void F_Cos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Cos, 1>(result, args);
}
void F_Tan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Tan, 1>(result, args);
}
void F_ArcSin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = (double)ArgFloat(args, 0);
    SetReal(result, 0.0);
    if (InverseDomain(x, "Error in function arcsin().")) SetReal(result, std::asin(Clamp1(x)));
}
void F_ArcCos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = ArgReal(args, 0);
    SetReal(result, 0.0);
    if (InverseDomain(x, "Error in function arccos().")) SetReal(result, std::acos(Clamp1(x)));
}
void F_ArcTan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_ArcTan, 1>(result, args);
}
void F_ArcTan2(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_ArcTan2, 2>(result, args);
}
void F_DSin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_DSin, 1>(result, args);
}
void F_DCos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_DCos, 1>(result, args);
}
void F_DTan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_DTan, 1>(result, args);
}
void F_DArcSin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = ArgReal(args, 0);
    SetReal(result, 0.0);
    if (InverseDomain(x, "Error in function arcsin().")) SetReal(result, std::asin(Clamp1(x)) * 180.0 / kPi);
}
void F_DArcCos(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = ArgReal(args, 0);
    SetReal(result, 0.0);
    if (InverseDomain(x, "Error in function arccos().")) SetReal(result, std::acos(Clamp1(x)) * 180.0 / kPi);
}
void F_DArcTan(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_DArcTan, 1>(result, args);
}
void F_DArcTan2(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_DArcTan2, 2>(result, args);
}
void F_DegToRad(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_DegToRad, 1>(result, args);
}
void F_RadToDeg(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_RadToDeg, 1>(result, args);
}
void F_Power(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Power, 2>(result, args);
}
void F_LogN(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_LogN, 2>(result, args);
}

void F_Min(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PickExtremeArgs(&result, argc, args, false);
}
void F_Max(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    PickExtremeArgs(&result, argc, args, true);
}
// min / max on numbers only: the earliest of the smallest (greatest), as PickExtreme finds it.
template <bool wantMax> double K_Extreme(const double* args, int argc) {
    if (argc <= 0) return 0.0;
    double best = args[0];
    for (int i = 1; i < argc; ++i)
        if (wantMax ? (args[i] > best) : (args[i] < best)) best = args[i];
    return best;
}
void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    double sum = 0;
    for (int i = 0; i < argc; ++i)
        sum += ArgReal(args, i);
    SetReal(result, sum / argc);
}
void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc <= 0) {
        SetReal(result, 0.0);
        return;
    }
    std::vector<double> v((size_t)argc);
    for (int i = 0; i < argc; ++i)
        v[(size_t)i] = ArgReal(args, i);
    qsort(v.data(), v.size(), sizeof(double), MedianCompare);
    SetReal(result, v[(size_t)argc / 2]);
}
void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ArgPointers p(argc, args);
    Math_Choose(&result, argc, p.ptrs.data());
}
void F_Clamp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Clamp, 3>(result, args);
}
void F_Lerp(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_Lerp, 3>(result, args);
}

void F_PointDistance(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnFloats<K_PointDistance, 4>(result, args);
}
void F_PointDirection(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnFloats<K_PointDirection, 4>(result, args);
}
void F_LengthDirX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnFloats<K_LengthDirX, 2>(result, args);
}
void F_LengthDirY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnFloats<K_LengthDirY, 2>(result, args);
}
void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnFloats<K_PointDistance3D, 6>(result, args);
}
void F_DotProduct(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_DotProduct, 4>(result, args);
}
void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnFloats<K_DotProductNormalised, 4>(result, args);
}
void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnReals<K_DotProduct3D, 6>(result, args);
}
void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnFloats<K_DotProduct3DNormalised, 6>(result, args);
}

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int, RValue* args) {
    double x = ArgReal(args, 0);
    if (x >= 0.0 && x < 1.0) g_CompareEpsilon = x == 0.0 ? 0.00000000001 : x;
}
void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_CompareEpsilon);
}
void F_AngleDifference(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    OnFloats<K_AngleDifference, 2>(result, args);
}

// ---- registration ----

namespace {

struct BuiltinRow {
    const char* name;
    TRoutine routine;
    int argc;
    NumericKernel kernel = nullptr; // for the builtins that only compute (see the kernels above)
};

// The family's whole script surface; the order fixes the builtin indices.
const BuiltinRow kMathBuiltins[] = {
    // Type tests.
    {"is_bool", F_IsBool, 1},
    {"is_real", F_IsReal, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_string", F_IsString, 1},
    {"is_array", F_IsArray, 1},
    {"is_undefined", F_IsUndefined, 1},
    {"is_int32", F_IsInt32, 1},
    {"is_int64", F_IsInt64, 1},
    {"is_ptr", F_IsPtr, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_callable", F_IsCallable, 1},
    {"is_handle", F_IsHandle, 1},
    // Methods and class tests.
    {"method", F_Method, 2},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"method_call", F_MethodCall, -1},
    {"is_method", F_IsMethod, 1},
    {"is_nan", F_IsNaN, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_TypeOf, 1},
    {"instanceof", F_InstanceOf, 1},
    {"is_instanceof", F_IsInstanceOf, 2},
    // Arrays.
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_length_2d", F_ArrayLength2D, 2},
    {"array_height_2d", F_ArrayHeight2D, 1},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 2},
    {"array_set_2D", F_ArraySet2D, 3},
    {"array_set_2D_pre", F_ArraySet2DPre, 3},
    {"array_set_2D_post", F_ArraySet2DPost, 3},
    {"array_equals", F_ArrayEquals, 2},
    {"array_create", F_ArrayCreate, -1},
    {"array_copy", F_ArrayCopy, 5},
    {"array_resize", F_ArrayResize, 2},
    {"array_push", F_ArrayPush, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_shift", F_ArrayShift, 1},
    {"array_insert", F_ArrayInsert, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_sort", F_ArraySort, 2},
    {"array_shuffle", F_ArrayShuffle, -1},
    {"array_shuffle_ext", F_ArrayShuffleExt, -1},
    {"array_first", F_ArrayFirst, 1},
    {"array_last", F_ArrayLast, 1},
    {"array_create_ext", F_ArrayCreateExt, 2},
    {"array_find_index", F_ArrayFindIndex, -1},
    {"array_get_index", F_ArrayGetIndex, -1},
    {"array_contains", F_ArrayContains, -1},
    {"array_contains_ext", F_ArrayContainsExt, -1},
    {"array_any", F_ArrayAny, -1},
    {"array_all", F_ArrayAll, -1},
    {"array_foreach", F_ArrayForEach, -1},
    {"array_reduce", F_ArrayReduce, -1},
    {"array_filter", F_ArrayFilter, -1},
    {"array_filter_ext", F_ArrayFilterExt, -1},
    {"array_map", F_ArrayMap, -1},
    {"array_map_ext", F_ArrayMapExt, -1},
    {"array_copy_while", F_ArrayCopyWhile, -1},
    {"array_unique", F_ArrayUnique, -1},
    {"array_unique_ext", F_ArrayUniqueExt, -1},
    {"array_reverse", F_ArrayReverse, -1},
    {"array_reverse_ext", F_ArrayReverseExt, -1},
    {"array_concat", F_ArrayConcat, -1},
    {"array_union", F_ArrayUnion, -1},
    {"array_intersection", F_ArrayIntersection, -1},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
    // Random numbers.
    {"random", F_Random, 1, K_Random},
    {"random_range", F_RandomRange, 2, K_RandomRange},
    {"irandom", F_IRandom, 1},
    {"irandom_range", F_IRandomRange, 2},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"randomise", F_Randomize, 0},
    // Arithmetic, trigonometry, statistics.
    {"abs", F_Abs, 1, K_Abs},
    {"round", F_Round, 1, K_Round},
    {"floor", F_Floor, 1, K_Floor},
    {"ceil", F_Ceil, 1, K_Ceil},
    {"sign", F_Sign, 1, K_Sign},
    {"frac", F_Frac, 1, K_Frac},
    {"sqrt", F_Sqrt, 1},
    {"sqr", F_Sqr, 1, K_Sqr},
    {"exp", F_Exp, 1, K_Exp},
    {"ln", F_Ln, 1, K_Ln},
    {"log2", F_Log2, 1, K_Log2},
    {"log10", F_Log10, 1, K_Log10},
    {"sin", F_Sin, 1, K_Sin},
    {"cos", F_Cos, 1, K_Cos},
    {"tan", F_Tan, 1, K_Tan},
    {"arcsin", F_ArcSin, 1},
    {"arccos", F_ArcCos, 1},
    {"arctan", F_ArcTan, 1, K_ArcTan},
    {"arctan2", F_ArcTan2, 2, K_ArcTan2},
    {"dsin", F_DSin, 1, K_DSin},
    {"dcos", F_DCos, 1, K_DCos},
    {"dtan", F_DTan, 1, K_DTan},
    {"darcsin", F_DArcSin, 1},
    {"darccos", F_DArcCos, 1},
    {"darctan", F_DArcTan, 1, K_DArcTan},
    {"darctan2", F_DArcTan2, 2, K_DArcTan2},
    {"degtorad", F_DegToRad, 1, K_DegToRad},
    {"radtodeg", F_RadToDeg, 1, K_RadToDeg},
    {"power", F_Power, 2, K_Power},
    {"logn", F_LogN, 2, K_LogN},
    {"min", F_Min, -1},
    {"max", F_Max, -1},
    {"mean", F_Mean, -1},
    {"median", F_Median, -1},
    {"choose", F_Choose, -1},
    {"clamp", F_Clamp, 3, K_Clamp},
    {"lerp", F_Lerp, 3, K_Lerp},
    // Conversions.
    {"real", F_Real, 1},
    {"bool", F_Bool, 1},
    {"string", F_String, -1},
    {"int64", F_Int64, 1},
    {"ptr", F_Ptr, 1},
    {"handle_parse", F_HandleParse, 1},
    // Strings.
    {"string_format", F_StringFormat, 3},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
    {"string_length", F_StringLength, 1},
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_repeat", F_StringRepeat, 2},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersDigits, 1},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_count", F_StringCount, 2},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"string_ext", F_StringExt, 2},
    {"string_trim_start", F_StringTrimStart, 1},
    {"string_trim_end", F_StringTrimEnd, 1},
    {"string_trim", F_StringTrim, 1},
    {"string_starts_with", F_StringStartsWith, 2},
    {"string_ends_with", F_StringEndsWith, 2},
    {"string_split", F_StringSplit, -1},
    {"string_split_ext", F_StringSplitExt, -1},
    {"string_join", F_StringJoin, -1},
    {"string_join_ext", F_StringJoinExt, -1},
    {"string_concat", F_StringConcat, -1},
    {"string_concat_ext", F_StringConcatExt, -1},
    {"string_foreach", F_StringForEach, -1},
    // Geometry.
    {"point_distance", F_PointDistance, 4, K_PointDistance},
    {"point_direction", F_PointDirection, 4, K_PointDirection},
    {"lengthdir_x", F_LengthDirX, 2, K_LengthDirX},
    {"lengthdir_y", F_LengthDirY, 2, K_LengthDirY},
    {"point_distance_3d", F_PointDistance3D, 6, K_PointDistance3D},
    {"dot_product", F_DotProduct, 4, K_DotProduct},
    {"dot_product_normalised", F_DotProductNormalised, 4, K_DotProductNormalised},
    {"dot_product_normalized", F_DotProductNormalised, 4, K_DotProductNormalised},
    {"dot_product_3d", F_DotProduct3D, 6, K_DotProduct3D},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6, K_DotProduct3DNormalised},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised, 6, K_DotProduct3DNormalised},
    // Epsilon, angles, weak references.
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
    {"angle_difference", F_AngleDifference, 2, K_AngleDifference},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
};
static_assert(sizeof(kMathBuiltins) / sizeof(kMathBuiltins[0]) == 178, "the maths family has 178 builtins");

} // namespace

const NumericKernel kPointDistanceKernel = K_PointDistance;

void RegisterMathFunctions() {
    for (const BuiltinRow& row : kMathBuiltins)
        AddBuiltinFunction(row.name, row.routine, row.argc, false, row.kernel);
    SetCountedKernel(F_Min, K_Extreme<false>);
    SetCountedKernel(F_Max, K_Extreme<true>);
    SetBuiltinValueKernel(F_StringLength, K_StringLength);
    SetBuiltinValueKernel(F_StringByteLength, K_StringByteLength);
    SetBuiltinValueKernel(F_StringByteAt, K_StringByteAt);
    TypeServices_Install();
}
