// Classification of working draw surfaces: bounds, planarity, lightmap axis, sample size and texture ranges.
#include <cmath>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/shaders.h"

// Works out the properties of a surface that follow from its vertices and shader.
// ClassifyDrawSurfaces takes each record through a fixed order: type, bounds, planarity, lightmap
// axis, sample size. The order matters, because the axis step reads the type, the planar flag and
// the plane normal left in lightmapVecs[2] by the steps before it. Texture ranges are a separate
// path: CenterSurfaceTexCoords calls ComputeSurfaceTextureRange and then applies the bias it
// stored. Results are written into the record itself.
constexpr float PLANAR_EPSILON = 0.5f;      // vertices this close to the plane keep a surface planar
constexpr float AXIS_TIE_EPSILON = 0.0001f; // z wins near ties, then x
constexpr float AXIS_NORMAL_DOT = 0.25f;    // every vertex normal must lean this much towards an axis
constexpr float TEXTURE_SENTINEL = 999999.0f;

bool ComputeSurfaceTextureRange(map_draw_surf_t *ds)
{
    // An empty surface passes the limit, and its bias and texel fields keep their old values.
    if (ds->numVerts <= 0)
        return true;

    float mins[2] = {TEXTURE_SENTINEL, TEXTURE_SENTINEL};
    float maxs[2] = {-TEXTURE_SENTINEL, -TEXTURE_SENTINEL};
    for (int i = 0; i < ds->numVerts; i++)
        for (int j = 0; j < 2; j++)
        {
            if (ds->verts[i].st[j] < mins[j])
                mins[j] = ds->verts[i].st[j];
            if (ds->verts[i].st[j] > maxs[j])
                maxs[j] = ds->verts[i].st[j];
        }
    // The bias is a whole number, so a repeating texture looks the same after the shift. With s
    // from 10.25 to 12.75 the middle is 11.5 and the bias -11, which puts s between -0.75 and
    // 1.75.
    for (int j = 0; j < 2; j++)
        ds->bias[j] = -floorf((mins[j] + maxs[j]) * 0.5f);

    // Without a shader the size is 0, so the texel extents come out as 0 and pass any limit.
    const int size[2] = {ds->shader ? ds->shader->shaderWidth : 0, ds->shader ? ds->shader->shaderHeight : 0};
    for (int j = 0; j < 2; j++)
    {
        ds->texMins[j] = (int)TEXTURE_SENTINEL;
        ds->texMaxs[j] = -(int)TEXTURE_SENTINEL;
    }
    for (int i = 0; i < ds->numVerts; i++)
        for (int j = 0; j < 2; j++)
        {
            // Texels are measured after the bias and cut towards zero. At a width of 128 the range
            // -0.75 to 1.75 becomes -96 to 224, a texRange of 320.
            const int v = (int)((ds->verts[i].st[j] + ds->bias[j]) * (float)size[j]);
            if (v < ds->texMins[j])
                ds->texMins[j] = v;
            if (v > ds->texMaxs[j])
                ds->texMaxs[j] = v;
        }
    for (int j = 0; j < 2; j++)
        ds->texRange[j] = ds->texMaxs[j] - ds->texMins[j];

    // Each end is compared with the limit, not texRange: -96 to 224 fails a limit of 200, while
    // -200 to 200 passes with a range of 400.
    if (texRangeLimit > 0)
        for (int j = 0; j < 2; j++)
            if (ds->texMins[j] < -texRangeLimit || ds->texMaxs[j] > texRangeLimit)
                return false;
    return true;
}

void CenterSurfaceTexCoords(map_draw_surf_t *ds)
{
    // The result is ignored because the limit does not matter here; the call is made for the bias.
    // The texel extents it stores already describe the shifted coordinates.
    ComputeSurfaceTextureRange(ds);
    if (ds->shader && ds->shader->globalTexture)
        return;
    for (int i = 0; i < ds->numVerts; i++)
    {
        ds->verts[i].st[0] += ds->bias[0];
        ds->verts[i].st[1] += ds->bias[1];
    }
}

bool LightmapAxisForNormal(const vec3_t normal, vec3_t axis)
{
    if (normal[0] == 0.0f && normal[1] == 0.0f && normal[2] == 0.0f)
    {
        Vec3Clear(axis);
        return false;
    }
    const float ax = fabsf(normal[0]), ay = fabsf(normal[1]), az = fabsf(normal[2]);
    // The epsilon favours z, then x, when components are nearly equal, so rounding noise cannot
    // flip the choice. (0.707, 0, 0.707) gives +z and (0.707, 0.707, 0) gives +x; y has to be
    // clearly the largest.
    if (az > ay - AXIS_TIE_EPSILON && az > ax - AXIS_TIE_EPSILON)
        Vec3Set(axis, 0, 0, normal[2] > 0 ? 1.0f : -1.0f);
    else if (ax > ay - AXIS_TIE_EPSILON && ax > az - AXIS_TIE_EPSILON)
        Vec3Set(axis, normal[0] > 0 ? 1.0f : -1.0f, 0, 0);
    else
        Vec3Set(axis, 0, normal[1] > 0 ? 1.0f : -1.0f, 0);
    return true;
}

// Plane of the plane number, else of the first vertex whose normal has no zero component; false without one.
static bool CandidatePlane(const map_draw_surf_t *ds, vec3_t normal, float *dist)
{
    if (ds->planeNum >= 0)
    {
        Vec3Copy(mapplanes[ds->planeNum].normal, normal);
        *dist = mapplanes[ds->planeNum].dist;
    }
    else
    {
        Vec3Clear(normal);
        *dist = 0.0f;
        for (int i = 0; i < ds->numVerts; i++)
        {
            const float *n = ds->verts[i].normal;
            if (n[0] != 0.0f && n[1] != 0.0f && n[2] != 0.0f)
            {
                // The vertex lies on the candidate plane by construction; the caller tests the
                // others against it.
                Vec3Copy(n, normal);
                *dist = Vec3Dot(n, ds->verts[i].xyz);
                break;
            }
        }
    }
    return Vec3Length(normal) != 0.0f;
}

// Sets planar, planeNum and lightmapVecs[2] together: a planar surface ends with a map plane and
// its normal, any other with -1 and a zero vector. On the plane z = 64 a vertex at 64.5 still
// passes, one at 64.75 does not.
static void ClassifyPlanarity(map_draw_surf_t *ds)
{
    vec3_t normal;
    float dist;
    ds->planar = 0;
    if (CandidatePlane(ds, normal, &dist))
    {
        ds->planar = 1;
        for (int i = 0; i < ds->numVerts; i++)
            if (fabsf(Vec3Dot(ds->verts[i].xyz, normal) - dist) > PLANAR_EPSILON)
            {
                ds->planar = 0;
                break;
            }
    }
    if (ds->planar)
    {
        if (ds->planeNum < 0)
        {
            vec3_t point;
            Vec3Copy(ds->verts[0].xyz, point);
            // A plane derived from a vertex normal has no number yet, so it is looked up among the
            // map planes.
            ds->planeNum = LookupMapPlane(normal, dist, 1, &point);
        }
        Vec3Copy(mapplanes[ds->planeNum].normal, ds->lightmapVecs[2]);
    }
    else
    {
        // A plane number the surface came with is dropped too when a vertex strays from that
        // plane.
        ds->planeNum = -1;
        Vec3Clear(ds->lightmapVecs[2]);
    }
}

static void ClassifyLightmapAxis(map_draw_surf_t *ds, const shader_info_t *si)
{
    // The axes tried for a curved surface, in order.
    static const vec3_t axes[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};

    // An axis set by the shader takes precedence over the surface's type and shape.
    if (si && Vec3Length(si->lightmapAxis) != 0.0f)
        Vec3Copy(si->lightmapAxis, ds->lightmapAxis);
    else if (ds->type == SURFACE_FORCED_META)
        Vec3Clear(ds->lightmapAxis);
    else if (ds->planar)
        LightmapAxisForNormal(ds->lightmapVecs[2], ds->lightmapAxis);
    else
        for (int j = 0; j < 6; j++)
        {
            // The first axis that suits the whole surface wins, not the best one. Normals (0, 0,
            // 1) and (0.8, 0, 0.6) fail for -z, then give 1 and 0.6 for +z, which is taken. When
            // no axis suits, the field keeps its earlier value.
            int k = 0;
            for (; k < ds->numVerts; k++)
                if (Vec3Dot(ds->verts[k].normal, axes[j]) < AXIS_NORMAL_DOT)
                    break;
            if (k >= ds->numVerts)
            {
                Vec3Copy(axes[j], ds->lightmapAxis);
                break;
            }
        }
}

static void ClassifySampleSize(map_draw_surf_t *ds, const shader_info_t *si)
{
    // A size set earlier is kept, so classifying a record twice does not apply the scale twice.
    if (ds->sampleSize > 0)
        return;
    int size = defaultSampleSize;
    if (si && si->lightmapSampleSize)
        size = si->lightmapSampleSize;
    // A base of 16 with a scale of 0.5 gives 8; with 0.01 it is cut to 0 and then raised to 1.
    if (ds->lightmapScale > 0.0f)
        size = (int)((float)size * ds->lightmapScale);
    if (size < 1)
        size = 1;
    else if (size > MAX_SAMPLE_SIZE)
        size = MAX_SAMPLE_SIZE;
    ds->sampleSize = size;
}

void ClassifyDrawSurfaces(int count, map_draw_surf_t *first)
{
    for (int n = 0; n < count; n++)
    {
        map_draw_surf_t *ds = &first[n];
        if (ds->type == SURFACE_BAD || ds->numVerts <= 0)
            continue;
        const shader_info_t *si = ds->shader;

        // Must precede the axis step and the triangle test below: a triangle surface of 1001
        // vertices becomes forced meta and so still gets a sample size, while one of 1000 does
        // not.
        if (ds->type != SURFACE_FACE && ds->type != SURFACE_PATCH && ds->numVerts > MAX_FORCED_META_VERTS)
            ds->type = SURFACE_FORCED_META;

        BoundsReset(ds->mins, ds->maxs);
        for (int i = 0; i < ds->numVerts; i++)
            BoundsInclude(ds->verts[i].xyz, ds->mins, ds->maxs);

        ClassifyPlanarity(ds);

        if ((si && (si->compileFlags & C_VERTEXLIT)) || ds->type == SURFACE_TRIANGLES)
        {
            // A zero axis and sample size mark a surface without a lightmap projection.
            Vec3Clear(ds->lightmapAxis);
            ds->sampleSize = 0;
            continue;
        }
        ClassifyLightmapAxis(ds, si);
        ClassifySampleSize(ds, si);
    }
}
