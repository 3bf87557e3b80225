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

static int SV_GameOpenFile(intptr_t *args)
{
    const char *name = SV_RequiredString(args[1]);
    int *handle = args[2] ? (int *)SV_RequiredRecord(args[2], sizeof(int)) : nullptr;
    return FSH_FOpenFile(name, handle, (int)args[3]);
}

intptr_t SV_GameTrapDispatch(intptr_t *args)
{
    switch (args[0])
    {
    case G_PRINT:
        Com_PrintMessage("%s", SV_RequiredString(args[1]));
        return 0;
    case G_ERROR:
        Com_RaiseError(ERR_DROP, "%s", SV_RequiredString(args[1]));
    case G_MILLISECONDS:
        return Sys_MsecClock();
    case G_CVAR_REGISTER:
        Cvar_RegisterForModule(args[1] ? (module_cvar_t *)SV_RequiredRecord(args[1], sizeof(module_cvar_t))
                                       : nullptr,
                               SV_RequiredString(args[2]), SV_RequiredString(args[3]), (unsigned)args[4]);
        return 0;
    case G_CVAR_UPDATE:
        Cvar_Update((module_cvar_t *)SV_RequiredRecord(args[1], sizeof(module_cvar_t)));
        return 0;
    case G_CVAR_SET:
        Cvar_ForceSet(SV_RequiredString(args[1]), SV_RequiredString(args[2]));
        return 0;
    case G_CVAR_VARIABLE_INTEGER_VALUE:
        return Cvar_IntValue(SV_RequiredString(args[1]));
    // a text buffer of size 0 has no room for the terminator: nothing is written (the copy
    // routines would make that a fatal error)
    case G_CVAR_VARIABLE_STRING_BUFFER:
    {
        const char *name = SV_RequiredString(args[1]);
        char *buffer = SV_Buffer(args[2], args[3]);
        if (args[3] > 0)
            Cvar_CopyStringValueForModule(name, buffer, (int)args[3]);
        return 0;
    }
    case G_ARGC:
        return Cmd_ArgCount();
    case G_ARGV:
    {
        char *buffer = SV_Buffer(args[2], args[3]);
        if (args[3] > 0)
            Cmd_CopyArg((int)args[1], buffer, (int)args[3]);
        return 0;
    }
    case G_FS_FOPEN_FILE:
        return SV_GameOpenFile(args);
    case G_FS_READ:
        FS_ReadStreamAware(SV_Buffer(args[1], args[2]), (int)args[2], (int)args[3]);
        return 0;
    case G_FS_WRITE:
        FS_Write(SV_Buffer(args[1], args[2]), (int)args[2], (int)args[3]);
        return 0;
    case G_FS_FCLOSE_FILE:
        FS_CloseHandle((int)args[1]);
        return 0;
    case G_SEND_CONSOLE_COMMAND:
        Cbuf_ExecuteText((int)args[1], SV_RequiredString(args[2]));
        return 0;
    case G_LOCATE_GAME_DATA:
        SV_StoreGameDataLayout(args[1], (int)args[2], (int)args[3], args[4], (int)args[5]);
        return 0;
    case G_DROP_CLIENT:
        SV_GameRemoveClient((int)args[1], SV_RequiredString(args[2]));
        return 0;
    case G_SEND_SERVER_COMMAND:
        SV_GameReliableCommand((int)args[1], SV_RequiredString(args[2]));
        return 0;
    case G_SET_CONFIGSTRING:
        SV_SetConfigstring((int)args[1], args[2] ? SV_RequiredString(args[2]) : nullptr);
        return 0;
    case G_GET_CONFIGSTRING:
        SV_GetConfigstring((int)args[1], SV_Buffer(args[2], args[3]), (int)args[3]);
        return 0;
    case G_GET_USERINFO:
        SV_GetUserinfo((int)args[1], SV_Buffer(args[2], args[3]), (int)args[3]);
        return 0;
    case G_SET_USERINFO:
        SV_SetUserinfo((int)args[1], args[2] ? SV_RequiredString(args[2]) : nullptr);
        return 0;
    case G_GET_SERVERINFO:
        if (args[2] <= 0)
            Com_RaiseError(ERR_DROP, "SV_GetServerinfo: bufferSize == %i", (int)args[2]);
        K_strncpyz(SV_Buffer(args[1], args[2]), Cvar_BuildInfo(CVAR_SERVERINFO), (int)args[2]);
        return 0;
    case G_SET_BRUSH_MODEL:
        SV_SetBrushModel(SV_EntityArg(args[1]), args[2] ? SV_RequiredString(args[2]) : nullptr);
        return 0;
    case G_TRACE:
        SV_GameTrace(args, false);
        return 0;
    case G_TRACECAPSULE:
        SV_GameTrace(args, true);
        return 0;
    case G_POINT_CONTENTS:
        return SV_ContentsAtPoint(SV_Vector(args[1]), (int)args[2]);
    case G_IN_PVS:
        return SV_PointsMutuallyVisible(SV_Vector(args[1]), SV_Vector(args[2]));
    case G_IN_PVS_IGNORE_PORTALS:
        return SV_PointsVisibleByPVS(SV_Vector(args[1]), SV_Vector(args[2]));
    case G_ADJUST_AREA_PORTAL_STATE:
        SV_SetAreaPortalForEntity(SV_EntityArg(args[1]), args[2] != 0);
        return 0;
    case G_AREAS_CONNECTED:
        return CM_AreasJoined((int)args[1], (int)args[2]);
    case G_LINKENTITY:
        SV_LinkIntoWorld(SV_EntityArg(args[1]));
        return 0;
    case G_UNLINKENTITY:
        SV_UnlinkEntity(SV_EntityArg(args[1]));
        return 0;
    case G_ENTITIES_IN_BOX:
    {
        int maximum = (int)args[4] < 0 ? 0 : (int)args[4];
        int *list = (int *)SV_RequiredRecord(args[3], (intptr_t)maximum * (intptr_t)sizeof(int));
        return SV_AreaEntities(SV_Vector(args[1]), SV_Vector(args[2]), list, maximum);
    }
    case G_ENTITY_CONTACT:
        return SV_GameEntityContact(args, false);
    case G_ENTITY_CONTACTCAPSULE:
        return SV_GameEntityContact(args, true);
    case G_BOT_ALLOCATE_CLIENT:
        return SV_AllocBotSlot();
    case G_BOT_FREE_CLIENT:
        SV_BotFreeClient((int)args[1]);
        return 0;
    case G_GET_USERCMD:
        return SV_GetUsercmd((int)args[1],
                             (user_command_t *)SV_RequiredRecord(args[2], sizeof(user_command_t)));
    case G_GET_ENTITY_TOKEN:
        return SV_GetEntityToken(SV_Buffer(args[1], args[2]), (int)args[2]);
    case G_FS_GETFILELIST:
        return FS_ListFilesToBuffer(SV_RequiredString(args[1]), SV_RequiredString(args[2]),
                                    SV_Buffer(args[3], args[4]), (int)args[4]);
    case G_DEBUG_POLYGON_CREATE:
    {
        int count = (int)args[2] < 0 ? 0 : (int)args[2];
        return SV_Bot_AddDebugPolygon(
            (int)args[1], count, (const vec3_t *)SV_RequiredRecord(args[3], (intptr_t)count * VEC3_BYTES));
    }
    case G_DEBUG_POLYGON_DELETE:
        SV_Bot_RemoveDebugPolygon((int)args[1]);
        return 0;
    case G_REAL_TIME:
        return (intptr_t)Com_WallClock((wall_clock_t *)SV_RequiredRecord(args[1], sizeof(wall_clock_t)));
    case G_SNAPVECTOR:
        Sys_RoundVector(SV_Vector(args[1]));
        return 0;
    case G_FS_SEEK:
        return FS_Seek((int)args[1], (long)args[2], (int)args[3]);

    case G_MEMSET:
        return VM_LibMemset(args);
    case G_MEMCPY:
        return VM_LibMemcpy(args);
    case G_STRNCPY:
        return VM_LibStrncpy(args);
    case G_SIN:
        return VM_LibSin(args);
    case G_COS:
        return VM_LibCos(args);
    case G_ATAN2:
        return VM_LibAtan2(args);
    case G_SQRT:
        return VM_LibSqrt(args);
    case G_MATRIXMULTIPLY:
        Mat3Product(*(const mat3_t *)SV_RequiredRecord(args[1], sizeof(mat3_t)),
                    *(const mat3_t *)SV_RequiredRecord(args[2], sizeof(mat3_t)),
                    *(mat3_t *)SV_RequiredRecord(args[3], sizeof(mat3_t)));
        return 0;
    case G_ANGLEVECTORS:
        AnglesToDirections(SV_Vector(args[1]), args[2] ? SV_Vector(args[2]) : nullptr,
                           args[3] ? SV_Vector(args[3]) : nullptr, args[4] ? SV_Vector(args[4]) : nullptr);
        return 0;
    case G_PERPENDICULARVECTOR:
        Vec3AnyPerpendicular(SV_Vector(args[1]), SV_Vector(args[2]));
        return 0;
    case G_FLOOR:
        return VM_LibFloor(args);
    case G_CEIL:
        return VM_LibCeil(args);
    default:
        break;
    }
    if ((args[0] >= 200 && args[0] <= 211) || (args[0] >= 300 && args[0] <= 581))
        return SV_BotTrapDispatch(args);
    Com_RaiseError(ERR_DROP, "Bad game system trap: %ld", (long)args[0]);
}
