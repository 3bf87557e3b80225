// Intermediate goals on a world of two corridors between a start and a goal.
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_route.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

constexpr int FLAGS = 0x2 | TFL_AIR;

// Start 1 and goal 4 with a direct corridor 2, 3 (links of 50) and a side corridor 5, 6 (80,
// 10, 80). All links meet at one point, so each crossing costs 1 (none next to the goal):
// direct 153; 2 and 3 lie within 51/102 and 102/51 of start/goal, 5 and 6 within 81/92 and
// 92/81, all inside 1.1 × 153 from the start and 0.8 × 153 to the goal.
nav_builder_t TwoCorridors(int sideContents = 0)
{
    nav_builder_t b;
    for (int i = 0; i < 4; i++)
        b.areas.push_back(NavBox(128.0f * (float)i, 0, 0, 128.0f * (float)(i + 1), 128, 64));
    b.areas.push_back(NavBox(128, -256, 0, 256, -128, 64));
    b.areas.push_back(NavBox(256, -256, 0, 384, -128, 64));
    b.areas[4].contents = sideContents;
    b.reaches = {NavLink(1, 2, 0, 0, 50), NavLink(2, 3, 0, 0, 50), NavLink(3, 4, 0, 0, 50),
                 NavLink(1, 5, 0, 0, 80), NavLink(5, 6, 0, 0, 10), NavLink(6, 4, 0, 0, 80)};
    NavSingleCluster(&b, 6);
    return b;
}

class BotMidrangeTest : public BotNavTest
{
  protected:
    int Find(int type, int maxGoals, int flags = FLAGS)
    {
        float start[3] = {0, 0, 0}; // links leave from here: no crossing to add
        return bl->aas.AAS_FindMidrangeGoals(start, 1, nullptr, 4, flags, goals, maxGoals, type);
    }
    aas_midrange_goal_t goals[8] = {};
};

} // namespace

TEST_F(BotMidrangeTest, OneGoalForEachGroupOfNeighbouringAreas)
{
    ComputeWorld(TwoCorridors(), "midrange");
    ASSERT_EQ(AAS_GoalAreaTravelTime(1, nullptr, 4, FLAGS), 153);
    ASSERT_EQ(Find(MIDRANGE_ALL, 8), 2);
    // each pair is one group; its two centres are equally near the mean: the first is kept
    EXPECT_EQ(goals[0].areanum, 2);
    EXPECT_EQ(goals[0].origin[0], 192);
    EXPECT_EQ(goals[0].starttime, 51 + 1); // the crossing from the start point counts
    EXPECT_EQ(goals[0].goaltime, 102);
    EXPECT_EQ(goals[0].extratime, 52 + 102 - 154);
    EXPECT_EQ(goals[1].areanum, 5);
    EXPECT_EQ(goals[1].goaltime, 92);

    EXPECT_EQ(Find(MIDRANGE_ALL, 1), 1);
    EXPECT_EQ(goals[0].areanum, 2);
    goals[1].areanum = -7;
    EXPECT_EQ(Find(MIDRANGE_ALL, 0), 0);
    EXPECT_EQ(goals[1].areanum, -7);
    EXPECT_EQ(Find(MIDRANGE_ALL, 8, TFL_AIR), 0); // no direct route: nothing qualifies
    EXPECT_EQ(bl->aas.AAS_FindMidrangeGoals(nullptr, 0, nullptr, 4, FLAGS, goals, 8, MIDRANGE_ALL), 0);
}

TEST_F(BotMidrangeTest, ThePortalSelectionKeepsOnlyPortalAreas)
{
    ComputeWorld(TwoCorridors(AREACONTENTS_CLUSTERPORTAL), "midrange");
    ASSERT_EQ(Find(MIDRANGE_CLUSTER_PORTALS, 8), 1);
    EXPECT_EQ(goals[0].areanum, 5);
    EXPECT_EQ(Find(MIDRANGE_VIEW_PORTALS, 8), 0);
}
