// The game module's system calls 0-45 and 100-111; module pointers are checked against the
// module's image with their lengths before the engine touches them.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cstring>

#include "engine/core/cm/cm.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/sys_helpers.h"
#include "engine/core/vm/vm.h"
#include "engine/core/vm/vm_library_calls.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_math.h"
#include "engine/shared/k_string.h"
#include "engine/shared/script_text.h"
#include "engine/shared/syscall_table.h"

constexpr intptr_t VEC3_BYTES = sizeof(vec3_t);

// A pointer the call cannot do without: 0 is a drop error like an address outside the image.
static void *SV_Required(intptr_t value, intptr_t length)
{
    if (!value)
        Com_RaiseError(ERR_DROP, "Game system call: required pointer is null");
    return VM_ResolveArgRange(value, length);
}

// A record or vector: besides lying in the image it must be word-aligned, as the engine
// reads its fields as words.
static void *SV_RequiredRecord(intptr_t value, intptr_t length)
{
    return SV_AlignedModulePointer(SV_Required(value, length));
}

static const char *SV_RequiredString(intptr_t value)
{
    if (!value)
        Com_RaiseError(ERR_DROP, "Game system call: required string is null");
    return VM_ResolveString(value);
}

static float *SV_Vector(intptr_t value)
{
    return (float *)SV_RequiredRecord(value, VEC3_BYTES);
}

// A buffer of size bytes; a negative size is refused.
static char *SV_Buffer(intptr_t value, intptr_t size)
{
    if (size < 0)
        Com_RaiseError(ERR_DROP, "Game system call: negative buffer size %ld", (long)size);
    return (char *)SV_Required(value, size);
}

static game_entity_t *SV_EntityArg(intptr_t value)
{
    return (game_entity_t *)SV_RequiredRecord(value, sizeof(game_entity_t));
}

static void SV_GameRemoveClient(int client, const char *reason)
{
    if (client < 0 || client >= svs.clientCount)
        return;
    SV_RemoveClient(&svs.clients[client], reason);
}

static void SV_GameReliableCommand(int client, const char *text)
{
    if (client == -1)
    {
        SV_ReliableToClients(nullptr, "%s", text);
        return;
    }
    if (client < 0 || client >= svs.clientCount)
        return;
    SV_QueueReliableCommand(&svs.clients[client], "%s", text);
}

static int SV_GetEntityToken(char *buffer, int size)
{
    const char *token = Com_ReadTokenAnyLine(&sv.entityParsePoint);
    if (size > 0)
        K_strncpyz(buffer, token, size);
    return sv.entityParsePoint || token[0] ? 1 : 0;
}

static void SV_GameTrace(intptr_t *args, bool capsule)
{
    trace_result_t *result = (trace_result_t *)SV_RequiredRecord(args[1], sizeof(trace_result_t));
    const float *mins = args[3] ? SV_Vector(args[3]) : nullptr;
    const float *maxs = args[4] ? SV_Vector(args[4]) : nullptr;
    SV_TraceWorldAndEntities(result, SV_Vector(args[2]), mins, maxs, SV_Vector(args[5]), (int)args[6],
                             (int)args[7], capsule);
}

static int SV_GameEntityContact(intptr_t *args, bool capsule)
{
    return SV_EntityTouchesBox(SV_Vector(args[1]), SV_Vector(args[2]), SV_EntityArg(args[3]), capsule);
}

static intptr_t SV_GameFsFopenFile(intptr_t *args)
{
    const char *name = SV_RequiredString(args[1]);
    int *handle = args[2] ? (int *)SV_RequiredRecord(args[2], sizeof(int)) : nullptr;
    return FSH_FOpenFile(name, handle, (int)args[3]);
}

static intptr_t SV_GamePrint(intptr_t *args)
{
    Com_PrintMessage("%s", SV_RequiredString(args[1]));
    return 0;
}

static intptr_t SV_GameError(intptr_t *args)
{
    Com_RaiseError(ERR_DROP, "%s", SV_RequiredString(args[1]));
}

static intptr_t SV_GameMilliseconds(intptr_t *)
{
    return Sys_MsecClock();
}

static intptr_t SV_GameCvarRegister(intptr_t *args)
{
    Cvar_RegisterForModule(args[1] ? (module_cvar_t *)SV_RequiredRecord(args[1], sizeof(module_cvar_t))
                                   : nullptr,
                           SV_RequiredString(args[2]), SV_RequiredString(args[3]), (unsigned)args[4]);
    return 0;
}

static intptr_t SV_GameCvarUpdate(intptr_t *args)
{
    Cvar_Update((module_cvar_t *)SV_RequiredRecord(args[1], sizeof(module_cvar_t)));
    return 0;
}

static intptr_t SV_GameCvarSet(intptr_t *args)
{
    Cvar_ForceSet(SV_RequiredString(args[1]), SV_RequiredString(args[2]));
    return 0;
}

static intptr_t SV_GameCvarVariableIntegerValue(intptr_t *args)
{
    return Cvar_IntValue(SV_RequiredString(args[1]));
}

// A text buffer of size 0 has no room for the terminator: nothing is written (the copy
// routines would make that a fatal error).
static intptr_t SV_GameCvarVariableStringBuffer(intptr_t *args)
{
    const char *name = SV_RequiredString(args[1]);
    char *buffer = SV_Buffer(args[2], args[3]);
    if (args[3] > 0)
        Cvar_CopyStringValueForModule(name, buffer, (int)args[3]);
    return 0;
}

static intptr_t SV_GameArgc(intptr_t *)
{
    return Cmd_ArgCount();
}

static intptr_t SV_GameArgv(intptr_t *args)
{
    char *buffer = SV_Buffer(args[2], args[3]);
    if (args[3] > 0)
        Cmd_CopyArg((int)args[1], buffer, (int)args[3]);
    return 0;
}

static intptr_t SV_GameFsRead(intptr_t *args)
{
    FS_ReadStreamAware(SV_Buffer(args[1], args[2]), (int)args[2], (int)args[3]);
    return 0;
}

static intptr_t SV_GameFsWrite(intptr_t *args)
{
    FS_Write(SV_Buffer(args[1], args[2]), (int)args[2], (int)args[3]);
    return 0;
}

static intptr_t SV_GameFsFcloseFile(intptr_t *args)
{
    FS_CloseHandle((int)args[1]);
    return 0;
}

static intptr_t SV_GameSendConsoleCommand(intptr_t *args)
{
    Cbuf_ExecuteText((int)args[1], SV_RequiredString(args[2]));
    return 0;
}

static intptr_t SV_GameLocateGameData(intptr_t *args)
{
    SV_StoreGameDataLayout(args[1], (int)args[2], (int)args[3], args[4], (int)args[5]);
    return 0;
}

static intptr_t SV_GameDropClient(intptr_t *args)
{
    SV_GameRemoveClient((int)args[1], SV_RequiredString(args[2]));
    return 0;
}

static intptr_t SV_GameSendServerCommand(intptr_t *args)
{
    SV_GameReliableCommand((int)args[1], SV_RequiredString(args[2]));
    return 0;
}

static intptr_t SV_GameSetConfigstring(intptr_t *args)
{
    SV_SetConfigstring((int)args[1], args[2] ? SV_RequiredString(args[2]) : nullptr);
    return 0;
}

static intptr_t SV_GameGetConfigstring(intptr_t *args)
{
    SV_GetConfigstring((int)args[1], SV_Buffer(args[2], args[3]), (int)args[3]);
    return 0;
}

static intptr_t SV_GameGetUserinfo(intptr_t *args)
{
    SV_GetUserinfo((int)args[1], SV_Buffer(args[2], args[3]), (int)args[3]);
    return 0;
}

static intptr_t SV_GameSetUserinfo(intptr_t *args)
{
    SV_SetUserinfo((int)args[1], args[2] ? SV_RequiredString(args[2]) : nullptr);
    return 0;
}

static intptr_t SV_GameGetServerinfo(intptr_t *args)
{
    if (args[2] <= 0)
        Com_RaiseError(ERR_DROP, "SV_GetServerinfo: bufferSize == %i", (int)args[2]);
    K_strncpyz(SV_Buffer(args[1], args[2]), Cvar_BuildInfo(CVAR_SERVERINFO), (int)args[2]);
    return 0;
}

static intptr_t SV_GameSetBrushModel(intptr_t *args)
{
    SV_SetBrushModel(SV_EntityArg(args[1]), args[2] ? SV_RequiredString(args[2]) : nullptr);
    return 0;
}

static intptr_t SV_GameTraceBox(intptr_t *args)
{
    SV_GameTrace(args, false);
    return 0;
}

static intptr_t SV_GameTraceCapsule(intptr_t *args)
{
    SV_GameTrace(args, true);
    return 0;
}

static intptr_t SV_GamePointContents(intptr_t *args)
{
    return SV_ContentsAtPoint(SV_Vector(args[1]), (int)args[2]);
}

static intptr_t SV_GameInPvs(intptr_t *args)
{
    return SV_PointsMutuallyVisible(SV_Vector(args[1]), SV_Vector(args[2]));
}

static intptr_t SV_GameInPvsIgnorePortals(intptr_t *args)
{
    return SV_PointsVisibleByPVS(SV_Vector(args[1]), SV_Vector(args[2]));
}

static intptr_t SV_GameAdjustAreaPortalState(intptr_t *args)
{
    SV_SetAreaPortalForEntity(SV_EntityArg(args[1]), args[2] != 0);
    return 0;
}

static intptr_t SV_GameAreasConnected(intptr_t *args)
{
    return CM_AreasJoined((int)args[1], (int)args[2]);
}

static intptr_t SV_GameLinkentity(intptr_t *args)
{
    SV_LinkIntoWorld(SV_EntityArg(args[1]));
    return 0;
}

static intptr_t SV_GameUnlinkentity(intptr_t *args)
{
    SV_UnlinkEntity(SV_EntityArg(args[1]));
    return 0;
}

static intptr_t SV_GameEntitiesInBox(intptr_t *args)
{
    int maximum = (int)args[4] < 0 ? 0 : (int)args[4];
    int *list = (int *)SV_RequiredRecord(args[3], (intptr_t)maximum * (intptr_t)sizeof(int));
    return SV_AreaEntities(SV_Vector(args[1]), SV_Vector(args[2]), list, maximum);
}

static intptr_t SV_GameEntityContactBox(intptr_t *args)
{
    return SV_GameEntityContact(args, false);
}

static intptr_t SV_GameEntityContactCapsule(intptr_t *args)
{
    return SV_GameEntityContact(args, true);
}

static intptr_t SV_GameBotAllocateClient(intptr_t *)
{
    return SV_AllocBotSlot();
}

static intptr_t SV_GameBotFreeClient(intptr_t *args)
{
    SV_BotFreeClient((int)args[1]);
    return 0;
}

static intptr_t SV_GameGetUsercmd(intptr_t *args)
{
    return SV_GetUsercmd((int)args[1], (user_command_t *)SV_RequiredRecord(args[2], sizeof(user_command_t)));
}

static intptr_t SV_GameGetEntityToken(intptr_t *args)
{
    return SV_GetEntityToken(SV_Buffer(args[1], args[2]), (int)args[2]);
}

static intptr_t SV_GameFsGetfilelist(intptr_t *args)
{
    return FS_ListFilesToBuffer(SV_RequiredString(args[1]), SV_RequiredString(args[2]),
                                SV_Buffer(args[3], args[4]), (int)args[4]);
}

static intptr_t SV_GameDebugPolygonCreate(intptr_t *args)
{
    int count = (int)args[2] < 0 ? 0 : (int)args[2];
    return SV_Bot_AddDebugPolygon((int)args[1], count,
                                  (const vec3_t *)SV_RequiredRecord(args[3], (intptr_t)count * VEC3_BYTES));
}

static intptr_t SV_GameDebugPolygonDelete(intptr_t *args)
{
    SV_Bot_RemoveDebugPolygon((int)args[1]);
    return 0;
}

static intptr_t SV_GameRealTime(intptr_t *args)
{
    return (intptr_t)Com_WallClock((wall_clock_t *)SV_RequiredRecord(args[1], sizeof(wall_clock_t)));
}

static intptr_t SV_GameSnapvector(intptr_t *args)
{
    Sys_RoundVector(SV_Vector(args[1]));
    return 0;
}

static intptr_t SV_GameFsSeek(intptr_t *args)
{
    return FS_Seek((int)args[1], (long)args[2], (int)args[3]);
}

static intptr_t SV_GameMatrixmultiply(intptr_t *args)
{
    Mat3Product(*(const mat3_t *)SV_RequiredRecord(args[1], sizeof(mat3_t)),
                *(const mat3_t *)SV_RequiredRecord(args[2], sizeof(mat3_t)),
                *(mat3_t *)SV_RequiredRecord(args[3], sizeof(mat3_t)));
    return 0;
}

static intptr_t SV_GameAnglevectors(intptr_t *args)
{
    AnglesToDirections(SV_Vector(args[1]), args[2] ? SV_Vector(args[2]) : nullptr,
                       args[3] ? SV_Vector(args[3]) : nullptr, args[4] ? SV_Vector(args[4]) : nullptr);
    return 0;
}

static intptr_t SV_GamePerpendicularvector(intptr_t *args)
{
    Vec3AnyPerpendicular(SV_Vector(args[1]), SV_Vector(args[2]));
    return 0;
}

// The game's calls in number order; the bot library's (200-211, 300-581) go on to their own
// table.
static constexpr syscall_row_t sv_gameSyscalls[] = {
    {G_PRINT, SV_GamePrint},
    {G_ERROR, SV_GameError},
    {G_MILLISECONDS, SV_GameMilliseconds},
    {G_CVAR_REGISTER, SV_GameCvarRegister},
    {G_CVAR_UPDATE, SV_GameCvarUpdate},
    {G_CVAR_SET, SV_GameCvarSet},
    {G_CVAR_VARIABLE_INTEGER_VALUE, SV_GameCvarVariableIntegerValue},
    {G_CVAR_VARIABLE_STRING_BUFFER, SV_GameCvarVariableStringBuffer},
    {G_ARGC, SV_GameArgc},
    {G_ARGV, SV_GameArgv},
    {G_FS_FOPEN_FILE, SV_GameFsFopenFile},
    {G_FS_READ, SV_GameFsRead},
    {G_FS_WRITE, SV_GameFsWrite},
    {G_FS_FCLOSE_FILE, SV_GameFsFcloseFile},
    {G_SEND_CONSOLE_COMMAND, SV_GameSendConsoleCommand},
    {G_LOCATE_GAME_DATA, SV_GameLocateGameData},
    {G_DROP_CLIENT, SV_GameDropClient},
    {G_SEND_SERVER_COMMAND, SV_GameSendServerCommand},
    {G_SET_CONFIGSTRING, SV_GameSetConfigstring},
    {G_GET_CONFIGSTRING, SV_GameGetConfigstring},
    {G_GET_USERINFO, SV_GameGetUserinfo},
    {G_SET_USERINFO, SV_GameSetUserinfo},
    {G_GET_SERVERINFO, SV_GameGetServerinfo},
    {G_SET_BRUSH_MODEL, SV_GameSetBrushModel},
    {G_TRACE, SV_GameTraceBox},
    {G_POINT_CONTENTS, SV_GamePointContents},
    {G_IN_PVS, SV_GameInPvs},
    {G_IN_PVS_IGNORE_PORTALS, SV_GameInPvsIgnorePortals},
    {G_ADJUST_AREA_PORTAL_STATE, SV_GameAdjustAreaPortalState},
    {G_AREAS_CONNECTED, SV_GameAreasConnected},
    {G_LINKENTITY, SV_GameLinkentity},
    {G_UNLINKENTITY, SV_GameUnlinkentity},
    {G_ENTITIES_IN_BOX, SV_GameEntitiesInBox},
    {G_ENTITY_CONTACT, SV_GameEntityContactBox},
    {G_BOT_ALLOCATE_CLIENT, SV_GameBotAllocateClient},
    {G_BOT_FREE_CLIENT, SV_GameBotFreeClient},
    {G_GET_USERCMD, SV_GameGetUsercmd},
    {G_GET_ENTITY_TOKEN, SV_GameGetEntityToken},
    {G_FS_GETFILELIST, SV_GameFsGetfilelist},
    {G_DEBUG_POLYGON_CREATE, SV_GameDebugPolygonCreate},
    {G_DEBUG_POLYGON_DELETE, SV_GameDebugPolygonDelete},
    {G_REAL_TIME, SV_GameRealTime},
    {G_SNAPVECTOR, SV_GameSnapvector},
    {G_TRACECAPSULE, SV_GameTraceCapsule},
    {G_ENTITY_CONTACTCAPSULE, SV_GameEntityContactCapsule},
    {G_FS_SEEK, SV_GameFsSeek},
    {G_MEMSET, VM_LibMemset},
    {G_MEMCPY, VM_LibMemcpy},
    {G_STRNCPY, VM_LibStrncpy},
    {G_SIN, VM_LibSin},
    {G_COS, VM_LibCos},
    {G_ATAN2, VM_LibAtan2},
    {G_SQRT, VM_LibSqrt},
    {G_MATRIXMULTIPLY, SV_GameMatrixmultiply},
    {G_ANGLEVECTORS, SV_GameAnglevectors},
    {G_PERPENDICULARVECTOR, SV_GamePerpendicularvector},
    {G_FLOOR, VM_LibFloor},
    {G_CEIL, VM_LibCeil},
};

static_assert(K_SyscallsInOrder(sv_gameSyscalls), "each game call number once, in order");

intptr_t SV_GameTrapDispatch(intptr_t *args)
{
    if (const syscall_row_t *row = K_FindSyscall(sv_gameSyscalls, args[0]))
        return row->handler(args);
    if ((args[0] >= 200 && args[0] <= 211) || (args[0] >= 300 && args[0] <= 581))
        return SV_BotTrapDispatch(args);
    Com_RaiseError(ERR_DROP, "Bad game system trap: %ld", (long)args[0]);
}
