// Bot movement: one move state per bot and the settings its steps read.
#pragma once
#include "engine/botlib/bl_libvar.h"
#include "engine/shared/botlib_records.h"

constexpr int MAX_MOVE_STATES = 64; // handles 1-64
constexpr int MAX_AVOIDSPOTS = 32;

enum
{
    MS_BARRIER_JUMP = 0x1,
    MS_ON_GROUND = 0x2,
    MS_SWIMMING = 0x4,
    MS_AGAINST_LADDER = 0x8,
    MS_WATER_JUMP = 0x10,
    MS_TELEPORTED = 0x20,
    MS_GRAPPLE_PULL = 0x40,
    MS_GRAPPLE_ACTIVE = 0x80,
    MS_GRAPPLE_RESET = 0x100,
    MS_WALK = 0x200,
};

enum
{
    AVOIDSPOT_CLEAR = 0,
    AVOIDSPOT_ALWAYS = 1,
};

// What the game hands over each frame before moving a bot.
struct bot_move_setup_t
{
    vec3_t origin, velocity, viewoffset;
    int32_t entitynum, client;
    float thinktime;
    int32_t presencetype;
    vec3_t viewangles;
    int32_t flags;
};
static_assert(sizeof(bot_move_setup_t) == 68, "shared with game modules");

struct bot_avoid_spot_t
{
    vec3_t origin;
    float radius;
    int type;
};

struct bot_motion_state_t
{
    vec3_t origin, velocity, viewoffset;
    int entitynum, client;
    float thinktime;
    int presencetype;
    vec3_t viewangles;
    int areanum, lastareanum, lastgoalareanum;
    int lastreachnum;
    vec3_t lastorigin;
    int reachareanum;
    int moveflags;
    int jumpreach;
    float grapplevisible_time, lastgrappledist;
    float reachability_time;
    int avoidreach;
    float avoidreachtime;
    int avoidreachtries;
    bot_avoid_spot_t avoidspots[MAX_AVOIDSPOTS];
    int numavoidspots;
};

// The state behind a handle; null (with the message) for a bad or empty handle.
bot_motion_state_t *BotMoveStateOf(int handle);

// The movement variables, kept as records so later changes take effect.
struct bot_move_vars_t
{
    lib_variable_t *sv_step, *sv_maxbarrier, *sv_gravity;
    lib_variable_t *weapindex_rocketlauncher, *weapindex_zdr10k, *weapindex_grapple;
    lib_variable_t *entitytypemissile, *offhandgrapple, *cmd_grappleon, *cmd_grappleoff;
};
extern bot_move_vars_t botmovevars;

// How far ahead along the horizontal direction the ground drops away (8 to 100 in steps of
// 8); 0 when it does not (or into water), 1 when there is no ground under the origin.
float BotDistanceToDrop(const vec3_t origin, const vec3_t dir, int entnum);
// Jumps a barrier ahead when one of at least a step and at most the barrier height stands
// there; 1 when the keys were pressed.
int BotTryBarrierJump(bot_motion_state_t *ms, const vec3_t dir, float speed);
