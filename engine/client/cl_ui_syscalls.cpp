// The ui module's system calls 0-108: module pointers are checked against the module's image
// with their lengths (records and every buffer) before use.
#include <cstring>

#include "engine/client/cinematic.h"
#include "engine/client/cl_browser.h"
#include "engine/client/cl_ui.h"
#include "engine/client/client_local.h"
#include "engine/client/keys.h"
#include "engine/client/screen.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/sys_helpers.h"
#include "engine/core/vm/vm_library_calls.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"
#include "engine/server/server.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/ref_scene.h"
#include "engine/shared/cgame_api.h"
#include "engine/shared/k_string.h"

constexpr int UI_SCRIPT_FILE_NAME = 64; // the bot library copies a source's name into 64 bytes

// A record the engine reads or writes by its fields: inside the image and word-aligned.
static void *UI_Record(intptr_t value, intptr_t length)
{
    return VM_RequiredRecord(value, length);
}

static float *UI_Vector(intptr_t value)
{
    return (float *)UI_Record(value, 3 * sizeof(float));
}

static char *UI_Buffer(intptr_t *args, int pointer, int size)
{
    return VM_RequiredBuffer(args[pointer], args[size]);
}

// Cvars, commands and files.
static intptr_t UI_CoreCall(intptr_t *args)
{
    switch (args[0])
    {
    case UI_CVAR_SET:
        Cvar_ForceSet(VM_RequiredString(args[1]), VM_RequiredString(args[2]));
        return 0;
    case UI_CVAR_VARIABLEVALUE:
        return VM_FloatResult(Cvar_FloatValue(VM_RequiredString(args[1])));
    case UI_CVAR_VARIABLESTRINGBUFFER:
        Cvar_CopyStringValueForModule(VM_RequiredString(args[1]), UI_Buffer(args, 2, 3), (int)args[3]);
        return 0;
    case UI_CVAR_SETVALUE:
        Cvar_SetNumber(VM_RequiredString(args[1]), VM_FloatArg(args[2]));
        return 0;
    case UI_CVAR_RESET:
        Cvar_RestoreDefault(VM_RequiredString(args[1]));
        return 0;
    case UI_CVAR_CREATE:
        Cvar_Get(VM_RequiredString(args[1]), VM_RequiredString(args[2]), (unsigned)args[3]);
        return 0;
    case UI_CVAR_INFOSTRINGBUFFER:
        Cvar_CopyInfo((unsigned)args[1], UI_Buffer(args, 2, 3), (int)args[3]);
        return 0;
    case UI_ARGC:
        return Cmd_ArgCount();
    case UI_ARGV:
        Cmd_CopyArg((int)args[1], UI_Buffer(args, 2, 3), (int)args[3]);
        return 0;
    case UI_CMD_EXECUTETEXT:
        Cbuf_ExecuteText((int)args[1], VM_RequiredString(args[2]));
        return 0;
    case UI_FS_FOPENFILE:
    {
        int *handle = args[2] ? (int *)UI_Record(args[2], sizeof(int)) : nullptr;
        return FSH_FOpenFile(VM_RequiredString(args[1]), handle, (int)args[3]);
    }
    case UI_FS_READ:
        FS_ReadStreamAware(UI_Buffer(args, 1, 2), (int)args[2], (int)args[3]);
        return 0;
    case UI_FS_WRITE:
        FS_Write(UI_Buffer(args, 1, 2), (int)args[2], (int)args[3]);
        return 0;
    case UI_FS_FCLOSEFILE:
        FS_CloseHandle((int)args[1]);
        return 0;
    case UI_FS_GETFILELIST:
        return FS_ListFilesToBuffer(VM_RequiredString(args[1]), VM_RequiredString(args[2]),
                                    UI_Buffer(args, 3, 4), (int)args[4]);
    case UI_FS_SEEK:
        return FS_Seek((int)args[1], (long)args[2], (int)args[3]);
    case UI_CVAR_REGISTER:
        Cvar_RegisterForModule(
            (module_cvar_t *)(args[1] ? UI_Record(args[1], sizeof(module_cvar_t)) : nullptr),
            VM_RequiredString(args[2]), VM_RequiredString(args[3]), (unsigned)args[4]);
        return 0;
    case UI_CVAR_UPDATE:
        Cvar_Update((module_cvar_t *)UI_Record(args[1], sizeof(module_cvar_t)));
        return 0;
    default: // UI_MEMORY_REMAINING
        return Hunk_FreeBytes();
    }
}

// The renderer's scene, registration and 2D calls.
static intptr_t UI_RendererCall(intptr_t *args)
{
    const ref_api_t &re = cls.re;
    switch (args[0])
    {
    case UI_R_REGISTERMODEL:
        return re.RegisterModel(VM_RequiredString(args[1]));
    case UI_R_REGISTERSKIN:
        return re.RegisterSkin(VM_RequiredString(args[1]));
    case UI_R_REGISTERSHADERNOMIP:
        return re.RegisterShaderNoMip(VM_RequiredString(args[1]));
    case UI_R_CLEARSCENE:
        re.ClearScene();
        return 0;
    case UI_R_ADDREFENTITYTOSCENE:
        re.AddRefEntityToScene((const render_entity_t *)UI_Record(args[1], (int)sizeof(render_entity_t)));
        return 0;
    case UI_R_ADDPOLYTOSCENE:
    {
        int count = (int)args[2];
        if (count < 0 || count > INT32_MAX / (int)sizeof(scene_poly_vert_t))
            Com_RaiseError(ERR_DROP, "ui system call: bad vertex count %d", count);
        re.AddPolyToScene(
            (int)args[1], count,
            (const scene_poly_vert_t *)UI_Record(args[3], (intptr_t)count * (int)sizeof(scene_poly_vert_t)),
            1);
        return 0;
    }
    case UI_R_ADDLIGHTTOSCENE:
        re.AddLightToScene(UI_Vector(args[1]), VM_FloatArg(args[2]), VM_FloatArg(args[3]),
                           VM_FloatArg(args[4]), VM_FloatArg(args[5]));
        return 0;
    case UI_R_RENDERSCENE:
        re.RenderScene((const scene_view_t *)UI_Record(args[1], (int)sizeof(scene_view_t)));
        return 0;
    case UI_R_SETCOLOR:
        re.SetColor(args[1] ? (const float *)UI_Record(args[1], 4 * sizeof(float)) : nullptr);
        return 0;
    case UI_R_DRAWSTRETCHPIC:
        re.DrawStretchPic(VM_FloatArg(args[1]), VM_FloatArg(args[2]), VM_FloatArg(args[3]),
                          VM_FloatArg(args[4]), VM_FloatArg(args[5]), VM_FloatArg(args[6]),
                          VM_FloatArg(args[7]), VM_FloatArg(args[8]), (int)args[9]);
        return 0;
    case UI_CM_LERPTAG:
        return re.LerpTag((orientation_t *)UI_Record(args[1], CG_ORIENTATION_BYTES), (int)args[2],
                          (int)args[3], (int)args[4], VM_FloatArg(args[5]), VM_RequiredString(args[6]));
    case UI_R_REGISTERFONT:
        re.RegisterFont(VM_RequiredString(args[1]), (int)args[2],
                        (font_info_t *)UI_Record(args[3], CG_FONT_INFO_BYTES));
        return 0;
    case UI_R_MODELBOUNDS:
        re.ModelBounds((int)args[1], UI_Vector(args[2]), UI_Vector(args[3]));
        return 0;
    default: // UI_R_REMAP_SHADER
        re.RemapShader(VM_RequiredString(args[1]), VM_RequiredString(args[2]), VM_RequiredString(args[3]));
        return 0;
    }
}

// Keys, the key catcher and the clipboard; key numbers outside the table are ignored by
// the key layer itself.
static intptr_t UI_KeyCall(intptr_t *args)
{
    switch (args[0])
    {
    case UI_KEY_KEYNUMTOSTRINGBUF:
        K_strncpyz(UI_Buffer(args, 2, 3), Key_DescribeKey((int)args[1]), (int)args[3]);
        return 0;
    case UI_KEY_GETBINDINGBUF:
    {
        const char *binding = Key_BindingText((int)args[1]);
        K_strncpyz(UI_Buffer(args, 2, 3), binding ? binding : "", (int)args[3]);
        return 0;
    }
    case UI_KEY_SETBINDING:
        Key_AssignBinding((int)args[1], VM_RequiredString(args[2]));
        return 0;
    case UI_KEY_ISDOWN:
        return Key_IsHeld((int)args[1]);
    case UI_KEY_GETOVERSTRIKEMODE:
        return Key_ReplaceModeFlag();
    case UI_KEY_SETOVERSTRIKEMODE:
        Key_SetReplaceMode((int)args[1]);
        return 0;
    case UI_KEY_CLEARSTATES:
        Key_ReleaseAll();
        return 0;
    case UI_KEY_GETCATCHER:
        return Key_GetCatcher();
    case UI_KEY_SETCATCHER:
        Key_SetCatcher((int)args[1]);
        return 0;
    default: // UI_GETCLIPBOARDDATA
    {
        char *buffer = UI_Buffer(args, 1, 2);
        char *text = Sys_ReadClipboardText();
        if (args[2] > 0)
            K_strncpyz(buffer, text ? text : "", (int)args[2]);
        if (text)
            Z_Free(text);
        return 0;
    }
    }
}

// The server browser, pings and status queries.
static intptr_t UI_BrowserCall(intptr_t *args)
{
    int source = (int)args[1];
    switch (args[0])
    {
    case UI_LAN_GETPINGQUEUECOUNT:
        return CL_PendingPingCount();
    case UI_LAN_CLEARPING:
        CL_ClearPingSlot((int)args[1]);
        return 0;
    case UI_LAN_GETPING:
        CL_PingSlotResult((int)args[1], UI_Buffer(args, 2, 3), (int)args[3],
                          (int *)UI_Record(args[4], sizeof(int)));
        return 0;
    case UI_LAN_GETPINGINFO:
        CL_PingSlotInfo((int)args[1], UI_Buffer(args, 2, 3), (int)args[3]);
        return 0;
    case UI_LAN_GETSERVERCOUNT:
        return CL_ServerCountOfSource(source);
    case UI_LAN_GETSERVERADDRESSSTRING:
        CL_ServerAddressText(source, (int)args[2], UI_Buffer(args, 3, 4), (int)args[4]);
        return 0;
    case UI_LAN_GETSERVERINFO:
        CL_ServerInfoText(source, (int)args[2], UI_Buffer(args, 3, 4), (int)args[4]);
        return 0;
    case UI_LAN_MARKSERVERVISIBLE:
        CL_MarkServerVisible(source, (int)args[2], (int)args[3]);
        return 0;
    case UI_LAN_UPDATEVISIBLEPINGS:
        return CL_UpdateVisiblePings(source);
    case UI_LAN_RESETPINGS:
        CL_ResetServerPings(source);
        return 0;
    case UI_LAN_LOADCACHEDSERVERS:
        CL_LoadServerCache();
        return 0;
    case UI_LAN_SAVECACHEDSERVERS:
        CL_SaveServerCache();
        return 0;
    case UI_LAN_ADDSERVER:
        return CL_AddServerToList(source, VM_RequiredString(args[2]), VM_RequiredString(args[3]));
    case UI_LAN_REMOVESERVER:
        CL_RemoveServerFromList(source, VM_RequiredString(args[2]));
        return 0;
    case UI_LAN_SERVERSTATUS:
        return CL_QueryServerStatus(args[1] ? VM_RequiredString(args[1]) : nullptr, UI_Buffer(args, 2, 3),
                                    (int)args[3]);
    case UI_LAN_GETSERVERPING:
        return CL_ServerPingOfSource(source, (int)args[2]);
    case UI_LAN_SERVERISVISIBLE:
        return CL_ServerIsVisible(source, (int)args[2]);
    default: // UI_LAN_COMPARESERVERS
        return CL_CompareServers(source, (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
    }
}

static intptr_t UI_ScriptCall(intptr_t *args)
{
    const botlib_interface_t *botlib = SV_BotLibInterface();
    if (!botlib)
        return 0;
    switch (args[0])
    {
    case UI_PC_ADD_GLOBAL_DEFINE:
        return botlib->PC_RegisterGlobalDefine(VM_RequiredString(args[1]));
    case UI_PC_LOAD_SOURCE:
        return botlib->PC_AcquireSourceHandle(VM_RequiredString(args[1]));
    case UI_PC_FREE_SOURCE:
        return botlib->PC_ReleaseSourceHandle((int)args[1]);
    case UI_PC_READ_TOKEN:
        return botlib->PC_TokenFromHandle((int)args[1],
                                          (pc_handle_token_t *)UI_Record(args[2], sizeof(pc_handle_token_t)));
    default:
        return botlib->PC_PositionOfHandle((int)args[1], VM_RequiredBuffer(args[2], UI_SCRIPT_FILE_NAME),
                                           (int *)UI_Record(args[3], sizeof(int)));
    }
}

static intptr_t UI_CinematicCall(intptr_t *args)
{
    switch (args[0])
    {
    case UI_CIN_PLAYCINEMATIC:
        Com_PrintDeveloperMessage("UI_CIN_PlayCinematic\n");
        return SCR_PlayCinematic(VM_RequiredString(args[1]), (int)args[2], (int)args[3], (int)args[4],
                                 (int)args[5], (int)args[6]);
    case UI_CIN_STOPCINEMATIC:
        return CIN_StopHandle((int)args[1]);
    case UI_CIN_RUNCINEMATIC:
        return CIN_AdvanceCinematic((int)args[1]);
    case UI_CIN_DRAWCINEMATIC:
        CIN_DrawHandle((int)args[1]);
        return 0;
    default: // UI_CIN_SETEXTENTS
        CIN_SetHandleExtents((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
        return 0;
    }
}

intptr_t CL_UiTrapDispatch(intptr_t *args)
{
    switch (args[0])
    {
    case UI_ERROR:
        Com_RaiseError(ERR_DROP, "%s", VM_RequiredString(args[1]));
    case UI_PRINT:
        Com_PrintMessage("%s", VM_RequiredString(args[1]));
        return 0;
    case UI_MILLISECONDS:
        return Sys_MsecClock();
    case UI_CVAR_SET:
    case UI_CVAR_VARIABLEVALUE:
    case UI_CVAR_VARIABLESTRINGBUFFER:
    case UI_CVAR_SETVALUE:
    case UI_CVAR_RESET:
    case UI_CVAR_CREATE:
    case UI_CVAR_INFOSTRINGBUFFER:
    case UI_ARGC:
    case UI_ARGV:
    case UI_CMD_EXECUTETEXT:
    case UI_FS_FOPENFILE:
    case UI_FS_READ:
    case UI_FS_WRITE:
    case UI_FS_FCLOSEFILE:
    case UI_FS_GETFILELIST:
    case UI_FS_SEEK:
    case UI_CVAR_REGISTER:
    case UI_CVAR_UPDATE:
    case UI_MEMORY_REMAINING:
        return UI_CoreCall(args);
    case UI_R_REGISTERMODEL:
    case UI_R_REGISTERSKIN:
    case UI_R_REGISTERSHADERNOMIP:
    case UI_R_CLEARSCENE:
    case UI_R_ADDREFENTITYTOSCENE:
    case UI_R_ADDPOLYTOSCENE:
    case UI_R_ADDLIGHTTOSCENE:
    case UI_R_RENDERSCENE:
    case UI_R_SETCOLOR:
    case UI_R_DRAWSTRETCHPIC:
    case UI_CM_LERPTAG:
    case UI_R_REGISTERFONT:
    case UI_R_MODELBOUNDS:
    case UI_R_REMAP_SHADER:
        return UI_RendererCall(args);
    case UI_UPDATESCREEN:
        SCR_UpdateScreen();
        return 0;
    case UI_S_REGISTERSOUND:
        return S_RegisterSound(VM_RequiredString(args[1]), (int)args[2]);
    case UI_S_STARTLOCALSOUND:
        S_StartLocalSoundEntry((int)args[1], (int)args[2]);
        return 0;
    case UI_S_STOPBACKGROUNDTRACK:
        S_StopBackgroundTrack();
        return 0;
    case UI_S_STARTBACKGROUNDTRACK:
        S_StartBackgroundTrackEntry(VM_RequiredString(args[1]), VM_RequiredString(args[2]));
        return 0;
    case UI_KEY_KEYNUMTOSTRINGBUF:
    case UI_KEY_GETBINDINGBUF:
    case UI_KEY_SETBINDING:
    case UI_KEY_ISDOWN:
    case UI_KEY_GETOVERSTRIKEMODE:
    case UI_KEY_SETOVERSTRIKEMODE:
    case UI_KEY_CLEARSTATES:
    case UI_KEY_GETCATCHER:
    case UI_KEY_SETCATCHER:
    case UI_GETCLIPBOARDDATA:
        return UI_KeyCall(args);
    case UI_GETGLCONFIG:
        memcpy(VM_RequiredRange(args[1], sizeof(gl_context_info_t)), &cls.glconfig,
               sizeof(gl_context_info_t));
        return 0;
    case UI_GETCLIENTSTATE:
        CL_FillUiClientState((ui_client_state_t *)UI_Record(args[1], sizeof(ui_client_state_t)));
        return 0;
    case UI_GETCONFIGSTRING:
    {
        int index = (int)args[1];
        if (index < 0 || index >= MAX_CONFIGSTRINGS)
            return 0;
        return CL_GetConfigStringForModule(index, UI_Buffer(args, 2, 3), (int)args[3]);
    }
    case UI_LAN_GETPINGQUEUECOUNT:
    case UI_LAN_CLEARPING:
    case UI_LAN_GETPING:
    case UI_LAN_GETPINGINFO:
    case UI_LAN_GETSERVERCOUNT:
    case UI_LAN_GETSERVERADDRESSSTRING:
    case UI_LAN_GETSERVERINFO:
    case UI_LAN_MARKSERVERVISIBLE:
    case UI_LAN_UPDATEVISIBLEPINGS:
    case UI_LAN_RESETPINGS:
    case UI_LAN_LOADCACHEDSERVERS:
    case UI_LAN_SAVECACHEDSERVERS:
    case UI_LAN_ADDSERVER:
    case UI_LAN_REMOVESERVER:
    case UI_LAN_SERVERSTATUS:
    case UI_LAN_GETSERVERPING:
    case UI_LAN_SERVERISVISIBLE:
    case UI_LAN_COMPARESERVERS:
        return UI_BrowserCall(args);
    case UI_PC_ADD_GLOBAL_DEFINE:
    case UI_PC_LOAD_SOURCE:
    case UI_PC_FREE_SOURCE:
    case UI_PC_READ_TOKEN:
    case UI_PC_SOURCE_FILE_AND_LINE:
        return UI_ScriptCall(args);
    case UI_REAL_TIME:
        return (intptr_t)Com_WallClock((wall_clock_t *)UI_Record(args[1], sizeof(wall_clock_t)));
    case UI_CIN_PLAYCINEMATIC:
    case UI_CIN_STOPCINEMATIC:
    case UI_CIN_RUNCINEMATIC:
    case UI_CIN_DRAWCINEMATIC:
    case UI_CIN_SETEXTENTS:
        return UI_CinematicCall(args);
    case UI_IGNORED:
        return 0;
    case UI_MEMSET:
    case UI_MEMCPY:
    case UI_STRNCPY:
    case UI_SIN:
    case UI_COS:
    case UI_ATAN2:
    case UI_SQRT:
    case UI_FLOOR:
    case UI_CEIL:
        return VM_LibraryCall(args);
    default:
        Com_RaiseError(ERR_DROP, "Bad UI system trap: %ld", (long)args[0]);
    }
}
