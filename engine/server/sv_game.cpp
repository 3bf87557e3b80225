// The game module: its lifecycle, the located entity and player-state arrays and the
// helpers the system calls share.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include "engine/core/cm/cm.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/events.h"
#include "engine/core/vm/vm.h"
#include "engine/core/vm/vm_syscall_column.h"

// Starts and restarts the game module held in gvm, and answers what its system calls ask about
// entities, players and visibility. Creation and restart both finish with GAME_INIT, after the
// entity text has been rewound to its start. When the module reports its entity and player arrays,
// their bases and strides are checked and kept in sv, and later lookups step through the arrays by
// those strides.
int sv_botsEnabled;

static void SV_InitGameModule(int restart)
{
    sv.entityParsePoint = CM_GetEntityText();
    // Cleared before the module runs, so no client keeps an entity pointer from the module's
    // previous run.
    for (int i = 0; i < svs.clientCount; i++)
        svs.clients[i].gentity = nullptr;
    VM_Call(gvm, GAME_INIT, sv.time, Com_CurrentMsec(), restart);
}

void SV_CreateGameModule()
{
    // Read once here. A restart goes through SV_RestartGameModule, which leaves this value as it
    // was.
    sv_botsEnabled = Cvar_Get("bot_enable", "1", CVAR_LATCH)->integer;
    gvm = VM_Create("kagame", SV_GameTrapDispatch, Cvar_IntValue("vm_game"));
    if (!gvm)
        Com_RaiseError(ERR_FATAL, "VM_Create on game failed");
    SV_InitGameModule(0);
}

void SV_RestartGameModule()
{
    if (!gvm)
        return;
    // The argument is 1 for a restart; SV_StopGameProgram passes 0 when the module is going away
    // for good.
    VM_Call(gvm, GAME_SHUTDOWN, 1);
    gvm = VM_Restart(gvm);
    if (!gvm)
        Com_RaiseError(ERR_FATAL, "VM_Restart on game failed");
    SV_InitGameModule(1);
}

int SV_GameConsoleCommand()
{
    if (sv.state != SERVER_RUNNING || !gvm)
        return 0;
    return (int)VM_Call(gvm, GAME_CONSOLE_COMMAND);
}

// The arrays must lie inside the module's image and hold whole records, so the engine never
// reads or writes outside what the module owns.
void SV_StoreGameDataLayout(intptr_t entities, int count, int stride, intptr_t clients, int clientStride)
{
    if (count < 0 || count > MAX_GENTITIES)
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: bad entity count %i", count);
    // A larger stride is accepted, because the module's records may go on past the part the engine
    // knows.
    if (stride < (int)sizeof(game_entity_t))
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: entity stride %i below %i", stride,
                       (int)sizeof(game_entity_t));
    if (clientStride < (int)sizeof(pl_state_t))
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: client stride %i below %i", clientStride,
                       (int)sizeof(pl_state_t));
    // A stride of 518 leaves a remainder of 2 and is refused; whole-word strides keep each record
    // as word-aligned as the first.
    if (stride % 4 || clientStride % 4)
        Com_RaiseError(ERR_DROP, "SV_LocateGameData: strides %i and %i are not whole words", stride,
                       clientStride);
    sv.gentities =
        (game_entity_t *)SV_AlignedModulePointer(VM_ResolveArgRange(entities, (intptr_t)count * stride));
    sv.numEntities = count;
    sv.gentitySize = stride;
    // The number of player records comes from svs.clientCount, not from the module, so the checked
    // range matches the bound in SV_PlayerStateAt. The cast widens the product before it is
    // multiplied.
    sv.gameClients = (pl_state_t *)VM_ResolveArgRange(clients, (intptr_t)svs.clientCount * clientStride);
    sv.gameClientSize = clientStride;
}

void *SV_AlignedModulePointer(void *pointer)
{
    return VM_AlignedRecord(pointer, "Game");
}

void SV_RaiseBadEntity(int number)
{
    Com_RaiseError(ERR_DROP, "SV_GentityNum: bad entity %i of %i", number, sv.numEntities);
}

pl_state_t *SV_PlayerStateAt(int number)
{
    if (!sv.gameClients || number < 0 || number >= svs.clientCount)
        return nullptr;
    // Steps in bytes by the module's own stride: with a stride of 1000, player 3 starts 3000 bytes
    // in. Indexing by pl_state_t would miss the record whenever the stride is larger.
    return (pl_state_t *)((uint8_t *)sv.gameClients + (intptr_t)sv.gameClientSize * number);
}

void SV_RaiseBadGentity()
{
    Com_RaiseError(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
}

int SV_GetUsercmd(int client, user_command_t *out)
{
    if (client < 0 || client >= svs.clientCount)
        Com_RaiseError(ERR_DROP, "SV_GetUsercmd: bad clientNum:%i", client);
    *out = svs.clients[client].lastUsercmd;
    return 0;
}

// Cluster visibility and, unless ignoring portals, joined areas.
static bool SV_PointsVisible(const vec3_t p1, const vec3_t p2, bool testAreas)
{
    int leaf1 = CM_LeafAtPoint(p1);
    int leaf2 = CM_LeafAtPoint(p2);
    const uint8_t *row = CM_ClusterVisRow(CM_LeafCluster(leaf1));
    int cluster2 = CM_LeafCluster(leaf2);
    // The row holds one bit per cluster: cluster 13 is bit 5 of byte 1. With no row, or a negative
    // second cluster, the test is skipped and the points count as visible so far.
    if (row && cluster2 >= 0 && !(row[cluster2 >> 3] & (1 << (cluster2 & 7))))
        return false;
    return !testAreas || CM_AreasJoined(CM_LeafArea(leaf1), CM_LeafArea(leaf2));
}

bool SV_PointsMutuallyVisible(const vec3_t p1, const vec3_t p2)
{
    return SV_PointsVisible(p1, p2, true);
}

bool SV_PointsVisibleByPVS(const vec3_t p1, const vec3_t p2)
{
    return SV_PointsVisible(p1, p2, false);
}

void SV_SetAreaPortalForEntity(const game_entity_t *gent, bool open)
{
    const server_entity_t *svEnt = SV_SvEntityForGentity(gent);
    // Without a second area the entity does not separate two areas, so there is no portal to
    // change.
    if (svEnt->areanum2 == -1)
        return;
    CM_AdjustAreaPortalState(svEnt->areanum, svEnt->areanum2, open);
}

int SV_EntityTouchesBox(const vec3_t mins, const vec3_t maxs, const game_entity_t *gent, bool capsule)
{
    clip_model_handle_t model = SV_ClipModelOfEntity(gent);
    trace_result_t trace;
    // Start and end are both the origin, so the box does not move and startSolid alone says
    // whether it overlaps the model. The mask of -1 has every contents bit set.
    CM_TraceBoxAgainstMovedModel(&trace, vec3_origin, vec3_origin, mins, maxs, model, -1,
                                 gent->r.currentOrigin, gent->r.currentAngles, capsule);
    return trace.startSolid;
}
