// Collision point and box queries: leaves of points and boxes, contents, visibility rows.
#include "engine/core/cm/cm_local.h"
#include "engine/core/error.h"

// Raised by each tree walk for a point; CM_TakeTraceCounters reports it and sets it back to zero.
int cm_pointLookups;

// Signed distance of a point from a plane, by axis for the axial types.
static float CM_PlaneDistance(const collision_plane_t *plane, const vec3_t p)
{
    // For axial planes the type is also the index of the coordinate, which saves the dot product.
    if (plane->type < PLANE_NON_AXIAL)
        return p[plane->type] - plane->dist;
    return Vec3Dot(plane->normal, p) - plane->dist;
}

// Child numbers from 0 up are nodes and negative ones are leaves stored as -1 - leaf, so -1 ends
// the walk at leaf 0 and -5 at leaf 4. A point exactly on a plane goes to children[0].
static int CM_WalkToLeaf(const vec3_t point, int node)
{
    cm_pointLookups++;
    while (node >= 0)
    {
        const collision_node_t *n = &cm.nodes[node];
        node = CM_PlaneDistance(n->plane, point) < 0 ? n->children[1] : n->children[0];
    }
    return -1 - node;
}

int CM_LeafAtPoint(const vec3_t point)
{
    if (cm.numNodes == 0)
        return 0;
    return CM_WalkToLeaf(point, 0);
}

static void CM_CollectLeaf(leaf_list_t *list, int leaf)
{
    // Noted before the capacity check, so lastLeaf can name a leaf that no longer fitted in the
    // list. Leaves with cluster -1 are listed but never become lastLeaf.
    if (cm.leafs[leaf].cluster != -1)
        list->lastLeaf = leaf;
    if (list->count >= list->maxCount)
    {
        list->overflowed = true;
        return;
    }
    list->list[list->count++] = leaf;
}

// Descends in the loop while the box lies on one side of the plane and recurses only for the front
// child of a plane it straddles. Front leaves are therefore listed before back ones.
void CM_BoxLeaves_r(leaf_list_t *list, int node)
{
    while (node >= 0)
    {
        const collision_node_t *n = &cm.nodes[node];
        int side = BoxSideOfPlane(list->bounds[0], list->bounds[1], n->plane);
        if (side == 1)
            node = n->children[0];
        else if (side == 2)
            node = n->children[1];
        else
        {
            CM_BoxLeaves_r(list, n->children[0]);
            node = n->children[1];
        }
    }
    CM_CollectLeaf(list, -1 - node);
}

int CM_ListLeavesInBox(const vec3_t mins, const vec3_t maxs, int *list, int capacity, int *lastLeaf)
{
    cm.checkcount++;
    leaf_list_t ll = {};
    Vec3Copy(mins, ll.bounds[0]);
    Vec3Copy(maxs, ll.bounds[1]);
    ll.list = list;
    ll.maxCount = capacity;
    if (cm.numNodes > 0)
        CM_BoxLeaves_r(&ll, 0);
    if (lastLeaf)
        *lastLeaf = ll.lastLeaf;
    // At most capacity; the overflow mark stays in the local list and is not passed on.
    return ll.count;
}

// The point within the brush's bounds widened by the clip epsilon.
static bool CM_BoxTouchesPoint(const collision_brush_t *brush, const vec3_t p)
{
    for (int i = 0; i < 3; i++)
        if (p[i] < brush->bounds[0][i] - CM_CLIP_EPSILON || p[i] > brush->bounds[1][i] + CM_CLIP_EPSILON)
            return false;
    return true;
}

// Handle 0 walks the world tree to a single leaf, other handles use their model's own leaf. The
// contents of all brushes around the point are combined, and patches take no part.
int CM_ContentsAtPoint(const vec3_t point, clip_model_handle_t handle)
{
    if (cm.numNodes == 0)
        return 0;
    const collision_leaf_t *leaf;
    if (handle != 0)
        leaf = &CM_ClipHandleToModel(handle)->leaf;
    else
        leaf = &cm.leafs[CM_WalkToLeaf(point, 0)];

    int contents = 0;
    for (int k = 0; k < leaf->numLeafBrushes; k++)
    {
        const collision_brush_t *brush = &cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
        if (!CM_BoxTouchesPoint(brush, point))
            continue;
        int i = 0;
        for (; i < brush->numSides; i++)
        {
            const collision_plane_t *plane = cm.sides[brush->firstSide + i].plane;
            if (Vec3Dot(point, plane->normal) > plane->dist)
                break; // a point on a face is still inside
        }
        // Reached with i at numSides only when no side had the point in front of it.
        if (i == brush->numSides)
            contents |= brush->contents;
    }
    return contents;
}

// Each row is a direction, the second one reversed. CM_RotateVector takes the dot product with
// each row, which brings a world vector into the model's frame; the transposed matrix takes it
// back.
void CM_RotationMatrix(const vec3_t angles, mat3_t matrix)
{
    AnglesToDirections(angles, matrix[0], matrix[1], matrix[2]);
    Vec3Negate(matrix[1], matrix[1]);
}

void CM_RotateVector(vec3_t v, const mat3_t matrix)
{
    // The input is copied because v is overwritten one component at a time while all three are
    // still needed.
    vec3_t in;
    Vec3Copy(v, in);
    for (int i = 0; i < 3; i++)
        v[i] = Vec3Dot(in, matrix[i]);
}

int CM_ContentsAtPointInMovedModel(const vec3_t point, clip_model_handle_t handle, const vec3_t origin,
                                   const vec3_t angles)
{
    vec3_t local;
    Vec3Sub(point, origin, local);
    // The origin is subtracted first, since the model turns about its own origin. The box model
    // ignores its angles.
    if (handle != BOX_MODEL_HANDLE && (angles[0] || angles[1] || angles[2]))
    {
        mat3_t matrix;
        CM_RotationMatrix(angles, matrix);
        CM_RotateVector(local, matrix);
    }
    return CM_ContentsAtPoint(local, handle);
}

const uint8_t *CM_ClusterVisRow(int cluster)
{
    if (!cm.visibility)
        return nullptr;
    // An unusable cluster number, or a map without vis data, gets the start of the table, so null
    // is returned only when there is no table.
    if (cluster < 0 || cluster >= cm.numClusters || !cm.vised)
        return cm.visibility;
    return cm.visibility + (size_t)cluster * cm.clusterBytes;
}
