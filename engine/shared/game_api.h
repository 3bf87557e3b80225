// What passes between the server and the game module: the module and system call numbers,
// the part of a game entity the engine reads and writes, and the entity flags.
#pragma once
#include <cstdint>

#include "engine/shared/game_states.h"

constexpr int MAX_CLIENTS = 64;
constexpr int MAX_CONFIGSTRINGS = 1024;
constexpr int ENTITYNUM_WORLD = MAX_GENTITIES - 2; // 1022
constexpr int GAME_PROTOCOL_VERSION = 68;

// Config strings with a fixed meaning.
enum
{
    CS_SERVERINFO = 0,
    CS_SYSTEMINFO = 1,
    CS_WARMUP = 5,
};

// Server flags of an entity's link information.
enum : int32_t
{
    SVF_HIDDEN = 0x1,
    SVF_CLIENTMASK = 0x2,
    SVF_BOTCLIENT = 0x8,
    SVF_ALLCLIENTS = 0x20,
    SVF_VIEWPORTAL = 0x40,
    SVF_ONLYCLIENT = 0x100,
    SVF_NOSERVERINFOCS = 0x200,
    SVF_EXCEPTCLIENT = 0x800,
    SVF_CAPSULEBOX = 0x1000, // clip against a capsule instead of a box
};

// What the engine keeps of an entity's place in the world.
struct entity_link_info_t
{
    int32_t linked;
    int32_t linkCount;
    int32_t svFlags;
    int32_t singleClient;
    int32_t bmodel;
    float mins[3];
    float maxs[3];
    int32_t contents;
    float absmin[3];
    float absmax[3];
    float currentOrigin[3];
    float currentAngles[3];
    int32_t ownerNum;
};
static_assert(sizeof(entity_link_info_t) == 100, "shared with game modules");

// The head of every game entity in the module's array; the module's stride covers its own
// fields behind it.
struct game_entity_t
{
    ent_state_t s;
    uint8_t moduleOwned[208];
    entity_link_info_t r;
};
static_assert(sizeof(game_entity_t) == 516, "shared with game modules");

// Engine-to-module calls.
enum
{
    GAME_INIT = 0,
    GAME_SHUTDOWN = 1,
    GAME_CLIENT_CONNECT = 2,
    GAME_CLIENT_BEGIN = 3,
    GAME_CLIENT_USERINFO_CHANGED = 4,
    GAME_CLIENT_DISCONNECT = 5,
    GAME_CLIENT_COMMAND = 6,
    GAME_CLIENT_THINK = 7,
    GAME_RUN_FRAME = 8,
    GAME_CONSOLE_COMMAND = 9,
    BOTAI_START_FRAME = 10,
};

// Module-to-engine system calls.
enum
{
    G_PRINT = 0,
    G_ERROR = 1,
    G_MILLISECONDS = 2,
    G_CVAR_REGISTER = 3,
    G_CVAR_UPDATE = 4,
    G_CVAR_SET = 5,
    G_CVAR_VARIABLE_INTEGER_VALUE = 6,
    G_CVAR_VARIABLE_STRING_BUFFER = 7,
    G_ARGC = 8,
    G_ARGV = 9,
    G_FS_FOPEN_FILE = 10,
    G_FS_READ = 11,
    G_FS_WRITE = 12,
    G_FS_FCLOSE_FILE = 13,
    G_SEND_CONSOLE_COMMAND = 14,
    G_LOCATE_GAME_DATA = 15,
    G_DROP_CLIENT = 16,
    G_SEND_SERVER_COMMAND = 17,
    G_SET_CONFIGSTRING = 18,
    G_GET_CONFIGSTRING = 19,
    G_GET_USERINFO = 20,
    G_SET_USERINFO = 21,
    G_GET_SERVERINFO = 22,
    G_SET_BRUSH_MODEL = 23,
    G_TRACE = 24,
    G_POINT_CONTENTS = 25,
    G_IN_PVS = 26,
    G_IN_PVS_IGNORE_PORTALS = 27,
    G_ADJUST_AREA_PORTAL_STATE = 28,
    G_AREAS_CONNECTED = 29,
    G_LINKENTITY = 30,
    G_UNLINKENTITY = 31,
    G_ENTITIES_IN_BOX = 32,
    G_ENTITY_CONTACT = 33,
    G_BOT_ALLOCATE_CLIENT = 34,
    G_BOT_FREE_CLIENT = 35,
    G_GET_USERCMD = 36,
    G_GET_ENTITY_TOKEN = 37,
    G_FS_GETFILELIST = 38,
    G_DEBUG_POLYGON_CREATE = 39,
    G_DEBUG_POLYGON_DELETE = 40,
    G_REAL_TIME = 41,
    G_SNAPVECTOR = 42,
    G_TRACECAPSULE = 43,
    G_ENTITY_CONTACTCAPSULE = 44,
    G_FS_SEEK = 45,

    G_MEMSET = 100,
    G_MEMCPY = 101,
    G_STRNCPY = 102,
    G_SIN = 103,
    G_COS = 104,
    G_ATAN2 = 105,
    G_SQRT = 106,
    G_MATRIXMULTIPLY = 107,
    G_ANGLEVECTORS = 108,
    G_PERPENDICULARVECTOR = 109,
    G_FLOOR = 110,
    G_CEIL = 111,

    BOTLIB_SETUP = 200,
    BOTLIB_SHUTDOWN = 201,
    // forwarded to the library's top-level slots (BotLibAssignVariable, BotLibReadVariable,
    // BotStartFrame, BotLoadMap)
    BOTLIB_ASSIGN_VARIABLE = 202,
    BOTLIB_READ_VARIABLE = 203,
    BOTLIB_START_FRAME = 205,
    BOTLIB_LOAD_MAP = 206,
    BOTLIB_GET_SNAPSHOT_ENTITY = 209,
    BOTLIB_GET_CONSOLE_MESSAGE = 210,
    BOTLIB_USER_COMMAND = 211,
};
