// Decal fragments: polygon chopping by a plane, and queries against a one-leaf world with one
// square face under tilted projections, shader flags and small buffers.
#include <gtest/gtest.h>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/renderer_fixture.h"

#include "engine/renderer/front/decals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/shared/k_math.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

// Chops a square by planes at several distances, then clips decal polygons against a small
// hand-built world and checks the fragments that come back. The fixture points r_world at its own
// world and puts the old one back afterwards; Query projects a small square onto it, and the tests
// change the shader, surface or world before asking again. Triangle soup takes a longer road: its
// triangles are staged, linked to the leaves and then found by the same query. Staging has to
// begin before triangles are added, and linking comes before it ends.
TEST(DecalChop, PolygonsKeepTheirFrontPart)
{
    const float square[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const struct
    {
        float normal[3], dist;
        int count;
        // x of the first point out. With dist 0 the first corner (-1, -1) is behind, so the
        // crossing on the edge to (1, -1) comes out first, at x 0.
        float firstX;
    } cases[] = {
        {{1, 0, 0}, -5, 4, -1}, // all in front: unchanged
        {{1, 0, 0}, 5, 0, 0},   // all behind
        {{1, 0, 0}, 0, 4, 0},   // straddles: two crossings replace the back points
        {{1, 0, 0}, 1, 0, 0},   // the front edge lies on the plane: nothing in front
        {{1, 0, 0}, 0.9f, 0, 0},
        {{1, 0, 0}, -0.9f, 4, -1}, // back points within epsilon count as on the plane
    };
    for (const auto &c : cases)
    {
        float out[MAX_DECAL_CLIP_POINTS][3];
        // With an epsilon of 0.5, points within half a unit count as on the plane: at dist 0.9 the
        // right-hand corners are 0.1 in front, so no point is truly in front and the result is
        // empty.
        int n = R_ChopPolygon(4, square, out, c.normal, c.dist, 0.5f);
        ASSERT_EQ(n, c.count) << c.dist;
        if (n)
        {
            EXPECT_FLOAT_EQ(out[0][0], c.firstX) << c.dist;
        }
    }
    // All points sit at the origin, 10 in front of the plane z = -10, so nothing is clipped and a
    // 0 can come from the count alone: MAX_DECAL_CLIP_POINTS is refused, one fewer passes
    // unchanged.
    std::vector<float> many(3 * MAX_DECAL_CLIP_POINTS, 0.0f);
    float out[MAX_DECAL_CLIP_POINTS + 2][3];
    const float up[3] = {0, 0, 1};
    EXPECT_EQ(R_ChopPolygon(MAX_DECAL_CLIP_POINTS, (const float(*)[3])many.data(), out, up, -10, 0.5f), 0);
    EXPECT_EQ(R_ChopPolygon(MAX_DECAL_CLIP_POINTS - 1, (const float(*)[3])many.data(), out, up, -10, 0.5f),
              MAX_DECAL_CLIP_POINTS - 1);
}

class DecalWorldTest : public RendererTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        Register();
        // The face is one block of header, 4 points and 6 indexes. Filling it with zeros also
        // leaves the points' z and the plane's distance at 0, so the face lies in z = 0.
        faceBytes.assign(R_FaceRecordSize(4, 6), 0);
        world_face_t *face = reinterpret_cast<world_face_t *>(faceBytes.data());
        face->surfaceType = ST_FACE;
        Vec3Set(face->plane.normal, 0, 0, 1);
        face->plane.type = 3;
        face->numPoints = 4;
        face->numIndices = 6;
        face->ofsIndices = (int)sizeof(world_face_t) + 4 * WORLD_FACE_POINT_FLOATS * 4;
        const float corners[4][2] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
        for (int i = 0; i < 4; i++)
        {
            R_FacePoint(face, i)[0] = corners[i][0];
            R_FacePoint(face, i)[1] = corners[i][1];
        }
        const int32_t indexes[6] = {0, 1, 2, 0, 2, 3};
        memcpy(R_FaceIndexes(face), indexes, sizeof(indexes));
        memset(&shader, 0, sizeof(shader));
        // The surface points at the shader and into faceBytes: a test changes what the next Query
        // sees by editing the shader, and faceBytes must not be resized after this.
        surface = {0, &shader, 0, &face->surfaceType};
        surfacePointer = &surface;
        memset(&leaf, 0, sizeof(leaf));
        leaf.firstMarkSurface = &surfacePointer;
        leaf.numMarkSurfaces = 1;
        savedWorld = r_world;
        memset(&world, 0, sizeof(world));
        world.nodes = &leaf;
        r_world = &world;
    }
    void TearDown() override
    {
        // Put back before the base teardown, so that the global does not keep pointing at this
        // fixture's world, or at the one a test chose instead.
        r_world = savedWorld;
        RendererTest::TearDown();
    }
    // A 10-unit square 5 above the face, projected 20 units at angle degrees from straight down.
    int Query(float angle, int numPoints = 4, int maxPoints = 256)
    {
        const float polygon[4][3] = {{-5, -5, 5}, {-5, 5, 5}, {5, 5, 5}, {5, -5, 5}};
        float a = angle * 3.1415927f / 180;
        // Angle 0 gives (0, 0, -20), from z 5 through the face to z -15. At 61 degrees the drop is
        // still 9.7, more than the 5 needed, so an empty result there comes from the tilt and not
        // from the reach.
        const float projection[3] = {20 * sinf(a), 0, -20 * cosf(a)};
        return R_ClipDecalFragments(numPoints, polygon, projection, maxPoints, &points[0][0], 16, fragments);
    }
    std::vector<uint8_t> faceBytes;
    render_shader_t shader;
    world_surface_t surface, *surfacePointer;
    world_node_t leaf;
    world_t world, *savedWorld;
    float points[256][3];
    decal_fragment_t fragments[16];
};

TEST_F(DecalWorldTest, AFaceFacingTheProjectionGetsOneFragmentPerTriangle)
{
    ASSERT_EQ(Query(0), 2);
    EXPECT_EQ(fragments[0].firstPoint, 0);
    EXPECT_EQ(fragments[1].firstPoint, fragments[0].numPoints);
    for (int i = 0; i < fragments[1].firstPoint + fragments[1].numPoints; i++)
    {
        EXPECT_LE(std::fabs(points[i][0]), 5.01f) << i;
        EXPECT_LE(std::fabs(points[i][1]), 5.01f) << i;
        EXPECT_FLOAT_EQ(points[i][2], 0);
    }
}

TEST_F(DecalWorldTest, SteepFacesFlaggedShadersShortPolygonsAndFullBuffersGiveNothing)
{
    EXPECT_EQ(Query(59), 2); // up to 60 degrees off the face's normal takes marks
    EXPECT_EQ(Query(61), 0);
    EXPECT_EQ(Query(0, 2), 0); // under 3 points
    EXPECT_EQ(Query(0, 0), 0);
    EXPECT_EQ(Query(0, 4, 2), 0); // no fragment's points fit
    const struct
    {
        int surfaceFlags, contentFlags;
    } flagged[] = {{0x10, 0}, {0x20, 0}, {0, 0x40}};
    // Both fields are written for each row, so the flag of the row before is cleared and a single
    // flag has to be enough to refuse the mark.
    for (const auto &f : flagged)
    {
        shader.surfaceFlags = f.surfaceFlags;
        shader.contentFlags = f.contentFlags;
        EXPECT_EQ(Query(0), 0) << f.surfaceFlags << " " << f.contentFlags;
    }
}

TEST_F(DecalWorldTest, StagingStopsAtItsCapacityWithAWarning)
{
    R_BeginDecalStaging(2);
    const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    R_AddDecalTriangle(a, b, c, &surface);
    R_AddDecalTriangle(a, b, c, &surface);
    EXPECT_EQ(R_StagedDecalTriangles(), 2);
    print_capture_t capture;
    R_AddDecalTriangle(a, b, c, &surface);
    std::string printed = capture.Text();
    EXPECT_EQ(R_StagedDecalTriangles(), 2);
    EXPECT_NE(printed.find("WARNING: more than 2 decal triangles"), std::string::npos) << printed;
    R_EndDecalStaging();
}

TEST_F(DecalWorldTest, SoupTrianglesReachTheLeavesHoldingTheirSurfaceAndTakeMarks)
{
    // r_worldData is a global about to point at leaves on this stack, so a copy is kept and put
    // back at the end.
    world_t saved = r_worldData;
    tri_surface_t soup = {};
    soup.surfaceType = ST_TRIANGLES;
    world_surface_t soupSurface = {0, &shader, 0, &soup.surfaceType}, *soupPointer = &soupSurface;
    world_node_t leaves[2] = {};
    leaves[0].firstMarkSurface = leaves[0].firstDecalMarkSurface = &soupPointer;
    leaves[0].numMarkSurfaces = leaves[0].numDecalMarkSurfaces = 1;
    leaves[1].firstMarkSurface = leaves[1].firstDecalMarkSurface = &surfacePointer;
    leaves[1].numMarkSurfaces = leaves[1].numDecalMarkSurfaces = 1;
    memset(&r_worldData, 0, sizeof(r_worldData));
    r_worldData.nodes = leaves;
    r_worldData.numNodes = 2;

    R_BeginDecalStaging(8);
    const float corners[4][3] = {{-100, -100, 0}, {100, -100, 0}, {100, 100, 0}, {-100, 100, 0}};
    R_AddDecalTriangle(corners[0], corners[2], corners[1], &soupSurface); // clockwise seen from the front
    R_AddDecalTriangle(corners[0], corners[3], corners[2], &soupSurface);
    // Linking comes before staging ends, and the linked triangles are read after it, so they must
    // not depend on the staging storage.
    R_LinkDecalTriangles();
    R_EndDecalStaging();
    EXPECT_EQ(r_worldData.numDecalTriangles, 2);
    EXPECT_EQ(leaves[0].numDecals, 2);
    EXPECT_EQ(leaves[1].numDecals, 0);
    const decal_triangle_t *first = static_cast<decal_triangle_t **>(leaves[0].decals)[0];
    EXPECT_EQ(first->tag, ST_LAST);
    EXPECT_EQ(first->surface, &soupSurface);
    // Corners 0, 2, 1 give the edges (200, 200) and (200, 0), whose cross product points down; the
    // stored plane points up, to the side from which the corners run clockwise.
    EXPECT_FLOAT_EQ(first->plane.normal[2], 1);

    // The walk starts at leaves[0], which lists the soup and not the square face, so the 2
    // fragments come from the linked triangles.
    r_world = &r_worldData;
    EXPECT_EQ(Query(0), 2); // the soup itself is no candidate; its triangles are
    shader.surfaceFlags = 0x20;
    EXPECT_FALSE(R_ShaderTakesDecals(&shader));
    r_worldData = saved;
}

TEST_F(DecalWorldTest, PatchGridCellsGiveTwoTrianglesWhenTheyFaceTheProjection)
{
    grid_mesh_t grid = {};
    world_vert_t verts[4] = {};
    const float xy[4][2] = {{-100, -100}, {100, -100}, {-100, 100}, {100, 100}}; // row by row
    for (int i = 0; i < 4; i++)
    {
        verts[i].xyz[0] = xy[i][0];
        verts[i].xyz[1] = xy[i][1];
    }
    grid.surfaceType = ST_GRID;
    grid.width = grid.height = 2;
    grid.verts = verts;
    surface.data = &grid.surfaceType;
    EXPECT_EQ(Query(0), 2);
    // Rows swapped: the cells face away from the projection.
    std::swap(verts[0], verts[2]);
    std::swap(verts[1], verts[3]);
    EXPECT_EQ(Query(0), 0);
}

TEST_F(DecalWorldTest, PolygonsPast64PointsAreCutToTheirFirst64)
{
    // A 64-sided ring of radius 5 (clockwise seen from above), then 6 points far off that would
    // cut everything away if they were used as edges.
    float polygon[70][3];
    for (int i = 0; i < 64; i++)
    {
        float a = -2 * 3.1415927f * i / 64;
        Vec3Set(polygon[i], 5 * cosf(a), 5 * sinf(a), 5);
    }
    for (int i = 64; i < 70; i++)
        Vec3Set(polygon[i], 50, (float)(i - 64), 5);
    const float projection[3] = {0, 0, -20};
    ASSERT_EQ(R_ClipDecalFragments(70, polygon, projection, 256, &points[0][0], 16, fragments), 2);
    for (int i = 0; i < fragments[1].firstPoint + fragments[1].numPoints; i++)
        EXPECT_LE(std::hypot(points[i][0], points[i][1]), 5.5f) << i; // within the chop epsilon
}
