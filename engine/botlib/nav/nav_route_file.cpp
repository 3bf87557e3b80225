// The route cache file: every cache built so far, saved for the next start of the same map and
// restored only when it matches the world and every record checks out.
#include <cstring>

#include "common/byte_order.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_route_local.h"
#include "engine/botlib/nav/nav_world.h"
#include "engine/shared/k_string.h"

constexpr char RCD_IDENT[4] = {'M', 'E', 'R', 'C'};
constexpr int RCD_VERSION = 2;
constexpr int RCD_HEADER_SIZE = 32;
constexpr int RCD_TIMES_AT = 60; // the travel times follow the head's five 4-byte link fields

// CRC-16 with polynomial 0x1021, most significant bit first.
static uint16_t crc16_table[256];

static void AAS_BuildCrc16Table()
{
    if (crc16_table[1])
        return;
    for (int i = 0; i < 256; i++)
    {
        uint16_t c = (uint16_t)(i << 8);
        for (int b = 0; b < 8; b++)
            c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        crc16_table[i] = c;
    }
}

uint16_t AAS_Crc16Init()
{
    AAS_BuildCrc16Table();
    return 0xFFFF;
}

uint16_t AAS_Crc16Step(uint16_t crc, uint8_t byte)
{
    AAS_BuildCrc16Table();
    return (uint16_t)((crc << 8) ^ crc16_table[(crc >> 8) ^ byte]);
}

uint16_t AAS_Crc16Value(uint16_t crc)
{
    return crc;
}

uint16_t AAS_Crc16Block(const void *data, int length)
{
    uint16_t crc = AAS_Crc16Init();
    const uint8_t *p = (const uint8_t *)data;
    for (int i = 0; i < length; i++)
        crc = AAS_Crc16Step(crc, p[i]);
    return AAS_Crc16Value(crc);
}

static void AAS_RouteFileName(char *path, int size)
{
    Com_sprintf(path, size, "maps/%s.rcd", aasworld.mapname);
}

static void AAS_WriteRouteHeader(uint8_t *h, int portalcaches, int areacaches)
{
    memcpy(h, RCD_IDENT, 4);
    LE_Write32(h + 4, RCD_VERSION);
    LE_Write32(h + 8, (uint32_t)aasworld.numareas);
    LE_Write32(h + 12, (uint32_t)aasworld.numclusters);
    LE_Write32(h + 16, AAS_Crc16Block(aasworld.areas, aasworld.numareas * (int)sizeof(aas_area_rec_t)));
    LE_Write32(h + 20,
               AAS_Crc16Block(aasworld.clusters, aasworld.numclusters * (int)sizeof(aas_cluster_rec_t)));
    LE_Write32(h + 24, (uint32_t)portalcaches);
    LE_Write32(h + 28, (uint32_t)areacaches);
}

// The record as the file holds it; the link and array fields are 4-byte zeros.
static void AAS_EncodeRouteCache(const aas_route_cache_t *c, uint8_t *out)
{
    memset(out, 0, (size_t)c->size);
    out[0] = c->type;
    LE_WriteFloat(out + 4, c->time);
    LE_Write32(out + 8, (uint32_t)c->size);
    LE_Write32(out + 12, (uint32_t)c->cluster);
    LE_Write32(out + 16, (uint32_t)c->areanum);
    for (int i = 0; i < 3; i++)
        LE_WriteFloat(out + 20 + 4 * i, c->origin[i]);
    LE_WriteFloat(out + 32, c->starttraveltime);
    LE_Write32(out + 36, (uint32_t)c->travelflags);
    for (int i = 0; i < c->count; i++)
        LE_Write16(out + RCD_TIMES_AT + 2 * i, c->traveltimes[i]);
    memcpy(out + AAS_ROUTE_CACHE_HEAD + 2 * c->count, c->reachabilities, (size_t)c->count);
}

// Calls `visit` on every cache in file order: portal caches by area, then area caches by cluster
// and cluster area number, each list from its head. The count of caches visited.
template <typename Visit> static int AAS_VisitCachesInFileOrder(int type, Visit visit)
{
    int count = 0;
    if (type == ROUTECACHE_PORTAL)
    {
        for (int a = 0; a < aasworld.numareas; a++)
            for (aas_route_cache_t *c = AAS_PortalCacheList(a); c; c = c->next, count++)
                if (!visit(c))
                    return -1;
        return count;
    }
    for (int cl = 0; cl < aasworld.numclusters; cl++)
        for (int i = 0; i < aasworld.clusters[cl].numareas; i++)
            for (aas_route_cache_t *c = AAS_ClusterAreaCacheList(cl, i); c; c = c->next, count++)
                if (!visit(c))
                    return -1;
    return count;
}

void AAS_WriteRouteCache()
{
    if (!AAS_RoutingReady())
        return;
    auto none = [](const aas_route_cache_t *) { return true; };
    int portalcaches = AAS_VisitCachesInFileOrder(ROUTECACHE_PORTAL, none);
    int areacaches = AAS_VisitCachesInFileOrder(ROUTECACHE_AREA, none);
    char path[96];
    AAS_RouteFileName(path, sizeof path);
    int handle = 0;
    BotFileOpen(path, &handle, 1);
    if (!handle)
    {
        AAS_FatalMessage("Unable to open file: %s\n", path);
        return;
    }
    uint8_t header[RCD_HEADER_SIZE];
    AAS_WriteRouteHeader(header, portalcaches, areacaches);
    bool ok = BotFileWrite(header, RCD_HEADER_SIZE, handle) == RCD_HEADER_SIZE;
    int written = 0;
    auto write = [&](const aas_route_cache_t *c)
    {
        uint8_t *record = (uint8_t *)BotMemAlloc(c->size);
        if (!record)
            return false;
        AAS_EncodeRouteCache(c, record);
        bool done = BotFileWrite(record, c->size, handle) == c->size;
        BotMemFree(record);
        written += done ? c->size : 0;
        return done;
    };
    ok = ok && AAS_VisitCachesInFileOrder(ROUTECACHE_PORTAL, write) >= 0;
    ok = ok && AAS_VisitCachesInFileOrder(ROUTECACHE_AREA, write) >= 0;
    BotFileClose(handle);
    if (!ok)
    {
        // the loader refuses what is left: a short file fails its record checks
        BotPrint(PRT_ERROR, "couldn't write %s\n", path);
        return;
    }
    BotPrint(PRT_MESSAGE, "\nroute cache written to %s\n", path);
    BotPrint(PRT_MESSAGE, "written %d bytes of routing cache\n", written);
}

// The entry count a record of this type, cluster and goal must have; -1 when the fields
// name no cache this world can hold.
static int AAS_ExpectedCacheCount(int type, int cluster, int goal)
{
    if (cluster < 1 || cluster >= aasworld.numclusters || goal < 1 || goal >= aasworld.numareas)
        return -1;
    if (type == ROUTECACHE_PORTAL)
        return aasworld.numportals;
    int c = aasworld.areasettings[goal].cluster;
    if (c > 0 && c != cluster)
        return -1;
    if (c < 0 && (-c >= aasworld.numportals || (aasworld.portals[-c].frontcluster != cluster &&
                                                aasworld.portals[-c].backcluster != cluster)))
        return -1;
    int index = AAS_AreaIndexInCluster(cluster, goal);
    if (index < 0 || index >= aasworld.clusters[cluster].numareas)
        return -1;
    return aasworld.clusters[cluster].numreachabilityareas;
}

// One record from the file, checked and restored; 0 when it is not a cache of this world.
static int AAS_ReadRouteCache(int handle, int type, int *left)
{
    uint8_t head[AAS_ROUTE_CACHE_HEAD];
    if (*left < AAS_ROUTE_CACHE_HEAD ||
        BotFileRead(head, AAS_ROUTE_CACHE_HEAD, handle) != AAS_ROUTE_CACHE_HEAD)
        return 0;
    *left -= AAS_ROUTE_CACHE_HEAD;
    int size = (int)LE_Read32(head + 8);
    int cluster = (int)LE_Read32(head + 12), goal = (int)LE_Read32(head + 16);
    int n = AAS_ExpectedCacheCount(head[0], cluster, goal);
    if (head[0] != type || n < 0 || size != AAS_ROUTE_CACHE_HEAD + 3 * n ||
        size - AAS_ROUTE_CACHE_HEAD > *left)
        return 0;
    uint8_t *record = (uint8_t *)BotMemAlloc(size);
    aas_route_cache_t *c = AAS_AllocRouteCache(n);
    bool ok = record && c;
    if (ok)
    {
        memcpy(record, head, AAS_ROUTE_CACHE_HEAD);
        int rest = size - AAS_ROUTE_CACHE_HEAD;
        ok = BotFileRead(record + AAS_ROUTE_CACHE_HEAD, rest, handle) == rest;
        *left -= rest;
    }
    if (ok)
    {
        c->type = (uint8_t)type;
        c->time = LE_ReadFloat(record + 4);
        c->cluster = cluster;
        c->areanum = goal;
        for (int i = 0; i < 3; i++)
            c->origin[i] = LE_ReadFloat(record + 20 + 4 * i);
        c->starttraveltime = LE_ReadFloat(record + 32);
        // a refill converts it to a whole travel time: NaN or one out of range is no cache
        ok = c->starttraveltime >= 0 && c->starttraveltime <= 65535;
    }
    if (ok)
    {
        c->travelflags = (int)LE_Read32(record + 36);
        for (int i = 0; i < n; i++)
            c->traveltimes[i] = LE_Read16(record + RCD_TIMES_AT + 2 * i);
        memcpy(c->reachabilities, record + AAS_ROUTE_CACHE_HEAD + 2 * n, (size_t)n);
        AAS_LinkRouteCache(c);
    }
    else
        BotMemFree(c);
    BotMemFree(record);
    return ok;
}

int AAS_LoadRouteCaches()
{
    char path[96];
    AAS_RouteFileName(path, sizeof path);
    int handle = 0;
    int length = BotFileOpen(path, &handle, 0);
    if (!handle)
        return 0;
    uint8_t h[RCD_HEADER_SIZE];
    uint8_t expect[RCD_HEADER_SIZE];
    bool ok = length >= RCD_HEADER_SIZE && BotFileRead(h, RCD_HEADER_SIZE, handle) == RCD_HEADER_SIZE;
    if (ok && memcmp(h, RCD_IDENT, 4))
    {
        AAS_FatalMessage("%s is not a route cache dump\n", path);
        ok = false;
    }
    if (ok && (int)LE_Read32(h + 4) != RCD_VERSION)
    {
        AAS_FatalMessage("route cache dump has wrong version %d, should be %d", (int)LE_Read32(h + 4),
                         RCD_VERSION);
        ok = false;
    }
    int portalcaches = ok ? (int)LE_Read32(h + 24) : 0, areacaches = ok ? (int)LE_Read32(h + 28) : 0;
    AAS_WriteRouteHeader(expect, portalcaches, areacaches);
    if (ok && memcmp(h + 8, expect + 8, 16))
        ok = false;
    // every record holds at least its head: counts past that cannot be in the file
    int left = length - RCD_HEADER_SIZE;
    int most = left / AAS_ROUTE_CACHE_HEAD;
    if (ok && (portalcaches < 0 || areacaches < 0 || portalcaches > most || areacaches > most - portalcaches))
        ok = false;
    for (int i = 0; ok && i < portalcaches; i++)
        ok = AAS_ReadRouteCache(handle, ROUTECACHE_PORTAL, &left);
    for (int i = 0; ok && i < areacaches; i++)
        ok = AAS_ReadRouteCache(handle, ROUTECACHE_AREA, &left);
    BotFileClose(handle);
    if (!ok)
    {
        AAS_FreeAllRouteCaches();
        return 0;
    }
    return 1;
}
