// Navigation steps built by later work: routing and the rest.
#pragma once

void AAS_SetupRouting();
void AAS_FreeRouting();
void AAS_ResetRoutingUpdates();
void AAS_PrintRoutingCacheCounters();
void AAS_WriteRouteCache();
void AAS_SetupAlternativeRoutes();
void AAS_FreeAlternativeRoutes();
