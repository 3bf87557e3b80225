// Routines of the routing navigation slots: reachability, travel times, forecasts, goals.
#pragma once
#include "common/vec3.h"

// Declares the routing calls, which take area numbers, origins and travel flags to answer
// questions on travel time, routes, goals, liquid and predicted movement. Several pass their
// structures and vectors as void pointers, so the compiler can't check that a caller hands over
// the right type.
int AAS_GoalAreaTravelTime(int areaNum, vec3_t origin, int goalAreaNum, int travelFlags);
int AAS_EnableRoutingArea(int areaNum, int enable);
int AAS_ForecastRoute(void *route, int areaNum, void *origin, int goalAreaNum, int travelFlags, int maxAreas,
                      int maxTime, int stopEvent, int stopContents, int stopTravelFlags, int stopAreaNum);
int AAS_FindMidrangeGoals(void *origin, int areaNum, void *goals, int maxGoals, int travelFlags,
                          void *goalOrigin, int goalAreaNum, int maxTime);
int AAS_OriginInLiquid(vec3_t origin);
int AAS_ForecastClientMove(void *move, int entityNum, void *origin, int presenceType, int onGround,
                           void *velocity, void *cmdMove, int cmdFrames, int maxFrames, float frameTime,
                           int stopEvent, int stopAreaNum, int visualize);
