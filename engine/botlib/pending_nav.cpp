// Stand-ins for the navigation steps of the routing work: each does nothing yet.
#include "engine/botlib/nav_pending.h"

void AAS_SetupRouting() {}

void AAS_FreeRouting() {}

void AAS_ResetRoutingUpdates() {}

void AAS_PrintRoutingCacheCounters() {}

void AAS_WriteRouteCache() {}

void AAS_SetupAlternativeRoutes() {}

void AAS_FreeAlternativeRoutes() {}
