// Light grid: a lattice over the world with ambient and directed light per style for moving models.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/bsp/bsp.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/light/light_local.h"

constexpr int MAX_GRID_POINTS = 1 << 20;
constexpr int MAX_GRID_CONTRIBUTIONS = 1023;

struct raw_grid_point_t
{
    vec3_t ambient[BSP_LIGHT_STYLES];
    vec3_t directed[BSP_LIGHT_STYLES];
    vec3_t dir;
    uint8_t styles[BSP_LIGHT_STYLES];
};

static std::vector<raw_grid_point_t> rawGridPoints;
static vec3_t gridSize = {64, 64, 128};
static vec3_t gridOrigin;
static int gridBounds[3];

int NumRawGridPoints()
{
    return static_cast<int>(rawGridPoints.size());
}

void GridCounts(int counts[3])
{
    for (int i = 0; i < 3; i++)
        counts[i] = gridBounds[i];
}

void SetupGrid()
{
    if (lightSettings.noGrid || numBSPModels == 0)
        return;
    map_entity_t *world = numEntities > 0 ? &entities[0] : nullptr;
    Vec3Set(gridSize, 64, 64, 128);
    if (EntityKeyValue(world, "gridsize")[0])
        sscanf(EntityKeyValue(world, "gridsize"), "%f %f %f", &gridSize[0], &gridSize[1], &gridSize[2]);
    vec3_t read;
    Vec3Copy(gridSize, read);
    for (int i = 0; i < 3; i++)
        gridSize[i] = !std::isfinite(gridSize[i]) || gridSize[i] < 8 ? 8 : floorf(gridSize[i]);
    const bsp_model_t *m = &bspModels[0];
    for (int i = 0; i < 3; i++)
    {
        // an empty or inverted world has no lattice, nor one whose bounds pass what the compiler writes
        // (a damaged map: its lattice would not convert to counts); the loaded grid stays
        const char *refusal = !(m->mins[i] <= m->maxs[i]) ? "are empty"
                              : !(m->mins[i] >= -MAX_WORLD_COORD && m->maxs[i] <= MAX_WORLD_COORD)
                                  ? "pass the world's limits"
                                  : nullptr;
        if (refusal)
        {
            LevelPrintf(PRINT_WARNING, "WARNING: World bounds %s, no light grid\n", refusal);
            rawGridPoints.clear();
            return;
        }
    }
    for (int k = 0;; k++)
    {
        long long total = 1;
        for (int i = 0; i < 3; i++)
        {
            gridOrigin[i] = gridSize[i] * ceilf(m->mins[i] / gridSize[i]);
            float top = gridSize[i] * floorf(m->maxs[i] / gridSize[i]);
            gridBounds[i] = static_cast<int>((top - gridOrigin[i]) / gridSize[i] + 1);
            if (gridBounds[i] < 1)
                gridBounds[i] = 1;
            total *= gridBounds[i];
        }
        if (total <= MAX_GRID_POINTS)
            break;
        gridSize[k % 3] += 16;
    }
    InfoPrintf("Grid size = { %1.0f, %1.0f, %1.0f }\n", gridSize[0], gridSize[1], gridSize[2]);
    if (fabsf(gridSize[0] - read[0]) > 0.001f || fabsf(gridSize[1] - read[1]) > 0.001f ||
        fabsf(gridSize[2] - read[2]) > 0.001f)
    {
        char value[128];
        snprintf(value, sizeof(value), "%.0f %.0f %.0f", gridSize[0], gridSize[1], gridSize[2]);
        SetEntityKey(world, "gridsize", value);
        LevelPrintf(PRINT_VERBOSE, "Storing adjusted grid size\n");
    }
    int count = gridBounds[0] * gridBounds[1] * gridBounds[2];
    rawGridPoints.assign(count, raw_grid_point_t());
    for (raw_grid_point_t &p : rawGridPoints)
    {
        memset(&p, 0, sizeof(p));
        p.styles[0] = 0;
        p.styles[1] = p.styles[2] = p.styles[3] = STYLE_FREE;
    }
    AllocBSPGridPoints(count);
    numBSPGridPoints = count;
    for (int i = 0; i < count; i++)
    {
        memset(&bspGridPoints[i], 0, sizeof(bsp_grid_point_t));
        bspGridPoints[i].styles[0] = 0;
        bspGridPoints[i].styles[1] = bspGridPoints[i].styles[2] = bspGridPoints[i].styles[3] = STYLE_FREE;
    }
    InfoPrintf("%9d grid points\n", count);
}

// Culls are counted into the point's own tally (boundsCulled, envelopeCulled), added to the shared counters
// once per point: every worker would touch those otherwise.
static int GridLightContribution(shadow_ray_t *ray, int culled[2])
{
    light_emitter_t *light = ray->light;
    Vec3Clear(ray->color);
    if (!(light->flags & LIGHT_GRID) || light->envelope <= 0)
        return 0;
    if (light->type != EMIT_SUN && (lightSettings.sunOnly || !ClustersSee(ray->cluster, light->cluster)))
        return 0;
    for (int i = 0; i < 3; i++)
        if (ray->origin[i] < light->mins[i] || ray->origin[i] > light->maxs[i])
        {
            culled[0]++;
            return 0;
        }
    if (light->type == EMIT_SUN)
        Vec3Add(ray->origin, light->origin, ray->end);
    else
        Vec3Copy(light->origin, ray->end);
    float dist = PrepareRay(ray);
    if (dist > light->envelope)
    {
        culled[1]++;
        return 0;
    }
    float scale = 0;
    if (light->type == EMIT_AREA)
    {
        if (lightSettings.faster)
        {
            float d = dist < 16 ? 16 : dist;
            scale = light->photons / (d * d);
        }
        else
        {
            if (!light->w)
                return 0;
            float p = Vec3Dot(light->normal, ray->origin) - light->dist;
            if (p < -1 && !(light->flags & LIGHT_TWOSIDED))
                return 0;
            vec3_t pushed;
            Vec3Copy(ray->origin, pushed);
            if (fabsf(p) < 8)
                Vec3MA(pushed, 8 - p, light->normal, pushed);
            float factor = WindingFormFactor(pushed, ray->direction, light->w);
            if (factor == 0)
                return 0;
            if (factor < 0)
            {
                if (!(light->flags & LIGHT_TWOSIDED))
                    return 0;
                factor = -factor;
            }
            scale = factor * light->add;
        }
    }
    else if (light->type == EMIT_POINT || light->type == EMIT_SPOT)
        scale = PointLightFalloff(ray, light, 1.0f);
    else if (light->type == EMIT_SUN)
    {
        if (light->photons <= 0)
            return 0;
        ray->testAll = 1;
        Vec3Scale(light->color, light->photons, ray->color);
        if (ray->testOcclusion && !ray->forceSunlight)
        {
            TraceShadowRay(ray);
            if (!(ray->compileFlags & C_SKY) || ray->opaque)
            {
                Vec3Clear(ray->color);
                return -1;
            }
        }
        return 1;
    }
    if (scale <= 0 || ((light->flags & LIGHT_FAST_ACTUAL) && scale <= light->falloffTolerance))
        return 0;
    Vec3Scale(light->color, scale, ray->color);
    ray->testAll = 0;
    TraceShadowRay(ray);
    if (ray->passSolid)
    {
        Vec3Clear(ray->color);
        return 0;
    }
    return 1;
}

struct grid_contribution_t
{
    vec3_t color, dir;
    int style;
};

void TraceGrid(int n)
{
    raw_grid_point_t *gp = &rawGridPoints[n];
    bsp_grid_point_t *bgp = &bspGridPoints[n];
    int layer = gridBounds[0] * gridBounds[1];
    int z = n / layer, r = n % layer, y = r / gridBounds[0], x = r % gridBounds[0];
    shadow_ray_t ray;
    memset(&ray, 0, sizeof(ray));
    ray.origin[0] = gridOrigin[0] + x * gridSize[0];
    ray.origin[1] = gridOrigin[1] + y * gridSize[1];
    ray.origin[2] = gridOrigin[2] + z * gridSize[2];
    float half;
    if (gridSize[0] > gridSize[1] && gridSize[0] > gridSize[2])
        half = gridSize[0];
    else if (gridSize[1] > gridSize[0] && gridSize[1] > gridSize[2])
        half = gridSize[1];
    else
        half = gridSize[2];
    ray.inhibitRadius = half * 0.5f;
    ray.cluster = ClusterForSample(ray.origin, 0);
    if (ray.cluster < 0)
    {
        for (int d = 9; d <= 18 && ray.cluster < 0; d += 9)
            for (int i = 0; i < 8 && ray.cluster < 0; i++)
            {
                vec3_t p = {ray.origin[0] + ((i & 1) ? d : -d), ray.origin[1] + ((i & 2) ? d : -d),
                            ray.origin[2] + ((i & 4) ? d : -d)};
                int c = ClusterForSample(p, -0.125f);
                if (c >= 0)
                {
                    ray.cluster = c;
                    Vec3Copy(p, ray.origin);
                }
            }
        if (ray.cluster < 0)
            return;
    }
    ray.testOcclusion = !lightSettings.noTrace;
    ray.recvShadows = 1;

    std::vector<grid_contribution_t> contributions;
    contributions.reserve(64);
    vec3_t summedDir = {0, 0, 0}, cheapSum = {0, 0, 0};
    int culled[2] = {0, 0};
    for (light_emitter_t *light = lights; light; light = light->next)
    {
        ray.light = light;
        if (!GridLightContribution(&ray, culled))
            continue;
        grid_contribution_t c;
        Vec3Copy(ray.color, c.color);
        if (light->flags & LIGHT_NEGATIVE)
            Vec3Scale(c.color, -1.0f, c.color);
        Vec3Copy(ray.direction, c.dir);
        c.style = light->style;
        Vec3MA(summedDir, Vec3Length(c.color), c.dir, summedDir);
        contributions.push_back(c);
        Vec3Add(cheapSum, c.color, cheapSum);
        if (static_cast<int>(contributions.size()) >= MAX_GRID_CONTRIBUTIONS)
            break;
        if (lightSettings.cheapGrid && cheapSum[0] >= 255 && cheapSum[1] >= 255 && cheapSum[2] >= 255)
            break;
    }
    lightCounters.gridBoundsCulled += culled[0];
    lightCounters.gridEnvelopeCulled += culled[1];
    if (lightSettings.floodlight)
    {
        static const float dirs[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
        shadow_ray_t flood = ray;
        flood.inhibitRadius = 1.5f;
        flood.testOcclusion = 1;
        flood.testAll = 1;
        for (const auto &d : dirs)
        {
            Vec3Copy(d, flood.normal);
            float v = FloodlightAtSample(&flood) * floodlightIntensity;
            grid_contribution_t c;
            Vec3Set(c.color, v, v, v);
            Vec3Set(c.dir, 0, 0, 1);
            c.style = 0;
            contributions.push_back(c);
        }
        if (Vec3Length(summedDir) < 0.1f)
            Vec3Set(summedDir, 0, 0, -1);
    }
    Vec3NormalizeInPlace(summedDir);
    int used = 1;
    uint8_t styles[BSP_LIGHT_STYLES] = {0, STYLE_FREE, STYLE_FREE, STYLE_FREE};
    for (const grid_contribution_t &c : contributions)
    {
        float d = Vec3Dot(c.dir, summedDir);
        if (d < 0)
            d = 0;
        int slot = -1;
        for (int s = 0; s < used && slot < 0; s++)
            if (styles[s] == c.style)
                slot = s;
        if (slot < 0)
        {
            if (used < BSP_LIGHT_STYLES)
            {
                slot = used++;
                styles[slot] = static_cast<uint8_t>(c.style);
                gp->styles[slot] = bgp->styles[slot] = static_cast<uint8_t>(c.style);
            }
            else
                slot = 0;
        }
        Vec3MA(gp->directed[slot], d, c.color, gp->directed[slot]);
        Vec3MA(gp->ambient[slot], (1 - d) * 0.25f, c.color, gp->ambient[slot]);
    }
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
    {
        vec3_t ambient;
        Vec3Copy(gp->ambient[s], ambient);
        if (!lightRun.bouncing)
            Vec3MA(ambient, 0.125f, gp->directed[s], ambient);
        for (int k = 0; k < 3; k++)
            ambient[k] = fmaxf(ambient[k], lightRun.minGridLight[k]);
        ColorToLightBytes(ambient, bgp->ambient[s], 1.0f);
        ColorToLightBytes(gp->directed[s], bgp->directed[s], 1.0f);
    }
    Vec3Add(gp->dir, summedDir, gp->dir);
    if (!lightRun.bouncing)
    {
        vec3_t dir;
        Vec3NormalizeCopy(gp->dir, dir);
        NormalToPackedAngles(dir, bgp->latLong);
    }
}
