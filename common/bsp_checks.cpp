// Cross-reference checks of compiled maps shared by the collision model and the renderer.
#include "common/bsp_checks.h"

#include <cstdio>
#include <cstring>

// Validates the indexes and ranges a compiled map's records hold, from raw lump bytes or decoded
// records. The checks stop at the first fault, format it into err and return false; on success err
// is left untouched. Range tests go through BSP_RangeInside, and BSP_LeafClustersAndAreas yields
// the cluster count that BSP_CheckVisibility takes as leafClusters, so the leaves are scanned
// before the visibility header. The macro's comma expression formats and yields false in one
// return, and it relies on err and errSize being in scope.
#define BSP_FAULT(...) (snprintf(err, errSize, __VA_ARGS__), false)

bool BSP_RangeInside(int64_t first, int64_t count, int64_t limit)
{
    // The 64-bit parameters keep the sum of two file ints from overflowing: 2147483647 + 1 is
    // compared as 2147483648. An empty range may start at the limit, so 10 + 0 inside 10 passes.
    return first >= 0 && count >= 0 && first + count <= limit;
}

bool BSP_CheckNodeTree(const uint8_t *lump, int count, int numPlanes, int numLeafs, int *scratch, char *err,
                       size_t errSize)
{
    // One array serves as both visited mark and depth. The root gets 1, its child nodes 2, and so
    // on; a node whose value is BSP_MAX_TREE_DEPTH may still have leaves but no child nodes.
    int *depth = scratch; // 0: not named yet; else 1 + depth
    memset(depth, 0, sizeof(int) * (size_t)count);
    if (count > 0)
        depth[0] = 1;
    for (int i = 0; i < count; i++, lump += BSP_NODE_SIZE)
    {
        bsp_node_t node;
        BSP_DecodeNodes(lump, 1, &node);
        if (node.planeNum < 0 || node.planeNum >= numPlanes)
            return BSP_FAULT("node %i has a bad plane", i);
        for (int j = 0; j < 2; j++)
        {
            // A negative child encodes a leaf as -1 - leaf, so -1 is leaf 0 and -6 is leaf 5. A
            // child node must come after its parent, which rules out cycles and lets one forward
            // pass settle a node's depth before passing it on.
            int64_t child = node.children[j];
            if (child < 0)
            {
                if (-1 - child >= numLeafs)
                    return BSP_FAULT("node %i has a bad leaf", i);
            }
            else if (child <= i || child >= count || depth[child] != 0)
                return BSP_FAULT("node %i has a bad child node", i);
            else if (depth[i] != 0 && depth[i] >= BSP_MAX_TREE_DEPTH)
                return BSP_FAULT("node %i has too deep a tree", i);
            else
                depth[child] = depth[i] != 0 ? depth[i] + 1 : 0;
        }
    }
    return true;
}

bool BSP_CheckLeafLists(const bsp_leaf_t *leaf, int i, int numLeafSurfaces, int numLeafBrushes, char *err,
                        size_t errSize)
{
    // The sign test has to come first: BSP_RangeInside would refuse even an empty range against a
    // limit of -1.
    if (numLeafBrushes >= 0 && !BSP_RangeInside(leaf->firstLeafBrush, leaf->numLeafBrushes, numLeafBrushes))
        return BSP_FAULT("leaf %i has bad leaf brushes %i + %i", i, leaf->firstLeafBrush,
                         leaf->numLeafBrushes);
    if (!BSP_RangeInside(leaf->firstLeafSurface, leaf->numLeafSurfaces, numLeafSurfaces))
        return BSP_FAULT("leaf %i has bad leaf surfaces %i + %i", i, leaf->firstLeafSurface,
                         leaf->numLeafSurfaces);
    return true;
}

bool BSP_LeafClustersAndAreas(const uint8_t *lump, int count, int *clusters, int *areas, char *err,
                              size_t errSize)
{
    // Starting from 0 lets leaves with cluster or area -1 add nothing. Adding 1 in 64 bits keeps a
    // value of 2147483647 from overflowing.
    int64_t maxCluster = 0, maxArea = 0;
    for (int i = 0; i < count; i++, lump += BSP_LEAF_SIZE)
    {
        bsp_leaf_t leaf;
        BSP_DecodeLeafs(lump, 1, &leaf);
        if ((int64_t)leaf.cluster + 1 > maxCluster)
            maxCluster = (int64_t)leaf.cluster + 1;
        if ((int64_t)leaf.area + 1 > maxArea)
            maxArea = (int64_t)leaf.area + 1;
    }
    // Areas 0 to 255 give a count of 256, which still fits. The outputs are written only after
    // this test, so a failure leaves them as they were.
    if (maxArea > BSP_MAX_AREAS)
        return BSP_FAULT("%lld areas, more than the %i that area masks hold", (long long)maxArea,
                         BSP_MAX_AREAS);
    *clusters = (int)maxCluster;
    *areas = (int)maxArea;
    return true;
}

bool BSP_CheckIndexList(const int32_t *values, int count, int limit, const char *what, const char *target,
                        char *err, size_t errSize)
{
    for (int i = 0; i < count; i++)
        if (values[i] < 0 || values[i] >= limit)
            return BSP_FAULT("%s %i names bad %s %i", what, i, target, values[i]);
    return true;
}

bool BSP_CheckModelRanges(const bsp_model_t *model, int i, int numSurfaces, int numBrushes, char *err,
                          size_t errSize)
{
    if (numBrushes >= 0 && !BSP_RangeInside(model->firstBrush, model->numBrushes, numBrushes))
        return BSP_FAULT("model %i has bad brushes %i + %i", i, model->firstBrush, model->numBrushes);
    if (!BSP_RangeInside(model->firstSurface, model->numSurfaces, numSurfaces))
        return BSP_FAULT("model %i has bad surfaces %i + %i", i, model->firstSurface, model->numSurfaces);
    return true;
}

bool BSP_CheckSurfaceRanges(const bsp_file_draw_surface_t *surface, const char *kind, int i, int numVerts,
                            int numIndexes, char *err, size_t errSize)
{
    if (!BSP_RangeInside(surface->firstVert, surface->numVerts, numVerts))
        return BSP_FAULT("%s %i has bad vertices %i + %i", kind, i, surface->firstVert, surface->numVerts);
    if (numIndexes >= 0 && !BSP_RangeInside(surface->firstIndex, surface->numIndexes, numIndexes))
        return BSP_FAULT("%s %i has bad indexes %i + %i", kind, i, surface->firstIndex, surface->numIndexes);
    return true;
}

bool BSP_CheckVisibility(const uint8_t *lump, int length, int leafClusters, int *clusters, int *rowBytes,
                         char *err, size_t errSize)
{
    if (length < 8)
        return BSP_FAULT("visibility lump of %i bytes", length);
    int count = BSP_GetInt(lump), bytes = BSP_GetInt(lump + 4);
    // A row must be wide enough for whichever is larger, the lump's own cluster count or the
    // clusters named by leaves.
    int64_t needed = count > leafClusters ? count : leafClusters;
    // 20 clusters need rows of 3 bytes (24 bits), and 20 rows take 60 bytes, so with the 8-byte
    // header the lump must be at least 68 long. Longer lumps pass. Both products are 64-bit, so
    // huge header values cannot wrap past the tests.
    if (count < 1 || bytes < 1 || (int64_t)bytes * 8 < needed || (int64_t)count * bytes > length - 8)
        return BSP_FAULT("bad visibility: %i clusters of %i bytes in %i bytes", count, bytes, length);
    *clusters = count;
    *rowBytes = bytes;
    return true;
}
