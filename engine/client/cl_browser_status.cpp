// The server browser's 16 status queries: "getstatus" requests for the ui and
// "serverstatus", and the "statusResponse" answers that fill them.
#include "engine/client/cl_browser.h"

#include <cstdio>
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

// The slot holding the address; else the first free one; else the one started first.
static server_status_slot_t *CL_ServerStatusSlot(net_address_t address)
{
    // The three passes run in order of preference. The caller has to compare the address itself,
    // since the slot it gets may still belong to another server.
    server_status_slot_t *slots = cl_browser.statusSlots;
    for (int i = 0; i < MAX_SERVERSTATUSREQUESTS; i++)
    {
        // An address match wins whether or not that slot is still waiting, so repeated queries for
        // one server keep meeting the same slot.
        if (NET_CompareAdr(address, slots[i].address))
            return &slots[i];
    }
    for (int i = 0; i < MAX_SERVERSTATUSREQUESTS; i++)
    {
        // A set retrieved flag means the text was handed over, printed or given up, so the slot
        // can be overwritten.
        if (slots[i].retrieved)
            return &slots[i];
    }
    // Start times of 500, 300 and 300 would pick the second slot: the strict comparison keeps the
    // lower index on a tie.
    server_status_slot_t *oldest = &slots[0];
    for (int i = 1; i < MAX_SERVERSTATUSREQUESTS; i++)
    {
        if (slots[i].startTime < oldest->startTime)
            oldest = &slots[i];
    }
    return oldest;
}

// A request goes out: the slot waits for the answer, not printing it.
static void CL_RequestStatus(server_status_slot_t *slot, net_address_t address)
{
    slot->address = address;
    slot->print = 0;
    // pending stays 1 until CL_BrowserStatusResponse stores an answer, and retrieved stays 0 so
    // that no other address takes the slot as a free one meanwhile.
    slot->pending = 1;
    slot->retrieved = 0;
    slot->time = 0;
    slot->startTime = cls.realtime;
    NET_SendConnectionlessText(NETSIDE_CLIENT, address, "getstatus");
}

// Meant to be polled: it returns 1 only when an answer has been copied to the buffer, and 0 while
// one is awaited. A null address frees all slots, and a null buffer frees the slot found for the
// address.
int CL_QueryServerStatus(const char *address, char *buffer, int size)
{
    if (!address)
    {
        for (server_status_slot_t &slot : cl_browser.statusSlots)
        {
            slot.address.port = 0;
            slot.retrieved = 1;
        }
        return 0;
    }
    net_address_t to;
    if (!NET_ParseAddress(address, &to))
        return 0;
    server_status_slot_t *slot = CL_ServerStatusSlot(to);
    if (!buffer)
    {
        slot->retrieved = 1;
        return 0;
    }
    if (NET_CompareAdr(to, slot->address))
    {
        // No longer pending means the answer is in slot->string. The address is kept, so another
        // poll before the slot is reused copies the same text again.
        if (!slot->pending)
        {
            CL_BrowserCopyText(buffer, slot->string, size);
            slot->retrieved = 1;
            slot->startTime = 0;
            return 1;
        }
        // With a resend time of 750 and realtime 10000, a request started at 9200 is sent again,
        // while one started at 9300 is left to wait.
        if (slot->startTime < cls.realtime - Cvar_IntValue("cl_serverStatusResendTime"))
            CL_RequestStatus(slot, to);
        return 0;
    }
    // The slot belongs to another address here. It is taken over only if it is free; a request
    // still outstanding is not pushed out, and the caller gets 0 and can ask again later.
    if (slot->retrieved)
        CL_RequestStatus(slot, to);
    return 0;
}

static void CL_PrintStatusSettings(const char *info)
{
    // Static because the two buffers are large for the stack; each pair overwrites the one before.
    static char key[BIG_INFO_KEY], value[BIG_INFO_VALUE];
    Com_PrintMessage("Server settings:\n");
    const char *cursor = info;
    while (*cursor)
    {
        Info_TakePair(&cursor, key, value);
        Com_PrintMessage("%-24s", key);
        Com_PrintMessage("%s\n", value);
    }
}

// "score ping name": the two numbers (0 when absent) and the name after the second space.
static void CL_PrintStatusPlayer(int number, const char *line)
{
    int score = 0, ping = 0;
    // Numbers that sscanf cannot read leave the zeros set above in place.
    sscanf(line, "%d %d", &score, &ping);
    const char *name = strchr(line, ' ');
    if (name)
        name = strchr(name + 1, ' ');
    name = name ? name + 1 : "unknown";
    Com_PrintMessage("%-2d   %-3d    %-3d   %s\n", number, score, ping, name);
}

// The first line of the message holds the settings and each further one a player, up to an empty
// line. They are stored joined by backslashes: settings S with players A and B become S\\A\B\, the
// double backslash marking where the players begin.
void CL_BrowserStatusResponse(net_address_t from, msg_t *message)
{
    server_status_slot_t *slot = nullptr;
    for (server_status_slot_t &candidate : cl_browser.statusSlots)
    {
        if (NET_CompareAdr(from, candidate.address))
            slot = &candidate;
    }
    // An answer from an address that no slot holds is dropped before any of it is read.
    if (!slot)
        return;
    const char *line = MSG_FetchLine(message);
    K_strncpyz(slot->string, line, sizeof(slot->string));
    if (slot->print)
        CL_PrintStatusSettings(line);
    K_strcat(slot->string, sizeof(slot->string), "\\");
    if (slot->print)
    {
        Com_PrintMessage("\nPlayers:\n");
        Com_PrintMessage("num: score: ping: name:\n");
    }
    for (int i = 0;; i++)
    {
        line = MSG_FetchLine(message);
        if (!line[0])
            break;
        K_strcat(slot->string, sizeof(slot->string), "\\");
        K_strcat(slot->string, sizeof(slot->string), line);
        if (slot->print)
            CL_PrintStatusPlayer(i, line);
    }
    K_strcat(slot->string, sizeof(slot->string), "\\");
    slot->time = cls.realtime;
    slot->address = from;
    slot->pending = 0;
    // Printing uses the answer up, so the slot is free at once. An answer for the ui stays until
    // CL_QueryServerStatus copies it.
    if (slot->print)
        slot->retrieved = 1;
}

void CL_ServerStatusCommand()
{
    net_address_t to;
    // Anything but exactly one argument means the current server, which exists only in an active
    // game that is not a demo.
    if (Cmd_ArgCount() != 2)
    {
        if (cls.state != CLS_ACTIVE || clc.demoplaying)
        {
            Com_PrintMessage("Not connected to a server.\n");
            Com_PrintMessage("Usage: serverstatus [server]\n");
            return;
        }
        to = clc.serverAddress;
    }
    else if (!NET_ParseAddress(Cmd_ArgAt(1), &to))
    {
        return;
    }
    NET_SendConnectionlessText(NETSIDE_CLIENT, to, "getstatus");
    server_status_slot_t *slot = CL_ServerStatusSlot(to);
    slot->address = to;
    // This flag makes CL_BrowserStatusResponse print the answer as it reads it; CL_RequestStatus
    // clears it for queries from the ui.
    slot->print = 1;
    slot->pending = 1;
}
