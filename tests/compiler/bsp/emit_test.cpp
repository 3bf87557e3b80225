// Surface emission: filtering through the tree, compiled surface types, shared index runs, cache order, debug
// colours.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Fixture for emission: surfaces are filtered into the leaves of a small tree, then written to the
// compiled map's arrays. Tests allocate surfaces with Surface, call SplitTree when they need
// leaves, and check the references on the leaves or the emitted records through the surface's
// outputNum. All of this is global state, so it is reset both before and after each test.
class EmitTest : public testing::Test
{
  protected:
    bsp_tree_t *tree = nullptr;

    void SetUp() override
    {
        ResetCompileState();
        LoadCompileFixtureShaders();
        AllocBSPDrawSurfaceArray();
        AllocDrawSurfaceTable();
        ResetDrawSurfaces();
        BeginCompiledMap();
        // One entity whose surfaces start at slot 0, so FilterDrawsurfsIntoTree on it covers
        // everything a test allocates.
        numEntities = 1;
        entities[0].firstDrawSurf = 0;
        // The limit behind the 64 and 65 vertex cases of
        // LightmappedVertexLimitChoosesPlanarOrSoup.
        maxLMSurfaceVerts = 64;
        debugSurfaces = false;
        RestoreCompileSteps();
    }
    void TearDown() override
    {
        // Still null in tests that never call SplitTree.
        if (tree)
            FreeBSPTree(tree);
        RestoreCompileSteps();
        debugSurfaces = false;
        ResetDrawSurfaces();
        ResetCompileState();
    }

    // A tree of one split on x = 0: front leaf x >= 0, back leaf x < 0.
    void SplitTree()
    {
        vec3_t normal = {1, 0, 0};
        int plane = FloatPlane(normal, 0);
        tree = NewTree();
        tree->headnode = NewNode();
        tree->headnode->planenum = plane;
        for (int i = 0; i < 2; i++)
        {
            tree_node_t *leaf = NewNode();
            // The -1 in place of a plane number marks the node as a leaf, where filtering stops
            // and the reference is stored.
            leaf->planenum = -1;
            leaf->parent = tree->headnode;
            tree->headnode->children[i] = leaf;
        }
    }

  public:
    // Public because a test takes the address &EmitTest::Front. Each test is a derived class, and
    // C++ does not let a derived class form a member pointer to a protected member through the
    // base class name.
    tree_node_t *Front()
    {
        return tree->headnode->children[0];
    }
    tree_node_t *Back()
    {
        return tree->headnode->children[1];
    }

  protected:
    // A surface of the type with count vertices on the plane z = 0 (a fan of indexes).
    map_draw_surf_t *Surface(int type, int count, const char *shader = "textures/test/wall", float x0 = 1)
    {
        map_draw_surf_t *ds = AllocDrawSurface(type);
        ds->shader = ShaderInfoForName(shader);
        ds->numVerts = count;
        ds->verts =
            static_cast<bsp_draw_vert_t *>(calloc(static_cast<size_t>(count), sizeof(bsp_draw_vert_t)));
        for (int i = 0; i < count; i++)
        {
            // The points lie on a circle of radius 4 round x = x0 + 8. With the default x0 = 1
            // they span x = 5 to 13, all in front of the split; x0 = -9 gives -5 to 3, on both
            // sides of it.
            float a = 6.2831853f * i / count;
            Vec3Set(ds->verts[i].xyz, x0 + 8 + 4 * cosf(a), 4 * sinf(a), 0);
            ds->verts[i].normal[2] = 1;
        }
        FanFaceForTest(ds);
        return ds;
    }
};

int Refs(const tree_node_t *leaf)
{
    int n = 0;
    for (const surface_ref_t *r = leaf->drawSurfReferences; r; r = r->next)
        n++;
    return n;
}

TEST_F(EmitTest, PointsNearAPlaneReachBothSidesOnce)
{
    SplitTree();
    map_draw_surf_t *ds = Surface(SURFACE_TRIANGLES, 3);
    vec3_t near = {0.05f, 0, 0}, far = {5, 0, 0};
    // The point is 0.05 in front of the plane, close enough to count for both sides. The result is
    // the number of references added, hence 2 now and 0 when repeated.
    EXPECT_EQ(FilterPointThroughTree_r(near, ds, tree->headnode), 2);
    EXPECT_EQ(FilterPointThroughTree_r(near, ds, tree->headnode), 0) << "references are not duplicated";
    // This point reaches the front leaf only, and that leaf already refers to the surface.
    EXPECT_EQ(FilterPointThroughTree_r(far, ds, tree->headnode), 0);
    EXPECT_EQ(Refs(Front()), 1);
    EXPECT_EQ(Refs(Back()), 1);
}

TEST_F(EmitTest, FaceRingsPastAWindingAreFilteredAsTriangles)
{
    // a ring of 70 points (as T-junction fixing can leave) straddling the split reaches both leaves
    // instead of stopping the compile
    SplitTree();
    map_draw_surf_t *ds = Surface(SURFACE_FACE, 70, "textures/test/wall", -9);
    EXPECT_EQ(FilterFaceSurfaceIntoTree(ds, tree), 2);
    EXPECT_EQ(Refs(Front()), 1);
    EXPECT_EQ(Refs(Back()), 1);
}

// A winding lying exactly on the split could go either way, so the surface's plane number decides:
// the node's own plane sends it to the front, the opposite plane to the back.
TEST_F(EmitTest, SurfaceOnTheNodePlaneGoesToOneSide)
{
    SplitTree();
    struct
    {
        int planeOffset; // 0: the node's plane, 1: its opposite
        tree_node_t *(EmitTest::*expected)();
    } cases[] = {{0, &EmitTest::Front}, {1, &EmitTest::Back}};
    for (const auto &c : cases)
    {
        // Drops the references of the previous case, so that each count of 1 belongs to the
        // current surface.
        FreeSurfaceReferences(Front());
        FreeSurfaceReferences(Back());
        map_draw_surf_t *ds = Surface(SURFACE_FACE, 4);
        ds->planeNum = tree->headnode->planenum + c.planeOffset;
        // A rectangle in the plane x = 0. The winding is what gets filtered; the surface supplies
        // only its plane number and the reference.
        winding_t *w = WindingFromPoints({{0, -8, 0}, {0, 8, 0}, {0, 8, 8}, {0, -8, 8}});
        EXPECT_EQ(FilterWindingThroughTree_r(w, ds, tree->headnode), 1);
        EXPECT_EQ(Refs((this->*c.expected)()), 1);
    }
}

TEST_F(EmitTest, SeededQuadIndexesAreShared)
{
    const int quad[6] = {0, 1, 2, 0, 2, 3};
    const int other[6] = {0, 2, 3, 0, 3, 4};
    int before = numRedundantIndexes;
    // Nothing has been emitted yet, so this match comes from the quad run that is already at the
    // start of the index array after SetUp.
    EXPECT_EQ(FindExistingIndexRun(6, quad), 0);
    EXPECT_EQ(numRedundantIndexes, before + 6);
    // Without a match the result is the current end of the array, where a new run would go, so
    // callers can tell the two apart by comparing with numBSPDrawIndexes.
    EXPECT_EQ(FindExistingIndexRun(6, other), numBSPDrawIndexes);
    // The run 0, 2, 3 is the second half of the seeded quad, hence offset 3.
    EXPECT_EQ(FindExistingIndexRun(3, other), 3) << "a run may start anywhere";
    EXPECT_EQ(FindExistingIndexRun(2, quad), numBSPDrawIndexes) << "fewer than three are never shared";
}

TEST_F(EmitTest, LightmappedVertexLimitChoosesPlanarOrSoup)
{
    struct
    {
        int type, verts, expected;
    } cases[] = {
        {SURFACE_META, 64, MST_PLANAR},
        {SURFACE_META, 65, MST_TRIANGLE_SOUP},
        {SURFACE_TRIANGLES, 4, MST_TRIANGLE_SOUP},
        {SURFACE_FOLIAGE, 4, MST_FOLIAGE},
    };
    for (const auto &c : cases)
    {
        map_draw_surf_t *ds = Surface(c.type, c.verts);
        // Every case gets the same lightmap axis, so only the type and the vertex count can change
        // the result: a small triangle set is still a soup.
        Vec3Set(ds->lightmapAxis, 0, 0, 1);
        EmitTriangleDrawSurface(ds);
        EXPECT_EQ(bspDrawSurfaces[ds->outputNum].surfaceType, c.expected) << c.verts;
        EXPECT_EQ(bspDrawSurfaces[ds->outputNum].lightmapNum[0], LIGHTMAP_BY_VERTEX);
        EXPECT_EQ(bspDrawSurfaces[ds->outputNum].lightmapStyles[0], LS_NORMAL);
        EXPECT_EQ(bspDrawSurfaces[ds->outputNum].lightmapStyles[1], LS_NONE);
    }
}

TEST_F(EmitTest, CacheOrderKeepsEveryTriangleAndItsWinding)
{
    map_draw_surf_t *ds = Surface(SURFACE_TRIANGLES, 12);
    // With no more indexes than the cache holds, there would be little to reorder and the test
    // would prove nothing.
    ASSERT_GT(ds->numIndexes, VERTEX_CACHE_SIZE);
    auto canonical = [](const int *t)
    {
        // rotation keeps the winding: the rotation starting at the smallest index
        int r = std::min_element(t, t + 3) - t;
        // For example 5, 2, 9 becomes 2, 9, 5, while the flipped triangle 5, 9, 2 becomes 2, 5, 9,
        // so a reversed winding shows up as a difference.
        return std::vector<int>{t[r], t[(r + 1) % 3], t[(r + 2) % 3]};
    };
    // Multisets, so that a triangle lost or emitted twice is noticed as well.
    std::multiset<std::vector<int>> before, after;
    for (int i = 0; i < ds->numIndexes; i += 3)
        before.insert(canonical(ds->indexes + i));
    ReorderTrianglesForCache(ds);
    for (int i = 0; i < ds->numIndexes; i += 3)
    {
        after.insert(canonical(ds->indexes + i));
        // The reordered triangles also start with their smallest index, which rotation allows
        // without changing the winding.
        EXPECT_LE(ds->indexes[i], ds->indexes[i + 1]);
        EXPECT_LE(ds->indexes[i], ds->indexes[i + 2]);
    }
    EXPECT_EQ(before, after);
}

TEST_F(EmitTest, DebugColoursRepeatEveryTwelveSurfaces)
{
    debugSurfaces = true;
    std::vector<map_draw_surf_t *> surfaces;
    // Thirteen surfaces are needed for one repeat: 12 mod 12 is 0, so the last shares the colour
    // of the first.
    for (int i = 0; i < 13; i++)
        surfaces.push_back(Surface(SURFACE_TRIANGLES, 3));
    EmitTriangleDrawSurface(surfaces[0]);
    EmitTriangleDrawSurface(surfaces[12]);
    for (map_draw_surf_t *ds : {surfaces[0], surfaces[12]})
    {
        const bsp_draw_surface_t *out = &bspDrawSurfaces[ds->outputNum];
        const bsp_draw_vert_t *v = &bspDrawVerts[out->firstVert];
        EXPECT_EQ(v->color[0][0], 255);
        EXPECT_EQ(v->color[3][1], 0);
        EXPECT_EQ(v->color[0][2], 0);
        EXPECT_STREQ(bspShaders[out->shaderNum].name, "debugsurfaces");
    }
}

TEST_F(EmitTest, PassEmitsReachedSurfacesAndWarnsOnBadOnes)
{
    SplitTree();
    map_draw_surf_t *bad = Surface(SURFACE_TRIANGLES, 3);
    // The surface is given two triangles over the same three vertices, the second being the first
    // one flipped. The old index array is freed before it is replaced.
    int *six = static_cast<int *>(safe_malloc(sizeof(int) * 6));
    const int values[6] = {0, 1, 2, 0, 2, 1};
    memcpy(six, values, sizeof(values));
    free(bad->indexes);
    bad->indexes = six;
    bad->numIndexes = 6;
    Surface(SURFACE_FACE, 4, "textures/kr/nodraw"); // filtered out before emission
    map_draw_surf_t *patch = Surface(SURFACE_PATCH, 9, "textures/kr/nodraw");
    // 3 by 3 matches the nine vertices. The fan indexes made by Surface are removed next, leaving
    // the patch with its control points only.
    patch->patchWidth = patch->patchHeight = 3;
    free(patch->indexes);
    patch->indexes = nullptr;
    patch->numIndexes = 0;

    // Turned up so that the messages checked below are printed, then set back to 0.
    verbose = 1;
    testing::internal::CaptureStdout();
    FilterDrawsurfsIntoTree(&entities[0], tree);
    std::string out = testing::internal::GetCapturedStdout();
    verbose = 0;
    EXPECT_EQ(numBSPDrawSurfaces, 2) << "the nodraw face is not emitted, the nodraw patch is";
    // The last two numbers are the vertex and index counts: 3 vertices are few for 6 indexes.
    EXPECT_NE(out.find("WARNING: Potentially bad SURFACE_TRIANGLES surface (0: 3, 6)"), std::string::npos)
        << out;
    EXPECT_EQ(bspDrawSurfaces[1].surfaceType, MST_PATCH);
    EXPECT_GT(Refs(Front()), 0);
    EXPECT_EQ(Refs(Back()), 0) << "every surface lies at x > 0";
    EXPECT_NE(out.find("emitted drawsurfs"), std::string::npos);
}

// The two stages treat a bad index differently: emission reports it and writes a valid one,
// whereas filtering into the tree stops the compile.
TEST_F(EmitTest, InvalidIndexesAreReplacedOrFatal)
{
    map_draw_surf_t *ds = Surface(SURFACE_TRIANGLES, 3);
    ds->indexes[2] = 7;
    testing::internal::CaptureStdout();
    EmitTriangleDrawSurface(ds);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("has invalid index 7 (2)"), std::string::npos) << out;
    const bsp_draw_surface_t *s = &bspDrawSurfaces[ds->outputNum];
    for (int i = 0; i < s->numIndexes; i++)
        EXPECT_LT(bspDrawIndexes[s->firstIndex + i], 3);

    SplitTree();
    map_draw_surf_t *broken = Surface(SURFACE_TRIANGLES, 3);
    // With three vertices the valid indexes are 0 to 2, so 3 is the smallest bad one.
    broken->indexes[1] = 3;
    EXPECT_FATAL(FilterTriangleSurfaceIntoTree(broken, tree), "Index 3 greater than vertex count 3");
}

} // namespace
