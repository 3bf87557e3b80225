// The ui module's system calls 0-108: module pointers are checked against the module's image
// with their lengths (records and every buffer) before use, as each call's column declares them.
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
#include "engine/core/vm/vm_syscall_column.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/ref_scene.h"
#include "engine/shared/cgame_api.h"
#include "engine/shared/k_string.h"
#include "engine/shared/syscall_table.h"

constexpr int UI_SCRIPT_FILE_NAME = 64; // the bot library copies a source's name into 64 bytes

static intptr_t CL_UiError(const syscall_args_t &args)
{
    Com_RaiseError(ERR_DROP, "%s", args.Text(1));
}

static intptr_t CL_UiPrint(const syscall_args_t &args)
{
    Com_PrintMessage("%s", args.Text(1));
    return 0;
}

static intptr_t CL_UiMilliseconds(const syscall_args_t &)
{
    return Sys_MsecClock();
}

static intptr_t CL_UiCvarSet(const syscall_args_t &args)
{
    Cvar_ForceSet(args.Text(1), args.Text(2));
    return 0;
}

static intptr_t CL_UiCvarVariablevalue(const syscall_args_t &args)
{
    return VM_FloatResult(Cvar_FloatValue(args.Text(1)));
}

static intptr_t CL_UiCvarVariablestringbuffer(const syscall_args_t &args)
{
    Cvar_CopyStringValueForModule(args.Text(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t CL_UiCvarSetvalue(const syscall_args_t &args)
{
    Cvar_SetNumber(args.Text(1), args.Float(2));
    return 0;
}

static intptr_t CL_UiCvarReset(const syscall_args_t &args)
{
    Cvar_RestoreDefault(args.Text(1));
    return 0;
}

static intptr_t CL_UiCvarCreate(const syscall_args_t &args)
{
    Cvar_Get(args.Text(1), args.Text(2), (unsigned)args.word[3]);
    return 0;
}

static intptr_t CL_UiCvarInfostringbuffer(const syscall_args_t &args)
{
    Cvar_CopyInfo((unsigned)args.word[1], args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t CL_UiArgc(const syscall_args_t &)
{
    return Cmd_ArgCount();
}

static intptr_t CL_UiArgv(const syscall_args_t &args)
{
    Cmd_CopyArg(args.Int(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t CL_UiCmdExecutetext(const syscall_args_t &args)
{
    Cbuf_ExecuteText(args.Int(1), args.Text(2));
    return 0;
}

static intptr_t CL_UiFsFopenfile(const syscall_args_t &args)
{
    return FSH_FOpenFile(args.Text(1), args.Record<int>(2), args.Int(3));
}

static intptr_t CL_UiFsRead(const syscall_args_t &args)
{
    FS_ReadStreamAware(args.Buffer(1), args.Int(2), args.Int(3));
    return 0;
}

static intptr_t CL_UiFsWrite(const syscall_args_t &args)
{
    FS_Write(args.Buffer(1), args.Int(2), args.Int(3));
    return 0;
}

static intptr_t CL_UiFsFclosefile(const syscall_args_t &args)
{
    FS_CloseHandle(args.Int(1));
    return 0;
}

static intptr_t CL_UiFsGetfilelist(const syscall_args_t &args)
{
    return FS_ListFilesToBuffer(args.Text(1), args.Text(2), args.Buffer(3), args.Int(4));
}

static intptr_t CL_UiFsSeek(const syscall_args_t &args)
{
    return FS_Seek(args.Int(1), (long)args.word[2], args.Int(3));
}

static intptr_t CL_UiCvarRegister(const syscall_args_t &args)
{
    Cvar_RegisterForModule(args.Record<module_cvar_t>(1), args.Text(2), args.Text(3), (unsigned)args.word[4]);
    return 0;
}

static intptr_t CL_UiCvarUpdate(const syscall_args_t &args)
{
    Cvar_Update(args.Record<module_cvar_t>(1));
    return 0;
}

static intptr_t CL_UiMemoryRemaining(const syscall_args_t &)
{
    return Hunk_FreeBytes();
}

static intptr_t CL_UiRenderRegistermodel(const syscall_args_t &args)
{
    return cls.re.RegisterModel(args.Text(1));
}

static intptr_t CL_UiRenderRegisterskin(const syscall_args_t &args)
{
    return cls.re.RegisterSkin(args.Text(1));
}

static intptr_t CL_UiRenderRegistershadernomip(const syscall_args_t &args)
{
    return cls.re.RegisterShaderNoMip(args.Text(1));
}

static intptr_t CL_UiRenderClearscene(const syscall_args_t &)
{
    cls.re.ClearScene();
    return 0;
}

static intptr_t CL_UiRenderAddrefentitytoscene(const syscall_args_t &args)
{
    cls.re.AddRefEntityToScene(args.Record<const render_entity_t>(1));
    return 0;
}

// The vertex count is refused with the ui's own text before the vertices are checked, so
// they are checked here, not by the column.
static intptr_t CL_UiRenderAddpolytoscene(const syscall_args_t &args)
{
    int count = args.Int(2);
    if (count < 0 || count > INT32_MAX / (int)sizeof(scene_poly_vert_t))
        Com_RaiseError(ERR_DROP, "ui system call: bad vertex count %d", count);
    const void *vertices =
        VM_SyscallRecord(args.word[3], (intptr_t)count * (int)sizeof(scene_poly_vert_t), nullptr);
    cls.re.AddPolyToScene(args.Int(1), count, static_cast<const scene_poly_vert_t *>(vertices), 1);
    return 0;
}

static intptr_t CL_UiRenderAddlighttoscene(const syscall_args_t &args)
{
    cls.re.AddLightToScene(args.Vector(1), args.Float(2), args.Float(3), args.Float(4), args.Float(5));
    return 0;
}

static intptr_t CL_UiRenderRenderscene(const syscall_args_t &args)
{
    cls.re.RenderScene(args.Record<const scene_view_t>(1));
    return 0;
}

static intptr_t CL_UiRenderSetcolor(const syscall_args_t &args)
{
    cls.re.SetColor(args.Record<const float>(1));
    return 0;
}

static intptr_t CL_UiRenderDrawstretchpic(const syscall_args_t &args)
{
    cls.re.DrawStretchPic(args.Float(1), args.Float(2), args.Float(3), args.Float(4), args.Float(5),
                          args.Float(6), args.Float(7), args.Float(8), args.Int(9));
    return 0;
}

static intptr_t CL_UiCmLerptag(const syscall_args_t &args)
{
    return cls.re.LerpTag(args.Record<orientation_t>(1), args.Int(2), args.Int(3), args.Int(4), args.Float(5),
                          args.Text(6));
}

static intptr_t CL_UiRenderRegisterfont(const syscall_args_t &args)
{
    cls.re.RegisterFont(args.Text(1), args.Int(2), args.Record<font_info_t>(3));
    return 0;
}

static intptr_t CL_UiRenderModelbounds(const syscall_args_t &args)
{
    cls.re.ModelBounds(args.Int(1), args.Vector(2), args.Vector(3));
    return 0;
}

static intptr_t CL_UiRenderRemapShader(const syscall_args_t &args)
{
    cls.re.RemapShader(args.Text(1), args.Text(2), args.Text(3));
    return 0;
}

static intptr_t CL_UiUpdatescreen(const syscall_args_t &)
{
    SCR_UpdateScreen();
    return 0;
}

static intptr_t CL_UiSoundRegistersound(const syscall_args_t &args)
{
    return S_RegisterSound(args.Text(1), args.Int(2));
}

static intptr_t CL_UiSoundStartlocalsound(const syscall_args_t &args)
{
    S_StartLocalSoundEntry(args.Int(1), args.Int(2));
    return 0;
}

static intptr_t CL_UiSoundStopbackgroundtrack(const syscall_args_t &)
{
    S_StopBackgroundTrack();
    return 0;
}

static intptr_t CL_UiSoundStartbackgroundtrack(const syscall_args_t &args)
{
    S_StartBackgroundTrackEntry(args.Text(1), args.Text(2));
    return 0;
}

// Key numbers outside the key table are ignored by the key layer itself.
static intptr_t CL_UiKeyKeynumtostringbuf(const syscall_args_t &args)
{
    K_strncpyz(args.Buffer(2), Key_DescribeKey(args.Int(1)), args.Int(3));
    return 0;
}

static intptr_t CL_UiKeyGetbindingbuf(const syscall_args_t &args)
{
    const char *binding = Key_BindingText(args.Int(1));
    K_strncpyz(args.Buffer(2), binding ? binding : "", args.Int(3));
    return 0;
}

static intptr_t CL_UiKeySetbinding(const syscall_args_t &args)
{
    Key_AssignBinding(args.Int(1), args.Text(2));
    return 0;
}

static intptr_t CL_UiKeyIsdown(const syscall_args_t &args)
{
    return Key_IsHeld(args.Int(1));
}

static intptr_t CL_UiKeyGetoverstrikemode(const syscall_args_t &)
{
    return Key_ReplaceModeFlag();
}

static intptr_t CL_UiKeySetoverstrikemode(const syscall_args_t &args)
{
    Key_SetReplaceMode(args.Int(1));
    return 0;
}

static intptr_t CL_UiKeyClearstates(const syscall_args_t &)
{
    Key_ReleaseAll();
    return 0;
}

static intptr_t CL_UiKeyGetcatcher(const syscall_args_t &)
{
    return Key_GetCatcher();
}

static intptr_t CL_UiKeySetcatcher(const syscall_args_t &args)
{
    Key_SetCatcher(args.Int(1));
    return 0;
}

static intptr_t CL_UiGetclipboarddata(const syscall_args_t &args)
{
    char *text = Sys_ReadClipboardText();
    if (args.word[2] > 0)
        K_strncpyz(args.Buffer(1), text ? text : "", args.Int(2));
    if (text)
        Z_Free(text);
    return 0;
}

static intptr_t CL_UiGetglconfig(const syscall_args_t &args)
{
    memcpy(args.Record<void>(1), &cls.glconfig, sizeof(gl_context_info_t));
    return 0;
}

static intptr_t CL_UiGetclientstate(const syscall_args_t &args)
{
    CL_FillUiClientState(args.Record<ui_client_state_t>(1));
    return 0;
}

// An index outside the table returns 0 before the buffer is looked at, so the buffer is
// checked here, not by the column.
static intptr_t CL_UiGetconfigstring(const syscall_args_t &args)
{
    int index = args.Int(1);
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return 0;
    return CL_GetConfigStringForModule(index, VM_SyscallBuffer(args.word[2], args.word[3], nullptr),
                                       args.Int(3));
}

static intptr_t CL_UiLanGetpingqueuecount(const syscall_args_t &)
{
    return CL_PendingPingCount();
}

static intptr_t CL_UiLanClearping(const syscall_args_t &args)
{
    CL_ClearPingSlot(args.Int(1));
    return 0;
}

static intptr_t CL_UiLanGetping(const syscall_args_t &args)
{
    CL_PingSlotResult(args.Int(1), args.Buffer(2), args.Int(3), args.Record<int>(4));
    return 0;
}

static intptr_t CL_UiLanGetpinginfo(const syscall_args_t &args)
{
    CL_PingSlotInfo(args.Int(1), args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t CL_UiLanGetservercount(const syscall_args_t &args)
{
    return CL_ServerCountOfSource(args.Int(1));
}

static intptr_t CL_UiLanGetserveraddressstring(const syscall_args_t &args)
{
    CL_ServerAddressText(args.Int(1), args.Int(2), args.Buffer(3), args.Int(4));
    return 0;
}

static intptr_t CL_UiLanGetserverinfo(const syscall_args_t &args)
{
    CL_ServerInfoText(args.Int(1), args.Int(2), args.Buffer(3), args.Int(4));
    return 0;
}

static intptr_t CL_UiLanMarkservervisible(const syscall_args_t &args)
{
    CL_MarkServerVisible(args.Int(1), args.Int(2), args.Int(3));
    return 0;
}

static intptr_t CL_UiLanUpdatevisiblepings(const syscall_args_t &args)
{
    return CL_UpdateVisiblePings(args.Int(1));
}

static intptr_t CL_UiLanResetpings(const syscall_args_t &args)
{
    CL_ResetServerPings(args.Int(1));
    return 0;
}

static intptr_t CL_UiLanLoadcachedservers(const syscall_args_t &)
{
    CL_LoadServerCache();
    return 0;
}

static intptr_t CL_UiLanSavecachedservers(const syscall_args_t &)
{
    CL_SaveServerCache();
    return 0;
}

static intptr_t CL_UiLanAddserver(const syscall_args_t &args)
{
    return CL_AddServerToList(args.Int(1), args.Text(2), args.Text(3));
}

static intptr_t CL_UiLanRemoveserver(const syscall_args_t &args)
{
    CL_RemoveServerFromList(args.Int(1), args.Text(2));
    return 0;
}

static intptr_t CL_UiLanServerstatus(const syscall_args_t &args)
{
    return CL_QueryServerStatus(args.Text(1), args.Buffer(2), args.Int(3));
}

static intptr_t CL_UiLanGetserverping(const syscall_args_t &args)
{
    return CL_ServerPingOfSource(args.Int(1), args.Int(2));
}

static intptr_t CL_UiLanServerisvisible(const syscall_args_t &args)
{
    return CL_ServerIsVisible(args.Int(1), args.Int(2));
}

static intptr_t CL_UiLanCompareservers(const syscall_args_t &args)
{
    return CL_CompareServers(args.Int(1), args.Int(2), args.Int(3), args.Int(4), args.Int(5));
}

static intptr_t CL_UiPcAddGlobalDefine(const syscall_args_t &args)
{
    return CL_LocalServerBotLib()->PC_RegisterGlobalDefine(args.Text(1));
}

static intptr_t CL_UiPcLoadSource(const syscall_args_t &args)
{
    return CL_LocalServerBotLib()->PC_AcquireSourceHandle(args.Text(1));
}

static intptr_t CL_UiPcFreeSource(const syscall_args_t &args)
{
    return CL_LocalServerBotLib()->PC_ReleaseSourceHandle(args.Int(1));
}

static intptr_t CL_UiPcReadToken(const syscall_args_t &args)
{
    return CL_LocalServerBotLib()->PC_TokenFromHandle(args.Int(1), args.Record<pc_handle_token_t>(2));
}

static intptr_t CL_UiPcSourceFileAndLine(const syscall_args_t &args)
{
    return CL_LocalServerBotLib()->PC_PositionOfHandle(args.Int(1), args.Buffer(2), args.Record<int>(3));
}

static intptr_t CL_UiRealTime(const syscall_args_t &args)
{
    return (intptr_t)Com_WallClock(args.Record<wall_clock_t>(1));
}

static intptr_t CL_UiCinPlaycinematic(const syscall_args_t &args)
{
    Com_PrintDeveloperMessage("UI_CIN_PlayCinematic\n");
    return SCR_PlayCinematic(args.Text(1), args.Int(2), args.Int(3), args.Int(4), args.Int(5), args.Int(6));
}

static intptr_t CL_UiCinStopcinematic(const syscall_args_t &args)
{
    return CIN_StopHandle(args.Int(1));
}

static intptr_t CL_UiCinRuncinematic(const syscall_args_t &args)
{
    return CIN_AdvanceCinematic(args.Int(1));
}

static intptr_t CL_UiCinDrawcinematic(const syscall_args_t &args)
{
    CIN_DrawHandle(args.Int(1));
    return 0;
}

static intptr_t CL_UiCinSetextents(const syscall_args_t &args)
{
    CIN_SetHandleExtents(args.Int(1), args.Int(2), args.Int(3), args.Int(4), args.Int(5));
    return 0;
}

static intptr_t CL_UiIgnored(const syscall_args_t &)
{
    return 0;
}

// A ui call: its number, its handler with the column of its arguments, and whether it is one
// of the script calls the bot library parses.
struct cl_ui_syscall_t
{
    int number;
    syscall_call_t call;
    bool script = false;
};

constexpr syscall_arg_t ARG_CVAR = ARG_Record(sizeof(module_cvar_t));

// The columns that several calls share: a number and a text buffer with its size, and a
// server of a source with a text buffer and its size.
constexpr syscall_column_t UI_NUMBER_TEXT_ARGS = {ARG_INT, ARG_Buffer(3), ARG_INT};
constexpr syscall_column_t UI_SERVER_TEXT_ARGS = {ARG_INT, ARG_INT, ARG_Buffer(4), ARG_INT};

static constexpr cl_ui_syscall_t cl_uiSyscalls[] = {
    {UI_ERROR, {CL_UiError, {ARG_STRING}}},
    {UI_PRINT, {CL_UiPrint, {ARG_STRING}}},
    {UI_MILLISECONDS, {CL_UiMilliseconds, {}}},
    {UI_CVAR_SET, {CL_UiCvarSet, {ARG_STRING, ARG_STRING}}},
    {UI_CVAR_VARIABLEVALUE, {CL_UiCvarVariablevalue, {ARG_STRING}}},
    {UI_CVAR_VARIABLESTRINGBUFFER, {CL_UiCvarVariablestringbuffer, {ARG_STRING, ARG_Buffer(3), ARG_INT}}},
    {UI_CVAR_SETVALUE, {CL_UiCvarSetvalue, {ARG_STRING, ARG_FLOAT}}},
    {UI_CVAR_RESET, {CL_UiCvarReset, {ARG_STRING}}},
    {UI_CVAR_CREATE, {CL_UiCvarCreate, {ARG_STRING, ARG_STRING, ARG_INT}}},
    {UI_CVAR_INFOSTRINGBUFFER, {CL_UiCvarInfostringbuffer, UI_NUMBER_TEXT_ARGS}},
    {UI_ARGC, {CL_UiArgc, {}}},
    {UI_ARGV, {CL_UiArgv, UI_NUMBER_TEXT_ARGS}},
    {UI_CMD_EXECUTETEXT, {CL_UiCmdExecutetext, {ARG_INT, ARG_STRING}}},
    {UI_FS_FOPENFILE, {CL_UiFsFopenfile, {ARG_STRING, ARG_First(ARG_OptRecord(sizeof(int))), ARG_INT}}},
    {UI_FS_READ, {CL_UiFsRead, {ARG_Buffer(2), ARG_INT, ARG_INT}}},
    {UI_FS_WRITE, {CL_UiFsWrite, {ARG_Buffer(2), ARG_INT, ARG_INT}}},
    {UI_FS_FCLOSEFILE, {CL_UiFsFclosefile, {ARG_INT}}},
    {UI_FS_GETFILELIST, {CL_UiFsGetfilelist, {ARG_STRING, ARG_STRING, ARG_Buffer(4), ARG_INT}}},
    {UI_R_REGISTERMODEL, {CL_UiRenderRegistermodel, {ARG_STRING}}},
    {UI_R_REGISTERSKIN, {CL_UiRenderRegisterskin, {ARG_STRING}}},
    {UI_R_REGISTERSHADERNOMIP, {CL_UiRenderRegistershadernomip, {ARG_STRING}}},
    {UI_R_CLEARSCENE, {CL_UiRenderClearscene, {}}},
    {UI_R_ADDREFENTITYTOSCENE, {CL_UiRenderAddrefentitytoscene, {ARG_Record(sizeof(render_entity_t))}}},
    {UI_R_ADDPOLYTOSCENE, {CL_UiRenderAddpolytoscene, {ARG_INT, ARG_INT, ARG_INT}}}, // vertices: the handler
    {UI_R_ADDLIGHTTOSCENE,
     {CL_UiRenderAddlighttoscene, {ARG_VECTOR, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT}}},
    {UI_R_RENDERSCENE, {CL_UiRenderRenderscene, {ARG_Record(sizeof(scene_view_t))}}},
    {UI_R_SETCOLOR, {CL_UiRenderSetcolor, {ARG_OptRecord(4 * sizeof(float))}}},
    {UI_R_DRAWSTRETCHPIC,
     {CL_UiRenderDrawstretchpic,
      {ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_INT}}},
    {UI_UPDATESCREEN, {CL_UiUpdatescreen, {}}},
    {UI_CM_LERPTAG,
     {CL_UiCmLerptag, {ARG_Record(CG_ORIENTATION_BYTES), ARG_INT, ARG_INT, ARG_INT, ARG_FLOAT, ARG_STRING}}},
    {UI_S_REGISTERSOUND, {CL_UiSoundRegistersound, {ARG_STRING, ARG_INT}}},
    {UI_S_STARTLOCALSOUND, {CL_UiSoundStartlocalsound, {ARG_INT, ARG_INT}}},
    {UI_KEY_KEYNUMTOSTRINGBUF, {CL_UiKeyKeynumtostringbuf, UI_NUMBER_TEXT_ARGS}},
    {UI_KEY_GETBINDINGBUF, {CL_UiKeyGetbindingbuf, UI_NUMBER_TEXT_ARGS}},
    {UI_KEY_SETBINDING, {CL_UiKeySetbinding, {ARG_INT, ARG_STRING}}},
    {UI_KEY_ISDOWN, {CL_UiKeyIsdown, {ARG_INT}}},
    {UI_KEY_GETOVERSTRIKEMODE, {CL_UiKeyGetoverstrikemode, {}}},
    {UI_KEY_SETOVERSTRIKEMODE, {CL_UiKeySetoverstrikemode, {ARG_INT}}},
    {UI_KEY_CLEARSTATES, {CL_UiKeyClearstates, {}}},
    {UI_KEY_GETCATCHER, {CL_UiKeyGetcatcher, {}}},
    {UI_KEY_SETCATCHER, {CL_UiKeySetcatcher, {ARG_INT}}},
    {UI_GETCLIPBOARDDATA, {CL_UiGetclipboarddata, {ARG_Buffer(2), ARG_INT}}},
    {UI_GETGLCONFIG, {CL_UiGetglconfig, {ARG_Range(sizeof(gl_context_info_t))}}},
    {UI_GETCLIENTSTATE, {CL_UiGetclientstate, {ARG_Record(sizeof(ui_client_state_t))}}},
    {UI_GETCONFIGSTRING, {CL_UiGetconfigstring, {ARG_INT, ARG_INT, ARG_INT}}}, // the buffer: the handler
    {UI_LAN_GETPINGQUEUECOUNT, {CL_UiLanGetpingqueuecount, {}}},
    {UI_LAN_CLEARPING, {CL_UiLanClearping, {ARG_INT}}},
    {UI_LAN_GETPING, {CL_UiLanGetping, {ARG_INT, ARG_Buffer(3), ARG_INT, ARG_Record(sizeof(int))}}},
    {UI_LAN_GETPINGINFO, {CL_UiLanGetpinginfo, UI_NUMBER_TEXT_ARGS}},
    {UI_CVAR_REGISTER,
     {CL_UiCvarRegister, {ARG_OptRecord(sizeof(module_cvar_t)), ARG_STRING, ARG_STRING, ARG_INT}}},
    {UI_CVAR_UPDATE, {CL_UiCvarUpdate, {ARG_CVAR}}},
    {UI_MEMORY_REMAINING, {CL_UiMemoryRemaining, {}}},
    {UI_R_REGISTERFONT, {CL_UiRenderRegisterfont, {ARG_STRING, ARG_INT, ARG_Record(CG_FONT_INFO_BYTES)}}},
    {UI_R_MODELBOUNDS, {CL_UiRenderModelbounds, {ARG_INT, ARG_VECTOR, ARG_VECTOR}}},
    {UI_PC_ADD_GLOBAL_DEFINE, {CL_UiPcAddGlobalDefine, {ARG_STRING}}, true},
    {UI_PC_LOAD_SOURCE, {CL_UiPcLoadSource, {ARG_STRING}}, true},
    {UI_PC_FREE_SOURCE, {CL_UiPcFreeSource, {ARG_INT}}, true},
    {UI_PC_READ_TOKEN, {CL_UiPcReadToken, {ARG_INT, ARG_Record(sizeof(pc_handle_token_t))}}, true},
    {UI_PC_SOURCE_FILE_AND_LINE,
     {CL_UiPcSourceFileAndLine, {ARG_INT, ARG_Range(UI_SCRIPT_FILE_NAME), ARG_Record(sizeof(int))}},
     true},
    {UI_S_STOPBACKGROUNDTRACK, {CL_UiSoundStopbackgroundtrack, {}}},
    {UI_S_STARTBACKGROUNDTRACK, {CL_UiSoundStartbackgroundtrack, {ARG_STRING, ARG_STRING}}},
    {UI_REAL_TIME, {CL_UiRealTime, {ARG_Record(sizeof(wall_clock_t))}}},
    {UI_LAN_GETSERVERCOUNT, {CL_UiLanGetservercount, {ARG_INT}}},
    {UI_LAN_GETSERVERADDRESSSTRING, {CL_UiLanGetserveraddressstring, UI_SERVER_TEXT_ARGS}},
    {UI_LAN_GETSERVERINFO, {CL_UiLanGetserverinfo, UI_SERVER_TEXT_ARGS}},
    {UI_LAN_MARKSERVERVISIBLE, {CL_UiLanMarkservervisible, {ARG_INT, ARG_INT, ARG_INT}}},
    {UI_LAN_UPDATEVISIBLEPINGS, {CL_UiLanUpdatevisiblepings, {ARG_INT}}},
    {UI_LAN_RESETPINGS, {CL_UiLanResetpings, {ARG_INT}}},
    {UI_LAN_LOADCACHEDSERVERS, {CL_UiLanLoadcachedservers, {}}},
    {UI_LAN_SAVECACHEDSERVERS, {CL_UiLanSavecachedservers, {}}},
    {UI_LAN_ADDSERVER, {CL_UiLanAddserver, {ARG_INT, ARG_STRING, ARG_STRING}}},
    {UI_LAN_REMOVESERVER, {CL_UiLanRemoveserver, {ARG_INT, ARG_STRING}}},
    {UI_CIN_PLAYCINEMATIC,
     {CL_UiCinPlaycinematic, {ARG_STRING, ARG_INT, ARG_INT, ARG_INT, ARG_INT, ARG_INT}}},
    {UI_CIN_STOPCINEMATIC, {CL_UiCinStopcinematic, {ARG_INT}}},
    {UI_CIN_RUNCINEMATIC, {CL_UiCinRuncinematic, {ARG_INT}}},
    {UI_CIN_DRAWCINEMATIC, {CL_UiCinDrawcinematic, {ARG_INT}}},
    {UI_CIN_SETEXTENTS, {CL_UiCinSetextents, {ARG_INT, ARG_INT, ARG_INT, ARG_INT, ARG_INT}}},
    {UI_R_REMAP_SHADER, {CL_UiRenderRemapShader, {ARG_STRING, ARG_STRING, ARG_STRING}}},
    {UI_LAN_SERVERSTATUS, {CL_UiLanServerstatus, {ARG_OPT_STRING, ARG_Buffer(3), ARG_INT}}},
    {UI_LAN_GETSERVERPING, {CL_UiLanGetserverping, {ARG_INT, ARG_INT}}},
    {UI_LAN_SERVERISVISIBLE, {CL_UiLanServerisvisible, {ARG_INT, ARG_INT}}},
    {UI_LAN_COMPARESERVERS, {CL_UiLanCompareservers, {ARG_INT, ARG_INT, ARG_INT, ARG_INT, ARG_INT}}},
    {UI_FS_SEEK, {CL_UiFsSeek, {ARG_INT, ARG_INT, ARG_INT}}},
    {UI_IGNORED, {CL_UiIgnored, {}}},
    {UI_MEMSET, VM_LIB_MEMSET},
    {UI_MEMCPY, VM_LIB_MEMCPY},
    {UI_STRNCPY, VM_LIB_STRNCPY},
    {UI_SIN, VM_LIB_SIN},
    {UI_COS, VM_LIB_COS},
    {UI_ATAN2, VM_LIB_ATAN2},
    {UI_SQRT, VM_LIB_SQRT},
    {UI_FLOOR, VM_LIB_FLOOR},
    {UI_CEIL, VM_LIB_CEIL},
};

static_assert(K_SyscallsInOrder(cl_uiSyscalls), "each ui call number once, in order");
static_assert(K_SyscallColumnsWellFormed(cl_uiSyscalls), "every column reads as its call's arguments");

intptr_t CL_UiTrapDispatch(intptr_t *args)
{
    const cl_ui_syscall_t *row = K_FindSyscall(cl_uiSyscalls, args[0]);
    if (!row)
        Com_RaiseError(ERR_DROP, "Bad UI system trap: %ld", (long)args[0]);
    if (row->script && !CL_LocalServerBotLib())
        return 0; // the script calls need the bot library
    return row->call.handler(VM_ResolveSyscallArgs(row->call.args, args, nullptr));
}
