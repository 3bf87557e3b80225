// Travel handlers: the keys a bot presses to walk, crouch, jump, climb, swim, teleport, ride a
// jump pad, weapon-jump or grapple along one reachability, and steering while in the air.
#include <cmath>
#include <cstring>

#include "engine/botlib/ai/ai_move.h"
#include "engine/botlib/ai/bl_ai.h"
#include "engine/botlib/ai/ea_actions.h"
#include "engine/botlib/bl_random.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_entity.h"
#include "engine/botlib/nav/nav_jump.h"
#include "engine/botlib/nav/nav_map_entities.h"
#include "engine/botlib/nav/nav_predict.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"

// Works out, for one frame, the direction, speed, keys and view that take a bot along a
// reachability. BotTravelHandlers finds the handlers for a travel type; each starts from an empty
// outcome, issues its commands and returns what it chose. What must last between frames sits in
// the motion state: jumpreach tells the finish handlers that a jump was really begun, and the
// grapple flags, time and distance carry a pull through to its end. Clearing reachability_time
// gives up the current reachability.
constexpr int LIQUID_CONTENTS = 0x38; // water, slime, lava

// The horizontal unit direction from the bot to p; its length before normalising.
static float BotHorizontalTo(const bot_motion_state_t *ms, const vec3_t p, vec3_t dir)
{
    Vec3Set(dir, p[0] - ms->origin[0], p[1] - ms->origin[1], 0);
    return Vec3NormalizeInPlace(dir);
}

static float BotCapped(float d, float cap)
{
    return d > cap ? cap : d;
}

static void BotMove(bot_motion_state_t *ms, vec3_t dir, float speed, bot_move_outcome_t *out)
{
    EA_SetMove(ms->client, dir, speed);
    Vec3Copy(dir, out->movedir);
}

// Aims through the air at the goal: where the falling path crosses the goal's height.
static int BotSteerInAir(const vec3_t origin, const vec3_t velocity, const vec3_t goal, vec3_t dir,
                         float *speed)
{
    vec3_t pos, vel;
    Vec3Copy(origin, pos);
    // From here vel is the distance covered in a step of 0.1 seconds, and the loop looks at most 5
    // seconds ahead.
    Vec3Scale(velocity, 0.1f, vel);
    for (int i = 0; i < 50; i++)
    {
        // Gravity's change per step in those units: 800 takes 8 from the vertical part each time.
        vel[2] -= botmovevars.sv_gravity->value * 0.01f;
        // Only a falling path counts, which also keeps the division below away from zero. From
        // height 0 with a rise of 10 per step and the goal at 0, the first step reaches 2 and the
        // second moves by -6, so the crossing lies a third of the way through it.
        if (vel[2] < 0 && pos[2] + vel[2] < goal[2])
        {
            float frac = (goal[2] - pos[2]) / vel[2];
            vec3_t cross;
            Vec3MA(pos, frac, vel, cross);
            // The crossing point is at the goal's height, so the correction is in effect
            // horizontal. Its speed grows with the miss distance up to 416, at 32 units or more.
            Vec3Sub(goal, cross, dir);
            float d = Vec3NormalizeInPlace(dir);
            *speed = 13 * BotCapped(d, 32);
            return 1;
        }
        Vec3Add(pos, vel, pos);
    }
    // The zero direction is of no use for steering, so callers must check the result, as
    // BotSteerOrHead does.
    Vec3Set(dir, 0, 0, 0);
    *speed = 400;
    return 0;
}

// Air control toward aim, or horizontally at the reachability end when the path never comes down.
static void BotSteerOrHead(bot_motion_state_t *ms, const vec3_t aim, const aas_reach_t *reach,
                           bot_move_outcome_t *out, int blocktest)
{
    vec3_t dir;
    float speed;
    if (!BotSteerInAir(ms->origin, ms->velocity, aim, dir, &speed))
    {
        // The fallback heads for the reachability end itself, even when aim was a shifted point.
        BotHorizontalTo(ms, reach->end, dir);
        speed = 400;
    }
    if (blocktest)
        BotTestBlocking(ms, dir, 1, out);
    BotMove(ms, dir, speed, out);
}

// Serves as both travel and finish handler. It makes for the start and, once within 10 units, for
// the end; the distance is then measured anew, so the crouch test below refers to the current
// target.
static bot_move_outcome_t BotTravel_Walk(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir;
    float d = BotHorizontalTo(ms, reach->start, dir);
    BotTestBlocking(ms, dir, 1, &out);
    if (d < 10)
        d = BotHorizontalTo(ms, reach->end, dir);
    // Crouches just before a target in an area that has no room for normal presence, not along the
    // whole way.
    if (!(AAS_AreaPresenceType(reach->areanum) & PRESENCE_NORMAL) && d < 20)
        EA_PressCrouch(ms->client);
    // A positive distance means a drop lies ahead and slows the bot as it nears it. At 50 units it
    // walks at 70 or runs at 140; otherwise the speeds are 200 and 400.
    float gap = BotDistanceToDrop(ms->origin, dir, ms->entitynum), speed;
    if (ms->moveflags & MS_WALK)
    {
        speed = gap > 0 ? gap + 20 : 200;
        EA_PressWalk(ms->client);
    }
    else
        speed = gap > 0 ? 2 * gap + 40 : 400;
    BotMove(ms, dir, speed, &out);
    return out;
}

// Makes straight for the end without visiting the start, and holds crouch in every frame it runs.
static bot_move_outcome_t BotTravel_Crouch(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir;
    BotHorizontalTo(ms, reach->end, dir);
    BotTestBlocking(ms, dir, 1, &out);
    EA_PressCrouch(ms->client);
    BotMove(ms, dir, 400, &out);
    return out;
}

static bot_move_outcome_t BotTravel_BarrierJump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir;
    float d = BotHorizontalTo(ms, reach->start, dir);
    BotTestBlocking(ms, dir, 1, &out);
    // Jumps with no move command once within 9 units, so the push over the barrier is left to the
    // finish handler. Before that, speed drops from 360 at 60 units to 54 at 9.
    if (d < 9)
        EA_PressJump(ms->client);
    else
        BotMove(ms, dir, 6 * BotCapped(d, 60), &out);
    // The jump branch issues no move, so the direction has to be reported here.
    Vec3Copy(dir, out.movedir);
    return out;
}

static bot_move_outcome_t BotFinishTravel_BarrierJump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    // While the bot is still rising at 250 or more it is not pushed forward; it gains height
    // first.
    if (ms->velocity[2] >= 250)
        return out;
    vec3_t dir;
    BotHorizontalTo(ms, reach->end, dir);
    BotTestBlocking(ms, dir, 1, &out);
    BotMove(ms, dir, 400, &out);
    return out;
}

// Where the run-up for a jump begins: 80 back from the start, or the last probe still in the
// area the reachability was chosen in.
static void BotJumpRunStart(const bot_motion_state_t *ms, const aas_reach_t *reach, vec3_t runstart)
{
    vec3_t toward, back;
    // Only the direction of this point from the start is used; the length of the run-up comes from
    // the probes below.
    AAS_RunUpStartForJump(reach, toward);
    Vec3Set(back, toward[0] - reach->start[0], toward[1] - reach->start[1], 0);
    Vec3NormalizeInPlace(back);
    float dist = 80;
    for (float probe = 10; probe <= 80; probe += 10)
    {
        vec3_t p = {reach->start[0] + probe * back[0], reach->start[1] + probe * back[1],
                    reach->start[2] + 2};
        // Stops at the first probe outside the area. If the one at 40 fails, the run-up is 30
        // long; if the first fails, it begins at the start itself.
        if (AAS_PointAreaNum(p) != ms->reachareanum)
        {
            dist = probe - 10;
            break;
        }
    }
    Vec3MA(reach->start, dist, back, runstart);
}

static bot_move_outcome_t BotTravel_Jump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t runstart, dir1, dir2, dir;
    BotJumpRunStart(ms, reach, runstart);
    Vec3Set(dir1, ms->origin[0] - reach->start[0], ms->origin[1] - reach->start[1], 0);
    float d1 = Vec3NormalizeInPlace(dir1);
    Vec3Set(dir2, ms->origin[0] - runstart[0], ms->origin[1] - runstart[1], 0);
    float d2 = Vec3NormalizeInPlace(dir2);
    // Opposite directions mean the bot is between the run-up point and the edge. With the run-up
    // point at -80 and the start at 0, a bot at -50 gives -1 and runs on, while one at -100 gives
    // 1 and first goes to the run-up point at speed 100. Being within 5 units of that point also
    // starts the run.
    if (Vec3Dot(dir1, dir2) < -0.8f || d2 < 5)
    {
        BotHorizontalTo(ms, reach->end, dir);
        // Jumps within 24 units of the start, and between 24 and 32 asks for a delayed jump.
        if (d1 < 24)
            EA_PressJump(ms->client);
        else if (d1 < 32)
            EA_PressDelayedJump(ms->client);
        BotMove(ms, dir, 600, &out);
        // Set from the first frame of the run, not just at take-off. Without it
        // BotFinishTravel_Jump gives no air control.
        ms->jumpreach = ms->lastreachnum;
    }
    else
    {
        BotHorizontalTo(ms, runstart, dir);
        BotMove(ms, dir, 5 * BotCapped(d2, 80), &out);
    }
    return out;
}

static bot_move_outcome_t BotFinishTravel_Jump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    if (!ms->jumpreach)
        return out;
    vec3_t dir, own = {reach->end[0] - reach->start[0], reach->end[1] - reach->start[1], 0};
    Vec3NormalizeInPlace(own);
    float d = BotHorizontalTo(ms, reach->end, dir);
    // If the end now lies behind the bot relative to the jump's own direction and is under 24
    // units away, the bot has overshot slightly and is not pushed back.
    if (Vec3Dot(dir, own) < -0.5f && d < 24)
        return out;
    BotMove(ms, dir, 800, &out);
    return out;
}

static bot_move_outcome_t BotTravel_Ladder(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir, look, zero = {0, 0, 0};
    Vec3Sub(reach->end, ms->origin, dir);
    Vec3NormalizeInPlace(dir);
    // Tripling the vertical part steepens the view: (0.6, 0, 0.8) becomes (0.6, 0, 2.4). As the
    // forward key drives the climb, the view decides how much of it goes upward.
    Vec3Set(look, dir[0], dir[1], 3 * dir[2]);
    DirToAngles(look, out.ideal_viewangles);
    out.flags |= OUTCOME_MOVEMENT_VIEW;
    EA_SetMove(ms->client, zero, 0);
    EA_PressForward(ms->client);
    Vec3Copy(dir, out.movedir);
    return out;
}

static bot_move_outcome_t BotTravel_WalkOffLedge(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir;
    Vec3Sub(reach->start, ms->origin, dir);
    Vec3NormalizeInPlace(dir);
    BotTestBlocking(ms, dir, 1, &out);
    // Horizontal length of the drop. Under 20 units it is nearly vertical, so the bot slows on
    // approach, from 400 at 64 units to 336 at 48, and then leaves the ledge at 100 to avoid
    // flying past the landing point.
    float h = sqrtf((reach->end[0] - reach->start[0]) * (reach->end[0] - reach->start[0]) +
                    (reach->end[1] - reach->start[1]) * (reach->end[1] - reach->start[1]));
    float d = BotHorizontalTo(ms, reach->start, dir), speed;
    if (d < 48)
    {
        BotHorizontalTo(ms, reach->end, dir);
        if (h < 20)
            speed = 100;
        else if (!AAS_JumpRunSpeed(0, reach->start, reach->end, &speed))
            speed = 400;
    }
    else
        speed = h < 20 ? 144 + 4 * BotCapped(d, 64) : 400;
    // Tested again because the direction may have changed from the start to the end since the
    // first test.
    BotTestBlocking(ms, dir, 1, &out);
    BotMove(ms, dir, speed, &out);
    return out;
}

static bot_move_outcome_t BotFinishTravel_WalkOffLedge(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir, hor, aim;
    Vec3Sub(reach->end, ms->origin, dir);
    BotTestBlocking(ms, dir, 1, &out);
    Vec3Copy(reach->end, aim);
    // From more than 16 units away the aim point is moved 16 beyond the end, along the line from
    // the bot, so the bot carries on past the edge of the landing place.
    if (BotHorizontalTo(ms, reach->end, hor) > 16)
        Vec3MA(reach->end, 16, hor, aim);
    BotSteerOrHead(ms, aim, reach, &out, 0);
    return out;
}

// Swims in full three dimensions toward the start, never the end, with the view turned along the
// movement. It is also the finish handler for swimming.
static bot_move_outcome_t BotTravel_Swim(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir;
    Vec3Sub(reach->start, ms->origin, dir);
    Vec3NormalizeInPlace(dir);
    BotTestBlocking(ms, dir, 1, &out);
    BotMove(ms, dir, 400, &out);
    DirToAngles(dir, out.ideal_viewangles);
    out.flags |= OUTCOME_SWIM_VIEW;
    return out;
}

static bot_move_outcome_t BotTravel_WaterJump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir, hor;
    Vec3Sub(reach->end, ms->origin, dir);
    // Raises the aim by an amount that varies from frame to frame, so the bot does not keep trying
    // one fixed angle. A random value of 0.5, for example, adds 35.
    dir[2] += 15 + 40 * BotCRandom();
    Vec3NormalizeInPlace(dir);
    float d = BotHorizontalTo(ms, reach->end, hor);
    EA_PressForward(ms->client);
    // The up key is added only within 40 units of the end horizontally; until then the forward key
    // and the view do the work.
    if (d < 40)
        EA_PressUp(ms->client);
    DirToAngles(dir, out.ideal_viewangles);
    out.flags |= OUTCOME_MOVEMENT_VIEW;
    Vec3Copy(dir, out.movedir);
    return out;
}

static bot_move_outcome_t BotFinishTravel_WaterJump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    // The bot is left alone while the game reports a water jump. After that it is pushed only if
    // there is liquid 32 units below it, meaning it has not yet got clear.
    if (ms->moveflags & MS_WATER_JUMP)
        return out;
    vec3_t below = {ms->origin[0], ms->origin[1], ms->origin[2] - 32};
    if (!(AAS_ContentsAtPoint(below) & LIQUID_CONTENTS))
        return out;
    vec3_t dir;
    Vec3Sub(reach->end, ms->origin, dir);
    dir[0] += 10 * BotCRandom();
    dir[1] += 10 * BotCRandom();
    dir[2] += 70 + 10 * BotCRandom();
    Vec3NormalizeInPlace(dir);
    BotMove(ms, dir, 400, &out);
    DirToAngles(dir, out.ideal_viewangles);
    out.flags |= OUTCOME_MOVEMENT_VIEW;
    return out;
}

static bot_move_outcome_t BotTravel_Teleport(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    // This flag is refreshed from the game by BotPrimeMoveState. Once it is set, walking on toward
    // the old start would lead the bot the wrong way.
    if (ms->moveflags & MS_TELEPORTED)
        return out;
    vec3_t dir;
    Vec3Sub(reach->start, ms->origin, dir);
    if (!(ms->moveflags & MS_SWIMMING))
        dir[2] = 0;
    float d = Vec3NormalizeInPlace(dir);
    BotTestBlocking(ms, dir, 1, &out);
    BotMove(ms, dir, d < 30 ? 200 : 400, &out);
    if (ms->moveflags & MS_SWIMMING)
        out.flags |= OUTCOME_SWIM_VIEW;
    return out;
}

// Rocket and zdr jumps: walk to the spot looking straight down, then jump and fire together.
static bot_move_outcome_t BotTravel_WeaponJump(bot_motion_state_t *ms, const aas_reach_t *reach, int weapon)
{
    bot_move_outcome_t out = {};
    vec3_t dir;
    float d = BotHorizontalTo(ms, reach->start, dir);
    DirToAngles(dir, out.ideal_viewangles);
    out.ideal_viewangles[0] = 90;
    // Firing needs the bot within 5 units of the spot and its actual view within 5 degrees of the
    // wanted pitch and yaw. Until then it keeps closing in, at 5 times the distance and at most
    // 400.
    if (d < 5 && fabsf(BotAngleDelta(out.ideal_viewangles[0], ms->viewangles[0])) < 5 &&
        fabsf(BotAngleDelta(out.ideal_viewangles[1], ms->viewangles[1])) < 5)
    {
        BotHorizontalTo(ms, reach->end, dir);
        EA_PressJump(ms->client);
        EA_PressFire(ms->client);
        BotMove(ms, dir, 800, &out);
        ms->jumpreach = ms->lastreachnum;
    }
    else
        BotMove(ms, dir, 5 * BotCapped(d, 80), &out);
    // Recomputed because the direction may have switched to the end; movedir holds the one
    // actually used. The pitch must be forced to 90 again, since DirToAngles overwrites it.
    DirToAngles(out.movedir, out.ideal_viewangles);
    out.ideal_viewangles[0] = 90;
    EA_SetView(ms->client, out.ideal_viewangles);
    out.flags |= OUTCOME_VIEW_SET | OUTCOME_MOVEMENT_WEAPON;
    out.weapon = weapon;
    // Selected during the approach as well, not just at the moment of firing.
    EA_SetWeapon(ms->client, weapon);
    return out;
}

static bot_move_outcome_t BotTravel_RocketJump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    return BotTravel_WeaponJump(ms, reach, (int)botmovevars.weapindex_rocketlauncher->value);
}

static bot_move_outcome_t BotTravel_ZdrJump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    return BotTravel_WeaponJump(ms, reach, (int)botmovevars.weapindex_zdr10k->value);
}

// Steers only if the weapon jump really took place, which jumpreach records; otherwise the outcome
// stays empty.
static bot_move_outcome_t BotFinishTravel_WeaponJump(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    if (ms->jumpreach)
        BotSteerOrHead(ms, reach->end, reach, &out, 0);
    return out;
}

// Runs at the pad without slowing down, since the launch itself needs no key press.
static bot_move_outcome_t BotTravel_JumpPad(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    vec3_t dir;
    BotHorizontalTo(ms, reach->start, dir);
    BotTestBlocking(ms, dir, 1, &out);
    BotMove(ms, dir, 400, &out);
    return out;
}

// Needs no jumpreach test, as the pad does the launching. Unlike the weapon jump, it checks for
// obstacles while in the air.
static bot_move_outcome_t BotFinishTravel_JumpPad(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    BotSteerOrHead(ms, reach->end, reach, &out, 1);
    return out;
}

// 2 pulled by the grapple, 1 a grapple missile is in flight, 0 none.
static int BotGrappleStatus(const bot_motion_state_t *ms)
{
    // The game's pull flag settles the matter before any entity is scanned.
    if (ms->moveflags & MS_GRAPPLE_PULL)
        return 2;
    int missile = (int)botmovevars.entitytypemissile->value,
        grapple = (int)botmovevars.weapindex_grapple->value;
    for (int ent = AAS_NextValidEntity(0); ent; ent = AAS_NextValidEntity(ent))
    {
        aas_entity_status_t info;
        AAS_EntityInfo(ent, &info);
        if (info.type == missile && info.weapon == grapple)
            return 1;
    }
    return 0;
}

static void BotReleaseGrapple(bot_motion_state_t *ms)
{
    // Only the offhand grapple needs a command to let go. The weapon form ends when BotHoldGrapple
    // stops pressing fire.
    if (botmovevars.offhandgrapple->value)
        EA_SendClientCommand(ms->client, botmovevars.cmd_grappleoff->string);
    ms->moveflags &= ~MS_GRAPPLE_ACTIVE;
}

void BotResetGrapple(bot_motion_state_t *ms)
{
    aas_reach_t reach = {};
    if (ms->lastreachnum)
        AAS_CopyReachability(ms->lastreachnum, &reach);
    // Nothing is released while the last reachability is still a grapple one. With no last
    // reachability the zeroed copy is compared instead.
    if ((reach.traveltype & TRAVELTYPE_MASK) == TRAVEL_GRAPPLEHOOK)
        return;
    if ((ms->moveflags & MS_GRAPPLE_ACTIVE) || ms->grapplevisible_time != 0)
    {
        BotReleaseGrapple(ms);
        ms->grapplevisible_time = 0;
    }
}

// A grapple that is pulled in: keeps firing while the bot gets nearer, ends it when stuck.
static void BotHoldGrapple(bot_motion_state_t *ms, const aas_reach_t *reach, int offhand)
{
    vec3_t hor;
    float d = BotHorizontalTo(ms, reach->end, hor), now = AAS_WorldTime();
    int state = BotGrappleStatus(ms), end = 0;
    // Within 48 units the pull ends as soon as a frame gains less than 1 unit. Farther out, a
    // missing grapple or a gain under 2 is tolerated for 0.4 seconds. From 200 to 199 the clock
    // runs on; from 200 to 190 it is reset.
    if (state && d < 48)
        end = ms->lastgrappledist - d < 1;
    else if (!state || (state == 2 && d > ms->lastgrappledist - 2))
        end = ms->grapplevisible_time < now - 0.4f;
    else
        ms->grapplevisible_time = now;
    if (end)
    {
        BotReleaseGrapple(ms);
        // This flag makes later calls of BotTravel_Grapple do nothing but release, so the bot does
        // not fire again at once.
        ms->moveflags |= MS_GRAPPLE_RESET;
        ms->reachability_time = 0;
        return;
    }
    // The weapon grapple needs fire pressed anew in each frame to keep its hold.
    if (!offhand)
        EA_PressFire(ms->client);
    ms->lastgrappledist = d;
}

static bot_move_outcome_t BotTravel_Grapple(bot_motion_state_t *ms, const aas_reach_t *reach)
{
    bot_move_outcome_t out = {};
    if (ms->moveflags & MS_GRAPPLE_RESET)
    {
        BotReleaseGrapple(ms);
        return out;
    }
    int offhand = botmovevars.offhandgrapple->value != 0;
    if (!offhand)
    {
        out.weapon = (int)botmovevars.weapindex_grapple->value;
        out.flags |= OUTCOME_MOVEMENT_WEAPON;
    }
    if (ms->moveflags & MS_GRAPPLE_ACTIVE)
    {
        BotHoldGrapple(ms, reach, offhand);
        return out;
    }
    // Refreshed on each frame of the approach, so the 0.4 second allowance in BotHoldGrapple
    // counts from the shot.
    ms->grapplevisible_time = AAS_WorldTime();
    vec3_t dir, eye, look;
    Vec3Sub(reach->start, ms->origin, dir);
    if (!(ms->moveflags & MS_SWIMMING))
        dir[2] = 0;
    float d = Vec3NormalizeInPlace(dir);
    // The view is worked out from the eye, where the trace also starts, while walking is measured
    // from the origin.
    Vec3Add(ms->origin, ms->viewoffset, eye);
    Vec3Sub(reach->end, eye, look);
    DirToAngles(look, out.ideal_viewangles);
    out.flags |= OUTCOME_MOVEMENT_VIEW;
    if (d < 5 && fabsf(BotAngleDelta(out.ideal_viewangles[0], ms->viewangles[0])) < 2 &&
        fabsf(BotAngleDelta(out.ideal_viewangles[1], ms->viewangles[1])) < 2)
    {
        bot_trace_result_t trace;
        const vec3_t none = {0, 0, 0};
        AAS_EngineTrace(&trace, eye, none, none, reach->end, ms->entitynum, 0x1);
        // If the line from the eye stops more than 16 units short of the end, the hook could not
        // reach it, so the attempt is reported as failed and nothing is fired.
        if (Vec3Distance(trace.endPos, reach->end) > 16)
        {
            out.failure = 1;
            return out;
        }
        if (offhand)
            EA_SendClientCommand(ms->client, botmovevars.cmd_grappleon->string);
        else
            EA_PressFire(ms->client);
        ms->moveflags |= MS_GRAPPLE_ACTIVE;
        // Far larger than any real distance, so the first frame of the pull counts as progress.
        ms->lastgrappledist = 999999;
    }
    else
    {
        BotTestBlocking(ms, dir, 1, &out);
        BotMove(ms, dir, d < 70 ? 4 * d : 400, &out);
    }
    int here = AAS_PointAreaNum(ms->origin);
    // Straying into another area ends the reachability. Area 0 is ignored, as it names no area to
    // compare.
    if (here && here != ms->reachareanum)
        ms->reachability_time = 0;
    return out;
}

// Each row holds the travel type, its travel handler and its finish handler. Crouching and
// teleporting have no finish handler, so callers must allow for null. The elevator and bobbing
// handlers are the ones defined with the mover code.
static const bot_travel_handlers_t travelhandlers[] = {
    {TRAVEL_WALK, BotTravel_Walk, BotTravel_Walk},
    {TRAVEL_CROUCH, BotTravel_Crouch, nullptr},
    {TRAVEL_BARRIERJUMP, BotTravel_BarrierJump, BotFinishTravel_BarrierJump},
    {TRAVEL_JUMP, BotTravel_Jump, BotFinishTravel_Jump},
    {TRAVEL_LADDER, BotTravel_Ladder, BotTravel_Ladder},
    {TRAVEL_WALKOFFLEDGE, BotTravel_WalkOffLedge, BotFinishTravel_WalkOffLedge},
    {TRAVEL_SWIM, BotTravel_Swim, BotTravel_Swim},
    {TRAVEL_WATERJUMP, BotTravel_WaterJump, BotFinishTravel_WaterJump},
    {TRAVEL_TELEPORT, BotTravel_Teleport, nullptr},
    {TRAVEL_ELEVATOR, BotTravel_Elevator, BotFinishTravel_Elevator},
    {TRAVEL_ROCKETJUMP, BotTravel_RocketJump, BotFinishTravel_WeaponJump},
    {TRAVEL_ZDRJUMP, BotTravel_ZdrJump, BotFinishTravel_WeaponJump},
    {TRAVEL_GRAPPLEHOOK, BotTravel_Grapple, BotTravel_Grapple},
    {TRAVEL_JUMPPAD, BotTravel_JumpPad, BotFinishTravel_JumpPad},
    {TRAVEL_FUNCBOB, BotTravel_FuncBobbing, BotFinishTravel_FuncBobbing},
};

// Compares the whole value, so any bits outside TRAVELTYPE_MASK must be stripped first. The result
// points into the static table and must not be freed; an unlisted type gives null.
const bot_travel_handlers_t *BotTravelHandlers(int traveltype)
{
    for (const auto &h : travelhandlers)
        if (h.traveltype == traveltype)
            return &h;
    return nullptr;
}
