// Checks of a compiled map's cross-references that both map loaders share: the node tree, leaf
// and model ranges, index lists, surface ranges and the visibility header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/bsp_format.h"

constexpr int BSP_MAX_AREAS = 256;       // area masks hold 32 bytes
constexpr int BSP_MAX_TREE_DEPTH = 4096; // deeper trees are refused: the walks recurse

// Each check returns true, or false with the fault (without the map's name) in err.

// first .. first + count - 1 inside 0 .. limit - 1 (empty ranges included).
bool BSP_RangeInside(int64_t first, int64_t count, int64_t limit);
// Every node names a plane below numPlanes, and every child is a leaf below numLeafs or a later
// node named by no other node, within BSP_MAX_TREE_DEPTH of the root, so the nodes form one tree.
// scratch holds count ints.
bool BSP_CheckNodeTree(const uint8_t *lump, int count, int numPlanes, int numLeafs, int *scratch, char *err,
                       size_t errSize);
// Leaf i's surface list inside numLeafSurfaces and, unless numLeafBrushes is negative, its brush
// list inside numLeafBrushes.
bool BSP_CheckLeafLists(const bsp_leaf_t *leaf, int i, int numLeafSurfaces, int numLeafBrushes, char *err,
                        size_t errSize);
// One more than the largest cluster and area of the leaves; areas past BSP_MAX_AREAS fail.
bool BSP_LeafClustersAndAreas(const uint8_t *lump, int count, int *clusters, int *areas, char *err,
                              size_t errSize);
// Every value inside 0 .. limit - 1; the fault reads "<what> i names bad <target> value".
bool BSP_CheckIndexList(const int32_t *values, int count, int limit, const char *what, const char *target,
                        char *err, size_t errSize);
// Model i's surfaces inside numSurfaces and, unless numBrushes is negative, its brushes.
bool BSP_CheckModelRanges(const bsp_model_t *model, int i, int numSurfaces, int numBrushes, char *err,
                          size_t errSize);
// A surface's vertices inside numVerts and, unless numIndexes is negative, its indexes; the
// fault names it "<kind> i".
bool BSP_CheckSurfaceRanges(const bsp_file_draw_surface_t *surface, const char *kind, int i, int numVerts,
                            int numIndexes, char *err, size_t errSize);
// A non-empty visibility lump: cluster count and bytes per row, every row holding a bit for
// every cluster a leaf names (leafClusters), all rows inside the lump.
bool BSP_CheckVisibility(const uint8_t *lump, int length, int leafClusters, int *clusters, int *rowBytes,
                         char *err, size_t errSize);
