// Triangles of faces: the strip through the lowest vertex, the first rotation without a degenerate
// triangle, and the centroid fan when no rotation works.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/face_triangles.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/core/shaders.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Fixture for splitting faces into triangles. A test builds a face with Face, runs the strip or
// the fan on it, and compares the index list as well as the two counters that tell which method
// was used.
class FaceTrianglesTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        defaultFogNum = -1;
        defaultSampleSize = 16;
        // Global totals, cleared so that a test can check exact counts.
        numStripSurfaces = numFanSurfaces = 0;
    }
    void TearDown() override
    {
        EndDrawSurfaceTest();
    }
    map_draw_surf_t *Face(const std::vector<std::array<float, 3>> &points)
    {
        map_draw_surf_t *ds = AllocDrawSurface(SURFACE_FACE);
        ds->shader = ShaderInfoForName("textures/test/plain");
        ds->numVerts = (int)points.size();
        ds->verts = (bsp_draw_vert_t *)calloc(points.size(), sizeof(bsp_draw_vert_t));
        for (size_t i = 0; i < points.size(); i++)
        {
            Vec3Set(ds->verts[i].xyz, points[i][0], points[i][1], points[i][2]);
            Vec3Set(ds->verts[i].normal, 0, 0, 1);
            // Steps of ten give each vertex its own value, so the averaged colour of a centre
            // vertex can be checked.
            ds->verts[i].color[0][0] = (uint8_t)(10 * i);
        }
        return ds;
    }
    // Reads numIndexes entries, so it is meant for faces that have already been split.
    static std::vector<int> Indexes(const map_draw_surf_t *ds)
    {
        return std::vector<int>(ds->indexes, ds->indexes + ds->numIndexes);
    }
};

TEST_F(FaceTrianglesTest, StripStartsAtTheLowestVertex)
{
    // the lowest vertex (smallest x, then y) is number 2
    map_draw_surf_t *quad = Face({{{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}, {{0, 0, 0}}});
    // Only the position of the lowest vertex matters here. Both expected triangles still have an
    // area of 2048, so the first rotation tried is accepted.
    std::swap(quad->verts[2], quad->verts[3]); // now (0,0) is vertex 2
    StripFaceIntoTriangles(quad);
    // rotation 2 of n = 4: (3+2, 0+2, 2+2) mod 4 then (2+2, 0+2, 1+2) mod 4
    EXPECT_EQ(Indexes(quad), (std::vector<int>{1, 2, 0, 0, 2, 3}));
    EXPECT_EQ(numStripSurfaces, 1);

    map_draw_surf_t *tri = Face({{{0, 0, 0}}, {{64, 0, 0}}, {{0, 64, 0}}});
    StripFaceIntoTriangles(tri);
    // The lowest vertex is number 0, so the rotation is 0 and the order stays as it was.
    EXPECT_EQ(Indexes(tri), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(numStripSurfaces, 2);
}

TEST_F(FaceTrianglesTest, DegenerateStripsFallBackToTheFan)
{
    // with five vertices every rotation's strip ends in a triangle that repeats a vertex, so the
    // face is fanned round its centroid
    map_draw_surf_t *ds = Face({{{0, 0, 0}}, {{32, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}});
    StripFaceIntoTriangles(ds);
    EXPECT_EQ(numFanSurfaces, 1);
    EXPECT_EQ(numStripSurfaces, 0);
    // The centre vertex is inserted at index 0, which moves the original five to 1 through 5. The
    // index list therefore starts every triangle with 0 and closes the ring with 0, 5, 1.
    ASSERT_EQ(ds->numVerts, 6);
    // The x values sum to 160 and the y values to 128, so the centre is (32, 25.6); the colour is
    // 100 / 5 = 20.
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[0], 32.0f);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[1], 128.0f / 5.0f);
    EXPECT_EQ(ds->verts[0].color[0][0], (0 + 10 + 20 + 30 + 40) / 5);
    EXPECT_EQ(Indexes(ds), (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 1}));
}

TEST_F(FaceTrianglesTest, FanAveragesTheCentreVertex)
{
    map_draw_surf_t *ds = Face({{{0, 0, 0}}, {{64, 0, 0}}, {{64, 64, 0}}, {{0, 64, 0}}});
    // Called directly, because a square would pass as a strip and never reach the fan. The colour
    // average is 60 / 4 = 15.
    FanFaceFromCentroid(ds);
    ASSERT_EQ(ds->numVerts, 5);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[0], 32.0f);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[1], 32.0f);
    EXPECT_FLOAT_EQ(ds->verts[0].normal[2], 1.0f);
    EXPECT_EQ(ds->verts[0].color[0][0], (0 + 10 + 20 + 30) / 4);
    EXPECT_EQ(Indexes(ds), (std::vector<int>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}));
    EXPECT_EQ(numFanSurfaces, 1);
}

TEST_F(FaceTrianglesTest, ConvexFacesStripWithoutTheFan)
{
    // a pentagon strips into three triangles; so does a ten-sided ring, into eight
    for (int sides : {5, 10})
    {
        std::vector<std::array<float, 3>> ring;
        for (int i = 0; i < sides; i++)
        {
            const float a = 6.2831853f * (float)i / (float)sides;
            ring.push_back({{64 * cosf(a), 64 * sinf(a), 0}});
        }
        map_draw_surf_t *ds = Face(ring);
        StripFaceIntoTriangles(ds);
        // A strip over n vertices has n - 2 triangles: 9 indexes for five sides, 24 for ten. The
        // unchanged vertex count shows that no centre was added.
        EXPECT_EQ(ds->numIndexes, (sides - 2) * 3) << sides;
        EXPECT_EQ(ds->numVerts, sides) << sides;
    }
    EXPECT_EQ(numFanSurfaces, 0);
    EXPECT_EQ(numStripSurfaces, 2);
}

TEST_F(FaceTrianglesTest, TooManyIndexesAreFatal)
{
    std::vector<std::array<float, 3>> ring;
    // The shape is irrelevant; the count decides. 400 vertices need (400 - 2) * 3 = 1194 indexes,
    // while 343 vertices, needing 1023, would be the most that fit in 1024.
    for (int i = 0; i < 400; i++)
        ring.push_back({{(float)i, (float)(i * i % 97), 0}});
    map_draw_surf_t *ds = Face(ring);
    // The expected text is a pattern, so its literal parentheses are escaped.
    EXPECT_FATAL(StripFaceIntoTriangles(ds),
                 "MAX_INDEXES exceeded for surface \\(1194 > 1024\\) \\(400 verts\\)");
}

} // namespace
