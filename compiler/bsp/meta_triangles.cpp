// Meta triangles: surfaces broken into a pool of triangles, smoothed, and merged back into larger surfaces.
#include "compiler/bsp/meta_triangles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/face_triangles.h"
#include "compiler/bsp/patch_mesh.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"

// Breaks draw surfaces into one shared pool of triangles, smooths the normals of coinciding
// vertices, and grows new, larger surfaces out of the triangles. MakeEntityMetaTriangles fills the
// pool from an entity's surfaces, SmoothMetaTriangles rewrites normals in place, and
// MergeMetaTriangles sorts the pool, consumes it and leaves it empty. Smoothing therefore has to
// run before merging, which also compares normals to decide which vertices can be shared.
// Triangles refer to their vertices by pool index, so the blocks may move as they grow. While
// merging, a null shader marks a triangle as used up or dropped.
bsp_draw_vert_t *metaVerts;
int numMetaVerts;
meta_triangle_t *metaTriangles;
int numMetaTriangles;
// Allocated entries of the two pools, as opposed to the counts above, which are the entries in
// use.
static int maxMetaVerts, maxMetaTriangles;

// Running totals for the printed statistics. ResetMetaTriangles leaves them alone, so they add up
// over several fills of the pool.
int numMetaSurfaces, numPatchMetaSurfaces, numSmoothedVerts, numMergedSurfaces, numMergedVerts;

// Shortest edge a pool triangle may have, in map units; StoreMetaTriangle rejects a triangle with
// any shorter edge.
constexpr float MIN_META_EDGE = 0.125f;

// Empties the pool but keeps both blocks and their capacities, so the next fill reuses the memory.
void ResetMetaTriangles()
{
    numMetaVerts = 0;
    numMetaTriangles = 0;
}

// The capacities must drop to zero together with the pointers; otherwise GrowPool would see free
// room and the next entry would be written through a null pointer.
void FreeMetaTriangles()
{
    free(metaVerts);
    free(metaTriangles);
    metaVerts = nullptr;
    metaTriangles = nullptr;
    numMetaVerts = numMetaTriangles = maxMetaVerts = maxMetaTriangles = 0;
}

// Room for one more entry of a pool, doubled (at least META_POOL_STEP) into a new block: steps of a
// fixed size made filling a pool copy it over and over.
template <typename record_t> static void GrowPool(record_t **pool, int count, int *capacity)
{
    if (count < *capacity)
        return;
    // An empty pool gets META_POOL_STEP entries, then two steps, then four, doubling from there
    // on. Growing moves the block, so a pointer into the pool is dead after the next addition and
    // only indexes may be kept.
    const int grown = *capacity + (*capacity > META_POOL_STEP ? *capacity : META_POOL_STEP);
    record_t *block = static_cast<record_t *>(safe_malloc(sizeof(record_t) * (size_t)grown));
    if (*pool)
        memcpy(block, *pool, sizeof(record_t) * (size_t)count);
    free(*pool);
    *pool = block;
    *capacity = grown;
}

// Returns the index of the copy. The argument must not point into the pool itself, because growing
// frees the old block before the vertex is read.
static int AddMetaVertex(const bsp_draw_vert_t *vertex)
{
    GrowPool(&metaVerts, numMetaVerts, &maxMetaVerts);
    metaVerts[numMetaVerts] = *vertex;
    return numMetaVerts++;
}

// Returns the index of a zeroed entry at the end of the pool, for the caller to fill.
static int NewMetaTriangleSlot()
{
    GrowPool(&metaTriangles, numMetaTriangles, &maxMetaTriangles);
    memset(&metaTriangles[numMetaTriangles], 0, sizeof(meta_triangle_t));
    return numMetaTriangles++;
}

// A missing shader counts as not vertex lit.
static bool VertexLit(const shader_info_t *si)
{
    return si && (si->compileFlags & C_VERTEXLIT);
}

static bool VectorIsZero(const vec3_t v)
{
    return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f;
}

// Adds one triangle with the attributes of tmpl and returns its pool index, or -1 when it is too
// small or has no plane. With a negative planeNum the plane is computed from the corners;
// otherwise it is copied from mapplanes. Each triangle gets three vertices of its own, even where
// neighbours touch, so smoothing can give every corner the angle of its own shader.
int StoreMetaTriangle(const meta_triangle_t *tmpl, const bsp_draw_vert_t *a, const bsp_draw_vert_t *b,
                      const bsp_draw_vert_t *c, int planeNum)
{
    // Both rejections come before any vertex is added, so a refused triangle leaves no orphan
    // vertices in the pool.
    if (Vec3Distance(a->xyz, b->xyz) < MIN_META_EDGE || Vec3Distance(b->xyz, c->xyz) < MIN_META_EDGE ||
        Vec3Distance(c->xyz, a->xyz) < MIN_META_EDGE)
        return -1;

    meta_triangle_t triangle = *tmpl;
    if (planeNum < 0)
    {
        if (!PlaneOfTriangle(triangle.plane, a->xyz, b->xyz, c->xyz))
            return -1;
        triangle.planeNum = -1;
    }
    else
    {
        Vec3Copy(mapplanes[planeNum].normal, triangle.plane);
        triangle.plane[3] = mapplanes[planeNum].dist;
        triangle.planeNum = planeNum;
    }

    // An axis already set in the template wins, then the shader's own, then one derived from the
    // plane normal. Vertex lit triangles may keep a zero axis, since scoring does not compare axes
    // for them.
    if (!VertexLit(triangle.shader) && VectorIsZero(triangle.lightmapAxis))
    {
        if (triangle.shader && !VectorIsZero(triangle.shader->lightmapAxis))
            Vec3Copy(triangle.shader->lightmapAxis, triangle.lightmapAxis);
        else
            LightmapAxisForNormal(triangle.plane, triangle.lightmapAxis);
    }

    const bsp_draw_vert_t *corners[3] = {a, b, c};
    for (int k = 0; k < 3; k++)
    {
        // Work on a copy, as the source surface must stay unchanged. A corner without a normal
        // takes the plane's, because smoothing measures angles between normals and needs a
        // direction.
        bsp_draw_vert_t v = *corners[k];
        if (Vec3Length(v.normal) == 0.0f)
            Vec3Copy(triangle.plane, v.normal);
        triangle.indexes[k] = AddMetaVertex(&v);
    }
    const int slot = NewMetaTriangleSlot();
    metaTriangles[slot] = triangle;
    return slot;
}

static bool GoesToMeta(const map_draw_surf_t *surface)
{
    switch (surface->type)
    {
    case SURFACE_FACE:
    case SURFACE_DECAL:
    case SURFACE_FORCED_META:
    case SURFACE_META:
        return true;
    default:
        return false;
    }
}

// Every index triple of a face, decal or meta surface into the pool; the surface is cleared.
static void SplitSurfaceIntoMetaTriangles(map_draw_surf_t *surface)
{
    if (!GoesToMeta(surface))
        return;
    // A surface with too few vertices or indexes adds nothing to the pool but is still cleared
    // below.
    if (surface->numVerts > 2 && surface->numIndexes > 2)
    {
        meta_triangle_t tmpl;
        memset(&tmpl, 0, sizeof(tmpl));
        tmpl.shader = surface->shader;
        tmpl.side = surface->sideRef ? surface->sideRef->side : nullptr;
        tmpl.entityNum = surface->entityNum;
        tmpl.surfaceNum = surface->surfaceNum;
        tmpl.planeNum = surface->planeNum;
        tmpl.fogNum = surface->fogNum;
        tmpl.sampleSize = surface->sampleSize;
        tmpl.castShadows = surface->castShadows;
        tmpl.recvShadows = surface->recvShadows;
        Vec3Copy(surface->lightmapAxis, tmpl.lightmapAxis);
        for (int i = 0; i + 2 < surface->numIndexes; i += 3)
        {
            // A triple that repeats an index has no area, so it is skipped before any distances
            // are measured.
            const int a = surface->indexes[i], b = surface->indexes[i + 1], c = surface->indexes[i + 2];
            if (a == b || b == c || c == a)
                continue;
            StoreMetaTriangle(&tmpl, &surface->verts[a], &surface->verts[b], &surface->verts[c],
                              surface->planeNum);
        }
        numMetaSurfaces++;
    }
    // Clearing is possible now because StoreMetaTriangle copied the vertices into the pool.
    ClearDrawSurface(surface);
}

// Longest row or column curve of the control grid, measured along its control points.
static float LongestGridCurve(const patch_grid_t *grid)
{
    float longest = 0.0f;
    for (int pass = 0; pass < 2; pass++)
    {
        // Pass 0 walks the rows and pass 1 the columns. In a grid 3 wide and 5 high, pass 0
        // measures 5 rows of 3 points and pass 1 measures 3 columns of 5; column 1 visits the
        // vertices 1, 4, 7, 10 and 13.
        const int lines = pass ? grid->width : grid->height, points = pass ? grid->height : grid->width;
        for (int l = 0; l < lines; l++)
        {
            float length = 0.0f;
            for (int p = 1; p < points; p++)
            {
                const int at = pass ? p * grid->width + l : l * grid->width + p;
                const int before = pass ? (p - 1) * grid->width + l : l * grid->width + p - 1;
                length += Vec3Distance(grid->verts[at].xyz, grid->verts[before].xyz);
            }
            longest = std::max(longest, length);
        }
    }
    return longest;
}

// Turns a patch into a triangle mesh appended as a new meta surface. It does not touch the
// triangle pool: the walk in MakeEntityMetaTriangles reaches the new surface later and splits it
// like any other.
void PatchToMetaSurface(map_draw_surf_t *surface)
{
    if (!patchMeta || surface->type != SURFACE_PATCH || surface->numVerts <= 0)
        return;
    patch_grid_t *control = PatchGridFromSurface(surface);
    // A curve length already stored in the surface is used as it is; the control grid is measured
    // only when there is none.
    const float longest = surface->longestCurve > 0.0f ? surface->longestCurve : LongestGridCurve(control);
    patch_grid_t *grid = SubdivideMeshForCurve(control, longest);
    ReleaseMesh(control);

    map_draw_surf_t *metaSurface = AllocDrawSurface(SURFACE_META);
    // The structure copy below overwrites the number that the new surface was given, so it is
    // saved here and put back afterwards.
    const int surfaceNum = metaSurface->surfaceNum;
    *metaSurface = *surface;
    metaSurface->type = SURFACE_META;
    metaSurface->surfaceNum = surfaceNum;
    metaSurface->outputNum = -1;
    // the copy owns nothing of the patch's
    metaSurface->sideRef = nullptr;
    // The new surface takes over the grid's vertex block. The grid's pointer is cleared so that
    // ReleaseMesh further down does not free vertices that are still in use.
    metaSurface->verts = grid->verts;
    metaSurface->numVerts = grid->width * grid->height;
    grid->verts = nullptr;

    const int cells = (grid->width - 1) * (grid->height - 1);
    // Two triangles for each cell: a grid of 5 by 3 vertices has 4 * 2 = 8 cells and needs 48
    // indexes.
    metaSurface->numIndexes = cells * 6;
    metaSurface->indexes =
        static_cast<int *>(safe_malloc(sizeof(int) * (size_t)std::max(1, metaSurface->numIndexes)));
    int n = 0;
    for (int j = 0; j + 1 < grid->height; j++)
        for (int i = 0; i + 1 < grid->width; i++)
        {
            const int corner[5] = {j * grid->width + i, j * grid->width + i + 1,
                                   (j + 1) * grid->width + i + 1, (j + 1) * grid->width + i,
                                   j * grid->width + i};
            // The diagonal alternates like a checkerboard. For s = 0 the cell splits into corners
            // 0 1 2 and 0 2 3, for s = 1 into 1 2 3 and 1 3 4, where entry 4 repeats corner 0 to
            // save a wrap-around. Both ways keep the same winding.
            const int s = (i + j) % 2;
            const int triangles[6] = {corner[s], corner[s + 1], corner[s + 2],
                                      corner[s], corner[s + 2], corner[s + 3]};
            memcpy(&metaSurface->indexes[n], triangles, sizeof(triangles));
            n += 6;
        }
    ReleaseMesh(grid);

    // A patch with a solid shader stays in the list beside its mesh; any other patch is replaced
    // by it.
    if (!(surface->shader && (surface->shader->compileFlags & C_SOLID)))
        ClearDrawSurface(surface);
    numPatchMetaSurfaces++;
    ClassifyDrawSurfaces(1, metaSurface);
}

void MakeEntityMetaTriangles(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- MakeEntityMetaTriangles ---\n");
    const double start = CurrentTimeSeconds();
    const int first = entity->firstDrawSurf;
    int lastTenth = -1;
    // patches append meta surfaces, which this walk then splits
    for (int i = first; i < numMapDrawSurfs; i++)
    {
        // The surface count is read anew each time because patches raise it, so the printed tenth
        // can also step back.
        const int tenth = (i - first) * 10 / std::max(1, numMapDrawSurfs - first);
        if (tenth != lastTenth)
        {
            lastTenth = tenth;
            LevelPrintf(PRINT_VERBOSE, "%d...", tenth);
        }
        map_draw_surf_t *ds = &mapDrawSurfs[i];
        // Surfaces that are empty, have no shader or are autosprites stay as they are. The rest
        // take part when meta is on for the whole map or forced by their shader.
        if (ds->numVerts <= 0 || !ds->shader || ds->shader->autosprite || !(meta || ds->shader->forceMeta))
            continue;
        switch (ds->type)
        {
        case SURFACE_FACE:
        case SURFACE_DECAL:
            // Faces and decals must be triangulated first, because the split reads index triples.
            // The meta types below skip this step, as they are expected to bring their indexes
            // along.
            StripFaceIntoTriangles(ds);
            SplitSurfaceIntoMetaTriangles(ds);
            break;
        case SURFACE_FORCED_META:
        case SURFACE_META:
            SplitSurfaceIntoMetaTriangles(ds);
            break;
        case SURFACE_PATCH:
            PatchToMetaSurface(ds);
            break;
        default:
            break;
        }
    }
    if (numMapDrawSurfs > first)
        LevelPrintf(PRINT_VERBOSE, " (%d)\n", (int)(CurrentTimeSeconds() - start));
    LevelPrintf(PRINT_VERBOSE, "%9d total meta surfaces\n", numMetaSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d stripped surfaces\n", numStripSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d fanned surfaces\n", numFanSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d patch meta surfaces\n", numPatchMetaSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d meta verts\n", numMetaVerts);
    LevelPrintf(PRINT_VERBOSE, "%9d meta triangles\n", numMetaTriangles);
    TidyEntitySurfaces(entity);
}

// Cells of one unit hold the meta vertices for the position searches of smoothing (positions match
// within 0.001, so a vertex's matches lie in its own cell or a neighbouring one).
static uint64_t SmoothCellKey(long x, long y, long z)
{
    // Each axis keeps its low 21 bits, so cell -1 becomes 0x1FFFFF. Cells 2^21 apart share a key,
    // which costs only time, since the search compares the real positions afterwards.
    return ((uint64_t)(x & 0x1FFFFF) << 42) | ((uint64_t)(y & 0x1FFFFF) << 21) | (uint64_t)(z & 0x1FFFFF);
}

static long SmoothCell(float coordinate)
{
    // Rounding has to go down, not toward zero: -0.5 belongs to cell -1. Truncation would put it
    // in cell 0 and make that cell two units wide.
    return (long)std::floor(coordinate);
}

// Takes each unfinished vertex as a seed, gathers the later ones at the same position whose
// normals lie within the shading angle, and gives the whole group one common normal.
void SmoothMetaTriangles()
{
    LevelPrintf(PRINT_VERBOSE, "--- SmoothMetaTriangles ---\n");
    const double start = CurrentTimeSeconds();
    std::vector<float> shadeAngles((size_t)numMetaVerts, 0.0f);
    std::vector<char> done((size_t)numMetaVerts, 0);
    float largest = 0.0f;
    for (int t = 0; t < numMetaTriangles; t++)
    {
        const meta_triangle_t &tri = metaTriangles[t];
        // A positive shader angle overrides the global npDegrees. Vertices with no angle from
        // either source are marked done, so they neither start a group nor join one.
        float angle = tri.shader && tri.shader->shadeAngleDegrees > 0.0f
                          ? tri.shader->shadeAngleDegrees * DEG_TO_RAD
                          : npDegrees * DEG_TO_RAD;
        largest = std::max(largest, angle);
        for (int k = 0; k < 3; k++)
        {
            // A pool vertex belongs to exactly one triangle, so no other triangle overwrites this
            // angle.
            shadeAngles[(size_t)tri.indexes[k]] = angle;
            if (angle <= 0.0f)
                done[(size_t)tri.indexes[k]] = 1;
        }
    }
    if (largest <= 0.0f)
    {
        LevelPrintf(PRINT_VERBOSE, "No smoothing angles specified, aborting\n");
        return;
    }

    std::unordered_map<uint64_t, std::vector<int>> cells;
    for (int i = 0; i < numMetaVerts; i++)
        if (!done[(size_t)i])
        {
            const float *p = metaVerts[i].xyz;
            cells[SmoothCellKey(SmoothCell(p[0]), SmoothCell(p[1]), SmoothCell(p[2]))].push_back(i);
        }

    std::vector<int> candidates;
    int lastTenth = -1;
    for (int i = 0; i < numMetaVerts; i++)
    {
        const int tenth = i * 10 / numMetaVerts;
        if (tenth != lastTenth)
        {
            lastTenth = tenth;
            LevelPrintf(PRINT_VERBOSE, "%d...", tenth);
        }
        if (done[(size_t)i])
            continue;
        const bsp_draw_vert_t &vi = metaVerts[i];
        candidates.clear();
        const long cx = SmoothCell(vi.xyz[0]), cy = SmoothCell(vi.xyz[1]), cz = SmoothCell(vi.xyz[2]);
        for (long dx = -1; dx <= 1; dx++)
            for (long dy = -1; dy <= 1; dy++)
                for (long dz = -1; dz <= 1; dz++)
                {
                    // Looked up with find, because operator[] would insert an empty list for each
                    // empty neighbour cell.
                    auto found = cells.find(SmoothCellKey(cx + dx, cy + dy, cz + dz));
                    if (found == cells.end())
                        continue;
                    // Vertices below i have already had their turn as seed, so only i itself and
                    // later ones are collected.
                    for (int j : found->second)
                        if (j >= i && !done[(size_t)j] && VectorsNearlyEqual(vi.xyz, metaVerts[j].xyz))
                            candidates.push_back(j);
                }
        // The cells deliver matches in spatial order. Sorting restores pool order, which decides
        // who gets into a group that fills up and which of several similar normals is the one
        // summed.
        std::sort(candidates.begin(), candidates.end());

        int group[MAX_SMOOTH_VERTS], numGroup = 0;
        vec3_t distinct[MAX_SMOOTH_VERTS];
        int numDistinct = 0;
        vec3_t sum = {0, 0, 0};
        for (int j : candidates)
        {
            if (numGroup >= MAX_SMOOTH_VERTS)
                break;
            const bsp_draw_vert_t &vj = metaVerts[j];
            float dot = Vec3Dot(vi.normal, vj.normal);
            // Rounding can push the dot product of two unit normals slightly beyond 1, where acosf
            // returns NaN.
            dot = std::min(1.0f, std::max(-1.0f, dot));
            const float angle = acosf(dot) + 0.000001f;
            // The stricter of the two angles decides: with 60 degrees at i and 30 at j, normals 45
            // degrees apart stay separate. Members are compared with the seed only, so two of them
            // may differ from each other by more than their angle.
            if (angle >= std::min(shadeAngles[(size_t)i], shadeAngles[(size_t)j]))
                continue;
            group[numGroup++] = j;
            done[(size_t)j] = 1;
            bool seen = false;
            // Similar normals enter the sum once, so a flat side cut into many triangles weighs no
            // more than one left whole. Three normals (0 0 1) and one (1 0 0) add up to (1 0 1),
            // which becomes about (0.707 0 0.707).
            for (int d = 0; d < numDistinct && !seen; d++)
                seen = fabsf(distinct[d][0] - vj.normal[0]) < 0.01f &&
                       fabsf(distinct[d][1] - vj.normal[1]) < 0.01f &&
                       fabsf(distinct[d][2] - vj.normal[2]) < 0.01f;
            if (!seen && numDistinct < MAX_SMOOTH_VERTS)
            {
                Vec3Copy(vj.normal, distinct[numDistinct++]);
                Vec3Add(sum, vj.normal, sum);
            }
        }
        // A vertex alone keeps its normal, and so does a group whose normals cancel out, as there
        // is no direction to normalize.
        if (numGroup < 2 || Vec3NormalizeInPlace(sum) == 0.0f)
            continue;
        for (int g = 0; g < numGroup; g++)
            Vec3Copy(sum, metaVerts[group[g]].normal);
        // Raised once per group, not once per vertex.
        numSmoothedVerts++;
    }
    LevelPrintf(PRINT_VERBOSE, " (%d)\n", (int)(CurrentTimeSeconds() - start));
    LevelPrintf(PRINT_VERBOSE, "%9d smoothed vertexes\n", numSmoothedVerts);
}

// Vertex lit surfaces and lightmapped ones have separate limits.
static int SurfaceVertexLimit(const map_draw_surf_t *surface)
{
    return VertexLit(surface->shader) ? maxSurfaceVerts : maxLMSurfaceVerts;
}

// Index of an equal vertex of the surface or of the appended copy; META_SURFACE_FULL when there is no
// room. Counts the vertices with the same position and normal in *coincident.
static int FindOrAddSurfaceVertex(map_draw_surf_t *surface, const bsp_draw_vert_t *vertex, int *coincident)
{
    for (int i = 0; i < surface->numVerts; i++)
    {
        const bsp_draw_vert_t &v = surface->verts[i];
        // Position and normal may differ slightly, but the texture coordinates and the fourth
        // component of the first colour must be equal for a vertex to be shared. A vertex failing
        // only that last test still raises *coincident, as it shows that the triangle touches the
        // surface.
        if (!VectorsNearlyEqual(v.xyz, vertex->xyz) || !VectorsNearlyEqual(v.normal, vertex->normal))
            continue;
        (*coincident)++;
        if (v.st[0] == vertex->st[0] && v.st[1] == vertex->st[1] && v.color[0][3] == vertex->color[0][3])
        {
            numMergedVerts++;
            return i;
        }
    }
    // Tested only after the search, so a full surface can still take a triangle whose corners it
    // already holds. The caller must provide a vertex array with room for the whole limit.
    if (surface->numVerts >= SurfaceVertexLimit(surface))
        return META_SURFACE_FULL;
    surface->verts[surface->numVerts] = *vertex;
    return surface->numVerts++;
}

// What scoring changes in a surface, saved to put it back.
struct meta_surface_state_t
{
    // The vertex and index arrays are not saved. Additions go to their ends, so restoring the two
    // counts is enough to discard them.
    int numVerts, numIndexes;
    vec3_t mins, maxs;
    float bias[2];
    int texMins[2], texMaxs[2], texRange[2];
};

static void SaveSurfaceState(const map_draw_surf_t *s, meta_surface_state_t *state)
{
    state->numVerts = s->numVerts;
    state->numIndexes = s->numIndexes;
    Vec3Copy(s->mins, state->mins);
    Vec3Copy(s->maxs, state->maxs);
    memcpy(state->bias, s->bias, sizeof(state->bias));
    memcpy(state->texMins, s->texMins, sizeof(state->texMins));
    memcpy(state->texMaxs, s->texMaxs, sizeof(state->texMaxs));
    memcpy(state->texRange, s->texRange, sizeof(state->texRange));
}

static void RestoreSurfaceState(map_draw_surf_t *s, const meta_surface_state_t *state)
{
    s->numVerts = state->numVerts;
    s->numIndexes = state->numIndexes;
    Vec3Copy(state->mins, s->mins);
    Vec3Copy(state->maxs, s->maxs);
    memcpy(s->bias, state->bias, sizeof(state->bias));
    memcpy(s->texMins, state->texMins, sizeof(state->texMins));
    memcpy(s->texMaxs, state->texMaxs, sizeof(state->texMaxs));
    memcpy(s->texRange, state->texRange, sizeof(state->texRange));
}

// The triangle's attributes that a merged surface must share.
static bool SharesSurfaceAttributes(const map_draw_surf_t *s, const meta_triangle_t *t)
{
    return t->entityNum == s->entityNum && t->castShadows == s->castShadows &&
           t->recvShadows == s->recvShadows && t->shader == s->shader && t->fogNum == s->fogNum &&
           t->sampleSize == s->sampleSize;
}

static bool FitsSurfacePlane(const map_draw_surf_t *s, const meta_triangle_t *t)
{
    // Planes matter only for a surface that has one, with no global smoothing angle and a shader
    // not marked nonplanar.
    if (npDegrees != 0.0f || (s->shader && s->shader->nonplanar) || s->planeNum < 0)
        return true;
    const map_plane_t &plane = mapplanes[s->planeNum];
    // A triangle whose plane was computed from its corners has planeNum -1 and may join when the
    // plane itself matches.
    return VectorsNearlyEqual(t->plane, plane.normal) && t->plane[3] == plane.dist &&
           (t->planeNum == -1 || t->planeNum == s->planeNum);
}

// Bonus for texture ranges that do not grow (or grow along the shorter old extent).
static int TextureRangeBonus(const int oldRange[2], const int newRange[2])
{
    // From an old range of 64 by 32 to 64 by 48, the first axis earns 100 for not growing and the
    // second 50 for growing along the shorter side, 150 in all.
    int bonus = 0;
    if (newRange[0] <= oldRange[0])
        bonus += 100;
    else if (oldRange[1] > oldRange[0])
        bonus += 50;
    if (newRange[1] <= oldRange[1])
        bonus += 100;
    else if (oldRange[0] > oldRange[1])
        bonus += 50;
    return bonus;
}

// Scores a triangle by really adding it, then undoes the addition when testOnly is set. Returns 0
// when it cannot join and META_SCORE_RANGE_FAIL when the texture range does not work out. A
// triangle the surface already holds loses its shader even in a test, so it is not offered again.
int ScoreAndAddMetaTriangle(map_draw_surf_t *surface, meta_triangle_t *triangle, bool testOnly)
{
    if (surface->numIndexes >= maxSurfaceIndexes || !SharesSurfaceAttributes(surface, triangle))
        return 0;
    if (!FitsSurfacePlane(surface, triangle))
        return 0;
    const bool vertexLit = VertexLit(surface->shader);

    // The weights form a ranking: lightmap axis first, then touching vertices, then the same
    // source surface, then texture range. A triangle with equal axis and surface number, two
    // coinciding corners and no range growth gets 100000 + 20000 + 1000 + 200 = 121200. Axes
    // pointing apart make the second term negative.
    int score = triangle->surfaceNum == surface->surfaceNum ? 1000 : 0;
    if (vertexLit || VectorsNearlyEqual(triangle->lightmapAxis, surface->lightmapAxis))
        score += 100000;
    else
        score += (int)(Vec3Dot(triangle->lightmapAxis, surface->lightmapAxis) * 100000.0f);

    meta_surface_state_t saved;
    SaveSurfaceState(surface, &saved);
    int coincident = 0, index[3];
    for (int k = 0; k < 3; k++)
    {
        index[k] = FindOrAddSurfaceVertex(surface, &metaVerts[triangle->indexes[k]], &coincident);
        if (index[k] == META_SURFACE_FULL)
        {
            RestoreSurfaceState(surface, &saved);
            return 0;
        }
    }
    score += coincident * 10000;

    vec3_t mins, maxs;
    Vec3Copy(surface->mins, mins);
    Vec3Copy(surface->maxs, maxs);
    for (int k = 0; k < 3; k++)
        BoundsInclude(metaVerts[triangle->indexes[k]].xyz, mins, maxs);

    // Checked only when the triangle enlarges the bounds. With a lightmap width of 128 and a
    // sample size of 16, no side may exceed 127 * 16 = 2032 units. The first triangle is exempt,
    // so an oversized one still gets a surface of its own.
    if (!vertexLit && surface->numIndexes > 0 && !VectorIsZero(surface->lightmapAxis) &&
        (!Vec3Compare(mins, surface->mins) || !Vec3Compare(maxs, surface->maxs)))
    {
        const float limit = (float)(surface->shader->lmCustomWidth - 1) * (float)surface->sampleSize;
        for (int k = 0; k < 3; k++)
            if (maxs[k] - mins[k] > limit)
            {
                RestoreSurfaceState(surface, &saved);
                return 0;
            }
    }

    const int oldRange[2] = {surface->texRange[0], surface->texRange[1]};
    // Has to follow the vertex additions, since the range must cover the new corners. Here too the
    // first triangle is let through.
    if (!ComputeSurfaceTextureRange(surface) && surface->numIndexes > 0)
    {
        RestoreSurfaceState(surface, &saved);
        return META_SCORE_RANGE_FAIL;
    }
    score += TextureRangeBonus(oldRange, surface->texRange);

    for (int i = 0; i + 2 < surface->numIndexes; i += 3)
    {
        const int *held = &surface->indexes[i];
        bool same = false, flipped = false;
        // Tries the three rotations in both windings. Against held indexes 4 7 9, the triple 7 9 4
        // is the same triangle and 4 9 7 is the flipped one.
        for (int r = 0; r < 3; r++)
        {
            same |= held[0] == index[r] && held[1] == index[(r + 1) % 3] && held[2] == index[(r + 2) % 3];
            flipped |= held[0] == index[r] && held[1] == index[(r + 2) % 3] && held[2] == index[(r + 1) % 3];
        }
        if (!same && !flipped)
            continue;
        if (flipped && !same)
        {
            const float *a = metaVerts[triangle->indexes[0]].xyz, *b = metaVerts[triangle->indexes[1]].xyz,
                        *c = metaVerts[triangle->indexes[2]].xyz;
            LevelPrintf(
                PRINT_INFO,
                "WARNING: Flipped triangle: (%6.0f %6.0f %6.0f) (%6.0f %6.0f %6.0f) (%6.0f %6.0f %6.0f)\n",
                a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]);
        }
        RestoreSurfaceState(surface, &saved);
        triangle->shader = nullptr; // the duplicate is dropped
        return 0;
    }

    if (surface->numIndexes + 3 >= maxSurfaceIndexes)
    {
        RestoreSurfaceState(surface, &saved);
        return 0;
    }
    if (index[0] == index[1] || index[1] == index[2] || index[2] == index[0])
        LevelPrintf(PRINT_INFO, "DEG:%d! ", surface->numVerts);
    for (int k = 0; k < 3; k++)
        surface->indexes[surface->numIndexes++] = index[k];

    if (testOnly)
    {
        RestoreSurfaceState(surface, &saved);
        return score;
    }
    // The bounds were kept in local variables until now, so a test never alters those of the
    // surface.
    Vec3Copy(mins, surface->mins);
    Vec3Copy(maxs, surface->maxs);
    triangle->shader = nullptr;
    // only a triangle that joined names its side: tested ones would pile up references they do not cover
    surface->sideRef = PrependSideReference(triangle->side, surface->sideRef);
    return score;
}

static int metaPacifierTenth, metaAddedTriangles;

// Prints progress only when the tenth changes; MergeMetaTriangles starts it at -1 so that 0 is
// printed as well.
static void MetaMergePacifier()
{
    const int tenth = metaAddedTriangles * 10 / std::max(1, numMetaTriangles);
    if (tenth != metaPacifierTenth)
    {
        metaPacifierTenth = tenth;
        LevelPrintf(PRINT_VERBOSE, "%d...", tenth);
    }
}

// Builds meta surfaces from count triangles starting at first (one merge group).
static void BuildSurfacesFromMetaTriangles(int count, meta_triangle_t *first)
{
    // Every surface is built in the same two scratch arrays, sized for the larger vertex limit,
    // since either kind of lighting can turn up.
    const int maxVerts = std::max(maxSurfaceVerts, maxLMSurfaceVerts);
    std::vector<bsp_draw_vert_t> scratchVerts((size_t)std::max(1, maxVerts));
    std::vector<int> scratchIndexes((size_t)std::max(3, maxSurfaceIndexes));

    for (int s = 0; s < count; s++)
    {
        meta_triangle_t *seed = &first[s];
        // Already part of an earlier surface, or dropped as a duplicate.
        if (!seed->shader)
            continue;
        map_draw_surf_t *ds = AllocDrawSurface(SURFACE_META);
        ds->entityNum = seed->entityNum;
        ds->surfaceNum = seed->surfaceNum;
        ds->castShadows = seed->castShadows;
        ds->recvShadows = seed->recvShadows;
        ds->shader = seed->shader;
        ds->planeNum = seed->planeNum;
        ds->fogNum = seed->fogNum;
        ds->sampleSize = seed->sampleSize;
        Vec3Copy(seed->lightmapAxis, ds->lightmapAxis);
        // The bounds start out empty, so the seed alone defines them when it is added.
        BoundsReset(ds->mins, ds->maxs);
        ds->verts = scratchVerts.data();
        ds->indexes = scratchIndexes.data();

        ScoreAndAddMetaTriangle(ds, seed, false);
        metaAddedTriangles++;
        // Each pass offers all remaining triangles to the surface. Those scoring
        // META_SCORE_ADEQUATE or more join at once; of the others only the best is remembered, and
        // it joins after the pass if it beats META_SCORE_GOOD. Passes repeat because every
        // addition can bring new neighbours within reach, and end once one adds nothing.
        for (;;)
        {
            MetaMergePacifier();
            meta_triangle_t *best = nullptr;
            int bestScore = 0;
            bool addedAtOnce = false;
            for (int t = s + 1; t < count; t++)
            {
                meta_triangle_t *tri = &first[t];
                if (!tri->shader)
                    continue;
                const int score = ScoreAndAddMetaTriangle(ds, tri, true);
                if (score <= bestScore)
                    continue;
                if (score < META_SCORE_ADEQUATE)
                {
                    best = tri;
                    bestScore = score;
                    continue;
                }
                ScoreAndAddMetaTriangle(ds, tri, false);
                metaAddedTriangles++;
                addedAtOnce = true;
                // The remembered candidate was scored against the surface before it grew, so the
                // choice starts over.
                best = nullptr;
                bestScore = 0;
            }
            if (best && bestScore > META_SCORE_GOOD)
            {
                ScoreAndAddMetaTriangle(ds, best, false);
                metaAddedTriangles++;
                continue;
            }
            if (!addedAtOnce)
                break;
        }

        // The surface gets blocks of its own in exact size, because the scratch arrays are
        // overwritten by the next seed and freed on return. Classification follows, so that it
        // sees the final arrays.
        ds->verts = static_cast<bsp_draw_vert_t *>(
            safe_malloc(sizeof(bsp_draw_vert_t) * (size_t)std::max(1, ds->numVerts)));
        memcpy(ds->verts, scratchVerts.data(), sizeof(bsp_draw_vert_t) * (size_t)ds->numVerts);
        ds->indexes = static_cast<int *>(safe_malloc(sizeof(int) * (size_t)std::max(1, ds->numIndexes)));
        memcpy(ds->indexes, scratchIndexes.data(), sizeof(int) * (size_t)ds->numIndexes);
        ClassifyDrawSurfaces(1, ds);
        numMergedSurfaces++;
    }
}

static void TriangleMins(const meta_triangle_t &t, vec3_t mins)
{
    for (int k = 0; k < 3; k++)
        mins[k] = std::min(metaVerts[t.indexes[0]].xyz[k],
                           std::min(metaVerts[t.indexes[1]].xyz[k], metaVerts[t.indexes[2]].xyz[k]));
}

// True when a sorts before b: later shaders, then higher surface and fog numbers, then larger minimum
// positions first.
static bool MetaTriangleOrder(const meta_triangle_t &a, const meta_triangle_t &b)
{
    // Comparing positions within shaderInfo instead of raw addresses makes the order independent
    // of where memory was allocated.
    const long shaderA = a.shader - shaderInfo, shaderB = b.shader - shaderInfo;
    if (shaderA != shaderB)
        return shaderA > shaderB;
    if (a.surfaceNum != b.surfaceNum)
        return a.surfaceNum > b.surfaceNum;
    if (a.fogNum != b.fogNum)
        return a.fogNum > b.fogNum;
    vec3_t minsA, minsB;
    TriangleMins(a, minsA);
    TriangleMins(b, minsB);
    for (int k = 0; k < 3; k++)
        if (minsA[k] != minsB[k])
            return minsA[k] > minsB[k];
    return false;
}

// Sorting brings triangles of equal shader, surface number and fog together; each such run is then
// merged on its own.
void MergeMetaTriangles()
{
    if (numMetaTriangles <= 0)
        return;
    LevelPrintf(PRINT_INFO, "--- MergeMetaTriangles ---\n");
    const double start = CurrentTimeSeconds();
    // stable, so equal keys keep the pool's order on every host
    std::stable_sort(metaTriangles, metaTriangles + numMetaTriangles, MetaTriangleOrder);

    metaPacifierTenth = -1;
    metaAddedTriangles = 0;
    for (int begin = 0; begin < numMetaTriangles;)
    {
        const meta_triangle_t &head = metaTriangles[begin];
        int end = begin + 1;
        // Building a surface scans its group again and again, so the cap bounds that work. A
        // longer run is cut into several groups, whose triangles never end up in a common surface.
        while (end < numMetaTriangles && end - begin < MAX_META_GROUP_TRIANGLES &&
               metaTriangles[end].shader == head.shader && metaTriangles[end].fogNum == head.fogNum &&
               metaTriangles[end].surfaceNum == head.surfaceNum)
            end++;
        BuildSurfacesFromMetaTriangles(end - begin, &metaTriangles[begin]);
        begin = end;
    }
    // The new surfaces hold copies of their vertices, so the pool can be emptied for the next
    // fill.
    ResetMetaTriangles();
    LevelPrintf(PRINT_VERBOSE, " (%d)\n", (int)(CurrentTimeSeconds() - start));
    LevelPrintf(PRINT_VERBOSE, "%9d surfaces merged\n", numMergedSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d vertexes merged\n", numMergedVerts);
}
