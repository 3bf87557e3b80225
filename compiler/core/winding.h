// Windings: convex polygons with a hard point limit, base polygons, clipping, splitting and measures.
#pragma once
#include "compiler/core/kmath.h"

constexpr int MAX_POINTS_ON_WINDING = 64; // allocations must stay below this
constexpr float SIDE_TEST_EPSILON = 0.1f; // side test of WindingSideOfPlane
constexpr unsigned FREED_WINDING_MARK = 0xDEADDEAD;

enum
{
    SIDE_FRONT = 0,
    SIDE_BACK = 1,
    SIDE_ON = 2,
    SIDE_CROSS = -2,
};

// Point count, then that many points (allocated for a given number, 4 + 12 x points bytes).
struct winding_t
{
    int numpoints;
    vec3_t p[];
};

// A cleared winding with room for points (fatal at MAX_POINTS_ON_WINDING or more); count 0.
winding_t *AllocWinding(int points);
// Marks and releases for reuse; a winding freed twice (not handed out again in between) is fatal.
// Windings come from AllocWinding only and go back through FreeWinding, never free().
void FreeWinding(winding_t *w);
winding_t *DuplicateWinding(const winding_t *w);
// New winding with the points in reverse order.
winding_t *FlipWindingOrder(const winding_t *w);
// normal = normalise((p2 - p0) x (p1 - p0)), dist = p0 . normal
void WindingToPlane(const winding_t *w, vec3_t normal, vec_t *dist);
vec_t AreaOfWinding(const winding_t *w);
void WindingCentroid(const winding_t *w, vec3_t center);
// Square on the plane, 131072 units across.
winding_t *BaseWindingForPlane(const vec3_t normal, vec_t dist);
// Parts in front of and behind the plane (either may be null); w is kept.
void SplitWindingByPlane(const winding_t *w, const vec3_t normal, vec_t dist, vec_t epsilon,
                         winding_t **front, winding_t **back);
// Keeps the front part in place (*w freed and replaced); null when nothing is in front.
void ClipWinding(winding_t **w, const vec3_t normal, vec_t dist, vec_t epsilon);
// SIDE_FRONT, SIDE_BACK, SIDE_ON or SIDE_CROSS (epsilon 0.1).
int WindingSideOfPlane(const winding_t *w, const vec3_t normal, vec_t dist);
// Adds the points of w to the convex hull in the plane of normal (*hull may be null).
void GrowConvexHull(const winding_t *w, winding_t **hull, const vec3_t normal);
