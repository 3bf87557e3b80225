// Trace acceleration: the BSP tree copied with the shadow-casting triangles clipped into its leaves, a box
// hierarchy over each leaf's triangles, and the shadow ray walk.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <xmmintrin.h>

#include "compiler/bsp/patch_mesh.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "compiler/light/light_local.h"
#include "compiler/models/vemo.h"

constexpr int MAX_TW_VERTS = 12;
constexpr float TRACE_ON_EPSILON = 0.25f;
constexpr int MAX_BOX_DEPTH = 60; // below the walk's stack of 64
constexpr int BOX_BINS = 12;
constexpr int BOX_LEAF_SIZE = 4;
constexpr float BOX_TEST_COST = 1.0f; // a test of four boxes against one of four triangles

enum
{
    TRACE_LEAF = -1,
    TRACE_LEAF_SOLID = -2,
};

struct trace_info_t
{
    shader_info_t *si;
    int surfaceNum;
    int castShadows;
};

struct trace_winding_t
{
    vec4_t plane;
    int infoNum;
    int numVerts;
    float v[MAX_TW_VERTS][5];
};

// A triangle while building.
struct trace_triangle_t
{
    vec3_t a, edge1, edge2;
    int infoNum;
};

// Four triangles side by side for one SSE test of all four (unused lanes have no edges, which no ray meets);
// the texture coordinates, read only for filtering shaders, lie apart.
struct alignas(16) trace_triangle4_t
{
    float a[3][4], edge1[3][4], edge2[3][4];
    int infoNum[4];
    int triangle[4]; // into traceTexCoords
};

struct trace_texcoords_t
{
    float st[3][2];
};

struct trace_node_t
{
    int type;
    vec4_t plane;
    int children[2];
    int firstBox;           // leaves with triangles: the root of their box hierarchy, else -1
    std::vector<int> items; // windings while building
    int numItems;           // triangles; for interior nodes the sum of the children
};

// A box of the binary hierarchy while building: a leaf holds triangles [start, start + count), an inner box
// its two children at start and start + 1.
struct trace_box_t
{
    float mins[3];
    int start;
    float maxs[3];
    int count;
};

// The walked hierarchy: up to four children per box, their bounds side by side for one SSE test of all four.
struct alignas(16) trace_box4_t
{
    float mins[3][4], maxs[3][4];
    int child[4]; // a leaf's first triangle, or an inner child's box
    int count[4]; // a leaf's triangle count; 0 for an inner child
    int used;     // bit per child slot in use
};

static std::vector<trace_node_t> traceNodes;
static std::vector<trace_winding_t> traceWindings;
static std::vector<trace_triangle4_t> traceTriangles4;
static std::vector<trace_texcoords_t> traceTexCoords; // one per triangle
static std::vector<trace_info_t> traceInfos;
static std::vector<trace_box_t> traceBoxes; // while building
static std::vector<trace_box4_t> traceBoxes4;
static int skipSurfaceFlags, skipContentFlags, skipCompileFlags;
static int numTraceLeafNodes;

int NumTraceTriangles()
{
    return static_cast<int>(traceTexCoords.size());
}

static int AllocTraceNode()
{
    trace_node_t node;
    node.type = TRACE_LEAF;
    memset(node.plane, 0, sizeof(vec4_t));
    node.children[0] = node.children[1] = 0;
    node.firstBox = -1;
    node.numItems = 0;
    traceNodes.push_back(node);
    return static_cast<int>(traceNodes.size()) - 1;
}

// The compiled map's node tree as trace nodes, numbered in preorder (front before back). Walked with a stack
// of its own: a damaged map's tree may be a chain as deep as it has nodes, or reach a node twice (a cycle or
// a shared subtree), which is fatal.
static void CopyBSPTree()
{
    struct pending_t
    {
        int bspNode, parent, side;
    };
    // kept between calls: a fatal error leaves by a jump in the harnesses, past any destructor
    static std::vector<pending_t> pending;
    static std::vector<bool> reached;
    pending.assign(1, {0, -1, 0});
    reached.assign(numBSPNodes, false);
    while (!pending.empty())
    {
        pending_t p = pending.back();
        pending.pop_back();
        int n = AllocTraceNode();
        if (p.parent >= 0)
            traceNodes[p.parent].children[p.side] = n;
        if (p.bspNode < 0)
        {
            int leaf = -1 - p.bspNode;
            traceNodes[n].type = bspLeafs[leaf].cluster == -1 ? TRACE_LEAF_SOLID : TRACE_LEAF;
            continue;
        }
        if (reached[p.bspNode])
            FatalError("Node %d is reached twice: the map's tree is damaged", p.bspNode);
        reached[p.bspNode] = true;
        const bsp_node_t *node = &bspNodes[p.bspNode];
        const bsp_plane_t *plane = &bspPlanes[node->planeNum];
        Vec3Copy(plane->normal, traceNodes[n].plane);
        traceNodes[n].plane[3] = plane->dist;
        traceNodes[n].type = AxialPlaneType(plane->normal);
        pending.push_back({node->children[1], n, 1});
        pending.push_back({node->children[0], n, 0});
    }
}

static int AddTraceInfo(shader_info_t *si, int surfaceNum, int castShadows)
{
    for (int i = static_cast<int>(traceInfos.size()) - 1;
         i >= 0 && i >= static_cast<int>(traceInfos.size()) - 8; i--)
        if (traceInfos[i].si == si && traceInfos[i].surfaceNum == surfaceNum &&
            traceInfos[i].castShadows == castShadows)
            return i;
    traceInfos.push_back({si, surfaceNum, castShadows});
    return static_cast<int>(traceInfos.size()) - 1;
}

// Splits a winding at the plane; pieces of 3 or more points in front and behind (counts 0 when none).
static void SplitTraceWinding(const trace_winding_t *in, const vec4_t plane, int type, trace_winding_t *front,
                              trace_winding_t *back)
{
    float dists[MAX_TW_VERTS + 1];
    int sides[MAX_TW_VERTS + 1];
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < in->numVerts; i++)
    {
        dists[i] = Vec3Dot(in->v[i], plane) - plane[3];
        sides[i] =
            dists[i] > TRACE_ON_EPSILON ? SIDE_FRONT : (dists[i] < -TRACE_ON_EPSILON ? SIDE_BACK : SIDE_ON);
        counts[sides[i]]++;
    }
    *front = *in;
    *back = *in;
    front->numVerts = back->numVerts = 0;
    if (counts[SIDE_BACK] == 0)
    {
        front->numVerts = in->numVerts;
        return;
    }
    if (counts[SIDE_FRONT] == 0)
    {
        back->numVerts = in->numVerts;
        return;
    }
    // a convex piece gains at most one point per cut; pieces past the limit are split further by the caller
    float fv[MAX_TW_VERTS * 2][5], bv[MAX_TW_VERTS * 2][5];
    int nf = 0, nb = 0;
    for (int i = 0; i < in->numVerts; i++)
    {
        const float *p1 = in->v[i];
        if (sides[i] != SIDE_BACK)
            memcpy(fv[nf++], p1, sizeof(float) * 5);
        if (sides[i] != SIDE_FRONT)
            memcpy(bv[nb++], p1, sizeof(float) * 5);
        int j = (i + 1) % in->numVerts;
        if (sides[i] == SIDE_ON || sides[j] == SIDE_ON || sides[i] == sides[j])
            continue;
        const float *p2 = in->v[j];
        float frac = dists[i] / (dists[i] - dists[j]);
        float mid[5];
        for (int k = 0; k < 5; k++)
            mid[k] = p1[k] + frac * (p2[k] - p1[k]);
        if (type < 3)
            mid[type] = plane[3];
        memcpy(fv[nf++], mid, sizeof(mid));
        memcpy(bv[nb++], mid, sizeof(mid));
    }
    // keep the first MAX_TW_VERTS points; FilterTraceWinding re-fans any overflow before calling
    front->numVerts = nf > MAX_TW_VERTS ? MAX_TW_VERTS : nf;
    back->numVerts = nb > MAX_TW_VERTS ? MAX_TW_VERTS : nb;
    memcpy(front->v, fv, sizeof(float) * 5 * front->numVerts);
    memcpy(back->v, bv, sizeof(float) * 5 * back->numVerts);
}

static void FilterTraceWindingIntoNode(trace_winding_t *tw, int nodeNum);

// Windings near the point limit are fanned into two halves before a cut could push them past it.
static void FilterFannedWinding(trace_winding_t *tw, int nodeNum)
{
    if (tw->numVerts < MAX_TW_VERTS)
    {
        FilterTraceWindingIntoNode(tw, nodeNum);
        return;
    }
    trace_winding_t a = *tw, b = *tw;
    int half = tw->numVerts / 2;
    a.numVerts = half + 1;
    b.numVerts = tw->numVerts - half + 1;
    memcpy(b.v[0], tw->v[0], sizeof(float) * 5);
    memcpy(b.v[1], tw->v[half], sizeof(float) * 5 * (tw->numVerts - half));
    FilterTraceWindingIntoNode(&a, nodeNum);
    FilterTraceWindingIntoNode(&b, nodeNum);
}

static void FilterTraceWindingIntoNode(trace_winding_t *tw, int nodeNum)
{
    trace_node_t *node = &traceNodes[nodeNum];
    if (node->type < 0)
    {
        if (node->type == TRACE_LEAF_SOLID)
            return; // nothing inside solid space is ever reached
        traceWindings.push_back(*tw);
        traceNodes[nodeNum].items.push_back(static_cast<int>(traceWindings.size()) - 1);
        return;
    }
    if (node->children[0] == 0 || node->children[1] == 0)
        FatalError("Invalid tracenode: %d", nodeNum);
    vec4_t plane;
    memcpy(plane, node->plane, sizeof(vec4_t));
    int type = node->type;
    int children[2] = {node->children[0], node->children[1]};
    if (Vec3Dot(tw->plane, plane) > 0.999f && fabsf(tw->plane[3] - plane[3]) < 0.001f)
    {
        FilterFannedWinding(tw, children[0]);
        return;
    }
    if (Vec3Dot(tw->plane, plane) < -0.999f && fabsf(tw->plane[3] + plane[3]) < 0.001f)
    {
        FilterFannedWinding(tw, children[1]);
        return;
    }
    trace_winding_t front, back;
    SplitTraceWinding(tw, plane, type, &front, &back);
    if (front.numVerts >= 3)
        FilterFannedWinding(&front, children[0]);
    if (back.numVerts >= 3)
        FilterFannedWinding(&back, children[1]);
}

static void AddTraceTriangle(const bsp_draw_vert_t *a, const bsp_draw_vert_t *b, const bsp_draw_vert_t *c,
                             int infoNum, const m4x4_t transform)
{
    trace_winding_t tw;
    const bsp_draw_vert_t *v[3] = {a, b, c};
    for (int i = 0; i < 3; i++)
    {
        vec3_t p;
        Vec3Copy(v[i]->xyz, p);
        if (transform)
            Matrix4TransformPoint(transform, p);
        Vec3Copy(p, tw.v[i]);
        tw.v[i][3] = v[i]->st[0];
        tw.v[i][4] = v[i]->st[1];
    }
    tw.numVerts = 3;
    tw.infoNum = infoNum;
    // plane (c - a) x (b - a), as the BSP stage orients face triangles
    vec3_t ab, ac, normal;
    Vec3Sub(tw.v[1], tw.v[0], ab);
    Vec3Sub(tw.v[2], tw.v[0], ac);
    Vec3Cross(ac, ab, normal);
    float len = Vec3Length(normal);
    if (len < 1e-6f)
        return; // degenerate
    Vec3Scale(normal, 1.0f / len, tw.plane);
    tw.plane[3] = Vec3Dot(tw.v[0], tw.plane);
    FilterTraceWindingIntoNode(&tw, 0);
}

static bool SurfaceCastsShadows(int surfaceNum, const shader_info_t *si, int castShadows)
{
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[surfaceNum];
    if (!si || castShadows == 0)
        return false;
    if (ds->surfaceType == MST_PATCH && !lightSettings.patchShadows && !si->patchShadows)
        return false;
    const bsp_shader_t *bs = &bspShaders[ds->shaderNum];
    if ((bs->surfaceFlags & skipSurfaceFlags) || (bs->contentFlags & skipContentFlags))
        return false;
    if (si->compileFlags & C_NODRAW)
        return false;
    if ((si->compileFlags & C_TRANSLUCENT) && !(si->compileFlags & (C_ALPHASHADOW | C_LIGHTFILTER)))
        return false;
    if (SurfaceExtraParent(surfaceNum) >= 0)
        return false;
    return true;
}

static void PopulateSurface(int surfaceNum, int castShadows, const m4x4_t transform)
{
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[surfaceNum];
    shader_info_t *si = SurfaceExtraShader(surfaceNum);
    if (!si)
        si = ShaderInfoForName(bspShaders[ds->shaderNum].name);
    if (!SurfaceCastsShadows(surfaceNum, si, castShadows))
        return;
    int info = AddTraceInfo(si, surfaceNum, castShadows);
    const bsp_draw_vert_t *verts = &bspDrawVerts[ds->firstVert];
    if (ds->surfaceType == MST_PLANAR || ds->surfaceType == MST_TRIANGLE_SOUP)
    {
        const int *idx = &bspDrawIndexes[ds->firstIndex];
        for (int i = 0; i + 2 < ds->numIndexes; i += 3)
            AddTraceTriangle(&verts[idx[i]], &verts[idx[i + 1]], &verts[idx[i + 2]], info, transform);
    }
    else if (ds->surfaceType == MST_PATCH && ds->patchWidth >= 3 && ds->patchHeight >= 3)
    {
        int level = CurveSubdivisionLevel(SurfaceExtraLongestCurve(surfaceNum),
                                          static_cast<float>(patchSubdivisions));
        patch_grid_t *mesh = SubdivideMeshFixed(ds->patchWidth, ds->patchHeight, verts, level);
        for (int y = 0; y + 1 < mesh->height; y++)
            for (int x = 0; x + 1 < mesh->width; x++)
            {
                const bsp_draw_vert_t *p[4] = {
                    &mesh->verts[y * mesh->width + x], &mesh->verts[y * mesh->width + x + 1],
                    &mesh->verts[(y + 1) * mesh->width + x + 1], &mesh->verts[(y + 1) * mesh->width + x]};
                if ((x + y) & 1)
                {
                    AddTraceTriangle(p[0], p[1], p[2], info, transform);
                    AddTraceTriangle(p[0], p[2], p[3], info, transform);
                }
                else
                {
                    AddTraceTriangle(p[0], p[1], p[3], info, transform);
                    AddTraceTriangle(p[1], p[2], p[3], info, transform);
                }
            }
        ReleaseMesh(mesh);
    }
}

static void PopulateModel(int modelNum, const m4x4_t transform)
{
    const bsp_model_t *model = &bspModels[modelNum];
    for (int i = 0; i < model->numSurfaces; i++)
    {
        int s = model->firstSurface + i;
        PopulateSurface(s, SurfaceExtraCastShadows(s), transform);
    }
}

// Brush-model transform from "origin", "angles" or "angle", and "modelscale" or "modelscale_vec".
static void EntityTransform(const map_entity_t *e, m4x4_t transform)
{
    vec3_t origin, angles = {0, 0, 0}, scale = {1, 1, 1}, pivot = {0, 0, 0};
    EntityKeyVector(e, "origin", origin);
    if (EntityKeyValue(e, "angles")[0])
    {
        vec3_t a;
        EntityKeyVector(e, "angles", a);
        Vec3Set(angles, a[ROLL], a[PITCH], a[YAW]);
    }
    else
        angles[2] = EntityKeyFloat(e, "angle");
    float s = EntityKeyFloat(e, "modelscale");
    if (s != 0)
        Vec3Set(scale, s, s, s);
    else if (EntityKeyValue(e, "modelscale_vec")[0])
        EntityKeyVector(e, "modelscale_vec", scale);
    Matrix4Identity(transform);
    Matrix4PivotTransform(transform, origin, angles, 0, scale, pivot);
}

// The triangles of a model file (through the model library) under the entity's transform.
static void PopulateModelFile(const char *name, int frame, int castShadows, const m4x4_t transform)
{
    vemo_model_t *model = VemoLoadModel(name, frame);
    if (!model)
        return;
    for (int i = 0; i < VemoModelSurfaceCount(model); i++)
    {
        const vemo_surface_t *surface = VemoModelSurfaceAt(model, i);
        if (VemoSurfaceKind(surface) != VEMO_SURFACE_TRIANGLES)
            continue;
        const char *shaderName = VemoNameOf(VemoSurfaceShader(surface));
        if (!shaderName[0])
            continue;
        shader_info_t *si = ShaderInfoForName(shaderName);
        if ((si->compileFlags & C_NODRAW) ||
            ((si->compileFlags & C_TRANSLUCENT) && !(si->compileFlags & (C_ALPHASHADOW | C_LIGHTFILTER))))
            continue;
        int info = AddTraceInfo(si, -1, castShadows);
        int vertexes = VemoSurfaceVertexCount(surface), count = VemoSurfaceIndexCount(surface);
        for (int k = 0; k + 2 < count; k += 3)
        {
            const int32_t *idx = VemoSurfaceIndexesFrom(surface, k);
            bsp_draw_vert_t v[3] = {};
            bool valid = true;
            for (int c = 0; c < 3 && valid; c++)
            {
                valid = idx[c] >= 0 && idx[c] < vertexes;
                if (!valid)
                    break;
                Vec3Copy(VemoSurfacePositionAt(surface, idx[c]), v[c].xyz);
                const float *st = VemoSurfaceTexCoordAt(surface, 0, idx[c]);
                if (st)
                {
                    v[c].st[0] = st[0];
                    v[c].st[1] = st[1];
                }
            }
            if (valid)
                AddTraceTriangle(&v[0], &v[1], &v[2], info, transform);
        }
    }
    VemoFreeModel(model);
}

static void PopulateTraceNodes()
{
    // A map without models has no world: model 0's record is then not this map's.
    if (numBSPModels > 0)
        PopulateModel(0, nullptr);
    for (int i = 1; i < numEntities; i++)
    {
        const map_entity_t *e = &entities[i];
        int cast = 0;
        ReadShadowKeys(e, nullptr, &cast, nullptr);
        if (cast == 0)
            continue;
        m4x4_t transform;
        EntityTransform(e, transform);
        for (const char *key : {"model", "model2"})
        {
            const char *value = EntityKeyValue(e, key);
            if (!value[0])
                continue;
            if (value[0] != '*')
            {
                PopulateModelFile(value, EntityKeyInt(e, key[5] ? "_frame2" : "_frame"), cast, transform);
                break;
            }
            int n = atoi(value + 1);
            if (n > 0 && n < numBSPModels)
                PopulateModel(n, transform);
        }
    }
}

// A leaf's triangles under a bounding-volume hierarchy: binned surface-area splits over the centres, boxes
// grown by the edge tolerance of the triangle test so that they hold every hit the test accepts.
static float BoxArea(const float mins[3], const float maxs[3])
{
    float x = maxs[0] - mins[0], y = maxs[1] - mins[1], z = maxs[2] - mins[2];
    return x * y + y * z + z * x;
}

static void GrowBox(float mins[3], float maxs[3], const float bmins[3], const float bmaxs[3])
{
    for (int k = 0; k < 3; k++)
    {
        mins[k] = fminf(mins[k], bmins[k]);
        maxs[k] = fmaxf(maxs[k], bmaxs[k]);
    }
}

struct build_item_t
{
    float mins[3], maxs[3], centre[3];
    int triangle;
};

static void EmptyBox(float mins[3], float maxs[3])
{
    for (int k = 0; k < 3; k++)
    {
        mins[k] = BOUNDS_EMPTY;
        maxs[k] = -BOUNDS_EMPTY;
    }
}

// Builds the node at nodeNum over items[first, first + count); leaves are fixed up to triangle ranges later.
// The bin of a centre along an axis that starts at lo, clamped before the conversion: a damaged map's centres
// can lie a denormal apart (an infinite scale) or be no numbers.
static int CentreBin(float centre, float lo, float scale)
{
    float at = (centre - lo) * scale;
    return at >= BOX_BINS ? BOX_BINS - 1 : at > 0 ? (int)at : 0;
}

static void BuildBoxNode(int nodeNum, build_item_t *items, int first, int count, int depth, int leafSize)
{
    trace_box_t *node = &traceBoxes[nodeNum];
    EmptyBox(node->mins, node->maxs);
    float cmins[3], cmaxs[3];
    EmptyBox(cmins, cmaxs);
    for (int i = first; i < first + count; i++)
    {
        GrowBox(node->mins, node->maxs, items[i].mins, items[i].maxs);
        GrowBox(cmins, cmaxs, items[i].centre, items[i].centre);
    }
    node->start = first;
    node->count = count;
    if (count <= leafSize || depth >= MAX_BOX_DEPTH)
        return;
    // the cheapest of BOX_BINS - 1 cuts on each axis, by area times count on both sides
    int bestAxis = -1, bestCut = 0;
    // triangles are tested four at a time: the cost of a leaf is its blocks of four
    float bestCost = BoxArea(node->mins, node->maxs) * (float)((count + 3) / 4 - BOX_TEST_COST);
    for (int axis = 0; axis < 3; axis++)
    {
        float extent = cmaxs[axis] - cmins[axis];
        if (extent <= 0)
            continue;
        float binMins[BOX_BINS][3], binMaxs[BOX_BINS][3];
        int binCounts[BOX_BINS] = {};
        for (int b = 0; b < BOX_BINS; b++)
            EmptyBox(binMins[b], binMaxs[b]);
        float scale = BOX_BINS / extent;
        for (int i = first; i < first + count; i++)
        {
            int b = CentreBin(items[i].centre[axis], cmins[axis], scale);
            binCounts[b]++;
            GrowBox(binMins[b], binMaxs[b], items[i].mins, items[i].maxs);
        }
        float rightArea[BOX_BINS];
        int rightCount[BOX_BINS];
        float mins[3], maxs[3];
        EmptyBox(mins, maxs);
        int n = 0;
        for (int b = BOX_BINS - 1; b > 0; b--)
        {
            GrowBox(mins, maxs, binMins[b], binMaxs[b]);
            n += binCounts[b];
            rightArea[b] = n ? BoxArea(mins, maxs) : 0;
            rightCount[b] = n;
        }
        EmptyBox(mins, maxs);
        n = 0;
        for (int b = 0; b + 1 < BOX_BINS; b++)
        {
            GrowBox(mins, maxs, binMins[b], binMaxs[b]);
            n += binCounts[b];
            if (n == 0 || rightCount[b + 1] == 0)
                continue;
            float cost = BoxArea(mins, maxs) * (float)((n + 3) / 4) +
                         rightArea[b + 1] * (float)((rightCount[b + 1] + 3) / 4);
            if (cost < bestCost)
            {
                bestCost = cost;
                bestAxis = axis;
                bestCut = b + 1;
            }
        }
    }
    if (bestAxis < 0)
        return;
    float scale = BOX_BINS / (cmaxs[bestAxis] - cmins[bestAxis]);
    int mid = first;
    for (int i = first; i < first + count; i++)
    {
        if (CentreBin(items[i].centre[bestAxis], cmins[bestAxis], scale) < bestCut)
            std::swap(items[i], items[mid++]);
    }
    int children = static_cast<int>(traceBoxes.size());
    traceBoxes.resize(traceBoxes.size() + 2);
    traceBoxes[nodeNum].start = children;
    traceBoxes[nodeNum].count = 0;
    BuildBoxNode(children, items, first, mid - first, depth + 1, leafSize);
    BuildBoxNode(children + 1, items, mid, first + count - mid, depth + 1, leafSize);
}

// The four-wide box for the binary box b: its children, the inner one of largest area replaced by its own two
// while there is room. A binary leaf becomes a box with one child.
static int CollapseBoxes(int b)
{
    int slots[4] = {b, 0, 0, 0}, used = 1;
    if (traceBoxes[b].count == 0)
    {
        slots[0] = traceBoxes[b].start;
        slots[1] = traceBoxes[b].start + 1;
        used = 2;
    }
    while (used < 4)
    {
        int widest = -1;
        float widestArea = -1;
        for (int i = 0; i < used; i++)
        {
            const trace_box_t *box = &traceBoxes[slots[i]];
            float area = BoxArea(box->mins, box->maxs);
            if (box->count == 0 && area > widestArea)
            {
                widest = i;
                widestArea = area;
            }
        }
        if (widest < 0)
            break;
        int inner = slots[widest];
        slots[widest] = traceBoxes[inner].start;
        slots[used++] = traceBoxes[inner].start + 1;
    }
    int index = static_cast<int>(traceBoxes4.size());
    traceBoxes4.emplace_back();
    trace_box4_t wide = {};
    for (int i = 0; i < used; i++)
    {
        const trace_box_t *box = &traceBoxes[slots[i]];
        for (int k = 0; k < 3; k++)
        {
            wide.mins[k][i] = box->mins[k];
            wide.maxs[k][i] = box->maxs[k];
        }
        wide.count[i] = box->count;
        wide.child[i] = box->count > 0 ? box->start : CollapseBoxes(slots[i]);
        wide.used |= 1 << i;
    }
    traceBoxes4[index] = wide;
    return index;
}

// Gives the trace leaf a hierarchy over its windings' triangles, laid out in the order of its leaves.
static void BuildLeafBoxes(int nodeNum, const std::vector<trace_triangle_t> &triangles,
                           const std::vector<trace_texcoords_t> &texCoords)
{
    std::vector<build_item_t> items(triangles.size());
    for (size_t i = 0; i < triangles.size(); i++)
    {
        const trace_triangle_t *tt = &triangles[i];
        build_item_t *item = &items[i];
        // the box of the triangle grown to the edge tolerance of RayTriangleDistance (u, v >= -0.01 and
        // u + v <= 1.01), and a little more for rounding
        static const float corners[3][2] = {{-0.01f, -0.01f}, {1.02f, -0.01f}, {-0.01f, 1.02f}};
        for (int k = 0; k < 3; k++)
        {
            float lo = BOUNDS_EMPTY, hi = -BOUNDS_EMPTY;
            for (const float *c : corners)
            {
                float p = tt->a[k] + c[0] * tt->edge1[k] + c[1] * tt->edge2[k];
                lo = fminf(lo, p);
                hi = fmaxf(hi, p);
            }
            float pad = 0.001f * (hi - lo) + 0.01f;
            item->mins[k] = lo - pad;
            item->maxs[k] = hi + pad;
            item->centre[k] = 0.5f * (lo + hi);
        }
        item->triangle = static_cast<int>(i);
    }
    traceBoxes.clear();
    traceBoxes.emplace_back();
    // -lomem keeps one box per leaf, its triangles tested in turn
    BuildBoxNode(0, items.data(), 0, static_cast<int>(items.size()), 0,
                 lightSettings.loMem ? INT32_MAX : BOX_LEAF_SIZE);
    // each leaf's triangles in blocks of four; the leaf then counts blocks
    for (trace_box_t &box : traceBoxes)
    {
        if (box.count == 0)
            continue;
        int first = box.start, count = box.count;
        box.start = static_cast<int>(traceTriangles4.size());
        box.count = (count + 3) / 4;
        for (int i = 0; i < count; i++)
        {
            if (i % 4 == 0)
                traceTriangles4.push_back(trace_triangle4_t{});
            trace_triangle4_t *block = &traceTriangles4.back();
            const trace_triangle_t *tt = &triangles[items[first + i].triangle];
            for (int k = 0; k < 3; k++)
            {
                block->a[k][i % 4] = tt->a[k];
                block->edge1[k][i % 4] = tt->edge1[k];
                block->edge2[k][i % 4] = tt->edge2[k];
            }
            block->infoNum[i % 4] = tt->infoNum;
            block->triangle[i % 4] = static_cast<int>(traceTexCoords.size());
            traceTexCoords.push_back(texCoords[items[first + i].triangle]);
        }
    }
    traceNodes[nodeNum].firstBox = CollapseBoxes(0);
}

static int TriangulateNode(int nodeNum)
{
    trace_node_t *node = &traceNodes[nodeNum];
    if (node->type >= 0)
    {
        int a = TriangulateNode(node->children[0]);
        int b = TriangulateNode(node->children[1]);
        traceNodes[nodeNum].numItems = a + b;
        return a + b;
    }
    std::vector<trace_triangle_t> triangles;
    std::vector<trace_texcoords_t> texCoords;
    for (int item : node->items)
    {
        const trace_winding_t *tw = &traceWindings[item];
        for (int k = 2; k < tw->numVerts; k++)
        {
            trace_triangle_t tt;
            tt.infoNum = tw->infoNum;
            Vec3Copy(tw->v[0], tt.a);
            Vec3Sub(tw->v[k - 1], tw->v[0], tt.edge1);
            Vec3Sub(tw->v[k], tw->v[0], tt.edge2);
            triangles.push_back(tt);
            trace_texcoords_t tc;
            const float *corners[3] = {tw->v[0], tw->v[k - 1], tw->v[k]};
            for (int c = 0; c < 3; c++)
            {
                tc.st[c][0] = corners[c][3];
                tc.st[c][1] = corners[c][4];
            }
            texCoords.push_back(tc);
        }
    }
    node = &traceNodes[nodeNum];
    std::vector<int>().swap(node->items);
    node->numItems = static_cast<int>(triangles.size());
    if (!triangles.empty())
    {
        numTraceLeafNodes++;
        BuildLeafBoxes(nodeNum, triangles, texCoords);
    }
    return static_cast<int>(triangles.size());
}

void FreeTraceNodes()
{
    traceNodes.clear();
    traceNodes.shrink_to_fit();
    traceWindings.clear();
    traceWindings.shrink_to_fit();
    traceTriangles4.clear();
    traceTriangles4.shrink_to_fit();
    traceTexCoords.clear();
    traceTexCoords.shrink_to_fit();
    traceBoxes.clear();
    traceBoxes.shrink_to_fit();
    traceBoxes4.clear();
    traceBoxes4.shrink_to_fit();
    traceInfos.clear();
}

void SetupTraceNodes()
{
    LevelPrintf(PRINT_VERBOSE, "--- SetupTraceNodes ---\n");
    FreeTraceNodes();
    int surfaceFlags = 0, contentFlags = 0, compileFlags = 0;
    LookupSurfaceParm("nodraw", &contentFlags, &surfaceFlags, &compileFlags);
    skipSurfaceFlags = surfaceFlags;
    skipContentFlags = contentFlags;
    skipCompileFlags = compileFlags;
    numTraceLeafNodes = 0;
    if (numBSPNodes > 0)
        CopyBSPTree();
    else
        AllocTraceNode(); // a map without nodes: one open leaf
    PopulateTraceNodes();
    size_t windings = traceWindings.size();
    TriangulateNode(0);
    traceWindings.clear();
    traceWindings.shrink_to_fit();
    traceBoxes.clear();
    traceBoxes.shrink_to_fit();
    LevelPrintf(PRINT_VERBOSE, "%9d trace windings (%.2fMB)\n", static_cast<int>(windings),
                windings * sizeof(trace_winding_t) / (1024.0 * 1024.0));
    LevelPrintf(PRINT_VERBOSE, "%9d trace triangles (%.2fMB)\n", NumTraceTriangles(),
                traceTriangles4.size() * sizeof(trace_triangle4_t) / (1024.0 * 1024.0));
    LevelPrintf(PRINT_VERBOSE, "%9d trace nodes (%.2fMB)\n", static_cast<int>(traceNodes.size()),
                traceNodes.size() * sizeof(trace_node_t) / (1024.0 * 1024.0));
    LevelPrintf(PRINT_VERBOSE, "%9d leaf nodes with triangles\n", numTraceLeafNodes);
    LevelPrintf(PRINT_VERBOSE, "%9d average windings per leaf node\n",
                static_cast<int>(windings / (numTraceLeafNodes + 1)));
    LevelPrintf(PRINT_VERBOSE, "%9d trace boxes (%.2fMB)\n", static_cast<int>(traceBoxes4.size()),
                traceBoxes4.size() * sizeof(trace_box4_t) / (1024.0 * 1024.0));
}

float PrepareRay(shadow_ray_t *ray)
{
    Vec3Sub(ray->end, ray->origin, ray->displacement);
    ray->distance = Vec3Length(ray->displacement);
    if (ray->distance > 0)
        Vec3Scale(ray->displacement, 1.0f / ray->distance, ray->direction);
    else
        Vec3Clear(ray->direction);
    Vec3Copy(ray->origin, ray->hit);
    return ray->distance;
}

bool ShadowGroupBlocks(int cast, int receive)
{
    if (receive == 1)
        return cast == 1;
    if (receive > 1)
        return cast == 1 || abs(cast) == receive;
    if (receive < 0)
        return abs(cast) == abs(receive);
    return false;
}

// The ray in all four lanes of an SSE register: origin, direction, the reciprocals of the direction for the
// box test (finite: zero components are nudged first), the inhibit radius and the length.
struct ray_lanes_t
{
    __m128 origin[3], direction[3], inv[3], inhibit, distance;
};

static void SetRayLanes(const vec3_t origin, const vec3_t direction, float inhibit, float distance,
                        ray_lanes_t *lanes)
{
    for (int k = 0; k < 3; k++)
    {
        float d = direction[k];
        if (fabsf(d) < 1e-20f)
            d = d < 0 ? -1e-20f : 1e-20f;
        lanes->origin[k] = _mm_set1_ps(origin[k]);
        lanes->direction[k] = _mm_set1_ps(direction[k]);
        lanes->inv[k] = _mm_set1_ps(1.0f / d);
    }
    lanes->inhibit = _mm_set1_ps(inhibit);
    lanes->distance = _mm_set1_ps(distance);
}

// a[1] * b[2] - a[2] * b[1] and so on, lane by lane as Vec3Cross computes it
static void CrossLanes(const __m128 a[3], const __m128 b[3], __m128 out[3])
{
    out[0] = _mm_sub_ps(_mm_mul_ps(a[1], b[2]), _mm_mul_ps(a[2], b[1]));
    out[1] = _mm_sub_ps(_mm_mul_ps(a[2], b[0]), _mm_mul_ps(a[0], b[2]));
    out[2] = _mm_sub_ps(_mm_mul_ps(a[0], b[1]), _mm_mul_ps(a[1], b[0]));
}

static __m128 DotLanes(const __m128 a[3], const __m128 b[3])
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])), _mm_mul_ps(a[2], b[2]));
}

// The tree's acceptance rule for four triangles at once: a bit per triangle met at t in (inhibit, distance),
// with t, u and v of each lane. Near-parallel rays (|det| < 0.25) miss; hits up to 0.01 outside an edge
// count. Every step rounds as the single-float scalar form would.
static int RayMeetsTriangles(const ray_lanes_t *ray, const trace_triangle4_t *tris, float t[4], float u[4],
                             float v[4])
{
    __m128 e1[3], e2[3], s[3], p[3], q[3];
    for (int k = 0; k < 3; k++)
    {
        e1[k] = _mm_load_ps(tris->edge1[k]);
        e2[k] = _mm_load_ps(tris->edge2[k]);
        s[k] = _mm_sub_ps(ray->origin[k], _mm_load_ps(tris->a[k]));
    }
    CrossLanes(ray->direction, e2, p);
    __m128 det = DotLanes(e1, p);
    __m128 size = _mm_andnot_ps(_mm_set1_ps(-0.0f), det);
    __m128 missed = _mm_cmplt_ps(size, _mm_set1_ps(0.25f));
    __m128 ul = _mm_div_ps(DotLanes(s, p), det);
    missed = _mm_or_ps(
        missed, _mm_or_ps(_mm_cmplt_ps(ul, _mm_set1_ps(-0.01f)), _mm_cmpgt_ps(ul, _mm_set1_ps(1.01f))));
    if (_mm_movemask_ps(missed) == 15)
        return 0;
    CrossLanes(s, e1, q);
    __m128 vl = _mm_div_ps(DotLanes(ray->direction, q), det);
    missed = _mm_or_ps(missed, _mm_or_ps(_mm_cmplt_ps(vl, _mm_set1_ps(-0.01f)),
                                         _mm_cmpgt_ps(_mm_add_ps(ul, vl), _mm_set1_ps(1.01f))));
    if (_mm_movemask_ps(missed) == 15)
        return 0;
    __m128 tl = _mm_div_ps(DotLanes(e2, q), det);
    __m128 inside = _mm_and_ps(_mm_cmpgt_ps(tl, ray->inhibit), _mm_cmplt_ps(tl, ray->distance));
    int met = _mm_movemask_ps(_mm_andnot_ps(missed, inside));
    _mm_storeu_ps(t, tl);
    _mm_storeu_ps(u, ul);
    _mm_storeu_ps(v, vl);
    return met;
}

float RayTriangleDistance(const vec3_t origin, const vec3_t direction, const vec3_t a, const vec3_t edge1,
                          const vec3_t edge2, float inhibit, float distance, float *u, float *v)
{
    ray_lanes_t lanes;
    SetRayLanes(origin, direction, inhibit, distance, &lanes);
    trace_triangle4_t one = {};
    for (int k = 0; k < 3; k++)
    {
        one.a[k][0] = a[k];
        one.edge1[k][0] = edge1[k];
        one.edge2[k][0] = edge2[k];
    }
    float t[4], us[4], vs[4];
    if (!(RayMeetsTriangles(&lanes, &one, t, us, vs) & 1))
        return -1;
    *u = us[0];
    *v = vs[0];
    return t[0];
}

// One texel's filter on the ray colour; true when some light still passes.
static bool FilterThroughTexel(shadow_ray_t *ray, const trace_texcoords_t *tc, const shader_info_t *si,
                               float u, float v)
{
    const image_record_t *image = si->lightImage ? si->lightImage : si->shaderImage;
    if (!image || !image->pixels)
        return false;
    if (u < -0.0001f || u > 1.0001f || v < -0.0001f || v > 1.0001f || u + v > 1.0001f)
        return true; // outside the stricter range: no texel under the ray
    float w = 1 - u - v;
    float st[2] = {w * tc->st[0][0] + u * tc->st[1][0] + v * tc->st[2][0],
                   w * tc->st[0][1] + u * tc->st[1][1] + v * tc->st[2][1]};
    if (!std::isfinite(st[0]) || !std::isfinite(st[1]))
        return false;
    float sf = st[0] - floorf(st[0]), tf = st[1] - floorf(st[1]);
    int column = static_cast<int>(sf * image->width), row = static_cast<int>(tf * image->height);
    column = column < 0 ? 0 : (column >= image->width ? image->width - 1 : column);
    row = row < 0 ? 0 : (row >= image->height ? image->height - 1 : row);
    const uint8_t *texel = image->pixels + (static_cast<size_t>(row) * image->width + column) * 4;
    if (si->compileFlags & C_LIGHTFILTER)
        for (int i = 0; i < 3; i++)
            ray->color[i] *= texel[i] / 255.0f;
    if (si->compileFlags & C_ALPHASHADOW)
        for (int i = 0; i < 3; i++)
            ray->color[i] *= (255 - texel[3]) / 255.0f;
    return ray->color[0] > 0.001f || ray->color[1] > 0.001f || ray->color[2] > 0.001f;
}

// True when the triangle that the ray meets at t (u, v) blocks it.
static bool TraceTriangle(shadow_ray_t *ray, int infoNum, int triangle, float t, float u, float v)
{
    const trace_info_t *ti = &traceInfos[infoNum];
    const shader_info_t *si = ti->si;
    if (ray->compileFlags & si->compileFlags & C_SKY)
        return false;
    if (!ShadowGroupBlocks(ti->castShadows, ray->recvShadows))
        return false;
    if (t <= 0.5f)
        for (int i = 0; i < ray->numSurfaces; i++)
            if (ray->surfaces[i] == ti->surfaceNum)
                return false;
    ray->compileFlags |= si->compileFlags;
    if (si->compileFlags & C_SKY)
        return false;
    if ((si->compileFlags & (C_ALPHASHADOW | C_LIGHTFILTER)) && (si->lightImage || si->shaderImage))
    {
        if (FilterThroughTexel(ray, &traceTexCoords[triangle], si, u, v))
            return false;
        ray->opaque = 1;
        Vec3MA(ray->origin, t, ray->direction, ray->hit);
        return true;
    }
    ray->opaque = 1;
    Vec3MA(ray->origin, t, ray->direction, ray->hit);
    Vec3Clear(ray->color);
    return true;
}

// Tests the triangles of the boxes the ray meets, nearer boxes first; true when one blocks the ray.
static bool TraceLeafBoxes(shadow_ray_t *ray, int root, const ray_lanes_t *br)
{
    struct pending_t
    {
        int child, count;
    };
    pending_t stack[4 + 3 * MAX_BOX_DEPTH]; // a box pushes at most three beside the one walked on
    int top = 0;
    pending_t next = {root, 0};
    for (;;)
    {
        if (next.count > 0)
        {
            // the geometry first: most triangles tested are missed, and their shaders need not be read
            for (int i = next.child; i < next.child + next.count; i++)
            {
                const trace_triangle4_t *block = &traceTriangles4[i];
                float t[4], u[4], v[4];
                for (int met = RayMeetsTriangles(br, block, t, u, v); met; met &= met - 1)
                {
                    int lane = __builtin_ctz((unsigned)met);
                    if (TraceTriangle(ray, block->infoNum[lane], block->triangle[lane], t[lane], u[lane],
                                      v[lane]))
                        return true;
                }
            }
        }
        else
        {
            const trace_box4_t *box = &traceBoxes4[next.child];
            __m128 t0 = _mm_setzero_ps(), t1 = br->distance;
            for (int k = 0; k < 3; k++)
            {
                __m128 a = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box->mins[k]), br->origin[k]), br->inv[k]);
                __m128 b = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(box->maxs[k]), br->origin[k]), br->inv[k]);
                t0 = _mm_max_ps(t0, _mm_min_ps(a, b));
                t1 = _mm_min_ps(t1, _mm_max_ps(a, b));
            }
            int met = _mm_movemask_ps(_mm_cmple_ps(t0, t1)) & box->used;
            float near[4];
            _mm_storeu_ps(near, t0);
            // the boxes met, nearest first
            int order[4], n = 0;
            for (; met; met &= met - 1)
            {
                int slot = __builtin_ctz((unsigned)met), at = n++;
                for (; at > 0 && near[order[at - 1]] > near[slot]; at--)
                    order[at] = order[at - 1];
                order[at] = slot;
            }
            for (int i = n - 1; i >= 0; i--)
                stack[top++] = {box->child[order[i]], box->count[order[i]]};
        }
        if (top == 0)
            return false;
        next = stack[--top];
    }
}

// Walks a..b through the node front to back, testing each leaf's triangles when it is reached; true stops.
static bool TraceLine_r(shadow_ray_t *ray, int nodeNum, const vec3_t a, const vec3_t b, const ray_lanes_t *br)
{
    const trace_node_t *node = &traceNodes[nodeNum];
    if (node->type == TRACE_LEAF_SOLID)
    {
        ray->passSolid = 1;
        Vec3Copy(a, ray->hit);
        return true;
    }
    if (node->type == TRACE_LEAF)
    {
        if (node->firstBox < 0)
            return false;
        ray->numTestNodes++;
        if (lightSettings.noSurfaces)
            return false;
        return TraceLeafBoxes(ray, node->firstBox, br);
    }
    if (ray->testAll && node->numItems == 0)
        return false;
    float da = Vec3Dot(a, node->plane) - node->plane[3];
    float db = Vec3Dot(b, node->plane) - node->plane[3];
    if (da >= -0.1f && db >= -0.1f)
        return TraceLine_r(ray, node->children[0], a, b, br);
    if (da < 0.1f && db < 0.1f)
        return TraceLine_r(ray, node->children[1], a, b, br);
    float t = da / (da - db);
    vec3_t mid;
    for (int i = 0; i < 3; i++)
        mid[i] = a[i] + t * (b[i] - a[i]);
    int near = da < 0 ? 1 : 0;
    if (TraceLine_r(ray, node->children[near], a, mid, br))
        return true;
    return TraceLine_r(ray, node->children[near ^ 1], mid, b, br);
}

void TraceShadowRay(shadow_ray_t *ray)
{
    ray->compileFlags = 0;
    ray->passSolid = 0;
    ray->opaque = 0;
    ray->numTestNodes = 0;
    if (ray->recvShadows == 0 || !ray->testOcclusion || ray->distance <= 0.00001f || traceNodes.empty())
        return;
    ray_lanes_t br;
    SetRayLanes(ray->origin, ray->direction, ray->inhibitRadius, ray->distance, &br);
    TraceLine_r(ray, 0, ray->origin, ray->end, &br);
    if (ray->passSolid && !ray->testAll)
        ray->opaque = 1;
}
