// Stand-ins for the movement-prediction navigation slots until that work builds them: each
// gives its failure value.
#include "engine/botlib/nav_route.h"

int AAS_OriginInLiquid(vec3_t)
{
    return 0;
}

int AAS_ForecastClientMove(void *, int, void *, int, int, void *, void *, int, int, float, int, int, int)
{
    return 0;
}
