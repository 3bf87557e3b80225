// Reachability computation on builder worlds: the schedule over frames, storage, queries,
// the geometry helpers and the walking and swimming kinds.
#include <cmath>
#include <string>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_move_settings.h"
#include "engine/botlib/nav/nav_reach.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

// Builds small worlds out of boxes, has their reachabilities computed and compares the resulting
// links with kinds, times and end points worked out by hand. A test fills a builder, hands it to
// Compute and then reads the global aasworld, where Link finds an area's links in its slice of the
// shared reachability array. Link returns pointers into that array, so the tests look links up
// again after each Compute. Ladder faces are flagged in the loaded aasworld itself, which is why
// MarkLadderFace runs from the prepare hook and not on the builder.
class BotReachTest : public BotNavTest
{
  protected:
    // Computes the world's reachabilities; the number of frames it took.
    int Compute(const nav_builder_t &b, const std::function<void()> &prepare = {})
    {
        int frames = ComputeWorld(b, "reach", prepare);
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value; after a failure here the test goes on.
        EXPECT_TRUE(aasworld.initialized);
        return frames;
    }
    // Flags the face of the area that lies in the plane coordinate[axis] = dist as a ladder.
    static void MarkLadderFace(int area, int axis, float dist)
    {
        const aas_area_rec_t *a = &aasworld.areas[area];
        for (int i = 0; i < a->numfaces; i++)
        {
            // Face indices are signed, negative when the area sees the face from its back, so the
            // sign is dropped to get the face's number.
            aas_face_rec_t *face = &aasworld.faces[std::abs(aasworld.faceindex[a->firstface + i])];
            const aas_split_plane_t *plane = &aasworld.planes[face->planenum];
            // A plane may be stored facing either way: z = 100 is normal 1 with dist 100, or
            // normal -1 with dist -100. Comparing without signs accepts both, but would also flag
            // a face at -dist, so don't use it on a box that has faces at both.
            if (std::fabs(plane->normal[axis]) == 1 && std::fabs(plane->dist) == std::fabs(dist))
                face->faceflags |= FACE_LADDER;
        }
    }
    // The first stored reachability from one area to another; null when there is none.
    static const aas_reach_t *Link(int from, int to)
    {
        // An area's links lie side by side in the global array, numreachableareas of them from
        // firstreachablearea on, so the search stays inside that slice.
        const aas_area_traits_t *s = &aasworld.areasettings[from];
        for (int i = 0; i < s->numreachableareas; i++)
            if (aasworld.reachability[s->firstreachablearea + i].areanum == to)
                return &aasworld.reachability[s->firstreachablearea + i];
        return nullptr;
    }
};

// Two rooms side by side along x, the second floor raised by `rise` (negative: lowered).
nav_builder_t SteppedRooms(float rise)
{
    // World areas are numbered from 1 in the order they are pushed, so the builder's areas[0] is
    // area 1 and areas[1] is area 2. The rooms touch at x = 128 and share the ceiling at 200; a
    // rise of -30 puts the second floor at -6.
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 200));
    b.areas.push_back(NavBox(128, 0, 24 + rise, 256, 128, 200));
    return b;
}

} // namespace

// The values follow from v² = 2gh. A jump at 270 rises 270² / 1600 = 45.5625 units, and a fall of
// 100 reaches v² = 160000, of which one ten-thousandth is the delta of 16. The sign of the height
// makes no difference.
TEST_F(BotReachTest, FallApexAndHarmlessHeightAtDefaultGravity)
{
    AAS_LoadMovementSettings();
    EXPECT_FLOAT_EQ(aassettings.phys_gravity, 800);
    EXPECT_FLOAT_EQ(AAS_FallDelta(100), 16);
    EXPECT_FLOAT_EQ(AAS_FallDelta(-100), 16);
    EXPECT_FLOAT_EQ(AAS_JumpApex(270), 45.5625f);
    EXPECT_EQ(AAS_HarmlessFallHeight(), 187);
    // Time in the air times the run speed of 320: 270 / 800 = 0.3375 seconds to rise, then
    // sqrt(450 / 400) = 1.0607 seconds to fall 450 units, about 447 units in all.
    EXPECT_NEAR(AAS_JumpReach(270), 320 * (std::sqrt(450.0f / 400) + 270.0f / 800), 1e-3);
    bl->BotLibAssignVariable("phys_gravity", "400");
    // The settings are loaded again after the variable changes, before the new gravity is expected
    // to show: 200² / (2 × 400) = 50.
    AAS_LoadMovementSettings();
    EXPECT_FLOAT_EQ(AAS_JumpApex(200), 50);
}

TEST(BotReachGeometry, ClosestEdgePairsInTheHorizontalProjection)
{
    const aas_split_plane_t floor = {{0, 0, 1}, 0, 2};
    vec3_t rangeP[2], rangeQ[2];
    // parallel edges 40 apart overlapping from x = 20 to 100: the ranges span the overlap
    vec3_t p1 = {0, 0, 0}, p2 = {100, 0, 0}, q1 = {20, 40, 0}, q2 = {200, 40, 0};
    // Averaging the two ends of a range gives the middle of the overlap, (20 + 100) / 2 = 60,
    // whichever end is stored first.
    EXPECT_FLOAT_EQ(AAS_ClosestEdgePair(p1, p2, &floor, q1, q2, &floor, rangeP, rangeQ, 99999), 40);
    EXPECT_FLOAT_EQ((rangeP[0][0] + rangeP[1][0]) / 2, 60);
    EXPECT_FLOAT_EQ((rangeQ[0][0] + rangeQ[1][0]) / 2, 60);
    EXPECT_FLOAT_EQ(rangeQ[0][1], 40);
    // no end point projects inside the other edge: the nearest end points
    vec3_t r1 = {0, 0, 0}, r2 = {10, 0, 0}, s1 = {50, 50, 0}, s2 = {60, 60, 0};
    // The nearest ends are (10, 0) and (50, 50), so the distance is sqrt(40² + 50²) = sqrt(4100).
    EXPECT_NEAR(AAS_ClosestEdgePair(r1, r2, &floor, s1, s2, &floor, rangeP, rangeQ, 99999),
                std::sqrt(4100.0f), 1e-3);
    EXPECT_TRUE(Vec3Compare(rangeP[0], r2) && Vec3Compare(rangeQ[1], s1));
    // a projection is lifted onto the other edge's plane
    const aas_split_plane_t raised = {{0, 0, 1}, 30, 2};
    vec3_t t1 = {0, 40, 30}, t2 = {100, 40, 30};
    // The edges are paired in the projection, but the distance returned includes the height: 40
    // across and 30 up give 50.
    EXPECT_FLOAT_EQ(AAS_ClosestEdgePair(p1, p2, &floor, t1, t2, &raised, rangeP, rangeQ, 99999), 50);
    EXPECT_FLOAT_EQ(rangeQ[0][2], 30);
}

TEST_F(BotReachTest, BoxVolumeFaceSurfaceAndMidpoint)
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 0, 10, 20, 30));
    b.areas.push_back(NavBox(10, 0, 0, 20, 20, 30)); // shares one face: seen from its back
    b.reaches.push_back({1, 2});
    b.checksum = NAV_TEST_CHECKSUM;
    // Loading is enough here: volumes and surfaces come from the geometry, so no frames are run
    // and no links computed.
    ASSERT_EQ(Load(NavBuild(b)), 0);
    EXPECT_NEAR(AAS_AreaVolume(1), 6000, 1e-2);
    EXPECT_NEAR(AAS_AreaVolume(2), 6000, 1e-2);
    const aas_area_rec_t *area = &aasworld.areas[2];
    float surfaces = 0;
    for (int i = 0; i < area->numfaces; i++)
    {
        // Area 2 refers to the shared face from its back, with a negative index; without the
        // absolute value it would index outside the face array.
        int facenum = std::abs(aasworld.faceindex[area->firstface + i]);
        surfaces += AAS_FaceSurface(facenum);
        vec3_t mid;
        AAS_FaceMidpoint(facenum, mid);
        if (aasworld.faces[facenum].backarea == 2) // the shared face at x = 10
        {
            EXPECT_FLOAT_EQ(mid[0], 10);
            EXPECT_FLOAT_EQ(mid[1], 10);
            EXPECT_FLOAT_EQ(mid[2], 15);
        }
    }
    // The sum comes to 2200 only if the shared face counts in full for area 2 as well, though it
    // is stored once for both areas.
    EXPECT_NEAR(surfaces, 2 * (10 * 20 + 10 * 30 + 20 * 30), 1e-2);
}

TEST_F(BotReachTest, AFileWithReachabilitiesFinishesInItsFirstFrameUnlessForced)
{
    nav_builder_t b = SteppedRooms(0);
    // The time of 7 is a marker. Computing a link between level floors gives 1, so 7 later proves
    // that the file's link was kept and 1 that it was replaced.
    b.reaches.push_back({1, 2, TRAVEL_WALK, 0, 0, {}, {}, 7});
    EXPECT_EQ(Compute(b), 1);
    EXPECT_FALSE(BotFake_Printed("calculating reachability"));
    EXPECT_EQ(bl->aas.AAS_AreaReachability(1), 1);
    EXPECT_EQ(Link(1, 2)->traveltime, 7);

    bl->BotLibAssignVariable("forcereachability", "1");
    EXPECT_GT(Compute(b), 1);
    EXPECT_TRUE(BotFake_Printed("calculating reachability...\n"));
    EXPECT_EQ(Link(1, 2)->traveltime, 1); // computed again
    // The file held no link back from 2 to 1, so this one can come only from the computation.
    EXPECT_EQ(Link(2, 1)->traveltime, 1);
}

TEST_F(BotReachTest, SmallWorldsStepOneAreaPerFrameAndReportProgress)
{
    nav_builder_t b;
    for (int i = 0; i < 3; i++)
        b.areas.push_back(NavBox(128.0f * i, 0, 24, 128.0f * (i + 1), 128, 200));
    // Progress counts the unused area 0 too, so finishing area 1 is 2 of 4, or 50%, followed by
    // 75% and 100%.
    EXPECT_EQ(Compute(b), 5); // three areas, the storing step, then the frame that goes on
    std::string text = BotFake_PrintText();
    size_t at50 = text.find("\r  50.0%"), at75 = text.find("\r  75.0%"), at100 = text.find("\r 100.0%");
    ASSERT_NE(at50, std::string::npos) << text;
    EXPECT_LT(at50, at75);
    EXPECT_LT(at75, at100);
    EXPECT_LT(at100, text.find("please wait while storing reachability...\n"));
    EXPECT_LT(text.find("calculating clusters...\n"), text.find("AAS initialized.\n"));
    EXPECT_EQ(aasworld.savefile, 1);
}

TEST_F(BotReachTest, AnAreasLinksAreStoredNewestFirstAndWalkedInOrder)
{
    nav_builder_t b;
    for (int i = 0; i < 3; i++)
        b.areas.push_back(NavBox(128.0f * i, 0, 24, 128.0f * (i + 1), 128, 200));
    b.areas.push_back(NavBox(0, 512, 24, 128, 640, 200)); // far away: no links
    Compute(b);
    const aas_area_traits_t *s = &aasworld.areasettings[2];
    ASSERT_EQ(s->numreachableareas, 2);
    EXPECT_EQ(aasworld.reachability[s->firstreachablearea].areanum, 3); // made after the link to 1
    EXPECT_EQ(aasworld.reachability[s->firstreachablearea + 1].areanum, 1);
    // This keeps 0 free to mean "no reachability", as in the results of AAS_NextAreaReachability
    // below.
    EXPECT_EQ(aasworld.reachability[0].areanum, 0); // record 0 stays zero

    EXPECT_EQ(AAS_NextAreaReachability(2, 0), s->firstreachablearea);
    EXPECT_EQ(AAS_NextAreaReachability(2, s->firstreachablearea), s->firstreachablearea + 1);
    EXPECT_EQ(AAS_NextAreaReachability(2, s->firstreachablearea + 1), 0);
    const aas_area_traits_t *lonely = &aasworld.areasettings[4];
    EXPECT_EQ(lonely->numreachableareas, 0);
    // Passing 0 asks for the first link and gives firstreachablearea even for an area without
    // links, so a nonzero answer doesn't prove that there is one; numreachableareas does.
    EXPECT_EQ(AAS_NextAreaReachability(4, 0), lonely->firstreachablearea);
    EXPECT_EQ(AAS_NextAreaReachability(2, s->firstreachablearea - 1), 0);
    EXPECT_TRUE(BotFake_Printed("reachnum < settings->firstreachableara"));
    EXPECT_EQ(AAS_NextAreaReachability(5, 0), 0);
    EXPECT_TRUE(BotFake_Printed("AAS_NextAreaReachability: areanum 5 out of range\n"));
    EXPECT_EQ(bl->aas.AAS_AreaReachability(5), 0);
    EXPECT_TRUE(BotFake_Printed("AAS_AreaReachability: areanum 5 out of range"));

    aas_reach_t copy;
    AAS_CopyReachability(s->firstreachablearea, &copy);
    EXPECT_EQ(copy.areanum, 3);
    // The array's size is the first number past its end. The copy still holds area 3 from the call
    // before, so reading 0 shows that it was overwritten with zeros.
    AAS_CopyReachability(aasworld.reachabilitysize, &copy);
    EXPECT_EQ(copy.areanum, 0);
}

// A drop costs 70 plus height × 50 / 800 in whole numbers: 25 and 30 units both add 1, giving 71,
// and 300 units add 18. Fall damage then adds 300, and the deeper drop another 500, so the last
// two rows come to 388 and 895. A back kind of 0 means that no link may exist.
TEST_F(BotReachTest, NeighbouringFloorsGetTheKindAndTimeOfTheirHeightDifference)
{
    struct scenario_t
    {
        float rise;
        int forwardKind, forwardTime; // 1 -> 2
        int backKind, backTime;       // 2 -> 1
    } table[] = {
        {0, TRAVEL_WALK, 1, TRAVEL_WALK, 1},
        {10, TRAVEL_WALK, 0, TRAVEL_WALK, 1},
        {25, TRAVEL_BARRIERJUMP, 100, TRAVEL_WALKOFFLEDGE, 71},
        {-30, TRAVEL_WALKOFFLEDGE, 71, TRAVEL_BARRIERJUMP, 100},
        {-300, TRAVEL_WALKOFFLEDGE, 70 + 300 * 50 / 800 + 300, 0, 0},       // fall damage; too high back
        {-400, TRAVEL_WALKOFFLEDGE, 70 + 400 * 50 / 800 + 300 + 500, 0, 0}, // both fall damages
    };
    for (const scenario_t &c : table)
    {
        SCOPED_TRACE(c.rise);
        Compute(SteppedRooms(c.rise));
        const aas_reach_t *forward = Link(1, 2), *back = Link(2, 1);
        ASSERT_NE(forward, nullptr);
        EXPECT_EQ(forward->traveltype, c.forwardKind);
        EXPECT_EQ(forward->traveltime, c.forwardTime);
        EXPECT_EQ(bl->aas.AAS_AreaReachability(1), 1);
        if (!c.backKind)
        {
            EXPECT_EQ(back, nullptr);
            continue;
        }
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->traveltype, c.backKind);
        EXPECT_EQ(back->traveltime, c.backTime);
    }
}

TEST_F(BotReachTest, ACrouchOnlyNeighbourCostsTheCrouchStart)
{
    nav_builder_t b = SteppedRooms(0);
    // This is area 2 of the world. The 300 is charged for going from standing into crouching, so
    // the way back keeps its plain time of 1.
    b.areas[1].presencetype = PRESENCE_CROUCH;
    Compute(b);
    EXPECT_EQ(Link(1, 2)->traveltime, 1 + 300);
    EXPECT_EQ(Link(2, 1)->traveltime, 1);
}

TEST_F(BotReachTest, SwimmingCostsMoreIntoSmallLiquidAreas)
{
    // Swim links depend on what the engine reports at the shared face as well as on the areas'
    // liquid flags, so the fake has to answer with a liquid here.
    botfake.contents = [](const float *) { return 0x20; };
    struct
    {
        float size;
        int time;
    } table[] = {{8, 201}, {64, 1}};
    for (const auto &c : table)
    {
        nav_builder_t b;
        b.areas.push_back(NavBox(0, 0, 0, c.size, c.size, c.size));
        b.areas.push_back(NavBox(c.size, 0, 0, 2 * c.size, c.size, c.size));
        for (nav_box_area_t &a : b.areas)
            a.areaflags = AREA_LIQUID;
        Compute(b);
        const aas_reach_t *r = Link(1, 2);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->traveltype, TRAVEL_SWIM);
        EXPECT_EQ(r->traveltime, c.time);
        EXPECT_FLOAT_EQ(r->start[0], c.size);
        EXPECT_FLOAT_EQ(r->end[0], c.size + 2); // two units into the second area
    }
    botfake.contents = [](const float *) { return 0; }; // no liquid where the faces meet
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 0, 64, 64, 64));
    b.areas.push_back(NavBox(64, 0, 0, 128, 64, 64));
    for (nav_box_area_t &a : b.areas)
        a.areaflags = AREA_LIQUID;
    Compute(b);
    // Another kind of link would be acceptable; what must not appear is a swim link, even though
    // both areas are still flagged as liquid.
    EXPECT_TRUE(!Link(1, 2) || Link(1, 2)->traveltype != TRAVEL_SWIM);
}

// Area 3 ends at 40, below area 1's floor at 54, so the two share no face and the drop of 30 has
// to pass through area 2. When that area is a cluster portal the link down is refused, while the
// barrier jump back up stays.
TEST_F(BotReachTest, NoLedgeDropThroughAClusterPortal)
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 54, 128, 128, 200));
    nav_box_area_t portal = NavBox(128, 0, 40, 256, 128, 200);
    portal.contents = AREACONTENTS_CLUSTERPORTAL;
    portal.areaflags = 0;
    b.areas.push_back(portal);
    b.areas.push_back(NavBox(128, 0, 24, 256, 128, 40));
    Compute(b);
    EXPECT_EQ(Link(1, 3), nullptr);
    ASSERT_NE(Link(3, 1), nullptr);
    EXPECT_EQ(Link(3, 1)->traveltype, TRAVEL_BARRIERJUMP);

    // Only the contents change between the two runs, so the portal alone accounts for the missing
    // link.
    b.areas[1].contents = 0; // the same drop without the portal
    Compute(b);
    ASSERT_NE(Link(1, 3), nullptr);
    EXPECT_EQ(Link(1, 3)->traveltype, TRAVEL_WALKOFFLEDGE);
}

TEST_F(BotReachTest, LaddersLinkStackedFacesBothWaysAndClimbOntoGround)
{
    nav_builder_t shaft;
    shaft.areas.push_back(NavBox(0, 0, 24, 128, 128, 100));
    shaft.areas.push_back(NavBox(0, 0, 100, 128, 128, 200));
    shaft.areas[0].areaflags = AREA_GROUNDED | AREA_LADDER;
    shaft.areas[1].areaflags = AREA_LADDER;
    Compute(shaft,
            []
            {
                // The two areas have separate faces at x = 0, one below z = 100 and one above, so
                // each is flagged on its own.
                MarkLadderFace(1, 0, 0);
                MarkLadderFace(2, 0, 0);
            });
    const aas_reach_t *up = Link(1, 2), *down = Link(2, 1);
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(up->traveltype, TRAVEL_LADDER);
    EXPECT_EQ(up->traveltime, 10);
    // The ladder faces meet at z = 100; the link starts 32 units below that edge and ends 32 above
    // it, and the way down starts from the upper point.
    EXPECT_FLOAT_EQ(up->start[2], 100 - 32);
    EXPECT_FLOAT_EQ(up->end[2], 100 + 32);
    EXPECT_FLOAT_EQ(up->end[0], -3); // pressed against the ladder's plane
    EXPECT_EQ(down->traveltype, TRAVEL_LADDER);
    EXPECT_FLOAT_EQ(down->start[2], 100 + 32);

    nav_builder_t ledge; // a ladder up the wall at x = 0 onto a floor behind its top
    ledge.areas.push_back(NavBox(0, 0, 24, 128, 128, 100));
    // This box touches the first only along the edge x = 0, z = 100. Its floor is flagged as a
    // ladder face below, so the two ladder faces meet at that edge.
    ledge.areas.push_back(NavBox(-128, 0, 100, 0, 128, 200));
    ledge.areas[0].areaflags = AREA_LADDER;
    ledge.areas[1].areaflags = AREA_GROUNDED | AREA_LADDER;
    Compute(ledge,
            []
            {
                MarkLadderFace(1, 0, 0);
                MarkLadderFace(2, 2, 100);
            });
    up = Link(1, 2);
    down = Link(2, 1);
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(up->traveltype, TRAVEL_LADDER);
    // Climbing onto ground ends 16 units higher than between stacked ladder faces, and 15 units
    // past the wall, over the floor behind it.
    EXPECT_FLOAT_EQ(up->end[2], 100 + 32 + 16);
    EXPECT_FLOAT_EQ(up->end[0], -15);
    EXPECT_EQ(down->traveltype, TRAVEL_WALKOFFLEDGE);
    EXPECT_EQ(down->traveltime, 10);

    nav_builder_t bottom; // a ladder ending 36 units above the floor of the room below it
    bottom.areas.push_back(NavBox(0, 0, 60, 128, 128, 200));
    bottom.areas.push_back(NavBox(0, 0, 24, 128, 128, 60));
    bottom.areas[0].areaflags = AREA_LADDER;
    bottom.areas[1].areaflags = AREA_GROUNDED | AREA_LADDER;
    Compute(bottom,
            []
            {
                MarkLadderFace(1, 0, 0);
                MarkLadderFace(2, 2, 60); // the open face between them
            });
    down = Link(1, 2);
    up = Link(2, 1);
    ASSERT_NE(down, nullptr);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(down->traveltype, TRAVEL_LADDER);
    EXPECT_FLOAT_EQ(down->start[2], 60);
    EXPECT_NEAR(down->end[2], 25, 0.5);
    // The gap of 36 units is less than the 45.5625 that a jump rises at default gravity. The link
    // ends 5 units past the ladder's plane and 10 above its lower end.
    EXPECT_EQ(up->traveltype, TRAVEL_JUMP);
    EXPECT_FLOAT_EQ(up->end[0], -5);
    EXPECT_FLOAT_EQ(up->end[2], 70);
}

TEST_F(BotReachTest, TeleporterAndJumpPadAreasLinkOnlyAsTheyMay)
{
    nav_builder_t b;
    for (int i = 0; i < 4; i++)
        b.areas.push_back(NavBox(128.0f * i, 0, 24, 128.0f * (i + 1), 128, 200));
    // The row is teleporter, teleporter, plain room, jump pad, all on one level, so what differs
    // between the pairs is their contents and not their height.
    b.areas[0].contents = b.areas[1].contents = AREACONTENTS_TELEPORTER;
    b.areas[3].contents = AREACONTENTS_JUMPPAD;
    Compute(b);
    EXPECT_NE(Link(1, 2), nullptr); // teleporter to teleporter
    EXPECT_NE(Link(2, 1), nullptr);
    EXPECT_EQ(Link(2, 3), nullptr); // a teleporter area leads only to its kind
    EXPECT_NE(Link(3, 2), nullptr);
    EXPECT_NE(Link(3, 4), nullptr);
    EXPECT_EQ(bl->aas.AAS_AreaReachability(4), 0); // jump pads get no pairwise links
}

TEST_F(BotReachTest, BestReachableAreaSettlesGoalsOnTheFloorBelow)
{
    vec3_t origin = {64, 64, 100}, mins = {-8, -8, -8}, maxs = {8, 8, 8}, goal;
    // This has to come before Compute, as it checks the answer given while no world is loaded.
    EXPECT_EQ(AAS_BestReachableArea(origin, mins, maxs, goal), 0);
    EXPECT_TRUE(BotFake_Printed("AAS_BestReachableArea: aas not loaded\n"));
    Compute(SteppedRooms(0));
    EXPECT_EQ(AAS_BestReachableArea(origin, mins, maxs, goal), 1);
    EXPECT_FLOAT_EQ(goal[2], 50); // 50 units down, still inside the area
    vec3_t low = {200, 64, 30};
    EXPECT_EQ(AAS_BestReachableArea(low, mins, maxs, goal), 2);
    // The goal comes down to the floor itself; the 8 units the box extends below its origin are
    // not added.
    EXPECT_NEAR(goal[2], 24, 0.5); // stopped by the floor
    vec3_t under = {64, 64, 16};   // below the floor: found by looking a little higher
    EXPECT_EQ(AAS_BestReachableArea(under, mins, maxs, goal), 1);
    vec3_t far = {900, 900, 900};
    EXPECT_EQ(AAS_BestReachableArea(far, mins, maxs, goal), 0);
    // When no area is found, the goal is the origin unchanged.
    EXPECT_TRUE(Vec3Compare(goal, far));
}

TEST_F(BotReachTest, AStepEndsWhenItsTimeIsUp)
{
    // 2000 areas: the per-mille progress lets the first step take two areas; a clock that
    // jumps while the first area is worked on cuts the step after it.
    nav_builder_t b = NavGrid(50, 40, 1, 32);
    for (nav_box_area_t &a : b.areas)
        a.areaflags = AREA_LIQUID;
    struct
    {
        int jump, progress;
    } table[] = {{0, 3}, {1001, 2}};
    for (const auto &c : table)
    {
        BotLibSetMilliseconds(0);
        int jump = c.jump;
        // The jump is captured by value, so the function doesn't refer to a loop variable that is
        // gone by the time it is called. The liquid flags set above are what lead the swim check
        // to ask for contents and so move the clock.
        botfake.contents = [jump](const float *)
        {
            BotLibSetMilliseconds(BotLibMilliseconds() + jump);
            return 0; // no liquid at the face: the swim kind makes no link
        };
        b.checksum = NAV_TEST_CHECKSUM;
        ASSERT_EQ(Load(NavBuild(b), "reach"), 0);
        // One frame is run by hand, because Compute would go on until the world is finished and
        // hide how far the first step got.
        bl->BotStartFrame(0.1f);
        EXPECT_EQ(aasworld.reachabilityareas, c.progress) << c.jump;
    }
    BotLibSetMilliseconds(-1);
}
