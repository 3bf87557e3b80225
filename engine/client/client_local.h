// The game client's records (connection, per-level state, snapshots, input) and its internals.
#pragma once
#include <cstdint>

#include "engine/core/cvar.h"
#include "engine/core/net/netchan.h"
#include "engine/shared/game_state.h"
#include "engine/shared/game_states.h"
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

// Client-to-server message ops.
enum
{
    clc_bad = 0,
    clc_nop = 1,
    clc_usercmds = 2,
    clc_usercmdsNoDelta = 3,
    clc_reliableCommand = 4,
    clc_end = 5,
};

// Server-to-client message ops.
enum
{
    svc_bad = 0,
    svc_nop = 1,
    svc_gamestate = 2,
    svc_configstring = 3,
    svc_baseline = 4,
    svc_serverCommand = 5,
    svc_download = 6,
    svc_snapshot = 7,
    svc_end = 8,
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
    char mapname[64];
    int32_t parseEntitiesNum;       // running index into parseEntities
    int32_t mouseDx[2], mouseDy[2]; // two alternating mouse frames
    int32_t mouseIndex;
    int32_t joystickAxis[6];
    float cgameSensitivity;
    int32_t cgameUserCmdValue; // weapon
    user_command_t cmds[CL_CMD_BACKUP];
    int32_t cmdNumber;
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
