// Starting a level: the client array resize, the 22 steps from stopping the old module to a
// running level, and the baselines.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/cm/cm.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/events.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// Takes the server from whatever it was running to a fresh level on the named map. SV_StartLevel
// drives the other functions in a fixed order: the old game module and the hunk contents go first,
// then the client array and snapshot ring are set up, the map is loaded and the new module runs a
// few frames. Baselines come from the settled entities before clients reconnect, and the info
// strings are built near the end from cvars set on the way. sv holds the level's own state, svs
// what outlives it, such as the client slots.
constexpr int SETTLING_FRAME_MSEC = 100;

// A level start after sv_maxclients changed: connected slots keep their indexes.
static void SV_ResizeClientArray()
{
    int oldCount = svs.clientCount;
    // One past the last connected slot, which is the floor for the new size: with slots 0 and 5
    // connected and sv_maxclients at 4, count becomes 6.
    int highest = 0;
    for (int i = 0; i < oldCount; i++)
    {
        if (svs.clients[i].state >= CS_CONNECTED)
            highest = i + 1;
    }
    Cvar_Get("sv_maxclients", "8", 0);
    int count = sv_maxclients->integer;
    if (count < highest)
        count = highest;
    if (count < 1)
        count = 1;
    if (count > MAX_CLIENTS)
        count = MAX_CLIENTS;
    Cvar_Assign("sv_maxclients", Com_FormatTemp("%i", count), true);
    // Cleared after the assignment, because a flag left set would make the next map_restart a full
    // level start.
    sv_maxclients->modified = false;
    if (count == oldCount)
        return;

    // held messages point into the old array: they go, and every queue starts empty again
    for (int i = 0; i < oldCount; i++)
        SV_Netchan_FreeQueue(&svs.clients[i]);
    // The old array is freed before the new one is allocated, so the connected slots wait in
    // temporary hunk memory in between.
    server_client_t *kept = nullptr;
    if (highest)
    {
        kept = (server_client_t *)Hunk_AllocateTempMemory(sizeof(server_client_t) * highest);
        for (int i = 0; i < highest; i++)
        {
            if (svs.clients[i].state >= CS_CONNECTED)
                kept[i] = svs.clients[i];
            else
                memset(&kept[i], 0, sizeof(kept[i]));
        }
    }
    Z_Free(svs.clients);
    svs.clients = SV_AllocClientSlots(count);
    for (int i = 0; i < highest; i++)
    {
        if (kept[i].state >= CS_CONNECTED)
        {
            svs.clients[i] = kept[i];
            svs.clients[i].netchanQueueTail =
                &svs.clients[i].netchanQueueHead; // the copy's points into the old array
        }
    }
    if (kept)
        Hunk_FreeTempMemory(kept);
    svs.clientCount = count;
    // SV_StartLevel sizes the snapshot arrays from this number, so the resize has to come before
    // those allocations.
    svs.numSnapshotEntities = SV_SnapshotEntitiesFor(count);
}

// One frame of the module at level start.
void SV_RunSettlingFrame()
{
    // The module and the bots both see the time before the step; the level clock and the server
    // clock then advance together by 100 ms.
    VM_Call(gvm, GAME_RUN_FRAME, sv.time);
    SV_RunBotFrame(sv.time);
    sv.time += SETTLING_FRAME_MSEC;
    svs.time += SETTLING_FRAME_MSEC;
}

// Stores the state that SV_WriteDeltas codes a newly visible entity against. Entity 0 is left out,
// since SV_SendGamestateMessage reads a baseline number of 0 as an empty slot, and unlinked
// entities get no baseline here.
void SV_CaptureBaselines()
{
    for (int i = 1; i < sv.numEntities; i++)
    {
        game_entity_t *gent = SV_EntityAt(i);
        if (!gent->r.linked)
            continue;
        gent->s.number = i;
        sv.svEntities[i].baseline = gent->s;
    }
}

// Every connected client again after the map changed; bots go back in at once.
static void SV_ReconnectClients(bool killBots)
{
    for (int i = 0; i < svs.clientCount; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED)
            continue;
        bool isBot = cl->netchan.remoteAddress.type == ADDR_BOT;
        if (isBot && killBots)
        {
            SV_RemoveClient(cl, "");
            continue;
        }
        // Zero means accepted; any other value is a module address of the refusal text, which
        // VM_ResolveString turns into a usable pointer.
        intptr_t denied = VM_Call(gvm, GAME_CLIENT_CONNECT, i, 0, isBot);
        if (denied)
        {
            SV_RemoveClient(cl, VM_ResolveString(denied));
            continue;
        }
        if (isBot)
        {
            // A bot has no gamestate to wait for, so it enters the world here. The deltaMessage of
            // -1 makes SV_DeltaFrame choose a full snapshot, as frames from the old level are no
            // base for a delta.
            cl->state = CS_ACTIVE;
            cl->gentity = SV_EntityAt(i);
            cl->gentity->s.number = i;
            cl->deltaMessage = -1;
            cl->nextSnapshotTime = svs.time;
            VM_Call(gvm, GAME_CLIENT_BEGIN, i);
        }
        else
        {
            cl->state = CS_CONNECTED;
        }
    }
}

static void SV_SetPureLists()
{
    if (sv_pure->integer)
    {
        const char *sums = FS_ListLoadedPakSums();
        Cvar_Assign("sv_paks", sums, true);
        if (!sums[0])
            Com_PrintMessage("WARNING: sv_pure set but no PK3 files loaded\n");
        Cvar_Assign("sv_pakNames", FS_ListLoadedPakNames(), true);
        if (com_dedicated->integer)
        {
            // The file is opened and closed with none of its contents used here, ahead of the
            // referenced-pak lists taken at the end of the function.
            int handle = 0;
            FS_FOpenFileRead("vm/cgame.kvm", &handle, true);
            if (handle)
                FS_CloseHandle(handle);
        }
    }
    else
    {
        Cvar_Assign("sv_paks", "", true);
        Cvar_Assign("sv_pakNames", "", true);
    }
    Cvar_Assign("sv_referencedPaks", FS_ListReferencedPakSums(), true);
    Cvar_Assign("sv_referencedPakNames", FS_ListReferencedPakNames(), true);
}

static void SV_PublishInfoStrings()
{
    static char systemInfo[SYSTEMINFO_BUFFER];
    // Copied out first, so the text no longer depends on the cvar code's own buffer. Clearing the
    // flag marks the changes so far as published.
    K_strncpyz(systemInfo, Cvar_BuildInfoBig(CVAR_SYSTEMINFO), sizeof(systemInfo));
    cvar_changedFlags &= ~CVAR_SYSTEMINFO;
    SV_SetConfigstring(CS_SYSTEMINFO, systemInfo);
    SV_SetConfigstring(CS_SERVERINFO, Cvar_BuildInfo(CVAR_SERVERINFO));
    cvar_changedFlags &= ~CVAR_SERVERINFO;
}

void SV_StartLevel(const char *mapName, bool killBots)
{
    char name[MAX_STRING_CHARS];
    K_strncpyz(name, mapName, sizeof(name)); // the caller's text may live in memory cleared below

    SV_StopGameProgram();
    Com_PrintMessage("------ Server Initialization ------\n");
    Com_PrintMessage("Server: %s\n", name);
    if (sv_localClient.PrepareLocalMapLoad)
        sv_localClient.PrepareLocalMapLoad();
    if (sv_localClient.ShutdownSubsystems)
        sv_localClient.ShutdownSubsystems();
    // Everything on the hunk is gone after this, so the module and the local client's subsystems
    // must be shut down first, and the snapshot arrays are allocated anew below.
    Hunk_Clear();
    CM_DiscardMap();

    if (com_svRunning->integer)
    {
        if (sv_maxclients->modified)
            SV_ResizeClientArray();
    }
    else
    {
        SV_Startup();
    }
    FS_UnmarkReferencedPaks(0);

    svs.snapshotSlots = (int32_t *)Hunk_Alloc(sizeof(int32_t) * svs.numSnapshotEntities, HUNK_PREF_HIGH);
    svs.snapshotStamps = (uint64_t *)Hunk_Alloc(sizeof(uint64_t) * svs.numSnapshotEntities, HUNK_PREF_HIGH);
    svs.numStoredEntities = SV_StoredEntitiesFor(svs.numSnapshotEntities);
    svs.storedEntities =
        (ent_state_t *)Hunk_Alloc(sizeof(ent_state_t) * svs.numStoredEntities, HUNK_PREF_HIGH);
    SV_ResetEntityStore();
    // Flipped rather than set, so the bit SV_WriteSnapshot sends differs from the value used in
    // the previous level.
    svs.snapFlagServerBit ^= SNAPFLAG_BIT_LEVEL;
    svs.nextSnapshotEntities = 0;
    Cvar_Assign("nextmap", "map_restart 0", true);

    for (int i = 0; i < svs.clientCount; i++)
    {
        // Saved before SV_ClearLevel. SV_WriteSnapshot adds it to the new level's clock: with
        // 90000 stored and sv.time at 400, the snapshot carries 90400.
        if (svs.clients[i].state >= CS_CONNECTED)
            svs.clients[i].oldServerTime = sv.time;
    }

    SV_ClearLevel();
    for (char *&text : sv.configstrings)
        text = Z_DupString("");
    Cvar_Assign("cl_paused", "0", true);

    srand((unsigned)Com_CurrentMsec());
    int first = rand();
    int second = rand();
    // The same feed goes to the file system here and to clients in the gamestate, so it must be
    // chosen before the map is read.
    sv.checksumFeed = (first << 16) ^ second ^ Com_CurrentMsec();
    FS_Reinitialize(sv.checksumFeed);

    int checksum = 0;
    CM_LoadMap(Com_FormatTemp("maps/%s.bsp", name), false, &checksum);
    Cvar_Assign("mapname", name, true);
    Cvar_Assign("sv_mapChecksum", Com_FormatTemp("%i", checksum), true);

    // The three ids start equal; a later map_restart changes serverId and leaves the other two at
    // this value.
    sv.serverId = sv.restartedServerId = sv.checksumFeedServerId = com_frameClock;
    Cvar_Assign("sv_serverid", Com_FormatTemp("%i", sv.serverId), true);

    SV_BuildAreaTree();
    sv.state = SERVER_LOADING;

    SV_CreateGameModule();
    sv_gametype->modified = false;

    // Three frames, 300 ms of level time, let the entities settle before their states become
    // baselines.
    for (int i = 0; i < 3; i++)
        SV_RunSettlingFrame();
    SV_CaptureBaselines();
    SV_ReconnectClients(killBots);
    SV_RunSettlingFrame();

    SV_SetPureLists();
    SV_PublishInfoStrings();

    sv.state = SERVER_RUNNING;
    SV_HeartbeatSoon();
    Hunk_RecordMarks();
    Com_PrintMessage("-----------------------------------\n");
}
