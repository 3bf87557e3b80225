// Curved-patch collision: the facet records built from a patch's control grid, the engine's
// winding routines they are built with, and the sweeps and tests against them.
#pragma once
#include <cstdint>

#include "common/winding.h"
#include "engine/core/cm/cm_local.h"

constexpr int MAX_GRID_SIZE = 129;
constexpr int MAX_PATCH_PLANES = 2048;
constexpr int MAX_FACETS = 1024;
constexpr int MAX_FACET_BORDERS = 26;          // the back side included
constexpr float CM_SUBDIVIDE_DISTANCE = 16.0f; // how far the grid may lie from the true curve
constexpr float CM_POINT_EPSILON = 0.1f;
constexpr float CM_NORMAL_EPSILON = 0.0001f;
constexpr float CM_DIST_EPSILON = 0.02f;
constexpr float CM_WRAP_POINT_EPSILON = 0.1f;
constexpr float CM_WINDING_HALF_SIZE = 65535.0f;

// Working grid while a patch is built; points are [column][row].
struct collision_grid_t
{
    int width;
    int height;
    bool wrapWidth;
    bool wrapHeight;
    vec3_t points[MAX_GRID_SIZE][MAX_GRID_SIZE];
};

struct patch_plane_t
{
    float plane[4]; // normal, dist
    int signbits;   // bit 0, 1, 2 for a negative x, y, z
};

struct patch_facet_t
{
    int surfacePlane;
    int numBorders;
    int borderPlanes[MAX_FACET_BORDERS];
    bool borderInward[MAX_FACET_BORDERS];
};

// One patch's collision, on the hunk with the level.
struct patch_collision_t
{
    vec3_t bounds[2];
    int numPlanes;
    patch_plane_t *planes;
    int numFacets;
    patch_facet_t *facets;
};

// The engine's windings: the shared routines bound to the zone (no point limit on allocation, a second
// free is the zone's fatal error) and drop errors.
extern const winding_policy_t cmWindings;

inline winding_t *AllocWinding(int points)
{
    return AllocWinding(&cmWindings, points);
}
inline void FreeWinding(winding_t *w)
{
    FreeWinding(&cmWindings, w);
}
// A square of half size 65535 on the plane.
inline winding_t *BaseWindingForPlane(const vec3_t normal, float dist)
{
    return BaseWindingForPlane(&cmWindings, normal, dist);
}
inline winding_t *DuplicateWinding(const winding_t *w)
{
    return DuplicateWinding(&cmWindings, w);
}
// Keeps the part of *inout in front of the plane; *inout becomes null when nothing is left.
inline void ClipWinding(winding_t **inout, const vec3_t normal, float dist, float epsilon)
{
    ClipWinding(&cmWindings, inout, normal, dist, epsilon);
}

// Both directions subdivided (the finished grid is transposed against the input).
void CM_SubdivideGrid(collision_grid_t *grid);
// Builds a patch's collision from width x height control points given row after row.
patch_collision_t *CM_GeneratePatchFacets(int width, int height, const vec3_t *points);
// Lowers tw's fraction where the sweep hits a facet of the patch.
void CM_TraceThroughFacets(trace_work_t *tw, const patch_collision_t *pc);
// Whether the shape at tw's start lies behind every plane of one of the patch's facets.
bool CM_PositionInFacets(trace_work_t *tw, const patch_collision_t *pc);
// The renderer's collision debug drawing: colour, point count, points.
typedef void (*cm_debug_draw_t)(int color, int numPoints, float *points);
void CM_DrawDebugFacets(cm_debug_draw_t drawPoly);
// Forgets the patch and facet remembered for debug drawing (every map load).
void CM_ClearPatchDebug();
// The last patch and facet a trace hit while r_debugSurfaceUpdate is set (null when none).
const patch_collision_t *CM_DebugPatch(int *facet);
// The cell recorded the first time a border plane was found to cut its cell; false when none.
bool CM_PatchDebugBlock(vec3_t points[4]);
