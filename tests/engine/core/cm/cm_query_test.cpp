// Collision point and box queries: leaves, contents, moved models and area portals.
#include "engine/core/cm/cm.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "tests/engine/core/cm/cm_test_env.h"
#include "tests/engine/core/cvar_test_env.h"

// Checks what the collision code answers about points, boxes and areas, first with no map and then
// with small built ones. CmTest drops the held map before each test, so a test that needs geometry
// must call CmTest_Load first. Portal counts, the cm_noAreas cvar and the trace counters outlive a
// single call, so the order of calls within a test matters.
TEST_F(CmTest, EmptyWorldAnswersNothing)
{
    vec3_t p = {1, 2, 3};
    EXPECT_EQ(CM_LeafAtPoint(p), 0);
    EXPECT_EQ(CM_ContentsAtPoint(p, 0), 0);
    EXPECT_EQ(CM_ClusterVisRow(0), nullptr);
    // The 7 is a marker: the query must overwrite it with 0 even when it lists no leaf.
    int list[4], last = 7;
    EXPECT_EQ(CM_ListLeavesInBox(p, p, list, 4, &last), 0);
    EXPECT_EQ(last, 0);

    // The temporary box has no hull without a map: traces against it find nothing.
    vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8}, end = {50, 2, 3};
    EXPECT_EQ(CM_TempBoxHandle(mins, maxs, false), BOX_MODEL_HANDLE);
    trace_result_t tr;
    CM_TraceBoxAgainstModel(&tr, p, end, nullptr, nullptr, BOX_MODEL_HANDLE, -1, false);
    // A fraction of 1 means nothing was hit, yet endPos stays 0 instead of reaching the end's x of
    // 50, so endPos says nothing without a map.
    EXPECT_EQ(tr.fraction, 1);
    EXPECT_EQ(tr.endPos[0], 0);
}

TEST_F(CmTest, ContentsAtPoints)
{
    CmTest_Load(MapBuilder_BoxRoom());
    // Faces count as inside, so z 0 is solid and z 0.1 is not. The ramp's slanted face is (-0.6,
    // 0, 0.8) . p = -19.2: at x 100, z 40 gives -28, which is behind it, and z 60 gives -12, which
    // is in front. A point inside two solid brushes still reports plain CONTENTS_SOLID.
    struct
    {
        const char *what;
        vec3_t p;
        int contents;
    } cases[] = {
        {"inside", {0, 0, 128}, 0},
        {"in the -x wall", {-136, 0, 128}, CONTENTS_SOLID},
        {"on the floor's face", {0, 0, 0}, CONTENTS_SOLID},
        {"just above the floor", {0, 0, 0.1f}, 0},
        {"outside the room", {500, 0, 0}, 0},
        {"in the water", {-80, -80, 16}, CONTENTS_WATER},
        {"under the ramp", {100, 0, 40}, CONTENTS_SOLID},
        {"over the ramp", {100, 0, 60}, 0},
        {"in the floor and the ramp", {100, 0, -1}, CONTENTS_SOLID},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CM_ContentsAtPoint(c.p, 0), c.contents) << c.what;

    vec3_t front = {10, 0, 0}, back = {-10, 0, 0}, onPlane = {0, 5, 5};
    EXPECT_EQ(CM_LeafAtPoint(front), 0);
    EXPECT_EQ(CM_LeafAtPoint(back), 1);
    EXPECT_EQ(CM_LeafAtPoint(onPlane), 0); // on a node's plane: the front child

    int traces, brushes, patches, points;
    CM_TakeTraceCounters(&traces, &brushes, &patches, &points);
    // Nine table cases and three leaf lookups make 12, so each query counts once. Taking the
    // counters also resets them, as the second call shows.
    EXPECT_EQ(points, 12);
    CM_TakeTraceCounters(&traces, &brushes, &patches, &points);
    EXPECT_EQ(points, 0);
}

TEST_F(CmTest, ContentsOfModels)
{
    CmTest_Load(MapBuilder_TwoRooms());
    vec3_t doorway = {0, 0, 48};
    EXPECT_EQ(CM_ContentsAtPoint(doorway, 0), 0); // the door is no part of the world
    EXPECT_EQ(CM_ContentsAtPoint(doorway, 1), CONTENTS_SOLID);

    vec3_t origin = {0, 100, 0}, noAngles = {0, 0, 0}, turned = {0, 90, 0};
    vec3_t p = {0, 100, 48};
    // The point is taken relative to the model's origin: (0, 100, 48) less (0, 100, 0) is the
    // doorway point tested above.
    EXPECT_EQ(CM_ContentsAtPointInMovedModel(p, 1, origin, noAngles), CONTENTS_SOLID);
    // Turned by 90 degrees of yaw the door spans x in [-32, 32] and y in [-8, 8].
    vec3_t alongX = {20, 100, 48}, alongY = {0, 120, 48};
    // Relative to the origin this point is (20, 0, 48). The unturned door reaches only 8 along x,
    // so it misses; turned, it reaches 32 and contains the point. For alongY, 20 along y, the two
    // answers swap.
    EXPECT_EQ(CM_ContentsAtPointInMovedModel(alongX, 1, origin, noAngles), 0);
    EXPECT_EQ(CM_ContentsAtPointInMovedModel(alongX, 1, origin, turned), CONTENTS_SOLID);
    EXPECT_EQ(CM_ContentsAtPointInMovedModel(alongY, 1, origin, noAngles), CONTENTS_SOLID);
    EXPECT_EQ(CM_ContentsAtPointInMovedModel(alongY, 1, origin, turned), 0);
}

TEST_F(CmTest, LeavesInBox)
{
    test_map_t map = MapBuilder_Strip(6);
    CmTest_Load(map);
    vec3_t mins = {70, 0, 0}, maxs = {200, 0, 0};
    int list[8], last = -5;
    ASSERT_EQ(CM_ListLeavesInBox(mins, maxs, list, 8, &last), 3);
    EXPECT_EQ(list[0], 3); // the front child is walked first
    EXPECT_EQ(list[1], 2);
    EXPECT_EQ(list[2], 1);
    EXPECT_EQ(last, 1);

    // Overflow drops leaves but still reports the last clustered leaf met.
    EXPECT_EQ(CM_ListLeavesInBox(mins, maxs, list, 2, &last), 2);
    EXPECT_EQ(last, 1);

    // Leaf 1 is the last one walked. Without a cluster it is still listed, so the count stays 3,
    // but the last clustered leaf becomes 2.
    map.leafs[1].cluster = -1;
    CmTest_Load(map);
    EXPECT_EQ(CM_ListLeavesInBox(mins, maxs, list, 8, &last), 3);
    EXPECT_EQ(last, 2);
}

TEST_F(CmTest, AreaPortalThroughTheDoor)
{
    CmTest_Load(MapBuilder_TwoRooms());
    EXPECT_FALSE(CM_AreasJoined(0, 1));
    EXPECT_TRUE(CM_AreasJoined(1, 1));
    CM_AdjustAreaPortalState(0, 1, true);
    EXPECT_TRUE(CM_AreasJoined(0, 1));
    // The two areas may be named in either order, since both calls change the same count: it goes
    // 1, 2, 1, 0, and the areas part only at 0.
    CM_AdjustAreaPortalState(1, 0, true);
    CM_AdjustAreaPortalState(0, 1, false);
    EXPECT_TRUE(CM_AreasJoined(0, 1)); // opened twice, closed once
    CM_AdjustAreaPortalState(0, 1, false);
    EXPECT_FALSE(CM_AreasJoined(0, 1));

    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CM_AdjustAreaPortalState(0, 1, false); }),
              "CM_AdjustAreaPortalState: negative reference count");
    // Reloading starts the portal counts afresh, so the checks below do not depend on what the
    // refused close left behind.
    CmTest_Load(MapBuilder_TwoRooms());
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CM_AdjustAreaPortalState(0, 2, true); }),
              "CM_ChangeAreaPortalState: bad area number");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CM_AreasJoined(2, 0); }), "area >= cm.numAreas");
    // A negative area is ignored without an error, unlike area 2 above, which is past the end of a
    // two-area map.
    CM_AdjustAreaPortalState(-1, 1, true); // nothing happens
    EXPECT_FALSE(CM_AreasJoined(-1, 1));
    EXPECT_FALSE(CM_AreasJoined(0, 1));

    uint8_t mask[32] = {};
    EXPECT_EQ(CM_FillAreaMask(mask, 1), 1);
    EXPECT_EQ(mask[0], 0x02);
    Cvar_ForceSet("cm_noAreas", "1");
    EXPECT_TRUE(CM_AreasJoined(0, 1));
    mask[0] = 0;
    EXPECT_EQ(CM_FillAreaMask(mask, 1), 1);
    // With cm_noAreas set the whole byte is filled, including bits for areas that the map does not
    // have.
    EXPECT_EQ(mask[0], 0xFF);
}

TEST_F(CmTest, AreaChainAndMasks)
{
    CmTest_Load(MapBuilder_Strip(10));
    CM_AdjustAreaPortalState(3, 4, true);
    CM_AdjustAreaPortalState(4, 5, true);
    EXPECT_TRUE(CM_AreasJoined(3, 5));
    uint8_t mask[32] = {};
    EXPECT_EQ(CM_FillAreaMask(mask, 5), 2);
    // Areas 3, 4 and 5 set bits 8 + 16 + 32 = 0x38. Ten areas need two bytes, hence the return
    // value of 2.
    EXPECT_EQ(mask[0], 0x38);
    EXPECT_EQ(mask[1], 0x00);

    CM_AdjustAreaPortalState(4, 5, false);
    EXPECT_TRUE(CM_AreasJoined(3, 4));
    EXPECT_FALSE(CM_AreasJoined(3, 5));
    uint8_t fresh[32] = {};
    CM_FillAreaMask(fresh, 9);
    EXPECT_EQ(fresh[0], 0x00);
    // Area 9 is bit 1 of the second byte; with its portals closed it sees only itself.
    EXPECT_EQ(fresh[1], 0x02);

    uint8_t all[32] = {};
    // Area -1 asks for all areas. Only the two bytes that the map needs are written, so the third
    // stays 0.
    EXPECT_EQ(CM_FillAreaMask(all, -1), 2);
    EXPECT_EQ(all[0], 0xFF);
    EXPECT_EQ(all[1], 0xFF);
    EXPECT_EQ(all[2], 0x00);

    // Areas the map does not have join none and touch nothing.
    uint8_t none[32] = {};
    EXPECT_EQ(CM_FillAreaMask(none, 10), 2);
    EXPECT_EQ(CM_FillAreaMask(none, -7), 2);
    EXPECT_EQ(none[0] | none[1], 0);
}
