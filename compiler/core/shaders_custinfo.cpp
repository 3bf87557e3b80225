// Custom surface parameters from "scripts/custinfoparms.txt": a content flag section, then a surface flag
// section.
#include <cstdlib>
#include <cstring>

#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/shaders_local.h"
#include "compiler/core/tokenizer.h"
#include "compiler/core/vfs.h"

// Fills the table custSurfaceParms from a script: LoadCustomInfoParms opens it, empties the table
// and runs ReadCustomSection once for content flags and once for surface flags. Both sections
// append to the same table and share its capacity. The table owns its name copies, which
// ClearCustomInfoParms frees.
static const char *const CUSTOM_INFO_PARMS = "scripts/custinfoparms.txt";

void ClearCustomInfoParms()
{
    for (int i = 0; i < numCustSurfaceParms; i++)
        free(const_cast<char *>(custSurfaceParms[i].name));
    memset(custSurfaceParms, 0, sizeof(custSurfaceParms));
    numCustSurfaceParms = 0;
}

// Reads name and hexadecimal value pairs until "}" or the end; false at the end of the file.
static bool ReadCustomSection(bool surface)
{
    bool warned = false;
    for (;;)
    {
        if (!ReadToken(true))
            return false;
        if (!strcmp(token, "}"))
            return true;
        char name[MAXTOKEN];
        // Saved because the next ReadToken overwrites the shared token.
        strcpy(name, token);
        ReadToken(false);
        // The "0x" prefix is optional: "0x10" and "10" both give 16. Text without hexadecimal
        // digits gives 0.
        uint32_t value = static_cast<uint32_t>(strtoul(token, nullptr, 16));
        if (numCustSurfaceParms == MAX_CUST_SURFACE_PARMS)
        {
            if (!warned)
                LevelPrintf(PRINT_WARNING,
                            "WARNING: More than %d custom surface parameters, %s and later ignored\n",
                            MAX_CUST_SURFACE_PARMS, name);
            // Reading goes on with the table full, so that the closing brace is still found.
            warned = true;
            continue;
        }
        surface_parm_t *parm = &custSurfaceParms[numCustSurfaceParms++];
        memset(parm, 0, sizeof(*parm));
        parm->name = CopyString(name);
        if (surface)
            parm->surfaceFlags = value;
        else
            parm->contentFlags = value;
    }
}

void LoadCustomInfoParms()
{
    // Without the file the present table is kept.
    if (CountFileMatches(CUSTOM_INFO_PARMS) == 0)
        return;
    OpenScript(CUSTOM_INFO_PARMS, 0);
    ClearCustomInfoParms();

    MatchToken("{");
    if (!ReadCustomSection(false))
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Couldn't find valid custom contentsflag section\n");
        return;
    }
    MatchToken("{");
    // The result is not needed: the end of the file may close this section too.
    ReadCustomSection(true);
}
