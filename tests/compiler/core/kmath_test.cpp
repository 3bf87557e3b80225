// Math library: vector and colour helpers, packed normals, matrices and the MD5 wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/core/kmath.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// The checks share `out`, so their order matters: NegateVector works on what VectorScaleAdd left
// there.
TEST(KMathVectors, HelpersMatchTheirDefinitions)
{
    // b lies 0.001 from a and still counts as equal, while c at 0.0011 does not, which pins the
    // tolerance between the two.
    vec3_t a = {0, 0, 0}, b = {0.001f, 0, 0}, c = {0.0011f, 0, 0};
    EXPECT_TRUE(VectorsNearlyEqual(a, b));
    EXPECT_FALSE(VectorsNearlyEqual(a, c));

    // sqrt(9 + 16 + 144) = 13, so the length comes out whole.
    vec3_t v = {3, 4, 12};
    EXPECT_FLOAT_EQ(VectorMagnitude(v), 13);
    vec3_t out;
    // The result is v + 2 * v = (9, 12, 36), and negating it in place gives -9 in the first
    // component.
    VectorScaleAdd(v, 2, v, out);
    EXPECT_FLOAT_EQ(out[2], 36);
    NegateVector(out);
    EXPECT_FLOAT_EQ(out[0], -9);

    // Scaling divides by the largest component and returns it: (2, 1, 0) becomes (1, 0.5, 0) with
    // 2 returned. Black has no largest component to divide by, so it returns 0 and yields white.
    vec3_t black = {0, 0, 0}, color = {2, 1, 0};
    EXPECT_EQ(ScaleColorToUnit(black, out), 0);
    EXPECT_TRUE(out[0] == 1 && out[1] == 1 && out[2] == 1);
    EXPECT_EQ(ScaleColorToUnit(color, out), 2);
    EXPECT_TRUE(out[0] == 1 && out[1] == 0.5f && out[2] == 0);

    // A zero vector has no direction, and the returned length of 0 is how a caller can tell.
    vec3_t zero = {0, 0, 0};
    EXPECT_EQ(Vec3NormalizeCopy(zero, out), 0);
    EXPECT_EQ(Vec3NormalizeCopy(v, out), 13);
    EXPECT_FLOAT_EQ(out[1], 4.0f / 13);

    // Reset bounds are inside out, mins above maxs, so the first point included replaces both.
    // After p, mins and maxs are both (5, -5, 0).
    vec3_t mins, maxs, p = {5, -5, 0};
    BoundsReset(mins, maxs);
    EXPECT_EQ(mins[0], 99999);
    EXPECT_EQ(maxs[0], -99999);
    BoundsInclude(p, mins, maxs);
    EXPECT_TRUE(mins[0] == 5 && maxs[1] == -5 && mins[2] == 0);
}

TEST(KMathVectors, AxialTypesAndPlanes)
{
    // The sign of the axis does not matter: (0, -1, 0) is type 1 just like +y would be. Type 3
    // stands for a normal that lies along no axis.
    const vec3_t normals[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}};
    const int types[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(AxialPlaneType(normals[i]), types[i]);

    vec4_t plane;
    // Here c - a is (1, 0, 0) and b - a is (0, 1, 0), so the cross product is (0, 0, 1) and the
    // distance is a . normal = 8. Swapping b and c would flip the normal.
    vec3_t a = {0, 0, 8}, b = {0, 1, 8}, c = {1, 0, 8};
    ASSERT_EQ(PlaneOfTriangle(plane, a, b, c), 1); // (c - a) x (b - a) points up
    EXPECT_FLOAT_EQ(plane[2], 1);
    EXPECT_FLOAT_EQ(plane[3], 8);
    // a, c and d lie on one line, so the cross product is zero and no plane exists; the return
    // value 0 reports it.
    vec3_t d = {2, 0, 8};
    EXPECT_EQ(PlaneOfTriangle(plane, a, c, d), 0);

    vec3_t forward = {0, 0, 1}, right, up;
    Vec3OrthoBasis(forward, right, up);
    EXPECT_NEAR(Vec3Dot(right, forward), 0, 1e-6);
    EXPECT_NEAR(Vec3Dot(up, forward), 0, 1e-6);
    EXPECT_NEAR(Vec3Length(right), 1, 1e-6);
    EXPECT_NEAR(Vec3Length(up), 1, 1e-6);
}

TEST(KMathVectors, PackedAnglesKeepTheLowByte)
{
    struct row_t
    {
        vec3_t n;
        int b0, b1;
    };
    // The rows fit a scale of 255/360 truncated toward zero: 90 degrees is 63.75, kept as 63, and
    // 180 degrees is 127.5, kept as 127. Straight down gives 128 instead, so that pole does not
    // follow the scale. The first byte is the angle away from +z, the second the turn around z.
    const row_t rows[] = {
        {{0, 0, -1}, 128, 0},  {{0, 0, 1}, 0, 0},     {{1, 0, 0}, 63, 0},
        {{0, 1, 0}, 63, 63},   {{0, -1, 0}, 63, 193}, // atan2 of -90 degrees gives -63, kept as its low byte
        {{-1, 0, 0}, 63, 127},
    };
    for (const row_t &row : rows)
    {
        uint8_t out[2];
        NormalToPackedAngles(row.n, out);
        EXPECT_EQ(out[0], row.b0) << row.n[0] << " " << row.n[1] << " " << row.n[2];
        EXPECT_EQ(out[1], row.b1) << row.n[0] << " " << row.n[1] << " " << row.n[2];
    }
}

// The tolerance is absolute and applies to each element. EXPECT rather than ASSERT lets one
// failure list all elements that differ.
void ExpectMatrixNear(const m4x4_t a, const m4x4_t b, float tolerance)
{
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

TEST(KMathMatrices, RotationTransformAndInverse)
{
    m4x4_t m, identity;
    Matrix4Identity(identity);
    // Angles are in degrees; a quarter turn about z carries +x onto +y.
    vec3_t angles = {0, 0, 90};
    Matrix4FromRotation(m, angles, 0);
    vec3_t p = {1, 0, 0};
    Matrix4TransformPoint(m, p);
    EXPECT_NEAR(p[0], 0, 1e-6);
    EXPECT_NEAR(p[1], 1, 1e-6);

    // A pure rotation is orthogonal, so its inverse must equal its transpose and its determinant
    // must be 1. Both operations work in place, hence the two copies of m.
    vec3_t mixed = {30, -45, 60};
    Matrix4FromRotation(m, mixed, 0);
    m4x4_t inverse, transpose;
    Matrix4Copy(inverse, m);
    Matrix4Copy(transpose, m);
    EXPECT_EQ(Matrix4Invert(inverse), 0);
    Matrix4Transpose(transpose);
    ExpectMatrixNear(inverse, transpose, 1e-5f);
    EXPECT_NEAR(Matrix4Determinant(m), 1, 1e-5);

    // a general matrix times its inverse is the identity
    m4x4_t g = {2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, -2, 7, 1};
    // The upper 3x3 part of g has determinant 25, so the inverse exists. g itself must stay
    // unchanged because it is multiplied back in below.
    m4x4_t gi;
    Matrix4Copy(gi, g);
    ASSERT_EQ(Matrix4Invert(gi), 0);
    Matrix4MultiplyInPlace(gi, g);
    ExpectMatrixNear(gi, identity, 1e-5f);

    // The second column is twice the first, so the determinant is 0. Invert must return 1 and
    // leave the matrix as it was, which memcmp checks bit for bit.
    m4x4_t singular = {1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1}, before;
    Matrix4Copy(before, singular);
    EXPECT_EQ(Matrix4Invert(singular), 1);
    EXPECT_EQ(memcmp(singular, before, sizeof(m4x4_t)), 0);
}

// Each order is the product of single-axis turns, the first axis applied to the point first.
TEST(KMathMatrices, RotationOrdersTurnAboutTheirAxesInTurn)
{
    const vec3_t angles = {30, -45, 60};
    m4x4_t axis[3]; // single-axis turns from the closed form of order 0
    for (int a = 0; a < 3; a++)
    {
        // With the other two angles at zero the order cannot matter, so each matrix is a plain
        // turn about axis a.
        vec3_t one = {0, 0, 0};
        one[a] = angles[a];
        Matrix4FromRotation(axis[a], one, ROTATION_XYZ);
    }
    const struct
    {
        int order;
        int first, second, third;
    } rows[] = {
        {ROTATION_XYZ, 0, 1, 2}, {ROTATION_YZX, 1, 2, 0}, {ROTATION_ZXY, 2, 0, 1},
        {ROTATION_XZY, 0, 2, 1}, {ROTATION_YXZ, 1, 0, 2}, {ROTATION_ZYX, 2, 1, 0},
    };
    // order 0 written out: R = Rz x Ry x Rx
    const double x = 30 * 0.017453292, y = -45 * 0.017453292, z = 60 * 0.017453292;
    const double cx = cos(x), sx = sin(x), cy = cos(y), sy = sin(y), cz = cos(z), sz = sin(z);
    // Elements are listed column by column, as m4x4_t stores them. This check ties order 0 to an
    // independent formula; without it the products below would only compare the function with
    // itself. For example, closed[0] = cos 60 * cos -45, about 0.354.
    const double closed[16] = {cz * cy,
                               sz * cy,
                               -sy,
                               0,
                               cz * sy * sx - sz * cx,
                               sz * sy * sx + cz * cx,
                               cy * sx,
                               0,
                               cz * sy * cx + sz * sx,
                               sz * sy * cx - cz * sx,
                               cy * cx,
                               0,
                               0,
                               0,
                               0,
                               1};
    m4x4_t zero;
    Matrix4FromRotation(zero, angles, ROTATION_XYZ);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(zero[i], closed[i], 1e-6) << i;

    // Indexed by order, this keeps where each rotation sends the point (1, 2, 3).
    vec3_t seen[NUM_ROTATION_ORDERS];
    for (const auto &row : rows)
    {
        m4x4_t expected, m;
        // The product is third x second x first, since the rightmost matrix reaches the point
        // first. For ROTATION_YZX that is Rx x Rz x Ry.
        Matrix4Copy(expected, axis[row.third]);
        Matrix4MultiplyInPlace(expected, axis[row.second]);
        Matrix4MultiplyInPlace(expected, axis[row.first]);
        Matrix4FromRotation(m, angles, row.order);
        ExpectMatrixNear(m, expected, 1e-6f);
        Vec3Set(seen[row.order], 1, 2, 3);
        Matrix4TransformPoint(m, seen[row.order]);
    }
    // Comparing each pair once shows that no two orders give the same rotation for these angles,
    // so a mixed-up case could not go unnoticed.
    for (int a = 0; a < NUM_ROTATION_ORDERS; a++)
        for (int b = a + 1; b < NUM_ROTATION_ORDERS; b++)
            EXPECT_GT(Vec3Distance(seen[a], seen[b]), 0.01f) << a << " " << b;
}

// Google Test runs suites whose names end in DeathTest before the others. The values tried lie
// just outside both ends of the range, and the message text also fixes the number of orders at 6.
TEST(KMathMatricesDeathTest, AnUnknownRotationOrderIsFatal)
{
    m4x4_t m;
    const vec3_t angles = {0, 0, 90};
    EXPECT_FATAL(Matrix4FromRotation(m, angles, NUM_ROTATION_ORDERS), "unknown rotation order 6");
    EXPECT_FATAL(Matrix4FromRotation(m, angles, -1), "unknown rotation order -1");
}

TEST(KMathMatrices, ProductsOrderAndPivot)
{
    m4x4_t t, s, m;
    vec3_t move = {10, 0, 0}, twice = {2, 2, 2};
    Matrix4FromTranslation(t, move);
    Matrix4FromScale(s, twice);
    Matrix4Copy(m, t);
    // m becomes t x s, so x goes 1 * 2 + 10 = 12.
    Matrix4MultiplyInPlace(m, s); // translate after scaling
    vec3_t p = {1, 1, 1};
    Matrix4TransformPoint(m, p);
    EXPECT_FLOAT_EQ(p[0], 12);
    Matrix4Copy(m, t);
    // m becomes s x t, so x goes (1 + 10) * 2 = 22.
    Matrix4PremultiplyInPlace(m, s); // scale after translating
    Vec3Set(p, 1, 1, 1);
    Matrix4TransformPoint(m, p);
    EXPECT_FLOAT_EQ(p[0], 22);
    vec3_t v = {1, 1, 1};
    Matrix4RotateVector(m, v);
    EXPECT_FLOAT_EQ(v[0], 2); // no translation for directions

    m4x4_t a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, b;
    Matrix4Copy(b, a);
    // With no move, no turn and unit scale, the shift to the pivot and back must cancel, even for
    // a pivot far from the origin. The tolerance leaves room for rounding in those shifts.
    vec3_t zero = {0, 0, 0}, one = {1, 1, 1}, pivot = {100, -50, 7};
    Matrix4PivotTransform(b, zero, zero, 0, one, pivot);
    ExpectMatrixNear(a, b, 1e-3f);

    // rotation about a pivot keeps the pivot in place
    m4x4_t r;
    Matrix4Identity(r);
    vec3_t quarter = {0, 0, 90};
    Matrix4PivotTransform(r, zero, quarter, 0, one, pivot);
    vec3_t q = {100, -50, 7};
    Matrix4TransformPoint(r, q);
    EXPECT_NEAR(q[0], 100, 1e-3);
    EXPECT_NEAR(q[1], -50, 1e-3);

    vec_t minor[9];
    // The minor comes out row by row although a is stored by column: minor[1] is a[9] = 10, the
    // next column, and minor[3] is a[6] = 7, the next row.
    Matrix4Minor(a, 0, 0, minor); // rows 1-3, columns 1-3 of a (column order)
    EXPECT_EQ(minor[0], 6);
    EXPECT_EQ(minor[1], 10);
    EXPECT_EQ(minor[3], 7);
    const vec_t three[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    EXPECT_EQ(Matrix3Determinant(three), 24);
}

// Hashes the text in up to `pieces` consecutive updates, so that a test can show the digest does
// not depend on how the input is cut.
std::string Md5Hex(const std::string &text, size_t pieces)
{
    md5_context_t ctx;
    MD5Init(&ctx);
    // Rounding up keeps the number of updates within `pieces`: 14 characters in 3 pieces give a
    // step of 5 and updates of 5, 5 and 4. Zero pieces means the whole text at once.
    size_t step = pieces ? (text.size() + pieces - 1) / pieces : text.size();
    // Empty text skips the loop, so its digest comes from init and final alone. The min keeps the
    // last, shorter piece inside the text.
    for (size_t at = 0; at < text.size(); at += step ? step : 1)
        MD5Update(&ctx, text.data() + at, std::min(step, text.size() - at));
    unsigned char digest[16];
    MD5Final(&ctx, digest);
    // 16 digest bytes make 32 hex digits plus the terminating zero.
    char hex[33];
    Md5_ToHex(digest, false, hex);
    return hex;
}

TEST(KMathMd5, KnownDigestsThroughTheWrappers)
{
    struct row_t
    {
        const char *text, *digest;
    };
    // The 80-character row is longer than MD5's 64-byte block. Split in three it is fed as 27, 27
    // and 26 bytes, so the last update crosses the block boundary.
    const row_t rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const row_t &row : rows)
    {
        EXPECT_EQ(Md5Hex(row.text, 1), row.digest) << row.text;
        EXPECT_EQ(Md5Hex(row.text, 3), row.digest) << row.text; // split updates agree
    }
}

} // namespace
