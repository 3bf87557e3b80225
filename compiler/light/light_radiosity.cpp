// Radiosity: light-emitting and lit surfaces cut into small polygons that become area lights.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "compiler/bsp/patch_mesh.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/threads.h"
#include "compiler/light/light_local.h"

// Cuts draw surfaces into polygons small enough for one area light each and adds those lights to
// the shared list. A surface is first broken into triangles or patch cells, whose points are flat
// float arrays so that the clipper can interpolate every attribute alike. The splitter then
// recurses until a piece fits the subdivide size, and links its light under the thread lock.
// Direct shader lights and bounced light both take this path, and lightRun.bouncing decides how
// brightness and colour are found. The caller must free the old light list before a bounce,
// because new lights join whatever is already there.
constexpr int EMIT_POINT_FLOATS = 32; // position 3, texture 2, lightmap 4x2, normal 3, four RGBA colours
// Offsets into one point's floats. Each follows from the sizes before it: 3 + 2 = 5, 5 + 4 * 2 =
// 13, 13 + 3 = 16, and 16 + 4 * 4 fills the 32. A new attribute must move these and
// EMIT_POINT_FLOATS together.
constexpr int EP_ST = 3, EP_LM = 5, EP_NORMAL = 13, EP_COLOR = 16;
constexpr int MAX_EMIT_POINTS = 64;
constexpr float BOUNCE_VALUE = 500.0f * 0.375f;
constexpr float EMIT_FACTOR = 3.0f;
// Contrast splitting stops once the subdivide size is down to this, so a size of 256 can be halved
// to 128 and 64 but no further.
constexpr float BOUNCE_SUBDIVIDE_MIN = 64.0f;

// A convex polygon at a fixed capacity of 64 points of 32 floats, about 8 KB. That size is why the
// working copies below are allocated on the heap.
struct emit_polygon_t
{
    int numPoints;
    float p[MAX_EMIT_POINTS][EMIT_POINT_FLOATS];
};

// Numbers the dump files. It only ever counts up, so a later radbump pass continues the sequence
// instead of overwriting the files of an earlier one.
static int bounceNumber;

// The attributes come from v, while the bounced colours come from radVertexLuxels at vertNum. The
// two can differ: a point of a subdivided patch has no colour entry of its own and passes the
// index of a control vertex.
static void EmitPointFromVert(const bsp_draw_vert_t *v, int vertNum, float *out)
{
    Vec3Copy(v->xyz, out);
    out[EP_ST] = v->st[0];
    out[EP_ST + 1] = v->st[1];
    for (int i = 0; i < BSP_LIGHT_STYLES; i++)
    {
        out[EP_LM + 2 * i] = v->lightmap[i][0];
        out[EP_LM + 2 * i + 1] = v->lightmap[i][1];
    }
    Vec3Copy(v->normal, out + EP_NORMAL);
    for (int i = 0; i < BSP_LIGHT_STYLES; i++)
    {
        float *c = out + EP_COLOR + 4 * i;
        // A negative index or a style without a colour buffer gives black. The alpha below is
        // still taken from the vertex.
        if (vertNum >= 0 && radVertexLuxels[i])
            Vec3Copy(radVertexLuxels[i] + 3 * static_cast<size_t>(vertNum), c);
        else
            Vec3Clear(c);
        c[3] = v->color[i][3];
    }
}

// Splits at the plane; every float of a cut point is interpolated and its normal renormalised.
static void RadClipWindingEpsilon(const emit_polygon_t *in, const vec3_t normal, float dist, float epsilon,
                                  emit_polygon_t *front, emit_polygon_t *back)
{
    float dists[MAX_EMIT_POINTS];
    int sides[MAX_EMIT_POINTS], counts[3] = {0, 0, 0};
    for (int i = 0; i < in->numPoints; i++)
    {
        dists[i] = Vec3Dot(in->p[i], normal) - dist;
        // Points within epsilon of the plane count as lying on it and go to both halves, which
        // avoids sliver polygons along the cut.
        sides[i] = dists[i] > epsilon ? SIDE_FRONT : (dists[i] < -epsilon ? SIDE_BACK : SIDE_ON);
        counts[sides[i]]++;
    }
    front->numPoints = back->numPoints = 0;
    // With no point in front, the whole polygon goes to the back and the front stays empty. A
    // polygon lying entirely on the plane also ends here, so it is never emitted twice.
    if (!counts[SIDE_FRONT])
    {
        *back = *in;
        return;
    }
    if (!counts[SIDE_BACK])
    {
        *front = *in;
        return;
    }
    int maxPoints = in->numPoints + 4;
    for (int i = 0; i < in->numPoints; i++)
    {
        if (front->numPoints >= maxPoints || back->numPoints >= maxPoints)
            FatalError("RadClipWindingEpsilon: points exceeded estimate");
        // One pass of the loop can add two points to a side, the vertex and a cut point. Requiring
        // two free places here keeps the unchecked copies below inside the array.
        if (front->numPoints >= MAX_EMIT_POINTS - 1 || back->numPoints >= MAX_EMIT_POINTS - 1)
            FatalError("RadClipWindingEpsilon: MAX_POINTS_ON_WINDING");
        const float *p1 = in->p[i];
        if (sides[i] != SIDE_BACK)
            memcpy(front->p[front->numPoints++], p1, sizeof(float) * EMIT_POINT_FLOATS);
        if (sides[i] != SIDE_FRONT)
            memcpy(back->p[back->numPoints++], p1, sizeof(float) * EMIT_POINT_FLOATS);
        int j = (i + 1) % in->numPoints;
        // A cut point is needed only where the edge really crosses. If either end lies on the
        // plane, that end was already given to both halves.
        if (sides[i] == SIDE_ON || sides[j] == SIDE_ON || sides[i] == sides[j])
            continue;
        const float *p2 = in->p[j];
        // The two distances have opposite signs here, so the divisor cannot be zero. For distances
        // 3 and -1 the fraction is 3 / (3 + 1) = 0.75, three quarters of the way from p1 to p2.
        float frac = dists[i] / (dists[i] - dists[j]);
        float mid[EMIT_POINT_FLOATS];
        for (int k = 0; k < EMIT_POINT_FLOATS; k++)
            mid[k] = p1[k] + frac * (p2[k] - p1[k]);
        // A straight blend of two unit normals is shorter than one, so it has to be brought back
        // to unit length.
        Vec3NormalizeInPlace(mid + EP_NORMAL);
        memcpy(front->p[front->numPoints++], mid, sizeof(mid));
        memcpy(back->p[back->numPoints++], mid, sizeof(mid));
    }
}

// Sums a fan of triangles around point 0, which is right for convex polygons. A 10 by 10 square
// gives two triangles of 50, so 100. Fewer than three points give 0.
static float PolygonArea(const emit_polygon_t *w)
{
    float area = 0;
    for (int i = 2; i < w->numPoints; i++)
    {
        vec3_t a, b, c;
        Vec3Sub(w->p[i - 1], w->p[0], a);
        Vec3Sub(w->p[i], w->p[0], b);
        Vec3Cross(a, b, c);
        area += 0.5f * Vec3Length(c);
    }
    return area;
}

// The surface's own tint for one channel, as a factor of the light that falls on it. The light
// image is preferred over the shader image. If neither can be sampled the average colour is used,
// and a channel whose average is 0 counts as 1, so it leaves the light unchanged.
static float ShaderTexelFactor(const shader_info_t *si, const float st[2], int channel)
{
    const image_record_t *image = si->lightImage ? si->lightImage : si->shaderImage;
    float rgba[4];
    if (image && SampleImageRGBA(image->pixels, image->width, image->height, st, rgba))
        return rgba[channel] / 255.0f;
    return si->averageColor[channel] > 0 ? si->averageColor[channel] / 255.0f : 1.0f;
}

// What the splitter needs to know of a piece's light: the mean colour becomes the light's colour,
// and the range decides whether the piece must be cut again.
struct lit_area_t
{
    vec3_t average, range;
    int style;
};

// The caller has to start lo very high and hi very low, so that the first sample sets both.
static void AddLitSample(const vec3_t color, vec3_t sum, vec3_t lo, vec3_t hi, int *count)
{
    for (int k = 0; k < 3; k++)
    {
        sum[k] += color[k];
        lo[k] = fminf(lo[k], color[k]);
        hi[k] = fmaxf(hi[k], color[k]);
    }
    (*count)++;
}

// Mean colour (luxel or vertex colour times texel) over the polygon, with its range.
static void RadSampleLitArea(const emit_polygon_t *w, int lightmapNum, int surfaceNum,
                             const shader_info_t *si, lit_area_t *out)
{
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[surfaceNum];
    const lit_surface_t *ls = &litSurfaces[surfaceNum];
    vec3_t sum = {0, 0, 0}, lo = {1e30f, 1e30f, 1e30f}, hi = {-1e30f, -1e30f, -1e30f};
    int count = 0;
    const raw_lightmap_t *lm = ls->rawLightmap >= 0 ? &rawLightmaps[ls->rawLightmap] : nullptr;
    // A supersample setting below 1 is taken as 1, which also keeps the divisions below away from
    // zero.
    int super = lightSettings.superSample < 1 ? 1 : lightSettings.superSample;
    if (lm && lm->bspLuxels[lightmapNum] && lightRun.bouncing)
    {
        out->style = ds->lightmapStyles[lightmapNum];
        // Each fan triangle offers 5 * 5 * 5 = 125 weightings, and the polygon stops at 150
        // accepted samples. If none is rejected, a quad takes 125 from its first triangle and 25
        // from its second.
        for (int i = 2; i < w->numPoints && count < 150; i++)
            for (int a = 1; a <= 5 && count < 150; a++)
                for (int b = 1; b <= 5 && count < 150; b++)
                    for (int c = 1; c <= 5 && count < 150; c++)
                    {
                        // The weights are positive and sum to 1, so each sample lies inside the
                        // triangle. For a, b, c of 1, 1, 2 they are 0.25, 0.25 and 0.5.
                        float wa = a / float(a + b + c), wb = b / float(a + b + c), wc = c / float(a + b + c);
                        float pt[EMIT_POINT_FLOATS];
                        for (int k = 0; k < EMIT_POINT_FLOATS; k++)
                            pt[k] = wa * w->p[0][k] + wb * w->p[i - 1][k] + wc * w->p[i][k];
                        // the polygon carries super-luxel coordinates of the raw lightmap in slot 0
                        int x = static_cast<int>(pt[EP_LM] / super),
                            y = static_cast<int>(pt[EP_LM + 1] / super);
                        // Samples near the border can fall just outside the lightmap, so they are
                        // clamped to its edge luxels before the index is formed.
                        x = x < 0 ? 0 : (x >= lm->w ? lm->w - 1 : x);
                        y = y < 0 ? 0 : (y >= lm->h ? lm->h - 1 : y);
                        const float *luxel =
                            lm->bspLuxels[lightmapNum] + 3 * (static_cast<size_t>(y) * lm->w + x);
                        // A negative red value marks a luxel without usable light. It is skipped
                        // and does not count towards the 150.
                        if (luxel[0] < 0)
                            continue;
                        vec3_t color;
                        for (int k = 0; k < 3; k++)
                            color[k] = luxel[k] / 255.0f * ShaderTexelFactor(si, pt + EP_ST, k);
                        AddLitSample(color, sum, lo, hi, &count);
                    }
    }
    else
    {
        // Without luxels for this style, the polygon's corner colours are the samples, and the
        // style comes from the vertex styles instead of the lightmap styles.
        out->style = ds->vertexStyles[lightmapNum];
        for (int i = 0; i < w->numPoints; i++)
        {
            vec3_t color;
            for (int k = 0; k < 3; k++)
                color[k] = w->p[i][EP_COLOR + 4 * lightmapNum + k] / 255.0f *
                           ShaderTexelFactor(si, w->p[i] + EP_ST, k);
            AddLitSample(color, sum, lo, hi, &count);
        }
    }
    // Every luxel was rejected. A black average makes the splitter drop the piece, and a zero
    // range keeps it from being split first.
    if (count == 0)
    {
        Vec3Clear(out->average);
        Vec3Clear(out->range);
        return;
    }
    for (int k = 0; k < 3; k++)
    {
        out->average[k] = sum[k] / count;
        // Contrast is weighted by brightness, so dark areas are not cut up for differences that
        // hardly show. From 0.2 to 1.0 the range is 0.8 and passes the 0.75 limit; from 0 to 0.5
        // it is only 0.25.
        out->range[k] = hi[k] * (hi[k] - lo[k]);
    }
}

// Handles one polygon by either splitting it and recursing, or dropping it, or making it one
// light. The polygon w stays the caller's; the light gets its own winding. firstLevel is true only
// for a polygon that has not been cut.
static void RadSplitEmitter(int lightmapNum, int surfaceNum, shader_info_t *si, float scale, float subdivide,
                            bool firstLevel, const emit_polygon_t *w)
{
    if (w->numPoints < 3)
        return;
    vec3_t mins = {BOUNDS_EMPTY, BOUNDS_EMPTY, BOUNDS_EMPTY},
           maxs = {-BOUNDS_EMPTY, -BOUNDS_EMPTY, -BOUNDS_EMPTY};
    for (int i = 0; i < w->numPoints; i++)
        BoundsInclude(w->p[i], mins, maxs);
    // Only the first axis that is too long is cut here, since each half checks all three axes
    // again. An extent of 600 at a subdivide size of 256 becomes 300 and then 150, so four pieces.
    for (int axis = 0; axis < 3; axis++)
    {
        if (maxs[axis] - mins[axis] <= subdivide)
            continue;
        vec3_t normal = {0, 0, 0};
        normal[axis] = 1;
        float dist = (mins[axis] + maxs[axis]) * 0.5f;
        // the halves are large: keep them off the stack of deep splits
        emit_polygon_t *halves = static_cast<emit_polygon_t *>(safe_malloc(sizeof(emit_polygon_t) * 2));
        RadClipWindingEpsilon(w, normal, dist, 0.125f, &halves[0], &halves[1]);
        RadSplitEmitter(lightmapNum, surfaceNum, si, scale, subdivide, false, &halves[0]);
        RadSplitEmitter(lightmapNum, surfaceNum, si, scale, subdivide, false, &halves[1]);
        free(halves);
        return;
    }
    float area = PolygonArea(w);
    // Slivers under one square unit and absurdly large polygons give no light.
    if (area < 1.0f || area > 20000000.0f)
        return;
    lit_area_t lit = {{0, 0, 0}, {0, 0, 0}, 0};
    if (lightRun.bouncing)
    {
        RadSampleLitArea(w, lightmapNum, surfaceNum, si, &lit);
        // Light that varies too much for one colour is cut finer by halving the size limit. A
        // piece already smaller than the new limit is just sampled again, until the limit reaches
        // the minimum.
        if (subdivide > BOUNCE_SUBDIVIDE_MIN &&
            (lit.range[0] > 0.75f || lit.range[1] > 0.75f || lit.range[2] > 0.75f))
        {
            RadSplitEmitter(lightmapNum, surfaceNum, si, scale, subdivide * 0.5f, false, w);
            return;
        }
    }
    vec3_t normal = {0, 0, 0};
    for (int i = 0; i < w->numPoints; i++)
        Vec3Add(normal, w->p[i] + EP_NORMAL, normal);
    // Point normals that cancel out leave no direction to shine in, so the piece is dropped.
    if (Vec3NormalizeInPlace(normal) == 0)
        return;
    if (lightRun.bouncing && Vec3Length(lit.average) < 0.0001f)
        return;

    // The winding is built before the lock is taken, to keep the locked part short. The light owns
    // it from here on, and FreeLightList releases it.
    winding_t *copy = AllocWinding(w->numPoints);
    copy->numpoints = w->numPoints;
    for (int i = 0; i < w->numPoints; i++)
        Vec3Copy(w->p[i], copy->p[i]);

    // Worker threads get here at the same time, and NewLight changes the head of the shared list
    // without a lock of its own. Everything that can drop the piece comes earlier, so no return
    // skips the unlock.
    ThreadLock();
    light_emitter_t *light = NewLight();
    lightCounters.diffuseLights++;
    light->type = EMIT_AREA;
    light->si = si;
    light->flags = LIGHT_AREA_DEFAULT;
    light->fade = 1;
    light->w = copy;
    light->falloffTolerance = FALLOFF_TOLERANCE;
    Vec3Copy(normal, light->normal);
    if (lightRun.bouncing)
    {
        float value = si->bounceScale * BOUNCE_VALUE;
        light->photons = value * area * scale;
        light->add = value * EMIT_FACTOR * scale;
        Vec3Copy(lit.average, light->color);
        // A style outside the valid range falls back to 0, the ordinary unswitched style.
        light->style = lit.style >= 0 && lit.style <= MAX_LIGHT_STYLE ? lit.style : 0;
        vec3_t centre;
        WindingCentroid(copy, centre);
        // The origin is lifted one unit along the normal, so that it does not lie in the emitting
        // surface itself.
        Vec3Add(centre, normal, light->origin);
    }
    else
    {
        float value = si->value;
        light->photons = area * value * lightSettings.areaScale;
        light->add = value * EMIT_FACTOR * lightSettings.areaScale;
        Vec3Copy(si->color, light->color);
        light->style = si->lightStyle == STYLE_FREE ? 0 : si->lightStyle;
        // Direct lights use the middle of the bounding box where bounced ones use the centroid.
        // Both are lifted by one unit.
        for (int k = 0; k < 3; k++)
            light->origin[k] = (mins[k] + maxs[k]) * 0.5f + normal[k];
        // The extra point light in front of the surface is made only for an uncut polygon. A
        // polygon larger than the subdivide size therefore gets none, however many pieces it
        // yields.
        if (firstLevel && si->backsplashFraction > 0)
        {
            light_emitter_t *splash = NewLight();
            splash->type = EMIT_POINT;
            splash->flags = LIGHT_Q3A_DEFAULT;
            splash->photons = light->photons * si->backsplashFraction;
            splash->fade = 1;
            splash->falloffTolerance = FALLOFF_TOLERANCE;
            splash->si = si;
            Vec3MA(light->origin, si->backsplashDistance, normal, splash->origin);
            Vec3Copy(light->color, splash->color);
            splash->style = light->style;
            lightCounters.pointLights++;
        }
    }
    // This and the plane distance below depend on the colour, add, normal and origin set in both
    // branches, so they have to come last.
    Vec3Scale(light->color, light->add, light->emitColor);
    light->dist = Vec3Dot(light->normal, light->origin);
    if ((si->compileFlags & C_FOG) || si->twoSided)
        light->flags |= LIGHT_TWOSIDED;
    lightCounters.areaLights++;
    ThreadUnlock();
}

// Lightmap coordinates in slot 0 become the raw lightmap's super-luxel coordinates for area sampling.
static void RadEmitTriangles(int surfaceNum, int lightmapNum, shader_info_t *si, float scale, float subdivide)
{
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[surfaceNum];
    const int *idx = &bspDrawIndexes[ds->firstIndex];
    emit_polygon_t *w = static_cast<emit_polygon_t *>(safe_malloc(sizeof(emit_polygon_t)));
    for (int i = 0; i + 2 < ds->numIndexes; i += 3)
    {
        // The count is set again for each triangle because the buffer is reused. The index list
        // counts from the surface's first vertex, so firstVert is added to reach the shared array.
        w->numPoints = 3;
        for (int k = 0; k < 3; k++)
        {
            int v = ds->firstVert + idx[i + k];
            EmitPointFromVert(&lightRun.lightVerts[v], v, w->p[k]);
        }
        RadSplitEmitter(lightmapNum, surfaceNum, si, scale, subdivide, true, w);
    }
    free(w);
}

// Works on a subdivided copy of the patch instead of its control points, which need not lie on the
// curved surface. Each cell of that mesh is passed on as an uncut polygon of its own.
static void RadEmitPatch(int surfaceNum, int lightmapNum, shader_info_t *si, float scale, float subdivide)
{
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[surfaceNum];
    if (ds->patchWidth < 3 || ds->patchHeight < 3)
        return;
    const lit_surface_t *ls = &litSurfaces[surfaceNum];
    patch_grid_t *mesh = SubdivideMeshFixed(ds->patchWidth, ds->patchHeight,
                                            &lightRun.lightVerts[ds->firstVert], ls->patchIterations);
    emit_polygon_t *w = static_cast<emit_polygon_t *>(safe_malloc(sizeof(emit_polygon_t)));
    // each mesh point takes the colours of the nearest control vertex
    auto controlFor = [&](int x, int y)
    {
        // Scales x to the control grid and rounds to the nearest. With 3 control columns and 9
        // mesh columns, x = 2 gives (4 + 4) / 8 = 1 and x = 1 gives (2 + 4) / 8 = 0.
        int cx = mesh->width > 1 ? (x * (ds->patchWidth - 1) + (mesh->width - 1) / 2) / (mesh->width - 1) : 0;
        int cy =
            mesh->height > 1 ? (y * (ds->patchHeight - 1) + (mesh->height - 1) / 2) / (mesh->height - 1) : 0;
        return ds->firstVert + cy * ds->patchWidth + cx;
    };
    for (int y = 0; y + 1 < mesh->height; y++)
        for (int x = 0; x + 1 < mesh->width; x++)
        {
            // The corners run around the cell, not row by row, so that the four points form a
            // proper quad.
            int xs[4] = {x, x + 1, x + 1, x}, ys[4] = {y, y, y + 1, y + 1};
            float pts[4][EMIT_POINT_FLOATS];
            for (int k = 0; k < 4; k++)
            {
                int control = controlFor(xs[k], ys[k]);
                EmitPointFromVert(&mesh->verts[ys[k] * mesh->width + xs[k]], control, pts[k]);
            }
            vec4_t plane;
            // The cell stays one quad if its fourth corner is within 0.1 units of the plane
            // through the other three. Corners that span no plane fall through to the triangles.
            bool flat = PlaneOfTriangle(plane, pts[0], pts[1], pts[2]) &&
                        fabsf(Vec3Dot(pts[3], plane) - plane[3]) <= 0.1f;
            if (flat)
            {
                w->numPoints = 4;
                memcpy(w->p, pts, sizeof(pts));
                RadSplitEmitter(lightmapNum, surfaceNum, si, scale, subdivide, true, w);
                continue;
            }
            int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
            // Every other cell is cut along the opposite diagonal, in a checkerboard, so the cuts
            // do not all lean the same way.
            if ((x + y) & 1)
            {
                int alt[2][3] = {{0, 1, 3}, {1, 2, 3}};
                memcpy(tri, alt, sizeof(tri));
            }
            for (auto &t : tri)
            {
                w->numPoints = 3;
                for (int k = 0; k < 3; k++)
                    memcpy(w->p[k], pts[t[k]], sizeof(pts[0]));
                RadSplitEmitter(lightmapNum, surfaceNum, si, scale, subdivide, true, w);
            }
        }
    free(w);
    ReleaseMesh(mesh);
}

static void RadEmitSurfacePolygons(int surfaceNum, int lightmapNum, shader_info_t *si, float scale,
                                   float subdivide)
{
    int type = bspDrawSurfaces[surfaceNum].surfaceType;
    if (type == MST_PLANAR || type == MST_TRIANGLE_SOUP)
        RadEmitTriangles(surfaceNum, lightmapNum, si, scale, subdivide);
    else if (type == MST_PATCH)
        RadEmitPatch(surfaceNum, lightmapNum, si, scale, subdivide);
}

// The way in for direct shader lights, called while bouncing is off. It emits slot 0 only; the
// scale of 1 has no effect there, because the direct branch uses the area scale setting.
void RadLightForSurface(int surfaceNum, shader_info_t *si, float subdivide)
{
    RadEmitSurfacePolygons(surfaceNum, 0, si, 1.0f, subdivide);
}

// Written once before the worker threads start and only read by them, so they need no lock.
static int nodrawSurfaceFlags, nodrawContentFlags, nodrawCompileFlags;

// Work item for one surface, run on several threads. It filters out surfaces that reflect nothing
// or are not drawn, then emits once for each light style in use, since each style needs lights of
// its own.
static void RadEmitSurface(int n)
{
    shader_info_t *si = litSurfaces[n].si;
    if (!si || si->bounceScale <= 0 || (si->compileFlags & C_SKY) || si->autosprite)
        return;
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[n];
    const bsp_shader_t *bs = &bspShaders[ds->shaderNum];
    if ((bs->surfaceFlags & nodrawSurfaceFlags) || (bs->contentFlags & nodrawContentFlags) ||
        (si->compileFlags & nodrawCompileFlags))
        return;
    float subdivide = si->lightSubdivide > 0 ? si->lightSubdivide : 256.0f;
    lightCounters.diffuseSurfaces++;
    for (int i = 0; i < BSP_LIGHT_STYLES; i++)
    {
        if (ds->lightmapStyles[i] == LS_NONE || ds->lightmapStyles[i] == 254)
            continue;
        RadEmitSurfacePolygons(n, i, si, si->bounceScale, subdivide);
    }
}

// Writes the bounce's lights as a map of light entities; a file that does not open is reported.
static void DumpBounceLights()
{
    char path[sizeof(lightRun.basePath) + 32];
    snprintf(path, sizeof(path), "%s_bounce_%03d.map", lightRun.basePath, bounceNumber);
    InfoPrintf("Writing %s...\n", path);
    FILE *file = fopen(path, "w");
    if (!file)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Unable to open %s for writing\n", path);
        return;
    }
    // The list holds only this bounce's lights, provided the caller freed it beforehand. The
    // "light" value is add cut to a whole number.
    for (const light_emitter_t *l = lights; l; l = l->next)
        fprintf(file,
                "{\n\"classname\" \"light\"\n\"light\" \"%d\"\n\"origin\" \"%.0f %.0f %.0f\"\n\"_color\" "
                "\"%.3f %.3f %.3f\"\n}\n",
                static_cast<int>(l->add), l->origin[0], l->origin[1], l->origin[2], l->color[0], l->color[1],
                l->color[2]);
    fclose(file);
}

// The caller frees the light list first and rebuilds the envelopes afterwards. Finding no light is
// no error here: the list simply stays empty, and the caller checks for that.
void RadCreateDiffuseLights()
{
    LevelPrintf(PRINT_VERBOSE, "--- RadCreateDiffuseLights ---\n");
    lightCounters.diffuseSurfaces = 0;
    // Direct area lights raise this counter too, so it is cleared to count the present bounce
    // alone.
    lightCounters.diffuseLights = 0;
    int surfaceFlags = 0, contentFlags = 0, compileFlags = 0;
    LookupSurfaceParm("nodraw", &contentFlags, &surfaceFlags, &compileFlags);
    nodrawSurfaceFlags = surfaceFlags;
    nodrawContentFlags = contentFlags;
    nodrawCompileFlags = compileFlags;
    RunThreadsPerItem(numBSPDrawSurfaces, true, RadEmitSurface);
    if (lightSettings.dump)
        DumpBounceLights();
    bounceNumber++;
    InfoPrintf("%8d diffuse surfaces\n", lightCounters.diffuseSurfaces.load());
    LevelPrintf(PRINT_VERBOSE, "%8d total diffuse lights\n", lightCounters.diffuseLights.load());
}
