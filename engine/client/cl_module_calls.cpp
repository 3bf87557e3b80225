// The system calls the cgame and ui modules share (the columns beside the declarations).
#include "engine/client/cl_module_calls.h"

#include <cstring>

#include "engine/client/cinematic.h"
#include "engine/client/client_local.h"
#include "engine/client/keys.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cmd.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"

// Passes cgame and UI system calls on to the engine. Each handler unpacks its arguments from slot
// 1 upward through the typed readers of syscall_args_t, makes one engine call and returns its
// result, or 0 when there is nothing to report. Render calls go through the cls.re table and
// script parsing goes through the bot library. The handlers keep no state of their own.
intptr_t CL_ModulePrint(const syscall_args_t &args)
{
    Com_PrintMessage("%s", args.Text(1));
    return 0;
}

intptr_t CL_ModuleError(const syscall_args_t &args)
{
    // No return follows, so this relies on Com_RaiseError never coming back.
    Com_RaiseError(ERR_DROP, "%s", args.Text(1));
}

intptr_t CL_ModuleMilliseconds(const syscall_args_t &)
{
    return Sys_MsecClock();
}

intptr_t CL_ModuleRealTime(const syscall_args_t &args)
{
    // The module gets the time twice: as fields in its record and as the returned value.
    return (intptr_t)Com_WallClock(args.Record<wall_clock_t>(1));
}

intptr_t CL_ModuleCvarRegister(const syscall_args_t &args)
{
    Cvar_RegisterForModule(args.Record<module_cvar_t>(1), args.Text(2), args.Text(3), (unsigned)args.word[4]);
    return 0;
}

intptr_t CL_ModuleCvarUpdate(const syscall_args_t &args)
{
    Cvar_Update(args.Record<module_cvar_t>(1));
    return 0;
}

intptr_t CL_ModuleCvarSet(const syscall_args_t &args)
{
    Cvar_ForceSet(args.Text(1), args.Text(2));
    return 0;
}

intptr_t CL_ModuleArgc(const syscall_args_t &)
{
    return Cmd_ArgCount();
}

intptr_t CL_ModuleFsOpen(const syscall_args_t &args)
{
    // The handle goes into the module's int in slot 2, while the return value is the opener's own
    // result.
    return FSH_FOpenFile(args.Text(1), args.Record<int>(2), args.Int(3));
}

intptr_t CL_ModuleFsRead(const syscall_args_t &args)
{
    // Gives back 0 whatever was read, so the module does not learn the byte count from this call.
    FS_ReadStreamAware(args.Buffer(1), args.Int(2), args.Int(3));
    return 0;
}

intptr_t CL_ModuleFsWrite(const syscall_args_t &args)
{
    FS_Write(args.Buffer(1), args.Int(2), args.Int(3));
    return 0;
}

intptr_t CL_ModuleFsClose(const syscall_args_t &args)
{
    FS_CloseHandle(args.Int(1));
    return 0;
}

intptr_t CL_ModuleFsSeek(const syscall_args_t &args)
{
    // The offset is taken from the raw word as a long, while the handle and origin are read as
    // ints.
    return FS_Seek(args.Int(1), (long)args.word[2], args.Int(3));
}

intptr_t CL_ModuleMemoryRemaining(const syscall_args_t &)
{
    return Hunk_FreeBytes();
}

intptr_t CL_ModuleUpdateScreen(const syscall_args_t &)
{
    // Runs the same screen update as CL_RunFrame, but in the middle of the module's own call.
    SCR_UpdateScreen();
    return 0;
}

intptr_t CL_ModuleGetGlConfig(const syscall_args_t &args)
{
    // Copies the engine's whole struct, so the module's record must have the same size and layout.
    memcpy(args.Record<void>(1), &cls.glconfig, sizeof(cls.glconfig));
    return 0;
}

intptr_t CL_ModuleRenderRegisterModel(const syscall_args_t &args)
{
    // Like the other render handlers, this needs a bound renderer: a video restart empties cls.re
    // until CL_BindRenderer fills it again.
    return cls.re.RegisterModel(args.Text(1));
}

intptr_t CL_ModuleRenderRegisterSkin(const syscall_args_t &args)
{
    return cls.re.RegisterSkin(args.Text(1));
}

intptr_t CL_ModuleRenderRegisterShaderNomip(const syscall_args_t &args)
{
    return cls.re.RegisterShaderNoMip(args.Text(1));
}

intptr_t CL_ModuleRenderRegisterFont(const syscall_args_t &args)
{
    cls.re.RegisterFont(args.Text(1), args.Int(2), args.Record<font_info_t>(3));
    return 0;
}

intptr_t CL_ModuleRenderClearScene(const syscall_args_t &)
{
    cls.re.ClearScene();
    return 0;
}

intptr_t CL_ModuleRenderAddEntity(const syscall_args_t &args)
{
    cls.re.AddRefEntityToScene(args.Record<const render_entity_t>(1));
    return 0;
}

intptr_t CL_ModuleRenderRenderScene(const syscall_args_t &args)
{
    cls.re.RenderScene(args.Record<const scene_view_t>(1));
    return 0;
}

intptr_t CL_ModuleRenderSetColor(const syscall_args_t &args)
{
    cls.re.SetColor(args.Record<const float>(1));
    return 0;
}

intptr_t CL_ModuleRenderStretchPic(const syscall_args_t &args)
{
    // The first eight arguments are floats and the ninth is an integer, so each slot must be read
    // with the matching reader.
    cls.re.DrawStretchPic(args.Float(1), args.Float(2), args.Float(3), args.Float(4), args.Float(5),
                          args.Float(6), args.Float(7), args.Float(8), args.Int(9));
    return 0;
}

intptr_t CL_ModuleRenderModelBounds(const syscall_args_t &args)
{
    // Both vectors belong to the module and receive the results; nothing is returned.
    cls.re.ModelBounds(args.Int(1), args.Vector(2), args.Vector(3));
    return 0;
}

intptr_t CL_ModuleRenderLerpTag(const syscall_args_t &args)
{
    // The orientation is written to slot 1, and the renderer's result is passed back as well.
    return cls.re.LerpTag(args.Record<orientation_t>(1), args.Int(2), args.Int(3), args.Int(4), args.Float(5),
                          args.Text(6));
}

intptr_t CL_ModuleRenderRemapShader(const syscall_args_t &args)
{
    cls.re.RemapShader(args.Text(1), args.Text(2), args.Text(3));
    return 0;
}

intptr_t CL_ModuleSoundRegisterSound(const syscall_args_t &args)
{
    return S_RegisterSound(args.Text(1), args.Int(2));
}

intptr_t CL_ModuleSoundStartLocalSound(const syscall_args_t &args)
{
    S_StartLocalSoundEntry(args.Int(1), args.Int(2));
    return 0;
}

intptr_t CL_ModuleSoundBackgroundTrack(const syscall_args_t &args)
{
    S_StartBackgroundTrackEntry(args.Text(1), args.Text(2));
    return 0;
}

intptr_t CL_ModuleSoundStopMusic(const syscall_args_t &)
{
    S_StopBackgroundTrack();
    return 0;
}

intptr_t CL_ModuleKeyGetCatcher(const syscall_args_t &)
{
    return Key_GetCatcher();
}

intptr_t CL_ModuleKeySetCatcher(const syscall_args_t &args)
{
    // The catcher is a set of bits that CL_MouseMoveEvent and CL_SetButtonBits test, so a change
    // here redirects mouse movement at once. A module that wants to change one bit should start
    // from the value CL_ModuleKeyGetCatcher returns.
    Key_SetCatcher(args.Int(1));
    return 0;
}

intptr_t CL_ModulePcAddGlobalDefine(const syscall_args_t &args)
{
    // The library is fetched anew for each call, here and in the other Pc handlers, so no pointer
    // to it is kept between calls.
    return CL_LocalServerBotLib()->PC_RegisterGlobalDefine(args.Text(1));
}

intptr_t CL_ModulePcLoadSource(const syscall_args_t &args)
{
    return CL_LocalServerBotLib()->PC_AcquireSourceHandle(args.Text(1));
}

intptr_t CL_ModulePcFreeSource(const syscall_args_t &args)
{
    return CL_LocalServerBotLib()->PC_ReleaseSourceHandle(args.Int(1));
}

intptr_t CL_ModulePcReadToken(const syscall_args_t &args)
{
    return CL_LocalServerBotLib()->PC_TokenFromHandle(args.Int(1), args.Record<pc_handle_token_t>(2));
}

intptr_t CL_ModulePcSourceFileAndLine(const syscall_args_t &args)
{
    // Slot 2 receives the file name and slot 3 the line number, for the source handle in slot 1.
    return CL_LocalServerBotLib()->PC_PositionOfHandle(args.Int(1), args.Buffer(2), args.Record<int>(3));
}

intptr_t CL_ModuleCinStop(const syscall_args_t &args)
{
    return CIN_StopHandle(args.Int(1));
}

intptr_t CL_ModuleCinRun(const syscall_args_t &args)
{
    // The returned status lets the module see how the cinematic is getting on; drawing is a
    // separate call.
    return CIN_AdvanceCinematic(args.Int(1));
}

intptr_t CL_ModuleCinDraw(const syscall_args_t &args)
{
    CIN_DrawHandle(args.Int(1));
    return 0;
}

intptr_t CL_ModuleCinSetExtents(const syscall_args_t &args)
{
    // Slot 1 is the handle, and the four extents follow it in the order the cinematic code takes
    // them.
    CIN_SetHandleExtents(args.Int(1), args.Int(2), args.Int(3), args.Int(4), args.Int(5));
    return 0;
}
