// Surface decorations: models placed per leaf triangle, foliage instances (slopes, alpha, the pool limit)
// and fur layers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/model_insertion.h"
#include "compiler/bsp/surface_models.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/shaders.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/models/model_fixtures.h"

namespace
{

// Decorates hand-made triangle surfaces with models, foliage and fur, then counts and inspects the
// surfaces this adds to mapDrawSurfs. The decorations are driven by the shader: a test points it
// at the fixture's entry or leaf, or sets its fur fields, before calling the stage. The model is a
// one-triangle bush served from memory, so one placed model adds one surface. Slot 0 holds the
// triangle under test and the additions follow it.
class SurfaceModelsTest : public testing::Test
{
  protected:
    shader_info_t *shader = nullptr;
    surface_model_t entry{};
    foliage_t leaf{};
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        ClearEntities();
        numEntities = 1;
        InstallMemoryFiles();
        ResetModelCache();
        // A fixed seed makes random choices repeat from run to run.
        SeedRandom(0);
        PutFile("models/bush.obj", "v 0 0 0\nv 8 0 0\nv 0 8 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\ng bush\n"
                                   "f 1/1/1 2/2/1 3/3/1\n");
        shader = ShaderInfoForName("textures/test/decorated");
        snprintf(entry.model, sizeof(entry.model), "models/bush.obj");
        // Equal limits leave no room for a random scale, so the placed model keeps its own size.
        entry.minScale = entry.maxScale = 1;
        snprintf(leaf.model, sizeof(leaf.model), "models/bush.obj");
        leaf.scale = 1;
        leaf.odds = 1;
    }
    void TearDown() override
    {
        // The shader was looked up by name and is not owned by the fixture, while entry and leaf
        // are fixture members. Clearing the pointers keeps the shader from referring to them after
        // the fixture is gone.
        shader->surfaceModel = nullptr;
        shader->foliage = nullptr;
        ResetModelCache();
        ClearEntities();
        EndDrawSurfaceTest();
        VemoResetHooks();
    }
    // A triangle surface of the three corners, each vertex with the normal and alpha.
    map_draw_surf_t *Triangle(const float p[3][3], const float normal[3], uint8_t alpha = 255)
    {
        map_draw_surf_t *ds = AllocDrawSurface(SURFACE_TRIANGLES);
        ds->shader = shader;
        ds->numVerts = 3;
        ds->verts = (bsp_draw_vert_t *)calloc(3, sizeof(bsp_draw_vert_t));
        for (int i = 0; i < 3; i++)
        {
            Vec3Copy(p[i], ds->verts[i].xyz);
            Vec3Copy(normal, ds->verts[i].normal);
            // Alpha is written for all light styles, so it makes no difference which one a stage
            // reads.
            for (int c = 0; c < BSP_LIGHT_STYLES; c++)
                ds->verts[i].color[c][3] = alpha;
        }
        ds->numIndexes = 3;
        ds->indexes = (int *)malloc(3 * sizeof(int));
        for (int i = 0; i < 3; i++)
            ds->indexes[i] = i;
        return ds;
    }
};

// corners wind clockwise seen from the side they face
const float floorTriangle[3][3] = {{0, 0, 0}, {0, 64, 0}, {64, 0, 0}};
const float up[3] = {0, 0, 1};

TEST_F(SurfaceModelsTest, ModelsPerLeafTriangleByDensityAndOdds)
{
    struct
    {
        // Density is the longest edge a leaf triangle may have. At 63 the 90.5 edge is split
        // first, then the 64-unit edge of both halves, giving four triangles whose longest edge is
        // about 45.3.
        float density, odds;
        int placed;
    } cases[] = {
        {128, 1, 1}, // no split
        {64, 1, 2},  // the 90.5 edge splits; the halves' longest edge equals the density and stays
        {63, 1, 4},
        {64, 0, 0},
    };
    shader->surfaceModel = &entry;
    for (const auto &c : cases)
    {
        // Rows share the global surface list, so it is emptied to make the count start at one
        // again.
        ResetDrawSurfaces();
        entry.density = c.density;
        entry.odds = c.odds;
        map_draw_surf_t *ds = Triangle(floorTriangle, up);
        testing::internal::CaptureStdout();
        EXPECT_EQ(PlaceSurfaceModels(ds), c.placed) << c.density << " " << c.odds;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(numMapDrawSurfs, 1 + c.placed);
    }
    // placed models sit on the leaf triangle's centroid
    ResetDrawSurfaces();
    entry.density = 128;
    entry.odds = 1;
    testing::internal::CaptureStdout();
    PlaceSurfaceModels(Triangle(floorTriangle, up));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(numMapDrawSurfs, 2);
    // The corners' x values 0, 0 and 64 average 21.33, and y gives the same. The bush's first
    // vertex is its own origin, so it lands there whichever way the model is turned.
    EXPECT_NEAR(mapDrawSurfs[1].verts[0].xyz[0], 64.0f / 3, 1e-3f);
    EXPECT_NEAR(mapDrawSurfs[1].verts[0].xyz[1], 64.0f / 3, 1e-3f);
}

TEST_F(SurfaceModelsTest, FoliageNeedsGentleSlopesAndOpaqueVertices)
{
    const float wall[3][3] = {{0, 0, 0}, {64, 0, 0}, {0, 0, 64}};
    const float slope[3][3] = {{0, 0, 0}, {0, 64, 64}, {64, 0, 0}}; // normal z about 0.707
    const float wallNormal[3] = {0, -1, 0}, slopeNormal[3] = {0, -0.7071f, 0.7071f};
    struct
    {
        const float (*corners)[3];
        const float *normal;
        uint8_t alpha;
        // Goes into inverseAlpha. With alpha 0, mode 0 grows nothing, while modes 1 and 2 both do.
        int mode;
        bool grows;
    } cases[] = {
        {wall, wallNormal, 255, 0, false}, {slope, slopeNormal, 255, 0, true},
        {floorTriangle, up, 0, 0, false},  {floorTriangle, up, 0, 1, true},
        {floorTriangle, up, 0, 2, true},
    };
    shader->foliage = &leaf;
    // Far longer than any edge used here, so no triangle is split and there is at most one
    // instance.
    leaf.density = 1000;
    for (const auto &c : cases)
    {
        ResetDrawSurfaces();
        leaf.inverseAlpha = c.mode;
        map_draw_surf_t *ds = Triangle(c.corners, c.normal, c.alpha);
        testing::internal::CaptureStdout();
        AddFoliageInstances(ds);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(numMapDrawSurfs, c.grows ? 2 : 1) << c.mode << " " << (int)c.alpha;
        if (!c.grows)
            continue;
        const map_draw_surf_t &fs = mapDrawSurfs[1];
        EXPECT_EQ(fs.type, SURFACE_FOLIAGE);
        EXPECT_EQ(fs.numFoliageInstances, 1);
        EXPECT_EQ(fs.patchWidth, 1);
        EXPECT_EQ(fs.patchHeight, 3);
        // The model's 3 vertices come first and one more is appended per instance, so index 3 is
        // the instance itself. The patch fields carry the two counts: width for instances, height
        // for model vertices.
        ASSERT_EQ(fs.numVerts, 4);
        EXPECT_EQ(fs.verts[3].color[2][1], 255);
    }
}

TEST_F(SurfaceModelsTest, FoliagePoolStopsAtItsLimit)
{
    shader->foliage = &leaf;
    leaf.density = 1; // thousands of leaf triangles on a 256-unit floor
    const float big[3][3] = {{0, 0, 0}, {0, 256, 0}, {256, 0, 0}};
    map_draw_surf_t *ds = Triangle(big, up);
    testing::internal::CaptureStdout();
    AddFoliageInstances(ds);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(numMapDrawSurfs, 2);
    // Splitting down to 1-unit edges asks for more instances than the pool holds. The surplus is
    // dropped and the full pool still goes into a single surface.
    EXPECT_EQ(mapDrawSurfs[1].numFoliageInstances, MAX_FOLIAGE_INSTANCES);
}

TEST_F(SurfaceModelsTest, FurLayersStackAndFade)
{
    // The base surface counts as one of the four layers, which leaves three copies.
    shader->furNumLayers = 4;
    shader->furOffset = 2;
    shader->furFade = 0.25f;
    map_draw_surf_t *ds = Triangle(floorTriangle, up, 128);
    AddFurLayers(ds);
    ASSERT_EQ(numMapDrawSurfs, 4) << "three copies";
    // The offset is scaled by the vertex alpha: 2 * 128 / 255 is about 1.004 units.
    const float push = 2.0f * 128 / 255;
    EXPECT_NEAR(mapDrawSurfs[0].verts[0].xyz[2], push, 1e-4f) << "the base moves out by one offset";
    for (int layer = 1; layer < 4; layer++)
    {
        const map_draw_surf_t &copy = mapDrawSurfs[layer];
        EXPECT_EQ(copy.fur, 1);
        // Copies are stacked on the base after it has moved, so layer 3 ends up at four pushes,
        // about 4.016.
        EXPECT_NEAR(copy.verts[1].xyz[2], push + layer * push, 1e-3f) << layer;
        // A fade of 0.25 takes about a quarter of 255 off the alpha, leaving 64 on all three
        // copies whatever their height.
        EXPECT_EQ(copy.verts[1].color[0][3], 128 - 64) << layer;
    }
    // The copy has the same shader with its four layers, so it is the fur mark on the surface that
    // stops fur from growing on fur.
    AddFurLayers(&mapDrawSurfs[1]);
    EXPECT_EQ(numMapDrawSurfs, 4) << "copies get no fur";
    // TearDown does not reset the fur fields, so the layer count is cleared here.
    shader->furNumLayers = 0;
}

} // namespace
