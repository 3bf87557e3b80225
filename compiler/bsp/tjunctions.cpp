// T-junction fixing: edge lines from face edges and straight patch borders, ring rebuilding, degenerate
// welding.
#include "compiler/bsp/tjunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"

tjunction_counts_t tjunctionCounts;

static edge_line_t edgeLines[MAX_EDGE_LINES];
static int numEdgeLines;
static original_edge_t originalEdges[MAX_ORIGINAL_EDGES];
static int numOriginalEdges;

// Lines whose two planes are axis planes (the edges of axial brushes, nearly every line) are found
// through a hash of their 1-unit cells across the axis they run along; the others are searched in
// order. A search takes the lowest index that passes the plane test, as a walk over all lines would.
constexpr int LINE_HASH_SIZE = 1 << 17;
constexpr double LINE_GRID_LIMIT = 1e9; // lines further out than this stay in the ordered list

struct line_cell_t
{
    int axis; // the axis the line runs along
    long long u, v;
};

static int lineHashHeads[LINE_HASH_SIZE]; // line index + 1, 0 for none
static int lineHashNext[MAX_EDGE_LINES];  // the next line of the bucket, index + 1
static line_cell_t lineCells[MAX_EDGE_LINES];
static int freeLines[MAX_EDGE_LINES]; // indexes of the lines outside the hash, in order
static int numFreeLines;

// Each line's points in chain order, for a binary search of where an edge starts on its line; rebuilt
// when the line gained points since.
static int linePointCounts[MAX_EDGE_LINES];
static std::vector<const edge_point_t *> linePointIndex[MAX_EDGE_LINES];

static unsigned LineCellBucket(const line_cell_t *cell)
{
    unsigned long long h = (unsigned long long)cell->u * 0x9E3779B97F4A7C15ull;
    h ^= (unsigned long long)cell->v * 0xC2B2AE3D27D4EB4Full + (unsigned long long)cell->axis;
    h ^= h >> 29;
    return (unsigned)(h & (LINE_HASH_SIZE - 1));
}

// The axis of a unit axis vector, or -1.
static int AxisOfNormal(const vec3_t n)
{
    for (int a = 0; a < 3; a++)
        if ((n[a] == 1.0f || n[a] == -1.0f) && n[(a + 1) % 3] == 0.0f && n[(a + 2) % 3] == 0.0f)
            return a;
    return -1;
}

// The two axes across a line along the axis, lower first.
static void CrossAxes(int axis, int *u, int *v)
{
    *u = axis == 0 ? 1 : 0;
    *v = axis == 2 ? 1 : 2;
}

// The line's cell, or axis -1 when its planes are not both axis planes (or it lies too far out).
static line_cell_t LineCell(const edge_line_t *line)
{
    line_cell_t cell = {-1, 0, 0};
    const int a1 = AxisOfNormal(line->normal1), a2 = AxisOfNormal(line->normal2);
    if (a1 < 0 || a2 < 0 || a1 == a2)
        return cell;
    // against an axis plane the point test is |p[a] - coordinate| within the slack
    double coordinate[3] = {0, 0, 0};
    coordinate[a1] = (double)line->normal1[a1] * line->dist1;
    coordinate[a2] = (double)line->normal2[a2] * line->dist2;
    if (!(fabs(coordinate[a1]) < LINE_GRID_LIMIT && fabs(coordinate[a2]) < LINE_GRID_LIMIT))
        return cell;
    int u, v;
    cell.axis = 3 - a1 - a2;
    CrossAxes(cell.axis, &u, &v);
    cell.u = (long long)floor(coordinate[u]);
    cell.v = (long long)floor(coordinate[v]);
    return cell;
}

void ResetTJunctionCounts()
{
    memset(&tjunctionCounts, 0, sizeof(tjunctionCounts));
}

void ClearEdgeLines()
{
    for (int i = 0; i < numEdgeLines; i++)
    {
        edge_point_t *chain = &edgeLines[i].chain;
        for (edge_point_t *p = chain->next, *next; p && p != chain; p = next)
        {
            next = p->next;
            free(p);
        }
        lineHashNext[i] = 0;
        linePointCounts[i] = 0;
        linePointIndex[i].clear();
    }
    // only the buckets in use hold a line
    for (int i = 0; i < numEdgeLines; i++)
        if (lineCells[i].axis >= 0)
            lineHashHeads[LineCellBucket(&lineCells[i])] = 0;
    numEdgeLines = 0;
    numOriginalEdges = 0;
    numFreeLines = 0;
}

int NumEdgeLines()
{
    return numEdgeLines;
}

const edge_line_t *EdgeLine(int index)
{
    return index >= 0 && index < numEdgeLines ? &edgeLines[index] : nullptr;
}

int NumOriginalEdges()
{
    return numOriginalEdges;
}

// Records the vertex's position on the line unless a point lies within 0.25 of it.
static void InsertEdgePoint(const bsp_draw_vert_t *v, edge_line_t *line)
{
    vec3_t delta;
    Vec3Sub(v->xyz, line->origin, delta);
    const float intercept = Vec3Dot(delta, line->dir);

    edge_point_t *chain = &line->chain;
    edge_point_t *at = chain->next;
    for (; at != chain; at = at->next)
    {
        if (fabsf(at->intercept - intercept) < LINE_POSITION_EPSILON)
            return; // already there
        if (at->intercept > intercept)
            break;
    }
    edge_point_t *p = static_cast<edge_point_t *>(safe_malloc(sizeof(edge_point_t)));
    linePointCounts[line - edgeLines]++;
    p->intercept = intercept;
    Vec3Copy(v->xyz, p->xyz);
    // before at (the sentinel when appending)
    p->next = at;
    p->prev = at->prev;
    at->prev->next = p;
    at->prev = p;
}

// True when the point lies within the slack of both planes of the line.
static bool PointOnLine(const edge_line_t *line, const vec3_t point)
{
    const float d1 = Vec3Dot(point, line->normal1) - line->dist1;
    const float d2 = Vec3Dot(point, line->normal2) - line->dist2;
    return d1 >= -LINE_POSITION_EPSILON && d1 <= LINE_POSITION_EPSILON && d2 >= -LINE_POSITION_EPSILON &&
           d2 <= LINE_POSITION_EPSILON;
}

// Files a new line under its cell, or at the end of the ordered list.
static void HashEdgeLine(int index)
{
    line_cell_t *cell = &lineCells[index];
    *cell = LineCell(&edgeLines[index]);
    if (cell->axis < 0)
    {
        freeLines[numFreeLines++] = index;
        return;
    }
    const unsigned bucket = LineCellBucket(cell);
    lineHashNext[index] = lineHashHeads[bucket];
    lineHashHeads[bucket] = index + 1;
}

// The lowest index of a line both points lie on, or -1.
static int FirstLineThrough(const vec3_t p, const vec3_t q)
{
    int best = -1;
    for (int i = 0; i < numFreeLines; i++)
        if (PointOnLine(&edgeLines[freeLines[i]], p) && PointOnLine(&edgeLines[freeLines[i]], q))
        {
            best = freeLines[i];
            break;
        }
    for (int axis = 0; axis < 3; axis++)
    {
        int u, v;
        CrossAxes(axis, &u, &v);
        // a line within the slack of p lies in a cell within half a unit of it
        if (!(fabs(p[u]) < 2 * LINE_GRID_LIMIT && fabs(p[v]) < 2 * LINE_GRID_LIMIT))
            continue;
        const long long u0 = (long long)floor((double)p[u] - 0.5), u1 = (long long)floor((double)p[u] + 0.5);
        const long long v0 = (long long)floor((double)p[v] - 0.5), v1 = (long long)floor((double)p[v] + 0.5);
        for (long long cu = u0; cu <= u1; cu++)
            for (long long cv = v0; cv <= v1; cv++)
            {
                const line_cell_t cell = {axis, cu, cv};
                for (int at = lineHashHeads[LineCellBucket(&cell)]; at; at = lineHashNext[at - 1])
                {
                    const int i = at - 1;
                    const line_cell_t *c = &lineCells[i];
                    if ((best >= 0 && i > best) || c->axis != axis || c->u != cu || c->v != cv)
                        continue;
                    if (PointOnLine(&edgeLines[i], p) && PointOnLine(&edgeLines[i], q))
                        best = i;
                }
            }
    }
    return best;
}

int AddEdgeLine(bsp_draw_vert_t *p, bsp_draw_vert_t *q, bool createNonAxial)
{
    vec3_t dir;
    Vec3Sub(q->xyz, p->xyz, dir);
    const float length = Vec3NormalizeInPlace(dir);
    if (length < POINT_ON_LINE_EPSILON)
    {
        tjunctionCounts.degenerateEdges++;
        return -1;
    }

    // Only the exact axes (and the rare unit directions whose components also sum to 1) go first.
    if (!createNonAxial && fabsf(dir[0] + dir[1] + dir[2]) != 1.0f)
    {
        if (numOriginalEdges == MAX_ORIGINAL_EDGES)
            FatalError("MAX_ORIGINAL_EDGES");
        original_edge_t *e = &originalEdges[numOriginalEdges++];
        e->length = length;
        e->dv[0] = p;
        e->dv[1] = q;
        return -1;
    }

    const int found = FirstLineThrough(p->xyz, q->xyz);
    if (found >= 0)
    {
        InsertEdgePoint(p, &edgeLines[found]);
        InsertEdgePoint(q, &edgeLines[found]);
        return found;
    }

    if (numEdgeLines >= MAX_EDGE_LINES)
        FatalError("MAX_EDGE_LINES");
    edge_line_t *line = &edgeLines[numEdgeLines];
    line->chain.next = line->chain.prev = &line->chain;
    Vec3Copy(p->xyz, line->origin);
    Vec3Copy(dir, line->dir);
    Vec3OrthoBasis(dir, line->normal1, line->normal2);
    line->dist1 = Vec3Dot(line->origin, line->normal1);
    line->dist2 = Vec3Dot(line->origin, line->normal2);
    InsertEdgePoint(p, line);
    InsertEdgePoint(q, line);
    HashEdgeLine(numEdgeLines);
    return numEdgeLines++;
}

// Each edge (i, i + 1) of the face; the line index goes into vertex i's first lightmap s.
static void AddFaceSurfaceEdges(map_draw_surf_t *surface)
{
    for (int i = 0; i < surface->numVerts; i++)
    {
        bsp_draw_vert_t *v = &surface->verts[i];
        bsp_draw_vert_t *next = &surface->verts[(i + 1) % surface->numVerts];
        v->lightmap[0][0] = static_cast<float>(AddEdgeLine(v, next, false));
    }
}

// True when b lies within 0.1 of the line from a towards c (false when c equals a).
static bool PointsAreColinear(const vec3_t a, const vec3_t b, const vec3_t c)
{
    vec3_t dir;
    Vec3Sub(c, a, dir);
    if (Vec3NormalizeInPlace(dir) == 0.0f)
        return false;
    vec3_t offset, off;
    Vec3Sub(b, a, offset);
    Vec3MA(offset, -Vec3Dot(offset, dir), dir, off);
    return Vec3Length(off) < POINT_ON_LINE_EPSILON;
}

// The edge from a to c when b lies on it.
static void AddPatchTripleEdge(bsp_draw_vert_t *a, const bsp_draw_vert_t *b, bsp_draw_vert_t *c)
{
    if (PointsAreColinear(a->xyz, b->xyz, c->xyz))
        AddEdgeLine(a, c, false);
}

void AddPatchSurfaceEdges(map_draw_surf_t *surface)
{
    const int w = surface->patchWidth, h = surface->patchHeight;
    bsp_draw_vert_t *v = surface->verts;
    if (!v || w < 1 || h < 1 || w * h > surface->numVerts)
        return;
    for (int i = 0; i < w - 2; i += 2)
    {
        AddPatchTripleEdge(&v[i], &v[i + 1], &v[i + 2]);
        const int last = (h - 1) * w;
        AddPatchTripleEdge(&v[last + i], &v[last + i + 1], &v[last + i + 2]);
    }
    for (int i = 0; i < h - 2; i += 2)
    {
        AddPatchTripleEdge(&v[i * w], &v[(i + 1) * w], &v[(i + 2) * w]);
        const int last = w - 1;
        AddPatchTripleEdge(&v[i * w + last], &v[(i + 1) * w + last], &v[(i + 2) * w + last]);
    }
}

static float InterceptOnLine(const edge_line_t *line, const vec3_t point)
{
    vec3_t delta;
    Vec3Sub(point, line->origin, delta);
    return Vec3Dot(delta, line->dir);
}

// The point p inserted between a and b at frac, with a's normal.
static void MakeJunctionVertex(const edge_point_t *p, const bsp_draw_vert_t *a, const bsp_draw_vert_t *b,
                               float frac, bsp_draw_vert_t *out)
{
    memset(out, 0, sizeof(*out));
    Vec3Copy(p->xyz, out->xyz);
    for (int k = 0; k < 2; k++)
        out->st[k] = a->st[k] + frac * (b->st[k] - a->st[k]);
    Vec3Copy(a->normal, out->normal);
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        for (int k = 0; k < 4; k++)
        {
            const float c = a->color[s][k] + frac * (b->color[s][k] - a->color[s][k]);
            out->color[s][k] = static_cast<uint8_t>(c > 255.0f ? 255.0f : c);
        }
}

static const std::vector<const edge_point_t *> &LinePoints(int lineNum)
{
    std::vector<const edge_point_t *> &points = linePointIndex[lineNum];
    if ((int)points.size() != linePointCounts[lineNum])
    {
        points.clear();
        const edge_point_t *chain = &edgeLines[lineNum].chain;
        for (const edge_point_t *p = chain->next; p != chain; p = p->next)
            points.push_back(p);
    }
    return points;
}

// Rebuilds the face's ring through the points of its edges' lines, rotated so that no fan starts
// on an inserted run; more than 256 vertices is fatal, more than 63 leaves the face as it was.
static void InsertTJunctionVertices(map_draw_surf_t *surface)
{
    static bsp_draw_vert_t ring[MAX_TJUNCTION_RING];
    static int originals[MAX_TJUNCTION_RING];
    int numRing = 0;
    const int numVerts = surface->numVerts;

    auto append = [&](int original) -> bsp_draw_vert_t *
    {
        if (numRing == MAX_TJUNCTION_RING)
            FatalError("MAX_SURFACE_VERTS");
        originals[numRing] = original;
        return &ring[numRing++];
    };

    for (int i = 0; i < numVerts; i++)
    {
        const bsp_draw_vert_t *a = &surface->verts[i];
        *append(i) = *a;
        const int lineNum = static_cast<int>(a->lightmap[0][0]);
        if (lineNum < 0 || lineNum >= numEdgeLines)
            continue;
        const bsp_draw_vert_t *b = &surface->verts[(i + 1) % numVerts];
        const edge_line_t *line = &edgeLines[lineNum];
        const float start = InterceptOnLine(line, a->xyz);
        const float end = InterceptOnLine(line, b->xyz);
        // The points between the edge's ends, walked from its start: the chain is sorted, so the search
        // lands where a walk from the line's end would first take a point.
        const std::vector<const edge_point_t *> &points = LinePoints(lineNum);
        auto byIntercept = [](const edge_point_t *p, float value) { return p->intercept < value; };
        if (start < end)
        {
            const float after = start + POINT_ON_LINE_EPSILON;
            auto at =
                std::upper_bound(points.begin(), points.end(), after,
                                 [](float value, const edge_point_t *p) { return value < p->intercept; });
            for (; at != points.end(); ++at)
            {
                const edge_point_t *p = *at;
                if (p->intercept > end - POINT_ON_LINE_EPSILON)
                    break;
                if (p->intercept > after)
                    MakeJunctionVertex(p, a, b, (p->intercept - start) / (end - start), append(i));
            }
        }
        else
        {
            const float before = start - POINT_ON_LINE_EPSILON;
            auto at = std::lower_bound(points.begin(), points.end(), before, byIntercept);
            while (at != points.begin())
            {
                const edge_point_t *p = *--at;
                if (p->intercept < end + POINT_ON_LINE_EPSILON)
                    break;
                if (p->intercept < before)
                    MakeJunctionVertex(p, a, b, (p->intercept - start) / (end - start), append(i));
            }
        }
    }

    // Later passes turn faces into windings, which cannot hold this many points: such a face keeps
    // its ring (and its T-junctions) rather than stop the compile.
    if (numRing > MAX_TJUNCTION_FACE_POINTS)
    {
        LevelPrintf(PRINT_VERBOSE,
                    "WARNING: T-junction fixing skipped on a face of %d vertices, a winding holds %d\n",
                    numRing, MAX_TJUNCTION_FACE_POINTS);
        tjunctionCounts.totalVerts += numVerts;
        return;
    }

    tjunctionCounts.addedVerts += numRing - numVerts;
    tjunctionCounts.totalVerts += numRing;

    // Start the ring where a fan from the first vertex does not lie along an inserted run.
    int first = 0;
    for (; first < numRing; first++)
    {
        if (originals[(first + 1) % numRing] == originals[first])
            continue;
        if (originals[(first + numRing - 1) % numRing] == originals[(first + numRing - 2) % numRing])
            continue;
        break;
    }
    if (first == 0)
        tjunctionCounts.natural++;
    else if (first == numRing)
    {
        tjunctionCounts.cant++;
        first = 0;
    }
    else
        tjunctionCounts.rotate++;

    if (numRing != surface->numVerts)
    {
        free(surface->verts);
        surface->verts = static_cast<bsp_draw_vert_t *>(safe_malloc(numRing * sizeof(bsp_draw_vert_t)));
    }
    for (int i = 0; i < numRing; i++)
        surface->verts[i] = ring[(i + first) % numRing];
    surface->numVerts = numRing;
}

// a becomes the average of a and b.
static void AverageVertices(bsp_draw_vert_t *a, const bsp_draw_vert_t *b)
{
    vec3_t xyz;
    WeldNearIntegerPoint(a->xyz, b->xyz, xyz);
    Vec3Copy(xyz, a->xyz);
    vec3_t normal;
    Vec3Add(a->normal, b->normal, normal);
    Vec3NormalizeCopy(normal, a->normal);
    for (int k = 0; k < 2; k++)
        a->st[k] = (a->st[k] + b->st[k]) * 0.5f;
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
    {
        for (int k = 0; k < 2; k++)
            a->lightmap[s][k] = (a->lightmap[s][k] + b->lightmap[s][k]) * 0.5f;
        for (int k = 0; k < 4; k++)
            a->color[s][k] = static_cast<uint8_t>((a->color[s][k] + b->color[s][k]) / 2);
    }
}

bool RepairDegenerateEdges(map_draw_surf_t *surface)
{
    if (surface->type != SURFACE_FACE)
        return false;
    bool result = true;
    for (int k = 0; k < surface->numVerts; k++)
    {
        if (surface->numVerts == 3)
            return result;
        const int next = (k + 1) % surface->numVerts;
        bsp_draw_vert_t *v = surface->verts;
        if (Vec3Distance(v[k].xyz, v[next].xyz) >= POINT_ON_LINE_EPSILON)
            continue;
        result = false;
        LevelPrintf(PRINT_VERBOSE, "WARNING: Degenerate T-junction edge found, fixing...\n");
        AverageVertices(&v[k], &v[next]);
        // drop the second vertex of the edge (vertex 0 when the edge wraps)
        memmove(&v[next], &v[next + 1], (surface->numVerts - next - 1) * sizeof(bsp_draw_vert_t));
        surface->numVerts--;
    }
    if (surface->numVerts < 3)
        return false;
    return result;
}

// Surfaces that take part: with vertices, drawn, not sprites, not excluded by their shader.
static bool JoinsTJunctionFixing(const map_draw_surf_t *surface)
{
    const shader_info_t *si = surface->shader;
    if (surface->numVerts <= 0 || !surface->verts || !si)
        return false;
    return !(si->compileFlags & C_NODRAW) && !si->autosprite && !si->notjunc;
}

static bool DeferredEdgeOrder(const original_edge_t &a, const original_edge_t &b)
{
    return a.length < b.length;
}

void FixTJunctions(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- FixTJunctions ---\n");
    ClearEdgeLines();
    tjunctionCounts.degenerateEdges = 0;

    for (int i = entity->firstDrawSurf; i < numMapDrawSurfs; i++)
    {
        map_draw_surf_t *ds = &mapDrawSurfs[i];
        if (!JoinsTJunctionFixing(ds))
            continue;
        if (ds->type == SURFACE_FACE)
            AddFaceSurfaceEdges(ds);
        else if (ds->type == SURFACE_PATCH)
            AddPatchSurfaceEdges(ds);
    }

    const int axial = numEdgeLines;
    // Stable, so that equal lengths keep the order they were met in on every host.
    std::stable_sort(originalEdges, originalEdges + numOriginalEdges, DeferredEdgeOrder);
    for (int i = 0; i < numOriginalEdges; i++)
    {
        original_edge_t *e = &originalEdges[i];
        e->dv[0]->lightmap[0][0] = static_cast<float>(AddEdgeLine(e->dv[0], e->dv[1], true));
    }
    tjunctionCounts.axialEdgeLines = axial;
    tjunctionCounts.nonAxialEdgeLines = numEdgeLines - axial;
    LevelPrintf(PRINT_VERBOSE, "%9d axial edge lines\n", axial);
    LevelPrintf(PRINT_VERBOSE, "%9d non-axial edge lines\n", numEdgeLines - axial);
    LevelPrintf(PRINT_VERBOSE, "%9d degenerate edges\n", tjunctionCounts.degenerateEdges);

    for (int i = entity->firstDrawSurf; i < numMapDrawSurfs; i++)
    {
        map_draw_surf_t *ds = &mapDrawSurfs[i];
        if (ds->type != SURFACE_FACE || !JoinsTJunctionFixing(ds))
            continue;
        InsertTJunctionVertices(ds);
        if (!RepairDegenerateEdges(ds))
        {
            tjunctionCounts.broken++;
            ClearDrawSurface(ds);
        }
    }
    ClearEdgeLines();

    LevelPrintf(PRINT_VERBOSE, "%9d verts added for T-junctions\n", tjunctionCounts.addedVerts);
    LevelPrintf(PRINT_VERBOSE, "%9d total verts\n", tjunctionCounts.totalVerts);
    LevelPrintf(PRINT_VERBOSE, "%9d naturally ordered\n", tjunctionCounts.natural);
    LevelPrintf(PRINT_VERBOSE, "%9d rotated orders\n", tjunctionCounts.rotate);
    LevelPrintf(PRINT_VERBOSE, "%9d can't order\n", tjunctionCounts.cant);
    LevelPrintf(PRINT_VERBOSE, "%9d broken (degenerate) surfaces removed\n", tjunctionCounts.broken);
}
