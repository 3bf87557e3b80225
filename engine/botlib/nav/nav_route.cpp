// Routing tables, area and portal route caches filled on demand, route queries, forecasts and
// enabling areas.
#include "engine/botlib/nav/nav_route.h"

#include <cstring>

#include "engine/botlib/bl_libvar.h"
#include "engine/botlib/bl_memory.h"
#include "engine/botlib/botlib_local.h"
#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_reach.h"
#include "engine/botlib/nav/nav_route_local.h"
#include "engine/botlib/nav/nav_sample.h"
#include "engine/botlib/nav/nav_world.h"

// A reachability that ends in an area, and the area it starts in.
struct aas_incoming_link_t
{
    int reachnum;
    int areanum;
};

// One area or portal waiting in a fill's queue.
struct aas_route_update_t
{
    // Set and read by the portal fill alone; the area fill stays inside its cache's cluster and
    // leaves this untouched.
    int cluster;
    int areanum;
    // Travel time from this area to the goal as known so far. The search runs backwards, so it
    // grows with distance from the goal.
    uint32_t time;
    const uint16_t *crossrow; // crossing times of the reachability taken, by incoming link
    // Nonzero while the entry sits in the queue. An entry improved in that state is updated in
    // place and keeps its position.
    int queued;
    aas_route_update_t *next;
};

// Areas passed through in the middle of a reachability, between its start and its end area. Only
// some travel kinds get a list; for the rest the count stays 0.
struct aas_reach_crossing_t
{
    int count;
    int areas[AAS_MAX_REACH_CROSSINGS];
};

// All routing state for one world. The cleared struct is the "not set up" state, which is why
// freeing ends by zeroing it.
struct aas_routing_t
{
    // Set only once the tables are complete; queries and forecasts return without a route while it
    // is 0.
    int ready;
    int numareas, numclusters; // of the world the tables were built for
    int *areaflags;            // content travel flags per area
    int *incomingfirst;        // per area: first entry in incoming, count in incomingcount
    int *incomingcount;
    aas_incoming_link_t *incoming;
    uint16_t **crossing;   // per area: reach count × incoming count
    uint16_t *portalcross; // per portal: worst crossing of its area
    aas_reach_crossing_t *reachcross;
    int numareaupdates;
    aas_route_update_t *areaupdates;
    aas_route_update_t *portalupdates;  // portal count + 1
    aas_route_cache_t ***clustercaches; // per cluster, per cluster area number
    aas_route_cache_t **portalcaches;   // per area
    // Ends of the use-order list, which runs through every linked cache of both types by time_prev
    // and time_next. Each cache is also in one goal list by prev and next.
    aas_route_cache_t *oldest, *newest;
    // cachebytes is the sum of the size fields of the linked caches, so linking and freeing must
    // stay paired.
    int areafills, portalfills, framefills, cachebytes;
};

static aas_routing_t routing;

static const uint16_t aas_zero_row[1] = {0}; // the goal's row: no crossing at all

// Travel flags of the kinds, in kind order; the rest are invalid.
static const int aas_kind_flags[32] = {
    0x1,   0x1,    0x2,    0x4,    0x8,    0x10,    0x20,    0x80,    0x100,     0x200, 0x400,
    0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x1000000, 0x1,   0x1,
    0x1,   0x1,    0x1,    0x1,    0x1,    0x1,     0x1,     0x1,     0x1,       0x1,
};

// The mask strips any extra bits stored beside the kind, so a reachability's raw traveltype can be
// passed in. The range test keeps the table index within its 32 entries.
int AAS_TravelFlagForType(int traveltype)
{
    int kind = traveltype & TRAVELTYPE_MASK;
    if (kind < 0 || kind > 31)
        return TFL_INVALID;
    return aas_kind_flags[kind];
}

// Gives exactly one medium flag, tested in the order water, slime, lava, air, and then adds
// restriction flags. Since one disallowed flag is enough to block an area, a water area marked
// do-not-enter needs both TFL_WATER and TFL_DONOTENTER in the query's travel flags.
static int AAS_ComputeAreaContentFlags(int areanum)
{
    const aas_area_traits_t *t = &aasworld.areasettings[areanum];
    int flags;
    if (t->contents & AREACONTENTS_WATER)
        flags = TFL_WATER;
    else if (t->contents & AREACONTENTS_SLIME)
        flags = TFL_SLIME;
    else if (t->contents & AREACONTENTS_LAVA)
        flags = TFL_LAVA;
    else
        flags = TFL_AIR;
    if (t->contents & AREACONTENTS_DONOTENTER)
        flags |= TFL_DONOTENTER;
    if (t->contents & AREACONTENTS_NOTTEAM1)
        flags |= TFL_NOTTEAM1;
    if (t->contents & AREACONTENTS_NOTTEAM2)
        flags |= TFL_NOTTEAM2;
    if (t->areaflags & AREA_BRIDGE)
        flags |= TFL_BRIDGE;
    return flags;
}

// Reads the flags computed at set-up, so later changes to an area's contents don't show here.
// Returns 0 for a bad area number or before set-up.
int AAS_AreaContentFlags(int areanum)
{
    if (!routing.ready || areanum <= 0 || areanum >= aasworld.numareas)
        return 0;
    return routing.areaflags[areanum];
}

// Scales the straight-line distance by a factor for the area: 200 units take 66 in a normal area
// and 200 in liquid. Crouch areas are tested first, so a crouch area with liquid uses 1.3. The
// result stays within 1 to 65535, which lets it be stored in 16 bits.
int AAS_CrossingTime(int areanum, const vec3_t p, const vec3_t q)
{
    float factor = 0.33f;
    if (aasworld.areasettings[areanum].presencetype == PRESENCE_CROUCH)
        factor = 1.3f;
    else if (aasworld.areasettings[areanum].areaflags & AREA_LIQUID)
        factor = 1;
    float t = Vec3Distance(p, q) * factor;
    int time = t < 65535.0f ? (int)t : 65535; // NaN, from a caller's point, takes the longest time
    // A crossing costs at least 1, even between equal points.
    return time < 1 ? 1 : time;
}

int AAS_AreaCacheFills()
{
    return routing.areafills;
}

int AAS_PortalCacheFills()
{
    return routing.portalfills;
}

int AAS_RouteCacheBytes()
{
    return routing.cachebytes;
}

int AAS_RoutingReady()
{
    return routing.ready;
}

// Each loop over an area's reachabilities must use this capped count, because the crossing tables
// are sized by it and the caches store a reachability's index within its area in one byte.
static int AAS_RoutedReachCount(int areanum)
{
    int n = aasworld.areasettings[areanum].numreachableareas;
    return n > AAS_MAX_ROUTED_REACHES ? AAS_MAX_ROUTED_REACHES : n;
}

// Adds in 32 bits and clamps, so a long route sticks at the maximum instead of wrapping round to a
// short one: 65000 + 400 + 300 gives 65535, not 164.
static uint16_t AAS_SaturatedSum(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t t = a + b + c;
    return (uint16_t)(t > 65535 ? 65535 : t);
}

// A positive cluster is an ordinary area with one index. Otherwise the negated value is a portal
// number, and a portal has one index per side. The back side is returned whenever the cluster
// isn't the front one, so callers must pass a cluster the portal belongs to.
int AAS_AreaIndexInCluster(int cluster, int areanum)
{
    int c = aasworld.areasettings[areanum].cluster;
    if (c > 0)
        return aasworld.areasettings[areanum].clusterareanum;
    const aas_portal_rec_t *p = &aasworld.portals[-c];
    return p->frontcluster == cluster ? p->clusterareanum[0] : p->clusterareanum[1];
}

// ---- Set-up ----

static int AAS_SetupIncomingLinks()
{
    int total = 0;
    for (int i = 1; i < aasworld.numareas; i++)
    {
        if (aasworld.areasettings[i].numreachableareas >= AAS_MAX_ROUTED_REACHES)
            BotPrint(PRT_WARNING, "area %d has more than %d reachabilities\n", i, AAS_MAX_ROUTED_REACHES);
        total += AAS_RoutedReachCount(i);
    }
    int n = routing.numareas;
    routing.incomingfirst = (int *)BotMemAllocCleared(n * (int)sizeof(int));
    routing.incomingcount = (int *)BotMemAllocCleared(n * (int)sizeof(int));
    // The extra entry keeps the request above zero bytes when the world has no reachabilities.
    routing.incoming =
        (aas_incoming_link_t *)BotMemAllocCleared((total + 1) * (int)sizeof(aas_incoming_link_t));
    if (!routing.incomingfirst || !routing.incomingcount || !routing.incoming)
        return 0;
    // count per destination, lay the lists out, then fill each from its end (newest first)
    for (int i = 1; i < n; i++)
    {
        const aas_area_traits_t *t = &aasworld.areasettings[i];
        for (int j = 0; j < AAS_RoutedReachCount(i); j++)
        {
            int to = aasworld.reachability[t->firstreachablearea + j].areanum;
            if (to > 0 && to < n)
                routing.incomingcount[to]++;
        }
    }
    int at = 0;
    for (int i = 1; i < n; i++)
    {
        routing.incomingfirst[i] = at;
        at += routing.incomingcount[i];
    }
    // Counts how many links of each destination are already placed; needed only during this pass.
    int *fill = (int *)BotMemAllocCleared(n * (int)sizeof(int));
    if (!fill)
        return 0;
    for (int i = 1; i < n; i++)
    {
        const aas_area_traits_t *t = &aasworld.areasettings[i];
        for (int j = 0; j < AAS_RoutedReachCount(i); j++)
        {
            int reachnum = t->firstreachablearea + j;
            int to = aasworld.reachability[reachnum].areanum;
            if (to <= 0 || to >= n)
                continue;
            // With first 10 and count 3, the links found for an area go to slots 12, 11 and 10.
            // The position within the list is also the column in the crossing rows, so the order
            // mustn't change once crossing times are built.
            int slot = routing.incomingfirst[to] + routing.incomingcount[to] - 1 - fill[to]++;
            routing.incoming[slot] = {reachnum, i};
        }
    }
    BotMemFree(fill);
    return 1;
}

// Precomputes, for every pair of an incoming link and an outgoing reachability of an area, the
// time from where the one lands to where the other starts. Needs the incoming lists to be
// complete.
static int AAS_SetupCrossingTimes()
{
    int n = aasworld.numareas;
    routing.crossing = (uint16_t **)BotMemAllocCleared(n * (int)sizeof(uint16_t *));
    if (!routing.crossing)
        return 0;
    for (int i = 1; i < n; i++)
    {
        int reaches = AAS_RoutedReachCount(i), links = routing.incomingcount[i];
        // With no way in or no way out there is nothing to cross, and the area's pointer stays
        // null; users of the table test for that.
        if (!reaches || !links)
            continue;
        uint16_t *rows = (uint16_t *)BotMemAlloc(reaches * links * (int)sizeof(uint16_t));
        if (!rows)
            return 0;
        routing.crossing[i] = rows;
        for (int k = 0; k < reaches; k++)
        {
            const aas_reach_t *out = &aasworld.reachability[aasworld.areasettings[i].firstreachablearea + k];
            for (int l = 0; l < links; l++)
            {
                const aas_reach_t *in =
                    &aasworld.reachability[routing.incoming[routing.incomingfirst[i] + l].reachnum];
                // One row per outgoing reachability, one column per incoming link. With 3 links,
                // reachability 2 and link 1 share cell 2 * 3 + 1 = 7. The area fill takes a
                // pointer to a whole row.
                rows[k * links + l] = (uint16_t)AAS_CrossingTime(i, in->end, out->start);
            }
        }
    }
    return 1;
}

// Portal caches don't record by which links a portal is entered and left, so its crossing is
// charged at the largest value in the area's table. Times across clusters are therefore estimates
// on the high side. A portal area without a table costs 0.
static void AAS_SetupPortalCrossings()
{
    for (int p = 0; p < aasworld.numportals; p++)
    {
        int area = aasworld.portals[p].areanum;
        uint16_t worst = 0;
        if (area > 0 && area < aasworld.numareas && routing.crossing[area])
        {
            int cells = AAS_RoutedReachCount(area) * routing.incomingcount[area];
            for (int i = 0; i < cells; i++)
                if (routing.crossing[area][i] > worst)
                    worst = routing.crossing[area][i];
        }
        routing.portalcross[p] = worst;
    }
}

// Traces the part of a jump, grapple or fall that may pass through other areas, so that a forecast
// can notice them. Other kinds keep the zero count from the cleared allocation.
static void AAS_SetupReachCrossings()
{
    for (int i = 0; i < aasworld.reachabilitysize; i++)
    {
        const aas_reach_t *r = &aasworld.reachability[i];
        vec3_t from, to;
        switch (r->traveltype & TRAVELTYPE_MASK)
        {
        case TRAVEL_BARRIERJUMP:
        case TRAVEL_WATERJUMP:
            Vec3Copy(r->start, from);
            // Straight up from the start to the height of the end; the forward part of the jump
            // isn't traced.
            Vec3Set(to, r->start[0], r->start[1], r->end[2]);
            break;
        case TRAVEL_GRAPPLEHOOK:
            Vec3Copy(r->start, from);
            Vec3Copy(r->end, to);
            break;
        case TRAVEL_WALKOFFLEDGE:
            // Straight down onto the end point, from the height of the ledge.
            Vec3Set(from, r->end[0], r->end[1], r->start[2]);
            Vec3Copy(r->end, to);
            break;
        default:
            continue;
        }
        aas_reach_crossing_t *c = &routing.reachcross[i];
        c->count = AAS_TraceAreas(from, to, c->areas, nullptr, AAS_MAX_REACH_CROSSINGS);
    }
}

// Allocates everything whose size follows from the world alone. On failure it returns 0 with some
// tables already allocated, and the caller releases them through AAS_FreeRouting.
static int AAS_SetupCacheTables()
{
    // One queue array serves all clusters, so it is sized for the one with the most reachability
    // areas.
    int largest = 0;
    for (int c = 0; c < aasworld.numclusters; c++)
        if (aasworld.clusters[c].numreachabilityareas > largest)
            largest = aasworld.clusters[c].numreachabilityareas;
    routing.numareaupdates = largest;
    routing.areaupdates =
        (aas_route_update_t *)BotMemAllocCleared((largest + 1) * (int)sizeof(aas_route_update_t));
    // The extra entry, at index numportals, is the starting point of a portal fill; the goal
    // needn't be a portal and so may have no entry of its own.
    routing.portalupdates =
        (aas_route_update_t *)BotMemAllocCleared((aasworld.numportals + 1) * (int)sizeof(aas_route_update_t));
    routing.clustercaches =
        (aas_route_cache_t ***)BotMemAllocCleared(aasworld.numclusters * (int)sizeof(aas_route_cache_t **));
    routing.portalcaches =
        (aas_route_cache_t **)BotMemAllocCleared(aasworld.numareas * (int)sizeof(aas_route_cache_t *));
    routing.portalcross = (uint16_t *)BotMemAllocCleared((aasworld.numportals + 1) * (int)sizeof(uint16_t));
    routing.reachcross = (aas_reach_crossing_t *)BotMemAllocCleared((aasworld.reachabilitysize + 1) *
                                                                    (int)sizeof(aas_reach_crossing_t));
    if (!routing.areaupdates || !routing.portalupdates || !routing.clustercaches || !routing.portalcaches ||
        !routing.portalcross || !routing.reachcross)
        return 0;
    for (int c = 0; c < aasworld.numclusters; c++)
    {
        int n = aasworld.clusters[c].numareas;
        routing.clustercaches[c] =
            (aas_route_cache_t **)BotMemAllocCleared((n + 1) * (int)sizeof(aas_route_cache_t *));
        if (!routing.clustercaches[c])
            return 0;
    }
    return 1;
}

// Builds the tables for the loaded world after dropping any earlier ones. If memory runs out,
// ready stays 0 and queries find no route.
void AAS_SetupRouting()
{
    AAS_FreeRouting();
    if (!aasworld.numareas || !aasworld.numclusters)
        return;
    // Recorded before the per-area and per-cluster tables are allocated, because AAS_FreeRouting
    // uses these counts to walk them, also after a set-up that failed halfway.
    routing.numareas = aasworld.numareas;
    routing.numclusters = aasworld.numclusters;
    routing.areaflags = (int *)BotMemAllocCleared(aasworld.numareas * (int)sizeof(int));
    if (!routing.areaflags)
        return;
    for (int i = 0; i < aasworld.numareas; i++)
        routing.areaflags[i] = AAS_ComputeAreaContentFlags(i);
    // The order matters: crossing times are laid out by the incoming link counts, and the portal
    // crossings below are taken from the crossing times.
    if (!AAS_SetupCacheTables() || !AAS_SetupIncomingLinks() || !AAS_SetupCrossingTimes())
    {
        BotPrint(PRT_ERROR, "not enough memory for routing\n");
        AAS_FreeRouting();
        return;
    }
    AAS_SetupPortalCrossings();
    AAS_SetupReachCrossings();
    routing.areafills = routing.portalfills = routing.framefills = routing.cachebytes = 0;
    routing.ready = 1;
    LibVarObtain("max_routingcache", "4096");
    // Comes last because linking a cache needs the list tables, and the counters must already be
    // at zero.
    AAS_LoadRouteCaches();
}

void AAS_FreeRouting()
{
    // Caches go first: unlinking one writes to its list head in the tables freed below. For area
    // caches the head is looked up through aasworld, so the cluster data they were built with must
    // still be in place.
    AAS_FreeAllRouteCaches();
    if (routing.crossing)
        for (int i = 0; i < routing.numareas; i++)
            BotMemFree(routing.crossing[i]);
    if (routing.clustercaches)
        for (int c = 0; c < routing.numclusters; c++)
            BotMemFree(routing.clustercaches[c]);
    void *tables[] = {routing.areaflags,     routing.incomingfirst, routing.incomingcount,
                      routing.incoming,      routing.crossing,      routing.portalcross,
                      routing.reachcross,    routing.areaupdates,   routing.portalupdates,
                      routing.clustercaches, routing.portalcaches};
    for (void *table : tables)
        BotMemFree(table);
    memset(&routing, 0, sizeof routing);
}

void AAS_ResetRoutingUpdates()
{
    routing.framefills = 0;
}

void AAS_PrintRoutingCacheCounters()
{
    BotPrint(PRT_MESSAGE, "%d area cache updates\n", routing.areafills);
    BotPrint(PRT_MESSAGE, "%d portal cache updates\n", routing.portalfills);
    BotPrint(PRT_MESSAGE, "%d bytes routing cache\n", routing.cachebytes);
}

// ---- Caches ----

aas_route_cache_t *AAS_AllocRouteCache(int n)
{
    // Three bytes per entry: a 16-bit time and an 8-bit reachability index. With n = 100, 200
    // bytes of times are followed by 100 bytes of indexes in the same block, so one free releases
    // both.
    int bytes = (int)sizeof(aas_route_cache_t) + n * 3;
    aas_route_cache_t *cache = (aas_route_cache_t *)BotMemAllocCleared(bytes);
    if (!cache)
        return nullptr;
    // This is the size that cachebytes adds up, counted from the head constant and not from the
    // allocated bytes.
    cache->size = AAS_ROUTE_CACHE_HEAD + 3 * n;
    cache->count = n;
    cache->reachabilities = (uint8_t *)&cache->traveltimes[n];
    return cache;
}

// Derives the list from type, cluster and areanum, so these must be set before a cache is linked
// and mustn't change until it is freed.
static aas_route_cache_t **AAS_CacheListHead(const aas_route_cache_t *cache)
{
    if (cache->type == ROUTECACHE_PORTAL)
        return &routing.portalcaches[cache->areanum];
    return &routing.clustercaches[cache->cluster][AAS_AreaIndexInCluster(cache->cluster, cache->areanum)];
}

aas_route_cache_t *AAS_PortalCacheList(int areanum)
{
    return routing.portalcaches[areanum];
}

aas_route_cache_t *AAS_ClusterAreaCacheList(int cluster, int clusterareanum)
{
    return routing.clustercaches[cluster][clusterareanum];
}

// Expects a cache that isn't in the use order; one being used again must be removed first or the
// list breaks.
static void AAS_AppendToUseOrder(aas_route_cache_t *cache)
{
    cache->time_next = nullptr;
    cache->time_prev = routing.newest;
    if (routing.newest)
        routing.newest->time_next = cache;
    else
        routing.oldest = cache;
    routing.newest = cache;
}

static void AAS_RemoveFromUseOrder(aas_route_cache_t *cache)
{
    if (cache->time_prev)
        cache->time_prev->time_next = cache->time_next;
    else
        routing.oldest = cache->time_next;
    if (cache->time_next)
        cache->time_next->time_prev = cache->time_prev;
    else
        routing.newest = cache->time_prev;
    cache->time_prev = cache->time_next = nullptr;
}

// Puts a filled-in header into both lists, at the head of its goal list and at the newest end of
// the use order, and counts its bytes.
void AAS_LinkRouteCache(aas_route_cache_t *cache)
{
    aas_route_cache_t **head = AAS_CacheListHead(cache);
    cache->prev = nullptr;
    cache->next = *head;
    if (*head)
        (*head)->prev = cache;
    *head = cache;
    routing.cachebytes += cache->size;
    AAS_AppendToUseOrder(cache);
}

// Undoes AAS_LinkRouteCache and releases the memory. Only for linked caches: one without a prev is
// taken to be the head of its goal list.
static void AAS_FreeRouteCache(aas_route_cache_t *cache)
{
    aas_route_cache_t **head = AAS_CacheListHead(cache);
    if (cache->prev)
        cache->prev->next = cache->next;
    else
        *head = cache->next;
    if (cache->next)
        cache->next->prev = cache->prev;
    AAS_RemoveFromUseOrder(cache);
    routing.cachebytes -= cache->size;
    BotMemFree(cache);
}

// Each free advances routing.oldest, which ends the loop.
void AAS_FreeAllRouteCaches()
{
    while (routing.oldest)
        AAS_FreeRouteCache(routing.oldest);
}

// Area caches whose goal is a portal stay: every cross-cluster query needs them.
static int AAS_EvictOldestCache()
{
    for (aas_route_cache_t *c = routing.oldest; c; c = c->time_next)
    {
        if (c->type == ROUTECACHE_AREA && aasworld.areasettings[c->areanum].cluster < 0)
            continue;
        AAS_FreeRouteCache(c);
        return 1;
    }
    // Nothing may be dropped, which tells the caller to stop trying even though memory is still
    // short.
    return 0;
}

// Returns a cache whose entries are all 0, meaning "not reached". It is neither linked nor filled
// yet.
static aas_route_cache_t *AAS_NewRouteCache(int type, int cluster, int goal, int travelflags, int n)
{
    aas_route_cache_t *cache = AAS_AllocRouteCache(n);
    if (!cache)
        return nullptr;
    cache->type = (uint8_t)type;
    cache->cluster = cluster;
    cache->areanum = goal;
    Vec3Copy(aasworld.areas[goal].center, cache->origin);
    // The goal starts at 1 because 0 stands for "no route". Every time taken from the cache
    // includes this 1.
    cache->starttraveltime = 1;
    cache->travelflags = travelflags;
    return cache;
}

// Appends to a first-in, first-out queue; a null last means it is empty. An entry already waiting
// isn't added twice.
static void AAS_QueueUpdate(aas_route_update_t **first, aas_route_update_t **last, aas_route_update_t *u)
{
    if (u->queued)
        return;
    u->queued = 1;
    u->next = nullptr;
    if (*last)
        (*last)->next = u;
    else
        *first = u;
    *last = u;
}

// The queue must not be empty. Clearing queued lets the entry come back if a better time turns up
// later.
static aas_route_update_t *AAS_TakeUpdate(aas_route_update_t **first, aas_route_update_t **last)
{
    aas_route_update_t *u = *first;
    *first = u->next;
    if (!*first)
        *last = nullptr;
    u->queued = 0;
    return u;
}

// Checks the travel kind and the area entered, not the area left. A route may therefore start in
// an area it wouldn't be allowed to enter.
static int AAS_ReachUsable(const aas_reach_t *r, int badflags)
{
    if (AAS_TravelFlagForType(r->traveltype) & badflags)
        return 0;
    if (aasworld.areasettings[r->areanum].areaflags & AREA_DISABLED)
        return 0;
    return !(routing.areaflags[r->areanum] & badflags);
}

// Searches backwards from the goal along incoming links and gives each area of the cluster its
// best time and the first reachability to take. An area is queued again whenever its time drops,
// and since times can only drop, the queue runs empty.
static void AAS_FillAreaRouteCache(aas_route_cache_t *cache)
{
    routing.areafills++;
    routing.framefills++;
    int n = cache->count;
    int g = AAS_AreaIndexInCluster(cache->cluster, cache->areanum);
    // A goal without an index among the cluster's reachability areas leaves all times at 0. The
    // cache stays linked, so asking again doesn't repeat the fill.
    if (g < 0 || g >= n)
        return;
    // Everything not allowed is forbidden, so a single test against this mask decides.
    int badflags = ~cache->travelflags;
    cache->traveltimes[g] = (uint16_t)cache->starttraveltime;
    aas_route_update_t *first = nullptr, *last = nullptr;
    for (int i = 0; i < n; i++)
        routing.areaupdates[i].queued = 0;
    aas_route_update_t *goal = &routing.areaupdates[g];
    goal->areanum = cache->areanum;
    goal->time = cache->traveltimes[g];
    goal->crossrow = aas_zero_row;
    AAS_QueueUpdate(&first, &last, goal);
    while (first)
    {
        aas_route_update_t *r = AAS_TakeUpdate(&first, &last);
        int links = routing.incomingcount[r->areanum];
        const aas_incoming_link_t *in = &routing.incoming[routing.incomingfirst[r->areanum]];
        for (int i = 0; i < links; i++)
        {
            const aas_reach_t *reach = &aasworld.reachability[in[i].reachnum];
            if (!AAS_ReachUsable(reach, badflags))
                continue;
            int s = in[i].areanum;
            int scluster = aasworld.areasettings[s].cluster;
            // Ordinary areas of other clusters are left out. Portals have a negative cluster and
            // pass, since they form the border of this one.
            if (scluster > 0 && scluster != cache->cluster)
                continue;
            int m = AAS_AreaIndexInCluster(cache->cluster, s);
            if (m < 0 || m >= n)
                continue;
            // The zero row has a single element and mustn't be indexed by link; it is recognised
            // by its address.
            uint16_t cross = r->crossrow == aas_zero_row ? 0 : r->crossrow[i];
            // With the goal at 1, a reachability of 50 straight into it gives 51. One step further
            // back, a crossing of 20 and a reachability of 30 give 51 + 20 + 30 = 101.
            uint16_t t = AAS_SaturatedSum(r->time, cross, reach->traveltime);
            // A time of 0 means not reached yet, so the first one found is taken. After that only
            // a strictly shorter one counts, which also keeps links back into the goal from
            // changing its 1.
            if (cache->traveltimes[m] && t >= cache->traveltimes[m])
                continue;
            // Stored relative to the area's first reachability so that it fits in a byte;
            // AAS_CachedReach adds the base again.
            int k = in[i].reachnum - aasworld.areasettings[s].firstreachablearea;
            cache->traveltimes[m] = t;
            cache->reachabilities[m] = (uint8_t)k;
            aas_route_update_t *u = &routing.areaupdates[m];
            u->areanum = s;
            u->time = t;
            // The row for leaving s by reachability k. When s has no table it has no incoming
            // links either, so the zero row is then never read.
            u->crossrow =
                routing.crossing[s] ? &routing.crossing[s][k * routing.incomingcount[s]] : aas_zero_row;
            AAS_QueueUpdate(&first, &last, u);
        }
    }
}

// The flags must match exactly. A query that differs in one flag gets a cache of its own, even if
// the route would be the same.
static aas_route_cache_t *AAS_FindCache(aas_route_cache_t *list, int travelflags)
{
    for (; list; list = list->next)
        if (list->travelflags == travelflags)
            return list;
    return nullptr;
}

static void AAS_MarkUsed(aas_route_cache_t *cache, int type)
{
    cache->time = AAS_WorldTime();
    cache->type = (uint8_t)type;
    AAS_AppendToUseOrder(cache);
}

// The cache of the list for the flags, moved to the newest end of the use order; otherwise a
// new one of n entries, put at the head of its list and filled. Null when memory runs out.
static aas_route_cache_t *AAS_UseRouteCache(int type, int cluster, int goal, int travelflags,
                                            aas_route_cache_t *list, int n, void (*fill)(aas_route_cache_t *))
{
    aas_route_cache_t *cache = AAS_FindCache(list, travelflags);
    if (cache)
    {
        AAS_RemoveFromUseOrder(cache);
        AAS_MarkUsed(cache, type);
        return cache;
    }
    cache = AAS_NewRouteCache(type, cluster, goal, travelflags, n);
    if (!cache)
        return nullptr;
    // Linked before it is filled, so the area caches that a portal fill makes or uses end up newer
    // than the portal cache itself.
    AAS_LinkRouteCache(cache);
    cache->time = AAS_WorldTime();
    fill(cache);
    return cache;
}

// Times from each reachability area of the cluster to the goal, staying inside that cluster. The
// goal must be an area or portal of it.
static aas_route_cache_t *AAS_AreaRouteCache(int cluster, int goal, int travelflags)
{
    int g = AAS_AreaIndexInCluster(cluster, goal);
    return AAS_UseRouteCache(ROUTECACHE_AREA, cluster, goal, travelflags, routing.clustercaches[cluster][g],
                             aasworld.clusters[cluster].numreachabilityareas, AAS_FillAreaRouteCache);
}

// Searches backwards from the goal over portals instead of areas, using area caches for the times
// inside each cluster. Afterwards each entry holds the time from that portal's area to the goal,
// or 0 if none was found.
static void AAS_FillPortalRouteCache(aas_route_cache_t *cache)
{
    routing.portalfills++;
    routing.framefills++;
    for (int p = 0; p <= aasworld.numportals; p++)
        routing.portalupdates[p].queued = 0;
    aas_route_update_t *first = nullptr, *last = nullptr;
    aas_route_update_t *start = &routing.portalupdates[aasworld.numportals];
    start->cluster = cache->cluster;
    start->areanum = cache->areanum;
    start->time = (uint32_t)cache->starttraveltime;
    // A goal that is a portal itself gets its own entry, so a cluster touching it can use it like
    // any other portal. No route through another portal can beat this starting value.
    int goalcluster = aasworld.areasettings[cache->areanum].cluster;
    if (goalcluster < 0)
        cache->traveltimes[-goalcluster] = (uint16_t)cache->starttraveltime;
    AAS_QueueUpdate(&first, &last, start);
    while (first)
    {
        aas_route_update_t *r = AAS_TakeUpdate(&first, &last);
        if (r->cluster <= 0 || r->cluster >= aasworld.numclusters)
            continue;
        // May run an area fill in the middle of this one. That works because the two fills have
        // separate queue arrays, and no cache is evicted while a fill is running.
        aas_route_cache_t *areacache = AAS_AreaRouteCache(r->cluster, r->areanum, cache->travelflags);
        if (!areacache)
            continue;
        const aas_cluster_rec_t *cl = &aasworld.clusters[r->cluster];
        for (int i = 0; i < cl->numportals; i++)
        {
            int p = aasworld.portalindex[cl->firstportal + i];
            const aas_portal_rec_t *portal = &aasworld.portals[p];
            // The portal being expanded is itself on the list of this cluster.
            if (portal->areanum == r->areanum)
                continue;
            int m = AAS_AreaIndexInCluster(r->cluster, portal->areanum);
            if (m < 0 || m >= cl->numreachabilityareas || !areacache->traveltimes[m])
                continue;
            // If the area cache gives 40 from this portal and the queued time is 1, the portal
            // gets 41.
            uint16_t t = AAS_SaturatedSum(areacache->traveltimes[m], r->time, 0);
            if (cache->traveltimes[p] && t >= cache->traveltimes[p])
                continue;
            cache->traveltimes[p] = t;
            aas_route_update_t *u = &routing.portalupdates[p];
            // The search goes on from the far side of the portal, in the cluster it hasn't just
            // come from.
            u->cluster = portal->frontcluster == r->cluster ? portal->backcluster : portal->frontcluster;
            u->areanum = portal->areanum;
            // The crossing is added for continuing past the portal but isn't in the portal's own
            // entry. With an entry of 41 and a crossing of 12, the next cluster starts from 53.
            u->time = AAS_SaturatedSum(t, routing.portalcross[p], 0);
            AAS_QueueUpdate(&first, &last, u);
        }
    }
}

static aas_route_cache_t *AAS_PortalRouteCache(int cluster, int goal, int travelflags)
{
    return AAS_UseRouteCache(ROUTECACHE_PORTAL, cluster, goal, travelflags, routing.portalcaches[goal],
                             aasworld.numportals, AAS_FillPortalRouteCache);
}

// ---- Queries ----

static int AAS_PortalHasCluster(int areanum, int cluster)
{
    const aas_portal_rec_t *p = &aasworld.portals[-aasworld.areasettings[areanum].cluster];
    return p->frontcluster == cluster || p->backcluster == cluster;
}

// The reachability a cache entry names for the area; 0 when the index lies past the area's
// links (a cache read from a file may say anything).
static int AAS_CachedReach(int areanum, int index)
{
    if (index >= AAS_RoutedReachCount(areanum))
        return 0;
    return aasworld.areasettings[areanum].firstreachablearea + index;
}

// Adds the way from the origin to the start of the first reachability, which the caches can't
// know. A null origin leaves it out.
static int AAS_RouteTimeWithStart(int areanum, const vec3_t origin, int reachnum, uint32_t time)
{
    if (origin)
        time += (uint32_t)AAS_CrossingTime(areanum, origin, aasworld.reachability[reachnum].start);
    return time > 65535 ? 65535 : (int)time;
}

// Tries a route inside one shared cluster first and then routes by way of portals. Returns 1 with
// a time and the first reachability, or 0. Fills missing caches on the way, so the first query for
// a goal costs far more than later ones.
int AAS_AreaTravelTimeToGoalArea(int areanum, const vec3_t origin, int goalareanum, int travelflags,
                                 int *traveltime, int *reachnum)
{
    *traveltime = 0;
    *reachnum = 0;
    if (!aasworld.initialized || !routing.ready)
        return 0;
    // Already there: the time is 1, the smallest there is, and reachnum stays 0 since there is
    // nothing to take.
    if (areanum == goalareanum)
    {
        *traveltime = 1;
        return 1;
    }
    if (areanum <= 0 || areanum >= aasworld.numareas)
    {
        if (botlibglobals.developer)
            BotPrint(PRT_ERROR, "AAS_AreaTravelTimeToGoalArea: areanum %d out of range\n", areanum);
        return 0;
    }
    if (goalareanum <= 0 || goalareanum >= aasworld.numareas)
    {
        if (botlibglobals.developer)
            BotPrint(PRT_ERROR, "AAS_AreaTravelTimeToGoalArea: goalareanum %d out of range\n", goalareanum);
        return 0;
    }
    // Memory is freed here, before a cache pointer is held. The steps below only add caches or
    // move them in the use order, so their pointers stay valid.
    while (BotMemAvailable() < AAS_ROUTING_FREE_BYTES)
        if (!AAS_EvictOldestCache())
            break;
    // Without this, a goal in a do-not-enter area couldn't be reached at all. The changed flags
    // also pick a different cache from the one other queries use.
    if (AAS_AreaIsDoNotEnter(areanum) || AAS_AreaIsDoNotEnter(goalareanum))
        travelflags |= TFL_DONOTENTER;

    // A portal belongs to two clusters, so it is treated as part of the other area's cluster when
    // it touches it. From a portal between clusters 2 and 3 to a goal in 3, both become 3 and one
    // area cache answers.
    int c = aasworld.areasettings[areanum].cluster;
    int k = aasworld.areasettings[goalareanum].cluster;
    if (c < 0 && k > 0 && AAS_PortalHasCluster(areanum, k))
        c = k;
    else if (c > 0 && k < 0 && AAS_PortalHasCluster(goalareanum, c))
        k = c;
    if (c > 0 && c == k && c < aasworld.numclusters)
    {
        aas_route_cache_t *cache = AAS_AreaRouteCache(c, goalareanum, travelflags);
        if (!cache)
            return 0;
        int m = AAS_AreaIndexInCluster(c, areanum);
        if (m < 0 || m >= cache->count)
            return 0;
        // A time of 0 doesn't end the query: the way may lead out of the cluster and back in,
        // which the portal search below can find.
        if (cache->traveltimes[m])
        {
            *reachnum = AAS_CachedReach(areanum, cache->reachabilities[m]);
            if (!*reachnum)
                return 0;
            *traveltime = AAS_RouteTimeWithStart(areanum, origin, *reachnum, cache->traveltimes[m]);
            return 1;
        }
    }

    // Starts again from the stored clusters, since the values above may have been replaced by the
    // shared one. A portal goal is now looked up by its front cluster.
    c = aasworld.areasettings[areanum].cluster;
    k = aasworld.areasettings[goalareanum].cluster;
    if (k < 0)
        k = aasworld.portals[-k].frontcluster;
    if (k <= 0 || k >= aasworld.numclusters || c == 0 || c >= aasworld.numclusters)
        return 0;
    aas_route_cache_t *portalcache = AAS_PortalRouteCache(k, goalareanum, travelflags);
    if (!portalcache)
        return 0;
    if (c < 0)
    {
        // a portal area: the time from it is the portal cache's own entry
        *reachnum = AAS_CachedReach(areanum, portalcache->reachabilities[-c]);
        *traveltime = *reachnum ? portalcache->traveltimes[-c] : 0;
        return *traveltime != 0;
    }
    // Tries every portal of the start's cluster that has a route to the goal and keeps the
    // quickest.
    int besttime = 0, bestreach = -1;
    const aas_cluster_rec_t *cl = &aasworld.clusters[c];
    for (int i = 0; i < cl->numportals; i++)
    {
        int p = aasworld.portalindex[cl->firstportal + i];
        if (!portalcache->traveltimes[p])
            continue;
        aas_route_cache_t *cache = AAS_AreaRouteCache(c, aasworld.portals[p].areanum, travelflags);
        if (!cache)
            continue;
        int m = AAS_AreaIndexInCluster(c, areanum);
        if (m < 0 || m >= cache->count || !cache->traveltimes[m])
            continue;
        int reach = AAS_CachedReach(areanum, cache->reachabilities[m]);
        if (!reach)
            continue;
        // To the portal, across it, and on to the goal: 30 + 12 + 41 = 83. Summed in 32 bits and
        // clamped in the next step.
        uint32_t t = (uint32_t)cache->traveltimes[m] + routing.portalcross[p] + portalcache->traveltimes[p];
        // The way from the origin is added before comparing, because different portals may need
        // different first reachabilities.
        int time = AAS_RouteTimeWithStart(areanum, origin, reach, t);
        if (!besttime || time < besttime)
        {
            besttime = time;
            bestreach = reach;
        }
    }
    if (bestreach < 0)
        return 0;
    *reachnum = bestreach;
    *traveltime = besttime;
    return 1;
}

// Returns 0 when there is no route; a real time is at least 1.
int AAS_GoalAreaTravelTime(int areaNum, vec3_t origin, int goalAreaNum, int travelFlags)
{
    int time, reach;
    if (AAS_AreaTravelTimeToGoalArea(areaNum, origin, goalAreaNum, travelFlags, &time, &reach))
        return time;
    return 0;
}

// Returns 0 when there is no route and also when the start is the goal area, so callers that need
// to tell these apart must compare the areas first.
int AAS_NextReachToGoal(int areanum, const vec3_t origin, int goalareanum, int travelflags)
{
    int time, reach;
    if (AAS_AreaTravelTimeToGoalArea(areanum, origin, goalareanum, travelflags, &time, &reach))
        return reach;
    return 0;
}

// Drops what may depend on the area being open. Portal caches all go, as their times can combine
// several clusters; area caches go only for the cluster, or both clusters of a portal, that the
// area lies in.
static void AAS_DropCachesForArea(int areanum)
{
    int c = aasworld.areasettings[areanum].cluster;
    int clusters[2] = {c, 0};
    if (c < 0)
    {
        clusters[0] = aasworld.portals[-c].frontcluster;
        clusters[1] = aasworld.portals[-c].backcluster;
    }
    aas_route_cache_t *next;
    for (aas_route_cache_t *cache = routing.oldest; cache; cache = next)
    {
        // Read before the free below, which releases the cache and its links.
        next = cache->time_next;
        if (cache->type == ROUTECACHE_PORTAL ||
            (cache->cluster > 0 && (cache->cluster == clusters[0] || cache->cluster == clusters[1])))
            AAS_FreeRouteCache(cache);
    }
}

// Returns whether the area was enabled before the call. A negative enable only asks and changes
// nothing. An area number out of range gives 0, the same as a disabled area.
int AAS_EnableRoutingArea(int areaNum, int enable)
{
    if (areaNum <= 0 || areaNum >= aasworld.numareas)
    {
        if (botlibglobals.developer)
            BotPrint(PRT_ERROR, "AAS_EnableRoutingArea: areanum %d out of range\n", areaNum);
        return 0;
    }
    int *flags = &aasworld.areasettings[areaNum].areaflags;
    int before = !(*flags & AREA_DISABLED);
    if (enable < 0)
        return before;
    int after = enable ? (*flags & ~AREA_DISABLED) : (*flags | AREA_DISABLED);
    // Caches are dropped only on a real change, so repeating the same setting doesn't force them
    // to be filled again.
    if (after != *flags)
    {
        *flags = after;
        if (routing.ready)
            AAS_DropCachesForArea(areaNum);
    }
    return before;
}

// ---- Forecast ----

static void AAS_ForecastEnd(aas_route_forecast_t *f, int area, int event, const vec3_t pos)
{
    f->endarea = area;
    f->stopevent = event;
    f->endcontents = aasworld.areasettings[area].contents;
    Vec3Copy(pos, f->endpos);
}

// Walks the route one reachability at a time, asking again from each landing point, until the
// goal, a requested stop or a limit. Returns 1 for the goal or a stop, otherwise 0 with the result
// showing how far it got. A maxAreas or maxTime of 0 means no such limit.
int AAS_ForecastRoute(void *route, int areaNum, void *origin, int goalAreaNum, int travelFlags, int maxAreas,
                      int maxTime, int stopEvent, int stopContents, int stopTravelFlags, int stopAreaNum)
{
    aas_route_forecast_t *f = (aas_route_forecast_t *)route;
    const float *o = (const float *)origin;
    if (!f || !o)
        return 0;
    Vec3Copy(o, f->endpos);
    f->endarea = goalAreaNum;
    f->stopevent = 0;
    f->endcontents = 0;
    f->endtravelflags = 0;
    f->time = 0;
    if (!routing.ready || areaNum <= 0 || areaNum >= aasworld.numareas)
        return 0;
    int area = areaNum;
    vec3_t point;
    Vec3Copy(o, point);
    for (int i = 0; area != goalAreaNum; i++)
    {
        // The second test ends the walk even without maxAreas, should the next steps ever lead in
        // a circle.
        if ((maxAreas && i >= maxAreas) || i >= aasworld.numareas)
            return 0;
        int reachnum = AAS_NextReachToGoal(area, point, goalAreaNum, travelFlags);
        if (!reachnum)
        {
            f->stopevent = FORECAST_NO_ROUTE;
            return 0;
        }
        const aas_reach_t *r = &aasworld.reachability[reachnum];
        int step = AAS_CrossingTime(area, point, r->start) + r->traveltime;
        if (stopEvent & FORECAST_TRAVEL_FLAG)
        {
            int kindflag = AAS_TravelFlagForType(r->traveltype);
            // The stop comes before the reachability is taken: the position is its start and the
            // time leaves this step out.
            if (kindflag & stopTravelFlags)
            {
                AAS_ForecastEnd(f, area, FORECAST_TRAVEL_FLAG, r->start);
                f->endtravelflags = kindflag;
                return 1;
            }
            // Here it is the area entered that has the flag, so the forecast ends on its far side
            // and the step's time counts.
            if (routing.areaflags[r->areanum] & stopTravelFlags)
            {
                AAS_ForecastEnd(f, r->areanum, FORECAST_TRAVEL_FLAG, r->end);
                f->endtravelflags = routing.areaflags[r->areanum];
                f->time += step;
                return 1;
            }
        }
        const aas_reach_crossing_t *crossed = &routing.reachcross[reachnum];
        // Goes through the areas passed on the way and then, at j equal to count, the area where
        // the reachability ends.
        for (int j = 0; j <= crossed->count; j++)
        {
            int a = j < crossed->count ? crossed->areas[j] : r->areanum;
            // Tested before the area stop, so contents win if both fit the same area. The position
            // is the end of the reachability even when the contents lie in an area passed on the
            // way.
            if ((stopEvent & FORECAST_CONTENTS) && (aasworld.areasettings[a].contents & stopContents))
            {
                AAS_ForecastEnd(f, a, FORECAST_CONTENTS, r->end);
                f->time += step;
                return 1;
            }
            // Stops at the start of the reachability that leads through or into the area, so this
            // step isn't added to the time.
            if ((stopEvent & FORECAST_AREA) && a == stopAreaNum)
            {
                AAS_ForecastEnd(f, a, FORECAST_AREA, r->start);
                return 1;
            }
        }
        f->time += step;
        AAS_ForecastEnd(f, r->areanum, 0, r->end);
        f->endtravelflags = AAS_TravelFlagForType(r->traveltype);
        area = r->areanum;
        Vec3Copy(r->end, point);
        // Tested after the step, so the time may exceed the limit by up to one step. Reaching the
        // goal with that step still counts as success.
        if (maxTime && maxTime < f->time)
            return area == goalAreaNum;
    }
    return 1;
}
