// Straight moves: the distance to a drop ahead, barrier jumps, and a move along a direction
// that is tried by prediction before any key is pressed.
#include <cmath>

#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/shared/surface_flags.h"

// Moves a bot in a given direction without any route. BotMoveAlongDirection separates swimming,
// flight, a barrier jump and a plain walk or jump; the last two must first pass
// BotDirectionMoveSafe, which simulates the move and turns it down when it ends in a hazard,
// beside a drop or too short. A return of 0 means no key was pressed. The barrier flag set by
// BotTryBarrierJump lives in the move state and steers later calls while the bot is in the air.
constexpr int MOVEDIR_CROUCH = 0x2, MOVEDIR_JUMP = 0x4;

float BotDistanceToDrop(const vec3_t origin, const vec3_t dir, int entnum)
{
    float step = botmovevars.sv_step->value, barrier = botmovevars.sv_maxbarrier->value;
    vec3_t down = {origin[0], origin[1], origin[2] - 60};
    aas_box_trace_t trace = AAS_TraceBoundingBox(origin, down, PRESENCE_CROUCH, entnum);
    if (trace.fraction >= 1)
        return 1;
    float ground = trace.endpos[2] + 1;
    for (float dist = 8; dist <= 100; dist += 8)
    {
        // Each sample starts 24 above the last ground found. With a barrier height of 32 it ends
        // 56 below that ground.
        vec3_t start = {origin[0] + dist * dir[0], origin[1] + dist * dir[1], ground + 24};
        vec3_t end = {start[0], start[1], start[2] - barrier - 48};
        trace = AAS_TraceBoundingBox(start, end, PRESENCE_CROUCH, entnum);
        // The comparison is with the previous sample, not the start, so an even slope is no drop.
        // With a step of 18 and the last ground at 100, the box must come to rest below 74.
        if (!trace.startsolid && trace.endpos[2] < ground - step - 8)
        {
            vec3_t below = {trace.endpos[0], trace.endpos[1], trace.endpos[2] - 20};
            return (AAS_ContentsAtPoint(below) & CONTENTS_WATER) ? 0 : dist;
        }
        ground = trace.endpos[2];
    }
    return 0;
}

int BotTryBarrierJump(bot_motion_state_t *ms, const vec3_t dir, float speed)
{
    float step = botmovevars.sv_step->value;
    vec3_t up = {ms->origin[0], ms->origin[1], ms->origin[2] + botmovevars.sv_maxbarrier->value};
    aas_box_trace_t rise = AAS_TraceBoundingBox(ms->origin, up, PRESENCE_NORMAL, ms->entitynum);
    // Without a step's worth of headroom the bot cannot rise onto anything it could not simply
    // walk up.
    if (rise.startsolid || rise.endpos[2] - ms->origin[2] < step)
        return 0;
    vec3_t hordir = {dir[0], dir[1], 0}, ahead;
    Vec3NormalizeInPlace(hordir);
    // Looks ahead half of what the bot covers in one think: 20 units at speed 400 and 0.1 seconds.
    Vec3MA(rise.endpos, ms->thinktime * speed * 0.5f, hordir, ahead);
    aas_box_trace_t over = AAS_TraceBoundingBox(rise.endpos, ahead, PRESENCE_NORMAL, ms->entitynum);
    if (over.startsolid)
        return 0;
    vec3_t floor = {over.endpos[0], over.endpos[1], ms->origin[2]};
    aas_box_trace_t land = AAS_TraceBoundingBox(over.endpos, floor, PRESENCE_NORMAL, ms->entitynum);
    // Reaching the old height unhindered means there is no barrier, and a landing less than a step
    // up can be walked.
    if (land.startsolid || land.fraction >= 1 || land.endpos[2] - ms->origin[2] < step)
        return 0;
    EA_PressJump(ms->client);
    EA_SetMove(ms->client, hordir, speed);
    ms->moveflags |= MS_BARRIER_JUMP;
    return 1;
}

// The predicted move along the direction lands safely and gets far enough.
static int BotDirectionMoveSafe(bot_motion_state_t *ms, const vec3_t hordir, float speed, int type)
{
    vec3_t start = {ms->origin[0], ms->origin[1], ms->origin[2] + 0.5f}, cmdmove;
    Vec3Scale(hordir, speed, cmdmove);
    int jump = type & MOVEDIR_JUMP;
    if (jump)
        cmdmove[2] = 400;
    const vec3_t zero = {0, 0, 0};
    aas_predicted_move_t move;
    // A jump gets its command for one frame and up to 30 frames of 0.1 seconds to land; a walk is
    // simulated for two frames, both with the command.
    PredictMovement(&move, ms->entitynum, start, ms->presencetype, 1, ms->velocity, cmdmove, jump ? 1 : 2,
                    jump ? 30 : 2, 0.1f, jump ? 0x3D : 0x3C, 0, zero, zero, 0);
    // All 30 frames used up means no landing was found within 3 seconds.
    if (jump && move.frames >= 30)
        return 0;
    if (move.stopevent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE))
        return 0;
    if (move.stopevent & STOP_HIT_GROUND)
    {
        // The landing is checked along the remaining velocity as well as the wanted direction,
        // since momentum can carry the bot over another edge.
        vec3_t landdir = {move.velocity[0], move.velocity[1], 0};
        Vec3NormalizeInPlace(landdir);
        if (BotDistanceToDrop(move.endpos, landdir, ms->entitynum) > 0 ||
            BotDistanceToDrop(move.endpos, hordir, ms->entitynum) > 0)
            return 0;
    }
    float dx = move.endpos[0] - ms->origin[0], dy = move.endpos[1] - ms->origin[1];
    // At least half the nominal distance is demanded, so a move into a wall fails.
    return sqrtf(dx * dx + dy * dy) >= speed * ms->thinktime * 0.5f;
}

int BotMoveAlongDirection(int moveState, vec3_t dir, float speed, int type)
{
    bot_motion_state_t *ms = BotMoveStateOf(moveState);
    if (!ms)
        return 0;
    if (AAS_OriginInLiquid(ms->origin))
    {
        vec3_t d;
        Vec3NormalizeCopy(dir, d);
        EA_SetMove(ms->client, d, speed);
        return 1;
    }
    if (AAS_StandsOnGround(ms->origin, ms->presencetype, ms->entitynum))
        ms->moveflags |= MS_ON_GROUND;
    if (!(ms->moveflags & MS_ON_GROUND))
    {
        // After a barrier jump the forward move waits until the rise has slowed below 50, when the
        // bot is near the top of its jump.
        if ((ms->moveflags & MS_BARRIER_JUMP) && ms->velocity[2] < 50)
            EA_SetMove(ms->client, dir, speed);
        return 1;
    }
    if (BotTryBarrierJump(ms, dir, speed))
        return 1;
    ms->moveflags &= ~MS_BARRIER_JUMP;
    // Must be set before the simulation, which uses this presence type; a jump overrides a crouch
    // here.
    ms->presencetype = (type & MOVEDIR_CROUCH) && !(type & MOVEDIR_JUMP) ? PRESENCE_CROUCH : PRESENCE_NORMAL;
    vec3_t hordir = {dir[0], dir[1], 0};
    Vec3NormalizeInPlace(hordir);
    // A drop ahead turns the walk into a jump, which the simulation then has to approve.
    if (!(type & MOVEDIR_JUMP) && BotDistanceToDrop(ms->origin, hordir, ms->entitynum) > 0)
        type |= MOVEDIR_JUMP;
    if (!BotDirectionMoveSafe(ms, hordir, speed, type))
        return 0;
    if (type & MOVEDIR_JUMP)
        EA_PressJump(ms->client);
    if (type & MOVEDIR_CROUCH)
        EA_PressCrouch(ms->client);
    EA_SetMove(ms->client, hordir, speed);
    return 1;
}
