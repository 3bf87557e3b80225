// Patch meshes and their crack stitching: subdivision to the error limit and its 65 cap,
// collinear lines dropped, tall grids turned, the inserters, and stitching within a group.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/support/renderer_fixture.h"

#include "engine/core/cvar.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/world.h"

namespace
{

// A 3 x 3 control grid over x, y in [x0, x0 + 64] x [y0, y0 + 64]; the middle column bulges
// up by bulge[row] (the curve's top lies at half of it).
void Controls(world_vert_t out[9], float x0, float y0, const float bulge[3])
{
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++)
        {
            world_vert_t *v = &out[j * 3 + i];
            memset(v, 0, sizeof(*v));
            v->xyz[0] = x0 + 32.0f * i;
            v->xyz[1] = y0 + 32.0f * j;
            v->xyz[2] = i == 1 ? bulge[j] : 0;
            v->st[0] = (float)i;
            v->color[0] = (uint8_t)(100 * i);
        }
}

using PatchGridTest = RendererTest;

TEST_F(PatchGridTest, FlatPatchBecomesTwoByTwo)
{
    world_vert_t controls[9];
    const float flat[3] = {0, 0, 0};
    Controls(controls, 0, 0, flat);
    grid_mesh_t *mesh = R_SubdividePatch(3, 3, controls);
    EXPECT_EQ(mesh->surfaceType, ST_GRID);
    ASSERT_EQ(mesh->width, 2);
    ASSERT_EQ(mesh->height, 2);
    EXPECT_EQ(mesh->verts[3].xyz[0], 64);
    EXPECT_EQ(mesh->verts[3].xyz[1], 64);
    EXPECT_FLOAT_EQ(mesh->verts[0].normal[2], 1);
    EXPECT_FLOAT_EQ(mesh->meshRadius, sqrtf(2) * 32);
    EXPECT_EQ(mesh->lodRadius, mesh->meshRadius);
    R_FreeGridMesh(mesh);
}

TEST_F(PatchGridTest, CurveSubdividesToTheErrorLimit)
{
    // Deviation 12 splits once; the halves deviate 3, within the default limit of 4.
    world_vert_t controls[9];
    const float bulge[3] = {24, 24, 24};
    Controls(controls, 0, 0, bulge);
    grid_mesh_t *mesh = R_SubdividePatch(3, 3, controls);
    ASSERT_EQ(mesh->width, 5);
    ASSERT_EQ(mesh->height, 2);                 // the rows are straight
    EXPECT_FLOAT_EQ(mesh->verts[2].xyz[2], 12); // the curve at t = 1/2
    EXPECT_FLOAT_EQ(mesh->verts[1].xyz[2], 9);  // and at t = 1/4
    EXPECT_EQ(mesh->verts[2].color[0], 100);    // colours halve their sums
    EXPECT_FLOAT_EQ(mesh->widthLodError[2], 1.0f / 12);
    EXPECT_GE(mesh->widthLodError[1], 1.0f / 4); // within the limit: not split again
    EXPECT_EQ(mesh->widthLodError[0], 0);

    // An inserted column takes its point on the given row and midpoints elsewhere.
    const float point[3] = {1, 2, 3};
    mesh->lodOrigin[0] = 77;
    mesh = R_GridAddColumn(mesh, 1, 0, point, 0.5f);
    ASSERT_EQ(mesh->width, 6);
    EXPECT_EQ(mesh->verts[1].xyz[2], 3);
    EXPECT_FLOAT_EQ(mesh->verts[6 + 1].xyz[0], 8);
    EXPECT_EQ(mesh->widthLodError[1], 0.5f);
    EXPECT_FLOAT_EQ(mesh->widthLodError[3], 1.0f / 12);
    EXPECT_EQ(mesh->lodOrigin[0], 77);
    mesh = R_GridAddRow(mesh, 1, 2, point, 0.25f);
    ASSERT_EQ(mesh->height, 3);
    EXPECT_EQ(mesh->verts[6 + 2].xyz[2], 3);
    EXPECT_EQ(mesh->heightLodError[1], 0.25f);
    R_FreeGridMesh(mesh);
}

TEST_F(PatchGridTest, SubdivisionStopsAtSixtyFiveColumns)
{
    // A wide arch under a small limit would split past 65 columns (and no span comes near the
    // collinear threshold).
    cvar_record_t limit = {};
    limit.value = 0.5f;
    cvar_record_t *saved = r_cvars.subdivisions;
    r_cvars.subdivisions = &limit;
    world_vert_t controls[9];
    const float bulge[3] = {4096, 4096, 4096};
    Controls(controls, 0, 0, bulge);
    for (world_vert_t &v : controls)
        v.xyz[0] *= 64;
    grid_mesh_t *mesh = R_SubdividePatch(3, 3, controls);
    r_cvars.subdivisions = saved;
    ASSERT_EQ(mesh->width, MAX_GRID_SIZE);
    // The spans left unrefined at the cap record 1 / their deviation.
    EXPECT_GT(mesh->widthLodError[MAX_GRID_SIZE - 2], 0);
    for (int i = 0; i < mesh->width; i++)
        EXPECT_LT(mesh->widthLodError[i], 999) << i;
    const float point[3] = {0, 0, 0};
    EXPECT_EQ(R_GridAddColumn(mesh, 1, 0, point, 1), nullptr); // the mesh is kept
    R_FreeGridMesh(mesh);
}

TEST_F(PatchGridTest, TallPatchIsTurnedKeepingItsWinding)
{
    // Curved along y, straight along x: 2 columns by 5 rows, turned to 5 by 2.
    world_vert_t controls[9];
    const float flat[3] = {0, 0, 0};
    Controls(controls, 0, 0, flat);
    for (int i = 0; i < 3; i++)
        controls[3 + i].xyz[2] = 24;
    grid_mesh_t *mesh = R_SubdividePatch(3, 3, controls);
    ASSERT_EQ(mesh->width, 5);
    ASSERT_EQ(mesh->height, 2);
    EXPECT_EQ(mesh->verts[0].xyz[0], 0);
    EXPECT_EQ(mesh->verts[0].xyz[1], 64);
    EXPECT_EQ(mesh->verts[4].xyz[1], 0);
    EXPECT_EQ(mesh->verts[5].xyz[0], 64);
    EXPECT_FLOAT_EQ(mesh->widthLodError[2], 1.0f / 12);
    R_FreeGridMesh(mesh);
}

TEST_F(PatchGridTest, ClosedLoopHasOneNormalAtItsSeam)
{
    // Five columns round a loop that ends where it starts, three straight rows up z.
    const float ring[5][2] = {{0, 0}, {64, 0}, {64, 64}, {0, 64}, {0, 0}};
    world_vert_t controls[15];
    memset(controls, 0, sizeof(controls));
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 5; i++)
        {
            controls[j * 5 + i].xyz[0] = ring[i][0];
            controls[j * 5 + i].xyz[1] = ring[i][1];
            controls[j * 5 + i].xyz[2] = 32.0f * j;
        }
    grid_mesh_t *mesh = R_SubdividePatch(5, 3, controls);
    ASSERT_GE(mesh->width, 5);
    const float *first = mesh->verts[0].normal, *last = mesh->verts[mesh->width - 1].normal;
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(first[k], last[k], 1e-5f) << k;
    EXPECT_NEAR(Vec3Length(first), 1, 1e-5f);
    R_FreeGridMesh(mesh);
}

// Two patches sharing the edge y = 0: patch A (y 0..64) bends gently and keeps 3 columns,
// patch B (y -64..0) bends more away from the edge and gets 5.
struct stitch_pair_t
{
    world_surface_t surfaces[2];
    world_t world;
    grid_mesh_t *Mesh(int i)
    {
        return (grid_mesh_t *)surfaces[i].data;
    }
};

void MakePair(stitch_pair_t *pair, bool sameGroup)
{
    world_vert_t a[9], b[9];
    const float gentle[3] = {8, 8, 8}, steep[3] = {24, 24, 8};
    Controls(a, 0, 0, gentle);
    Controls(b, 0, -64, steep);
    memset(pair, 0, sizeof(*pair));
    for (int i = 0; i < 2; i++)
    {
        grid_mesh_t *mesh = R_SubdividePatch(3, 3, i == 0 ? a : b);
        const float origin[3] = {sameGroup || i == 0 ? 32.0f : 33.0f, 0, 0};
        Vec3Copy(origin, mesh->lodOrigin);
        mesh->lodRadius = 40;
        pair->surfaces[i].data = &mesh->surfaceType;
    }
    pair->world.surfaces = pair->surfaces;
    pair->world.numSurfaces = 2;
}

TEST_F(PatchGridTest, StitchingGivesBothSidesTheSameEdgeVertices)
{
    stitch_pair_t pair;
    MakePair(&pair, true);
    ASSERT_EQ(pair.Mesh(0)->width, 3);
    ASSERT_EQ(pair.Mesh(1)->width, 5);
    EXPECT_EQ(R_StitchAllMeshes(&pair.world), 2);
    const grid_mesh_t *a = pair.Mesh(0), *b = pair.Mesh(1);
    ASSERT_EQ(a->width, 5);
    const world_vert_t *bEdge = &b->verts[(b->height - 1) * b->width];
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(a->verts[i].xyz[k], bEdge[i].xyz[k], 0.1f) << i;

    // The shared edge then drops columns together.
    a->widthLodError[1] = -1;
    R_FixSharedLodErrors(&pair.world);
    EXPECT_EQ(pair.Mesh(0)->widthLodError[1], b->widthLodError[1]);
    for (int i = 0; i < 2; i++)
        R_FreeGridMesh(pair.Mesh(i));
}

TEST_F(PatchGridTest, BordersWithMergedPointsAreLeftAlone)
{
    stitch_pair_t pair;
    MakePair(&pair, true);
    // Two inner vertices of the finer mesh's shared edge meet: that border is not stitched from.
    grid_mesh_t *b = pair.Mesh(1);
    world_vert_t *edge = &b->verts[(b->height - 1) * b->width];
    Vec3Copy(edge[1].xyz, edge[3].xyz);
    EXPECT_EQ(R_StitchAllMeshes(&pair.world), 0);
    EXPECT_EQ(pair.Mesh(0)->width, 3);
    for (int i = 0; i < 2; i++)
        R_FreeGridMesh(pair.Mesh(i));
}

TEST_F(PatchGridTest, PatchesOfOtherObjectsAreNotStitched)
{
    stitch_pair_t pair;
    MakePair(&pair, false);
    EXPECT_EQ(R_StitchAllMeshes(&pair.world), 0);
    EXPECT_EQ(pair.Mesh(0)->width, 3);
    for (int i = 0; i < 2; i++)
        R_FreeGridMesh(pair.Mesh(i));
}

} // namespace
