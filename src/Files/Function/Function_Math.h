// The maths builtins (rounding, powers, trigonometry, statistics, geometry, random numbers and the
// comparison epsilon), the direct entries compiled scripts call with plain numbers, and
// RegisterMathFunctions, which registers the maths, type, method, weak-reference, array and string
// builtins from one table.
#pragma once
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"

// Registers the whole family (178 builtins) in index order and installs the services its type and
// method builtins read. Called once by RegisterAllBuiltins.
void RegisterMathFunctions();

// Set while a rollback game runs: reseeding the generator is refused with an error.
extern uint8_t g_RandomSeedReadOnly;

// Direct entries: each computes exactly what its builtin computes. "list" holds pointers to the
// argument values.
double Math_Abs(double x);
RValue* Math_Choose(RValue* result, int count, RValue** list);
double Math_Clamp(double value, double lo, double hi);
double Math_Cos(double x);
double Math_DegToRad(double x);
double Math_IRandom(int64_t n);
double Math_IRandomRange(int64_t a, int64_t b);
float Math_LengthDirX(float len, float dir);
float Math_LengthDirY(float len, float dir);
RValue* Math_Max(RValue* result, int count, RValue** list);
RValue* Math_Min(RValue* result, int count, RValue** list);
float Math_PointDirection(float x1, float y1, float x2, float y2);
double Math_Random(double x);
double Math_RandomRange(double a, double b);
double Math_Sign(double x);

// point_distance's numbers, as its kernel (kPointDistanceKernel) and its routine compute them: routines
// measure distances between many pairs of points a frame, and a caller that finds the table's kernel
// for point_distance is this one may compute it in place. Both points are narrowed and differenced as
// pairs of lanes. Each lane is the scalar operation (the same rounding, the same NaN); the y difference's
// square is the sum's first operand, as in the scalar form, and a sum of squares is never below zero, so
// the root needs no domain check.
[[gnu::always_inline]] inline double PointDistanceOf(const double* a) {
#if defined(__SSE2__)
    const __m128 p1 = _mm_cvtpd_ps(_mm_loadu_pd(a)), p2 = _mm_cvtpd_ps(_mm_loadu_pd(a + 2));
    const __m128 d = _mm_sub_ps(p2, p1); // (dx, dy)
    const __m128 squares = _mm_mul_ps(d, d);
    const __m128 yy = _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(1, 1, 1, 1));
    return (double)_mm_cvtss_f32(_mm_sqrt_ss(_mm_add_ss(yy, squares)));
#else
    const float x1 = (float)a[0], y1 = (float)a[1], x2 = (float)a[2], y2 = (float)a[3];
    const float dx = x2 - x1, dy = y2 - y1;
    return (double)std::sqrt(dy * dy + dx * dx);
#endif
}
extern const NumericKernel kPointDistanceKernel;

// Shared numeric rules.
double Math_Round(double x); // ties to even; infinities and NaN unchanged; beyond 2^63 gives 0
double Math_Frac(double x);
// 0 .. n-1 for positive n, n+1 .. 0 for negative n, from two draws of the generator.
int64_t RandomInt64Below(int64_t n);

// The maths builtins.
void F_Random(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomRange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IRandom(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IRandomRange(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomSetSeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RandomGetSeed(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Randomize(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Abs(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Round(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Floor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ceil(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sign(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Frac(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sqrt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sqr(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Exp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Ln(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Log2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Log10(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Sin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Cos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Tan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArcSin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArcCos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArcTan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ArcTan2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DSin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DCos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DTan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DArcSin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DArcCos(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DArcTan(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DArcTan2(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DegToRad(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RadToDeg(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Power(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LogN(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Min(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Max(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Mean(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Median(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Choose(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Clamp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_Lerp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointDistance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointDirection(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LengthDirX(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_LengthDirY(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_PointDistance3D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProductNormalised(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct3D(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_DotProduct3DNormalised(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MathSetEpsilon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_MathGetEpsilon(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AngleDifference(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
