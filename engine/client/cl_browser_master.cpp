// Finding servers: the local-network scan, the master query, and the master's addresses
// stored into the lists.
#include "engine/client/cl_browser.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "engine/shared/k_string.h"

// Sends the local scan and the master query, and files the addresses a master returns.
// "globalservers" sets the chosen list's count to -1 and notes the master in cls.lastGlobalMaster;
// the first CL_StoreMasterEntries call that finds -1 restarts the list, and later calls append.
// Answers to the local scan arrive in CL_BrowserInfoResponse, which adds them while
// pingUpdateSource is still AS_LOCAL.
int cl_lanFirstPort = PORT_SERVER;

void CL_LocalServersCommand()
{
    Com_PrintMessage("Scanning for servers on the local network...\n");
    cl_browser.numLocalServers = 0;
    cl_browser.pingUpdateSource = AS_LOCAL;
    for (server_entry_t &server : cl_browser.localServers)
    {
        int32_t visible = server.visible;
        memset(&server, 0, sizeof(server));
        server.visible = visible;
    }
    // twice, as a broadcast may be lost
    for (int round = 0; round < 2; round++)
    {
        // From a first port of 27960 this asks 27960 to 27963, so the two rounds send eight
        // broadcasts.
        for (int j = 0; j < LAN_SCAN_PORTS; j++)
        {
            net_address_t to = {};
            to.type = ADDR_BROADCAST;
            to.port = htons((uint16_t)(cl_lanFirstPort + j));
            NET_SendConnectionlessText(NETSIDE_CLIENT, to, "getinfo xxx");
        }
    }
}

bool CL_BrowserMasterAddress(net_address_t *out)
{
    const char *name = Cvar_StringValue("cl_master");
    if (!name[0] || !NET_ParseAddress(name, out))
        return false;
    out->type = ADDR_IP;
    out->port = htons(PORT_MASTER);
    return true;
}

void CL_GlobalServersCommand()
{
    int count = Cmd_ArgCount();
    if (count < 3)
    {
        Com_PrintMessage("usage: globalservers <master# 0-1> <protocol> [keywords]\n");
        return;
    }
    Com_PrintMessage("Requesting servers from the master...\n");
    net_address_t to;
    // Checked before any count is changed, so without a master the old list stays and is not left
    // waiting at -1.
    if (!CL_BrowserMasterAddress(&to))
        return; // no master configured: nothing to ask
    if (atoi(Cmd_ArgAt(1)) == 1)
    {
        cl_browser.numMplayerServers = -1;
        cl_browser.pingUpdateSource = AS_MPLAYER;
        cls.lastGlobalMaster = 1;
    }
    else
    {
        cl_browser.numGlobalServers = -1;
        cl_browser.pingUpdateSource = AS_GLOBAL;
        cls.lastGlobalMaster = 0;
    }
    char request[MAX_STRING_CHARS];
    // "globalservers 0 68 full empty" becomes "getservers 68 full empty"; the master number is not
    // sent.
    Com_sprintf(request, sizeof(request), "getservers %s", Cmd_ArgAt(2));
    for (int i = 3; i < count; i++)
    {
        K_strcat(request, sizeof(request), " ");
        K_strcat(request, sizeof(request), Cmd_ArgAt(i));
    }
    if (Cvar_IntValue("fs_restrict"))
        K_strcat(request, sizeof(request), " demo");
    // Passed through "%s" so that a percent sign in a typed keyword is not read as a format.
    NET_SendConnectionlessText(NETSIDE_CLIENT, to, "%s", request);
}

int CL_StoreMasterEntries(int master, const net_address_t *addresses, int count)
{
    bool global = master != 1;
    int32_t *stored = global ? &cl_browser.numGlobalServers : &cl_browser.numMplayerServers;
    server_entry_t *list = global ? cl_browser.globalServers : cl_browser.mplayerServers;
    int capacity = global ? MAX_GLOBAL_SERVERS : MAX_OTHER_SERVERS;
    if (*stored < 0)
    {
        *stored = 0;
        if (global)
            cl_browser.numGlobalServerAddresses = 0;
    }
    int i = 0;
    // Fills the list first. With 4000 global records stored and 200 addresses, 96 go here and 104
    // are left as spares.
    for (; i < count && *stored < capacity; i++)
        CL_NewServerRecord(&list[(*stored)++], addresses[i]);
    if (!global)
        return *stored;
    // Carries on with the i of the loop above, so no address is stored both as a record and as a
    // spare. Those beyond the spare array are dropped.
    for (; i < count && cl_browser.numGlobalServerAddresses < MAX_GLOBAL_SERVERS; i++)
        cl_browser.globalServerAddresses[cl_browser.numGlobalServerAddresses++] = addresses[i];
    return *stored + cl_browser.numGlobalServerAddresses;
}
