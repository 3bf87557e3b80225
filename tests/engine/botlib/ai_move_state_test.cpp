// Move states: handles, the hand-over from the game, avoided reachabilities, avoid spots and
// the movement variables.
#include "engine/botlib/ai_move.h"
#include "engine/botlib/bl_libvar.h"
#include "tests/engine/botlib/botlib_test_env.h"

// Takes every move state once, then follows state 1 through the hand-over, its avoid data and a
// full clear. BotMoveStateOf gives the state behind a handle, so what the slot routines change is
// read directly through one pointer kept for the whole test.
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
    // The old and new flags overlap on purpose: on-ground is the game's and goes because the setup
    // lacks it, while swimming and grapple-reset stay.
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

    // The running avoid time is what allows a step back: the first call zeroes it and takes the
    // tries from 2 to 1, so the second finds nothing to undo.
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
    // The one spot beyond the limit is ignored and overwrites nothing.
    for (int i = 0; i < MAX_AVOIDSPOTS + 1; i++)
        bl->ai.BotPlaceAvoidSpot(1, spot, 32, AVOIDSPOT_ALWAYS);
    EXPECT_EQ(ms->numavoidspots, MAX_AVOIDSPOTS);
    bl->ai.BotPlaceAvoidSpot(1, spot, 0, AVOIDSPOT_CLEAR);
    EXPECT_EQ(ms->numavoidspots, 0);

    // Unlike the hand-over, this also wipes the flags the library keeps for itself.
    bl->ai.BotClearMoveState(1);
    EXPECT_EQ(ms->moveflags, 0);
    EXPECT_STREQ(LibVarStringOf("sv_maxbarrier"), "32");
    EXPECT_STREQ(LibVarStringOf("cmd_grappleoff"), "grappleoff");
}
