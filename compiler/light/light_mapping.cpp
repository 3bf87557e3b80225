// Lightmap mapping: surfaces grouped onto raw lightmaps, and every super luxel given a position, normal and
// cluster.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/bsp/patch_mesh.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "compiler/light/light_local.h"

// Setup runs first: SetupSurfaceLightmaps fills litSurfaces and the cluster lists, sorts the
// surfaces, opens a raw lightmap on each suitable one still free, grows it with later surfaces and
// allocates its buffers. It also writes lightmap coordinates, in super luxels, into
// lightRun.lightVerts. MapRawLightmap then takes one lightmap by index and splits its triangles
// and patch quads until their points are dense enough, mapping the luxel under each point. The
// globals below carry everything between these steps, so FreeSurfaceLightmaps must come last.
int numLitSurfaces;
lit_surface_t *litSurfaces;
int numRawLightmaps;
raw_lightmap_t *rawLightmaps;
// Surface numbers grouped by raw lightmap: a lightmap owns the numSurfaces entries that start at
// its firstSurface.
int *lightSurfaces;
// Cluster numbers grouped by surface: a surface owns the numClusters entries that start at its
// firstCluster.
int *surfaceClusters;
// Three floats for each draw vertex of the map, one array per light style.
float *vertexLuxels[BSP_LIGHT_STYLES];
float *radVertexLuxels[BSP_LIGHT_STYLES];
static int numLightSurfaces;
// sort-order neighbours whose joint bounds a lightmap's join scan tests before their own
constexpr size_t JOIN_BLOCK = 64;

// Surfaces that joined raw lightmaps, for the set-up's summary.
struct lightmapped_counts_t
{
    // planarPatches is a subset of patches, so the lightmapped total adds up only the first three.
    int planar, nonPlanar, patches, planarPatches;
};
static lightmapped_counts_t lightmappedCounts;

// count * size with an overflow check; a product past what any buffer may hold is fatal.
static size_t CheckedSize(size_t count, size_t size, const char *what)
{
    // Dividing the limit instead of multiplying the operands keeps the test itself from wrapping.
    // With 12-byte elements, for example, a count above 91625968981 is refused. The zero test
    // guards the division.
    if (size != 0 && count > (static_cast<size_t>(1) << 40) / size)
        FatalError("%s: buffer size overflow", what);
    return count * size;
}

// Returns zero-filled memory that is later released with free(). A request for no bytes becomes
// one byte, so empty maps need no special case. A negative count turns into a huge size_t and ends
// in the overflow error of CheckedSize.
static void *AllocCleared(size_t count, size_t size, const char *what)
{
    size_t bytes = CheckedSize(count, size, what);
    void *p = safe_malloc_tagged(bytes ? bytes : 1, what);
    memset(p, 0, bytes ? bytes : 1);
    return p;
}

// Number of luxels needed to cover an extent at sample size ss, with both ends widened to
// multiples of ss. From 5 to 40 at 16, the range becomes 0 to 48, which is 3 steps and 4 luxels,
// because a luxel sits on both ends.
int LightmapCountForExtent(float mins, float maxs, int ss)
{
    float lo = ss * floorf(mins / ss), hi = ss * ceilf(maxs / ss);
    // The range test below is negated on purpose: a NaN fails every comparison and so takes the
    // reject path. It also keeps the later cast to int within range.
    float steps = (hi - lo) / ss;
    // bounds read from a map may be huge, inverted or not numbers: such a surface fits no lightmap
    if (!(steps >= 0 && steps < MAX_CUSTOM_LIGHTMAP_SIZE))
        return MAX_CUSTOM_LIGHTMAP_SIZE + 1;
    return (int)steps + 1;
}

// The custom size of a shader, or the default when the shader's is unusable.
static void CustomLightmapSize(const shader_info_t *si, int *w, int *h)
{
    *w = si ? si->lmCustomWidth : lightSettings.lightmapSize;
    *h = si ? si->lmCustomHeight : lightSettings.lightmapSize;
    // One bad dimension resets both, so a lightmap never mixes a shader's width with the default
    // height.
    if (*w < MIN_CUSTOM_LIGHTMAP_SIZE || *h < MIN_CUSTOM_LIGHTMAP_SIZE || *w > MAX_CUSTOM_LIGHTMAP_SIZE ||
        *h > MAX_CUSTOM_LIGHTMAP_SIZE)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Shader %s: lightmap size %d x %d is outside %d-%d, using %d\n",
                    si ? si->shader : "", *w, *h, MIN_CUSTOM_LIGHTMAP_SIZE, MAX_CUSTOM_LIGHTMAP_SIZE,
                    lightSettings.lightmapSize);
        *w = *h = lightSettings.lightmapSize;
    }
}

// Index of the largest component by magnitude. Ties go to Z first and then to X: (0.7, 0, 0.7)
// gives 2 and (0.7, 0.7, 0) gives 0. A zero vector gives 2, so the caller has to check the chosen
// component.
static int ProjectionAxis(const vec3_t axis)
{
    float ax = fabsf(axis[0]), ay = fabsf(axis[1]), az = fabsf(axis[2]);
    if (az >= ax && az >= ay)
        return 2;
    if (ax >= ay && ax >= az)
        return 0;
    return 1;
}

// S and T world axes of a projection axis.
static void ProjectionAxes(int axisNum, int *sAxis, int *tAxis)
{
    // An X projection uses Y and Z as S and T, a Y projection uses X and Z, and a Z projection
    // uses X and Y.
    static const int s[3] = {1, 0, 0}, t[3] = {2, 2, 1};
    *sAxis = s[axisNum];
    *tAxis = t[axisNum];
}

// Sizes the lightmap at its bounds: the sample size grows until the counts fit the custom size.
static bool SizeRawLightmap(raw_lightmap_t *lm)
{
    // On failure w, h and actualSampleSize are left as they were. The caller has already enlarged
    // the bounds and restores the whole struct.
    int sAxis, tAxis;
    ProjectionAxes(lm->axisNum, &sAxis, &tAxis);
    int ss = lm->sampleSize < 1 ? 1 : lm->sampleSize;
    // Steps by one unit from the requested size. An extent of 0 to 1000 at 4 with a custom width
    // of 128 needs 251 luxels; at 7 it still needs 144, and at 8 it needs 126, so 8 is taken.
    for (;; ss++)
    {
        if (ss > MAX_SAMPLE_SIZE)
            return false;
        int w = LightmapCountForExtent(lm->mins[sAxis], lm->maxs[sAxis], ss);
        int h = LightmapCountForExtent(lm->mins[tAxis], lm->maxs[tAxis], ss);
        if (w <= lm->customWidth && h <= lm->customHeight)
        {
            lm->w = w;
            lm->h = h;
            break;
        }
    }
    // sampleSize keeps the requested value, because joining surfaces are compared with that one
    // and not with the enlarged size.
    lm->actualSampleSize = ss;
    return true;
}

// The bounds are inclusive, so boxes that merely share a face touch. Adjacent walls and floors
// rely on this to end up on one lightmap.
static bool Touches(const vec3_t amins, const vec3_t amaxs, const vec3_t bmins, const vec3_t bmaxs)
{
    for (int i = 0; i < 3; i++)
        if (amins[i] > bmaxs[i] || amaxs[i] < bmins[i])
            return false;
    return true;
}

// Patch lightmaps: one patch each, sized by its mesh's row and column lengths, control points spread evenly.
static bool PlacePatchOnLightmap(int num, raw_lightmap_t *lm)
{
    // Returns false when the patch has more control points than the custom size has luxels. The
    // lightmap coordinates go to the control points in lightRun.lightVerts; the subdivided mesh
    // serves only for measuring.
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[num];
    const lit_surface_t *ls = &litSurfaces[num];
    bsp_draw_vert_t *control = &lightRun.lightVerts[ds->firstVert];
    patch_grid_t *mesh = SubdivideMeshFixed(ds->patchWidth, ds->patchHeight, control, ls->patchIterations);
    float widths = 0, heights = 0;
    for (int x = 0; x + 1 < mesh->width; x++)
    {
        // Each column step counts with its longest segment over all rows, so the most stretched
        // part of the patch decides the luxel count. The rows below are measured the same way.
        float longest = 0;
        for (int y = 0; y < mesh->height; y++)
            longest = fmaxf(longest, Vec3Distance(mesh->verts[y * mesh->width + x].xyz,
                                                  mesh->verts[y * mesh->width + x + 1].xyz));
        widths += longest;
    }
    for (int y = 0; y + 1 < mesh->height; y++)
    {
        float longest = 0;
        for (int x = 0; x < mesh->width; x++)
            longest = fmaxf(longest, Vec3Distance(mesh->verts[y * mesh->width + x].xyz,
                                                  mesh->verts[(y + 1) * mesh->width + x].xyz));
        heights += longest;
    }
    ReleaseMesh(mesh);
    int ss = lm->sampleSize < 1 ? 1 : lm->sampleSize;
    // A width of 100 units at sample size 16 gives ceil(6.25) + 1 = 8 luxels, one on each end
    // included.
    int w = static_cast<int>(ceilf(widths / ss)) + 1, h = static_cast<int>(ceilf(heights / ss)) + 1;
    // The lower bound gives every control point a luxel of its own; the upper bound is the custom
    // size.
    w = std::min(std::max(w, ds->patchWidth), lm->customWidth);
    h = std::min(std::max(h, ds->patchHeight), lm->customHeight);
    if (ds->patchWidth > lm->customWidth || ds->patchHeight > lm->customHeight)
        return false;
    lm->w = w;
    lm->h = h;
    lm->actualSampleSize = ss;
    // Marks the lightmap as closed: the join scan in SetupSurfaceLightmaps stops at once, and
    // CompleteRawLightmap doesn't overwrite these coordinates with a flat projection.
    lm->finished = true;
    // Without vectors, MapSingleLuxel takes a luxel's position from the interpolated vertex rather
    // than from a regular grid.
    lm->hasVecs = false;
    lm->hasPlane = false;
    // Both directions start as wrapping and are cleared by the first row or column whose two ends
    // don't meet. A closed cylinder therefore keeps the flag in the direction that runs round it.
    lm->wrap[0] = lm->wrap[1] = true;
    int super = lightSettings.superSample;
    for (int y = 0; y < ds->patchHeight; y++)
    {
        if (!VectorsNearlyEqual(control[y * ds->patchWidth].xyz,
                                control[y * ds->patchWidth + ds->patchWidth - 1].xyz))
            lm->wrap[0] = false;
        for (int x = 0; x < ds->patchWidth; x++)
        {
            bsp_draw_vert_t *v = &control[y * ds->patchWidth + x];
            // Spreads the control points from the centre of the first stored luxel to that of the
            // last. With 3 points, w = 9 and super = 2 the coordinates are 1, 9 and 17 out of 18.
            // The divisor can't be zero, because FillLitSurface lightmaps only patches with at
            // least 3 points each way.
            v->lightmap[0][0] = super * (x * static_cast<float>(w - 1) / (ds->patchWidth - 1) + 0.5f);
            v->lightmap[0][1] = super * (y * static_cast<float>(h - 1) / (ds->patchHeight - 1) + 0.5f);
        }
    }
    for (int x = 0; x < ds->patchWidth; x++)
        if (!VectorsNearlyEqual(control[x].xyz, control[(ds->patchHeight - 1) * ds->patchWidth + x].xyz))
            lm->wrap[1] = false;
    return true;
}

// Appends the surface to the lightmap being built. Lightmaps are built one at a time, so each
// one's entries in lightSurfaces stay contiguous from its firstSurface. Setting rawLightmap also
// keeps the surface from being taken twice.
static void AcceptSurface(int num, raw_lightmap_t *lm)
{
    lightSurfaces[numLightSurfaces++] = num;
    lm->numSurfaces++;
    litSurfaces[num].rawLightmap = static_cast<int>(lm - rawLightmaps);
    if (bspDrawSurfaces[num].surfaceType == MST_PATCH)
    {
        lightmappedCounts.patches++;
        lightCounters.patchesLightmapped++;
        lightmappedCounts.planarPatches += lm->hasPlane;
    }
    else if (lm->hasPlane)
        lightmappedCounts.planar++;
    else
        lightmappedCounts.nonPlanar++;
}

// Tries to add one surface to the lightmap and returns whether it joined. On every failure the
// lightmap is as it was before the call, so the caller can go on with the next candidate.
static bool ProjectSurfaceLightmap(int num, raw_lightmap_t *lm)
{
    lit_surface_t *ls = &litSurfaces[num];
    shader_info_t *si = ls->si;
    int cw, ch;
    CustomLightmapSize(si, &cw, &ch);
    // The first surface skips these tests, since the caller has just copied the lightmap's
    // properties from it.
    if (lm->numSurfaces > 0)
    {
        if (!VectorsNearlyEqual(ls->lightmapAxis, lm->axis) || ls->sampleSize != lm->sampleSize ||
            ls->entityNum != lm->entityNum || ls->recvShadows != lm->recvShadows || cw != lm->customWidth ||
            ch != lm->customHeight || si->lmBrightness != lm->brightness ||
            si->lmFilterRadius != lm->filterRadius || si->splotchFix != lm->splotchFix ||
            !Touches(ls->mins, ls->maxs, lm->mins, lm->maxs))
            return false;
        // Without lmMergable only coplanar surfaces may share a lightmap. With it, surfaces on
        // different planes may join as long as they have the same projection axis.
        if (!si->lmMergable)
        {
            if (!ls->hasPlane || !lm->hasPlane)
                return false;
            for (int i = 0; i < 4; i++)
                if (fabsf(ls->plane[i] - lm->plane[i]) > 0.001f)
                    return false;
        }
    }
    // A plain struct copy is enough for undoing, because the luxel buffers are allocated only
    // later, in CompleteRawLightmap.
    raw_lightmap_t saved = *lm;
    // One surface without a plane makes the whole lightmap non-planar, which switches off the
    // plane shortcuts and the neighbour fill in the mapping.
    if (!ls->hasPlane)
        lm->hasPlane = false;
    for (int i = 0; i < 3; i++)
    {
        lm->mins[i] = fminf(lm->mins[i], ls->mins[i]);
        lm->maxs[i] = fmaxf(lm->maxs[i], ls->maxs[i]);
    }
    // A patch with no lightmap axis can't be projected flat and gets a lightmap to itself. A patch
    // that has an axis goes on below and may share one like any other surface.
    if (bspDrawSurfaces[num].surfaceType == MST_PATCH && Vec3Length(lm->axis) == 0)
    {
        if (lm->numSurfaces > 0 || !PlacePatchOnLightmap(num, lm))
        {
            *lm = saved;
            return false;
        }
        AcceptSurface(num, lm);
        return true;
    }
    lm->axisNum = ProjectionAxis(lm->axis);
    // The axis chosen is the largest component, so a zero here means that the whole vector is
    // zero.
    if (lm->axis[lm->axisNum] == 0)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: ProjectSurfaceLightmap: Chose a 0 valued axis\n");
        *lm = saved;
        return false;
    }
    // Sized again after every join, because the bounds have grown. A surface that would make the
    // lightmap too large is left out, and the surfaces already in it keep their size.
    if (!SizeRawLightmap(lm))
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Surface %d needs a lightmap sample size above %d, vertex lit\n",
                    num, MAX_SAMPLE_SIZE);
        *lm = saved;
        return false;
    }
    AcceptSurface(num, lm);
    return true;
}

// Lightmap coordinates of the surface's vertices and the lightmap's origin and vectors at the final size.
static void ProjectLightmapCoordinates(raw_lightmap_t *lm)
{
    // Runs once per projected lightmap, after the last join, since each join can change the
    // bounds, the sample size and with them every coordinate.
    int ss = lm->actualSampleSize, super = lightSettings.superSample;
    int sAxis, tAxis;
    ProjectionAxes(lm->axisNum, &sAxis, &tAxis);
    vec3_t lo;
    // Snaps to the same grid as LightmapCountForExtent, which puts the centre of luxel 0 exactly
    // on lo.
    for (int i = 0; i < 3; i++)
        lo[i] = ss * floorf(lm->mins[i] / ss);
    for (int k = 0; k < lm->numSurfaces; k++)
    {
        int num = lightSurfaces[lm->firstSurface + k];
        const bsp_draw_surface_t *ds = &bspDrawSurfaces[num];
        for (int v = 0; v < ds->numVerts; v++)
        {
            bsp_draw_vert_t *dv = &lightRun.lightVerts[ds->firstVert + v];
            // The half luxel turns a distance from the centre of luxel 0 into a coordinate whose
            // whole part is the luxel index. With lo = 0, ss = 16 and super = 1, a vertex at 40
            // gets 0.5 + 2.5 = 3.0 and falls into luxel 3.
            float s = super * (0.5f + (dv->xyz[sAxis] - lo[sAxis]) / ss);
            float t = super * (0.5f + (dv->xyz[tAxis] - lo[tAxis]) / ss);
            if (s > lm->w * super || t > lm->h * super)
                LevelPrintf(PRINT_VERBOSE,
                            "WARNING: Lightmap texture coords out of range: S %1.4f > %3d || T %1.4f > %3d\n",
                            s, lm->w * super, t, lm->h * super);
            dv->lightmap[0][0] = s;
            dv->lightmap[0][1] = t;
        }
    }
    // The first surface in the sorted order supplies the plane on which the origin and vectors
    // lie, so this must run after the sort in CompleteRawLightmap.
    int first = lightSurfaces[lm->firstSurface];
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[first];
    vec3_t normal;
    Vec3Copy(ds->lightmapVecs[2], normal);
    if (Vec3Length(normal) == 0)
        Vec3Copy(lm->axis, normal);
    float dist = Vec3Dot(normal, lightRun.lightVerts[ds->firstVert].xyz);
    int a = lm->axisNum;
    Vec3Copy(lo, lm->origin);
    // Moves the corner along the projection axis until it lies on the plane. With normal (0, 0,
    // 1), dist 64 and lo at height 48, the origin ends up at height 64.
    if (normal[a] != 0)
        lm->origin[a] = (dist - Vec3Dot(normal, lo) + normal[a] * lo[a]) / normal[a];
    Vec3Clear(lm->vecs[0]);
    Vec3Clear(lm->vecs[1]);
    lm->vecs[0][sAxis] = static_cast<float>(ss);
    lm->vecs[1][tAxis] = static_cast<float>(ss);
    // Adds the slope to each step so that walking along it stays on the plane. For normal (0.6, 0,
    // 0.8) and ss = 16, the S step is (16, 0, -12), and its dot product with the normal is zero.
    for (int i = 0; i < 2; i++)
        if (normal[a] != 0)
            lm->vecs[i][a] = -Vec3Dot(normal, lm->vecs[i]) / normal[a];
    Vec3Copy(normal, lm->vecs[2]);
    lm->hasVecs = true;
    if (!lm->hasPlane)
        return;
    Vec3Copy(normal, lm->plane);
    lm->plane[3] = dist;
}

// Called once, when no more surfaces can join. Sorts the surfaces, fixes the coordinates, gathers
// the clusters and allocates the buffers at their final size.
static void CompleteRawLightmap(raw_lightmap_t *lm)
{
    // surfaces in shader-name order; their clusters concatenated
    std::stable_sort(lightSurfaces + lm->firstSurface, lightSurfaces + lm->firstSurface + lm->numSurfaces,
                     [](int a, int b)
                     {
                         const shader_info_t *sa = litSurfaces[a].si, *sb = litSurfaces[b].si;
                         // Surfaces without a shader come first and compare equal to each other,
                         // which gives the sort the consistent order it requires.
                         if (!sa || !sb)
                             return !sa && sb;
                         return strcmp(sa->shader, sb->shader) < 0;
                     });
    if (!lm->finished)
        ProjectLightmapCoordinates(lm);
    int count = 0;
    for (int k = 0; k < lm->numSurfaces; k++)
        count += litSurfaces[lightSurfaces[lm->firstSurface + k]].numClusters;
    // The lists are joined without removing duplicates, so a cluster seen by several surfaces
    // appears several times. The spare entry keeps the buffer non-empty.
    lm->clusters = static_cast<int *>(AllocCleared(count + 1, sizeof(int), "raw lightmap clusters"));
    for (int k = 0; k < lm->numSurfaces; k++)
    {
        const lit_surface_t *ls = &litSurfaces[lightSurfaces[lm->firstSurface + k]];
        memcpy(lm->clusters + lm->numClusters, surfaceClusters + ls->firstCluster,
               sizeof(int) * ls->numClusters);
        lm->numClusters += ls->numClusters;
    }
    // Slot 0 always holds style 0; the other slots wait for a style.
    lm->styles[0] = 0;
    lm->styles[1] = lm->styles[2] = lm->styles[3] = STYLE_FREE;
    int f = lightSettings.superSample;
    lm->sw = lm->w * f;
    lm->sh = lm->h * f;
    // The vectors so far step by stored luxels and are now made to step by super luxels. With f =
    // 2 the origin moves back by 0.25 of a stored luxel, so super luxels 0 and 1 lie at -0.25 and
    // +0.25 around the stored centre. The origin must move before the vectors are scaled, since
    // the shift is counted in whole stored luxels.
    if (f > 1 && lm->hasVecs)
    {
        // super luxel x is centred at (x + 0.5) / f - 0.5 stored luxels from luxel 0's centre
        vec3_t shift;
        Vec3Add(lm->vecs[0], lm->vecs[1], shift);
        Vec3MA(lm->origin, -0.5f + 0.5f / f, shift, lm->origin);
        Vec3Scale(lm->vecs[0], 1.0f / f, lm->vecs[0]);
        Vec3Scale(lm->vecs[1], 1.0f / f, lm->vecs[1]);
    }
    size_t luxels = CheckedSize(static_cast<size_t>(lm->w), static_cast<size_t>(lm->h), "raw lightmap");
    size_t superLuxels =
        CheckedSize(static_cast<size_t>(lm->sw), static_cast<size_t>(lm->sh), "raw lightmap");
    // Only style slot 0 gets buffers here. The other slots stay null from the memset of the
    // lightmap, which free() accepts.
    lm->bspLuxels[0] = static_cast<float *>(AllocCleared(luxels, sizeof(float) * 3, "bsp luxels"));
    if (lightSettings.bounce > 0)
        lm->radLuxels[0] = static_cast<float *>(AllocCleared(luxels, sizeof(float) * 3, "bounce luxels"));
    // The fourth float counts how often the mapping hits the luxel.
    lm->superLuxels[0] = static_cast<float *>(AllocCleared(superLuxels, sizeof(float) * 4, "super luxels"));
    lm->superOrigins = static_cast<float *>(AllocCleared(superLuxels, sizeof(float) * 3, "super origins"));
    lm->superNormals = static_cast<float *>(AllocCleared(superLuxels, sizeof(float) * 4, "super normals"));
    lm->superClusters = static_cast<int *>(AllocCleared(superLuxels, sizeof(int), "super clusters"));
    // Sets every entry to -1. Zero would not do, because it is a valid cluster and the mapping
    // would take the luxel as already mapped.
    memset(lm->superClusters, 0xff, superLuxels * sizeof(int));
    lm->superFloodLight = static_cast<float *>(AllocCleared(superLuxels, sizeof(float), "super floodlight"));
    if (lightSettings.deluxe)
    {
        lm->superDeluxels =
            static_cast<float *>(AllocCleared(superLuxels, sizeof(float) * 3, "super deluxels"));
        lm->bspDeluxels = static_cast<float *>(AllocCleared(luxels, sizeof(float) * 3, "bsp deluxels"));
    }
    for (int i = 0; i < BSP_LIGHT_STYLES; i++)
        lm->lightmapNum[i] = LIGHTMAP_BY_VERTEX;
}

// Gathers what the grouping needs to know about one surface. Vertex positions are read from
// lightRun.lightVerts, which must therefore be filled beforehand.
static void FillLitSurface(int num, int modelNum)
{
    lit_surface_t *ls = &litSurfaces[num];
    const bsp_draw_surface_t *ds = &bspDrawSurfaces[num];
    memset(ls, 0, sizeof(*ls));
    ls->modelNum = modelNum;
    ls->si = SurfaceExtraShader(num);
    // A shader stored with the surface's extra data wins over the one named in the BSP.
    if (!ls->si)
        ls->si = ShaderInfoForName(bspShaders[ds->shaderNum].name);
    ls->rawLightmap = -1;
    ls->parentSurface = SurfaceExtraParent(num);
    ls->childSurface = -1;
    ls->entityNum = SurfaceExtraEntity(num);
    ls->castShadows = SurfaceExtraCastShadows(num);
    ls->recvShadows = SurfaceExtraReceiveShadows(num);
    ls->sampleSize = SurfaceExtraSampleSize(num);
    ls->longestCurve = SurfaceExtraLongestCurve(num);
    ls->patchIterations = CurveSubdivisionLevel(ls->longestCurve, static_cast<float>(patchSubdivisions));
    SurfaceExtraLightmapAxis(num, ls->lightmapAxis);
    // A zero normal means the surface isn't flat. For flat ones the plane goes through the first
    // vertex.
    if (Vec3Length(ds->lightmapVecs[2]) > 0 && ds->numVerts > 0)
    {
        ls->hasPlane = true;
        Vec3Copy(ds->lightmapVecs[2], ls->plane);
        ls->plane[3] = Vec3Dot(ds->lightmapVecs[2], lightRun.lightVerts[ds->firstVert].xyz);
    }
    // Flat surfaces without an axis of their own are projected along their normal. A curved patch
    // keeps a zero axis, and that sends it to PlacePatchOnLightmap.
    if (Vec3Length(ls->lightmapAxis) == 0)
        Vec3Copy(ds->lightmapVecs[2], ls->lightmapAxis);
    BoundsReset(ls->mins, ls->maxs);
    for (int v = 0; v < ds->numVerts; v++)
        BoundsInclude(lightRun.lightVerts[ds->firstVert + v].xyz, ls->mins, ls->maxs);
    bool patch = ds->surfaceType == MST_PATCH && ds->patchWidth >= 3 && ds->patchHeight >= 3;
    // Decides on a lightmap or vertex light. Patches smaller than 3 by 3 points, empty surfaces
    // and shaders flagged C_VERTEXLIT are vertex lit.
    ls->lightmapped =
        (ds->surfaceType == MST_PLANAR || patch) && !(ls->si->compileFlags & C_VERTEXLIT) && ds->numVerts > 0;
    // Changes the type in the BSP data itself, so code that reads the surface afterwards sees a
    // triangle soup as well.
    if (lightSettings.trisoup && ds->surfaceType == MST_PLANAR)
    {
        bspDrawSurfaces[num].surfaceType = MST_TRIANGLE_SOUP;
        ls->lightmapped = false;
    }
}

// Lists, for each surface, the clusters of the leafs that refer to it and whose bounds it touches.
// The first pass counts and the second stores, so one flat array serves all surfaces. Both passes
// must apply the same overlap test, or the second would write past a surface's share. Several
// leafs of one cluster give repeated entries.
static void BuildSurfaceClusters()
{
    static std::vector<int> counts; // kept between calls: a fatal error may leave by a jump, past destructors
    counts.assign(numBSPDrawSurfaces, 0);
    auto overlaps = [](const bsp_leaf_t *leaf, const lit_surface_t *ls)
    {
        for (int j = 0; j < 3; j++)
            if (leaf->mins[j] > ls->maxs[j] || leaf->maxs[j] < ls->mins[j])
                return false;
        return true;
    };
    for (int pass = 0; pass < 2; pass++)
    {
        if (pass == 1)
        {
            // Running totals turn the counts into start positions: counts of 2, 0 and 3 give
            // starts 0, 2 and 2 and a total of 5. numClusters goes back to zero because the second
            // pass uses it as its write position.
            int at = 0;
            for (int s = 0; s < numBSPDrawSurfaces; s++)
            {
                litSurfaces[s].firstCluster = at;
                at += counts[s];
                litSurfaces[s].numClusters = 0;
            }
            // Each stored entry comes from one leaf reference, so a larger total means that leafs
            // share parts of the reference list.
            if (at > numBSPLeafSurfaces)
                FatalError("maxSurfaceClusters exceeded");
            surfaceClusters = static_cast<int *>(AllocCleared(at + 1, sizeof(int), "surface clusters"));
        }
        for (int i = 0; i < numBSPLeafs; i++)
        {
            const bsp_leaf_t *leaf = &bspLeafs[i];
            for (int k = 0; k < leaf->numLeafSurfaces; k++)
            {
                int s = bspLeafSurfaces[leaf->firstLeafSurface + k];
                lit_surface_t *ls = &litSurfaces[s];
                if (!overlaps(leaf, ls))
                    continue;
                if (pass == 0)
                    counts[s]++;
                else
                    surfaceClusters[ls->firstCluster + ls->numClusters++] = leaf->cluster;
            }
        }
    }
}

// Descending on the keys of the grouping, ending with the surface number so the order is reproducible.
static bool SurfaceSortsBefore(int a, int b)
{
    const lit_surface_t *x = &litSurfaces[a], *y = &litSurfaces[b];
    // Gives -1 for the greater value, which is what makes the order descending.
    auto key = [](auto u, auto v) { return u > v ? -1 : (u < v ? 1 : 0); };
    int c;
    if ((c = key(x->modelNum, y->modelNum)))
        return c < 0;
    // Within a model the lightmapped surfaces come first, so candidates for joining lie next to
    // each other.
    if ((c = key(x->lightmapped, y->lightmapped)))
        return c < 0;
    if ((c = key(x->si - shaderInfo, y->si - shaderInfo)))
        return c < 0;
    if ((c = key(x->sampleSize, y->sampleSize)))
        return c < 0;
    for (int i = 0; i < 3; i++)
        if ((c = key(x->lightmapAxis[i], y->lightmapAxis[i])))
            return c < 0;
    // Compared before the plane, so that from here on both surfaces have one or neither has.
    if ((c = key(x->hasPlane, y->hasPlane)))
        return c < 0;
    if (x->hasPlane)
        for (int i = 0; i < 4; i++)
            if ((c = key(x->plane[i], y->plane[i])))
                return c < 0;
    // Orders otherwise equal surfaces by position. Neighbours in the order then tend to be close
    // in space, which keeps the block bounds of the join scan tight.
    for (int i = 0; i < 3; i++)
        if ((c = key(x->mins[i], y->mins[i])))
            return c < 0;
    return a < b;
}

// Builds all shared lightmap state for the current map. The order matters: surfaces before
// clusters, since those need the bounds; clusters before grouping, since each finished lightmap
// copies them; and the sort before the candidate and block tables, which are indexed by sort
// position.
void SetupSurfaceLightmaps()
{
    LevelPrintf(PRINT_VERBOSE, "--- SetupSurfaceLightmaps ---\n");
    // The setting itself is corrected, because sizing and mapping read it again later.
    if (lightSettings.superSample < 1)
        lightSettings.superSample = 1;
    else if (lightSettings.superSample > MAX_SUPER_SAMPLE)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Insane supersampling amount (%d) detected.\n",
                    lightSettings.superSample);
        lightSettings.superSample = MAX_SUPER_SAMPLE;
    }
    numLitSurfaces = numBSPDrawSurfaces;
    litSurfaces =
        static_cast<lit_surface_t *>(AllocCleared(numLitSurfaces + 1, sizeof(lit_surface_t), "lit surfaces"));
    for (int s = 0; s < numBSPDrawSurfaces; s++)
        FillLitSurface(s, 0);
    // Replaces the model number 0 given above, before the sort uses it as its first key.
    for (int m = 0; m < numBSPModels; m++)
        for (int i = 0; i < bspModels[m].numSurfaces; i++)
            litSurfaces[bspModels[m].firstSurface + i].modelNum = m;
    // Links parents to their children and clears parent numbers that are out of range. With
    // several children, a parent keeps the last one.
    for (int s = 0; s < numBSPDrawSurfaces; s++)
    {
        int parent = litSurfaces[s].parentSurface;
        if (parent >= 0 && parent < numBSPDrawSurfaces)
            litSurfaces[parent].childSurface = s;
        else
            litSurfaces[s].parentSurface = -1;
    }
    BuildSurfaceClusters();

    std::vector<int> order(numBSPDrawSurfaces);
    for (int i = 0; i < numBSPDrawSurfaces; i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), SurfaceSortsBefore);

    // what ProjectSurfaceLightmap rejects a joining surface on first, side by side in sort order: each new
    // raw lightmap tests every later surface, and most are far away
    struct join_candidate_t
    {
        vec3_t mins, maxs;
        int sampleSize, entityNum, recvShadows;
    };
    std::vector<join_candidate_t> candidates(order.size());
    // and the bounds of each run of JOIN_BLOCK candidates: a lightmap's bounds that miss them miss every one
    std::vector<join_candidate_t> blocks((order.size() + JOIN_BLOCK - 1) / JOIN_BLOCK);
    // Entry j describes the surface at sort position j. Position 70, for example, falls into block
    // 1, which covers positions 64 to 127.
    for (size_t j = 0; j < order.size(); j++)
    {
        const lit_surface_t *ls = &litSurfaces[order[j]];
        join_candidate_t *c = &candidates[j];
        Vec3Copy(ls->mins, c->mins);
        Vec3Copy(ls->maxs, c->maxs);
        c->sampleSize = ls->sampleSize;
        c->entityNum = ls->entityNum;
        c->recvShadows = ls->recvShadows;
        join_candidate_t *b = &blocks[j / JOIN_BLOCK];
        if (j % JOIN_BLOCK == 0)
            BoundsReset(b->mins, b->maxs);
        for (int k = 0; k < 3; k++)
        {
            b->mins[k] = std::min(b->mins[k], ls->mins[k]);
            b->maxs[k] = std::max(b->maxs[k], ls->maxs[k]);
        }
    }

    // Both arrays have room for the worst case, in which each surface gets a lightmap of its own.
    lightSurfaces = static_cast<int *>(AllocCleared(numBSPDrawSurfaces + 1, sizeof(int), "light surfaces"));
    rawLightmaps = static_cast<raw_lightmap_t *>(
        AllocCleared(numBSPDrawSurfaces + 1, sizeof(raw_lightmap_t), "raw lightmaps"));
    numLightSurfaces = 0;
    numRawLightmaps = 0;
    int vertexLit = 0;
    lightmappedCounts = lightmapped_counts_t();
    for (size_t i = 0; i < order.size(); i++)
    {
        int num = order[i];
        lit_surface_t *ls = &litSurfaces[num];
        if (!ls->lightmapped)
        {
            vertexLit++;
            continue;
        }
        // A surface already taken by an earlier lightmap, or one that has a parent, opens no
        // lightmap itself.
        if (ls->rawLightmap >= 0 || ls->parentSurface >= 0 || ls->sampleSize <= 0)
            continue;
        raw_lightmap_t *lm = &rawLightmaps[numRawLightmaps];
        // Needed although the array starts out cleared: after a failed attempt the same slot is
        // used again and still holds the values of the refused surface.
        memset(lm, 0, sizeof(*lm));
        lm->splotchFix = ls->si->splotchFix;
        CustomLightmapSize(ls->si, &lm->customWidth, &lm->customHeight);
        lm->brightness = ls->si->lmBrightness;
        lm->filterRadius = ls->si->lmFilterRadius;
        lm->firstSurface = numLightSurfaces;
        lm->sampleSize = ls->sampleSize;
        lm->entityNum = ls->entityNum;
        lm->recvShadows = ls->recvShadows;
        Vec3Copy(ls->lightmapAxis, lm->axis);
        lm->hasPlane = ls->hasPlane;
        memcpy(lm->plane, ls->plane, sizeof(vec4_t));
        // Starts with empty, inverted bounds, so the first surface's own bounds replace them.
        BoundsReset(lm->mins, lm->maxs);
        if (!ProjectSurfaceLightmap(num, lm))
        {
            ls->lightmapped = false;
            vertexLit++;
            continue;
        }
        // Counted only once the first surface is in, so a refused one leaves no empty lightmap
        // behind.
        numRawLightmaps++;
        // Repeats until a whole round adds nothing, because every join enlarges the bounds. If C
        // comes before B in the order but touches only B, the first round refuses C and takes B,
        // and the second takes C.
        for (bool added = true; added && !lm->finished;)
        {
            added = false;
            for (size_t j = i + 1; j < order.size(); j++)
            {
                // the bounds grow only by a joined surface, so a block missed where it starts stays missed
                const join_candidate_t *b = &blocks[j / JOIN_BLOCK];
                // Tested only on entering a block, which is either at its start or at i + 1 in its
                // middle. In the middle the bounds also cover earlier surfaces, which can only
                // make the test less strict.
                if ((j == i + 1 || j % JOIN_BLOCK == 0) && lm->numSurfaces > 0 &&
                    !Touches(b->mins, b->maxs, lm->mins, lm->maxs))
                {
                    // Stops on the last position of the block, and the loop's increment then
                    // enters the next: from 70 it goes to 127 and continues at 128.
                    j = (j / JOIN_BLOCK + 1) * JOIN_BLOCK - 1;
                    continue;
                }
                const join_candidate_t *c = &candidates[j];
                // A subset of the tests in ProjectSurfaceLightmap, made on compact copies to save
                // memory traffic. A condition that exists only here would refuse surfaces which
                // that function accepts.
                if (lm->numSurfaces > 0 &&
                    (c->sampleSize != lm->sampleSize || c->entityNum != lm->entityNum ||
                     c->recvShadows != lm->recvShadows || !Touches(c->mins, c->maxs, lm->mins, lm->maxs)))
                    continue;
                lit_surface_t *other = &litSurfaces[order[j]];
                if (!other->lightmapped || other->rawLightmap >= 0 || other->parentSurface >= 0)
                    continue;
                if (ProjectSurfaceLightmap(order[j], lm))
                    added = true;
            }
        }
        // Waits for the last join, since buffer sizes, coordinates and the cluster list all depend
        // on the full set of surfaces.
        CompleteRawLightmap(lm);
    }
    // Allocated for all styles at once and indexed by draw vertex, for lightmapped surfaces too.
    for (int i = 0; i < BSP_LIGHT_STYLES; i++)
    {
        vertexLuxels[i] =
            static_cast<float *>(AllocCleared(numBSPDrawVerts + 1, sizeof(float) * 3, "vertex luxels"));
        radVertexLuxels[i] =
            static_cast<float *>(AllocCleared(numBSPDrawVerts + 1, sizeof(float) * 3, "vertex luxels"));
    }
    LevelPrintf(PRINT_VERBOSE, "%9d surfaces\n", numBSPDrawSurfaces);
    LevelPrintf(PRINT_VERBOSE, "%9d raw lightmaps\n", numRawLightmaps);
    LevelPrintf(PRINT_VERBOSE, "%9d surfaces vertex lit\n", vertexLit);
    const lightmapped_counts_t &c = lightmappedCounts;
    LevelPrintf(PRINT_VERBOSE, "%9d surfaces lightmapped\n", c.planar + c.nonPlanar + c.patches);
    LevelPrintf(PRINT_VERBOSE, "%9d planar surfaces lightmapped\n", c.planar);
    LevelPrintf(PRINT_VERBOSE, "%9d non-planar surfaces lightmapped\n", c.nonPlanar);
    LevelPrintf(PRINT_VERBOSE, "%9d patches lightmapped\n", c.patches);
    LevelPrintf(PRINT_VERBOSE, "%9d planar patches lightmapped\n", c.planarPatches);
}

// Releases everything SetupSurfaceLightmaps allocated and resets the pointers and counts, so a
// second call does nothing and the set-up can run again. Buffers that were never allocated, such
// as unused styles, are null and pass through free() unharmed.
void FreeSurfaceLightmaps()
{
    // The buffers inside each lightmap must go before the array that holds their pointers.
    for (int i = 0; i < numRawLightmaps; i++)
    {
        raw_lightmap_t *lm = &rawLightmaps[i];
        for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        {
            free(lm->bspLuxels[s]);
            free(lm->radLuxels[s]);
            free(lm->superLuxels[s]);
        }
        free(lm->clusters);
        free(lm->superOrigins);
        free(lm->superNormals);
        free(lm->superClusters);
        free(lm->superDeluxels);
        free(lm->bspDeluxels);
        free(lm->superFloodLight);
    }
    free(rawLightmaps);
    rawLightmaps = nullptr;
    numRawLightmaps = 0;
    free(litSurfaces);
    litSurfaces = nullptr;
    numLitSurfaces = 0;
    free(lightSurfaces);
    lightSurfaces = nullptr;
    free(surfaceClusters);
    surfaceClusters = nullptr;
    for (int i = 0; i < BSP_LIGHT_STYLES; i++)
    {
        free(vertexLuxels[i]);
        free(radVertexLuxels[i]);
        vertexLuxels[i] = radVertexLuxels[i] = nullptr;
    }
}

// ---- mapping luxels -------------------------------------------------------------------------------

// The polygon (triangle or patch quad) being mapped: its corners bound the pushed luxel positions. The fill
// passes map without one: no corners, no surface.
struct map_polygon_t
{
    // 3 or 4, or 0 in the fill passes, where no corners limit the position.
    int numVerts;
    const bsp_draw_vert_t *v[4];
    vec4_t plane;
    // Null in the fill passes; the clusters then come from the whole lightmap.
    const lit_surface_t *surface;
    bool basis; // normal-mapped shader or radbump: normals bent by the tangent basis below
    vec3_t s, t;
};

// Edge splits stop below a tenth of a super luxel whatever -thresh says: a threshold of 0 never ends.
constexpr float MIN_SQUARED_SUBDIVISION = 0.01f;
constexpr float STRAIGHT_EDGE_EPSILON = 0.01f; // edge-only pass: edges this close to one luxel row or column
constexpr float QUAD_PLANAR_EPSILON = 0.5f;

static float SquaredSubdivision()
{
    // The setting is compared with squared distances: 0.25 stops splitting at edges half a super
    // luxel long, and 1 at edges of one super luxel.
    return fmaxf(lightSettings.subdivideThreshold, MIN_SQUARED_SUBDIVISION);
}

// Moves the point inside the polygon: three times over the planes through each edge and the polygon normal.
static void PushIntoPolygon(const map_polygon_t *poly, vec3_t point)
{
    // The mean of the corners lies inside a convex polygon. It tells which side of an edge is
    // inside, whatever the winding of the corners.
    vec3_t centre = {0, 0, 0};
    for (int k = 0; k < poly->numVerts; k++)
        Vec3MA(centre, 1.0f / poly->numVerts, poly->v[k]->xyz, centre);
    for (int pass = 0; pass < 3; pass++)
        for (int e = 0; e < poly->numVerts; e++)
        {
            const float *a = poly->v[e]->xyz, *b = poly->v[(e + 1) % poly->numVerts]->xyz;
            vec3_t edge, normal;
            Vec3Sub(b, a, edge);
            // The edge crossed with the polygon's normal gives a vector that lies in the polygon's
            // plane, square to the edge. Edges of zero length have no such direction and are
            // skipped.
            Vec3Cross(edge, poly->plane, normal);
            if (Vec3NormalizeInPlace(normal) == 0)
                continue;
            // outward: away from the polygon's centre
            if (Vec3Dot(centre, normal) - Vec3Dot(a, normal) > 0)
                Vec3Scale(normal, -1.0f, normal);
            // Signed distance beyond the edge. A point 3 units outside moves by 4 and ends 1 unit
            // inside. A push can carry it across another edge, which is why all edges are gone
            // over again.
            float d = Vec3Dot(point, normal) - Vec3Dot(a, normal);
            if (d > 0)
                Vec3MA(point, -(d + 1.0f), normal, point);
        }
}

// Moves the point along the projection axis only, so its S and T position stays the same. On plane
// (0.6, 0, 0.8) with distance 0, the point (4, 0, 3) gives 4.8 / 0.8 = 6 and drops to (4, 0, -3).
static void ProjectOntoPlane(const raw_lightmap_t *lm, const vec4_t plane, vec3_t point)
{
    int a = lm->axisNum;
    if (plane[a] != 0)
        point[a] -= (Vec3Dot(point, plane) - plane[3]) / plane[a];
}

// Cluster of a luxel lifted off its surface: the point itself, then nudged half a luxel along S and T, then
// (on a surface) the vertex itself lifted; -1 when all are outside the open clusters of the surface (else of
// the lightmap). The point moves to where it found one.
static int LuxelCluster(const raw_lightmap_t *lm, const map_polygon_t *poly, const bsp_draw_vert_t *dv,
                        const vec3_t n, float offset, vec3_t lifted)
{
    const lit_surface_t *ls = poly->surface;
    const int *clusters = ls ? surfaceClusters + ls->firstCluster : lm->clusters;
    int numClusters = ls ? ls->numClusters : lm->numClusters;
    vec3_t test;
    // The first test is made one normal further out than the lifted point, but the point itself
    // isn't moved by it.
    Vec3Add(lifted, n, test);
    int c = ClusterForSampleFiltered(test, 0.125f, numClusters, clusters);
    // With the dark setting the first answer stands, and no other positions are tried.
    if (c >= 0 || lightSettings.dark)
        return c;
    if (lm->hasVecs)
    {
        // Straight nudges come before the diagonal ones, so the smallest move that finds a cluster
        // wins. The vectors have been scaled to super luxels by now, so the steps are half of one.
        static const float nudges[8][2] = {{-0.5f, 0},    {0.5f, 0},     {0, 0.5f},    {0, -0.5f},
                                           {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}};
        for (const float *nudge : nudges)
        {
            vec3_t p;
            Vec3MA(lifted, nudge[0], lm->vecs[0], p);
            Vec3MA(p, nudge[1], lm->vecs[1], p);
            c = ClusterForSampleFiltered(p, 0.125f, numClusters, clusters);
            if (c >= 0)
            {
                Vec3Copy(p, lifted);
                return c;
            }
        }
    }
    // The fill passes have no surface and no real vertex to fall back on.
    if (!ls)
        return -1;
    vec3_t p;
    Vec3MA(dv->xyz, offset, n, p);
    c = ClusterForSampleFiltered(p, 0.125f, numClusters, clusters);
    if (c >= 0)
        Vec3Copy(p, lifted);
    return c;
}

// Maps the super luxel under one vertex of the polygon (a corner or a subdivision midpoint).
static void MapSingleLuxel(raw_lightmap_t *lm, const map_polygon_t *poly, const bsp_draw_vert_t *dv, int pass)
{
    // The whole part of the coordinate is the luxel index. A vertex on the far border can land
    // exactly on sw, for example 8.0 with 8 luxels, and is clamped to luxel 7. SetupMapPolygon has
    // already refused coordinates that aren't finite.
    int x = std::clamp(static_cast<int>(dv->lightmap[0][0]), 0, lm->sw - 1);
    int y = std::clamp(static_cast<int>(dv->lightmap[0][1]), 0, lm->sh - 1);
    size_t i = LuxelIndex(lm, x, y);
    int *cluster = &lm->superClusters[i];
    float *origin = lm->superOrigins + 3 * i, *normal = lm->superNormals + 4 * i,
          *luxel = lm->superLuxels[0] + 4 * i;
    // On a planar lightmap an occluded luxel stays occluded for the rest of this surface. On
    // others a later vertex may bring another position and normal, so it is tried again.
    if (*cluster == CLUSTER_OCCLUDED && lm->hasPlane)
        return;
    vec3_t n;
    // Flat lightmaps use the plane's normal. The vertex normal serves for curved ones and, with
    // the shade setting, for lightmaps without a common plane; a zero normal falls back to the
    // polygon's.
    if (lm->hasPlane || (!lightSettings.shade && lm->hasVecs))
        Vec3Copy(poly->plane, n);
    else
    {
        Vec3Copy(dv->normal, n);
        if (Vec3NormalizeInPlace(n) == 0)
            Vec3Copy(poly->plane, n);
    }
    vec3_t shading; // the normal lights are seen with; the lift and the clusters use the surface's
    Vec3Copy(n, shading);
    if (poly->basis)
        LuxelNormalFromMap(n, dv->st, poly->surface->si, poly->s, poly->t, shading);
    // The first hit fixes position and cluster. Later hits only add to the normal and the count,
    // and NormalizeMappedLuxels makes a unit normal of the sum.
    if (*cluster >= 0)
    {
        Vec3Add(normal, shading, normal);
        luxel[3] += 1;
        return;
    }
    vec3_t pos;
    // The position comes from the luxel's place in the grid, not from the vertex that hit it, so
    // the samples are evenly spaced. The projection then puts it on this polygon's plane, which
    // may differ from the plane of the grid.
    if (lm->hasVecs)
    {
        Vec3MA(lm->origin, static_cast<float>(x), lm->vecs[0], pos);
        Vec3MA(pos, static_cast<float>(y), lm->vecs[1], pos);
        ProjectOntoPlane(lm, poly->plane, pos);
    }
    else
        Vec3Copy(dv->xyz, pos);
    if (!lightSettings.noBoundsTest && poly->numVerts > 0)
        PushIntoPolygon(poly, pos);
    const shader_info_t *si = poly->surface ? poly->surface->si : nullptr;
    float offset = si ? si->lightmapSampleOffset : 1.0f;
    vec3_t lift;
    Vec3Copy(n, lift);
    if (lm->hasVecs)
    {
        // straight off the lightmap along its projection axis, on the normal's side
        int a = lm->axisNum;
        Vec3Clear(lift);
        lift[a] = n[a] < 0 ? -1.0f : 1.0f;
    }
    vec3_t lifted;
    Vec3MA(pos, offset, lift, lifted);
    int c = LuxelCluster(lm, poly, dv, n, offset, lifted);
    if (c < 0)
    {
        *cluster = CLUSTER_OCCLUDED;
        Vec3Clear(origin);
        Vec3Clear(normal);
        lightCounters.luxelsOccluded++;
        return;
    }
    *cluster = c;
    Vec3Copy(lifted, origin);
    Vec3Copy(shading, normal);
    // Remembers in which pass the luxel was mapped; FillNeighbourLuxels uses this to ignore luxels
    // of its own pass.
    normal[3] = static_cast<float>(pass); // the dirt value replaces it later
    luxel[3] = 1;
    lightCounters.luxelsMapped++;
}

static float SquaredLightmapDistance(const bsp_draw_vert_t *a, const bsp_draw_vert_t *b)
{
    float ds = a->lightmap[0][0] - b->lightmap[0][0], dt = a->lightmap[0][1] - b->lightmap[0][1];
    return ds * ds + dt * dt;
}

// Splits the edge at its midpoint while it is longer than the threshold, mapping every midpoint.
static void MapEdge_r(raw_lightmap_t *lm, const map_polygon_t *poly, const bsp_draw_vert_t *a,
                      const bsp_draw_vert_t *b)
{
    // Each split halves the length, so the recursion ends. An edge 4 super luxels long with
    // threshold 1 gets 3 midpoints. The end points are left to the caller.
    if (SquaredLightmapDistance(a, b) <= SquaredSubdivision())
        return;
    bsp_draw_vert_t mid;
    MidpointDrawVert(a, b, &mid);
    MapSingleLuxel(lm, poly, &mid, 1);
    MapEdge_r(lm, poly, a, &mid);
    MapEdge_r(lm, poly, &mid, b);
}

// The polygon's longest edge in lightmap coordinates, or -1 when none is longer than the threshold.
static int LongestSplitEdge(const bsp_draw_vert_t *const v[], int numVerts)
{
    int longest = 0;
    float best = -1;
    for (int e = 0; e < numVerts; e++)
    {
        float d = SquaredLightmapDistance(v[e], v[(e + 1) % numVerts]);
        if (d > best)
        {
            best = d;
            longest = e;
        }
    }
    return best <= SquaredSubdivision() ? -1 : longest;
}

// Splits the longest edge at its midpoint while it is longer than the threshold, mapping every midpoint.
static void MapTriangle_r(raw_lightmap_t *lm, const map_polygon_t *poly, const bsp_draw_vert_t *const v[3])
{
    int longest = LongestSplitEdge(v, 3);
    if (longest < 0)
        return;
    bsp_draw_vert_t mid;
    MidpointDrawVert(v[longest], v[(longest + 1) % 3], &mid);
    MapSingleLuxel(lm, poly, &mid, 1);
    // Both halves keep the opposite corner. With edge 0 the longest, they are (v0, mid, v2) and
    // (mid, v1, v2). The midpoint lives in this stack frame, which outlasts both recursive calls.
    const bsp_draw_vert_t *first[3] = {v[0], v[1], v[2]}, *second[3] = {v[0], v[1], v[2]};
    first[(longest + 1) % 3] = &mid;
    second[longest] = &mid;
    MapTriangle_r(lm, poly, first);
    MapTriangle_r(lm, poly, second);
}

// Splits the longer pair of opposite edges at their midpoints while longer than the threshold.
static void MapQuad_r(raw_lightmap_t *lm, const map_polygon_t *poly, const bsp_draw_vert_t *const v[4])
{
    int longest = LongestSplitEdge(v, 4);
    if (longest < 0)
        return;
    // Reduces the edge to 0 or 1, so v[e0 + 1] needs no wrap. Edge 3 gives the pair 1 and 3.
    int e0 = longest & 1, e1 = e0 + 2; // the edge and the one opposite it
    bsp_draw_vert_t mid0, mid1;
    MidpointDrawVert(v[e0], v[e0 + 1], &mid0);
    MidpointDrawVert(v[e1], v[(e1 + 1) % 4], &mid1);
    MapSingleLuxel(lm, poly, &mid0, 1);
    MapSingleLuxel(lm, poly, &mid1, 1);
    const bsp_draw_vert_t *first[4] = {v[0], v[1], v[2], v[3]}, *second[4] = {v[0], v[1], v[2], v[3]};
    // With e0 = 0 the halves are (v0, mid0, mid1, v3) and (mid0, v1, v2, mid1). Both keep the
    // corners in order round the quad, which the next split relies on.
    first[e0 + 1] = &mid0;
    first[e1] = &mid1;
    second[e0] = &mid0;
    second[(e1 + 1) % 4] = &mid1;
    MapQuad_r(lm, poly, first);
    MapQuad_r(lm, poly, second);
}

// Plane, tangent basis and corners of a polygon; false for a degenerate one or bad lightmap coordinates.
static bool SetupMapPolygon(map_polygon_t *poly, const raw_lightmap_t *lm, const lit_surface_t *ls,
                            const bsp_draw_vert_t *const v[], int numVerts)
{
    poly->numVerts = numVerts;
    poly->surface = ls;
    for (int k = 0; k < numVerts; k++)
    {
        poly->v[k] = v[k];
        if (!std::isfinite(v[k]->lightmap[0][0]) || !std::isfinite(v[k]->lightmap[0][1]))
            return false;
    }
    // All polygons of a planar lightmap use its one plane, so rounding in single triangles can't
    // shift their luxels.
    if (lm->hasPlane)
        memcpy(poly->plane, lm->plane, sizeof(vec4_t));
    else
    {
        if (!PlaneOfTriangle(poly->plane, v[0]->xyz, v[1]->xyz, v[2]->xyz))
            return false;
        // face the side the surface's vertex normals face
        vec3_t sum = {0, 0, 0};
        for (int k = 0; k < numVerts; k++)
            Vec3Add(sum, v[k]->normal, sum);
        if (Vec3Dot(sum, poly->plane) < 0)
            for (float &f : poly->plane)
                f = -f;
    }
    poly->basis = lightSettings.radbump || (ls->si && ls->si->normalImage);
    if (poly->basis)
        TangentBasisForTriangle(poly->v, poly->s, poly->t);
    return true;
}

// Corners first, then either only the edges that run along a luxel row or column, or the whole triangle.
static void MapTriangle(raw_lightmap_t *lm, const lit_surface_t *ls, const bsp_draw_vert_t *const v[3],
                        bool whole)
{
    map_polygon_t poly;
    if (!SetupMapPolygon(&poly, lm, ls, v, 3))
        return;
    // The caller runs over indexed triangles twice, so their corners are hit twice. That only
    // raises the normal sum and the count.
    for (int k = 0; k < 3; k++)
        MapSingleLuxel(lm, &poly, v[k], 1);
    if (whole)
    {
        MapTriangle_r(lm, &poly, v);
        return;
    }
    // Slanted edges are skipped here; the later whole-triangle pass covers them.
    for (int e = 0; e < 3; e++)
    {
        const bsp_draw_vert_t *a = v[e], *b = v[(e + 1) % 3];
        if (fabsf(a->lightmap[0][0] - b->lightmap[0][0]) < STRAIGHT_EDGE_EPSILON ||
            fabsf(a->lightmap[0][1] - b->lightmap[0][1]) < STRAIGHT_EDGE_EPSILON)
            MapEdge_r(lm, &poly, a, b);
    }
}

// A patch quad mapped whole; a quad bent out of its plane by more than half a unit as its two triangles.
static void MapQuad(raw_lightmap_t *lm, const lit_surface_t *ls, const bsp_draw_vert_t *const v[4], bool odd)
{
    // The diagonal alternates between neighbouring quads like a chequerboard, so a bent patch
    // isn't folded along one direction only.
    const bsp_draw_vert_t *tris[2][3] = {{v[0], v[1], v[2]}, {v[0], v[2], v[3]}};
    if (odd)
    {
        const bsp_draw_vert_t *other[2][3] = {{v[0], v[1], v[3]}, {v[1], v[2], v[3]}};
        memcpy(tris, other, sizeof(tris));
    }
    map_polygon_t poly;
    // A failed set-up also leads to the two triangles. Each is set up on its own, so a quad with
    // one collapsed half still maps the other.
    bool planar = SetupMapPolygon(&poly, lm, ls, v, 4);
    for (int k = 0; k < 4 && planar; k++)
        planar = fabsf(Vec3Dot(v[k]->xyz, poly.plane) - poly.plane[3]) <= QUAD_PLANAR_EPSILON;
    if (!planar)
    {
        MapTriangle(lm, ls, tris[0], true);
        MapTriangle(lm, ls, tris[1], true);
        return;
    }
    for (int k = 0; k < 4; k++)
        MapSingleLuxel(lm, &poly, v[k], 1);
    MapQuad_r(lm, &poly, v);
}

// Turns summed normals into unit normals and sets the hit count back to 1, so a second call
// touches only luxels hit again since. The pass number in the normal's fourth float is kept.
static void NormalizeMappedLuxels(raw_lightmap_t *lm)
{
    for (int y = 0; y < lm->sh; y++)
        for (int x = 0; x < lm->sw; x++)
        {
            size_t i = LuxelIndex(lm, x, y);
            if (lm->superClusters[i] < 0)
                continue;
            float *luxel = lm->superLuxels[0] + 4 * i;
            if (luxel[3] > 1)
                Vec3NormalizeInPlace(lm->superNormals + 4 * i);
            luxel[3] = 1;
        }
}

// Unmapped super luxels next to luxels of earlier passes are mapped at their neighbours' mean position and
// normal, so filtering has samples just past a surface's edges.
static void FillNeighbourLuxels(raw_lightmap_t *lm, int pass)
{
    // All zero except the plane: no corners means no push inwards, and no surface means an offset
    // of 1 and the clusters of the lightmap.
    map_polygon_t none;
    memset(&none, 0, sizeof(none));
    memcpy(none.plane, lm->plane, sizeof(vec4_t));
    for (int y = 0; y < lm->sh; y++)
        for (int x = 0; x < lm->sw; x++)
        {
            size_t i = LuxelIndex(lm, x, y);
            if (lm->superClusters[i] != CLUSTER_UNMAPPED)
                continue;
            bsp_draw_vert_t fake;
            memset(&fake, 0, sizeof(fake));
            int count = 0;
            ForEachNeighbour(x, y, lm->sw, lm->sh,
                             [&](int sx, int sy)
                             {
                                 size_t j = LuxelIndex(lm, sx, sy);
                                 // Luxels filled in this same pass don't count as neighbours. Each
                                 // pass thus grows the mapped area by one ring, and the result
                                 // doesn't depend on the scan order.
                                 if (lm->superClusters[j] < 0 || lm->superNormals[4 * j + 3] >= pass)
                                     return;
                                 Vec3Add(fake.xyz, lm->superOrigins + 3 * j, fake.xyz);
                                 Vec3Add(fake.normal, lm->superNormals + 4 * j, fake.normal);
                                 count++;
                             });
            // Skips luxels without usable neighbours, and those whose neighbours' normals cancel
            // out.
            if (!count || Vec3NormalizeInPlace(fake.normal) == 0)
                continue;
            Vec3Scale(fake.xyz, 1.0f / count, fake.xyz);
            fake.lightmap[0][0] = static_cast<float>(x);
            fake.lightmap[0][1] = static_cast<float>(y);
            // The coordinates are whole numbers and lead back to this same luxel. On a lightmap
            // with vectors and a plane, its position comes from the grid and its normal from the
            // plane.
            MapSingleLuxel(lm, &none, &fake, pass);
        }
}

// Needs SetupSurfaceLightmaps to have run. Writes only to this lightmap's own buffers and to the
// shared lightCounters.
void MapRawLightmap(int n)
{
    raw_lightmap_t *lm = &rawLightmaps[n];
    lightCounters.luxels += lm->sw * lm->sh;
    for (int k = 0; k < lm->numSurfaces; k++)
    {
        int num = lightSurfaces[lm->firstSurface + k];
        const lit_surface_t *ls = &litSurfaces[num];
        // Luxels that the previous surface found occluded get a new chance, since the next surface
        // brings its own polygon and clusters. Mapped luxels are left alone.
        if (k > 0)
            for (size_t i = 0; i < static_cast<size_t>(lm->sw) * lm->sh; i++)
                if (lm->superClusters[i] < 0)
                    lm->superClusters[i] = CLUSTER_UNMAPPED;
        if (ls->rawLightmap != n)
        {
            InfoPrintf("!");
            continue;
        }
        const bsp_draw_surface_t *ds = &bspDrawSurfaces[num];
        const bsp_draw_vert_t *verts = &lightRun.lightVerts[ds->firstVert];
        if (ds->surfaceType == MST_PATCH)
        {
            // Subdivided with the same number of iterations as when the lightmap was sized. The
            // mesh points get their lightmap coordinates from those written to the control points.
            patch_grid_t *mesh =
                SubdivideMeshFixed(ds->patchWidth, ds->patchHeight, verts, ls->patchIterations);
            for (int y = 0; y + 1 < mesh->height; y++)
                for (int x = 0; x + 1 < mesh->width; x++)
                {
                    // The corners run round the quad, so consecutive ones always share an edge.
                    const bsp_draw_vert_t *q[4] = {
                        &mesh->verts[y * mesh->width + x], &mesh->verts[y * mesh->width + x + 1],
                        &mesh->verts[(y + 1) * mesh->width + x + 1], &mesh->verts[(y + 1) * mesh->width + x]};
                    MapQuad(lm, ls, q, ((x + y) & 1) != 0);
                }
            ReleaseMesh(mesh);
            continue;
        }
        // The indexes count from the surface's first vertex. One or two left over at the end form
        // no triangle and are ignored.
        const int *idx = &bspDrawIndexes[ds->firstIndex];
        // vertices and luxel-aligned edges of every triangle first, so shared edges map before the fill
        for (int whole = 0; whole < 2; whole++)
            for (int i = 0; i + 2 < ds->numIndexes; i += 3)
            {
                const bsp_draw_vert_t *tri[3] = {&verts[idx[i]], &verts[idx[i + 1]], &verts[idx[i + 2]]};
                MapTriangle(lm, ls, tri, whole != 0);
            }
    }
    // Must come before the fill, so that each neighbour adds a unit normal to the sum, however
    // often it was hit.
    NormalizeMappedLuxels(lm);
    if (lm->hasPlane)
    {
        // Half the super sampling gives the number of rings, but at least one: superSample 4 runs
        // passes 2 and 3, and superSample 1 runs only pass 2. Numbering starts at 2 because mapped
        // luxels carry pass 1.
        int passes = std::max(1, lightSettings.superSample / 2) + 1;
        for (int r = 2; r <= passes; r++)
            FillNeighbourLuxels(lm, r);
        NormalizeMappedLuxels(lm);
    }
}
