// The server's records (persistent, level, clients, world entities) and the routines its
// files share.
#pragma once
#include <cstdint>

#include "engine/core/cvar.h"
#include "engine/core/net/netchan.h"
#include "engine/core/net/scramble.h"
#include "engine/shared/botlib_api.h"
#include "engine/shared/game_api.h"
#include "engine/shared/game_states.h"
#include "engine/shared/info.h"
#include "engine/shared/message_ops.h"
#include "engine/shared/msg.h"
#include "engine/shared/net_address.h"
#include "engine/shared/trace.h"

struct vm_t;
struct cvar_record_t;

constexpr int MAX_CHALLENGES = 1024;
constexpr int MAX_RELIABLE_COMMANDS = 64;
constexpr int PACKET_BACKUP = 32;
constexpr int PACKET_MASK = PACKET_BACKUP - 1;
constexpr int MAX_PACKET_USERCMDS = 32;

constexpr int MAX_NAME_LENGTH = 32;
constexpr int SNAPFLAG_BIT_LEVEL = 4;
constexpr int MAX_ENT_CLUSTERS = 16;
constexpr int MAX_TOTAL_ENT_LEAFS = 128;
constexpr int AREA_DEPTH = 4;
constexpr int AREA_NODES = 64;
constexpr int CONFIGSTRING_PIECE = 999; // longer strings travel as "bcs" pieces
constexpr int SYSTEMINFO_BUFFER = 16384;
constexpr int MAX_AREA_BYTES = 32;
constexpr int MAX_DOWNLOAD_WINDOW = 8;
constexpr int MAX_DOWNLOAD_BLOCK = 2048;

enum server_state_t
{
    SERVER_DEAD = 0,
    SERVER_LOADING = 1,
    SERVER_RUNNING = 2,
};

enum client_state_t
{
    CS_FREE = 0,
    CS_ZOMBIE = 1,
    CS_CONNECTED = 2,
    CS_PRIMED = 3,
    CS_ACTIVE = 4,
};

struct area_node_t;

// The engine's side of one entity.
struct server_entity_t
{
    area_node_t *worldSector; // null: not linked
    server_entity_t *nextEntityInWorldSector;
    server_entity_t *previousEntityInWorldSector; // null: first of its sector (unlinks in one step)
    ent_state_t baseline;
    int numClusters;
    int clusternums[MAX_ENT_CLUSTERS];
    int lastCluster;
    int areanum;
    int areanum2;
    int snapshotCounter;
};

// One node of the area tree.
struct area_node_t
{
    int axis; // -1: leaf
    float dist;
    area_node_t *children[2]; // 0 above dist, 1 below
    server_entity_t *entities;
};

struct challenge_record_t
{
    net_address_t address;
    int challenge;
    int time;
    int pingTime;
    int firstTime;
    int connected;
};

// What one snapshot told a client (the part the handshake and pings need).
struct snap_frame_t
{
    int areaBytes;
    uint8_t areaBits[MAX_AREA_BYTES];
    pl_state_t ps;
    int numEntities;
    int firstEntity;
    int messageSent;
    int messageAcked;
    int messageSize;
};

struct server_client_t
{
    int state;
    char userinfo[MAX_INFO_STRING];
    char pendingUserinfo[MAX_INFO_STRING];
    char reliableCommands[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int reliableSequence;
    int reliableAcknowledge;
    int reliableSent;
    int messageAcknowledge;
    int gamestateMessageNum;
    int challenge;
    user_command_t lastUsercmd;
    int lastClientCommand;
    char lastClientCommandString[MAX_STRING_CHARS];
    game_entity_t *gentity;
    char name[MAX_NAME_LENGTH];

    char downloadName[64];
    int download; // file handle, 0: none
    int downloadSize;
    int downloadCount;
    int downloadClientBlock;
    int downloadCurrentBlock;
    int downloadXmitBlock;
    uint8_t *downloadBlocks[MAX_DOWNLOAD_WINDOW];
    int downloadBlockSize[MAX_DOWNLOAD_WINDOW];
    int downloadEOF;
    int downloadSendTime;

    int deltaMessage;
    int nextReliableTime;
    int nextUserinfoTime;
    int lastPacketTime;
    int lastConnectTime;
    int nextSnapshotTime;
    int rateDelayed;
    int timeoutCount;
    snap_frame_t frames[PACKET_BACKUP];
    // The round trips of the frames with an acknowledge time, summed as their times are set
    // (SV_SetFrameTimes), so the ping needs no walk over the frames.
    int pingTotal;
    int pingFrames;
    int ping;
    int rate;
    int snapshotMsec;
    int pureAuthentic;
    int gotCP;
    net_channel_t netchan;
    void *netchanQueueHead;
    void **netchanQueueTail;
    int oldServerTime;
    int csUpdated[MAX_CONFIGSTRINGS];
};

struct server_persistent_t
{
    int initialized;
    int time;
    int snapFlagServerBit;
    server_client_t *clients;
    int clientCount; // slots allocated; sv_maxclients once the level runs
    int numSnapshotEntities;
    int nextSnapshotEntities;
    int32_t *snapshotSlots;      // each ring entry's slot in storedEntities
    uint64_t *snapshotStamps;    // beside each ring entry: the stamp of its content (0: none)
    ent_state_t *storedEntities; // the ring's states, each kept once while it stays unchanged
    int numStoredEntities;
    int nextHeartbeatTime;
    challenge_record_t challenges[MAX_CHALLENGES];
    net_address_t redirectAddress;
};

struct server_level_t
{
    int state;
    int restarting;
    int serverId;
    int restartedServerId;
    int checksumFeedServerId;
    int checksumFeed;
    char *configstrings[MAX_CONFIGSTRINGS];
    server_entity_t svEntities[MAX_GENTITIES];
    const char *entityParsePoint; // null once the text is used up
    game_entity_t *gentities;     // engine pointers into the module's image
    int gentitySize;
    int numEntities;
    pl_state_t *gameClients;
    int gameClientSize;
    int restartTime;
    int timeResidual;
    int time;
    int snapshotCounter;
};

extern server_persistent_t svs;
extern server_level_t sv;
extern vm_t *gvm;

extern cvar_record_t *sv_fps;
extern cvar_record_t *sv_timeout;
extern cvar_record_t *sv_zombietime;
extern cvar_record_t *sv_maxclients;
extern cvar_record_t *sv_privateClients;
extern cvar_record_t *sv_privatePassword;
extern cvar_record_t *sv_floodProtect;
extern cvar_record_t *sv_reconnectlimit;
extern cvar_record_t *sv_minPing;
extern cvar_record_t *sv_maxPing;
extern cvar_record_t *sv_pure;
extern cvar_record_t *sv_killserver;
extern cvar_record_t *sv_mapname;
extern cvar_record_t *sv_gametype;
extern cvar_record_t *sv_lanForceRate;
extern cvar_record_t *sv_minRate;
extern cvar_record_t *sv_maxRate;
extern cvar_record_t *sv_padPackets;

// Level start and shutdown.
void SV_Startup();
// count cleared slots, each with an empty message queue (tail at its own head).
server_client_t *SV_AllocClientSlots(int count);
int SV_SnapshotEntitiesFor(int clients);
void SV_StartLevel(const char *mapName, bool killBots);
// One module frame (and bot frame) that moves the level and server clocks by 100 ms.
void SV_RunSettlingFrame();
void SV_ClearLevel();
void SV_CaptureBaselines();

// Config strings and userinfo.
void SV_SetConfigstring(int index, const char *text);
void SV_GetConfigstring(int index, char *buffer, int size);
void SV_FlushConfigstringUpdates(server_client_t *cl);
void SV_SetUserinfo(int index, const char *text);
void SV_GetUserinfo(int index, char *buffer, int size);

// Challenges, connects and client messages.
void SV_AnswerChallenge(net_address_t from);
void SV_HandleConnectionless(net_address_t from, msg_t *msg);
void SV_SendClientGameState(server_client_t *cl);
void SV_EnterWorld(server_client_t *cl, const user_command_t *cmd);
void SV_RunUserCommand(server_client_t *cl, const user_command_t *cmd);
void SV_RemoveClient(server_client_t *drop, const char *reason);
void SV_RunClientCommand(server_client_t *cl, const char *text, bool allowed);
void SV_ApplyUserinfo(server_client_t *cl);
void SV_ApplyHeldUserinfo();
void SV_HeartbeatSoon();
// Connectionless replies and the remote console (line: the request text after the 0xFF bytes).
void SV_StatusReply(net_address_t from);
void SV_InfoReply(net_address_t from);
void SV_RunRemoteConsole(net_address_t from, const char *line);
// True when given equals a non-empty secret; the time taken depends on given's length only.
bool SV_SecretMatches(const char *given, const char *secret);
void SV_HeartbeatMasters();
void SV_SendFinalHeartbeats();
int SV_ClientNumber(const server_client_t *cl);

// Game module.
void SV_CreateGameModule();
void SV_RestartGameModule();
intptr_t SV_GameTrapDispatch(intptr_t *args);
intptr_t SV_BotTrapDispatch(intptr_t *args);
void SV_StoreGameDataLayout(intptr_t entities, int count, int stride, intptr_t clients, int clientStride);
// Drop error unless the module pointer is word-aligned (null passes).
void *SV_AlignedModulePointer(void *pointer);
// The drop errors of the entity accessors, kept out of line so the accessors inline small.
[[noreturn]] void SV_RaiseBadEntity(int number);
[[noreturn]] void SV_RaiseBadGentity();
inline game_entity_t *SV_EntityAt(int number)
{
    if (!sv.gentities || number < 0 || number >= sv.numEntities)
        SV_RaiseBadEntity(number);
    return reinterpret_cast<game_entity_t *>(reinterpret_cast<uint8_t *>(sv.gentities) +
                                             (intptr_t)sv.gentitySize * number);
}
pl_state_t *SV_PlayerStateAt(int number);
inline server_entity_t *SV_SvEntityForGentity(const game_entity_t *gent)
{
    if (!gent || gent->s.number < 0 || gent->s.number >= MAX_GENTITIES)
        SV_RaiseBadGentity();
    return &sv.svEntities[gent->s.number];
}
inline game_entity_t *SV_GentityForSvEntity(const server_entity_t *svEnt)
{
    return SV_EntityAt((int)(svEnt - sv.svEntities));
}
int SV_GetUsercmd(int client, user_command_t *out);
bool SV_PointsMutuallyVisible(const vec3_t p1, const vec3_t p2);
bool SV_PointsVisibleByPVS(const vec3_t p1, const vec3_t p2);
void SV_SetAreaPortalForEntity(const game_entity_t *gent, bool open);
int SV_EntityTouchesBox(const vec3_t mins, const vec3_t maxs, const game_entity_t *gent, bool capsule);
extern int sv_botsEnabled;

// Area tree and traces.
void SV_BuildAreaTree();
void SV_LinkIntoWorld(game_entity_t *gent);
void SV_UnlinkEntity(game_entity_t *gent);
void SV_SetBrushModel(game_entity_t *gent, const char *name);
int SV_AreaEntities(const vec3_t mins, const vec3_t maxs, int *list, int maximum);
int SV_ClipModelOfEntity(const game_entity_t *gent);
void SV_TraceWorldAndEntities(trace_result_t *result, const vec3_t start, const vec3_t mins,
                              const vec3_t maxs, const vec3_t end, int passEntityNum, int contentMask,
                              bool capsule);
void SV_TraceOneEntity(trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                       const vec3_t end, int entityNum, int contentMask, bool capsule);
int SV_ContentsAtPoint(const vec3_t point, int passEntityNum);
void SV_PrintAreaNodes();
const area_node_t *SV_AreaNode(int index);

// Operator commands.
void SV_RegisterCommands();
// False, after saying so, when no level runs.
bool SV_RequireRunning();
void SV_KickCommand();
void SV_KickSlotCommand();
void SV_DumpUserCommand();
void SV_ConsoleSayCommand();
void SV_ConsoleTellCommand();
void SV_MapRestart_f();

// Bot library: the engine's services and the table the library gave (null: none bound).
void SV_FillBotServices(botlib_services_t *services);
extern botlib_interface_t *botlib_export;

constexpr int SNAPFLAG_BIT_RATE = 1;
constexpr int SNAPFLAG_BIT_PENDING = 2;

// Snapshots and rate.
void SV_BuildSnapshot(server_client_t *cl);
// The snapshot entity ring's next position (the walks step it instead of dividing).
inline int SV_NextRingEntry(int at)
{
    return at + 1 == svs.numSnapshotEntities ? 0 : at + 1;
}
// The state a snapshot ring entry stands for.
inline const ent_state_t *SV_RingEntity(int at)
{
    return &svs.storedEntities[svs.snapshotSlots[at]];
}
// The store's slots for a ring of this many entries: the ring's, and a margin within which
// an unchanged state is referred to again instead of being copied.
int SV_StoredEntitiesFor(int ringEntries);
// A new store was allocated: no state kept in the old one is referred to again.
void SV_ResetEntityStore();
// The slot that holds this content (stamp from SV_StampSnapshotEntity), copied in when the
// kept one could be overwritten before a ring entry made now leaves the ring.
int SV_StoreSnapshotEntity(const ent_state_t *state, uint64_t stamp);
// The client's rate within sv_minRate and sv_maxRate (each kept at 1000 or more when set).
int SV_ClientRate(const server_client_t *cl);
void SV_DispatchClientMessage(msg_t *msg, server_client_t *cl);
// Sets when a frame's message went out and was acknowledged (<= 0: not yet), keeping the
// client's ping sums; every change of those times goes through here.
void SV_SetFrameTimes(server_client_t *cl, snap_frame_t *frame, int sent, int acked);
void SV_WriteEntityDeltas(const snap_frame_t *from, const snap_frame_t *to, msg_t *msg);
// The same bits, each delta coded on its own: the reference the shared deltas are tested with.
void SV_WriteEntityDeltasDirect(const snap_frame_t *from, const snap_frame_t *to, msg_t *msg);
// A stamp standing for the content (the last one stamped for the entity when unchanged).
uint64_t SV_StampSnapshotEntity(const ent_state_t *state);
// Between these, entity states stand still (no game code runs): an entity stamped once in
// the round keeps its stamp without its content being compared again.
void SV_BeginStampRound();
void SV_EndStampRound();
uint64_t SV_StampBaseline(int number);
// MSG_WriteDeltaEntity's bits, taken from the ones kept for these two stamps when there are
// (coded and kept when not); a stamp of 0 codes the delta directly.
void SV_WriteSharedEntityDelta(msg_t *msg, const ent_state_t *from, uint64_t fromStamp, const ent_state_t *to,
                               uint64_t toStamp, bool force);

// The channel wrapper: scrambling (XOR with a key byte that each text character moves, from
// start to size - 1), fragments and the queue behind them.
inline void SV_ScrambleBytes(uint8_t *data, int start, int size, int key, const char *text)
{
    NET_ScrambleBytes(data, start, size, key, text);
}
void SV_ScrambleOutgoing(msg_t *msg, const server_client_t *cl);
void SV_Netchan_Transmit(server_client_t *cl, msg_t *msg);
void SV_Netchan_TransmitNextFragment(server_client_t *cl);
void SV_Netchan_FreeQueue(server_client_t *cl);
int SV_ChannelReceive(server_client_t *cl, msg_t *msg);

// Messages. A text over 1022 characters is not queued (developer warning).
void SV_QueueReliableCommand(server_client_t *cl, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void SV_ReliableToClients(server_client_t *only, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void SV_BuildAndSendMessage(server_client_t *cl);
void SV_SendGamestateMessage(server_client_t *cl);
void SV_SendAllClients();
// Downloads.
void SV_WriteDownloadBlocks(server_client_t *cl, msg_t *msg);
void SV_ReleaseDownload(server_client_t *cl);
void SV_DownloadCommand(server_client_t *cl);
void SV_NextDownloadCommand(server_client_t *cl);
void SV_StopDownloadCommand(server_client_t *cl);
void SV_DoneDownloadCommand(server_client_t *cl);
void SV_BotRegisterCvars();
void SV_BotInitBotLib();
int SV_BotLibSetup();
int SV_BotLibShutdown();
void SV_RunBotFrame(int time);
int SV_AllocBotSlot();
void SV_BotFreeClient(int clientNum);
int SV_BotSnapshotEntity(int client, int index);
int SV_BotNextReliable(int client, char *buffer, int size);
int SV_Bot_AddDebugPolygon(int color, int numPoints, const vec3_t *points);
void SV_Bot_RemoveDebugPolygon(int id);
void SV_BotSetupDebugPolygons(int count);
