// The cgame module's system calls 0-111: module pointers are checked against the module's
// image with their lengths (records, buffers, vertex and point counts) before use, as each
// call's column declares them. The calls the ui makes the same way are cl_module_calls'.
#include "engine/client/cl_cgame.h"

#include <cstddef>
#include <cstring>

#include "engine/client/cinematic.h"
#include "engine/client/client_local.h"
#include "engine/client/cl_module_calls.h"
#include "engine/client/keys.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cm/cm.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/vm/vm_library_calls.h"
#include "engine/core/vm/vm_syscall_column.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/ref_scene.h"
#include "engine/shared/syscall_table.h"
#include "engine/shared/trace.h"

// Serves the four trace calls. word[0] holds the call number, so the arguments are counted from 1.
// Moved must be true only for calls whose column is CL_MOVED_TRACE_ARGS, because only that column
// supplies arguments 8 and 9.
static void CL_CgameTrace(const syscall_args_t &args, bool moved, bool capsule)
{
    trace_result_t *result = args.Record<trace_result_t>(1);
    clip_model_handle_t model = (clip_model_handle_t)args.word[6];
    if (moved)
        CM_TraceBoxAgainstMovedModel(result, args.Vector(2), args.Vector(3), args.Vector(4), args.Vector(5),
                                     model, args.Int(7), args.Vector(8), args.Vector(9), capsule);
    else
        CM_TraceBoxAgainstModel(result, args.Vector(2), args.Vector(3), args.Vector(4), args.Vector(5), model,
                                args.Int(7), capsule);
}

// The counts in arguments 1, 4 and 6 are the same ones the column used to check the arrays in 2, 5
// and 7, so the renderer is told of no more room than was checked.
static intptr_t CL_CgameRenderDecalFragments(const syscall_args_t &args)
{
    return cls.re.MarkFragments(args.Int(1), args.Record<const float[3]>(2), args.Vector(3), args.Int(4),
                                args.Vector(5), args.Int(6), args.Record<void>(7));
}

// Calls 42 (one polygon) and 87 (polygons of the same vertex count, back to back). The
// vertices' length is a product of two counts, so they are checked here, not by the column.
static void CL_CgameAddPolygons(const syscall_args_t &args, int polygons)
{
    int vertices = args.Int(2);
    // Negative counts have to be refused before the multiplication: -2 and -3 would give a
    // plausible 6.
    if (polygons < 0 || vertices < 0)
        Com_RaiseError(ERR_DROP, "cgame system call: bad polygon counts %i x %i", polygons, vertices);
    // Four vertices and ten polygons make 40 records to check. The product is taken in intptr_t,
    // which on a 64-bit platform holds the product of two ints without overflow.
    const void *data = VM_SyscallRecords(args.word[3], (intptr_t)vertices * polygons,
                                         (intptr_t)sizeof(scene_poly_vert_t), nullptr);
    cls.re.AddPolyToScene(args.Int(1), vertices, static_cast<const scene_poly_vert_t *>(data), polygons);
}

// A text buffer of size 0 has no room for a terminator: nothing is written (the copy
// routines treat that as a fatal error).
static intptr_t CL_CgameCvarStringBuffer(const syscall_args_t &args)
{
    if (args.word[3] > 0)
        Cvar_CopyStringValueForModule(args.Text(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t CL_CgameArgv(const syscall_args_t &args)
{
    // A size of zero or less writes nothing, for the reason given at CL_CgameCvarStringBuffer.
    if (args.word[3] > 0)
        Cmd_CopyArg(args.Int(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t CL_CgameArgs(const syscall_args_t &args)
{
    // The same size rule applies here, with the size in argument 2.
    if (args.word[2] > 0)
        Cmd_CopyArgsAfterName(args.Buffer(1), args.Int(2));
    return 0;
}

// The text is only appended to the command buffer; it runs when the buffer is next executed, not
// during this call.
static intptr_t CL_CgameSendConsoleCommand(const syscall_args_t &args)
{
    Cbuf_AddText(args.Text(1));
    return 0;
}

// The null function registers just the name. Carrying the command out is left to the module, which
// CL_CGameConsoleCommand asks.
static intptr_t CL_CgameAddCommand(const syscall_args_t &args)
{
    Cmd_AddCommand(args.Text(1), nullptr);
    return 0;
}

static intptr_t CL_CgameRemoveCommand(const syscall_args_t &args)
{
    Cmd_UnregisterCommand(args.Text(1));
    return 0;
}

// Goes into the reliable queue to the server, unlike CL_CgameSendConsoleCommand, whose text is run
// on this machine.
static intptr_t CL_CgameSendClientCommand(const syscall_args_t &args)
{
    CL_QueueReliableCommand(args.Text(1));
    return 0;
}

static intptr_t CL_CgameCmLoadMap(const syscall_args_t &args)
{
    // CM_LoadMap needs somewhere to store the checksum; the module is not given it.
    int checksum;
    CM_LoadMap(args.Text(1), true, &checksum);
    return 0;
}

static intptr_t CL_CgameCmInlineModelCount(const syscall_args_t &)
{
    return CM_InlineModelCount();
}

static intptr_t CL_CgameCmInlineModel(const syscall_args_t &args)
{
    return CM_InlineModel(args.Int(1));
}

// Shared by the box and the capsule call, which take the same arguments; the call number in
// word[0] tells which shape is wanted.
static intptr_t CL_CgameCmTempModel(const syscall_args_t &args)
{
    return CM_TempBoxHandle(args.Vector(1), args.Vector(2), args.word[0] == CG_CM_TEMP_CAPSULE);
}

static intptr_t CL_CgameCmPointContents(const syscall_args_t &args)
{
    return CM_ContentsAtPoint(args.Vector(1), (clip_model_handle_t)args.word[2]);
}

static intptr_t CL_CgameCmMovedPointContents(const syscall_args_t &args)
{
    return CM_ContentsAtPointInMovedModel(args.Vector(1), (clip_model_handle_t)args.word[2], args.Vector(3),
                                          args.Vector(4));
}

static intptr_t CL_CgameCmTrace(const syscall_args_t &args)
{
    // The capsule flag comes from the call number, since both calls share this handler and its
    // column.
    CL_CgameTrace(args, false, args.word[0] == CG_CM_CAPSULE_TRACE);
    return 0;
}

static intptr_t CL_CgameCmMovedTrace(const syscall_args_t &args)
{
    // Passing true makes CL_CgameTrace read the model's origin and angles from arguments 8 and 9,
    // which both moved calls declare.
    CL_CgameTrace(args, true, args.word[0] == CG_CM_MOVED_CAPSULE_TRACE);
    return 0;
}

static intptr_t CL_CgameRenderLoadWorld(const syscall_args_t &args)
{
    cls.re.LoadWorld(args.Text(1));
    return 0;
}

static intptr_t CL_CgameRenderRegisterShader(const syscall_args_t &args)
{
    return cls.re.RegisterShader(args.Text(1));
}

// The count is fixed at 1 because this call's column has only three arguments; there is no fourth
// one to read.
static intptr_t CL_CgameRenderAddPoly(const syscall_args_t &args)
{
    CL_CgameAddPolygons(args, 1);
    return 0;
}

// Argument 4 is the number of polygons, each with the vertex count in argument 2.
// CL_CgameAddPolygons checks both.
static intptr_t CL_CgameRenderAddPolys(const syscall_args_t &args)
{
    CL_CgameAddPolygons(args, args.Int(4));
    return 0;
}

// Serves two calls that reach different renderer entries. Each has its own table row naming its
// own entry, so the dispatcher has tested the very entry that is called here.
static intptr_t CL_CgameRenderAddLight(const syscall_args_t &args)
{
    (args.word[0] == CG_R_ADD_LIGHT ? cls.re.AddLightToScene : cls.re.AddAdditiveLightToScene)(
        args.Vector(1), args.Float(2), args.Float(3), args.Float(4), args.Float(5));
    return 0;
}

static intptr_t CL_CgameRenderLightForPoint(const syscall_args_t &args)
{
    return cls.re.LightForPoint(args.Vector(1), args.Vector(2), args.Vector(3), args.Vector(4));
}

// The column bounds the buffer by argument 2, the same size that is passed on to the renderer.
static intptr_t CL_CgameGetEntityToken(const syscall_args_t &args)
{
    return cls.re.GetEntityToken(args.Buffer(1), args.Int(2));
}

static intptr_t CL_CgameRenderInPvs(const syscall_args_t &args)
{
    return cls.re.inPVS(args.Vector(1), args.Vector(2));
}

// The origin in argument 1 is declared as an optional vector, so a sound may come without one.
static intptr_t CL_CgameSoundStartSound(const syscall_args_t &args)
{
    S_StartSoundEntry(args.Vector(1), args.Int(2), args.Int(3), args.Int(4));
    return 0;
}

static intptr_t CL_CgameSoundResetLooping(const syscall_args_t &args)
{
    S_ClearLoopingSounds(args.Int(1));
    return 0;
}

static intptr_t CL_CgameSoundAddLooping(const syscall_args_t &args)
{
    S_AddLoopingSoundEntry(args.Int(1), args.Vector(2), args.Vector(3), args.Int(4));
    return 0;
}

static intptr_t CL_CgameSoundAddRealLooping(const syscall_args_t &args)
{
    S_AddRealLoopingSoundEntry(args.Int(1), args.Vector(2), args.Vector(3), args.Int(4));
    return 0;
}

static intptr_t CL_CgameSoundStopLooping(const syscall_args_t &args)
{
    S_StopLoopingSound(args.Int(1));
    return 0;
}

static intptr_t CL_CgameSoundEntityPosition(const syscall_args_t &args)
{
    S_UpdateEntityPositionEntry(args.Int(1), args.Vector(2));
    return 0;
}

static intptr_t CL_CgameSoundListener(const syscall_args_t &args)
{
    // Argument 3 is checked as one record of three vectors, and is read here as the three rows of
    // an axis.
    S_Respatialize(args.Int(1), args.Vector(2), args.Record<const float[3]>(3), args.Int(4));
    return 0;
}

// The module gets a copy of the whole gamestate. CL_ApplyConfigString rebuilds the string pool and
// can move many offsets at once, so the module has to fetch it again after a "cs" command instead
// of patching its copy.
static intptr_t CL_CgameGetGameState(const syscall_args_t &args)
{
    memcpy(args.Record<void>(1), &cl.gameState, sizeof(cl.gameState));
    return 0;
}

// Gives the number and server time of the newest snapshot. The module passes numbers up to that
// one to CL_CgameGetSnapshot; a higher one is a fatal error there.
static intptr_t CL_CgameGetCurrentSnapshot(const syscall_args_t &args)
{
    *args.Record<int32_t>(1) = cl.snap.messageNum;
    *args.Record<int32_t>(2) = cl.snap.serverTime;
    return 0;
}

static intptr_t CL_CgameGetSnapshot(const syscall_args_t &args)
{
    return CL_GetSnapshot(args.Int(1), args.Record<cg_snapshot_t>(2));
}

// A result of 1 leaves the command tokenised, and the module then reads it with CL_CgameArgv and
// the other argument calls.
static intptr_t CL_CgameGetServerCommand(const syscall_args_t &args)
{
    return CL_GetServerCommand(args.Int(1));
}

// The highest number that CL_CgameGetUserCmd accepts; the module counts back from here through the
// ring.
static intptr_t CL_CgameGetCurrentCmdNumber(const syscall_args_t &)
{
    return cl.cmdNumber;
}

static intptr_t CL_CgameGetUserCmd(const syscall_args_t &args)
{
    return CL_GetUserCmd(args.Int(1), args.Record<user_command_t>(2));
}

// Only stores the two values in the client state. They hold until the module sets them again, and
// nothing is sent by this call.
static intptr_t CL_CgameSetUserCmdValue(const syscall_args_t &args)
{
    cl.cgameUserCmdValue = (int32_t)args.word[1];
    cl.cgameSensitivity = args.Float(2);
    return 0;
}

static intptr_t CL_CgameKeyIsDown(const syscall_args_t &args)
{
    // The range is tested on the full word, before it is narrowed to an int, and a number outside
    // the key range counts as a key that is not held.
    return args.word[1] >= 0 && args.word[1] < MAX_KEYS ? Key_IsHeld(args.Int(1)) : 0;
}

static intptr_t CL_CgameKeyForBinding(const syscall_args_t &args)
{
    return Key_FindBoundKey(args.Text(1));
}

static intptr_t CL_CgameSnapVector(const syscall_args_t &args)
{
    // Rounds the vector in place in the module's own memory, so there is no result to return.
    Sys_RoundVector(args.Vector(1));
    return 0;
}

// The value returned is the handle that the module passes to the later cinematic calls to run,
// draw, place or stop it.
static intptr_t CL_CgameCinPlay(const syscall_args_t &args)
{
    return SCR_PlayCinematic(args.Text(1), args.Int(2), args.Int(3), args.Int(4), args.Int(5), args.Int(6));
}

// Zero cannot mark the absence of a slot, because it is the offset of a structure's first member.
constexpr size_t NO_RENDERER_SLOT = SIZE_MAX;

// A cgame call: its number, its handler with the column of its arguments, the renderer slot
// it reaches (checked bound first) and whether it is one of the script calls the bot library
// parses.
struct cl_cgame_syscall_t
{
    // The table is ordered by this number, which the first static_assert below checks.
    int number;
    // Handler and column travel together: the handler may read only the arguments its column
    // declares, in that order and with those types.
    syscall_call_t call;
    size_t rendererSlot = NO_RENDERER_SLOT; // offset in ref_api_t
    // When true, CL_CgameTrapDispatch returns 0 without running the handler while
    // CL_LocalServerBotLib gives nothing.
    bool script = false;
};

// The length checked is the size of the engine's own trace_result_t, since the trace functions
// write the result straight into the module's memory.
constexpr syscall_arg_t ARG_TRACE = ARG_Record(sizeof(trace_result_t));

// The columns that several calls share.
constexpr syscall_column_t CL_TEMP_MODEL_ARGS = {ARG_VECTOR, ARG_VECTOR};
// result, start, end, mins, maxs, model, mask (then origin and angles of a moved model)
constexpr syscall_column_t CL_TRACE_ARGS = {ARG_TRACE,      ARG_VECTOR, ARG_VECTOR, ARG_OPT_VECTOR,
                                            ARG_OPT_VECTOR, ARG_INT,    ARG_INT};
// The first seven entries must stay the same as in CL_TRACE_ARGS, because CL_CgameTrace reads them
// by the same positions for both kinds of call.
constexpr syscall_column_t CL_MOVED_TRACE_ARGS = {ARG_TRACE,      ARG_VECTOR,     ARG_VECTOR,
                                                  ARG_OPT_VECTOR, ARG_OPT_VECTOR, ARG_INT,
                                                  ARG_INT,        ARG_VECTOR,     ARG_VECTOR};
// One vector and four floats, which CL_CgameRenderAddLight passes on in this order for both light
// calls.
constexpr syscall_column_t CL_LIGHT_ARGS = {ARG_VECTOR, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT};
// Both looping sound calls use this column, so their handlers must go on taking the same four
// arguments.
constexpr syscall_column_t CL_LOOPING_ARGS = {ARG_INT, ARG_VECTOR, ARG_VECTOR, ARG_INT};
// shader, vertices per polygon, the vertices (checked by the handler) and, for several, polygons
constexpr syscall_column_t CL_POLY_ARGS = {ARG_INT, ARG_INT, ARG_INT};
// The vertex pointer in argument 3 is declared as a plain integer, so it arrives unchecked.
// CL_CgameAddPolygons must put it through VM_SyscallRecords before anything reads it.
constexpr syscall_column_t CL_POLYS_ARGS = {ARG_INT, ARG_INT, ARG_INT, ARG_INT};

// A row gives the call number, the handler with its column, then the renderer entry if it needs
// one and the script flag. The number given to ARG_Buffer and ARG_Records is the position, counted
// from 1, of the argument holding the size or count: ARG_Buffer(3) is a buffer whose size is
// argument 3. A handler that calls through cls.re must name that entry in its row, or the
// dispatcher will not test it for null.
static constexpr cl_cgame_syscall_t cl_cgameSyscalls[] = {
    {CG_PRINT, CL_MODULE_PRINT},
    {CG_ERROR, CL_MODULE_ERROR},
    {CG_MILLISECONDS, CL_MODULE_MILLISECONDS},
    {CG_CVAR_REGISTER, CL_MODULE_CVAR_REGISTER},
    {CG_CVAR_UPDATE, CL_MODULE_CVAR_UPDATE},
    {CG_CVAR_SET, CL_MODULE_CVAR_SET},
    {CG_CVAR_STRING_BUFFER, {CL_CgameCvarStringBuffer, {ARG_STRING, ARG_Buffer(3), ARG_INT}}},
    {CG_ARGC, CL_MODULE_ARGC},
    {CG_ARGV, {CL_CgameArgv, {ARG_INT, ARG_Buffer(3), ARG_INT}}},
    {CG_ARGS, {CL_CgameArgs, {ARG_Buffer(2), ARG_INT}}},
    {CG_FS_OPEN, CL_MODULE_FS_OPEN},
    {CG_FS_READ, CL_MODULE_FS_READ},
    {CG_FS_WRITE, CL_MODULE_FS_WRITE},
    {CG_FS_CLOSE, CL_MODULE_FS_CLOSE},
    {CG_SEND_CONSOLE_COMMAND, {CL_CgameSendConsoleCommand, {ARG_STRING}}},
    {CG_ADD_COMMAND, {CL_CgameAddCommand, {ARG_STRING}}},
    {CG_SEND_CLIENT_COMMAND, {CL_CgameSendClientCommand, {ARG_STRING}}},
    {CG_UPDATE_SCREEN, CL_MODULE_UPDATE_SCREEN},
    {CG_CM_LOAD_MAP, {CL_CgameCmLoadMap, {ARG_STRING}}},
    {CG_CM_INLINE_MODEL_COUNT, {CL_CgameCmInlineModelCount, {}}},
    {CG_CM_INLINE_MODEL, {CL_CgameCmInlineModel, {ARG_INT}}},
    {CG_CM_TEMP_BOX, {CL_CgameCmTempModel, CL_TEMP_MODEL_ARGS}},
    {CG_CM_POINT_CONTENTS, {CL_CgameCmPointContents, {ARG_VECTOR, ARG_INT}}},
    {CG_CM_MOVED_POINT_CONTENTS,
     {CL_CgameCmMovedPointContents, {ARG_VECTOR, ARG_INT, ARG_VECTOR, ARG_VECTOR}}},
    {CG_CM_BOX_TRACE, {CL_CgameCmTrace, CL_TRACE_ARGS}},
    {CG_CM_MOVED_BOX_TRACE, {CL_CgameCmMovedTrace, CL_MOVED_TRACE_ARGS}},
    // points, the points, projection, most points, point buffer, most fragments, fragment buffer
    {CG_R_DECAL_FRAGMENTS,
     {CL_CgameRenderDecalFragments,
      {ARG_INT, ARG_Records(1, SYSCALL_VECTOR_BYTES), ARG_VECTOR, ARG_INT,
       ARG_Records(4, SYSCALL_VECTOR_BYTES), ARG_INT, ARG_Records(6, CG_DECAL_FRAGMENT_BYTES)}},
     offsetof(ref_api_t, MarkFragments)},
    {CG_S_START_SOUND, {CL_CgameSoundStartSound, {ARG_OPT_VECTOR, ARG_INT, ARG_INT, ARG_INT}}},
    {CG_S_START_LOCAL_SOUND, CL_MODULE_S_START_LOCAL_SOUND},
    {CG_S_RESET_LOOPING, {CL_CgameSoundResetLooping, {ARG_INT}}},
    {CG_S_ADD_LOOPING, {CL_CgameSoundAddLooping, CL_LOOPING_ARGS}},
    {CG_S_ENTITY_POSITION, {CL_CgameSoundEntityPosition, {ARG_INT, ARG_VECTOR}}},
    {CG_S_LISTENER,
     {CL_CgameSoundListener, {ARG_INT, ARG_VECTOR, ARG_Record(3 * SYSCALL_VECTOR_BYTES), ARG_INT}}},
    {CG_S_REGISTER_SOUND, CL_MODULE_S_REGISTER_SOUND},
    {CG_S_BACKGROUND_TRACK, CL_MODULE_S_BACKGROUND_TRACK},
    {CG_R_LOAD_WORLD, {CL_CgameRenderLoadWorld, {ARG_STRING}}, offsetof(ref_api_t, LoadWorld)},
    {CG_R_REGISTER_MODEL, CL_MODULE_R_REGISTER_MODEL, offsetof(ref_api_t, RegisterModel)},
    {CG_R_REGISTER_SKIN, CL_MODULE_R_REGISTER_SKIN, offsetof(ref_api_t, RegisterSkin)},
    {CG_R_REGISTER_SHADER, {CL_CgameRenderRegisterShader, {ARG_STRING}}, offsetof(ref_api_t, RegisterShader)},
    {CG_R_CLEAR_SCENE, CL_MODULE_R_CLEAR_SCENE, offsetof(ref_api_t, ClearScene)},
    {CG_R_ADD_ENTITY, CL_MODULE_R_ADD_ENTITY, offsetof(ref_api_t, AddRefEntityToScene)},
    {CG_R_ADD_POLY, {CL_CgameRenderAddPoly, CL_POLY_ARGS}, offsetof(ref_api_t, AddPolyToScene)},
    {CG_R_ADD_LIGHT, {CL_CgameRenderAddLight, CL_LIGHT_ARGS}, offsetof(ref_api_t, AddLightToScene)},
    {CG_R_RENDER_SCENE, CL_MODULE_R_RENDER_SCENE, offsetof(ref_api_t, RenderScene)},
    {CG_R_SET_COLOR, CL_MODULE_R_SET_COLOR, offsetof(ref_api_t, SetColor)},
    {CG_R_STRETCH_PIC, CL_MODULE_R_STRETCH_PIC, offsetof(ref_api_t, DrawStretchPic)},
    {CG_R_MODEL_BOUNDS, CL_MODULE_R_MODEL_BOUNDS, offsetof(ref_api_t, ModelBounds)},
    {CG_R_LERP_TAG, CL_MODULE_R_LERP_TAG, offsetof(ref_api_t, LerpTag)},
    {CG_GET_GL_CONFIG, CL_MODULE_GET_GL_CONFIG},
    {CG_GET_GAME_STATE, {CL_CgameGetGameState, {ARG_Range(sizeof(cl.gameState))}}},
    {CG_GET_CURRENT_SNAPSHOT,
     {CL_CgameGetCurrentSnapshot, {ARG_Record(sizeof(int32_t)), ARG_Record(sizeof(int32_t))}}},
    {CG_GET_SNAPSHOT, {CL_CgameGetSnapshot, {ARG_INT, ARG_Record(sizeof(cg_snapshot_t))}}},
    {CG_GET_SERVER_COMMAND, {CL_CgameGetServerCommand, {ARG_INT}}},
    {CG_GET_CURRENT_CMD_NUMBER, {CL_CgameGetCurrentCmdNumber, {}}},
    {CG_GET_USER_CMD, {CL_CgameGetUserCmd, {ARG_INT, ARG_Record(sizeof(user_command_t))}}},
    {CG_SET_USER_CMD_VALUE, {CL_CgameSetUserCmdValue, {ARG_INT, ARG_FLOAT}}},
    {CG_R_REGISTER_SHADER_NOMIP, CL_MODULE_R_REGISTER_SHADER_NOMIP, offsetof(ref_api_t, RegisterShaderNoMip)},
    {CG_MEMORY_REMAINING, CL_MODULE_MEMORY_REMAINING},
    {CG_R_REGISTER_FONT, CL_MODULE_R_REGISTER_FONT, offsetof(ref_api_t, RegisterFont)},
    {CG_KEY_IS_DOWN, {CL_CgameKeyIsDown, {ARG_INT}}},
    {CG_KEY_GET_CATCHER, CL_MODULE_KEY_GET_CATCHER},
    {CG_KEY_SET_CATCHER, CL_MODULE_KEY_SET_CATCHER},
    {CG_KEY_FOR_BINDING, {CL_CgameKeyForBinding, {ARG_STRING}}},
    {CG_PC_ADD_GLOBAL_DEFINE, CL_MODULE_PC_ADD_GLOBAL_DEFINE, NO_RENDERER_SLOT, true},
    {CG_PC_LOAD_SOURCE, CL_MODULE_PC_LOAD_SOURCE, NO_RENDERER_SLOT, true},
    {CG_PC_FREE_SOURCE, CL_MODULE_PC_FREE_SOURCE, NO_RENDERER_SLOT, true},
    {CG_PC_READ_TOKEN, CL_MODULE_PC_READ_TOKEN, NO_RENDERER_SLOT, true},
    {CG_PC_SOURCE_FILE_AND_LINE, CL_MODULE_PC_SOURCE_FILE_AND_LINE, NO_RENDERER_SLOT, true},
    {CG_S_STOP_MUSIC, CL_MODULE_S_STOP_MUSIC},
    {CG_REAL_TIME, CL_MODULE_REAL_TIME},
    {CG_SNAP_VECTOR, {CL_CgameSnapVector, {ARG_VECTOR}}},
    {CG_REMOVE_COMMAND, {CL_CgameRemoveCommand, {ARG_STRING}}},
    {CG_R_LIGHT_FOR_POINT,
     {CL_CgameRenderLightForPoint, {ARG_VECTOR, ARG_VECTOR, ARG_VECTOR, ARG_VECTOR}},
     offsetof(ref_api_t, LightForPoint)},
    {CG_CIN_PLAY, {CL_CgameCinPlay, {ARG_STRING, ARG_INT, ARG_INT, ARG_INT, ARG_INT, ARG_INT}}},
    {CG_CIN_STOP, CL_MODULE_CIN_STOP},
    {CG_CIN_RUN, CL_MODULE_CIN_RUN},
    {CG_CIN_DRAW, CL_MODULE_CIN_DRAW},
    {CG_CIN_SET_EXTENTS, CL_MODULE_CIN_SET_EXTENTS},
    {CG_R_REMAP_SHADER, CL_MODULE_R_REMAP_SHADER, offsetof(ref_api_t, RemapShader)},
    {CG_S_ADD_REAL_LOOPING, {CL_CgameSoundAddRealLooping, CL_LOOPING_ARGS}},
    {CG_S_STOP_LOOPING, {CL_CgameSoundStopLooping, {ARG_INT}}},
    {CG_CM_TEMP_CAPSULE, {CL_CgameCmTempModel, CL_TEMP_MODEL_ARGS}},
    {CG_CM_CAPSULE_TRACE, {CL_CgameCmTrace, CL_TRACE_ARGS}},
    {CG_CM_MOVED_CAPSULE_TRACE, {CL_CgameCmMovedTrace, CL_MOVED_TRACE_ARGS}},
    {CG_R_ADD_ADDITIVE_LIGHT,
     {CL_CgameRenderAddLight, CL_LIGHT_ARGS},
     offsetof(ref_api_t, AddAdditiveLightToScene)},
    {CG_GET_ENTITY_TOKEN,
     {CL_CgameGetEntityToken, {ARG_Buffer(2), ARG_INT}},
     offsetof(ref_api_t, GetEntityToken)},
    {CG_R_ADD_POLYS, {CL_CgameRenderAddPolys, CL_POLYS_ARGS}, offsetof(ref_api_t, AddPolyToScene)},
    {CG_R_IN_PVS, {CL_CgameRenderInPvs, {ARG_VECTOR, ARG_VECTOR}}, offsetof(ref_api_t, inPVS)},
    {CG_FS_SEEK, CL_MODULE_FS_SEEK},
    {CG_MEMSET, VM_LIB_MEMSET},
    {CG_MEMCPY, VM_LIB_MEMCPY},
    {CG_STRNCPY, VM_LIB_STRNCPY},
    {CG_SIN, VM_LIB_SIN},
    {CG_COS, VM_LIB_COS},
    {CG_ATAN2, VM_LIB_ATAN2},
    {CG_SQRT, VM_LIB_SQRT},
    {CG_FLOOR, VM_LIB_FLOOR},
    {CG_CEIL, VM_LIB_CEIL},
    {CG_ACOS, VM_LIB_ACOS},
};

// A row that is missing its place or appears twice stops the build, so a new call has to be
// inserted by its number.
static_assert(K_SyscallsInOrder(cl_cgameSyscalls), "each cgame call number once, in order");
// Checked while compiling, so a malformed column does not wait for the module to make that call.
static_assert(K_SyscallColumnsWellFormed(cl_cgameSyscalls), "every column reads as its call's arguments");

// Entry point for all system calls of the module, given to VM_Create by CL_InitCGame. It finds the
// row, tests that what the call depends on is there, resolves the arguments by the column and runs
// the handler, whose result goes back to the module.
intptr_t CL_CgameTrapDispatch(intptr_t *args)
{
    // args[0] is the call number and the arguments follow it. An unknown number drops the game
    // instead of returning a value the module might take as an answer.
    const cl_cgame_syscall_t *row = K_FindSyscall(cl_cgameSyscalls, args[0]);
    if (!row)
        Com_RaiseError(ERR_DROP, "Bad cgame system trap: %ld", (long)args[0]);
    // A renderer table may leave slots empty (before binding, or a partial stand-in), and the
    // script calls need the bot library: without them the call does nothing.
    if (row->rendererSlot != NO_RENDERER_SLOT &&
        !*reinterpret_cast<void *const *>(reinterpret_cast<const uint8_t *>(&cls.re) + row->rendererSlot))
        return 0;
    // The script calls have no renderer entry, so their dependency needs this test of its own.
    if (row->script && !CL_LocalServerBotLib())
        return 0;
    // Arguments are resolved last, so a call skipped above returns 0 without its pointers being
    // looked at. The handlers receive only the resolved form, never the raw array.
    return row->call.handler(VM_ResolveSyscallArgs(row->call.args, args, nullptr));
}
