// The leak file: the path from the outside node to the entity, as ".lin" lines and an XML polyline.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/bsp/bsp_main.h"
#include "compiler/core/common_lib.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/portals.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"

namespace
{

// Each test builds its own tree with BuildWorldTree, floods it from the entities and then asks
// LeakFile for the path. The tree is null until it is built, and TearDown ends it even when an
// assertion stopped the test early.
class LeakTest : public testing::Test
{
  protected:
    bsp_tree_t *tree = nullptr;
    void SetUp() override
    {
        BeginWorldTreeTest("leak");
        // A file left by an earlier test or run would spoil the check that a map without a leak
        // writes none.
        remove("leak.lin");
    }
    void TearDown() override
    {
        EndWorldTreeTest(tree);
    }
};

TEST_F(LeakTest, OpenRoomWritesThePathBackToTheEntity)
{
    tree = BuildWorldTree("leak.map", WorldEntity(RoomBrushes(true)) + LightEntity(-64, 8, 64), nullptr);
    testing::internal::CaptureStdout();
    // The flood has to run before LeakFile, because it leaves in each node's occupied field the
    // values that the path follows.
    ASSERT_FALSE(FloodEntities(tree));
    // The line about the point file is looked for below, so the messages are turned on for this
    // one call.
    verbose = 1;
    xmlNodePtr polyline = LeakFile(tree);
    verbose = 0;
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(polyline, nullptr);
    EXPECT_NE(out.find("point linefile"), std::string::npos);

    std::vector<std::string> lines = ReadTextLines("leak.lin");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "-64.000000 8.000000 64.000000") << "the last point is the entity's origin";
    // the first point is the centre of a portal beside the outside, beyond the open side
    float x, y, z;
    // The room is open at x 128; one unit of tolerance is left for rounding.
    ASSERT_EQ(sscanf(lines[0].c_str(), "%f %f %f", &x, &y, &z), 3);
    EXPECT_GE(x, 128 - 1);
    // The polyline has one child for each line of the file, so both outputs describe the same
    // path.
    EXPECT_EQ(xmlChildElementCount(polyline), lines.size());
    EXPECT_STREQ(reinterpret_cast<const char *>(polyline->name), "polyline");
    // The node that LeakFile returns belongs to the caller.
    xmlFreeNode(polyline);
}

TEST_F(LeakTest, NoFileWhenNoFloodReachedTheOutside)
{
    tree = BuildWorldTree("leak.map", WorldEntity(RoomBrushes(true)), nullptr);
    testing::internal::CaptureStdout();
    // The result is false here as well, although nothing leaked: without an entity no flood
    // starts. Only the null from LeakFile tells the two cases apart.
    EXPECT_FALSE(FloodEntities(tree));
    EXPECT_EQ(LeakFile(tree), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fopen("leak.lin", "r"), nullptr);
}

TEST(LeakWalk, EndsWhenNoNeighbourIsLower)
{
    snprintf(outbase, MAX_OS_PATH, "%s", "broken");
    bsp_tree_t tree{};
    tree_node_t leaf{};
    leaf.planenum = -1;
    tree.outside_node.planenum = -1;
    // The walk from the outside goes to neighbours with lower values. The only neighbour holds 4
    // against 3 here, so it must stop with a warning instead of looping.
    tree.outside_node.occupied = 3;
    leaf.occupied = 4; // a flood that left no way down
    tree_portal_t *p = NewPortal();
    p->winding = AllocWinding(3);
    // The points are written by hand, so the count has to be set by hand too.
    p->winding->numpoints = 3;
    Vec3Set(p->winding->p[1], 1, 0, 0);
    Vec3Set(p->winding->p[2], 0, 1, 0);
    AddPortalToNode(p, &leaf, &tree.outside_node);
    testing::internal::CaptureStdout();
    xmlNodePtr polyline = LeakFile(&tree);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(polyline, nullptr);
    EXPECT_NE(out.find("WARNING: leak path ends"), std::string::npos);
    EXPECT_EQ(ReadTextLines("broken.lin").size(), 0u);
    xmlFreeNode(polyline);
    // The portal is linked into the lists of both nodes and has to leave both before it is
    // released.
    RemovePortalFromNode(p, &leaf);
    RemovePortalFromNode(p, &tree.outside_node);
    ReleasePortal(p);
}

} // namespace
