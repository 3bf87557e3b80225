// The server browser's four lists: reading, marking, adding, removing, comparing and
// updating their entries.
#include "engine/client/cl_browser.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/net/net.h"
#include "engine/shared/info.h"
#include "engine/shared/k_string.h"

// Holds the browser's shared state and the operations that work on one list by source number and
// index. CL_ServerList and CL_ServerCountField turn a source into its array and its count, and the
// other functions build on these two. Readers check an index against the capacity of the array,
// not against the count, so entries past the count can be reached too. Ping results come in
// through CL_UpdateServerEntries, which matches by address and therefore needs neither source nor
// index.
client_browser_t cl_browser;

void CL_BrowserCopyText(char *buffer, const char *text, int size)
{
    if (size > 0)
        K_strncpyz(buffer, text, size);
}

server_entry_t *CL_ServerList(int source, int *capacity)
{
    switch (source)
    {
    case AS_LOCAL:
        *capacity = MAX_OTHER_SERVERS;
        return cl_browser.localServers;
    case AS_MPLAYER:
        *capacity = MAX_OTHER_SERVERS;
        return cl_browser.mplayerServers;
    case AS_GLOBAL:
        *capacity = MAX_GLOBAL_SERVERS;
        return cl_browser.globalServers;
    case AS_FAVORITES:
        *capacity = MAX_OTHER_SERVERS;
        return cl_browser.favoriteServers;
    // Capacity 0 goes with the null list, so a loop bounded by the capacity does not run for a bad
    // source.
    default:
        *capacity = 0;
        return nullptr;
    }
}

static int32_t *CL_ServerCountField(int source)
{
    // The order must follow the AS_ constants, as the source is the index: 0 local, 1 master 1, 2
    // global, 3 favourites.
    static int32_t *const counts[AS_SOURCE_COUNT] = {
        &cl_browser.numLocalServers, &cl_browser.numMplayerServers, &cl_browser.numGlobalServers,
        &cl_browser.numFavoriteServers};
    return source >= 0 && source < AS_SOURCE_COUNT ? counts[source] : nullptr;
}

// Entry n of the source's capacity, or null.
static server_entry_t *CL_ServerAt(int source, int n)
{
    int capacity;
    server_entry_t *list = CL_ServerList(source, &capacity);
    return list && n >= 0 && n < capacity ? &list[n] : nullptr;
}

int CL_ServerCountOfSource(int source)
{
    // The result can be -1 while a master query is outstanding, so callers that loop or index by
    // it must allow for that.
    const int32_t *count = CL_ServerCountField(source);
    return count ? *count : 0;
}

void CL_ServerAddressText(int source, int n, char *buffer, int size)
{
    const server_entry_t *server = CL_ServerAt(source, n);
    CL_BrowserCopyText(buffer, server ? NET_FormatAddress(server->adr) : "", size);
}

void CL_ServerInfoText(int source, int n, char *buffer, int size)
{
    const server_entry_t *server = CL_ServerAt(source, n);
    if (!server)
    {
        CL_BrowserCopyText(buffer, "", size);
        return;
    }
    // Starts as an empty string because the calls below add their keys to the text already there.
    char info[MAX_INFO_STRING] = "";
    Info_SetValueForKey(info, "hostname", server->hostName);
    Info_SetValueForKey(info, "mapname", server->mapName);
    Info_SetValueForKey(info, "clients", Com_FormatTemp("%i", server->clients));
    Info_SetValueForKey(info, "sv_maxclients", Com_FormatTemp("%i", server->maxClients));
    Info_SetValueForKey(info, "ping", Com_FormatTemp("%i", server->ping));
    Info_SetValueForKey(info, "minping", Com_FormatTemp("%i", server->minPing));
    Info_SetValueForKey(info, "maxping", Com_FormatTemp("%i", server->maxPing));
    Info_SetValueForKey(info, "game", server->game);
    Info_SetValueForKey(info, "gametype", Com_FormatTemp("%i", server->gameType));
    Info_SetValueForKey(info, "nettype", Com_FormatTemp("%i", server->netType));
    Info_SetValueForKey(info, "addr", NET_FormatAddress(server->adr));
    Info_SetValueForKey(info, "anticheat", Com_FormatTemp("%i", server->antiCheat));
    CL_BrowserCopyText(buffer, info, size);
}

void CL_MarkServerVisible(int source, int n, int visible)
{
    int capacity;
    server_entry_t *list = CL_ServerList(source, &capacity);
    if (!list)
        return;
    // An index of -1 marks the whole array, unused entries included. Records stored there later by
    // CL_NewServerRecord keep the flag.
    if (n == -1)
    {
        for (int i = 0; i < capacity; i++)
            list[i].visible = visible;
        return;
    }
    if (n >= 0 && n < capacity)
        list[n].visible = visible;
}

int CL_ServerIsVisible(int source, int n)
{
    const server_entry_t *server = CL_ServerAt(source, n);
    return server ? server->visible : 0;
}

int CL_ServerPingOfSource(int source, int n)
{
    const server_entry_t *server = CL_ServerAt(source, n);
    return server ? server->ping : -1;
}

void CL_ResetServerPings(int source)
{
    int capacity;
    server_entry_t *list = CL_ServerList(source, &capacity);
    // Runs over the whole capacity; -1 makes a visible entry due for a new ping in
    // CL_UpdateVisiblePings.
    for (int i = 0; list && i < capacity; i++)
        list[i].ping = -1;
}

int CL_AddServerToList(int source, const char *name, const char *address)
{
    int capacity;
    server_entry_t *list = CL_ServerList(source, &capacity);
    int32_t *count = CL_ServerCountField(source);
    // A bad source gives null for both pointers, so the list test has to come before the count is
    // read. The result is -1 for a bad source or a full list, 0 for an address already listed and
    // 1 when added.
    if (!list || *count >= capacity)
        return -1;
    net_address_t adr;
    NET_ParseAddress(address, &adr); // a failed parse still adds the (bad) address
    // A count of -1, set while a master query is outstanding, is taken as an empty list, so the
    // new entry lands at index 0 and the count becomes 1.
    int used = *count < 0 ? 0 : *count;
    for (int i = 0; i < used; i++)
    {
        if (NET_CompareAdr(list[i].adr, adr))
            return 0;
    }
    server_entry_t *server = &list[used];
    server->adr = adr;
    K_strncpyz(server->hostName, name, sizeof(server->hostName));
    server->visible = 1;
    *count = used + 1;
    return 1;
}

void CL_RemoveServerFromList(int source, const char *address)
{
    int capacity;
    server_entry_t *list = CL_ServerList(source, &capacity);
    int32_t *count = CL_ServerCountField(source);
    if (!list)
        return;
    net_address_t adr;
    NET_ParseAddress(address, &adr);
    // With a count of -1 the loop does not run. The first match ends it.
    for (int i = 0; i < *count; i++)
    {
        if (NET_CompareAdr(list[i].adr, adr))
        {
            // Closes the gap and keeps the order: with 5 entries and a match at index 1, the 5 - 1
            // - 1 = 3 records behind it move down. The regions overlap, hence memmove.
            memmove(&list[i], &list[i + 1], (size_t)(*count - i - 1) * sizeof(server_entry_t));
            (*count)--;
            return;
        }
    }
}

static int CL_CompareNumbers(int a, int b)
{
    // Compares instead of subtracting, as a difference of two far apart values could overflow.
    return a < b ? -1 : a > b ? 1 : 0;
}

int CL_CompareServers(int source, int sortKey, int reverse, int n1, int n2)
{
    const server_entry_t *s1 = CL_ServerAt(source, n1);
    const server_entry_t *s2 = CL_ServerAt(source, n2);
    // An index outside the array compares as equal.
    if (!s1 || !s2)
        return 0;
    int result = 0;
    switch (sortKey)
    {
    case SORT_HOST:
        result = K_CompareNoCase(s1->hostName, s2->hostName);
        break;
    case SORT_MAP:
        result = K_CompareNoCase(s1->mapName, s2->mapName);
        break;
    case SORT_CLIENTS:
        result = CL_CompareNumbers(s1->clients, s2->clients);
        break;
    case SORT_GAME:
        // Sorts by the gameType number; the game text plays no part.
        result = CL_CompareNumbers(s1->gameType, s2->gameType);
        break;
    case SORT_PING:
        result = CL_CompareNumbers(s1->ping, s2->ping);
        break;
    default:
        break;
    }
    // Ties stay 0 in both directions, as does an unknown sort key.
    return reverse ? -result : result;
}

void CL_NewServerRecord(server_entry_t *server, net_address_t address)
{
    // Saved across the memset: the flag belongs to the place in the list and outlives the server
    // that held it.
    int32_t visible = server->visible;
    memset(server, 0, sizeof(*server));
    server->adr = address;
    server->adr.type = ADDR_IP;
    server->ping = -1;
    server->visible = visible;
}

// The fields of an info text (when given) and the ping.
static void CL_StoreServerInfo(server_entry_t *server, const char *info, int ping)
{
    // Null info changes the ping alone. CL_PingCommand uses this to set a ping of 0, in progress,
    // and keep the names and numbers already known.
    if (info)
    {
        server->clients = atoi(Info_ValueForKey(info, "clients"));
        K_strncpyz(server->hostName, Info_ValueForKey(info, "hostname"), sizeof(server->hostName));
        K_strncpyz(server->mapName, Info_ValueForKey(info, "mapname"), sizeof(server->mapName));
        server->maxClients = atoi(Info_ValueForKey(info, "sv_maxclients"));
        K_strncpyz(server->game, Info_ValueForKey(info, "game"), sizeof(server->game));
        server->gameType = atoi(Info_ValueForKey(info, "gametype"));
        server->netType = atoi(Info_ValueForKey(info, "nettype"));
        server->minPing = atoi(Info_ValueForKey(info, "minping"));
        server->maxPing = atoi(Info_ValueForKey(info, "maxping"));
        server->antiCheat = atoi(Info_ValueForKey(info, "anticheat"));
    }
    server->ping = ping;
}

void CL_UpdateServerEntries(const char *info, net_address_t address, int ping)
{
    for (int source = 0; source < AS_SOURCE_COUNT; source++)
    {
        int capacity;
        server_entry_t *list = CL_ServerList(source, &capacity);
        // There is no early exit, as one server may stand in several lists, such as global and
        // favourites. The loop covers the capacity, so matching entries past the count are updated
        // as well.
        for (int i = 0; i < capacity; i++)
        {
            if (NET_CompareAdr(list[i].adr, address))
                CL_StoreServerInfo(&list[i], info, ping);
        }
    }
}
