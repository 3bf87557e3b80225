// The area tree and the entity traces on built worlds: tree shape, linking, box queries and
// the pass and owner rules of traces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/print.h"
#include "engine/server/server_local.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/server_world_fixture.h"

namespace
{

using WorldTest = ServerWorldTest;

// The strip of 20 leaves runs along x from 0 to 1280: the root splits x, and a square
// quarter splits y (equal sizes choose y).
TEST_F(WorldTest, TreeSplitsTheLongerAxisAndTiesChooseY)
{
    Load(MapBuilder_Strip(20));
    vec3_t mins, maxs;
    CM_ClipHandleBounds(0, mins, maxs);
    const area_node_t *root = SV_AreaNode(0);
    EXPECT_EQ(root->axis, maxs[0] - mins[0] > maxs[1] - mins[1] ? 0 : 1);
    EXPECT_FLOAT_EQ(root->dist, 0.5f * (mins[root->axis] + maxs[root->axis]));
    int leaves = 0, inner = 0;
    for (int i = 0; i < 31; i++)
        (SV_AreaNode(i)->axis == -1 ? leaves : inner)++;
    EXPECT_EQ(leaves, 16);
    EXPECT_EQ(inner, 15);
    EXPECT_EQ(SV_AreaNode(31)->axis, 0); // never used

    Load(MapBuilder_BoxRoom()); // x and y both 288 wide
    EXPECT_EQ(SV_AreaNode(0)->axis, 1);
}

TEST_F(WorldTest, LinkingPacksThePlayerBoxAndStraddlersStayInTheRoot)
{
    Load(MapBuilder_BoxRoom());
    game_entity_t *player = Box(1, 50, 50, 40);
    EXPECT_EQ(player->s.solid, 0x40180f);
    EXPECT_TRUE(player->r.linked);
    EXPECT_EQ(player->r.linkCount, 1);
    EXPECT_FLOAT_EQ(player->r.absmin[0], 50 - 15 - 1);
    EXPECT_NE(sv.svEntities[1].worldSector, SV_AreaNode(0));

    const area_node_t *root = SV_AreaNode(0);
    float onSplit[3] = {0, 0, 40};
    onSplit[root->axis] = root->dist;
    game_entity_t *straddler = Box(2, onSplit[0], onSplit[1], onSplit[2]);
    EXPECT_EQ(sv.svEntities[2].worldSector, root);
    (void)straddler;

    game_entity_t *ghost = Box(3, 60, 60, 40, 0);
    EXPECT_EQ(ghost->s.solid, 0);

    SV_UnlinkEntity(player);
    EXPECT_FALSE(player->r.linked);
    SV_UnlinkEntity(player); // not linked: nothing happens
    EXPECT_EQ(sv.svEntities[1].worldSector, nullptr);
}

// A sector lists its entities newest first; taking out the first, a middle or the last one,
// or relinking one, leaves the others in that order.
TEST_F(WorldTest, UnlinkingKeepsTheOrderOfTheSectorsOtherEntities)
{
    Load(MapBuilder_BoxRoom());
    for (int n = 1; n <= 6; n++)
        Box(n, 50, 50, 40);
    const float mins[3] = {0, 0, 0}, maxs[3] = {100, 100, 100};
    auto listed = [&]
    {
        int list[16];
        int count = SV_AreaEntities(mins, maxs, list, 16);
        return std::vector<int>(list, list + count);
    };
    ASSERT_EQ(listed(), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    SV_UnlinkEntity(&entities[4]);
    EXPECT_EQ(listed(), (std::vector<int>{6, 5, 3, 2, 1}));
    SV_UnlinkEntity(&entities[6]);
    EXPECT_EQ(listed(), (std::vector<int>{5, 3, 2, 1}));
    SV_UnlinkEntity(&entities[1]);
    EXPECT_EQ(listed(), (std::vector<int>{5, 3, 2}));
    SV_LinkIntoWorld(&entities[3]); // relinked: first again
    EXPECT_EQ(listed(), (std::vector<int>{3, 5, 2}));
    SV_LinkIntoWorld(&entities[4]);
    EXPECT_EQ(listed(), (std::vector<int>{4, 3, 5, 2}));
}

TEST_F(WorldTest, AnEntityOverTwentyClustersListsSixteenAndTheLast)
{
    Load(MapBuilder_Strip(20));
    game_entity_t *e = &entities[5];
    const float mins[3] = {0, -8, -8}, maxs[3] = {1270, 8, 8};
    memcpy(e->r.mins, mins, sizeof(mins));
    memcpy(e->r.maxs, maxs, sizeof(maxs));
    e->r.contents = CONTENTS_BODY;
    e->r.currentOrigin[0] = 4;
    SV_LinkIntoWorld(e);
    // the first 16 in the collision model's leaf order, then the cluster of its last leaf
    int leafs[128], lastLeaf = 0;
    int count = CM_ListLeavesInBox(e->r.absmin, e->r.absmax, leafs, 128, &lastLeaf);
    ASSERT_EQ(count, 20);
    const server_entity_t &ent = sv.svEntities[5];
    EXPECT_EQ(ent.numClusters, 16);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(ent.clusternums[i], CM_LeafCluster(leafs[i]));
    EXPECT_EQ(ent.lastCluster, CM_LeafCluster(lastLeaf));
}

TEST_F(WorldTest, BoxQueriesStopAtTheMaximum)
{
    Load(MapBuilder_BoxRoom());
    for (int i = 1; i <= 4; i++)
        Box(i, -100 + 40 * i, 0, 40);
    const float mins[3] = {-128, -128, 0}, maxs[3] = {128, 128, 128};
    int list[8];
    EXPECT_EQ(SV_AreaEntities(mins, maxs, list, 8), 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(SV_AreaEntities(mins, maxs, list, 3), 3);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("SV_AreaEntities: MAXCOUNT\n"), std::string::npos);
    const float far[3] = {-120, -120, 100}, farMax[3] = {-110, -110, 110};
    EXPECT_EQ(SV_AreaEntities(far, farMax, list, 8), 0);
}

// A trace along x through entity 2 at x 40; who blocks depends on the pass entity and owners.
TEST_F(WorldTest, TracesFollowThePassAndOwnerRules)
{
    struct
    {
        int pass;       // pass entity
        int passOwner;  // owner of the pass entity
        int blockOwner; // owner of the blocker
        int contents;   // of the blocker
        int hit;        // expected entity number
    } cases[] = {
        {ENTITYNUM_NONE, ENTITYNUM_NONE, ENTITYNUM_NONE, CONTENTS_BODY, 2},
        {1, ENTITYNUM_NONE, ENTITYNUM_NONE, CONTENTS_BODY, 2},
        {1, ENTITYNUM_NONE, 1, CONTENTS_BODY, ENTITYNUM_WORLD},              // the pass entity's own
        {1, 7, 7, CONTENTS_BODY, ENTITYNUM_WORLD},                           // same owner
        {1, ENTITYNUM_NONE, ENTITYNUM_NONE, 0x20, ENTITYNUM_WORLD},          // contents outside the mask
        {2, ENTITYNUM_NONE, ENTITYNUM_NONE, CONTENTS_BODY, ENTITYNUM_WORLD}, // the pass itself
    };
    for (const auto &c : cases)
    {
        Load(MapBuilder_BoxRoom());
        Box(1, -90, 100, 40)->r.ownerNum = c.passOwner; // beside the path
        Box(2, 40, 0, 40, c.contents)->r.ownerNum = c.blockOwner;
        const float start[3] = {-90, 0, 40}, end[3] = {200, 0, 40};
        const float mins[3] = {-4, -4, -4}, maxs[3] = {4, 4, 4};
        trace_result_t tr;
        SV_TraceWorldAndEntities(&tr, start, mins, maxs, end, c.pass, 1 | CONTENTS_BODY, false);
        EXPECT_EQ(tr.entityNum, c.hit) << c.pass << " " << c.passOwner << " " << c.blockOwner;
        EXPECT_LT(tr.fraction, 1.0f);
    }
    const float start[3] = {-50, 0, 40}, end[3] = {-40, 0, 40};
    trace_result_t open;
    SV_TraceWorldAndEntities(&open, start, nullptr, nullptr, end, ENTITYNUM_NONE, 1, false);
    EXPECT_EQ(open.entityNum, ENTITYNUM_NONE);
    EXPECT_EQ(open.fraction, 1.0f);
}

TEST_F(WorldTest, ContentsAndOneEntityTraces)
{
    Load(MapBuilder_BoxRoom());
    Box(2, 40, 0, 40);
    const float inside[3] = {40, 0, 40}, beside[3] = {-40, 0, 40};
    EXPECT_EQ(SV_ContentsAtPoint(inside, ENTITYNUM_NONE), CONTENTS_BODY);
    EXPECT_EQ(SV_ContentsAtPoint(inside, 2), 0);
    EXPECT_EQ(SV_ContentsAtPoint(beside, ENTITYNUM_NONE), 0);

    trace_result_t tr;
    const float start[3] = {-90, 0, 40}, end[3] = {200, 0, 40};
    SV_TraceOneEntity(&tr, start, nullptr, nullptr, end, 2, CONTENTS_BODY, false);
    EXPECT_EQ(tr.entityNum, 2);
    EXPECT_NEAR(tr.fraction, (40 - 15 - -90) / 290.0f, 0.01f);
    SV_TraceOneEntity(&tr, start, nullptr, nullptr, end, 2, 1, false);
    EXPECT_EQ(tr.fraction, 1.0f);
}

TEST_F(WorldTest, BaselinesSkipEntityZero)
{
    Load(MapBuilder_BoxRoom());
    Box(0, -60, 0, 40);
    Box(3, 60, 0, 40);
    entities[3].s.number = 99; // the capture puts the index back
    SV_CaptureBaselines();
    EXPECT_EQ(sv.svEntities[0].baseline.solid, 0);
    EXPECT_EQ(sv.svEntities[3].baseline.solid, 0x40180f);
    EXPECT_EQ(sv.svEntities[3].baseline.number, 3);
}

} // namespace
