// Decal fragments: the loader's staging of decal triangles and the query that cuts a module's
// polygon, projected along a direction, into pieces on the world surfaces it meets.
#include "engine/renderer/front/decals.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/front/world_local.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_math.h"

#include <cstring>

// Stages triangles for marks while a map loads, then answers queries that cut a projected polygon
// into pieces on world surfaces. Staging begins, triangles are added, linking copies them into
// world memory and hangs them on the leaves, and ending the staging frees the temporary array, so
// linking has to come before ending. A query later walks the node tree with a bounding box,
// gathers faces, grids and linked triangles as candidates, and clips each one by the planes of the
// projected polygon. View-count stamps keep a surface that lies in several leaves from being
// gathered twice.
static const int SURF_NOIMPACT_FLAG = 0x10, SURF_NOMARKS_FLAG = 0x20, SURF_NONSOLID_FLAG = 0x4000;
static const int CONTENTS_FOG_FLAG = 0x40;
static const float DECAL_CHOP_EPSILON = 0.5f;

// The one staging array of the load. The count never passes the capacity, and the warned flag
// limits the overflow message to one per staging.
struct decal_staging_t
{
    decal_triangle_t *triangles;
    int count, capacity;
    int warned;
};
static decal_staging_t r_decalStaging;

// Staged triangles keep fixed positions, so a shader that deforms its vertices would draw its
// surface away from the marks cut from them.
bool R_ShaderTakesDecals(const render_shader_t *shader)
{
    return !(shader->surfaceFlags & (SURF_NOMARKS_FLAG | SURF_NONSOLID_FLAG)) && shader->numDeforms == 0;
}

// "noimpact", "nomarks" and fog surfaces never carry marks.
static bool R_ShaderRefusesMarks(const render_shader_t *shader)
{
    return (shader->surfaceFlags & (SURF_NOIMPACT_FLAG | SURF_NOMARKS_FLAG)) ||
           (shader->contentFlags & CONTENTS_FOG_FLAG);
}

void R_AddStaticBatchDecals(const static_batch_t *batch, world_surface_t *surface)
{
    // The query takes decal triangles without looking at their surface's shader.
    if (!R_ShaderTakesDecals(surface->shader) || R_ShaderRefusesMarks(surface->shader))
        return;
    // The indexes address the shared vertex array directly, with no base vertex to add.
    const uint32_t *indexes = &r_static.indexes[batch->firstIndex];
    // Indexes left over after the last whole triangle are ignored: a batch of 7 gives two
    // triangles.
    for (int i = 0; i + 2 < batch->numIndexes; i += 3)
        R_AddDecalTriangle(r_static.vertexes[indexes[i]].xyz, r_static.vertexes[indexes[i + 1]].xyz,
                           r_static.vertexes[indexes[i + 2]].xyz, surface);
}

// Does not release an earlier array, so each call needs its R_EndDecalStaging before the next one.
// A capacity of zero or less leaves the array null, and every triangle added afterwards is
// dropped.
void R_BeginDecalStaging(int capacity)
{
    r_decalStaging.capacity = capacity > 0 ? capacity : 0;
    r_decalStaging.count = 0;
    r_decalStaging.warned = 0;
    r_decalStaging.triangles =
        r_decalStaging.capacity
            ? static_cast<decal_triangle_t *>(R_WorldTemp(r_decalStaging.capacity, sizeof(decal_triangle_t)))
            : nullptr;
}

void R_EndDecalStaging()
{
    if (r_decalStaging.triangles)
        R_WorldFreeTemp(r_decalStaging.triangles);
    // Clearing the record sets the capacity to zero too, so a triangle added after this point is
    // dropped instead of written through a freed pointer.
    memset(&r_decalStaging, 0, sizeof(r_decalStaging));
}

int R_StagedDecalTriangles()
{
    return r_decalStaging.count;
}

void R_AddDecalTriangle(const float a[3], const float b[3], const float c[3], world_surface_t *surface)
{
    // A full staging array would be written past: the rest of the map goes without marks.
    if (r_decalStaging.count >= r_decalStaging.capacity)
    {
        if (!r_decalStaging.warned)
            re_services.Printf(PRINT_WARNING,
                               "WARNING: more than %d decal triangles, increase r_maxstaticverts\n",
                               r_decalStaging.capacity);
        r_decalStaging.warned = 1;
        return;
    }
    decal_triangle_t *t = &r_decalStaging.triangles[r_decalStaging.count++];
    // Zeroing also sets the stamp to 0, while a query raises the view count before it uses it as
    // its stamp.
    memset(t, 0, sizeof(*t));
    // The clipper tells candidates apart by this tag: whatever is neither a grid nor a face is
    // read as a decal triangle.
    t->tag = ST_LAST;
    Vec3Copy(a, t->vertices[0]);
    Vec3Copy(b, t->vertices[1]);
    Vec3Copy(c, t->vertices[2]);
    PlaneOfTriangle(&t->plane, a, b, c);
    t->plane.type = 3;
    // The signs are derived from the normal, so the plane has to be computed first.
    PlaneNormalSigns(&t->plane);
    t->surface = surface;
}

// The leaves whose decal copy of the mark-surface range holds the surface, in leaf order.
static int R_LeavesHoldingSurface(const world_surface_t *surface, world_node_t **leaves)
{
    int count = 0;
    // Leaves follow the decision nodes in the node array, so the scan starts at the first leaf. It
    // stops once the caller's array is full, and further leaves go without this surface's
    // triangles.
    for (int i = r_worldData.numDecisionNodes; i < r_worldData.numNodes && count < MAX_DECAL_SURFACE_LEAVES;
         i++)
    {
        world_node_t *leaf = &r_worldData.nodes[i];
        for (int k = 0; k < leaf->numDecalMarkSurfaces; k++)
            if (leaf->firstDecalMarkSurface[k] == surface)
            {
                leaves[count++] = leaf;
                // One match is enough; going on could list the leaf twice and so link each
                // triangle to it twice.
                break;
            }
    }
    return count;
}

// One walk over the triangles: counts them into their leaves, or appends them when filling.
static void R_WalkDecalLeaves(decal_triangle_t *triangles, int count, bool fill)
{
    static world_node_t *leaves[MAX_DECAL_SURFACE_LEAVES];
    int numLeaves = 0;
    const world_surface_t *previous = nullptr;
    for (int t = 0; t < count; t++)
    {
        // The leaf search scans every leaf, so its result is reused while consecutive triangles
        // share a surface. Triangles of one surface that are not adjacent still link correctly but
        // repeat the search. The test for the first triangle forces a search even if its surface
        // is null.
        if (t == 0 || triangles[t].surface != previous)
        {
            previous = triangles[t].surface;
            numLeaves = R_LeavesHoldingSurface(previous, leaves);
        }
        for (int i = 0; i < numLeaves; i++)
        {
            world_node_t *leaf = leaves[i];
            // While filling, the leaf's count doubles as the write position, so it must be zero
            // when the walk begins and ends at the full total again.
            if (fill)
                static_cast<decal_triangle_t **>(leaf->decals)[leaf->numDecals] = &triangles[t];
            leaf->numDecals++;
        }
    }
}

// Works in two passes: the first counts the triangles of each leaf, the second fills arrays of
// exactly that size. Both walk the same triangles and leaves, which is what keeps the second
// within its allocations. The leaf lists point into the world copy, so the staging array may be
// freed afterwards.
void R_LinkDecalTriangles()
{
    int count = r_decalStaging.count;
    decal_triangle_t *triangles =
        static_cast<decal_triangle_t *>(R_WorldAlloc(count > 0 ? count : 1, sizeof(decal_triangle_t)));
    if (count)
        memcpy(triangles, r_decalStaging.triangles, sizeof(decal_triangle_t) * count);
    r_worldData.numDecalTriangles = count;
    r_worldData.decalTriangles = triangles;
    for (int i = r_worldData.numDecisionNodes; i < r_worldData.numNodes; i++)
        r_worldData.nodes[i].numDecals = 0;
    R_WalkDecalLeaves(triangles, count, false);
    for (int i = r_worldData.numDecisionNodes; i < r_worldData.numNodes; i++)
    {
        world_node_t *leaf = &r_worldData.nodes[i];
        leaf->decals = leaf->numDecals ? R_WorldAlloc(leaf->numDecals, sizeof(decal_triangle_t *)) : nullptr;
        // Reset after sizing the array, because the filling walk counts up from zero again.
        leaf->numDecals = 0;
    }
    R_WalkDecalLeaves(triangles, count, true);
}

// Clips against one plane and keeps the side its normal points to. The output must not overlap the
// input, since the last edge reads the first input point again. A polygon with no point clearly in
// front is dropped, even one lying wholly in the plane.
int R_ChopPolygon(int numIn, const float (*in)[3], float (*out)[3], const float normal[3], float dist,
                  float epsilon)
{
    // Cutting a convex polygon by a plane adds at most one point, so refusing 62 points on input
    // keeps the result within a buffer of 62.
    if (numIn >= MAX_DECAL_CLIP_POINTS)
        return 0;
    enum
    {
        SIDE_FRONT,
        SIDE_BACK,
        SIDE_ON
    };
    float dists[MAX_DECAL_CLIP_POINTS];
    int sides[MAX_DECAL_CLIP_POINTS];
    int front = 0, back = 0;
    for (int i = 0; i < numIn; i++)
    {
        dists[i] = Vec3Dot(in[i], normal) - dist;
        // A point exactly epsilon away counts as on the plane: with 0.5, distances from -0.5 to
        // 0.5 are on.
        sides[i] = dists[i] > epsilon ? SIDE_FRONT : dists[i] < -epsilon ? SIDE_BACK : SIDE_ON;
        front += sides[i] == SIDE_FRONT;
        back += sides[i] == SIDE_BACK;
    }
    if (!front)
        return 0;
    if (!back)
    {
        memcpy(out, in, sizeof(float[3]) * numIn);
        return numIn;
    }
    int numOut = 0;
    for (int i = 0; i < numIn; i++)
    {
        int next = (i + 1) % numIn;
        if (sides[i] == SIDE_ON)
        {
            Vec3Copy(in[i], out[numOut++]);
            continue;
        }
        if (sides[i] == SIDE_FRONT)
            Vec3Copy(in[i], out[numOut++]);
        // An edge is cut only when it runs from one side to the other. If the next point is on the
        // plane, it is copied in its own turn, and a cut here would double it.
        if (sides[next] == SIDE_ON || sides[next] == sides[i])
            continue;
        float denominator = dists[i] - dists[next];
        // Distances 4, 4 and -4 turn a triangle into a quad: both front points stay, and the two
        // edges to the back point are each cut at t = 4 / 8 or -4 / -8, halfway along.
        float t = denominator == 0 ? 0 : dists[i] / denominator;
        for (int k = 0; k < 3; k++)
            out[numOut][k] = in[i][k] + t * (in[next][k] - in[i][k]);
        numOut++;
    }
    return numOut;
}

// Everything one query carries through the tree walk and the clipping. The plane arrays have two
// places beyond the polygon's edges for the near and far planes. The points and fragments belong
// to the caller.
struct decal_query_t
{
    int stamp;
    vec3_t mins, maxs, dir;
    int numPlanes;
    vec3_t normals[MAX_DECAL_POLY_POINTS + 2];
    float dists[MAX_DECAL_POLY_POINTS + 2];
    surface_tag_t *candidates[MAX_DECAL_CANDIDATES];
    int numCandidates;
    // output
    int maxPoints, maxFragments;
    float (*points)[3];
    decal_fragment_t *fragments;
    int numPoints, numFragments;
};

static bool R_DecalPlaneSkips(const collision_plane_t *plane, const decal_query_t &q)
{
    // The plane has to cross the query box, and the surface has to face the projection by at least
    // 60 degrees from edge-on reckoning as a dot product of -0.5 or less. Projecting straight
    // down, a floor gives -1 and stays, while a wall gives 0 and is skipped.
    return BoxSideOfPlane(q.mins, q.maxs, plane) != 3 || Vec3Dot(plane->normal, q.dir) > -0.5f;
}

static void R_FindDecalSurfaces(world_node_t *node, decal_query_t &q)
{
    while (node->contents == -1)
    {
        int side = BoxSideOfPlane(q.mins, q.maxs, node->plane);
        // A box that straddles the plane recurses into the front child and then carries on in this
        // loop with the back child.
        if (side == 3)
            R_FindDecalSurfaces(node->children[0], q);
        node = node->children[side == 1 ? 0 : 1];
    }
    for (int i = 0; i < node->numMarkSurfaces && q.numCandidates < MAX_DECAL_CANDIDATES; i++)
    {
        world_surface_t *surf = node->firstMarkSurface[i];
        if (surf->viewCount == q.stamp)
            continue;
        // Stamped before the tests, so a rejected surface is not tested again from another leaf.
        surf->viewCount = q.stamp;
        if (R_ShaderRefusesMarks(surf->shader))
            continue;
        if (*surf->data == ST_FACE)
        {
            if (R_DecalPlaneSkips(&reinterpret_cast<world_face_t *>(surf->data)->plane, q))
                continue;
        }
        else if (*surf->data != ST_GRID)
            continue;
        q.candidates[q.numCandidates++] = surf->data;
    }
    decal_triangle_t **decals = static_cast<decal_triangle_t **>(node->decals);
    for (int i = 0; i < node->numDecals && q.numCandidates < MAX_DECAL_CANDIDATES; i++)
    {
        decal_triangle_t *t = decals[i];
        if (t->stamp == q.stamp)
            continue;
        t->stamp = q.stamp;
        if (R_DecalPlaneSkips(&t->plane, q))
            continue;
        // The clipper casts this tag pointer back to the whole triangle, so the tag must stay the
        // first member of its struct.
        q.candidates[q.numCandidates++] = &t->tag;
    }
}

// Cuts one triangle by every plane; false once the fragment buffer is full.
static bool R_ClipDecalTriangle(const float *a, const float *b, const float *c, decal_query_t &q)
{
    float buffers[2][MAX_DECAL_CLIP_POINTS][3];
    Vec3Copy(a, buffers[0][0]);
    Vec3Copy(b, buffers[0][1]);
    Vec3Copy(c, buffers[0][2]);
    int count = 3, current = 0;
    for (int p = 0; p < q.numPlanes && count; p++)
    {
        count = R_ChopPolygon(count, buffers[current], buffers[current ^ 1], q.normals[p], q.dists[p],
                              DECAL_CHOP_EPSILON);
        // The two buffers swap roles after each plane, so the current one holds the latest polygon
        // when the loop ends.
        current ^= 1;
    }
    // A piece that does not fit the point buffer is left out whole, yet the query goes on, because
    // a later piece with fewer points may still fit.
    if (!count || q.numPoints + count > q.maxPoints)
        return true;
    q.fragments[q.numFragments].firstPoint = q.numPoints;
    q.fragments[q.numFragments].numPoints = count;
    memcpy(q.points[q.numPoints], buffers[current], sizeof(float[3]) * count);
    q.numPoints += count;
    return ++q.numFragments < q.maxFragments;
}

static bool R_GridTriangleFaces(const float *a, const float *b, const float *c, const vec3_t dir, float limit)
{
    vec3_t ba, ca, normal;
    Vec3Sub(a, b, ba);
    Vec3Sub(c, b, ca);
    Vec3Cross(ba, ca, normal);
    float lengthSquared = Vec3LengthSquared(normal);
    // A triangle without area has no direction, and its length could not be inverted.
    if (lengthSquared <= 0)
        return false;
    return Vec3Dot(normal, dir) * FastInvSqrt(lengthSquared) < limit;
}

static bool R_ClipDecalCandidate(const surface_tag_t *surface, decal_query_t &q)
{
    if (*surface == ST_GRID)
    {
        const grid_mesh_t *grid = reinterpret_cast<const grid_mesh_t *>(surface);
        // Each cell of the grid gives two triangles that share the diagonal from v01 to v10, so a
        // grid of 3 by 3 vertices is clipped as 8 triangles.
        for (int m = 0; m + 1 < grid->height; m++)
            for (int k = 0; k + 1 < grid->width; k++)
            {
                const float *v00 = grid->verts[m * grid->width + k].xyz;
                const float *v01 = grid->verts[m * grid->width + k + 1].xyz;
                const float *v10 = grid->verts[(m + 1) * grid->width + k].xyz;
                const float *v11 = grid->verts[(m + 1) * grid->width + k + 1].xyz;
                if (R_GridTriangleFaces(v00, v10, v01, q.dir, -0.1f) &&
                    !R_ClipDecalTriangle(v00, v10, v01, q))
                    return false;
                if (R_GridTriangleFaces(v01, v10, v11, q.dir, -0.05f) &&
                    !R_ClipDecalTriangle(v01, v10, v11, q))
                    return false;
            }
        return true;
    }
    if (*surface == ST_FACE)
    {
        const world_face_t *face = reinterpret_cast<const world_face_t *>(surface);
        if (Vec3Dot(face->plane.normal, q.dir) > -0.5f)
            return true;
        const int32_t *indexes = R_FaceIndexes(face);
        for (int i = 0; i + 2 < face->numIndices; i += 3)
        {
            // Triangles with an index outside the face's points are skipped, since the index would
            // read past them.
            if (indexes[i] < 0 || indexes[i] >= face->numPoints || indexes[i + 1] < 0 ||
                indexes[i + 1] >= face->numPoints || indexes[i + 2] < 0 || indexes[i + 2] >= face->numPoints)
                continue;
            if (!R_ClipDecalTriangle(R_FacePoint(face, indexes[i]), R_FacePoint(face, indexes[i + 1]),
                                     R_FacePoint(face, indexes[i + 2]), q))
                return false;
        }
        return true;
    }
    const decal_triangle_t *t = reinterpret_cast<const decal_triangle_t *>(surface);
    return R_ClipDecalTriangle(t->vertices[0], t->vertices[1], t->vertices[2], q);
}

int R_ClipDecalFragments(int numPoints, const float (*points)[3], const float *projection, int maxPoints,
                         float *pointBuffer, int maxFragments, void *fragmentBuffer)
{
    // The near and far planes need a first point and the edges a polygon.
    if (numPoints < 3 || maxFragments <= 0 || maxPoints <= 0 || !r_world)
        return 0;
    // Being static, the query can serve only one call at a time. Resetting the counts is enough,
    // as entries beyond them are not read.
    static decal_query_t q;
    q.stamp = ++r_globals.viewCount;
    q.numCandidates = q.numPoints = q.numFragments = 0;
    q.maxPoints = maxPoints;
    q.maxFragments = maxFragments;
    q.points = reinterpret_cast<float(*)[3]>(pointBuffer);
    q.fragments = static_cast<decal_fragment_t *>(fragmentBuffer);
    Vec3NormalizeCopy(projection, q.dir);
    BoundsReset(q.mins, q.maxs);
    for (int i = 0; i < numPoints; i++)
    {
        vec3_t p;
        BoundsInclude(points[i], q.mins, q.maxs);
        Vec3Add(points[i], projection, p);
        BoundsInclude(p, q.mins, q.maxs);
        // The box also reaches 20 units back against the projection, so surfaces slightly behind
        // the polygon are found. With a projection of (0, 0, -40), a point at z = 100 spans z from
        // 60 to 120.
        Vec3MA(points[i], -20, q.dir, p);
        BoundsInclude(p, q.mins, q.maxs);
    }
    int n = numPoints < MAX_DECAL_POLY_POINTS ? numPoints : MAX_DECAL_POLY_POINTS;
    vec3_t back;
    Vec3Negate(projection, back);
    for (int i = 0; i < n; i++)
    {
        vec3_t edge, normal;
        Vec3Sub(points[(i + 1) % n], points[i], edge);
        // The normals must point into the polygon, which fixes its winding: clockwise when looking
        // along the projection. Projected straight down, an edge along +x gets the normal (0, -1,
        // 0), so the inside lies towards -y.
        Vec3Cross(edge, back, normal);
        Vec3Scale(normal, FastInvSqrt(Vec3LengthSquared(normal)), q.normals[i]);
        q.dists[i] = Vec3Dot(q.normals[i], points[i]);
    }
    Vec3Copy(q.dir, q.normals[n]);
    // The last two planes bound the depth around the first point, from 32 units behind it to 20
    // ahead. Projecting straight down from z = 100, they keep z from 80 to 132.
    q.dists[n] = Vec3Dot(q.dir, points[0]) - 32;
    Vec3Negate(q.dir, q.normals[n + 1]);
    q.dists[n + 1] = -Vec3Dot(q.dir, points[0]) - 20;
    q.numPlanes = n + 2;

    R_FindDecalSurfaces(r_world->nodes, q);
    for (int i = 0; i < q.numCandidates; i++)
        if (!R_ClipDecalCandidate(q.candidates[i], q))
            break;
    return q.numFragments;
}
