// Profile selection and surface parameter lookup.
#include "compiler/core/game_profile.h"

#include <cstdlib>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"

// Holds the current profile and answers two lookups, a profile by name and a surface parameter by
// keyword. Names match without regard to case, and the first matching row wins. Profile tables end
// at a null name, while the custom table is bounded by its row count.
const game_profile_t *game = &gameProfiles[0];

surface_parm_t custSurfaceParms[MAX_CUST_SURFACE_PARMS];
int numCustSurfaceParms;

// Games of the family whose compiled maps this compiler cannot make.
static const char *const unsupportedGames[] = {
    "kravo1", "kravo2", "zorund", "zr2k3", "pv3d", "pvf", "hx",
};

const game_profile_t *GetGameProfile(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    // Refused names are tested before the table, so they end the run instead of returning null
    // like an unknown name.
    for (const char *refused : unsupportedGames)
    {
        if (!StrCaseCompare(name, refused))
        {
            InfoPrintf("Unsupported game profile.\n");
            // A refused profile is a failed run: scripts must not take it for a compiled map.
            exit(1);
        }
    }
    for (const game_profile_t *p = gameProfiles; p->name; p++)
    {
        if (!StrCaseCompare(name, p->name))
            return p;
    }
    return nullptr;
}

int CountSurfaceParms(const game_profile_t *profile)
{
    int n = 0;
    while (profile->surfaceParms[n].name)
        n++;
    return n;
}

static const surface_parm_t *FindParm(const surface_parm_t *rows, int limit, const char *name)
{
    // The limit is tested first, so a full custom table needs no closing null row.
    for (int i = 0; i < limit && rows[i].name; i++)
    {
        if (!StrCaseCompare(rows[i].name, name))
            return &rows[i];
    }
    return nullptr;
}

static void ApplyFlags(int *value, uint32_t set, uint32_t clear)
{
    // Clearing comes before setting, so a bit in both masks ends up set. Value 5 with clear 4 and
    // set 2 gives 3.
    if (value)
        *value = (int)(((uint32_t)*value & ~clear) | set);
}

int LookupSurfaceParm(const char *name, int *contentFlags, int *surfaceFlags, int *compileFlags)
{
    if (!name)
        name = "";
    const surface_parm_t *parm = FindParm(game->surfaceParms, MAX_SURFACE_PARMS, name);
    // Searched only after the profile's own table, so a custom row cannot override a built-in
    // keyword.
    if (!parm)
        parm = FindParm(custSurfaceParms, numCustSurfaceParms, name);
    if (!parm)
        return 0;
    ApplyFlags(contentFlags, parm->contentFlags, parm->contentFlagsClear);
    ApplyFlags(surfaceFlags, parm->surfaceFlags, parm->surfaceFlagsClear);
    ApplyFlags(compileFlags, parm->compileFlags, parm->compileFlagsClear);
    return 1;
}
