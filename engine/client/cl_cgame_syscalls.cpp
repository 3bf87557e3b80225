// The cgame module's system calls 0-111: module pointers are checked against the module's
// image with their lengths (records, buffers, vertex and point counts) before use.
#include "engine/client/cl_cgame.h"

#include <cstddef>
#include <cstring>

#include "engine/client/cinematic.h"
#include "engine/client/client_local.h"
#include "engine/client/keys.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cm/cm.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/sys_helpers.h"
#include "engine/core/vm/vm_library_calls.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/ref_scene.h"
#include "engine/shared/syscall_table.h"
#include "engine/shared/trace.h"

constexpr intptr_t VEC3_BYTES = 3 * sizeof(float);
constexpr int CL_SCRIPT_FILE_NAME = 64; // the bot library copies a source's name into 64 bytes

static float *CL_Vector(intptr_t value)
{
    return (float *)VM_RequiredRecord(value, VEC3_BYTES);
}

static const float *CL_OptionalVector(intptr_t value)
{
    return value ? CL_Vector(value) : nullptr;
}

// count records of size bytes; a negative count is refused, and the product cannot wrap.
static void *CL_Records(intptr_t value, intptr_t count, intptr_t size)
{
    if (count < 0 || count > INT32_MAX / size)
        Com_RaiseError(ERR_DROP, "cgame system call: bad record count %ld", (long)count);
    return VM_RequiredRecord(value, count * size);
}

static void CL_CgameTrace(intptr_t *args, bool moved, bool capsule)
{
    trace_result_t *result = (trace_result_t *)VM_RequiredRecord(args[1], sizeof(trace_result_t));
    const float *start = CL_Vector(args[2]);
    const float *end = CL_Vector(args[3]);
    const float *mins = CL_OptionalVector(args[4]);
    const float *maxs = CL_OptionalVector(args[5]);
    clip_model_handle_t model = (clip_model_handle_t)args[6];
    int mask = (int)args[7];
    if (moved)
        CM_TraceBoxAgainstMovedModel(result, start, end, mins, maxs, model, mask, CL_Vector(args[8]),
                                     CL_Vector(args[9]), capsule);
    else
        CM_TraceBoxAgainstModel(result, start, end, mins, maxs, model, mask, capsule);
}

static intptr_t CL_CgameFsOpen(intptr_t *args)
{
    int *handle = args[2] ? (int *)VM_RequiredRecord(args[2], sizeof(int)) : nullptr;
    return FSH_FOpenFile(VM_RequiredString(args[1]), handle, (int)args[3]);
}

static intptr_t CL_CgameRenderDecalFragments(intptr_t *args)
{
    int points = (int)args[1];
    int maxPoints = (int)args[4];
    int maxFragments = (int)args[6];
    return cls.re.MarkFragments(points, (const float(*)[3])CL_Records(args[2], points, VEC3_BYTES),
                                CL_Vector(args[3]), maxPoints,
                                (float *)CL_Records(args[5], maxPoints, VEC3_BYTES), maxFragments,
                                CL_Records(args[7], maxFragments, CG_DECAL_FRAGMENT_BYTES));
}

// Calls 42 (one polygon) and 87 (polygons of the same vertex count, back to back).
static void CL_CgameAddPolygons(intptr_t *args, int polygons)
{
    int vertices = (int)args[2];
    if (polygons < 0 || vertices < 0)
        Com_RaiseError(ERR_DROP, "cgame system call: bad polygon counts %i x %i", polygons, vertices);
    const void *data =
        CL_Records(args[3], (intptr_t)vertices * polygons, (intptr_t)sizeof(scene_poly_vert_t));
    cls.re.AddPolyToScene((int)args[1], vertices, (const scene_poly_vert_t *)data, polygons);
}

static void CL_CgameCurrentSnapshot(intptr_t *args)
{
    *(int32_t *)VM_RequiredRecord(args[1], sizeof(int32_t)) = cl.snap.messageNum;
    *(int32_t *)VM_RequiredRecord(args[2], sizeof(int32_t)) = cl.snap.serverTime;
}

static intptr_t CL_CgamePrint(intptr_t *args)
{
    Com_PrintMessage("%s", VM_RequiredString(args[1]));
    return 0;
}

static intptr_t CL_CgameError(intptr_t *args)
{
    Com_RaiseError(ERR_DROP, "%s", VM_RequiredString(args[1]));
}

static intptr_t CL_CgameMilliseconds(intptr_t *)
{
    return Sys_MsecClock();
}

static intptr_t CL_CgameCvarRegister(intptr_t *args)
{
    Cvar_RegisterForModule(args[1] ? (module_cvar_t *)VM_RequiredRecord(args[1], sizeof(module_cvar_t))
                                   : nullptr,
                           VM_RequiredString(args[2]), VM_RequiredString(args[3]), (unsigned)args[4]);
    return 0;
}

static intptr_t CL_CgameCvarUpdate(intptr_t *args)
{
    Cvar_Update((module_cvar_t *)VM_RequiredRecord(args[1], sizeof(module_cvar_t)));
    return 0;
}

static intptr_t CL_CgameCvarSet(intptr_t *args)
{
    Cvar_ForceSet(VM_RequiredString(args[1]), VM_RequiredString(args[2]));
    return 0;
}

// A text buffer of size 0 has no room for a terminator: nothing is written (the copy
// routines treat that as a fatal error).
static intptr_t CL_CgameCvarStringBuffer(intptr_t *args)
{
    const char *name = VM_RequiredString(args[1]);
    char *buffer = VM_RequiredBuffer(args[2], args[3]);
    if (args[3] > 0)
        Cvar_CopyStringValueForModule(name, buffer, (int)args[3]);
    return 0;
}

static intptr_t CL_CgameArgc(intptr_t *)
{
    return Cmd_ArgCount();
}

static intptr_t CL_CgameArgv(intptr_t *args)
{
    char *buffer = VM_RequiredBuffer(args[2], args[3]);
    if (args[3] > 0)
        Cmd_CopyArg((int)args[1], buffer, (int)args[3]);
    return 0;
}

static intptr_t CL_CgameArgs(intptr_t *args)
{
    char *buffer = VM_RequiredBuffer(args[1], args[2]);
    if (args[2] > 0)
        Cmd_CopyArgsAfterName(buffer, (int)args[2]);
    return 0;
}

static intptr_t CL_CgameFsRead(intptr_t *args)
{
    FS_ReadStreamAware(VM_RequiredBuffer(args[1], args[2]), (int)args[2], (int)args[3]);
    return 0;
}

static intptr_t CL_CgameFsWrite(intptr_t *args)
{
    FS_Write(VM_RequiredBuffer(args[1], args[2]), (int)args[2], (int)args[3]);
    return 0;
}

static intptr_t CL_CgameFsClose(intptr_t *args)
{
    FS_CloseHandle((int)args[1]);
    return 0;
}

static intptr_t CL_CgameFsSeek(intptr_t *args)
{
    return FS_Seek((int)args[1], (long)args[2], (int)args[3]);
}

static intptr_t CL_CgameSendConsoleCommand(intptr_t *args)
{
    Cbuf_AddText(VM_RequiredString(args[1]));
    return 0;
}

static intptr_t CL_CgameAddCommand(intptr_t *args)
{
    Cmd_AddCommand(VM_RequiredString(args[1]), nullptr);
    return 0;
}

static intptr_t CL_CgameRemoveCommand(intptr_t *args)
{
    Cmd_UnregisterCommand(VM_RequiredString(args[1]));
    return 0;
}

static intptr_t CL_CgameSendClientCommand(intptr_t *args)
{
    CL_QueueReliableCommand(VM_RequiredString(args[1]));
    return 0;
}

static intptr_t CL_CgameUpdateScreen(intptr_t *)
{
    SCR_UpdateScreen();
    return 0;
}

static intptr_t CL_CgameCmLoadMap(intptr_t *args)
{
    int checksum;
    CM_LoadMap(VM_RequiredString(args[1]), true, &checksum);
    return 0;
}

static intptr_t CL_CgameCmInlineModelCount(intptr_t *)
{
    return CM_InlineModelCount();
}

static intptr_t CL_CgameCmInlineModel(intptr_t *args)
{
    return CM_InlineModel((int)args[1]);
}

static intptr_t CL_CgameCmTempModel(intptr_t *args)
{
    return CM_TempBoxHandle(CL_Vector(args[1]), CL_Vector(args[2]), args[0] == CG_CM_TEMP_CAPSULE);
}

static intptr_t CL_CgameCmPointContents(intptr_t *args)
{
    return CM_ContentsAtPoint(CL_Vector(args[1]), (clip_model_handle_t)args[2]);
}

static intptr_t CL_CgameCmMovedPointContents(intptr_t *args)
{
    return CM_ContentsAtPointInMovedModel(CL_Vector(args[1]), (clip_model_handle_t)args[2],
                                          CL_Vector(args[3]), CL_Vector(args[4]));
}

static intptr_t CL_CgameCmTrace(intptr_t *args)
{
    CL_CgameTrace(args, false, args[0] == CG_CM_CAPSULE_TRACE);
    return 0;
}

static intptr_t CL_CgameCmMovedTrace(intptr_t *args)
{
    CL_CgameTrace(args, true, args[0] == CG_CM_MOVED_CAPSULE_TRACE);
    return 0;
}

static intptr_t CL_CgameRenderLoadWorld(intptr_t *args)
{
    cls.re.LoadWorld(VM_RequiredString(args[1]));
    return 0;
}

static intptr_t CL_CgameRenderRegisterModel(intptr_t *args)
{
    return cls.re.RegisterModel(VM_RequiredString(args[1]));
}

static intptr_t CL_CgameRenderRegisterSkin(intptr_t *args)
{
    return cls.re.RegisterSkin(VM_RequiredString(args[1]));
}

static intptr_t CL_CgameRenderRegisterShader(intptr_t *args)
{
    return cls.re.RegisterShader(VM_RequiredString(args[1]));
}

static intptr_t CL_CgameRenderRegisterShaderNomip(intptr_t *args)
{
    return cls.re.RegisterShaderNoMip(VM_RequiredString(args[1]));
}

static intptr_t CL_CgameRenderClearScene(intptr_t *)
{
    cls.re.ClearScene();
    return 0;
}

static intptr_t CL_CgameRenderAddEntity(intptr_t *args)
{
    cls.re.AddRefEntityToScene(
        (const render_entity_t *)VM_RequiredRecord(args[1], (intptr_t)sizeof(render_entity_t)));
    return 0;
}

static intptr_t CL_CgameRenderAddPoly(intptr_t *args)
{
    CL_CgameAddPolygons(args, 1);
    return 0;
}

static intptr_t CL_CgameRenderAddPolys(intptr_t *args)
{
    CL_CgameAddPolygons(args, (int)args[4]);
    return 0;
}

static intptr_t CL_CgameRenderAddLight(intptr_t *args)
{
    (args[0] == CG_R_ADD_LIGHT ? cls.re.AddLightToScene : cls.re.AddAdditiveLightToScene)(
        CL_Vector(args[1]), VM_FloatArg(args[2]), VM_FloatArg(args[3]), VM_FloatArg(args[4]),
        VM_FloatArg(args[5]));
    return 0;
}

static intptr_t CL_CgameRenderRenderScene(intptr_t *args)
{
    cls.re.RenderScene((const scene_view_t *)VM_RequiredRecord(args[1], (intptr_t)sizeof(scene_view_t)));
    return 0;
}

static intptr_t CL_CgameRenderSetColor(intptr_t *args)
{
    cls.re.SetColor(args[1] ? (const float *)VM_RequiredRecord(args[1], 4 * sizeof(float)) : nullptr);
    return 0;
}

static intptr_t CL_CgameRenderStretchPic(intptr_t *args)
{
    cls.re.DrawStretchPic(VM_FloatArg(args[1]), VM_FloatArg(args[2]), VM_FloatArg(args[3]),
                          VM_FloatArg(args[4]), VM_FloatArg(args[5]), VM_FloatArg(args[6]),
                          VM_FloatArg(args[7]), VM_FloatArg(args[8]), (int)args[9]);
    return 0;
}

static intptr_t CL_CgameRenderModelBounds(intptr_t *args)
{
    cls.re.ModelBounds((int)args[1], CL_Vector(args[2]), CL_Vector(args[3]));
    return 0;
}

static intptr_t CL_CgameRenderLerpTag(intptr_t *args)
{
    return cls.re.LerpTag((orientation_t *)VM_RequiredRecord(args[1], CG_ORIENTATION_BYTES), (int)args[2],
                          (int)args[3], (int)args[4], VM_FloatArg(args[5]), VM_RequiredString(args[6]));
}

static intptr_t CL_CgameRenderRegisterFont(intptr_t *args)
{
    cls.re.RegisterFont(VM_RequiredString(args[1]), (int)args[2],
                        (font_info_t *)VM_RequiredRecord(args[3], CG_FONT_INFO_BYTES));
    return 0;
}

static intptr_t CL_CgameRenderLightForPoint(intptr_t *args)
{
    return cls.re.LightForPoint(CL_Vector(args[1]), CL_Vector(args[2]), CL_Vector(args[3]),
                                CL_Vector(args[4]));
}

static intptr_t CL_CgameRenderRemapShader(intptr_t *args)
{
    cls.re.RemapShader(VM_RequiredString(args[1]), VM_RequiredString(args[2]), VM_RequiredString(args[3]));
    return 0;
}

static intptr_t CL_CgameGetEntityToken(intptr_t *args)
{
    return cls.re.GetEntityToken(VM_RequiredBuffer(args[1], args[2]), (int)args[2]);
}

static intptr_t CL_CgameRenderInPvs(intptr_t *args)
{
    return cls.re.inPVS(CL_Vector(args[1]), CL_Vector(args[2]));
}

static intptr_t CL_CgameSoundStartSound(intptr_t *args)
{
    S_StartSoundEntry(CL_OptionalVector(args[1]), (int)args[2], (int)args[3], (int)args[4]);
    return 0;
}

static intptr_t CL_CgameSoundStartLocalSound(intptr_t *args)
{
    S_StartLocalSoundEntry((int)args[1], (int)args[2]);
    return 0;
}

static intptr_t CL_CgameSoundResetLooping(intptr_t *args)
{
    S_ClearLoopingSounds((int)args[1]);
    return 0;
}

static intptr_t CL_CgameSoundAddLooping(intptr_t *args)
{
    S_AddLoopingSoundEntry((int)args[1], CL_Vector(args[2]), CL_Vector(args[3]), (int)args[4]);
    return 0;
}

static intptr_t CL_CgameSoundAddRealLooping(intptr_t *args)
{
    S_AddRealLoopingSoundEntry((int)args[1], CL_Vector(args[2]), CL_Vector(args[3]), (int)args[4]);
    return 0;
}

static intptr_t CL_CgameSoundStopLooping(intptr_t *args)
{
    S_StopLoopingSound((int)args[1]);
    return 0;
}

static intptr_t CL_CgameSoundEntityPosition(intptr_t *args)
{
    S_UpdateEntityPositionEntry((int)args[1], CL_Vector(args[2]));
    return 0;
}

static intptr_t CL_CgameSoundListener(intptr_t *args)
{
    S_Respatialize((int)args[1], CL_Vector(args[2]),
                   (const float(*)[3])VM_RequiredRecord(args[3], 3 * VEC3_BYTES), (int)args[4]);
    return 0;
}

static intptr_t CL_CgameSoundRegisterSound(intptr_t *args)
{
    return S_RegisterSound(VM_RequiredString(args[1]), (int)args[2]);
}

static intptr_t CL_CgameSoundBackgroundTrack(intptr_t *args)
{
    S_StartBackgroundTrackEntry(VM_RequiredString(args[1]), VM_RequiredString(args[2]));
    return 0;
}

static intptr_t CL_CgameSoundStopMusic(intptr_t *)
{
    S_StopBackgroundTrack();
    return 0;
}

static intptr_t CL_CgameGetGlConfig(intptr_t *args)
{
    memcpy(VM_RequiredRange(args[1], sizeof(cls.glconfig)), &cls.glconfig, sizeof(cls.glconfig));
    return 0;
}

static intptr_t CL_CgameGetGameState(intptr_t *args)
{
    memcpy(VM_RequiredRange(args[1], sizeof(cl.gameState)), &cl.gameState, sizeof(cl.gameState));
    return 0;
}

static intptr_t CL_CgameGetCurrentSnapshot(intptr_t *args)
{
    CL_CgameCurrentSnapshot(args);
    return 0;
}

static intptr_t CL_CgameGetSnapshot(intptr_t *args)
{
    return CL_GetSnapshot((int)args[1], (cg_snapshot_t *)VM_RequiredRecord(args[2], sizeof(cg_snapshot_t)));
}

static intptr_t CL_CgameGetServerCommand(intptr_t *args)
{
    return CL_GetServerCommand((int)args[1]);
}

static intptr_t CL_CgameGetCurrentCmdNumber(intptr_t *)
{
    return cl.cmdNumber;
}

static intptr_t CL_CgameGetUserCmd(intptr_t *args)
{
    return CL_GetUserCmd((int)args[1], (user_command_t *)VM_RequiredRecord(args[2], sizeof(user_command_t)));
}

static intptr_t CL_CgameSetUserCmdValue(intptr_t *args)
{
    cl.cgameUserCmdValue = (int32_t)args[1];
    cl.cgameSensitivity = VM_FloatArg(args[2]);
    return 0;
}

static intptr_t CL_CgameMemoryRemaining(intptr_t *)
{
    return Hunk_FreeBytes();
}

static intptr_t CL_CgameKeyIsDown(intptr_t *args)
{
    return args[1] >= 0 && args[1] < MAX_KEYS ? Key_IsHeld((int)args[1]) : 0;
}

static intptr_t CL_CgameKeyGetCatcher(intptr_t *)
{
    return Key_GetCatcher();
}

static intptr_t CL_CgameKeySetCatcher(intptr_t *args)
{
    Key_SetCatcher((int)args[1]);
    return 0;
}

static intptr_t CL_CgameKeyForBinding(intptr_t *args)
{
    return Key_FindBoundKey(VM_RequiredString(args[1]));
}

static intptr_t CL_CgamePcAddGlobalDefine(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_RegisterGlobalDefine(VM_RequiredString(args[1]));
}

static intptr_t CL_CgamePcLoadSource(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_AcquireSourceHandle(VM_RequiredString(args[1]));
}

static intptr_t CL_CgamePcFreeSource(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_ReleaseSourceHandle((int)args[1]);
}

static intptr_t CL_CgamePcReadToken(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_TokenFromHandle(
        (int)args[1], (pc_handle_token_t *)VM_RequiredRecord(args[2], sizeof(pc_handle_token_t)));
}

static intptr_t CL_CgamePcSourceFileAndLine(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_PositionOfHandle((int)args[1],
                                                       VM_RequiredBuffer(args[2], CL_SCRIPT_FILE_NAME),
                                                       (int *)VM_RequiredRecord(args[3], sizeof(int)));
}

static intptr_t CL_CgameRealTime(intptr_t *args)
{
    return (intptr_t)Com_WallClock((wall_clock_t *)VM_RequiredRecord(args[1], sizeof(wall_clock_t)));
}

static intptr_t CL_CgameSnapVector(intptr_t *args)
{
    Sys_RoundVector(CL_Vector(args[1]));
    return 0;
}

static intptr_t CL_CgameCinPlay(intptr_t *args)
{
    return SCR_PlayCinematic(VM_RequiredString(args[1]), (int)args[2], (int)args[3], (int)args[4],
                             (int)args[5], (int)args[6]);
}

static intptr_t CL_CgameCinStop(intptr_t *args)
{
    return CIN_StopHandle((int)args[1]);
}

static intptr_t CL_CgameCinRun(intptr_t *args)
{
    return CIN_AdvanceCinematic((int)args[1]);
}

static intptr_t CL_CgameCinDraw(intptr_t *args)
{
    CIN_DrawHandle((int)args[1]);
    return 0;
}

static intptr_t CL_CgameCinSetExtents(intptr_t *args)
{
    CIN_SetHandleExtents((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
    return 0;
}

constexpr size_t NO_RENDERER_SLOT = SIZE_MAX;

// A cgame call: its number, its handler, the renderer slot it reaches (checked bound first)
// and whether it is one of the script calls the bot library parses.
struct cl_cgame_syscall_t
{
    int number;
    syscall_handler_t handler;
    size_t rendererSlot = NO_RENDERER_SLOT; // offset in ref_api_t
    bool script = false;
};

static constexpr cl_cgame_syscall_t cl_cgameSyscalls[] = {
    {CG_PRINT, CL_CgamePrint},
    {CG_ERROR, CL_CgameError},
    {CG_MILLISECONDS, CL_CgameMilliseconds},
    {CG_CVAR_REGISTER, CL_CgameCvarRegister},
    {CG_CVAR_UPDATE, CL_CgameCvarUpdate},
    {CG_CVAR_SET, CL_CgameCvarSet},
    {CG_CVAR_STRING_BUFFER, CL_CgameCvarStringBuffer},
    {CG_ARGC, CL_CgameArgc},
    {CG_ARGV, CL_CgameArgv},
    {CG_ARGS, CL_CgameArgs},
    {CG_FS_OPEN, CL_CgameFsOpen},
    {CG_FS_READ, CL_CgameFsRead},
    {CG_FS_WRITE, CL_CgameFsWrite},
    {CG_FS_CLOSE, CL_CgameFsClose},
    {CG_SEND_CONSOLE_COMMAND, CL_CgameSendConsoleCommand},
    {CG_ADD_COMMAND, CL_CgameAddCommand},
    {CG_SEND_CLIENT_COMMAND, CL_CgameSendClientCommand},
    {CG_UPDATE_SCREEN, CL_CgameUpdateScreen},
    {CG_CM_LOAD_MAP, CL_CgameCmLoadMap},
    {CG_CM_INLINE_MODEL_COUNT, CL_CgameCmInlineModelCount},
    {CG_CM_INLINE_MODEL, CL_CgameCmInlineModel},
    {CG_CM_TEMP_BOX, CL_CgameCmTempModel},
    {CG_CM_POINT_CONTENTS, CL_CgameCmPointContents},
    {CG_CM_MOVED_POINT_CONTENTS, CL_CgameCmMovedPointContents},
    {CG_CM_BOX_TRACE, CL_CgameCmTrace},
    {CG_CM_MOVED_BOX_TRACE, CL_CgameCmMovedTrace},
    {CG_R_DECAL_FRAGMENTS, CL_CgameRenderDecalFragments, offsetof(ref_api_t, MarkFragments)},
    {CG_S_START_SOUND, CL_CgameSoundStartSound},
    {CG_S_START_LOCAL_SOUND, CL_CgameSoundStartLocalSound},
    {CG_S_RESET_LOOPING, CL_CgameSoundResetLooping},
    {CG_S_ADD_LOOPING, CL_CgameSoundAddLooping},
    {CG_S_ENTITY_POSITION, CL_CgameSoundEntityPosition},
    {CG_S_LISTENER, CL_CgameSoundListener},
    {CG_S_REGISTER_SOUND, CL_CgameSoundRegisterSound},
    {CG_S_BACKGROUND_TRACK, CL_CgameSoundBackgroundTrack},
    {CG_R_LOAD_WORLD, CL_CgameRenderLoadWorld, offsetof(ref_api_t, LoadWorld)},
    {CG_R_REGISTER_MODEL, CL_CgameRenderRegisterModel, offsetof(ref_api_t, RegisterModel)},
    {CG_R_REGISTER_SKIN, CL_CgameRenderRegisterSkin, offsetof(ref_api_t, RegisterSkin)},
    {CG_R_REGISTER_SHADER, CL_CgameRenderRegisterShader, offsetof(ref_api_t, RegisterShader)},
    {CG_R_CLEAR_SCENE, CL_CgameRenderClearScene, offsetof(ref_api_t, ClearScene)},
    {CG_R_ADD_ENTITY, CL_CgameRenderAddEntity, offsetof(ref_api_t, AddRefEntityToScene)},
    {CG_R_ADD_POLY, CL_CgameRenderAddPoly, offsetof(ref_api_t, AddPolyToScene)},
    {CG_R_ADD_LIGHT, CL_CgameRenderAddLight, offsetof(ref_api_t, AddLightToScene)},
    {CG_R_RENDER_SCENE, CL_CgameRenderRenderScene, offsetof(ref_api_t, RenderScene)},
    {CG_R_SET_COLOR, CL_CgameRenderSetColor, offsetof(ref_api_t, SetColor)},
    {CG_R_STRETCH_PIC, CL_CgameRenderStretchPic, offsetof(ref_api_t, DrawStretchPic)},
    {CG_R_MODEL_BOUNDS, CL_CgameRenderModelBounds, offsetof(ref_api_t, ModelBounds)},
    {CG_R_LERP_TAG, CL_CgameRenderLerpTag, offsetof(ref_api_t, LerpTag)},
    {CG_GET_GL_CONFIG, CL_CgameGetGlConfig},
    {CG_GET_GAME_STATE, CL_CgameGetGameState},
    {CG_GET_CURRENT_SNAPSHOT, CL_CgameGetCurrentSnapshot},
    {CG_GET_SNAPSHOT, CL_CgameGetSnapshot},
    {CG_GET_SERVER_COMMAND, CL_CgameGetServerCommand},
    {CG_GET_CURRENT_CMD_NUMBER, CL_CgameGetCurrentCmdNumber},
    {CG_GET_USER_CMD, CL_CgameGetUserCmd},
    {CG_SET_USER_CMD_VALUE, CL_CgameSetUserCmdValue},
    {CG_R_REGISTER_SHADER_NOMIP, CL_CgameRenderRegisterShaderNomip, offsetof(ref_api_t, RegisterShaderNoMip)},
    {CG_MEMORY_REMAINING, CL_CgameMemoryRemaining},
    {CG_R_REGISTER_FONT, CL_CgameRenderRegisterFont, offsetof(ref_api_t, RegisterFont)},
    {CG_KEY_IS_DOWN, CL_CgameKeyIsDown},
    {CG_KEY_GET_CATCHER, CL_CgameKeyGetCatcher},
    {CG_KEY_SET_CATCHER, CL_CgameKeySetCatcher},
    {CG_KEY_FOR_BINDING, CL_CgameKeyForBinding},
    {CG_PC_ADD_GLOBAL_DEFINE, CL_CgamePcAddGlobalDefine, NO_RENDERER_SLOT, true},
    {CG_PC_LOAD_SOURCE, CL_CgamePcLoadSource, NO_RENDERER_SLOT, true},
    {CG_PC_FREE_SOURCE, CL_CgamePcFreeSource, NO_RENDERER_SLOT, true},
    {CG_PC_READ_TOKEN, CL_CgamePcReadToken, NO_RENDERER_SLOT, true},
    {CG_PC_SOURCE_FILE_AND_LINE, CL_CgamePcSourceFileAndLine, NO_RENDERER_SLOT, true},
    {CG_S_STOP_MUSIC, CL_CgameSoundStopMusic},
    {CG_REAL_TIME, CL_CgameRealTime},
    {CG_SNAP_VECTOR, CL_CgameSnapVector},
    {CG_REMOVE_COMMAND, CL_CgameRemoveCommand},
    {CG_R_LIGHT_FOR_POINT, CL_CgameRenderLightForPoint, offsetof(ref_api_t, LightForPoint)},
    {CG_CIN_PLAY, CL_CgameCinPlay},
    {CG_CIN_STOP, CL_CgameCinStop},
    {CG_CIN_RUN, CL_CgameCinRun},
    {CG_CIN_DRAW, CL_CgameCinDraw},
    {CG_CIN_SET_EXTENTS, CL_CgameCinSetExtents},
    {CG_R_REMAP_SHADER, CL_CgameRenderRemapShader, offsetof(ref_api_t, RemapShader)},
    {CG_S_ADD_REAL_LOOPING, CL_CgameSoundAddRealLooping},
    {CG_S_STOP_LOOPING, CL_CgameSoundStopLooping},
    {CG_CM_TEMP_CAPSULE, CL_CgameCmTempModel},
    {CG_CM_CAPSULE_TRACE, CL_CgameCmTrace},
    {CG_CM_MOVED_CAPSULE_TRACE, CL_CgameCmMovedTrace},
    {CG_R_ADD_ADDITIVE_LIGHT, CL_CgameRenderAddLight, offsetof(ref_api_t, AddAdditiveLightToScene)},
    {CG_GET_ENTITY_TOKEN, CL_CgameGetEntityToken, offsetof(ref_api_t, GetEntityToken)},
    {CG_R_ADD_POLYS, CL_CgameRenderAddPolys, offsetof(ref_api_t, AddPolyToScene)},
    {CG_R_IN_PVS, CL_CgameRenderInPvs, offsetof(ref_api_t, inPVS)},
    {CG_FS_SEEK, CL_CgameFsSeek},
    {CG_MEMSET, VM_LibMemset},
    {CG_MEMCPY, VM_LibMemcpy},
    {CG_STRNCPY, VM_LibStrncpy},
    {CG_SIN, VM_LibSin},
    {CG_COS, VM_LibCos},
    {CG_ATAN2, VM_LibAtan2},
    {CG_SQRT, VM_LibSqrt},
    {CG_FLOOR, VM_LibFloor},
    {CG_CEIL, VM_LibCeil},
    {CG_ACOS, VM_LibAcos},
};

static_assert(K_SyscallsInOrder(cl_cgameSyscalls), "each cgame call number once, in order");

intptr_t CL_CgameTrapDispatch(intptr_t *args)
{
    const cl_cgame_syscall_t *row = K_FindSyscall(cl_cgameSyscalls, args[0]);
    if (!row)
        Com_RaiseError(ERR_DROP, "Bad cgame system trap: %ld", (long)args[0]);
    // A renderer table may leave slots empty (before binding, or a partial stand-in), and the
    // script calls need the bot library: without them the call does nothing.
    if (row->rendererSlot != NO_RENDERER_SLOT &&
        !*reinterpret_cast<void *const *>(reinterpret_cast<const uint8_t *>(&cls.re) + row->rendererSlot))
        return 0;
    if (row->script && !CL_LocalServerBotLib())
        return 0;
    return row->handler(args);
}
