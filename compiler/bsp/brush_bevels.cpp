// Bevel sides of the build brush: axial box bevels in a fixed order, then bevels along slanted edges.
#include <cmath>
#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"

int bevelSnap;
int numBoxBevels, numEdgeBevels;
map_brush_t *buildBrush;

// The next side of the build brush, zeroed; past the brush's own room is fatal.
static brush_side_t *AddBevelSide(int planenum)
{
    if (buildBrush->numsides >= buildBrush->maxSides)
        ReportBrushProblem("MAX_BUILD_SIDES", buildBrush->entityNum, buildBrush->brushNum, true);
    brush_side_t *s = &buildBrush->sides[buildBrush->numsides++];
    memset(s, 0, sizeof(*s));
    s->outputNum = -1;
    s->planenum = planenum;
    s->contentFlags = buildBrush->sides[0].contentFlags;
    s->bevel = true;
    return s;
}

static void AddAxialBevels()
{
    int order = 0;
    for (int axis = 0; axis < 3; axis++)
    {
        for (int dir = -1; dir <= 1; dir += 2, order++)
        {
            int i = 0;
            for (; i < buildBrush->numsides; i++)
                if (mapplanes[buildBrush->sides[i].planenum].normal[axis] == dir)
                    break;
            if (i == buildBrush->numsides)
            {
                vec3_t normal = {0, 0, 0};
                normal[axis] = static_cast<vec_t>(dir);
                vec_t dist;
                if (dir == 1)
                    dist = bevelSnap > 0 ? floorf(buildBrush->maxs[axis] / bevelSnap) * bevelSnap
                                         : buildBrush->maxs[axis];
                else
                    dist = bevelSnap > 0 ? -(ceilf(buildBrush->mins[axis] / bevelSnap) * bevelSnap)
                                         : -buildBrush->mins[axis];
                AddBevelSide(LookupMapPlane(normal, dist, 0, nullptr));
                numBoxBevels++;
            }
            if (i != order) // keep the first six sides as -x, +x, -y, +y, -z, +z
            {
                brush_side_t swap = buildBrush->sides[order];
                buildBrush->sides[order] = buildBrush->sides[i];
                buildBrush->sides[i] = swap;
            }
        }
    }
}

// True when the candidate plane may become an edge bevel: no side lies on it, and every side
// with a winding stays behind it while reaching at least 0.1 behind it.
static bool EdgeBevelFits(const vec3_t normal, vec_t dist)
{
    for (int k = 0; k < buildBrush->numsides; k++)
        if (PlaneMatches(&mapplanes[buildBrush->sides[k].planenum], normal, dist))
            return false;
    for (int k = 0; k < buildBrush->numsides; k++)
    {
        const winding_t *w = buildBrush->sides[k].winding;
        if (!w)
            continue;
        vec_t minBack = 0;
        for (int l = 0; l < w->numpoints; l++)
        {
            vec_t d = Vec3Dot(w->p[l], normal) - dist;
            if (d > 0.1f)
                return false;
            if (d < minBack)
                minBack = d;
        }
        if (minBack > -0.1f)
            return false;
    }
    return true;
}

static void AddEdgeBevels()
{
    if (buildBrush->numsides == 6)
        return;
    for (int i = 6; i < buildBrush->numsides; i++)
    {
        const winding_t *w = buildBrush->sides[i].winding;
        if (!w)
            continue;
        for (int j = 0; j < w->numpoints; j++)
        {
            int next = (j + 1) % w->numpoints;
            vec3_t edge;
            Vec3Sub(w->p[j], w->p[next], edge);
            if (Vec3NormalizeCopy(edge, edge) < 0.5f)
                continue;
            SnapNormalToAxis(edge);
            int k = 0;
            for (; k < 3; k++)
                if (edge[k] == -1.0f || edge[k] == 1.0f || (edge[k] == 0.0f && edge[(k + 1) % 3] == 0.0f))
                    break;
            if (k != 3)
                continue; // axial edges are already bevelled by the box
            for (int axis = 0; axis < 3; axis++)
            {
                for (int dir = -1; dir <= 1; dir += 2)
                {
                    vec3_t axisVec = {0, 0, 0}, normal;
                    axisVec[axis] = static_cast<vec_t>(dir);
                    Vec3Cross(edge, axisVec, normal);
                    if (Vec3NormalizeCopy(normal, normal) < 0.5f)
                        continue;
                    vec_t dist = Vec3Dot(w->p[j], normal);
                    if (!EdgeBevelFits(normal, dist))
                        continue;
                    AddBevelSide(LookupMapPlane(normal, dist, 1, &w->p[j]));
                    numEdgeBevels++;
                }
            }
        }
    }
}

void AddBrushBevelSides()
{
    AddAxialBevels();
    AddEdgeBevels();
}
