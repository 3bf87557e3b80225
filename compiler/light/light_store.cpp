// Lightmap packing and storing: super luxels reduced, packed into output lightmaps, lump or images, surfaces
// updated.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "compiler/bsp/bsp_output.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/generated_shaders.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/threads.h"
#include "compiler/light/light_local.h"

struct output_lightmap_t
{
    int lightmapNum; // lump index, or -3 for an image only
    int extLightmapNum;
    int w, h;
    int numLightmaps;
    int freeLuxels;
    std::vector<const shader_info_t *> shaders;
    std::vector<uint8_t> coverage;
    std::vector<int> freeRun;   // per luxel: free luxels from it to the right along its row
    std::vector<int> widestRun; // per row: its longest free run
    // block sizes (w, h) found not to fit: coverage only grows, so no block at least as wide and tall fits
    std::vector<std::pair<int, int>> noFit;
    std::vector<uint8_t> bspLightBytes;
    std::vector<uint8_t> bspDirBytes;
};

static std::vector<output_lightmap_t> outLightmaps;
static int numLightmapShaders;
static std::vector<uint8_t> radbumpBuffer;
static int radbumpLightmaps; // numbered lightmaps the buffer holds per plane

// Whether a world key value may be pasted into generated shader text.
static bool SafeShaderValue(const char *value)
{
    for (const char *p = value; *p; p++)
        if (*p == '\n' || *p == '\r' || *p == '{' || *p == '}')
            return false;
    return true;
}

bool OutputLightmapFits(const uint8_t *coverage, int ow, int oh, int x, int y, int w, int h)
{
    if (x < 0 || y < 0 || x + w > ow || y + h > oh)
        return false;
    for (int sy = 0; sy < h; sy++)
        for (int sx = 0; sx < w; sx++)
            if (coverage[static_cast<size_t>(y + sy) * ow + x + sx])
                return false;
    return true;
}

// Reduces one style's super luxels to stored luxels with hole filling; false when the style has none.
static bool SubsampleStyle(raw_lightmap_t *lm, int style)
{
    const float *super = lm->superLuxels[style];
    if (!super)
        return false;
    size_t luxels = static_cast<size_t>(lm->w) * lm->h;
    if (!lm->bspLuxels[style])
        lm->bspLuxels[style] = static_cast<float *>(calloc(luxels * 3 + 1, sizeof(float)));
    if (lightSettings.bounce > 0 && !lm->radLuxels[style])
        lm->radLuxels[style] = static_cast<float *>(calloc(luxels * 3 + 1, sizeof(float)));
    int f = lightSettings.superSample;
    std::vector<float> sample(luxels * 4, 0.0f);
    std::vector<float> dirs(luxels * 3, 0.0f);
    for (int y = 0; y < lm->h; y++)
        for (int x = 0; x < lm->w; x++)
        {
            vec3_t sum = {0, 0, 0}, second = {0, 0, 0}, dir = {0, 0, 0};
            float count = 0, secondCount = 0;
            bool allUnmapped = true;
            for (int sy = y * f; sy < (y + 1) * f; sy++)
                for (int sx = x * f; sx < (x + 1) * f; sx++)
                {
                    size_t i = LuxelIndex(lm, sx, sy);
                    int cluster = lm->superClusters[i];
                    float luxel[4];
                    memcpy(luxel, super + 4 * i, sizeof(luxel));
                    if (cluster != CLUSTER_UNMAPPED)
                        allUnmapped = false;
                    if (lightSettings.debug && cluster < 0)
                    {
                        static const float colours[3][3] = {{255, 204, 0}, {255, 0, 255}, {0, 32, 255}};
                        int row = cluster == CLUSTER_UNMAPPED ? 0 : (cluster == CLUSTER_OCCLUDED ? 1 : 2);
                        Vec3Add(second, colours[row], second);
                        secondCount += 1;
                        continue;
                    }
                    if (luxel[3] <= 0)
                        continue;
                    bool edge = sx == 0 || sy == 0 || sx == lm->sw - 1 || sy == lm->sh - 1;
                    if (lightSettings.border && edge)
                    {
                        Vec3Set(sum, 255, 0, 0);
                        count += 1;
                        continue;
                    }
                    if (cluster >= 0 || cluster == CLUSTER_FLOODFILLED)
                    {
                        Vec3Add(sum, luxel, sum);
                        count += luxel[3];
                    }
                    else
                    {
                        Vec3Add(second, luxel, second);
                        secondCount += luxel[3];
                    }
                    if (style == 0 && lm->superDeluxels)
                        Vec3Add(dir, lm->superDeluxels + 3 * i, dir);
                }
            if (lightSettings.debug && style > 0 && x < 2 && y < 2)
            {
                Vec3Set(sum, 255, 0, 0);
                count = 1;
            }
            float *out = &sample[4 * (static_cast<size_t>(y) * lm->w + x)];
            if (count <= 0)
            {
                Vec3Copy(second, sum);
                count = secondCount;
            }
            if (count > 0.01f)
            {
                Vec3Scale(sum, 1.0f / count, out);
                out[3] = 1;
            }
            else if (allUnmapped)
            {
                Vec3Clear(out);
                out[3] = -1;
            }
            else
            {
                if (style == 0)
                    Vec3Copy(lightRun.ambientColor, out);
                else
                    Vec3Clear(out);
                out[3] = 1;
            }
            Vec3Copy(dir, &dirs[3 * (static_cast<size_t>(y) * lm->w + x)]);
        }
    // holes take their neighbours' mean; the result feeds the stored and bounce luxels
    for (int y = 0; y < lm->h; y++)
        for (int x = 0; x < lm->w; x++)
        {
            size_t i = static_cast<size_t>(y) * lm->w + x;
            vec3_t color;
            if (sample[4 * i + 3] > 0)
                Vec3Copy(&sample[4 * i], color);
            else
            {
                vec3_t sum = {0, 0, 0};
                float counts = 0;
                ForEachNeighbour(x, y, lm->w, lm->h,
                                 [&](int sx, int sy)
                                 {
                                     const float *o = &sample[4 * (static_cast<size_t>(sy) * lm->w + sx)];
                                     if (o[3] >= 0)
                                     {
                                         Vec3Add(sum, o, sum);
                                         counts += o[3];
                                     }
                                 });
                if (counts == 0)
                    Vec3Set(color, -1, -1, -1);
                else
                    Vec3Scale(sum, 1.0f / counts, color);
            }
            if (!(color[0] == -1 && color[1] == -1 && color[2] == -1))
            {
                for (float &c : color)
                    c = c < 0 ? 0 : c;
                lm->numLuxelsUsed++;
            }
            if (lm->radLuxels[style])
                Vec3Copy(color, lm->radLuxels[style] + 3 * i);
            if (!(lightSettings.bounceOnly && !lightRun.bouncing))
            {
                float *stored = lm->bspLuxels[style] + 3 * i;
                if (color[0] < 0)
                    Vec3Copy(color, stored); // unused luxels stay marked
                else
                {
                    if (stored[0] < 0)
                        Vec3Clear(stored);
                    Vec3Add(stored, color, stored);
                }
            }
            if (style == 0 && lm->bspDeluxels)
                Vec3Copy(&dirs[3 * i], lm->bspDeluxels + 3 * i);
        }
    return true;
}

static void WrapPatchLightmap(raw_lightmap_t *lm, int style)
{
    float *b = lm->bspLuxels[style];
    if (lm->wrap[0])
        for (int y = 0; y < lm->h; y++)
        {
            float *first = b + 3 * (static_cast<size_t>(y) * lm->w), *last = first + 3 * (lm->w - 1);
            for (int k = 0; k < 3; k++)
                first[k] = last[k] = (first[k] + last[k]) * 0.5f;
        }
    if (lm->wrap[1])
        for (int x = 0; x < lm->w; x++)
        {
            float *first = b + 3 * x, *last = b + 3 * (static_cast<size_t>(lm->h - 1) * lm->w + x);
            for (int k = 0; k < 3; k++)
                first[k] = last[k] = (first[k] + last[k]) * 0.5f;
        }
}

static bool RawLightmapSortsBefore(int a, int b)
{
    const raw_lightmap_t *x = &rawLightmaps[a], *y = &rawLightmaps[b];
    for (int k = 0; k < x->numSurfaces && k < y->numSurfaces; k++)
    {
        const shader_info_t *sa = litSurfaces[lightSurfaces[x->firstSurface + k]].si;
        const shader_info_t *sb = litSurfaces[lightSurfaces[y->firstSurface + k]].si;
        int c = strcmp(sa ? sa->shader : "", sb ? sb->shader : "");
        if (c)
            return c < 0;
    }
    int sx = x->styles[0] + x->styles[1] + x->styles[2] + x->styles[3];
    int sy = y->styles[0] + y->styles[1] + y->styles[2] + y->styles[3];
    if (sx != sy)
        return sx > sy;
    if (x->w * x->h != y->w * y->h)
        return x->w * x->h > y->w * y->h;
    return a < b;
}

static int numBSPLightmapsOut;

static void SetupOutputLightmap(const raw_lightmap_t *lm, output_lightmap_t *olm)
{
    olm->w = lm->customWidth;
    olm->h = lm->customHeight;
    bool lump = (lm->customWidth == game->lightmapSize && lm->customHeight == game->lightmapSize) ||
                lightSettings.external;
    olm->lightmapNum = lump ? numBSPLightmapsOut++ : LIGHTMAP_BY_VERTEX;
    olm->extLightmapNum = -1;
    olm->numLightmaps = 0;
    size_t size = static_cast<size_t>(olm->w) * olm->h;
    olm->freeLuxels = static_cast<int>(size);
    olm->coverage.assign(size, 0);
    olm->freeRun.resize(size);
    for (int y = 0; y < olm->h; y++)
        for (int x = 0; x < olm->w; x++)
            olm->freeRun[static_cast<size_t>(y) * olm->w + x] = olm->w - x;
    olm->widestRun.assign(olm->h, olm->w);
    olm->bspLightBytes.assign(size * 3, 0);
    if (lightSettings.deluxe)
        olm->bspDirBytes.assign(size * 3, 0);
}

bool FirstLightmapFit(const int *freeRun, const int *widestRun, int ow, int oh, int w, int h, int *px,
                      int *py)
{
    // a position is tested row by row on the free runs; a row too full for the width skips every position
    // whose block would hold it, and a blocked row skips every position whose block would hold the blocking
    // luxel
    for (int y = 0; y + h <= oh;)
    {
        int fullRow = -1;
        for (int sy = h - 1; sy >= 0 && fullRow < 0; sy--)
            if (widestRun[y + sy] < w)
                fullRow = y + sy;
        if (fullRow >= 0)
        {
            y = fullRow + 1;
            continue;
        }
        for (int x = 0; x + w <= ow;)
        {
            int blocked = -1;
            for (int sy = 0; sy < h && blocked < 0; sy++)
            {
                int run = freeRun[static_cast<size_t>(y + sy) * ow + x];
                if (run < w)
                    blocked = x + run;
            }
            if (blocked < 0)
            {
                *px = x;
                *py = y;
                return true;
            }
            x = blocked + 1;
        }
        y++;
    }
    return false;
}

void CoverLightmapBlock(uint8_t *coverage, int *freeRun, int *widestRun, int ow, int px, int py, int w, int h)
{
    for (int y = py; y < py + h; y++)
    {
        uint8_t *covered = &coverage[static_cast<size_t>(y) * ow];
        int *run = &freeRun[static_cast<size_t>(y) * ow];
        for (int x = px; x < px + w; x++)
        {
            covered[x] = 1;
            run[x] = 0;
        }
        for (int x = px - 1; x >= 0 && !covered[x]; x--)
            run[x] = run[x + 1] + 1;
        widestRun[y] = *std::max_element(run, run + ow);
    }
}

// Places one style slot of the raw lightmap: first fit, rows outermost, else a new output lightmap.
static void PlaceStyle(raw_lightmap_t *lm, int style)
{
    int index = -1, px = 0, py = 0;
    int used = lm->w * lm->h;
    for (size_t i = 0; i < outLightmaps.size() && index < 0; i++)
    {
        output_lightmap_t *olm = &outLightmaps[i];
        if (olm->freeLuxels < used || olm->w != lm->customWidth || olm->h != lm->customHeight)
            continue;
        bool hopeless = false;
        for (const std::pair<int, int> &size : olm->noFit)
            hopeless = hopeless || (size.first <= lm->w && size.second <= lm->h);
        if (hopeless)
            continue;
        if (FirstLightmapFit(olm->freeRun.data(), olm->widestRun.data(), olm->w, olm->h, lm->w, lm->h, &px,
                             &py))
            index = static_cast<int>(i);
        else
        {
            // keep only the smallest sizes: one that this block's size covers says nothing more
            std::erase_if(olm->noFit, [lm](const std::pair<int, int> &size)
                          { return size.first >= lm->w && size.second >= lm->h; });
            olm->noFit.emplace_back(lm->w, lm->h);
        }
    }
    if (index < 0)
    {
        outLightmaps.emplace_back();
        SetupOutputLightmap(lm, &outLightmaps.back());
        index = static_cast<int>(outLightmaps.size()) - 1;
        if (lm->w > outLightmaps.back().w || lm->h > outLightmaps.back().h)
            FatalError("Raw lightmap %d x %d does not fit an output lightmap of %d x %d", lm->w, lm->h,
                       outLightmaps.back().w, outLightmaps.back().h);
    }
    output_lightmap_t *olm = &outLightmaps[index];
    olm->numLightmaps++;
    for (int k = 0; k < lm->numSurfaces; k++)
    {
        const shader_info_t *si = litSurfaces[lightSurfaces[lm->firstSurface + k]].si;
        if (std::find(olm->shaders.begin(), olm->shaders.end(), si) == olm->shaders.end() &&
            olm->shaders.size() < 256)
        {
            olm->shaders.push_back(si);
            numLightmapShaders++;
        }
    }
    lm->lightmapNum[style] = index;
    lm->lightmapX[style] = px;
    lm->lightmapY[style] = py;
    CoverLightmapBlock(olm->coverage.data(), olm->freeRun.data(), olm->widestRun.data(), olm->w, px, py,
                       lm->w, lm->h);
    olm->freeLuxels -= used;
}

// The placed style slot's luxels as bytes in its block of the output lightmap: the blocks do not overlap, so
// the raw lightmaps are written on the workers once all are placed.
static void WriteStyleBytes(const raw_lightmap_t *lm, int style)
{
    output_lightmap_t *olm = &outLightmaps[lm->lightmapNum[style]];
    int px = lm->lightmapX[style], py = lm->lightmapY[style];
    for (int y = 0; y < lm->h; y++)
        for (int x = 0; x < lm->w; x++)
        {
            size_t o = static_cast<size_t>(py + y) * olm->w + px + x;
            size_t i = static_cast<size_t>(y) * lm->w + x;
            vec3_t color;
            Vec3Copy(lm->bspLuxels[style] + 3 * i, color);
            if (style == 0)
                for (int k = 0; k < 3; k++)
                    color[k] = std::max(color[k], lightRun.minLight[k]);
            ColorToLightBytes(color, &olm->bspLightBytes[o * 3], lm->brightness);
            if (style == 0 && lm->bspDeluxels && !olm->bspDirBytes.empty())
            {
                vec3_t d;
                Vec3NormalizeCopy(lm->bspDeluxels + 3 * i, d);
                for (int k = 0; k < 3; k++)
                    olm->bspDirBytes[o * 3 + k] =
                        static_cast<uint8_t>(std::clamp((d[k] + 1.0f) * 127.5f, 0.0f, 255.0f));
            }
        }
}

static int numSurfacesVertexForced, numSurfacesVertexApproximated;

struct approx_vert_t
{
    float st[2];
    vec3_t color[BSP_LIGHT_STYLES];
};

// Whether the stored luxel under the point and the point's vertex colour give the same bytes within the
// tolerance.
static bool LuxelMatchesVertex(const raw_lightmap_t *lm, const approx_vert_t *v)
{
    int f = lightSettings.superSample;
    int x = std::clamp(static_cast<int>(v->st[0] / f), 0, lm->w - 1),
        y = std::clamp(static_cast<int>(v->st[1] / f), 0, lm->h - 1);
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
    {
        if (lm->styles[s] == STYLE_FREE || !lm->bspLuxels[s])
            continue;
        const float *luxel = lm->bspLuxels[s] + 3 * (static_cast<size_t>(y) * lm->w + x);
        if (luxel[0] < 0 || luxel[1] < 0 || luxel[2] < 0)
            return true; // an unused luxel has nothing to match
        vec3_t a, b;
        Vec3Copy(luxel, a);
        Vec3Copy(v->color[s], b);
        if (s == 0)
            for (int k = 0; k < 3; k++)
            {
                a[k] = std::max(a[k], lightRun.minLight[k]);
                b[k] = std::max(b[k], lightRun.minLight[k]);
            }
        uint8_t ba[3], bb[3];
        ColorToLightBytes(a, ba, 1.0f);
        ColorToLightBytes(b, bb, 1.0f);
        for (int k = 0; k < 3; k++)
            if (abs(ba[k] - bb[k]) > lightSettings.approximateTolerance)
                return false;
    }
    return true;
}

static approx_vert_t Midpoint(const approx_vert_t &a, const approx_vert_t &b)
{
    approx_vert_t m;
    for (int k = 0; k < 2; k++)
        m.st[k] = (a.st[k] + b.st[k]) * 0.5f;
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        for (int k = 0; k < 3; k++)
            m.color[s][k] = (a.color[s][k] + b.color[s][k]) * 0.5f;
    return m;
}

static bool ApproximateTriangle(const raw_lightmap_t *lm, const approx_vert_t v[3], int depth)
{
    for (int i = 0; i < 3; i++)
        if (!LuxelMatchesVertex(lm, &v[i]))
            return false;
    int longest = 0;
    float length = 0;
    for (int i = 0; i < 3; i++)
    {
        const approx_vert_t &a = v[i], &b = v[(i + 1) % 3];
        float l =
            sqrtf((a.st[0] - b.st[0]) * (a.st[0] - b.st[0]) + (a.st[1] - b.st[1]) * (a.st[1] - b.st[1]));
        if (l > length)
        {
            length = l;
            longest = i;
        }
    }
    // the unsquared edge length against the squared threshold, as the mapping's subdivision compares them
    if (length < lightSettings.subdivideThreshold || depth > 16)
        return true;
    approx_vert_t mid = Midpoint(v[longest], v[(longest + 1) % 3]);
    approx_vert_t first[3] = {v[0], v[1], v[2]}, second[3] = {v[0], v[1], v[2]};
    first[(longest + 1) % 3] = mid;
    second[longest] = mid;
    return ApproximateTriangle(lm, first, depth + 1) && ApproximateTriangle(lm, second, depth + 1);
}

// Whether the raw lightmap's surfaces may keep their vertex colours instead; counts the surfaces forced to
// vertex light (small) and approximated by it when they may.
static bool ApproximateLightmap(const raw_lightmap_t *lm, int *numForced, int *numApproximated)
{
    if (lightSettings.radbump || lightSettings.approximateTolerance < 1)
        return false;
    int forced = 0, approximated = 0;
    for (int k = 0; k < lm->numSurfaces; k++)
    {
        int num = lightSurfaces[lm->firstSurface + k];
        const lit_surface_t *ls = &litSurfaces[num];
        if (ls->si && ls->si->noVertexLight)
            continue;
        bool small = true;
        for (int i = 0; i < 3; i++)
            small = small && ls->maxs[i] - ls->mins[i] <= 2.0f * ls->sampleSize;
        if (small)
        {
            forced++;
            continue;
        }
        const bsp_draw_surface_t *ds = &bspDrawSurfaces[num];
        const int *idx = &bspDrawIndexes[ds->firstIndex];
        for (int i = 0; i + 2 < ds->numIndexes; i += 3)
        {
            approx_vert_t v[3];
            for (int c = 0; c < 3; c++)
            {
                int vn = ds->firstVert + idx[i + c];
                v[c].st[0] = lightRun.lightVerts[vn].lightmap[0][0];
                v[c].st[1] = lightRun.lightVerts[vn].lightmap[0][1];
                for (int s = 0; s < BSP_LIGHT_STYLES; s++)
                    Vec3Copy(vertexLuxels[s] + 3 * static_cast<size_t>(vn), v[c].color[s]);
            }
            if (!ApproximateTriangle(lm, v, 0))
                return false;
        }
        approximated++;
    }
    *numForced = forced;
    *numApproximated = approximated;
    return true;
}

struct lightmap_summary_t
{
    bool byVertex; // its surfaces keep their vertex colours
    int forced, approximated, luxelsUsed;
};

static std::vector<lightmap_summary_t> lightmapSummaries;

// The work on one raw lightmap that does not depend on the others: its stored luxels, then whether vertex
// colours can stand for it.
static void SubsampleRawLightmap(int n)
{
    raw_lightmap_t *lm = &rawLightmaps[n];
    lm->numLuxelsUsed = 0;
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
    {
        if (!lm->superLuxels[s])
            continue;
        size_t luxels = static_cast<size_t>(lm->w) * lm->h;
        if (lm->bspLuxels[s] && !lightRun.bouncing)
            memset(lm->bspLuxels[s], 0, luxels * 3 * sizeof(float));
        if (SubsampleStyle(lm, s))
            WrapPatchLightmap(lm, s);
    }
    lightmap_summary_t *summary = &lightmapSummaries[n];
    *summary = lightmap_summary_t{};
    summary->luxelsUsed = lm->numLuxelsUsed;
    summary->byVertex = ApproximateLightmap(lm, &summary->forced, &summary->approximated);
}

static void WriteLightmapBytes(int n)
{
    const raw_lightmap_t *lm = &rawLightmaps[n];
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        if (lm->lightmapNum[s] >= 0)
            WriteStyleBytes(lm, s);
}

// Every used style slot is placed with the same packer, so switchable lights keep their lightmaps.
static void PlaceInOutputLightmaps(int n)
{
    raw_lightmap_t *lm = &rawLightmaps[n];
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        lm->lightmapNum[s] = LIGHTMAP_BY_VERTEX;
    if (lightmapSummaries[n].byVertex)
    {
        numSurfacesVertexForced += lightmapSummaries[n].forced;
        numSurfacesVertexApproximated += lightmapSummaries[n].approximated;
        return;
    }
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        if (lm->styles[s] != STYLE_FREE && lm->bspLuxels[s])
            PlaceStyle(lm, s);
}

static void WriteLightmapImage(output_lightmap_t *olm, int *nextImage, const char *directory, bool deluxe)
{
    char path[8192];
    if (lightSettings.radbumpDebug)
        snprintf(path, sizeof(path), "%s/lm_%04d_%d.tga", directory, *nextImage, lightRun.radbumpPass);
    else
        snprintf(path, sizeof(path), "%s/lm_%04d.tga", directory, *nextImage);
    LevelPrintf(PRINT_VERBOSE, "\nwriting %s", path);
    WriteTGA24(path, deluxe ? olm->bspDirBytes.data() : olm->bspLightBytes.data(), olm->w, olm->h, true);
    if (!deluxe || lightSettings.debugDeluxe)
        olm->extLightmapNum = *nextImage;
    (*nextImage)++;
}

static void StoreOutputLightmaps()
{
    int L = game->lightmapSize;
    size_t page = static_cast<size_t>(L) * L * 3;
    int numbered = 0;
    for (const output_lightmap_t &olm : outLightmaps)
        if (olm.lightmapNum >= 0)
            numbered++;
    AllocBSPLightBytes(lightSettings.external ? 0 : static_cast<int>(numbered * page));
    numBSPLightBytes = lightSettings.external ? 0 : static_cast<int>(numbered * page);
    if (numBSPLightBytes)
        memset(bspLightBytes, 0, numBSPLightBytes);

    if (lightSettings.radbump && lightRun.radbumpPass == 0)
    {
        radbumpLightmaps = numbered;
        radbumpBuffer.assign(4 * static_cast<size_t>(numbered) * page, 0);
    }
    int nextImage = 0;
    bool wroteImage = false;
    for (output_lightmap_t &olm : outLightmaps)
    {
        bool numberedPage = olm.lightmapNum >= 0 && olm.w == L && olm.h == L;
        if (!lightSettings.external && numberedPage)
            memcpy(bspLightBytes + olm.lightmapNum * page, olm.bspLightBytes.data(), page);
        // the companion file holds only lump-sized pages at their own number
        if (lightSettings.radbump && numberedPage && olm.lightmapNum < radbumpLightmaps)
        {
            int plane = lightRun.radbumpPass;
            const std::vector<uint8_t> &source = plane == 3 ? olm.bspDirBytes : olm.bspLightBytes;
            if (source.size() == page)
                memcpy(
                    &radbumpBuffer[(static_cast<size_t>(plane) * radbumpLightmaps + olm.lightmapNum) * page],
                    source.data(), page);
        }
        if (olm.lightmapNum < 0 || lightSettings.external || lightSettings.radbumpDebug)
        {
            MakeDirectory(lightRun.basePath);
            WriteLightmapImage(&olm, &nextImage, lightRun.basePath, false);
            if (lightSettings.deluxe && !olm.bspDirBytes.empty())
                WriteLightmapImage(&olm, &nextImage, lightRun.basePath, true);
            wroteImage = true;
        }
    }
    if (wroteImage)
        for (int n = nextImage;; n++)
        {
            char path[8192];
            snprintf(path, sizeof(path), "%s/lm_%04d.tga", lightRun.basePath, n);
            if (unlink(path) != 0)
                break;
        }
}

static std::string StyleStages(const bsp_draw_surface_t *ds, const raw_lightmap_t *lm,
                               const shader_info_t *si)
{
    std::string text = "\n\t// kr3map custom lightstyle stage(s)\n";
    const map_entity_t *world = numEntities > 0 ? &entities[0] : nullptr;
    const bsp_draw_vert_t *v0 = &bspDrawVerts[ds->firstVert];
    for (int s = 1; s < BSP_LIGHT_STYLES; s++)
    {
        if (lm->styles[s] == STYLE_FREE || lm->lightmapNum[s] < 0)
            continue;
        const output_lightmap_t *olm = &outLightmaps[lm->lightmapNum[s]];
        char image[MAX_OS_PATH + 32];
        if (lm->lightmapNum[s] == lm->lightmapNum[0])
            snprintf(image, sizeof(image), "$lightmap");
        else if (olm->lightmapNum >= 0 && olm->extLightmapNum < 0)
            snprintf(image, sizeof(image),
                     "$lightmap"); // not reached: every other page is written as an image
        else
            snprintf(image, sizeof(image), "maps/%s/lm_%04d.tga", mapName, olm->extLightmapNum);
        char key[64], rgbGen[1200], alphaGen[1200] = "";
        snprintf(key, sizeof(key), "_style%drgbgen", lm->styles[s]);
        const char *value = EntityKeyValue(world, key);
        if (!value[0] || !SafeShaderValue(value))
        {
            if (value[0])
                LevelPrintf(PRINT_WARNING, "WARNING: %s holds a line end or brace, using the default\n", key);
            value = "wave noise 0.5 1 0 5.37";
        }
        snprintf(rgbGen, sizeof(rgbGen), "\t\trgbGen %s // style %d\n", value, lm->styles[s]);
        snprintf(key, sizeof(key), "_style%dalphagen", lm->styles[s]);
        value = EntityKeyValue(world, key);
        if (value[0] && SafeShaderValue(value))
            snprintf(alphaGen, sizeof(alphaGen), "\t\talphaGen %s // style %d\n", value, lm->styles[s]);
        else if (value[0])
            LevelPrintf(PRINT_WARNING, "WARNING: %s holds a line end or brace, ignored\n", key);
        const char *depth =
            si->styleMarker == 2 || si->implicitMap == IM_MASKED ? "\t\tdepthFunc equal\n" : "";
        char stage[MAX_OS_PATH + 3 * 1200 + 256];
        float ds0 = v0->lightmap[s][0] - v0->lightmap[0][0], dt0 = v0->lightmap[s][1] - v0->lightmap[0][1];
        if (ds0 != 0 || dt0 != 0)
            snprintf(stage, sizeof(stage),
                     "\t{\n\t\tmap %s\n\t\tblendFunc GL_SRC_ALPHA GL_ONE\n%s%s%s\t\ttcGen "
                     "lightmap\n\t\ttcMod transform 1 0 0 1 %1.5f %1.5f\n\t}\n",
                     image, depth, rgbGen, alphaGen, ds0, dt0);
        else
            snprintf(stage, sizeof(stage),
                     "\t{\n\t\tmap %s\n\t\tblendFunc GL_SRC_ALPHA GL_ONE\n%s%s%s\t\ttcGen lightmap\n\t}\n",
                     image, depth, rgbGen, alphaGen);
        text += stage;
    }
    return text;
}

static void ProjectSurface(int n, int *numStyled)
{
    bsp_draw_surface_t *ds = &bspDrawSurfaces[n];
    const lit_surface_t *ls = &litSurfaces[n];
    shader_info_t *si = ls->si;
    int f = lightSettings.superSample;
    if (ls->parentSurface >= 0)
    {
        const bsp_draw_surface_t *parent = &bspDrawSurfaces[ls->parentSurface];
        bsp_draw_surface_t own = *ds;
        *ds = *parent;
        ds->fogNum = own.fogNum;
        ds->firstVert = own.firstVert;
        ds->firstIndex = own.firstIndex;
        // its own counts: a parent with more vertices would point past the copy's range
        ds->numVerts = own.numVerts;
        ds->numIndexes = own.numIndexes;
        memcpy(ds->lightmapVecs, own.lightmapVecs, sizeof(own.lightmapVecs));
        for (int i = 0; i < ds->numVerts && i < parent->numVerts; i++)
        {
            bsp_draw_vert_t *v = &bspDrawVerts[ds->firstVert + i];
            const bsp_draw_vert_t *p = &bspDrawVerts[parent->firstVert + i];
            memcpy(v->lightmap, p->lightmap, sizeof(v->lightmap));
            memcpy(v->color, p->color, sizeof(v->color));
        }
        return;
    }
    const raw_lightmap_t *lm = ls->rawLightmap >= 0 ? &rawLightmaps[ls->rawLightmap] : nullptr;
    bool placed = lm && lm->lightmapNum[0] >= 0;
    if (placed)
    {
        for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        {
            ds->lightmapStyles[s] = lm->styles[s];
            if (lm->styles[s] == STYLE_FREE || lm->lightmapNum[s] < 0)
            {
                ds->lightmapNum[s] = LIGHTMAP_BY_VERTEX;
                continue;
            }
            const output_lightmap_t *olm = &outLightmaps[lm->lightmapNum[s]];
            ds->lightmapNum[s] = olm->lightmapNum + (s == 0 && lightSettings.debugDeluxe ? 1 : 0);
            ds->lightmapX[s] = lm->lightmapX[s];
            ds->lightmapY[s] = lm->lightmapY[s];
            for (int i = 0; i < ds->numVerts; i++)
            {
                const bsp_draw_vert_t *lv = &lightRun.lightVerts[ds->firstVert + i];
                bsp_draw_vert_t *v = &bspDrawVerts[ds->firstVert + i];
                v->lightmap[s][0] =
                    static_cast<float>(lm->lightmapX[s]) / olm->w + lv->lightmap[0][0] / (olm->w * f);
                v->lightmap[s][1] =
                    static_cast<float>(lm->lightmapY[s]) / olm->h + lv->lightmap[0][1] / (olm->h * f);
            }
        }
        ds->lightmapWidth = lm->w;
        ds->lightmapHeight = lm->h;
        Vec3Copy(lm->origin, ds->lightmapOrigin);
    }
    else
    {
        for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        {
            ds->lightmapNum[s] = LIGHTMAP_BY_VERTEX;
            ds->lightmapStyles[s] = ds->vertexStyles[s];
        }
    }
    float vertexScale = si && si->vertexScale > 0 ? si->vertexScale : 1.0f;
    for (int i = 0; i < ds->numVerts; i++)
    {
        int vn = ds->firstVert + i;
        for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        {
            vec3_t color = {0, 0, 0};
            if (ds->vertexStyles[s] != STYLE_FREE)
                Vec3Copy(vertexLuxels[s] + 3 * static_cast<size_t>(vn), color);
            if (s == 0)
                for (int k = 0; k < 3; k++)
                    color[k] = std::max(color[k], lightRun.minVertexLight[k]);
            if (!si || !si->noVertexLight)
                ColorToLightBytes(color, bspDrawVerts[vn].color[s], vertexScale);
        }
    }
    shader_info_t *use = si;
    bool fourStyleLayout = game->write == WriteYBSPLayout;
    if (placed && si && lm->styles[1] != STYLE_FREE && !fourStyleLayout)
    {
        std::string text = StyleStages(ds, lm, si);
        use = MakeCustomShader(si, si->styleMarker == 2 ? "kr3map_styleMarker2" : "kr3map_styleMarker",
                               text.c_str());
        (*numStyled)++;
    }
    else if (placed && si && !lightSettings.external)
    {
        const output_lightmap_t *olm = &outLightmaps[lm->lightmapNum[0]];
        if (olm->w != game->lightmapSize || olm->h != game->lightmapSize)
        {
            char image[MAX_OS_PATH + 32];
            snprintf(image, sizeof(image), "maps/%s/lm_%04d.tga", mapName, olm->extLightmapNum);
            use = MakeCustomShader(si, "$lightmap", image);
        }
    }
    if (use && use != si)
    {
        int content = bspShaders[ds->shaderNum].contentFlags,
            surface = bspShaders[ds->shaderNum].surfaceFlags;
        ds->shaderNum = FindOrAddBSPShader(use->shader, &content, &surface);
    }
}

void StoreSurfaceLightmaps()
{
    InfoPrintf("--- StoreSurfaceLightmaps ---\n");
    LevelPrintf(PRINT_VERBOSE, "Subsampling...");
    lightmapSummaries.assign(numRawLightmaps, lightmap_summary_t{});
    RunThreadsPerItem(numRawLightmaps, false, SubsampleRawLightmap);
    int numUsed = 0;
    for (const lightmap_summary_t &summary : lightmapSummaries)
        numUsed += summary.luxelsUsed;
    LevelPrintf(PRINT_VERBOSE, "sorting...");
    std::vector<int> order(numRawLightmaps);
    for (int i = 0; i < numRawLightmaps; i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), RawLightmapSortsBefore);
    LevelPrintf(PRINT_VERBOSE, "allocating...");
    outLightmaps.clear();
    numBSPLightmapsOut = 0;
    numLightmapShaders = 0;
    numSurfacesVertexForced = numSurfacesVertexApproximated = 0;
    for (int i : order)
        PlaceInOutputLightmaps(i);
    RunThreadsPerItem(numRawLightmaps, false, WriteLightmapBytes);
    std::vector<lightmap_summary_t>().swap(lightmapSummaries);
    LevelPrintf(PRINT_VERBOSE, "storing...");
    StoreOutputLightmaps();
    LevelPrintf(PRINT_VERBOSE, "projecting...");
    int numStyled = 0;
    for (int n = 0; n < numBSPDrawSurfaces; n++)
        if (litSurfaces[n].parentSurface < 0)
            ProjectSurface(n, &numStyled);
    for (int n = 0; n < numBSPDrawSurfaces; n++)
        if (litSurfaces[n].parentSurface >= 0)
            ProjectSurface(n, &numStyled);
    LevelPrintf(PRINT_VERBOSE, "done.\n");
    int stored = numBSPLightBytes / 3;
    InfoPrintf("%9d luxels used\n", numUsed);
    InfoPrintf("%9d luxels stored (%3.2f percent efficiency)\n", stored,
               stored > 0 ? static_cast<float>(numUsed) / stored * 100.0f : 0.0f);
    InfoPrintf("%9d solid surface lightmaps\n", 0);
    InfoPrintf("%9d identical surface lightmaps, using %d luxels\n", 0, 0);
    InfoPrintf("%9d vertex forced surfaces\n", numSurfacesVertexForced);
    InfoPrintf("%9d vertex approximated surfaces\n", numSurfacesVertexApproximated);
    InfoPrintf("%9d BSP lightmaps\n", numBSPLightmapsOut);
    InfoPrintf("%9d total lightmaps\n", static_cast<int>(outLightmaps.size()));
    InfoPrintf("%9d unique lightmap/shader combinations\n", numLightmapShaders);
    (void)numStyled;
    WriteMapShaderFile();
}

void WriteRadbumpChunk()
{
    if (!lightSettings.radbump)
        return;
    InfoPrintf("--- WriteRadbumpChunk ---\n");
    char path[sizeof(lightRun.basePath) + 8];
    snprintf(path, sizeof(path), "%s.rad", lightRun.basePath);
    // the companion file is the run's main output: failing to write it fails the run
    FILE *file = OpenFileForWriting(path);
    WriteFileChecked(file, radbumpBuffer.data(), radbumpBuffer.size());
    if (fclose(file) != 0)
        FatalError("Error writing %s", path);
}

void FreeRadbumpBuffer()
{
    radbumpBuffer.clear();
    radbumpBuffer.shrink_to_fit();
    outLightmaps.clear();
    outLightmaps.shrink_to_fit();
}
