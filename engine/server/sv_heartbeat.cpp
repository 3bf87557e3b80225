// Heartbeats that announce a dedicated server to up to five master servers.
#include "engine/server/server_local.h"

#include <arpa/inet.h>

#include <cstring>

#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"

// Sends a heartbeat to each master server named in the five cvars, at most once per interval and
// only when com_dedicated is 2. A name is resolved when its cvar has been modified, and the
// address is kept in the slot with the same index for later heartbeats. Shutdown uses the same
// path with the timer wound back.
constexpr int MAX_MASTER_SERVERS = 5;
constexpr int HEARTBEAT_MSEC = 300000;
constexpr int PORT_MASTER = 27950;
constexpr const char *HEARTBEAT_GAME = "KravoArena-1";

// Resolved once per change of the cvar; kept across levels.
static net_address_t masterAddresses[MAX_MASTER_SERVERS];

static const char *const masterCvarNames[MAX_MASTER_SERVERS] = {
    "sv_master1", "sv_master2", "sv_master3", "sv_master4", "sv_master5",
};

// False (the cvar emptied) when the name does not resolve.
static bool SV_ResolveMaster(cvar_record_t *master, net_address_t *out)
{
    master->modified = false;
    Com_PrintMessage("Resolving %s\n", master->string);
    if (!NET_ParseAddress(master->string, out))
    {
        Com_PrintMessage("Couldn't resolve address: %s\n", master->string);
        // Emptying the cvar makes later heartbeats skip this slot, instead of repeating a failing
        // lookup at each interval.
        Cvar_ForceSet(master->name, "");
        return false;
    }
    // A name without a colon carries no port, so the default is filled in, in network byte order.
    if (!strchr(master->string, ':'))
        out->port = htons(PORT_MASTER);
    Com_PrintMessage("%s resolved to %i.%i.%i.%i:%i\n", master->string, out->ip[0], out->ip[1], out->ip[2],
                     out->ip[3], ntohs(out->port));
    return true;
}

void SV_HeartbeatMasters()
{
    if (!com_dedicated || com_dedicated->integer != 2 || svs.time < svs.nextHeartbeatTime)
        return;
    svs.nextHeartbeatTime = svs.time + HEARTBEAT_MSEC;
    for (int i = 0; i < MAX_MASTER_SERVERS; i++)
    {
        cvar_record_t *master = Cvar_Get(masterCvarNames[i], "", i ? (unsigned)CVAR_ARCHIVE : 0u);
        if (!master->string[0])
            continue;
        if (master->modified && !SV_ResolveMaster(master, &masterAddresses[i]))
            continue;
        Com_PrintMessage("Sending heartbeat to %s\n", master->string);
        NET_SendConnectionlessText(NETSIDE_SERVER, masterAddresses[i], "heartbeat %s\n", HEARTBEAT_GAME);
    }
}

void SV_SendFinalHeartbeats()
{
    for (int i = 0; i < 2; i++)
    {
        // Puts the due time in the past so the heartbeat goes out at once. It must be set again on
        // each pass, because SV_HeartbeatMasters moves it 300000 ms ahead.
        svs.nextHeartbeatTime = -9999;
        SV_HeartbeatMasters();
    }
}
