// Light evaluation: form factors, one light's contribution at a sample, styled sums and colour to bytes.
#include <cmath>

#include "compiler/core/shaders.h"
#include "compiler/light/light_local.h"

float WindingFormFactor(const vec3_t point, const vec3_t normal, const winding_t *w)
{
    vec3_t dirs[MAX_POINTS_ON_WINDING];
    for (int i = 0; i < w->numpoints; i++)
    {
        Vec3Sub(w->p[i], point, dirs[i]);
        float len = Vec3Length(dirs[i]);
        if (len > 0)
            Vec3Scale(dirs[i], 1.0f / len, dirs[i]);
    }
    float total = 0;
    for (int i = 0; i < w->numpoints; i++)
    {
        const float *a = dirs[i], *b = dirs[(i + 1) % w->numpoints];
        float c = Vec3Dot(a, b);
        c = c < -1 ? -1 : (c > 1 ? 1 : c);
        vec3_t edge;
        Vec3Cross(a, b, edge);
        float len = Vec3Length(edge);
        if (len < 0.0001f)
            continue;
        Vec3Scale(edge, 1.0f / len, edge);
        total += acosf(c) * Vec3Dot(normal, edge);
    }
    if (fabsf(total) > 6.3f)
        return 0;
    return total * 0.15915494f;
}

static bool CutOff(const light_emitter_t *light, float scale)
{
    return scale <= 0 || ((light->flags & LIGHT_FAST_ACTUAL) && scale <= light->falloffTolerance);
}

float PointLightFalloff(const shadow_ray_t *ray, const light_emitter_t *light, float angle)
{
    float dist = ray->distance < 16 ? 16 : ray->distance;
    float scale;
    if (light->flags & LIGHT_ATTEN_LINEAR)
    {
        scale = angle * light->photons * LINEAR_SCALE - dist * light->fade;
        if (scale < 0)
            scale = 0;
    }
    else
        scale = light->photons / (dist * dist) * angle;
    if (light->type == EMIT_SPOT)
    {
        float along = -Vec3Dot(ray->displacement, light->normal);
        if (along < 0)
            return 0;
        float coneRadius = light->radiusByDist * along;
        vec3_t axisPoint;
        Vec3MA(light->origin, along, light->normal, axisPoint);
        float r = Vec3Distance(ray->origin, axisPoint);
        if (r >= coneRadius)
            return 0;
        if (r > coneRadius - 32)
            scale *= (coneRadius - r) / 32;
    }
    return scale;
}

// Scale of a point or spot light at the ray's sample, with its incidence; 0 when out of reach.
static float PointLightScale(shadow_ray_t *ray, const light_emitter_t *light)
{
    float angle = (light->flags & LIGHT_ATTEN_ANGLE) ? Vec3Dot(ray->normal, ray->direction) : 1.0f;
    if (light->angleScale != 0)
    {
        angle /= light->angleScale;
        if (angle > 1)
            angle = 1;
    }
    if (ray->twoSided)
        angle = fabsf(angle);
    return PointLightFalloff(ray, light, angle);
}

// Scale of an area light; 0 when it does not reach. The ray end is set.
static float AreaLightScale(shadow_ray_t *ray, const light_emitter_t *light)
{
    if (lightSettings.faster)
    {
        Vec3Copy(light->origin, ray->end);
        PrepareRay(ray);
        if (light->envelope <= ray->distance)
            return 0;
        float dist = ray->distance < 16 ? 16 : ray->distance;
        float a = Vec3Dot(ray->normal, ray->direction);
        if (ray->twoSided)
            a = fabsf(a);
        float f = -Vec3Dot(light->normal, ray->direction) * a;
        if (f <= 0)
            return 0;
        return light->photons / (dist * dist) * f;
    }
    float p = Vec3Dot(light->normal, ray->origin) - light->dist;
    bool oneSided = !(light->flags & LIGHT_TWOSIDED);
    if (p < 3 && ((oneSided && p < -1) || (p > -3 && Vec3Dot(light->normal, ray->normal) > 0.9f)))
        return 0;
    vec3_t pushed;
    Vec3Copy(ray->origin, pushed);
    if (fabsf(p) < 8)
        Vec3MA(pushed, 8 - p, light->normal, pushed);
    Vec3Copy(light->origin, ray->end);
    PrepareRay(ray);
    if (light->envelope <= ray->distance)
        return 0;
    float factor = WindingFormFactor(pushed, ray->normal, light->w);
    if (factor == 0)
        return 0;
    if (factor < 0)
    {
        if (!ray->twoSided && oneSided)
            return 0;
        Vec3MA(light->origin, -2.0f, light->normal, ray->end);
        PrepareRay(ray);
        if (light->envelope <= ray->distance)
            return 0;
        factor = -factor;
    }
    return factor * light->add;
}

int SampleLightContribution(shadow_ray_t *ray)
{
    light_emitter_t *light = ray->light;
    Vec3Clear(ray->color);
    if (!(light->flags & LIGHT_SURFACES) || light->envelope <= 0)
        return 0;
    if (light->type != EMIT_SUN)
    {
        if (!ray->twoSided && Vec3Dot(light->origin, ray->normal) < Vec3Dot(ray->origin, ray->normal))
            return 0;
        if (!ClustersSee(light->cluster, ray->cluster))
            return 0;
    }
    float scale = 0;
    switch (light->type)
    {
    case EMIT_AREA:
        if (!light->w)
            return 0;
        scale = AreaLightScale(ray, light);
        break;
    case EMIT_POINT:
    case EMIT_SPOT:
        Vec3Copy(light->origin, ray->end);
        PrepareRay(ray);
        if (light->envelope <= ray->distance)
            return 0;
        scale = PointLightScale(ray, light);
        break;
    case EMIT_SUN:
    {
        Vec3Add(ray->origin, light->origin, ray->end);
        PrepareRay(ray);
        if (light->photons <= 0)
            return 0;
        ray->testAll = 1;
        // suns carry the angle flag like every other light: a grazing sun lights a face less
        float angle = 1.0f;
        if (light->flags & LIGHT_ATTEN_ANGLE)
        {
            angle = Vec3Dot(ray->normal, ray->direction);
            if (ray->twoSided)
                angle = fabsf(angle);
            if (light->angleScale != 0)
                angle = fminf(1.0f, angle / light->angleScale);
            if (angle <= 0)
                return 0;
        }
        Vec3Scale(light->color, light->photons * angle, ray->color);
        if (!ray->testOcclusion || ray->forceSunlight)
            return 1;
        TraceShadowRay(ray);
        if (((ray->compileFlags & C_SKY) && !ray->opaque) || ray->numTestNodes == 0)
            return 1;
        Vec3Clear(ray->color);
        return -1;
    }
    default:
        return 0;
    }
    if (CutOff(light, scale))
        return 0;
    Vec3Scale(light->color, scale, ray->color);
    ray->testAll = 0;
    TraceShadowRay(ray);
    if (ray->passSolid || ray->opaque)
    {
        Vec3Clear(ray->color);
        return -1;
    }
    return 1;
}

void SampleStyledLight(shadow_ray_t *ray, uint8_t styles[BSP_LIGHT_STYLES], vec3_t colors[BSP_LIGHT_STYLES])
{
    for (int i = 0; i < BSP_LIGHT_STYLES; i++)
        Vec3Clear(colors[i]);
    if (lightSettings.normalmap)
    {
        for (int j = 0; j < 3; j++)
            colors[0][j] = (ray->normal[j] + 1.0f) * 127.5f;
        return;
    }
    if (!lightRun.bouncing)
        Vec3Copy(lightRun.ambientColor, colors[0]);
    for (int i = 0; i < ray->numLights && ray->lights[i]; i++)
    {
        ray->light = ray->lights[i];
        int slot = -1;
        for (int s = 0; s < BSP_LIGHT_STYLES && slot < 0; s++)
            if (styles[s] == ray->light->style || styles[s] == STYLE_FREE)
                slot = s;
        if (slot < 0)
            continue;
        SampleLightContribution(ray);
        if (ray->color[0] == 0 && ray->color[1] == 0 && ray->color[2] == 0)
            continue;
        if (ray->light->flags & LIGHT_NEGATIVE)
            Vec3Scale(ray->color, -1.0f, ray->color);
        styles[slot] = static_cast<uint8_t>(ray->light->style);
        Vec3Add(colors[slot], ray->color, colors[slot]);
        if (lightSettings.cheap && colors[0][0] >= 255 && colors[0][1] >= 255 && colors[0][2] >= 255)
            break;
    }
}

void ColorToLightBytes(const vec3_t color, uint8_t bytes[3], float scale)
{
    if (scale <= 0)
        scale = 1;
    float c[3];
    for (int i = 0; i < 3; i++)
    {
        c[i] = color[i] * scale;
        if (!(c[i] > 0)) // negative and NaN
            c[i] = 0;
        else
            c[i] = 255.0f * powf(c[i] / 255.0f, 1.0f / lightSettings.gamma);
    }
    float largest = c[0] > c[1] ? c[0] : c[1];
    largest = largest > c[2] ? largest : c[2];
    float exposure = lightSettings.exposure == 0 ? 1.0f : lightSettings.exposure;
    if (exposure == 1.0f)
    {
        if (largest > 255)
            for (float &v : c)
                v *= 255.0f / largest;
    }
    else
    {
        float factor = largest > 0 ? 255.0f * (1.0f - expf(-largest / exposure)) / largest : 0.0f;
        for (float &v : c)
            v *= factor;
    }
    for (int i = 0; i < 3; i++)
    {
        float v = c[i] / lightSettings.compensate;
        // a compensation below 1 can lift a channel past the byte
        bytes[i] = static_cast<uint8_t>(v >= 255 ? 255 : (v > 0 ? v : 0));
    }
}

static const float radbumpBasis[4][3] = {
    {1.0f, 0.0f, 0.0f},
    {-0.5f, -0.86f, 0.0f},
    {-0.5f, 0.86f, 0.0f},
    {0.0f, 0.0f, 1.0f},
};

void RadbumpBend(vec3_t out, const vec3_t normal, const vec3_t s, const vec3_t t)
{
    if (!lightSettings.radbump)
    {
        Vec3Copy(normal, out);
        return;
    }
    const float *row = radbumpBasis[lightRun.radbumpPass & 3];
    vec3_t r;
    Vec3Copy(normal, r);
    Vec3MA(r, row[0], s, r);
    Vec3MA(r, row[1], t, r);
    Vec3MA(r, row[2], normal, r);
    float len = Vec3Length(r);
    if (len > 0)
        Vec3Scale(r, 1.0f / len, r);
    Vec3Copy(r, out);
}

void TangentBasisForTriangle(const bsp_draw_vert_t *const v[3], vec3_t s, vec3_t t)
{
    vec3_t e1, e2, n;
    Vec3Sub(v[1]->xyz, v[0]->xyz, e1);
    Vec3Sub(v[2]->xyz, v[0]->xyz, e2);
    Vec3Cross(e1, e2, n);
    Vec3NormalizeInPlace(n);
    float ds1 = v[1]->st[0] - v[0]->st[0], dt1 = v[1]->st[1] - v[0]->st[1];
    float ds2 = v[2]->st[0] - v[0]->st[0], dt2 = v[2]->st[1] - v[0]->st[1];
    float det = ds1 * dt2 - ds2 * dt1;
    float r = det != 0 ? 1.0f / det : 1.0f;
    for (int k = 0; k < 3; k++)
    {
        s[k] = (e1[k] * dt2 - e2[k] * dt1) * r;
        t[k] = (e2[k] * ds1 - e1[k] * ds2) * r;
    }
    if (Vec3NormalizeInPlace(s) == 0 || Vec3NormalizeInPlace(t) == 0)
        Vec3OrthoBasis(n, s, t); // no texture gradient: any frame of the face
    vec3_t c;
    Vec3Cross(s, t, c);
    if (Vec3Dot(c, n) < 0)
        Vec3Scale(t, -1.0f, t);
}

void LuxelNormalFromMap(const vec3_t normal, const float st[2], const shader_info_t *si, const vec3_t s,
                        const vec3_t t, vec3_t out)
{
    const image_record_t *image = si ? si->normalImage : nullptr;
    float rgba[4];
    if (image && SampleImageRGBA(image->pixels, image->width, image->height, st, rgba))
    {
        vec3_t m, bent;
        for (int k = 0; k < 3; k++)
            m[k] = (rgba[k] - 127.0f) * 0.007843138f;
        Vec3Copy(normal, bent);
        Vec3MA(bent, m[0], s, bent);
        Vec3MA(bent, m[1], t, bent);
        Vec3MA(bent, m[2], normal, bent);
        if (Vec3NormalizeInPlace(bent) > 0)
        {
            Vec3Copy(bent, out);
            return;
        }
    }
    RadbumpBend(out, normal, s, t);
}
