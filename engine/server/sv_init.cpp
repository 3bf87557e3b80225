// The server's records and cvars, its start-up at program start and on the first map, and
// the shutdown with a farewell to the clients.
#include "engine/server/server.h"
#include "engine/server/server_local.h"

#include <cstring>

#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm.h"
#include "engine/core/zone.h"
#include "engine/shared/k_string.h"

// Holds the server's shared state and takes it from program start to shutdown. svs lasts across
// levels, sv belongs to the current level and gvm is the running game module. SV_Initialize must
// come first, since it fills the cvar pointers that SV_Startup reads; SV_Startup then allocates
// the client slots. Shutdown undoes this in order: clients are told, the module is stopped, the
// level is cleared, and the slots are freed last.
server_persistent_t svs;
server_level_t sv;
vm_t *gvm;

cvar_record_t *sv_fps;
cvar_record_t *sv_timeout;
cvar_record_t *sv_zombietime;
cvar_record_t *sv_maxclients;
cvar_record_t *sv_privateClients;
cvar_record_t *sv_privatePassword;
cvar_record_t *sv_floodProtect;
cvar_record_t *sv_reconnectlimit;
cvar_record_t *sv_minPing;
cvar_record_t *sv_maxPing;
cvar_record_t *sv_pure;
cvar_record_t *sv_killserver;
cvar_record_t *sv_mapname;
cvar_record_t *sv_gametype;
cvar_record_t *sv_lanForceRate;
cvar_record_t *sv_minRate;
cvar_record_t *sv_maxRate;
cvar_record_t *sv_padPackets;

struct server_cvar_row_t
{
    const char *name;
    const char *defaultValue;
    unsigned flags;
    cvar_record_t **record; // null: only registered
};

// Registered in this order at start-up; passwords are secrets, never echoed or archived.
static const server_cvar_row_t sv_cvarTable[] = {
    {"dmflags", "0", CVAR_SERVERINFO, nullptr},
    {"fraglimit", "20", CVAR_SERVERINFO, nullptr},
    {"timelimit", "0", CVAR_SERVERINFO, nullptr},
    {"g_gametype", "0", CVAR_SERVERINFO | CVAR_LATCH, &sv_gametype},
    {"sv_keywords", "", CVAR_SERVERINFO, nullptr},
    {"protocol", "68", CVAR_SERVERINFO | CVAR_ROM, nullptr},
    {"mapname", "nomap", CVAR_SERVERINFO | CVAR_ROM, &sv_mapname},
    {"sv_privateClients", "0", CVAR_SERVERINFO, &sv_privateClients},
    {"sv_hostname", "noname", CVAR_SERVERINFO | CVAR_ARCHIVE, nullptr},
    {"sv_maxclients", "8", CVAR_SERVERINFO | CVAR_LATCH, &sv_maxclients},
    {"sv_minRate", "0", CVAR_ARCHIVE | CVAR_SERVERINFO, &sv_minRate},
    {"sv_maxRate", "0", CVAR_ARCHIVE | CVAR_SERVERINFO, &sv_maxRate},
    {"sv_minPing", "0", CVAR_ARCHIVE | CVAR_SERVERINFO, &sv_minPing},
    {"sv_maxPing", "0", CVAR_ARCHIVE | CVAR_SERVERINFO, &sv_maxPing},
    {"sv_floodProtect", "1", CVAR_ARCHIVE | CVAR_SERVERINFO, &sv_floodProtect},
    {"sv_cheats", "1", CVAR_SYSTEMINFO | CVAR_ROM, nullptr},
    {"sv_serverid", "0", CVAR_SYSTEMINFO | CVAR_ROM, nullptr},
    {"sv_pure", "1", CVAR_SYSTEMINFO, &sv_pure},
    {"sv_paks", "", CVAR_SYSTEMINFO | CVAR_ROM, nullptr},
    {"sv_pakNames", "", CVAR_SYSTEMINFO | CVAR_ROM, nullptr},
    {"sv_referencedPaks", "", CVAR_SYSTEMINFO | CVAR_ROM, nullptr},
    {"sv_referencedPakNames", "", CVAR_SYSTEMINFO | CVAR_ROM, nullptr},
    {"rconPassword", "", CVAR_TEMP | CVAR_SECRET, nullptr},
    {"sv_privatePassword", "", CVAR_TEMP | CVAR_SECRET, &sv_privatePassword},
    {"sv_fps", "20", CVAR_TEMP, &sv_fps},
    {"sv_timeout", "200", CVAR_TEMP, &sv_timeout},
    {"sv_zombietime", "2", CVAR_TEMP, &sv_zombietime},
    {"nextmap", "", CVAR_TEMP, nullptr},
    {"sv_allowDownload", "0", CVAR_SERVERINFO, nullptr},
    {"sv_dlURL", "", CVAR_SERVERINFO | CVAR_ARCHIVE, nullptr},
    {"sv_master1", "", 0, nullptr},
    {"sv_master2", "", CVAR_ARCHIVE, nullptr},
    {"sv_master3", "", CVAR_ARCHIVE, nullptr},
    {"sv_master4", "", CVAR_ARCHIVE, nullptr},
    {"sv_master5", "", CVAR_ARCHIVE, nullptr},
    {"sv_reconnectlimit", "3", 0, &sv_reconnectlimit},
    {"sv_showloss", "0", 0, nullptr},
    {"sv_padPackets", "0", 0, &sv_padPackets},
    {"sv_killserver", "0", 0, &sv_killserver},
    {"sv_mapChecksum", "", CVAR_ROM, nullptr},
    {"sv_lanForceRate", "1", CVAR_ARCHIVE, &sv_lanForceRate},
};

void SV_Initialize()
{
    SV_RegisterCommands();
    for (const server_cvar_row_t &row : sv_cvarTable)
    {
        // A row with a record address stores the cvar there, so the sv_ pointers above are null
        // until this loop has run.
        cvar_record_t *record = Cvar_Get(row.name, row.defaultValue, row.flags);
        if (row.record)
            *row.record = record;
    }
    SV_BotRegisterCvars();
    SV_BotInitBotLib();
}

int SV_SnapshotEntitiesFor(int clients)
{
    // For 8 clients this gives 16384 entities on a dedicated server and 2048 otherwise.
    return clients * (com_dedicated->integer ? 2048 : 256);
}

// sv_maxclients registered without flags, kept between lower and MAX_CLIENTS.
static void SV_ClampMaxClients(int lower)
{
    Cvar_Get("sv_maxclients", "8", 0);
    sv_maxclients->modified = false;
    // With a lower bound of 1, a value of 0 or below becomes 1, so at least one slot is allocated.
    if (sv_maxclients->integer < lower)
        Cvar_Assign("sv_maxclients", Com_FormatTemp("%i", lower), true);
    else if (sv_maxclients->integer > MAX_CLIENTS)
        Cvar_Assign("sv_maxclients", Com_FormatTemp("%i", MAX_CLIENTS), true);
}

server_client_t *SV_AllocClientSlots(int count)
{
    server_client_t *slots = (server_client_t *)Z_AllocCleared(sizeof(server_client_t) * count);
    // An empty queue's tail points at the head inside the same slot. Slots therefore cannot be
    // moved by copying their bytes: the copied tail would still point into the old array.
    for (int i = 0; i < count; i++)
        slots[i].netchanQueueTail = &slots[i].netchanQueueHead;
    return slots;
}

void SV_Startup()
{
    // A second start would overwrite svs.clients and lose the slots already allocated, so it is
    // fatal.
    if (svs.initialized)
        Com_RaiseError(ERR_FATAL, "SV_Startup: svs.initialized");
    SV_ClampMaxClients(1);
    svs.clients = SV_AllocClientSlots(sv_maxclients->integer);
    // The count is copied from the clamped cvar, and bounds checks use the copy. A later change to
    // sv_maxclients therefore cannot make them disagree with the array's real length.
    svs.clientCount = sv_maxclients->integer;
    svs.numSnapshotEntities = SV_SnapshotEntitiesFor(svs.clientCount);
    svs.initialized = 1;
    Cvar_Assign("sv_running", "1", true);
}

void SV_ClearLevel()
{
    for (char *&text : sv.configstrings)
    {
        if (text)
            Z_Free(text);
    }
    // The strings are freed first because this wipes the only pointers to them seen here. It also
    // leaves them null, so clearing the level twice does not free a string twice.
    memset(&sv, 0, sizeof(sv));
}

// Tells every connected client twice, in case a packet is lost.
static void SV_SendFarewell(const char *text)
{
    for (int pass = 0; pass < 2; pass++)
    {
        for (int i = 0; i < svs.clientCount; i++)
        {
            server_client_t *cl = &svs.clients[i];
            // Slots below CS_CONNECTED have nobody to tell and are passed over.
            if (cl->state < CS_CONNECTED)
                continue;
            // A loopback client gets neither the text nor the disconnect command, but its message
            // is still built and sent below.
            if (cl->netchan.remoteAddress.type != ADDR_LOOPBACK)
            {
                SV_QueueReliableCommand(cl, "print \"%s\n\"\n", text);
                SV_QueueReliableCommand(cl, "disconnect");
            }
            cl->nextSnapshotTime = -1;
            SV_BuildAndSendMessage(cl);
        }
    }
}

void SV_StopGameProgram()
{
    if (!gvm)
        return;
    VM_Call(gvm, GAME_SHUTDOWN, 0);
    VM_Release(gvm);
    // Null marks the module as gone, so SV_GameConsoleCommand returns 0 and a second stop does
    // nothing.
    gvm = nullptr;
}

server_local_client_calls_t sv_localClient;

void SV_ShutdownWithMessage(const char *finalMessage)
{
    // Makes a repeated shutdown harmless to the state below: sv_running is set to 0 near the end,
    // and without a running server there is nothing to undo.
    if (!com_svRunning || !com_svRunning->integer)
        return;
    Com_PrintMessage("----- Server Shutdown (%s) -----\n", finalMessage);
    // The farewell needs the client slots and their channels, so it comes before anything is
    // freed. It is left out while an error is being handled.
    if (svs.clients && !Com_ErrorEntered())
        SV_SendFarewell(finalMessage);
    SV_SendFinalHeartbeats();
    // The module is shut down while the level and the clients still exist, since its shutdown code
    // can make system calls that use them.
    SV_StopGameProgram();
    SV_ClearLevel();
    if (svs.clients)
    {
        // Each queue is reached through its slot, so the queues must be freed before the array
        // that holds them.
        for (int i = 0; i < svs.clientCount; i++)
            SV_Netchan_FreeQueue(&svs.clients[i]);
        Z_Free(svs.clients);
    }
    // Zeroes initialized along with the rest, which lets SV_Startup run again for the next map.
    memset(&svs, 0, sizeof(svs));
    Cvar_Assign("sv_running", "0", true);
    Cvar_Assign("ui_singlePlayerActive", "0", true);
    Com_PrintMessage("---------------------------\n");
    // The local client is also disconnected unless sv_killserver is 2. The callback may be unset,
    // so it is tested before the call.
    if (Cvar_IntValue("sv_killserver") != 2 && sv_localClient.DropConnection)
        sv_localClient.DropConnection(0);
}

int SV_ClientNumber(const server_client_t *cl)
{
    // Subtracting the pointers gives the slot's index, so the client must be an element of
    // svs.clients.
    return (int)(cl - svs.clients);
}
