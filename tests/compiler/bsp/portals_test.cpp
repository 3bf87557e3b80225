// Tree portals and the entity flood: portal invariants, sealed and open rooms, entities in walls, the outside
// fill.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/portals.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"
#include "tests/compiler/bsp/compile_fixture.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/compiler/support/fatal_test.h"

namespace
{

// Compiles small text maps into world trees and checks the portals between leaves, the entity
// flood that runs through them, and the outside fill that depends on the flood. A map goes through
// Build, which leaves the tree and the printed text in the fixture; Flood then marks the leaves
// entities can reach and replaces that text with its own. FillOutside comes last, because it works
// from the occupied marks the flood left behind. The tests at the end skip the compiler and link
// portals to nodes on the stack, to reach the linking rules and fatal checks directly.
class PortalsTest : public testing::Test
{
  protected:
    bsp_tree_t *tree = nullptr;
    std::string output;

    void SetUp() override
    {
        ResetReaderState();
        LoadCompileFixtureShaders();
        blockSize[0] = blockSize[1] = blockSize[2] = 1024;
        verbose = 1;
    }
    // The tree is freed before the entity brushes it was built from. A test that stopped before
    // Build has a null tree, hence the check.
    void TearDown() override
    {
        if (tree)
            FreeBSPTree(tree);
        tree = nullptr;
        verbose = 0;
        ReleaseEntityBrushes();
        ResetReaderState();
    }
    // Reads the map, builds its tree with portals and structural brushes.
    void Build(const std::string &map)
    {
        tree = BuildWorldTree("portals.map", map, &output);
    }
    // Captures what FloodEntities prints and returns its verdict: true when the map is sealed,
    // false on a leak or when no entity stands in the open. The text from Build is overwritten, so
    // a test must inspect that first.
    bool Flood()
    {
        testing::internal::CaptureStdout();
        bool closed = FloodEntities(tree);
        output = testing::internal::GetCapturedStdout();
        return closed;
    }
};

int Count(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search resumes one character after the last hit, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Every portal: its winding lies on its plane, its nodes are leaves on its two sides, and it is in
// the lists of both; every list names only portals that bound the node.
void CheckPortals(tree_node_t *node, tree_node_t *outside, int *portalSides)
{
    // A planenum of -1 marks a leaf. Interior nodes just pass the walk down to both children.
    if (node->planenum != -1)
    {
        EXPECT_EQ(node->portals, nullptr) << "interior nodes keep no portals";
        CheckPortals(node->children[0], outside, portalSides);
        CheckPortals(node->children[1], outside, portalSides);
        return;
    }
    for (tree_portal_t *p = node->portals; p;)
    {
        // Slot 0 of a portal holds the node in front of its plane and slot 1 the node behind. The
        // same index picks the list link, so following the wrong next would wander into the
        // neighbour's list.
        int side = p->nodes[1] == node;
        ASSERT_EQ(p->nodes[side], node);
        tree_node_t *other = p->nodes[!side];
        EXPECT_TRUE(other->planenum == -1 || other == outside);
        ASSERT_NE(p->winding, nullptr);
        for (int i = 0; i < p->winding->numpoints; i++)
            EXPECT_NEAR(Vec3Dot(p->winding->p[i], p->plane.normal), p->plane.dist, 0.01f);
        // the front node lies in front of the plane
        if (side == 0 && node->mins[0] < node->maxs[0])
        {
            vec3_t centre;
            for (int k = 0; k < 3; k++)
                centre[k] = (node->mins[k] + node->maxs[k]) * 0.5f;
            EXPECT_GE(Vec3Dot(centre, p->plane.normal) - p->plane.dist, -0.01f);
        }
        (*portalSides)++;
        p = p->next[side];
    }
}

TEST_F(PortalsTest, SealedRoomPortalsAreConsistentAndTheFloodFillsTheOutside)
{
    // a box outside the room leaves open space no entity reaches
    Build(WorldEntity(RoomBrushes(false) + BoxBrush(400, -32, 0, 464, 32, 64)) + LightEntity(0, 0, 64));
    EXPECT_NE(output.find("--- MakeTreePortals ---"), std::string::npos);
    int sides = 0;
    CheckPortals(tree->headnode, &tree->outside_node, &sides);
    EXPECT_GT(sides, 0);
    EXPECT_EQ(sides % 2, 0) << "inner portals are listed twice";

    EXPECT_TRUE(Flood());
    EXPECT_NE(output.find("flooded leafs"), std::string::npos);
    EXPECT_EQ(tree->outside_node.occupied, 0);
    tree_node_t *inside = LeafAt(tree->headnode, 0, 0, 64);
    EXPECT_EQ(inside->occupied, 1) << "the entity's own leaf";
    EXPECT_EQ(inside->occupant, &entities[1]);

    // This point lies between the room's wall and the box that starts at x = 400, so it is open
    // space inside the tree but cut off from the light.
    tree_node_t *beyond = LeafAt(tree->headnode, 300, 0, 64);
    EXPECT_FALSE(beyond->opaque);
    testing::internal::CaptureStdout();
    FillOutside(tree->headnode);
    output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(beyond->opaque) << "a leaf no flood reached is filled";
    EXPECT_FALSE(inside->opaque);
    EXPECT_GT(c_outside, 0);
    EXPECT_GT(c_inside, 0);
    EXPECT_GT(c_solid, 0);
    EXPECT_NE(output.find("leafs filled"), std::string::npos);
}

TEST_F(PortalsTest, OpenRoomLeaksAndReportsTheFirstEntityOnce)
{
    // Both lights can reach the outside through the opening, which is what makes the single report
    // below worth counting.
    Build(WorldEntity(RoomBrushes(true)) + LightEntity(0, 0, 64) + LightEntity(32, 0, 64));
    EXPECT_FALSE(Flood());
    EXPECT_GT(tree->outside_node.occupied, 0);
    EXPECT_EQ(Count(output, "Entity leaked"), 1);
    EXPECT_NE(output.find("Entity 1, Brush 0: Entity leaked"), std::string::npos);
    EXPECT_NE(output.find("entity reached from outside -- no filling"), std::string::npos);
}

TEST_F(PortalsTest, EntityInsideAWallLeaksButTheOthersSealTheMap)
{
    // The room's west wall covers x = -136, so the first light starts in solid. The second stands
    // in the open and is enough for the flood to count as sealed.
    Build(WorldEntity(RoomBrushes(false)) + LightEntity(-136, 0, 64) + LightEntity(0, 0, 64));
    EXPECT_TRUE(Flood());
    EXPECT_EQ(Count(output, "Entity leaked"), 1);
    EXPECT_NE(output.find("Entity 1, Brush 0: Entity leaked"), std::string::npos);
}

TEST_F(PortalsTest, WithoutEntitiesInTheOpenNothingIsFilled)
{
    struct
    {
        const char *name;
        std::string entities;
    } cases[] = {
        {"world only", ""},
        {"origin at (0, 0, 0) is skipped", LightEntity(0, 0, 0)},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per row, so the loop clears the previous row's tree,
        // brushes and reader state itself.
        if (tree)
            FreeBSPTree(tree);
        ReleaseEntityBrushes();
        ResetReaderState();
        LoadCompileFixtureShaders();
        // the room lies around the origin so that (0, 0, 0) is open space
        Build(WorldEntity(RoomBrushes(false)) + c.entities);
        EXPECT_FALSE(Flood());
        EXPECT_NE(output.find("no entities in open -- no filling"), std::string::npos);
        EXPECT_EQ(tree->outside_node.occupied, 0);
    }
}

TEST_F(PortalsTest, SkyboxEntitySetsTheFlagAndTheTransform)
{
    Build(WorldEntity(RoomBrushes(false)) +
          "{\n\"classname\" \"_skybox\"\n\"origin\" \"16 0 32\"\n\"_scale\" \"2\"\n}\n");
    EXPECT_TRUE(Flood());
    EXPECT_TRUE(FloodFoundSkybox());
    EXPECT_TRUE(LeafAt(tree->headnode, 16, 0, 33)->skybox);
    // (origin + (1, 0, 0)) lands 2 units from the world origin
    vec3_t p = {17, 0, 32};
    // The point is changed in place: the sky origin is subtracted and the scale applied, so x
    // becomes (17 - 16) * 2 = 2 while y and z become 0.
    Matrix4TransformPoint(skyboxTransform, p);
    EXPECT_NEAR(p[0], 2, 1e-4);
    EXPECT_NEAR(p[1], 0, 1e-4);
    EXPECT_NEAR(p[2], 0, 1e-4);
}

TEST_F(PortalsTest, HintPortalsCarryTheFlagAndAntiportalsCannotBePassed)
{
    Build(WorldEntity(RoomBrushes(false) + BoxBrush(-8, -128, 0, 8, 128, 128, "kr/hint")) +
          LightEntity(-64, 0, 64));
    tree_node_t *leaf = LeafAt(tree->headnode, -64, 0, 64);
    bool sawHint = false;
    // The leaf may be on either side of a portal, so the side is worked out again at each step to
    // pick the matching next link.
    for (tree_portal_t *p = leaf->portals; p; p = p->next[p->nodes[1] == leaf])
        sawHint = sawHint || (p->compileFlags & C_HINT);
    EXPECT_TRUE(sawHint) << "the hint face's split made a portal of this leaf";

    // a portal inside the room (made by the block grid or a wall plane) between open leaves
    tree_portal_t *open = nullptr;
    for (tree_portal_t *p = leaf->portals; p && !open; p = p->next[p->nodes[1] == leaf])
        if (Portal_EntityFlood(p))
            open = p;
    if (open)
    {
        // The portal was passable a moment ago and nothing but the flag changes, so the refusal
        // must come from the flag. It is taken off again before the tree is freed.
        open->compileFlags |= C_ANTIPORTAL;
        EXPECT_FALSE(Portal_EntityFlood(open));
        open->compileFlags &= ~C_ANTIPORTAL;
    }
}

TEST(PortalLinks, PassableOnlyBetweenOpenLeavesWithAMakingNode)
{
    tree_node_t a{}, b{}, maker{};
    a.planenum = b.planenum = -1;
    tree_portal_t p{};
    AddPortalToNode(&p, &a, &b);
    EXPECT_FALSE(Portal_EntityFlood(&p)) << "outside portals have no making node";
    p.onnode = &maker;
    EXPECT_TRUE(Portal_EntityFlood(&p));
    b.opaque = true;
    EXPECT_FALSE(Portal_EntityFlood(&p));
    b.opaque = false;
    // A portal is unlinked from one node at a time. After both calls the two lists are empty and
    // the portal's own node slot is cleared, so it could be linked again.
    RemovePortalFromNode(&p, &a);
    RemovePortalFromNode(&p, &b);
    EXPECT_EQ(a.portals, nullptr);
    EXPECT_EQ(b.portals, nullptr);
    EXPECT_EQ(p.nodes[0], nullptr);
}

TEST(PortalLinksDeathTest, BrokenLinksAreFatal)
{
    tree_node_t a{}, b{}, c{}, maker{};
    a.planenum = b.planenum = c.planenum = -1;
    tree_portal_t p{}, q{};
    AddPortalToNode(&p, &a, &b);
    EXPECT_FATAL(AddPortalToNode(&p, &a, &b), "AddPortalToNode: allready included");
    // Leaf a has a list that holds p but not q, while c has an empty list. Both routes must end in
    // the same fatal error.
    EXPECT_FATAL(RemovePortalFromNode(&q, &a), "RemovePortalFromNode: portal not in leaf");
    EXPECT_FATAL(RemovePortalFromNode(&q, &c), "RemovePortalFromNode: portal not in leaf");
    // The previous test shows that a portal without a making node is simply refused, so one is set
    // here to leave the interior node as the fault under test.
    p.onnode = &maker;
    a.planenum = 0;
    EXPECT_FATAL(Portal_EntityFlood(&p), "Portal_EntityFlood: not a leaf");
    bsp_tree_t backwards{};
    Vec3Set(backwards.mins, 0, 0, 0);
    // On x the maximum of -100 lies below the minimum of 0; the other two axes are in order.
    Vec3Set(backwards.maxs, -100, 10, 10);
    EXPECT_FATAL(BuildHeadnodePortals(&backwards), "Backwards tree volume");
}

} // namespace
