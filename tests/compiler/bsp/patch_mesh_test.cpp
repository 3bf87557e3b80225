// Patch grids: vertex blending, subdivision sizes, curve accuracy, straight-row removal, seam normals and
// plane splits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "compiler/bsp/patch_mesh.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

bsp_draw_vert_t Vert(float x, float y, float z, float s = 0, float t = 0)
{
    bsp_draw_vert_t v;
    memset(&v, 0, sizeof(v));
    Vec3Set(v.xyz, x, y, z);
    v.st[0] = s;
    v.st[1] = t;
    Vec3Set(v.normal, 0, 0, 1);
    memset(v.color, 255, sizeof(v.color));
    return v;
}

// A width x height grid of points on the plane z = 0, spaced 16 units.
std::vector<bsp_draw_vert_t> FlatGrid(int width, int height)
{
    std::vector<bsp_draw_vert_t> v;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            v.push_back(Vert(x * 16.0f, y * 16.0f, 0, (float)x, (float)y));
    return v;
}

// A 3-wide arc (quarter circle of radius 128 in x/z, control point at the corner) repeated along y.
std::vector<bsp_draw_vert_t> ArcGrid(int height)
{
    std::vector<bsp_draw_vert_t> v;
    for (int y = 0; y < height; y++)
    {
        v.push_back(Vert(128, y * 32.0f, 0));
        v.push_back(Vert(128, y * 32.0f, 128));
        v.push_back(Vert(0, y * 32.0f, 128));
    }
    return v;
}

TEST(PatchMeshTest, MidpointAndBlendFollowTheirRules)
{
    bsp_draw_vert_t a = Vert(0, 0, 0, 0, 0), b = Vert(10, 20, 30, 1, 2), out;
    a.color[0][0] = 1;
    b.color[0][0] = 2;
    Vec3Set(a.normal, 1, 0, 0);
    Vec3Set(b.normal, -1, 0, 0);
    MidpointDrawVert(&a, &b, &out);
    EXPECT_FLOAT_EQ(out.xyz[1], 10.0f);
    EXPECT_FLOAT_EQ(out.st[1], 1.0f);
    EXPECT_EQ(out.color[0][0], 1);        // (1 + 2) >> 1
    EXPECT_FLOAT_EQ(out.normal[0], 1.0f); // opposite normals average to zero: a's is kept

    BlendDrawVert(&a, &b, 0.25f, &out);
    EXPECT_FLOAT_EQ(out.xyz[2], 7.5f);
    EXPECT_EQ(out.color[0][0], 1); // 1.25 truncated
    EXPECT_EQ(out.color[1][3], 255);
}

TEST(PatchMeshTest, CurveSubdivisionLevels)
{
    struct row_t
    {
        float length, subdivisions;
        int level;
    } rows[] = {{0, 4, 0},   {64, 4, 0},   {100, 4, 1}, {128, 4, 1},
                {200, 4, 2}, {1000, 4, 3}, {128, 8, 0}, {130, 8, 1}};
    for (const row_t &r : rows)
        EXPECT_EQ(CurveSubdivisionLevel(r.length, r.subdivisions), r.level)
            << r.length << " " << r.subdivisions;
}

TEST(PatchMeshTest, FixedSubdivisionSizes)
{
    struct row_t
    {
        int width, height, levels, outWidth, outHeight;
    } rows[] = {{3, 3, 1, 5, 5},   {3, 3, 2, 9, 9},     {3, 3, 3, 17, 17}, {5, 9, 1, 9, 17},
                {5, 9, 2, 17, 33}, {127, 3, 1, 127, 5}, {3, 3, 0, 3, 3}};
    for (const row_t &r : rows)
    {
        std::vector<bsp_draw_vert_t> v = FlatGrid(r.width, r.height);
        patch_grid_t *g = SubdivideMeshFixed(r.width, r.height, v.data(), r.levels);
        EXPECT_EQ(g->width, r.outWidth) << r.width << "x" << r.height << " levels " << r.levels;
        EXPECT_EQ(g->height, r.outHeight) << r.width << "x" << r.height << " levels " << r.levels;
        // The corners stay where they were.
        EXPECT_FLOAT_EQ(g->verts[g->width * g->height - 1].xyz[0], v.back().xyz[0]);
        EXPECT_FLOAT_EQ(g->verts[g->width * g->height - 1].xyz[1], v.back().xyz[1]);
        ReleaseMesh(g);
    }
}

// Distance from p to the quadratic curve a, b, c (sampled finely).
float DistanceToCurve(const float *p, const float *a, const float *b, const float *c)
{
    float best = 1e9f;
    for (int i = 0; i <= 4096; i++)
    {
        const float t = i / 4096.0f;
        vec3_t q;
        for (int k = 0; k < 3; k++)
            q[k] = (1 - t) * (1 - t) * a[k] + 2 * (1 - t) * t * b[k] + t * t * c[k];
        best = fminf(best, Vec3Distance(p, q));
    }
    return best;
}

TEST(PatchMeshTest, ErrorSubdivisionStaysOnTheCurve)
{
    const float maxError = 2.0f;
    std::vector<bsp_draw_vert_t> v = ArcGrid(3);
    patch_grid_t *g = SubdivideMeshByError(3, 3, v.data(), maxError, 1e6f);
    ASSERT_GT(g->width, 3);
    EXPECT_EQ(g->height, 3); // straight along y
    for (int x = 0; x < g->width; x += 2)
        EXPECT_LT(DistanceToCurve(g->verts[x].xyz, v[0].xyz, v[1].xyz, v[2].xyz), 0.01f) << x;
    for (int x = 0; x + 2 < g->width; x += 2)
    {
        const float *a = g->verts[x].xyz, *b = g->verts[x + 1].xyz, *c = g->verts[x + 2].xyz;
        vec3_t mid;
        for (int k = 0; k < 3; k++)
            mid[k] = (a[k] + 2 * b[k] + c[k]) * 0.25f;
        EXPECT_LE(Vec3Distance(b, mid), maxError) << x;
    }
    ReleaseMesh(g);

    // A span limit splits a straight grid too.
    std::vector<bsp_draw_vert_t> flat = FlatGrid(3, 3);
    g = SubdivideMeshByError(3, 3, flat.data(), 100.0f, 10.0f);
    EXPECT_EQ(g->width, 5);
    EXPECT_EQ(g->height, 5);
    ReleaseMesh(g);
}

TEST(PatchMeshTest, CollinearRowsAreRemoved)
{
    std::vector<bsp_draw_vert_t> v = FlatGrid(3, 3);
    patch_grid_t in = {3, 3, v.data()};
    patch_grid_t *g = RemoveCollinearMeshRows(&in);
    EXPECT_EQ(g->width, 2);
    EXPECT_EQ(g->height, 2);
    EXPECT_FLOAT_EQ(g->verts[3].xyz[0], 32.0f);
    ReleaseMesh(g);

    std::vector<bsp_draw_vert_t> arc = ArcGrid(3);
    patch_grid_t curved = {3, 3, arc.data()};
    g = RemoveCollinearMeshRows(&curved);
    EXPECT_EQ(g->width, 3); // the curve keeps its control column
    EXPECT_EQ(g->height, 2);
    ReleaseMesh(g);
}

TEST(PatchMeshTest, TransposeAndReverse)
{
    std::vector<bsp_draw_vert_t> v = FlatGrid(3, 5);
    patch_grid_t *g = AllocPatchGrid(3, 5);
    memcpy(g->verts, v.data(), v.size() * sizeof(v[0]));
    g = TransposePatchGrid(g);
    ASSERT_EQ(g->width, 5);
    ASSERT_EQ(g->height, 3);
    EXPECT_FLOAT_EQ(g->verts[1 * 5 + 4].xyz[0], 16.0f); // input column 1, row 4
    EXPECT_FLOAT_EQ(g->verts[1 * 5 + 4].xyz[1], 64.0f);
    ReverseGridRows(g);
    EXPECT_FLOAT_EQ(g->verts[1 * 5 + 0].xyz[1], 64.0f);
    ReleaseMesh(g);
}

TEST(PatchMeshTest, CylinderSeamNormalsMatch)
{
    // A closed cylinder of 9 columns (first and last coincide) and 3 rows.
    const int width = 9, height = 3;
    std::vector<bsp_draw_vert_t> v;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            const float a = (float)(x % (width - 1)) / (width - 1) * 2.0f * 3.1415927f;
            v.push_back(Vert(64 * cosf(a), 64 * sinf(a), y * 32.0f));
        }
    ComputeGridNormals(width, height, v.data());
    for (int y = 0; y < height; y++)
    {
        const float *first = v[y * width].normal, *last = v[y * width + width - 1].normal;
        EXPECT_TRUE(VectorsNearlyEqual(first, last)) << y;
        EXPECT_NEAR(Vec3Length(first), 1.0f, 1e-4f);
        EXPECT_GT(fabsf(first[0]), 0.99f); // radial at the seam
    }
}

TEST(PatchMeshTest, SplitMakesOddPiecesWithTheCrossing)
{
    // A 3 x 3 grid from x = 0 to 32, cut at x = 8 (between columns 0 and 1).
    patch_grid_t *g = AllocPatchGrid(3, 3);
    std::vector<bsp_draw_vert_t> v = FlatGrid(3, 3);
    memcpy(g->verts, v.data(), v.size() * sizeof(v[0]));
    const vec3_t normal = {-1, 0, 0};
    patch_grid_t *front, *back;
    SplitPatchGridByPlane(g, normal, -8.0f, &front, &back);
    ASSERT_TRUE(front);
    ASSERT_TRUE(back);
    // Point 0 (x = 0) is in front, so the first piece (columns 0..s) is the front one.
    EXPECT_EQ(front->width, 3);
    EXPECT_EQ(back->width, 3);
    for (int y = 0; y < 3; y++)
    {
        const bsp_draw_vert_t *f = front->verts + y * 3, *b = back->verts + y * 3;
        EXPECT_FLOAT_EQ(f[0].xyz[0], 0.0f);
        EXPECT_FLOAT_EQ(f[1].xyz[0], 8.0f);
        EXPECT_FLOAT_EQ(f[2].xyz[0], 8.0f);
        EXPECT_FLOAT_EQ(b[0].xyz[0], 8.0f);
        EXPECT_FLOAT_EQ(b[1].xyz[0], 16.0f);
        EXPECT_FLOAT_EQ(b[2].xyz[0], 32.0f);
        EXPECT_FLOAT_EQ(f[1].st[0], 0.5f); // crossing blends the texture too
    }
    ReleaseMesh(front);
    ReleaseMesh(back);

    // All in front: the grid comes back whole.
    g = AllocPatchGrid(3, 3);
    memcpy(g->verts, v.data(), v.size() * sizeof(v[0]));
    SplitPatchGridByPlane(g, normal, -100.0f, &front, &back);
    EXPECT_EQ(front, g);
    EXPECT_EQ(back, nullptr);
    ReleaseMesh(front);
}

TEST(PatchMeshTest, SplitAcrossRowsTransposesFirst)
{
    // Cut at y = 8: no crossing along row 0, so the grid is transposed and its rows reversed.
    patch_grid_t *g = AllocPatchGrid(3, 3);
    std::vector<bsp_draw_vert_t> v = FlatGrid(3, 3);
    memcpy(g->verts, v.data(), v.size() * sizeof(v[0]));
    const vec3_t normal = {0, 1, 0};
    patch_grid_t *front, *back;
    SplitPatchGridByPlane(g, normal, 8.0f, &front, &back);
    ASSERT_TRUE(front);
    ASSERT_TRUE(back);
    for (int i = 0; i < front->width * front->height; i++)
        EXPECT_GE(front->verts[i].xyz[1], 8.0f - 1e-4f);
    for (int i = 0; i < back->width * back->height; i++)
        EXPECT_LE(back->verts[i].xyz[1], 8.0f + 1e-4f);
    ReleaseMesh(front);
    ReleaseMesh(back);
}

// 65 columns cut after column 40 leave a first piece of 43 columns.
void SplitTooWide()
{
    patch_grid_t *g = AllocPatchGrid(65, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 65; x++)
            g->verts[y * 65 + x] = Vert((float)x, (float)y, 0);
    const vec3_t normal = {1, 0, 0};
    patch_grid_t *front, *back;
    SplitPatchGridByPlane(g, normal, 40.5f, &front, &back);
}

TEST(PatchMeshDeathTest, SplitPastThePatchLimitIsFatal)
{
    EXPECT_FATAL(SplitTooWide(), "MAX_PATCH_SIZE after split");
}

} // namespace
