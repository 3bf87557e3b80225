// Merging the world's static batches after the load: batches of one shader in one brush model
// (with mode 2 only those sharing a leaf) become one index range, the arrays are compacted in
// surface order and each remaining batch gets the centre of its vertices.
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/world_local.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_string.h"
#include "engine/shared/report.h"

#include "common/vec3.h"

#include <algorithm>
#include <cstring>

constexpr int MAX_MERGE_LEAVES = 1023;

// The new arrays the batches are appended to, in the order they are merged.
struct static_merge_t
{
    static_vertex_t *vertexes;
    uint32_t *indexes;
    int numVertexes, numIndexes;
    int *mergedInto; // per surface: the surface whose batch took this one's geometry, -1 not yet
    int *sharedLeaf; // per surface: the outer surface whose leaves list it (mode 2)
    int *leafStart;  // per surface: its first entry in leafList (mode 2)
    int *lastLeaf;   // per surface: the leaf that listed it last while indexing
    int *leafList;   // leaf numbers holding each surface, in leaf order
    // Batch surfaces grouped by what merging compares first, in surface order within a group.
    int *order, numOrdered;
    int *position;   // per surface: its place in order
    int *groupStart; // per place in order: where its group starts
};

static static_batch_t *R_SurfaceBatch(int surfaceNum)
{
    surface_tag_t *data = r_worldData.surfaces[surfaceNum].data;
    return data && *data == ST_STATIC_BATCH ? reinterpret_cast<static_batch_t *>(data) : nullptr;
}

// Appends the batch's vertexes and its indexes renumbered to follow vertex position base.
static void R_AppendBatchGeometry(static_merge_t *m, const static_batch_t *batch, int base)
{
    memcpy(&m->vertexes[m->numVertexes], &r_static.vertexes[batch->firstVertex],
           sizeof(static_vertex_t) * (size_t)batch->numVertexes);
    const uint32_t *in = &r_static.indexes[batch->firstIndex];
    uint32_t *out = &m->indexes[m->numIndexes];
    for (int i = 0; i < batch->numIndexes; i++)
        out[i] = in[i] - (uint32_t)batch->firstVertex + (uint32_t)base;
    m->numVertexes += batch->numVertexes;
    m->numIndexes += batch->numIndexes;
}

static void R_AssignBrushModels()
{
    for (int i = 0; i < r_worldData.numSurfaces; i++)
        if (static_batch_t *batch = R_SurfaceBatch(i))
        {
            batch->mergeCount = -1;
            batch->brushModel = -1;
        }
    for (int model = 0; model < r_worldData.numBModels; model++)
    {
        const brush_model_t *bmodel = &r_worldData.bmodels[model];
        for (int k = 0; k < bmodel->numSurfaces; k++)
        {
            surface_tag_t *data = bmodel->firstSurface[k].data;
            if (data && *data == ST_STATIC_BATCH)
                reinterpret_cast<static_batch_t *>(data)->brushModel = model;
        }
    }
}

// For every surface the leaves whose mark-surface lists hold it, each leaf once, in leaf order.
// Leaves may share mark-surface ranges, so the list is sized by a counting pass.
static void R_IndexSurfaceLeaves(static_merge_t *m)
{
    int numSurfaces = r_worldData.numSurfaces;
    memset(m->leafStart, 0, sizeof(int) * (size_t)(numSurfaces + 1));
    for (int pass = 0; pass < 2; pass++)
    {
        memset(m->lastLeaf, -1, sizeof(int) * (size_t)numSurfaces);
        for (int n = r_worldData.numDecisionNodes; n < r_worldData.numNodes; n++)
        {
            const world_node_t *leaf = &r_worldData.nodes[n];
            for (int k = 0; k < leaf->numMarkSurfaces; k++)
            {
                int s = (int)(leaf->firstMarkSurface[k] - r_worldData.surfaces);
                if (m->lastLeaf[s] == n)
                    continue;
                m->lastLeaf[s] = n;
                if (pass == 0)
                    m->leafStart[s + 1]++;
                else
                    m->leafList[m->leafStart[s + 1]++] = n;
            }
        }
        if (pass == 1)
            break;
        for (int s = 0; s < numSurfaces; s++)
            m->leafStart[s + 1] += m->leafStart[s];
        m->leafList = (int *)R_WorldTemp(m->leafStart[numSurfaces], sizeof(int));
        // The filling pass advances each surface's end from its start.
        for (int s = numSurfaces; s > 0; s--)
            m->leafStart[s] = m->leafStart[s - 1];
    }
}

// Marks every surface listed by a leaf that also lists the outer surface (at most 1023 leaves).
static void R_MarkLeafNeighbours(static_merge_t *m, int outer)
{
    int first = m->leafStart[outer];
    int end = m->leafStart[outer + 1];
    for (int i = first; i < end && i - first < MAX_MERGE_LEAVES; i++)
    {
        const world_node_t *leaf = &r_worldData.nodes[m->leafList[i]];
        for (int k = 0; k < leaf->numMarkSurfaces; k++)
            m->sharedLeaf[leaf->firstMarkSurface[k] - r_worldData.surfaces] = outer;
    }
}

static bool R_BatchesMerge(const static_batch_t *outer, const static_batch_t *candidate)
{
    const render_shader_t *a = outer->shader, *b = candidate->shader;
    // Water is drawn per surface, each with the plane through its own centre.
    if (candidate->mergeCount != -1 || candidate->brushModel != outer->brushModel || b->waterKind != 0)
        return false;
    // The name itself too: different names can share a hash, and the merged range draws with one.
    return a == b || (a->nameHash == b->nameHash && a->lightmapIndex == b->lightmapIndex &&
                      !K_CompareNoCase(a->name, b->name));
}

// Batches that may merge share their brush model, shader hash and lightmap index.
static bool R_MergeKeyLess(int a, int b)
{
    const static_batch_t *x = R_SurfaceBatch(a), *y = R_SurfaceBatch(b);
    if (x->brushModel != y->brushModel)
        return x->brushModel < y->brushModel;
    if (x->shader->nameHash != y->shader->nameHash)
        return x->shader->nameHash < y->shader->nameHash;
    return x->shader->lightmapIndex < y->shader->lightmapIndex;
}

static bool R_SameMergeKey(int a, int b)
{
    return !R_MergeKeyLess(a, b) && !R_MergeKeyLess(b, a);
}

// Each batch is compared only with its group, not with every batch of the map.
static void R_GroupBatches(static_merge_t *m)
{
    int numSurfaces = r_worldData.numSurfaces;
    m->order = (int *)R_WorldTemp(numSurfaces, sizeof(int));
    m->position = (int *)R_WorldTemp(numSurfaces, sizeof(int));
    m->groupStart = (int *)R_WorldTemp(numSurfaces, sizeof(int));
    m->numOrdered = 0;
    for (int s = 0; s < numSurfaces; s++)
        if (R_SurfaceBatch(s))
            m->order[m->numOrdered++] = s;
    std::stable_sort(m->order, m->order + m->numOrdered, R_MergeKeyLess);
    for (int p = 0; p < m->numOrdered; p++)
    {
        m->position[m->order[p]] = p;
        bool continues = p > 0 && R_SameMergeKey(m->order[p - 1], m->order[p]);
        m->groupStart[p] = continues ? m->groupStart[p - 1] : p;
    }
}

static void R_SetBatchCentre(static_batch_t *batch)
{
    float bounds[2][3] = {{999999, 999999, 999999}, {-999999, -999999, -999999}};
    for (int i = 0; i < batch->numVertexes; i++)
        BoundsInclude(r_static.vertexes[batch->firstVertex + i].xyz, bounds[0], bounds[1]);
    for (int k = 0; k < 3; k++)
        batch->center[k] = (bounds[0][k] + bounds[1][k]) * 0.5f;
}

void R_MergeStaticBatches()
{
    int numSurfaces = r_worldData.numSurfaces;
    bool sharedLeaves = r_cvars.ext_vertex_buffer_object->integer == 2;
    static_merge_t m = {};
    m.vertexes = (static_vertex_t *)R_WorldTemp(r_static.numVertexes, sizeof(static_vertex_t));
    m.indexes = (uint32_t *)R_WorldTemp(r_static.numIndexes, sizeof(uint32_t));
    m.mergedInto = (int *)R_WorldTemp(numSurfaces, sizeof(int));
    m.sharedLeaf = (int *)R_WorldTemp(numSurfaces, sizeof(int));
    m.leafStart = (int *)R_WorldTemp(numSurfaces + 1, sizeof(int));
    m.lastLeaf = (int *)R_WorldTemp(numSurfaces, sizeof(int));
    for (int i = 0; i < numSurfaces; i++)
        m.mergedInto[i] = m.sharedLeaf[i] = -1;
    R_AssignBrushModels();
    if (sharedLeaves)
        R_IndexSurfaceLeaves(&m);
    R_GroupBatches(&m);

    for (int i = 0; i < numSurfaces; i++)
    {
        static_batch_t *outer = R_SurfaceBatch(i);
        if (!outer || outer->mergeCount != -1 || m.mergedInto[i] >= 0)
            continue;
        int base = m.numVertexes;
        R_AppendBatchGeometry(&m, outer, base);
        outer->firstIndex = m.numIndexes - outer->numIndexes;
        outer->firstVertex = base;
        m.mergedInto[i] = i;
        if (sharedLeaves)
            R_MarkLeafNeighbours(&m, i);
        for (int p = m.groupStart[m.position[i]]; p < m.numOrdered && R_SameMergeKey(m.order[p], i); p++)
        {
            int j = m.order[p];
            static_batch_t *candidate = R_SurfaceBatch(j);
            if (j == i || m.mergedInto[j] >= 0 || !R_BatchesMerge(outer, candidate) ||
                (sharedLeaves && m.sharedLeaf[j] != i))
                continue;
            outer->mergeCount++;
            candidate->mergeCount++;
            R_AppendBatchGeometry(&m, candidate, base + outer->numVertexes);
            outer->numIndexes += candidate->numIndexes;
            outer->numVertexes += candidate->numVertexes;
            candidate->numIndexes = candidate->numVertexes = 0;
            m.mergedInto[j] = i;
        }
    }
    // Leaves draw the absorbing surface in place of every batch it took.
    for (int k = 0; k < r_worldData.numMarkSurfaces; k++)
    {
        int s = (int)(r_worldData.markSurfaces[k] - r_worldData.surfaces);
        if (m.mergedInto[s] >= 0)
            r_worldData.markSurfaces[k] = &r_worldData.surfaces[m.mergedInto[s]];
    }

    memcpy(r_static.vertexes, m.vertexes, sizeof(static_vertex_t) * (size_t)m.numVertexes);
    memcpy(r_static.indexes, m.indexes, sizeof(uint32_t) * (size_t)m.numIndexes);
    r_static.numVertexes = m.numVertexes;
    r_static.numIndexes = m.numIndexes;
    R_WorldFreeTemp(m.groupStart);
    R_WorldFreeTemp(m.position);
    R_WorldFreeTemp(m.order);
    if (m.leafList)
        R_WorldFreeTemp(m.leafList);
    R_WorldFreeTemp(m.lastLeaf);
    R_WorldFreeTemp(m.leafStart);
    R_WorldFreeTemp(m.sharedLeaf);
    R_WorldFreeTemp(m.mergedInto);
    R_WorldFreeTemp(m.indexes);
    R_WorldFreeTemp(m.vertexes);

    int remaining = 0;
    for (int i = 0; i < numSurfaces; i++)
    {
        static_batch_t *batch = R_SurfaceBatch(i);
        if (!batch || !batch->numVertexes || !batch->numIndexes)
            continue;
        R_SetBatchCentre(batch);
        remaining++;
    }
    re_services.Printf(PRINT_ALL, "R_VBO Surf Count: %d\n", remaining);
}
