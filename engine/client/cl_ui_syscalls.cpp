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
#include "engine/shared/botlib_api.h"
#include "engine/shared/ref_scene.h"
#include "engine/shared/cgame_api.h"
#include "engine/shared/k_string.h"
#include "engine/shared/syscall_table.h"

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

static intptr_t CL_UiError(intptr_t *args)
{
    Com_RaiseError(ERR_DROP, "%s", VM_RequiredString(args[1]));
}

static intptr_t CL_UiPrint(intptr_t *args)
{
    Com_PrintMessage("%s", VM_RequiredString(args[1]));
    return 0;
}

static intptr_t CL_UiMilliseconds(intptr_t *)
{
    return Sys_MsecClock();
}

static intptr_t CL_UiCvarSet(intptr_t *args)
{
    Cvar_ForceSet(VM_RequiredString(args[1]), VM_RequiredString(args[2]));
    return 0;
}

static intptr_t CL_UiCvarVariablevalue(intptr_t *args)
{
    return VM_FloatResult(Cvar_FloatValue(VM_RequiredString(args[1])));
}

static intptr_t CL_UiCvarVariablestringbuffer(intptr_t *args)
{
    Cvar_CopyStringValueForModule(VM_RequiredString(args[1]), UI_Buffer(args, 2, 3), (int)args[3]);
    return 0;
}

static intptr_t CL_UiCvarSetvalue(intptr_t *args)
{
    Cvar_SetNumber(VM_RequiredString(args[1]), VM_FloatArg(args[2]));
    return 0;
}

static intptr_t CL_UiCvarReset(intptr_t *args)
{
    Cvar_RestoreDefault(VM_RequiredString(args[1]));
    return 0;
}

static intptr_t CL_UiCvarCreate(intptr_t *args)
{
    Cvar_Get(VM_RequiredString(args[1]), VM_RequiredString(args[2]), (unsigned)args[3]);
    return 0;
}

static intptr_t CL_UiCvarInfostringbuffer(intptr_t *args)
{
    Cvar_CopyInfo((unsigned)args[1], UI_Buffer(args, 2, 3), (int)args[3]);
    return 0;
}

static intptr_t CL_UiArgc(intptr_t *)
{
    return Cmd_ArgCount();
}

static intptr_t CL_UiArgv(intptr_t *args)
{
    Cmd_CopyArg((int)args[1], UI_Buffer(args, 2, 3), (int)args[3]);
    return 0;
}

static intptr_t CL_UiCmdExecutetext(intptr_t *args)
{
    Cbuf_ExecuteText((int)args[1], VM_RequiredString(args[2]));
    return 0;
}

static intptr_t CL_UiFsFopenfile(intptr_t *args)
{
    int *handle = args[2] ? (int *)UI_Record(args[2], sizeof(int)) : nullptr;
    return FSH_FOpenFile(VM_RequiredString(args[1]), handle, (int)args[3]);
}

static intptr_t CL_UiFsRead(intptr_t *args)
{
    FS_ReadStreamAware(UI_Buffer(args, 1, 2), (int)args[2], (int)args[3]);
    return 0;
}

static intptr_t CL_UiFsWrite(intptr_t *args)
{
    FS_Write(UI_Buffer(args, 1, 2), (int)args[2], (int)args[3]);
    return 0;
}

static intptr_t CL_UiFsFclosefile(intptr_t *args)
{
    FS_CloseHandle((int)args[1]);
    return 0;
}

static intptr_t CL_UiFsGetfilelist(intptr_t *args)
{
    return FS_ListFilesToBuffer(VM_RequiredString(args[1]), VM_RequiredString(args[2]), UI_Buffer(args, 3, 4),
                                (int)args[4]);
}

static intptr_t CL_UiFsSeek(intptr_t *args)
{
    return FS_Seek((int)args[1], (long)args[2], (int)args[3]);
}

static intptr_t CL_UiCvarRegister(intptr_t *args)
{
    Cvar_RegisterForModule((module_cvar_t *)(args[1] ? UI_Record(args[1], sizeof(module_cvar_t)) : nullptr),
                           VM_RequiredString(args[2]), VM_RequiredString(args[3]), (unsigned)args[4]);
    return 0;
}

static intptr_t CL_UiCvarUpdate(intptr_t *args)
{
    Cvar_Update((module_cvar_t *)UI_Record(args[1], sizeof(module_cvar_t)));
    return 0;
}

static intptr_t CL_UiMemoryRemaining(intptr_t *)
{
    return Hunk_FreeBytes();
}

static intptr_t CL_UiRenderRegistermodel(intptr_t *args)
{
    return cls.re.RegisterModel(VM_RequiredString(args[1]));
}

static intptr_t CL_UiRenderRegisterskin(intptr_t *args)
{
    return cls.re.RegisterSkin(VM_RequiredString(args[1]));
}

static intptr_t CL_UiRenderRegistershadernomip(intptr_t *args)
{
    return cls.re.RegisterShaderNoMip(VM_RequiredString(args[1]));
}

static intptr_t CL_UiRenderClearscene(intptr_t *)
{
    cls.re.ClearScene();
    return 0;
}

static intptr_t CL_UiRenderAddrefentitytoscene(intptr_t *args)
{
    cls.re.AddRefEntityToScene((const render_entity_t *)UI_Record(args[1], (int)sizeof(render_entity_t)));
    return 0;
}

static intptr_t CL_UiRenderAddpolytoscene(intptr_t *args)
{
    int count = (int)args[2];
    if (count < 0 || count > INT32_MAX / (int)sizeof(scene_poly_vert_t))
        Com_RaiseError(ERR_DROP, "ui system call: bad vertex count %d", count);
    cls.re.AddPolyToScene(
        (int)args[1], count,
        (const scene_poly_vert_t *)UI_Record(args[3], (intptr_t)count * (int)sizeof(scene_poly_vert_t)), 1);
    return 0;
}

static intptr_t CL_UiRenderAddlighttoscene(intptr_t *args)
{
    cls.re.AddLightToScene(UI_Vector(args[1]), VM_FloatArg(args[2]), VM_FloatArg(args[3]),
                           VM_FloatArg(args[4]), VM_FloatArg(args[5]));
    return 0;
}

static intptr_t CL_UiRenderRenderscene(intptr_t *args)
{
    cls.re.RenderScene((const scene_view_t *)UI_Record(args[1], (int)sizeof(scene_view_t)));
    return 0;
}

static intptr_t CL_UiRenderSetcolor(intptr_t *args)
{
    cls.re.SetColor(args[1] ? (const float *)UI_Record(args[1], 4 * sizeof(float)) : nullptr);
    return 0;
}

static intptr_t CL_UiRenderDrawstretchpic(intptr_t *args)
{
    cls.re.DrawStretchPic(VM_FloatArg(args[1]), VM_FloatArg(args[2]), VM_FloatArg(args[3]),
                          VM_FloatArg(args[4]), VM_FloatArg(args[5]), VM_FloatArg(args[6]),
                          VM_FloatArg(args[7]), VM_FloatArg(args[8]), (int)args[9]);
    return 0;
}

static intptr_t CL_UiCmLerptag(intptr_t *args)
{
    return cls.re.LerpTag((orientation_t *)UI_Record(args[1], CG_ORIENTATION_BYTES), (int)args[2],
                          (int)args[3], (int)args[4], VM_FloatArg(args[5]), VM_RequiredString(args[6]));
}

static intptr_t CL_UiRenderRegisterfont(intptr_t *args)
{
    cls.re.RegisterFont(VM_RequiredString(args[1]), (int)args[2],
                        (font_info_t *)UI_Record(args[3], CG_FONT_INFO_BYTES));
    return 0;
}

static intptr_t CL_UiRenderModelbounds(intptr_t *args)
{
    cls.re.ModelBounds((int)args[1], UI_Vector(args[2]), UI_Vector(args[3]));
    return 0;
}

static intptr_t CL_UiRenderRemapShader(intptr_t *args)
{
    cls.re.RemapShader(VM_RequiredString(args[1]), VM_RequiredString(args[2]), VM_RequiredString(args[3]));
    return 0;
}

static intptr_t CL_UiUpdatescreen(intptr_t *)
{
    SCR_UpdateScreen();
    return 0;
}

static intptr_t CL_UiSoundRegistersound(intptr_t *args)
{
    return S_RegisterSound(VM_RequiredString(args[1]), (int)args[2]);
}

static intptr_t CL_UiSoundStartlocalsound(intptr_t *args)
{
    S_StartLocalSoundEntry((int)args[1], (int)args[2]);
    return 0;
}

static intptr_t CL_UiSoundStopbackgroundtrack(intptr_t *)
{
    S_StopBackgroundTrack();
    return 0;
}

static intptr_t CL_UiSoundStartbackgroundtrack(intptr_t *args)
{
    S_StartBackgroundTrackEntry(VM_RequiredString(args[1]), VM_RequiredString(args[2]));
    return 0;
}

// Key numbers outside the key table are ignored by the key layer itself.
static intptr_t CL_UiKeyKeynumtostringbuf(intptr_t *args)
{
    K_strncpyz(UI_Buffer(args, 2, 3), Key_DescribeKey((int)args[1]), (int)args[3]);
    return 0;
}

static intptr_t CL_UiKeyGetbindingbuf(intptr_t *args)
{
    const char *binding = Key_BindingText((int)args[1]);
    K_strncpyz(UI_Buffer(args, 2, 3), binding ? binding : "", (int)args[3]);
    return 0;
}

static intptr_t CL_UiKeySetbinding(intptr_t *args)
{
    Key_AssignBinding((int)args[1], VM_RequiredString(args[2]));
    return 0;
}

static intptr_t CL_UiKeyIsdown(intptr_t *args)
{
    return Key_IsHeld((int)args[1]);
}

static intptr_t CL_UiKeyGetoverstrikemode(intptr_t *)
{
    return Key_ReplaceModeFlag();
}

static intptr_t CL_UiKeySetoverstrikemode(intptr_t *args)
{
    Key_SetReplaceMode((int)args[1]);
    return 0;
}

static intptr_t CL_UiKeyClearstates(intptr_t *)
{
    Key_ReleaseAll();
    return 0;
}

static intptr_t CL_UiKeyGetcatcher(intptr_t *)
{
    return Key_GetCatcher();
}

static intptr_t CL_UiKeySetcatcher(intptr_t *args)
{
    Key_SetCatcher((int)args[1]);
    return 0;
}

static intptr_t CL_UiGetclipboarddata(intptr_t *args)
{
    char *buffer = UI_Buffer(args, 1, 2);
    char *text = Sys_ReadClipboardText();
    if (args[2] > 0)
        K_strncpyz(buffer, text ? text : "", (int)args[2]);
    if (text)
        Z_Free(text);
    return 0;
}

static intptr_t CL_UiGetglconfig(intptr_t *args)
{
    memcpy(VM_RequiredRange(args[1], sizeof(gl_context_info_t)), &cls.glconfig, sizeof(gl_context_info_t));
    return 0;
}

static intptr_t CL_UiGetclientstate(intptr_t *args)
{
    CL_FillUiClientState((ui_client_state_t *)UI_Record(args[1], sizeof(ui_client_state_t)));
    return 0;
}

static intptr_t CL_UiGetconfigstring(intptr_t *args)
{
    int index = (int)args[1];
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return 0;
    return CL_GetConfigStringForModule(index, UI_Buffer(args, 2, 3), (int)args[3]);
}

static intptr_t CL_UiLanGetpingqueuecount(intptr_t *)
{
    return CL_PendingPingCount();
}

static intptr_t CL_UiLanClearping(intptr_t *args)
{
    CL_ClearPingSlot((int)args[1]);
    return 0;
}

static intptr_t CL_UiLanGetping(intptr_t *args)
{
    CL_PingSlotResult((int)args[1], UI_Buffer(args, 2, 3), (int)args[3],
                      (int *)UI_Record(args[4], sizeof(int)));
    return 0;
}

static intptr_t CL_UiLanGetpinginfo(intptr_t *args)
{
    CL_PingSlotInfo((int)args[1], UI_Buffer(args, 2, 3), (int)args[3]);
    return 0;
}

static intptr_t CL_UiLanGetservercount(intptr_t *args)
{
    return CL_ServerCountOfSource((int)args[1]);
}

static intptr_t CL_UiLanGetserveraddressstring(intptr_t *args)
{
    CL_ServerAddressText((int)args[1], (int)args[2], UI_Buffer(args, 3, 4), (int)args[4]);
    return 0;
}

static intptr_t CL_UiLanGetserverinfo(intptr_t *args)
{
    CL_ServerInfoText((int)args[1], (int)args[2], UI_Buffer(args, 3, 4), (int)args[4]);
    return 0;
}

static intptr_t CL_UiLanMarkservervisible(intptr_t *args)
{
    CL_MarkServerVisible((int)args[1], (int)args[2], (int)args[3]);
    return 0;
}

static intptr_t CL_UiLanUpdatevisiblepings(intptr_t *args)
{
    return CL_UpdateVisiblePings((int)args[1]);
}

static intptr_t CL_UiLanResetpings(intptr_t *args)
{
    CL_ResetServerPings((int)args[1]);
    return 0;
}

static intptr_t CL_UiLanLoadcachedservers(intptr_t *)
{
    CL_LoadServerCache();
    return 0;
}

static intptr_t CL_UiLanSavecachedservers(intptr_t *)
{
    CL_SaveServerCache();
    return 0;
}

static intptr_t CL_UiLanAddserver(intptr_t *args)
{
    return CL_AddServerToList((int)args[1], VM_RequiredString(args[2]), VM_RequiredString(args[3]));
}

static intptr_t CL_UiLanRemoveserver(intptr_t *args)
{
    CL_RemoveServerFromList((int)args[1], VM_RequiredString(args[2]));
    return 0;
}

static intptr_t CL_UiLanServerstatus(intptr_t *args)
{
    return CL_QueryServerStatus(args[1] ? VM_RequiredString(args[1]) : nullptr, UI_Buffer(args, 2, 3),
                                (int)args[3]);
}

static intptr_t CL_UiLanGetserverping(intptr_t *args)
{
    return CL_ServerPingOfSource((int)args[1], (int)args[2]);
}

static intptr_t CL_UiLanServerisvisible(intptr_t *args)
{
    return CL_ServerIsVisible((int)args[1], (int)args[2]);
}

static intptr_t CL_UiLanCompareservers(intptr_t *args)
{
    return CL_CompareServers((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
}

static intptr_t CL_UiPcAddGlobalDefine(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_RegisterGlobalDefine(VM_RequiredString(args[1]));
}

static intptr_t CL_UiPcLoadSource(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_AcquireSourceHandle(VM_RequiredString(args[1]));
}

static intptr_t CL_UiPcFreeSource(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_ReleaseSourceHandle((int)args[1]);
}

static intptr_t CL_UiPcReadToken(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_TokenFromHandle(
        (int)args[1], (pc_handle_token_t *)UI_Record(args[2], sizeof(pc_handle_token_t)));
}

static intptr_t CL_UiPcSourceFileAndLine(intptr_t *args)
{
    return CL_LocalServerBotLib()->PC_PositionOfHandle((int)args[1],
                                                       VM_RequiredBuffer(args[2], UI_SCRIPT_FILE_NAME),
                                                       (int *)UI_Record(args[3], sizeof(int)));
}

static intptr_t CL_UiRealTime(intptr_t *args)
{
    return (intptr_t)Com_WallClock((wall_clock_t *)UI_Record(args[1], sizeof(wall_clock_t)));
}

static intptr_t CL_UiCinPlaycinematic(intptr_t *args)
{
    Com_PrintDeveloperMessage("UI_CIN_PlayCinematic\n");
    return SCR_PlayCinematic(VM_RequiredString(args[1]), (int)args[2], (int)args[3], (int)args[4],
                             (int)args[5], (int)args[6]);
}

static intptr_t CL_UiCinStopcinematic(intptr_t *args)
{
    return CIN_StopHandle((int)args[1]);
}

static intptr_t CL_UiCinRuncinematic(intptr_t *args)
{
    return CIN_AdvanceCinematic((int)args[1]);
}

static intptr_t CL_UiCinDrawcinematic(intptr_t *args)
{
    CIN_DrawHandle((int)args[1]);
    return 0;
}

static intptr_t CL_UiCinSetextents(intptr_t *args)
{
    CIN_SetHandleExtents((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
    return 0;
}

static intptr_t CL_UiIgnored(intptr_t *)
{
    return 0;
}

// A ui call: its number, its handler, and whether it is one of the script calls the bot
// library parses.
struct cl_ui_syscall_t
{
    int number;
    syscall_handler_t handler;
    bool script = false;
};

static constexpr cl_ui_syscall_t cl_uiSyscalls[] = {
    {UI_ERROR, CL_UiError},
    {UI_PRINT, CL_UiPrint},
    {UI_MILLISECONDS, CL_UiMilliseconds},
    {UI_CVAR_SET, CL_UiCvarSet},
    {UI_CVAR_VARIABLEVALUE, CL_UiCvarVariablevalue},
    {UI_CVAR_VARIABLESTRINGBUFFER, CL_UiCvarVariablestringbuffer},
    {UI_CVAR_SETVALUE, CL_UiCvarSetvalue},
    {UI_CVAR_RESET, CL_UiCvarReset},
    {UI_CVAR_CREATE, CL_UiCvarCreate},
    {UI_CVAR_INFOSTRINGBUFFER, CL_UiCvarInfostringbuffer},
    {UI_ARGC, CL_UiArgc},
    {UI_ARGV, CL_UiArgv},
    {UI_CMD_EXECUTETEXT, CL_UiCmdExecutetext},
    {UI_FS_FOPENFILE, CL_UiFsFopenfile},
    {UI_FS_READ, CL_UiFsRead},
    {UI_FS_WRITE, CL_UiFsWrite},
    {UI_FS_FCLOSEFILE, CL_UiFsFclosefile},
    {UI_FS_GETFILELIST, CL_UiFsGetfilelist},
    {UI_R_REGISTERMODEL, CL_UiRenderRegistermodel},
    {UI_R_REGISTERSKIN, CL_UiRenderRegisterskin},
    {UI_R_REGISTERSHADERNOMIP, CL_UiRenderRegistershadernomip},
    {UI_R_CLEARSCENE, CL_UiRenderClearscene},
    {UI_R_ADDREFENTITYTOSCENE, CL_UiRenderAddrefentitytoscene},
    {UI_R_ADDPOLYTOSCENE, CL_UiRenderAddpolytoscene},
    {UI_R_ADDLIGHTTOSCENE, CL_UiRenderAddlighttoscene},
    {UI_R_RENDERSCENE, CL_UiRenderRenderscene},
    {UI_R_SETCOLOR, CL_UiRenderSetcolor},
    {UI_R_DRAWSTRETCHPIC, CL_UiRenderDrawstretchpic},
    {UI_UPDATESCREEN, CL_UiUpdatescreen},
    {UI_CM_LERPTAG, CL_UiCmLerptag},
    {UI_S_REGISTERSOUND, CL_UiSoundRegistersound},
    {UI_S_STARTLOCALSOUND, CL_UiSoundStartlocalsound},
    {UI_KEY_KEYNUMTOSTRINGBUF, CL_UiKeyKeynumtostringbuf},
    {UI_KEY_GETBINDINGBUF, CL_UiKeyGetbindingbuf},
    {UI_KEY_SETBINDING, CL_UiKeySetbinding},
    {UI_KEY_ISDOWN, CL_UiKeyIsdown},
    {UI_KEY_GETOVERSTRIKEMODE, CL_UiKeyGetoverstrikemode},
    {UI_KEY_SETOVERSTRIKEMODE, CL_UiKeySetoverstrikemode},
    {UI_KEY_CLEARSTATES, CL_UiKeyClearstates},
    {UI_KEY_GETCATCHER, CL_UiKeyGetcatcher},
    {UI_KEY_SETCATCHER, CL_UiKeySetcatcher},
    {UI_GETCLIPBOARDDATA, CL_UiGetclipboarddata},
    {UI_GETGLCONFIG, CL_UiGetglconfig},
    {UI_GETCLIENTSTATE, CL_UiGetclientstate},
    {UI_GETCONFIGSTRING, CL_UiGetconfigstring},
    {UI_LAN_GETPINGQUEUECOUNT, CL_UiLanGetpingqueuecount},
    {UI_LAN_CLEARPING, CL_UiLanClearping},
    {UI_LAN_GETPING, CL_UiLanGetping},
    {UI_LAN_GETPINGINFO, CL_UiLanGetpinginfo},
    {UI_CVAR_REGISTER, CL_UiCvarRegister},
    {UI_CVAR_UPDATE, CL_UiCvarUpdate},
    {UI_MEMORY_REMAINING, CL_UiMemoryRemaining},
    {UI_R_REGISTERFONT, CL_UiRenderRegisterfont},
    {UI_R_MODELBOUNDS, CL_UiRenderModelbounds},
    {UI_PC_ADD_GLOBAL_DEFINE, CL_UiPcAddGlobalDefine, true},
    {UI_PC_LOAD_SOURCE, CL_UiPcLoadSource, true},
    {UI_PC_FREE_SOURCE, CL_UiPcFreeSource, true},
    {UI_PC_READ_TOKEN, CL_UiPcReadToken, true},
    {UI_PC_SOURCE_FILE_AND_LINE, CL_UiPcSourceFileAndLine, true},
    {UI_S_STOPBACKGROUNDTRACK, CL_UiSoundStopbackgroundtrack},
    {UI_S_STARTBACKGROUNDTRACK, CL_UiSoundStartbackgroundtrack},
    {UI_REAL_TIME, CL_UiRealTime},
    {UI_LAN_GETSERVERCOUNT, CL_UiLanGetservercount},
    {UI_LAN_GETSERVERADDRESSSTRING, CL_UiLanGetserveraddressstring},
    {UI_LAN_GETSERVERINFO, CL_UiLanGetserverinfo},
    {UI_LAN_MARKSERVERVISIBLE, CL_UiLanMarkservervisible},
    {UI_LAN_UPDATEVISIBLEPINGS, CL_UiLanUpdatevisiblepings},
    {UI_LAN_RESETPINGS, CL_UiLanResetpings},
    {UI_LAN_LOADCACHEDSERVERS, CL_UiLanLoadcachedservers},
    {UI_LAN_SAVECACHEDSERVERS, CL_UiLanSavecachedservers},
    {UI_LAN_ADDSERVER, CL_UiLanAddserver},
    {UI_LAN_REMOVESERVER, CL_UiLanRemoveserver},
    {UI_CIN_PLAYCINEMATIC, CL_UiCinPlaycinematic},
    {UI_CIN_STOPCINEMATIC, CL_UiCinStopcinematic},
    {UI_CIN_RUNCINEMATIC, CL_UiCinRuncinematic},
    {UI_CIN_DRAWCINEMATIC, CL_UiCinDrawcinematic},
    {UI_CIN_SETEXTENTS, CL_UiCinSetextents},
    {UI_R_REMAP_SHADER, CL_UiRenderRemapShader},
    {UI_LAN_SERVERSTATUS, CL_UiLanServerstatus},
    {UI_LAN_GETSERVERPING, CL_UiLanGetserverping},
    {UI_LAN_SERVERISVISIBLE, CL_UiLanServerisvisible},
    {UI_LAN_COMPARESERVERS, CL_UiLanCompareservers},
    {UI_FS_SEEK, CL_UiFsSeek},
    {UI_IGNORED, CL_UiIgnored},
    {UI_MEMSET, VM_LibMemset},
    {UI_MEMCPY, VM_LibMemcpy},
    {UI_STRNCPY, VM_LibStrncpy},
    {UI_SIN, VM_LibSin},
    {UI_COS, VM_LibCos},
    {UI_ATAN2, VM_LibAtan2},
    {UI_SQRT, VM_LibSqrt},
    {UI_FLOOR, VM_LibFloor},
    {UI_CEIL, VM_LibCeil},
};

static_assert(K_SyscallsInOrder(cl_uiSyscalls), "each ui call number once, in order");

intptr_t CL_UiTrapDispatch(intptr_t *args)
{
    const cl_ui_syscall_t *row = K_FindSyscall(cl_uiSyscalls, args[0]);
    if (!row)
        Com_RaiseError(ERR_DROP, "Bad UI system trap: %ld", (long)args[0]);
    if (row->script && !CL_LocalServerBotLib())
        return 0; // the script calls need the bot library
    return row->handler(args);
}
