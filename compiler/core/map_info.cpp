// The "-info" mode and the lump size table of the loaded compiled map.
#include <cstring>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/map_modes.h"
#include "compiler/core/output.h"

// The size table of the loaded map at level 1 (parses the entity text first when none is parsed).
static void PrintBSPFileSizes()
{
    if (numEntities == 0)
        ParseEntityText();

    // sizes use the working records; those marked "*" are stored smaller in some layouts
    int lightmapBytes = game->lightmapSize * game->lightmapSize * 3;
    InfoPrintf("Abstracted BSP file components (*actual sizes may differ)\n");
    InfoPrintf("%9d models        %9d\n", numBSPModels, numBSPModels * BSP_MODEL_SIZE);
    InfoPrintf("%9d shaders       %9d\n", numBSPShaders, numBSPShaders * BSP_SHADER_SIZE);
    InfoPrintf("%9d brushes       %9d\n", numBSPBrushes, numBSPBrushes * BSP_BRUSH_SIZE);
    InfoPrintf("%9d brushsides    %9d *\n", numBSPBrushSides, numBSPBrushSides * BSP_BRUSHSIDE_SIZE);
    InfoPrintf("%9d fogs          %9d\n", numBSPFogs, numBSPFogs * BSP_FOG_SIZE);
    InfoPrintf("%9d planes        %9d\n", numBSPPlanes, numBSPPlanes * BSP_PLANE_SIZE);
    InfoPrintf("%9d entdata       %9d\n", numEntities, bspEntDataSize);
    InfoPrintf("\n");
    InfoPrintf("%9d nodes         %9d\n", numBSPNodes, numBSPNodes * BSP_NODE_SIZE);
    InfoPrintf("%9d leafs         %9d\n", numBSPLeafs, numBSPLeafs * BSP_LEAF_SIZE);
    InfoPrintf("%9d leafsurfaces  %9d\n", numBSPLeafSurfaces, numBSPLeafSurfaces * BSP_INT_SIZE);
    InfoPrintf("%9d leafbrushes   %9d\n", numBSPLeafBrushes, numBSPLeafBrushes * BSP_INT_SIZE);
    InfoPrintf("\n");
    InfoPrintf("%9d drawsurfaces  %9d *\n", numBSPDrawSurfaces, numBSPDrawSurfaces * BSP_DRAWSURF_SIZE);
    InfoPrintf("%9d drawverts     %9d *\n", numBSPDrawVerts, numBSPDrawVerts * BSP_DRAWVERT_SIZE);
    InfoPrintf("%9d drawindexes   %9d\n", numBSPDrawIndexes, numBSPDrawIndexes * BSP_INT_SIZE);
    InfoPrintf("\n");
    InfoPrintf("%9d lightmaps     %9d\n", lightmapBytes > 0 ? numBSPLightBytes / lightmapBytes : 0,
               numBSPLightBytes);
    InfoPrintf("%9d lightgrid     %9d *\n", numBSPGridPoints, numBSPGridPoints * BSP_GRIDPOINT_SIZE);
    InfoPrintf("          visibility    %9d\n", numBSPVisBytes);
}

// Prints the lump size table of each map; the number of files handled, -1 when none was given.
static int BSPInfo(int count, char **files)
{
    if (count < 1)
    {
        InfoPrintf("No files to dump info for.\n");
        return -1;
    }
    for (int i = 0; i < count; i++)
    {
        InfoPrintf("---------------------------------\n");
        char source[MAX_OS_PATH + 8];
        char extension[MAX_OS_PATH + 8];
        if (strlen(files[i]) >= MAX_OS_PATH)
            FatalError("Path too long: %.64s...", files[i]);
        strcpy(source, files[i]);
        CopyExtension(source, extension);
        if (!StrCaseCompare(extension, "map"))
            RemoveExtension(source);
        AppendExtensionIfNone(source, ".bsp");

        long size = 0;
        if (FILE *f = fopen(source, "rb"))
        {
            size = FileLength(f);
            fclose(f);
        }
        InfoPrintf("%s\n", source);
        LoadBSPFile(source);
        ClearEntities(); // a table left from the previous map would give its entity count
        PrintBSPFileSizes();
        InfoPrintf("\n");
        InfoPrintf("          total         %9d\n", (int)size);
        InfoPrintf("                        %9d KB\n", (int)(size / 1024));
        InfoPrintf("                        %9d MB\n", (int)(size / 1048576));
        InfoPrintf("---------------------------------\n");
    }
    return count;
}

int BSPInfoMode(int count, char **files)
{
    // the count itself would be a failure status for one file and success for 256
    return BSPInfo(count, files) < 0 ? 1 : 0;
}
