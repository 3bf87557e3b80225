// The server browser's lists, ping and status pools and cache file, and the operations the
// ui module, the connection layer and the console reach them through.
#pragma once
#include <cstdint>

#include "engine/shared/msg.h"
#include "engine/shared/net_address.h"

constexpr int MAX_OTHER_SERVERS = 128;   // local network, master 1, favourites
constexpr int MAX_GLOBAL_SERVERS = 4096; // the global list, and its spare addresses
constexpr int MAX_PINGREQUESTS = 32;
constexpr int MAX_SERVERSTATUSREQUESTS = 16;
constexpr int MAX_SERVERSPERPACKET = 256; // entries read from one master reply
constexpr int SERVER_NAME_CHARS = 32;
constexpr int SERVER_STATUS_CHARS = 8192;
constexpr int PING_INFO_CHARS = 1024;
constexpr int PORT_MASTER = 27950;
constexpr int LAN_SCAN_PORTS = 4; // ports scanned from the first one upwards
constexpr int BROWSER_PROTOCOL = 68;

// Sources of the ui's server calls.
enum
{
    AS_LOCAL = 0,
    AS_MPLAYER = 1,
    AS_GLOBAL = 2,
    AS_FAVORITES = 3,
    AS_SOURCE_COUNT = 4,
};

// Sort keys of CL_CompareServers.
enum
{
    SORT_HOST = 0,
    SORT_MAP = 1,
    SORT_CLIENTS = 2,
    SORT_GAME = 3,
    SORT_PING = 4,
};

// One server as a list holds it; also the record of the cache file.
struct server_entry_t
{
    net_address_t adr;
    char hostName[SERVER_NAME_CHARS];
    char mapName[SERVER_NAME_CHARS];
    char game[SERVER_NAME_CHARS];
    int32_t netType;
    int32_t gameType;
    int32_t clients;
    int32_t maxClients;
    int32_t minPing;
    int32_t maxPing;
    int32_t ping; // -1 not yet pinged, 0 in progress, else milliseconds
    int32_t visible;
    int32_t antiCheat;
};
static_assert(sizeof(server_entry_t) == 144, "the cache file's record");

struct ping_slot_t
{
    net_address_t adr; // a port of 0: the slot is free
    int32_t start;
    int32_t time; // 0 while waiting
    char info[PING_INFO_CHARS];
};
static_assert(sizeof(ping_slot_t) == 1044, "one ping slot");

struct server_status_slot_t
{
    char string[SERVER_STATUS_CHARS];
    net_address_t address;
    int32_t time;
    int32_t startTime;
    int32_t pending;
    int32_t print;
    int32_t retrieved; // set: free for reuse
};
static_assert(sizeof(server_status_slot_t) == 8224, "one status slot");

// "servercache.dat": three counts, the size word, then the three whole arrays.
constexpr int SERVER_CACHE_ARRAYS =
    (MAX_GLOBAL_SERVERS + 2 * MAX_OTHER_SERVERS) * (int)sizeof(server_entry_t);
static_assert(SERVER_CACHE_ARRAYS == 0x99000, "size word of the cache file");
constexpr int SERVER_CACHE_BYTES = 16 + SERVER_CACHE_ARRAYS;
constexpr const char *SERVER_CACHE_FILE = "servercache.dat";

struct client_browser_t
{
    server_entry_t localServers[MAX_OTHER_SERVERS];
    int32_t numLocalServers;
    server_entry_t mplayerServers[MAX_OTHER_SERVERS];
    int32_t numMplayerServers; // -1 while the master query is outstanding
    server_entry_t globalServers[MAX_GLOBAL_SERVERS];
    int32_t numGlobalServers;                                // -1 while the master query is outstanding
    net_address_t globalServerAddresses[MAX_GLOBAL_SERVERS]; // spares past the global list
    int32_t numGlobalServerAddresses;
    server_entry_t favoriteServers[MAX_OTHER_SERVERS];
    int32_t numFavoriteServers;
    int32_t pingUpdateSource; // the last queried source
    ping_slot_t pingList[MAX_PINGREQUESTS];
    server_status_slot_t statusSlots[MAX_SERVERSTATUSREQUESTS];
};
extern client_browser_t cl_browser;

// Test hook: the first port "localservers" scans (real builds: 27960).
extern int cl_lanFirstPort;

// ---- Lists ----
// text into a buffer of size bytes; nothing for a size below 1.
void CL_BrowserCopyText(char *buffer, const char *text, int size);
// The list of a source and its capacity; null for a bad source.
server_entry_t *CL_ServerList(int source, int *capacity);
int CL_ServerCountOfSource(int source);
void CL_ServerAddressText(int source, int n, char *buffer, int size);
void CL_ServerInfoText(int source, int n, char *buffer, int size);
void CL_MarkServerVisible(int source, int n, int visible);
int CL_ServerIsVisible(int source, int n);
int CL_ServerPingOfSource(int source, int n);
void CL_ResetServerPings(int source);
int CL_AddServerToList(int source, const char *name, const char *address);
void CL_RemoveServerFromList(int source, const char *address);
int CL_CompareServers(int source, int sortKey, int reverse, int n1, int n2);
// A fresh record: the address, names empty, numbers 0, ping -1; the visible flag kept.
void CL_NewServerRecord(server_entry_t *server, net_address_t address);
// Every entry of every list that has the address.
void CL_UpdateServerEntries(const char *info, net_address_t address, int ping);

// ---- Pings ----
int CL_PendingPingCount();
void CL_ClearPingSlot(int n);
void CL_PingSlotResult(int n, char *buffer, int size, int *pingTime);
void CL_PingSlotInfo(int n, char *buffer, int size);
int CL_UpdateVisiblePings(int source);
void CL_PingCommand();

// ---- Status queries ----
int CL_QueryServerStatus(const char *address, char *buffer, int size);
void CL_ServerStatusCommand();

// ---- Packets (the message is positioned after the command word's line) ----
void CL_BrowserInfoResponse(net_address_t from, msg_t *message);
void CL_BrowserStatusResponse(net_address_t from, msg_t *message);
// A master reply's addresses into the list the last "globalservers" asked for (master 1:
// the master-1 list, else the global list, whose overflow is kept as spare addresses);
// returns the records the list then holds, spares included.
int CL_StoreMasterEntries(int master, const net_address_t *addresses, int count);

// ---- Commands ----
// The master server: "cl_master" with type IPv4 and port 27950, whatever port it names;
// false when unset or unresolvable. Master replies are taken from this address only.
bool CL_BrowserMasterAddress(net_address_t *out);
void CL_LocalServersCommand();
void CL_GlobalServersCommand();

// ---- Cache ----
// A cache file's bytes into the three lists; false, with the counts 0 and the arrays as
// they were, for another size word or a short file.
bool CL_ParseServerCache(const uint8_t *data, int length);
void CL_LoadServerCache();
void CL_SaveServerCache();
