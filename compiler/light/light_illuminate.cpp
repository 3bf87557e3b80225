// Luxel and vertex illumination: lights summed per style into super luxels, filtering, seams, vertex colours.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "compiler/bsp/surface_emit.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/light/light_local.h"

// Sums the light reaching each super luxel of a raw lightmap, and each vertex of a surface, into
// up to four style slots. IlluminateRawLightmap renders one light at a time into a scratch buffer,
// filters or refines it there, adds it to the light's slot, then applies floodlight and dirt and
// fills the seams. IlluminateVertexes reads colours back from a finished lightmap where the
// surface has one, so that lightmap must be lit first; other surfaces are sampled directly.
// Negative values in superClusters mark luxels that get no light samples of their own.
// SmoothNormals rewrites the normals in lightVerts that direct vertex lighting reads, so it has to
// run before it.
void LightRayFromLightmap(const raw_lightmap_t *lm, shadow_ray_t *ray)
{
    memset(ray, 0, sizeof(*ray));
    ray->testOcclusion = !lightSettings.noTrace;
    ray->recvShadows = lm->recvShadows;
    ray->numSurfaces = lm->numSurfaces;
    ray->surfaces = lightSurfaces + lm->firstSurface;
    ray->inhibitRadius = DEFAULT_INHIBIT_RADIUS;
    // One ray record serves every surface on the lightmap, so their shader settings are merged:
    // the last surface with a nonzero inhibit radius decides the radius, while a single two-sided
    // shader makes the whole lightmap two-sided.
    for (int k = 0; k < lm->numSurfaces; k++)
    {
        const shader_info_t *si = litSurfaces[lightSurfaces[lm->firstSurface + k]].si;
        if (si && si->inhibitRadius != 0)
            ray->inhibitRadius = si->inhibitRadius;
        if (si && si->twoSided)
            ray->twoSided = 1;
    }
}

static bool AnyDebugColourMode()
{
    // A true result replaces the lighting loop in IlluminateRawLightmap, so no light is sampled on
    // the lightmap. Floodlight, dirt and seam filling still run on the debug colours.
    return lightSettings.debugSurfaces || lightSettings.debugAxis || lightSettings.debugCluster ||
           lightSettings.debugOrigin || lightSettings.normalmap || lightSettings.dirtDebug;
}

// The modes are tested in a fixed order, so with several switched on the first match wins. Axis
// and normal components are mapped from -1..1 to 0..255, so 0 becomes 127.5. With only dirtDebug
// set the colour starts black, and the dirt step in IlluminateRawLightmap replaces it when dirt is
// enabled.
static void DebugLuxelColour(const raw_lightmap_t *lm, int n, size_t i, float *out)
{
    const float *origin = lm->superOrigins + 3 * i, *normal = lm->superNormals + 4 * i;
    if (lightSettings.debugSurfaces)
        for (int k = 0; k < 3; k++)
            out[k] = debugColors[n % 12][k];
    else if (lightSettings.debugAxis)
        for (int k = 0; k < 3; k++)
            out[k] = (lm->axis[k] + 1.0f) * 127.5f;
    else if (lightSettings.debugCluster)
        for (int k = 0; k < 3; k++)
            out[k] = debugColors[lm->superClusters[i] % 12][k];
    else if (lightSettings.debugOrigin)
        for (int k = 0; k < 3; k++)
        {
            // where the luxel lies within the lightmap's bounds, as 0-255
            float extent = lm->maxs[k] - lm->mins[k];
            // A flat lightmap has no extent along one axis, and the test keeps that axis from
            // dividing by zero. With mins 64, maxs 192 and an origin at 96 the result is 32 * 255
            // / 128 = 63.75.
            out[k] = extent > 0 ? (origin[k] - lm->mins[k]) * 255.0f / extent : 0;
        }
    else if (lightSettings.normalmap)
        for (int k = 0; k < 3; k++)
            out[k] = (normal[k] + 1.0f) * 127.5f;
    else
        Vec3Clear(out);
}

// A point between the luxel and its mapped neighbours in S and T at the bias; false when none is usable.
static bool SubLuxelPoint(const raw_lightmap_t *lm, int x, int y, float bs, float bt, vec3_t origin,
                          vec3_t normal)
{
    size_t i = LuxelIndex(lm, x, y);
    Vec3Copy(lm->superOrigins + 3 * i, origin);
    Vec3Copy(lm->superNormals + 4 * i, normal);
    float bias[2] = {bs, bt};
    // Each axis is handled separately. The sign of its bias picks the preferred neighbour; if that
    // one is off the grid or unmapped, the one on the opposite side is tried. With neither usable,
    // the point stays unshifted on that axis after the warning.
    for (int axis = 0; axis < 2; axis++)
    {
        int dx = axis == 0 ? 1 : 0, dy = axis == 1 ? 1 : 0;
        int sign = bias[axis] < 0 ? -1 : 1;
        int nx = x + sign * dx, ny = y + sign * dy;
        bool ok = nx >= 0 && ny >= 0 && nx < lm->sw && ny < lm->sh &&
                  lm->superClusters[LuxelIndex(lm, nx, ny)] >= 0;
        if (!ok)
        {
            nx = x - sign * dx;
            ny = y - sign * dy;
            ok = nx >= 0 && ny >= 0 && nx < lm->sw && ny < lm->sh &&
                 lm->superClusters[LuxelIndex(lm, nx, ny)] >= 0;
            if (!ok)
            {
                LevelPrintf(PRINT_WARNING, axis == 0 ? "WARNING: Spurious lightmap S vector\n"
                                                     : "WARNING: Spurious lightmap T vector\n");
                continue;
            }
        }
        size_t j = LuxelIndex(lm, nx, ny);
        // The sign is dropped when f is used below, so the point moves towards whichever neighbour
        // was chosen. A bias of 0.25 therefore moves it a quarter of the way there, whether that
        // is the preferred neighbour or its replacement.
        float f = fabsf(bias[axis]) * ((nx - x) * dx + (ny - y) * dy) * sign;
        vec3_t delta;
        Vec3Sub(lm->superOrigins + 3 * j, lm->superOrigins + 3 * i, delta);
        Vec3MA(origin, fabsf(f), delta, origin);
    }
    // The return value depends on the final point alone: it must fall in one of the lightmap's own
    // clusters. The normal is still that of the luxel itself, not blended with the neighbours.
    return ClusterForSampleFiltered(origin, 0.25f, lm->numClusters, lm->clusters) >= 0;
}

// Takes up to four extra samples around the luxel, at the corners given by the bias, and averages
// them into it. The fourth component of a luxel counts its refinement level, not the number of
// rays cast. The caller must set the ray's light and cluster beforehand, since only origin and
// normal are changed here.
static void RefineSuperLuxel(const raw_lightmap_t *lm, shadow_ray_t *ray, const vec3_t origin, int x, int y,
                             float bias, float *luxel, int depth)
{
    // The count also guards against repeated work: the 2 x 2 blocks in IlluminateLight overlap, so
    // a luxel can be passed in several times. With samples at 2, the first refinement raises the
    // count from 1 to 2 and later calls return here.
    if (luxel[3] >= lightSettings.samples || depth > 8)
        return;
    static const float offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    float samples[4][4];
    bool valid[4] = {false, false, false, false};
    int lit = 0, numValid = 0;
    vec3_t total = {0, 0, 0};
    (void)origin;
    for (int k = 0; k < 4; k++)
    {
        vec3_t o, n;
        if (!SubLuxelPoint(lm, x, y, offsets[k][0] * bias, offsets[k][1] * bias, o, n))
            continue;
        Vec3Copy(o, ray->origin);
        Vec3Copy(n, ray->normal);
        SampleLightContribution(ray);
        Vec3Copy(ray->color, samples[k]);
        // The sample starts one level above its parent, so that recursion ends. With samples at 3,
        // a luxel at 1 gives samples at 2, which may be refined once; their own samples are at 3
        // and go no further.
        samples[k][3] = luxel[3] + 1;
        valid[k] = true;
        numValid++;
        if (ray->color[0] || ray->color[1] || ray->color[2])
            lit++;
        Vec3Add(total, ray->color, total);
    }
    // With no usable point the luxel keeps both its colour and its count, and the division below
    // is not reached.
    if (!numValid)
        return;
    // Recursion is worth its rays only at a shadow edge, where some of the samples are lit and
    // others dark, and where at least one channel of their total exceeds 4. Each level shrinks the
    // bias to a quarter, from 0.25 to 0.0625 and so on.
    if (lightSettings.samples > luxel[3] + 1 && (total[0] > 4 || total[1] > 4 || total[2] > 4) && lit > 0 &&
        lit < numValid)
        for (int k = 0; k < 4; k++)
            if (valid[k])
                RefineSuperLuxel(lm, ray, origin, x, y, bias * 0.25f, samples[k], depth + 1);
    vec3_t mean;
    Vec3Copy(luxel, mean);
    for (int k = 0; k < 4; k++)
        if (valid[k])
            Vec3Add(mean, samples[k], mean);
    // The luxel's earlier colour weighs as much as one sample, hence the + 1. A luxel at 100 with
    // valid samples 100, 100, 0 and 0 becomes 300 / 5 = 60; if one of the dark samples is invalid,
    // it becomes 300 / 4 = 75.
    Vec3Scale(mean, 1.0f / (numValid + 1), luxel);
    luxel[3] += 1;
}

// The style slot of a light on the lightmap, or -1 with the warning when all four are taken.
static int StyleSlot(raw_lightmap_t *lm, int style)
{
    // Slots are searched from the front, so a style already present is found before the first free
    // slot as long as the slots fill in order. The search reserves nothing; IlluminateLight writes
    // the style once the light has proved to reach the lightmap.
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        if (lm->styles[s] == style || lm->styles[s] == STYLE_FREE)
            return s;
    LevelPrintf(PRINT_WARNING, "WARNING: Hit per-surface style limit (%d)\n", BSP_LIGHT_STYLES);
    return -1;
}

// Weighted mean over a square of 2f + 1 luxels a side, with half weight on the edges and a quarter
// at the corners. For f = 1 the full weight is 1 + 4 * 0.5 + 4 * 0.25 = 4, so a lone luxel of 100
// among black ones becomes 25.
static void FilteredScratch(const raw_lightmap_t *lm, const std::vector<float> &scratch, int x, int y, int f,
                            vec3_t out)
{
    vec3_t sum = {0, 0, 0};
    float weights = 0;
    for (int sy = y - f; sy <= y + f; sy++)
        for (int sx = x - f; sx <= x + f; sx++)
        {
            if (sx < 0 || sy < 0 || sx >= lm->sw || sy >= lm->sh)
                continue;
            size_t j = LuxelIndex(lm, sx, sy);
            // Luxels off the grid or unmapped add neither colour nor weight. Dividing by the
            // weight actually gathered keeps the border of a surface from darkening.
            if (lm->superClusters[j] < 0)
                continue;
            float w = (sx == x - f || sx == x + f ? 0.5f : 1.0f) * (sy == y - f || sy == y + f ? 0.5f : 1.0f);
            Vec3MA(sum, w, &scratch[4 * j], sum);
            weights += w;
        }
    if (weights > 0)
        Vec3Scale(sum, 1.0f / weights, out);
    else
        Vec3Clear(out);
}

// Adds one light to the lightmap. The light is rendered alone into scratch first, because
// filtering and refinement must see its own shadow edges and not the sum of the lights before it.
// Scratch must hold four floats per super luxel; its contents are cleared here, so the caller can
// reuse it for each light.
static void IlluminateLight(raw_lightmap_t *lm, shadow_ray_t *ray, light_emitter_t *light,
                            std::vector<float> &scratch)
{
    int slot = StyleSlot(lm, light->style);
    if (slot < 0)
        return;
    size_t count = static_cast<size_t>(lm->sw) * lm->sh;
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    ray->light = light;
    int lit = 0;
    for (size_t i = 0; i < count; i++)
    {
        if (lm->superClusters[i] < 0)
            continue;
        ray->cluster = lm->superClusters[i];
        Vec3Copy(lm->superOrigins + 3 * i, ray->origin);
        Vec3Copy(lm->superNormals + 4 * i, ray->normal);
        SampleLightContribution(ray);
        Vec3Copy(ray->color, &scratch[4 * i]);
        scratch[4 * i + 3] = 1;
        if (ray->color[0] || ray->color[1] || ray->color[2])
        {
            lit++;
            if (lm->superDeluxels)
            {
                // The light direction is weighted by the luminance of the sample, so stronger
                // lights pull the stored direction further towards themselves. A white sample of
                // 255 adds the direction at weight 1.
                float brightness =
                    (0.3f * ray->color[0] + 0.59f * ray->color[1] + 0.11f * ray->color[2]) / 255.0f;
                Vec3MA(lm->superDeluxels + 3 * i, brightness, ray->direction, lm->superDeluxels + 3 * i);
            }
        }
    }
    // Leaving before the slot is allocated and named means that a light which reaches no luxel
    // uses up none of the four style slots.
    if (!lit)
        return;
    float radius = std::max(std::max(light->filterRadius, lm->filterRadius), 0.0f);
    // Converts a radius in world units to super luxels. A radius of 32 with superSample 2 and a
    // sample size of 16 gives 4. A radius of 4 with superSample 1 gives 0.25, which truncates to 0
    // and is raised to 1 below, so that a positive radius always filters.
    int f = static_cast<int>(radius * lightSettings.superSample / lm->actualSampleSize);
    if (f == 0 && (radius > 0 || lightSettings.filter))
        f = 1;
    // Adaptive sampling is skipped when a filter will blur the result anyway. The loops stop one
    // short of each side because every step looks at a 2 x 2 block.
    if (lightSettings.samples > 1 && f == 0)
        for (int y = 0; y + 1 < lm->sh; y++)
            for (int x = 0; x + 1 < lm->sw; x++)
            {
                vec3_t sum = {0, 0, 0};
                int mapped = 0, litHere = 0;
                for (int k = 0; k < 4; k++)
                {
                    size_t j = LuxelIndex(lm, x + (k & 1), y + (k >> 1));
                    if (lm->superClusters[j] < 0)
                        continue;
                    mapped++;
                    Vec3Add(sum, &scratch[4 * j], sum);
                    if (scratch[4 * j] + scratch[4 * j + 1] + scratch[4 * j + 2] > 0)
                        litHere++;
                }
                // Blocks that are dim, fully lit or fully dark have no shadow edge to smooth.
                // Unmapped luxels count towards neither side, so a block with three mapped luxels
                // that are all lit is skipped too.
                if (!(sum[0] > 4 || sum[1] > 4 || sum[2] > 4) || litHere == 0 || litHere == mapped)
                    continue;
                for (int k = 0; k < 4; k++)
                {
                    int lx = x + (k & 1), ly = y + (k >> 1);
                    size_t j = LuxelIndex(lm, lx, ly);
                    if (lm->superClusters[j] < 0)
                        continue;
                    ray->cluster = lm->superClusters[j];
                    RefineSuperLuxel(lm, ray, lm->superOrigins + 3 * j, lx, ly, 0.25f, &scratch[4 * j], 0);
                }
            }
    // Buffers are made on demand and start zeroed. A null buffer marks a slot without light, and
    // the later loops over the styles skip it.
    if (!lm->superLuxels[slot])
        lm->superLuxels[slot] = static_cast<float *>(calloc(count * 4 + 1, sizeof(float)));
    // Slot 0 keeps the style it came with; the other slots are claimed here, which is what later
    // StyleSlot calls match against.
    if (slot > 0)
        lm->styles[slot] = static_cast<uint8_t>(light->style);
    float sign = (light->flags & LIGHT_NEGATIVE) ? -1.0f : 1.0f;
    for (int y = 0; y < lm->sh; y++)
        for (int x = 0; x < lm->sw; x++)
        {
            size_t i = LuxelIndex(lm, x, y);
            if (lm->superClusters[i] < 0)
                continue;
            float *luxel = lm->superLuxels[slot] + 4 * i;
            // The count is set to 1 rather than raised per light. FillSeams and VertexFromLightmap
            // divide by the summed counts, so they get a mean over luxels, however many lights
            // were added.
            luxel[3] = 1;
            vec3_t add;
            if (f > 0)
                FilteredScratch(lm, scratch, x, y, f, add);
            else
                Vec3Copy(&scratch[4 * i], add);
            // A negative light is sampled like any other and subtracted only here. The sum is not
            // clamped, so a channel can drop below zero.
            Vec3MA(luxel, sign, add, luxel);
        }
}

// Unmapped luxels (and splotches) take the mean of their usable neighbours.
static void FillSeams(raw_lightmap_t *lm)
{
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
    {
        float *buffer = lm->superLuxels[s];
        if (!buffer)
            continue;
        for (int y = 0; y < lm->sh; y++)
            for (int x = 0; x < lm->sw; x++)
            {
                size_t i = LuxelIndex(lm, x, y);
                float *luxel = buffer + 4 * i;
                bool unmapped = lm->superClusters[i] < 0;
                // A mapped luxel counts as a splotch unless all three channels are above ambient.
                // One channel at or below it is enough for the luxel to be replaced by its
                // neighbours' mean.
                bool splotch = lm->splotchFix &&
                               !(luxel[0] > lightRun.ambientColor[0] && luxel[1] > lightRun.ambientColor[1] &&
                                 luxel[2] > lightRun.ambientColor[2]);
                if (!unmapped && !splotch)
                    continue;
                if (lm->superClusters[i] == CLUSTER_FLOODFILLED)
                    continue;
                vec3_t sum = {0, 0, 0}, deluxe = {0, 0, 0};
                float counts = 0;
                ForEachNeighbour(x, y, lm->sw, lm->sh,
                                 [&](int sx, int sy)
                                 {
                                     size_t j = LuxelIndex(lm, sx, sy);
                                     const float *other = buffer + 4 * j;
                                     // Sources must be mapped and hold a sample. With splotchFix
                                     // on, neighbours at about ambient are left out as well, so
                                     // that one splotch does not feed another.
                                     if (lm->superClusters[j] < 0 || other[3] == 0 ||
                                         (lm->splotchFix && VectorsNearlyEqual(other, lightRun.ambientColor)))
                                         return;
                                     Vec3Add(sum, other, sum);
                                     counts += other[3];
                                     if (lm->superDeluxels)
                                         Vec3Add(deluxe, lm->superDeluxels + 3 * j, deluxe);
                                 });
                // The dark option mixes in two extra weights, of ambient in slot 0 and of black in
                // the others. Two neighbours at 100 with ambient 20 give (200 + 40) / 4 = 60 in
                // slot 0 and 200 / 4 = 50 elsewhere. It also makes counts positive without any
                // neighbour, so such a luxel is filled too.
                if (lightSettings.dark)
                {
                    counts += 2;
                    if (s == 0)
                        Vec3MA(sum, 2.0f, lightRun.ambientColor, sum);
                }
                // Without a usable neighbour the luxel keeps its colour and its cluster mark.
                if (counts <= 0)
                    continue;
                Vec3Scale(sum, 1.0f / counts, luxel);
                luxel[3] = 1;
                if (s == 0 && lm->superDeluxels && (unmapped || lightSettings.filter))
                    Vec3Scale(deluxe, 1.0f / counts, lm->superDeluxels + 3 * i);
                // The mark is itself negative, so a filled luxel is no source for the ones visited
                // after it. Colour from mapped luxels thus spreads outwards by one luxel and does
                // not creep along the grid.
                if (unmapped)
                    lm->superClusters[i] = CLUSTER_FLOODFILLED;
            }
    }
}

// Lights raw lightmap n from scratch. The slot 0 buffer must exist already, because it is written
// without a check, while the other slots are allocated when a light needs them. The order matters:
// lights first, then floodlight, then dirt, which darkens both, and the seams last, so that they
// copy finished colours.
void IlluminateRawLightmap(int n)
{
    raw_lightmap_t *lm = &rawLightmaps[n];
    shadow_ray_t ray;
    LightRayFromLightmap(lm, &ray);
    // A lightmap that is not flat passes no plane, because its luxels face different ways and a
    // single plane could not be used to reject lights for all of them.
    GatherLightsForBounds(lm->mins, lm->maxs, lm->hasPlane ? lm->plane : nullptr, lm->numClusters,
                          lm->clusters, LIGHT_SURFACES, &ray);
    size_t count = static_cast<size_t>(lm->sw) * lm->sh;
    lightCounters.luxelsIlluminated += static_cast<int>(count);

    if (AnyDebugColourMode())
    {
        for (size_t i = 0; i < count; i++)
        {
            if (lm->superClusters[i] < 0)
                continue;
            float *luxel = lm->superLuxels[0] + 4 * i;
            luxel[3] = 1;
            DebugLuxelColour(lm, n, i, luxel);
        }
    }
    else
    {
        for (size_t i = 0; i < count; i++)
        {
            float *luxel = lm->superLuxels[0] + 4 * i;
            if (lm->superClusters[i] >= 0)
            {
                Vec3Copy(lightRun.ambientColor, luxel);
                luxel[3] = 1;
                // The deluxel starts with a small push along the normal, so a luxel that no light
                // reaches still has a direction. At 1/256 it is slight next to the weight of 1
                // that a full white sample adds.
                if (lm->superDeluxels)
                    Vec3Scale(lm->superNormals + 4 * i, 1.0f / 256.0f, lm->superDeluxels + 3 * i);
            }
            else
                memset(luxel, 0, sizeof(float) * 4);
        }
        // Buffers left from an earlier run are cleared and reused. Their entries in styles are not
        // touched here, so a light of the same style finds its old slot again.
        for (int s = 1; s < BSP_LIGHT_STYLES; s++)
            if (lm->superLuxels[s])
                memset(lm->superLuxels[s], 0, sizeof(float) * 4 * count);
        std::vector<float> scratch(count * 4);
        for (int i = 0; i < ray.numLights; i++)
            IlluminateLight(lm, &ray, ray.lights[i], scratch);
    }

    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
    {
        float *buffer = lm->superLuxels[s];
        if (!buffer)
            continue;
        for (size_t i = 0; i < count; i++)
        {
            float *luxel = buffer + 4 * i;
            if (lightSettings.floodlight)
            {
                Vec3MA(luxel, floodlightIntensity * lm->superFloodLight[i], floodlightColor, luxel);
                if (luxel[3] == 0)
                    luxel[3] = 1;
            }
            if (lightSettings.debugNormals)
                for (int k = 0; k < 3; k++)
                    luxel[k] = lm->superNormals[4 * i + k] * 127 + 127;
            // The fourth component of the super normal holds the dirt factor: 1 leaves the colour
            // alone and 0.5 halves it. In dirtDebug mode the factor itself is shown as grey, so
            // 0.5 becomes 127.5.
            if (lightSettings.dirty)
            {
                float dirt = lm->superNormals[4 * i + 3];
                if (lightSettings.dirtDebug)
                    Vec3Set(luxel, dirt * 255, dirt * 255, dirt * 255);
                else
                    Vec3Scale(luxel, dirt, luxel);
            }
        }
    }
    FillSeams(lm);
    ReleaseRayLights(&ray);
}

// ---- vertices -------------------------------------------------------------------------------------

static void StoreVertexColour(int vertNum, int style, const vec3_t color, const shader_info_t *si,
                              float scale)
{
    float *pass = radVertexLuxels[style] + 3 * static_cast<size_t>(vertNum);
    float *accumulated = vertexLuxels[style] + 3 * static_cast<size_t>(vertNum);
    Vec3Copy(color, pass);
    Vec3Add(accumulated, color, accumulated);
    if (si && si->noVertexLight)
        return;
    ColorToLightBytes(accumulated, bspDrawVerts[vertNum].color[style], scale);
}

// Reads a vertex's colours back from its lightmap, growing a square until mapped luxels are found.
static void VertexFromLightmap(int s, const raw_lightmap_t *lm, int vertNum, const shader_info_t *si)
{
    const bsp_draw_vert_t *v = &lightRun.lightVerts[vertNum];
    // The vertex's first lightmap coordinates are used as super luxel positions. Clamping matters
    // because a vertex on the far edge can truncate to sw or sh, one past the last luxel.
    int x = static_cast<int>(v->lightmap[0][0]), y = static_cast<int>(v->lightmap[0][1]);
    x = std::clamp(x, 0, lm->sw - 1);
    y = std::clamp(y, 0, lm->sh - 1);
    for (int style = 0; style < BSP_LIGHT_STYLES; style++)
    {
        const float *buffer = lm->superLuxels[style];
        if (!buffer || lm->styles[style] == STYLE_FREE)
            continue;
        vec3_t color = {0, 0, 0};
        if (lightSettings.normalmap)
            for (int k = 0; k < 3; k++)
                color[k] = (v->normal[k] + 1.0f) * 127.5f;
        else if (lightSettings.debugSurfaces)
            for (int k = 0; k < 3; k++)
                color[k] = debugColors[s % 12][k];
        else
        {
            vec3_t sum = {0, 0, 0};
            float counts = 0;
            int maxRadius = std::max(lm->sw, lm->sh);
            // Radius 0 tests the vertex's own luxel, 1 the 3 x 3 square around it, and so on until
            // a square holds a sample. The inner luxels are scanned again at no harm, since they
            // had nothing to add. The largest radius reaches the whole lightmap from any clamped
            // start; if nothing is mapped, ambient is used.
            for (int r = 0; r < maxRadius && counts <= 0; r++)
                for (int sy = y - r; sy <= y + r; sy++)
                    for (int sx = x - r; sx <= x + r; sx++)
                    {
                        if (sx < 0 || sy < 0 || sx >= lm->sw || sy >= lm->sh)
                            continue;
                        size_t j = LuxelIndex(lm, sx, sy);
                        if (lm->superClusters[j] < 0)
                            continue;
                        Vec3Add(sum, buffer + 4 * j, sum);
                        counts += buffer[4 * j + 3];
                    }
            if (counts > 0)
                Vec3Scale(sum, 1.0f / counts, color);
            else
                Vec3Copy(lightRun.ambientColor, color);
        }
        StoreVertexColour(vertNum, style, color, si, 1.0f);
        lightCounters.vertsIlluminated++;
    }
}

// One channel above ambient is enough here, unlike the splotch test in FillSeams, which asks for
// all three.
static bool BrighterThanAmbient(const vec3_t c)
{
    return c[0] > lightRun.ambientColor[0] || c[1] > lightRun.ambientColor[1] ||
           c[2] > lightRun.ambientColor[2];
}

void IlluminateVertexes(int n)
{
    bsp_draw_surface_t *ds = &bspDrawSurfaces[n];
    const lit_surface_t *ls = &litSurfaces[n];
    const shader_info_t *si = ls->si;
    if (ls->rawLightmap >= 0 && !lightSettings.altVertex)
    {
        const raw_lightmap_t *lm = &rawLightmaps[ls->rawLightmap];
        // The styles are copied first because VertexFromLightmap stores each colour under the
        // lightmap's own slot number, and the surface's vertex styles have to name the same slots.
        memcpy(ds->vertexStyles, lm->styles, sizeof(ds->vertexStyles));
        for (int i = 0; i < ds->numVerts; i++)
            VertexFromLightmap(n, lm, ds->firstVert + i, si);
        return;
    }
    shadow_ray_t ray;
    memset(&ray, 0, sizeof(ray));
    // Under altVertex a surface that also has a lightmap is lit at its vertices without occlusion
    // tests, so these vertices receive no traced shadows.
    ray.testOcclusion = !lightSettings.noTrace && !(lightSettings.altVertex && ls->rawLightmap >= 0);
    ray.forceSunlight = si && si->forceSunlight;
    ray.recvShadows = ls->recvShadows;
    ray.inhibitRadius = si && si->inhibitRadius != 0 ? si->inhibitRadius : DEFAULT_INHIBIT_RADIUS;
    ray.numSurfaces = 1;
    // The ray points at the parameter n itself as its list of one surface, so the record must not
    // outlive this call.
    ray.surfaces = &n;
    ray.twoSided = si && si->twoSided;
    GatherLightsForSurface(n, &ray);
    const int *clusters = surfaceClusters + ls->firstCluster;
    float vertexScale = si && si->vertexScale > 0 ? si->vertexScale : 1.0f;

    // Colours are kept back until every vertex has been tried, because the average for vertices
    // without a valid position is not known earlier. The index is (vertex * 4 + style) * 3, so
    // vertex 2, style 1 starts at 27.
    std::vector<float> colors(static_cast<size_t>(ds->numVerts) * BSP_LIGHT_STYLES * 3, 0.0f);
    std::vector<bool> found(ds->numVerts, false);
    vec3_t average[BSP_LIGHT_STYLES];
    int averageCount[BSP_LIGHT_STYLES] = {0, 0, 0, 0};
    for (auto &a : average)
        Vec3Clear(a);
    for (int i = 0; i < ds->numVerts; i++)
    {
        const bsp_draw_vert_t *v = &lightRun.lightVerts[ds->firstVert + i];
        vec3_t styleColors[BSP_LIGHT_STYLES];
        for (auto &c : styleColors)
            Vec3Clear(c);
        bool debugged = false;
        if (lightSettings.debugSurfaces)
        {
            for (int k = 0; k < 3; k++)
                styleColors[0][k] = debugColors[n % 12][k];
            debugged = true;
        }
        else if (lightSettings.normalmap)
        {
            for (int k = 0; k < 3; k++)
                styleColors[0][k] = (v->normal[k] + 1.0f) * 127.5f;
            debugged = true;
        }
        if (!debugged)
        {
            static const float nudges[4] = {0, 0, 4, -4};
            bool lit = false;
            // Try -1 is the exact position. The others read t as three base-4 digits, one per
            // axis: t = 27 is 1, 2, 3 and moves the point by (0, 4, -4). The search ends at the
            // first point brighter than ambient, which moves vertices buried in a wall or in
            // shadow to a nearby lit spot.
            for (int t = -1; t < 64 && !lit; t++)
            {
                vec3_t p;
                Vec3Copy(v->xyz, p);
                if (t >= 0)
                {
                    p[0] += nudges[t >> 4];
                    p[1] += nudges[(t >> 2) & 3];
                    p[2] += nudges[t & 3];
                }
                int cluster = ClusterForSampleFiltered(p, -0.125f, ls->numClusters, clusters);
                if (cluster < 0)
                    continue;
                found[i] = true;
                ray.cluster = cluster;
                Vec3Copy(p, ray.origin);
                Vec3Copy(v->normal, ray.normal);
                SampleStyledLight(&ray, ds->vertexStyles, styleColors);
                lit = BrighterThanAmbient(styleColors[0]);
            }
            // Only vertices that ended up brighter than ambient enter the average, so dark ones do
            // not pull down the colour given to vertices without a cluster.
            if (found[i] && BrighterThanAmbient(styleColors[0]))
                for (int s = 0; s < BSP_LIGHT_STYLES; s++)
                {
                    Vec3Add(average[s], styleColors[s], average[s]);
                    averageCount[s]++;
                }
        }
        else
            found[i] = true;
        for (int s = 0; s < BSP_LIGHT_STYLES; s++)
            Vec3Copy(styleColors[s], &colors[(static_cast<size_t>(i) * BSP_LIGHT_STYLES + s) * 3]);
    }
    for (int i = 0; i < ds->numVerts; i++)
    {
        int vertNum = ds->firstVert + i;
        for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        {
            float *c = &colors[(static_cast<size_t>(i) * BSP_LIGHT_STYLES + s) * 3];
            // A vertex with no valid position takes the average of its lit neighbours on the
            // surface. If there are none, it gets ambient in slot 0 and stays black in the other
            // slots.
            if (!found[i])
            {
                if (averageCount[s] > 0)
                    Vec3Scale(average[s], 1.0f / averageCount[s], c);
                else if (s == 0)
                    Vec3Copy(lightRun.ambientColor, c);
            }
            if (lightSettings.bounceOnly && lightSettings.bounce > 0 && !lightRun.bouncing)
                continue;
            StoreVertexColour(vertNum, s, c, si, vertexScale);
        }
        lightCounters.vertsIlluminated++;
    }
    ReleaseRayLights(&ray);
}

// ---- smoothing ------------------------------------------------------------------------------------

void SmoothNormals()
{
    int count = numBSPDrawVerts;
    std::vector<float> angles(count, 0.0f);
    std::vector<uint8_t> done(count, 0);
    float maxAngle = 0;
    for (int s = 0; s < numBSPDrawSurfaces; s++)
    {
        const bsp_draw_surface_t *ds = &bspDrawSurfaces[s];
        const shader_info_t *si = litSurfaces[s].si;
        float degrees = si && si->shadeAngleDegrees != 0 ? si->shadeAngleDegrees : lightSettings.shadeAngle;
        float a = degrees * DEG_TO_RAD;
        maxAngle = std::max(maxAngle, a);
        for (int i = 0; i < ds->numVerts; i++)
        {
            angles[ds->firstVert + i] = a;
            // Triangle soup vertices are marked as done from the start, so they keep their normals
            // and join no group.
            if (ds->surfaceType == MST_TRIANGLE_SOUP)
                done[ds->firstVert + i] = 1;
        }
    }
    if (maxAngle == 0)
        return;
    // vertices sorted by position so that the scan for equal positions stays local
    std::vector<int> order(count);
    for (int i = 0; i < count; i++)
        order[i] = i;
    const bsp_draw_vert_t *v = lightRun.lightVerts;
    std::sort(order.begin(), order.end(),
              [v](int a, int b)
              {
                  if (v[a].xyz[0] != v[b].xyz[0])
                      return v[a].xyz[0] < v[b].xyz[0];
                  // Ties are broken by index, so among vertices of equal x the ones with higher
                  // numbers follow j and the forward scan meets them.
                  return a < b;
              });
    std::vector<int> group;
    std::vector<int> rank(count);
    for (int i = 0; i < count; i++)
        rank[order[i]] = i;
    for (int j = 0; j < count; j++)
    {
        if (done[j])
            continue;
        group.assign(1, j);
        done[j] = 1;
        vec3_t sum;
        Vec3Copy(v[j].normal, sum);
        std::vector<const float *> summed(1, v[j].normal);
        // The sort covers x alone, so the scan ends once x moves on by more than 0.001, and the
        // full position is compared inside the loop.
        for (int r = rank[j] + 1;
             r < count && v[order[r]].xyz[0] - v[j].xyz[0] <= 0.001f && group.size() < 256; r++)
        {
            int k = order[r];
            if (done[k] || k < j || !VectorsNearlyEqual(v[j].xyz, v[k].xyz))
                continue;
            // Rounding can push the dot product of two unit normals just past 1, for which acosf
            // returns NaN; the clamp prevents that.
            float dot = std::clamp(Vec3Dot(v[j].normal, v[k].normal), -1.0f, 1.0f);
            // The smaller of the two angles decides, so both surfaces must allow the smoothing.
            // The small addition keeps a vertex with angle 0 out of every group, even when the
            // normals are identical. The comparison is with vertex j, so two other members may
            // differ by more than the limit.
            if (acosf(dot) + 0.000001f >= std::min(angles[j], angles[k]))
                continue;
            group.push_back(k);
            done[k] = 1;
            bool equal = false;
            // Each distinct normal counts once, however many triangles share it. Three floor
            // vertices (0,0,1) and one wall vertex (1,0,0), if the angle admits them, sum to
            // (1,0,1) and give about (0.71, 0, 0.71) instead of leaning towards the floor.
            for (const float *n : summed)
                equal =
                    equal || (fabsf(n[0] - v[k].normal[0]) < 0.01f && fabsf(n[1] - v[k].normal[1]) < 0.01f &&
                              fabsf(n[2] - v[k].normal[2]) < 0.01f);
            if (!equal && summed.size() < 256)
            {
                summed.push_back(v[k].normal);
                Vec3Add(sum, v[k].normal, sum);
            }
        }
        // Normals are written after the scan because summed points into the same array. A lone
        // vertex keeps its normal, and so does a group whose normals cancel out to zero length.
        if (group.size() > 1 && Vec3NormalizeInPlace(sum) > 0)
            for (int k : group)
                Vec3Copy(sum, lightRun.lightVerts[k].normal);
    }
}
