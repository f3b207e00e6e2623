// Matrix maths: products, the camera builders and the inverse.
#include "Files/Graphics/Graphics_Matrix.h"
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Treats the point as a row vector multiplied from the left, so each output sums one column of the
// matrix and a translation sits in the last row, elements 12 to 14.
void Transform(const Matrix44& m, const float in[4], float out[4]) {
    for (int c = 0; c < 4; ++c)
        out[c] = in[0] * m(0, c) + in[1] * m(1, c) + in[2] * m(2, c) + in[3] * m(3, c);
}

bool IsIdentity(const Matrix44& m) {
    // In a flat 4 x 4 array the diagonal is 0, 5, 10 and 15, the multiples of 5. The comparison is
    // exact because an identity is expected to be written, not computed.
    for (int i = 0; i < 16; ++i)
        if (m.m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    return true;
}

TEST(Matrix, DegenerateProjectionsAreTheIdentity) {
    Matrix44 m;
    Matrix_BuildOrtho(&m, 0, 100, 1, 10);
    EXPECT_TRUE(IsIdentity(m));
    // Here near equals far; the other calls have a zero width, a zero height and a zero angle.
    // Each would make the projection divide by zero.
    Matrix_BuildOrtho(&m, 100, 100, 5, 5);
    EXPECT_TRUE(IsIdentity(m));
    Matrix_BuildPerspective(&m, 100, 0, 1, 10);
    EXPECT_TRUE(IsIdentity(m));
    Matrix_BuildPerspectiveFov(&m, 0, 1, 1, 10);
    EXPECT_TRUE(IsIdentity(m));
}

TEST(Matrix, OrthoMapsTheDepthRangeToZeroOne) {
    Matrix44 m;
    // Depth maps as (z + 16000) / 32000, so the near plane gives 0 and the far plane 1.
    Matrix_BuildOrtho(&m, 640, 480, -16000, 16000);
    const float nearPoint[4] = {0, 0, -16000, 1}, farPoint[4] = {0, 0, 16000, 1};
    float out[4];
    Transform(m, nearPoint, out);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
    Transform(m, farPoint, out);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
}

TEST(Matrix, RotationAndLookAt) {
    Matrix44 m;
    Matrix_BuildRotationZ(&m, 90);
    const float x[4] = {1, 0, 0, 1};
    float out[4];
    Transform(m, x, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    // The angle is in degrees, and a positive quarter turn takes +x to -y.
    EXPECT_NEAR(out[1], -1.0f, 1e-6f);

    Matrix_BuildLookAt(&m, 0, 0, -10, 0, 0, 0, 0, 1, 0);
    // The eye is 10 in front of the origin and looks along +z, so the axes stay as they are and
    // the origin moves to depth 10, element 14.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m.m[i], expected[i]) << i;
}

TEST(Matrix, MultiplyInPlaceMatchesMultiply) {
    Matrix44 a, b, separate, inPlace;
    // All inputs are multiples of 0.5 and small, so the products and sums are exact floats and can
    // be compared with EXPECT_EQ.
    for (int i = 0; i < 16; ++i) {
        a.m[i] = static_cast<float>(i * 3 % 7) - 2.5f;
        b.m[i] = static_cast<float>(i * 5 % 11) * 0.5f;
    }
    Matrix_Multiply(&separate, &a, &b);
    inPlace = a;
    // The output is also the left operand, so a product written straight into it would read
    // elements it has already replaced.
    Matrix_MultiplyInPlace(&inPlace, &inPlace, &b);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inPlace.m[i], separate.m[i]) << i;
}

TEST(Matrix, InvertRoundTripsAndRefusesSingularMatrices) {
    Matrix44 m, inverse, product;
    // The up vector is neither of unit length nor straight up, which gives a rolled view with
    // off-diagonal terms to invert.
    Matrix_BuildLookAt(&m, 3, 4, -50, 3, 4, 0, 0.5f, 0.8f, 0);
    inverse = m;
    ASSERT_TRUE(Matrix_Invert(&inverse));
    Matrix_Multiply(&product, &m, &inverse);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << i;

    // The second row is twice the first, so the determinant is 0. A refused inversion must leave
    // the matrix as it was.
    Matrix44 singular = {{1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1}};
    Matrix44 before = singular;
    EXPECT_FALSE(Matrix_Invert(&singular));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(singular.m[i], before.m[i]);
}

} // namespace
