// World traversal: the visible-leaf marks, the frustum walk with light splitting, the
// per-surface culls and light tests, brush models and the point queries.
#include "engine/renderer/front/world_walk.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/entity_light.h"
#include "engine/renderer/front/models.h"
#include "engine/renderer/back/back_state.h"
#include "engine/core/cvar.h"

// Turns the world's node tree into queued draw surfaces for the current view.
// R_CollectWorldSurfaces stamps the leaves the view's cluster can see, then walks down from the
// root, dropping nodes without the current stamp or outside the side planes and splitting the
// lights at each node's plane. Leaves pass their surfaces to R_QueueWorldSurface, which brush
// models use too, so both get the same cull and light tests. State travels through r_globals: the
// marks must precede the walk, and currentEntityNum must be set before a cull or light test
// because it selects the coordinate space.
static const float FACE_CULL_EPSILON = 8.0f;
// One bit for each of the four side planes (1 + 2 + 4 + 8); a set bit means that plane still has
// to be tested.
static const int ALL_FRUSTUM_PLANES = 15;

// Descends from the root while contents is -1, the value that marks a decision node. The result
// points into the world's own node array.
world_node_t *R_PointInLeaf(const vec3_t point)
{
    if (!r_world)
        re_services.Error(1, "R_PointInLeaf: bad model");
    world_node_t *node = r_world->nodes;
    while (node->contents == -1)
    {
        float d = Vec3Dot(point, node->plane->normal) - node->plane->dist;
        node = d > 0 ? node->children[0] : node->children[1];
    }
    return node;
}

// Rows lie end to end, clusterBytes apart: with 16 bytes per row, cluster 3 starts at byte 48. The
// size_t casts keep the product from overflowing an int.
const uint8_t *R_WorldClusterRow(int cluster)
{
    if (!r_world->vis || cluster < 0 || cluster >= r_world->numClusters)
        return r_world->novis;
    return r_world->vis + (size_t)cluster * (size_t)r_world->clusterBytes;
}

// Asks the collision model instead of walking the render tree. A point b outside every cluster, or
// a missing row for a, counts as not visible.
bool R_PointVisibleFromPoint(const float *a, const float *b)
{
    int clusterB = re_services.CM_LeafCluster(re_services.CM_LeafAtPoint(b));
    if (clusterB < 0)
        return false;
    const uint8_t *row =
        re_services.CM_ClusterVisRow(re_services.CM_LeafCluster(re_services.CM_LeafAtPoint(a)));
    return row && (row[clusterB >> 3] & (1 << (clusterB & 7)));
}

// Bit n sits in byte n / 8, lowest bit first: n = 19 reads bit 3 of byte 2. There is no range
// check, so callers must test n beforehand.
static bool R_BitSet(const uint8_t *bytes, int n)
{
    return (bytes[n >> 3] & (1 << (n & 7))) != 0;
}

// Stamps the leaves the view's cluster sees (and their parents) with a new vis count.
static void R_MarkVisibleLeaves()
{
    // Leaves visCount and the existing stamps alone, so the walk keeps using the last marked set
    // while the camera moves.
    if (r_cvars.lockpvs->integer)
        return;
    cvar_record_t *showcluster = r_cvars.showcluster;
    const world_node_t *leaf = R_PointInLeaf(r_globals.viewParms.visPoint);
    int cluster = leaf->cluster;
    // The stamps depend on the cluster and the area mask, so they stay valid while neither
    // changes. A modified showcluster also gets past this test so that its message is printed.
    if (cluster == r_globals.viewCluster && !r_globals.refdef.areamaskModified && !showcluster->modified)
        return;
    if (showcluster->modified || showcluster->integer)
    {
        showcluster->modified = false;
        if (showcluster->integer)
            re_services.Printf(PRINT_ALL, "cluster:%i  area:%i\n", cluster, leaf->area);
    }
    // Raising the count makes all earlier stamps stale at once, with no clearing pass.
    int visCount = ++r_globals.visCount;
    r_globals.viewCluster = cluster;

    world_node_t *nodes = r_world->nodes;
    // Cluster -1 has no visibility row, so everything is stamped and only the frustum limits the
    // walk; the area mask is not consulted either.
    if (r_cvars.novis->integer || cluster == -1)
    {
        for (int i = 0; i < r_world->numNodes; i++)
            nodes[i].visframe = visCount;
        return;
    }
    const uint8_t *row = R_WorldClusterRow(cluster);
    // Leaves follow the decision nodes in the same array, so the loop starts at the first leaf.
    for (int i = r_world->numDecisionNodes; i < r_world->numNodes; i++)
    {
        world_node_t *node = &nodes[i];
        int c = node->cluster;
        if (c < 0 || c >= r_world->numClusters || !R_BitSet(row, c))
            continue;
        // A set bit here hides the area, the opposite sense to the visibility row. An area number
        // outside the mask hides nothing.
        if (node->area >= 0 && node->area < REF_AREAMASK_BYTES * 8 &&
            R_BitSet(r_globals.refdef.areamask, node->area))
            continue;
        // Parents need the stamp because the walk turns back at the first unstamped node. The
        // climb can stop at a node already stamped, since its ancestors were stamped with it.
        for (; node && node->visframe != visCount; node = node->parent)
            node->visframe = visCount;
    }
}

// The tag is read through the surface pointer and decides which record type the pointer is cast
// to. Kinds without a case are kept.
int R_CullWorldSurface(const surface_tag_t *surface, const render_shader_t *shader)
{
    if (r_cvars.nocull->integer)
        return 0;
    frontend_counters_t &pc = r_globals.pc;
    switch (*surface)
    {
    case ST_GRID:
    {
        if (r_cvars.nocurves->integer)
            return 1;
        const grid_mesh_t *grid = reinterpret_cast<const grid_mesh_t *>(surface);
        // World grids are already in world space; a brush model's grid has to be tested through
        // the entity's orientation.
        int sphere = r_globals.currentEntityNum == REFENTITYNUM_WORLD
                         ? R_CullSphere(grid->localOrigin, grid->meshRadius)
                         : R_CullModelSphere(grid->localOrigin, grid->meshRadius);
        if (sphere == CULL_OUT)
        {
            pc.sphereCullPatchOut++;
            return 1;
        }
        if (sphere == CULL_IN)
        {
            pc.sphereCullPatchIn++;
            return 0;
        }
        // The sphere crosses the frustum's edge, so the box gets the final say.
        pc.sphereCullPatchClip++;
        int box = R_CullModelBox(grid->meshBounds);
        if (box == CULL_OUT)
        {
            pc.boxCullPatchOut++;
            return 1;
        }
        if (box == CULL_IN)
            pc.boxCullPatchIn++;
        else
            pc.boxCullPatchClip++;
        return 0;
    }
    case ST_TRIANGLES:
        return R_CullModelBox(reinterpret_cast<const tri_surface_t *>(surface)->bounds) == CULL_OUT;
    case ST_FACE:
    {
        if (shader->cullType == FACE_CULL_NONE || !r_cvars.facePlaneCull->integer)
            return 0;
        const collision_plane_t &plane = reinterpret_cast<const world_face_t *>(surface)->plane;
        // eyeLocal is the eye in the current entity's space, the same space as the plane, so this
        // also holds for moved or rotated models.
        float d = Vec3Dot(r_globals.orient.eyeLocal, plane.normal);
        // The margin keeps faces whose plane is close to the eye. With dist 100, a front-culled
        // face is dropped below 92 and a back-culled one above 108.
        if (shader->cullType == FACE_CULL_FRONT)
            return d < plane.dist - FACE_CULL_EPSILON;
        return d > plane.dist + FACE_CULL_EPSILON;
    }
    default:
        return 0;
    }
}

// Where a light is for the surface tests: its scene position for the world, its position in
// the entity's space (from the brush model's light mask) for a brush model's surfaces.
static const float *R_LightPosition(const scene_light_t &light)
{
    return r_globals.currentEntityNum == REFENTITYNUM_WORLD ? light.origin : light.transformed;
}

// Clears the bit of each light whose distance to the plane exceeds its radius on either side:
// radius 200 with d = -250 is dropped. The plane is treated as endless, so a light far off to the
// side keeps its bit.
static uint32_t R_DlightFacePlane(const collision_plane_t &plane, uint32_t bits)
{
    const scene_refdef_t &refdef = r_globals.refdef;
    for (int i = 0; i < refdef.numDlights; i++)
    {
        if (!(bits & (1u << i)))
            continue;
        const scene_light_t &light = refdef.dlights[i];
        float d = Vec3Dot(R_LightPosition(light), plane.normal) - plane.dist;
        if (d < -light.radius || d > light.radius)
            bits &= ~(1u << i);
    }
    return bits;
}

// One separated axis is enough to drop a light. For a box ending at x = 64, a light at x = 170
// with radius 100 reaches only to 70 and is cleared.
static uint32_t R_DlightBounds(const float bounds[2][3], uint32_t bits)
{
    const scene_refdef_t &refdef = r_globals.refdef;
    for (int i = 0; i < refdef.numDlights; i++)
    {
        if (!(bits & (1u << i)))
            continue;
        const scene_light_t &light = refdef.dlights[i];
        const float *origin = R_LightPosition(light);
        for (int j = 0; j < 3; j++)
            if (bounds[1][j] < origin[j] - light.radius || bounds[0][j] > origin[j] + light.radius)
            {
                bits &= ~(1u << i);
                break;
            }
    }
    return bits;
}

// The bits of the lights that may touch the surface; stored in faces, grids and soups.
static uint32_t R_DlightWorldSurface(surface_tag_t *surface, uint32_t bits)
{
    // Selects the slot of the record's light bits to write, the same one R_StoredDlightBits reads.
    int frame = r_globals.smpFrame;
    switch (*surface)
    {
    case ST_FACE:
    {
        world_face_t *face = reinterpret_cast<world_face_t *>(surface);
        bits = R_DlightFacePlane(face->plane, bits);
        face->dlightBits[frame] = (int32_t)bits;
        if (!bits)
            r_globals.pc.dlightSurfacesCulled++;
        break;
    }
    case ST_GRID:
    {
        grid_mesh_t *grid = reinterpret_cast<grid_mesh_t *>(surface);
        bits = R_DlightBounds(grid->meshBounds, bits);
        grid->dlightBits[frame] = (int32_t)bits;
        if (!bits)
            r_globals.pc.dlightSurfacesCulled++;
        break;
    }
    case ST_TRIANGLES:
        // Triangle soups store the incoming bits without a test of their own.
        reinterpret_cast<tri_surface_t *>(surface)->dlightBits[frame] = (int32_t)bits;
        break;
    default:
        // Other kinds have nowhere to keep the bits, so they are reported as unlit.
        bits = 0;
    }
    if (bits)
        r_globals.pc.dlightSurfaces++;
    return bits;
}

// Queues a world surface once per view, after its cull and light tests.
static void R_QueueWorldSurface(world_surface_t *surface, uint32_t dlightBits)
{
    if (surface->viewCount == r_globals.viewCount)
        return;
    surface->viewCount = r_globals.viewCount; // before the tests: a skipped surface is not retried
    if (R_CullWorldSurface(surface->data, surface->shader))
        return;
    if (surface->shader->hideWhenFancyWater)
        return;
    int dlight = 0;
    // With no incoming lights the record's stored bits are left untouched; the 0 passed to the
    // queue marks the surface as unlit.
    if (dlightBits)
        dlight = R_DlightWorldSurface(surface->data, dlightBits) ? 1 : 0;
    R_QueueDrawSurface(surface->data, surface->shader, surface->fogIndex, dlight);
}

// Recurses into the front child and loops on the back one, which saves stack. Both masks are
// passed by value, so bits cleared in the front subtree do not affect the back one.
static void R_WalkWorldNode(world_node_t *node, int planeBits, uint32_t dlightBits)
{
    const view_setup_t &view = r_globals.viewParms;
    for (;;)
    {
        if (node->visframe != r_globals.visCount)
            return;
        if (!r_cvars.nocull->integer)
        {
            for (int i = 0; i < 4; i++)
            {
                if (!(planeBits & (1 << i)))
                    continue;
                // Side 2 is wholly behind the plane, which drops the whole subtree. Side 1 is
                // wholly in front, and so are the children inside this box, so the plane's bit is
                // cleared: 15 becomes 13 after plane 1.
                int side = BoxSideOfPlane(node->mins, node->maxs, &view.sidePlanes[i]);
                if (side == 2)
                    return;
                if (side == 1)
                    planeBits &= ~(1 << i);
            }
        }
        if (node->contents != -1)
            break;
        uint32_t front = 0, back = 0;
        const scene_refdef_t &refdef = r_globals.refdef;
        for (int i = 0; i < refdef.numDlights; i++)
        {
            if (!(dlightBits & (1u << i)))
                continue;
            const scene_light_t &light = refdef.dlights[i];
            // A light goes to each side its radius reaches. With radius 100, d = 150 goes to the
            // front only, d = 30 to both and d = -150 to the back only.
            float d = Vec3Dot(light.origin, node->plane->normal) - node->plane->dist;
            if (d > -light.radius)
                front |= 1u << i;
            if (d < light.radius)
                back |= 1u << i;
        }
        R_WalkWorldNode(node->children[0], planeBits, front);
        node = node->children[1];
        dlightBits = back;
    }

    r_globals.pc.leafs++;
    view_setup_t &grown = r_globals.viewParms;
    // Grows the view's bounds by the whole leaf, even if its surfaces are culled afterwards.
    BoundsInclude(node->mins, grown.visibleBounds[0], grown.visibleBounds[1]);
    BoundsInclude(node->maxs, grown.visibleBounds[0], grown.visibleBounds[1]);
    for (int i = 0; i < node->numMarkSurfaces; i++)
        R_QueueWorldSurface(node->firstMarkSurface[i], dlightBits);
}

void R_CollectWorldSurfaces()
{
    if (!r_cvars.drawworld->integer || (r_globals.refdef.rdflags & RDF_NOWORLDMODEL) || !r_world)
        return;
    r_globals.currentEntityNum = REFENTITYNUM_WORLD;
    r_globals.shiftedEntityNum = (uint32_t)REFENTITYNUM_WORLD << SORT_ENTITY_SHIFT;
    R_MarkVisibleLeaves();
    // Must come before the walk, which only ever enlarges these bounds.
    BoundsReset(r_globals.viewParms.visibleBounds[0], r_globals.viewParms.visibleBounds[1]);
    scene_refdef_t &refdef = r_globals.refdef;
    if (refdef.numDlights > MAX_SCENE_LIGHTS)
        refdef.numDlights = MAX_SCENE_LIGHTS;
    // Sets one bit per light, so 3 lights give 7. The case of 32 is separate because shifting a
    // 32-bit value by 32 is undefined.
    uint32_t allLights = refdef.numDlights >= 32 ? 0xFFFFFFFFu : (1u << refdef.numDlights) - 1;
    R_WalkWorldNode(r_world->nodes, ALL_FRUSTUM_PLANES, allLights);
}

// The light bits stored in a surface record for the current back-end frame (0 for kinds
// that keep none).
static uint32_t R_StoredDlightBits(const surface_tag_t *data)
{
    int frame = r_globals.smpFrame;
    switch (*data)
    {
    case ST_FACE:
        return (uint32_t) reinterpret_cast<const world_face_t *>(data)->dlightBits[frame];
    case ST_GRID:
        return (uint32_t) reinterpret_cast<const grid_mesh_t *>(data)->dlightBits[frame];
    case ST_TRIANGLES:
        return (uint32_t) reinterpret_cast<const tri_surface_t *>(data)->dlightBits[frame];
    default:
        return 0;
    }
}

// Uses no leaf marks: the model's box is tested as a whole, then each surface by itself.
// currentEntityNum must already be the entity's, or the tests would treat the surfaces as world
// geometry.
void R_QueueBrushModelSurfaces(scene_entity_t *ent, brush_model_t *bmodel)
{
    if (R_CullModelBox(bmodel->bounds) == CULL_OUT)
        return;
    // The model's light mask goes into each of its surfaces (and the entity's flag).
    r_globals.currentEntity = ent;
    // Has to run before the loop, which reads the stored bits back; the light test then narrows
    // them for each surface.
    R_DlightBrushModel(bmodel);
    for (int i = 0; i < bmodel->numSurfaces; i++)
        R_QueueWorldSurface(&bmodel->firstSurface[i], R_StoredDlightBits(bmodel->firstSurface[i].data));
}

// Relies on currentModel already being the entity's model; with none, or one that has no brush
// data, nothing is queued.
void R_CollectBrushModelSurfaces(scene_entity_t *ent)
{
    brush_model_t *bmodel = r_globals.currentModel ? r_globals.currentModel->brushModel : nullptr;
    if (bmodel)
        R_QueueBrushModelSurfaces(ent, bmodel);
}
