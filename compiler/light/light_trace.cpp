// Trace acceleration: the BSP tree copied and subdivided around shadow-casting triangles, and the shadow ray
// walk.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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
constexpr int MAX_TRACE_DEPTH = 32;
constexpr float MIN_NODE_EXTENT = 32.0f;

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

struct trace_triangle_t
{
    vec3_t edge1, edge2;
    int infoNum;
    float v[3][5];
};

struct trace_node_t
{
    int type;
    vec4_t plane;
    vec3_t mins, maxs;
    int children[2];
    std::vector<int> items;
    int numItems; // for interior nodes the sum of the children
};

static std::vector<trace_node_t> traceNodes;
static std::vector<trace_winding_t> traceWindings;
static std::vector<trace_triangle_t> traceTriangles;
static std::vector<trace_info_t> traceInfos;
static int skipSurfaceFlags, skipContentFlags, skipCompileFlags;
static int maxTraceDepth, numTraceLeafNodes;

int NumTraceTriangles()
{
    return static_cast<int>(traceTriangles.size());
}

static int AllocTraceNode()
{
    trace_node_t node;
    node.type = TRACE_LEAF;
    memset(node.plane, 0, sizeof(vec4_t));
    Vec3Set(node.mins, BOUNDS_EMPTY, BOUNDS_EMPTY, BOUNDS_EMPTY);
    Vec3Set(node.maxs, -BOUNDS_EMPTY, -BOUNDS_EMPTY, -BOUNDS_EMPTY);
    node.children[0] = node.children[1] = 0;
    node.numItems = 0;
    traceNodes.push_back(node);
    return static_cast<int>(traceNodes.size()) - 1;
}

static int CopyBSPNode(int bspNode)
{
    int n = AllocTraceNode();
    if (bspNode < 0)
    {
        int leaf = -1 - bspNode;
        traceNodes[n].type = bspLeafs[leaf].cluster == -1 ? TRACE_LEAF_SOLID : TRACE_LEAF;
        return n;
    }
    const bsp_node_t *node = &bspNodes[bspNode];
    const bsp_plane_t *plane = &bspPlanes[node->planeNum];
    Vec3Copy(plane->normal, traceNodes[n].plane);
    traceNodes[n].plane[3] = plane->dist;
    traceNodes[n].type = AxialPlaneType(plane->normal);
    int front = CopyBSPNode(node->children[0]);
    int back = CopyBSPNode(node->children[1]);
    traceNodes[n].children[0] = front;
    traceNodes[n].children[1] = back;
    return n;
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

static void SubdivideTraceNode(int nodeNum, int depth)
{
    if (depth > maxTraceDepth)
        maxTraceDepth = depth;
    trace_node_t *node = &traceNodes[nodeNum];
    if (node->type != TRACE_LEAF)
        return;
    numTraceLeafNodes++;
    vec3_t mins = {BOUNDS_EMPTY, BOUNDS_EMPTY, BOUNDS_EMPTY},
           maxs = {-BOUNDS_EMPTY, -BOUNDS_EMPTY, -BOUNDS_EMPTY};
    vec3_t average = {0, 0, 0};
    int points = 0;
    for (int item : node->items)
    {
        const trace_winding_t *tw = &traceWindings[item];
        for (int i = 0; i < tw->numVerts; i++)
        {
            for (int j = 0; j < 3; j++)
            {
                mins[j] = fminf(mins[j], tw->v[i][j]);
                maxs[j] = fmaxf(maxs[j], tw->v[i][j]);
                average[j] += tw->v[i][j];
            }
            points++;
        }
    }
    Vec3Copy(mins, node->mins);
    Vec3Copy(maxs, node->maxs);
    if (depth >= MAX_TRACE_DEPTH || points - 2 * static_cast<int>(node->items.size()) < 5)
        return;
    vec3_t size;
    Vec3Sub(maxs, mins, size);
    int axis = 0;
    if (size[1] > size[0] && size[1] >= size[2])
        axis = 1;
    else if (size[2] > size[0] && size[2] > size[1])
        axis = 2;
    if (size[axis] <= MIN_NODE_EXTENT)
        return;
    float dist = floorf(average[axis] / points);
    if (dist <= mins[axis] || dist >= maxs[axis])
        dist = floorf(0.5f * (mins[axis] + maxs[axis]));

    std::vector<int> items;
    items.swap(node->items);
    int front = AllocTraceNode();
    int back = AllocTraceNode();
    node = &traceNodes[nodeNum];
    node->type = axis;
    memset(node->plane, 0, sizeof(vec4_t));
    node->plane[axis] = 1;
    node->plane[3] = dist;
    node->children[0] = front;
    node->children[1] = back;
    vec4_t plane;
    memcpy(plane, node->plane, sizeof(vec4_t));
    for (int item : items)
    {
        trace_winding_t tw = traceWindings[item], f, b;
        SplitTraceWinding(&tw, plane, axis, &f, &b);
        for (trace_winding_t *piece : {&f, &b})
            if (piece->numVerts > 2)
            {
                traceWindings.push_back(*piece);
                traceNodes[piece == &f ? front : back].items.push_back(
                    static_cast<int>(traceWindings.size()) - 1);
            }
    }
    SubdivideTraceNode(front, depth + 1);
    SubdivideTraceNode(back, depth + 1);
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
    std::vector<int> triangles;
    for (int item : node->items)
    {
        const trace_winding_t *tw = &traceWindings[item];
        for (int k = 2; k < tw->numVerts; k++)
        {
            trace_triangle_t tt;
            tt.infoNum = tw->infoNum;
            memcpy(tt.v[0], tw->v[0], sizeof(float) * 5);
            memcpy(tt.v[1], tw->v[k - 1], sizeof(float) * 5);
            memcpy(tt.v[2], tw->v[k], sizeof(float) * 5);
            Vec3Sub(tt.v[1], tt.v[0], tt.edge1);
            Vec3Sub(tt.v[2], tt.v[0], tt.edge2);
            traceTriangles.push_back(tt);
            triangles.push_back(static_cast<int>(traceTriangles.size()) - 1);
        }
    }
    node->items.swap(triangles);
    node->numItems = static_cast<int>(node->items.size());
    return node->numItems;
}

void FreeTraceNodes()
{
    traceNodes.clear();
    traceNodes.shrink_to_fit();
    traceWindings.clear();
    traceWindings.shrink_to_fit();
    traceTriangles.clear();
    traceTriangles.shrink_to_fit();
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
    maxTraceDepth = 0;
    numTraceLeafNodes = 0;
    if (numBSPNodes > 0)
        CopyBSPNode(0);
    else
        AllocTraceNode(); // a map without nodes: one open leaf
    PopulateTraceNodes();
    size_t windings = traceWindings.size();
    if (!lightSettings.loMem)
        SubdivideTraceNode(0, 0);
    TriangulateNode(0);
    traceWindings.clear();
    traceWindings.shrink_to_fit();
    LevelPrintf(PRINT_VERBOSE, "%9d trace windings (%.2fMB)\n", static_cast<int>(windings),
                windings * sizeof(trace_winding_t) / (1024.0 * 1024.0));
    LevelPrintf(PRINT_VERBOSE, "%9d trace triangles (%.2fMB)\n", static_cast<int>(traceTriangles.size()),
                traceTriangles.size() * sizeof(trace_triangle_t) / (1024.0 * 1024.0));
    LevelPrintf(PRINT_VERBOSE, "%9d trace nodes (%.2fMB)\n", static_cast<int>(traceNodes.size()),
                traceNodes.size() * sizeof(trace_node_t) / (1024.0 * 1024.0));
    LevelPrintf(PRINT_VERBOSE, "%9d leaf nodes (%.2fMB)\n", numTraceLeafNodes,
                numTraceLeafNodes * sizeof(trace_node_t) / (1024.0 * 1024.0));
    LevelPrintf(PRINT_VERBOSE, "%9d average windings per leaf node\n",
                static_cast<int>(windings / (numTraceLeafNodes + 1)));
    LevelPrintf(PRINT_VERBOSE, "%9d max trace depth\n", maxTraceDepth);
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

float RayTriangleDistance(const vec3_t origin, const vec3_t direction, const vec3_t a, const vec3_t edge1,
                          const vec3_t edge2, float inhibit, float distance, float *u, float *v)
{
    vec3_t p, s, q;
    Vec3Cross(direction, edge2, p);
    float det = Vec3Dot(edge1, p);
    if (fabsf(det) < 0.25f)
        return -1;
    Vec3Sub(origin, a, s);
    *u = Vec3Dot(s, p) / det;
    if (*u < -0.01f || *u > 1.01f)
        return -1;
    Vec3Cross(s, edge1, q);
    *v = Vec3Dot(direction, q) / det;
    if (*v < -0.01f || *u + *v > 1.01f)
        return -1;
    float t = Vec3Dot(edge2, q) / det;
    if (!(t > inhibit && t < distance))
        return -1;
    return t;
}

// One texel's filter on the ray colour; true when some light still passes.
static bool FilterThroughTexel(shadow_ray_t *ray, const trace_triangle_t *tt, const shader_info_t *si,
                               float u, float v)
{
    const image_record_t *image = si->lightImage ? si->lightImage : si->shaderImage;
    if (!image || !image->pixels)
        return false;
    if (u < -0.0001f || u > 1.0001f || v < -0.0001f || v > 1.0001f || u + v > 1.0001f)
        return true; // outside the stricter range: no texel under the ray
    float w = 1 - u - v;
    float st[2] = {w * tt->v[0][3] + u * tt->v[1][3] + v * tt->v[2][3],
                   w * tt->v[0][4] + u * tt->v[1][4] + v * tt->v[2][4]};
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

// True when the triangle blocks the ray.
static bool TraceTriangle(shadow_ray_t *ray, const trace_triangle_t *tt)
{
    const trace_info_t *ti = &traceInfos[tt->infoNum];
    const shader_info_t *si = ti->si;
    if (ray->compileFlags & si->compileFlags & C_SKY)
        return false;
    if (!ShadowGroupBlocks(ti->castShadows, ray->recvShadows))
        return false;
    float u, v;
    float t = RayTriangleDistance(ray->origin, ray->direction, tt->v[0], tt->edge1, tt->edge2,
                                  ray->inhibitRadius, ray->distance, &u, &v);
    if (t < 0)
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
        if (FilterThroughTexel(ray, tt, si, u, v))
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

// Walks a..b through the node front to back, testing each leaf's triangles when it is reached; true stops.
static bool TraceLine_r(shadow_ray_t *ray, int nodeNum, const vec3_t a, const vec3_t b)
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
        if (node->items.empty())
            return false;
        ray->numTestNodes++;
        if (lightSettings.noSurfaces)
            return false;
        for (int item : node->items)
            if (TraceTriangle(ray, &traceTriangles[item]))
                return true;
        return false;
    }
    if (ray->testAll && node->numItems == 0)
        return false;
    float da = Vec3Dot(a, node->plane) - node->plane[3];
    float db = Vec3Dot(b, node->plane) - node->plane[3];
    if (da >= -0.1f && db >= -0.1f)
        return TraceLine_r(ray, node->children[0], a, b);
    if (da < 0.1f && db < 0.1f)
        return TraceLine_r(ray, node->children[1], a, b);
    float t = da / (da - db);
    vec3_t mid;
    for (int i = 0; i < 3; i++)
        mid[i] = a[i] + t * (b[i] - a[i]);
    int near = da < 0 ? 1 : 0;
    if (TraceLine_r(ray, node->children[near], a, mid))
        return true;
    return TraceLine_r(ray, node->children[near ^ 1], mid, b);
}

void TraceShadowRay(shadow_ray_t *ray)
{
    ray->compileFlags = 0;
    ray->passSolid = 0;
    ray->opaque = 0;
    ray->numTestNodes = 0;
    if (ray->recvShadows == 0 || !ray->testOcclusion || ray->distance <= 0.00001f || traceNodes.empty())
        return;
    TraceLine_r(ray, 0, ray->origin, ray->end);
    if (ray->passSolid && !ray->testAll)
        ray->opaque = 1;
}
