// Move states (handles, the hand-over from the game, avoided reachabilities, avoid spots and
// the movement variables) and straight moves along a direction.
#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/nav/nav_data.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

TEST_F(BotLibTest, MoveStatesTakeTheGamesFlagsAndKeepTheirOwn)
{
    Start();
    int handles[MAX_MOVE_STATES];
    for (int &h : handles)
        h = bl->ai.BotAcquireMoveState();
    EXPECT_EQ(handles[0], 1);
    EXPECT_EQ(handles[MAX_MOVE_STATES - 1], MAX_MOVE_STATES);
    EXPECT_EQ(bl->ai.BotAcquireMoveState(), 0);
    bl->ai.BotReleaseMoveState(3);
    EXPECT_EQ(bl->ai.BotAcquireMoveState(), 3);
    EXPECT_EQ(BotMoveStateOf(65), nullptr);
    EXPECT_TRUE(BotFake_Printed("move state handle 65 out of range\n"));

    bot_motion_state_t *ms = BotMoveStateOf(1);
    ms->moveflags = MS_SWIMMING | MS_ON_GROUND | MS_GRAPPLE_RESET;
    bot_move_setup_t setup = {};
    Vec3Set(setup.origin, 1, 2, 3);
    setup.entitynum = 7;
    setup.presencetype = 4;
    setup.flags = MS_WALK | MS_TELEPORTED | MS_BARRIER_JUMP; // barrier jumps are the library's own
    bl->ai.BotPrimeMoveState(1, &setup);
    EXPECT_EQ(ms->moveflags, MS_SWIMMING | MS_GRAPPLE_RESET | MS_WALK | MS_TELEPORTED);
    EXPECT_EQ(ms->origin[2], 3);
    EXPECT_EQ(ms->entitynum, 7);
    EXPECT_EQ(ms->presencetype, 4);

    ms->avoidreach = 12;
    ms->avoidreachtime = 5;
    ms->avoidreachtries = 2;
    bl->ai.BotClearLastAvoidReach(1);
    EXPECT_EQ(ms->avoidreachtime, 0);
    EXPECT_EQ(ms->avoidreachtries, 1);
    bl->ai.BotClearLastAvoidReach(1); // nothing running: the tries stay
    EXPECT_EQ(ms->avoidreachtries, 1);
    bl->ai.BotClearAvoidReach(1);
    EXPECT_EQ(ms->avoidreach, 0);
    EXPECT_EQ(ms->avoidreachtries, 0);

    float spot[3] = {0, 0, 0};
    for (int i = 0; i < MAX_AVOIDSPOTS + 1; i++)
        bl->ai.BotPlaceAvoidSpot(1, spot, 32, AVOIDSPOT_ALWAYS);
    EXPECT_EQ(ms->numavoidspots, MAX_AVOIDSPOTS);
    bl->ai.BotPlaceAvoidSpot(1, spot, 0, AVOIDSPOT_CLEAR);
    EXPECT_EQ(ms->numavoidspots, 0);

    bl->ai.BotClearMoveState(1);
    EXPECT_EQ(ms->moveflags, 0);
    EXPECT_STREQ(LibVarStringOf("sv_maxbarrier"), "32");
    EXPECT_STREQ(LibVarStringOf("cmd_grappleoff"), "grappleoff");
}

namespace
{

class BotDirectionMoveTest : public BotNavTest
{
  protected:
    // A floor (1) at z 24 for x 0..256, and beyond it either a deep pit or a floor `rise` up.
    void World(float rise, bool pit)
    {
        nav_builder_t b;
        b.areas.push_back(NavBox(0, 0, 24, 256, 128, 400));
        b.areas.push_back(NavBox(256, 0, pit ? -600 : 24 + rise, 512, 128, 400));
        ComputeWorld(b, "direction");
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
        ms = bl->ai.BotAcquireMoveState();
        state = BotMoveStateOf(ms);
    }
    int Move(float x, float speed, int type = 0)
    {
        bot_move_setup_t setup = {};
        Vec3Set(setup.origin, x, 64, 24);
        setup.thinktime = 0.1f;
        setup.presencetype = PRESENCE_NORMAL;
        setup.flags = MS_ON_GROUND;
        bl->ai.BotPrimeMoveState(ms, &setup);
        float dir[3] = {1, 0, 0};
        return bl->ai.BotMoveAlongDirection(ms, dir, speed, type);
    }
    bot_input_state_t Input()
    {
        bot_input_state_t input = {};
        bl->ea.EA_FetchInput(0, 0.1f, &input);
        bl->ea.EA_ClearInput(0);
        return input;
    }
    int ms = 0;
    bot_motion_state_t *state = nullptr;
};

} // namespace

TEST_F(BotDirectionMoveTest, AMoveAlongADirectionIsPredictedBeforeTheKeysArePressed)
{
    World(0, true);
    const float dir[3] = {1, 0, 0}, back[3] = {0, 1, 0};
    const float here[3] = {200, 64, 24}, middle[3] = {64, 64, 24};
    float drop = BotDistanceToDrop(here, dir, 0);
    EXPECT_GT(drop, 40);
    EXPECT_LE(drop, 72);
    EXPECT_EQ(BotDistanceToDrop(middle, back, 0), 0); // the floor runs on to the wall

    // on open floor: the keys are pressed
    EXPECT_EQ(Move(100, 200), 1);
    bot_input_state_t in = Input();
    EXPECT_EQ(in.speed, 200);
    EXPECT_FLOAT_EQ(in.dir[0], 1);
    EXPECT_FALSE(in.actionflags & ACTION_JUMP);
    // at the pit's edge the jump cannot reach across and nothing is pressed
    EXPECT_EQ(Move(250, 200), 0);
    EXPECT_EQ(Input().speed, 0);
}

TEST_F(BotDirectionMoveTest, ABarrierBetweenAStepAndTheBarrierHeightIsJumped)
{
    struct
    {
        float rise, x;
        int jumped;
    } cases[] = {
        {24, 245, 1}, // 24 up, the ledge within half a frame's run
        {24, 100, 0}, // too far from the ledge to land on it
        {10, 245, 0}, // a step, walked
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.rise);
        World(c.rise, false);
        Move(c.x, 300);
        EXPECT_EQ((state->moveflags & MS_BARRIER_JUMP) != 0, c.jumped);
        EXPECT_EQ((Input().actionflags & ACTION_JUMP) != 0, c.jumped);
        bl->ai.BotReleaseMoveState(ms);
    }
}
