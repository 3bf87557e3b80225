// The map plane table: paired planes, axis and integer snapping, and the distance hash.
#include "compiler/bsp/planes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"

// Keeps the map's planes in one array of opposite-facing pairs and finds existing ones through
// hash chains keyed on distance. LookupMapPlane snaps its input, searches three neighbouring
// buckets and falls back on FloatPlane, which appends a pair and links both halves. Pairs are
// added two at a time from index 0, so n and n ^ 1 are the two sides of one plane. Buckets and
// chains hold array indices, with -1 as the end mark.
map_plane_t *mapplanes;
int nummapplanes;
double normalEpsilon = 0.00001;
double distanceEpsilon = 0.01;

static int planeHash[PLANE_HASHES]; // first plane of each bucket, -1 when empty
static bool hashReady;

static void EnsureTable()
{
    if (!mapplanes)
        mapplanes = static_cast<map_plane_t *>(safe_malloc(sizeof(map_plane_t) * MAX_MAP_PLANES));
    if (!hashReady)
    {
        // Static storage starts as zero, and a zero bucket would point at plane 0 instead of being
        // empty.
        for (int &h : planeHash)
            h = -1;
        hashReady = true;
    }
}

// Keeps the allocated array. Old records stay in memory, but no chain reaches them and FloatPlane
// overwrites them from index 0.
void ClearMapPlanes()
{
    EnsureTable();
    nummapplanes = 0;
    for (int &h : planeHash)
        h = -1;
}

static int PlaneHashOf(vec_t dist)
{
    vec_t size = fabsf(dist);
    if (!(size < 2147483520.0f)) // not a number, or past what an int holds: one bucket for all
        return 0;
    return static_cast<int>(size) & (PLANE_HASHES - 1);
}

// Links a table plane into the front of its bucket.
static void HashMapPlane(int planenum)
{
    EnsureTable();
    map_plane_t *p = &mapplanes[planenum];
    int h = PlaneHashOf(p->dist);
    p->hashChain = planeHash[h];
    planeHash[h] = planenum;
}

int FloatPlane(const vec3_t normal, vec_t dist)
{
    EnsureTable();
    if (VectorMagnitude(normal) < 0.5f)
    {
        InfoPrintf("FloatPlane: bad normal\n");
        return -1;
    }
    if (nummapplanes + 2 > MAX_MAP_PLANES)
        FatalError("MAX_MAP_PLANES");

    int n = nummapplanes;
    map_plane_t *p = &mapplanes[n];
    memset(p, 0, sizeof(*p) * 2);
    Vec3Copy(normal, p[0].normal);
    p[0].dist = dist;
    p[0].type = p[1].type = AxialPlaneType(p[0].normal);
    Vec3Scale(normal, -1, p[1].normal);
    p[1].dist = dist == 0 ? 0 : -dist; // no negative zero in the table
    nummapplanes += 2;

    // an axial pair keeps the plane facing the positive axis even
    if (p[0].type < PLANE_NON_AXIAL && (p[0].normal[0] < 0 || p[0].normal[1] < 0 || p[0].normal[2] < 0))
    {
        // For normal (-1,0,0) and distance -64, slot n ends up with (1,0,0) and 64, and n + 1 is
        // returned because it faces the way the caller asked. Linking waits until after the swap,
        // since the chain index moves with the record.
        map_plane_t swap = p[0];
        p[0] = p[1];
        p[1] = swap;
        HashMapPlane(n);
        HashMapPlane(n + 1);
        return n + 1;
    }
    HashMapPlane(n);
    HashMapPlane(n + 1);
    return n;
}

void SnapNormalToAxis(vec3_t normal)
{
    for (int i = 0; i < 3; i++)
    {
        if (fabs(normal[i] - 1) < normalEpsilon)
        {
            Vec3Clear(normal);
            normal[i] = 1;
            return;
        }
        if (fabs(normal[i] - -1) < normalEpsilon)
        {
            Vec3Clear(normal);
            normal[i] = -1;
            return;
        }
    }
}

void SnapPlaneValues(vec3_t normal, vec_t *dist)
{
    SnapNormalToAxis(normal);
    // Rounds to the nearest integer: 127.995 gives floor(128.495) = 128, which is 0.005 away and
    // is taken under the default tolerance.
    double r = floor(static_cast<double>(*dist) + 0.5);
    if (fabs(*dist - r) < distanceEpsilon)
        *dist = static_cast<vec_t>(r);
}

// Signs count, so the opposite half of a pair does not match and the caller gets the half with its
// own facing.
bool PlaneMatches(const map_plane_t *plane, const vec3_t normal, vec_t dist)
{
    float de = static_cast<float>(distanceEpsilon);
    float ne = static_cast<float>(normalEpsilon);
    return fabsf(plane->dist - dist) <= de && fabsf(plane->normal[0] - normal[0]) <= ne &&
           fabsf(plane->normal[1] - normal[1]) <= ne && fabsf(plane->normal[2] - normal[2]) <= ne;
}

int LookupMapPlane(vec3_t normal, vec_t dist, int numPoints, const vec3_t *points)
{
    EnsureTable();
    SnapPlaneValues(normal, &dist);
    int h = PlaneHashOf(dist);
    float de = static_cast<float>(distanceEpsilon);
    // FloatPlane stores distances unsnapped, so a plane added directly at 63.995 sits in bucket 63
    // while a lookup at 64 starts in bucket 64. The mask wraps the neighbours of the first and
    // last bucket.
    for (int i = -1; i <= 1; i++)
    {
        int bucket = (h + i) & (PLANE_HASHES - 1);
        for (int n = planeHash[bucket]; n >= 0; n = mapplanes[n].hashChain)
        {
            if (!PlaneMatches(&mapplanes[n], normal, dist))
                continue;
            int j = 0;
            for (; j < numPoints; j++) // the points must lie on the snapped input plane
                if (fabsf(Vec3Dot(points[j], normal) - dist) > de)
                    break;
            // With no points the loop above ends at once, and the first plane within tolerance is
            // taken.
            if (j == numPoints)
                return n;
        }
    }
    return FloatPlane(normal, dist);
}

int PlaneFromThreePoints(const vec3_t points[3])
{
    vec3_t a, b, normal;
    // Both edges start at the middle point, so reversing the point order flips the normal and
    // selects the other half of the pair.
    Vec3Sub(points[0], points[1], a);
    Vec3Sub(points[2], points[1], b);
    Vec3Cross(a, b, normal);
    Vec3NormalizeCopy(normal, normal);
    vec_t dist = Vec3Dot(points[0], normal);
    return LookupMapPlane(normal, dist, 3, points);
}
