// Brushes: windings and bounds, bevels, volume, splitting, welding, filtering into leaves and the dump file.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Builds brushes from lists of planes and checks what the brush code makes of them, from windings
// and bounds to splits, leaf contents and a dumped map. MakeBrush enters each plane_spec_t row in
// the shared plane table and stores its number in a side; Box does this for axial boxes, and
// PlaneOf goes back from a side to its plane. The fixture clears the table and the bevel counters
// before each test. Bevel tests put their brush in the global buildBrush, because
// AddBrushBevelSides works on that one, and release it themselves.
struct plane_spec_t
{
    float nx, ny, nz, dist;
};

// A brush of the given planes with windings built; it becomes the build brush when asked.
map_brush_t *MakeBrush(std::initializer_list<plane_spec_t> planes, int room = MAX_BUILD_SIDES)
{
    map_brush_t *b = AllocBrush(room);
    for (const plane_spec_t &p : planes)
    {
        // The normal is normalized but the distance is not scaled with it, so a row may give the
        // normal as (1, 0, 1) while its distance has to be measured along the unit normal.
        vec3_t n = {p.nx, p.ny, p.nz};
        Vec3NormalizeCopy(n, n);
        // Sides keep the order of the rows until bevels are added, and tests index them by that
        // order.
        b->sides[b->numsides++].planenum = LookupMapPlane(n, p.dist, 0, nullptr);
    }
    // A fresh brush is its own original. Pieces split from it later point back to it through this
    // field.
    b->original = b;
    BuildBrushWindings(b);
    return b;
}

map_brush_t *Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    // Normals point out of the box, so a low face has a negated distance: x0 = 40 gives normal -x
    // with distance -40. The order puts the low face of an axis at side 2 * axis and the high face
    // right after it.
    return MakeBrush(
        {{-1, 0, 0, -x0}, {1, 0, 0, x1}, {0, -1, 0, -y0}, {0, 1, 0, y1}, {0, 0, -1, -z0}, {0, 0, 1, z1}});
}

const map_plane_t &PlaneOf(const map_brush_t *b, int side)
{
    return mapplanes[b->sides[side].planenum];
}

class BrushesTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ClearMapPlanes();
        // The snap is a global option that one test sets to 8, so it is cleared here to keep the
        // bevel distances of the other tests unsnapped.
        bevelSnap = 0;
        numBoxBevels = numEdgeBevels = 0;
    }
    void TearDown() override
    {
        // Just the pointer is dropped, since each test has released the brush by then.
        buildBrush = nullptr;
    }
};

TEST_F(BrushesTest, BoxWindingsBoundsAndVolume)
{
    map_brush_t *b = Box(0, 0, 0, 64, 32, 16);
    ASSERT_TRUE(ComputeBrushBounds(b));
    EXPECT_EQ(b->maxs[0], 64);
    EXPECT_EQ(b->maxs[1], 32);
    EXPECT_EQ(b->mins[2], 0);
    for (int i = 0; i < 6; i++)
    {
        ASSERT_NE(b->sides[i].winding, nullptr);
        EXPECT_EQ(b->sides[i].winding->numpoints, 4);
    }
    EXPECT_NEAR(AreaOfWinding(b->sides[1].winding), 32 * 16, 0.01); // +x side
    EXPECT_NEAR(ComputeBrushVolume(b), 64 * 32 * 16, 0.1);
    // A null brush counts as empty and has volume 0, so callers may pass a missing piece.
    EXPECT_EQ(ComputeBrushVolume(nullptr), 0);
    ReleaseBrush(b);
}

TEST_F(BrushesTest, BoundsOutsideTheWorldAreRefused)
{
    // The brush itself can be built; it is the bounds check that reports x = 70000 as out of
    // range. The caller still owns the brush after the refusal.
    map_brush_t *b = Box(0, 0, 0, 70000, 64, 64);
    EXPECT_FALSE(ComputeBrushBounds(b));
    ReleaseBrush(b);
}

TEST_F(BrushesTest, AxialBoxGetsNoBevelsAndSidesEndInAxisOrder)
{
    // sides given as +z, -x, +y, -z, +x, -y
    buildBrush =
        MakeBrush({{0, 0, 1, 64}, {-1, 0, 0, 0}, {0, 1, 0, 64}, {0, 0, -1, 0}, {1, 0, 0, 64}, {0, -1, 0, 0}});
    // All six axial directions are already present, so nothing is added and the sides are only
    // sorted.
    AddBrushBevelSides();
    EXPECT_EQ(buildBrush->numsides, 6);
    EXPECT_EQ(numBoxBevels, 0);
    const float order[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int i = 0; i < 6; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(PlaneOf(buildBrush, i).normal[k], order[i][k]) << "side " << i;
    ReleaseBrush(buildBrush);
}

// The wedge: a 64 box whose +x and +z sides are replaced by the slope x + z = 64.
TEST_F(BrushesTest, WedgeGetsBoxBevelsInTheirSlots)
{
    // The plane x + z = 64 has the unit normal (1, 0, 1) / sqrt(2), which puts it 64 / sqrt(2),
    // about 45.25, from the origin.
    float s = 64 / sqrtf(2);
    buildBrush = MakeBrush({{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 1, 0, 64}, {0, 0, -1, 0}, {1, 0, 1, s}});
    // The bevels take their distances from the bounds, here 64 on both +x and +z, so the bounds
    // are computed first.
    ComputeBrushBounds(buildBrush);
    AddBrushBevelSides();
    // Five given sides and the missing +x and +z make seven. The axial sides fill slots 0 to 5,
    // which moves the slope to slot 6.
    ASSERT_EQ(buildBrush->numsides, 7);
    EXPECT_EQ(numBoxBevels, 2);
    EXPECT_TRUE(buildBrush->sides[1].bevel);
    EXPECT_EQ(PlaneOf(buildBrush, 1).normal[0], 1);
    EXPECT_EQ(PlaneOf(buildBrush, 1).dist, 64);
    EXPECT_TRUE(buildBrush->sides[5].bevel);
    EXPECT_EQ(PlaneOf(buildBrush, 5).dist, 64);
    EXPECT_FALSE(buildBrush->sides[6].bevel); // the slope itself
    EXPECT_EQ(numEdgeBevels, 0);              // its edges run along y or lie in the xz plane of both axes
    ReleaseBrush(buildBrush);
}

TEST_F(BrushesTest, BevelSnap)
{
    bevelSnap = 8;
    // Both ends of the slope give the same distance: (64, y, 0) gives 64 * 30 / len and (0, y, 30)
    // gives 30 * 64 / len.
    float len = sqrtf(30 * 30 + 64 * 64);
    // slope from (64, y, 0) up to (0, y, 30): normal (30, 0, 64) / len
    buildBrush = MakeBrush(
        {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 1, 0, 64}, {0, 0, -1, 0}, {30 / len, 0, 64 / len, 64 * 30 / len}});
    ComputeBrushBounds(buildBrush);
    EXPECT_NEAR(buildBrush->maxs[2], 30, 0.01);
    AddBrushBevelSides();
    EXPECT_EQ(PlaneOf(buildBrush, 5).normal[2], 1);
    // The top of the brush is at 30, and the snap goes down to the multiple of 8 below it, 24, not
    // to the nearer 32.
    EXPECT_EQ(PlaneOf(buildBrush, 5).dist, 24);
    ReleaseBrush(buildBrush);
}

TEST_F(BrushesTest, CornerCutEdgeBevelsTouchTheBrushFromOutside)
{
    // The cut is the plane x + y + z = 160. The corner (64, 64, 64) sums to 192 and is removed,
    // and the cut meets the edges there at points such as (32, 64, 64).
    float s = 160 / sqrtf(3);
    buildBrush = MakeBrush({{-1, 0, 0, 0},
                            {1, 0, 0, 64},
                            {0, -1, 0, 0},
                            {0, 1, 0, 64},
                            {0, 0, -1, 0},
                            {0, 0, 1, 64},
                            {1, 1, 1, s}});
    ComputeBrushBounds(buildBrush);
    AddBrushBevelSides();
    for (int i = 0; i < buildBrush->numsides; i++)
    {
        if (!buildBrush->sides[i].bevel)
            continue;
        const map_plane_t &p = PlaneOf(buildBrush, i);
        // The start value lies below any real distance, so the first point replaces it. The loops
        // then find how far the brush reaches along the bevel's normal.
        float maxD = -1e9f;
        // This loop runs once at most: it skips a side without a winding and ends after the first
        // pass.
        for (int k = 0; k < buildBrush->numsides; k++)
            for (const winding_t *w = buildBrush->sides[k].winding; w; w = nullptr)
                for (int j = 0; j < w->numpoints; j++)
                    maxD = fmaxf(maxD, Vec3Dot(w->p[j], p.normal) - p.dist);
        // Zero means the bevel rests on the brush. A positive value would mean it cuts into the
        // brush, a negative one that it stands off.
        EXPECT_NEAR(maxD, 0, 0.1) << "bevel " << i;
    }
    ReleaseBrush(buildBrush);
}

TEST_F(BrushesTest, BevelsPastTheBrushRoomAreFatal)
{
    // The room is for 5 sides and the five rows use it up, so the bevel for the missing +z side
    // finds no slot.
    buildBrush = MakeBrush({{-1, 0, 0, 0}, {1, 0, 0, 64}, {0, -1, 0, 0}, {0, 1, 0, 64}, {0, 0, -1, 0}}, 5);
    ComputeBrushBounds(buildBrush);
    EXPECT_FATAL(AddBrushBevelSides(), "MAX_BUILD_SIDES");
    ReleaseBrush(buildBrush);
}

TEST_F(BrushesTest, SplittingACube)
{
    map_brush_t *cube = Box(0, 0, 0, 64, 64, 64);
    vec3_t x = {1, 0, 0};
    int mid = LookupMapPlane(x, 32, 0, nullptr);
    map_brush_t *front, *back;
    // The split makes new brushes and leaves the cube alive, so the cube is split again below and
    // released separately.
    SplitBrushByPlane(cube, mid, &front, &back);
    ASSERT_TRUE(front && back);
    // The front piece loses the -x face and gains the cut, so it has six sides again, and the back
    // piece does the same with +x.
    EXPECT_EQ(front->numsides, 6);
    EXPECT_EQ(back->numsides, 6);
    // Plane numbers come in pairs that differ in the lowest bit and face opposite ways. The front
    // piece lies at x > 32, so its outward side there faces -x and uses the flipped number.
    EXPECT_EQ(front->sides[5].planenum, mid ^ 1); // the split side comes last
    EXPECT_EQ(back->sides[5].planenum, mid);
    EXPECT_EQ(front->mins[0], 32);
    EXPECT_EQ(back->maxs[0], 32);
    EXPECT_NEAR(ComputeBrushVolume(front) + ComputeBrushVolume(back), 64 * 64 * 64, 1);
    EXPECT_EQ(front->original, cube);
    ReleaseBrush(front);
    ReleaseBrush(back);

    vec3_t x2 = {1, 0, 0};
    SplitBrushByPlane(cube, LookupMapPlane(x2, 63.95f, 0, nullptr), &front, &back); // 0.05 inside a face
    EXPECT_EQ(front, nullptr);
    // With nothing worth keeping in front, the whole brush comes out as the back piece. It is a
    // brush of its own, so both it and the cube are released.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->numsides, 6);
    ReleaseBrush(back);
    ReleaseBrush(cube);
}

TEST_F(BrushesTest, PiecesBelowUnitVolumeAreDropped)
{
    map_brush_t *b = Box(0, 0, 0, 2, 2, 2);
    vec3_t x = {1, 0, 0};
    map_brush_t *front, *back;
    SplitBrushByPlane(b, LookupMapPlane(x, 0.15f, 0, nullptr), &front, &back);
    // The front piece keeps 1.85 * 2 * 2 = 7.4 cubic units, well above the limit of one.
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(back, nullptr); // 0.6 cubic units
    ReleaseBrush(front);
    ReleaseBrush(b);
}

TEST_F(BrushesTest, WeldAndRepair)
{
    vec3_t a = {10.004f, 5, 3}, b = {10.03f, 5.2f, 3}, out;
    // Each axis is decided alone: x goes to 10 because 10.004 is almost whole, y takes 5 over 5.2,
    // and z is equal in both points.
    WeldNearIntegerPoint(a, b, out);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 3);

    winding_t *w = WindingFromPoints({{0, 0, 0}, {64, 0, 0}, {64, 0.05f, 0}, {64, 64, 0}, {0, 64, 0}});
    // The points (64, 0, 0) and (64, 0.05, 0) are merged into one. The result is false because the
    // winding had to be changed.
    EXPECT_FALSE(RepairWinding(w));
    EXPECT_EQ(w->numpoints, 4);
    FreeWinding(w);

    winding_t *t = WindingFromPoints({{0, 0, 0}, {0.05f, 0, 0}, {0, 64, 0}});
    EXPECT_TRUE(RepairWinding(t)); // a triangle is never reduced
    EXPECT_EQ(t->numpoints, 3);
    FreeWinding(t);
    EXPECT_FALSE(RepairWinding(nullptr));
}

TEST_F(BrushesTest, TinyAndHugeWindings)
{
    vec3_t n = {0, 0, 1};
    winding_t *huge = BaseWindingForPlane(n, 0);
    EXPECT_TRUE(IsWindingHuge(huge));
    EXPECT_FALSE(IsWindingTiny(huge));
    FreeWinding(huge);
    winding_t *w = WindingFromPoints({{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}});
    EXPECT_TRUE(IsWindingTiny(w));
    FreeWinding(w);
}

TEST_F(BrushesTest, AllocationLimitsAndSecondRelease)
{
    EXPECT_FATAL(AllocBrush(0), "AllocBrush called with numsides = 0");
    map_brush_t *b = AllocBrush(6);
    ReleaseBrush(b);
    int oldVerbose = verbose;
    // The level is raised so that the warning is printed, and put back afterwards because it is a
    // global shared with other tests.
    verbose = 1;
    testing::internal::CaptureStdout();
    ReleaseBrush(b); // only warns: the pointer is no longer a live brush
    std::string out = testing::internal::GetCapturedStdout();
    verbose = oldVerbose;
    EXPECT_NE(out.find("WARNING: Attempt to free an already freed brush!\n"), std::string::npos);
}

TEST_F(BrushesTest, FilteringSetsLeafContents)
{
    // one node on x = 32: back leaf x < 32, front leaf x > 32
    tree_node_t *node = NewNode();
    vec3_t x = {1, 0, 0};
    node->planenum = LookupMapPlane(x, 32, 0, nullptr);
    for (int i = 0; i < 2; i++)
    {
        // Child 0 is the front of the plane and child 1 the back; a planenum of -1 makes each a
        // leaf.
        node->children[i] = NewNode();
        node->children[i]->planenum = -1;
    }

    map_brush_t *detail = Box(40, 0, 0, 64, 64, 64);
    detail->detail = true;
    detail->opaque = true;
    // The result is the number of leaves reached. This box spans x 40..64, so it lands in the
    // front leaf alone.
    EXPECT_EQ(FilterBrushIntoLeaves(detail, node), 1);
    EXPECT_FALSE(node->children[0]->opaque); // detail never makes a leaf opaque

    map_brush_t *portal = Box(0, 0, 0, 16, 64, 64);
    portal->compileFlags = C_AREAPORTAL;
    EXPECT_EQ(FilterBrushIntoLeaves(portal, node), 1);
    EXPECT_TRUE(node->children[1]->areaportal);

    map_brush_t *solid = Box(0, 0, 0, 64, 64, 64);
    solid->opaque = true;
    EXPECT_EQ(FilterBrushIntoLeaves(solid, node), 2); // split into both leaves
    EXPECT_TRUE(node->children[0]->opaque);
    EXPECT_TRUE(node->children[1]->opaque);
    // An opaque brush takes the area-portal mark off the leaf, although the portal brush stays in
    // its list. That makes two brushes there: the portal and the back half of the solid.
    EXPECT_FALSE(node->children[1]->areaportal);
    EXPECT_EQ(CountBrushes(node->children[1]->brushlist), 2);

    bsp_tree_t *tree = NewTree();
    tree->headnode = node;
    FreeFaceTree(tree);
}

TEST_F(BrushesTest, DumpFileOfACube)
{
    map_brush_t *cube = Box(0, 0, 0, 64, 64, 64);
    testing::internal::CaptureStdout();
    WriteBrushDumpMap("dump.map", cube);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Writing dump.map\n"), std::string::npos);
    std::ifstream in("dump.map");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // Searching backwards from position 0 can match at the very start only, so this tests how the
    // text begins.
    EXPECT_EQ(s.rfind("{\n\"classname\" \"worldspawn\"\n{\n", 0), 0u);
    EXPECT_EQ(s.substr(s.size() - 4), "}\n}\n");
    std::istringstream lines(s);
    std::string line;
    int sides = 0;
    while (std::getline(lines, line))
        if (line.find("notexture") != std::string::npos)
        {
            sides++;
            // The expected ending is 21 characters long, which is why that many are cut from the
            // line.
            EXPECT_EQ(line.substr(line.size() - 21), ") notexture 0 0 0 1 1");
        }
    EXPECT_EQ(sides, 6);
    EXPECT_FATAL(WriteBrushDumpMap("no/such/folder/dump.map", cube), "Can't write no/such/folder/dump.map\b");
    ReleaseBrush(cube);
}

TEST_F(BrushesTest, SideReferencesAndAxes)
{
    brush_side_t side{};
    // A null side adds no link, so the list comes back as it was, here empty.
    EXPECT_EQ(PrependSideReference(nullptr, nullptr), nullptr);
    side_link_t *list = PrependSideReference(&side, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->side, &side);
    // The link belongs to the caller and is released with free; the side it points to is a local
    // and stays untouched.
    free(list);

    vec3_t dir = {1, 0, 0.0000001f}, right, up;
    AxesFromDirection(dir, right, up);
    // The tiny z part is cleared in the caller's own vector before the axes are made from it.
    EXPECT_EQ(dir[2], 0);
    EXPECT_NEAR(right[1], 1, 1e-6);
    EXPECT_NEAR(up[2], -1, 1e-6);
}

} // namespace
