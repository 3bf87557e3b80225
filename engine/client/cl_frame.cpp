// Client start-up, the per-frame order of work, module restarts and shutdown.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/client/cinematic.h"
#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/client/console.h"
#include "engine/client/keys.h"
#include "engine/client/sound/sound.h"
#include "engine/core/cm/cm.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/net/net.h"
#include "engine/core/print.h"
#include "engine/core/sys_helpers.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Runs the client from start-up to shutdown. CL_Initialize registers the input commands, cvars and
// console commands, binds the renderer and then raises cl_running, which CL_RunFrame, CL_Shutdown
// and the public functions that start or stop modules test before doing anything. Each frame
// advances the client clock, sends commands to the server and sets the game time before it draws
// and updates sound. The started flags in cls record which modules are up: the stop and restart
// paths clear them, and CL_EnsureModulesStarted brings up whatever is marked as down.
client_level_t cl;
client_connection_t clc;
client_static_t cls;

// CL_RegisterClientCvars fills these, except cl_nodelta and cl_debugMove, which
// CL_RegisterInputCommands fills. They are null until then, so code that reads them has to run
// after CL_Initialize.
cvar_record_t *cl_timeout, *cl_maxpackets, *cl_packetdup, *cl_lanForcePackets, *cl_timeNudge, *cl_shownet,
    *cl_showSend, *cl_showTimeDelta, *cl_freezeDemo, *cl_autoDownload, *cl_guidServerUniq, *cl_autoRecordDemo,
    *cl_aviFrameRate, *cl_forceavidemo, *cl_yawspeed, *cl_pitchspeed, *cl_anglespeedkey, *cl_run,
    *cl_sensitivity, *cl_platformSensitivity, *cl_mouseAccel, *cl_freelook, *cl_showmouserate, *m_pitch,
    *m_yaw, *m_forward, *m_side, *m_filter, *cl_nodelta, *cl_debugMove, *cl_master, *cl_maxPing,
    *rconPassword, *rconAddress;

// Also false while com_clRunning is null, so it can be called before that cvar exists.
static bool CL_Running()
{
    return com_clRunning && com_clRunning->integer != 0;
}

// One row of cl_cvarDefs. The double pointer lets the registration loop fill the global that other
// code reads, so a new cvar with a global needs a row here and a declaration above.
struct client_cvar_def_t
{
    cvar_record_t **record; // null: registered only
    const char *name;
    const char *value;
    unsigned flags;
};

// Registered in this order at start-up.
static const client_cvar_def_t cl_cvarDefs[] = {
    // connection and network
    {&cl_timeout, "cl_timeout", "200", 0},
    {&cl_master, "cl_master", "", CVAR_ARCHIVE},
    {&cl_maxpackets, "cl_maxpackets", "30", CVAR_ARCHIVE},
    {&cl_packetdup, "cl_packetdup", "1", CVAR_ARCHIVE},
    {&cl_lanForcePackets, "cl_lanForcePackets", "1", CVAR_ARCHIVE},
    {&cl_maxPing, "cl_maxPing", "800", CVAR_ARCHIVE},
    {nullptr, "cl_serverStatusResendTime", "750", 0},
    {&cl_timeNudge, "cl_timeNudge", "0", CVAR_TEMP},
    {&cl_shownet, "cl_shownet", "0", CVAR_TEMP},
    {&cl_showSend, "cl_showSend", "0", CVAR_TEMP},
    {&cl_showTimeDelta, "cl_showTimeDelta", "0", CVAR_TEMP},
    {&cl_freezeDemo, "cl_freezeDemo", "0", CVAR_TEMP},
    // the remote-console password is a secret: never archived, never shown in lists
    {&rconPassword, "rconPassword", "", CVAR_TEMP | CVAR_SECRET},
    {&rconAddress, "rconAddress", "", 0},
    {nullptr, "activeAction", "", CVAR_TEMP},
    {nullptr, "cl_motd", "1", 0},
    {nullptr, "cl_motdString", "", CVAR_ROM},
    {&cl_autoDownload, "cl_autoDownload", "1", CVAR_ARCHIVE},
    {&cl_guidServerUniq, "cl_guidServerUniq", "1", CVAR_ARCHIVE},
    {nullptr, "cl_noprint", "0", 0},
    // demos and video
    {nullptr, "timedemo", "0", 0},
    {&cl_autoRecordDemo, "cl_autoRecordDemo", "0", CVAR_ARCHIVE},
    {&cl_aviFrameRate, "cl_aviFrameRate", "25", CVAR_ARCHIVE},
    {nullptr, "cl_aviMotionJpeg", "1", CVAR_ARCHIVE},
    {&cl_forceavidemo, "cl_forceavidemo", "0", 0},
    {nullptr, "r_inGameVideo", "1", CVAR_ARCHIVE},
    // input
    {&cl_yawspeed, "cl_yawspeed", "140", CVAR_ARCHIVE},
    {&cl_pitchspeed, "cl_pitchspeed", "140", CVAR_ARCHIVE},
    {&cl_anglespeedkey, "cl_anglespeedkey", "1.5", 0},
    {&cl_run, "cl_run", "1", CVAR_ARCHIVE},
    {&cl_sensitivity, "sensitivity", "5", CVAR_ARCHIVE},
    {&cl_platformSensitivity, "cl_platformSensitivity", "1.0", CVAR_ROM},
    {&cl_mouseAccel, "cl_mouseAccel", "0", CVAR_ARCHIVE},
    {&cl_freelook, "cl_freelook", "1", CVAR_ARCHIVE},
    {&cl_showmouserate, "cl_showmouserate", "0", 0},
    {&m_pitch, "m_pitch", "0.022", CVAR_ARCHIVE},
    {&m_yaw, "m_yaw", "0.022", CVAR_ARCHIVE},
    {&m_forward, "m_forward", "0.25", CVAR_ARCHIVE},
    {&m_side, "m_side", "0.25", CVAR_ARCHIVE},
    {&m_filter, "m_filter", "0", CVAR_ARCHIVE},
    {nullptr, "cl_altTab", "1", CVAR_ARCHIVE},
    {nullptr, "cl_conXOffset", "0", 0},
    // player userinfo and game settings
    {nullptr, "name", "UnnamedPlayer", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "rate", "3000", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "snaps", "20", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "model", "vorne", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "headmodel", "vorne", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "team_model", "halden", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "team_headmodel", "*halden", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "g_redTeam", "Kelvors", CVAR_SERVERINFO | CVAR_ARCHIVE},
    {nullptr, "g_blueTeam", "Ombrel", CVAR_SERVERINFO | CVAR_ARCHIVE},
    {nullptr, "color1", "4", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "color2", "5", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "handicap", "100", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "teamtask", "0", CVAR_USERINFO},
    {nullptr, "sex", "male", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "password", "", CVAR_USERINFO},
    {nullptr, "cg_predictItems", "1", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "cg_autoswitch", "1", CVAR_ARCHIVE},
    {nullptr, "cg_viewsize", "100", CVAR_ARCHIVE},
    // nextdemo exists from the start, so no server can create it and plant commands in it
    {nullptr, "nextdemo", "", 0},
};

static void CL_RegisterClientCvars()
{
    for (const client_cvar_def_t &def : cl_cvarDefs)
    {
        cvar_record_t *record = Cvar_Get(def.name, def.value, def.flags);
        if (def.record)
            *def.record = record;
    }
}

struct client_command_def_t
{
    const char *name;
    command_handler_t handler;
};

// Declared ahead because cl_commandDefs takes their addresses before their bodies appear.
static void CL_ConfigstringsCommand();
static void CL_ClientInfoCommand();
static void CL_SoundRestartCommand();
static void CL_VideoRestartCommand();

// Registered in this order; removed at shutdown except the four marked keep.
struct client_command_entry_t
{
    const char *name;
    command_handler_t handler;
    int keep; // survives CL_Shutdown's removal list
};

static const client_command_entry_t cl_commandDefs[] = {
    {"cmd", CL_SendToServerCommandEntry, 0},
    {"configstrings", CL_ConfigstringsCommand, 0},
    {"clientinfo", CL_ClientInfoCommand, 1},
    {"snd_restart", CL_SoundRestartCommand, 0},
    {"vid_restart", CL_VideoRestartCommand, 0},
    {"disconnect", CL_DisconnectCommand, 0},
    {"record", CL_RecordCommand, 0},
    {"demo", CL_DemoCommand, 0},
    {"cinematic", CL_CinematicCommand, 0},
    {"stoprecord", CL_StopRecordCommand, 0},
    {"connect", CL_ConnectCommand, 0},
    {"reconnect", CL_ReconnectCommand, 1},
    {"localservers", CL_LocalServersCommand, 0},
    {"globalservers", CL_GlobalServersCommand, 0},
    {"rcon", CL_RemoteConsoleCommand, 0},
    {"setenv", CL_SetEnvironmentCommand, 0},
    {"ping", CL_PingCommand, 0},
    {"serverstatus", CL_ServerStatusCommand, 0},
    {"showip", NET_PrintLocalAddresses, 0},
    {"fs_openedList", CL_OpenedPaksCommand, 1},
    {"fs_referencedList", CL_ReferencedPaksCommand, 1},
    {"model", CL_ModelCommand, 0},
    {"video", CL_VideoCommand, 0},
    {"stopvideo", CL_StopVideoCommand, 0},
};

static void CL_ConfigstringsCommand()
{
    if (cls.state != CLS_ACTIVE)
    {
        Com_PrintMessage("Not connected to a server.\n");
        return;
    }
    // Offset 0 marks an unset string and is skipped. Any other value is a position in the shared
    // stringData block: offset 40 prints the text that starts 40 bytes into it.
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (cl.gameState.stringOffsets[i])
            Com_PrintMessage("%4i: %s\n", i, cl.gameState.stringData + cl.gameState.stringOffsets[i]);
}

static void CL_ClientInfoCommand()
{
    Com_PrintMessage("--------- Client Information ---------\n");
    Com_PrintMessage("state: %i\n", cls.state);
    Com_PrintMessage("Server: %s\n", cls.servername);
    Com_PrintMessage("User info settings:\n");
    Info_PrintPairs(Cvar_BuildInfo(CVAR_USERINFO));
    Com_PrintMessage("--------------------------------------\n");
}

// When nonzero, CL_Initialize returns before registering anything or raising cl_running.
int cl_startDisabled;

void CL_Initialize()
{
    if (cl_startDisabled)
        return;
    Com_PrintMessage("----- Client Initialization -----\n");
    Con_Startup();
    memset(&cl, 0, sizeof(cl));
    // Set explicitly after the level state is zeroed, because CL_RunFrame opens the main menu on
    // this state.
    cls.state = CLS_DISCONNECTED;
    cls.realtime = 0;
    CL_RegisterInputCommands();
    CL_RegisterClientCvars();
    for (const client_command_entry_t &def : cl_commandDefs)
        Cmd_AddCommand(def.name, def.handler);
    CL_BindRenderer();
    SCR_Startup();
    // Runs the commands queued so far. It comes after registration, so they can use the client's
    // commands and cvars, and before cl_running is raised below.
    Cbuf_RunBuffer();
    Cvar_ForceSet("cl_running", "1");
    // The key file has to exist before CL_RefreshGuid runs, which sets an empty cl_guid when the
    // file does not have the expected size.
    CL_CreateKeyFile();
    // Registered with its flags before CL_RefreshGuid sets the value, so it is part of the
    // userinfo and read-only to the user.
    Cvar_Get("cl_guid", "", CVAR_USERINFO | CVAR_ROM);
    CL_RefreshGuid(nullptr, 0);
    Com_PrintMessage("----- Client Initialization Complete -----\n");
}

// Starts only what its flag says is down, so it can be called repeatedly. A restart clears the
// flags of what it stopped and then calls this.
void CL_EnsureModulesStarted()
{
    if (!CL_Running())
        return;
    if (!cls.rendererStarted)
    {
        // Each flag is raised before the start call it guards, so a nested call made during that
        // start does not begin it a second time.
        cls.rendererStarted = 1;
        CL_InitRendererAssets();
    }
    if (!cls.soundStarted)
    {
        cls.soundStarted = 1;
        S_Startup();
    }
    // Separate from soundStarted: stopping the modules clears this flag alone, so the sound system
    // stays up while its registration begins again.
    if (!cls.soundRegistered)
    {
        cls.soundRegistered = 1;
        S_BeginRegistration();
    }
    if (!cls.uiStarted)
    {
        cls.uiStarted = 1;
        CL_InitUI();
        // Cheat cvars are reset unless a demo is playing or the server allows cheats.
        if (!clc.demoplaying && !cl.serverCheats)
            Cvar_ResetCheatVars();
    }
}

// Stops the modules before the renderer, since both make calls through cls.re. The flags are
// cleared last, so the next CL_EnsureModulesStarted starts the renderer and UI again; soundStarted
// is left as it was.
static void CL_StopModulesAndRenderer()
{
    S_DisableSounds();
    CL_StopCGame();
    CL_StopUI();
    // This path passes 0 and keeps the function table in cls.re, so the renderer can be started
    // again without CL_BindRenderer. The callers that pass 1 clear the table afterwards.
    if (cls.re.Shutdown)
        cls.re.Shutdown(0);
    cls.rendererStarted = 0;
    cls.uiStarted = 0;
    cls.cgameStarted = 0;
    cls.soundRegistered = 0;
}

void CL_ShutdownSubsystems()
{
    if (!CL_Running())
        return;
    CL_StopModulesAndRenderer();
}

static void CL_ReleaseLevelMemory()
{
    // With a local server running and marks set, only memory allocated after the marks is given
    // back, so what lies below them stays for the server. Otherwise the whole hunk is cleared and
    // the collision map is discarded with it.
    if (Cvar_IntValue("sv_running") && Hunk_HasMarks())
        Hunk_RewindToMarks();
    else
    {
        Hunk_Clear();
        CM_DiscardMap();
    }
}

void CL_ClearHunkAndRestart()
{
    if (!CL_Running())
        return; // a client that never started holds nothing of the level
    // The modules have to be down before the hunk is released, or they would go on using memory
    // that was taken back; they are started again only once it is free.
    CL_StopModulesAndRenderer();
    CL_ReleaseLevelMemory();
    CL_EnsureModulesStarted();
}

// Unlike CL_ClearHunkAndRestart, this unloads the renderer completely and binds it anew, and it
// also restarts the file system if needed. If a level was loading or in play, the cgame is brought
// back as well.
static void CL_VideoRestartCommand()
{
    // Video and demo recordings are closed first, while the renderer and the connection state they
    // depend on are still in place.
    if (CL_AviIsRecording())
        CL_CloseAviFile();
    if (clc.demorecording)
        CL_StopRecordCommand();
    S_StopAllSoundsEntry();
    CL_StopUI();
    CL_StopCGame();
    if (cls.re.Shutdown)
        cls.re.Shutdown(1);
    // The old function pointers are no longer valid after a full shutdown. CL_BindRenderer fills
    // the table again below, and no render call may be made in between.
    memset(&cls.re, 0, sizeof(cls.re));
    cls.rendererBound = 0;
    CL_QueueReliableCommand("vdr");
    FS_UnmarkReferencedPaks(6);
    FS_RestartIfChanged(clc.checksumFeed);
    cls.rendererStarted = 0;
    cls.uiStarted = 0;
    cls.cgameStarted = 0;
    cls.soundRegistered = 0;
    Cvar_ForceSet("cl_paused", "0");
    CL_ReleaseLevelMemory();
    CL_BindRenderer();
    CL_EnsureModulesStarted();
    // CL_EnsureModulesStarted does not start the cgame, so it is done here for the states that
    // need one. The pure list is sent after that start, when the cgame's files have been opened.
    if (cls.state == CLS_LOADING || cls.state == CLS_PRIMED || cls.state == CLS_ACTIVE)
    {
        cls.cgameStarted = 1;
        CL_InitCGame();
        CL_SendPureList();
    }
}

static void CL_SoundRestartCommand()
{
    S_StopSoundSystem();
    S_Startup();
    // The video restart clears soundRegistered, so CL_EnsureModulesStarted begins sound
    // registration again on the new sound system.
    CL_VideoRestartCommand();
}

// Keeps only the characters a file name may safely carry.
static void CL_KeepNameCharacters(char *text)
{
    for (char *c = text; *c; c++)
    {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                  *c == '.' || *c == '_' || *c == '-';
        // Replaced rather than dropped, so the length stays the same: "my map!" becomes "my_map_".
        if (!ok)
            *c = '_';
    }
}

// Builds time-server-map. For 7 May 2031 at 09:05:03, server "host:27960" and map
// "maps/arena.bsp", the result is "20310507090503-host.27960-arena".
void CL_AutoRecordName(char *out, int size, const wall_clock_t *when, const char *server, const char *mapPath)
{
    char serverPart[256];
    K_strncpyz(serverPart, server, sizeof(serverPart));
    // Only the first colon becomes a dot; any later one is turned into an underscore by
    // CL_KeepNameCharacters.
    char *colon = strchr(serverPart, ':');
    if (colon)
        *colon = '.';
    const char *slash = strrchr(mapPath, '/');
    char mapPart[64];
    K_strncpyz(mapPart, slash ? slash + 1 : mapPath, sizeof(mapPart));
    // Cuts at the last dot, so "arena.v2.bsp" keeps "arena.v2".
    char *dot = strrchr(mapPart, '.');
    if (dot)
        *dot = 0;
    // The month counts from 0 and the year from 1900, hence the two additions. A name longer than
    // size is cut short but still terminated.
    snprintf(out, size, "%04d%02d%02d%02d%02d%02d-%s-%s", 1900 + when->yearsSince1900, when->month + 1,
             when->dayOfMonth, when->hours, when->minutes, when->seconds, serverPart, mapPart);
    CL_KeepNameCharacters(out);
}

// Records the level being played under a name made of the time, server and map; the name
// never passes through the command line, so nothing a server sends can run as a command.
static void CL_AutoRecord()
{
    // Runs every frame while the cvar is on, so a recording in progress has to return early. Once
    // the level is no longer active, whatever recording is running is stopped, including one
    // started by hand.
    if (cls.state == CLS_ACTIVE)
    {
        if (clc.demorecording || clc.demoplaying)
            return;
        wall_clock_t now;
        Com_WallClock(&now);
        char name[CL_MAX_DEMO_NAME];
        CL_AutoRecordName(name, sizeof(name), &now, cls.servername, cl.mapname);
        CL_RecordTo(name);
    }
    else if (clc.demorecording)
        CL_StopRecordCommand();
}

void CL_RunFrame(int msec)
{
    if (!CL_Running())
        return;
    // A running local server holds the menu back, because the client may be disconnected only
    // briefly while that server starts a level.
    if (cls.state == CLS_DISCONNECTED && !(Key_GetCatcher() & KEYCATCH_UI) && !Cvar_IntValue("sv_running"))
    {
        S_StopAllSoundsEntry();
        CL_UIMainMenu(1);
    }
    // Frames with no elapsed time are not captured. The integer test also keeps a rate of 0 out of
    // the division below.
    if (CL_AviIsRecording() && msec && cl_aviFrameRate->integer &&
        (cls.state == CLS_ACTIVE || cl_forceavidemo->integer))
    {
        CL_AviRequestFrame();
        // While capturing, game time advances by one video frame however long the real frame took.
        // At 25 frames per second and timescale 1 this is 40 ms; at 30 it is 33.3, rounded up to
        // 34.
        msec = (int)ceilf((1000.0f / cl_aviFrameRate->value) * com_timescale->value);
        if (msec < 1)
            msec = 1;
    }
    if (cl_autoRecordDemo->integer)
        CL_AutoRecord();
    // Uses the msec adjusted above, so the client clock follows the video rate during capture.
    cls.realtime += msec;
    cls.frametime = msec;
    if (Cvar_IntValue("timegraph"))
        SCR_AddGraphSample(msec * 0.25f, 0);
    CL_ResendUserinfo();
    CL_WatchServerSilence();
    CL_SendCommands();
    CL_CheckForResend();
    // Game time is set after the commands are sent and before drawing, so the screen shows the
    // time computed for this frame.
    CL_SetCGameTime();
    SCR_UpdateScreen();
    S_Update();
    SCR_AdvanceFullScreenCinematic();
    Con_SlideConsole();
    cls.framecount++;
}

int CL_FrameCount()
{
    return cls.framecount;
}

void CL_Shutdown()
{
    if (!CL_Running())
        return;
    Com_PrintMessage("----- CL_Shutdown -----\n");
    // An error raised during shutdown can lead back here. The second call only prints and returns,
    // and the flag is cleared by the final memset of cls.
    if (cls.inShutdown)
    {
        fputs("recursive shutdown\n", stdout);
        return;
    }
    cls.inShutdown = 1;
    CL_DropConnection(1);
    S_StopSoundSystem();
    if (cls.re.Shutdown)
        cls.re.Shutdown(1);
    memset(&cls.re, 0, sizeof(cls.re));
    CL_StopUI();
    // Walks the same table CL_Initialize registered from, so a new command is removed too unless
    // its row sets keep.
    for (const client_command_entry_t &def : cl_commandDefs)
        if (!def.keep)
            Cmd_UnregisterCommand(def.name);
    CL_RemoveInputCommands();
    // From here CL_Running is false, so later calls to the frame and module functions return at
    // once. This comes before cls is wiped.
    Cvar_ForceSet("cl_running", "0");
    memset(&cls, 0, sizeof(cls));
    Com_PrintMessage("-----------------------\n");
}
