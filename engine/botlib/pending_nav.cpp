// Stand-ins for the navigation steps of the routing work: each does nothing yet.
#include "engine/botlib/nav_pending.h"

void AAS_ReadMovementSettings() {}

void AAS_SetupReachabilities() {}

int AAS_ContinueReachabilities()
{
    return 0; // nothing to compute until reachabilities exist
}

void AAS_ComputeClusters() {}

void AAS_OptimizeNavData() {}

void AAS_SetupRouting() {}

void AAS_FreeRouting() {}

void AAS_ResetRoutingUpdates() {}

void AAS_PrintRoutingCacheCounters() {}

void AAS_WriteRouteCache() {}

void AAS_SetupAlternativeRoutes() {}

void AAS_FreeAlternativeRoutes() {}
