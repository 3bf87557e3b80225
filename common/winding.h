// Windings: convex polygons with a point limit, base polygons, clipping, splitting, measures and hull.
// The routines that make or free windings take the program's policy: its allocator and error path.
#pragma once
#include <cstddef>

#include "common/vec3.h"

constexpr int MAX_POINTS_ON_WINDING = 64; // a clipped winding may not have more points
constexpr float SIDE_TEST_EPSILON = 0.1f; // side test of WindingSideOfPlane and GrowConvexHull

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

// One program's way of getting memory for windings and of failing.
struct winding_policy_t
{
    // Room for a winding of points points (WindingBytes); never null, need not be cleared.
    winding_t *(*allocate)(int points);
    // Takes back a winding allocate made; a winding released twice is the allocator's to report.
    void (*release)(winding_t *w);
    // Ends the routine that cannot go on (a point limit or estimate exceeded, a plane with no axis); never
    // returns.
    void (*fail)(const char *message);
    // Reports a winding cut short and gone on with.
    void (*warn)(const char *message);
    vec_t baseHalfSize;    // half the side of BaseWindingForPlane's square
    bool limitAllocations; // AllocWinding refuses MAX_POINTS_ON_WINDING points or more
};

// Bytes of a winding with room for points.
inline size_t WindingBytes(int points)
{
    return sizeof(int) + sizeof(vec3_t) * (size_t)(points > 0 ? points : 0);
}

// A cleared winding with room for points; count 0. With limitAllocations, MAX_POINTS_ON_WINDING or more
// fails "AllocWinding failed: MAX_POINTS_ON_WINDING exceeded".
winding_t *AllocWinding(const winding_policy_t *policy, int points);
void FreeWinding(const winding_policy_t *policy, winding_t *w);
winding_t *DuplicateWinding(const winding_policy_t *policy, const winding_t *w);
// New winding with the points in reverse order.
winding_t *FlipWindingOrder(const winding_policy_t *policy, const winding_t *w);
// Square on the plane, 2 x baseHalfSize across.
winding_t *BaseWindingForPlane(const winding_policy_t *policy, const vec3_t normal, vec_t dist);
// Parts in front of and behind the plane (either may be null); w is kept.
void SplitWindingByPlane(const winding_policy_t *policy, const winding_t *w, const vec3_t normal, vec_t dist,
                         vec_t epsilon, winding_t **front, winding_t **back);
// Keeps the front part in place (*w freed and replaced); null when nothing is in front.
void ClipWinding(const winding_policy_t *policy, winding_t **w, const vec3_t normal, vec_t dist,
                 vec_t epsilon);
// Adds the points of w to the convex hull in the plane of normal (*hull may be null).
void GrowConvexHull(const winding_policy_t *policy, const winding_t *w, winding_t **hull,
                    const vec3_t normal);

// normal = normalise((p2 - p0) x (p1 - p0)), dist = p0 . normal
void WindingToPlane(const winding_t *w, vec3_t normal, vec_t *dist);
vec_t AreaOfWinding(const winding_t *w);
void WindingCentroid(const winding_t *w, vec3_t center);
// SIDE_FRONT, SIDE_BACK, SIDE_ON or SIDE_CROSS (epsilon SIDE_TEST_EPSILON).
int WindingSideOfPlane(const winding_t *w, const vec3_t normal, vec_t dist);
