// The BSP options: their table, their settings with defaults, and the option loop.
#include <cstdio>
#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"

// Turns the command line of the BSP stage into global settings that other code reads.
// ResetBSPSettings gives the settings their defaults, some of them from the game profile, and
// ParseBSPOptions then walks the arguments and looks each word up in the bspOptions table. A table
// row can name a bool to write or a setter that takes the next argument. The reset has to run
// before the parse, since it overwrites every value an option may have set.
int maxSurfaceVerts, maxSurfaceIndexes;
bool emitFlares;
int maxLMSurfaceVerts = 64;
float npDegrees;
bool noFog, noSubdivide, leakTest, verboseEntities, noTJunc, renameModelShaders, meta, patchMeta,
    debugSurfaces, debugInset, debugPortals, onlyEnts;
char tempSource[MAX_TEMPNAME];

// The profile behind game is read here, so it must be selected first. A new option needs its
// default added here too, or a second compile in the same process would inherit the value of the
// first.
void ResetBSPSettings()
{
    maxSurfaceVerts = game->maxSurfaceVerts;
    maxSurfaceIndexes = game->maxSurfaceIndexes;
    emitFlares = game->emitFlares != 0;
    maxLMSurfaceVerts = 64;
    defaultSampleSize = 16;
    normalEpsilon = 0.00001;
    distanceEpsilon = 0.01;
    blockSize[0] = blockSize[1] = blockSize[2] = 1024;
    bevelSnap = 0;
    texRangeLimit = 0;
    npDegrees = 0;
    noWater = noDetail = noHint = noCurves = generateFakeMap = false;
    fullDetail = false;
    noFog = noSubdivide = leakTest = verboseEntities = noTJunc = renameModelShaders = meta = patchMeta =
        false;
    debugSurfaces = debugInset = debugPortals = onlyEnts = false;
    flatShade = skyFixHack = false;
    useCustomInfoParms = false;
    tempSource[0] = 0;
}

// The cast drops the fraction, so "16.9" gives 16. Callers do their own clamping.
static int IntValue(const char *v)
{
    return static_cast<int>(ParseNumber(v));
}

// Value options.
static void SetTempName(const char *v)
{
    // A name of exactly MAX_TEMPNAME characters is refused too, because the terminator needs the
    // last byte; 1023 characters is the longest that fits.
    if (strlen(v) >= MAX_TEMPNAME)
        FatalError("-tempname: the file name is longer than %d characters", MAX_TEMPNAME - 1);
    snprintf(tempSource, sizeof(tempSource), "%s", v);
}
static void SetSampleSize(const char *v)
{
    defaultSampleSize = IntValue(v);
    // Zero and negative sizes become 1, so the sample size stays a positive number of units.
    if (defaultSampleSize < 1)
        defaultSampleSize = 1;
    InfoPrintf("Lightmap sample size set to %dx%d units\n", defaultSampleSize, defaultSampleSize);
}
static void SetNormalEpsilon(const char *v)
{
    normalEpsilon = ParseNumber(v);
    InfoPrintf("Normal epsilon set to %f\n", normalEpsilon);
}
static void SetDistanceEpsilon(const char *v)
{
    distanceEpsilon = ParseNumber(v);
    InfoPrintf("Distance epsilon set to %f\n", distanceEpsilon);
}
static void SetMaxVerts(const char *v)
{
    maxLMSurfaceVerts = IntValue(v);
    // Three vertices make the smallest triangle, so smaller limits are raised to that.
    if (maxLMSurfaceVerts < 3)
        maxLMSurfaceVerts = 3;
    // The lightmapped limit may not exceed the general one, so the general limit is raised along
    // with it and never lowered. With a profile limit of 1000, "-mv 2000" sets both to 2000, while
    // "-mv 500" leaves the general limit at 1000.
    if (maxLMSurfaceVerts > maxSurfaceVerts)
        maxSurfaceVerts = maxLMSurfaceVerts;
    InfoPrintf("Maximum lightmapped surface vertex count set to %d\n", maxLMSurfaceVerts);
}
static void SetMaxIndexes(const char *v)
{
    maxSurfaceIndexes = IntValue(v);
    // One triangle needs three indexes, so that is the floor.
    if (maxSurfaceIndexes < 3)
        maxSurfaceIndexes = 3;
    InfoPrintf("Maximum per-surface index count set to %d\n", maxSurfaceIndexes);
}
static void SetNonplanarAngle(const char *v)
{
    npDegrees = static_cast<float>(ParseNumber(v));
    // Negative angles fall back to 0, the default, and 0 itself is accepted without a message.
    if (npDegrees < 0)
        npDegrees = 0;
    else if (npDegrees > 0)
        InfoPrintf("Forcing nonplanar surfaces with a breaking angle of %f degrees\n", npDegrees);
}
static void SetBevelSnap(const char *v)
{
    bevelSnap = IntValue(v);
    // Negative values count as 0, which turns the snapping off and prints nothing.
    if (bevelSnap < 0)
        bevelSnap = 0;
    if (bevelSnap >= 1)
        InfoPrintf("Snapping brush bevel planes to %d units\n", bevelSnap);
}
static void SetTexRange(const char *v)
{
    texRangeLimit = IntValue(v);
    if (texRangeLimit < 0)
        texRangeLimit = 0;
    InfoPrintf("Limiting per-surface texture range to %d texels\n", texRangeLimit);
}

// One row of the option table. When setValue is present the parser calls it and ignores flag and
// message, so such a setter prints its own report.
struct bsp_option_t
{
    const char *word;
    bool *flag; // set to flagValue, or null
    bool flagValue;
    void (*setValue)(const char *v); // option with a value, or null
    const char *message;             // printed for flag options, or null
};

// Words are matched exactly, with case. A row with neither flag nor setter still makes its word
// known, which keeps it from the unknown option warning. "-flares" and "-noflares" write opposite
// values to one bool, so the later of the two wins.
static const bsp_option_t bspOptions[] = {
    {"-onlyents", &onlyEnts, true, nullptr, "Running entity-only compile\n"},
    {"-tempname", nullptr, false, SetTempName, nullptr},
    {"-tmpout", nullptr, false, nullptr, nullptr},
    {"-nowater", &noWater, true, nullptr, "Disabling water\n"},
    {"-nodetail", &noDetail, true, nullptr, "Ignoring detail brushes\n"},
    {"-fulldetail", &fullDetail, true, nullptr, "Turning detail brushes into structural brushes\n"},
    {"-nofog", &noFog, true, nullptr, "Fog volumes disabled\n"},
    {"-nosubdivide", &noSubdivide, true, nullptr, "Disabling brush face subdivision\n"},
    {"-leaktest", &leakTest, true, nullptr, "Leaktest enabled\n"},
    {"-verboseentities", &verboseEntities, true, nullptr, "Verbose entities enabled\n"},
    {"-nocurves", &noCurves, true, nullptr, "Ignoring curved surfaces (patches)\n"},
    {"-notjunc", &noTJunc, true, nullptr, "T-junction fixing disabled\n"},
    {"-fakemap", &generateFakeMap, true, nullptr, "Generating fakemap.map\n"},
    {"-samplesize", nullptr, false, SetSampleSize, nullptr},
    {"-custinfoparms", &useCustomInfoParms, true, nullptr, "Custom info parms enabled\n"},
    {"-rename", &renameModelShaders, true, nullptr, "Appending _bsp suffix to misc_model shaders (WAL2)\n"},
    {"-ne", nullptr, false, SetNormalEpsilon, nullptr},
    {"-de", nullptr, false, SetDistanceEpsilon, nullptr},
    {"-mv", nullptr, false, SetMaxVerts, nullptr},
    {"-mi", nullptr, false, SetMaxIndexes, nullptr},
    {"-np", nullptr, false, SetNonplanarAngle, nullptr},
    {"-snap", nullptr, false, SetBevelSnap, nullptr},
    {"-texrange", nullptr, false, SetTexRange, nullptr},
    {"-nohint", &noHint, true, nullptr, "Hint brushes disabled\n"},
    {"-flat", &flatShade, true, nullptr, "Flatshading enabled\n"},
    {"-meta", &meta, true, nullptr, "Creating meta surfaces from brush faces\n"},
    {"-newbsp", nullptr, false, nullptr, "Using New BSP Generation Method\n"},
    {"-patchmeta", &patchMeta, true, nullptr, "Creating meta surfaces from patches\n"},
    {"-flares", &emitFlares, true, nullptr, "Flare surfaces enabled\n"},
    {"-noflares", &emitFlares, false, nullptr, "Flare surfaces disabled\n"},
    {"-skyfix", &skyFixHack, true, nullptr, "GL_CLAMP sky fix/hack/workaround enabled\n"},
    {"-debugsurfaces", &debugSurfaces, true, nullptr, "emitting debug surfaces\n"},
    {"-debuginset", &debugInset, true, nullptr, "Debug surface triangle insetting enabled\n"},
    {"-debugportals", &debugPortals, true, nullptr, "Debug portal surfaces enabled\n"},
    {"-bsp", nullptr, false, nullptr, "-bsp argument unnecessary\n"},
};

int ParseBSPOptions(int argc, char **argv)
{
    int i = 1;
    // Starts after the program name and stops before the last argument, which is the map file and
    // is not looked up as an option.
    for (; i < argc - 1; i++)
    {
        const bsp_option_t *option = nullptr;
        for (const bsp_option_t &o : bspOptions)
            if (!strcmp(argv[i], o.word))
            {
                option = &o;
                break;
            }
        if (!option)
        {
            InfoPrintf("WARNING: Unknown option \"%s\"\n", argv[i]);
            // Only the word itself is skipped. In "-foo 3" the 3 is looked up next and gets a
            // warning of its own.
            continue;
        }
        if (option->setValue)
        {
            // The loop bound guarantees that argv[i + 1] exists, though it may be the last
            // argument.
            option->setValue(argv[i + 1]);
            // Steps over the value. If the value was the last argument, the loop ends on argc
            // instead of argc - 1: with argc 4 and the option at index 2, i becomes 3 here and 4
            // after the loop step.
            i++;
            continue;
        }
        if (option->flag)
            *option->flag = option->flagValue;
        if (option->message)
            InfoPrintf("%s", option->message);
    }
    return i;
}
