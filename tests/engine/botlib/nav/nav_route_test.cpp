// Routing on builder worlds with given reachabilities: times and first reachabilities worked
// out by hand, clusters and portals, disabled areas, eviction, forecasts and random graphs
// checked against a plain shortest-path search.
#include <cstring>
#include <queue>
#include <random>
#include <vector>

#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_route_local.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

constexpr int WALK_FLAGS = 0x2 | TFL_AIR;
constexpr int ALL_FLAGS = 0x2 | 0x10 | TFL_AIR | TFL_WATER;

class BotRouteTest : public BotNavTest
{
  protected:
    void Compute(const nav_builder_t &b, const char *map = "route")
    {
        ComputeWorld(b, map);
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
    }
    static int Time(int from, const float *origin, int goal, int flags = ALL_FLAGS)
    {
        return AAS_GoalAreaTravelTime(from, (float *)origin, goal, flags);
    }
    static int ReachTarget(int from, int goal, int flags = ALL_FLAGS)
    {
        int reach = AAS_NextReachToGoal(from, nullptr, goal, flags);
        return reach ? aasworld.reachability[reach].areanum : 0;
    }
};

} // namespace

TEST_F(BotRouteTest, TimesAndFirstStepsAlongAChain)
{
    nav_builder_t b = NavChain(4);
    b.areas.push_back(NavBox(512, 0, 0, 640, 128, 64)); // area 5: entered, never left
    b.reaches.push_back(NavLink(4, 5, 512, 64, 1));
    NavSingleCluster(&b, 4);
    Compute(b);
    const float centre1[3] = {64, 64, 0};
    struct
    {
        int from;
        const float *origin;
        int goal, time, next;
    } cases[] = {
        {3, nullptr, 4, 2, 4},   // the goal's own entry is 1, plus the link's 1
        {2, nullptr, 4, 45, 3},  // 2 + crossing area 3 (42) + 1
        {1, nullptr, 4, 88, 2},  // 45 + 42 + 1
        {1, centre1, 4, 109, 2}, // plus 64 × 0.33 from the centre to the first link
        {4, nullptr, 1, 88, 3},  // the way back
        {2, nullptr, 2, 1, 0},   // already there
        {1, nullptr, 5, 0, 0},   // the goal has no reachabilities: no cluster area entry for it
        {0, nullptr, 4, 0, 0},   // out of range
        {1, nullptr, 9, 0, 0},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(Time(c.from, c.origin, c.goal), c.time) << c.from << " -> " << c.goal;
        EXPECT_EQ(ReachTarget(c.from, c.goal), c.next) << c.from << " -> " << c.goal;
    }
    int time = -1, reach = -1;
    EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(2, nullptr, 2, ALL_FLAGS, &time, &reach), 1);
    EXPECT_EQ(reach, 0);
    EXPECT_EQ(Time(1, nullptr, 4, 0x10 | TFL_AIR), 0); // walking not allowed
    EXPECT_EQ(bl->aas.AAS_GoalAreaTravelTime(1, nullptr, 4, ALL_FLAGS), 88);
}

TEST_F(BotRouteTest, CachesAreReusedPerGoalAndFlags)
{
    Compute(NavChain(4));
    int fills = AAS_AreaCacheFills();
    Time(1, nullptr, 4);
    Time(2, nullptr, 4);
    EXPECT_EQ(AAS_AreaCacheFills(), fills + 1);
    Time(2, nullptr, 4, WALK_FLAGS);
    EXPECT_EQ(AAS_AreaCacheFills(), fills + 2);
    EXPECT_EQ(AAS_RouteCacheBytes(), 2 * (64 + 3 * 4));
}

TEST_F(BotRouteTest, TimesSaturateInsteadOfWrapping)
{
    Compute(NavChain(3, 40000));
    EXPECT_EQ(Time(2, nullptr, 3), 40001);
    EXPECT_EQ(Time(1, nullptr, 3), 65535); // 80043 would wrap to 14507
}

TEST_F(BotRouteTest, DisablingAnAreaDropsCachesAndReroutes)
{
    nav_builder_t b = NavChain(3);
    b.reaches.push_back(NavLink(1, 3, 128, 64, 500, TRAVEL_JUMP)); // the long way round
    NavSingleCluster(&b, 3);
    Compute(b);
    EXPECT_EQ(Time(1, nullptr, 3), 45);
    EXPECT_EQ(ReachTarget(1, 3), 2);
    int fills = AAS_AreaCacheFills();

    EXPECT_EQ(bl->aas.AAS_EnableRoutingArea(2, -1), 1); // only reads
    EXPECT_EQ(AAS_RouteCacheBytes(), 64 + 9);
    EXPECT_EQ(bl->aas.AAS_EnableRoutingArea(2, 0), 1);
    EXPECT_TRUE(aasworld.areasettings[2].areaflags & AREA_DISABLED);
    EXPECT_EQ(AAS_RouteCacheBytes(), 0);
    EXPECT_EQ(Time(1, nullptr, 3), 501);
    EXPECT_EQ(ReachTarget(1, 3), 3);
    EXPECT_EQ(AAS_AreaCacheFills(), fills + 1);
    EXPECT_EQ(Time(1, nullptr, 3, WALK_FLAGS), 0); // the jump is not allowed either

    EXPECT_EQ(bl->aas.AAS_EnableRoutingArea(2, 0), 0); // no change: the caches stay
    EXPECT_NE(AAS_RouteCacheBytes(), 0);
    EXPECT_EQ(bl->aas.AAS_EnableRoutingArea(2, 1), 0);
    EXPECT_EQ(Time(1, nullptr, 3), 45);
    EXPECT_EQ(bl->aas.AAS_EnableRoutingArea(99, 1), 0);
}

TEST_F(BotRouteTest, ARouteBetweenClustersAddsThePortalsWorstCrossing)
{
    Compute(NavTwoClusters());
    // the portal area's worst crossing: from (256,120) to (128,8), 170 × 0.33 = 56
    struct
    {
        int from, goal, time, next;
    } cases[] = {
        {1, 3, 2 + 56 + 3, 2}, // into the portal, its worst crossing, the portal's time to the goal
        {2, 3, 2, 3},          // from the portal: the goal's cluster
        {2, 1, 2, 1},          {1, 2, 2, 2}, // to the portal: the start's cluster
        {3, 1, 2 + 56 + 3, 2},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(Time(c.from, nullptr, c.goal), c.time) << c.from << " -> " << c.goal;
        EXPECT_EQ(ReachTarget(c.from, c.goal), c.next) << c.from << " -> " << c.goal;
    }
    EXPECT_GT(AAS_PortalCacheFills(), 0);
    EXPECT_EQ(AAS_AreaIndexInCluster(2, 2), 1);
}

TEST_F(BotRouteTest, EvictionUnderLowMemoryKeepsCachesTowardPortals)
{
    Compute(NavTwoClusters());
    Time(1, nullptr, 3); // a portal cache toward 3, area caches toward 3 and toward the portal
    EXPECT_EQ(AAS_RouteCacheBytes(), 3 * (64 + 6)); // the portal cache: the dummy and portal 1
    botfake.freeBytes = 1000;                       // below the threshold however much is evicted
    EXPECT_EQ(Time(3, nullptr, 1), 61);
    botfake.freeBytes = 1 << 24;
    EXPECT_EQ(AAS_PortalCacheList(3), nullptr);
    EXPECT_EQ(AAS_ClusterAreaCacheList(2, 0), nullptr);
    EXPECT_NE(AAS_ClusterAreaCacheList(1, 1), nullptr); // toward the portal from cluster 1: kept
    EXPECT_EQ(AAS_RouteCacheBytes(), 4 * (64 + 6));
    int fills = AAS_AreaCacheFills();
    EXPECT_EQ(Time(1, nullptr, 3), 61);
    EXPECT_EQ(AAS_AreaCacheFills(), fills + 1); // toward area 3 again; toward the portal reused
}

TEST_F(BotRouteTest, ForecastsStopAtTheirLimitsAndOnContents)
{
    nav_builder_t b = NavChain(4);
    b.areas[2].contents = AREACONTENTS_WATER;
    b.areas[2].areaflags = AREA_LIQUID;
    Compute(b);
    float origin[3] = {64, 64, 0};
    aas_route_forecast_t f;
    memset(&f, 0x55, sizeof f);
    EXPECT_EQ(bl->aas.AAS_ForecastRoute(&f, 1, origin, 3, ALL_FLAGS, 1, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(f.endarea, 2);
    EXPECT_EQ(f.time, 21 + 1);
    EXPECT_EQ(f.numareas, 0x55555555); // not the forecast's to write

    EXPECT_EQ(bl->aas.AAS_ForecastRoute(&f, 1, origin, 3, ALL_FLAGS, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(f.endarea, 3);
    EXPECT_EQ(f.time, 22 + 43);

    EXPECT_EQ(bl->aas.AAS_ForecastRoute(&f, 1, origin, 4, ALL_FLAGS, 0, 0, FORECAST_CONTENTS,
                                        AREACONTENTS_WATER, 0, 0),
              1);
    EXPECT_EQ(f.stopevent, FORECAST_CONTENTS);
    EXPECT_EQ(f.endarea, 3);
    EXPECT_EQ(f.endcontents, AREACONTENTS_WATER);
    EXPECT_EQ(f.endpos[0], 256); // where the link into the water ends
    EXPECT_EQ(f.time, 22 + 43);

    EXPECT_EQ(
        bl->aas.AAS_ForecastRoute(&f, 1, origin, 4, ALL_FLAGS, 0, 0, FORECAST_TRAVEL_FLAG, 0, 0, TFL_WATER),
        1); // stop travel flags 0: nothing meets them, the goal is reached
    EXPECT_EQ(f.stopevent, 0);
    EXPECT_EQ(f.endarea, 4);
    EXPECT_EQ(f.time, 22 + 43 + 129); // area 3 is liquid: 128 × 1 from edge to edge, + 1
    EXPECT_EQ(
        bl->aas.AAS_ForecastRoute(&f, 1, origin, 4, ALL_FLAGS, 0, 0, FORECAST_TRAVEL_FLAG, 0, TFL_WATER, 0),
        1);
    EXPECT_EQ(f.stopevent, FORECAST_TRAVEL_FLAG);
    EXPECT_EQ(f.endarea, 3);
    EXPECT_EQ(f.endtravelflags, TFL_WATER);

    EXPECT_EQ(bl->aas.AAS_ForecastRoute(&f, 1, origin, 4, ALL_FLAGS, 0, 0, FORECAST_AREA, 0, 0, 2), 1);
    EXPECT_EQ(f.stopevent, FORECAST_AREA);
    EXPECT_EQ(f.endarea, 2);
    EXPECT_EQ(f.endpos[0], 128); // the start of the link into it

    EXPECT_EQ(bl->aas.AAS_ForecastRoute(&f, 1, origin, 4, ALL_FLAGS, 0, 30, 0, 0, 0, 0), 0); // past 30
    EXPECT_EQ(f.endarea, 3);

    EXPECT_EQ(bl->aas.AAS_ForecastRoute(&f, 1, origin, 4, WALK_FLAGS, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(f.stopevent, FORECAST_NO_ROUTE); // water not allowed
}

// With every link leaving and arriving at one point, each crossing costs 1 (none next to the
// goal), so the cached times are shortest paths over the links' own times.
TEST_F(BotRouteTest, CachedTimesEqualAPlainShortestPathSearch)
{
    std::mt19937 random(25);
    for (int world = 0; world < 4; world++)
    {
        const int n = 24;
        nav_builder_t b;
        for (int i = 0; i < n; i++)
            b.areas.push_back(NavBox(128.0f * (float)i, 0, 0, 128.0f * (float)(i + 1), 128, 64));
        std::vector<std::vector<std::pair<int, int>>> into(n + 1); // to -> (from, time)
        for (int k = 0; k < 3 * n; k++)
        {
            int from = 1 + (int)(random() % n), to = 1 + (int)(random() % n);
            int time = 1 + (int)(random() % 300);
            if (from == to)
                continue;
            b.reaches.push_back(NavLink(from, to, 0, 0, time));
            into[to].push_back({from, time});
        }
        NavSingleCluster(&b, n);
        Compute(b, world % 2 ? "random1" : "random0");
        for (int goal = 1; goal <= n; goal++)
        {
            std::vector<int> dist(n + 1, 0);
            using item = std::pair<int, int>;
            std::priority_queue<item, std::vector<item>, std::greater<item>> open;
            dist[goal] = 1;
            open.push({1, goal});
            while (!open.empty())
            {
                auto [d, area] = open.top();
                open.pop();
                if (d != dist[area])
                    continue;
                for (auto [from, time] : into[area])
                {
                    int t = d + time + (area == goal ? 0 : 1);
                    if (!dist[from] || t < dist[from])
                    {
                        dist[from] = t;
                        open.push({t, from});
                    }
                }
            }
            for (int from = 1; from <= n; from++)
            {
                ASSERT_EQ(Time(from, nullptr, goal), dist[from]) << world << ": " << from << " -> " << goal;
                if (from == goal || !dist[from])
                    continue;
                int reach = AAS_NextReachToGoal(from, nullptr, goal, ALL_FLAGS);
                const aas_reach_t *r = &aasworld.reachability[reach];
                ASSERT_EQ(dist[r->areanum] + r->traveltime + (r->areanum == goal ? 0 : 1), dist[from]);
            }
        }
    }
}

TEST_F(BotRouteTest, OnlyAnAreasFirst128LinksTakePartInRouting)
{
    nav_builder_t b = NavChain(2);
    b.reaches.clear();
    for (int i = 0; i < 129; i++)
        b.reaches.push_back(NavLink(1, 2, 128, 64, 500));
    b.reaches.push_back(NavLink(1, 2, 128, 64, 1)); // the 130th: past the limit
    b.reaches.push_back(NavLink(2, 1, 128, 64, 1));
    Compute(b);
    EXPECT_TRUE(BotFake_Printed("area 1 has more than 128 reachabilities\n"));
    EXPECT_EQ(Time(1, nullptr, 2), 501);
    EXPECT_EQ(Time(2, nullptr, 1), 2);
}
