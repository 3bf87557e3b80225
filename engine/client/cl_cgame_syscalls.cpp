// The cgame module's system calls 0-111: module pointers are checked against the module's
// image with their lengths (records, buffers, vertex and point counts) before use.
#include "engine/client/cl_cgame.h"

#include <cmath>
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
#include "engine/platform/sys_public.h"
#include "engine/server/server.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/k_math.h"
#include "engine/shared/ref_scene.h"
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

static int CL_CgameOpenFile(intptr_t *args)
{
    int *handle = args[2] ? (int *)VM_RequiredRecord(args[2], sizeof(int)) : nullptr;
    return FSH_FOpenFile(VM_RequiredString(args[1]), handle, (int)args[3]);
}

static int CL_CgameDecalFragments(intptr_t *args)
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

static int CL_CgameScript(intptr_t *args)
{
    const botlib_interface_t *botlib = SV_BotLibInterface();
    if (!botlib)
        return 0;
    switch (args[0])
    {
    case CG_PC_ADD_GLOBAL_DEFINE:
        return botlib->PC_RegisterGlobalDefine(VM_RequiredString(args[1]));
    case CG_PC_LOAD_SOURCE:
        return botlib->PC_AcquireSourceHandle(VM_RequiredString(args[1]));
    case CG_PC_FREE_SOURCE:
        return botlib->PC_ReleaseSourceHandle((int)args[1]);
    case CG_PC_READ_TOKEN:
        return botlib->PC_TokenFromHandle(
            (int)args[1], (pc_handle_token_t *)VM_RequiredRecord(args[2], sizeof(pc_handle_token_t)));
    default:
        return botlib->PC_PositionOfHandle((int)args[1], VM_RequiredBuffer(args[2], CL_SCRIPT_FILE_NAME),
                                           (int *)VM_RequiredRecord(args[3], sizeof(int)));
    }
}

// The renderer slot each renderer call reaches, in call order.
struct cl_renderer_slot_t
{
    int call;
    size_t offset; // in ref_api_t
};
static const cl_renderer_slot_t cl_rendererSlots[] = {
    {CG_R_DECAL_FRAGMENTS, offsetof(ref_api_t, MarkFragments)},
    {CG_R_LOAD_WORLD, offsetof(ref_api_t, LoadWorld)},
    {CG_R_REGISTER_MODEL, offsetof(ref_api_t, RegisterModel)},
    {CG_R_REGISTER_SKIN, offsetof(ref_api_t, RegisterSkin)},
    {CG_R_REGISTER_SHADER, offsetof(ref_api_t, RegisterShader)},
    {CG_R_CLEAR_SCENE, offsetof(ref_api_t, ClearScene)},
    {CG_R_ADD_ENTITY, offsetof(ref_api_t, AddRefEntityToScene)},
    {CG_R_ADD_POLY, offsetof(ref_api_t, AddPolyToScene)},
    {CG_R_ADD_LIGHT, offsetof(ref_api_t, AddLightToScene)},
    {CG_R_RENDER_SCENE, offsetof(ref_api_t, RenderScene)},
    {CG_R_SET_COLOR, offsetof(ref_api_t, SetColor)},
    {CG_R_STRETCH_PIC, offsetof(ref_api_t, DrawStretchPic)},
    {CG_R_MODEL_BOUNDS, offsetof(ref_api_t, ModelBounds)},
    {CG_R_LERP_TAG, offsetof(ref_api_t, LerpTag)},
    {CG_R_REGISTER_SHADER_NOMIP, offsetof(ref_api_t, RegisterShaderNoMip)},
    {CG_R_REGISTER_FONT, offsetof(ref_api_t, RegisterFont)},
    {CG_R_LIGHT_FOR_POINT, offsetof(ref_api_t, LightForPoint)},
    {CG_R_REMAP_SHADER, offsetof(ref_api_t, RemapShader)},
    {CG_R_ADD_ADDITIVE_LIGHT, offsetof(ref_api_t, AddAdditiveLightToScene)},
    {CG_GET_ENTITY_TOKEN, offsetof(ref_api_t, GetEntityToken)},
    {CG_R_ADD_POLYS, offsetof(ref_api_t, AddPolyToScene)},
    {CG_R_IN_PVS, offsetof(ref_api_t, inPVS)},
};

// A renderer table may leave slots empty (before binding, or a partial stand-in): the call
// then does nothing.
static bool CL_RendererSlotBound(intptr_t call)
{
    for (const cl_renderer_slot_t &slot : cl_rendererSlots)
    {
        if (slot.call == call)
            return *(void *const *)((const uint8_t *)&cls.re + slot.offset) != nullptr;
    }
    return false;
}

// The renderer's scene and registration calls.
static intptr_t CL_CgameRendererCall(intptr_t *args)
{
    const ref_api_t &re = cls.re;
    if (!CL_RendererSlotBound(args[0]))
        return 0;
    switch (args[0])
    {
    case CG_R_DECAL_FRAGMENTS:
        return CL_CgameDecalFragments(args);
    case CG_R_LOAD_WORLD:
        re.LoadWorld(VM_RequiredString(args[1]));
        return 0;
    case CG_R_REGISTER_MODEL:
        return re.RegisterModel(VM_RequiredString(args[1]));
    case CG_R_REGISTER_SKIN:
        return re.RegisterSkin(VM_RequiredString(args[1]));
    case CG_R_REGISTER_SHADER:
        return re.RegisterShader(VM_RequiredString(args[1]));
    case CG_R_REGISTER_SHADER_NOMIP:
        return re.RegisterShaderNoMip(VM_RequiredString(args[1]));
    case CG_R_CLEAR_SCENE:
        re.ClearScene();
        return 0;
    case CG_R_ADD_ENTITY:
        re.AddRefEntityToScene(
            (const render_entity_t *)VM_RequiredRecord(args[1], (intptr_t)sizeof(render_entity_t)));
        return 0;
    case CG_R_ADD_POLY:
        CL_CgameAddPolygons(args, 1);
        return 0;
    case CG_R_ADD_POLYS:
        CL_CgameAddPolygons(args, (int)args[4]);
        return 0;
    case CG_R_ADD_LIGHT:
    case CG_R_ADD_ADDITIVE_LIGHT:
        (args[0] == CG_R_ADD_LIGHT ? re.AddLightToScene : re.AddAdditiveLightToScene)(
            CL_Vector(args[1]), VM_FloatArg(args[2]), VM_FloatArg(args[3]), VM_FloatArg(args[4]),
            VM_FloatArg(args[5]));
        return 0;
    case CG_R_RENDER_SCENE:
        re.RenderScene((const scene_view_t *)VM_RequiredRecord(args[1], (intptr_t)sizeof(scene_view_t)));
        return 0;
    case CG_R_SET_COLOR:
        re.SetColor(args[1] ? (const float *)VM_RequiredRecord(args[1], 4 * sizeof(float)) : nullptr);
        return 0;
    case CG_R_STRETCH_PIC:
        re.DrawStretchPic(VM_FloatArg(args[1]), VM_FloatArg(args[2]), VM_FloatArg(args[3]),
                          VM_FloatArg(args[4]), VM_FloatArg(args[5]), VM_FloatArg(args[6]),
                          VM_FloatArg(args[7]), VM_FloatArg(args[8]), (int)args[9]);
        return 0;
    case CG_R_MODEL_BOUNDS:
        re.ModelBounds((int)args[1], CL_Vector(args[2]), CL_Vector(args[3]));
        return 0;
    case CG_R_LERP_TAG:
        return re.LerpTag((orientation_t *)VM_RequiredRecord(args[1], CG_ORIENTATION_BYTES), (int)args[2],
                          (int)args[3], (int)args[4], VM_FloatArg(args[5]), VM_RequiredString(args[6]));
    case CG_R_REGISTER_FONT:
        re.RegisterFont(VM_RequiredString(args[1]), (int)args[2],
                        (font_info_t *)VM_RequiredRecord(args[3], CG_FONT_INFO_BYTES));
        return 0;
    case CG_R_LIGHT_FOR_POINT:
        return re.LightForPoint(CL_Vector(args[1]), CL_Vector(args[2]), CL_Vector(args[3]),
                                CL_Vector(args[4]));
    case CG_R_REMAP_SHADER:
        re.RemapShader(VM_RequiredString(args[1]), VM_RequiredString(args[2]), VM_RequiredString(args[3]));
        return 0;
    case CG_GET_ENTITY_TOKEN:
        return re.GetEntityToken(VM_RequiredBuffer(args[1], args[2]), (int)args[2]);
    default: // CG_R_IN_PVS
        return re.inPVS(CL_Vector(args[1]), CL_Vector(args[2]));
    }
}

static intptr_t CL_CgameSoundCall(intptr_t *args)
{
    switch (args[0])
    {
    case CG_S_START_SOUND:
        S_StartSoundEntry(CL_OptionalVector(args[1]), (int)args[2], (int)args[3], (int)args[4]);
        return 0;
    case CG_S_START_LOCAL_SOUND:
        S_StartLocalSoundEntry((int)args[1], (int)args[2]);
        return 0;
    case CG_S_RESET_LOOPING:
        S_ClearLoopingSounds((int)args[1]);
        return 0;
    case CG_S_ADD_LOOPING:
        S_AddLoopingSoundEntry((int)args[1], CL_Vector(args[2]), CL_Vector(args[3]), (int)args[4]);
        return 0;
    case CG_S_ADD_REAL_LOOPING:
        S_AddRealLoopingSoundEntry((int)args[1], CL_Vector(args[2]), CL_Vector(args[3]), (int)args[4]);
        return 0;
    case CG_S_STOP_LOOPING:
        S_StopLoopingSound((int)args[1]);
        return 0;
    case CG_S_ENTITY_POSITION:
        S_UpdateEntityPositionEntry((int)args[1], CL_Vector(args[2]));
        return 0;
    case CG_S_LISTENER:
        S_Respatialize((int)args[1], CL_Vector(args[2]),
                       (const float(*)[3])VM_RequiredRecord(args[3], 3 * VEC3_BYTES), (int)args[4]);
        return 0;
    case CG_S_REGISTER_SOUND:
        return S_RegisterSound(VM_RequiredString(args[1]), (int)args[2]);
    case CG_S_BACKGROUND_TRACK:
        S_StartBackgroundTrackEntry(VM_RequiredString(args[1]), VM_RequiredString(args[2]));
        return 0;
    default: // CG_S_STOP_MUSIC
        S_StopBackgroundTrack();
        return 0;
    }
}

// Calls 100-111: memory, strings and mathematics done for the module.
static intptr_t CL_CgameLibraryCall(intptr_t *args)
{
    switch (args[0])
    {
    case CG_MEMSET:
        memset(VM_RequiredBuffer(args[1], args[3]), (int)args[2], (size_t)args[3]);
        return 0;
    case CG_MEMCPY: // the module may hand over overlapping ranges
        memmove(VM_RequiredBuffer(args[1], args[3]), VM_RequiredBuffer(args[2], args[3]), (size_t)args[3]);
        return 0;
    case CG_STRNCPY:
        VM_BoundedCopy(VM_RequiredBuffer(args[1], args[3]), VM_RequiredString(args[2]), (size_t)args[3]);
        return args[1];
    case CG_SIN:
        return VM_FloatResult(sinf(VM_FloatArg(args[1])));
    case CG_COS:
        return VM_FloatResult(cosf(VM_FloatArg(args[1])));
    case CG_ATAN2:
        return VM_FloatResult(atan2f(VM_FloatArg(args[1]), VM_FloatArg(args[2])));
    case CG_SQRT:
        return VM_FloatResult(sqrtf(VM_FloatArg(args[1])));
    case CG_FLOOR:
        return VM_FloatResult(floorf(VM_FloatArg(args[1])));
    case CG_CEIL:
        return VM_FloatResult(ceilf(VM_FloatArg(args[1])));
    default: // CG_ACOS
        return VM_FloatResult(K_AcosClamped(VM_FloatArg(args[1])));
    }
}

static void CL_CgameCurrentSnapshot(intptr_t *args)
{
    *(int32_t *)VM_RequiredRecord(args[1], sizeof(int32_t)) = cl.snap.messageNum;
    *(int32_t *)VM_RequiredRecord(args[2], sizeof(int32_t)) = cl.snap.serverTime;
}

intptr_t CL_CgameTrapDispatch(intptr_t *args)
{
    switch (args[0])
    {
    case CG_PRINT:
        Com_PrintMessage("%s", VM_RequiredString(args[1]));
        return 0;
    case CG_ERROR:
        Com_RaiseError(ERR_DROP, "%s", VM_RequiredString(args[1]));
    case CG_MILLISECONDS:
        return Sys_MsecClock();
    case CG_CVAR_REGISTER:
        Cvar_RegisterForModule(args[1] ? (module_cvar_t *)VM_RequiredRecord(args[1], sizeof(module_cvar_t))
                                       : nullptr,
                               VM_RequiredString(args[2]), VM_RequiredString(args[3]), (unsigned)args[4]);
        return 0;
    case CG_CVAR_UPDATE:
        Cvar_Update((module_cvar_t *)VM_RequiredRecord(args[1], sizeof(module_cvar_t)));
        return 0;
    case CG_CVAR_SET:
        Cvar_ForceSet(VM_RequiredString(args[1]), VM_RequiredString(args[2]));
        return 0;
    // a text buffer of size 0 has no room for a terminator: nothing is written (the copy
    // routines treat that as a fatal error)
    case CG_CVAR_STRING_BUFFER:
    {
        const char *name = VM_RequiredString(args[1]);
        char *buffer = VM_RequiredBuffer(args[2], args[3]);
        if (args[3] > 0)
            Cvar_CopyStringValueForModule(name, buffer, (int)args[3]);
        return 0;
    }
    case CG_ARGC:
        return Cmd_ArgCount();
    case CG_ARGV:
    {
        char *buffer = VM_RequiredBuffer(args[2], args[3]);
        if (args[3] > 0)
            Cmd_CopyArg((int)args[1], buffer, (int)args[3]);
        return 0;
    }
    case CG_ARGS:
    {
        char *buffer = VM_RequiredBuffer(args[1], args[2]);
        if (args[2] > 0)
            Cmd_CopyArgsAfterName(buffer, (int)args[2]);
        return 0;
    }
    case CG_FS_OPEN:
        return CL_CgameOpenFile(args);
    case CG_FS_READ:
        FS_ReadStreamAware(VM_RequiredBuffer(args[1], args[2]), (int)args[2], (int)args[3]);
        return 0;
    case CG_FS_WRITE:
        FS_Write(VM_RequiredBuffer(args[1], args[2]), (int)args[2], (int)args[3]);
        return 0;
    case CG_FS_CLOSE:
        FS_CloseHandle((int)args[1]);
        return 0;
    case CG_FS_SEEK:
        return FS_Seek((int)args[1], (long)args[2], (int)args[3]);
    case CG_SEND_CONSOLE_COMMAND:
        Cbuf_AddText(VM_RequiredString(args[1]));
        return 0;
    case CG_ADD_COMMAND:
        Cmd_AddCommand(VM_RequiredString(args[1]), nullptr);
        return 0;
    case CG_REMOVE_COMMAND:
        Cmd_UnregisterCommand(VM_RequiredString(args[1]));
        return 0;
    case CG_SEND_CLIENT_COMMAND:
        CL_QueueReliableCommand(VM_RequiredString(args[1]));
        return 0;
    case CG_UPDATE_SCREEN:
        SCR_UpdateScreen();
        return 0;
    case CG_CM_LOAD_MAP:
    {
        int checksum;
        CM_LoadMap(VM_RequiredString(args[1]), true, &checksum);
        return 0;
    }
    case CG_CM_INLINE_MODEL_COUNT:
        return CM_InlineModelCount();
    case CG_CM_INLINE_MODEL:
        return CM_InlineModel((int)args[1]);
    case CG_CM_TEMP_BOX:
    case CG_CM_TEMP_CAPSULE:
        return CM_TempBoxHandle(CL_Vector(args[1]), CL_Vector(args[2]), args[0] == CG_CM_TEMP_CAPSULE);
    case CG_CM_POINT_CONTENTS:
        return CM_ContentsAtPoint(CL_Vector(args[1]), (clip_model_handle_t)args[2]);
    case CG_CM_MOVED_POINT_CONTENTS:
        return CM_ContentsAtPointInMovedModel(CL_Vector(args[1]), (clip_model_handle_t)args[2],
                                              CL_Vector(args[3]), CL_Vector(args[4]));
    case CG_CM_BOX_TRACE:
    case CG_CM_CAPSULE_TRACE:
        CL_CgameTrace(args, false, args[0] == CG_CM_CAPSULE_TRACE);
        return 0;
    case CG_CM_MOVED_BOX_TRACE:
    case CG_CM_MOVED_CAPSULE_TRACE:
        CL_CgameTrace(args, true, args[0] == CG_CM_MOVED_CAPSULE_TRACE);
        return 0;

    case CG_R_DECAL_FRAGMENTS:
    case CG_R_LOAD_WORLD:
    case CG_R_REGISTER_MODEL:
    case CG_R_REGISTER_SKIN:
    case CG_R_REGISTER_SHADER:
    case CG_R_REGISTER_SHADER_NOMIP:
    case CG_R_CLEAR_SCENE:
    case CG_R_ADD_ENTITY:
    case CG_R_ADD_POLY:
    case CG_R_ADD_POLYS:
    case CG_R_ADD_LIGHT:
    case CG_R_ADD_ADDITIVE_LIGHT:
    case CG_R_RENDER_SCENE:
    case CG_R_SET_COLOR:
    case CG_R_STRETCH_PIC:
    case CG_R_MODEL_BOUNDS:
    case CG_R_LERP_TAG:
    case CG_R_REGISTER_FONT:
    case CG_R_LIGHT_FOR_POINT:
    case CG_R_REMAP_SHADER:
    case CG_GET_ENTITY_TOKEN:
    case CG_R_IN_PVS:
        return CL_CgameRendererCall(args);

    case CG_S_START_SOUND:
    case CG_S_START_LOCAL_SOUND:
    case CG_S_RESET_LOOPING:
    case CG_S_ADD_LOOPING:
    case CG_S_ADD_REAL_LOOPING:
    case CG_S_STOP_LOOPING:
    case CG_S_ENTITY_POSITION:
    case CG_S_LISTENER:
    case CG_S_REGISTER_SOUND:
    case CG_S_BACKGROUND_TRACK:
    case CG_S_STOP_MUSIC:
        return CL_CgameSoundCall(args);

    case CG_GET_GL_CONFIG:
        memcpy(VM_RequiredRange(args[1], sizeof(cls.glconfig)), &cls.glconfig, sizeof(cls.glconfig));
        return 0;
    case CG_GET_GAME_STATE:
        memcpy(VM_RequiredRange(args[1], sizeof(cl.gameState)), &cl.gameState, sizeof(cl.gameState));
        return 0;
    case CG_GET_CURRENT_SNAPSHOT:
        CL_CgameCurrentSnapshot(args);
        return 0;
    case CG_GET_SNAPSHOT:
        return CL_GetSnapshot((int)args[1],
                              (cg_snapshot_t *)VM_RequiredRecord(args[2], sizeof(cg_snapshot_t)));
    case CG_GET_SERVER_COMMAND:
        return CL_GetServerCommand((int)args[1]);
    case CG_GET_CURRENT_CMD_NUMBER:
        return cl.cmdNumber;
    case CG_GET_USER_CMD:
        return CL_GetUserCmd((int)args[1],
                             (user_command_t *)VM_RequiredRecord(args[2], sizeof(user_command_t)));
    case CG_SET_USER_CMD_VALUE:
        cl.cgameUserCmdValue = (int32_t)args[1];
        cl.cgameSensitivity = VM_FloatArg(args[2]);
        return 0;
    case CG_MEMORY_REMAINING:
        return Hunk_FreeBytes();

    case CG_KEY_IS_DOWN:
        return args[1] >= 0 && args[1] < MAX_KEYS ? Key_IsHeld((int)args[1]) : 0;
    case CG_KEY_GET_CATCHER:
        return Key_GetCatcher();
    case CG_KEY_SET_CATCHER:
        Key_SetCatcher((int)args[1]);
        return 0;
    case CG_KEY_FOR_BINDING:
        return Key_FindBoundKey(VM_RequiredString(args[1]));

    case CG_PC_ADD_GLOBAL_DEFINE:
    case CG_PC_LOAD_SOURCE:
    case CG_PC_FREE_SOURCE:
    case CG_PC_READ_TOKEN:
    case CG_PC_SOURCE_FILE_AND_LINE:
        return CL_CgameScript(args);

    case CG_REAL_TIME:
        return (intptr_t)Com_WallClock((wall_clock_t *)VM_RequiredRecord(args[1], sizeof(wall_clock_t)));
    case CG_SNAP_VECTOR:
        Sys_RoundVector(CL_Vector(args[1]));
        return 0;

    case CG_CIN_PLAY:
        return SCR_PlayCinematic(VM_RequiredString(args[1]), (int)args[2], (int)args[3], (int)args[4],
                                 (int)args[5], (int)args[6]);
    case CG_CIN_STOP:
        return CIN_StopHandle((int)args[1]);
    case CG_CIN_RUN:
        return CIN_AdvanceCinematic((int)args[1]);
    case CG_CIN_DRAW:
        CIN_DrawHandle((int)args[1]);
        return 0;
    case CG_CIN_SET_EXTENTS:
        CIN_SetHandleExtents((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
        return 0;

    case CG_MEMSET:
    case CG_MEMCPY:
    case CG_STRNCPY:
    case CG_SIN:
    case CG_COS:
    case CG_ATAN2:
    case CG_SQRT:
    case CG_FLOOR:
    case CG_CEIL:
    case CG_ACOS:
        return CL_CgameLibraryCall(args);
    default:
        break;
    }
    Com_RaiseError(ERR_DROP, "Bad cgame system trap: %ld", (long)args[0]);
}
