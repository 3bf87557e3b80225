// Side surfaces: hidden and coincident sides, visible hulls through a tree, face subdivision, snapping,
// index-mapped shaders, fog sides and patch surfaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Puts box brushes and patches on a hand-filled entity, runs the side and patch stages on them,
// and reads the results from the global mapDrawSurfs list. Box gives a brush its planes and
// windings, Leaf and Node make small trees with known open and solid parts, and ClipSidesIntoTree
// or DrawSurfaceForSide turns sides into surfaces. Brush sides are addressed by axis * 2 + dir
// throughout, so side 0 faces -x, side 1 faces +x and side 5 is the top. Surfaces point back to
// these sides, so the brushes have to stay alive while a test inspects them.
class SideSurfacesTest : public testing::Test
{
  protected:
    // The switches are globals, and the sky test turns skyFixHack on without turning it off, so
    // they are set afresh before each test. Clearing the entity gives empty brush and patch lists
    // and an origin of zero.
    void SetUp() override
    {
        BeginDrawSurfaceTest();
        mapBrushFormat = BRUSH_FORMAT_OLD;
        texRangeLimit = 0;
        flatShade = skyFixHack = false;
        memset(&entity, 0, sizeof(entity));
        shader = ShaderInfoForName("textures/test/wall");
    }
    void TearDown() override
    {
        // Visible hulls are reached through the brush sides, so they are freed while the brushes
        // still exist. Clearing the pointer keeps the brush release from seeing a freed winding.
        for (map_brush_t *b = entity.brushes; b; b = b->next)
            for (int i = 0; i < b->numsides; i++)
                if (b->sides[i].visibleHull)
                {
                    FreeWinding(b->sides[i].visibleHull);
                    b->sides[i].visibleHull = nullptr;
                }
        ReleaseBrushList(entity.brushes);
        for (map_patch_t *p = entity.patches, *next; p; p = next)
        {
            // The link is read before the patch is released, because the patch that holds it is
            // gone afterwards.
            next = p->next;
            ReleaseMapPatch(p);
        }
        for (tree_node_t *n : nodes)
            delete n;
        EndDrawSurfaceTest();
    }

    // An axial box brush with the shader on every side, appended to the entity.
    map_brush_t *Box(const vec3_t mins, const vec3_t maxs, shader_info_t *si)
    {
        map_brush_t *b = AllocBrush(6);
        b->numsides = 6;
        // A brush made here is its own original, as no splitting has produced it from another one.
        b->original = b;
        b->opaque = true;
        b->castShadows = b->recvShadows = 1;
        for (int axis = 0; axis < 3; axis++)
            for (int dir = 0; dir < 2; dir++)
            {
                vec3_t normal = {0, 0, 0};
                normal[axis] = dir ? 1.0f : -1.0f;
                // A plane's distance is measured along its normal, so the low side flips the sign:
                // a box starting at x = 64 has the normal (-1, 0, 0) and the distance -64.
                const float dist = dir ? maxs[axis] : -mins[axis];
                brush_side_t *side = &b->sides[axis * 2 + dir];
                side->planenum = FindPlane(normal, dist);
                side->outputNum = -1;
                side->shaderInfo = si;
                // The flags are copied at this moment. A test that wants a special shader must set
                // its compileFlags before calling Box, or the sides miss them.
                side->compileFlags = si->compileFlags;
            }
        // The windings are cut from the six planes, so this has to follow the loop. Several tests
        // pass a side's winding straight on.
        EXPECT_TRUE(BuildBrushWindings(b));
        // Walking to the end of the list keeps the brushes in the order they were made. With an
        // empty list the tail is the entity's own head pointer.
        map_brush_t **tail = &entity.brushes;
        while (*tail)
            tail = &(*tail)->next;
        *tail = b;
        return b;
    }
    int FindPlane(const vec3_t n, float dist)
    {
        vec3_t normal;
        // The lookup gets a writable copy, so the caller's constant vector stays untouched.
        Vec3Copy(n, normal);
        return LookupMapPlane(normal, dist, 0, nullptr);
    }
    tree_node_t *Leaf(bool opaque)
    {
        tree_node_t *n = new tree_node_t();
        n->planenum = -1;
        n->opaque = opaque;
        nodes.push_back(n);
        return n;
    }
    // The first child is the side the plane's normal points to. Both children must be given, since
    // a planenum other than -1 makes this an interior node.
    tree_node_t *Node(int planenum, tree_node_t *front, tree_node_t *back)
    {
        tree_node_t *n = new tree_node_t();
        n->planenum = planenum;
        n->children[0] = front;
        n->children[1] = back;
        nodes.push_back(n);
        return n;
    }
    int CountSurfaces(int type)
    {
        int count = 0;
        for (int i = 0; i < numMapDrawSurfs; i++)
            count += mapDrawSurfs[i].type == type;
        return count;
    }

    map_entity_t entity;
    shader_info_t *shader = nullptr;
    // Owns the nodes from Leaf and Node. The tests keep their bsp_tree_t on the stack and free no
    // nodes themselves; TearDown deletes them one by one.
    std::vector<tree_node_t *> nodes;
};

const vec3_t ORIGIN = {0, 0, 0};
const vec3_t CUBE = {64, 64, 64};

// Measures a surface through a temporary winding, which is freed here once the area is known.
float SurfaceArea(const map_draw_surf_t *ds)
{
    winding_t *w = WindingFromDrawSurf(ds);
    const float area = AreaOfWinding(w);
    FreeWinding(w);
    return area;
}

// With a single open leaf nothing is cut away, so the surfaces come out whole and in side order:
// surface i belongs to side i.
TEST_F(SideSurfacesTest, BoxInOpenLeafMakesSixFaces)
{
    map_brush_t *b = Box(ORIGIN, CUBE, shader);
    tree_node_t *open = Leaf(false);
    bsp_tree_t tree = {};
    tree.headnode = open;
    ClipSidesIntoTree(&entity, &tree);
    ASSERT_EQ(numMapDrawSurfs, 6);
    for (int i = 0; i < 6; i++)
    {
        const map_draw_surf_t *ds = &mapDrawSurfs[i];
        EXPECT_EQ(ds->type, SURFACE_FACE);
        EXPECT_EQ(ds->numVerts, 4);
        EXPECT_EQ(ds->planeNum, b->sides[i].planenum);
        EXPECT_EQ(ds->mapBrush, b);
        ASSERT_TRUE(ds->sideRef);
        EXPECT_EQ(ds->sideRef->side, &b->sides[i]);
        EXPECT_NEAR(SurfaceArea(ds), 64.0f * 64.0f, 0.01f);
        EXPECT_EQ(ds->verts[0].color[3][3], 255);
        EXPECT_TRUE(Vec3Compare(ds->verts[0].normal, mapplanes[ds->planeNum].normal));
    }
}

TEST_F(SideSurfacesTest, SidesAreClippedToOpenLeaves)
{
    // One node at x = 32: the half beyond it is solid, the near half open.
    map_brush_t *b = Box(ORIGIN, CUBE, shader);
    const vec3_t plusX = {1, 0, 0};
    tree_node_t *head = Node(FindPlane(plusX, 32), Leaf(true), Leaf(false));
    bsp_tree_t tree = {};
    tree.headnode = head;
    ClipSidesIntoTree(&entity, &tree);
    // The +x side lies wholly in the solid leaf; the four sides along x keep half; -x stays whole.
    ASSERT_EQ(numMapDrawSurfs, 5);
    for (int i = 0; i < numMapDrawSurfs; i++)
    {
        const map_draw_surf_t *ds = &mapDrawSurfs[i];
        const brush_side_t *side = ds->sideRef->side;
        EXPECT_NE(side, &b->sides[1]);
        // The -x side keeps its full 64 * 64 = 4096 square units. The four sides cut at x = 32
        // keep 32 * 64 = 2048.
        const float expected = side == &b->sides[0] ? 4096.0f : 2048.0f;
        EXPECT_NEAR(SurfaceArea(ds), expected, 0.01f) << i;
        for (int v = 0; v < ds->numVerts; v++)
            EXPECT_LE(ds->verts[v].xyz[0], 32.0f + 0.01f);
    }
    // No part of the +x side reached an open leaf, so no hull was built for it.
    EXPECT_EQ(b->sides[1].visibleHull, nullptr);
}

TEST_F(SideSurfacesTest, BoxInItsOwnTree)
{
    // The tree the face BSP makes of the box, with the box filtered in: six faces facing out.
    map_brush_t *b = Box(ORIGIN, CUBE, shader);
    bsp_tree_t *tree = FaceBSP(CollectStructuralFaces(entity.brushes));
    // Filtering puts the brush into the leaves, which is how the inside of the box becomes solid.
    // It has to happen before the sides are clipped against those leaves.
    FilterStructuralBrushesIntoTree(&entity, tree);
    ClipSidesIntoTree(&entity, tree);
    EXPECT_EQ(numMapDrawSurfs, 6);
    for (int i = 0; i < numMapDrawSurfs; i++)
        EXPECT_NEAR(SurfaceArea(&mapDrawSurfs[i]), 4096.0f, 0.01f);
    (void)b;
    // This tree was allocated by FaceBSP and is not in the nodes list, so the test frees it
    // itself.
    FreeFaceTree(tree);
}

TEST_F(SideSurfacesTest, SharedFacesAreCulled)
{
    // The second box begins at x = 64, exactly where the first ends, so the two share one full 64
    // x 64 face.
    const vec3_t mins2 = {64, 0, 0}, maxs2 = {128, 64, 64};
    map_brush_t *a = Box(ORIGIN, CUBE, shader);
    map_brush_t *b = Box(mins2, maxs2, shader);
    CullSides(&entity);
    EXPECT_TRUE(a->sides[1].culled); // a's +x
    EXPECT_TRUE(b->sides[0].culled); // b's -x
    int culled = 0;
    for (int i = 0; i < 6; i++)
        culled += a->sides[i].culled + b->sides[i].culled;
    EXPECT_EQ(culled, 2);
    // A culled side yields no surface even when it is handed a perfectly good winding.
    EXPECT_EQ(DrawSurfaceForSide(&entity, a, &a->sides[1], a->sides[1].winding), nullptr);
}

TEST_F(SideSurfacesTest, TranslucentNeighbourKeepsTheOpaqueFace)
{
    shader_info_t *glass = ShaderInfoForName("textures/test/glass");
    // Set before Box, which copies the flags to the sides. The brush itself gets the flag
    // separately below.
    glass->compileFlags |= C_TRANSLUCENT;
    const vec3_t mins2 = {64, 0, 0}, maxs2 = {128, 64, 64};
    map_brush_t *a = Box(ORIGIN, CUBE, glass);
    a->compileFlags |= C_TRANSLUCENT;
    a->opaque = false;
    map_brush_t *b = Box(mins2, maxs2, shader);
    CullSides(&entity);
    // The glass face pressed against the opaque box is hidden, while the opaque face behind it can
    // be seen through the glass and has to stay.
    EXPECT_TRUE(a->sides[1].culled);
    EXPECT_FALSE(b->sides[0].culled);
}

TEST_F(SideSurfacesTest, InsideAndStickingOut)
{
    // b overlaps a; a's +x side lies inside b unless b falls short by a little on y.
    struct row_t
    {
        float maxY;
        // The second box spans x = 32 to 96, so it surrounds the face at x = 64. At a height of
        // 63.5 on y, a strip half a unit wide sticks out, and that is enough to keep the whole
        // side.
        bool culled;
    } rows[] = {{64, true}, {63.5f, false}};
    for (const row_t &r : rows)
    {
        ReleaseBrushList(entity.brushes);
        // Box walks the list to find its end, so the head must be cleared once the old brushes are
        // released.
        entity.brushes = nullptr;
        const vec3_t mins2 = {32, 0, 0}, maxs2 = {96, r.maxY, 64};
        map_brush_t *a = Box(ORIGIN, CUBE, shader);
        Box(mins2, maxs2, shader);
        CullSides(&entity);
        EXPECT_EQ(a->sides[1].culled, r.culled) << r.maxY;
    }
}

TEST_F(SideSurfacesTest, FogSidesFaceBothWays)
{
    shader_info_t *fog = ShaderInfoForName("textures/test/fog");
    fog->compileFlags |= C_FOG | C_NODRAW;
    map_brush_t *b = Box(ORIGIN, CUBE, fog);
    bsp_tree_t tree = {};
    tree.headnode = Leaf(false);
    ClipSidesIntoTree(&entity, &tree);
    // Six sides give two surfaces apiece, stored as neighbours, and C_NODRAW does not suppress
    // them.
    ASSERT_EQ(numMapDrawSurfs, 12);
    for (int i = 0; i < 12; i += 2)
    {
        const map_draw_surf_t *front = &mapDrawSurfs[i], *back = &mapDrawSurfs[i + 1];
        // Opposite planes sit next to each other in the plane table, so flipping the lowest bit of
        // a plane number gives the same plane facing the other way.
        EXPECT_EQ(front->planeNum ^ 1, back->planeNum);
        // Both refer to the brush's own side, which outlives the surfaces.
        EXPECT_EQ(back->sideRef->side, &b->sides[i / 2]);
        EXPECT_EQ(front->sideRef->side, &b->sides[i / 2]);
    }
}

TEST_F(SideSurfacesTest, FloorIsSubdividedByTessSize)
{
    shader->subdivisions = 256;
    const vec3_t maxs = {1024, 1024, 16};
    map_brush_t *b = Box(ORIGIN, maxs, shader);
    DrawSurfaceForSide(&entity, b, &b->sides[5], b->sides[5].winding); // the top
    SubdivideFaceSurfaces(&entity, nullptr);
    // Cutting 1024 units every 256 gives 4 strips per axis, so 4 * 4 = 16 pieces.
    ASSERT_EQ(CountSurfaces(SURFACE_FACE), 16);
    float total = 0;
    for (int i = 0; i < numMapDrawSurfs; i++)
    {
        const map_draw_surf_t *ds = &mapDrawSurfs[i];
        if (ds->type != SURFACE_FACE)
            continue;
        total += SurfaceArea(ds);
        vec3_t mins, maxs2;
        BoundsReset(mins, maxs2);
        for (int v = 0; v < ds->numVerts; v++)
            BoundsInclude(ds->verts[v].xyz, mins, maxs2);
        for (int k = 0; k < 2; k++)
        {
            // Cuts fall on multiples of 256 in world space, so a piece starts on the grid and
            // spans exactly one cell on x and y. Together with the total area below this rules out
            // gaps and overlaps.
            EXPECT_FLOAT_EQ(fmodf(mins[k], 256.0f), 0.0f);
            EXPECT_FLOAT_EQ(maxs2[k] - mins[k], 256.0f);
        }
    }
    EXPECT_NEAR(total, 1024.0f * 1024.0f, 1.0f);
}

TEST_F(SideSurfacesTest, VerticesSnapToAnEighth)
{
    map_brush_t *b = Box(ORIGIN, CUBE, shader);
    // In eighths, 10.06 is 80.48 and goes down to 80, or 10.0; 10.07 is 80.56 and goes up to 81,
    // or 10.125; 20.0625 is exactly 160.5.
    winding_t *w = WindingFromPoints({{10.06f, 0, 64}, {10.07f, 20, 64}, {40, 20.0625f, 64}});
    map_draw_surf_t *ds = DrawSurfaceForSide(&entity, b, &b->sides[5], w);
    ASSERT_TRUE(ds);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[0], 10.0f);
    EXPECT_FLOAT_EQ(ds->verts[1].xyz[0], 10.125f);
    EXPECT_FLOAT_EQ(ds->verts[2].xyz[1], 20.125f); // halves round up
    // The surface has its own vertices, so the winding still belongs to the test.
    FreeWinding(w);
}

TEST_F(SideSurfacesTest, OldFormTextureVectors)
{
    shader->shaderWidth = 64;
    shader->shaderHeight = 32;
    map_brush_t *b = Box(ORIGIN, CUBE, shader);
    brush_side_t *top = &b->sides[5];
    // The first three numbers are the texture axis and the fourth is the shift, so s runs along x
    // with a shift of 16 and t runs against y.
    top->vecs[0][0] = 1, top->vecs[0][3] = 16;
    top->vecs[1][1] = -1;
    entity.origin[0] = 8;
    map_draw_surf_t *ds = DrawSurfaceForSide(&entity, b, top, top->winding);
    for (int i = 0; i < ds->numVerts; i++)
    {
        // The entity's origin is added to the position before projecting. At x = 64, s is (64 + 8
        // + 16) / 64 = 1.375, and at y = 64, t is -64 / 32 = -2.
        EXPECT_FLOAT_EQ(ds->verts[i].st[0], (ds->verts[i].xyz[0] + 8 + 16) / 64.0f);
        EXPECT_FLOAT_EQ(ds->verts[i].st[1], -ds->verts[i].xyz[1] / 32.0f);
    }
    // A zero texture size (kr3map_textureSize 0 64) leaves the coordinate unscaled instead of infinite.
    shader->shaderWidth = 0;
    ds = DrawSurfaceForSide(&entity, b, top, top->winding);
    for (int i = 0; i < ds->numVerts; i++)
        EXPECT_FLOAT_EQ(ds->verts[i].st[0], ds->verts[i].xyz[0] + 8 + 16);
}

TEST_F(SideSurfacesTest, IndexMappedSideGetsTheDerivedShader)
{
    shader->indexed = 1;
    shader->globalTexture = 1;
    uint8_t pixels[3] = {1, 2, 2};
    index_map_t im = {};
    im.w = 3;
    im.h = 1;
    im.numLayers = 3;
    snprintf(im.shader, sizeof(im.shader), "terrain");
    im.offsets[2] = 8;
    im.pixels = pixels;
    map_brush_t *b = Box(ORIGIN, CUBE, shader);
    b->im = &im;
    Vec3Set(b->eMins, 0, 0, 0);
    Vec3Set(b->eMaxs, 100, 100, 64);
    // The map's 3 columns are stretched over x = 0 to 100, so x = 0, 50 and 99 fall in columns 0,
    // 1 and 2 and read the values 1, 2 and 2.
    winding_t *w = WindingFromPoints({{0, 0, 64}, {50, 100, 64}, {99, 0, 64}});
    map_draw_surf_t *ds = DrawSurfaceForSide(&entity, b, &b->sides[5], w);
    ASSERT_TRUE(ds);
    // The name is built from the map's shader name and the lowest and highest value among the
    // vertices.
    EXPECT_STREQ(ds->shader->shader, "textures/terrain_1to2");
    EXPECT_TRUE(ds->shader->globalTexture); // inherited
    // Alpha blends between the two layers: 0 at the vertex with the low value 1, and 255 where the
    // value is 2.
    EXPECT_EQ(ds->verts[0].color[0][3], 0);
    EXPECT_EQ(ds->verts[1].color[0][3], 255);
    EXPECT_EQ(ds->verts[2].color[2][3], 255);
    EXPECT_FLOAT_EQ(ds->verts[0].xyz[2], 64.0f);
    // The height offset is looked up by the value read: value 2 lifts the vertex by offsets[2] =
    // 8, from 64 to 72, while value 1 has no offset.
    EXPECT_FLOAT_EQ(ds->verts[1].xyz[2], 72.0f);
    FreeWinding(w);

    uint8_t same[2] = {3, 3};
    EXPECT_STREQ(ShaderForIndexRange(shader, &im, 2, same)->shader, "textures/terrain_3");
    // The array is both input and output. The layer values go in and the vertex alphas come back,
    // fully opaque when a single layer is used.
    EXPECT_EQ(same[0], 255);
    EXPECT_STREQ(ShaderForIndexRange(shader, nullptr, 2, same)->shader, "default");

    // A flat area reads the first column instead of dividing by zero.
    const vec3_t flatMins = {5, 0, 0}, flatMaxs = {5, 100, 0}, point = {5, 100, 0};
    // Column 0 is the one that holds 1, so this result shows which column was read.
    EXPECT_EQ(IndexMapValueAt(&im, flatMins, flatMaxs, point), 1);
}

TEST_F(SideSurfacesTest, SkyFixMakesShaderOnlySurfaces)
{
    skyFixHack = true;
    snprintf(shader->skyParmsImageBase, sizeof(shader->skyParmsImageBase), "env/sky");
    map_brush_t *b = Box(ORIGIN, CUBE, shader);
    DrawSurfaceForSide(&entity, b, &b->sides[0], b->sides[0].winding);
    DrawSurfaceForSide(&entity, b, &b->sides[1], b->sides[1].winding);
    // The six sky surfaces are made on the first call, ahead of its face, which is why they fill
    // slots 0 to 5. The second call adds just its own face.
    EXPECT_EQ(CountSurfaces(SURFACE_SHADER), 6); // made once each
    EXPECT_EQ(CountSurfaces(SURFACE_FACE), 2);
    EXPECT_STREQ(mapDrawSurfs[0].shader->shader, "env/sky_lf");
    EXPECT_STREQ(mapDrawSurfs[5].shader->shader, "env/sky_dn");
}

// A 3 x 3 patch on z = 0 (optionally with its last control point lifted).
map_patch_t *FlatPatch(map_entity_t *entity, float lift)
{
    bsp_draw_vert_t verts[9];
    memset(verts, 0, sizeof(verts));
    // Control points run along x first, 32 units apart, so index 8 is the far corner at (64, 64),
    // the one that gets lifted.
    for (int i = 0; i < 9; i++)
        Vec3Set(verts[i].xyz, (i % 3) * 32.0f, (i / 3) * 32.0f, i == 8 ? lift : 0.0f);
    return MakeMapPatch(entity, 0, "test/patch", 3, 3, verts);
}

TEST_F(SideSurfacesTest, FlatPatchGetsAPlane)
{
    map_patch_t *p = FlatPatch(&entity, 0);
    ASSERT_TRUE(p);
    map_draw_surf_t *ds = DrawSurfaceForPatch(&entity, p, nullptr);
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->type, SURFACE_PATCH);
    EXPECT_EQ(ds->patchWidth, 3);
    EXPECT_EQ(ds->numVerts, 9);
    EXPECT_EQ(ds->mapPatch, p);
    ASSERT_GE(ds->planeNum, 0);
    // The plane may face up or down depending on the winding of the control points, so the sign is
    // ignored.
    EXPECT_FLOAT_EQ(fabsf(mapplanes[ds->planeNum].normal[2]), 1.0f);
    EXPECT_FLOAT_EQ(fabsf(ds->verts[4].normal[2]), 1.0f);
    EXPECT_EQ(ds->verts[8].color[1][3], 255);

    map_patch_t *lifted = FlatPatch(&entity, 0.002f);
    ds = DrawSurfaceForPatch(&entity, lifted, nullptr);
    ASSERT_TRUE(ds);
    // Lifting one corner by 0.002 is already too much for the patch to count as flat, and -1
    // stands for having no plane.
    EXPECT_EQ(ds->planeNum, -1);
}

} // namespace
