// The ui module's system calls 0-108: module pointers are checked against the module's image
// with their lengths (records and every buffer) before use, as each call's column declares them.
// The calls the cgame makes the same way are cl_module_calls'.

#include "engine/client/cinematic.h"
#include "engine/client/cl_browser.h"
#include "engine/client/cl_module_calls.h"
#include "engine/client/cl_ui.h"
#include "engine/client/client_local.h"
#include "engine/client/keys.h"
#include "engine/client/screen.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm_library_calls.h"
#include "engine/core/vm/vm_syscall_column.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/ref_scene.h"
#include "engine/shared/k_string.h"
#include "engine/shared/syscall_table.h"

// Answers the system calls the ui module makes. CL_UiTrapDispatch takes the raw words, finds the
// row for word 0 in cl_uiSyscalls, has the words resolved by that row's column and runs its
// handler, whose result goes back to the module. The handlers are thin: they read their arguments
// by position from 1, pass them to the engine, and return 0 when there is nothing to report.
// Column and handler must therefore agree on each position and kind. The handlers for polygons and
// config strings check a pointer themselves.
static intptr_t CL_UiCvarVariablevalue(const syscall_args_t &args)
{
    // A handler returns an integer, so the float goes through VM_FloatResult; a plain conversion
    // would drop the fraction and turn 0.5 into 0.
    return VM_FloatResult(Cvar_FloatValue(args.Text(1)));
}

// Word 3 is the size of the buffer in word 2. The column ties the two together with ARG_Buffer(3),
// so the length that was checked is the length handed on.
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

// Only makes sure the cvar exists: the record Cvar_Get returns is an engine pointer and is not
// passed to the module, which gets 0.
static intptr_t CL_UiCvarCreate(const syscall_args_t &args)
{
    Cvar_Get(args.Text(1), args.Text(2), (unsigned)args.word[3]);
    return 0;
}

// Word 1 is taken raw and converted to unsigned, since it is a set of flag bits and not a signed
// number.
static intptr_t CL_UiCvarInfostringbuffer(const syscall_args_t &args)
{
    Cvar_CopyInfo((unsigned)args.word[1], args.Buffer(2), args.Int(3));
    return 0;
}

static intptr_t CL_UiArgv(const syscall_args_t &args)
{
    Cmd_CopyArg(args.Int(1), args.Buffer(2), args.Int(3));
    return 0;
}

// Word 1 tells the command buffer how to run the text and is passed on unchanged.
static intptr_t CL_UiCmdExecutetext(const syscall_args_t &args)
{
    Cbuf_ExecuteText(args.Int(1), args.Text(2));
    return 0;
}

// Takes two texts before the buffer, so the buffer is word 3 and its size word 4. The result of
// the listing is returned to the module.
static intptr_t CL_UiFsGetfilelist(const syscall_args_t &args)
{
    return FS_ListFilesToBuffer(args.Text(1), args.Text(2), args.Buffer(3), args.Int(4));
}

// The vertex count is refused with the ui's own text before the vertices are checked, so
// they are checked here, not by the column.
static intptr_t CL_UiRenderAddpolytoscene(const syscall_args_t &args)
{
    int count = args.Int(2);
    // The upper bound keeps count times the vertex size within 32 bits. With a 24-byte vertex, for
    // instance, 89478485 would be the largest count accepted. A negative count is refused here
    // too, before it can become a negative length.
    if (count < 0 || count > INT32_MAX / (int)sizeof(scene_poly_vert_t))
        Com_RaiseError(ERR_DROP, "ui system call: bad vertex count %d", count);
    // The multiplication is done in intptr_t, and word 3 is used raw because the column lists it
    // as a plain number. The pointer given to the renderer is the one this check returns, not the
    // module's own word.
    const void *vertices =
        VM_SyscallRecord(args.word[3], (intptr_t)count * (int)sizeof(scene_poly_vert_t), nullptr);
    cls.re.AddPolyToScene(args.Int(1), count, static_cast<const scene_poly_vert_t *>(vertices), 1);
    return 0;
}

// The vector is a pointer argument checked by the column; the four floats after it are read by
// value from words 2 to 5.
static intptr_t CL_UiRenderAddlighttoscene(const syscall_args_t &args)
{
    cls.re.AddLightToScene(args.Vector(1), args.Float(2), args.Float(3), args.Float(4), args.Float(5));
    return 0;
}

// Key numbers outside the key table are ignored by the key layer itself.
static intptr_t CL_UiKeyKeynumtostringbuf(const syscall_args_t &args)
{
    K_strncpyz(args.Buffer(2), Key_DescribeKey(args.Int(1)), args.Int(3));
    return 0;
}

// An unbound key has no text, so the null from Key_BindingText becomes an empty string and the
// module's buffer is still written.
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

// Returns the key layer's answer directly, unlike the setters around it, which report 0.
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

static intptr_t CL_UiGetclipboarddata(const syscall_args_t &args)
{
    // The text belongs to this function once returned, and it may be null when the clipboard has
    // none.
    char *text = Sys_ReadClipboardText();
    // A size of zero or less skips the copy, but the text is freed below either way. A null
    // clipboard still empties the module's buffer.
    if (args.word[2] > 0)
        K_strncpyz(args.Buffer(1), text ? text : "", args.Int(2));
    if (text)
        Z_Free(text);
    return 0;
}

static intptr_t CL_UiGetclientstate(const syscall_args_t &args)
{
    // The column sizes this record as a whole ui_client_state_t, so the fill can write its fields
    // without further checks. A change to the struct changes the checked size with it, but the
    // module must be built with the same layout.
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
    // Both words are taken raw for the buffer check, as the column declares them plain numbers.
    // The size is then passed again, so the copy is bounded by the same word that was checked.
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

// Has two outputs: text in the buffer of word 2, limited by word 3, and a number in the int that
// word 4 points to. Both are checked by the column before the handler runs.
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

// Words 1 and 2 select the source and the server in it, so the buffer is one place further along
// than in the calls with a single number. CL_UiLanGetserverinfo has the same layout and shares the
// column UI_SERVER_TEXT_ARGS.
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

// The result matters to the caller here, so it is returned and not replaced by 0 as in the reset
// call below.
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

// The two texts are words 2 and 3, after the source number. The list's own result goes back, so
// the module can tell what became of the request.
static intptr_t CL_UiLanAddserver(const syscall_args_t &args)
{
    return CL_AddServerToList(args.Int(1), args.Text(2), args.Text(3));
}

static intptr_t CL_UiLanRemoveserver(const syscall_args_t &args)
{
    CL_RemoveServerFromList(args.Int(1), args.Text(2));
    return 0;
}

// The first text is declared optional in the table, so the module may leave it out, and
// CL_QueryServerStatus has to cope with that. The buffer and its size are checked as usual.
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

// All five words are plain numbers handed on in their order; the result is the comparison itself,
// so 0 here is an answer and not a sign that nothing happened.
static intptr_t CL_UiLanCompareservers(const syscall_args_t &args)
{
    return CL_CompareServers(args.Int(1), args.Int(2), args.Int(3), args.Int(4), args.Int(5));
}

// Returns what SCR_PlayCinematic returns. The module needs that value to name the cinematic in its
// later calls, so it must not be replaced by 0.
static intptr_t CL_UiCinPlaycinematic(const syscall_args_t &args)
{
    Com_PrintDeveloperMessage("UI_CIN_PlayCinematic\n");
    return SCR_PlayCinematic(args.Text(1), args.Int(2), args.Int(3), args.Int(4), args.Int(5), args.Int(6));
}

// Accepts its call number and does nothing. Without the row that uses it, the same number would
// end in the bad trap error.
static intptr_t CL_UiIgnored(const syscall_args_t &)
{
    return 0;
}

// A ui call: its number, its handler with the column of its arguments, and whether it is one
// of the script calls the bot library parses.
struct cl_ui_syscall_t
{
    // Compared with word 0 of the call; the rows must be in rising order of this value.
    int number;
    // The handler together with its column, kept in one value so that a row can also take a
    // ready-made pair such as the CL_MODULE_ ones.
    syscall_call_t call;
    // Defaults to false, so only the UI_PC_ rows spell it out.
    bool script = false;
};

// The columns that several calls share: a number and a text buffer with its size, and a
// server of a source with a text buffer and its size.
constexpr syscall_column_t UI_NUMBER_TEXT_ARGS = {ARG_INT, ARG_Buffer(3), ARG_INT};
// The number given to ARG_Buffer is the position of the size word, not of the buffer: here the
// buffer is word 3 and its size word 4.
constexpr syscall_column_t UI_SERVER_TEXT_ARGS = {ARG_INT, ARG_INT, ARG_Buffer(4), ARG_INT};

// To add a call, place its row by number and write one column entry for each argument the handler
// reads, in order. A pointer listed as ARG_INT reaches the handler unchecked, which is meant only
// for the two rows marked with a note. Handlers that take no arguments have an empty column.
static constexpr cl_ui_syscall_t cl_uiSyscalls[] = {
    {UI_ERROR, CL_MODULE_ERROR},
    {UI_PRINT, CL_MODULE_PRINT},
    {UI_MILLISECONDS, CL_MODULE_MILLISECONDS},
    {UI_CVAR_SET, CL_MODULE_CVAR_SET},
    {UI_CVAR_VARIABLEVALUE, {CL_UiCvarVariablevalue, {ARG_STRING}}},
    {UI_CVAR_VARIABLESTRINGBUFFER, {CL_UiCvarVariablestringbuffer, {ARG_STRING, ARG_Buffer(3), ARG_INT}}},
    {UI_CVAR_SETVALUE, {CL_UiCvarSetvalue, {ARG_STRING, ARG_FLOAT}}},
    {UI_CVAR_RESET, {CL_UiCvarReset, {ARG_STRING}}},
    {UI_CVAR_CREATE, {CL_UiCvarCreate, {ARG_STRING, ARG_STRING, ARG_INT}}},
    {UI_CVAR_INFOSTRINGBUFFER, {CL_UiCvarInfostringbuffer, UI_NUMBER_TEXT_ARGS}},
    {UI_ARGC, CL_MODULE_ARGC},
    {UI_ARGV, {CL_UiArgv, UI_NUMBER_TEXT_ARGS}},
    {UI_CMD_EXECUTETEXT, {CL_UiCmdExecutetext, {ARG_INT, ARG_STRING}}},
    {UI_FS_FOPENFILE, CL_MODULE_FS_OPEN},
    {UI_FS_READ, CL_MODULE_FS_READ},
    {UI_FS_WRITE, CL_MODULE_FS_WRITE},
    {UI_FS_FCLOSEFILE, CL_MODULE_FS_CLOSE},
    {UI_FS_GETFILELIST, {CL_UiFsGetfilelist, {ARG_STRING, ARG_STRING, ARG_Buffer(4), ARG_INT}}},
    {UI_R_REGISTERMODEL, CL_MODULE_R_REGISTER_MODEL},
    {UI_R_REGISTERSKIN, CL_MODULE_R_REGISTER_SKIN},
    {UI_R_REGISTERSHADERNOMIP, CL_MODULE_R_REGISTER_SHADER_NOMIP},
    {UI_R_CLEARSCENE, CL_MODULE_R_CLEAR_SCENE},
    {UI_R_ADDREFENTITYTOSCENE, CL_MODULE_R_ADD_ENTITY},
    {UI_R_ADDPOLYTOSCENE, {CL_UiRenderAddpolytoscene, {ARG_INT, ARG_INT, ARG_INT}}}, // vertices: the handler
    {UI_R_ADDLIGHTTOSCENE,
     {CL_UiRenderAddlighttoscene, {ARG_VECTOR, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT, ARG_FLOAT}}},
    {UI_R_RENDERSCENE, CL_MODULE_R_RENDER_SCENE},
    {UI_R_SETCOLOR, CL_MODULE_R_SET_COLOR},
    {UI_R_DRAWSTRETCHPIC, CL_MODULE_R_STRETCH_PIC},
    {UI_UPDATESCREEN, CL_MODULE_UPDATE_SCREEN},
    {UI_CM_LERPTAG, CL_MODULE_R_LERP_TAG},
    {UI_S_REGISTERSOUND, CL_MODULE_S_REGISTER_SOUND},
    {UI_S_STARTLOCALSOUND, CL_MODULE_S_START_LOCAL_SOUND},
    {UI_KEY_KEYNUMTOSTRINGBUF, {CL_UiKeyKeynumtostringbuf, UI_NUMBER_TEXT_ARGS}},
    {UI_KEY_GETBINDINGBUF, {CL_UiKeyGetbindingbuf, UI_NUMBER_TEXT_ARGS}},
    {UI_KEY_SETBINDING, {CL_UiKeySetbinding, {ARG_INT, ARG_STRING}}},
    {UI_KEY_ISDOWN, {CL_UiKeyIsdown, {ARG_INT}}},
    {UI_KEY_GETOVERSTRIKEMODE, {CL_UiKeyGetoverstrikemode, {}}},
    {UI_KEY_SETOVERSTRIKEMODE, {CL_UiKeySetoverstrikemode, {ARG_INT}}},
    {UI_KEY_CLEARSTATES, {CL_UiKeyClearstates, {}}},
    {UI_KEY_GETCATCHER, CL_MODULE_KEY_GET_CATCHER},
    {UI_KEY_SETCATCHER, CL_MODULE_KEY_SET_CATCHER},
    {UI_GETCLIPBOARDDATA, {CL_UiGetclipboarddata, {ARG_Buffer(2), ARG_INT}}},
    {UI_GETGLCONFIG, CL_MODULE_GET_GL_CONFIG},
    {UI_GETCLIENTSTATE, {CL_UiGetclientstate, {ARG_Record(sizeof(ui_client_state_t))}}},
    {UI_GETCONFIGSTRING, {CL_UiGetconfigstring, {ARG_INT, ARG_INT, ARG_INT}}}, // the buffer: the handler
    {UI_LAN_GETPINGQUEUECOUNT, {CL_UiLanGetpingqueuecount, {}}},
    {UI_LAN_CLEARPING, {CL_UiLanClearping, {ARG_INT}}},
    {UI_LAN_GETPING, {CL_UiLanGetping, {ARG_INT, ARG_Buffer(3), ARG_INT, ARG_Record(sizeof(int))}}},
    {UI_LAN_GETPINGINFO, {CL_UiLanGetpinginfo, UI_NUMBER_TEXT_ARGS}},
    {UI_CVAR_REGISTER, CL_MODULE_CVAR_REGISTER},
    {UI_CVAR_UPDATE, CL_MODULE_CVAR_UPDATE},
    {UI_MEMORY_REMAINING, CL_MODULE_MEMORY_REMAINING},
    {UI_R_REGISTERFONT, CL_MODULE_R_REGISTER_FONT},
    {UI_R_MODELBOUNDS, CL_MODULE_R_MODEL_BOUNDS},
    {UI_PC_ADD_GLOBAL_DEFINE, CL_MODULE_PC_ADD_GLOBAL_DEFINE, true},
    {UI_PC_LOAD_SOURCE, CL_MODULE_PC_LOAD_SOURCE, true},
    {UI_PC_FREE_SOURCE, CL_MODULE_PC_FREE_SOURCE, true},
    {UI_PC_READ_TOKEN, CL_MODULE_PC_READ_TOKEN, true},
    {UI_PC_SOURCE_FILE_AND_LINE, CL_MODULE_PC_SOURCE_FILE_AND_LINE, true},
    {UI_S_STOPBACKGROUNDTRACK, CL_MODULE_S_STOP_MUSIC},
    {UI_S_STARTBACKGROUNDTRACK, CL_MODULE_S_BACKGROUND_TRACK},
    {UI_REAL_TIME, CL_MODULE_REAL_TIME},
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
    {UI_CIN_STOPCINEMATIC, CL_MODULE_CIN_STOP},
    {UI_CIN_RUNCINEMATIC, CL_MODULE_CIN_RUN},
    {UI_CIN_DRAWCINEMATIC, CL_MODULE_CIN_DRAW},
    {UI_CIN_SETEXTENTS, CL_MODULE_CIN_SET_EXTENTS},
    {UI_R_REMAP_SHADER, CL_MODULE_R_REMAP_SHADER},
    {UI_LAN_SERVERSTATUS, {CL_UiLanServerstatus, {ARG_OPT_STRING, ARG_Buffer(3), ARG_INT}}},
    {UI_LAN_GETSERVERPING, {CL_UiLanGetserverping, {ARG_INT, ARG_INT}}},
    {UI_LAN_SERVERISVISIBLE, {CL_UiLanServerisvisible, {ARG_INT, ARG_INT}}},
    {UI_LAN_COMPARESERVERS, {CL_UiLanCompareservers, {ARG_INT, ARG_INT, ARG_INT, ARG_INT, ARG_INT}}},
    {UI_FS_SEEK, CL_MODULE_FS_SEEK},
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

// Evaluated at compile time, so a duplicated or misplaced row stops the build and does not wait
// for the module to make that call.
static_assert(K_SyscallsInOrder(cl_uiSyscalls), "each ui call number once, in order");
// Looks at the columns alone and cannot tell whether a handler reads the positions its column
// declares; that agreement has to be kept by hand.
static_assert(K_SyscallColumnsWellFormed(cl_uiSyscalls), "every column reads as its call's arguments");

// The entry point given to VM_Create in CL_StartUiModule. Word 0 of args is the call number and
// the arguments follow it.
intptr_t CL_UiTrapDispatch(intptr_t *args)
{
    const cl_ui_syscall_t *row = K_FindSyscall(cl_uiSyscalls, args[0]);
    // An unknown number drops the connection with an error. The raise does not return, which the
    // use of row below depends on.
    if (!row)
        Com_RaiseError(ERR_DROP, "Bad UI system trap: %ld", (long)args[0]);
    // Tested before the arguments are resolved, so without the bot library a script call gives 0
    // even if its pointers are bad.
    if (row->script && !CL_LocalServerBotLib())
        return 0; // the script calls need the bot library
    // Resolving happens before the handler is entered, so a handler sees arguments already matched
    // to its column. Its result is returned unchanged.
    return row->call.handler(VM_ResolveSyscallArgs(row->call.args, args, nullptr));
}
