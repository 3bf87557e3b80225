// Navigation data optimisation before writing: only ladder faces survive, renumbered.
#include <cstdlib>

#include "engine/botlib/nav/nav_data.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

// Two rooms sharing one wall face, with their links and one cluster given.
nav_builder_t TwoRooms()
{
    // The boxes touch at x 128, and the wall there becomes a single face with an area on both
    // sides, which SharedFace looks for.
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 200));
    b.areas.push_back(NavBox(128, 0, 24, 256, 128, 200));
    NavSingleCluster(&b, 2);
    b.checksum = NAV_TEST_CHECKSUM;
    return b;
}

int SharedFace()
{
    // Face 0 is the dummy record, so the search starts at 1 and 0 can mean that nothing was found.
    for (int f = 1; f < aasworld.numfaces; f++)
        if (aasworld.faces[f].backarea)
            return f;
    return 0;
}

} // namespace

TEST_F(BotNavTest, WithoutLaddersOnlyTheDummyRecordsRemain)
{
    bl->BotLibAssignVariable("aasoptimize", "1");
    nav_builder_t b = TwoRooms();
    // The last two values become facenum and edgenum, and these links land in records 1 and 2
    // because record 0 is a dummy.
    b.reaches = {{1, 2, TRAVEL_WALK, 0, 5}, {2, 1, TRAVEL_WALK, 0, -5}};
    bl->BotLibAssignVariable("forcewrite", "1");
    ASSERT_EQ(Load(NavBuild(b)), 0);
    bl->BotStartFrame(0.1f);
    ASSERT_TRUE(BotFake_Printed("AAS data optimized.\n"));
    EXPECT_EQ(aasworld.numfaces, 1);
    EXPECT_EQ(aasworld.numedges, 1);
    // Faces and edges keep a dummy record 0, but vertexes have none, so their count drops to 0.
    EXPECT_EQ(aasworld.numvertexes, 0);
    EXPECT_EQ(aasworld.faceindexsize, 0);
    EXPECT_EQ(aasworld.numareas, 3);
    EXPECT_EQ(aasworld.areas[2].areanum, 2);
    EXPECT_EQ(aasworld.areas[2].numfaces, 0);
    // Edge 5 is gone, so the link's reference must become 0 and not point past the shrunken table.
    EXPECT_EQ(aasworld.reachability[1].edgenum, 0);
    vec3_t inSecond = {200, 64, 64};
    EXPECT_EQ(bl->aas.AAS_PointAreaNum(inSecond), 2); // the tree and planes stay

    ASSERT_EQ(bl->BotLoadMap("corridor"), 0); // the written file loads
    EXPECT_EQ(aasworld.numfaces, 1);
}

TEST_F(BotNavTest, LadderFacesAreRenumberedAndPackedFieldsKept)
{
    bl->BotLibAssignVariable("aasoptimize", "1");
    bl->BotLibAssignVariable("forcewrite", "1");
    nav_builder_t b = TwoRooms();
    b.reaches = {{1, 2, TRAVEL_LADDER, 0, 0}, {2, 1, TRAVEL_ELEVATOR, 0x12345, -77}};
    ASSERT_EQ(Load(NavBuild(b)), 0);
    int ladder = SharedFace();
    // The face must not already be number 1, or the renumbering checked below could pass without
    // any change.
    ASSERT_GT(ladder, 1);
    // The flag is set in the loaded world, after Load and before the frame that optimises it.
    aasworld.faces[ladder].faceflags |= FACE_LADDER;
    int firstEdge = aasworld.edgeindex[aasworld.faces[ladder].firstedge];
    const aas_edge_rec_t oldEdge = aasworld.edges[std::abs(firstEdge)];
    vec3_t oldStart;
    // The coordinates are copied because the optimiser renumbers vertexes, so the old index is no
    // use afterwards.
    Vec3Copy(aasworld.vertexes[oldEdge.v[0]].v, oldStart);
    // A negative number checks that the sign survives the renumbering.
    aasworld.reachability[1].facenum = -ladder;
    aasworld.reachability[1].edgenum = firstEdge;

    bl->BotStartFrame(0.1f);
    ASSERT_TRUE(BotFake_Printed("AAS data optimized.\n"));
    EXPECT_EQ(aasworld.numfaces, 2);
    // The kept wall is a rectangle: 4 edges plus the dummy make 5, and its 4 corners are the only
    // vertexes left.
    EXPECT_EQ(aasworld.numedges, 5);
    EXPECT_EQ(aasworld.numvertexes, 4);
    EXPECT_EQ(aasworld.areas[1].numfaces, 1); // both rooms list the one face
    EXPECT_EQ(aasworld.areas[2].numfaces, 1);
    EXPECT_EQ(std::abs(aasworld.faceindex[aasworld.areas[1].firstface]), 1);
    const aas_reach_t *r = &aasworld.reachability[1];
    EXPECT_EQ(r->facenum, -1);
    // The ladder face's first edge is the first one kept, so it becomes edge 1 and keeps its sign.
    EXPECT_EQ(r->edgenum, firstEdge < 0 ? -1 : 1);
    const aas_edge_rec_t &edge = aasworld.edges[1];
    EXPECT_TRUE(Vec3Compare(aasworld.vertexes[edge.v[0]].v, oldStart));
    EXPECT_TRUE(aasworld.faces[1].faceflags & FACE_LADDER);
    EXPECT_EQ(aasworld.reachability[2].facenum, 0x12345); // elevator fields are packed data
    EXPECT_EQ(aasworld.reachability[2].edgenum, -77);
}
