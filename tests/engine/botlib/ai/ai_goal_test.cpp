// Goals: the goal stack, avoided goals, goal boxes and the choice of an item against its
// travel time.
#include <cstring>
#include <string>

#include "engine/botlib/ai/ai_item.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_route.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

// Exercises the bot library's goal functions through one goal state and checks what they leave
// behind: stack contents, remaining avoid times, box membership and the item picked. The fixture
// acquires the handle gs before a test body runs. RoamWorld restarts the library and replaces gs,
// so tests that pick items must use the handle it leaves. Avoid times and the age of an entity's
// last update are measured against the frame time given to BotStartFrame. A successful pick also
// pushes a goal and starts its avoid time, so picks made in a row need the goal state cleared
// between them.
constexpr int WALK_FLAGS = 0x2 | TFL_AIR;

class BotGoalTest : public BotNavTest
{
  protected:
    void SetUp() override
    {
        // The base set-up must run first, because the next line already goes through bl.
        BotNavTest::SetUp();
        gs = bl->ai.BotAcquireGoalState(0);
        ASSERT_GT(gs, 0);
    }
    static bot_goal_record_t Goal(int number)
    {
        bot_goal_record_t g = {};
        g.number = number;
        return g;
    }
    // Restarts the library with one roam-spot item class and a weight for it, then loads the
    // world with a roam spot at the origin given.
    void RoamWorld(const nav_builder_t &b, const char *origin)
    {
        BotFake_PutFile("botfiles/items.c",
                        "iteminfo \"item_botroam\" { name \"Roam\" mins {-8,-8,-8} maxs {8,8,8} }\n");
        BotFake_PutFile("botfiles/bots/t_i.c", "weight \"item_botroam\" return 50;\n");
        // The old handle is released while the library that issued it still runs. A new one is
        // acquired after the restart, and the item weights are read into that one.
        bl->ai.BotReleaseGoalState(gs);
        bl->BotLibShutdown();
        bl->BotLibAssignVariable("sv_mapChecksum", std::to_string(NAV_TEST_CHECKSUM).c_str());
        bl->BotLibAssignVariable("maxentities", "64");
        ASSERT_EQ(bl->BotLibStartup(), 0) << BotFake_PrintText();
        gs = bl->ai.BotAcquireGoalState(0);
        ASSERT_EQ(bl->ai.BotReadItemWeights(gs, "bots/t_i.c"), 0) << BotFake_PrintText();
        // The entity text has to be in place before the map's items are set up from it at the end
        // of this method.
        botfake.entityText = std::string("{\n\"classname\" \"item_botroam\" \"origin\" \"") + origin +
                             "\" \"weight\" \"1\"\n}\n";
        BotFake_EngineFloorAtZero();
        ComputeWorld(b, "goals");
        ASSERT_TRUE(aasworld.initialized);
        // Items are set up once the areas exist, since the tests rely on goalareanum naming the
        // area the roam spot lies in.
        bl->ai.BotSetupMapItems();
    }
    int gs = 0;
};

} // namespace

TEST_F(BotGoalTest, TheStackHoldsSevenGoals)
{
    for (int i = 1; i <= 7; i++)
    {
        // Each g goes out of scope after its push, yet goals 7 and 6 are read back later, so the
        // stack has to hold copies.
        bot_goal_record_t g = Goal(i);
        bl->ai.BotGoalStackPush(gs, &g);
    }
    EXPECT_FALSE(BotFake_Printed("goal heap overflow\n"));
    bot_goal_record_t eighth = Goal(8), top;
    // A push onto the full stack is dropped, not exchanged for the top: 7 stays on top with 6
    // below it.
    bl->ai.BotGoalStackPush(gs, &eighth);
    EXPECT_TRUE(BotFake_Printed("goal heap overflow\n"));
    ASSERT_EQ(bl->ai.BotPeekTopGoal(gs, &top), 1);
    EXPECT_EQ(top.number, 7);
    ASSERT_EQ(bl->ai.BotPeekGoalBelowTop(gs, &top), 1);
    EXPECT_EQ(top.number, 6);
    bl->ai.BotGoalStackPop(gs);
    bl->ai.BotPeekTopGoal(gs, &top);
    EXPECT_EQ(top.number, 6);
    bl->ai.BotGoalStackClear(gs);
    EXPECT_EQ(bl->ai.BotPeekTopGoal(gs, &top), 0);
    EXPECT_EQ(bl->ai.BotPeekGoalBelowTop(gs, &top), 0);

    // handles outside the table or without a state
    botfake.prints.clear();
    bl->ai.BotGoalStackPop(65);
    EXPECT_TRUE(BotFake_Printed("goal state handle 65 out of range\n"));
    // This handle lies within the table but was not acquired, so it draws a different message from
    // the out-of-range 65.
    bl->ai.BotReleaseGoalState(gs + 1);
    EXPECT_TRUE(BotFake_Printed("invalid goal state handle"));
}

TEST_F(BotGoalTest, AvoidedGoalsRunOutAndAFullTableTakesNoMore)
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 300));
    ComputeWorld(b, "avoid");
    // The clock stands still at 10 from here on, so the remaining times below are the full
    // durations.
    bl->BotStartFrame(10);
    bl->ai.BotAvoidGoalFor(gs, 3, 5);
    EXPECT_NEAR(bl->ai.BotAvoidGoalRemaining(gs, 3), 5, 1e-3);
    // A second call replaces the running time and does not add to it: 2 seconds remain, not 7.
    bl->ai.BotAvoidGoalFor(gs, 3, 2); // the same entry again
    EXPECT_NEAR(bl->ai.BotAvoidGoalRemaining(gs, 3), 2, 1e-3);
    bl->ai.BotForgetAvoidGoal(gs, 3);
    EXPECT_EQ(bl->ai.BotAvoidGoalRemaining(gs, 3), 0);
    EXPECT_EQ(bl->ai.BotAvoidGoalRemaining(gs, 4), 0);
    // all 256 entries running: a new one is dropped
    bl->ai.BotClearAvoidGoals(gs);
    // Numbers 100 to 355 make exactly 256 entries. With 60 seconds each and no frame in between,
    // none runs out to make room for 999.
    for (int i = 100; i < 356; i++)
        bl->ai.BotAvoidGoalFor(gs, i, 60);
    bl->ai.BotAvoidGoalFor(gs, 999, 60);
    EXPECT_EQ(bl->ai.BotAvoidGoalRemaining(gs, 999), 0);
    EXPECT_GT(bl->ai.BotAvoidGoalRemaining(gs, 355), 59);
}

TEST_F(BotGoalTest, TheGoalBoxIsGrownByTheStandingBoxFacesIncluded)
{
    bot_goal_record_t g = {};
    Vec3Set(g.origin, 100, 0, 0);
    Vec3Set(g.mins, -8, -8, -8);
    Vec3Set(g.maxs, 8, 8, 8);
    // grown: x 77..123, y -23..23, z -40..32
    struct
    {
        float p[3];
        int inside;
    } cases[] = {
        {{77, 0, 0}, 1}, {{123, 23, 32}, 1}, {{76.9f, 0, 0}, 0}, {{100, 0, -40}, 1}, {{100, 0, 32.1f}, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(bl->ai.BotOriginInGoalBox(c.p, &g), c.inside) << c.p[0] << " " << c.p[2];
}

TEST_F(BotGoalTest, AnAvoidedItemIsTakenOnlyWhenItsWayOutlastsTheAvoidTime)
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 128, 128, 300));
    b.areas.push_back(NavBox(128, 0, 24, 512, 128, 300));
    RoamWorld(b, "450 64 40");
    ASSERT_NE(levelitems, nullptr);
    ASSERT_EQ(levelitems->goalareanum, 2) << BotFake_PrintText();

    float origin[3] = {64, 64, 24};
    int inventory[256] = {};
    // The bot stands in area 1 and the item lies in area 2. A time of 0 would mean no route, and
    // the limits below would be worthless.
    int t = bl->aas.AAS_GoalAreaTravelTime(1, origin, 2, WALK_FLAGS);
    ASSERT_GT(t, 0);
    struct
    {
        float avoid; // seconds still avoided when choosing
        int chosen;
    } cases[] = {
        {t * 0.009f - 0.05f, 1},
        {t * 0.009f + 0.05f, 0},
        {0, 1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.avoid);
        // Clearing also drops avoid times. Without it the 30 seconds from the first choice would
        // still run in a later case.
        bl->ai.BotClearGoalState(gs);
        if (c.avoid > 0)
            bl->ai.BotAvoidGoalFor(gs, levelitems->number, c.avoid);
        EXPECT_EQ(bl->ai.BotPickLongTermItemGoal(gs, origin, inventory, WALK_FLAGS), c.chosen);
        bot_goal_record_t top;
        if (!c.chosen)
        {
            // A refused choice must leave nothing on the stack.
            EXPECT_EQ(bl->ai.BotPeekTopGoal(gs, &top), 0);
            continue;
        }
        ASSERT_EQ(bl->ai.BotPeekTopGoal(gs, &top), 1);
        EXPECT_EQ(top.flags, GFL_ITEM | GFL_ROAM);
        EXPECT_EQ(top.areanum, 2);
        // chosen once, avoided for 30 s (no respawn time)
        EXPECT_NEAR(bl->ai.BotAvoidGoalRemaining(gs, top.number), 30, 1e-3);
    }
    // a nearby choice needs the way to fit the maximum time
    bl->ai.BotClearGoalState(gs);
    // The limit is strict: a way of exactly t does not fit a maximum of t. The refusal must not
    // start an avoid time either, because the next call picks the same item without clearing.
    EXPECT_EQ(bl->ai.BotPickNearbyItemGoal(gs, origin, inventory, WALK_FLAGS, nullptr, (float)t), 0);
    EXPECT_EQ(bl->ai.BotPickNearbyItemGoal(gs, origin, inventory, WALK_FLAGS, nullptr, (float)t + 1), 1);
}

TEST_F(BotGoalTest, AVisibleItemGoalIsAbsentWhenItsEntityWentUnseen)
{
    nav_builder_t b;
    b.areas.push_back(NavBox(0, 0, 24, 256, 128, 300));
    ComputeWorld(b, "absent");
    bot_entity_update_t u = {};
    u.type = 2;
    Vec3Set(u.origin, 200, 64, 40);
    // The entity is updated at time 20, so it counts as present in that frame. At 20.6 its last
    // update is 0.6 s old, which is enough to call it gone.
    bl->BotStartFrame(20);
    bl->BotUpdateEntity(5, &u);
    bot_goal_record_t g = {};
    g.flags = GFL_ITEM;
    g.entitynum = 5;
    Vec3Set(g.origin, 200, 64, 40);
    float eye[3] = {32, 64, 50}, angles[3] = {0, 0, 0};
    EXPECT_EQ(bl->ai.BotItemGoalVisibleButAbsent(1, eye, angles, &g), 0); // seen this frame
    bl->BotStartFrame(20.6f);
    EXPECT_EQ(bl->ai.BotItemGoalVisibleButAbsent(1, eye, angles, &g), 1);
    g.flags = GFL_ROAM;
    EXPECT_EQ(bl->ai.BotItemGoalVisibleButAbsent(1, eye, angles, &g), 0); // not an item
    g.flags = GFL_ITEM;
    BotFake_EngineFloorAtZero(); // the line from the eye now ends on the floor before the box
    // From the eye at z 50 down to z -20 the line meets the floor at z 0 after 5/7 of its length,
    // near x 152 and short of the goal at x 200. A spot that cannot be seen says nothing about its
    // item, so the answer is 0.
    g.origin[2] = -20;
    EXPECT_EQ(bl->ai.BotItemGoalVisibleButAbsent(1, eye, angles, &g), 0);
}

TEST_F(BotGoalTest, ANearbyItemMayNotLengthenTheWayToTheLongTermGoal)
{
    // three rooms along x; the roam spot in the west one, the bot in the middle
    nav_builder_t b;
    for (int i = 0; i < 3; i++)
        b.areas.push_back(NavBox(128.0f * (float)i, 0, 24, 128.0f * (float)(i + 1), 128, 300));
    RoamWorld(b, "64 64 40");
    ASSERT_NE(levelitems, nullptr);
    ASSERT_EQ(levelitems->goalareanum, 1);
    float origin[3] = {192, 64, 24};
    int inventory[256] = {};
    struct
    {
        int goalarea;
        int chosen;
    } cases[] = {
        {3, 0}, // east: the item lies the other way
        {1, 1}, // west: on the way
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.goalarea);
        bl->ai.BotClearGoalState(gs);
        bot_goal_record_t ltg = {};
        ltg.areanum = c.goalarea;
        // This is the middle of the goal's room: x 320 for area 3, x 64 for area 1.
        Vec3Set(ltg.origin, 128.0f * (float)c.goalarea - 64, 64, 24);
        // The maximum time of 10000 is far above any way through three small rooms, so the detour
        // alone decides.
        EXPECT_EQ(bl->ai.BotPickNearbyItemGoal(gs, origin, inventory, WALK_FLAGS, &ltg, 10000), c.chosen);
    }
}
