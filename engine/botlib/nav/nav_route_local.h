// Routing state shared by the route caches and the route cache file.
#pragma once
#include <cstdint>

#include "common/vec3.h"

// One route cache: the head fields, then n travel times and n reachability indexes.
struct aas_route_cache_t
{
    uint8_t type; // 1 area route cache, 0 portal route cache
    float time;   // navigation time of the last use
    int size;     // 64 + 3n, as the file stores it
    int cluster;
    int areanum; // the goal
    vec3_t origin;
    float starttraveltime;
    int travelflags;
    int count;                                // n
    aas_route_cache_t *prev, *next;           // in its list
    aas_route_cache_t *time_prev, *time_next; // in the use order, oldest first
    uint8_t *reachabilities;                  // n entries after the times
    uint16_t traveltimes[1];                  // n entries
};

enum
{
    ROUTECACHE_PORTAL = 0,
    ROUTECACHE_AREA = 1,
};

// A cache with room for n entries, zeroed, with its size field and arrays set; null when the
// engine has no memory.
aas_route_cache_t *AAS_AllocRouteCache(int n);
// Puts a cache at the head of its list (by type, cluster and goal) and at the newest end of the
// use order, counting its bytes.
void AAS_LinkRouteCache(aas_route_cache_t *cache);
// Drops every cache.
void AAS_FreeAllRouteCaches();
// The list heads the file walks: an area's portal caches, a cluster area number's area caches.
aas_route_cache_t *AAS_PortalCacheList(int areanum);
aas_route_cache_t *AAS_ClusterAreaCacheList(int cluster, int clusterareanum);
// 1 while routing tables exist.
int AAS_RoutingReady();
