// Records the bot library fills for the game module through its navigation and action slots.
#pragma once
#include <cstdint>

#include "common/vec3.h"

// One bot client's input for the frame (action slots 16-23).
struct bot_input_state_t
{
    float thinktime;
    vec3_t dir;
    float speed; // -400 .. 400
    vec3_t viewangles;
    int32_t actionflags;
    int32_t weapon;
};
static_assert(sizeof(bot_input_state_t) == 40, "shared with game modules");

// What the game hands over each frame before moving a bot (AI slot 66).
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

// What one movement step did, handed back to the game (AI slot 57); the type and flags
// are the library's movement outcome codes.
struct bot_move_outcome_t
{
    int32_t failure; // 1 when no way was found
    int32_t type;    // OUTCOME_ELEVATOR_UP, OUTCOME_WAIT_FUNCBOB, OUTCOME_IN_SOLID
    int32_t blocked, blockentity;
    int32_t traveltype; // the reachability's full travel type word
    int32_t flags;      // OUTCOME_ bits
    int32_t weapon;     // weapon the movement needs
    vec3_t movedir;
    vec3_t ideal_viewangles;
};
static_assert(sizeof(bot_move_outcome_t) == 52, "shared with game modules");

// What the library knows of one entity (navigation slot 0).
struct aas_entity_status_t
{
    int32_t valid; // updated since the last frame start
    int32_t type;
    int32_t flags;
    float ltime;       // navigation time of the last update
    float update_time; // interval since the update before it
    int32_t number;
    vec3_t origin;
    vec3_t angles;
    vec3_t old_origin;
    vec3_t lastvisorigin;
    vec3_t mins;
    vec3_t maxs;
    int32_t groundent;
    int32_t solid; // 2 box, 3 map model
    int32_t modelindex;
    int32_t modelindex2;
    int32_t frame;
    int32_t event;
    int32_t eventParm;
    int32_t powerups;
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
};
static_assert(sizeof(aas_entity_status_t) == 140, "shared with game modules");

// A box trace through the navigation areas.
struct aas_box_trace_t
{
    int32_t startsolid;
    float fraction;
    vec3_t endpos;
    int32_t ent;
    int32_t lastarea;
    int32_t area;
    int32_t planenum;
};
static_assert(sizeof(aas_box_trace_t) == 36, "shared with game modules");

// Where a predicted move ends and why (navigation slot 21).
struct aas_predicted_move_t
{
    vec3_t endpos;
    int32_t endarea; // 0 in solid
    vec3_t velocity; // units per second
    aas_box_trace_t trace;
    int32_t presencetype;
    int32_t stopevent; // STOP_ bits; 0 when the frames ran out
    int32_t endcontents;
    float time;
    int32_t frames;
};
static_assert(sizeof(aas_predicted_move_t) == 84, "shared with game modules");

// A place a bot wants to reach: an item, a roam spot, a location or a camp spot.
struct bot_goal_record_t
{
    vec3_t origin;
    int32_t areanum;
    vec3_t mins, maxs; // box around the origin
    int32_t entitynum;
    int32_t number; // level-item number
    int32_t flags;  // GFL_ bits
    int32_t iteminfo;
};
static_assert(sizeof(bot_goal_record_t) == 56, "shared with game modules");

// One area as navigation slot 8 describes it.
struct aas_area_summary_t
{
    int32_t contents;
    int32_t flags;
    int32_t presencetype;
    int32_t cluster;
    vec3_t mins;
    vec3_t maxs;
    vec3_t center;
};
static_assert(sizeof(aas_area_summary_t) == 52, "shared with game modules");

// A projectile of the weapon configuration (inside weapon_info_t).
struct projectile_info_t
{
    char name[80];
    char model[80];
    int32_t flags;
    float gravity;
    int32_t damage;
    float radius;
    int32_t visdamage;
    int32_t damagetype;
    int32_t healthinc;
    float push;
    float detonation;
    float bounce;
    float bouncefric;
    float bouncestop;
};
static_assert(sizeof(projectile_info_t) == 208, "shared with game modules");

// One weapon of the weapon configuration (AI slot 69); the library reads only the names,
// the rest is for the module's aiming.
struct weapon_info_t
{
    int32_t valid;
    int32_t number;
    char name[80];
    char model[80];
    int32_t level;
    int32_t weaponindex;
    int32_t flags;
    char projectile[80];
    int32_t numprojectiles;
    float hspread;
    float vspread;
    float speed;
    float acceleration;
    vec3_t recoil;
    vec3_t offset;
    vec3_t angleoffset;
    float extrazvelocity;
    int32_t ammoamount;
    int32_t ammoindex;
    float activate;
    float reload;
    float spinup;
    float spindown;
    projectile_info_t proj;
};
static_assert(sizeof(weapon_info_t) == 552, "shared with game modules");

// Where a route forecast stopped and why.
struct aas_route_forecast_t
{
    vec3_t endpos;
    int endarea;
    int stopevent;
    int endcontents;
    int endtravelflags;
    int numareas; // left as the caller set it
    int time;     // hundredths of a second
};
static_assert(sizeof(aas_route_forecast_t) == 36, "shared with game modules");

// An intermediate goal off the direct route.
struct aas_midrange_goal_t
{
    vec3_t origin;
    int32_t areanum;
    uint16_t starttime;
    uint16_t goaltime;
    uint16_t extratime;
    uint16_t pad;
};
static_assert(sizeof(aas_midrange_goal_t) == 24, "shared with game modules");
