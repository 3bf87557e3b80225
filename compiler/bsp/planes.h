// The map plane table: paired planes, snapped to axes and integers, found again through a distance hash.
#pragma once
#include "compiler/bsp/bsp.h"
#include "compiler/core/bsp_file.h" // MAX_MAP_PLANES

constexpr int PLANE_HASHES = 8192;

extern map_plane_t *mapplanes; // MAX_MAP_PLANES records, allocated on first use
extern int nummapplanes;
extern double normalEpsilon;   // "-ne"
extern double distanceEpsilon; // "-de"

// Adds a pair without looking for an existing one; -1 with "FloatPlane: bad normal" for a short normal.
int FloatPlane(const vec3_t normal, vec_t dist);
// Snaps normal (in place) and dist, returns a matching plane whose plane holds every point, else adds one.
int LookupMapPlane(vec3_t normal, vec_t dist, int numPoints, const vec3_t *points);
// Plane through three points, -1 when they are collinear.
int PlaneFromThreePoints(const vec3_t points[3]);
bool PlaneMatches(const map_plane_t *plane, const vec3_t normal, vec_t dist);
void SnapNormalToAxis(vec3_t normal);
void SnapPlaneValues(vec3_t normal, vec_t *dist);
// Empties the table and the hash (a new compile, tests).
void ClearMapPlanes();
