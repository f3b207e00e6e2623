/*
 * Builds, multiplies and inverts 4x4 matrices for row vectors. Each builder writes its whole
 * result through out and keeps no state between calls. The projection and rotation builders start
 * from the identity and then set only the cells that differ, which is also how degenerate sizes
 * end up as the identity. The view builder fills all sixteen cells from three perpendicular axes
 * made by the small vector helpers. To chain transforms, the one applied first is the left
 * operand.
 */
#include "Files/Graphics/Graphics_Matrix.h"
#include <cmath>
#include <cstring>

void Matrix_Identity(Matrix44* out) {
    memset(out->m, 0, sizeof out->m);
    out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
}

void Matrix_Multiply(Matrix44* out, const Matrix44* a, const Matrix44* b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            (*out)(i, j) = (*a)(i, 0) * (*b)(0, j) + (*a)(i, 1) * (*b)(1, j) + (*a)(i, 2) * (*b)(2, j) +
                           (*a)(i, 3) * (*b)(3, j);
}

void Matrix_MultiplyInPlace(Matrix44* out, const Matrix44* a, const Matrix44* b) {
    for (int i = 0; i < 4; ++i) {
        // The copy of row i is what lets out be a. It does not protect b: if out were b, writing
        // row 0 would change values that the remaining entries still read.
        float row[4] = {(*a)(i, 0), (*a)(i, 1), (*a)(i, 2), (*a)(i, 3)};
        for (int j = 0; j < 4; ++j)
            (*out)(i, j) =
                row[0] * (*b)(0, j) + row[1] * (*b)(1, j) + row[2] * (*b)(2, j) + row[3] * (*b)(3, j);
    }
}

namespace {
struct Vec3 {
    float x, y, z;
};
// The vector must have a length above 0, since its reciprocal is taken without a test.
Vec3 Normalise(Vec3 v) {
    float r = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x * r, v.y * r, v.z * r};
}
Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
} // namespace

// Eye and target must differ, and up must not be parallel to the viewing direction, or one of the
// normalisations gets a zero vector. With the eye at (0, 0, -10), the target at the origin and up
// (0, 1, 0), f is (0, 0, 1), s is (1, 0, 0) and u is (0, 1, 0).
void Matrix_BuildLookAt(Matrix44* out, float eyeX, float eyeY, float eyeZ, float atX, float atY, float atZ,
                        float upX, float upY, float upZ) {
    Vec3 eye{eyeX, eyeY, eyeZ};
    Vec3 f = Normalise({atX - eyeX, atY - eyeY, atZ - eyeZ});
    Vec3 n = Normalise({upX, upY, upZ});
    Vec3 s = Normalise(Cross(n, f));
    // Recomputed from f and s because the given up vector need not be perpendicular to the view
    // direction.
    Vec3 u = Normalise(Cross(f, s));
    // The axes stand in the columns, so a row vector times this matrix yields its dot product with
    // each axis. The last row moves the eye to the origin; for the eye at z = -10 above, it holds
    // z = 10, the origin's depth in view space.
    const float rows[16] = {s.x, u.x, f.x, 0, s.y,          u.y,          f.y,          0,
                            s.z, u.z, f.z, 0, -Dot(s, eye), -Dot(u, eye), -Dot(f, eye), 1};
    memcpy(out->m, rows, sizeof rows);
}

// A width of 200 maps x = 100 to 1. Depth nearZ maps to 0 and farZ to 1. A negative height is
// allowed and flips the y axis.
void Matrix_BuildOrtho(Matrix44* out, float width, float height, float nearZ, float farZ) {
    Matrix_Identity(out);
    if (width == 0 || height == 0 || nearZ == farZ) return;
    (*out)(0, 0) = 2.0f / width;
    (*out)(1, 1) = 2.0f / height;
    (*out)(2, 2) = 1.0f / (farZ - nearZ);
    (*out)(3, 2) = nearZ / (nearZ - farZ);
}

// The 1 in cell (2, 3) copies view depth into w, so the later divide by w shrinks distant points.
// After that divide nearZ gives 0 and farZ gives 1, and x = width / 2 at the near plane gives 1.
void Matrix_BuildPerspective(Matrix44* out, float width, float height, float nearZ, float farZ) {
    Matrix_Identity(out);
    if (width == 0 || height == 0 || nearZ == farZ) return;
    (*out)(0, 0) = 2.0f * nearZ / width;
    (*out)(1, 1) = 2.0f * nearZ / height;
    (*out)(2, 2) = farZ / (farZ - nearZ);
    (*out)(2, 3) = 1.0f;
    (*out)(3, 2) = -nearZ * farZ / (farZ - nearZ);
    (*out)(3, 3) = 0.0f;
}

void Matrix_BuildPerspectiveFov(Matrix44* out, float fov, float aspect, float nearZ, float farZ) {
    Matrix_Identity(out);
    if (fov == 0 || aspect == 0 || nearZ == farZ) return;
    // Half the angle spans the centre to the top edge. A field of view of pi / 2 gives t = 1, so y
    // is scaled by 1, and an aspect of 2 then scales x by 0.5.
    float t = std::tan(fov * 0.5f);
    (*out)(1, 1) = 1.0f / t;
    (*out)(0, 0) = (1.0f / t) / aspect;
    (*out)(2, 2) = farZ / (farZ - nearZ);
    (*out)(2, 3) = 1.0f;
    (*out)(3, 2) = -nearZ * farZ / (farZ - nearZ);
    (*out)(3, 3) = 0.0f;
}

// At 90 degrees the row vector (1, 0) becomes (0, -1): anticlockwise on a screen whose y axis
// points down.
void Matrix_BuildRotationZ(Matrix44* out, float degrees) {
    Matrix_Identity(out);
    float t = degrees * 0.017453292f;
    float c = std::cos(t), s = std::sin(t);
    (*out)(0, 0) = c;
    (*out)(0, 1) = -s;
    (*out)(1, 0) = s;
    (*out)(1, 1) = c;
}

bool Matrix_Invert(Matrix44* matrix) {
    const float* m = matrix->m;
    // The cofactors go into a separate array, already transposed, because m points at the matrix
    // itself and its old values are needed until the last of them is computed.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along the first row, reusing the cofactors in the first column of inv. For a
    // diagonal matrix of 2s, inv[0] is 8 and det is 16, so the inverse gets 8 / 16 = 0.5 on its
    // diagonal.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) return false;
    float r = 1.0f / det;
    for (int i = 0; i < 16; ++i)
        matrix->m[i] = inv[i] * r;
    return true;
}
