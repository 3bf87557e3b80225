// Riding movers: waiting for an elevator or bobbing platform, stepping onto its middle,
// riding it and stepping off at the reachability end.
#include <cmath>
#include <cstdlib>

#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_map_entities.h"

// Turns one mover reachability into a single frame's move command and outcome. The two travel
// functions test in a fixed order: riding the mover, then being within 64 units of the
// reachability end, and otherwise approaching. The finish functions steer without that choice. The
// model number in the low 16 bits of facenum leads to the entity, whose origin is read afresh on
// each call, so the steering follows the mover as it moves.
static int BotMoverModel(const aas_reach_t *reach)
{
    return reach->facenum & 0xFFFF;
}

// The mover's model bounds and the origin of the entity carrying it; 0 (with the message)
// when no entity carries the model.
static int BotMoverPlace(const aas_reach_t *reach, vec3_t mins, vec3_t maxs, vec3_t origin,
                         const char *message)
{
    const vec3_t angles = {0, 0, 0};
    vec3_t modelorigin;
    int modelnum = BotMoverModel(reach);
    AAS_ModelBounds(modelnum, angles, mins, maxs, modelorigin);
    // Zeroed before the lookup because BotMoverBottomCentre ignores the result and still computes
    // with the origin.
    Vec3Set(origin, 0, 0, 0);
    if (AAS_MoverOrigin(modelnum, origin))
        return 1;
    BotPrint(PRT_MESSAGE, message, modelnum);
    return 0;
}

// The bot stands on the mover of the reachability.
static int BotRidesMover(const bot_motion_state_t *ms, const aas_reach_t *reach)
{
    vec3_t mins, maxs, org;
    if (!BotMoverPlace(reach, mins, maxs, org, "no entity with model %d\n"))
        return 0;
    // Only x and y are checked here, with 16 units of slack; height is left to the trace. With
    // origin 100 and bounds -64 to 64, x from 20 to 180 passes.
    for (int i = 0; i < 2; i++)
        if (ms->origin[i] < org[i] + mins[i] - 16 || ms->origin[i] > org[i] + maxs[i] + 16)
            return 0;
    const vec3_t boxmins = {-16, -16, -8}, boxmaxs = {16, 16, 8};
    vec3_t up = {ms->origin[0], ms->origin[1], ms->origin[2] + 24};
    vec3_t down = {ms->origin[0], ms->origin[1], ms->origin[2] - 48};
    bot_trace_result_t trace;
    // Sweeps a flat box from 24 above the bot's origin to 48 below it to find what is underfoot.
    // The hit entity is matched by model number, since that is what the reachability stores.
    AAS_EngineTrace(&trace, up, boxmins, boxmaxs, down, ms->entitynum, 0x10001);
    return !trace.startSolid && !trace.allSolid && trace.entityNum != ENTITY_NONE &&
           AAS_EntityModelindex(trace.entityNum) == BotMoverModel(reach);
}

// True once the mover's top is below the start point. With start height 24 and a top at 8 it is
// down; raised by 100, the top is at 108 and it is not. Equal heights, or no entity, count as not
// down, so the bot waits.
static int BotMoverIsDown(const aas_reach_t *reach)
{
    vec3_t mins, maxs, org;
    if (!BotMoverPlace(reach, mins, maxs, org, "no entity with model %d\n"))
        return 0;
    return reach->start[2] > org[2] + maxs[2];
}

static void BotMoverBottomCentre(const aas_reach_t *reach, vec3_t centre)
{
    vec3_t mins, maxs, org;
    BotMoverPlace(reach, mins, maxs, org, "no entity with model %d\n");
    for (int i = 0; i < 3; i++)
        centre[i] = org[i] + (mins[i] + maxs[i]) * 0.5f;
    // Replaces the height from the loop with that of the start, so the target follows the mover
    // sideways but never up or down.
    centre[2] = reach->start[2];
}

// The two end positions of a bobbing platform and where it is now.
static void BotFuncBobStartEnd(const aas_reach_t *reach, vec3_t start, vec3_t end, vec3_t origin)
{
    vec3_t mins, maxs;
    if (!BotMoverPlace(reach, mins, maxs, origin, "BotFuncBobStartEnd: no entity with model %d\n"))
    {
        // BotMoverPlace has already zeroed origin, so all three positions are zero when no entity
        // is found.
        Vec3Set(start, 0, 0, 0);
        Vec3Set(end, 0, 0, 0);
        return;
    }
    vec3_t mid;
    for (int i = 0; i < 3; i++)
        mid[i] = (mins[i] + maxs[i]) * 0.5f;
    Vec3Copy(mid, start);
    Vec3Copy(mid, end);
    // The high half of facenum holds the spawnflags, which choose the axis of travel. For example,
    // 0x0001002A means model 42 moving along x; with neither low bit set the axis is z.
    int spawnflags = (reach->facenum >> 16) & 0xFFFF;
    int axis = (spawnflags & 1) ? 0 : (spawnflags & 2) ? 1 : 2;
    // Each half of edgenum is a signed 16-bit coordinate, and the cast restores the sign:
    // 0xFFC00040 gives start -64 and end 64.
    start[axis] = (int16_t)((reach->edgenum >> 16) & 0xFFFF);
    end[axis] = (int16_t)(reach->edgenum & 0xFFFF);
    // Must be computed before origin is overwritten. On the other two axes all three points share
    // the middle of the bounds, so distances between them measure travel along the axis alone.
    float moved = origin[axis] + mid[axis];
    Vec3Copy(mid, origin);
    origin[axis] = moved;
}

static float BotCap(float d, float cap)
{
    return d > cap ? cap : d;
}

// The direction to p, horizontal unless swimming; its length before normalising.
static float BotDirectionTo(const bot_motion_state_t *ms, const vec3_t p, vec3_t dir, int horizontal)
{
    // The height is dropped before the length is taken, so the horizontal form returns horizontal
    // distance.
    Vec3Sub(p, ms->origin, dir);
    if (horizontal)
        dir[2] = 0;
    return Vec3NormalizeInPlace(dir);
}

static void BotMoverMove(const bot_motion_state_t *ms, vec3_t dir, float speed, bot_move_outcome_t *out)
{
    EA_SetMove(ms->client, dir, speed);
    Vec3Copy(dir, out->movedir);
}

// On the mover: step off toward the end once level with it, else keep to the middle.
static void BotRideMover(bot_motion_state_t *ms, const aas_reach_t *reach, int arrived,
                         bot_move_outcome_t *out)
{
    vec3_t dir, centre;
    if (arrived)
    {
        // The step off is horizontal. If BotTryBarrierJump takes over, no move is issued here.
        BotDirectionTo(ms, reach->end, dir, 1);
        if (!BotTryBarrierJump(ms, dir, 100))
            BotMoverMove(ms, dir, 400, out);
        return;
    }
    BotMoverBottomCentre(reach, centre);
    float d = BotDirectionTo(ms, centre, dir, 1);
    // Speed falls with distance, from 400 at 100 units or more to 100 at 25. Within 10 units no
    // command is given, so the bot does not jitter about the middle.
    if (d > 10)
        BotMoverMove(ms, dir, 4 * BotCap(d, 100), out);
}

// Near the reachability end without riding: walk the last bit; the reachability is done.
static int BotArriveBeside(bot_motion_state_t *ms, const aas_reach_t *reach, bot_move_outcome_t *out)
{
    vec3_t dir;
    // The distance includes height, so a bot at the bottom of a tall shaft is not taken to have
    // arrived just because the end is overhead.
    Vec3Sub(reach->end, ms->origin, dir);
    float d = Vec3Length(dir);
    if (d >= 64)
        return 0;
    int swimming = ms->moveflags & MS_SWIMMING;
    if (swimming || !BotTryBarrierJump(ms, dir, 50))
    {
        float speed = 6 * BotCap(d, 60);
        if (speed > 5)
            BotMoverMove(ms, dir, speed, out);
    }
    if (swimming)
        out->flags |= OUTCOME_SWIM_VIEW;
    // Cleared whether or not a move was issued above.
    ms->reachability_time = 0;
    return 1;
}

// Toward the start to wait for the mover (up), or onto its middle (down).
static void BotApproachMover(bot_motion_state_t *ms, const aas_reach_t *reach, int ready, int waittype,
                             bot_move_outcome_t *out)
{
    int swimming = ms->moveflags & MS_SWIMMING;
    vec3_t dir1, dir;
    float d1 = BotDirectionTo(ms, reach->start, dir1, !swimming), d = d1;
    Vec3Copy(dir1, dir);
    // While waiting, the bot still heads for the start point.
    if (!ready)
    {
        out->type = waittype;
        out->flags |= OUTCOME_WAITING;
    }
    else
    {
        vec3_t centre, dir2;
        BotMoverBottomCentre(reach, centre);
        float d2 = BotDirectionTo(ms, centre, dir2, !swimming);
        // The middle becomes the target when the start is reached, when the middle is nearer, or
        // when the bot stands between the two. With the start 30 behind and the middle 50 ahead,
        // the dot product is -1 and the bot goes on instead of turning back.
        if (d1 < 20 || d2 < d1 || Vec3Dot(dir1, dir2) < 0)
        {
            Vec3Copy(dir2, dir);
            d = d2;
        }
    }
    BotTestBlocking(ms, dir, 0, out);
    if (swimming)
        out->flags |= OUTCOME_SWIM_VIEW;
    else if (!BotTryBarrierJump(ms, dir, 50))
    {
        float speed = 6 * BotCap(d, 60);
        // A waiting bot gets no command at speeds of 5 or less and so comes to rest at the start.
        if (ready || speed > 5)
            BotMoverMove(ms, dir, speed, out);
    }
}

// Arrival is judged by height alone. The gap is cut to whole units, so with sv_maxbarrier at its
// default of 32, a gap of 31.9 counts as level and 32 does not.
bot_move_outcome_t BotTravel_Elevator(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    if (BotRidesMover(ms, reach))
        BotRideMover(ms, reach, abs((int)(ms->origin[2] - reach->end[2])) < botmovevars.sv_maxbarrier->value,
                     &out);
    else if (!BotArriveBeside(ms, reach, &out))
        BotApproachMover(ms, reach, BotMoverIsDown(reach), OUTCOME_ELEVATOR_UP, &out);
    return out;
}

bot_move_outcome_t BotFinishTravel_Elevator(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t centre, tocentre, toend;
    BotMoverBottomCentre(reach, centre);
    Vec3Sub(centre, ms->origin, tocentre);
    Vec3Sub(reach->end, ms->origin, toend);
    // Heads for whichever target is closer in height, with ties going to the end. At height 100,
    // with the start at 24 and the end at 120, the gaps are 76 and 20, so the bot makes for the
    // end.
    float *dir = fabsf(tocentre[2]) < fabsf(toend[2]) ? tocentre : toend;
    Vec3NormalizeInPlace(dir);
    EA_SetMove(ms->client, dir, 300);
    return out;
}

// Riding, the bot steps off when the platform is within 24 units of its end position. Waiting, it
// boards only when the platform is within 16 of its start position.
bot_move_outcome_t BotTravel_FuncBobbing(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t start, end, org;
    BotFuncBobStartEnd(reach, start, end, org);
    if (BotRidesMover(ms, reach))
        BotRideMover(ms, reach, Vec3Distance(org, end) < 24, &out);
    else if (!BotArriveBeside(ms, reach, &out))
        BotApproachMover(ms, reach, Vec3Distance(org, start) <= 16, OUTCOME_WAIT_FUNCBOB, &out);
    return out;
}

bot_move_outcome_t BotFinishTravel_FuncBobbing(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t start, end, org, dir, centre;
    BotFuncBobStartEnd(reach, start, end, org);
    int horizontal = !(ms->moveflags & MS_SWIMMING);
    // Neither branch checks that the bot is on the platform; the platform's position alone decides
    // between leaving for the end and returning to the middle.
    if (Vec3Distance(org, end) < 16)
    {
        float d = BotDirectionTo(ms, reach->end, dir, horizontal);
        float speed = 6 * BotCap(d, 60);
        if (speed > 5)
            BotMoverMove(ms, dir, speed, &out);
        if (!horizontal)
            out.flags |= OUTCOME_SWIM_VIEW;
        return out;
    }
    BotMoverBottomCentre(reach, centre);
    float d = BotDirectionTo(ms, centre, dir, horizontal);
    if (d > 5)
        BotMoverMove(ms, dir, 4 * BotCap(d, 100), &out);
    return out;
}
