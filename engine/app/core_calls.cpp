// The program's answers to the tables of calls up: the core's (each event to the client or
// the server, the command lines the modules and the server take, the shutdowns of the error
// recovery, the client's keys, console and sound its services reach), the platform's (keys,
// the sound system), the mixer's (video capture), and those of the server and the client in
// one process (the local map load and shutdown, the local server's frame and bot library).
#include "engine/app/app.h"
#include "engine/client/avi_capture.h"
#include "engine/client/cinematic.h"
#include "engine/client/client.h"
#include "engine/client/console.h"
#include "engine/client/keys.h"
#include "engine/client/sound/sound.h"
#include "engine/core/app_calls.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/print.h"
#include "engine/platform/sys_public.h"
#include "engine/server/server.h"

// Hands a packet to the server, timing it when com_speeds is set.
static void App_TimedServerPacket(net_address_t from, msg_t *message)
{
    if (!com_speeds || !com_speeds->integer)
    {
        SV_PacketEvent(from, message);
        return;
    }
    int before = Sys_MsecClock();
    SV_PacketEvent(from, message);
    int after = Sys_MsecClock();
    if (com_speeds->integer == 3)
        Com_PrintMessage("SV_PacketEvent time: %i\n", after - before);
}

// A line no command or cvar took: the cgame's, the game's or the ui's command, else the server's.
static void App_ForwardCommandLine(const char *text)
{
    if (Cvar_IntValue("cl_running") && CL_CGameConsoleCommand())
        return;
    if (Cvar_IntValue("sv_running") && SV_GameConsoleCommand())
        return;
    if (Cvar_IntValue("cl_running") && CL_UIConsoleCommand())
        return;
    CL_PassCommandToServer(text);
}

static void App_RecoverFromError(const char *serverMessage)
{
    if (serverMessage[0])
        SV_ShutdownWithMessage(serverMessage);
    CL_DropConnection(1);
    CL_ClearHunkAndRestart();
}

static void App_ShutdownForFatalError(const char *serverMessage)
{
    CL_Shutdown();
    SV_ShutdownWithMessage(serverMessage);
}

static void App_StopHunkUsers()
{
    CL_StopCGame();
    CL_StopUI();
    SV_StopGameProgram();
    CIN_StopAll();
}

void App_BindCore()
{
    com_app = {
        .KeyEvent = Key_HandleEvent,
        .CharEvent = CL_TypedCharEvent,
        .MouseMoveEvent = CL_MouseMoveEvent,
        .JoystickEvent = CL_JoystickEvent,
        .ClientPacket = CL_HandlePacket,
        .ServerPacket = App_TimedServerPacket,
        .ForwardCommandLine = App_ForwardCommandLine,
        .RecoverFromError = App_RecoverFromError,
        .ShutdownForFatalError = App_ShutdownForFatalError,
        .StopHunkUsers = App_StopHunkUsers,
        .ConsoleText = Con_AppendText,
        .ForEachKeyName = Key_ForEachKeyName,
        .WriteKeyBindings = Key_SaveBindings,
        .SilenceSound = S_ClearSoundOutput,
        .DrawBotDebugPolygons = SV_Bot_DrawDebugPolygons,
    };
    sys_client = {
        .KeyCatcher = Key_GetCatcher,
        .ReleaseAllKeys = Key_ReleaseAll,
        .StopSoundSystem = S_StopSoundSystem,
    };
    sv_localClient = {
        .DropConnection = CL_DropConnection,
        .PrepareLocalMapLoad = CL_PrepareLocalMapLoad,
        .ShutdownSubsystems = CL_ShutdownSubsystems,
    };
    cl_localServer = {
        .RunFrame = SV_RunFrame,
        .ShutdownWithMessage = SV_ShutdownWithMessage,
        .BotLibInterface = SV_BotLibInterface,
    };
    s_client = {
        .FrameCount = CL_FrameCount,
        .VideoCaptureRunning = CL_VideoCaptureRunning,
        .VideoCaptureFrameRate = CL_VideoCaptureFrameRate,
        .CaptureAudio = CL_CaptureAudio,
    };
}

const sys_program_t *App_Program()
{
    static const sys_program_t program = {Com_Startup, Com_RunFrame, Com_ShutdownAndQuit};
    return &program;
}
