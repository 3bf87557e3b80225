// Stand-ins for the AI slots and their set-up steps until the bot behaviour work builds
// them: each gives its failure value (set-up steps succeed).
#include "engine/botlib/bl_ai.h"
#include "engine/botlib/botlib_local.h"

void BotMoveTowardGoal(void *, int, void *, int) {}

int BotRouteLookTarget(int, void *, int, float, vec3_t)
{
    return 0;
}

int BotRouteVisiblePoint(vec3_t, int, void *, int, vec3_t)
{
    return 0;
}
