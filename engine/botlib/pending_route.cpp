// Stand-ins for the routing navigation slots until the routing work builds them: each
// gives its failure value.
#include "engine/botlib/nav_route.h"

int AAS_GoalAreaTravelTime(int, vec3_t, int, int)
{
    return 0;
}

int AAS_EnableRoutingArea(int, int)
{
    return 0;
}

int AAS_ForecastRoute(void *, int, void *, int, int, int, int, int, int, int, int)
{
    return 0;
}

int AAS_FindMidrangeGoals(void *, int, void *, int, int, void *, int, int)
{
    return 0;
}

int AAS_OriginInLiquid(vec3_t)
{
    return 0;
}

int AAS_ForecastClientMove(void *, int, void *, int, int, void *, void *, int, int, float, int, int, int)
{
    return 0;
}
