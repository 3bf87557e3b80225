// The compiler's windings: the shared routines bound to its allocator (reusing freed blocks by size,
// with a fatal double free) and its fatal error path.
#pragma once
#include "common/winding.h"
#include "compiler/core/kmath.h"

constexpr float KR3MAP_BASE_WINDING_HALF_SIZE = 65536; // BaseWindingForPlane's square is 131072 across

extern const winding_policy_t kr3mapWindings;

// A cleared winding with room for points (fatal at MAX_POINTS_ON_WINDING or more); count 0.
inline winding_t *AllocWinding(int points)
{
    return AllocWinding(&kr3mapWindings, points);
}
// Marks and releases for reuse; a winding freed twice (not handed out again in between) is fatal.
// Windings come from AllocWinding only and go back through FreeWinding, never free().
inline void FreeWinding(winding_t *w)
{
    FreeWinding(&kr3mapWindings, w);
}
inline winding_t *DuplicateWinding(const winding_t *w)
{
    return DuplicateWinding(&kr3mapWindings, w);
}
inline winding_t *FlipWindingOrder(const winding_t *w)
{
    return FlipWindingOrder(&kr3mapWindings, w);
}
inline winding_t *BaseWindingForPlane(const vec3_t normal, vec_t dist)
{
    return BaseWindingForPlane(&kr3mapWindings, normal, dist);
}
inline void SplitWindingByPlane(const winding_t *w, const vec3_t normal, vec_t dist, vec_t epsilon,
                                winding_t **front, winding_t **back)
{
    SplitWindingByPlane(&kr3mapWindings, w, normal, dist, epsilon, front, back);
}
inline void ClipWinding(winding_t **w, const vec3_t normal, vec_t dist, vec_t epsilon)
{
    ClipWinding(&kr3mapWindings, w, normal, dist, epsilon);
}
inline void GrowConvexHull(const winding_t *w, winding_t **hull, const vec3_t normal)
{
    GrowConvexHull(&kr3mapWindings, w, hull, normal);
}
