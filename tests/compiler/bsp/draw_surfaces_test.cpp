// Working draw surfaces: allocation of every type and its limits, copies, tidying, texture ranges and
// classification.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/bsp/bsp.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/modes.h"
#include "compiler/core/shaders.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Fixture for the stages that work on the global surface table: allocation, copying, tidying,
// texture ranges and classification. A test builds records with Surface or Quad, runs one stage on
// them and reads the outcome from the record or from mapDrawSurfs by index. The table, the
// defaults and the shader entries are globals, so SetUp and TearDown bracket every test.
class DrawSurfacesTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        // Pinned for each test because tests change it: the allocation test sets it to 3.
        defaultFogNum = -1;
        defaultSampleSize = 16;
        // Zero switches the texture range limit off.
        texRangeLimit = 0;
        memset(&entity, 0, sizeof(entity));
        shader = ShaderInfoForName("textures/test/plain");
    }
    void TearDown() override
    {
        EndDrawSurfaceTest();
    }

    // A surface of the type with one vertex per position and the given normal.
    map_draw_surf_t *Surface(int type, const std::vector<std::array<float, 3>> &points, const vec3_t normal)
    {
        map_draw_surf_t *ds = AllocDrawSurface(type);
        ds->shader = shader;
        ds->numVerts = (int)points.size();
        // At least one element is requested, since calloc of zero bytes may return null and an
        // empty surface would then have no array. The zero fill leaves texture coordinates and
        // colours at 0.
        ds->verts = (bsp_draw_vert_t *)calloc(points.size() ? points.size() : 1, sizeof(bsp_draw_vert_t));
        for (size_t i = 0; i < points.size(); i++)
        {
            Vec3Set(ds->verts[i].xyz, points[i][0], points[i][1], points[i][2]);
            Vec3Copy(normal, ds->verts[i].normal);
        }
        return ds;
    }
    // A 64 by 64 square at height z, counterclockwise seen from +z, so the corners at index 1 and
    // 2 are the ones with x = 64.
    map_draw_surf_t *Quad(int type, float z, const vec3_t normal)
    {
        return Surface(type, {{{0, 0, z}}, {{64, 0, z}}, {{64, 64, z}}, {{0, 64, z}}}, normal);
    }

    // Zeroed in SetUp, so its firstDrawSurf is 0, the index of the first record a test allocates.
    map_entity_t entity;
    // Looked up by name and shared: a flag or size set on it applies to every surface that a test
    // built with it.
    shader_info_t *shader = nullptr;
};

// Its two zero components matter to classification, where such a vertex normal supplies no
// candidate plane.
const vec3_t UP = {0, 0, 1};

// The valid types run from 1 to 10, so with an empty table type - 1 is both the slot and the
// surface number of each new record.
TEST_F(DrawSurfacesTest, AllocatesEveryTypeWithItsDefaults)
{
    // Differs from the -1 set in SetUp, which shows that the fog number is taken from the default
    // at the time of allocation.
    defaultFogNum = 3;
    for (int type = SURFACE_FACE; type <= SURFACE_SHADER; type++)
    {
        map_draw_surf_t *ds = AllocDrawSurface(type);
        EXPECT_EQ(ds, &mapDrawSurfs[type - 1]);
        EXPECT_EQ(ds->type, type);
        EXPECT_EQ(ds->outputNum, -1);
        EXPECT_EQ(ds->planeNum, -1);
        EXPECT_EQ(ds->fogNum, 3);
        EXPECT_EQ(ds->surfaceNum, type - 1);
    }
    EXPECT_EQ(numMapDrawSurfs, 10);
    EXPECT_STREQ(surfaceTypeNames[SURFACE_FORCED_META], "SURFACE_FORCED_META");
    EXPECT_STREQ(surfaceTypeNames[SURFACE_SHADER], "SURFACE_SHADER");
    EXPECT_EQ(freeMapDrawSurfaces, &FreeDrawSurfaces); // the exit handler frees the table
}

// The <= makes one call more than the table has slots, so the last call is the one that must fail.
void AllocPastTheTable()
{
    for (int i = 0; i <= MAX_WORKING_DRAW_SURFS; i++)
        AllocDrawSurface(SURFACE_FACE);
}

// Types 0 and 11 are the nearest values outside the valid range 1 to 10.
TEST_F(DrawSurfacesTest, AllocationLimitsAreFatal)
{
    EXPECT_FATAL(AllocDrawSurface(0), "AllocDrawSurface: Invalid surface type 0 specified");
    EXPECT_FATAL(AllocDrawSurface(11), "AllocDrawSurface: Invalid surface type 11 specified");
    EXPECT_FATAL(AllocPastTheTable(), "MAX_MAP_DRAW_SURFS \\(131072\\) exceeded");
}

TEST_F(DrawSurfacesTest, DuplicateOwnsItsArrays)
{
    map_draw_surf_t *src = Quad(SURFACE_TRIANGLES, 0, UP);
    src->numIndexes = 3;
    src->indexes = (int *)malloc(3 * sizeof(int));
    src->indexes[0] = 0, src->indexes[1] = 1, src->indexes[2] = 2;
    // Set on the source so that the null in the copy shows the link being dropped, not merely
    // never filled.
    src->sideRef = (side_link_t *)calloc(1, sizeof(side_link_t));
    shader_info_t *other = ShaderInfoForName("textures/test/other");
    map_draw_surf_t *copy = DuplicateDrawSurface(src, other);
    // Fetched again because the duplication allocated a record; the checks below then don't rely
    // on the old pointer still being valid.
    src = &mapDrawSurfs[0];
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->shader, other);
    EXPECT_EQ(copy->sideRef, nullptr);
    // Different addresses with equal contents (index 2, and vertex 2 at y = 64) mean a deep copy,
    // so freeing one record cannot damage the other.
    EXPECT_NE(copy->verts, src->verts);
    EXPECT_NE(copy->indexes, src->indexes);
    EXPECT_EQ(copy->indexes[2], 2);
    EXPECT_FLOAT_EQ(copy->verts[2].xyz[1], 64.0f);
    EXPECT_EQ(DuplicateDrawSurface(nullptr, other), nullptr);
    EXPECT_EQ(DuplicateDrawSurface(src, nullptr), nullptr);
}

TEST_F(DrawSurfacesTest, ClearAndDegenerateTriangles)
{
    map_draw_surf_t *ds = Quad(SURFACE_FACE, 0, UP);
    EXPECT_FALSE(TriangleIsDegenerate(ds->verts, 0, 1, 2));
    // The triangle (0,0), (64,0), (0.01,0.01) has an area of 64 * 0.01 / 2 = 0.32; before the
    // change it was 2048.
    ds->verts[2].xyz[0] = 0.01f, ds->verts[2].xyz[1] = 0.01f; // area below 0.5
    EXPECT_TRUE(TriangleIsDegenerate(ds->verts, 0, 1, 2));
    // Clearing does not remove the record. It keeps its slot as SURFACE_BAD until
    // TidyEntitySurfaces closes the gap.
    ClearDrawSurface(ds);
    EXPECT_EQ(ds->type, SURFACE_BAD);
    EXPECT_EQ(ds->verts, nullptr);
    EXPECT_EQ(ds->numVerts, 0);
    EXPECT_EQ(ds->planeNum, -1);
}

// Five records go in at slots 0 to 4. Slots 0, 3 and 4 survive and move to 0, 1 and 2 with their
// order kept.
TEST_F(DrawSurfacesTest, TidyKeepsFlaresAndClosesGaps)
{
    AllocDrawSurface(SURFACE_FLARE);     // kept without vertices
    AllocDrawSurface(SURFACE_TRIANGLES); // deleted
    map_draw_surf_t *bad = Quad(SURFACE_FACE, 0, UP);
    ClearDrawSurface(bad);            // deleted
    Quad(SURFACE_FACE, 8, UP);        // kept, moves to 1
    AllocDrawSurface(SURFACE_SHADER); // kept
    TidyEntitySurfaces(&entity);
    ASSERT_EQ(numMapDrawSurfs, 3);
    EXPECT_EQ(mapDrawSurfs[0].type, SURFACE_FLARE);
    EXPECT_EQ(mapDrawSurfs[1].type, SURFACE_FACE);
    EXPECT_FLOAT_EQ(mapDrawSurfs[1].verts[0].xyz[2], 8.0f);
    // The number still names the slot given at allocation, so after tidying it cannot be used as
    // an index into the table.
    EXPECT_EQ(mapDrawSurfs[1].surfaceNum, 3); // not renumbered
    EXPECT_EQ(mapDrawSurfs[2].type, SURFACE_SHADER);
    // Slot 3 held the quad whose vertices now belong to slot 1. A pointer left in both would be
    // freed twice.
    EXPECT_EQ(mapDrawSurfs[3].verts, nullptr); // the vacated slot owns nothing
}

// The change needs more than 1000 vertices, so exactly 1000 keeps its type. Faces and patches keep
// theirs even at 2000.
TEST_F(DrawSurfacesTest, ForcedMetaAboveOneThousandVertices)
{
    struct row_t
    {
        int type, verts, expected;
    } rows[] = {{SURFACE_TRIANGLES, 1000, SURFACE_TRIANGLES},
                {SURFACE_TRIANGLES, 1001, SURFACE_FORCED_META},
                {SURFACE_FACE, 2000, SURFACE_FACE},
                {SURFACE_PATCH, 2000, SURFACE_PATCH},
                {SURFACE_DECAL, 1001, SURFACE_FORCED_META}};
    for (const row_t &r : rows)
    {
        std::vector<std::array<float, 3>> points((size_t)r.verts, {{0, 0, 0}});
        // Lays the points out in rows of seven on z = 0, all distinct: point 10 is (3, 1, 0).
        for (int i = 0; i < r.verts; i++)
            points[(size_t)i] = {{(float)(i % 7), (float)(i / 7), 0}};
        map_draw_surf_t *ds = Surface(r.type, points, UP);
        ClassifyDrawSurfaces(1, ds);
        EXPECT_EQ(ds->type, r.expected) << r.type << " " << r.verts;
    }
}

TEST_F(DrawSurfacesTest, PlanarWithinHalfAUnit)
{
    vec3_t n = {0, 0, 1};
    vec3_t p = {0, 0, 0};
    const int plane = LookupMapPlane(n, 0, 1, &p);

    map_draw_surf_t *ds = Quad(SURFACE_FACE, 0, UP);
    ds->planeNum = plane;
    ds->verts[2].xyz[2] = 0.4f;
    ClassifyDrawSurfaces(1, ds);
    EXPECT_TRUE(ds->planar);
    EXPECT_EQ(ds->planeNum, plane);
    EXPECT_FLOAT_EQ(ds->lightmapVecs[2][2], 1.0f);

    ds = Quad(SURFACE_FACE, 0, UP);
    ds->planeNum = plane;
    ds->verts[2].xyz[2] = 0.6f;
    ClassifyDrawSurfaces(1, ds);
    EXPECT_FALSE(ds->planar);
    EXPECT_EQ(ds->planeNum, -1);
    EXPECT_FLOAT_EQ(ds->lightmapVecs[2][2], 0.0f);

    // No plane number: the first vertex normal without a zero component gives the plane.
    const vec3_t slanted = {0.57735f, 0.57735f, 0.57735f};
    // The points satisfy x + y + z = 10, whose unit normal is the slanted vector, so the surface
    // really is flat. Its planeNum is still -1 from allocation, which forces the search through
    // the vertex normals.
    ds = Surface(SURFACE_META, {{{10, 0, 0}}, {{0, 10, 0}}, {{0, 0, 10}}}, slanted);
    ClassifyDrawSurfaces(1, ds);
    EXPECT_TRUE(ds->planar);
    EXPECT_GE(ds->planeNum, 0);
    EXPECT_NEAR(mapplanes[ds->planeNum].normal[0], 0.57735f, 1e-4f);
}

TEST_F(DrawSurfacesTest, AxialModelNormalsAreNotPlanar)
{
    // Flat, but (0,0,1) has zero components, so no candidate plane is found.
    map_draw_surf_t *ds = Quad(SURFACE_TRIANGLES, 0, UP);
    // A nonzero start value, so the 0 expected below can only come from classification.
    ds->sampleSize = 8;
    ClassifyDrawSurfaces(1, ds);
    EXPECT_FALSE(ds->planar);
    EXPECT_EQ(ds->planeNum, -1);
    // Triangle sets always end with no lightmap axis and no sample size.
    EXPECT_FLOAT_EQ(Vec3Length(ds->lightmapAxis), 0.0f);
    EXPECT_EQ(ds->sampleSize, 0);
}

// The axis is the signed one with the largest component; ties go to z, then x. A zero normal
// returns false and leaves a zero axis.
TEST_F(DrawSurfacesTest, LightmapAxisPicks)
{
    vec3_t axis;
    const vec3_t wall = {1, 0, 0}, floor = {0, 0, 1}, diagonal = {0.70710678f, 0, 0.70710678f},
                 xy = {-0.70710678f, 0.70710678f, 0}, zero = {0, 0, 0};
    ASSERT_TRUE(LightmapAxisForNormal(wall, axis));
    EXPECT_TRUE(Vec3Compare(axis, wall));
    LightmapAxisForNormal(floor, axis);
    EXPECT_TRUE(Vec3Compare(axis, floor));
    LightmapAxisForNormal(diagonal, axis);
    EXPECT_TRUE(Vec3Compare(axis, floor)); // z wins ties
    LightmapAxisForNormal(xy, axis);
    const vec3_t minusX = {-1, 0, 0};
    EXPECT_TRUE(Vec3Compare(axis, minusX)); // then x
    EXPECT_FALSE(LightmapAxisForNormal(zero, axis));
    EXPECT_FLOAT_EQ(Vec3Length(axis), 0.0f);

    // Classified faces: a wall facing +x and a floor.
    vec3_t n = {1, 0, 0}, p = {0, 0, 0};
    map_draw_surf_t *ds = Surface(SURFACE_FACE, {{{0, 0, 0}}, {{0, 64, 0}}, {{0, 64, 64}}}, wall);
    ds->planeNum = LookupMapPlane(n, 0, 1, &p);
    ClassifyDrawSurfaces(1, ds);
    EXPECT_TRUE(Vec3Compare(ds->lightmapAxis, wall));
    ds = Quad(SURFACE_FACE, 0, UP);
    vec3_t up = {0, 0, 1};
    ds->planeNum = LookupMapPlane(up, 0, 1, &p);
    ClassifyDrawSurfaces(1, ds);
    EXPECT_TRUE(Vec3Compare(ds->lightmapAxis, floor));

    // A curved surface takes the first axis every vertex normal leans towards: (0,0,-1) fails, (0,0,1) holds.
    ds = Surface(SURFACE_PATCH, {{{0, 0, 0}}, {{10, 0, 3}}, {{20, 5, 1}}}, UP);
    // The normals lean much more towards +y (0.9, 0.9, 0.95) than towards +z (0.436, 0.3, 0.3122).
    // The floor axis still wins, because the first acceptable axis is taken, not the best one.
    Vec3Set(ds->verts[0].normal, 0, 0.9f, 0.436f);
    // This normal has no zero component and so offers a candidate plane, but the vertices lie
    // about 0, 3.9 and 10.8 along it, far beyond half a unit.
    Vec3Set(ds->verts[1].normal, 0.3f, 0.9f, 0.3f);
    Vec3Set(ds->verts[2].normal, 0, 0.95f, 0.3122f);
    ClassifyDrawSurfaces(1, ds);
    EXPECT_FALSE(ds->planar);
    EXPECT_TRUE(Vec3Compare(ds->lightmapAxis, floor));
}

// The size is the shader's, or the default 16 if that is 0, times the scale unless that is 0,
// clamped to 1 through 16384. So 16 * 0.001 gives 1, 16 * 2000 = 32000 gives 16384, and 4 * 2
// gives 8.
TEST_F(DrawSurfacesTest, SampleSizeIsClamped)
{
    struct row_t
    {
        float scale;
        int shaderSize, expected;
    } rows[] = {{0, 0, 16}, {0.001f, 0, 1}, {2000, 0, 16384}, {0.5f, 0, 8}, {0, 4, 4}, {2, 4, 8}};
    for (const row_t &r : rows)
    {
        shader->lightmapSampleSize = r.shaderSize;
        map_draw_surf_t *ds = Quad(SURFACE_FACE, 0, UP);
        ds->lightmapScale = r.scale;
        ClassifyDrawSurfaces(1, ds);
        EXPECT_EQ(ds->sampleSize, r.expected) << r.scale << " " << r.shaderSize;
    }
    shader->lightmapSampleSize = 0;
    // Vertex lighting overrides the default: the same quad would otherwise get 16.
    shader->compileFlags |= C_VERTEXLIT;
    map_draw_surf_t *ds = Quad(SURFACE_FACE, 0, UP);
    ClassifyDrawSurfaces(1, ds);
    EXPECT_EQ(ds->sampleSize, 0);
    shader->compileFlags &= ~C_VERTEXLIT;
}

TEST_F(DrawSurfacesTest, TextureRangeAgainstTheLimit)
{
    shader->shaderWidth = shader->shaderHeight = 512;
    map_draw_surf_t *ds = Quad(SURFACE_FACE, 0, UP);
    // The first coordinate spans 0 to 20 and the second is constant at 0.25.
    for (int i = 0; i < 4; i++)
    {
        ds->verts[i].st[0] = (i == 1 || i == 2) ? 20.0f : 0.0f;
        ds->verts[i].st[1] = 0.25f;
    }
    EXPECT_TRUE(ComputeSurfaceTextureRange(ds)); // no limit
    // The centre of 0 to 20 is 10, so the bias is -10. In texels the range is (0 - 10) * 512 =
    // -5120 to (20 - 10) * 512 = 5120, a width of 10240, which exceeds the 4096 set next.
    EXPECT_FLOAT_EQ(ds->bias[0], -10.0f);
    EXPECT_EQ(ds->texMins[0], -5120);
    EXPECT_EQ(ds->texMaxs[0], 5120);
    EXPECT_EQ(ds->texRange[0], 10240);
    texRangeLimit = 4096;
    EXPECT_FALSE(ComputeSurfaceTextureRange(ds));
    texRangeLimit = 0;

    CenterSurfaceTexCoords(ds);
    EXPECT_FLOAT_EQ(ds->verts[1].st[0], 10.0f);
    EXPECT_FLOAT_EQ(ds->verts[0].st[1], 0.25f); // bias -floor(0.25) = 0
    shader->globalTexture = 1;
    CenterSurfaceTexCoords(ds);
    EXPECT_FLOAT_EQ(ds->verts[1].st[0], 10.0f); // already centred: bias 0 now
    // Coordinates now span -10 to 40. Centring would apply a bias of -15 and turn 40 into 25, so
    // an unchanged 40 proves the global texture is skipped.
    ds->verts[1].st[0] = 40.0f;
    CenterSurfaceTexCoords(ds);
    EXPECT_FLOAT_EQ(ds->verts[1].st[0], 40.0f); // global textures keep their coordinates
}

TEST_F(DrawSurfacesTest, CelCopiesAreMadeOnceAndNotForTranslucentShaders)
{
    shader_info_t *cel = ShaderInfoForName("textures/test/cel");
    map_draw_surf_t *ds = Quad(SURFACE_FACE, 0, UP);
    ds->celShader = cel;
    // Copies are appended to the table. The copy carries no celShader, which stops it from being
    // copied in turn.
    ClassifyEntitySurfaces(&entity);
    ASSERT_EQ(numMapDrawSurfs, 2); // one outline copy, no copy of the copy
    EXPECT_EQ(mapDrawSurfs[1].shader, cel);
    EXPECT_EQ(mapDrawSurfs[1].celShader, nullptr);

    // The flag goes on the source surface's shader, not on the cel shader; the same call succeeds
    // once it is cleared.
    shader->compileFlags |= C_TRANSLUCENT;
    EXPECT_EQ(MakeCelCopySurface(&mapDrawSurfs[0], cel), nullptr);
    shader->compileFlags &= ~C_TRANSLUCENT;
    map_draw_surf_t *copy = MakeCelCopySurface(&mapDrawSurfs[0], cel);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->planar);
    EXPECT_EQ(copy->planeNum, -1);
}

// One source gives three records in a fixed order: the source, the clone, then the back copy, the
// only one with backSide set.
TEST_F(DrawSurfacesTest, CloneAndBackShaderCopies)
{
    shader->cloneShader = CopyString("textures/test/clone");
    shader->backShader = CopyString("textures/test/back");
    Quad(SURFACE_FACE, 0, UP);
    ClassifyEntitySurfaces(&entity);
    ASSERT_EQ(numMapDrawSurfs, 3);
    EXPECT_STREQ(mapDrawSurfs[1].shader->shader, "textures/test/clone");
    EXPECT_FALSE(mapDrawSurfs[1].backSide);
    EXPECT_STREQ(mapDrawSurfs[2].shader->shader, "textures/test/back");
    EXPECT_TRUE(mapDrawSurfs[2].backSide);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(mapDrawSurfs[i].sampleSize, 16) << i; // every record classified
}

TEST_F(DrawSurfacesTest, SkyBoxCloneIsTransformed)
{
    Matrix4Identity(skyboxTransform);
    const vec3_t move = {100, 0, 0};
    Matrix4FromTranslation(skyboxTransform, move);
    map_draw_surf_t *ds = Quad(SURFACE_FACE, 0, UP);
    // Nonzero on the source, so the zero length in the clone shows that the vector was cleared.
    Vec3Set(ds->lightmapVecs[2], 0, 0, 1);
    map_draw_surf_t *clone = CloneSkyBoxSurface(ds);
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->parent, &mapDrawSurfs[0]);
    // 64 + 100 = 164, while the source stays at 64, so the transform touched only the clone's own
    // vertices.
    EXPECT_FLOAT_EQ(clone->verts[1].xyz[0], 164.0f);
    EXPECT_FLOAT_EQ(mapDrawSurfs[0].verts[1].xyz[0], 64.0f);
    EXPECT_FLOAT_EQ(Vec3Length(clone->lightmapVecs[2]), 0.0f);
    // The transform is a global; identity keeps the translation from reaching later tests.
    Matrix4Identity(skyboxTransform);
}

} // namespace
