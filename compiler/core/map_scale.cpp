// The "-scale" mode: writes a copy of a compiled map with its geometry and entities scaled.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/map_modes.h"
#include "compiler/core/output.h"

// Loads a compiled map, multiplies its positions, bounds, plane distances and some entity keys by
// one factor, and writes the result under a new name. Entity changes are made on the parsed table,
// so the text must be parsed before scaling and rebuilt before writing. Geometry is changed
// directly in the loaded arrays.
static int ScaleUsage()
{
    InfoPrintf("Usage: kr3map -scale <value> [-v] <mapname>\n");
    return 1;
}

// Integer bounds are scaled and truncated toward zero, held inside the 32-bit range.
static int32_t ScaleInteger(int32_t v, double scale)
{
    // Computed in double so the range tests see the true product: 2000000000 x 2 is held at
    // 2147483647, and -33 x 0.5 = -16.5 becomes -16.
    double scaled = std::trunc(v * scale);
    if (scaled > INT32_MAX)
        return INT32_MAX;
    if (scaled < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

static void SetScaledVector(map_entity_t *entity, const char *key, const vec3_t v, double scale)
{
    char text[128];
    snprintf(text, sizeof(text), "%f %f %f", v[0] * scale, v[1] * scale, v[2] * scale);
    SetEntityKey(entity, key, text);
}

static void ScaleEntities(double scale)
{
    for (int i = 0; i < numBSPEntities && i < numEntities; i++)
    {
        map_entity_t *entity = &entities[i];
        // presence, not a non-zero sum, decides: an origin such as (64, -64, 0) moves too
        if (EntityKeyValue(entity, "origin")[0])
        {
            vec3_t origin;
            EntityKeyVector(entity, "origin", origin);
            SetScaledVector(entity, "origin", origin, scale);
        }
        // A lip that is missing or zero is left alone, so no new key is added to the entity.
        double lip = EntityKeyFloat(entity, "lip");
        if (lip != 0)
        {
            char text[64];
            snprintf(text, sizeof(text), "%f", lip * scale);
            SetEntityKey(entity, "lip", text);
        }
    }
}

static void ScaleGeometry(double scale)
{
    for (int i = 0; i < numBSPModels; i++)
        for (int j = 0; j < 3; j++)
        {
            bspModels[i].mins[j] = static_cast<float>(bspModels[i].mins[j] * scale);
            bspModels[i].maxs[j] = static_cast<float>(bspModels[i].maxs[j] * scale);
        }
    for (int i = 0; i < numBSPNodes; i++)
        for (int j = 0; j < 3; j++)
        {
            bspNodes[i].mins[j] = ScaleInteger(bspNodes[i].mins[j], scale);
            bspNodes[i].maxs[j] = ScaleInteger(bspNodes[i].maxs[j], scale);
        }
    for (int i = 0; i < numBSPLeafs; i++)
        for (int j = 0; j < 3; j++)
        {
            bspLeafs[i].mins[j] = ScaleInteger(bspLeafs[i].mins[j], scale);
            bspLeafs[i].maxs[j] = ScaleInteger(bspLeafs[i].maxs[j], scale);
        }
    for (int i = 0; i < numBSPDrawVerts; i++)
        for (int j = 0; j < 3; j++)
            bspDrawVerts[i].xyz[j] = static_cast<float>(bspDrawVerts[i].xyz[j] * scale);
    // Uniform scaling moves a plane along its normal without turning it, so the normals stay as
    // they are.
    for (int i = 0; i < numBSPPlanes; i++)
        bspPlanes[i].dist = static_cast<float>(bspPlanes[i].dist * scale);
}

// Scales the light grid cell along with the map. The key is written even when the map had none:
// the default cell at factor 2 becomes 128 128 256. A given size of all zeros also falls back to
// the default.
static void ScaleGridSize(double scale)
{
    if (numEntities < 1)
        return;
    vec3_t gridSize = {64, 64, 128}; // the light grid's default cell
    if (EntityKeyValue(&entities[0], "gridsize")[0])
    {
        vec3_t given;
        EntityKeyVector(&entities[0], "gridsize", given);
        if (given[0] != 0 || given[1] != 0 || given[2] != 0)
            memcpy(gridSize, given, sizeof(gridSize));
    }
    SetScaledVector(&entities[0], "gridsize", gridSize, scale);
}

int ScaleBSP(int argc, char **argv)
{
    if (argc < 2)
        return ScaleUsage();
    // The factor and the map name are taken from the end of the arguments, so options may stand
    // before them.
    double scale = ParseNumber(argv[argc - 2]);
    if (scale == 0)
    {
        ScaleUsage();
        InfoPrintf("Non-zero scale value required.\n");
        return 1;
    }

    // The copy is limited to MAX_OS_PATH, and the 8 spare bytes hold the extension, or the longer
    // "_s.bsp" added below.
    char path[MAX_OS_PATH + 8];
    snprintf(path, MAX_OS_PATH, "%s", MakeAbsolutePath(argv[argc - 1]));
    RemoveExtension(path);
    strcat(path, ".bsp");
    InfoPrintf("Loading %s\n", path);
    LoadBSPFile(path);
    ParseEntityText();
    InfoPrintf("--- ScaleBSP ---\n");
    LevelPrintf(PRINT_VERBOSE, "%9d entities\n", numEntities);

    ScaleEntities(scale);
    ScaleGeometry(scale);
    ScaleGridSize(scale);
    // Turns the edited entities back into text; without this the new origins, lips and grid size
    // would stay in the parsed table.
    BuildEntityText();

    // The .bsp added above is removed first, so maps/a.bsp is written as maps/a_s.bsp and the
    // source file keeps its name.
    RemoveExtension(path);
    strcat(path, "_s.bsp");
    InfoPrintf("Writing %s\n", path);
    WriteBSPFile(path);
    return 0;
}
