// Records shared with the game modules and coded as deltas on the wire: user commands,
// entity states and player states. Pointer-free with fixed-width fields; their layout
// belongs to the module interface.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int GENTITYNUM_BITS = 10;                 // bits of an entity number
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS; // 1024
constexpr int ENTITYNUM_NONE = MAX_GENTITIES - 1;   // 1023: removed / none
constexpr int MAX_PS_ARRAY = 16;                    // entries of each player-state array

// One frame of a client's input.
struct user_command_t
{
    int32_t serverTime;
    int32_t angles[3]; // 16 bits are sent
    int32_t buttons;   // 16 bits are sent
    uint8_t weapon;
    int8_t forwardMove;
    int8_t rightMove;
    int8_t upMove;
};
static_assert(sizeof(user_command_t) == 24, "shared with game modules");

// A trajectory: position or angles as a function of time.
struct motion_t
{
    int32_t trType;
    int32_t trTime;
    int32_t trDuration;
    float trBase[3];
    float trDelta[3];
};
static_assert(sizeof(motion_t) == 36, "shared with game modules");

// One entity as the server sends it (52 words).
struct ent_state_t
{
    int32_t number; // 0..1023; 1023 in a received record: removed
    int32_t eType;
    int32_t eFlags;
    motion_t pos;
    motion_t apos;
    int32_t time;
    int32_t time2;
    float origin[3];
    float origin2[3];
    float angles[3];
    float angles2[3];
    int32_t otherEntityNum;
    int32_t otherEntityNum2;
    int32_t groundEntityNum;
    int32_t constantLight;
    int32_t loopSound;
    int32_t modelindex;
    int32_t modelindex2;
    int32_t clientNum;
    int32_t frame;
    int32_t solid;
    int32_t event;
    int32_t eventParm;
    int32_t powerups;
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
    int32_t generic1;
};
static_assert(sizeof(ent_state_t) == 208, "shared with game modules");

// The player a client follows (117 words).
struct pl_state_t
{
    int32_t commandTime;
    int32_t pm_type;
    int32_t bobCycle;
    int32_t pm_flags;
    int32_t pm_time;
    float origin[3];
    float velocity[3];
    int32_t weaponTime;
    int32_t gravity;
    int32_t speed;
    int32_t delta_angles[3];
    int32_t groundEntityNum;
    int32_t legsTimer;
    int32_t legsAnim;
    int32_t torsoTimer;
    int32_t torsoAnim;
    int32_t movementDir;
    float grapplePoint[3];
    int32_t eFlags;
    int32_t eventSequence;
    int32_t events[2];
    int32_t eventParms[2];
    int32_t externalEvent;
    int32_t externalEventParm;
    int32_t reserved0; // not transmitted: the game modules' own
    int32_t clientNum;
    int32_t weapon;
    int32_t weaponstate;
    float viewangles[3];
    int32_t viewheight;
    int32_t damageEvent;
    int32_t damageYaw;
    int32_t damagePitch;
    int32_t damageCount;
    int32_t stats[MAX_PS_ARRAY];
    int32_t persistant[MAX_PS_ARRAY];
    int32_t powerups[MAX_PS_ARRAY];
    int32_t ammo[MAX_PS_ARRAY];
    int32_t generic1;
    int32_t loopSound;
    int32_t jumppad_ent;
    // Not transmitted: owned by the server and the modules.
    int32_t ping; // written by the server each frame
    int32_t reserved1;
    int32_t reserved2;
    int32_t reserved3;
};
static_assert(sizeof(pl_state_t) == 468, "shared with game modules");

// One row of a delta field table.
struct delta_field_t
{
    const char *name; // for the debug print only
    int32_t offset;   // byte offset of the 32-bit field in its record
    int32_t bits;     // 0 float, > 0 unsigned of that width, < 0 signed of that width
};
