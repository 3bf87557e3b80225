// Meta triangles: the pool's refusals, merge scoring, duplicates, smoothing by shade angle, patches as
// meta surfaces, and whole compiles with "-meta".
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/meta_triangles.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "tests/common/support/bsp_builder.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"

namespace
{

// A std::array rather than a plain float[3], so that a braced list such as {0, 64, 0} can be
// passed by value and can serve as a default argument.
typedef std::array<float, 3> point_t;

// Texture coordinates follow from x and y at 64 units a repeat, so two triangles that meet at a
// point with the same normal get equal vertices there and can share one. For example (64, 0, 0)
// gets st (1, 0); z has no part in it.
bsp_draw_vert_t Vert(point_t p, point_t n = {0, 0, 1})
{
    bsp_draw_vert_t v;
    // Clears the fields not set below, which would otherwise hold stack garbage and make
    // coincident vertices differ.
    memset(&v, 0, sizeof(v));
    for (int k = 0; k < 3; k++)
    {
        v.xyz[k] = p[k];
        v.normal[k] = n[k];
    }
    v.st[0] = p[0] / 64.0f;
    v.st[1] = p[1] / 64.0f;
    return v;
}

class MetaTrianglesTest : public testing::Test
{
  protected:
    shader_info_t *shader = nullptr;
    // The globals are set before any triangle is stored, because storing, smoothing and merging
    // read them rather than take them as arguments. With npDegrees at 0 the shader's own shade
    // angle is what the smoothing test varies.
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        ResetMetaTriangles();
        defaultFogNum = -1;
        defaultSampleSize = 16;
        npDegrees = 0;
        maxLMSurfaceVerts = 64;
        maxSurfaceVerts = 999;
        maxSurfaceIndexes = 6000;
        shader = ShaderInfoForName("textures/test/plain");
    }
    void TearDown() override
    {
        FreeMetaTriangles();
        EndDrawSurfaceTest();
        npDegrees = 0;
    }
    // Two templates with the same surface number are identical, so differences in the tests'
    // scores come from the points and normals passed to Store.
    meta_triangle_t Template(int surfaceNum = 0)
    {
        meta_triangle_t t;
        memset(&t, 0, sizeof(t));
        t.shader = shader;
        t.surfaceNum = surfaceNum;
        t.fogNum = -1;
        t.sampleSize = 16;
        return t;
    }
    // Returns the triangle's index in the pool, or -1 when it is refused. The normal is given
    // apart from the winding, so a triangle can be wound backwards and still carry an upward
    // normal.
    int Store(point_t a, point_t b, point_t c, int surfaceNum = 0, point_t n = {0, 0, 1})
    {
        meta_triangle_t t = Template(surfaceNum);
        bsp_draw_vert_t va = Vert(a, n), vb = Vert(b, n), vc = Vert(c, n);
        return StoreMetaTriangle(&t, &va, &vb, &vc, -1);
    }
    // An empty meta surface with room for the limits, taking the triangle's attributes.
    map_draw_surf_t *Surface(const meta_triangle_t &seed)
    {
        map_draw_surf_t *ds = AllocDrawSurface(SURFACE_META);
        ds->shader = seed.shader;
        ds->surfaceNum = seed.surfaceNum;
        ds->fogNum = seed.fogNum;
        ds->sampleSize = seed.sampleSize;
        ds->planeNum = -1;
        Vec3Copy(seed.lightmapAxis, ds->lightmapAxis);
        BoundsReset(ds->mins, ds->maxs);
        // Room for 1000 vertices and 6000 indexes covers the limits of 999 and 6000 from SetUp, so
        // adding triangles up to those limits stays inside both buffers.
        ds->verts = (bsp_draw_vert_t *)calloc(1000, sizeof(bsp_draw_vert_t));
        ds->indexes = (int *)calloc(6000, sizeof(int));
        return ds;
    }
};

TEST_F(MetaTrianglesTest, ShortEdgesAndCollinearPointsNeverEnterThePool)
{
    // The triangle has some area and two edges about 64 long; its one edge of 0.1 is enough to
    // refuse it.
    EXPECT_EQ(Store({0, 0, 0}, {0.1f, 0, 0}, {0, 64, 0}), -1);
    // Here the edges are 32, 32 and 64 long, so length is no ground for refusal, but the three
    // points lie on the x axis and span no plane.
    EXPECT_EQ(Store({0, 0, 0}, {32, 0, 0}, {64, 0, 0}), -1);
    EXPECT_EQ(numMetaTriangles, 0);
    // Index 0 shows that the two refusals used up no slot. The points run clockwise seen from
    // above, which is the order that gives a plane facing up.
    ASSERT_EQ(Store({0, 0, 0}, {0, 64, 0}, {64, 0, 0}), 0);
    EXPECT_EQ(numMetaVerts, 3);
    // the plane comes from the points, and the floor's lightmap axis from its normal
    EXPECT_EQ(metaTriangles[0].planeNum, -1);
    EXPECT_FLOAT_EQ(metaTriangles[0].plane[2], 1.0f);
    EXPECT_FLOAT_EQ(metaTriangles[0].lightmapAxis[2], 1.0f);
}

// The last argument of ScoreAndAddMetaTriangle separates a trial (true) from a real addition
// (false). A score of 0 means refusal. The triangles are stored first so that their pool indexes 0
// to 3 can be used below.
TEST_F(MetaTrianglesTest, ScoresFollowAxisSharedVerticesAndSource)
{
    ASSERT_EQ(Store({0, 0, 0}, {0, 64, 0}, {64, 0, 0}), 0);
    ASSERT_EQ(Store({64, 0, 0}, {0, 64, 0}, {64, 64, 0}), 1);                 // floor, shares an edge
    ASSERT_EQ(Store({64, 0, 0}, {64, 64, 0}, {64, 0, 64}, 0, {-1, 0, 0}), 2); // wall at 90 degrees
    ASSERT_EQ(Store({0, 0, 0}, {64, 0, 0}, {0, 64, 0}), 3);                   // the first, flipped
    map_draw_surf_t *ds = Surface(metaTriangles[0]);
    // An empty surface has no vertices to share, yet the first triangle must score above 0 or no
    // surface could be started.
    ASSERT_GT(ScoreAndAddMetaTriangle(ds, &metaTriangles[0], false), 0);
    EXPECT_EQ(ds->numIndexes, 3);
    // A null shader marks a pool triangle as used up, so it is not taken a second time.
    EXPECT_EQ(metaTriangles[0].shader, nullptr);

    // same source, same axis, two coincident vertices: added at once while scanning
    int neighbour = ScoreAndAddMetaTriangle(ds, &metaTriangles[1], true);
    EXPECT_GE(neighbour, META_SCORE_ADEQUATE);
    EXPECT_EQ(ds->numIndexes, 3) << "a test leaves the surface as it was";
    EXPECT_EQ(ds->numVerts, 3);
    // the wall's axis is perpendicular and its normals differ: far below the good score
    int wall = ScoreAndAddMetaTriangle(ds, &metaTriangles[2], true);
    EXPECT_GT(wall, 0);
    EXPECT_LT(wall, META_SCORE_GOOD);

    testing::internal::CaptureStdout();
    // All three corners match vertices of the surface but run the other way round. Even a trial
    // call drops such a triangle: it scores 0, prints the warning and clears the shader, so a
    // trial is not free of side effects on the pool.
    EXPECT_EQ(ScoreAndAddMetaTriangle(ds, &metaTriangles[3], true), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: Flipped triangle: (     0      0      0)"), std::string::npos) << out;
    EXPECT_EQ(metaTriangles[3].shader, nullptr) << "the flipped copy is dropped";
    EXPECT_EQ(ds->numIndexes, 3);

    // another source surface refuses, other attributes too
    meta_triangle_t other = metaTriangles[1];
    // The copy differs from the well-scoring neighbour in its entity alone, so the 0 can come from
    // nothing else.
    other.entityNum = 1;
    EXPECT_EQ(ScoreAndAddMetaTriangle(ds, &other, true), 0);
}

// The two quads meet along the edge from (64, 0, 0) to (64, 64, 0) with equal vertices there.
// Joined, they would make one surface of 6 vertices and 12 indexes; the surface number keeps them
// at 4 and 6 apiece.
TEST_F(MetaTrianglesTest, MergeJoinsOneSourceAndKeepsSourcesApart)
{
    // a floor quad of surface 0 and one of surface 1 beside it, all sharing a shader
    Store({0, 0, 0}, {0, 64, 0}, {64, 0, 0}, 0);
    Store({64, 0, 0}, {0, 64, 0}, {64, 64, 0}, 0);
    Store({64, 0, 0}, {64, 64, 0}, {128, 0, 0}, 1);
    Store({128, 0, 0}, {64, 64, 0}, {128, 64, 0}, 1);
    // Kept, this triangle would raise surface 1 from 6 indexes to 9.
    Store({128, 0, 0}, {64, 64, 0}, {128, 64, 0}, 1); // a duplicate of the last
    MergeMetaTriangles();
    // Merging empties the pool: the triangles have either moved into draw surfaces or been dropped
    // as duplicates.
    EXPECT_EQ(numMetaTriangles, 0);
    ASSERT_EQ(numMapDrawSurfs, 2);
    for (int i = 0; i < 2; i++)
    {
        const map_draw_surf_t &ds = mapDrawSurfs[i];
        EXPECT_EQ(ds.type, SURFACE_META);
        EXPECT_EQ(ds.numVerts, 4);
        EXPECT_EQ(ds.numIndexes, 6);
    }
    // later surface numbers sort first
    EXPECT_EQ(mapDrawSurfs[0].surfaceNum, 1);
    EXPECT_EQ(mapDrawSurfs[1].surfaceNum, 0);
}

TEST_F(MetaTrianglesTest, ShadeAngleDecidesWhetherACornerIsSmoothed)
{
    // The two normals stand 90 degrees apart, so 60 is too small to join them and 120 is enough.
    // An angle of 0 leaves them alone.
    struct
    {
        float shadeAngle;
        bool smoothed;
    } cases[] = {{60, false}, {120, true}, {0, false}};
    for (const auto &c : cases)
    {
        // Starts the pool over, so that the floor's vertices are again 0 to 2 and the wall's 3 to
        // 5.
        ResetMetaTriangles();
        shader->shadeAngleDegrees = c.shadeAngle;
        Store({0, 0, 0}, {0, 64, 0}, {64, 0, 0}, 0, {0, 0, 1}); // floor
        Store({0, 0, 0}, {64, 0, 0}, {0, 0, 64}, 0, {0, 1, 0}); // wall, meets it at 90
        SmoothMetaTriangles();
        // Vertices 0 and 3 both lie at the origin. Smoothing rewrites the normals in place: (0, 0,
        // 1) and (0, 1, 0) average to (0, 1, 1), which has a z of 0.7071 once normalized.
        const float *floorNormal = metaVerts[0].normal, *wallNormal = metaVerts[3].normal;
        EXPECT_EQ(VectorsNearlyEqual(floorNormal, wallNormal), c.smoothed) << c.shadeAngle;
        if (c.smoothed)
            EXPECT_NEAR(floorNormal[2], 0.7071f, 1e-3f);
        else
            EXPECT_FLOAT_EQ(floorNormal[2], 1.0f);
    }
}

TEST_F(MetaTrianglesTest, PatchesBecomeMetaSurfacesAndSolidOnesStay)
{
    patchMeta = true;
    for (bool solid : {false, true})
    {
        // Puts the patch back in slot 0 and the meta surface made from it in slot 1, the slots
        // read below.
        ResetDrawSurfaces();
        shader->compileFlags = solid ? 0x1 : 0;
        map_draw_surf_t *patch = AllocDrawSurface(SURFACE_PATCH);
        patch->shader = shader;
        patch->patchWidth = patch->patchHeight = 3;
        patch->numVerts = 9;
        patch->verts = (bsp_draw_vert_t *)calloc(9, sizeof(bsp_draw_vert_t));
        // Control points run row by row, 32 units apart: i = 5 is column 2 of row 1, at (64, 32,
        // 0). The patch is a flat square of 64 units.
        for (int i = 0; i < 9; i++)
            patch->verts[i] = Vert({32.0f * (i % 3), 32.0f * (i / 3), 0});
        PatchToMetaSurface(patch);
        ASSERT_EQ(numMapDrawSurfs, 2);
        const map_draw_surf_t &meta = mapDrawSurfs[1];
        EXPECT_EQ(meta.type, SURFACE_META);
        // a flat grid loses its middle row and column: one cell, two triangles
        EXPECT_EQ(meta.numVerts, 4);
        EXPECT_EQ(meta.numIndexes, 6);
        // A patch that is not solid has been replaced and is retired as SURFACE_BAD; a solid one
        // keeps its type and exists beside its meta surface.
        EXPECT_EQ(mapDrawSurfs[0].type, solid ? SURFACE_PATCH : SURFACE_BAD);
    }
    // The fixture does not set patchMeta, so the test itself puts the global back for those that
    // run after it.
    patchMeta = false;
    shader->compileFlags = 0;
}

class MetaCompileTest : public testing::Test
{
  protected:
    void TearDown() override
    {
        RestoreCompileSteps();
        ResetCompileState();
        FreeMetaTriangles();
    }
    const std::string path = TestFileName(".map");
    std::string output;
    // Besides the returned file bytes, a run leaves its log in output and its result in the global
    // BSP arrays, both replaced by the next call. The checks are EXPECT because gtest's ASSERT
    // needs a function that returns void; after a failed compile the function therefore still goes
    // on to read the file.
    std::string CompileBytes(const std::string &map, const std::vector<std::string> &options)
    {
        EXPECT_EQ(CompileMapText(path.c_str(), map, options, &output), 0) << output;
        EXPECT_EQ(CheckCompiledArrays(), "");
        // The four characters of ".map" are cut off before ".bsp" is added.
        std::string bsp = path.substr(0, path.size() - 4) + ".bsp";
        std::ifstream in(bsp, std::ios::binary);
        // Stream buffer iterators copy raw bytes, whitespace included. A file that could not be
        // opened gives an empty string.
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        BlankBuildSignature(bytes); // two runs a second apart sign differently
        return bytes;
    }
};

TEST_F(MetaCompileTest, MetaCompileMergesFacesAndRepeatsExactly)
{
    const std::string map = WorldEntity(RoomBrushes(false)) + LightEntity(0, 0, 64);
    CompileBytes(map, {});
    // Copied now, since the next compile overwrites the global count.
    const int plain = numBSPDrawSurfaces;
    const std::string first = CompileBytes(map, {"-meta", "-v"});
    EXPECT_NE(output.find("--- MergeMetaTriangles ---"), std::string::npos) << output;
    // faces of one side never join another's, and each quad keeps its four corners
    ASSERT_EQ(numBSPDrawSurfaces, plain);
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        EXPECT_EQ(bspDrawSurfaces[i].numVerts, 4) << i;
        EXPECT_EQ(bspDrawSurfaces[i].numIndexes, 6) << i;
    }
    // This run leaves out "-v", so equal bytes also show that verbose output has no effect on the
    // file.
    EXPECT_EQ(CompileBytes(map, {"-meta"}), first) << "two runs differ";
}

} // namespace
