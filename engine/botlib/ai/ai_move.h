// Bot movement: one move state per bot and the settings its steps read.
#pragma once
#include "engine/botlib/bl_libvar.h"
#include "engine/shared/botlib_records.h"

constexpr int MAX_MOVE_STATES = 64; // handles 1-64
constexpr int MAX_AVOIDSPOTS = 32;
constexpr int ENTITY_NONE = 1023; // the engine's "no entity" in traces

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

// Mover kinds of inline models (BotMoverModelType).
enum
{
    MODELTYPE_FUNC_PLAT = 1,
    MODELTYPE_FUNC_BOB = 2,
    MODELTYPE_FUNC_DOOR = 3,
    MODELTYPE_FUNC_STATIC = 4,
};

enum
{
    AVOIDSPOT_CLEAR = 0,
    AVOIDSPOT_ALWAYS = 1,
};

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

enum
{
    OUTCOME_ELEVATOR_UP = 1,
    OUTCOME_WAIT_FUNCBOB = 2,
    OUTCOME_IN_SOLID = 8,
};

enum
{
    OUTCOME_MOVEMENT_VIEW = 0x1,
    OUTCOME_SWIM_VIEW = 0x2,
    OUTCOME_WAITING = 0x4,
    OUTCOME_VIEW_SET = 0x8,
    OUTCOME_MOVEMENT_WEAPON = 0x10,
    OUTCOME_ON_OBSTACLE = 0x20,
    OUTCOME_ON_FUNCBOB = 0x40,
    OUTCOME_ON_ELEVATOR = 0x80,
    OUTCOME_AVOID_SPOT_BLOCK = 0x100,
};

struct aas_reach_t;

// Marks the outcome blocked by an entity in the way along the direction (or, with checkfloor
// and no reachabilities here, under the bot).
void BotTestBlocking(bot_motion_state_t *ms, const vec3_t dir, int checkfloor, bot_move_outcome_t *outcome);
// a - b brought into -180..180.
float BotAngleDelta(float a, float b);
// The nearby area with reachabilities for a point (the area at it when none has any).
int BotNearbyReachArea(vec3_t point);

// One travel kind's handlers: on ground/swimming/ladder, and in the air. Null: nothing to do.
using bot_travel_fn = bot_move_outcome_t (*)(bot_motion_state_t *ms, const aas_reach_t *reach);
struct bot_travel_handlers_t
{
    int traveltype;
    bot_travel_fn travel, finish;
};
// The handler pair of a travel kind; null for a kind without handlers.
const bot_travel_handlers_t *BotTravelHandlers(int traveltype);
// Lets go of a grapple left over from another reachability (run at every step's start).
void BotResetGrapple(bot_motion_state_t *ms);
// The elevator and bobbing-platform handlers.
bot_move_outcome_t BotTravel_Elevator(bot_motion_state_t *ms, const aas_reach_t *reach);
bot_move_outcome_t BotFinishTravel_Elevator(bot_motion_state_t *ms, const aas_reach_t *reach);
bot_move_outcome_t BotTravel_FuncBobbing(bot_motion_state_t *ms, const aas_reach_t *reach);
bot_move_outcome_t BotFinishTravel_FuncBobbing(bot_motion_state_t *ms, const aas_reach_t *reach);
