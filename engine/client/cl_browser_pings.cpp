// The server browser's 32 ping slots: claiming, reading and pumping them, "ping", and the
// "infoResponse" answers that complete them or fill the local list.
#include "engine/client/cl_browser.h"

#include <cstdlib>
#include <cstring>

#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/core/cvar.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/core/print.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Runs pings through a fixed pool of slots. A slot is free while its port is 0, waiting while its
// time is 0, and answered once the time is set. CL_UpdateVisiblePings is the pump, called
// repeatedly: it starts pings for visible entries, then collects finished slots and frees them.
// Replies come in between through CL_BrowserInfoResponse, which completes a waiting slot or,
// failing that, may add the sender to the local list. The "ping" command takes a slot by itself,
// evicting one if it must.
constexpr int PING_STALE_MSEC = 499;    // an older slot may be taken for a new ping
constexpr int PING_MIN_WAIT_MSEC = 100; // no ping is reported as lost sooner

static bool CL_PingSlotBusy(const ping_slot_t *slot)
{
    return slot->adr.port != 0;
}

// The slot's ping time, or while it waits its age.
static int CL_PingSlotAge(const ping_slot_t *slot)
{
    return slot->time ? slot->time : cls.realtime - slot->start;
}

// Leaves the slot's info alone, so callers empty it first; otherwise the text of the previous
// server would show for this one.
static void CL_StartPing(ping_slot_t *slot, net_address_t address)
{
    slot->adr = address;
    slot->start = cls.realtime;
    slot->time = 0;
    NET_SendConnectionlessText(NETSIDE_CLIENT, address, "getinfo xxx");
}

int CL_PendingPingCount()
{
    int count = 0;
    for (const ping_slot_t &slot : cl_browser.pingList)
        count += CL_PingSlotBusy(&slot);
    return count;
}

void CL_ClearPingSlot(int n)
{
    // Clearing the port is enough to free the slot; its other fields stay until the next ping.
    if (n >= 0 && n < MAX_PINGREQUESTS)
        cl_browser.pingList[n].adr.port = 0;
}

void CL_PingSlotResult(int n, char *buffer, int size, int *pingTime)
{
    const ping_slot_t *slot = n >= 0 && n < MAX_PINGREQUESTS ? &cl_browser.pingList[n] : nullptr;
    if (!slot || !CL_PingSlotBusy(slot))
    {
        CL_BrowserCopyText(buffer, "", size);
        *pingTime = 0;
        return;
    }
    CL_BrowserCopyText(buffer, NET_FormatAddress(slot->adr), size);
    int ping = slot->time;
    if (!ping)
    {
        int maxPing = Cvar_IntValue("cl_maxPing");
        ping = CL_PingSlotAge(slot);
        // The limit is cl_maxPing but at least 100. With cl_maxPing 800, a slot waiting 300 ms
        // gives 0, and at 800 ms it gives 800 as if answered, which lets the pump free it.
        if (ping < (maxPing > PING_MIN_WAIT_MSEC ? maxPing : PING_MIN_WAIT_MSEC))
            ping = 0; // still waiting
    }
    // Runs for waiting slots too, so the matching list entries then show 0, in progress.
    CL_UpdateServerEntries(slot->info, slot->adr, ping);
    *pingTime = ping;
}

void CL_PingSlotInfo(int n, char *buffer, int size)
{
    const ping_slot_t *slot = n >= 0 && n < MAX_PINGREQUESTS ? &cl_browser.pingList[n] : nullptr;
    CL_BrowserCopyText(buffer, slot && CL_PingSlotBusy(slot) ? slot->info : "", size);
}

// The slot a new ping takes (its port cleared).
static ping_slot_t *CL_ClaimPingSlot()
{
    // Three passes in order of preference: a free slot, then one older than 499 ms, then the one
    // started earliest, so a slot is found even when all 32 are busy.
    ping_slot_t *list = cl_browser.pingList;
    ping_slot_t *chosen = nullptr;
    for (int i = 0; i < MAX_PINGREQUESTS && !chosen; i++)
    {
        if (!CL_PingSlotBusy(&list[i]))
            chosen = &list[i];
    }
    for (int i = 0; i < MAX_PINGREQUESTS && !chosen; i++)
    {
        // An answered slot counts with its ping time, not its age, so one answered in 40 ms is
        // passed over here.
        if (CL_PingSlotAge(&list[i]) > PING_STALE_MSEC)
            chosen = &list[i];
    }
    if (!chosen)
    {
        chosen = &list[0];
        for (int i = 1; i < MAX_PINGREQUESTS; i++)
        {
            if (list[i].start < chosen->start)
                chosen = &list[i];
        }
    }
    // The slot counts as free until the caller starts a ping in it.
    chosen->adr.port = 0;
    return chosen;
}

void CL_PingCommand()
{
    if (Cmd_ArgCount() != 2)
    {
        Com_PrintMessage("usage: ping [server]\n");
        return;
    }
    net_address_t address;
    if (!NET_ParseAddress(Cmd_ArgAt(1), &address))
        return;
    ping_slot_t *slot = CL_ClaimPingSlot();
    slot->info[0] = '\0';
    CL_UpdateServerEntries(nullptr, address, 0);
    CL_StartPing(slot, address);
}

// The list of a source and the number of its entries in use.
static server_entry_t *CL_ServersInUse(int source, int *count)
{
    int capacity;
    server_entry_t *list = CL_ServerList(source, &capacity);
    *count = CL_ServerCountOfSource(source);
    // A list waiting for its master has count -1 and is treated as empty.
    if (*count < 0)
        *count = 0;
    return list;
}

static bool CL_AddressBeingPinged(net_address_t address)
{
    for (const ping_slot_t &slot : cl_browser.pingList)
    {
        if (CL_PingSlotBusy(&slot) && NET_CompareAdr(slot.adr, address))
            return true;
    }
    return false;
}

static ping_slot_t *CL_FreePingSlot()
{
    for (ping_slot_t &slot : cl_browser.pingList)
    {
        if (!CL_PingSlotBusy(&slot))
            return &slot;
    }
    return nullptr;
}

int CL_UpdateVisiblePings(int source)
{
    if (source < 0 || source >= AS_SOURCE_COUNT)
        return 0;
    // Also decides whether CL_BrowserInfoResponse may add unknown senders to the local list: it
    // does so for AS_LOCAL alone.
    cl_browser.pingUpdateSource = source;
    bool status = false;
    int busy = CL_PendingPingCount();
    if (busy < MAX_PINGREQUESTS)
    {
        int count;
        server_entry_t *list = CL_ServersInUse(source, &count);
        for (int i = 0; i < count && busy < MAX_PINGREQUESTS; i++)
        {
            server_entry_t *server = &list[i];
            if (!server->visible)
                continue;
            if (server->ping == 0 && source != AS_FAVORITES && cl_browser.numGlobalServerAddresses > 0)
            {
                // a lost or too slow server gives its place to a spare address
                cl_browser.numGlobalServerAddresses--;
                // Spares are taken from the end: with 3 left, index 2 is used and 2 remain. The
                // new record has ping -1 and keeps the visible flag, so a later call pings it.
                CL_NewServerRecord(server,
                                   cl_browser.globalServerAddresses[cl_browser.numGlobalServerAddresses]);
            }
            else if (server->ping == -1 && !CL_AddressBeingPinged(server->adr))
            {
                // Not null here: busy counts the slots in use, and the loop stops once it reaches
                // the pool size. An address already being pinged is skipped, as one answer updates
                // all its entries.
                ping_slot_t *slot = CL_FreePingSlot();
                slot->info[0] = '\0';
                CL_StartPing(slot, server->adr);
                busy++;
                status = true;
            }
        }
    }
    // Pings begun by earlier calls count as well, so the result stays true while there is
    // something left to wait for.
    if (CL_PendingPingCount())
        status = true;
    for (int i = 0; i < MAX_PINGREQUESTS; i++)
    {
        if (!CL_PingSlotBusy(&cl_browser.pingList[i]))
            continue;
        char address[NET_ADDRESS_TEXT];
        int ping;
        // Called for its update of the list entries; the address text is not used.
        CL_PingSlotResult(i, address, sizeof(address), &ping);
        // Nonzero means answered or given up, and either way the slot is done. A slot still
        // waiting is kept for the next call.
        if (ping)
        {
            CL_ClearPingSlot(i);
            status = true;
        }
    }
    return status;
}

// An answer to a ping of ours: the slot keeps the info with the sender's net type.
static bool CL_CompletePing(net_address_t from, const char *info)
{
    for (ping_slot_t &slot : cl_browser.pingList)
    {
        // An answered slot is skipped, so a repeated reply cannot change its time.
        if (!CL_PingSlotBusy(&slot) || slot.time || !NET_CompareAdr(from, slot.adr))
            continue;
        // The 1 keeps an answer within the same millisecond from giving 0, which means waiting.
        // Started at 1000 and answered at 1045, the ping is 46.
        slot.time = cls.realtime - slot.start + 1;
        Com_PrintDeveloperMessage("ping time %dms from %s\n", slot.time, NET_FormatAddress(from));
        K_strncpyz(slot.info, info, sizeof(slot.info));
        int netType = from.type == ADDR_BROADCAST || from.type == ADDR_IP ? 1 : 0;
        // Set after the copy, so the sender's address decides the value and not the reply's own
        // text.
        Info_SetValueForKey(slot.info, "nettype", Com_FormatTemp("%d", netType));
        CL_UpdateServerEntries(slot.info, slot.adr, slot.time);
        return true;
    }
    return false;
}

void CL_BrowserInfoResponse(net_address_t from, msg_t *message)
{
    char info[MAX_INFO_STRING];
    K_strncpyz(info, MSG_FetchString(message), sizeof(info));
    // A reply with another protocol is dropped before the slots are searched, so a ping to that
    // server goes on waiting until its limit.
    if (atoi(Info_ValueForKey(info, "protocol")) != BROWSER_PROTOCOL)
    {
        Com_PrintDeveloperMessage("Different protocol info packet: %s\n", info);
        return;
    }
    if (CL_CompletePing(from, info))
        return;
    if (cl_browser.pingUpdateSource != AS_LOCAL)
        return;
    // The scan broadcasts twice, so a server may well answer twice; the second answer ends here.
    for (int i = 0; i < cl_browser.numLocalServers; i++)
    {
        if (NET_CompareAdr(from, cl_browser.localServers[i].adr))
            return;
    }
    if (cl_browser.numLocalServers >= MAX_OTHER_SERVERS)
    {
        Com_PrintDeveloperMessage("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
        return;
    }
    server_entry_t *server = &cl_browser.localServers[cl_browser.numLocalServers++];
    int32_t visible = server->visible;
    memset(server, 0, sizeof(*server));
    server->adr = from;
    // Just the address and net type are taken from the reply. The ping of -1 makes the pump ping
    // the server if it is visible, and that answer fills in the names and numbers.
    server->ping = -1;
    server->netType = from.type;
    server->visible = visible;

    const char *extra = MSG_FetchString(message);
    if (extra[0])
    {
        size_t length = strlen(extra);
        // The test for an empty text above keeps length - 1 in range. A newline is added when the
        // text does not end in one.
        Com_PrintMessage("%s: %s%s", NET_FormatAddress(from), extra, extra[length - 1] == '\n' ? "" : "\n");
    }
}
