// The matrix builtins: script matrices are arrays of 16 numbers, rows first (v' = v x M, translation
// in elements 12..14). Builders, products, vertex transforms, the three graphics matrices (0 view,
// 1 projection, 2 world) and a script-side matrix stack that never touches the graphics state.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_View.h"
#include <cmath>

namespace {

// Script arrays of 16 numbers are converted to Matrix44, worked on in floats and returned as
// arrays through Result. An incoming array is tested with ArrayOf and IsMatrix before ReadMatrix,
// which checks nothing itself. Setting the view or projection also refreshes the view area. The
// stack builtins share one static stack whose current matrix is the level at depth;
// MatrixStack_Reset puts the identity into level 0 and has to run before that content is relied
// on.
constexpr float kDegreesToRadians = 0.017453292f;
// The highest depth, not the number of levels: depth runs from 0 to 50, which needs 51 matrices.
constexpr int32_t kStackTop = 50;

// levels[depth] is the current matrix, so even an empty stack has one at level 0. F_MatrixStackSet
// can replace it there while the stack still counts as empty.
struct MatrixStack {
    Matrix44 levels[kStackTop + 1];
    int32_t depth = 0;
};
MatrixStack s_Stack;

void Result(RValue& result, const Matrix44& m) {
    double v[16];
    for (int i = 0; i < 16; ++i)
        v[i] = m.m[i];
    Array_CreateFromReals(&result, 16, v);
}

// The array of an array value with items, or null.
RValueArray* ArrayOf(const RValue& v) {
    return v.Kind() == KIND_ARRAY ? v.pArray : nullptr;
}

// Whether the value is an array of exactly 16 items.
bool IsMatrix(const RValue& v) {
    const RValueArray* a = ArrayOf(v);
    return a && a->pItems && a->length == 16;
}

// The 16 items narrowed to floats (reals directly, other kinds through the number conversion).
void ReadMatrix(const RValue& v, Matrix44* out) {
    RValueArray* a = v.pArray;
    for (int i = 0; i < 16; ++i) {
        const RValue* item = a->Item(i);
        // Script reals are doubles, so a value such as 0.1 loses precision here and comes back
        // slightly changed.
        out->m[i] = static_cast<float>(item->Kind() == KIND_NUMBER ? item->val : ValueToReal(item));
    }
}

bool MatrixType(RValue* args, int32_t* type) {
    *type = ArgInt32(args, 0);
    // A false return means the error has already been raised, so callers simply leave.
    if (*type >= 0 && *type <= 2) return true;
    RaiseScriptError("Illegal matrix type");
    return false;
}

} // namespace

void MatrixStack_Reset() {
    // Higher levels keep old contents; a push writes its level before depth reaches it.
    s_Stack.depth = 0;
    Matrix_Identity(&s_Stack.levels[0]);
}

GFX_BUILTIN(F_MatrixGet) {
    int32_t type;
    if (!MatrixType(args, &type)) return;
    Matrix44 m;
    Graphics_GetMatrix(type, &m);
    Result(result, m);
}

GFX_BUILTIN(F_MatrixSet) {
    int32_t type;
    if (!MatrixType(args, &type)) return;
    if (!ArrayOf(args[1])) {
        RaiseScriptError("Illegal argument type, expecting matrix");
        return;
    }
    if (!IsMatrix(args[1])) {
        RaiseScriptError("Illegal matrix");
        return;
    }
    Matrix44 m;
    ReadMatrix(args[1], &m);
    Graphics_SetMatrix(type, &m);
    // The view area depends on both matrices, so the one not being set is fetched from the
    // graphics state. The world matrix plays no part and skips this step.
    if (type == MATRIX_PROJECTION) {
        Matrix44 view;
        Graphics_GetMatrix(MATRIX_VIEW, &view);
        Graphics_SetViewAreaFromMatrices(&view, &m, nullptr, nullptr);
    } else if (type == MATRIX_VIEW) {
        // The view area is read with the projection's y flipped (its second column negated).
        Matrix44 projection;
        // The flip is done on this local copy; the projection in the graphics state is not
        // changed.
        Graphics_GetMatrix(MATRIX_PROJECTION, &projection);
        for (int r = 0; r < 4; ++r)
            projection(r, 1) = -projection(r, 1);
        Graphics_SetViewAreaFromMatrices(&m, &projection, nullptr, nullptr);
    }
}

GFX_BUILTIN(F_MatrixBuildIdentity) {
    Matrix44 m;
    Matrix_Identity(&m);
    Result(result, m);
}

GFX_BUILTIN(F_MatrixBuild) {
    if (argc != 9) {
        RaiseScriptError("Illegal argument count or type");
        return;
    }
    float v[9];
    for (int i = 0; i < 9; ++i)
        v[i] = ArgFloat(args, i);
    // Angles arrive in degrees and are negated: with scale 1 and the other angles 0, 90 about z
    // turns (1, 0, 0) into (0, -1, 0).
    const float ax = -(v[3] * kDegreesToRadians), ay = -(v[4] * kDegreesToRadians),
                az = -(v[5] * kDegreesToRadians);
    const float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay), sz = std::sin(az),
                cz = std::cos(az);
    // Terms shared by the first and third rows. For a row vector the finished product turns about
    // y first, then x, then z.
    const float f = sx * sz, g = -sx * cz;
    const float xs = v[6], ys = v[7], zs = v[8];
    Matrix44 m;
    // A scale multiplies a whole column, elements 0, 4 and 8 for x, so it acts along the output
    // axes after the rotation. The translation in 12 to 14 is not scaled.
    m.m[0] = (cz * cy - f * sy) * xs;
    m.m[1] = (sz * cy - g * sy) * ys;
    m.m[2] = -sy * cx * zs;
    m.m[3] = 0;
    m.m[4] = -sz * cx * xs;
    m.m[5] = cz * cx * ys;
    m.m[6] = sx * zs;
    m.m[7] = 0;
    m.m[8] = (f * cy + cz * sy) * xs;
    m.m[9] = (g * cy + sz * sy) * ys;
    m.m[10] = cy * cx * zs;
    m.m[11] = 0;
    m.m[12] = v[0];
    m.m[13] = v[1];
    m.m[14] = v[2];
    m.m[15] = 1;
    Result(result, m);
}

GFX_BUILTIN(F_MatrixBuildLookAt) {
    float v[9];
    for (int i = 0; i < 9; ++i)
        v[i] = ArgFloat(args, i);
    Matrix44 m;
    Matrix_BuildLookAt(&m, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    Result(result, m);
}

namespace {
void Four(RValue* args, float v[4]) {
    for (int i = 0; i < 4; ++i)
        v[i] = ArgFloat(args, i);
}
} // namespace

GFX_BUILTIN(F_MatrixBuildProjectionOrtho) {
    float v[4];
    Four(args, v);
    Matrix44 m;
    Matrix_BuildOrtho(&m, v[0], v[1], v[2], v[3]);
    Result(result, m);
}

GFX_BUILTIN(F_MatrixBuildProjectionPerspective) {
    float v[4];
    Four(args, v);
    // An exact comparison: only zero is refused, and negative values pass on to the builder.
    if (v[0] == 0.0f || v[1] == 0.0f) {
        RaiseScriptError("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    Matrix44 m;
    Matrix_BuildPerspective(&m, v[0], v[1], v[2], v[3]);
    Result(result, m);
}

GFX_BUILTIN(F_MatrixBuildProjectionPerspectiveFov) {
    float v[4];
    Four(args, v);
    if (v[0] == 0.0f || v[1] == 0.0f) {
        RaiseScriptError("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    Matrix44 m;
    // Only the first value is an angle, so it alone is converted; 60 degrees become about 1.047
    // radians.
    Matrix_BuildPerspectiveFov(&m, v[0] * kDegreesToRadians, v[1], v[2], v[3]);
    Result(result, m);
}

GFX_BUILTIN(F_MatrixMultiply) {
    if (argc != 2) {
        RaiseScriptError("Illegal argument count expected 2 got %d", argc);
        return;
    }
    if (!ArrayOf(args[0]) || !ArrayOf(args[1])) {
        RaiseScriptError("Illegal argument type expected array");
        return;
    }
    if (!IsMatrix(args[0]) || !IsMatrix(args[1])) {
        RaiseScriptError("Illegal matrix expected array with 16 elements");
        return;
    }
    Matrix44 a, b, out;
    ReadMatrix(args[0], &a);
    ReadMatrix(args[1], &b);
    // The first argument stays the left operand, and with row vectors the left factor acts first.
    Matrix_Multiply(&out, &a, &b);
    Result(result, out);
}

GFX_BUILTIN(F_MatrixTransformVertex) {
    if (!ArrayOf(args[0])) {
        RaiseScriptError("Illegal argument type");
        return;
    }
    // Sixteen elements are read: a shorter array is refused rather than read past its end.
    if (!IsMatrix(args[0])) {
        RaiseScriptError("matrix_transform_vertex() - matrix must be an array of 16 elements");
        return;
    }
    const float x = ArgFloat(args, 1), y = ArgFloat(args, 2), z = ArgFloat(args, 3);
    Matrix44 m;
    ReadMatrix(args[0], &m);
    const float* e = m.m;
    // Without a fourth coordinate, w counts as 1 and is not returned. An identity with translation
    // 10, 20, 30 takes (1, 2, 3) to (11, 22, 33).
    if (argc < 5) {
        const double out[3] = {e[0] * x + e[4] * y + e[8] * z + e[12], e[1] * x + e[5] * y + e[9] * z + e[13],
                               e[2] * x + e[6] * y + e[10] * z + e[14]};
        Array_CreateFromReals(&result, 3, out);
        return;
    }
    const float w = ArgFloat(args, 4);
    // Here w scales the translation, so w = 0 transforms a direction and ignores it. All four
    // results are returned without dividing by w.
    const double out[4] = {
        e[0] * x + e[4] * y + e[8] * z + e[12] * w, e[1] * x + e[5] * y + e[9] * z + e[13] * w,
        e[2] * x + e[6] * y + e[10] * z + e[14] * w, e[3] * x + e[7] * y + e[11] * z + e[15] * w};
    Array_CreateFromReals(&result, 4, out);
}

// ---- the matrix stack ----

GFX_BUILTIN(F_MatrixStackPush) {
    MatrixStack& s = s_Stack;
    if (s.depth >= kStackTop) {
        RaiseScriptError("matrix_stack_push() - stack is full");
        return;
    }
    // A push without arguments duplicates the current matrix, so later changes can be undone by a
    // pop.
    if (argc == 0) {
        s.levels[s.depth + 1] = s.levels[s.depth];
        ++s.depth;
        return;
    }
    if (!ArrayOf(args[0])) {
        RaiseScriptError("matrix_stack_push() - argument must be matrix");
        return;
    }
    if (!IsMatrix(args[0])) {
        RaiseScriptError("matrix_stack_push() - matrix not valid");
        return;
    }
    Matrix44 m;
    ReadMatrix(args[0], &m);
    // The new matrix is the left operand and the current top the right one, so the pushed
    // transform acts first, inside the earlier ones. The product goes into the next free level,
    // and the level below stays intact for the pop.
    Matrix_Multiply(&s.levels[s.depth + 1], &m, &s.levels[s.depth]);
    ++s.depth;
}

GFX_BUILTIN(F_MatrixStackPop) {
    // Popping an empty stack raises no error; it brings depth back from -1 to 0 and makes level 0
    // the identity again, even if F_MatrixStackSet had replaced it.
    if (--s_Stack.depth < 0) MatrixStack_Reset();
}

GFX_BUILTIN(F_MatrixStackSet) {
    if (argc != 1 || !ArrayOf(args[0])) {
        RaiseScriptError("matrix_stack_set() - expects matrix");
        return;
    }
    if (!IsMatrix(args[0])) {
        RaiseScriptError("matrix_stack_set() - Illegal matrix");
        return;
    }
    // Overwrites the current level without multiplying and without changing the depth.
    ReadMatrix(args[0], &s_Stack.levels[s_Stack.depth]);
}

GFX_BUILTIN(F_MatrixStackClear) {
    MatrixStack_Reset();
}

GFX_BUILTIN(F_MatrixStackTop) {
    Result(result, s_Stack.levels[s_Stack.depth]);
}

GFX_BUILTIN(F_MatrixStackIsEmpty) {
    InitReal(&result, s_Stack.depth == 0 ? 1 : 0);
}
