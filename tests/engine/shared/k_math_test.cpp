// Math routines against hand-computed values.
#include "engine/shared/k_math.h"

#include <gtest/gtest.h>

// Floats near 1 are about 1e-7 apart, so this leaves room for a few dozen roundings. Results that
// come out exact are compared with EXPECT_EQ instead.
constexpr float EPS = 1e-5f;

// Reads three components, so a vec4_t plane can be passed to check its normal alone.
static void ExpectVec(const vec3_t v, float x, float y, float z, float eps = EPS)
{
    EXPECT_NEAR(v[0], x, eps);
    EXPECT_NEAR(v[1], y, eps);
    EXPECT_NEAR(v[2], z, eps);
}

TEST(KMath, Scalars)
{
    // The seed steps to seed * 69069 + 1, and the result is its low 16 bits over 65536, so it lies
    // in 0 to just below 1. From seed 1 the step gives 69070, whose low 16 bits are 3534.
    int32_t seed = 0;
    EXPECT_EQ(RandomFromSeed(&seed), 1.0f / 65536.0f);
    EXPECT_EQ(seed, 1);
    EXPECT_EQ(RandomFromSeed(&seed), (float)(69070 & 0xFFFF) / 65536.0f);
    seed = -1; // 32-bit wrap: -69069 + 1
    RandomFromSeed(&seed);
    EXPECT_EQ(seed, -69068);

    EXPECT_EQ(ClampToSignedByte(300), 127);
    EXPECT_EQ(ClampToSignedByte(-300), -128);
    EXPECT_EQ(ClampToSignedByte(5), 5);

    // Red sits in the lowest byte and alpha in the highest. Components are scaled by 255 and
    // truncated: 0.5 gives 127.5, stored as 127.
    EXPECT_EQ(PackRGBA(1, 0, 0, 1), 0xFF0000FFu);
    EXPECT_EQ(PackRGBA(0.5f, 0.25f, 0, 0), (127u) | (63u << 8));
    EXPECT_EQ(PackRGBA(2, 0, 0, 0), 254u); // 510 kept to its low byte, not clamped

    // The value to clamp is the last argument, after the lower and upper limits.
    EXPECT_EQ(ClampFloat(0, 1, -2), 0.0f);
    EXPECT_EQ(ClampFloat(0, 1, 2), 1.0f);
    EXPECT_EQ(ClampFloat(0, 1, 0.5f), 0.5f);

    EXPECT_NEAR(FastInvSqrt(4.0f), 0.5f, 0.002f);
    EXPECT_NEAR(FastInvSqrt(100.0f), 0.1f, 0.0005f);
    EXPECT_EQ(FloatAbs(-3.5f), 3.5f);
    EXPECT_TRUE(FloatIsNaN(NAN));
    // Infinity and NaN share the same exponent bits, so a test of the exponent alone would fail
    // here.
    EXPECT_FALSE(FloatIsNaN(INFINITY));
}

TEST(KMath, AcosClampsItsInput)
{
    EXPECT_NEAR(K_AcosClamped(0.0f), K_PI / 2, EPS);
    EXPECT_NEAR(K_AcosClamped(-1.0f), K_PI, EPS);
    // a dot product of unit vectors that rounded past 1 gives an angle, never NaN
    EXPECT_EQ(K_AcosClamped(1.0000001f), 0.0f);
    EXPECT_NEAR(K_AcosClamped(-1.5f), K_PI, EPS);
    EXPECT_FALSE(FloatIsNaN(K_AcosClamped(7.0f)));
}

TEST(KMath, NormaliseAndBounds)
{
    vec3_t v = {3, 0, 4};
    EXPECT_EQ(Vec3NormalizeInPlace(v), 5.0f);
    ExpectVec(v, 0.6f, 0, 0.8f);
    // The output starts as ones to show that a zero vector writes zeros and does not leave the
    // output alone or divide by zero.
    vec3_t zero = {0, 0, 0}, out = {1, 1, 1};
    EXPECT_EQ(Vec3NormalizeCopy(zero, out), 0.0f);
    ExpectVec(out, 0, 0, 0);
    vec3_t same = {0, 2, 0};
    EXPECT_EQ(Vec3NormalizeCopy(same, same), 2.0f);
    ExpectVec(same, 0, 1, 0);

    vec3_t mins, maxs;
    // The reset box is inside out, so the first point becomes both corners, provided its
    // coordinates lie within 99999 of zero.
    BoundsReset(mins, maxs);
    ExpectVec(mins, 99999, 99999, 99999);
    ExpectVec(maxs, -99999, -99999, -99999);
    vec3_t p1 = {1, -2, 3}, p2 = {-4, 5, 0};
    BoundsInclude(p1, mins, maxs);
    BoundsInclude(p2, mins, maxs);
    ExpectVec(mins, -4, -2, 0);
    ExpectVec(maxs, 1, 5, 3);
    // The radius is measured from the origin, not the box centre, taking the larger magnitude per
    // axis: 4, 5 and 3.
    EXPECT_NEAR(BoxOuterRadius(mins, maxs), sqrtf(16 + 25 + 9), EPS);
}

TEST(KMath, BoxSideOfPlaneEverySignCase)
{
    const vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
    for (int signs = 0; signs < 8; signs++)
    {
        collision_plane_t plane = {};
        for (int i = 0; i < 3; i++)
            plane.normal[i] = (signs >> i) & 1 ? -1.0f : 1.0f;
        // Bit i of signbits is set for a negative normal[i], so signs 5 means the normal (-1, 1,
        // -1). The value is derived from the normal and must be computed again when that changes.
        PlaneNormalSigns(&plane);
        ASSERT_EQ(plane.signbits, signs);
        const float reach = 3.0f; // normal . farthest corner, exact with unit components
        plane.dist = 0;
        // The result has bit 1 for the front and bit 2 for the back. The corners project to
        // between -3 and 3, so a plane at 0 has the box on both sides.
        EXPECT_EQ(BoxSideOfPlane(mins, maxs, &plane), 3) << signs;
        plane.dist = -reach; // the nearest corner touches the plane from the front
        EXPECT_EQ(BoxSideOfPlane(mins, maxs, &plane), 1) << signs;
        plane.dist = -reach - 1;
        EXPECT_EQ(BoxSideOfPlane(mins, maxs, &plane), 1) << signs;
        plane.dist = reach + 1;
        EXPECT_EQ(BoxSideOfPlane(mins, maxs, &plane), 2) << signs;
    }
}

TEST(KMath, Planes)
{
    const vec3_t a = {0, 0, 2}, b = {0, 1, 2}, c = {1, 0, 2};
    vec4_t plane;
    EXPECT_EQ(PlaneOfTriangle(plane, a, b, c), 1);
    // (c - a) x (b - a) = (1,0,0) x (0,1,0) = (0,0,1)
    ExpectVec(plane, 0, 0, 1);
    // The fourth component is the distance, normal . a = 2, so points p on the plane satisfy
    // normal . p = dist.
    EXPECT_NEAR(plane[3], 2.0f, EPS);
    const vec3_t d = {2, 0, 2};
    // The record starts with values that differ from the answer, so a write by the refused call
    // would show.
    collision_plane_t cp = {{0, 1, 0}, 5, PLANE_Y, 0, {}};
    EXPECT_EQ(PlaneOfTriangle(&cp, a, c, d), 0); // collinear: the record is left unset
    ExpectVec(cp.normal, 0, 1, 0);
    EXPECT_EQ(cp.dist, 5.0f);
    EXPECT_EQ(PlaneOfTriangle(&cp, a, b, c), 1);
    ExpectVec(cp.normal, 0, 0, 1);
    EXPECT_NEAR(cp.dist, 2.0f, EPS);

    vec3_t proj;
    const vec3_t point = {1, 2, 3}, up = {0, 0, 1};
    ProjectOntoPlane(proj, point, up);
    ExpectVec(proj, 1, 2, 0);

    // The axis with the smallest magnitude in dir is projected onto the plane across dir and
    // normalised; ties go to the earlier axis. For (1,2,3)/sqrt(14), the x axis leaves
    // (13,-2,-3)/14, which normalises to (13,-2,-3)/sqrt(182).
    struct
    {
        vec3_t dir, perp;
    } perps[] = {
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 0, 1}, {1, 0, 0}},
        {{0.6f, 0.8f, 0}, {0, 0, 1}}, // z strictly smallest
        {{0.26726124f, 0.53452248f, 0.80178373f}, {13 / sqrtf(182), -2 / sqrtf(182), -3 / sqrtf(182)}},
        {{0.6f, 0.6f, 0.52915026f}, {-0.37416574f, -0.37416574f, 0.84852814f}},               // z, projected
        {{0.57735027f, 0.57735027f, 0.57735027f}, {0.81649658f, -0.40824829f, -0.40824829f}}, // ties: x
    };
    for (auto &t : perps)
    {
        vec3_t o;
        Vec3AnyPerpendicular(o, t.dir);
        ExpectVec(o, t.perp[0], t.perp[1], t.perp[2]);
    }

    const vec3_t fwd = {1, 0, 0};
    vec3_t right, upv;
    Vec3OrthoBasis(fwd, right, upv);
    // right starts (0,-1,0): already perpendicular; up = right x forward = (0,0,1)
    ExpectVec(right, 0, -1, 0);
    ExpectVec(upv, 0, 0, 1);
}

TEST(KMath, Angles)
{
    // Pitch is the elevation brought into 0 to 360 and then negated: (1,0,-1) has elevation -45,
    // which becomes 315 and then -315. Yaw is kept positive the same way, so -90 reads 270.
    struct
    {
        vec3_t dir, angles;
    } cases[] = {
        {{0, 0, 1}, {-90, 0, 0}},   {{0, 0, -1}, {-270, 0, 0}}, {{0, -1, 0}, {-0.0f, 270, 0}},
        {{0, 1, 0}, {0, 90, 0}},    {{-1, 0, 0}, {0, 180, 0}},  {{1, -1, 0}, {0, 315, 0}},
        {{1, 0, -1}, {-315, 0, 0}}, {{1, 0, 1}, {-45, 0, 0}},
    };
    for (auto &c : cases)
    {
        vec3_t a;
        DirToAngles(c.dir, a);
        // Floats near 315 are about 3e-5 apart, so EPS would demand an exact match.
        ExpectVec(a, c.angles[0], c.angles[1], c.angles[2], 1e-4f);
    }

    vec3_t f, r, u;
    const vec3_t yaw90 = {0, 90, 0};
    AnglesToDirections(yaw90, f, r, u);
    ExpectVec(f, 0, 1, 0);
    ExpectVec(r, 1, 0, 0); // right = (sy, -cy, 0) with no roll
    ExpectVec(u, 0, 0, 1);
    const vec3_t pitchDown = {90, 0, 0};
    // Outputs that are not wanted may be null. Positive pitch looks down.
    AnglesToDirections(pitchDown, f, nullptr, nullptr);
    ExpectVec(f, 0, 0, -1);
    const vec3_t roll90 = {0, 0, 90};
    AnglesToDirections(roll90, nullptr, r, u);
    // A positive roll lowers the right side: right goes from (0,-1,0) to (0,0,-1), and up tips
    // over to where right was.
    ExpectVec(r, 0, 0, -1);
    ExpectVec(u, 0, -1, 0);

    vec3_t out;
    const vec3_t axisZ = {0, 0, 1}, px = {1, 0, 0};
    RotateAboutAxis(out, axisZ, px, 90);
    ExpectVec(out, 0, 1, 0);
    const vec3_t axisX = {1, 0, 0}, py = {0, 1, 0};
    RotateAboutAxis(out, axisX, py, 180);
    ExpectVec(out, 0, -1, 0);
}

TEST(KMath, Matrices)
{
    mat3_t id, m, p;
    Mat3Identity(id);
    const mat3_t rot = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    Mat3Product(id, rot, p);
    for (int i = 0; i < 3; i++)
        ExpectVec(p[i], rot[i][0], rot[i][1], rot[i][2]);
    Mat3Product(rot, rot, m); // two quarter turns
    ExpectVec(m[0], -1, 0, 0);
    ExpectVec(m[1], 0, -1, 0);
    Mat3Copy(rot, p);
    ExpectVec(p[1], -1, 0, 0);

    const vec3_t v = {1, 2, 3};
    vec3_t out;
    // Each result component is v dotted with one row of the matrix: (0,1,0) gives 2, (-1,0,0)
    // gives -1. Using the columns would give (-2,1,3).
    Vec3RotateByAxis(v, rot, out);
    ExpectVec(out, 2, -1, 3);
}
