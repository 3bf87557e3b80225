// The engine's winding policy: windings are cleared zone blocks, and what they cannot go on from is a drop
// error.
#include "engine/core/cm/cm_patch.h"
#include "engine/core/error.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"

static winding_t *ZoneWinding(int points)
{
    return static_cast<winding_t *>(Z_TagMalloc((int)WindingBytes(points > 0 ? points : 1), TAG_GENERAL));
}

// A winding freed twice meets the zone's own check of a freed block.
static void FreeZoneWinding(winding_t *w)
{
    Z_Free(w);
}

static void WindingDropError(const char *message)
{
    Com_RaiseError(ERR_DROP, "%s", message);
}

static void WindingWarning(const char *message)
{
    Com_PrintMessage("%s", message);
}

const winding_policy_t cmWindings = {ZoneWinding,    FreeZoneWinding,      WindingDropError,
                                     WindingWarning, CM_WINDING_HALF_SIZE, false};
