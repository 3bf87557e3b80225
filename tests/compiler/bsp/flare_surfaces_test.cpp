// Flares (styles, flares off, compiled records), the fog hull box and debug portal faces.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/flare_surfaces.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/portals.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"

namespace
{

// Every test here starts with flares on and no default fog, whatever ran before it. The tests
// switch the global emitFlares off halfway through and need not put it back, since TearDown clears
// it and the next SetUp sets it again.
class FlareSurfacesTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        defaultFogNum = -1;
        emitFlares = true;
    }
    void TearDown() override
    {
        EndDrawSurfaceTest();
        emitFlares = false;
    }
};

TEST_F(FlareSurfacesTest, FlareStylesAndShaders)
{
    // Pairs of requested and kept light style. 254 is the highest style kept; 255 becomes 0,
    // because an emitted record carries 255 in a style slot that holds no style (see
    // lightmapStyles[1] in the next test). Negative styles become 0 too.
    const struct
    {
        int style, kept;
    } cases[] = {{255, 0}, {-1, 0}, {254, 254}, {7, 7}};
    const vec3_t origin = {1, 2, 3}, normal = {0, 0, 1}, colour = {0.5f, 0.25f, 1};
    for (const auto &c : cases)
    {
        map_draw_surf_t *ds = MakeFlareSurface(3, origin, normal, colour, "flares/test", c.style);
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(ds->lightStyle, c.kept) << c.style;
    }
    // An empty shader name selects the game's own flare shader. The surface has no separate fields
    // for its colour and origin: the colour goes to lightmapVecs[0] and the origin to
    // lightmapOrigin, so the checks below read component 1 of the colour (0.25) and z of the
    // origin (3).
    map_draw_surf_t *fallback = MakeFlareSurface(0, origin, normal, colour, "", 0);
    ASSERT_TRUE(fallback && fallback->shader);
    EXPECT_STREQ(fallback->shader->shader, game->flareShader);
    EXPECT_EQ(fallback->type, SURFACE_FLARE);
    EXPECT_FLOAT_EQ(fallback->lightmapVecs[0][1], 0.25f);
    EXPECT_FLOAT_EQ(fallback->lightmapOrigin[2], 3.0f);

    // With flares off no surface is made at all and the caller gets null, even for a valid shader
    // name.
    emitFlares = false;
    EXPECT_EQ(MakeFlareSurface(0, origin, normal, colour, "flares/test", 0), nullptr);
}

TEST_F(FlareSurfacesTest, EmittedFlaresCarryOriginColourNormalAndStyle)
{
    // The output array has to exist before anything is emitted, and the counter is reset so that
    // the records land at index 0 and then 1.
    AllocBSPDrawSurfaceArray();
    numBSPDrawSurfaces = 0;
    const vec3_t origin = {8, 16, 32}, normal = {1, 0, 0}, colour = {1, 0, 0};
    // The flare is made while emitFlares is still on, since MakeFlareSurface returns null
    // otherwise. The switch tried below is therefore the one in EmitFlareOrShaderSurface.
    map_draw_surf_t *flare = MakeFlareSurface(0, origin, normal, colour, "flares/test", 5);
    map_draw_surf_t *shaderOnly = AllocDrawSurface(SURFACE_SHADER);
    shaderOnly->shader = ShaderInfoForName("textures/test/sky");

    emitFlares = false;
    EmitFlareOrShaderSurface(flare);
    EXPECT_EQ(numBSPDrawSurfaces, 0) << "flares off: no flare record";
    EmitFlareOrShaderSurface(shaderOnly);
    ASSERT_EQ(numBSPDrawSurfaces, 1) << "a shader surface is emitted regardless";
    EXPECT_EQ(bspDrawSurfaces[0].surfaceType, MST_FLARE);

    emitFlares = true;
    EmitFlareOrShaderSurface(flare);
    ASSERT_EQ(numBSPDrawSurfaces, 2);
    const bsp_draw_surface_t &out = bspDrawSurfaces[1];
    // The surface remembers the index of its record: the shader surface took 0, so the flare gets
    // 1.
    EXPECT_EQ(flare->outputNum, 1);
    EXPECT_EQ(out.surfaceType, MST_FLARE);
    // A flare record has no vertices. Its position, colour and normal travel in lightmapOrigin,
    // lightmapVecs[0] and lightmapVecs[2], which is why those fields are checked further down.
    EXPECT_EQ(out.numVerts, 0);
    EXPECT_EQ(out.lightmapStyles[0], 5);
    EXPECT_EQ(out.vertexStyles[0], 5);
    EXPECT_EQ(out.lightmapStyles[1], 255);
    EXPECT_EQ(out.lightmapNum[0], -3);
    EXPECT_FLOAT_EQ(out.lightmapOrigin[1], 16.0f);
    EXPECT_FLOAT_EQ(out.lightmapVecs[0][0], 1.0f);
    EXPECT_FLOAT_EQ(out.lightmapVecs[2][0], 1.0f);
}

TEST_F(FlareSurfacesTest, FogHullBoxLiesOutsideTheMapBounds)
{
    // The bounds are set by hand so that the size of the hull can be worked out: it lies 128 units
    // outside them, which gives -128 for the mins, 1024 + 128 = 1152 for x and y, and 512 + 128 =
    // 640 for z.
    Vec3Set(mapMins, 0, 0, 0);
    Vec3Set(mapMaxs, 1024, 1024, 512);
    // An empty shader name means no fog hull, so nothing may be added to the surface table.
    MakeFogHullSurfs(nullptr, nullptr, "");
    EXPECT_EQ(numMapDrawSurfs, 0);
    MakeFogHullSurfs(nullptr, nullptr, "textures/test/fog");
    ASSERT_EQ(numMapDrawSurfs, 1);
    const map_draw_surf_t &hull = mapDrawSurfs[0];
    EXPECT_EQ(hull.type, SURFACE_FOGHULL);
    ASSERT_EQ(hull.numVerts, 8);
    // Six faces of two triangles with three indexes each make 36.
    ASSERT_EQ(hull.numIndexes, 36);
    vec3_t mins, maxs;
    BoundsReset(mins, maxs);
    for (int i = 0; i < 8; i++)
        BoundsInclude(hull.verts[i].xyz, mins, maxs);
    for (int k = 0; k < 3; k++)
    {
        EXPECT_FLOAT_EQ(mins[k], -128.0f);
        EXPECT_FLOAT_EQ(maxs[k], k == 2 ? 640.0f : 1152.0f);
    }
    // a closed box: every edge is used by exactly two triangles, once in each direction
    std::set<std::pair<int, int>> edges;
    // Each triangle gives three directed edges. The insert fails when the same direction turns up
    // twice, which would mean that two neighbouring triangles are wound in opposite senses.
    for (int i = 0; i < 36; i += 3)
        for (int e = 0; e < 3; e++)
            EXPECT_TRUE(edges.insert({hull.indexes[i + e], hull.indexes[i + (e + 1) % 3]}).second);
    // An edge without its reverse would border on a hole in the box.
    for (const auto &e : edges)
        EXPECT_TRUE(edges.count({e.second, e.first}));
}

// The tree pointer stays null until a test builds a tree, so TearDown hands over null when the
// build did not get that far.
class DebugPortalTest : public testing::Test
{
  protected:
    bsp_tree_t *tree = nullptr;
    void SetUp() override
    {
        BeginWorldTreeTest("debugportals");
    }
    void TearDown() override
    {
        EndWorldTreeTest(tree);
        FreeDrawSurfaces();
    }
};

// Walks down to the leaves (planenum -1) and gathers the portals that should get a debug face. A
// portal hangs in the lists of both leaves it joins and is met from each side, so a set is used to
// count it once.
static void CollectPassablePortals(tree_node_t *node, std::set<tree_portal_t *> *found)
{
    if (node->planenum != -1)
    {
        CollectPassablePortals(node->children[0], found);
        CollectPassablePortals(node->children[1], found);
        return;
    }
    // A portal has one next link for each of its two nodes. The comparison gives 1 when this leaf
    // is nodes[1] and 0 when it is nodes[0], so the walk stays in this leaf's own list.
    for (tree_portal_t *p = node->portals; p; p = p->next[p->nodes[1] == node])
        if (p->winding && !p->nodes[0]->opaque && Portal_EntityFlood(p))
            found->insert(p);
}

TEST_F(DebugPortalTest, OneFacePerPassablePortal)
{
    // a room split by a wall with a door: several leaves and portals, some of them into solid
    std::string map = WorldEntity(RoomBrushes(false) + BoxBrush(-8, -128, 0, 8, -32, 128) +
                                  BoxBrush(-8, 32, 0, 8, 128, 128));
    tree = BuildWorldTree("debugportals.map", map, nullptr);
    ASSERT_NE(tree, nullptr);
    AllocDrawSurfaceTable();
    ResetDrawSurfaces();
    std::set<tree_portal_t *> passable;
    CollectPassablePortals(tree->headnode, &passable);
    // Without any passable portal the count below would match with zero faces and the loop would
    // check nothing.
    ASSERT_FALSE(passable.empty());

    MakeDebugPortalSurfs(tree);
    ASSERT_EQ(numMapDrawSurfs, (int)passable.size());
    for (int i = 0; i < numMapDrawSurfs; i++)
    {
        const map_draw_surf_t &ds = mapDrawSurfs[i];
        EXPECT_EQ(ds.type, SURFACE_FACE);
        EXPECT_STREQ(ds.shader->shader, "debugportals");
        EXPECT_EQ(ds.sideRef, nullptr);
        EXPECT_GE(ds.planeNum, 0);
        ASSERT_GE(ds.numVerts, 3);
        EXPECT_EQ(ds.verts[0].color[3][3], 32);
    }
}

} // namespace
