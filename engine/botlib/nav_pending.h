// Navigation steps built by later work: reachabilities, clusters, routing and the rest.
#pragma once

void AAS_ReadMovementSettings();
void AAS_SetupReachabilities();
// 1 while more reachability work is left for the next frame.
int AAS_ContinueReachabilities();
void AAS_ComputeClusters();
void AAS_OptimizeNavData();
void AAS_SetupRouting();
void AAS_FreeRouting();
void AAS_ResetRoutingUpdates();
void AAS_PrintRoutingCacheCounters();
void AAS_WriteRouteCache();
void AAS_SetupAlternativeRoutes();
void AAS_FreeAlternativeRoutes();
