// What passes between the engine and the cgame module: the module calls, the system-call
// numbers, the snapshot record and the sizes of the records the module hands over.
#pragma once
#include <cstdint>

#include "engine/shared/game_state.h"
#include "engine/shared/game_states.h"

// Module calls (engine to module).
enum
{
    CG_INIT = 0,              // server message sequence, last executed server command, client number
    CG_SHUTDOWN = 1,          //
    CG_CONSOLE_COMMAND = 2,   // the tokenised line; nonzero when taken
    CG_DRAW_ACTIVE_FRAME = 3, // server time, stereo view, demo playback flag
    CG_CHAT_TARGET = 4,       // the player "messagemode3" addresses
    CG_ATTACKER_TARGET = 5,   // the player "messagemode4" addresses
    CG_KEY_EVENT = 6,         // key, down flag
    CG_MOUSE_EVENT = 7,       // dx, dy
    CG_EVENT_HANDLING = 8,    // event type
};

// System calls (module to engine).
enum
{
    CG_PRINT = 0,
    CG_ERROR = 1,
    CG_MILLISECONDS = 2,
    CG_CVAR_REGISTER = 3,
    CG_CVAR_UPDATE = 4,
    CG_CVAR_SET = 5,
    CG_CVAR_STRING_BUFFER = 6,
    CG_ARGC = 7,
    CG_ARGV = 8,
    CG_ARGS = 9,
    CG_FS_OPEN = 10,
    CG_FS_READ = 11,
    CG_FS_WRITE = 12,
    CG_FS_CLOSE = 13,
    CG_SEND_CONSOLE_COMMAND = 14,
    CG_ADD_COMMAND = 15,
    CG_SEND_CLIENT_COMMAND = 16,
    CG_UPDATE_SCREEN = 17,
    CG_CM_LOAD_MAP = 18,
    CG_CM_INLINE_MODEL_COUNT = 19,
    CG_CM_INLINE_MODEL = 20,
    // 21 is unassigned
    CG_CM_TEMP_BOX = 22,
    CG_CM_POINT_CONTENTS = 23,
    CG_CM_MOVED_POINT_CONTENTS = 24,
    CG_CM_BOX_TRACE = 25,
    CG_CM_MOVED_BOX_TRACE = 26,
    CG_R_DECAL_FRAGMENTS = 27,
    CG_S_START_SOUND = 28,
    CG_S_START_LOCAL_SOUND = 29,
    CG_S_RESET_LOOPING = 30,
    CG_S_ADD_LOOPING = 31,
    CG_S_ENTITY_POSITION = 32,
    CG_S_LISTENER = 33,
    CG_S_REGISTER_SOUND = 34,
    CG_S_BACKGROUND_TRACK = 35,
    CG_R_LOAD_WORLD = 36,
    CG_R_REGISTER_MODEL = 37,
    CG_R_REGISTER_SKIN = 38,
    CG_R_REGISTER_SHADER = 39,
    CG_R_CLEAR_SCENE = 40,
    CG_R_ADD_ENTITY = 41,
    CG_R_ADD_POLY = 42,
    CG_R_ADD_LIGHT = 43,
    CG_R_RENDER_SCENE = 44,
    CG_R_SET_COLOR = 45,
    CG_R_STRETCH_PIC = 46,
    CG_R_MODEL_BOUNDS = 47,
    CG_R_LERP_TAG = 48,
    CG_GET_GL_CONFIG = 49,
    CG_GET_GAME_STATE = 50,
    CG_GET_CURRENT_SNAPSHOT = 51,
    CG_GET_SNAPSHOT = 52,
    CG_GET_SERVER_COMMAND = 53,
    CG_GET_CURRENT_CMD_NUMBER = 54,
    CG_GET_USER_CMD = 55,
    CG_SET_USER_CMD_VALUE = 56,
    CG_R_REGISTER_SHADER_NOMIP = 57,
    CG_MEMORY_REMAINING = 58,
    CG_R_REGISTER_FONT = 59,
    CG_KEY_IS_DOWN = 60,
    CG_KEY_GET_CATCHER = 61,
    CG_KEY_SET_CATCHER = 62,
    CG_KEY_FOR_BINDING = 63,
    CG_PC_ADD_GLOBAL_DEFINE = 64,
    CG_PC_LOAD_SOURCE = 65,
    CG_PC_FREE_SOURCE = 66,
    CG_PC_READ_TOKEN = 67,
    CG_PC_SOURCE_FILE_AND_LINE = 68,
    CG_S_STOP_MUSIC = 69,
    CG_REAL_TIME = 70,
    CG_SNAP_VECTOR = 71,
    CG_REMOVE_COMMAND = 72,
    CG_R_LIGHT_FOR_POINT = 73,
    CG_CIN_PLAY = 74,
    CG_CIN_STOP = 75,
    CG_CIN_RUN = 76,
    CG_CIN_DRAW = 77,
    CG_CIN_SET_EXTENTS = 78,
    CG_R_REMAP_SHADER = 79,
    CG_S_ADD_REAL_LOOPING = 80,
    CG_S_STOP_LOOPING = 81,
    CG_CM_TEMP_CAPSULE = 82,
    CG_CM_CAPSULE_TRACE = 83,
    CG_CM_MOVED_CAPSULE_TRACE = 84,
    CG_R_ADD_ADDITIVE_LIGHT = 85,
    CG_GET_ENTITY_TOKEN = 86,
    CG_R_ADD_POLYS = 87,
    CG_R_IN_PVS = 88,
    CG_FS_SEEK = 89,
    // 90-99 are unassigned
    CG_MEMSET = 100,
    CG_MEMCPY = 101,
    CG_STRNCPY = 102,
    CG_SIN = 103,
    CG_COS = 104,
    CG_ATAN2 = 105,
    CG_SQRT = 106,
    CG_FLOOR = 107,
    CG_CEIL = 108,
    // 109 and 110 are unassigned
    CG_ACOS = 111,
};

constexpr int CG_MAX_ENTITIES_IN_SNAPSHOT = 256;
constexpr int CG_AREA_MASK_BYTES = 32;

// The snapshot as the module receives it.
struct cg_snapshot_t
{
    int32_t snapFlags;
    int32_t ping;
    int32_t serverTime;
    uint8_t areamask[CG_AREA_MASK_BYTES];
    pl_state_t ps;
    int32_t numEntities; // at most CG_MAX_ENTITIES_IN_SNAPSHOT
    ent_state_t entities[CG_MAX_ENTITIES_IN_SNAPSHOT];
    int32_t unused; // never written by the engine
    int32_t serverCommandSequence;
};
static_assert(sizeof(cg_snapshot_t) == 53772, "shared with the cgame module");

constexpr int SNAPFLAG_NOT_ACTIVE = 2; // the server has not yet started the client's game

// Bytes of the model records a module hands to the renderer through the engine (their
// layouts belong to the renderer); the engine checks module pointers against these.
constexpr int CG_ORIENTATION_BYTES = 48; // origin and three axes
constexpr int CG_FONT_INFO_BYTES = 20548;
constexpr int CG_DECAL_FRAGMENT_BYTES = 8; // first point, point count
