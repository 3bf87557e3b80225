// One movement step toward a goal: the area the bot moves from, the reachability it takes,
// the travel handler that presses the keys, and the blocked test they share.
#include <cmath>
#include <cstring>

#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"

// Carries a bot one think step toward its goal and reports the result in an outcome record.
// BotMoveTowardGoal settles the contact flags and any mover underfoot, then hands over to
// BotMoveOnGround, which keeps or chooses a reachability, or to BotMoveInAir, which finishes the
// one in use. BotBestReachToGoal makes the choice, and the two route queries at the end run it hop
// by hop without moving a bot. The move state carries the reachability, its deadline and the last
// areas between steps, so each step builds on the one before.
constexpr float AVOIDREACH_TIME = 6;
// The limit is tested with greater-than: a reachability chosen five times, each within
// AVOIDREACH_TIME of the time before, is left out until that time runs out.
constexpr int AVOIDREACH_TRIES = 4;
constexpr int BLOCK_CONTENTS = 0x2010001;
constexpr int TFL_JUMPPAD = 0x40000; // the jump-pad kind's travel flag

float BotAngleDelta(float a, float b)
{
    // One correction is enough while the angles differ by at most 540. For 350 and 10 the
    // difference of 340 becomes -20.
    float d = a - b;
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return d;
}

void BotTestBlocking(bot_motion_state_t *ms, const vec3_t dir, int checkfloor, bot_move_outcome_t *outcome)
{
    vec3_t mins, maxs, end;
    AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
    // For a mostly level direction the box is raised by a step and cut by 10 at the top, so low
    // entities that can be stepped over do not count as blocking.
    if (fabsf(dir[2]) < 0.7f)
    {
        mins[2] += botmovevars.sv_step->value;
        maxs[2] -= 10;
    }
    // Only 3 units are probed, so the entity has to be practically touching; the direction is
    // expected to have unit length.
    Vec3MA(ms->origin, 3, dir, end);
    bot_trace_result_t trace;
    AAS_EngineTrace(&trace, ms->origin, mins, maxs, end, ms->entitynum, BLOCK_CONTENTS);
    if (!trace.startSolid && trace.entityNum != AAS_WORLD_ENTITY && trace.entityNum != ENTITY_NONE)
    {
        outcome->blocked = 1;
        outcome->blockentity = trace.entityNum;
        return;
    }
    // Where the area has reachabilities the bot can walk on from here, so standing on an entity is
    // not reported as an obstacle.
    if (!checkfloor || AAS_AreaReachability(ms->areanum))
        return;
    // The bounds are fetched again because the level case above has shrunk them.
    AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
    vec3_t down = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
    AAS_EngineTrace(&trace, ms->origin, mins, maxs, down, ms->entitynum, 0x10001);
    if (!trace.startSolid && trace.entityNum != AAS_WORLD_ENTITY && trace.entityNum != ENTITY_NONE)
    {
        outcome->blocked = 1;
        outcome->blockentity = trace.entityNum;
        outcome->flags |= OUTCOME_ON_OBSTACLE;
    }
}

// The entity the bot stands on; -1 for the world or none.
static int BotEntityUnderfoot(bot_motion_state_t *ms)
{
    vec3_t mins, maxs, end = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
    AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
    bot_trace_result_t trace;
    AAS_EngineTrace(&trace, ms->origin, mins, maxs, end, ms->entitynum, 0x10001);
    if (!trace.startSolid && trace.entityNum != AAS_WORLD_ENTITY && trace.entityNum != ENTITY_NONE)
        return trace.entityNum;
    return -1;
}

static float BotDistanceSquared(const vec3_t a, const vec3_t b)
{
    vec3_t d;
    Vec3Sub(a, b, d);
    return Vec3LengthSquared(d);
}

// Squared distance from p to the segment a-b; past an end on some axis, to the nearer end.
static float BotPointSegmentDistanceSquared(const vec3_t p, const vec3_t a, const vec3_t b)
{
    vec3_t proj;
    AAS_ProjectPointOnLine(p, a, b, proj);
    for (int i = 0; i < 3; i++)
    {
        // The projection lies on the endless line through a and b. Leaving the range of the two
        // ends on a single axis already proves that it is past one of them.
        if ((proj[i] > a[i] && proj[i] > b[i]) || (proj[i] < a[i] && proj[i] < b[i]))
        {
            const float *nearer = fabsf(proj[i] - a[i]) < fabsf(proj[i] - b[i]) ? a : b;
            return BotDistanceSquared(p, nearer);
        }
    }
    return BotDistanceSquared(p, proj);
}

// Kinds whose own path runs from start to end along the ground or water.
static int BotTravelHugsPath(int kind)
{
    switch (kind)
    {
    case TRAVEL_JUMP:
    case TRAVEL_WALKOFFLEDGE:
    case TRAVEL_TELEPORT:
    case TRAVEL_ELEVATOR:
    case TRAVEL_GRAPPLEHOOK:
    case TRAVEL_ROCKETJUMP:
    case TRAVEL_ZDRJUMP:
    case TRAVEL_JUMPPAD:
    case TRAVEL_FUNCBOB:
        return 0;
    // A kind that is not listed is tested along its whole path.
    default:
        return 1;
    }
}

// The type of the avoid spot the way to and along the reachability runs through; 0 for none.
static int BotAvoidSpotHit(const vec3_t origin, const aas_reach_t *reach, const bot_avoid_spot_t *spots,
                           int count)
{
    int kind = reach->traveltype & TRAVELTYPE_MASK, type = 0;
    for (int i = 0; i < count; i++)
    {
        const bot_avoid_spot_t *s = &spots[i];
        float r2 = s->radius * s->radius;
        float toStart = BotPointSegmentDistanceSquared(s->origin, origin, reach->start);
        float alongPath = BotPointSegmentDistanceSquared(s->origin, reach->start, reach->end);
        // The way must come closer to the spot than the bot already is, so a bot inside a spot may
        // still leave it. With radius 100 and the bot 50 away, a way that gets no nearer than 50
        // is no hit.
        int hit = toStart < r2 && toStart < BotDistanceSquared(s->origin, origin);
        // For kinds that leave the ground the straight line from start to end is not where the bot
        // goes, so only the approach to the start is measured.
        if (BotTravelHugsPath(kind))
            hit |= alongPath < r2 && alongPath < BotDistanceSquared(s->origin, reach->start);
        else
            hit |= toStart < r2 && toStart < BotDistanceSquared(s->origin, reach->start);
        if (!hit)
            continue;
        // An AVOIDSPOT_ALWAYS spot ends the search; otherwise the last spot hit decides. A hit on
        // an AVOIDSPOT_CLEAR spot yields 0, which the caller reads as no hit.
        type = s->type;
        if (type == AVOIDSPOT_ALWAYS)
            return type;
    }
    return type;
}

// The inputs of one choice, kept apart from the move state so that a route can be followed from
// places where the bot is not. The origin and the spots are borrowed pointers and must outlive the
// choice; a numspots of 0 turns the avoid-spot test off.
struct bot_reach_choice_t
{
    const float *origin;
    int areanum, lastgoalareanum, lastareanum;
    int avoidreach;
    float avoidreachtime;
    int avoidreachtries;
    const bot_avoid_spot_t *spots;
    int numspots;
};

// The reachability out of the area with the shortest way to the goal; 0 for none.
static int BotBestReachToGoal(const bot_reach_choice_t *c, const bot_goal_record_t *goal, int travelflags,
                              int movetravelflags, int *flags)
{
    if (!c->areanum)
        return 0;
    // When the bot already stands in a do-not-enter area, or the goal lies in one, such areas have
    // to be permitted or no route would be found.
    if (AAS_AreaIsDoNotEnter(c->areanum) || AAS_AreaIsDoNotEnter(goal->areanum))
    {
        travelflags |= TFL_DONOTENTER;
        movetravelflags |= TFL_DONOTENTER;
    }
    float now = AAS_WorldTime();
    int best = 0, besttime = 0;
    for (int num = AAS_NextAreaReachability(c->areanum, 0); num;
         num = AAS_NextAreaReachability(c->areanum, num))
    {
        if (num == c->avoidreach && c->avoidreachtime > now && c->avoidreachtries > AVOIDREACH_TRIES)
            continue;
        aas_reach_t reach;
        AAS_CopyReachability(num, &reach);
        // While the goal area is unchanged, the way back to the last area is left out, which keeps
        // the bot from swinging between two areas.
        if (goal->areanum == c->lastgoalareanum && reach.areanum == c->lastareanum)
            continue;
        // movetravelflags limits the first hop, both its travel kind and the area it enters, while
        // travelflags limits the rest of the route. BotMoveInAir passes different values to single
        // out jump pads.
        if ((AAS_TravelFlagForType(reach.traveltype) & ~movetravelflags) ||
            (AAS_AreaContentFlags(reach.areanum) & ~movetravelflags))
            continue;
        // Measured from the far end of the reachability; 0 means the goal cannot be reached from
        // there.
        int t = AAS_GoalAreaTravelTime(reach.areanum, reach.end, goal->areanum, travelflags);
        if (!t)
            continue;
        if (c->numspots && BotAvoidSpotHit(c->origin, &reach, c->spots, c->numspots))
        {
            // The flag records that some way was blocked by a spot, even when another reachability
            // is chosen in the end.
            if (flags)
                *flags |= OUTCOME_AVOID_SPOT_BLOCK;
            continue;
        }
        // The hop's own time is added before comparing: 300 onward plus 40 for the hop beats 250
        // plus 100. On a tie the first one found stays.
        t += reach.traveltime;
        if (!best || t < besttime)
        {
            best = num;
            besttime = t;
        }
    }
    return best;
}

// A kind missing from this table still gets a deadline, through the fallback of
// BotReachabilityTime.
static const struct
{
    int traveltype;
    float timeout;
} reachtimeouts[] = {
    {TRAVEL_WALK, 5},         {TRAVEL_CROUCH, 5},     {TRAVEL_BARRIERJUMP, 5}, {TRAVEL_JUMP, 5},
    {TRAVEL_WALKOFFLEDGE, 5}, {TRAVEL_SWIM, 5},       {TRAVEL_WATERJUMP, 5},   {TRAVEL_TELEPORT, 5},
    {TRAVEL_LADDER, 6},       {TRAVEL_ROCKETJUMP, 6}, {TRAVEL_ZDRJUMP, 6},     {TRAVEL_ELEVATOR, 10},
    {TRAVEL_JUMPPAD, 10},     {TRAVEL_FUNCBOB, 10},   {TRAVEL_GRAPPLEHOOK, 8},
};

// Seconds a bot may spend on a reachability of the kind before choosing anew.
static float BotReachabilityTime(const aas_reach_t *reach)
{
    int kind = reach->traveltype & TRAVELTYPE_MASK;
    for (const auto &t : reachtimeouts)
        if (t.traveltype == kind)
            return t.timeout;
    BotPrint(PRT_ERROR, "travel type %d not implemented yet\n", kind);
    return 8;
}

// There is a single slot. Choosing the held number again before its time is up raises the count
// and extends the time: chosen at 10 it is held until 16, chosen again at 14 it has 2 tries and is
// held until 20. Another number gets in only after the held time has passed, so until then it is
// not counted.
static void BotAddToAvoidReach(bot_motion_state_t *ms, int number)
{
    float now = AAS_WorldTime();
    if (ms->avoidreach == number)
    {
        ms->avoidreachtries = ms->avoidreachtime > now ? ms->avoidreachtries + 1 : 1;
        ms->avoidreachtime = now + AVOIDREACH_TIME;
    }
    else if (ms->avoidreachtime <= now)
    {
        ms->avoidreach = number;
        ms->avoidreachtries = 1;
        ms->avoidreachtime = now + AVOIDREACH_TIME;
    }
}

// A null ms gives a choice without an avoided reachability or spots, which suits a query for a
// bare point. Passing 0 as lastarea in effect switches off the rule against turning back, as area
// 0 stands for no area.
static bot_reach_choice_t BotChoiceFrom(const bot_motion_state_t *ms, const float *origin, int areanum,
                                        int lastgoal, int lastarea, int withspots)
{
    return {origin,
            areanum,
            lastgoal,
            lastarea,
            ms ? ms->avoidreach : 0,
            ms ? ms->avoidreachtime : 0,
            ms ? ms->avoidreachtries : 0,
            ms && withspots ? ms->avoidspots : nullptr,
            ms && withspots ? ms->numavoidspots : 0};
}

// Walks (or swims) straight at the goal origin once inside the goal's area.
static bot_move_outcome_t BotMoveInGoalArea(bot_motion_state_t *ms, const bot_goal_record_t *goal)
{
    bot_move_outcome_t out = {};
    vec3_t dir;
    Vec3Sub(goal->origin, ms->origin, dir);
    int swimming = ms->moveflags & MS_SWIMMING;
    out.traveltype = swimming ? TRAVEL_SWIM : TRAVEL_WALK;
    // On the ground height is ignored, so the distance below is the horizontal one and a goal
    // overhead counts as reached.
    if (!swimming)
        dir[2] = 0;
    float dist = Vec3NormalizeInPlace(dir);
    if (dist > 100)
        dist = 100;
    // The bot slows down near the goal: 100 units or more give speed 400, 30 give 120, and under
    // 2.5 units the result falls below 10 and becomes a stop.
    float speed = 4 * dist;
    if (speed < 10)
        speed = 0;
    // Comes after the normalizing, because the test scales the direction by a fixed 3 units.
    BotTestBlocking(ms, dir, 1, &out);
    EA_SetMove(ms->client, dir, speed);
    Vec3Copy(dir, out.movedir);
    if (swimming)
    {
        DirToAngles(dir, out.ideal_viewangles);
        out.flags |= OUTCOME_SWIM_VIEW;
    }
    // No reachability is in use inside the goal's area; clearing it forces a fresh choice once the
    // bot leaves or the goal moves.
    ms->lastreachnum = 0;
    ms->lastareanum = 0;
    ms->lastgoalareanum = goal->areanum;
    Vec3Copy(ms->origin, ms->lastorigin);
    return out;
}

// Standing on a mover: takes the mover's reachability (plat, bobbing) or the area beside a
// door; 0 when the step ends blocked.
static int BotStandOnMover(bot_motion_state_t *ms, bot_move_outcome_t *out)
{
    int ent = BotEntityUnderfoot(ms);
    if (ent < 0)
        return 1;
    int modelnum = AAS_EntityModelindex(ent);
    // Entities whose model number lies outside the mover table are treated as ordinary floor.
    if (modelnum < 0 || modelnum >= 256)
        return 1;
    int type = BotMoverModelType(modelnum);
    if (type == MODELTYPE_FUNC_PLAT || type == MODELTYPE_FUNC_BOB)
    {
        int kind = type == MODELTYPE_FUNC_PLAT ? TRAVEL_ELEVATOR : TRAVEL_FUNCBOB;
        aas_reach_t last = {};
        if (ms->lastreachnum)
            AAS_CopyReachability(ms->lastreachnum, &last);
        // The reachability in use is kept when it belongs to this very mover. For these kinds the
        // low 16 bits of facenum hold the model number.
        if (!ms->lastreachnum || (last.traveltype & TRAVELTYPE_MASK) != kind ||
            (last.facenum & 0xFFFF) != modelnum)
        {
            // The bot got onto the mover by another way, so the mover's first reachability is
            // taken over, whatever the goal is.
            int num = AAS_NextModelReachability(0, modelnum);
            if (!num)
            {
                if (botlibglobals.developer)
                    BotPrint(PRT_MESSAGE, "client %d: on %s without reachability\n", ms->client,
                             kind == TRAVEL_ELEVATOR ? "func_plat" : "func_bobbing");
                out->blocked = 1;
                out->blockentity = ent;
                out->flags |= OUTCOME_ON_OBSTACLE;
                return 0;
            }
            aas_reach_t reach;
            AAS_CopyReachability(num, &reach);
            ms->lastreachnum = num;
            // This choice bypasses BotMoveOnGround, which would otherwise set the deadline;
            // without one the next check would drop the reachability.
            ms->reachability_time = AAS_WorldTime() + BotReachabilityTime(&reach);
        }
        out->flags |= kind == TRAVEL_ELEVATOR ? OUTCOME_ON_ELEVATOR : OUTCOME_ON_FUNCBOB;
        return 1;
    }
    if (type == MODELTYPE_FUNC_DOOR || type == MODELTYPE_FUNC_STATIC)
    {
        // A door or static model does not carry the bot anywhere, so it is plain floor as long as
        // an area with reachabilities is near.
        ms->areanum = BotNearbyReachArea(ms->origin);
        if (AAS_AreaReachability(ms->areanum))
            return 1;
    }
    // Reached for an entity of no known mover kind, and for a door or static model with no usable
    // area nearby.
    out->blocked = 1;
    out->blockentity = ent;
    out->flags |= OUTCOME_ON_OBSTACLE;
    return 0;
}

// Whether the reachability in use still serves on this step.
static int BotKeepReachability(bot_motion_state_t *ms, const bot_goal_record_t *goal, int travelflags,
                               const bot_move_outcome_t *out)
{
    if (!ms->lastreachnum)
        return 0;
    aas_reach_t reach;
    AAS_CopyReachability(ms->lastreachnum, &reach);
    // The permitted travel kinds can change between steps, so a reachability chosen earlier may no
    // longer be allowed.
    if (AAS_TravelFlagForType(reach.traveltype) & ~travelflags)
        return 0;
    float now = AAS_WorldTime();
    switch (reach.traveltype & TRAVELTYPE_MASK)
    {
    case TRAVEL_GRAPPLEHOOK:
        // The pull crosses areas on its way, so a change of area does not end a grapple; only the
        // deadline or a reset does.
        return ms->reachability_time >= now && !(ms->moveflags & MS_GRAPPLE_RESET);
    case TRAVEL_ELEVATOR:
    case TRAVEL_FUNCBOB:
        // Riding the platform can take longer than the deadline allows, so it is pushed 5 seconds
        // ahead on each step aboard.
        if (out->flags & OUTCOME_ON_FUNCBOB)
            ms->reachability_time = now + 5;
        // These kinds last until the bot is in the area they lead to, whatever areas it passes
        // before that.
        return ms->areanum != reach.areanum && ms->reachability_time >= now;
    default:
        // For the remaining kinds, entering another area ends the reachability, even when that
        // area is not the intended one.
        return goal->areanum == ms->lastgoalareanum && ms->reachability_time >= now &&
               ms->areanum == ms->lastareanum;
    }
}

// On ground, swimming or at a ladder: choose or keep a reachability and travel it.
static void BotMoveOnGround(bot_motion_state_t *ms, const bot_goal_record_t *goal, int travelflags,
                            bot_move_outcome_t *out)
{
    ms->areanum = BotNearbyReachArea(ms->origin);
    // Area 0 means that not even the wider search met an area, so there is nothing to route from.
    if (!ms->areanum)
    {
        out->failure = 1;
        out->type = OUTCOME_IN_SOLID;
        out->blocked = 1;
        out->blockentity = 0;
        return;
    }
    if (ms->areanum == goal->areanum)
    {
        *out = BotMoveInGoalArea(ms, goal);
        return;
    }
    int reachnum = BotKeepReachability(ms, goal, travelflags, out) ? ms->lastreachnum : 0;
    // The mover flags are saved here because the handler's result replaces the whole outcome; they
    // are merged back in afterwards.
    int flags = out->flags;
    if (!reachnum)
    {
        bot_reach_choice_t c =
            BotChoiceFrom(ms, ms->origin, ms->areanum, ms->lastgoalareanum, ms->lastareanum, 1);
        reachnum = BotBestReachToGoal(&c, goal, travelflags, travelflags, &flags);
        // A new choice starts without leftovers from the previous reachability, such as its jump
        // progress or a pending grapple reset.
        ms->reachareanum = ms->areanum;
        ms->jumpreach = 0;
        ms->moveflags &= ~MS_GRAPPLE_RESET;
        if (reachnum)
        {
            aas_reach_t reach;
            AAS_CopyReachability(reachnum, &reach);
            ms->reachability_time = AAS_WorldTime() + BotReachabilityTime(&reach);
            // Only fresh choices are counted; keeping a reachability over many steps does not use
            // up its tries.
            BotAddToAvoidReach(ms, reachnum);
        }
    }
    // Stored after the choice, which needs the previous goal and area. A failed search stores 0,
    // so the next step searches again.
    ms->lastreachnum = reachnum;
    ms->lastgoalareanum = goal->areanum;
    ms->lastareanum = ms->areanum;
    if (!reachnum)
    {
        out->failure = 1;
        // Passes on whether an avoid spot closed a way, so the caller can tell that from a plain
        // lack of route.
        out->flags = flags;
        return;
    }
    aas_reach_t reach;
    AAS_CopyReachability(reachnum, &reach);
    int kind = reach.traveltype & TRAVELTYPE_MASK;
    const bot_travel_handlers_t *h = BotTravelHandlers(kind);
    if (h && h->travel)
        *out = h->travel(ms, &reach);
    else
        BotPrint(PRT_FATAL, "travel type %d not implemented yet\n", kind);
    // Overwrites the handler's own value with the full travel type, including the bits above the
    // mask.
    out->traveltype = reach.traveltype;
    out->flags |= flags;
}

// In the air: picks up a jump pad used unawares, then finishes the reachability in use.
static void BotMoveInAir(bot_motion_state_t *ms, const bot_goal_record_t *goal, int travelflags,
                         bot_move_outcome_t *out)
{
    vec3_t end;
    // Looks back along the flight over two think steps: at 800 units per second and a think time
    // of 0.05 seconds, that is 80 units.
    Vec3MA(ms->origin, -2 * ms->thinktime, ms->velocity, end);
    int areas[16];
    vec3_t points[16];
    int n = AAS_TraceAreas(ms->origin, end, areas, points, 16);
    int seenpad = 0;
    // The areas are listed from the bot backwards, so starting at the last one checks the oldest
    // part of the flight first.
    for (int i = n - 1; i >= 0; i--)
    {
        if (!AAS_AreaIsJumpPad(areas[i]))
            continue;
        seenpad = 1;
        bot_reach_choice_t c = BotChoiceFrom(ms, end, areas[i], ms->lastgoalareanum, ms->lastareanum, 0);
        // With only TFL_JUMPPAD permitted for the first hop, the search is narrowed to pads that
        // lead toward the goal.
        int num = BotBestReachToGoal(&c, goal, travelflags, TFL_JUMPPAD, nullptr);
        // When no pad leads to the goal, the first jump-pad reachability of the area is used,
        // since the bot is already in flight from it.
        for (int r = AAS_NextAreaReachability(areas[i], 0); !num && r;
             r = AAS_NextAreaReachability(areas[i], r))
        {
            aas_reach_t reach;
            AAS_CopyReachability(r, &reach);
            if ((reach.traveltype & TRAVELTYPE_MASK) == TRAVEL_JUMPPAD)
                num = r;
        }
        if (num)
        {
            // Replaces whatever reachability was in use, so that the jump pad's finish handler
            // steers the rest of the flight.
            ms->lastreachnum = num;
            ms->lastareanum = areas[i];
            seenpad = 0;
            break;
        }
    }
    if (seenpad && botlibglobals.developer)
        BotPrint(PRT_MESSAGE, "client %d didn't find jumppad reachability\n", ms->client);
    // With nothing to finish, no key is pressed and the bot just falls.
    if (!ms->lastreachnum)
        return;
    aas_reach_t reach;
    AAS_CopyReachability(ms->lastreachnum, &reach);
    int kind = reach.traveltype & TRAVELTYPE_MASK;
    const bot_travel_handlers_t *h = BotTravelHandlers(kind);
    if (!h)
        BotPrint(PRT_FATAL, "(last) travel type %d not implemented yet\n", kind);
    else if (h->finish)
        *out = h->finish(ms, &reach);
    out->traveltype = reach.traveltype;
}

void BotMoveTowardGoal(void *result, int moveState, void *goalp, int travelFlags)
{
    auto *out = (bot_move_outcome_t *)result;
    if (!out)
        return;
    // Only these fields are cleared here. The view angles and move direction keep the caller's
    // values unless a later step writes them.
    out->failure = out->type = out->blocked = out->blockentity = out->traveltype = out->flags = 0;
    bot_motion_state_t *ms = BotMoveStateOf(moveState);
    if (!ms)
        return;
    // Runs before the goal check, so a leftover grapple is released even on a step without a goal.
    BotResetGrapple(ms);
    const auto *goal = (const bot_goal_record_t *)goalp;
    if (!goal)
    {
        out->failure = 1;
        return;
    }
    // Swimming and ladder contact are worked out afresh on each step. MS_ON_GROUND is only added
    // here, so one that is already set stays.
    ms->moveflags &= ~(MS_SWIMMING | MS_AGAINST_LADDER);
    if (AAS_StandsOnGround(ms->origin, ms->presencetype, ms->entitynum))
        ms->moveflags |= MS_ON_GROUND;
    // Must come before the area is looked up, because standing on a mover can replace the
    // reachability in use that the ground step then keeps or drops.
    if ((ms->moveflags & MS_ON_GROUND) && !BotStandOnMover(ms, out))
    {
        ms->reachability_time -= 10 * ms->thinktime;
        Vec3Copy(ms->origin, ms->lastorigin);
        return;
    }
    if (AAS_OriginInLiquid(ms->origin))
        ms->moveflags |= MS_SWIMMING;
    if (AAS_TouchesLadder(ms->origin))
        ms->moveflags |= MS_AGAINST_LADDER;
    // Water and ladders allow steering just as the ground does, so only a bot without any of the
    // three counts as being in the air.
    if (ms->moveflags & (MS_ON_GROUND | MS_SWIMMING | MS_AGAINST_LADDER))
        BotMoveOnGround(ms, goal, travelFlags, out);
    else
        BotMoveInAir(ms, goal, travelFlags, out);
    // A blocked step costs ten think times of the deadline. At 0.1 seconds each takes off 1
    // second, so a 5 second reachability is given up after about five blocked steps.
    if (out->blocked)
        ms->reachability_time -= 10 * ms->thinktime;
    Vec3Copy(ms->origin, ms->lastorigin);
}

// Follows the planned route from the bot through the reachability in use and beyond, and sets
// target to the point lookAhead units along it. Returns 0 and leaves target alone when there is no
// reachability in use or the route breaks off first. The move state is only read, so a call does
// not disturb the next step.
int BotRouteLookTarget(int moveState, void *goalp, int travelFlags, float lookAhead, vec3_t target)
{
    bot_motion_state_t *ms = BotMoveStateOf(moveState);
    const auto *goal = (const bot_goal_record_t *)goalp;
    if (!ms || !goal || !ms->lastreachnum)
        return 0;
    vec3_t from;
    Vec3Copy(ms->origin, from);
    int areanum = ms->areanum, reachnum = ms->lastreachnum;
    float dist = 0;
    // Reaches the look-ahead distance on the leg from -> to when it is that long.
    auto onLeg = [&](const float *to)
    {
        float len = Vec3Distance(from, to);
        // With a look-ahead of 300, a first leg of 200 is used up whole and the target lies 100
        // into the next one.
        if (dist + len < lookAhead)
        {
            dist += len;
            Vec3Copy(to, from);
            return 0;
        }
        vec3_t dir;
        Vec3Sub(to, from, dir);
        Vec3NormalizeInPlace(dir);
        Vec3MA(from, lookAhead - dist, dir, target);
        return 1;
    };
    // The cap ends the walk should the chosen hops run in a circle.
    for (int hops = 0; hops < 100 && reachnum; hops++)
    {
        aas_reach_t reach;
        AAS_CopyReachability(reachnum, &reach);
        if (onLeg(reach.start))
            return 1;
        int kind = reach.traveltype & TRAVELTYPE_MASK;
        // The path breaks off at these starts, by teleport or by a blast upward, so the bot looks
        // at the start itself instead of past it.
        if (kind == TRAVEL_TELEPORT || kind == TRAVEL_ROCKETJUMP || kind == TRAVEL_ZDRJUMP)
        {
            Vec3Copy(reach.start, target);
            return 1;
        }
        // A pad, elevator or platform carries the bot, so that stretch is not counted and the walk
        // resumes at its end.
        if (kind != TRAVEL_JUMPPAD && kind != TRAVEL_ELEVATOR && kind != TRAVEL_FUNCBOB && onLeg(reach.end))
            return 1;
        Vec3Copy(reach.end, from);
        areanum = reach.areanum;
        if (areanum == goal->areanum)
        {
            // The goal is closer than the look-ahead distance, so the goal itself becomes the
            // target.
            if (!onLeg(goal->origin))
                Vec3Copy(goal->origin, target);
            return 1;
        }
        // The avoided reachability still applies to later hops, but the avoid spots and the rule
        // against turning back do not.
        bot_reach_choice_t c = BotChoiceFrom(ms, from, areanum, 0, 0, 0);
        reachnum = BotBestReachToGoal(&c, goal, travelFlags, travelFlags, nullptr);
    }
    return 0;
}

// The goal origin sees p along an unbroken line.
static int BotGoalSees(const bot_goal_record_t *goal, const vec3_t p)
{
    const vec3_t none = {0, 0, 0};
    bot_trace_result_t trace;
    // A trace without extents that starts at the goal and passes over the goal's own entity, which
    // would otherwise block it at once.
    AAS_EngineTrace(&trace, goal->origin, none, none, p, goal->entitynum, 0x10001);
    return trace.fraction >= 1;
}

// Follows the route from a bare point and sets target to the first start or end of a reachability
// that the goal sees. It needs no move state, so nothing a bot has learned to avoid plays a part.
// On a return of 0, target is unchanged.
int BotRouteVisiblePoint(vec3_t origin, int areanum, void *goalp, int travelFlags, vec3_t target)
{
    const auto *goal = (const bot_goal_record_t *)goalp;
    if (!goal || !areanum || !goal->areanum)
        return 0;
    vec3_t from;
    Vec3Copy(origin, from);
    int lastarea = 0;
    // An origin already in the goal's area skips the loop and yields 0.
    for (int hops = 0; hops < 20 && areanum != goal->areanum; hops++)
    {
        // The goal's area is passed as the last goal too, which makes the rule against turning
        // back hold from the second hop on.
        bot_reach_choice_t c = BotChoiceFrom(nullptr, from, areanum, goal->areanum, lastarea, 0);
        int reachnum = BotBestReachToGoal(&c, goal, travelFlags, travelFlags, nullptr);
        if (!reachnum)
            return 0;
        aas_reach_t reach;
        AAS_CopyReachability(reachnum, &reach);
        if (BotGoalSees(goal, reach.start))
        {
            Vec3Copy(reach.start, target);
            return 1;
        }
        // The end of the final hop is accepted even when the goal does not see it, because it
        // already lies in the goal's area.
        if (BotGoalSees(goal, reach.end) || reach.areanum == goal->areanum)
        {
            Vec3Copy(reach.end, target);
            return 1;
        }
        lastarea = areanum;
        areanum = reach.areanum;
        Vec3Copy(reach.end, from);
    }
    return 0;
}
