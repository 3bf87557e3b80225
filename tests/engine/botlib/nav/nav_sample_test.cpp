// Area sampling, traces, entity links and map entity queries through the navigation slots.
#include <cstring>
#include <string>

#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_sample.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

// Loads the three-area corridor and checks what the navigation slots answer about it: which area a
// point lies in, what a trace crosses, and which areas an entity is linked to. The fixture loads
// the map and runs a frame at 0.1 before each of its tests, so entity updates fall into a known
// frame and later frames can age them. The tests on map entity texts and routing indices use the
// plain navigation fixture and load their own data. Results are read through the interface and
// also straight from the globals aasworld and botfake.
class BotSampleTest : public BotNavTest
{
  protected:
    void SetUp() override
    {
        BotNavTest::SetUp();
        ASSERT_EQ(Load(NavBuild(NavCorridor())), 0);
        ASSERT_EQ(bl->BotStartFrame(0.1f), 0);
    }
    // The update is zeroed first, so a test has to set only the fields it is about. The box is a
    // cube of 8 units centred on the origin.
    bot_entity_update_t Box(float x, float y, float z)
    {
        bot_entity_update_t u;
        memset(&u, 0, sizeof u);
        u.solid = 2;
        u.origin[0] = x;
        u.origin[1] = y;
        u.origin[2] = z;
        for (int i = 0; i < 3; i++)
        {
            u.mins[i] = -4;
            u.maxs[i] = 4;
        }
        return u;
    }
    // Links of an entity, as area numbers of its chain.
    std::string LinksOf(int entnum)
    {
        std::string out;
        // next_area leads from one area's link to the next for the same entity. An entity without
        // links gives an empty string, and the text keeps the chain's order.
        for (const aas_link_t *l = aasworld.entities[entnum].areas; l; l = l->next_area)
            out += std::to_string(l->areanum) + " ";
        return out;
    }
};

TEST_F(BotSampleTest, PointsOnANodePlaneGoToTheBackChild)
{
    vec3_t on = {128, 64, 32}; // on the plane x = 128 between areas 1 and 2
    EXPECT_EQ(bl->aas.AAS_PointAreaNum(on), 1);
    // A hundredth of a unit past the plane already gives the front child, so the plane case above
    // is not the work of a wide tolerance.
    vec3_t past = {128.01f, 64, 32};
    EXPECT_EQ(bl->aas.AAS_PointAreaNum(past), 2);
}

TEST_F(BotSampleTest, BoxTraces)
{
    vec3_t a = {32, 64, 32}, b = {220, 64, 32}, c = {300, 64, 32}, far = {360, 64, 32};
    // A trace that reaches its end reports fraction 1 and area 0, as no area stopped it; lastarea
    // still tells where it ended.
    aas_box_trace_t t = AAS_TraceBoundingBox(a, b, PRESENCE_NORMAL, -1);
    EXPECT_EQ(t.startsolid, 0);
    EXPECT_FLOAT_EQ(t.fraction, 1);
    EXPECT_FLOAT_EQ(t.endpos[0], 220);
    EXPECT_EQ(t.area, 0);
    EXPECT_EQ(t.lastarea, 2);

    t = AAS_TraceBoundingBox(c, far, PRESENCE_NORMAL, -1); // starts where a standing box may not be
    EXPECT_EQ(t.startsolid, 1);
    EXPECT_FLOAT_EQ(t.fraction, 0);
    EXPECT_FLOAT_EQ(t.endpos[0], 300);
    EXPECT_EQ(t.area, 3);

    t = AAS_TraceBoundingBox(a, far, PRESENCE_NORMAL, -1); // stops at the crouch-only area
    EXPECT_EQ(t.startsolid, 0);
    // The end is pulled back twice by 0.125 from the plane at x = 256, to 255.75. The fraction
    // belongs to the point after one pull-back: (255.875 - 32) / 328, about 0.683.
    EXPECT_NEAR(t.endpos[0], 256 - 0.125f - 0.125f, 0.01f);
    EXPECT_NEAR(t.fraction, (t.endpos[0] + 0.125f - 32) / (360 - 32), 0.01f);
    EXPECT_EQ(t.area, 3);
    EXPECT_EQ(aasworld.planes[t.planenum].normal[0], -1); // facing the way back

    // A crouching box may enter area 3, so the same path is clear to its end.
    t = AAS_TraceBoundingBox(a, far, PRESENCE_CROUCH, -1);
    EXPECT_FLOAT_EQ(t.fraction, 1);
}

TEST_F(BotSampleTest, TraceAreasComeInCrossingOrder)
{
    vec3_t a = {32, 64, 32}, b = {360, 64, 32};
    int areas[8];
    vec3_t points[8];
    // Each point is where the line enters its area, so the second one lies on the boundary at x =
    // 128.
    ASSERT_EQ(bl->aas.AAS_TraceAreas(a, b, areas, points, 8), 3);
    EXPECT_EQ(areas[0], 1);
    EXPECT_EQ(areas[1], 2);
    EXPECT_EQ(areas[2], 3);
    EXPECT_FLOAT_EQ(points[1][0], 128);
    // The points are optional. The reversed line gives the areas in reversed order.
    EXPECT_EQ(bl->aas.AAS_TraceAreas(b, a, areas, nullptr, 8), 3);
    EXPECT_EQ(areas[0], 3);
    // The marker shows that a limit of 1 stops the writing after the first entry, not just the
    // count that is returned.
    areas[1] = 99;
    EXPECT_EQ(bl->aas.AAS_TraceAreas(a, b, areas, nullptr, 1), 1);
    EXPECT_EQ(areas[0], 1);
    EXPECT_EQ(areas[1], 99);
    areas[0] = 77;
    EXPECT_EQ(bl->aas.AAS_TraceAreas(a, b, areas, nullptr, 0), 0);
    EXPECT_EQ(areas[0], 77); // nothing written
}

TEST_F(BotSampleTest, AreaSummariesAndBoxes)
{
    aas_area_summary_t info;
    // Area 3 runs from x = 256 to 384, which puts its centre at 320. The presence type is the 4
    // that the corridor gives its low area.
    EXPECT_EQ(bl->aas.AAS_AreaInfo(3, &info), 52);
    EXPECT_EQ(info.presencetype, 4);
    EXPECT_FLOAT_EQ(info.center[0], 320);
    // Areas are numbered from 1 to 3 here, so 4 is the first number past the end; 0 names no area
    // and fails as well.
    EXPECT_EQ(bl->aas.AAS_AreaInfo(4, &info), 0);
    EXPECT_TRUE(BotFake_Printed("AAS_AreaInfo: areanum 4 out of range\n"));
    EXPECT_EQ(bl->aas.AAS_AreaInfo(0, &info), 0);

    // The box crosses x = 128 and so touches areas 1 and 2. Their order is left open, hence the
    // check on the sum.
    vec3_t mins = {100, 10, 10}, maxs = {150, 20, 20};
    int areas[4];
    ASSERT_EQ(bl->aas.AAS_AreasTouchingBox(mins, maxs, areas, 4), 2);
    EXPECT_EQ(areas[0] + areas[1], 3);
    // With room for one area the result is the number written, not the number touched.
    EXPECT_EQ(bl->aas.AAS_AreasTouchingBox(mins, maxs, areas, 1), 1);
    vec3_t pmins, pmaxs;
    bl->aas.AAS_PresenceTypeBoundingBox(PRESENCE_NORMAL, pmins, pmaxs);
    EXPECT_FLOAT_EQ(pmaxs[2], 32);
    bl->aas.AAS_PresenceTypeBoundingBox(PRESENCE_CROUCH, pmins, pmaxs);
    EXPECT_FLOAT_EQ(pmaxs[2], 8);
}

TEST_F(BotSampleTest, EntitiesLinkOncePerAreaAndGoAFrameAfterTheirUpdatesStop)
{
    bot_entity_update_t u = Box(126, 64, 32); // its grown box reaches into both rooms
    // Even ungrown the box spans x from 122 to 130, across the boundary at 128. Either order of
    // the two links is accepted.
    ASSERT_EQ(bl->BotUpdateEntity(5, &u), 0);
    std::string links = LinksOf(5);
    EXPECT_TRUE(links == "1 2 " || links == "2 1 ") << links;
    // The same link can be found from the other side, through the list of entities in area 1.
    EXPECT_EQ(aasworld.arealinkedentities[1]->entnum, 5);
    int freeLinks = AAS_FreeLinkCount();
    ASSERT_EQ(bl->BotUpdateEntity(5, &u), 0); // nothing changed: not relinked
    EXPECT_EQ(AAS_FreeLinkCount(), freeLinks);
    // At x = 64 the box lies wholly in area 1, so the link to area 2 has to go.
    u.origin[0] = 64;
    ASSERT_EQ(bl->BotUpdateEntity(5, &u), 0);
    EXPECT_EQ(LinksOf(5), "1 ");

    aas_entity_status_t info;
    bl->BotStartFrame(0.2f); // the entity was updated in the frame before: it stays
    EXPECT_EQ(LinksOf(5), "1 ");
    bl->aas.AAS_EntityInfo(5, &info);
    // The valid mark drops as soon as a frame starts without a new update, one frame before the
    // links go. The last origin can still be read.
    EXPECT_EQ(info.valid, 0);
    EXPECT_FLOAT_EQ(info.origin[0], 64);
    bl->BotStartFrame(0.3f); // no update since: unlinked
    EXPECT_EQ(LinksOf(5), "");
    EXPECT_EQ(aasworld.arealinkedentities[1], nullptr);
    // A full free count shows that unlinking gave back each link taken in this test.
    EXPECT_EQ(AAS_FreeLinkCount(), aasworld.linkheapsize);
}

TEST_F(BotSampleTest, EntityQueriesOutsideTheRange)
{
    aas_entity_status_t info;
    // The fill makes the zeros below meaningful: they can only be there if the query wrote them.
    memset(&info, 0x7F, sizeof info);
    bl->aas.AAS_EntityInfo(-1, &info);
    EXPECT_EQ(info.number, 0);
    EXPECT_EQ(info.origin[0], 0);
    memset(&info, 0x7F, sizeof info);
    // The fixture sets maxentities to 64, so the last entity number is 63.
    bl->aas.AAS_EntityInfo(64, &info);
    EXPECT_EQ(info.valid, 0);
    EXPECT_TRUE(BotFake_Printed("AAS_EntityInfo: entnum 64 out of range\n"));
    bot_entity_update_t u = Box(64, 64, 32);
    bl->BotUpdateEntity(9, &u);
    // A negative start searches from the beginning. Entity 9 is the only one updated, so the
    // search after it gives 0, the end mark.
    EXPECT_EQ(AAS_NextValidEntity(-5), 9);
    EXPECT_EQ(AAS_NextValidEntity(9), 0);
    EXPECT_EQ(bl->BotUpdateEntity(9, nullptr), 0); // unlinks
    EXPECT_EQ(LinksOf(9), "");
}

TEST_F(BotSampleTest, SettlingOnTheFloorFollowsTheEngineTrace)
{
    // This trace treats its start and end as points and ignores the box, so the origin itself
    // comes to rest at 0, not at 24 where the box's bottom would touch the floor. When neither
    // case applies, the result keeps what it held on entry.
    botfake.trace = [](bot_trace_result_t *r, const float *start, const float *, const float *,
                       const float *end, int, int)
    {
        if (start[2] < 0) // below the floor: solid
        {
            r->startSolid = 1;
            r->fraction = 0;
            return;
        }
        if (end[2] < 0)
        {
            // The share of the way down to z = 0: from 40 to -60, for example, it is 40 / 100 =
            // 0.4.
            r->fraction = start[2] / (start[2] - end[2]);
            r->endPos[2] = 0;
        }
    };
    vec3_t origin = {64, 64, 40}, mins = {-15, -15, -24}, maxs = {15, 15, 32};
    EXPECT_EQ(AAS_SettleOnFloor(origin, mins, maxs), 1);
    EXPECT_FLOAT_EQ(origin[2], 0);
    vec3_t inside = {64, 64, -10};
    // A start in solid fails and leaves the origin as it was.
    EXPECT_EQ(AAS_SettleOnFloor(inside, mins, maxs), 0);
    EXPECT_FLOAT_EQ(inside[2], -10);
}

// A malformed text leaves no entities at all, even when it begins with a good block: the row
// without a closing brace counts 0, not 1.
TEST_F(BotNavTest, MapEntityTexts)
{
    const struct
    {
        const char *what;
        std::string text;
        int count; // entities, slot 0 not counted
    } cases[] = {
        {"two blocks", "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"light\" \"origin\" \"1 2\" }", 2},
        {"missing }", "{ \"classname\" \"worldspawn\" ", 0},
        {"non-string key", "{ classname \"worldspawn\" }", 0},
        {"not a block", "\"classname\"", 0},
        {"value missing", "{ \"classname\" }", 0},
        {"empty", "", 0},
    };
    for (const auto &c : cases)
    {
        botfake.entityText = c.text;
        bl->BotLoadMap("nofile"); // the entities load before the navigation file is looked for
        int count = 0;
        // 0 serves both as the start of the walk and as its end mark, which works because entities
        // are numbered from 1.
        for (int e = bl->aas.AAS_BspEntityNext(0); e; e = bl->aas.AAS_BspEntityNext(e))
            count++;
        EXPECT_EQ(count, c.count) << c.what;
    }
}

TEST_F(BotNavTest, MapEntityKeys)
{
    // Blocks are numbered from 1 in the order of the text, so the second block is entity 2 in the
    // calls below.
    botfake.entityText =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"origin\" \"1 2\" \"wait\" \"2.5\" \"count\" \"-3\" \"k\" \"first\" \"k\" \"second\" }";
    bl->BotLoadMap("nofile");
    char value[16];
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyString(2, "k", value, sizeof value), 1);
    EXPECT_STREQ(value, "second");                                             // the later of a doubled key
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyString(2, "K", value, sizeof value), 0); // case matters
    // A failed lookup empties the buffer, so the value of the call before it does not remain.
    EXPECT_STREQ(value, "");
    // Four bytes hold three characters and the closing zero. A cut value still counts as found.
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyString(2, "k", value, 4), 1);
    EXPECT_STREQ(value, "sec");
    value[0] = 'x';
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyString(2, "k", value, 0), 0);
    EXPECT_EQ(value[0], 'x'); // nothing written
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyString(3, "k", value, sizeof value), 0);
    EXPECT_TRUE(BotFake_Printed("bsp entity out of range\n"));

    vec3_t v;
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyVector(2, "origin", v), 1);
    EXPECT_FLOAT_EQ(v[1], 2);
    // The text has only two numbers; the missing third component comes out as 0.
    EXPECT_FLOAT_EQ(v[2], 0);
    float f;
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyFloat(2, "wait", &f), 1);
    EXPECT_FLOAT_EQ(f, 2.5f);
    int i;
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyInt(2, "count", &i), 1);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyInt(2, "none", &i), 0);
    // A missing key sets the output to 0 in place of the earlier -3.
    EXPECT_EQ(i, 0);
    // a module's address 0 reaches the slots as no pointer: nothing is written, nothing found
    char text[16];
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyFloat(2, "wait", nullptr), 0);
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyInt(2, "count", nullptr), 0);
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyVector(2, "origin", nullptr), 0);
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyString(2, "wait", nullptr, 16), 0);
    // Without a key nothing is found, but the buffer given is valid and is still emptied.
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyString(2, nullptr, text, sizeof text), 0);
    EXPECT_EQ(text[0], 0);
}

TEST_F(BotNavTest, TheTwoThousandFortyNinthEntityEndsTheList)
{
    std::string text;
    // Block i becomes entity i + 1, so entity 2047 holds the value 2046. Going past the limit
    // prints a message but keeps the entities read before it, unlike a malformed text.
    for (int i = 0; i < 2049; i++)
        text += "{ \"n\" \"" + std::to_string(i) + "\" }\n";
    botfake.entityText = text;
    bl->BotLoadMap("nofile");
    EXPECT_TRUE(BotFake_Printed("too many entities in BSP file\n"));
    char value[16];
    EXPECT_EQ(bl->aas.AAS_BspEntityKeyString(2047, "n", value, sizeof value), 1);
    EXPECT_STREQ(value, "2046");
    EXPECT_EQ(bl->aas.AAS_BspEntityNext(2047), 0);
}

TEST_F(BotNavTest, RoutingIndexCountsReachableAreasClusterByClusterAndPortalsUseTheirRecord)
{
    nav_builder_t b = NavCorridor();
    // The builder's areas are indexed from 0 while area numbers start at 1, so areas[2] is area 3.
    b.areas[2].presencetype = 6;
    b.areas[0].cluster = 1;
    b.areas[0].clusterareanum = 1;
    b.areas[1].cluster = -1; // area 2 is portal 1
    b.areas[1].contents = 0x8;
    b.areas[2].cluster = 2;
    b.areas[2].clusterareanum = 1;
    // Area 2 joins cluster 1 in front to cluster 2 behind and has number 2 in the front one.
    b.portals.push_back({2, 1, 2, {2, 0}});
    b.portalindex = {1, 1};
    b.clusters.clear(); // two clusters in place of the corridor's one
    b.clusters.push_back({2, 2, 1, 0});
    b.clusters.push_back({2, 2, 1, 1});
    // Each of the three areas has a link leading out, so all of them count as reachable.
    b.reaches = {{1, 2}, {2, 3}, {3, 2}};
    ASSERT_EQ(Load(NavBuild(b)), 0) << BotFake_PrintText();
    vec3_t p1 = {64, 64, 32}, p2 = {200, 64, 32}, p3 = {300, 64, 32}, out = {900, 64, 32};
    EXPECT_EQ(bl->aas.AAS_RoutingIndexOfPoint(p1), 0); // not initialized yet
    bl->BotStartFrame(0.1f);
    EXPECT_EQ(bl->aas.AAS_RoutingIndexOfPoint(p1), 1);
    EXPECT_EQ(bl->aas.AAS_RoutingIndexOfPoint(p2), 2); // the portal's number in its front cluster
    // Cluster 1 takes up indices 1 and 2, so area 3, the first of cluster 2, gets 2 + 1 = 3.
    EXPECT_EQ(bl->aas.AAS_RoutingIndexOfPoint(p3), 3);
    EXPECT_EQ(bl->aas.AAS_RoutingIndexOfPoint(out), 0);
    // A null point gives the sizes of the two clusters added up, 2 + 2.
    EXPECT_EQ(bl->aas.AAS_RoutingIndexOfPoint(nullptr), 4);
}

TEST(BotDebugLines, APoolOf1024LinesIsUsedUpOnce)
{
    // There is no fixture here, so the test resets the fake itself, before and after.
    BotFake_Reset("BotDebugLines");
    botlib_services_t services = BotFake_Services();
    ASSERT_NE(BotLibGetInterface(BOTLIB_API_VERSION, &services), nullptr);
    vec3_t a = {0, 0, 0}, b = {1, 2, 3};
    // One call more than the pool has lines: the last one must add nothing.
    for (int i = 0; i < 1025; i++)
        AAS_ShowDebugLine(a, b, 4);
    EXPECT_EQ(botfake.lines.size(), 1024u);
    EXPECT_EQ(botfake.nextLineId, 1025); // one engine line per pool slot
    EXPECT_FLOAT_EQ(botfake.lines.back().end[2], 3);
    // A permanent line does not come from the pool and is still drawn when the pool is used up.
    AAS_ShowPermanentLine(a, b, 1);
    EXPECT_EQ(botfake.lines.size(), 1025u);
    BotFake_Reset("BotDebugLines");
}

TEST_F(BotSampleTest, MapModelEntitiesTakeTheirBoundsFromTheEngine)
{
    bot_entity_update_t u = Box(64, 64, 32);
    u.solid = 3; // a map model: its box comes from the model-bounds service (±8 in the fake)
    u.modelIndex = 2;
    u.type = 4;
    u.angles[1] = 90;
    ASSERT_EQ(bl->BotUpdateEntity(11, &u), 0);
    aas_entity_status_t info;
    bl->aas.AAS_EntityInfo(11, &info);
    // The update itself says -4 and 4, so reading 8 proves that the engine's bounds replaced them.
    EXPECT_FLOAT_EQ(info.mins[0], -8);
    EXPECT_FLOAT_EQ(info.maxs[2], 8);
    EXPECT_FLOAT_EQ(info.angles[1], 90);
    vec3_t origin;
    // The mover is looked up by its model index, 2, not by its entity number, 11. No entity has
    // model 3.
    EXPECT_EQ(AAS_MoverOrigin(2, origin), 1);
    EXPECT_FLOAT_EQ(origin[0], 64);
    EXPECT_EQ(AAS_MoverOrigin(3, origin), 0);
    EXPECT_EQ(AAS_EntityModelindex(11), 2);
    EXPECT_EQ(AAS_EntityModelindex(-1), 0);
    EXPECT_TRUE(BotFake_Printed("AAS_EntityModelindex: entnum -1 out of range\n"));
}
