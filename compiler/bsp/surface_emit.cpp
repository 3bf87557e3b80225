// Surface emission: working draw surfaces filtered into the tree's leaves and appended to the compiled map.
#include "compiler/bsp/surface_emit.h"
#include "compiler/bsp/face_triangles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/flare_surfaces.h"
#include "compiler/bsp/surface_models.h"
#include "compiler/bsp/fog.h"
#include "compiler/bsp/patch_mesh.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "compiler/core/winding.h"

// Turns one entity's working draw surfaces into compiled records and links those records to the
// BSP leaves they touch. FilterDrawsurfsIntoTree walks the surface table, prepares a surface,
// filters it by type through the tree, and emits it only when at least one leaf took a reference.
// References are stored before the record exists, using the current numBSPDrawSurfaces as the
// coming index, so nothing may append a record between filtering and emission. Emission then
// copies vertices and indexes into the global arrays, sharing index runs that are already there.
const emit_steps_t builtEmitSteps = {
    StripFaceIntoTriangles,   // stripFaceIntoTriangles
    FogNumberForBounds,       // fogNumberForBounds
    AddFurLayers,             // furSurfaces
    AddFoliageInstances,      // foliage
    AddFlareForSurfaceStep,   // addFlareForSurface
    EmitFlareOrShaderSurface, // emitFlareOrShaderSurface
};
// The pass calls its steps through this writable copy, so a step can be swapped and later restored
// from builtEmitSteps.
emit_steps_t emitSteps = builtEmitSteps;

// These totals run on from entity to entity, since the pass adds to them and prints them but does
// not zero them.
int numRedundantIndexes;
int numSurfacesByType[NUM_SURFACE_TYPES];
int numSkyboxSurfaces;
int numStripSurfaces, numFanSurfaces, numSurfaceModels;

const unsigned char debugColors[NUM_DEBUG_COLORS][3] = {
    {255, 0, 0}, {192, 128, 128}, {255, 255, 0}, {192, 192, 128}, {0, 255, 255}, {128, 192, 192},
    {0, 0, 255}, {128, 128, 192}, {255, 0, 255}, {192, 128, 192}, {0, 255, 0},   {128, 192, 128},
};

static bool IsLeaf(const tree_node_t *node)
{
    // Interior nodes hold an index into mapplanes here, so -1 can't be mistaken for a plane.
    return node->planenum == -1;
}

// ---------------------------------------------------------------------------------------------
// Leaf references

// 1 when a reference was added, else 0.
static int AddLeafSurfaceReference(map_draw_surf_t *surface, tree_node_t *node)
{
    // Opaque leaves take no reference, so a surface lying wholly in them ends with a count of 0
    // and is not emitted.
    if (!IsLeaf(node) || node->opaque)
        return 0;
    int outputNum = numBSPDrawSurfaces; // the index the surface is about to get
    // A surface is filtered as many triangles and points, and several may land in the same leaf.
    // Only the first hit adds a reference, so the summed result counts distinct leaves.
    for (const surface_ref_t *r = node->drawSurfReferences; r; r = r->next)
        if (r->outputNum == outputNum)
            return 0;
    surface_ref_t *ref = static_cast<surface_ref_t *>(safe_malloc(sizeof(surface_ref_t)));
    ref->outputNum = outputNum;
    ref->next = node->drawSurfReferences;
    node->drawSurfReferences = ref;
    // The surface remembers that it reached a skybox leaf; FilterDrawsurfsIntoTree reads this
    // after emission to decide whether to clone it.
    if (node->skybox)
        surface->skybox = 1;
    // Marks the leaf as seeing sky. ReferenceSurfaceInAllLeaves_r relies on this mark in its
    // skyboxOnly mode, so only sky surfaces filtered earlier count there.
    if (surface->shader && (surface->shader->compileFlags & C_SKY))
        node->sky = true;
    return 1;
}

// Frees the list of this one node and does not descend to its children. The head is cleared so the
// node can collect references again.
void FreeSurfaceReferences(tree_node_t *node)
{
    for (surface_ref_t *r = node->drawSurfReferences, *next; r; r = next)
    {
        // The link has to be read before the element holding it is freed.
        next = r->next;
        free(r);
    }
    node->drawSurfReferences = nullptr;
}

// Visits the whole tree without testing position. With skyboxOnly set, only leaves already marked
// as sky take the surface; otherwise each leaf that isn't opaque does.
static int ReferenceSurfaceInAllLeaves_r(map_draw_surf_t *surface, tree_node_t *node, bool skyboxOnly)
{
    if (!IsLeaf(node))
        return ReferenceSurfaceInAllLeaves_r(surface, node->children[0], skyboxOnly) +
               ReferenceSurfaceInAllLeaves_r(surface, node->children[1], skyboxOnly);
    if (skyboxOnly && !node->sky)
        return 0;
    // The leaf bounds are grown to hold the surface, which may lie far outside them, so that a
    // test against those bounds also covers the surface.
    for (int i = 0; i < surface->numVerts; i++)
        BoundsInclude(surface->verts[i].xyz, node->mins, node->maxs);
    return AddLeafSurfaceReference(surface, node);
}

// Sends a point to the leaf containing it, and to the leaves on both sides when it lies within
// FILTER_POINT_EPSILON of a splitting plane.
int FilterPointThroughTree_r(const vec3_t point, map_draw_surf_t *surface, tree_node_t *node)
{
    if (IsLeaf(node))
        return AddLeafSurfaceReference(surface, node);
    const map_plane_t *plane = &mapplanes[node->planenum];
    vec_t d = Vec3Dot(point, plane->normal) - plane->dist;
    int refs = 0;
    // The two tests overlap on purpose: with d = 0 both pass, so a vertex exactly on a plane is
    // referenced on either side of it.
    if (d >= -FILTER_POINT_EPSILON)
        refs += FilterPointThroughTree_r(point, surface, node->children[0]);
    if (d <= FILTER_POINT_EPSILON)
        refs += FilterPointThroughTree_r(point, surface, node->children[1]);
    return refs;
}

// Points, then each point moved by the minimum and by the maximum movement: every place the
// moving surface can reach (not a convex polygon any more).
static winding_t *MovementWinding(winding_t *w, const shader_info_t *si)
{
    // The result has three points for each one given: a quad becomes 12 points, with originals at
    // 0-3, minimum moves at 4-7 and maximum moves at 8-11. The input winding is freed, so the
    // caller must use the returned one.
    int n = w->numpoints;
    winding_t *fat = AllocWinding(n * 3);
    fat->numpoints = n * 3;
    for (int i = 0; i < n; i++)
    {
        Vec3Copy(w->p[i], fat->p[i]);
        Vec3Add(w->p[i], si->mins, fat->p[i + n]);
        Vec3Add(w->p[i], si->maxs, fat->p[i + n * 2]);
    }
    FreeWinding(w);
    return fat;
}

// Takes ownership of w: each path frees it or hands it on, so callers must not use it afterwards.
// The result is the number of new leaf references.
int FilterWindingThroughTree_r(winding_t *w, map_draw_surf_t *surface, tree_node_t *node)
{
    // A split can leave nothing on one side, and that empty half arrives here as null.
    if (!w)
        return 0;
    const shader_info_t *si = surface->shader;
    // Only the head node has no parent, so the movement is added once, before the first split.
    // Doing it at deeper nodes would widen the winding again at each level.
    if (!node->parent && si && (Vec3LengthSquared(si->mins) != 0 || Vec3LengthSquared(si->maxs) != 0))
        w = MovementWinding(w, si);

    if (IsLeaf(node))
    {
        int refs = AddLeafSurfaceReference(surface, node);
        FreeWinding(w);
        return refs;
    }

    const map_plane_t *plane = &mapplanes[node->planenum];
    // A surface lying in the node's own plane can't be split by it reliably, so it goes whole to
    // the side its normal faces. A negative planeNum means there is no plane to compare.
    if (surface->planeNum >= 0)
    {
        const map_plane_t *sp = &mapplanes[surface->planeNum];
        vec_t dot = Vec3Dot(plane->normal, sp->normal);
        if (dot > 0.999f && fabsf(plane->dist - sp->dist) < 0.001f)
            return FilterWindingThroughTree_r(w, surface, node->children[0]);
        // The same plane seen from behind has both normal and distance negated. A node at distance
        // 64 and a surface at -64 sum to 0, so the surface goes to the back child.
        if (-dot > 0.999f && fabsf(plane->dist + sp->dist) < 0.001f)
            return FilterWindingThroughTree_r(w, surface, node->children[1]);
    }

    // Both halves are new windings, so the original is freed before the descent and each half is
    // consumed by its own call.
    winding_t *front, *back;
    SplitWindingByPlane(w, plane->normal, plane->dist, FILTER_SPLIT_EPSILON, &front, &back);
    FreeWinding(w);
    return FilterWindingThroughTree_r(front, surface, node->children[0]) +
           FilterWindingThroughTree_r(back, surface, node->children[1]);
}

// The triangle a, b, c (moved by offset when given) through the tree.
static int FilterTriangle(map_draw_surf_t *surface, tree_node_t *head, const bsp_draw_vert_t *a,
                          const bsp_draw_vert_t *b, const bsp_draw_vert_t *c, const vec_t *offset)
{
    // The winding holds copies of the positions, so applying the offset leaves the surface's
    // vertices alone. The filter call frees it.
    winding_t *w = AllocWinding(3);
    w->numpoints = 3;
    Vec3Copy(a->xyz, w->p[0]);
    Vec3Copy(b->xyz, w->p[1]);
    Vec3Copy(c->xyz, w->p[2]);
    if (offset)
        for (int i = 0; i < 3; i++)
            Vec3Add(w->p[i], offset, w->p[i]);
    return FilterWindingThroughTree_r(w, surface, head);
}

// Every vertex (moved by offset when given) as a point.
static int FilterVertexPoints(map_draw_surf_t *surface, tree_node_t *head, const bsp_draw_vert_t *verts,
                              int count, const vec_t *offset)
{
    // Points back up the triangle test: a vertex on a splitting plane reaches the leaves on both
    // sides, even where the split gives no winding to one of them.
    int refs = 0;
    for (int i = 0; i < count; i++)
    {
        vec3_t p;
        Vec3Copy(verts[i].xyz, p);
        if (offset)
            Vec3Add(p, offset, p);
        refs += FilterPointThroughTree_r(p, surface, head);
    }
    return refs;
}

// Filters the vertex ring as a single winding while it fits, otherwise as a triangle fan. Either
// way the windings are built for the filter, which frees them.
int FilterFaceSurfaceIntoTree(map_draw_surf_t *surface, bsp_tree_t *tree)
{
    if (surface->numVerts < MAX_POINTS_ON_WINDING)
        return FilterWindingThroughTree_r(WindingFromDrawSurf(surface), surface, tree->headnode);
    // T-junction fixing can grow a face's ring past what a winding holds: the convex ring's fan
    // covers the same area, so a valid map still compiles
    int refs = 0;
    // Five vertices give the triangles 0-1-2, 0-2-3 and 0-3-4. A leaf reached by several of them
    // still counts once.
    for (int i = 1; i + 1 < surface->numVerts; i++)
        refs += FilterTriangle(surface, tree->headnode, &surface->verts[0], &surface->verts[i],
                               &surface->verts[i + 1], nullptr);
    return refs;
}

// Filters the curved shape through a temporary subdivided grid, because the control points
// themselves need not lie on the surface. The patch that is emitted keeps its original control
// points.
static int FilterPatchSurfaceIntoTree(map_draw_surf_t *surface, bsp_tree_t *tree)
{
    patch_grid_t *grid =
        SubdivideMeshByError(surface->patchWidth, surface->patchHeight, surface->verts, 8, 32);
    int refs = 0;
    // Each grid cell gives two triangles sharing a diagonal. A 3 by 3 grid has 4 cells, so it
    // filters 8 triangles and then 9 points.
    for (int y = 0; y + 1 < grid->height; y++)
        for (int x = 0; x + 1 < grid->width; x++)
        {
            const bsp_draw_vert_t *v = grid->verts;
            int w = grid->width;
            refs += FilterTriangle(surface, tree->headnode, &v[y * w + x], &v[y * w + x + 1],
                                   &v[(y + 1) * w + x], nullptr);
            refs += FilterTriangle(surface, tree->headnode, &v[y * w + x + 1], &v[(y + 1) * w + x + 1],
                                   &v[(y + 1) * w + x], nullptr);
        }
    refs += FilterVertexPoints(surface, tree->headnode, grid->verts, grid->width * grid->height, nullptr);
    ReleaseMesh(grid);
    return refs;
}

// Triangles of the first numVerts vertices; an index past them is fatal.
static int FilterIndexedTriangles(map_draw_surf_t *surface, tree_node_t *head, int numVerts,
                                  const vec_t *offset)
{
    int refs = 0;
    // Walks whole triples only, so one or two trailing indexes are ignored.
    for (int i = 0; i + 2 < surface->numIndexes; i += 3)
    {
        for (int j = 0; j < 3; j++)
            if (surface->indexes[i + j] >= numVerts)
                FatalError("Index %d greater than vertex count %d", surface->indexes[i + j], numVerts);
        const bsp_draw_vert_t *v = surface->verts;
        refs += FilterTriangle(surface, head, &v[surface->indexes[i]], &v[surface->indexes[i + 1]],
                               &v[surface->indexes[i + 2]], offset);
    }
    return refs;
}

// Adds up the references from the triangles and from the single vertices. Duplicate leaves are
// dropped during insertion, so the sum doesn't count a leaf twice.
int FilterTriangleSurfaceIntoTree(map_draw_surf_t *surface, bsp_tree_t *tree)
{
    int refs = FilterIndexedTriangles(surface, tree->headnode, surface->numVerts, nullptr);
    return refs + FilterVertexPoints(surface, tree->headnode, surface->verts, surface->numVerts, nullptr);
}

static int FilterFoliageSurfaceIntoTree(map_draw_surf_t *surface, bsp_tree_t *tree)
{
    // The instance origins sit at the end of the vertex array, after the base model. With 24
    // vertices and 4 instances, 0-19 are the model and 20-23 are origins, so an index of 20 or
    // more is fatal here.
    int numBase = surface->numVerts - surface->numFoliageInstances;
    int refs = 0;
    for (int f = 0; f < surface->numFoliageInstances; f++)
    {
        // The base model is filtered once per instance, shifted to that origin. All instances
        // share one output number, so the surface is referenced wherever at least one of them
        // reaches.
        const vec_t *origin = surface->verts[numBase + f].xyz;
        refs += FilterIndexedTriangles(surface, tree->headnode, numBase, origin);
        refs += FilterVertexPoints(surface, tree->headnode, surface->verts, numBase, origin);
    }
    return refs;
}

static int FilterFlareSurfaceIntoTree(map_draw_surf_t *surface, bsp_tree_t *tree)
{
    // A flare may have no vertices, so its position is taken from lightmapOrigin.
    return FilterPointThroughTree_r(surface->lightmapOrigin, surface, tree->headnode);
}

// ---------------------------------------------------------------------------------------------
// Colour volumes

static void ColorVolumeBrushes(map_entity_t *entity, map_draw_surf_t *surface)
{
    // Tints the vertices that lie within the entity's colour brushes. A brush with entityNum 0
    // acts on surfaces of every entity, while others act only on surfaces of their own entity.
    for (map_brush_t *b = entity->colorModBrushes; b; b = b->nextColorModBrush)
    {
        if (b->entityNum != 0 && b->entityNum != surface->entityNum)
            continue;
        bool apart = false;
        // A gap on one axis is enough to rule the brush out cheaply. Bounds that merely touch
        // still go on to the vertex test.
        for (int k = 0; k < 3; k++)
            if (b->mins[k] > surface->maxs[k] || b->maxs[k] < surface->mins[k])
                apart = true;
        if (apart || !b->contentShader)
            continue;
        for (int i = 0; i < surface->numVerts; i++)
        {
            bsp_draw_vert_t *v = &surface->verts[i];
            bool inside = true;
            for (int s = 0; s < b->numsides && inside; s++)
            {
                const map_plane_t *plane = &mapplanes[b->sides[s].planenum];
                // A vertex up to one unit in front of a side still counts as inside, so vertices
                // lying on the brush's faces are tinted too.
                if (Vec3Dot(v->xyz, plane->normal) - plane->dist > 1.0f)
                    inside = false;
            }
            if (inside)
                ApplyVertexColorMods(b->contentShader->colorMod, v, 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Compiled records

bsp_draw_surface_t *EmitDrawSurfaceRecord(map_draw_surf_t *surface)
{
    // Claims the next record and fills the fields common to the surface types. The index given out
    // must be the one the leaf references were stored with, so filtering comes first and emission
    // follows directly.
    if (numBSPDrawSurfaces >= MAX_MAP_DRAW_SURFS)
        FatalError("MAX_MAP_DRAW_SURFS");
    surface->outputNum = numBSPDrawSurfaces;
    bsp_draw_surface_t *out = &bspDrawSurfaces[numBSPDrawSurfaces++];
    memset(out, 0, sizeof(*out));
    out->fogNum = surface->fogNum;
    // All style slots start unused and vertex lit; afterwards only slot 0 is switched to the
    // normal style.
    for (int i = 0; i < BSP_LIGHT_STYLES; i++)
    {
        out->lightmapNum[i] = LIGHTMAP_BY_VERTEX;
        out->lightmapStyles[i] = LS_NONE;
        out->vertexStyles[i] = LS_NONE;
    }
    out->lightmapStyles[0] = LS_NORMAL;
    out->vertexStyles[0] = LS_NORMAL;
    Vec3Copy(surface->lightmapOrigin, out->lightmapOrigin);
    for (int i = 0; i < 3; i++)
        Vec3Copy(surface->lightmapVecs[i], out->lightmapVecs[i]);
    // A surface that isn't planar has no single normal, so the third vector is zeroed in the
    // record while the working surface keeps its own.
    if (!surface->planar)
        Vec3Clear(out->lightmapVecs[2]);
    if (surface->type >= 0 && surface->type < NUM_SURFACE_TYPES)
        numSurfacesByType[surface->type]++;
    return out;
}

static void EmitSurfaceVertices(map_draw_surf_t *surface, bsp_draw_surface_t *out)
{
    // Vertices are appended in one block, so firstVert and numVerts describe the whole range.
    out->firstVert = numBSPDrawVerts;
    out->numVerts = surface->numVerts;
    int model = CurrentBSPModel();
    long tableIndex = surface - mapDrawSurfs;
    // The remainder is taken twice so that a negative table index still gives a valid row: with 12
    // colours, -1 becomes -1, then 11, then 11.
    const unsigned char *color =
        debugColors[((tableIndex % NUM_DEBUG_COLORS) + NUM_DEBUG_COLORS) % NUM_DEBUG_COLORS];
    for (int i = 0; i < surface->numVerts; i++)
    {
        if (numBSPDrawVerts >= MAX_MAP_DRAW_VERTS)
            FatalError("MAX_MAP_DRAW_VERTS");
        bsp_draw_vert_t *dv = IncDrawVerts();
        *dv = surface->verts[i];
        // The shader's offset pushes the emitted copy along its normal; the working vertex stays
        // where it was.
        if (surface->shader && surface->shader->offset != 0)
            Vec3MA(dv->xyz, surface->shader->offset, dv->normal, dv->xyz);
        // Submodel bounds are grown from the final positions, after the offset, so they enclose
        // what was really written. Model 0 is left alone.
        if (model > 0)
            BoundsInclude(dv->xyz, bspModels[model].mins, bspModels[model].maxs);
        if (debugSurfaces)
            for (int k = 0; k < BSP_LIGHT_STYLES; k++)
                for (int c = 0; c < 3; c++)
                    dv->color[k][c] = color[c];
    }
}

// Positions of each index triple in the compiled index array, so that runs are found without
// comparing every position; a candidate is always compared in full, so the first equal run wins.
static std::unordered_map<uint64_t, std::vector<int>> indexRuns;
static int indexRunsUpTo; // triples starting below this position are in the table

static uint64_t TripleKey(const int *v)
{
    // Each index gives 21 bits, 63 in all. Larger indexes can share a key, which is harmless
    // because the full comparison decides.
    return (static_cast<uint64_t>(static_cast<uint32_t>(v[0]) & 0x1FFFFF)) |
           (static_cast<uint64_t>(static_cast<uint32_t>(v[1]) & 0x1FFFFF) << 21) |
           (static_cast<uint64_t>(static_cast<uint32_t>(v[2]) & 0x1FFFFF) << 42);
}

// Brings the table up to date with indexes appended since the last search. With 6 indexes,
// positions 0-3 are entered and indexRunsUpTo becomes 4; growing to 9 then adds only positions
// 4-6.
static void SyncIndexRuns()
{
    if (numBSPDrawIndexes < indexRunsUpTo + 2)
    {
        // The compiled array has become shorter than the indexed range, so its positions can't be
        // relied on and the table is rebuilt from the start.
        if (numBSPDrawIndexes < indexRunsUpTo)
        {
            indexRuns.clear();
            indexRunsUpTo = 0;
        }
        else
            return;
    }
    for (int i = indexRunsUpTo; i + 2 < numBSPDrawIndexes; i++)
        indexRuns[TripleKey(&bspDrawIndexes[i])].push_back(i);
    // With fewer than three indexes the new limit would be zero or negative, so it is only ever
    // moved up here.
    if (numBSPDrawIndexes - 2 > indexRunsUpTo)
        indexRunsUpTo = numBSPDrawIndexes - 2;
}

void ResetIndexRuns()
{
    indexRuns.clear();
    indexRunsUpTo = 0;
}

// Returns the start of an equal run, or numBSPDrawIndexes when there is none. A real match always
// starts below that value, so the two can't be confused. A match may span indexes written by
// different surfaces.
int FindExistingIndexRun(int count, const int *indexes)
{
    // The key needs three indexes, so shorter runs are reported as not found.
    if (count < 3 || !indexes || count > numBSPDrawIndexes)
        return numBSPDrawIndexes;
    SyncIndexRuns();
    auto it = indexRuns.find(TripleKey(indexes));
    if (it == indexRuns.end())
        return numBSPDrawIndexes;
    for (int start : it->second)
    {
        // Positions were entered in ascending order, so once one lies too close to the end for
        // count indexes, the later ones do too.
        if (start > numBSPDrawIndexes - count)
            break;
        if (!memcmp(&bspDrawIndexes[start], indexes, sizeof(int) * static_cast<size_t>(count)))
        {
            numRedundantIndexes += count;
            return start;
        }
    }
    return numBSPDrawIndexes;
}

static void EmitSurfaceIndexes(map_draw_surf_t *surface, bsp_draw_surface_t *out)
{
    // Indexes are relative to the surface's first vertex, so surfaces with different vertices can
    // share one run. When a run is found, nothing is appended.
    out->firstIndex = FindExistingIndexRun(surface->numIndexes, surface->indexes);
    out->numIndexes = surface->numIndexes;
    if (out->firstIndex != numBSPDrawIndexes)
        return;
    int outputNum = static_cast<int>(out - bspDrawSurfaces);
    for (int i = 0; i < surface->numIndexes; i++)
    {
        if (numBSPDrawIndexes >= MAX_MAP_DRAW_INDEXES)
            FatalError("MAX_MAP_DRAW_INDEXES");
        int v = surface->indexes[i];
        // A bad index is replaced by 0 after the warning, so the record keeps its index count and
        // refers to a vertex it owns.
        if (surface->type != SURFACE_PATCH && (v < 0 || v >= surface->numVerts))
        {
            LevelPrintf(PRINT_WARNING, "WARNING: %d %s has invalid index %d (%d)\n", outputNum,
                        surface->shader ? surface->shader->shader : "noshader", v, i);
            v = 0;
        }
        bspDrawIndexes[numBSPDrawIndexes++] = v;
    }
}

// Greedy reordering: at each step the unused triangle with the most vertices in a simulated cache
// is taken next. It rewrites surface->indexes in place, so it must run before the indexes are
// emitted.
void ReorderTrianglesForCache(map_draw_surf_t *surface)
{
    int n = surface->numIndexes;
    // The limit also protects the cache fill below, which reads VERTEX_CACHE_SIZE + 1 indexes.
    // Autosprite surfaces keep their order, because that shader effect depends on how vertices are
    // grouped.
    if (n <= VERTEX_CACHE_SIZE || (surface->shader && surface->shader->autosprite))
        return;
    // The output overwrites surface->indexes while triangles are still being picked, so all reads
    // go to this copy.
    std::vector<int> old(surface->indexes, surface->indexes + n);
    std::vector<bool> taken(static_cast<size_t>(n / 3), false);
    // The extra slot catches the entry pushed out by the shift; scoring and lookups don't read it.
    int cache[VERTEX_CACHE_SIZE + 1];
    for (int i = 0; i < VERTEX_CACHE_SIZE + 1; i++)
        cache[i] = old[static_cast<size_t>(i)];

    int *out = surface->indexes;
    for (int i = 0; i + 2 < n; i += 3)
    {
        int best = -1, bestScore = -1;
        for (int j = 0; j + 2 < n; j += 3)
        {
            if (taken[static_cast<size_t>(j / 3)])
                continue;
            int score = 0;
            for (int k = 0; k < VERTEX_CACHE_SIZE; k++)
                if (old[j] == cache[k] || old[j + 1] == cache[k] || old[j + 2] == cache[k])
                    score++;
            // The strict comparison keeps the earliest triangle on a tie, so the order is
            // repeatable.
            if (score > bestScore)
            {
                bestScore = score;
                best = j;
            }
            if (score == 3)
                break;
        }
        if (best < 0)
            break;
        for (int j = 0; j < 3; j++)
        {
            int v = old[static_cast<size_t>(best + j)];
            int k;
            for (k = 0; k < VERTEX_CACHE_SIZE; k++)
                if (cache[k] == v)
                    break;
            // A vertex already cached is not moved to the front: the simulated cache is first in,
            // first out.
            if (k < VERTEX_CACHE_SIZE)
                continue;
            for (k = VERTEX_CACHE_SIZE; k > 0; k--)
                cache[k] = cache[k - 1];
            cache[0] = v;
        }
        out[i] = old[static_cast<size_t>(best)];
        out[i + 1] = old[static_cast<size_t>(best + 1)];
        out[i + 2] = old[static_cast<size_t>(best + 2)];
        taken[static_cast<size_t>(best / 3)] = true;
        // rotate (keeping the winding) until the smallest index is first
        while (out[i] > out[i + 1] || out[i] > out[i + 2])
        {
            // Rotation keeps the facing: 5 7 3 becomes 7 3 5, then 3 5 7. A fixed starting corner
            // also lets equal triangles give equal runs for FindExistingIndexRun.
            int t = out[i];
            out[i] = out[i + 1];
            out[i + 1] = out[i + 2];
            out[i + 2] = t;
        }
    }
}

static bool IsInverted(const map_draw_surf_t *surface)
{
    // Either condition inverts the surface, and both together still invert it only once.
    return surface->backSide || (surface->shader && surface->shader->invert);
}

static void NegateNormals(map_draw_surf_t *surface)
{
    for (int i = 0; i < surface->numVerts; i++)
        NegateVector(surface->verts[i].normal);
    // The lightmap normal is turned along with the vertex normals. EmitDrawSurfaceRecord copies
    // it, so this has to happen before the record is made.
    NegateVector(surface->lightmapVecs[2]);
}

// The compiled shader of an emitted surface: the debug shader, or the surface's own with its flags.
static int EmittedShader(const map_draw_surf_t *surface)
{
    if (debugSurfaces)
        return FindOrAddBSPShader("debugsurfaces", nullptr, nullptr);
    const shader_info_t *si = surface->shader;
    if (!si)
        return FindOrAddBSPShader("noshader", nullptr, nullptr);
    // The surface's shader is read at emission time, so a remap made in PrepareSurface is what
    // ends up in the map.
    return FindOrAddBSPShader(si->shader, &si->contentFlags, &si->surfaceFlags);
}

static void EmitPatchDrawSurface(map_draw_surf_t *surface)
{
    if (IsInverted(surface))
    {
        NegateNormals(surface);
        int w = surface->patchWidth;
        // Mirroring each row reverses the patch's facing to match the negated normals. In a row of
        // 5, columns 0 and 4 swap, 1 and 3 swap, and 2 stays.
        for (int y = 0; y < surface->patchHeight; y++)
            for (int x = 0; x < w / 2; x++)
            {
                bsp_draw_vert_t t = surface->verts[y * w + x];
                surface->verts[y * w + x] = surface->verts[y * w + w - 1 - x];
                surface->verts[y * w + w - 1 - x] = t;
            }
    }
    bsp_draw_surface_t *out = EmitDrawSurfaceRecord(surface);
    out->surfaceType = MST_PATCH;
    // For a patch the first two lightmap vectors of the record carry its bounds, replacing what
    // EmitDrawSurfaceRecord copied.
    Vec3Copy(surface->bounds[0], out->lightmapVecs[0]);
    Vec3Copy(surface->bounds[1], out->lightmapVecs[1]);
    if (!debugSurfaces && patchMeta && surface->shader)
    {
        const shader_info_t *si = surface->shader;
        // The flags are changed in local copies, so other surfaces using the same shader keep
        // theirs.
        int contentFlags = si->contentFlags, surfaceFlags = si->surfaceFlags, compileFlags = 0;
        LookupSurfaceParm("nodraw", &contentFlags, &surfaceFlags, &compileFlags);
        LookupSurfaceParm("pointlight", &contentFlags, &surfaceFlags, &compileFlags);
        out->shaderNum = FindOrAddBSPShader(si->shader, &contentFlags, &surfaceFlags);
        // collision only: no lightmap for this patch
        Vec3Clear(surface->lightmapVecs[2]);
        Vec3Clear(surface->lightmapAxis);
        surface->sampleSize = 0;
    }
    else
        out->shaderNum = EmittedShader(surface);
    out->patchWidth = surface->patchWidth;
    out->patchHeight = surface->patchHeight;
    EmitSurfaceVertices(surface, out);
    EmitSurfaceIndexes(surface, out);
}

void EmitTriangleDrawSurface(map_draw_surf_t *surface)
{
    if (IsInverted(surface))
    {
        // Swapping the first two corners reverses the winding: 0 1 2 becomes 1 0 2.
        for (int i = 0; i + 2 < surface->numIndexes; i += 3)
        {
            int t = surface->indexes[i];
            surface->indexes[i] = surface->indexes[i + 1];
            surface->indexes[i + 1] = t;
        }
        NegateNormals(surface);
    }
    bsp_draw_surface_t *out = EmitDrawSurfaceRecord(surface);
    if (surface->type == SURFACE_FOLIAGE)
        out->surfaceType = MST_FOLIAGE;
    else
    {
        out->surfaceType = MST_TRIANGLE_SOUP;
        // Only a surface with a lightmap axis or a plane can become MST_PLANAR, and only if its
        // type allows it and it is within maxLMSurfaceVerts. Everything else here except foliage
        // stays triangle soup.
        bool lit = Vec3LengthSquared(surface->lightmapAxis) != 0 || surface->planar;
        if (lit && surface->type != SURFACE_TRIANGLES && surface->type != SURFACE_FOGHULL &&
            surface->numVerts <= maxLMSurfaceVerts && !debugSurfaces)
            out->surfaceType = MST_PLANAR;
    }
    out->shaderNum = EmittedShader(surface);
    out->patchWidth = surface->patchWidth;
    out->patchHeight = surface->patchHeight;

    if (debugInset)
        for (int i = 0; i + 2 < surface->numIndexes; i += 3)
        {
            bsp_draw_vert_t *v[3];
            vec3_t centroid = {0, 0, 0};
            for (int j = 0; j < 3; j++)
            {
                v[j] = &surface->verts[surface->indexes[i + j]];
                Vec3Add(centroid, v[j]->xyz, centroid);
            }
            // Each corner moves one unit towards its triangle's centre. The shared working
            // vertices are moved, so this must come before EmitSurfaceVertices copies them.
            Vec3Scale(centroid, 0.33333334f, centroid);
            for (int j = 0; j < 3; j++)
            {
                vec3_t dir;
                Vec3Sub(centroid, v[j]->xyz, dir);
                Vec3NormalizeInPlace(dir);
                Vec3Add(v[j]->xyz, dir, v[j]->xyz);
            }
        }

    ReorderTrianglesForCache(surface);
    EmitSurfaceVertices(surface, out);
    EmitSurfaceIndexes(surface, out);
}

static void EmitFaceDrawSurface(map_draw_surf_t *surface)
{
    // A face is held as a vertex ring, so it needs triangle indexes before it can follow the
    // common triangle path.
    emitSteps.stripFaceIntoTriangles(surface);
    EmitTriangleDrawSurface(surface);
}

// ---------------------------------------------------------------------------------------------
// The pass

// Shader modifiers, derived surfaces, centring, fog and remapping; false when the surface is not emitted.
static bool PrepareSurface(map_entity_t *entity, map_draw_surf_t *ds)
{
    shader_info_t *si = ds->shader;
    // Without a shader there is nothing to apply, and the surface is still emitted, under
    // "noshader".
    if (!si)
        return true;
    for (int i = 0; i < ds->numVerts; i++)
    {
        float st[2];
        TransformTexCoord(si->mod, ds->verts[i].st, st);
        ds->verts[i].st[0] = st[0];
        ds->verts[i].st[1] = st[1];
    }
    // Volume colours go on before the shader's own colour changes, which therefore act on the
    // tinted result.
    ColorVolumeBrushes(entity, ds);
    ApplyVertexColorMods(si->colorMod, ds->verts, ds->numVerts);

    // Derived surfaces are requested before the nodraw test, so an undrawn surface can still
    // produce fur, foliage or a flare.
    if (si->furNumLayers > 0)
        emitSteps.furSurfaces(ds);
    if (si->foliage)
        emitSteps.foliage(ds);
    if (si->flareShader && si->flareShader[0])
        emitSteps.addFlareForSurface(ds);
    // the walk may have appended surfaces: the table stays where it is, so ds is still valid

    if ((si->compileFlags & C_NODRAW) && ds->type != SURFACE_PATCH)
        return false;
    // Centring follows the texture transform above, because it has to work on the final
    // coordinates.
    CenterSurfaceTexCoords(ds);

    if (entity != &entities[0] && !si->noFog)
    {
        vec3_t mins, maxs;
        // The surface bounds are relative to the entity, so its origin is added before looking up
        // fog in world space.
        Vec3Add(ds->mins, entity->origin, mins);
        Vec3Add(ds->maxs, entity->origin, maxs);
        ds->fogNum = emitSteps.fogNumberForBounds(mins, maxs, 1.0f);
    }
    // The remap comes last, so all the steps above used the original shader's settings.
    if (si->remapShader && si->remapShader[0])
        ds->shader = ShaderInfoForName(si->remapShader);
    return true;
}

void FilterDrawsurfsIntoTree(map_entity_t *entity, bsp_tree_t *tree)
{
    LevelPrintf(PRINT_VERBOSE, "--- FilterDrawsurfsIntoTree ---\n");
    int numRefs = 0, numEmitted = 0;
    // The count is read again on each turn, so surfaces appended during the pass are handled by
    // the same loop. It runs to the end of the table, so this entity's surfaces must be the last
    // ones in it.
    for (int i = entity->firstDrawSurf; i < numMapDrawSurfs; i++)
    {
        map_draw_surf_t *ds = &mapDrawSurfs[i];
        // Flares and shader surfaces are complete without vertices; other empty surfaces are
        // dropped.
        if (ds->numVerts == 0 && ds->type != SURFACE_FLARE && ds->type != SURFACE_SHADER)
            continue;

        int refs = 0;
        if (ds->skybox)
        {
            // A flag set on entry marks a sky-box copy. It goes to the leaves that see sky and
            // skips PrepareSurface, so shader changes aren't applied again.
            refs = ReferenceSurfaceInAllLeaves_r(ds, tree->headnode, true);
            ds->skybox = 0;
        }
        else if (!PrepareSurface(entity, ds))
            continue;

        int before = numBSPDrawSurfaces;
        switch (ds->type)
        {
        case SURFACE_FACE:
        case SURFACE_DECAL:
            // References already gained from sky leaves replace the ordinary filtering; with none,
            // the surface is filtered by position.
            if (!refs)
                refs = FilterFaceSurfaceIntoTree(ds, tree);
            if (refs > 0)
                EmitFaceDrawSurface(ds);
            break;
        case SURFACE_PATCH:
            if (!refs)
                refs = FilterPatchSurfaceIntoTree(ds, tree);
            if (refs > 0)
                EmitPatchDrawSurface(ds);
            break;
        case SURFACE_TRIANGLES:
        case SURFACE_FORCED_META:
        case SURFACE_META:
            if (!refs)
                refs = FilterTriangleSurfaceIntoTree(ds, tree);
            if (refs > 0)
                EmitTriangleDrawSurface(ds);
            break;
        case SURFACE_FOLIAGE:
            if (!refs)
                refs = FilterFoliageSurfaceIntoTree(ds, tree);
            if (refs > 0)
                EmitTriangleDrawSurface(ds);
            break;
        case SURFACE_FOGHULL:
            if (!refs)
                refs = ReferenceSurfaceInAllLeaves_r(ds, tree->headnode, false);
            // A fog hull is referenced in every leaf that isn't opaque, wherever it lies, since it
            // has to be visible from all of them.
            if (refs > 0)
                EmitTriangleDrawSurface(ds);
            break;
        case SURFACE_FLARE:
            if (!refs)
                refs = FilterFlareSurfaceIntoTree(ds, tree);
            if (refs > 0)
                emitSteps.emitFlareOrShaderSurface(ds);
            break;
        case SURFACE_SHADER:
            // Shader surfaces are not placed in leaves; the count of 1 only carries them past the
            // test below.
            refs = 1;
            emitSteps.emitFlareOrShaderSurface(ds);
            break;
        default:
            refs = 0;
            break;
        }
        // An emit step may decline to write a record. Then ds->outputNum was not set by this pass,
        // so nothing below may use it.
        if (refs <= 0 || numBSPDrawSurfaces == before)
            continue;

        numRefs += refs;
        numEmitted++;
        StoreSurfaceExtra(ds, ds->outputNum);
        const bsp_draw_surface_t *out = &bspDrawSurfaces[ds->outputNum];
        // Three vertices make only one triangle, so more than three indexes point to repeated or
        // degenerate triangles.
        if (out->numVerts == 3 && out->numIndexes > 3)
            LevelPrintf(PRINT_WARNING, "\nWARNING: Potentially bad %s surface (%d: %d, %d)\n     %s\n",
                        surfaceTypeNames[ds->type], ds->outputNum, 3, out->numIndexes,
                        ds->shader ? ds->shader->shader : "noshader");
        // a sky-box copy is never copied again, or a copy reaching a sky-box leaf would repeat forever
        if (ds->skybox && !ds->parent)
        {
            CloneSkyBoxSurface(ds);
            numSkyboxSurfaces++;
        }
    }

    LevelPrintf(PRINT_VERBOSE, "%9d references\n", numRefs);
    LevelPrintf(PRINT_VERBOSE, "%9d (%d) emitted drawsurfs\n", numEmitted, numBSPDrawSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d stripped face surfaces\n", numStripSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d fanned face surfaces\n", numFanSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d surface models generated\n", numSurfaceModels);
    LevelPrintf(PRINT_VERBOSE, "%9d skybox surfaces generated\n", numSkyboxSurfaces);
    for (int i = 0; i < NUM_SURFACE_TYPES; i++)
        LevelPrintf(PRINT_VERBOSE, "%9d %s surfaces\n", numSurfacesByType[i], surfaceTypeNames[i]);
    // At 4 bytes an index, 3000 shared indexes are 12000 bytes, printed as 11 because the division
    // drops the remainder.
    LevelPrintf(PRINT_VERBOSE, "%9d redundant indexes supressed, saving %d Kbytes\n", numRedundantIndexes,
                numRedundantIndexes * 4 / 1024);
}
