// Stand-ins for the travel kinds that need the movement prediction (jumps, jump pads,
// teleporters and rocket jumps): each makes no link.
#include "engine/botlib/nav_reach.h"

int AAS_TryJumpReach(int, int)
{
    return 0;
}

int AAS_TryWeaponJumpReach(int, int)
{
    return 0;
}

void AAS_AddJumpPadReach() {}

void AAS_AddTeleporterReach() {}
