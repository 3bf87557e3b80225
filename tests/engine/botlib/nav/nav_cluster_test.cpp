// Clusters and portals computed on builder worlds whose reachabilities are computed first.
#include <string>

#include "engine/botlib/nav/nav_data.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

class BotClusterTest : public BotNavTest
{
  protected:
    void Compute(const nav_builder_t &b)
    {
        ComputeWorld(b, "clusters");
    }
    static const aas_area_traits_t *Traits(int area)
    {
        return &aasworld.areasettings[area];
    }
};

// A room, a doorway and a room in a row along x, all with the doorway's cross-section.
nav_builder_t Doorway()
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 400));
    b.areas.push_back(NavBox(128, 0, 24, 144, 128, 400));
    b.areas.push_back(NavBox(144, 0, 24, 272, 128, 400));
    return b;
}

} // namespace

TEST_F(BotClusterTest, ADoorwayBecomesThePortalBetweenTwoRooms)
{
    nav_builder_t b = Doorway();
    b.areas.push_back(NavBox(0, 128, -276, 128, 256, 400)); // a pit beside the first room
    Compute(b);
    ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
    EXPECT_EQ(Traits(4)->numreachableareas, 0); // one-way: too deep to climb out
    EXPECT_EQ(aasworld.numportals, 2);          // the dummy and the doorway
    EXPECT_EQ(aasworld.numclusters, 3);
    ASSERT_EQ(aasworld.portals[1].areanum, 2);
    EXPECT_EQ(Traits(2)->cluster, -1);
    EXPECT_EQ(Traits(2)->contents & (AREACONTENTS_CLUSTERPORTAL | AREACONTENTS_ROUTEPORTAL),
              AREACONTENTS_CLUSTERPORTAL | AREACONTENTS_ROUTEPORTAL);
    EXPECT_EQ(aasworld.portals[1].frontcluster, 1);
    EXPECT_EQ(aasworld.portals[1].backcluster, 2);
    EXPECT_EQ(Traits(1)->cluster, 1);
    EXPECT_EQ(Traits(4)->cluster, 1); // reached from the first room only
    EXPECT_EQ(Traits(3)->cluster, 2);

    // reachability areas first: the room, then the doorway, then the pit without links
    const aas_cluster_rec_t *c = &aasworld.clusters[1];
    EXPECT_EQ(c->numareas, 3);
    EXPECT_EQ(c->numreachabilityareas, 2);
    EXPECT_EQ(c->numportals, 1);
    EXPECT_EQ(Traits(1)->clusterareanum, 0);
    EXPECT_EQ(aasworld.portals[1].clusterareanum[0], 1);
    EXPECT_EQ(Traits(4)->clusterareanum, 2);
    EXPECT_EQ(aasworld.portals[1].clusterareanum[1], 1); // after the second room's one area
    EXPECT_EQ(aasworld.portalindex[c->firstportal], 1);
    EXPECT_TRUE(BotFake_Printed("     2 portals created\n"));
    EXPECT_TRUE(BotFake_Printed("     3 clusters created\n"));
    EXPECT_TRUE(BotFake_Printed("cluster 1 has 2 reachability areas\n"));
    EXPECT_TRUE(BotFake_Printed("     4 total reachability areas\n"));
    EXPECT_TRUE(
        BotFake_Printed("    48 AAS memory/CPU usage (the lower the better)\n")); // (4 + 4 + 4 * 2) * 3

    std::string written = BotFake_GetFile("maps/clusters.aas"); // the computed world is written
    EXPECT_FALSE(written.empty());
}

TEST_F(BotClusterTest, AFileWithClustersIsLeftAloneUnlessForced)
{
    nav_builder_t b = Doorway();
    b.reaches = {{1, 2}, {2, 1}, {2, 3}, {3, 2}};
    NavSingleCluster(&b, 3);
    Compute(b);
    EXPECT_EQ(aasworld.numclusters, 2);
    EXPECT_EQ(Traits(2)->cluster, 1);
    EXPECT_FALSE(BotFake_Printed("portals created"));

    bl->BotLibAssignVariable("forceclustering", "1");
    Compute(b);
    EXPECT_EQ(aasworld.numclusters, 3);
    EXPECT_EQ(Traits(2)->cluster, -1);
}

TEST_F(BotClusterTest, APortalBetweenThreeClustersLosesItsBitAndTheAttemptRepeats)
{
    nav_builder_t b;
    nav_box_area_t hub = NavBox(128, 128, 24, 256, 256, 400);
    hub.contents = AREACONTENTS_CLUSTERPORTAL; // forced
    b.areas.push_back(hub);
    b.areas.push_back(NavBox(0, 128, 24, 128, 256, 400));
    b.areas.push_back(NavBox(256, 128, 24, 384, 256, 400));
    b.areas.push_back(NavBox(128, 256, 24, 256, 384, 400));
    Compute(b);
    ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
    EXPECT_TRUE(BotFake_Printed("     1 forced portal areas\n"));
    EXPECT_TRUE(BotFake_Printed("\r     1")); // the second attempt
    EXPECT_EQ(Traits(1)->contents & AREACONTENTS_CLUSTERPORTAL, 0);
    EXPECT_EQ(aasworld.numportals, 1);
    EXPECT_EQ(aasworld.numclusters, 2);
    for (int area = 1; area <= 4; area++)
        EXPECT_EQ(Traits(area)->cluster, 1) << area;
}

TEST_F(BotClusterTest, AnAreaWithOnlyALinkIntoAClusterJoinsIt)
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 400));
    b.areas.push_back(NavBox(0, 128, 24, 128, 256, 400));  // walked to from the first
    b.areas.push_back(NavBox(128, 0, 324, 256, 128, 400)); // a ledge high above: drop only
    Compute(b);
    ASSERT_EQ(Traits(3)->numreachableareas, 1);
    ASSERT_EQ(aasworld.reachability[Traits(3)->firstreachablearea].areanum, 1);
    EXPECT_EQ(aasworld.numclusters, 2);
    EXPECT_EQ(Traits(3)->cluster, 1);
    EXPECT_EQ(aasworld.clusters[1].numreachabilityareas, 3);
}

TEST_F(BotClusterTest, AnAttemptThatRemovesNoPortalEndsClustering)
{
    bl->BotLibAssignVariable("forceclustering", "0"); // looked up during clustering: made now
    // The flood's own stack (four areas) cannot be had: every attempt fails without
    // removing a portal.
    ComputeWorld(Doorway(), "clusters",
                 [] { botfake.refuseAlloc = [](int size) { return size <= 4 * 8 + 16; }; });
    botfake.refuseAlloc = nullptr;
    EXPECT_FALSE(aasworld.initialized);
    std::string text = BotFake_PrintText();
    size_t failed = text.find("clustering failed\n");
    ASSERT_NE(failed, std::string::npos) << text;
    EXPECT_EQ(text.find("clustering failed\n", failed + 1), std::string::npos); // not tried again
    EXPECT_FALSE(BotFake_Printed("AAS initialized."));
}
