// Matrix44: the runner's one matrix type. Row-vector conventions: a point is a row vector that
// multiplies the matrix from the left (p' = p x M), translation sits in the last row and depth
// maps to 0..1. Element (r, c) is m[4 * r + c].
#pragma once

struct Matrix44 {
    float m[16];
    float& operator()(int r, int c) { return m[4 * r + c]; }
    float operator()(int r, int c) const { return m[4 * r + c]; }
};

void Matrix_Identity(Matrix44* out);
// out = a x b; out must be neither a nor b.
void Matrix_Multiply(Matrix44* out, const Matrix44* a, const Matrix44* b);
// out = a x b; out may be a (each row of a is read before that row of out is written).
void Matrix_MultiplyInPlace(Matrix44* out, const Matrix44* a, const Matrix44* b);
void Matrix_BuildLookAt(Matrix44* out, float eyeX, float eyeY, float eyeZ, float atX, float atY, float atZ,
                        float upX, float upY, float upZ);
// Orthographic projection; the identity when width or height is 0 or near equals far.
void Matrix_BuildOrtho(Matrix44* out, float width, float height, float nearZ, float farZ);
// Perspective from the view size at the near plane; the identity under the same conditions.
void Matrix_BuildPerspective(Matrix44* out, float width, float height, float nearZ, float farZ);
// Perspective from a vertical field of view in radians; the identity when it, the aspect or the
// depth range is degenerate.
void Matrix_BuildPerspectiveFov(Matrix44* out, float fov, float aspect, float nearZ, float farZ);
void Matrix_BuildRotationZ(Matrix44* out, float degrees);
// The general inverse by cofactors. A singular matrix (determinant exactly 0) is left unchanged
// and false is answered.
bool Matrix_Invert(Matrix44* m);
