// Dirt and floodlight: hemisphere rays around each luxel normal for ambient occlusion and sky-like fill
// light.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/light/light_local.h"

// Traces fans of rays around a sample's normal to measure how closed in it is, as a dirt factor (1
// in the open) and as a share of floodlight. SetupDirt and SetupFloodLight must fill the direction
// tables before luxels are processed. The two lightmap functions pass each luxel that has a
// cluster to the sample functions, then store dirt in the fourth float of its normal and
// floodlight in a separate array.
constexpr int DIRT_VECTORS = 48;
constexpr int FLOOD_VECTORS = 64;
constexpr float DIRT_CONE_ANGLE = 1.5358897f;

static vec3_t dirtVectors[DIRT_VECTORS];
static vec3_t floodVectors[FLOOD_VECTORS];
vec3_t floodlightColor;
float floodlightIntensity = 512.0f;
static float floodlightDistance = 1024.0f;

// Writes 16 * rings unit vectors around +Z, so out needs that room: 48 for 3 dirt rings, 64 for 4
// flood rings. Ring angles are first + j * step, for dirt about 14.5, 43.5 and 72.5 degrees off
// the axis.
static void BuildHemisphere(vec3_t *out, int rings, float first, float step)
{
    int n = 0;
    for (int i = 0; i < 16; i++)
    {
        float z = i * 2.0f * K_PI / 16;
        for (int j = 0; j < rings; j++)
        {
            float a = first + j * step;
            Vec3Set(out[n++], sinf(a) * cosf(z), sinf(a) * sinf(z), cosf(a));
        }
    }
}

void SetupDirt()
{
    LevelPrintf(PRINT_VERBOSE, "--- SetupDirt ---\n");
    BuildHemisphere(dirtVectors, 3, 0.25307274f, 0.5061455f);
    LevelPrintf(PRINT_VERBOSE, "%9d dirtmap vectors\n", DIRT_VECTORS);
}

void SetupFloodLight()
{
    LevelPrintf(PRINT_VERBOSE, "--- SetupFloodLight ---\n");
    BuildHemisphere(floodVectors, 4, 0.19198622f, 0.38397244f);
    LevelPrintf(PRINT_VERBOSE, "%9d numFloodVectors\n", FLOOD_VECTORS);
    Vec3Set(floodlightColor, 240, 240, 255);
    const char *value = EntityKeyValue(numEntities > 0 ? &entities[0] : nullptr, "_floodlight");
    if (value[0])
    {
        // Numbers the key leaves out keep these defaults: "255 0 0" gives distance 1024 and
        // intensity 512. An intensity below 1, or a non-finite one zeroed below, becomes 128
        // instead.
        double v[5] = {0, 0, 0, floodlightDistance, floodlightIntensity};
        sscanf(value, "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]);
        for (double &d : v)
            d = std::isfinite(d) ? d : 0;
        Vec3Set(floodlightColor, static_cast<float>(v[0]), static_cast<float>(v[1]),
                static_cast<float>(v[2]));
        if (Vec3Length(floodlightColor) == 0)
            Vec3Set(floodlightColor, 240, 240, 255);
        floodlightDistance = v[3] < 1 ? 1024.0f : static_cast<float>(v[3]);
        floodlightIntensity = v[4] < 1 ? 128.0f : static_cast<float>(v[4]);
        lightSettings.floodlight = true;
        InfoPrintf("FloodLighting enabled via worldspawn _floodlight key.\n");
    }
    // Leaves only the hue; the strength is held apart in floodlightIntensity.
    Vec3NormalizeInPlace(floodlightColor);
}

// Tangent and bitangent of the sample normal; table vectors are given in that frame.
static void NormalFrame(const vec3_t n, vec3_t tangent, vec3_t bitangent)
{
    // A normal along Z would give a zero tangent here, which has no direction, so the other
    // branches use fixed axes.
    if (n[0] != 0 || n[1] != 0)
    {
        Vec3Set(tangent, n[1], -n[0], 0);
        Vec3NormalizeInPlace(tangent);
        Vec3Cross(tangent, n, bitangent);
        Vec3NormalizeInPlace(bitangent);
    }
    else if (n[2] > 0)
    {
        Vec3Set(tangent, 1, 0, 0);
        Vec3Set(bitangent, 0, 1, 0);
    }
    else
    {
        Vec3Set(tangent, -1, 0, 0);
        Vec3Set(bitangent, 0, 1, 0);
    }
}

static void FrameDirection(const vec3_t v, const vec3_t t, const vec3_t b, const vec3_t n, vec3_t out)
{
    for (int k = 0; k < 3; k++)
        out[k] = v[0] * t[k] + v[1] * b[k] + v[2] * n[k];
}

// The caller sets the ray's origin, normal and cluster; its end and trace results are overwritten.
// A sample without a cluster gets 0.
float DirtAtSample(shadow_ray_t *ray)
{
    if (!lightSettings.dirty)
        return 1;
    if (!ray || ray->cluster < 0)
        return 0;
    vec3_t t, b, n;
    Vec3Copy(ray->normal, n);
    NormalFrame(n, t, b);
    float depth = lightSettings.dirtDepth, sum = 0;
    vec3_t origin;
    Vec3Copy(ray->origin, origin);
    // Runs one past the table: the last ray follows the normal itself, hence the DIRT_VECTORS + 1
    // below.
    for (int i = 0; i <= DIRT_VECTORS; i++)
    {
        vec3_t dir;
        if (i == DIRT_VECTORS)
            Vec3Copy(n, dir);
        else if (lightSettings.dirtMode == 1)
        {
            float z = RandomUnitFloat() * 2.0f * K_PI, a = RandomUnitFloat() * DIRT_CONE_ANGLE;
            vec3_t v = {sinf(a) * cosf(z), sinf(a) * sinf(z), cosf(a)};
            FrameDirection(v, t, b, n, dir);
        }
        else
            FrameDirection(dirtVectors[i], t, b, n, dir);
        Vec3MA(origin, depth, dir, ray->end);
        PrepareRay(ray);
        TraceShadowRay(ray);
        // Near hits weigh most: at depth 128 a hit at 32 adds 0.75, and a miss adds nothing.
        if (ray->opaque)
            sum += 1.0f - Vec3Distance(ray->hit, origin) / depth;
    }
    if (sum <= 0)
        return 1;
    // A sum of 24.5 over 49 rays is 0.5; gain 2 and scale 1 make o 0.25 and the result 0.75. A
    // scale above 1 can push o past 1, and the result is then held at 0.
    float o = lightSettings.dirtScale * fminf(1.0f, powf(sum / (DIRT_VECTORS + 1), lightSettings.dirtGain));
    return o > 1 ? 0 : 1 - o;
}

float FloodlightAtSample(shadow_ray_t *ray)
{
    if (!ray || ray->cluster < 0)
        return 0;
    vec3_t t, b, n;
    Vec3Copy(ray->normal, n);
    NormalFrame(n, t, b);
    vec3_t origin;
    Vec3Copy(ray->origin, origin);
    float sum = 0;
    int cast = 0;
    for (int i = 0; i < FLOOD_VECTORS; i++)
    {
        // Low quality casts about one ray in ten at random, so the average divides by cast, which
        // can end up 0.
        if (lightSettings.lowQuality && RandomInteger() % 10 != 0)
            continue;
        vec3_t dir;
        FrameDirection(floodVectors[i], t, b, n, dir);
        Vec3MA(origin, floodlightDistance, dir, ray->end);
        PrepareRay(ray);
        TraceShadowRay(ray);
        cast++;
        // Sky adds a full 1, like a miss; at distance 1024 a wall hit at 256 adds 0.25.
        if (ray->opaque && !(ray->compileFlags & C_SKY))
            sum += fminf(1.0f, Vec3Distance(ray->hit, origin) / floodlightDistance);
        else
            sum += 1;
    }
    if (sum <= 0 || cast == 0)
        return 0;
    return fminf(1.0f, sum / cast);
}

void DirtyRawLightmap(int n)
{
    raw_lightmap_t *lm = &rawLightmaps[n];
    shadow_ray_t ray;
    LightRayFromLightmap(lm, &ray);
    ray.testOcclusion = 1;
    size_t count = static_cast<size_t>(lm->sw) * lm->sh;
    for (size_t i = 0; i < count; i++)
    {
        float *normal = lm->superNormals + 4 * i;
        // Cleared first, so luxels without a cluster end up with 0.
        normal[3] = 0;
        if (lm->superClusters[i] < 0)
            continue;
        ray.cluster = lm->superClusters[i];
        Vec3Copy(lm->superOrigins + 3 * i, ray.origin);
        Vec3Copy(normal, ray.normal);
        normal[3] = DirtAtSample(&ray);
    }
    for (int y = 0; y < lm->sh; y++)
        for (int x = 0; x < lm->sw; x++)
        {
            size_t i = LuxelIndex(lm, x, y);
            if (lm->superClusters[i] < 0)
                continue;
            // Averages in the neighbours that have a cluster and dirt above 0: 0.5 beside 1 and 0
            // gives 1.5 / 2 = 0.75. This works in place, so neighbours already visited bring their
            // averaged value.
            float sum = lm->superNormals[4 * i + 3];
            int samples = 1;
            ForEachNeighbour(x, y, lm->sw, lm->sh,
                             [&](int sx, int sy)
                             {
                                 size_t j = LuxelIndex(lm, sx, sy);
                                 if (lm->superClusters[j] >= 0 && lm->superNormals[4 * j + 3] > 0)
                                 {
                                     sum += lm->superNormals[4 * j + 3];
                                     samples++;
                                 }
                             });
            lm->superNormals[4 * i + 3] = sum / samples;
        }
}

void FloodlightRawLightmap(int n)
{
    raw_lightmap_t *lm = &rawLightmaps[n];
    shadow_ray_t ray;
    LightRayFromLightmap(lm, &ray);
    ray.testOcclusion = 1;
    ray.twoSided = 1;
    size_t count = static_cast<size_t>(lm->sw) * lm->sh;
    for (size_t i = 0; i < count; i++)
    {
        lm->superFloodLight[i] = 0;
        if (lm->superClusters[i] < 0)
            continue;
        ray.cluster = lm->superClusters[i];
        Vec3Copy(lm->superOrigins + 3 * i, ray.origin);
        // Copies just the three direction floats, so the result does not depend on whether dirt
        // was stored in the fourth.
        Vec3Copy(lm->superNormals + 4 * i, ray.normal);
        lm->superFloodLight[i] = FloodlightAtSample(&ray);
    }
}
