// Cross-reference checks of a loaded compiled map: every index and range must name existing records.
#include <cstdint>
#include <cstring>

#include "compiler/core/bsp_file.h"
#include "compiler/core/bsp_file_local.h"
#include "compiler/core/output.h"

// Walks the loaded map's global arrays and refuses the map at the first index or range that points
// outside its target table. ValidateBSPFile stores the path here and visits one table after
// another; the check helpers end in Refuse or RefuseRange, which build the message from this path
// and do not return. Order matters, because a link is checked before it is followed, as with a
// fog's brush or a surface's index range. The arrays are read but not changed, so they and their
// counts must be filled beforehand.
static const char *checkedPath;

[[noreturn]] static void Refuse(const char *what, int record, const char *field, long long value,
                                long long limit)
{
    RefuseBSPFile("%s is not a valid compiled map: %s %d: %s %lld is out of range (%lld records)",
                  checkedPath, what, record, field, value, limit);
}

[[noreturn]] static void RefuseRange(const char *what, int record, const char *field, long long end,
                                     long long limit)
{
    RefuseBSPFile("%s is not a valid compiled map: %s %d: %s end at %lld, past %lld records", checkedPath,
                  what, record, field, end, limit);
}

// index must lie in [low, count).
static void CheckIndex(const char *what, int record, const char *field, int index, int count, int low = 0)
{
    if (index < low || index >= count)
        Refuse(what, record, field, index, count);
}

// first .. first + number - 1 must lie inside a table of count records.
static void CheckRange(const char *what, int record, const char *field, int first, int number, int count)
{
    // The sum is widened before adding, so first 2000000000 with number 2000000000 gives
    // 4000000000 instead of overflowing an int. An empty range may start right at the end: first
    // 10, number 0 passes for 10 records.
    if (first < 0 || number < 0 || (long long)first + number > count)
        RefuseRange(what, record, field, (long long)first + number, count);
}

// Returns the first word of the visibility data, used as the cluster count, or -1 when there is no
// data. The two leading words multiply to the size of the rows behind them: 100 and 16 need 8 +
// 1600 = 1608 bytes.
static int VisClusters()
{
    if (numBSPVisBytes == 0)
        return -1;
    int32_t words[2] = {0, 0};
    if (numBSPVisBytes < 8)
        RefuseRange("visibility", 0, "header", 8, numBSPVisBytes);
    memcpy(words, bspVisBytes, 8);
    if (words[0] < 0 || words[1] < 0 || 8 + (long long)words[0] * words[1] > numBSPVisBytes)
        RefuseRange("visibility", 0, "rows", 8 + (long long)words[0] * words[1], numBSPVisBytes);
    return words[0];
}

void ValidateBSPFile(const char *path)
{
    checkedPath = path;
    for (int i = 0; i < numBSPModels; i++)
    {
        CheckRange("model", i, "surfaces", bspModels[i].firstSurface, bspModels[i].numSurfaces,
                   numBSPDrawSurfaces);
        CheckRange("model", i, "brushes", bspModels[i].firstBrush, bspModels[i].numBrushes, numBSPBrushes);
    }
    for (int i = 0; i < numBSPBrushes; i++)
    {
        CheckRange("brush", i, "sides", bspBrushes[i].firstSide, bspBrushes[i].numSides, numBSPBrushSides);
        CheckIndex("brush", i, "shader", bspBrushes[i].shaderNum, numBSPShaders);
    }
    for (int i = 0; i < numBSPBrushSides; i++)
    {
        CheckIndex("brush side", i, "plane", bspBrushSides[i].planeNum, numBSPPlanes);
        CheckIndex("brush side", i, "shader", bspBrushSides[i].shaderNum, numBSPShaders);
        // -1 must pass here: ReadXBSPBrushSides sets it on every side it loads.
        CheckIndex("brush side", i, "surface", bspBrushSides[i].surfaceNum, numBSPDrawSurfaces, -1);
    }
    for (int i = 0; i < numBSPNodes; i++)
    {
        CheckIndex("node", i, "plane", bspNodes[i].planeNum, numBSPPlanes);
        for (int c : bspNodes[i].children)
        {
            // Nodes and leafs share one number space. Zero and up is a node, a negative value is
            // leaf -1 - c, so -1 is leaf 0 and -5 is leaf 4.
            if (c >= 0)
                CheckIndex("node", i, "child node", c, numBSPNodes);
            else
                CheckIndex("node", i, "child leaf", -1 - c, numBSPLeafs);
        }
    }
    int clusters = VisClusters();
    for (int i = 0; i < numBSPLeafs; i++)
    {
        const bsp_leaf_t *leaf = &bspLeafs[i];
        CheckRange("leaf", i, "leaf surfaces", leaf->firstLeafSurface, leaf->numLeafSurfaces,
                   numBSPLeafSurfaces);
        CheckRange("leaf", i, "leaf brushes", leaf->firstLeafBrush, leaf->numLeafBrushes, numBSPLeafBrushes);
        // Without visibility data there is no count to compare with, so the check is skipped. With
        // data that holds 0 clusters, -1 is the only value that passes.
        if (clusters >= 0)
            CheckIndex("leaf", i, "cluster", leaf->cluster, clusters, -1);
    }
    for (int i = 0; i < numBSPLeafSurfaces; i++)
        CheckIndex("leaf surface", i, "surface", bspLeafSurfaces[i], numBSPDrawSurfaces);
    for (int i = 0; i < numBSPLeafBrushes; i++)
        CheckIndex("leaf brush", i, "brush", bspLeafBrushes[i], numBSPBrushes);
    for (int i = 0; i < numBSPFogs; i++)
    {
        // Brush -1 is a fog without a volume (the whole map).
        CheckIndex("fog", i, "brush", bspFogs[i].brushNum, numBSPBrushes, -1);
        // visibleSide counts within the fog's own brush, not in the whole side table. The brush
        // number was checked just above, so this lookup stays inside bspBrushes.
        if (bspFogs[i].brushNum >= 0)
            CheckIndex("fog", i, "visible side", bspFogs[i].visibleSide,
                       bspBrushes[bspFogs[i].brushNum].numSides, -1);
    }
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        const bsp_draw_surface_t *s = &bspDrawSurfaces[i];
        CheckIndex("surface", i, "shader", s->shaderNum, numBSPShaders);
        CheckIndex("surface", i, "fog", s->fogNum, numBSPFogs, -1);
        CheckRange("surface", i, "vertices", s->firstVert, s->numVerts, numBSPDrawVerts);
        CheckRange("surface", i, "indexes", s->firstIndex, s->numIndexes, numBSPDrawIndexes);
        // Vertex indexes are relative to firstVert: with numVerts 4 only 0 to 3 pass, wherever the
        // surface's vertices start. The range check above keeps these reads inside bspDrawIndexes.
        for (int k = 0; k < s->numIndexes; k++)
            CheckIndex("surface", i, "vertex index", bspDrawIndexes[s->firstIndex + k], s->numVerts);
        // A 3 by 5 patch needs 15 of the surface's vertices, and spare ones are allowed. The signs
        // are tested separately because two negative sizes would multiply to a positive product.
        if (s->surfaceType == MST_PATCH && (s->patchWidth < 0 || s->patchHeight < 0 ||
                                            (long long)s->patchWidth * s->patchHeight > s->numVerts))
            RefuseRange("surface", i, "patch points", (long long)s->patchWidth * s->patchHeight, s->numVerts);
    }
}
