// The game client's records (connection, per-level state, snapshots, input) and its internals.
#pragma once
#include <cstdint>

#include "engine/core/cvar.h"
#include "engine/core/net/netchan.h"
#include "engine/shared/game_state.h"
#include "engine/shared/game_states.h"
#include "engine/shared/message_ops.h"
#include "engine/shared/msg.h"
#include "engine/shared/net_address.h"
#include "engine/shared/ref_api.h"

// Connection states, in the order a connection passes through them.
enum
{
    CLS_UNINITIALIZED = 0, // client not started
    CLS_DISCONNECTED = 1,  // no server
    CLS_CONNECTING = 3,    // asking for a challenge
    CLS_CHALLENGING = 4,   // sending connect
    CLS_CONNECTED = 5,     // channel open, waiting for the gamestate
    CLS_LOADING = 6,       // loading the level
    CLS_PRIMED = 7,        // level loaded, waiting for the first snapshot
    CLS_ACTIVE = 8,        // playing
    CLS_CINEMATIC = 9,     // full-screen cinematic
};

constexpr int CL_MAX_RELIABLE_COMMANDS = 64; // both reliable rings
constexpr int CL_RELIABLE_MASK = CL_MAX_RELIABLE_COMMANDS - 1;
constexpr int CL_PACKET_BACKUP = 32; // snapshots and outgoing packets kept
constexpr int CL_PACKET_MASK = CL_PACKET_BACKUP - 1;
constexpr int CL_CMD_BACKUP = 64; // user commands kept
constexpr int CL_CMD_MASK = CL_CMD_BACKUP - 1;
constexpr int CL_MAX_PACKET_USERCMDS = 32; // user commands in one packet
constexpr int CL_MAX_PARSE_ENTITIES = 2048;
constexpr int CL_MAX_MAP_AREA_BYTES = 32;
constexpr int CL_MAX_SERVER_CVARS = 256; // cvars a server may create on this client
constexpr int CL_PROTOCOL_VERSION = 68;
constexpr int CL_MAX_DEMO_NAME = 64;
constexpr int CL_MISSING_PAKS_CHARS = 1024;

// One input button: the keys holding it and how long it was held.
struct input_button_t
{
    int32_t down[2];    // key numbers holding the button, 0 free (-1: typed at the console)
    uint32_t downtime;  // when it went down (ms)
    uint32_t msec;      // held time not yet sampled (ms)
    int32_t active;     // currently held
    int32_t wasPressed; // pressed since the last command
};

// One snapshot as parsed.
struct client_snap_t
{
    int32_t valid;
    int32_t snapFlags;
    int32_t serverTime;
    int32_t messageNum;
    int32_t deltaNum; // -1: full snapshot
    int32_t ping;
    uint8_t areamask[CL_MAX_MAP_AREA_BYTES];
    int32_t cmdNum; // the user command the server had last executed
    pl_state_t ps;
    int32_t numEntities;
    int32_t parseEntitiesNum; // first entity in the parse-entities ring
    int32_t serverCommandNum; // server commands up to this one were received with it
};

// One packet sent, for ping and delta bookkeeping.
struct outgoing_packet_t
{
    int32_t p_cmdNumber;
    int32_t p_serverTime;
    int32_t p_realtime;
};

// Per-level state: cleared at disconnect and at the start of every gamestate.
struct client_level_t
{
    int32_t timeoutcount;
    client_snap_t snap; // the current snapshot
    int32_t serverTime; // the server time the cgame sees (set by its time stepping)
    int32_t oldServerTime;
    int32_t oldFrameServerTime;
    int32_t serverTimeDelta;
    int32_t extrapolatedSnapshot;
    int32_t newSnapshots;
    game_state_t gameState;
    char mapname[64];               // the server info's "mapname"
    int32_t parseEntitiesNum;       // running index into parseEntities
    int32_t mouseDx[2], mouseDy[2]; // two alternating mouse frames
    int32_t mouseIndex;
    int32_t joystickAxis[6];
    float cgameSensitivity;
    int32_t cgameUserCmdValue; // weapon
    user_command_t cmds[CL_CMD_BACKUP];
    int32_t cmdNumber;
    int32_t frameMsec;    // milliseconds the command covers (200 at most)
    int32_t oldFrameTime; // common frame time of the previous command
    outgoing_packet_t outPackets[CL_PACKET_BACKUP];
    float viewangles[3];
    int32_t serverId;
    client_snap_t snapshots[CL_PACKET_BACKUP];
    ent_state_t entityBaselines[MAX_GENTITIES];
    ent_state_t parseEntities[CL_MAX_PARSE_ENTITIES];
    int32_t pureServer;      // the server is pure
    int32_t serverCheats;    // sv_cheats of the server
    int32_t serverCvarCount; // cvars the server created on this client
};

// The connection: cleared whenever it drops.
struct client_connection_t
{
    int32_t clientNum;
    int32_t lastPacketSentTime; // real time
    int32_t lastPacketTime;     // real time
    net_address_t serverAddress;
    int32_t connectTime;
    int32_t connectPacketCount;
    char serverMessage[MAX_STRING_CHARS]; // the last connectionless "print"
    int32_t challenge;
    int32_t checksumFeed;
    // Reliable commands to the server.
    int32_t reliableSequence;
    int32_t reliableAcknowledge; // the server's echo
    char reliableCommands[CL_MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int32_t serverMessageSequence;
    // Reliable commands from the server.
    int32_t serverCommandSequence;
    int32_t lastExecutedServerCommand;
    char serverCommands[CL_MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    // Downloads (never requested) and the missing-pak prompt.
    int32_t download;
    char downloadTempName[256];
    char downloadName[256];
    char missingPaks[CL_MISSING_PAKS_CHARS];
    int32_t downloadPromptWaiting;
    int32_t downloadAgreed;
    // Server info read from config string 0.
    int32_t serverAllowDownload;
    char serverDownloadUrl[256];
    // Demos.
    char demoName[CL_MAX_DEMO_NAME];
    int32_t spDemoRecording;
    int32_t demorecording;
    int32_t demoplaying;
    int32_t demowaiting; // recording waits for the first full snapshot
    int32_t firstDemoFrameSkipped;
    int32_t demofile; // file handle, 0 when none
    int32_t timeDemoFrames;
    int32_t timeDemoStart;
    int32_t timeDemoBaseTime;
    net_channel_t netchan;
};

// Static client state: lives until shutdown.
struct client_static_t
{
    int32_t state; // CLS_*
    int32_t cddialog;
    char servername[256];
    int32_t rendererStarted; // renderer assets registered
    int32_t soundStarted;
    int32_t soundRegistered;
    int32_t uiStarted;
    int32_t cgameStarted;
    int32_t framecount;
    int32_t frametime; // ms of the last frame
    int32_t realtime;  // ms, advanced by every client frame
    int32_t realFrametime;
    char updateInfoString[MAX_STRING_CHARS];
    net_address_t rconAddress;
    gl_context_info_t glconfig;
    int32_t charSetShader;
    int32_t whiteShader;
    int32_t consoleShader;
    ref_api_t re; // the renderer's table, copied at binding (all null when unbound)
    int32_t rendererBound;
    int32_t inShutdown;
    int32_t lastGlobalMaster; // the master the last "globalservers" asked (0 global list, 1 the other)
};

extern client_level_t cl;
extern client_connection_t clc;
extern client_static_t cls;

// Client cvars, registered by CL_Initialize (null before).
extern cvar_record_t *cl_timeout, *cl_maxpackets, *cl_packetdup, *cl_lanForcePackets, *cl_timeNudge,
    *cl_shownet, *cl_showSend, *cl_showTimeDelta, *cl_freezeDemo, *cl_autoDownload, *cl_guidServerUniq,
    *cl_autoRecordDemo, *cl_aviFrameRate, *cl_forceavidemo, *cl_yawspeed, *cl_pitchspeed, *cl_anglespeedkey,
    *cl_run, *cl_sensitivity, *cl_platformSensitivity, *cl_mouseAccel, *cl_freelook, *cl_showmouserate,
    *m_pitch, *m_yaw, *m_forward, *m_side, *m_filter, *cl_nodelta, *cl_debugMove, *cl_master, *cl_maxPing,
    *rconPassword, *rconAddress;

// ---- Start-up, frame, shutdown (cl_frame.cpp) ----
// The auto-record name: date and time, server with its first ':' as '.', map file's base name,
// reduced to [A-Za-z0-9._-].
void CL_AutoRecordName(char *out, int size, const struct wall_clock_t *when, const char *server,
                       const char *mapPath);

// ---- Renderer binding (cl_renderer.cpp) ----
void CL_BindRenderer();
void CL_InitRendererAssets();
// The renderer's table factory; tests point it at a fake.
typedef ref_api_t *(*cl_renderer_factory_t)(int version, const ref_services_t *services);
extern cl_renderer_factory_t cl_rendererFactory;
constexpr int CL_REF_API_VERSION = 8;

// ---- Input and the client message (cl_input.cpp, cl_send.cpp) ----
void CL_RegisterInputCommands();
void CL_RemoveInputCommands();
void CL_QueueNewCommand();
int CL_PacketDue();
void CL_BuildAndSendPacket();
void CL_SendCommands();
void CL_QueueReliableCommand(const char *text);
void CL_ScrambleOutgoing(msg_t *msg);
int CL_ChannelReceive(net_channel_t *channel, msg_t *msg);
// The buttons by name ("forward", "speed", "button3", ...), for tests and the cgame.
input_button_t *CL_FindButton(const char *name);
extern int cl_mouseLook;

// ---- Connection (cl_connect.cpp, cl_packets.cpp, cl_guid.cpp) ----
void CL_ConnectCommand();
struct botlib_interface_t;
// The local server's bound bot library (null when none or no server runs).
botlib_interface_t *CL_LocalServerBotLib();
void CL_ReconnectCommand();
void CL_SendToServerCommandEntry();
void CL_RemoteConsoleCommand();
void CL_SetEnvironmentCommand();
void CL_OpenedPaksCommand();
void CL_ReferencedPaksCommand();
void CL_ModelCommand();
void CL_DisconnectCommand();
void CL_CheckForResend();
void CL_WatchServerSilence();
void CL_ResendUserinfo();
int CL_PausedOrChanging();
void CL_SendPureList();
void CL_CreateKeyFile();
void CL_RefreshGuid(const char *prefix, int length);
constexpr int CL_KEY_FILE_BYTES = 2048;
constexpr int CL_MAX_MASTER_ENTRIES = 256;
// The entries of one master reply (address records); count returned.
int CL_ParseMasterEntries(const uint8_t *data, int size, net_address_t *out, int capacity);

// ---- Server messages (cl_parse.cpp) ----
void CL_ParseServerMessage(msg_t *msg);
void CL_ApplySystemInfo();

// ---- Missing paks (cl_download.cpp) ----
void CL_CheckMissingPaks();
void CL_KeepOnlyMapPak();
void CL_DownloadPromptAnswer(int key);
void CL_ParseDownload(msg_t *msg);

// ---- Demos (cl_demo.cpp) ----
void CL_RecordCommand();
void CL_RecordTo(const char *name); // records under a name already checked
void CL_StopRecordCommand();
void CL_DemoCommand();
void CL_AppendDemoMessage(msg_t *msg, int headerBytes);
void CL_ReadDemoMessage();
void CL_BeginDemoLoop();
void CL_NumberedDemoName(char *out, int size, int number);
void CL_VideoCommand();
void CL_StopVideoCommand();

// ---- Game modules, screen, video capture and cinematics, as the core of the client calls them ----
void CL_InitCGame();
void CL_SetCGameTime();
void CL_InitUI();
void CL_UIMainMenu(int menu); // ui module call 7
void CL_UIMouseEvent(int dx, int dy);
void CL_CGameMouseEvent(int dx, int dy);
void SCR_Startup();
void SCR_UpdateScreen();
void SCR_AddGraphSample(float value, int color);
void SCR_DebugGraph(float value, int color);
void SCR_AdvanceFullScreenCinematic();
int CL_AviIsRecording();
void CL_AviRequestFrame();
void CL_CloseAviFile();
void CL_OpenAviForWriting(const char *name);
void CL_CinematicCommand();
// The server browser: the master list a "globalservers" asked for, and the replies it reads.
void CL_LocalServersCommand();
void CL_GlobalServersCommand();
void CL_PingCommand();
void CL_ServerStatusCommand();
// Returns the records the list then holds.
int CL_StoreMasterEntries(int master, const net_address_t *addresses, int count);
void CL_BrowserInfoResponse(net_address_t from, msg_t *msg);
void CL_BrowserStatusResponse(net_address_t from, msg_t *msg);
// Renderer services that the cinematic player and video capture provide.
void CIN_UploadToRenderer(int handle);
int SCR_PlayCinematic(const char *name, int x, int y, int w, int h, int bits);
int CIN_AdvanceCinematic(int handle);
void CL_AviAppendVideoFrame(const uint8_t *buffer, int size);

// The millisecond clock times timescale (the renderer's and cinematics' clock).
int CL_TimescaledMsec();
