// Routing: travel times and first reachabilities toward goal areas, route forecasts,
// enabling areas, the route cache file and intermediate goals off the direct route.
#pragma once
#include <cstdint>

#include "common/vec3.h"

// Travel flags of area contents and marks (the kinds' own flags come from the kind table).
enum
{
    TFL_INVALID = 0x1,
    TFL_AIR = 0x80000,
    TFL_WATER = 0x100000,
    TFL_SLIME = 0x200000,
    TFL_LAVA = 0x400000,
    TFL_DONOTENTER = 0x800000,
    TFL_BRIDGE = 0x4000000,
    TFL_NOTTEAM1 = 0x8000000,
    TFL_NOTTEAM2 = 0x10000000,
};

// Why a forecast stopped.
enum
{
    FORECAST_NO_ROUTE = 1,
    FORECAST_TRAVEL_FLAG = 2,
    FORECAST_CONTENTS = 4,
    FORECAST_AREA = 8,
};

// Which areas may serve as intermediate goals.
enum
{
    MIDRANGE_ALL = 1,
    MIDRANGE_CLUSTER_PORTALS = 2,
    MIDRANGE_VIEW_PORTALS = 4,
};

constexpr int AAS_MAX_ROUTED_REACHES = 128;     // per area
constexpr int AAS_MAX_REACH_CROSSINGS = 32;     // areas one reachability's path crosses
constexpr int AAS_ROUTING_FREE_BYTES = 1048576; // caches go while the engine has less
constexpr int AAS_ROUTE_CACHE_HEAD = 64;        // bytes of a cache record before its arrays

// Set-up after clustering, release at map change and shutdown.
void AAS_SetupRouting();
void AAS_FreeRouting();
// The frame's fill counter back to 0.
void AAS_ResetRoutingUpdates();
void AAS_PrintRoutingCacheCounters();

int AAS_AreaTravelTimeToGoalArea(int areanum, const vec3_t origin, int goalareanum, int travelflags,
                                 int *traveltime, int *reachnum);
int AAS_GoalAreaTravelTime(int areaNum, vec3_t origin, int goalAreaNum, int travelFlags);
int AAS_NextReachToGoal(int areanum, const vec3_t origin, int goalareanum, int travelflags);
int AAS_EnableRoutingArea(int areaNum, int enable);
int AAS_ForecastRoute(void *route, int areaNum, void *origin, int goalAreaNum, int travelFlags, int maxAreas,
                      int maxTime, int stopEvent, int stopContents, int stopTravelFlags, int stopAreaNum);
int AAS_AreaIndexInCluster(int cluster, int areanum);
// Crossing an area from p to q in hundredths of a second: at least 1.
int AAS_CrossingTime(int areanum, const vec3_t p, const vec3_t q);
int AAS_AreaContentFlags(int areanum);
// Fill counters since set-up: area caches, portal caches; bytes held by caches.
int AAS_AreaCacheFills();
int AAS_PortalCacheFills();
int AAS_RouteCacheBytes();

// The route cache file, "maps/<map>.rcd".
void AAS_WriteRouteCache();
int AAS_LoadRouteCaches();
uint16_t AAS_Crc16Init();
uint16_t AAS_Crc16Step(uint16_t crc, uint8_t byte);
uint16_t AAS_Crc16Value(uint16_t crc);
uint16_t AAS_Crc16Block(const void *data, int length);

// Intermediate goals.
void AAS_SetupAlternativeRoutes();
void AAS_FreeAlternativeRoutes();
int AAS_FindMidrangeGoals(void *startOrigin, int startArea, void *goalOrigin, int goalArea, int travelFlags,
                          void *goals, int maxGoals, int type);
