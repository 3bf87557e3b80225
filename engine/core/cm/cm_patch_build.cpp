// Patch collision building: the subdivided grid's cells turned into facets with border and
// bevel planes.
#include <cstring>

#include "engine/core/cm/cm_patch.h"
#include "engine/core/error.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"

// Turns a subdivided grid into an indexed plane table and the facets that sweeps test.
// CM_GeneratePatchFacets checks and copies the control points, has them subdivided and hands the
// grid to CM_BuildFacets, which computes the triangle planes of the cells first and then picks
// borders from neighbouring cells. CM_KeepFacet orients those borders, tests the resulting polygon
// and only then adds bevels. Facets refer to planes by index into shared static tables, with -1
// for no plane, so one patch must be finished and copied to the hunk before the next begins.
enum
{
    EDGE_TOP,
    EDGE_RIGHT,
    EDGE_BOTTOM,
    EDGE_LEFT
};

// Working tables, reused for every patch.
static patch_plane_t pb_planes[MAX_PATCH_PLANES];
static int pb_numPlanes;
static patch_facet_t pb_facets[MAX_FACETS];
static int pb_numFacets;
static collision_grid_t pb_grid;
// Two plane indexes per cell: [0] for the triangle (i,j), (i+1,j), (i+1,j+1), which has the top
// and right edges, [1] for (i+1,j+1), (i,j+1), (i,j), which has the bottom and left ones.
static int pb_gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];

static bool pb_debugBlockSet;
static vec3_t pb_debugBlock[4];

bool CM_PatchDebugBlock(vec3_t points[4])
{
    if (!pb_debugBlockSet)
        return false;
    for (int i = 0; i < 4; i++)
        Vec3Copy(pb_debugBlock[i], points[i]);
    return true;
}

static int CM_AppendPatchPlane(const float plane[4])
{
    if (pb_numPlanes == MAX_PATCH_PLANES)
        Com_RaiseError(ERR_DROP, "MAX_PATCH_PLANES");
    patch_plane_t *p = &pb_planes[pb_numPlanes];
    memcpy(p->plane, plane, sizeof(p->plane));
    p->signbits = NormalSignBits(plane);
    return pb_numPlanes++;
}

static float CM_PlaneDistance(const float plane[4], const vec3_t p)
{
    return Vec3Dot(p, plane) - plane[3];
}

// Reuses an earlier plane when all three points lie within 0.1 of it and it does not face the
// other way, so nearly coplanar triangles share one index. CM_BuildFacets depends on that when it
// compares indexes to find flat cells and seams. Returns -1 for points that span no plane.
static int CM_PatchPlaneForTriangle(const vec3_t p1, const vec3_t p2, const vec3_t p3)
{
    float plane[4];
    if (!PlaneOfTriangle(plane, p1, p2, p3))
        return -1;
    for (int i = 0; i < pb_numPlanes; i++)
    {
        const float *old = pb_planes[i].plane;
        if (Vec3Dot(plane, old) < 0)
            continue;
        const float *pts[3] = {p1, p2, p3};
        int k;
        for (k = 0; k < 3; k++)
        {
            float d = CM_PlaneDistance(old, pts[k]);
            if (d < -CM_POINT_EPSILON || d > CM_POINT_EPSILON)
                break;
        }
        if (k == 3)
            return i;
    }
    return CM_AppendPatchPlane(plane);
}

// 0: no match; 1: equal; 2: equal to the plane turned around.
static int CM_PlanesMatch(const float *table, const float plane[4])
{
    // A plane turned around has the opposite normal and distance, so the sums are near zero: (0,
    // 0, 1, 64) against (0, 0, -1, -64) gives 2.
    bool equal = true, flipped = true;
    for (int i = 0; i < 3; i++)
    {
        if (fabsf(table[i] - plane[i]) >= CM_NORMAL_EPSILON)
            equal = false;
        if (fabsf(table[i] + plane[i]) >= CM_NORMAL_EPSILON)
            flipped = false;
    }
    if (fabsf(table[3] - plane[3]) >= CM_DIST_EPSILON)
        equal = false;
    if (fabsf(table[3] + plane[3]) >= CM_DIST_EPSILON)
        flipped = false;
    return equal ? 1 : flipped ? 2 : 0;
}

// held: a winding of the caller's, freed before a full table raises its error.
static int CM_AddPatchPlane(const float plane[4], bool *flipped, winding_t *held)
{
    for (int i = 0; i < pb_numPlanes; i++)
    {
        int match = CM_PlanesMatch(pb_planes[i].plane, plane);
        if (match)
        {
            *flipped = match == 2;
            return i;
        }
    }
    *flipped = false;
    // The drop error does not come back here, so the caller could no longer free its winding.
    if (pb_numPlanes == MAX_PATCH_PLANES && held)
        FreeWinding(held);
    return CM_AppendPatchPlane(plane);
}

// Makes a nearly axial normal exactly axial, so that comparisons with 1 and -1 work: (0.99995,
// 0.00999, 0) is 0.00005 from 1 and becomes (1, 0, 0).
static void CM_SnapNormal(vec3_t normal)
{
    for (int i = 0; i < 3; i++)
        if (fabsf(normal[i] - 1) < CM_NORMAL_EPSILON || fabsf(normal[i] + 1) < CM_NORMAL_EPSILON)
        {
            float value = normal[i] > 0 ? 1.0f : -1.0f;
            Vec3Clear(normal);
            normal[i] = value;
            return;
        }
}

// The cell's triangle plane, or its other triangle's; -1 (with a warning) when neither exists.
static int CM_GridPlane(int i, int j, int tri)
{
    int p = pb_gridPlanes[i][j][tri];
    if (p != -1)
        return p;
    p = pb_gridPlanes[i][j][!tri];
    if (p != -1)
        return p;
    Com_PrintMessage("WARNING: CM_GridPlane unresolvable\n");
    return -1;
}

// A plane through p1, p2 and the point 4 units above p1 along the cell's triangle normal.
static int CM_RaisedEdgePlane(const vec3_t p1, const vec3_t p2, int i, int j, int tri)
{
    int p = CM_GridPlane(i, j, tri);
    if (p == -1)
        return -1;
    vec3_t up;
    // Any height above the edge gives the same upright plane; 4 units just keep the third point
    // well clear of the edge.
    Vec3MA(p1, 4, pb_planes[p].plane, up);
    return CM_PatchPlaneForTriangle(p1, p2, up);
}

// The plane rises along the normal of the triangle that has the edge: 0 for top and right, 1 for
// bottom and left. An edge without length gives -1.
static int CM_EdgePlaneNum(const collision_grid_t *grid, int i, int j, int edge)
{
    switch (edge)
    {
    case EDGE_TOP:
        return CM_RaisedEdgePlane(grid->points[i][j], grid->points[i + 1][j], i, j, 0);
    case EDGE_RIGHT:
        return CM_RaisedEdgePlane(grid->points[i + 1][j], grid->points[i + 1][j + 1], i, j, 0);
    case EDGE_BOTTOM:
        return CM_RaisedEdgePlane(grid->points[i + 1][j + 1], grid->points[i][j + 1], i, j, 1);
    default:
        return CM_RaisedEdgePlane(grid->points[i][j + 1], grid->points[i][j], i, j, 1);
    }
}

// Finds which side of each border the facet is on by counting the corners more than 0.1 in front
// and behind; closer ones count for neither. It must run before the facet is clipped, because
// CM_FacetBorderPlane turns planes by these flags.
static void CM_SetBorderInward(patch_facet_t *facet, const collision_grid_t *grid, int i, int j, int which)
{
    const float *points[4];
    int numPoints;
    switch (which)
    {
    case -1:
        points[0] = grid->points[i][j];
        points[1] = grid->points[i + 1][j];
        points[2] = grid->points[i + 1][j + 1];
        points[3] = grid->points[i][j + 1];
        numPoints = 4;
        break;
    case 0:
        points[0] = grid->points[i][j];
        points[1] = grid->points[i + 1][j];
        points[2] = grid->points[i + 1][j + 1];
        numPoints = 3;
        break;
    case 1:
        points[0] = grid->points[i + 1][j + 1];
        points[1] = grid->points[i][j + 1];
        points[2] = grid->points[i][j];
        numPoints = 3;
        break;
    default:
        Com_RaiseError(ERR_FATAL, "CM_SetBorderInward: bad parameter");
    }

    for (int k = 0; k < facet->numBorders; k++)
    {
        if (facet->borderPlanes[k] == -1)
            continue;
        const float *plane = pb_planes[facet->borderPlanes[k]].plane;
        int front = 0, back = 0;
        for (int l = 0; l < numPoints; l++)
        {
            float d = CM_PlaneDistance(plane, points[l]);
            if (d > CM_POINT_EPSILON)
                front++;
            if (d < -CM_POINT_EPSILON)
                back++;
        }
        // With no corner clearly off the plane, the border cannot bound the facet; the -1 put in
        // its place makes CM_FacetWinding return null, which discards the whole facet.
        if (front && !back)
            facet->borderInward[k] = true;
        else if (back && !front)
            facet->borderInward[k] = false;
        else if (!front && !back)
            facet->borderPlanes[k] = -1; // a flat side
        else
        {
            Com_PrintDeveloperMessage("WARNING: CM_SetBorderInward: mixed plane sides\n");
            facet->borderInward[k] = false;
            if (!pb_debugBlockSet)
            {
                pb_debugBlockSet = true;
                Vec3Copy(grid->points[i][j], pb_debugBlock[0]);
                Vec3Copy(grid->points[i + 1][j], pb_debugBlock[1]);
                Vec3Copy(grid->points[i + 1][j + 1], pb_debugBlock[2]);
                Vec3Copy(grid->points[i][j + 1], pb_debugBlock[3]);
            }
        }
    }
}

static void CM_WindingBounds(const winding_t *w, vec3_t mins, vec3_t maxs)
{
    // Starts inside out. A winding wholly beyond the limit on an axis leaves a start value in
    // place, which CM_FacetIsValid looks for.
    Vec3Set(mins, CM_WINDING_HALF_SIZE, CM_WINDING_HALF_SIZE, CM_WINDING_HALF_SIZE);
    Vec3Set(maxs, -CM_WINDING_HALF_SIZE, -CM_WINDING_HALF_SIZE, -CM_WINDING_HALF_SIZE);
    for (int i = 0; i < w->numpoints; i++)
        BoundsInclude(w->p[i], mins, maxs);
}

// The border's plane facing the side that holds the facet.
static void CM_FacetBorderPlane(const patch_facet_t *facet, int k, float plane[4])
{
    memcpy(plane, pb_planes[facet->borderPlanes[k]].plane, sizeof(float) * 4);
    if (!facet->borderInward[k])
    {
        for (int i = 0; i < 4; i++)
            plane[i] = -plane[i];
    }
}

// The facet's polygon: its surface plane clipped by its borders (those equal to the surface
// plane skipped when skipSurface). Null when a border is missing or nothing is left.
static winding_t *CM_FacetWinding(const patch_facet_t *facet, bool skipSurface)
{
    const float *surface = pb_planes[facet->surfacePlane].plane;
    // Starts from a huge square and cuts it down border by border. The caller owns the result and
    // must free it.
    winding_t *w = BaseWindingForPlane(surface, surface[3]);
    for (int k = 0; k < facet->numBorders && w; k++)
    {
        if (facet->borderPlanes[k] == -1)
        {
            FreeWinding(w);
            return nullptr;
        }
        if (skipSurface && facet->borderPlanes[k] == facet->surfacePlane)
            continue;
        float plane[4];
        CM_FacetBorderPlane(facet, k, plane);
        ClipWinding(&w, plane, plane[3], CM_POINT_EPSILON);
    }
    return w;
}

// Accepts a facet only if its borders cut the base winding down to a bounded polygon. A side left
// open keeps far corners of the square, and a span above 65535 on an axis is rejected: an uncut
// axial square spans 131070.
static bool CM_FacetIsValid(const patch_facet_t *facet)
{
    if (facet->surfacePlane == -1)
        return false;
    winding_t *w = CM_FacetWinding(facet, false);
    if (!w)
        return false;
    vec3_t mins, maxs;
    CM_WindingBounds(w, mins, maxs);
    FreeWinding(w);
    for (int a = 0; a < 3; a++)
    {
        if (maxs[a] - mins[a] > CM_WINDING_HALF_SIZE)
            return false;
        if (mins[a] >= CM_WINDING_HALF_SIZE || maxs[a] <= -CM_WINDING_HALF_SIZE)
            return false;
    }
    return true;
}

// Whether the plane matches the facet's surface plane or one of its borders, either way round.
static bool CM_FacetHasPlane(const patch_facet_t *facet, const float plane[4])
{
    if (CM_PlanesMatch(pb_planes[facet->surfacePlane].plane, plane))
        return true;
    for (int k = 0; k < facet->numBorders; k++)
        if (facet->borderPlanes[k] != -1 && CM_PlanesMatch(pb_planes[facet->borderPlanes[k]].plane, plane))
            return true;
    return false;
}

// Room for one more bevel with the back side still to come.
static bool CM_BevelRoom(const patch_facet_t *facet)
{
    // One of the 26 entries stays reserved: at 25 borders no bevel is added, and the back side
    // takes index 25.
    if (facet->numBorders < MAX_FACET_BORDERS - 1)
        return true;
    Com_PrintMessage("ERROR: too many bevels\n");
    return false;
}

// Adds planes that touch the polygon from outside. Sweeps move planes out by the shape's reach,
// and at sharp corners the moved borders would meet far beyond the facet; bevels cut that excess
// off. Axial ones come first, so that edge bevels are compared with them too.
static void CM_AddFacetBevels(patch_facet_t *facet)
{
    winding_t *w = CM_FacetWinding(facet, true);
    if (!w)
        return;
    vec3_t mins, maxs;
    CM_WindingBounds(w, mins, maxs);

    // Axial bevels.
    for (int axis = 0; axis < 3; axis++)
        for (int dir = -1; dir <= 1; dir += 2)
        {
            float plane[4] = {0, 0, 0, 0};
            plane[axis] = (float)dir;
            // The distance is measured along the plane's own normal: with mins[0] = 10, dir -1
            // gives (-1, 0, 0, -10), which has points with x >= 10 behind it.
            plane[3] = dir == 1 ? maxs[axis] : -mins[axis];
            if (CM_FacetHasPlane(facet, plane) || !CM_BevelRoom(facet))
                continue;
            bool flipped;
            facet->borderPlanes[facet->numBorders] = CM_AddPatchPlane(plane, &flipped, w);
            // The bevel faces away from the facet, so an entry used as stored has the facet behind
            // it (false), and a flipped one has it in front (true).
            facet->borderInward[facet->numBorders] = flipped;
            facet->numBorders++;
        }

    // Edge bevels.
    for (int j = 0; j < w->numpoints; j++)
    {
        int k = (j + 1) % w->numpoints;
        vec3_t edge;
        Vec3Sub(w->p[j], w->p[k], edge);
        if (Vec3NormalizeInPlace(edge) < 0.5f)
            continue;
        CM_SnapNormal(edge);
        // An axial edge crossed with an axis gives an axial plane again, and those are handled
        // above.
        if (edge[0] == 1 || edge[0] == -1 || edge[1] == 1 || edge[1] == -1 || edge[2] == 1 || edge[2] == -1)
            continue;
        for (int axis = 0; axis < 3; axis++)
            for (int dir = -1; dir <= 1; dir += 2)
            {
                vec3_t unit = {0, 0, 0};
                unit[axis] = (float)dir;
                float plane[4];
                Vec3Cross(edge, unit, plane);
                // Both vectors have length 1, so the product's length is the sine of their angle:
                // below 0.5 the edge runs within 30 degrees of the axis and is passed over.
                if (Vec3NormalizeInPlace(plane) < 0.5f)
                    continue;
                plane[3] = Vec3Dot(w->p[j], plane);
                int l;
                // dir -1 and 1 give the same plane facing opposite ways; it can be a border only
                // with the whole winding behind it, within 0.1.
                for (l = 0; l < w->numpoints; l++)
                    if (CM_PlaneDistance(plane, w->p[l]) > CM_POINT_EPSILON)
                        break;
                if (l < w->numpoints)
                    continue; // the winding reaches in front of it: no bevel
                if (CM_FacetHasPlane(facet, plane) || !CM_BevelRoom(facet))
                    continue;
                bool flipped;
                int index = CM_AddPatchPlane(plane, &flipped, w);
                for (int m = 0; m < facet->numBorders; m++)
                    if (facet->borderPlanes[m] == index)
                        Com_PrintMessage("WARNING: bevel plane already used\n");
                facet->borderPlanes[facet->numBorders] = index;
                facet->borderInward[facet->numBorders] = flipped;

                // Tries the bevel on a copy, as w is still needed for the remaining edges. If
                // nothing is left, numBorders is not raised and the next border overwrites this
                // entry.
                winding_t *w2 = DuplicateWinding(w);
                float clip[4];
                CM_FacetBorderPlane(facet, facet->numBorders, clip);
                ClipWinding(&w2, clip, clip[3], CM_POINT_EPSILON);
                if (!w2)
                {
                    Com_PrintDeveloperMessage("WARNING: CM_AddFacetBevels... invalid bevel\n");
                    continue;
                }
                FreeWinding(w2);
                facet->numBorders++;
            }
    }
    FreeWinding(w);

    // The back side.
    facet->borderPlanes[facet->numBorders] = facet->surfacePlane;
    facet->borderInward[facet->numBorders] = true;
    facet->numBorders++;
}

// Begins the next facet; a full table is a drop error.
static patch_facet_t *CM_BeginFacet()
{
    if (pb_numFacets == MAX_FACETS)
        Com_RaiseError(ERR_DROP, "MAX_FACETS");
    // The count is raised only in CM_KeepFacet, so a rejected facet's entry is cleared and used
    // again.
    patch_facet_t *facet = &pb_facets[pb_numFacets];
    memset(facet, 0, sizeof(*facet));
    return facet;
}

static void CM_KeepFacet(patch_facet_t *facet, const collision_grid_t *grid, int i, int j, int which)
{
    CM_SetBorderInward(facet, grid, i, j, which);
    if (CM_FacetIsValid(facet))
    {
        CM_AddFacetBevels(facet);
        pb_numFacets++;
    }
}

static void CM_BuildFacets(const collision_grid_t *grid, patch_collision_t *pc)
{
    pb_numPlanes = 0;
    pb_numFacets = 0;
    // All planes are computed before any borders, because a cell also looks at its neighbours at i
    // + 1 and j + 1.
    for (int i = 0; i < grid->width - 1; i++)
        for (int j = 0; j < grid->height - 1; j++)
        {
            pb_gridPlanes[i][j][0] = CM_PatchPlaneForTriangle(grid->points[i][j], grid->points[i + 1][j],
                                                              grid->points[i + 1][j + 1]);
            pb_gridPlanes[i][j][1] = CM_PatchPlaneForTriangle(grid->points[i + 1][j + 1],
                                                              grid->points[i][j + 1], grid->points[i][j]);
        }

    for (int i = 0; i < grid->width - 1; i++)
        for (int j = 0; j < grid->height - 1; j++)
        {
            const int tri0 = pb_gridPlanes[i][j][0], tri1 = pb_gridPlanes[i][j][1];
            int borders[4];
            bool same[4];
            // The cell above shares its bottom edge, which lies in its triangle 1. In a wrapping
            // grid the first row continues at the last: with height 9 the cells run from 0 to 7,
            // and 9 - 2 = 7.
            borders[EDGE_TOP] = j > 0              ? pb_gridPlanes[i][j - 1][1]
                                : grid->wrapHeight ? pb_gridPlanes[i][grid->height - 2][1]
                                                   : -1;
            same[EDGE_TOP] = borders[EDGE_TOP] == tri0;
            borders[EDGE_BOTTOM] = j < grid->height - 2 ? pb_gridPlanes[i][j + 1][0]
                                   : grid->wrapHeight   ? pb_gridPlanes[i][0][0]
                                                        : -1;
            same[EDGE_BOTTOM] = borders[EDGE_BOTTOM] == tri1;
            borders[EDGE_LEFT] = i > 0             ? pb_gridPlanes[i - 1][j][0]
                                 : grid->wrapWidth ? pb_gridPlanes[grid->width - 2][j][0]
                                                   : -1;
            same[EDGE_LEFT] = borders[EDGE_LEFT] == tri1;
            borders[EDGE_RIGHT] = i < grid->width - 2 ? pb_gridPlanes[i + 1][j][1]
                                  : grid->wrapWidth   ? pb_gridPlanes[0][j][1]
                                                      : -1;
            same[EDGE_RIGHT] = borders[EDGE_RIGHT] == tri0;
            // A neighbour's plane can bound the facet only if it exists and differs from the
            // facet's own; at an open edge or a flat seam a plane standing on the edge takes its
            // place.
            for (int e = 0; e < 4; e++)
                if (borders[e] == -1 || same[e])
                    borders[e] = CM_EdgePlaneNum(grid, i, j, e);

            patch_facet_t *facet = CM_BeginFacet();
            // Equal indexes mean that both triangles share a plane, so one four-sided facet covers
            // the cell; if both are -1, the cell has no area and gives nothing.
            if (tri0 == tri1)
            {
                if (tri0 == -1)
                    continue;
                facet->surfacePlane = tri0;
                facet->numBorders = 4;
                facet->borderPlanes[0] = borders[EDGE_TOP];
                facet->borderPlanes[1] = borders[EDGE_RIGHT];
                facet->borderPlanes[2] = borders[EDGE_BOTTOM];
                facet->borderPlanes[3] = borders[EDGE_LEFT];
                CM_KeepFacet(facet, grid, i, j, -1);
                continue;
            }

            facet->surfacePlane = tri0;
            facet->numBorders = 3;
            facet->borderPlanes[0] = borders[EDGE_TOP];
            facet->borderPlanes[1] = borders[EDGE_RIGHT];
            facet->borderPlanes[2] = tri1;
            // Without triangle 1 its corners lie on one line, so the bottom edge runs along the
            // diagonal and its border can serve. If that edge has no length, a plane is raised on
            // the diagonal itself.
            if (facet->borderPlanes[2] == -1)
            {
                facet->borderPlanes[2] = borders[EDGE_BOTTOM];
                if (facet->borderPlanes[2] == -1)
                    facet->borderPlanes[2] =
                        CM_RaisedEdgePlane(grid->points[i + 1][j + 1], grid->points[i][j], i, j, 0);
            }
            CM_KeepFacet(facet, grid, i, j, 0);

            facet = CM_BeginFacet();
            facet->surfacePlane = tri1;
            facet->numBorders = 3;
            facet->borderPlanes[0] = borders[EDGE_BOTTOM];
            facet->borderPlanes[1] = borders[EDGE_LEFT];
            facet->borderPlanes[2] = tri0;
            if (facet->borderPlanes[2] == -1)
            {
                facet->borderPlanes[2] = borders[EDGE_TOP];
                if (facet->borderPlanes[2] == -1)
                    facet->borderPlanes[2] =
                        CM_RaisedEdgePlane(grid->points[i][j], grid->points[i + 1][j + 1], i, j, 1);
            }
            CM_KeepFacet(facet, grid, i, j, 1);
        }

    pc->numPlanes = pb_numPlanes;
    pc->numFacets = pb_numFacets;
    // The next patch overwrites the static tables, so the level gets copies of just the used
    // entries; the size requested is never zero.
    pc->planes = (patch_plane_t *)Hunk_Alloc(
        (int)sizeof(patch_plane_t) * (pb_numPlanes > 0 ? pb_numPlanes : 1), HUNK_PREF_HIGH);
    memcpy(pc->planes, pb_planes, sizeof(patch_plane_t) * pb_numPlanes);
    pc->facets = (patch_facet_t *)Hunk_Alloc(
        (int)sizeof(patch_facet_t) * (pb_numFacets > 0 ? pb_numFacets : 1), HUNK_PREF_HIGH);
    memcpy(pc->facets, pb_facets, sizeof(patch_facet_t) * pb_numFacets);
}

patch_collision_t *CM_GeneratePatchFacets(int width, int height, const vec3_t *points)
{
    if (width <= 2 || height <= 2 || !points)
        Com_RaiseError(ERR_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                       (const void *)points);
    // Quadratic segments share their end points, so n segments need 2n + 1 points: 3, 5, 7.
    if (!(width & 1) || !(height & 1))
        Com_RaiseError(ERR_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE)
        Com_RaiseError(ERR_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");

    collision_grid_t *grid = &pb_grid;
    grid->width = width;
    grid->height = height;
    grid->wrapWidth = false;
    grid->wrapHeight = false;
    for (int i = 0; i < width; i++)
        for (int j = 0; j < height; j++)
            Vec3Copy(points[j * width + i], grid->points[i][j]);

    CM_SubdivideGrid(grid);

    patch_collision_t *pc = (patch_collision_t *)Hunk_Alloc((int)sizeof(patch_collision_t), HUNK_PREF_HIGH);
    BoundsReset(pc->bounds[0], pc->bounds[1]);
    // Measured on the subdivided grid, as control points may lie well off the curve.
    for (int i = 0; i < grid->width; i++)
        for (int j = 0; j < grid->height; j++)
            BoundsInclude(grid->points[i][j], pc->bounds[0], pc->bounds[1]);
    CM_BuildFacets(grid, pc);
    // Traces compare this box with their own before looking at facets. The margin gives a flat
    // patch some thickness: one at z = 64 gets 63 to 65.
    for (int a = 0; a < 3; a++)
    {
        pc->bounds[0][a] -= 1;
        pc->bounds[1][a] += 1;
    }
    return pc;
}
