// The maths builtins (rounding, powers, trigonometry, statistics, geometry, random numbers and the
// comparison epsilon), the direct entries compiled scripts call with plain numbers, and
// RegisterMathFunctions, which registers the maths, type, method, weak-reference, array and string
// builtins from one table.
#pragma once
#include <cstdint>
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
