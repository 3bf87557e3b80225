// Movement steps toward a goal, the route look-ahead and visible point, and the travel
// handlers of the reachability kinds (movers included).
#include <string>

#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_sample.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

// Puts a bot into a small two-room world, runs one movement step or one travel handler, and reads
// back the input it produced. Rooms must come first, as it loads the areas and acquires the move
// state that the other helpers share through ms and state. Place then sets the bot's position for
// the step. Step goes through the whole goal movement with its route choice, while Travel calls
// the handler of one travel kind directly on a reachability built by hand. Input ends the round by
// fetching the pressed actions and clearing them.
class BotMoveGoalTest : public BotNavTest
{
  protected:
    // Two rooms side by side: area 1 for x 0..128, area 2 for x 128..256, floors at z 24.
    void Rooms()
    {
        nav_builder_t b;
        b.areas.push_back(NavBox(0, 0, 24, 128, 128, 300));
        b.areas.push_back(NavBox(128, 0, 24, 256, 128, 300));
        ComputeWorld(b, "movegoal");
        ASSERT_TRUE(aasworld.initialized) << BotFake_PrintText();
        ms = bl->ai.BotAcquireMoveState();
        state = BotMoveStateOf(ms);
    }
    void Place(float x, float y, float z = 24)
    {
        bot_move_setup_t setup = {};
        Vec3Set(setup.origin, x, y, z);
        setup.thinktime = 0.1f;
        setup.presencetype = PRESENCE_NORMAL;
        setup.flags = MS_ON_GROUND;
        bl->ai.BotPrimeMoveState(ms, &setup);
    }
    bot_goal_record_t Goal(float x, float y)
    {
        bot_goal_record_t g = {};
        Vec3Set(g.origin, x, y, 24);
        // The area is looked up from the origin, so the world has to be loaded before a goal is
        // made.
        g.areanum = bl->ai.BotReachAreaAtOrigin(g.origin, 0);
        return g;
    }
    bot_move_outcome_t Step(bot_goal_record_t *goal)
    {
        bot_move_outcome_t out = {};
        bl->ai.BotMoveTowardGoal(&out, ms, goal, TFL_DEFAULT_WALK);
        return out;
    }
    bot_input_state_t Input()
    {
        bot_input_state_t input = {};
        bl->ea.EA_FetchInput(0, 0.1f, &input);
        // Cleared after the fetch, so that the next Input shows just what was pressed since this
        // one.
        bl->ea.EA_ClearInput(0);
        return input;
    }
    // Runs one kind's travel handler on a reachability from start to end.
    bot_move_outcome_t Travel(int kind, const vec3_t start, const vec3_t end, int facenum = 0)
    {
        aas_reach_t reach = {};
        reach.areanum = 2;
        reach.traveltype = kind;
        reach.facenum = facenum;
        Vec3Copy(start, reach.start);
        Vec3Copy(end, reach.end);
        // With the route choice bypassed, the current reachability is filled in by hand. Handlers
        // read these fields: the jump handler, for one, copies lastreachnum into jumpreach.
        state->reachareanum = 1;
        state->lastreachnum = 1;
        return BotTravelHandlers(kind)->travel(state, &reach);
    }
    static constexpr int TFL_DEFAULT_WALK =
        0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x80000;
    int ms = 0;
    bot_motion_state_t *state = nullptr;
};

} // namespace

TEST_F(BotMoveGoalTest, ABotWalksIntoTheNextAreaAndSlowsInsideTheGoalArea)
{
    Rooms();
    bot_goal_record_t goal = Goal(200, 64);
    ASSERT_EQ(goal.areanum, 2);

    Place(40, 64);
    bot_move_outcome_t out = Step(&goal);
    EXPECT_EQ(out.failure, 0);
    EXPECT_EQ(out.traveltype & TRAVELTYPE_MASK, TRAVEL_WALK);
    EXPECT_NE(state->lastreachnum, 0);
    EXPECT_GT(state->reachability_time, 4.9f); // a walk gets five seconds
    bot_input_state_t in = Input();
    EXPECT_EQ(in.speed, 400);
    EXPECT_GT(in.dir[0], 0.7f);

    struct
    {
        float x, speed;
    } inside[] = {
        {190, 40},  // 4 × distance
        {198, 0},   // 8 from the goal: below 10 is no move
        {148, 208}, // 52 away
    };
    for (const auto &c : inside)
    {
        SCOPED_TRACE(c.x);
        Place(c.x, 64);
        out = Step(&goal);
        EXPECT_EQ(out.failure, 0);
        // In the goal's own area the bot heads straight for the goal, so no reachability is in
        // use.
        EXPECT_EQ(state->lastreachnum, 0);
        EXPECT_EQ(state->lastgoalareanum, 2);
        EXPECT_NEAR(Input().speed, c.speed, 0.01f);
    }
}

TEST_F(BotMoveGoalTest, AStepFailsWithoutAGoalInSolidOrBehindAnAvoidSpot)
{
    Rooms();
    bot_goal_record_t goal = Goal(200, 64);
    Place(40, 64);
    bot_move_outcome_t out = {};
    bl->ai.BotMoveTowardGoal(&out, ms, nullptr, TFL_DEFAULT_WALK);
    EXPECT_EQ(out.failure, 1);

    // The point lies far below both floors at z 24 and so in no area.
    Place(40, 64, -500);
    state->moveflags |= MS_ON_GROUND;
    out = Step(&goal);
    EXPECT_EQ(out.failure, 1);
    EXPECT_EQ(out.type, OUTCOME_IN_SOLID);

    // a spot on the doorway leaves no way through
    Place(40, 64);
    float spot[3] = {128, 64, 24};
    // The spot sits in the middle of the doorway. Its radius of 40 covers y 24 to 104, where the
    // way into area 2 passes.
    bl->ai.BotPlaceAvoidSpot(ms, spot, 40, 2);
    out = Step(&goal);
    EXPECT_EQ(out.failure, 1);
    EXPECT_TRUE(out.flags & OUTCOME_AVOID_SPOT_BLOCK);
    // The clear type empties the list whatever the spot. The bot has not been moved, so the step
    // that follows succeeds for that reason alone.
    bl->ai.BotPlaceAvoidSpot(ms, spot, 0, AVOIDSPOT_CLEAR);
    out = Step(&goal);
    EXPECT_EQ(out.failure, 0);
}

TEST_F(BotMoveGoalTest, TheLookTargetAndVisiblePointFollowTheRoute)
{
    Rooms();
    bot_goal_record_t goal = Goal(200, 64);
    float target[3];
    Place(40, 64);
    // The look-ahead starts from the reachability chosen by the last step, so it has nothing to
    // follow until Step has run.
    EXPECT_EQ(bl->ai.BotRouteLookTarget(ms, &goal, TFL_DEFAULT_WALK, 50, target), 0); // no reachability yet
    Step(&goal);
    ASSERT_EQ(bl->ai.BotRouteLookTarget(ms, &goal, TFL_DEFAULT_WALK, 50, target), 1);
    EXPECT_NEAR(Vec3Distance(state->origin, target), 50, 0.5f);
    // A look-ahead longer than the route stops at its end and does not run on beyond it.
    ASSERT_EQ(bl->ai.BotRouteLookTarget(ms, &goal, TFL_DEFAULT_WALK, 5000, target), 1);
    EXPECT_FLOAT_EQ(target[0], 200); // past the goal: the goal itself

    float origin[3] = {40, 64, 24};
    ASSERT_EQ(bl->ai.BotRouteVisiblePoint(origin, 1, &goal, TFL_DEFAULT_WALK, target), 1);
    EXPECT_GE(target[0], 100); // a point of the doorway's reachability
    EXPECT_LE(target[0], 160);
    // The area passed in decides, not the origin: the point is the same as before, but area 2 is
    // already the goal's area.
    EXPECT_EQ(bl->ai.BotRouteVisiblePoint(origin, 2, &goal, TFL_DEFAULT_WALK, target), 0); // already there
    EXPECT_EQ(bl->ai.BotRouteVisiblePoint(origin, 1, nullptr, TFL_DEFAULT_WALK, target), 0);
}

TEST_F(BotMoveGoalTest, AJumpIsPressedOnlyNearTheStartAndDelayedJustBeforeIt)
{
    Rooms();
    const float start[3] = {100, 64, 24}, end[3] = {220, 64, 24};
    struct
    {
        float x;
        int flags;
    } cases[] = {
        {90, ACTION_JUMP},        // within 24
        {72, ACTION_DELAYEDJUMP}, // 24-32
        {40, 0},                  // farther: runs only
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.x);
        Place(c.x, 64);
        // Reset so that the check at the end of the pass shows the handler wrote it. It is set to
        // the reachability's number in all three cases, even where no jump is pressed.
        state->jumpreach = 0;
        bl->ea.EA_ClearInput(0); // forget the last case's jump, which would hold this one back
        Travel(TRAVEL_JUMP, start, end);
        bot_input_state_t in = Input();
        EXPECT_EQ(in.actionflags & (ACTION_JUMP | ACTION_DELAYEDJUMP), c.flags);
        EXPECT_EQ(in.speed, 400);
        EXPECT_GT(in.dir[0], 0.99f);
        EXPECT_EQ(state->jumpreach, 1);
    }
}

TEST_F(BotMoveGoalTest, AWeaponJumpFiresOnlyWhenLookingStraightDownAtTheSpot)
{
    Rooms();
    // The end is straight above the start. From x 102 the way to the start points along -x, which
    // is yaw 180.
    const float start[3] = {100, 64, 24}, end[3] = {100, 64, 200};
    struct
    {
        float x, pitch, yaw;
        int kind, fired;
    } cases[] = {
        {102, 90, 180, TRAVEL_ROCKETJUMP, 1}, {102, 86, 184, TRAVEL_ZDRJUMP, 1},
        {102, 84, 180, TRAVEL_ROCKETJUMP, 0}, // 6 degrees off the pitch
        {102, 90, 174, TRAVEL_ROCKETJUMP, 0}, // 6 degrees off the yaw
        {110, 90, 180, TRAVEL_ROCKETJUMP, 0}, // not yet at the spot
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.pitch + c.yaw + c.x);
        Place(c.x, 64);
        Vec3Set(state->viewangles, c.pitch, c.yaw, 0);
        state->jumpreach = 0;
        bl->ea.EA_ClearInput(0);
        bot_move_outcome_t out = Travel(c.kind, start, end);
        bot_input_state_t in = Input();
        EXPECT_EQ((in.actionflags & (ACTION_JUMP | ACTION_ATTACK)) == (ACTION_JUMP | ACTION_ATTACK), c.fired);
        // For the refused cases this rules out a shot without a jump, which the check above would
        // let through.
        EXPECT_EQ(in.actionflags & ACTION_ATTACK ? 1 : 0, c.fired);
        // The weapon and view are asked for whether or not the shot is fired, so the bot can
        // switch and turn while it is still coming up to the spot.
        EXPECT_EQ(out.weapon, c.kind == TRAVEL_ROCKETJUMP ? 5 : 9);
        EXPECT_EQ(out.flags & (OUTCOME_MOVEMENT_WEAPON | OUTCOME_VIEW_SET),
                  OUTCOME_MOVEMENT_WEAPON | OUTCOME_VIEW_SET);
        EXPECT_FLOAT_EQ(out.ideal_viewangles[0], 90);
    }
}

TEST_F(BotMoveGoalTest, AirControlFallsBackToAStraightMoveWhileStillRising)
{
    Rooms();
    const float start[3] = {100, 64, 24}, end[3] = {200, 64, 24};
    aas_reach_t reach = {};
    reach.traveltype = TRAVEL_JUMPPAD;
    Vec3Copy(start, reach.start);
    Vec3Copy(end, reach.end);
    Place(100, 64, 100);
    Vec3Set(state->velocity, 0, 0, 5000); // rising for all 50 steps
    // The finish handler steers the flight, here from 76 units above the pad. With no landing to
    // predict, it heads level for the end at full speed.
    BotTravelHandlers(TRAVEL_JUMPPAD)->finish(state, &reach);
    bot_input_state_t in = Input();
    EXPECT_EQ(in.speed, 400);
    EXPECT_FLOAT_EQ(in.dir[0], 1);
    // Just the velocity changes. The bot still hangs at z 100 over the start, so the difference in
    // the result comes from the predicted fall.
    Vec3Set(state->velocity, 0, 0, 0); // falling onto the end: aimed at it, slower
    BotTravelHandlers(TRAVEL_JUMPPAD)->finish(state, &reach);
    in = Input();
    EXPECT_GT(in.speed, 0);
    EXPECT_GT(in.dir[0], 0.9f);
}

TEST_F(BotMoveGoalTest, AnElevatorThatIsUpIsWaitedForAndArrivingBesideItEndsTheReachability)
{
    Rooms();
    const float start[3] = {100, 64, 24}, end[3] = {100, 64, 300};
    Place(40, 64);
    // A marker value: it must survive while the bot waits, and drop to 0 once the bot has arrived.
    state->reachability_time = 99;
    // The 7 is the platform's model number. No such entity exists, so the platform counts as
    // neither ridden nor down.
    bot_move_outcome_t out = Travel(TRAVEL_ELEVATOR, start, end, 7);
    EXPECT_EQ(out.failure, 0);
    EXPECT_EQ(out.type, OUTCOME_ELEVATOR_UP);
    EXPECT_TRUE(out.flags & OUTCOME_WAITING);
    EXPECT_TRUE(BotFake_Printed("no entity with model 7\n")); // not ridden and not down
    EXPECT_FLOAT_EQ(state->reachability_time, 99);

    // The end is at z 300 straight above, so 50 units are left. The handler sets the time to 0 and
    // so lets this reachability expire.
    Place(100, 64, 250); // within 64 of the end
    out = Travel(TRAVEL_ELEVATOR, start, end, 7);
    EXPECT_EQ(out.failure, 0);
    EXPECT_FLOAT_EQ(state->reachability_time, 0);

    Place(40, 64);
    out = Travel(TRAVEL_FUNCBOB, start, end, 7);
    EXPECT_TRUE(BotFake_Printed("BotFuncBobStartEnd: no entity with model 7\n"));
}

TEST_F(BotMoveGoalTest, AnEntityInTheWayBlocksTheStepAndShortensTheReachabilityTime)
{
    Rooms();
    bot_goal_record_t goal = Goal(200, 64);
    // only the blocked test's trace (which adds the engine's extra contents bit) meets entity 42
    botfake.trace =
        [](bot_trace_result_t *t, const float *, const float *, const float *, const float *, int, int mask)
    {
        // Other traces keep their result. Stopping them as well would disturb more than the
        // blocked check.
        if (mask != 0x2010001)
            return;
        t->fraction = 0.5f;
        t->entityNum = 42;
    };
    Place(40, 64);
    bot_move_outcome_t out = Step(&goal);
    EXPECT_EQ(out.blocked, 1);
    EXPECT_EQ(out.blockentity, 42);
    // Read after one blocked step, so the first second is already gone. The clock does not advance
    // before the next step, which therefore keeps the same reachability and loses another second:
    // about 4 s left, then 3.
    float first = state->reachability_time;
    Step(&goal);
    EXPECT_FLOAT_EQ(state->reachability_time, first - 1); // ten think times of 0.1 s per blocked step
}

TEST_F(BotMoveGoalTest, ABobbingPlatformMovesOnTheAxisItsSpawnFlagsName)
{
    Rooms();
    const float start[3] = {0, 0, 24}, end[3] = {40, 200, 24};
    struct
    {
        int spawnflags;
        float origin[3];
        int atend; // the platform is at its end position: step off toward the reachability end
    } cases[] = {
        {0, {0, 0, 100}, 1}, // neither bit: z
        {1, {0, 0, 100}, 0}, // x: a rise on z does not count
        {1, {100, 0, 0}, 1},
        {2, {0, 100, 0}, 1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.spawnflags);
        bot_entity_update_t u = {};
        u.type = 4; // mover
        u.modelIndex = 7;
        Vec3Copy(c.origin, u.origin);
        bl->BotStartFrame(20);
        bl->BotUpdateEntity(5, &u);
        aas_reach_t reach = {};
        reach.traveltype = TRAVEL_FUNCBOB;
        // The spawn flags go in the upper 16 bits and the model number in the lower: flags 2 with
        // model 7 give 0x20007. The model number must match the entity updated above.
        reach.facenum = (c.spawnflags << 16) | 7;
        reach.edgenum = (0 << 16) | 100; // from 0 to 100 along the axis
        Vec3Copy(start, reach.start);
        Vec3Copy(end, reach.end);
        Place(40, 64);
        BotTravelHandlers(TRAVEL_FUNCBOB)->finish(state, &reach);
        // The bot at (40, 64) and the end at (40, 200) share their x, so stepping off is a move
        // straight along +y. Any other target turns the direction away from it.
        EXPECT_EQ(Input().dir[1] > 0.99f, c.atend == 1);
    }
}
