// Map planes: pair order, snapping, lookup through the hash, and the table limit.
#include <gtest/gtest.h>

#include "compiler/bsp/planes.h"
#include "tests/compiler/support/fatal_test.h"

class PlanesTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ClearMapPlanes();
        normalEpsilon = 0.00001;
        distanceEpsilon = 0.01;
    }
};

TEST_F(PlanesTest, AxialPairsKeepThePositivePlaneEven)
{
    vec3_t down = {0, 0, -1};
    EXPECT_EQ(FloatPlane(down, 64), 1);
    EXPECT_EQ(nummapplanes, 2);
    EXPECT_FLOAT_EQ(mapplanes[0].normal[2], 1);
    EXPECT_FLOAT_EQ(mapplanes[0].dist, -64);
    EXPECT_FLOAT_EQ(mapplanes[1].normal[2], -1);
    EXPECT_FLOAT_EQ(mapplanes[1].dist, 64);
    EXPECT_EQ(mapplanes[0].type, 2);

    vec3_t slanted = {0.6f, 0.8f, 0};
    EXPECT_EQ(FloatPlane(slanted, 10), 2);
    EXPECT_EQ(mapplanes[2].type, 3);
    EXPECT_FLOAT_EQ(mapplanes[3].normal[1], -0.8f);
}

TEST_F(PlanesTest, SnappingOfNormalsAndDistances)
{
    vec3_t n = {0.999995f, 0.003f, 0};
    SnapNormalToAxis(n);
    EXPECT_EQ(n[0], 1);
    EXPECT_EQ(n[1], 0);

    vec3_t up = {0, 0, 1};
    vec_t d = 63.995f;
    SnapPlaneValues(up, &d);
    EXPECT_EQ(d, 64);
    d = 63.98f;
    SnapPlaneValues(up, &d);
    EXPECT_FLOAT_EQ(d, 63.98f);
}

// Distances past an int, or not numbers (three points far out overflow the cross product), still
// hash to a bucket instead of converting out of range (found by fuzzing the map reader).
TEST_F(PlanesTest, DistancesPastAnIntStillHash)
{
    vec3_t x = {1, 0, 0};
    int far = LookupMapPlane(x, 3e9f, 0, nullptr);
    vec3_t x2 = {1, 0, 0};
    EXPECT_EQ(LookupMapPlane(x2, 3e9f, 0, nullptr), far);
    const vec3_t huge[3] = {{1e38f, 0, 0}, {0, 1e38f, 0}, {0, 0, 1e38f}};
    PlaneFromThreePoints(huge);
}

TEST_F(PlanesTest, LookupFindsTheSamePlaneAndItsOpposite)
{
    vec3_t n = {0.6f, 0.8f, 0};
    int a = LookupMapPlane(n, 100, 0, nullptr);
    vec3_t n2 = {0.6f, 0.8f, 0};
    EXPECT_EQ(LookupMapPlane(n2, 100.004f, 0, nullptr), a); // merged within the distance epsilon
    vec3_t opposite = {-0.6f, -0.8f, 0};
    EXPECT_EQ(LookupMapPlane(opposite, -100, 0, nullptr), a ^ 1);
    EXPECT_EQ(nummapplanes, 2);

    // points off the snapped plane make a new pair even though an equal plane exists
    vec3_t x = {1, 0, 0};
    int b = LookupMapPlane(x, 32, 0, nullptr);
    vec3_t off[1] = {{32.5f, 0, 0}};
    vec3_t x2 = {1, 0, 0};
    EXPECT_NE(LookupMapPlane(x2, 32, 1, off), b);
}

TEST_F(PlanesTest, NeighbouringBucketsWrapAround)
{
    distanceEpsilon = 0.2; // wide enough to merge 8191.9 and 8192.05
    vec3_t x = {1, 0, 0};
    int a = LookupMapPlane(x, 8191.9f, 0, nullptr);
    vec3_t x2 = {1, 0, 0};
    EXPECT_EQ(LookupMapPlane(x2, 8192.05f, 0, nullptr), a);
}

TEST_F(PlanesTest, ThreePointsAndBadNormals)
{
    const vec3_t pts[3] = {{0, 0, 64}, {0, 0, 0}, {0, 64, 0}}; // (p0 - p1) x (p2 - p1) = -x
    int p = PlaneFromThreePoints(pts);
    ASSERT_GE(p, 0);
    EXPECT_EQ(mapplanes[p].normal[0], -1);
    EXPECT_EQ(mapplanes[p].dist, 0);

    testing::internal::CaptureStdout();
    const vec3_t line[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    EXPECT_EQ(PlaneFromThreePoints(line), -1);
    vec3_t shortNormal = {0.4f, 0, 0};
    EXPECT_EQ(FloatPlane(shortNormal, 0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FloatPlane: bad normal\n"), std::string::npos);
}

TEST_F(PlanesTest, TableLimit)
{
    nummapplanes = MAX_MAP_PLANES - 2; // the last pair still fits
    vec3_t n = {0.6f, 0.8f, 0};
    EXPECT_EQ(FloatPlane(n, 1), MAX_MAP_PLANES - 2);
    EXPECT_FATAL(FloatPlane(n, 2), "MAX_MAP_PLANES");
}
