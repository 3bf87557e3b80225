// Light sources: the light list filled from light entities, shader suns, sky domes and light-emitting
// surfaces.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "compiler/light/light_local.h"

// Fills the global light list from map entities and from the shaders of the map's surfaces. Each
// source is reduced to plain point, spot, sun or area lights, and a source with several samples
// becomes several weaker lights that share its brightness. Suns and sky domes go through the same
// sun routine, while glowing surfaces are handed to the radiosity splitter. The list owns its
// lights and their windings, so it must be emptied before a new pass fills it again.
light_emitter_t *lights;
int numLights;

// Returns a zeroed light already linked at the head of the list, so callers set only the fields
// that differ from zero. It takes no lock; worker threads must hold ThreadLock around it.
// numLights is not raised here.
light_emitter_t *NewLight()
{
    light_emitter_t *light = static_cast<light_emitter_t *>(safe_malloc(sizeof(light_emitter_t)));
    memset(light, 0, sizeof(*light));
    light->next = lights;
    lights = light;
    return light;
}

// The next pointer is read before its light is freed. Afterwards the list is empty and can be
// filled again, and calling this on an empty list does nothing.
void FreeLightList()
{
    while (lights)
    {
        light_emitter_t *next = lights->next;
        if (lights->w)
            FreeWinding(lights->w);
        free(lights);
        lights = next;
    }
    numLights = 0;
}

// Walks a whole chain of suns. Each one is split into samples that share its photons, so 100
// photons over 4 samples give 25 each. The deviance is in radians.
static void EmitSunSamples(const sun_spec_t *sun)
{
    for (; sun; sun = sun->next)
    {
        int samples = sun->numSamples < 1
                          ? 1
                          : (sun->numSamples > MAX_LIGHT_SAMPLES ? MAX_LIGHT_SAMPLES : sun->numSamples);
        float photons = sun->photons / samples;
        // An infinite deviance would turn the angles below into values that sine and cosine cannot
        // use, so it counts as none.
        float deviance = std::isfinite(sun->deviance) ? sun->deviance : 0.0f;
        for (int i = 0; i < samples; i++)
        {
            vec3_t direction;
            Vec3Copy(sun->direction, direction);
            // The first sample keeps the exact direction; only the later ones are scattered around
            // it.
            if (i > 0 && deviance > 0)
            {
                float az = atan2f(direction[1], direction[0]);
                float el =
                    atan2f(direction[2], sqrtf(direction[0] * direction[0] + direction[1] * direction[1]));
                float da, de;
                // Draws from a square until the point falls inside the circle, which spreads the
                // offsets evenly over the disc. About 79 percent of draws succeed, so the loop is
                // short.
                do
                {
                    da = (2 * RandomUnitFloat() - 1) * deviance;
                    de = (2 * RandomUnitFloat() - 1) * deviance;
                } while (da * da + de * de > deviance * deviance);
                Vec3Set(direction, cosf(az + da) * cosf(el + de), sinf(az + da) * cosf(el + de),
                        sinf(el + de));
            }
            light_emitter_t *light = NewLight();
            light->type = EMIT_SUN;
            light->flags = LIGHT_SUN_DEFAULT;
            light->fade = 1;
            light->falloffTolerance = FALLOFF_TOLERANCE;
            light->filterRadius = sun->filterRadius / samples;
            light->style = sun->style;
            // The sun is placed far out along its direction, and its normal points back towards
            // the map. The plane distance needs both, so it follows them.
            Vec3Scale(direction, SUN_DISTANCE, light->origin);
            Vec3Scale(direction, -1.0f, light->normal);
            light->dist = Vec3Dot(light->normal, light->origin);
            Vec3Copy(sun->color, light->color);
            light->photons = lightSettings.skyScale * photons;
            lightCounters.sunLights++;
        }
    }
}

// Imitates an even sky with rings of suns and one straight overhead. For 8 iterations there are 7
// rings of 28 suns plus one, 197 in all, each with value / 197 photons.
void EmitSkyDome(const vec3_t color, float value, int iterations, float filterRadius, int style)
{
    // Fewer than two iterations would leave no ring, and the angle step would divide by zero.
    if (value <= 0 || iterations < 2)
        return;
    if (iterations > MAX_SKY_ITERATIONS)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Sky light iterations %d capped at %d\n", iterations,
                    MAX_SKY_ITERATIONS);
        iterations = MAX_SKY_ITERATIONS;
    }
    int elevationSteps = iterations - 1;
    int angleSteps = 4 * elevationSteps;
    int numSuns = angleSteps * elevationSteps + 1;
    sun_spec_t sun;
    // Clearing the struct also leaves next null and the deviance zero, so each call below emits
    // exactly one sun.
    memset(&sun, 0, sizeof(sun));
    Vec3Copy(color, sun.color);
    sun.photons = value / numSuns;
    sun.numSamples = 1;
    sun.filterRadius = filterRadius;
    sun.style = style;
    float elevationStep = (90.0f / iterations) * DEG_TO_RAD;
    float angleStep = (360.0f / angleSteps) * DEG_TO_RAD;
    // The first ring sits half a step above the horizon. For 8 iterations the step is 11.25
    // degrees, so the rings run from 5.625 to 73.125 degrees.
    float elevation = elevationStep * 0.5f, angle = 0;
    for (int i = 0; i < elevationSteps; i++)
    {
        for (int j = 0; j < angleSteps; j++)
        {
            Vec3Set(sun.direction, cosf(angle) * cosf(elevation), sinf(angle) * cosf(elevation),
                    sinf(elevation));
            EmitSunSamples(&sun);
            angle += angleStep;
        }
        elevation += elevationStep;
        // A full ring brings the angle back to its start, and this small extra turn keeps the suns
        // of successive rings from lining up.
        angle += angleStep / elevationSteps;
    }
    Vec3Set(sun.direction, 0, 0, 1);
    EmitSunSamples(&sun);
}

// Tries the key's spellings in order and takes the first that is not zero. A key set to 0
// therefore counts as missing. The second and third names may be null.
static float FirstKeyFloat(const map_entity_t *e, const char *a, const char *b, const char *c)
{
    float v = EntityKeyFloat(e, a);
    if (v == 0 && b)
        v = EntityKeyFloat(e, b);
    if (v == 0 && c)
        v = EntityKeyFloat(e, c);
    return v;
}

static light_emitter_t *CopyLight(const light_emitter_t *source)
{
    light_emitter_t *light = NewLight();
    // The struct copy overwrites the link that NewLight has just set, so it is saved and put back;
    // otherwise the rest of the list would be lost.
    light_emitter_t *next = light->next;
    *light = *source;
    light->next = next;
    // The winding is not shared, because FreeLightList would then free it twice.
    light->w = nullptr;
    return light;
}

// Builds a prototype on the stack and copies it into the list once per sample. Returning early
// therefore leaves nothing to clean up.
static void EmitEntityLight(int i)
{
    const map_entity_t *e = &entities[i];
    const char *classname = EntityKeyValue(e, "classname");
    bool junior = !StrNCaseCompare(classname, "lightJunior", 11);
    // Only the first five characters are compared, so longer classnames that begin with "light"
    // are accepted as well.
    if (!junior && StrNCaseCompare(classname, "light", 5))
        return;
    // Entities from compiledEntities on were read from the source map. Those with a targetname are
    // skipped, while a named light in the compiled map still shines.
    if (EntityKeyValue(e, "targetname")[0] && i >= lightRun.compiledEntities)
        return;

    int spawnflags = EntityKeyInt(e, "spawnflags");
    int flags;
    if (!lightSettings.linearModel)
    {
        // Spawnflag 1 picks the falloff model that is not the default, so its meaning flips with
        // the linear setting. Spawnflag 2 likewise switches angle attenuation off in one case and
        // on in the other.
        flags = (spawnflags & 1) ? LIGHT_WOLF_DEFAULT : LIGHT_Q3A_DEFAULT;
        if (spawnflags & 2)
            flags &= ~LIGHT_ATTEN_ANGLE;
    }
    else
    {
        flags = (spawnflags & 1) ? LIGHT_Q3A_DEFAULT : LIGHT_WOLF_DEFAULT;
        if (spawnflags & 2)
            flags |= LIGHT_ATTEN_ANGLE;
    }
    if (spawnflags & 16)
        flags &= ~LIGHT_GRID;
    // This comes after the spawnflag 16 test, so a junior light reaches the grid even when that
    // flag is set.
    if (junior)
    {
        flags &= ~LIGHT_SURFACES;
        flags |= LIGHT_GRID;
    }

    light_emitter_t proto;
    memset(&proto, 0, sizeof(proto));
    proto.flags = flags;
    proto.fade = 1;
    if (flags & LIGHT_ATTEN_LINEAR)
    {
        proto.fade = EntityKeyFloat(e, "fade");
        if (proto.fade == 0)
            proto.fade = 1;
    }
    proto.angleScale = EntityKeyFloat(e, "_anglescale");
    if (proto.angleScale != 0)
        proto.flags |= LIGHT_ATTEN_ANGLE;
    EntityKeyVector(e, "origin", proto.origin);
    int style = EntityKeyInt(e, "_style");
    if (style == 0)
        style = EntityKeyInt(e, "style");
    if (style < 0 || style > MAX_LIGHT_STYLE)
        FatalError("Invalid lightstyle (%d) on entity %d", style, i);
    proto.style = style;

    float intensity = EntityKeyFloat(e, "_light");
    if (intensity == 0)
        intensity = EntityKeyFloat(e, "light");
    if (intensity == 0)
        intensity = 300;
    float scale = EntityKeyFloat(e, "scale");
    if (scale == 0)
        scale = 1;
    intensity *= scale;
    float deviance = FirstKeyFloat(e, "_deviance", "_deviation", "_jitter");
    int samples = EntityKeyInt(e, "_samples");
    // Scattering needs both a usable deviance and a sample count. If either is bad the light falls
    // back to one sample at its exact origin.
    if (!std::isfinite(deviance) || deviance < 0 || samples <= 0)
    {
        samples = 1;
        deviance = 0;
    }
    if (samples > MAX_LIGHT_SAMPLES)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Light entity %d: %d samples capped at %d\n", i, samples,
                    MAX_LIGHT_SAMPLES);
        samples = MAX_LIGHT_SAMPLES;
    }
    // The samples share the brightness: a light of 400 with 4 samples gives four lights of 100.
    // The falloff tolerance is divided in the same way, so the error of the sum does not grow.
    intensity /= samples;
    proto.filterRadius = FirstKeyFloat(e, "_filterradius", "_filteradius", "_filter");
    if (proto.filterRadius < 0)
        proto.filterRadius = 0;
    vec3_t color = {1, 1, 1};
    if (EntityKeyValue(e, "_color")[0])
    {
        EntityKeyVector(e, "_color", color);
        ScaleColorToUnit(color, color);
    }
    Vec3Copy(color, proto.color);
    proto.type = EMIT_POINT;
    proto.photons = lightSettings.pointScale * intensity;
    proto.falloffTolerance = FALLOFF_TOLERANCE / samples;

    const char *target = EntityKeyValue(e, "target");
    if (target[0])
    {
        const map_entity_t *t = FindEntityByTargetname(target);
        // A missing target is only warned about, and the light goes on as a point light.
        if (!t)
            LevelPrintf(PRINT_WARNING, "WARNING: light at (%i %i %i) has missing target\n",
                        static_cast<int>(proto.origin[0]), static_cast<int>(proto.origin[1]),
                        static_cast<int>(proto.origin[2]));
        else
        {
            vec3_t dest;
            EntityKeyVector(t, "origin", dest);
            Vec3Sub(dest, proto.origin, proto.normal);
            float dist = Vec3NormalizeInPlace(proto.normal);
            if (dist == 0)
                dist = 64;
            float radius = EntityKeyFloat(e, "radius");
            if (radius == 0)
                radius = 64;
            // The cone's radius per unit of distance. A radius of 64 and a target 160 units away
            // give (64 + 16) / 160 = 0.5.
            proto.radiusByDist = (radius + 16) / dist;
            proto.type = EMIT_SPOT;
            proto.flags &= ~LIGHT_ATTEN_LINEAR;
            proto.flags |= LIGHT_ATTEN_ANGLE;
            // Undoes a fade read earlier from the entity, since linear attenuation has just been
            // switched off.
            proto.fade = 1;
            if (EntityKeyValue(e, "_sun")[0] == '1')
            {
                sun_spec_t sun;
                memset(&sun, 0, sizeof(sun));
                // A sun's direction points towards the sun, the opposite of the way the spotlight
                // aims.
                Vec3Scale(proto.normal, -1.0f, sun.direction);
                Vec3Copy(proto.color, sun.color);
                sun.photons = intensity;
                // The same key is read in degrees for a sun, but in map units for the jitter of
                // point and spot lights below.
                sun.deviance = (deviance)*DEG_TO_RAD;
                sun.numSamples = samples;
                sun.style = proto.style;
                sun.filterRadius = proto.filterRadius;
                EmitSunSamples(&sun);
                return;
            }
        }
    }
    light_emitter_t *light = CopyLight(&proto);
    (light->type == EMIT_SPOT ? lightCounters.spotLights : lightCounters.pointLights)++;
    // The first light sits at the exact origin. The others are moved by up to the deviance along
    // each axis, so they fill a box, not a sphere. Spot copies keep the same aim.
    for (int j = 1; j < samples; j++)
    {
        light_emitter_t *copy = CopyLight(&proto);
        for (int k = 0; k < 3; k++)
            copy->origin[k] = proto.origin[k] + deviance * (2 * RandomUnitFloat() - 1);
        (copy->type == EMIT_SPOT ? lightCounters.spotLights : lightCounters.pointLights)++;
    }
}

void EmitEntityLights()
{
    for (int i = 0; i < numEntities; i++)
        EmitEntityLight(i);
}

// Many surfaces can share one shader, so its sun and sky must be emitted once, not once per
// surface. Glowing surfaces, by contrast, each give lights of their own.
void EmitShaderLights()
{
    bool noShaderSun = EntityKeyValue(numEntities > 0 ? &entities[0] : nullptr, "_noshadersun")[0] == '1';
    for (int i = 0; i < numLitSurfaces; i++)
    {
        shader_info_t *si = litSurfaces[i].si;
        // The marks live in the shared shader records and outlast a pass. Without this reset,
        // later passes would start from an empty list and get no suns or sky.
        if (si)
            si->sunEmitted = si->skyLightEmitted = 0;
    }
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        shader_info_t *si = litSurfaces[i].si;
        if (!si)
            continue;
        if (si->sun && !noShaderSun && !si->sunEmitted)
        {
            LevelPrintf(PRINT_VERBOSE, "Sun: %s\n", si->shader);
            EmitSunSamples(si->sun);
            si->sunEmitted = 1;
        }
        // The worldspawn switch above stops shader suns only; the sky light is still emitted.
        if (si->skyLightValue > 0 && !si->skyLightEmitted)
        {
            LevelPrintf(PRINT_VERBOSE, "Sky: %s\n", si->shader);
            EmitSkyDome(si->color, si->skyLightValue, si->skyLightIterations, si->lightFilterRadius,
                        si->lightStyle);
            si->skyLightEmitted = 1;
        }
        if (si->value <= 0)
            continue;
        // A sprite that turns to the viewer has no fixed facing, so it becomes a point light at
        // the centre of its bounds instead of an area light.
        if (si->autosprite)
        {
            const bsp_draw_surface_t *ds = &bspDrawSurfaces[i];
            light_emitter_t *light = NewLight();
            light->type = EMIT_POINT;
            light->flags = LIGHT_Q3A_DEFAULT;
            light->photons = si->value * lightSettings.pointScale;
            light->fade = 1;
            light->si = si;
            light->falloffTolerance = FALLOFF_TOLERANCE;
            light->style = si->lightStyle == STYLE_FREE ? 0 : si->lightStyle;
            Vec3Copy(si->color, light->color);
            vec3_t mins = {BOUNDS_EMPTY, BOUNDS_EMPTY, BOUNDS_EMPTY},
                   maxs = {-BOUNDS_EMPTY, -BOUNDS_EMPTY, -BOUNDS_EMPTY};
            for (int v = 0; v < ds->numVerts; v++)
                BoundsInclude(lightRun.lightVerts[ds->firstVert + v].xyz, mins, maxs);
            for (int k = 0; k < 3; k++)
                light->origin[k] = (mins[k] + maxs[k]) * 0.5f;
            lightCounters.pointLights++;
            continue;
        }
        RadLightForSurface(i, si, si->lightSubdivide > 0 ? si->lightSubdivide : 999.0f);
    }
}
