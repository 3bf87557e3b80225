// Clusters, areas with area-portal brushes, and the portal file's text.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/core/common_lib.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/portals.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Two halves of a room split by a wall at x = -8..8 with a doorway (y -32..32, z 0..96).
std::string TwoRooms(bool areaportal)
{
    // The base string comes first and every later piece is appended to it, because WorldEntity
    // wraps all the brushes into one entity.
    std::string s = RoomBrushes(false);
    // Three boxes leave the opening: one fills y -128..-32 and one y 32..128, both over the full
    // height, and the third closes z 96..128 above the gap.
    s += BoxBrush(-8, -128, 0, 8, -32, 128);
    s += BoxBrush(-8, 32, 0, 8, 128, 128);
    s += BoxBrush(-8, -32, 96, 8, 32, 128);
    // This brush fills the opening exactly, so a path from one half to the other has to cross it.
    if (areaportal)
        s += BoxBrush(-8, -32, 0, 8, 32, 96, "kr/areaportal");
    // One light stands in each half, at the same two points the tests later probe with LeafAt.
    return WorldEntity(s) + LightEntity(-64, 0, 64) + LightEntity(64, 0, 64);
}

// The fixture owns one tree at a time: SetUp prepares the compile state, Compile fills in the
// tree, and TearDown hands it back. A test that needs a second map has to go through TearDown and
// SetUp again first.
class AreasTest : public testing::Test
{
  protected:
    bsp_tree_t *tree = nullptr;

    void SetUp() override
    {
        BeginWorldTreeTest("areas");
    }
    void TearDown() override
    {
        EndWorldTreeTest(tree);
    }
    // Tree, flood, fill, clusters and areas of the map.
    void Compile(const std::string &map)
    {
        tree = BuildWorldTree("areas.map", map, nullptr);
        testing::internal::CaptureStdout();
        // The fill works from the leaves the flood has occupied, so the flood comes first.
        // Clusters and areas are numbered last, once the outside is filled.
        ASSERT_TRUE(FloodEntities(tree));
        FillOutside(tree->headnode);
        NumberClusters(tree);
        FloodAreas(tree);
        testing::internal::GetCapturedStdout();
    }
    const map_brush_t *AreaPortalBrush()
    {
        // Entity 0 is the world, and the first flagged brush in its list is returned, or null when
        // the map has none.
        for (const map_brush_t *b = entities[0].brushes; b; b = b->next)
            if (b->compileFlags & C_AREAPORTAL)
                return b;
        return nullptr;
    }
};

TEST_F(AreasTest, AnAreaPortalBrushSplitsTheRoomIntoTwoAreas)
{
    Compile(TwoRooms(false));
    EXPECT_EQ(numAreas, 1);
    EXPECT_EQ(LeafAt(tree->headnode, -64, 0, 64)->area, LeafAt(tree->headnode, 64, 0, 64)->area);

    // The framework calls SetUp and TearDown once around the body, so the change of map is done by
    // hand. The second tree is left to the framework's own TearDown.
    TearDown();
    SetUp();
    Compile(TwoRooms(true));
    EXPECT_EQ(numAreas, 2);
    const map_brush_t *portal = AreaPortalBrush();
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->portalAreas[0], 0);
    EXPECT_EQ(portal->portalAreas[1], 1);
    EXPECT_NE(LeafAt(tree->headnode, -64, 0, 64)->area, LeafAt(tree->headnode, 64, 0, 64)->area);
    // The point (0, -64, 64) lies inside the wall box x -8..8, y -128..-32.
    EXPECT_EQ(LeafAt(tree->headnode, 0, -64, 64)->area, -1) << "opaque leaves have no area";
    EXPECT_EQ(LeafAt(tree->headnode, 0, -64, 64)->cluster, -1);
}

TEST_F(AreasTest, ThirdAreaOnAnAreaPortalOnlyWarns)
{
    Compile(TwoRooms(true));
    map_brush_t *portal = const_cast<map_brush_t *>(AreaPortalBrush());
    tree_node_t *leaf = LeafAt(tree->headnode, 0, 0, 48);
    ASSERT_TRUE(leaf->areaportal) << "opaque " << leaf->opaque << " brushes " << (leaf->brushlist != nullptr)
                                  << " detail " << (AreaPortalBrush() ? AreaPortalBrush()->detail : -1)
                                  << " flags " << (AreaPortalBrush() ? AreaPortalBrush()->compileFlags : -1);
    // Compile has already stored areas 0 and 1 in the two slots, so a flood that arrives under
    // number 5 is a third area. It must warn and leave both slots as they are.
    numAreas = 5;
    testing::internal::CaptureStdout();
    FloodAreaFromLeaf(leaf);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: areaportal brush"), std::string::npos);
    EXPECT_NE(out.find("touches > 2 areas"), std::string::npos);
    EXPECT_EQ(portal->portalAreas[0], 0);
    EXPECT_EQ(portal->portalAreas[1], 1);
}

TEST_F(AreasTest, PortalFileCountsMatchItsRecords)
{
    Compile(TwoRooms(false));
    ASSERT_GT(numVisPortals, 0);
    // mark one passable portal as a hint, to see its flag written
    tree_node_t *leaf = LeafAt(tree->headnode, -64, 0, 64);
    // A portal is linked into the lists of both its leaves. The comparison picks the link that
    // belongs to this leaf: next[0] when it is nodes[0], next[1] when it is nodes[1].
    for (tree_portal_t *p = leaf->portals; p; p = p->next[p->nodes[1] == leaf])
        if (Portal_EntityFlood(p))
        {
            p->compileFlags |= C_HINT;
            break;
        }
    testing::internal::CaptureStdout();
    WritePortalFile(tree);
    testing::internal::GetCapturedStdout();

    std::vector<std::string> lines = ReadTextLines("areas.prt");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "PRT1");
    EXPECT_EQ(std::stoi(lines[1]), numClusters);
    EXPECT_EQ(std::stoi(lines[2]), numVisPortals);
    EXPECT_EQ(std::stoi(lines[3]), numSolidFaces);
    // Four header lines are followed by one line for each record. This is an assert because the
    // loop below relies on that layout.
    ASSERT_EQ(lines.size(), 4u + numVisPortals + numSolidFaces);
    int hints = 0;
    for (size_t i = 4; i < lines.size(); i++)
    {
        bool vis = i < 4u + numVisPortals;
        std::istringstream in(lines[i]);
        // A solid face names just one cluster, so b and hint keep their zeros, pass the range
        // check and add nothing to the sum.
        int points, a, b = 0, hint = 0;
        in >> points >> a;
        if (vis)
            in >> b >> hint;
        EXPECT_GE(points, 3);
        EXPECT_TRUE(a >= 0 && a < numClusters && b >= 0 && b < numClusters) << lines[i];
        hints += hint;
        size_t opens = 0;
        for (char c : lines[i])
            opens += c == '(';
        EXPECT_EQ(opens, static_cast<size_t>(points)) << lines[i];
        EXPECT_EQ(lines[i].back(), ' ') << "every part is followed by a blank";
    }
    EXPECT_EQ(hints, 1);
}

TEST(PortalNumbers, NearIntegersAreWrittenAsIntegers)
{
    struct
    {
        float value;
        const char *text;
    } cases[] = {
        {64, "64 "},       {-128, "-128 "},         {0.5f, "0.500000 "},
        {10.0004f, "10 "}, {10.002f, "10.002000 "}, {-0.0004f, "0 "},
    };
    // 10.0004 is close enough to 10 to lose its decimals, while 10.002 keeps six of them. -0.0004
    // becomes 0 without a minus sign.
    for (const auto &c : cases)
    {
        char text[64];
        FormatPortalNumber(text, c.value);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

TEST(PortalFileDeathTest, UnwritablePathIsFatal)
{
    snprintf(outbase, MAX_OS_PATH, "%s", "no_such_folder/x");
    bsp_tree_t tree{};
    tree_node_t leaf{};
    // A planenum of -1 makes the node a leaf, so a tree of one leaf serves here without compiling
    // a map.
    leaf.planenum = -1;
    tree.headnode = &leaf;
    EXPECT_FATAL(WritePortalFile(&tree), "Error opening no_such_folder/x.prt");
}

} // namespace
