// Entity lighting: trilinear light-grid samples that skip points in solid space, the minimum
// light, dynamic lights with their 16-unit floor, and the lights that reach brush models.
#include "engine/renderer/front/entity_light.h"

#include <cmath>

#include "engine/core/cvar.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/scene.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/view.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/shared/lookup_tables.h"

// Computes the light that falls on entities and marks which dynamic lights touch a brush model. A
// shared sampler blends the eight grid points around a position, and both entity lighting and the
// plain point query use it. Entity lighting then adds the minimum light and the dynamic lights,
// caps the ambient part and turns the light direction into the entity's own axes. Brush models
// take another path: the lights are moved into the model's space and tested against its bounds,
// and the resulting bit mask is stored on its surfaces.
constexpr float DLIGHT_AT_RADIUS = 16;      // a light's strength is given at this distance
constexpr float DLIGHT_MINIMUM_RADIUS = 16; // nearer lights count as this far

// The fallback stands in while the cvar pointer is null.
static float R_CvarValue(const cvar_record_t *cvar, float fallback)
{
    return cvar ? cvar->value : fallback;
}

// A grid direction from its two angle bytes through the sine table.
static void R_GridDirection(const uint8_t *point, vec3_t out)
{
    // An angle byte covers a full turn in 256 steps, and each step is 4 table entries. Adding 256
    // entries is a quarter turn, which makes the sine table yield the cosine. Bytes 64 and 0 give
    // the direction (1, 0, 0), and bytes 0 and 0 give (0, 0, 1).
    int a = point[6] * 4, b = point[7] * 4;
    float sinA = r_tables.sine[a & (FUNCTABLE_SIZE - 1)],
          cosA = r_tables.sine[(a + 256) & (FUNCTABLE_SIZE - 1)];
    float sinB = r_tables.sine[b & (FUNCTABLE_SIZE - 1)],
          cosB = r_tables.sine[(b + 256) & (FUNCTABLE_SIZE - 1)];
    out[0] = cosB * sinA;
    out[1] = sinB * sinA;
    out[2] = cosA;
}

// The grid at a point: ambient and directed after the scales, direction normalised.
static void R_SampleGrid(const world_t *world, const vec3_t origin, vec3_t ambient, vec3_t directed,
                         vec3_t direction)
{
    int cell[3];
    float frac[3];
    for (int i = 0; i < 3; i++)
    {
        float v = (origin[i] - world->lightGridOrigin[i]) * world->lightGridInverseSize[i];
        float base = floorf(v);
        // Taken before the cell is clamped, so the fraction stays between 0 and 1 even for a point
        // outside the grid.
        frac[i] = v - base;
        int last = world->lightGridBounds[i] - 1;
        cell[i] = base < 0 ? 0 : base > last ? last : (int)base;
    }
    Vec3Clear(ambient);
    Vec3Clear(directed);
    Vec3Clear(direction);
    float totalWeight = 0;
    const int *bounds = world->lightGridBounds;
    for (int corner = 0; corner < 8; corner++)
    {
        float weight = 1;
        int index[3];
        for (int j = 0; j < 3; j++)
        {
            // Bit j of the corner number picks the further point on axis j. Corner 5 is further on
            // x and z: with fractions 0.25, 0.5 and 0.75 its weight is 0.25 * 0.5 * 0.75, about
            // 0.094.
            bool further = corner & (1 << j);
            weight *= further ? frac[j] : 1.0f - frac[j];
            // The corner past the last cell is the edge point again: the grid ends there.
            index[j] = cell[j] + (further ? 1 : 0);
            index[j] = index[j] > bounds[j] - 1 ? bounds[j] - 1 : index[j];
        }
        // A grid point takes 8 bytes: ambient colour, directed colour and two angles, with x
        // varying fastest. In a grid 10 wide and 20 deep, point (1, 2, 3) is number 1 + 20 + 600 =
        // 621, at byte 4968. The casts keep the products in 64 bits.
        const uint8_t *point = world->lightGridData + 8 * ((int64_t)index[0] + (int64_t)index[1] * bounds[0] +
                                                           (int64_t)index[2] * bounds[0] * bounds[1]);
        if (!point[0] && !point[1] && !point[2])
            continue; // in solid space
        totalWeight += weight;
        for (int j = 0; j < 3; j++)
        {
            ambient[j] += weight * point[j];
            directed[j] += weight * point[3 + j];
        }
        vec3_t d;
        R_GridDirection(point, d);
        Vec3MA(direction, weight, d, direction);
    }
    // Corners skipped as solid would darken the result, so the rest is scaled up to full weight:
    // if only half the weight counted, a sum of 50 becomes 100. With no usable corner everything
    // stays zero. The direction needs no scaling, as it is normalised below.
    if (totalWeight > 0 && totalWeight < 0.99f)
    {
        Vec3Scale(ambient, 1.0f / totalWeight, ambient);
        Vec3Scale(directed, 1.0f / totalWeight, directed);
    }
    Vec3Scale(ambient, R_CvarValue(r_cvars.ambientScale, 0.6f), ambient);
    Vec3Scale(directed, R_CvarValue(r_cvars.directedScale, 1), directed);
    Vec3NormalizeInPlace(direction);
}

static const float *R_EntityLightOrigin(const scene_entity_t *entity)
{
    return entity->e.renderfx & RF_LIGHTING_ORIGIN ? entity->e.lightingOrigin : entity->e.origin;
}

void R_GridLightingForEntity(scene_entity_t *entity)
{
    R_SampleGrid(r_world, R_EntityLightOrigin(entity), entity->ambientLight, entity->directedLight,
                 entity->lightDir);
}

void R_LightSceneEntity(const scene_refdef_t *refdef, scene_entity_t *entity)
{
    if (entity->lightingCalculated)
        return;
    // Set before the work, so later calls for this entity return at once until the flag is
    // cleared.
    entity->lightingCalculated = 1;
    const float *lightOrigin = R_EntityLightOrigin(entity);
    float minLight = R_CvarValue(r_cvars.minEntityLight, 1.5f);
    float identity = r_images.identityLight;
    if ((refdef->rdflags & RDF_NOWORLDMODEL) || !r_world || !r_world->lightGridData)
    {
        // Without a grid, ambient and directed get the same flat level, 225 for the default 1.5 at
        // an identity of 1, and the light comes from the sun's direction.
        float level = minLight * 150 * identity;
        for (int i = 0; i < 3; i++)
            entity->ambientLight[i] = entity->directedLight[i] = level;
        Vec3Copy(r_sun.direction, entity->lightDir);
    }
    else
        R_GridLightingForEntity(entity);

    for (int i = 0; i < 3; i++)
        entity->ambientLight[i] += minLight * 32 * identity;
    vec3_t working;
    // The grid's direction is weighted by the strength of its directed light, so strong dynamic
    // lights can pull the final direction towards themselves. This has to happen before the loop
    // adds their colours to the directed light.
    Vec3Scale(entity->lightDir, Vec3Length(entity->directedLight), working);
    for (int i = 0; i < refdef->numDlights; i++)
    {
        const scene_light_t *light = &refdef->dlights[i];
        vec3_t d;
        Vec3Sub(light->origin, lightOrigin, d);
        float length = Vec3NormalizeInPlace(d);
        length = length < DLIGHT_MINIMUM_RADIUS ? DLIGHT_MINIMUM_RADIUS : length;
        // Falls off with the square of the distance: a radius of 200 at distance 100 gives 16 *
        // 40000 / 10000 = 64. The minimum distance above also keeps the divisor from reaching
        // zero.
        float modulate = DLIGHT_AT_RADIUS * light->radius * light->radius / (length * length);
        Vec3MA(entity->directedLight, modulate, light->color, entity->directedLight);
        Vec3MA(working, modulate, d, working);
    }
    // Only the ambient light is capped; it is packed into bytes below, while the directed light
    // stays as floats.
    float top = (float)r_images.identityLightByte;
    for (int i = 0; i < 3; i++)
        entity->ambientLight[i] = entity->ambientLight[i] > top ? top : entity->ambientLight[i];
    if (r_cvars.debuglight && r_cvars.debuglight->integer && (entity->e.renderfx & RF_FIRST_PERSON))
    {
        const float *a = entity->ambientLight, *d = entity->directedLight;
        float maxAmbient = fmaxf(a[0], fmaxf(a[1], a[2])), maxDirected = fmaxf(d[0], fmaxf(d[1], d[2]));
        re_services.Printf(PRINT_ALL, "amb:%i  dir:%i\n", (int)maxAmbient, (int)maxDirected);
    }
    for (int i = 0; i < 3; i++)
        entity->ambientLightRGBA[i] = (uint8_t)nearbyintf(entity->ambientLight[i]);
    entity->ambientLightRGBA[3] = 255;
    Vec3NormalizeInPlace(working);
    // From here on the direction is in the entity's own axes, no longer in world space as the grid
    // sample left it.
    for (int j = 0; j < 3; j++)
        entity->lightDir[j] = Vec3Dot(working, entity->e.axis[j]);
}

int R_SampleLightAt(float *point, float *ambient, float *directed, float *direction)
{
    if (!r_world || !r_world->lightGridData)
        return 0;
    // The result includes the ambient and directed scales, but neither the minimum light nor
    // dynamic lights.
    R_SampleGrid(r_world, point, ambient, directed, direction);
    return 1;
}

static void R_DlightsToEntitySpace(int count, scene_light_t *lights, const view_orientation_t *orientation)
{
    for (int i = 0; i < count; i++)
    {
        vec3_t d;
        Vec3Sub(lights[i].origin, orientation->origin, d);
        for (int j = 0; j < 3; j++)
            lights[i].transformed[j] = Vec3Dot(d, orientation->axis[j]);
    }
}

void R_DlightBrushModel(const brush_model_t *model)
{
    scene_refdef_t *refdef = &r_globals.refdef;
    // The current orientation must already be the model's, because its bounds are compared with
    // these transformed origins.
    R_DlightsToEntitySpace(refdef->numDlights, refdef->dlights, &r_globals.orient);
    int mask = 0;
    for (int i = 0; i < refdef->numDlights; i++)
    {
        const scene_light_t *light = &refdef->dlights[i];
        bool reaches = true;
        // Tests the cube around the light, so a light near a corner may count although its sphere
        // misses. With bounds from -32 to 32, a light at 100 on one axis misses with radius 60 and
        // reaches with radius 70.
        for (int j = 0; j < 3 && reaches; j++)
            reaches = light->transformed[j] - light->radius <= model->bounds[1][j] &&
                      light->transformed[j] + light->radius >= model->bounds[0][j];
        // Bit i stands for light i, so lights 0 and 2 give a mask of 5.
        if (reaches)
            mask |= 1 << i;
    }
    if (r_globals.currentEntity)
        r_globals.currentEntity->needDlights = mask != 0;
    // Surfaces keep two sets of bits, and the parity of the frame number picks the one to write.
    int frame = r_globals.smpFrame & 1;
    for (int i = 0; i < model->numSurfaces; i++)
    {
        surface_tag_t *data = model->firstSurface[i].data;
        if (!data)
            continue;
        // The mask is stored even when it is zero, which clears bits left from an earlier use of
        // this slot.
        if (*data == ST_FACE)
            ((world_face_t *)data)->dlightBits[frame] = mask;
        else if (*data == ST_GRID)
            ((grid_mesh_t *)data)->dlightBits[frame] = mask;
        else if (*data == ST_TRIANGLES)
            ((tri_surface_t *)data)->dlightBits[frame] = mask;
    }
}
