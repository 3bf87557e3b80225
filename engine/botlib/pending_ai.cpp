// Stand-ins for the AI slots and their set-up steps until the bot behaviour work builds
// them: each gives its failure value (set-up steps succeed).
#include "engine/botlib/bl_ai.h"
#include "engine/botlib/botlib_local.h"

void BotClearGoalState(int) {}

void BotClearAvoidGoals(int) {}

void BotForgetAvoidGoal(int, int) {}

void BotGoalStackPush(int, void *) {}

void BotGoalStackPop(int) {}

void BotGoalStackClear(int) {}

void BotPrintAvoidGoals(int) {}

void BotPrintGoalStack(int) {}

int BotPeekTopGoal(int, void *)
{
    return 0;
}

int BotPeekGoalBelowTop(int, void *)
{
    return 0;
}

int BotPickLongTermItemGoal(int, vec3_t, int *, int)
{
    return 0;
}

int BotPickNearbyItemGoal(int, vec3_t, int *, int, void *, float)
{
    return 0;
}

int BotOriginInGoalBox(vec3_t, void *)
{
    return 0;
}

int BotItemGoalVisibleButAbsent(int, vec3_t, vec3_t, void *)
{
    return 0;
}

float BotAvoidGoalRemaining(int, int)
{
    return 0;
}

void BotAvoidGoalFor(int, int, float) {}

int BotReadItemWeights(int, const char *)
{
    return BLERR_CANNOTLOADITEMWEIGHTS;
}

void BotDropItemWeights(int) {}

void BotCrossGoalWeights(int, int, int) {}

void BotStoreGoalWeights(int, const char *) {}

void BotPerturbGoalWeights(int, float) {}

int BotAcquireGoalState(int)
{
    return 0;
}

void BotReleaseGoalState(int) {}

void BotClearMoveState(int) {}

void BotMoveTowardGoal(void *, int, void *, int) {}

int BotMoveAlongDirection(int, vec3_t, float, int)
{
    return 0;
}

void BotClearAvoidReach(int) {}

void BotClearLastAvoidReach(int) {}

int BotReachAreaAtOrigin(vec3_t, int)
{
    return 0;
}

int BotRouteLookTarget(int, void *, int, float, vec3_t)
{
    return 0;
}

int BotRouteVisiblePoint(vec3_t, int, void *, int, vec3_t)
{
    return 0;
}

int BotAcquireMoveState()
{
    return 0;
}

void BotReleaseMoveState(int) {}

void BotPrimeMoveState(int, void *) {}

void BotPlaceAvoidSpot(int, vec3_t, float, int) {}

int BotMoveSetup()
{
    return 0;
}

void BotMoveShutdown() {}

void BotLoadMoverTypes() {}
