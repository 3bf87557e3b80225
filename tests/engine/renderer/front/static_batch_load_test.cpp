// Static batches built by the world loader: which surfaces become batches under
// r_ext_vertex_buffer_object, merging in modes 1 and 2, water kept apart with its own centre,
// the r_maxstaticverts limit, and decal triangles taken from batches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/support/image_fixtures.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/renderer/front/world_test_env.h"
#include "tests/engine/support/fake_gl.h"

#include "engine/core/cvar.h"
#include "engine/core/zone.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/decals.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/front/world.h"

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

// What the load uploaded: the arrays are gone once it returns.
std::vector<static_vertex_t> uploadedVertexes;
std::vector<uint32_t> uploadedIndexes;

void CaptureBufferData(GLenum target, GLsizeiptrARB size, const void *data, GLenum)
{
    if (target == GL_ARRAY_BUFFER_ARB)
        uploadedVertexes.assign((const static_vertex_t *)data,
                                (const static_vertex_t *)data +
                                    size / (GLsizeiptrARB)sizeof(static_vertex_t));
    else
        uploadedIndexes.assign((const uint32_t *)data, (const uint32_t *)data + size / 4);
}

// An unfogged surface in lightmap 0 whose vertexes start behind the map's last one.
bsp_draw_surface_t NewSurface(const test_bsp_t *bsp, int shader, int type, int numVerts)
{
    bsp_draw_surface_t surf = {};
    surf.shaderNum = shader;
    surf.fogNum = -1;
    surf.surfaceType = type;
    surf.firstVert = (int32_t)bsp->drawVerts.size();
    surf.numVerts = numVerts;
    surf.firstIndex = (int32_t)bsp->drawIndexes.size();
    for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        surf.lightmapNum[k] = k == 0 ? 0 : -3;
    return surf;
}

// A horizontal quad facing up over [x0, x1] x [y0, y1] at height z, with its own four vertices.
int AddFloorQuad(test_bsp_t *bsp, int shader, float x0, float y0, float x1, float y1, float z)
{
    bsp_draw_surface_t surf = NewSurface(bsp, shader, MST_PLANAR, 4);
    surf.numIndexes = 6;
    Vec3Set(surf.lightmapVecs[2], 0, 0, 1);
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto &c : corners)
    {
        bsp_draw_vert_t v = {};
        Vec3Set(v.xyz, c[0], c[1], z);
        v.st[0] = c[0] / 64;
        v.st[1] = c[1] / 64;
        Vec3Set(v.normal, 0, 0, 1);
        for (int k = 0; k < 4; k++)
            v.color[0][k] = 255;
        bsp->drawVerts.push_back(v);
    }
    for (int i : {0, 3, 2, 0, 2, 1}) // clockwise seen from the side it faces
        bsp->drawIndexes.push_back(i);
    bsp->drawSurfaces.push_back(surf);
    return (int)bsp->drawSurfaces.size() - 1;
}

// A flat 3 x 3 patch over [0, 64] x [0, 64] at height z.
void AddFlatPatch(test_bsp_t *bsp, int shader, float z)
{
    bsp_draw_surface_t surf = NewSurface(bsp, shader, MST_PATCH, 9);
    surf.patchWidth = surf.patchHeight = 3;
    Vec3Set(surf.lightmapVecs[0], 0, 0, z);
    Vec3Set(surf.lightmapVecs[1], 64, 64, z);
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
        {
            bsp_draw_vert_t v = {};
            Vec3Set(v.xyz, 32.0f * column, 32.0f * row, z);
            v.st[0] = column * 0.5f;
            v.st[1] = row * 0.5f;
            Vec3Set(v.normal, 0, 0, 1);
            bsp->drawVerts.push_back(v);
        }
    bsp->drawSurfaces.push_back(surf);
}

// Closes a map that may have no brush: the root node needs a plane, with everything in front.
void FinishMap(test_bsp_t *bsp)
{
    bsp_plane_t floor = {};
    floor.normal[2] = 1;
    floor.dist = -1000;
    bsp->planes.push_back(floor);
    TestBSP_Finish(bsp);
}

// The leaves' mark-surface lists: leaf 0 holds the first split surfaces, leaf 1 the rest.
void SplitLeaves(test_bsp_t *bsp, int split)
{
    int count = (int)bsp->drawSurfaces.size();
    bsp->leafs[0].numLeafSurfaces = split;
    bsp->leafs[1].firstLeafSurface = split;
    bsp->leafs[1].numLeafSurfaces = count - split;
    bsp->leafs[1].cluster = 0;
    bsp->leafSurfaces.clear();
    for (int i = 0; i < count; i++)
        bsp->leafSurfaces.push_back(i);
    bsp->models[0].numSurfaces = count;
}

// The shaders: wall, other, the two whose names' hashes collide and slick have a texture stage and a lightmap
// stage, the shape the GLSL world programs draw; slick refuses marks; soup is vertex lit; water is fancy
// water.
const char *const BATCH_SHADERS = R"(
textures/t/wall
{
    { map textures/t/wall.tga }
    { map $lightmap
      blendFunc GL_DST_COLOR GL_ZERO }
}
textures/t/other
{
    { map textures/t/other.tga }
    { map $lightmap
      blendFunc GL_DST_COLOR GL_ZERO }
}
textures/t/wxyzabcd
{
    { map textures/t/wall.tga }
    { map $lightmap
      blendFunc GL_DST_COLOR GL_ZERO }
}
textures/t/axyzwbcd
{
    { map textures/t/other.tga }
    { map $lightmap
      blendFunc GL_DST_COLOR GL_ZERO }
}
textures/t/slick
{
    surfaceparm nomarks
    { map textures/t/slick.tga }
    { map $lightmap
      blendFunc GL_DST_COLOR GL_ZERO }
}
textures/t/soup
{
    { map textures/t/other.tga
      rgbGen vertex }
}
textures/t/water
{
    kr3map_fancywater 1 2 3 4
    { map textures/t/water.tga }
}
)";

class StaticBatchLoadTest : public RendererWorldTest
{
  protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        bytes_t tga = MakeTGA(4, 4, PatternRGBA(4, 4, true), 2, 32, false);
        std::string image(tga.begin(), tga.end());
        for (const char *name : {"wall", "other", "water", "slick"})
            Put(std::string("base/kr3gv4/textures/t/") + name + ".tga", image);
        Put("base/kr3gv4/scripts/t.shader", BATCH_SHADERS);
        fake_gl.extensions = "GL_ARB_vertex_buffer_object";
        Register();
        gl_extensions.shaderObjects = 1; // twins need a GL with programs; none are linked here
        kglBufferDataARB = CaptureBufferData;
        uploadedVertexes.clear();
        uploadedIndexes.clear();
    }
    void TearDown() override
    {
        RendererWorldTest::TearDown();
    }
    // Loads with r_ext_vertex_buffer_object at mode; "" when it loaded, else the drop error.
    std::string LoadIn(const test_bsp_t &bsp, int mode, std::string *printed = nullptr)
    {
        r_cvars.ext_vertex_buffer_object->integer = mode;
        PutMap(TestBSP_WriteXBSP(&bsp));
        return Load(printed);
    }
    static const static_batch_t *Batch(int surface)
    {
        const surface_tag_t *data = r_worldData.surfaces[surface].data;
        return data && *data == ST_STATIC_BATCH ? (const static_batch_t *)data : nullptr;
    }
    // Two boxes of the wall shader and a flat patch of it, all in leaf 0.
    static test_bsp_t Walls()
    {
        test_bsp_t bsp;
        int wall = TestBSP_AddShader(&bsp, "textures/t/wall", 0, 1);
        const float aMins[3] = {-64, -64, -16}, aMaxs[3] = {64, 64, 0};
        const float bMins[3] = {100, 0, 0}, bMaxs[3] = {132, 32, 32};
        TestBSP_AddBoxBrush(&bsp, aMins, aMaxs, wall);
        TestBSP_AddBoxBrush(&bsp, bMins, bMaxs, wall);
        AddFlatPatch(&bsp, wall, 8);
        TestBSP_Finish(&bsp);
        return bsp;
    }
};

TEST_F(StaticBatchLoadTest, MarkedSurfacesBecomeBatches)
{
    test_bsp_t bsp = Walls();
    const struct
    {
        int mode;
        surface_tag_t face, patch;
    } cases[] = {
        {0, ST_FACE, ST_GRID}, {1, ST_STATIC_BATCH, ST_STATIC_BATCH}, {2, ST_STATIC_BATCH, ST_STATIC_BATCH}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.mode);
        R_ClearWorld();
        uploadedVertexes.clear();
        std::string printed;
        ASSERT_EQ(LoadIn(bsp, c.mode, &printed), "");
        EXPECT_EQ(*r_worldData.surfaces[0].data, c.face);
        EXPECT_EQ(*r_worldData.surfaces[12].data, c.patch);
        bool batches = c.face == ST_STATIC_BATCH;
        EXPECT_EQ(printed.find("R_VBO Surf Count") != std::string::npos, batches);
        EXPECT_EQ(uploadedVertexes.empty(), !batches);
        EXPECT_EQ(r_static.vertexes, nullptr); // the temporary arrays are gone after the load
    }
}

TEST_F(StaticBatchLoadTest, MergeModesOneAndTwo)
{
    test_bsp_t bsp = Walls();
    SplitLeaves(&bsp, 6);                    // box A in leaf 0; box B and the patch in leaf 1
    typedef std::array<float, 9> triangle_t; // three positions
    for (int mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        R_ClearWorld();
        std::string printed;
        ASSERT_EQ(LoadIn(bsp, mode, &printed), "");
        const static_batch_t *a = Batch(0), *b = Batch(6);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const world_node_t *leaf1 = &r_worldData.nodes[r_worldData.numDecisionNodes + 1];
        if (mode == 1)
        {
            EXPECT_THAT(printed, HasSubstr("R_VBO Surf Count: 1\n"));
            EXPECT_EQ(a->firstIndex, 0);
            EXPECT_EQ(a->numIndexes, (int)uploadedIndexes.size());
            EXPECT_EQ(a->mergeCount, 11); // -1, and one more for each of the 12 it took
            EXPECT_EQ(b->numIndexes, 0);
            EXPECT_EQ(leaf1->firstMarkSurface[0], &r_worldData.surfaces[0]);
        }
        else
        {
            EXPECT_THAT(printed, HasSubstr("R_VBO Surf Count: 2\n"));
            EXPECT_EQ(a->numIndexes, 36);
            EXPECT_EQ(a->numVertexes, 24);
            EXPECT_EQ(b->firstIndex, 36);
            EXPECT_EQ(b->firstVertex, 24);
            EXPECT_EQ(b->numIndexes + 36, (int)uploadedIndexes.size());
            for (int k = 0; k < leaf1->numMarkSurfaces; k++)
                EXPECT_EQ(leaf1->firstMarkSurface[k], &r_worldData.surfaces[6]) << k;
        }
        // Each batch's indexes stay inside its own vertices, and the boxes' triangles survive
        // the compaction as they were in the map.
        for (const static_batch_t *batch : {a, b})
            for (int i = 0; i < batch->numIndexes; i++)
            {
                uint32_t index = uploadedIndexes[(size_t)(batch->firstIndex + i)];
                ASSERT_GE(index, (uint32_t)batch->firstVertex);
                ASSERT_LT(index, (uint32_t)(batch->firstVertex + batch->numVertexes));
            }
        std::multiset<triangle_t> inMap, uploaded;
        for (int s = 0; s < 12; s++)
        {
            const bsp_draw_surface_t &surf = bsp.drawSurfaces[(size_t)s];
            for (int i = 0; i < surf.numIndexes; i += 3)
            {
                triangle_t t;
                for (int j = 0; j < 3; j++)
                    memcpy(&t[(size_t)j * 3],
                           bsp.drawVerts[(size_t)(surf.firstVert +
                                                  bsp.drawIndexes[(size_t)(surf.firstIndex + i + j)])]
                               .xyz,
                           12);
                inMap.insert(t);
            }
        }
        const int boxIndexes = 72;
        for (int i = 0; i < boxIndexes; i += 3)
        {
            // In both modes box A comes first, box B right behind it, then the patch.
            triangle_t t;
            for (int j = 0; j < 3; j++)
                memcpy(&t[(size_t)j * 3], uploadedVertexes[uploadedIndexes[(size_t)(i + j)]].xyz, 12);
            uploaded.insert(t);
        }
        EXPECT_TRUE(inMap == uploaded);
    }
}

TEST_F(StaticBatchLoadTest, InterleavedShadersMergeEachWithItsOwn)
{
    test_bsp_t bsp;
    int shaders[2] = {TestBSP_AddShader(&bsp, "textures/t/wall", 0, 1),
                      TestBSP_AddShader(&bsp, "textures/t/other", 0, 1)};
    for (int s = 0; s < 4; s++) // wall, other, wall, other
        AddFloorQuad(&bsp, shaders[s % 2], 100.0f * s, 0, 100.0f * s + 32, 32, 0);
    FinishMap(&bsp);
    std::string printed;
    ASSERT_EQ(LoadIn(bsp, 1, &printed), "");
    EXPECT_THAT(printed, HasSubstr("R_VBO Surf Count: 2\n"));
    const int numIndexes[4] = {12, 12, 0, 0};
    for (int s = 0; s < 4; s++)
    {
        ASSERT_NE(Batch(s), nullptr) << s;
        EXPECT_EQ(Batch(s)->numIndexes, numIndexes[s]) << s;
    }
    EXPECT_EQ(Batch(1)->firstIndex, 12);
    // The arrays run wall, wall, other, other: quad 2's corners follow quad 0's.
    ASSERT_EQ(uploadedVertexes.size(), 16u);
    EXPECT_FLOAT_EQ(uploadedVertexes[4].xyz[0], 200);
    EXPECT_FLOAT_EQ(uploadedVertexes[8].xyz[0], 100);
    EXPECT_EQ(uploadedIndexes[6], 4u);
}

TEST_F(StaticBatchLoadTest, ShadersWhoseHashesCollideStayApart)
{
    // Characters four places apart share a shift in the name hash: swapped, the hash is the same.
    test_bsp_t bsp;
    AddFloorQuad(&bsp, TestBSP_AddShader(&bsp, "textures/t/wxyzabcd", 0, 1), 0, 0, 32, 32, 0);
    AddFloorQuad(&bsp, TestBSP_AddShader(&bsp, "textures/t/axyzwbcd", 0, 1), 100, 0, 132, 32, 0);
    FinishMap(&bsp);
    std::string printed;
    ASSERT_EQ(LoadIn(bsp, 1, &printed), "");
    ASSERT_NE(Batch(0), nullptr);
    ASSERT_NE(Batch(1), nullptr);
    ASSERT_EQ(Batch(0)->shader->nameHash, Batch(1)->shader->nameHash);
    EXPECT_THAT(printed, HasSubstr("R_VBO Surf Count: 2\n"));
    EXPECT_EQ(Batch(1)->numIndexes, 6);
}

TEST_F(StaticBatchLoadTest, LeavesSharingOneMarkRangeMergeInModeTwo)
{
    test_bsp_t bsp = Walls();
    SplitLeaves(&bsp, 6);
    bsp.leafs[1].firstLeafSurface = 0; // both leaves list every surface
    bsp.leafs[1].numLeafSurfaces = (int)bsp.drawSurfaces.size();
    std::string printed;
    ASSERT_EQ(LoadIn(bsp, 2, &printed), "");
    EXPECT_THAT(printed, HasSubstr("R_VBO Surf Count: 1\n"));
    ASSERT_NE(Batch(0), nullptr);
    EXPECT_EQ(Batch(0)->numIndexes, (int)uploadedIndexes.size());
}

TEST_F(StaticBatchLoadTest, SoupBatchesKeepRawColours)
{
    Cvar_ForceSet("r_mapOverBrightBits", "2"); // faces and soups drawn from tess shift by 2
    test_bsp_t bsp;
    int soup = TestBSP_AddShader(&bsp, "textures/t/soup", 0, 1);
    AddFloorQuad(&bsp, soup, 0, 0, 32, 32, 0);
    bsp.drawSurfaces[0].surfaceType = MST_TRIANGLE_SOUP;
    bsp.drawSurfaces[0].lightmapNum[0] = 5; // ignored: soups read tile 0
    bsp.drawSurfaces[0].numIndexes = 5;     // a broken last triangle is left out
    for (bsp_draw_vert_t &v : bsp.drawVerts)
    {
        v.color[0][0] = 100;
        v.lightmap[0][0] = v.lightmap[0][1] = 0.5f;
    }
    FinishMap(&bsp);
    ASSERT_EQ(LoadIn(bsp, 2), "");
    ASSERT_NE(Batch(0), nullptr);
    EXPECT_EQ(Batch(0)->numIndexes, 3);
    ASSERT_EQ(uploadedVertexes.size(), 4u);
    float tile = 1.0f / (float)r_worldGlobals.tilesPerRow;
    for (const static_vertex_t &v : uploadedVertexes)
    {
        EXPECT_FLOAT_EQ(v.color[0], 100 / 255.0f);
        EXPECT_FLOAT_EQ(v.lightmap[0], 0.5f * tile);
        EXPECT_FLOAT_EQ(v.lightmap[1], 0.5f * tile);
        EXPECT_FLOAT_EQ(v.normal[2], 1);
    }
}

TEST_F(StaticBatchLoadTest, WaterStaysApartWithItsOwnCentres)
{
    test_bsp_t bsp;
    int water = TestBSP_AddShader(&bsp, "textures/t/water", 0, 32);
    AddFloorQuad(&bsp, water, 0, 0, 32, 32, 10);
    AddFloorQuad(&bsp, water, 100, 0, 132, 64, 20);
    FinishMap(&bsp);
    std::string printed;
    ASSERT_EQ(LoadIn(bsp, 1, &printed), "");
    EXPECT_THAT(printed, HasSubstr("R_VBO Surf Count: 2\n"));
    const float centres[2][3] = {{16, 16, 10}, {116, 32, 20}};
    for (int s = 0; s < 2; s++)
    {
        const static_batch_t *batch = Batch(s);
        ASSERT_NE(batch, nullptr) << s;
        EXPECT_EQ(batch->numIndexes, 6) << s;
        EXPECT_EQ(batch->brushModel, 0) << s;
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(batch->center[k], centres[s][k]) << s << " " << k;
    }
}

TEST_F(StaticBatchLoadTest, ArraysHoldOneLessThanTheLimit)
{
    test_bsp_t bsp = Walls(); // 72 box indexes and 9 patch vertexes at least, more indexes than vertexes
    r_cvars.ext_vertex_buffer_object->integer = 1;
    ASSERT_EQ(LoadIn(bsp, 1), "");
    int needed = (int)uploadedIndexes.size() + 1;
    for (int limit : {needed, needed - 1})
    {
        SCOPED_TRACE(limit);
        R_ClearWorld();
        Cvar_ForceSet("r_maxstaticverts", std::to_string(limit).c_str());
        int zoneFree = Z_FreeBytes();
        std::string error = LoadIn(bsp, 1);
        EXPECT_EQ(error,
                  limit == needed ? "" : "LoadMap: Ran out of static Verts.  Increase r_maxstaticverts.");
        // The patch's reservation is the one that fails: its mesh goes back to the zone.
        EXPECT_EQ(Z_FreeBytes(), zoneFree);
    }
}

TEST_F(StaticBatchLoadTest, PlanarBatchesGiveDecalTriangles)
{
    const float polygon[4][3] = {{-5, -5, 5}, {-5, 5, 5}, {5, 5, 5}, {5, -5, 5}};
    const float down[3] = {0, 0, -20};
    const struct
    {
        const char *shader;
        int decals;
        int fragments;
    } cases[] = {{"textures/t/wall", 1, 2}, {"textures/t/wall", 0, 0}, {"textures/t/slick", 1, 0}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::string(c.shader) + " " + std::to_string(c.decals));
        R_ClearWorld();
        Cvar_ForceSet("r_decals", std::to_string(c.decals).c_str());
        test_bsp_t bsp;
        AddFloorQuad(&bsp, TestBSP_AddShader(&bsp, c.shader, 0, 1), -32, -32, 32, 32, 0);
        FinishMap(&bsp);
        ASSERT_EQ(LoadIn(bsp, 2), "");
        ASSERT_NE(Batch(0), nullptr);
        float points[64][3];
        decal_fragment_t fragments[8];
        EXPECT_EQ(R_ClipDecalFragments(4, polygon, down, 64, &points[0][0], 8, fragments), c.fragments);
    }
}

// Surfaces of one shape share their index run in the lump, as the compiler writes them: the
// staging room follows the surfaces' own counts.
TEST_F(StaticBatchLoadTest, SurfacesSharingAnIndexRunAllGiveDecalTriangles)
{
    Cvar_ForceSet("r_decals", "1");
    test_bsp_t bsp;
    int wall = TestBSP_AddShader(&bsp, "textures/t/wall", 0, 1);
    AddFloorQuad(&bsp, wall, -32, -32, 32, 32, 0);
    AddFloorQuad(&bsp, wall, 100, -32, 164, 32, 0);
    bsp.drawIndexes.resize(6);
    bsp.drawSurfaces[1].firstIndex = 0;
    FinishMap(&bsp);
    std::string printed;
    ASSERT_EQ(LoadIn(bsp, 1, &printed), "");
    EXPECT_THAT(printed, Not(HasSubstr("decal triangles")));
    const float down[3] = {0, 0, -20};
    for (float x : {0.0f, 132.0f})
    {
        const float polygon[4][3] = {{x - 5, -5, 5}, {x - 5, 5, 5}, {x + 5, 5, 5}, {x + 5, -5, 5}};
        float points[64][3];
        decal_fragment_t fragments[8];
        EXPECT_EQ(R_ClipDecalFragments(4, polygon, down, 64, &points[0][0], 8, fragments), 2) << x;
    }
}

} // namespace
