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
#include "engine/core/vm/vm_syscall_column.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_math.h"
#include "engine/shared/k_string.h"
#include "engine/shared/script_text.h"
#include "engine/shared/syscall_table.h"

// The game's own calls name it in their errors; the library calls name the module.
static constexpr const char *SV_GAME_CALLER = "Game";

// A client number out of range is ignored without an error, unlike in SV_GetUsercmd, which raises
// one.
static void SV_GameRemoveClient(int client, const char *reason)
{
    if (client < 0 || client >= svs.clientCount)
        return;
    SV_RemoveClient(&svs.clients[client], reason);
}

static void SV_GameReliableCommand(int client, const char *text)
{
    // Client -1 addresses the clients as a group, which SV_ReliableToClients takes as a null
    // client. Other numbers out of range are dropped silently below.
    if (client == -1)
    {
        SV_ReliableToClients(nullptr, "%s", text);
        return;
    }
    if (client < 0 || client >= svs.clientCount)
        return;
    // The text goes through "%s", so a percent sign in the module's command is sent as it is and
    // not read as a format.
    SV_QueueReliableCommand(&svs.clients[client], "%s", text);
}

static int SV_GetEntityToken(char *buffer, int size)
{
    // Reading moves sv.entityParsePoint on, so successive calls walk through the entity text.
    // SV_InitGameModule sets it back to the start.
    const char *token = Com_ReadTokenAnyLine(&sv.entityParsePoint);
    if (size > 0)
        K_strncpyz(buffer, token, size);
    // Gives 0 only when the parse point is null and the token is empty. A last token that leaves
    // the parse point null still gives 1.
    return sv.entityParsePoint || token[0] ? 1 : 0;
}

static void SV_GameTrace(const syscall_args_t &args, bool capsule)
{
    // Word 0 is the call number, so the arguments start at 1. Their order must stay in step with
    // SV_TRACE_ARGS, which has checked them by the time this runs.
    SV_TraceWorldAndEntities(args.Record<trace_result_t>(1), args.Vector(2), args.Vector(3), args.Vector(4),
                             args.Vector(5), args.Int(6), args.Int(7), capsule);
}

static int SV_GameEntityContact(const syscall_args_t &args, bool capsule)
{
    return SV_EntityTouchesBox(args.Vector(1), args.Vector(2), args.Record<game_entity_t>(3), capsule);
}

static intptr_t SV_GameFsFopenFile(const syscall_args_t &args)
{
    // Argument 2 is an optional record in the table, so the module may leave out the place for the
    // handle.
    return FSH_FOpenFile(args.Text(1), args.Record<int>(2), args.Int(3));
}

static intptr_t SV_GamePrint(const syscall_args_t &args)
{
    // The module's text is passed as data to "%s", so format characters in it have no effect.
    Com_PrintMessage("%s", args.Text(1));
    return 0;
}

static intptr_t SV_GameError(const syscall_args_t &args)
{
    // There is no return value because raising the error leaves this function for good.
    Com_RaiseError(ERR_DROP, "%s", args.Text(1));
}

static intptr_t SV_GameMilliseconds(const syscall_args_t &)
{
    return Sys_MsecClock();
}

static intptr_t SV_GameCvarRegister(const syscall_args_t &args)
{
    // The record is optional here, unlike in G_CVAR_UPDATE, so a module can register a cvar
    // without keeping a copy of it. The flags are taken from the raw word as unsigned bits.
    Cvar_RegisterForModule(args.Record<module_cvar_t>(1), args.Text(2), args.Text(3), (unsigned)args.word[4]);
    return 0;
}

static intptr_t SV_GameCvarUpdate(const syscall_args_t &args)
{
    Cvar_Update(args.Record<module_cvar_t>(1));
    return 0;
}

static intptr_t SV_GameCvarSet(const syscall_args_t &args)
{
    Cvar_ForceSet(args.Text(1), args.Text(2));
    return 0;
}

static intptr_t SV_GameCvarVariableIntegerValue(const syscall_args_t &args)
{
    return Cvar_IntValue(args.Text(1));
}

// A text buffer of size 0 has no room for the terminator: nothing is written (the copy
// routines would make that a fatal error).
static intptr_t SV_GameCvarVariableStringBuffer(const syscall_args_t &args)
{
    if (args.word[3] > 0)
        Cvar_CopyStringValueForModule(args.Text(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t SV_GameArgc(const syscall_args_t &)
{
    return Cmd_ArgCount();
}

static intptr_t SV_GameArgv(const syscall_args_t &args)
{
    // A size of 0 or less writes nothing, for the same reason as in
    // SV_GameCvarVariableStringBuffer.
    if (args.word[3] > 0)
        Cmd_CopyArg(args.Int(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t SV_GameFsRead(const syscall_args_t &args)
{
    // Word 2 is both the length to read and the size against which the table's ARG_Buffer(2)
    // checks the buffer, so the two cannot differ.
    FS_ReadStreamAware(args.Buffer(1), args.Int(2), args.Int(3));
    return 0;
}

static intptr_t SV_GameFsWrite(const syscall_args_t &args)
{
    // The source is checked as a buffer of word 2 bytes before it is read, just as the destination
    // of a read is.
    FS_Write(args.Buffer(1), args.Int(2), args.Int(3));
    return 0;
}

static intptr_t SV_GameFsFcloseFile(const syscall_args_t &args)
{
    FS_CloseHandle(args.Int(1));
    return 0;
}

static intptr_t SV_GameSendConsoleCommand(const syscall_args_t &args)
{
    Cbuf_ExecuteText(args.Int(1), args.Text(2));
    return 0;
}

// The arrays' addresses stay words: the layout checks them with their counts and strides.
static intptr_t SV_GameLocateGameData(const syscall_args_t &args)
{
    // The counts and strides decide how long the arrays are, so the table declares the two
    // addresses as plain integers and SV_StoreGameDataLayout resolves them.
    SV_StoreGameDataLayout(args.word[1], args.Int(2), args.Int(3), args.word[4], args.Int(5));
    return 0;
}

static intptr_t SV_GameDropClient(const syscall_args_t &args)
{
    SV_GameRemoveClient(args.Int(1), args.Text(2));
    return 0;
}

static intptr_t SV_GameSendServerCommand(const syscall_args_t &args)
{
    SV_GameReliableCommand(args.Int(1), args.Text(2));
    return 0;
}

static intptr_t SV_GameSetConfigstring(const syscall_args_t &args)
{
    // The text is an optional string in the table, so SV_SetConfigstring can be handed a null
    // here.
    SV_SetConfigstring(args.Int(1), args.Text(2));
    return 0;
}

static intptr_t SV_GameGetConfigstring(const syscall_args_t &args)
{
    SV_GetConfigstring(args.Int(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t SV_GameGetUserinfo(const syscall_args_t &args)
{
    SV_GetUserinfo(args.Int(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t SV_GameSetUserinfo(const syscall_args_t &args)
{
    // As with configstrings, the table lets the module pass no text at all.
    SV_SetUserinfo(args.Int(1), args.Text(2));
    return 0;
}

// The size is refused below 1 before the buffer is checked, so the buffer stays a word in the
// column and is checked here.
static intptr_t SV_GameGetServerinfo(const syscall_args_t &args)
{
    if (args.word[2] <= 0)
        Com_RaiseError(ERR_DROP, "SV_GetServerinfo: bufferSize == %i", args.Int(2));
    // The caller's name is given here by hand, so a bad buffer is reported in the same way as one
    // refused by the dispatcher.
    K_strncpyz(VM_SyscallBuffer(args.word[1], args.word[2], SV_GAME_CALLER), Cvar_BuildInfo(CVAR_SERVERINFO),
               args.Int(2));
    return 0;
}

static intptr_t SV_GameSetBrushModel(const syscall_args_t &args)
{
    SV_SetBrushModel(args.Record<game_entity_t>(1), args.Text(2));
    return 0;
}

static intptr_t SV_GameTraceBox(const syscall_args_t &args)
{
    // The trace result goes back through the record in argument 1, so the call itself returns 0.
    SV_GameTrace(args, false);
    return 0;
}

static intptr_t SV_GameTraceCapsule(const syscall_args_t &args)
{
    SV_GameTrace(args, true);
    return 0;
}

static intptr_t SV_GamePointContents(const syscall_args_t &args)
{
    return SV_ContentsAtPoint(args.Vector(1), args.Int(2));
}

static intptr_t SV_GameInPvs(const syscall_args_t &args)
{
    // Needs both a visible cluster and joined areas, so a closed area portal between the points
    // can make this false.
    return SV_PointsMutuallyVisible(args.Vector(1), args.Vector(2));
}

static intptr_t SV_GameInPvsIgnorePortals(const syscall_args_t &args)
{
    // Looks at cluster visibility alone, so the state of the area portals does not change the
    // answer.
    return SV_PointsVisibleByPVS(args.Vector(1), args.Vector(2));
}

static intptr_t SV_GameAdjustAreaPortalState(const syscall_args_t &args)
{
    // Any nonzero word opens the portal. The whole word is compared, not its low byte or a
    // narrowed int.
    SV_SetAreaPortalForEntity(args.Record<game_entity_t>(1), args.word[2] != 0);
    return 0;
}

static intptr_t SV_GameAreasConnected(const syscall_args_t &args)
{
    return CM_AreasJoined(args.Int(1), args.Int(2));
}

static intptr_t SV_GameLinkentity(const syscall_args_t &args)
{
    SV_LinkIntoWorld(args.Record<game_entity_t>(1));
    return 0;
}

static intptr_t SV_GameUnlinkentity(const syscall_args_t &args)
{
    SV_UnlinkEntity(args.Record<game_entity_t>(1));
    return 0;
}

static intptr_t SV_GameEntitiesInBox(const syscall_args_t &args)
{
    // The list is checked as word 4 records of one int: a count of 16 needs 64 bytes. A negative
    // count is passed on as 0, so the search is never given a negative limit.
    return SV_AreaEntities(args.Vector(1), args.Vector(2), args.Record<int>(3),
                           args.Int(4) < 0 ? 0 : args.Int(4));
}

static intptr_t SV_GameEntityContactBox(const syscall_args_t &args)
{
    return SV_GameEntityContact(args, false);
}

static intptr_t SV_GameEntityContactCapsule(const syscall_args_t &args)
{
    return SV_GameEntityContact(args, true);
}

static intptr_t SV_GameBotAllocateClient(const syscall_args_t &)
{
    return SV_AllocBotSlot();
}

static intptr_t SV_GameBotFreeClient(const syscall_args_t &args)
{
    SV_BotFreeClient(args.Int(1));
    return 0;
}

static intptr_t SV_GameGetUsercmd(const syscall_args_t &args)
{
    // A bad client number raises an error in SV_GetUsercmd, so a return of 0 means that the
    // command was copied.
    return SV_GetUsercmd(args.Int(1), args.Record<user_command_t>(2));
}

static intptr_t SV_GameGetEntityToken(const syscall_args_t &args)
{
    // The buffer is checked against the size in word 2. A size of 0 still uses up a token, because
    // SV_GetEntityToken reads before it looks at the size.
    return SV_GetEntityToken(args.Buffer(1), args.Int(2));
}

static intptr_t SV_GameFsGetfilelist(const syscall_args_t &args)
{
    return FS_ListFilesToBuffer(args.Text(1), args.Text(2), args.Buffer(3), args.Int(4));
}

static intptr_t SV_GameDebugPolygonCreate(const syscall_args_t &args)
{
    // The points are checked as word 2 vectors: four points of three floats take 48 bytes. A
    // negative count becomes 0, to agree with a column that then supplies no records.
    return SV_Bot_AddDebugPolygon(args.Int(1), args.Int(2) < 0 ? 0 : args.Int(2),
                                  args.Record<const vec3_t>(3));
}

static intptr_t SV_GameDebugPolygonDelete(const syscall_args_t &args)
{
    SV_Bot_RemoveDebugPolygon(args.Int(1));
    return 0;
}

static intptr_t SV_GameRealTime(const syscall_args_t &args)
{
    return (intptr_t)Com_WallClock(args.Record<wall_clock_t>(1));
}

static intptr_t SV_GameSnapvector(const syscall_args_t &args)
{
    // The vector is both input and output, so the module's own copy is rounded in place.
    Sys_RoundVector(args.Vector(1));
    return 0;
}

static intptr_t SV_GameFsSeek(const syscall_args_t &args)
{
    // The offset is taken from the full word and not through Int, so it is not cut to an int on
    // the way.
    return FS_Seek(args.Int(1), (long)args.word[2], args.Int(3));
}

static intptr_t SV_GameMatrixmultiply(const syscall_args_t &args)
{
    // The records are dereferenced because the product takes whole matrices; the first two are
    // read and the third receives the result.
    Mat3Product(*args.Record<const mat3_t>(1), *args.Record<const mat3_t>(2), *args.Record<mat3_t>(3));
    return 0;
}

static intptr_t SV_GameAnglevectors(const syscall_args_t &args)
{
    // Arguments 2 to 4 are optional vectors in the table, so a module that needs just one
    // direction can leave out the others.
    AnglesToDirections(args.Vector(1), args.Vector(2), args.Vector(3), args.Vector(4));
    return 0;
}

static intptr_t SV_GamePerpendicularvector(const syscall_args_t &args)
{
    Vec3AnyPerpendicular(args.Vector(1), args.Vector(2));
    return 0;
}

// A game call: its number, its handler with the column of its arguments, and whether it is
// one of the library calls the three modules share (their errors name the module, the game's
// own say "Game").
struct sv_game_syscall_t
{
    // Compared with word 0 of the call. The rows must stay in ascending order, which the assertion
    // below the table enforces.
    int number;
    syscall_call_t call;
    // Left out in the game's own rows, which makes it false; the rows built from VM_LIB_ entries
    // set it.
    bool library = false;
};

// The sizes come from the engine's types, so a change to one of these structs also changes how
// many bytes are checked. The module has to be built with the same layout.
constexpr syscall_arg_t ARG_ENTITY = ARG_Record(sizeof(game_entity_t));
constexpr syscall_arg_t ARG_CVAR = ARG_Record(sizeof(module_cvar_t));
constexpr syscall_arg_t ARG_MATRIX = ARG_Record(sizeof(mat3_t));

// result, start, mins, maxs, end, entity to pass, mask: the result and the box are checked
// first, as they always have been
constexpr syscall_column_t SV_TRACE_ARGS = {ARG_First(ARG_Record(sizeof(trace_result_t))),
                                            ARG_VECTOR,
                                            ARG_First(ARG_OPT_VECTOR),
                                            ARG_First(ARG_OPT_VECTOR),
                                            ARG_VECTOR,
                                            ARG_INT,
                                            ARG_INT};
// Shared by the box and capsule calls, which differ just in the flag their handlers pass on, so
// both get the same checks.
constexpr syscall_column_t SV_CONTACT_ARGS = {ARG_VECTOR, ARG_VECTOR, ARG_ENTITY}; // mins, maxs, entity

// The game's calls in number order; the bot library's (200-211, 300-581) go on to their own
// table.
static constexpr sv_game_syscall_t sv_gameSyscalls[] = {
    {G_PRINT, {SV_GamePrint, {ARG_STRING}}},
    {G_ERROR, {SV_GameError, {ARG_STRING}}},
    {G_MILLISECONDS, {SV_GameMilliseconds, {}}},
    {G_CVAR_REGISTER,
     {SV_GameCvarRegister, {ARG_OptRecord(sizeof(module_cvar_t)), ARG_STRING, ARG_STRING, ARG_INT}}},
    {G_CVAR_UPDATE, {SV_GameCvarUpdate, {ARG_CVAR}}},
    {G_CVAR_SET, {SV_GameCvarSet, {ARG_STRING, ARG_STRING}}},
    {G_CVAR_VARIABLE_INTEGER_VALUE, {SV_GameCvarVariableIntegerValue, {ARG_STRING}}},
    {G_CVAR_VARIABLE_STRING_BUFFER, {SV_GameCvarVariableStringBuffer, {ARG_STRING, ARG_Buffer(3), ARG_INT}}},
    {G_ARGC, {SV_GameArgc, {}}},
    {G_ARGV, {SV_GameArgv, {ARG_INT, ARG_Buffer(3), ARG_INT}}},
    {G_FS_FOPEN_FILE, {SV_GameFsFopenFile, {ARG_STRING, ARG_OptRecord(sizeof(int)), ARG_INT}}},
    {G_FS_READ, {SV_GameFsRead, {ARG_Buffer(2), ARG_INT, ARG_INT}}},
    {G_FS_WRITE, {SV_GameFsWrite, {ARG_Buffer(2), ARG_INT, ARG_INT}}},
    {G_FS_FCLOSE_FILE, {SV_GameFsFcloseFile, {ARG_INT}}},
    {G_SEND_CONSOLE_COMMAND, {SV_GameSendConsoleCommand, {ARG_INT, ARG_STRING}}},
    {G_LOCATE_GAME_DATA, {SV_GameLocateGameData, {ARG_INT, ARG_INT, ARG_INT, ARG_INT, ARG_INT}}},
    {G_DROP_CLIENT, {SV_GameDropClient, {ARG_INT, ARG_STRING}}},
    {G_SEND_SERVER_COMMAND, {SV_GameSendServerCommand, {ARG_INT, ARG_STRING}}},
    {G_SET_CONFIGSTRING, {SV_GameSetConfigstring, {ARG_INT, ARG_OPT_STRING}}},
    {G_GET_CONFIGSTRING, {SV_GameGetConfigstring, {ARG_INT, ARG_Buffer(3), ARG_INT}}},
    {G_GET_USERINFO, {SV_GameGetUserinfo, {ARG_INT, ARG_Buffer(3), ARG_INT}}},
    {G_SET_USERINFO, {SV_GameSetUserinfo, {ARG_INT, ARG_OPT_STRING}}},
    {G_GET_SERVERINFO, {SV_GameGetServerinfo, {ARG_INT, ARG_INT}}}, // the buffer checked by the handler
    {G_SET_BRUSH_MODEL, {SV_GameSetBrushModel, {ARG_ENTITY, ARG_OPT_STRING}}},
    {G_TRACE, {SV_GameTraceBox, SV_TRACE_ARGS}},
    {G_POINT_CONTENTS, {SV_GamePointContents, {ARG_VECTOR, ARG_INT}}},
    {G_IN_PVS, {SV_GameInPvs, {ARG_VECTOR, ARG_VECTOR}}},
    {G_IN_PVS_IGNORE_PORTALS, {SV_GameInPvsIgnorePortals, {ARG_VECTOR, ARG_VECTOR}}},
    {G_ADJUST_AREA_PORTAL_STATE, {SV_GameAdjustAreaPortalState, {ARG_ENTITY, ARG_INT}}},
    {G_AREAS_CONNECTED, {SV_GameAreasConnected, {ARG_INT, ARG_INT}}},
    {G_LINKENTITY, {SV_GameLinkentity, {ARG_ENTITY}}},
    {G_UNLINKENTITY, {SV_GameUnlinkentity, {ARG_ENTITY}}},
    {G_ENTITIES_IN_BOX,
     {SV_GameEntitiesInBox, {ARG_VECTOR, ARG_VECTOR, ARG_First(ARG_RecordsOrNone(4, sizeof(int))), ARG_INT}}},
    {G_ENTITY_CONTACT, {SV_GameEntityContactBox, SV_CONTACT_ARGS}},
    {G_BOT_ALLOCATE_CLIENT, {SV_GameBotAllocateClient, {}}},
    {G_BOT_FREE_CLIENT, {SV_GameBotFreeClient, {ARG_INT}}},
    {G_GET_USERCMD, {SV_GameGetUsercmd, {ARG_INT, ARG_Record(sizeof(user_command_t))}}},
    {G_GET_ENTITY_TOKEN, {SV_GameGetEntityToken, {ARG_Buffer(2), ARG_INT}}},
    {G_FS_GETFILELIST, {SV_GameFsGetfilelist, {ARG_STRING, ARG_STRING, ARG_Buffer(4), ARG_INT}}},
    {G_DEBUG_POLYGON_CREATE,
     {SV_GameDebugPolygonCreate, {ARG_INT, ARG_INT, ARG_RecordsOrNone(2, sizeof(vec3_t))}}},
    {G_DEBUG_POLYGON_DELETE, {SV_GameDebugPolygonDelete, {ARG_INT}}},
    {G_REAL_TIME, {SV_GameRealTime, {ARG_Record(sizeof(wall_clock_t))}}},
    {G_SNAPVECTOR, {SV_GameSnapvector, {ARG_VECTOR}}},
    {G_TRACECAPSULE, {SV_GameTraceCapsule, SV_TRACE_ARGS}},
    {G_ENTITY_CONTACTCAPSULE, {SV_GameEntityContactCapsule, SV_CONTACT_ARGS}},
    {G_FS_SEEK, {SV_GameFsSeek, {ARG_INT, ARG_INT, ARG_INT}}},
    {G_MEMSET, VM_LIB_MEMSET, true},
    {G_MEMCPY, VM_LIB_MEMCPY, true},
    {G_STRNCPY, VM_LIB_STRNCPY, true},
    {G_SIN, VM_LIB_SIN, true},
    {G_COS, VM_LIB_COS, true},
    {G_ATAN2, VM_LIB_ATAN2, true},
    {G_SQRT, VM_LIB_SQRT, true},
    {G_MATRIXMULTIPLY, {SV_GameMatrixmultiply, {ARG_MATRIX, ARG_MATRIX, ARG_MATRIX}}},
    {G_ANGLEVECTORS, {SV_GameAnglevectors, {ARG_VECTOR, ARG_OPT_VECTOR, ARG_OPT_VECTOR, ARG_OPT_VECTOR}}},
    {G_PERPENDICULARVECTOR, {SV_GamePerpendicularvector, {ARG_VECTOR, ARG_VECTOR}}},
    {G_FLOOR, VM_LIB_FLOOR, true},
    {G_CEIL, VM_LIB_CEIL, true},
};

// A new row put in the wrong place, or a number used twice, stops the build here rather than
// misdirecting a call at run time.
static_assert(K_SyscallsInOrder(sv_gameSyscalls), "each game call number once, in order");
// A buffer's column names the argument that holds its size, so inserting an argument into a call
// means renumbering those references too.
static_assert(K_SyscallColumnsWellFormed(sv_gameSyscalls), "every column reads as its call's arguments");

// Entry point for the module's system calls, given to VM_Create. Word 0 selects the row; the row's
// column then turns the raw words into checked arguments, and the handler runs only after that. A
// handler may therefore use its pointers directly, apart from those its column declares as plain
// integers.
intptr_t SV_GameTrapDispatch(intptr_t *args)
{
    // Library rows pass a null caller, which makes their errors name the module; the others pass
    // "Game".
    if (const sv_game_syscall_t *row = K_FindSyscall(sv_gameSyscalls, args[0]))
        return row->call.handler(
            VM_ResolveSyscallArgs(row->call.args, args, row->library ? nullptr : SV_GAME_CALLER));
    // Numbers without a row are tried against the bot library's two ranges: 205 is passed on with
    // its raw, unresolved words, while 250 lies between the ranges and ends in the error below.
    if ((args[0] >= 200 && args[0] <= 211) || (args[0] >= 300 && args[0] <= 581))
        return SV_BotTrapDispatch(args);
    Com_RaiseError(ERR_DROP, "Bad game system trap: %ld", (long)args[0]);
}
