// The ui module's interface: its module calls, its system calls and the client state record
// it reads.
#pragma once
#include <cstdint>

// Fixes the numbers and the record layout on which the engine and the ui module must agree. The
// engine calls the module with a number from the first enum, and the module calls back with one
// from the second. Both start at 0, so a number has meaning only with its direction: 1 is UI_INIT
// one way and UI_PRINT the other. System call 44 hands over ui_client_state_t, whose size is
// checked at compile time.
constexpr int UI_API_VERSION = 6;
constexpr int UI_OLD_API_VERSION = 4; // also accepted
// The offset keeps characters apart from key numbers below 1024 in the one key argument: 'a' (97)
// arrives as 1121, and taking 1024 off gives the character back.
constexpr int UI_TYPED_CHAR = 1024;   // a typed character arrives as key event char + 1024

// Module calls (engine to module).
enum
{
    UI_GETAPIVERSION = 0,
    UI_INIT = 1, // in-game flag
    UI_SHUTDOWN = 2,
    UI_KEY_EVENT = 3, // key, down
    UI_MOUSE_EVENT = 4,
    UI_REFRESH = 5, // real time
    UI_IS_FULLSCREEN = 6,
    UI_SET_ACTIVE_MENU = 7, // 0 none, 1 main, 2 in-game
    UI_CONSOLE_COMMAND = 8,
    UI_DRAW_CONNECT_SCREEN = 9, // overlay flag
};

// System calls (module to engine).
enum
{
    UI_ERROR = 0,
    UI_PRINT = 1,
    UI_MILLISECONDS = 2,
    UI_CVAR_SET = 3,
    UI_CVAR_VARIABLEVALUE = 4,
    UI_CVAR_VARIABLESTRINGBUFFER = 5,
    UI_CVAR_SETVALUE = 6,
    UI_CVAR_RESET = 7,
    UI_CVAR_CREATE = 8,
    UI_CVAR_INFOSTRINGBUFFER = 9,
    UI_ARGC = 10,
    UI_ARGV = 11,
    UI_CMD_EXECUTETEXT = 12,
    UI_FS_FOPENFILE = 13,
    UI_FS_READ = 14,
    UI_FS_WRITE = 15,
    UI_FS_FCLOSEFILE = 16,
    UI_FS_GETFILELIST = 17,
    UI_R_REGISTERMODEL = 18,
    UI_R_REGISTERSKIN = 19,
    UI_R_REGISTERSHADERNOMIP = 20,
    UI_R_CLEARSCENE = 21,
    UI_R_ADDREFENTITYTOSCENE = 22,
    UI_R_ADDPOLYTOSCENE = 23,
    UI_R_ADDLIGHTTOSCENE = 24,
    UI_R_RENDERSCENE = 25,
    UI_R_SETCOLOR = 26,
    UI_R_DRAWSTRETCHPIC = 27,
    UI_UPDATESCREEN = 28,
    UI_CM_LERPTAG = 29,
    // Numbers may be skipped: 30 has no name here, nor have 53, 54, 81 and 88 to 99. Each entry
    // carries its own value, so a gap does not shift the ones after it.
    UI_S_REGISTERSOUND = 31,
    UI_S_STARTLOCALSOUND = 32,
    UI_KEY_KEYNUMTOSTRINGBUF = 33,
    UI_KEY_GETBINDINGBUF = 34,
    UI_KEY_SETBINDING = 35,
    UI_KEY_ISDOWN = 36,
    UI_KEY_GETOVERSTRIKEMODE = 37,
    UI_KEY_SETOVERSTRIKEMODE = 38,
    UI_KEY_CLEARSTATES = 39,
    UI_KEY_GETCATCHER = 40,
    UI_KEY_SETCATCHER = 41,
    UI_GETCLIPBOARDDATA = 42,
    UI_GETGLCONFIG = 43,
    UI_GETCLIENTSTATE = 44,
    UI_GETCONFIGSTRING = 45,
    UI_LAN_GETPINGQUEUECOUNT = 46,
    UI_LAN_CLEARPING = 47,
    UI_LAN_GETPING = 48,
    UI_LAN_GETPINGINFO = 49,
    UI_CVAR_REGISTER = 50,
    UI_CVAR_UPDATE = 51,
    UI_MEMORY_REMAINING = 52,
    UI_R_REGISTERFONT = 55,
    UI_R_MODELBOUNDS = 56,
    UI_PC_ADD_GLOBAL_DEFINE = 57,
    UI_PC_LOAD_SOURCE = 58,
    UI_PC_FREE_SOURCE = 59,
    UI_PC_READ_TOKEN = 60,
    UI_PC_SOURCE_FILE_AND_LINE = 61,
    UI_S_STOPBACKGROUNDTRACK = 62,
    UI_S_STARTBACKGROUNDTRACK = 63,
    UI_REAL_TIME = 64,
    UI_LAN_GETSERVERCOUNT = 65,
    UI_LAN_GETSERVERADDRESSSTRING = 66,
    UI_LAN_GETSERVERINFO = 67,
    UI_LAN_MARKSERVERVISIBLE = 68,
    UI_LAN_UPDATEVISIBLEPINGS = 69,
    UI_LAN_RESETPINGS = 70,
    UI_LAN_LOADCACHEDSERVERS = 71,
    UI_LAN_SAVECACHEDSERVERS = 72,
    UI_LAN_ADDSERVER = 73,
    UI_LAN_REMOVESERVER = 74,
    UI_CIN_PLAYCINEMATIC = 75,
    UI_CIN_STOPCINEMATIC = 76,
    UI_CIN_RUNCINEMATIC = 77,
    UI_CIN_DRAWCINEMATIC = 78,
    UI_CIN_SETEXTENTS = 79,
    UI_R_REMAP_SHADER = 80,
    UI_LAN_SERVERSTATUS = 82,
    UI_LAN_GETSERVERPING = 83,
    UI_LAN_SERVERISVISIBLE = 84,
    UI_LAN_COMPARESERVERS = 85,
    UI_FS_SEEK = 86,
    UI_IGNORED = 87,
    UI_MEMSET = 100, // 100-108: memory, strings and mathematics, as the cgame's
    UI_MEMCPY = 101,
    UI_STRNCPY = 102,
    UI_SIN = 103,
    UI_COS = 104,
    UI_ATAN2 = 105,
    UI_SQRT = 106,
    UI_FLOOR = 107,
    UI_CEIL = 108,
};

// What system call 44 fills.
struct ui_client_state_t
{
    // With only 4-byte integers and char arrays there is no padding: the strings start at offsets
    // 12, 1036 and 2060, and the record ends at 3084.
    int32_t connState;
    int32_t connectPacketCount;
    int32_t clientNum;
    char servername[1024];
    char updateInfoString[1024];
    char messageString[1024];
};
// This checks the total only: swapping two fields of equal size would pass here and still break a
// module.
static_assert(sizeof(ui_client_state_t) == 12 + 3 * 1024, "shared with the ui module");
