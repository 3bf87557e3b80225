// Light culling: opaque brushes, cluster lookups and visibility, light envelopes and per-sample light lists.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/threads.h"
#include "compiler/light/light_local.h"

// Works out which lights can reach a sample or surface. SetupBrushes must run first, because it
// marks the opaque world brushes that ClusterForSample tests, and lights are placed through the
// same lookup. SetupEnvelopes then has the workers give each light a cluster, a reach and bounds,
// frees the lights left without a cluster or reach, and sorts the global list by style. The Gather
// functions walk that list and fill the ray's own null-terminated array, which ReleaseRayLights
// gives back.
static std::vector<uint8_t> opaqueBrushes;
// Stays -1 while no opaque brush is known; ClusterForSample compares against it before indexing
// the bit set.
static int maxOpaqueBrush = -1;

// Only model 0's brushes are looked at; bits outside its range stay clear, so those brushes never
// count as solid. One translucent side is enough to leave a brush out.
void SetupBrushes()
{
    LevelPrintf(PRINT_VERBOSE, "--- SetupBrushes ---\n");
    opaqueBrushes.assign(static_cast<size_t>(numBSPBrushes) / 8 + 1, 0);
    maxOpaqueBrush = -1;
    int count = 0;
    if (numBSPModels > 0)
    {
        const bsp_model_t *world = &bspModels[0];
        for (int i = 0; i < world->numBrushes; i++)
        {
            int b = world->firstBrush + i;
            const bsp_brush_t *brush = &bspBrushes[b];
            bool translucent = false;
            for (int j = 0; j < brush->numSides && !translucent; j++)
            {
                const bsp_brush_side_t *side = &bspBrushSides[brush->firstSide + j];
                const shader_info_t *si = ShaderInfoForName(bspShaders[side->shaderNum].name);
                translucent = (si->compileFlags & 0xff & C_TRANSLUCENT) != 0;
            }
            if (translucent)
                continue;
            opaqueBrushes[b >> 3] |= static_cast<uint8_t>(1 << (b & 7));
            count++;
            maxOpaqueBrush = b;
        }
    }
    LevelPrintf(PRINT_VERBOSE, "%9d opaque brushes\n", count);
}

// Tests bit b in row a of the vis data, whose two leading ints are the cluster count and the bytes
// per row. Missing or short data answers yes, so light is kept rather than lost; a negative
// cluster answers no, even against itself.
bool ClustersSee(int a, int b)
{
    if (a < 0 || b < 0)
        return false;
    if (a == b || numBSPVisBytes <= 8)
        return true;
    int32_t header[2];
    memcpy(header, bspVisBytes, 8);
    // clusters outside the rows (a map without vis data for them) are not refused light
    if (a >= header[0] || b >= header[0] || header[1] <= 0)
        return true;
    // With 16 bytes per row, a = 2 and b = 13 give byte 8 + 32 + 1 = 41, bit 5.
    size_t at = 8 + static_cast<size_t>(a) * header[1] + (b >> 3);
    if (at >= static_cast<size_t>(numBSPVisBytes))
        return true;
    return (bspVisBytes[at] & (1 << (b & 7))) != 0;
}

// Walks down to a leaf. Within 0.1 of a plane the point may belong to either side, so the front is
// searched first by recursion and taken unless its leaf has cluster -1; otherwise the walk goes on
// at the back. A sample right on a wall thus finds the open leaf.
static int LeafForPointFrom(const vec3_t point, int node, int depth)
{
    // the loader checked every child number; the depth cap guards against cycles
    while (node >= 0)
    {
        if (depth++ > MAX_MAP_NODES)
            return 0;
        const bsp_node_t *n = &bspNodes[node];
        const bsp_plane_t *plane = &bspPlanes[n->planeNum];
        float d = Vec3Dot(point, plane->normal) - plane->dist;
        if (d > 0.1f)
            node = n->children[0];
        else if (d < -0.1f)
            node = n->children[1];
        else
        {
            int front = LeafForPointFrom(point, n->children[0], depth);
            if (bspLeafs[front].cluster != -1)
                return front;
            node = n->children[1];
        }
    }
    // Negative child numbers stand for leaves: -1 is leaf 0, -5 is leaf 4.
    return -1 - node;
}

static int LeafForPoint(const vec3_t point)
{
    if (numBSPNodes == 0)
        return 0;
    return LeafForPointFrom(point, 0, 0);
}

// Returns a negative number when the point has no cluster or is inside an opaque brush, since a
// leaf with a cluster can still be partly filled by brushes. Epsilon swells the brushes: with
// 0.125, a point 0.1 outside a face counts as inside.
int ClusterForSample(const vec3_t point, float epsilon)
{
    if (numBSPLeafs == 0)
        return -1;
    int leafNum = LeafForPoint(point);
    if (leafNum < 0 || leafNum >= numBSPLeafs)
        return -1;
    const bsp_leaf_t *leaf = &bspLeafs[leafNum];
    if (leaf->cluster < 0)
        return -1;
    for (int i = 0; i < leaf->numLeafBrushes; i++)
    {
        int b = bspLeafBrushes[leaf->firstLeafBrush + i];
        if (b > maxOpaqueBrush || !(opaqueBrushes[b >> 3] & (1 << (b & 7))))
            continue;
        const bsp_brush_t *brush = &bspBrushes[b];
        bool inside = true;
        for (int j = 0; j < brush->numSides && inside; j++)
        {
            const bsp_plane_t *plane = &bspPlanes[bspBrushSides[brush->firstSide + j].planeNum];
            inside = Vec3Dot(point, plane->normal) - plane->dist <= epsilon;
        }
        // Brush 4 gives -5, and brush 0 gives -1, the same as no cluster, so callers can rely on
        // the sign alone.
        if (inside)
            return -(b + 1);
    }
    return leaf->cluster;
}

// Keeps a sample whose cluster is in the list or sees an entry of it; others get -1. An empty list
// filters nothing, and a negative first result is passed on unchanged.
int ClusterForSampleFiltered(const vec3_t point, float epsilon, int numClusters, const int *clusters)
{
    int cluster = ClusterForSample(point, epsilon);
    if (cluster < 0 || numClusters <= 0 || !clusters)
        return cluster;
    for (int i = 0; i < numClusters; i++)
        if (cluster == clusters[i] || ClustersSee(cluster, clusters[i]))
            return cluster;
    return -1;
}

// The light's bounds from the leaves its cluster sees; returns the envelope cap.
static float LightBoundsFromVis(light_emitter_t *light)
{
    vec3_t mins, maxs;
    Vec3Set(mins, BOUNDS_EMPTY, BOUNDS_EMPTY, BOUNDS_EMPTY);
    Vec3Set(maxs, -BOUNDS_EMPTY, -BOUNDS_EMPTY, -BOUNDS_EMPTY);
    for (int i = 0; i < numBSPLeafs; i++)
    {
        const bsp_leaf_t *leaf = &bspLeafs[i];
        if (leaf->cluster < 0 || !ClustersSee(light->cluster, leaf->cluster))
            continue;
        for (int j = 0; j < 3; j++)
        {
            mins[j] = fminf(mins[j], static_cast<float>(leaf->mins[j]));
            maxs[j] = fmaxf(maxs[j], static_cast<float>(leaf->maxs[j]));
        }
    }
    for (int j = 0; j < 3; j++)
    {
        mins[j] = fminf(mins[j], light->origin[j]);
        maxs[j] = fmaxf(maxs[j], light->origin[j]);
    }
    Vec3Copy(mins, light->mins);
    Vec3Copy(maxs, light->maxs);
    vec3_t corner;
    for (int j = 0; j < 3; j++)
    {
        // Takes the farther side of the box on this axis: origin 10, mins -100 and maxs 50 give hi
        // = max(50, 120) = 120 and a corner of 110. The length returned is the distance to the
        // farthest corner, so no visible leaf lies beyond it.
        float hi = fmaxf(maxs[j], 2 * light->origin[j] - mins[j]);
        corner[j] = hi - light->origin[j];
    }
    return Vec3Length(corner);
}

// Steps out along the light's normal and returns the first distance where form factor times add is
// down to the tolerance. Without the fast flag it returns SUN_DISTANCE and leaves the limit to the
// vis cap. A result of 0 means no step was dim enough, and the caller falls back to its falloff
// formulas.
static float AreaLightEnvelope(light_emitter_t *light, float *lastTried)
{
    *lastTried = 0;
    if (!(light->flags & LIGHT_FAST_ACTUAL))
        return SUN_DISTANCE;
    vec3_t back;
    Vec3Scale(light->normal, -1.0f, back);
    for (float d = 100; d < 130000; d += 10)
    {
        *lastTried = d;
        vec3_t point;
        Vec3MA(light->origin, d, light->normal, point);
        float factor = WindingFormFactor(point, back, light->w);
        if (light->falloffTolerance >= fabsf(factor) * light->add)
            return d;
    }
    return 0;
}

// Finds a cluster for a light whose origin is in solid space by trying 2-unit steps on every axis.
static void NudgeLightIntoCluster(light_emitter_t *light)
{
    static const float offsets[4] = {0, 0, 2, -2};
    // A hit moves light->origin, so the steps start from this copy. The loops go on after a hit,
    // so the last open position wins; with none, the cluster stays negative and SetupEnvelopes
    // frees the light.
    vec3_t origin;
    Vec3Copy(light->origin, origin);
    for (float x : offsets)
        for (float y : offsets)
            for (float z : offsets)
            {
                vec3_t p = {origin[0] + x, origin[1] + y, origin[2] + z};
                int c = ClusterForSample(p, 0.125f);
                if (c >= 0)
                {
                    light->cluster = c;
                    Vec3Copy(p, light->origin);
                }
            }
}

static void FreeLight(light_emitter_t *light)
{
    // A winding sits behind a block header, so it must go back through FreeWinding and not free().
    if (light->w)
        FreeWinding(light->w);
    free(light);
}

static std::vector<light_emitter_t *> envelopeLights; // the list in order, for the workers
static bool envelopeFast;

// One light's sign, cluster, envelope and bounds: each light's own, so the workers share nothing.
static void SetupLightEnvelope(int n)
{
    light_emitter_t *light = envelopeLights[n];
    if (light->photons < 0 || light->add < 0)
    {
        // The sign moves into the flag: -200 becomes 200, and the formulas below get positive
        // numbers. The flag is not cleared here, so a later pass over the same light keeps it.
        light->flags |= LIGHT_NEGATIVE;
        light->photons = fabsf(light->photons);
        light->add = fabsf(light->add);
    }
    if (light->type == EMIT_SUN)
    {
        light->cluster = 0;
        light->envelope = SUN_DISTANCE;
        Vec3Set(light->mins, -SUN_DISTANCE, -SUN_DISTANCE, -SUN_DISTANCE);
        Vec3Set(light->maxs, SUN_DISTANCE, SUN_DISTANCE, SUN_DISTANCE);
        return;
    }
    light->cluster = ClusterForSample(light->origin, 0.125f);
    if (light->cluster < 0)
        NudgeLightIntoCluster(light);
    if (light->cluster < 0)
        return;
    if (envelopeFast)
        light->flags |= LIGHT_FAST_TEMP;
    else
        light->flags &= ~LIGHT_FAST_TEMP;
    // Must come before AreaLightEnvelope, which tests this flag: with noFast an area light gets
    // SUN_DISTANCE, cut only by the vis cap.
    if (light->si && light->si->noFast)
        light->flags &= ~LIGHT_FAST_ACTUAL;
    float lastTried = 0;
    light->envelope = 0;
    if (light->type == EMIT_AREA && light->w)
        light->envelope = AreaLightEnvelope(light, &lastTried);
    // The formulas solve for the distance where brightness meets the tolerance: by inverse square,
    // 10000 photons with tolerance 1 reach sqrt(10000) = 100 units.
    if (light->envelope <= 0)
    {
        if (!(light->flags & LIGHT_ATTEN_DISTANCE))
            light->envelope = SUN_DISTANCE;
        else if (light->flags & LIGHT_ATTEN_LINEAR)
            light->envelope = (light->photons * LINEAR_SCALE - light->falloffTolerance) / light->fade;
        else
            light->envelope = sqrtf(light->photons / light->falloffTolerance) + lastTried;
    }
    float cap = LightBoundsFromVis(light);
    if (light->envelope > cap)
        light->envelope = cap;
}

void SetupEnvelopes(bool forGrid, bool fast)
{
    if (!lights)
        return;
    LevelPrintf(PRINT_VERBOSE, "--- SetupEnvelopes%s ---\n", fast ? " (fast)" : "");
    // Refilled on every call, because the walk below frees lights and leaves their old pointers
    // here.
    envelopeLights.clear();
    for (light_emitter_t *light = lights; light; light = light->next)
        envelopeLights.push_back(light);
    envelopeFast = fast;
    RunThreadsPerItem(static_cast<int>(envelopeLights.size()), false, SetupLightEnvelope);
    int total = 0, culled = 0;
    light_emitter_t **link = &lights;
    while (*link)
    {
        light_emitter_t *light = *link;
        // A light left out of this pass only because of its target flag stays for the other pass.
        bool wrongTarget = forGrid ? !(light->flags & LIGHT_GRID) : !(light->flags & LIGHT_SURFACES);
        // Written as !(envelope > 0) so that a NaN is culled along with zero and negative values.
        if (light->cluster < 0 || !(light->envelope > 0))
        {
            *link = light->next;
            FreeLight(light);
            culled++;
            continue;
        }
        light->envelope2 = light->envelope * light->envelope;
        if (!wrongTarget)
            total++;
        link = &light->next;
    }

    // stable sort by style: rebuild the list one style at a time
    light_emitter_t *sorted = nullptr, **tail = &sorted;
    // Each pass moves one style to the end of sorted: styles 3, 0, 3, 0 become 0, 0, 3, 3, with
    // equal styles in their old order.
    for (int style = 0; style <= 255 && lights; style++)
    {
        link = &lights;
        while (*link)
        {
            light_emitter_t *light = *link;
            if (light->style == style)
            {
                *link = light->next;
                light->next = nullptr;
                *tail = light;
                tail = &light->next;
            }
            else
                link = &light->next;
        }
    }
    *tail = lights; // styles outside 0-255 keep their order at the end
    lights = sorted;
    numLights = total;
    LevelPrintf(PRINT_VERBOSE, "%9d total lights\n", total);
    LevelPrintf(PRINT_VERBOSE, "%9d culled lights\n", culled);
}

// Keeps the lights that share a bit with flagMask and pass the cluster, distance and plane tests.
// The ray's previous array is freed first, so ray->lights must be null or come from here. A null
// normal turns off the plane tests, an empty cluster list the cluster test.
void GatherLightsForBounds(const vec3_t mins, const vec3_t maxs, const vec3_t normal, int numClusters,
                           const int *clusters, int flagMask, shadow_ray_t *ray)
{
    // Envelopes are set up between stages on the main thread only; the list is read-only here.
    ReleaseRayLights(ray);
    vec3_t centre;
    for (int j = 0; j < 3; j++)
        centre[j] = (mins[j] + maxs[j]) * 0.5f;
    vec3_t extent;
    Vec3Sub(maxs, centre, extent);
    float radius = Vec3Length(extent);
    float normalLength = normal ? Vec3Length(normal) : 0.0f;

    // Counted afresh because numLights leaves out lights of the other target; the extra slot holds
    // the closing null.
    int count = 0;
    for (light_emitter_t *l = lights; l; l = l->next)
        count++;
    ray->lights = static_cast<light_emitter_t **>(safe_malloc(sizeof(light_emitter_t *) * (count + 1)));
    // counted here and added once: the shared counters are touched by every worker
    int n = 0, envelopeCulled = 0, clusterCulled = 0, planeCulled = 0;
    for (light_emitter_t *light = lights; light; light = light->next)
    {
        if (light->envelope <= 0)
        {
            envelopeCulled++;
            continue;
        }
        if (!(light->flags & flagMask))
            continue;
        // Suns skip the cluster and distance tests, as their cluster 0 is a placeholder, but still
        // face the plane tests.
        if (light->type != EMIT_SUN)
        {
            if (lightSettings.sunOnly)
                continue;
            if (numClusters > 0 && clusters)
            {
                bool seen = false;
                for (int i = 0; i < numClusters && !seen; i++)
                    seen = ClustersSee(light->cluster, clusters[i]);
                if (!seen)
                {
                    clusterCulled++;
                    continue;
                }
            }
            // At distance 100 with radius 5, an envelope of 90 is culled and one of 96 is kept.
            if (Vec3Distance(light->origin, centre) - light->envelope - radius > 0)
            {
                envelopeCulled++;
                continue;
            }
        }
        if (normalLength > 0 && !ray->twoSided)
        {
            // A one-sided light facing the same way as the surface could only reach its back.
            if (!(light->flags & LIGHT_TWOSIDED) && Vec3Dot(light->normal, normal) > 0.999f)
            {
                planeCulled++;
                continue;
            }
            // Drops lights more than 1 unit behind the plane through the box's centre; the slack
            // keeps those lying in the surface.
            if (Vec3Dot(light->origin, normal) - Vec3Dot(centre, normal) < -1)
            {
                planeCulled++;
                continue;
            }
        }
        ray->lights[n++] = light;
    }
    ray->lights[n] = nullptr;
    ray->numLights = n;
    lightCounters.lightsEnvelopeCulled += envelopeCulled;
    lightCounters.lightsClusterCulled += clusterCulled;
    lightCounters.lightsPlaneCulled += planeCulled;
}

void GatherLightsForSurface(int surfaceNum, shadow_ray_t *ray)
{
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[surfaceNum];
    const lit_surface_t *ls = &litSurfaces[surfaceNum];
    const bsp_draw_vert_t *verts = &lightRun.lightVerts[ds->firstVert];
    vec3_t mins, maxs;
    Vec3Set(mins, BOUNDS_EMPTY, BOUNDS_EMPTY, BOUNDS_EMPTY);
    Vec3Set(maxs, -BOUNDS_EMPTY, -BOUNDS_EMPTY, -BOUNDS_EMPTY);
    bool sameNormal = true;
    for (int i = 0; i < ds->numVerts; i++)
    {
        for (int j = 0; j < 3; j++)
        {
            mins[j] = fminf(mins[j], verts[i].xyz[j]);
            maxs[j] = fmaxf(maxs[j], verts[i].xyz[j]);
        }
        if (!VectorsNearlyEqual(verts[i].normal, verts[0].normal))
            sameNormal = false;
    }
    // On a curved surface one normal would cull lights that reach its other parts, so it passes
    // null.
    const float *normal = ds->numVerts > 0 && sameNormal ? verts[0].normal : nullptr;
    GatherLightsForBounds(mins, maxs, normal, ls->numClusters, surfaceClusters + ls->firstCluster,
                          LIGHT_SURFACES, ray);
}

// Frees only the array; the lights belong to the global list. The pointer is nulled so a repeated
// call does no harm.
void ReleaseRayLights(shadow_ray_t *ray)
{
    free(ray->lights);
    ray->lights = nullptr;
    ray->numLights = 0;
}
