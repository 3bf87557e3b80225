// The sky: sky triangles clipped onto the six sides of a cube around the viewer, the outer
// sky box drawn on the visible parts, and the cloud layer built into tess for the stages.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/sky.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_math.h"
#include "engine/shared/report.h"

#include <cmath>
#include <cstring>

// Turns a batch of sky triangles into a sky drawn around the viewer. The triangles are cut along
// the diagonals of a cube and projected onto its sides, leaving bounds in rb_sky that tell how
// much of each side is visible. The box and the clouds then build grid cells inside those bounds.
// Clipping must come first, because the cloud step empties tess and reuses it for its own
// vertexes, and the cloud texture coordinates must have been built by R_BuildCloudTexCoords.
constexpr int MAX_CLIP_VERTS = 64;
// Points this close to a plane count as lying on it, which avoids cutting off slivers. The plane
// normals have length 1.414, so the real distance is about 0.07 units.
constexpr float ON_EPSILON = 0.1f;

rb_sky_state_t rb_sky;

// Six planes through the viewer, each holding a pair of the cube's edges. Once a polygon has been
// cut by all of them, each piece belongs to one side.
static const float sky_clip[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};
// Signed 1-based axes: k is +v[k-1], -k is -v[k-1].
static const int st_to_vec[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// Each row gives the axes for s, t and the depth to divide by. Side 0 reads s = -y / x and t = z /
// x.
static const int vec_to_st[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// Translates a side number into its image slot; sides 1 and 2 are swapped.
static const int sky_texOrder[6] = {0, 2, 1, 3, 4, 5};

static float RB_SignedAxis(const float *v, int axis)
{
    return axis < 0 ? -v[-axis - 1] : v[axis - 1];
}

// The inverted bounds let the first point set both ends, and a side that gets no point keeps its
// minimum above its maximum, which RB_SkySideRange reads as empty.
static void RB_ClearSkyBox()
{
    for (int i = 0; i < 6; i++)
    {
        rb_sky.mins[0][i] = rb_sky.mins[1][i] = 9999;
        rb_sky.maxs[0][i] = rb_sky.maxs[1][i] = -9999;
    }
}

static void RB_AddSkyPolygon(int n, const float (*points)[3])
{
    // The sum points the same way as the average, and the direction is all that is needed to
    // choose a side. A tie for the largest axis falls to the z sides.
    float v[3] = {0, 0, 0};
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            v[k] += points[i][k];
    float av[3] = {fabsf(v[0]), fabsf(v[1]), fabsf(v[2])};
    int side;
    if (av[0] > av[1] && av[0] > av[2])
        side = v[0] < 0 ? 1 : 0;
    else if (av[1] > av[2] && av[1] > av[0])
        side = v[1] < 0 ? 3 : 2;
    else
        side = v[2] < 0 ? 5 : 4;
    for (int i = 0; i < n; i++)
    {
        float dv = RB_SignedAxis(points[i], vec_to_st[side][2]);
        // A depth near 0 would make the division explode, so such a point does not count towards
        // the bounds.
        if (dv < 0.001f)
            continue;
        // On side 0 the point (10, -5, 2) has depth 10 and gives s 0.5 and t 0.2.
        float s = RB_SignedAxis(points[i], vec_to_st[side][0]) / dv;
        float t = RB_SignedAxis(points[i], vec_to_st[side][1]) / dv;
        rb_sky.mins[0][side] = fminf(rb_sky.mins[0][side], s);
        rb_sky.mins[1][side] = fminf(rb_sky.mins[1][side], t);
        rb_sky.maxs[0][side] = fmaxf(rb_sky.maxs[0][side], s);
        rb_sky.maxs[1][side] = fmaxf(rb_sky.maxs[1][side], t);
    }
}

// Clips a polygon (points relative to the viewer) through the planes from stage on, then
// widens the bounds of the side it lands on.
static void ClipSkyPolygon(int n, const float (*points)[3], int stage)
{
    // Leaves room for the two points that cutting a convex polygon can add.
    if (n > MAX_CLIP_VERTS - 2)
        re_services.Error(ERR_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");
    if (stage == 6)
    {
        RB_AddSkyPolygon(n, points);
        return;
    }
    float dists[MAX_CLIP_VERTS];
    int sides[MAX_CLIP_VERTS]; // 0 front, 1 back, 2 on
    bool front = false, back = false;
    const float *normal = sky_clip[stage];
    for (int i = 0; i < n; i++)
    {
        float d = points[i][0] * normal[0] + points[i][1] * normal[1] + points[i][2] * normal[2];
        dists[i] = d;
        if (d > ON_EPSILON)
        {
            front = true;
            sides[i] = 0;
        }
        else if (d < -ON_EPSILON)
        {
            back = true;
            sides[i] = 1;
        }
        else
            sides[i] = 2;
    }
    // A polygon wholly on one side, or lying on the plane, moves on to the next plane uncut.
    if (!front || !back)
    {
        ClipSkyPolygon(n, points, stage + 1);
        return;
    }
    // Local to each level of the recursion, because the second half must survive while the first
    // is being clipped.
    float newv[2][MAX_CLIP_VERTS][3];
    int newc[2] = {0, 0};
    for (int i = 0; i < n; i++)
    {
        int next = (i + 1) % n;
        // A point on the plane passes both this test and the next, so it joins both halves.
        if (sides[i] != 1)
            memcpy(newv[0][newc[0]++], points[i], sizeof(float) * 3);
        if (sides[i] != 0)
            memcpy(newv[1][newc[1]++], points[i], sizeof(float) * 3);
        if (sides[i] == 2 || sides[next] == 2 || sides[next] == sides[i])
            continue;
        // The share of the way to the crossing: distances of 3 and -1 give 0.75.
        float f = dists[i] / (dists[i] - dists[next]);
        float cross[3];
        for (int k = 0; k < 3; k++)
            cross[k] = points[i][k] + (points[next][k] - points[i][k]) * f;
        memcpy(newv[0][newc[0]++], cross, sizeof(cross));
        memcpy(newv[1][newc[1]++], cross, sizeof(cross));
    }
    ClipSkyPolygon(newc[0], newv[0], stage + 1);
    ClipSkyPolygon(newc[1], newv[1], stage + 1);
}

void RB_ClipSkyTriangles()
{
    RB_ClearSkyBox();
    for (int i = 0; i + 2 < tess.numIndexes; i += 3)
    {
        float p[3][3];
        // Makes the points relative to the viewer, since the clip planes pass through the origin.
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                p[j][k] = tess.xyz[tess.indexes[i + j]][k] - rb_shade.viewOrigin[k];
        ClipSkyPolygon(3, p, 0);
    }
}

// A point of a side's grid: its position around the viewer and its box coordinate.
static void RB_MakeSkyVector(float s, float t, int side, float farDistance, float out[3], float st[2])
{
    // A cube corner is 1.732 times as far away as a face's centre. Dividing by 1.75 keeps the
    // corners just inside farDistance.
    float size = farDistance / 1.75f;
    float b[3] = {s * size, t * size, size};
    for (int k = 0; k < 3; k++)
        out[k] = RB_SignedAxis(b, st_to_vec[side][k]);
    // The cloud code passes null because it has texture coordinates of its own.
    if (!st)
        return;
    float ss = (s + 1) * 0.5f, tt = (t + 1) * 0.5f;
    ss = ss < rb_sky.clampMin ? rb_sky.clampMin : ss > rb_sky.clampMax ? rb_sky.clampMax : ss;
    tt = tt < rb_sky.clampMin ? rb_sky.clampMin : tt > rb_sky.clampMax ? rb_sky.clampMax : tt;
    st[0] = ss;
    // t is flipped because image rows run downwards while the grid runs upwards.
    st[1] = 1 - tt;
}

// The grid range of a side's visible bounds; false when the side shows nothing.
static bool RB_SkySideRange(int side, int mins[2], int maxs[2])
{
    float lo[2], hi[2];
    for (int a = 0; a < 2; a++)
    {
        // Bounds are widened outwards to grid lines so that partly visible cells are drawn whole.
        // With four steps per half side, a maximum of 0.3 would become 0.5.
        lo[a] = floorf(rb_sky.mins[a][side] * SKY_HALF_SUBDIVISIONS) / SKY_HALF_SUBDIVISIONS;
        hi[a] = ceilf(rb_sky.maxs[a][side] * SKY_HALF_SUBDIVISIONS) / SKY_HALF_SUBDIVISIONS;
    }
    if (lo[0] >= hi[0] || lo[1] >= hi[1])
        return false;
    for (int a = 0; a < 2; a++)
    {
        mins[a] = (int)(lo[a] * SKY_HALF_SUBDIVISIONS);
        maxs[a] = (int)(hi[a] * SKY_HALF_SUBDIVISIONS);
        // Projected points can fall slightly past the side's edge, so the range is held within the
        // grid.
        mins[a] = mins[a] < -SKY_HALF_SUBDIVISIONS  ? -SKY_HALF_SUBDIVISIONS
                  : mins[a] > SKY_HALF_SUBDIVISIONS ? SKY_HALF_SUBDIVISIONS
                                                    : mins[a];
        maxs[a] = maxs[a] < -SKY_HALF_SUBDIVISIONS  ? -SKY_HALF_SUBDIVISIONS
                  : maxs[a] > SKY_HALF_SUBDIVISIONS ? SKY_HALF_SUBDIVISIONS
                                                    : maxs[a];
    }
    return true;
}

static void RB_DrawSkyBox(const render_shader_t *shader)
{
    // RB_MakeSkyVector reads these limits, so they are set before the first point.
    rb_sky.clampMin = 0;
    rb_sky.clampMax = 1;
    const int h = SKY_HALF_SUBDIVISIONS;
    for (int side = 0; side < 6; side++)
    {
        int mins[2], maxs[2];
        if (!RB_SkySideRange(side, mins, maxs))
            continue;
        float xyz[SKY_SUBDIVISIONS + 1][SKY_SUBDIVISIONS + 1][3];
        float st[SKY_SUBDIVISIONS + 1][SKY_SUBDIVISIONS + 1][2];
        // Adding h turns the signed grid range into array indexes from 0. Only the visible part is
        // filled, and the strips below read nothing outside it.
        for (int t = mins[1] + h; t <= maxs[1] + h; t++)
            for (int s = mins[0] + h; s <= maxs[0] + h; s++)
                RB_MakeSkyVector((float)(s - h) / h, (float)(t - h) / h, side, rb_shade.farDistance,
                                 xyz[t][s], st[t][s]);
        GL_Bind(shader->outerBox[sky_texOrder[side]]);
        for (int t = mins[1] + h; t < maxs[1] + h; t++)
        {
            kglBegin(GL_TRIANGLE_STRIP);
            // Alternates between row t and the next one, so each strip covers one row of cells.
            for (int s = mins[0] + h; s <= maxs[0] + h; s++)
            {
                kglTexCoord2fv(st[t][s]);
                kglVertex3fv(xyz[t][s]);
                kglTexCoord2fv(st[t + 1][s]);
                kglVertex3fv(xyz[t + 1][s]);
            }
            kglEnd();
        }
    }
}

static void FillCloudySkySide(const int mins[2], const int maxs[2], bool addIndexes, int side)
{
    const int h = SKY_HALF_SUBDIVISIONS;
    // Indexes count from here, as earlier sides have already put their vertexes in the buffer.
    int first = tess.numVertexes;
    for (int t = mins[1] + h; t <= maxs[1] + h; t++)
        for (int s = mins[0] + h; s <= maxs[0] + h; s++)
        {
            float position[3];
            RB_MakeSkyVector((float)(s - h) / h, (float)(t - h) / h, side, rb_shade.farDistance, position,
                             nullptr);
            int n = tess.numVertexes;
            // The viewer's position is added to the vertexes themselves; the outer box uses a
            // matrix translation instead.
            for (int k = 0; k < 3; k++)
                tess.xyz[n][k] = position[k] + rb_shade.viewOrigin[k];
            tess.texCoords[n][0][0] = rb_sky.cloudTexCoords[side][t][s][0];
            tess.texCoords[n][0][1] = rb_sky.cloudTexCoords[side][t][s][1];
            // The error is raised when the count reaches the limit, so a batch always stays below
            // it.
            if (++tess.numVertexes >= SHADER_MAX_VERTEXES)
                re_services.Error(ERR_DROP, "SHADER_MAX_VERTEXES hit in FillCloudySkySide()\n");
        }
    if (!addIndexes)
        return;
    int w = maxs[0] - mins[0] + 1, rows = maxs[1] - mins[1] + 1;
    for (int t = 0; t < rows - 1; t++)
        for (int s = 0; s < w - 1; s++)
        {
            int v = first + t * w + s;
            // Splits the cell into two triangles with the same winding. With three columns and
            // first 0, the first cell gives 0, 3, 1 and 3, 4, 1.
            const int32_t cell[6] = {v, v + w, v + 1, v + w, v + w + 1, v + 1};
            memcpy(&tess.indexes[tess.numIndexes], cell, sizeof(cell));
            tess.numIndexes += 6;
        }
}

void RB_BuildCloudData()
{
    // Discards the sky triangles, which is why they must be clipped before this call. With a
    // cloudHeight of 0 the batch stays empty and the caller draws no clouds.
    tess.numVertexes = 0;
    tess.numIndexes = 0;
    const render_shader_t *shader = tess.shader;
    if (shader->cloudHeight == 0)
        return;
    // Only the first stage adds indexes, so the triangles are not repeated. Side 5, straight below
    // the viewer, gets no clouds.
    for (int stage = 0; stage < MAX_SHADER_STAGES && shader->stages[stage]; stage++)
        for (int side = 0; side < 5; side++)
        {
            int mins[2], maxs[2];
            if (RB_SkySideRange(side, mins, maxs))
                FillCloudySkySide(mins, maxs, stage == 0, side);
        }
}

void R_BuildCloudTexCoords(float cloudHeight)
{
    // The viewer stands on top of a sphere of this radius, and the clouds form a larger one
    // cloudHeight above it.
    const float radius = 4096;
    const int h = SKY_HALF_SUBDIVISIONS;
    rb_sky.clampMin = 0;
    rb_sky.clampMax = 1;
    for (int side = 0; side < 6; side++)
        for (int t = 0; t <= SKY_SUBDIVISIONS; t++)
            for (int s = 0; s <= SKY_SUBDIVISIONS; s++)
            {
                float v[3];
                RB_MakeSkyVector((float)(s - h) / h, (float)(t - h) / h, side, 1024, v, nullptr);
                float lengthSq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                float z = v[2];
                // Solves for the factor p at which the ray v meets the cloud sphere, taking the
                // root ahead of the viewer. Straight up, p times the length of v is exactly
                // cloudHeight. The size of v cancels out, so the 1024 passed above does not affect
                // the result.
                float p = (sqrtf(z * z * radius * radius + 2 * radius * cloudHeight * lengthSq +
                                 cloudHeight * cloudHeight * lengthSq) -
                           z * radius) /
                          lengthSq;
                // The hit point measured from the sphere's centre, hence the added radius.
                float u[3] = {v[0] * p, v[1] * p, v[2] * p + radius};
                float length = sqrtf(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
                for (int k = 0; k < 3; k++)
                    u[k] /= length;
                // The coordinates are the angles between that direction and the x and y axes, in
                // radians. Straight up gives about 1.571 for both.
                rb_sky.cloudTexCoords[side][t][s][0] = K_AcosClamped(u[0]);
                rb_sky.cloudTexCoords[side][t][s][1] = K_AcosClamped(u[1]);
            }
}

void RB_SkyStageIterator()
{
    // Returns before anything is drawn, so skyRenderedThisView is not set either.
    if (r_cvars.fastsky->integer)
        return;
    const render_shader_t *shader = tess.shader;
    // Must run while tess still holds the sky triangles.
    RB_ClipSkyTriangles();
    // Squeezes the sky to a single depth: the farthest, so the world covers it, or the nearest
    // with showsky, so that it covers the world.
    if (r_cvars.showsky->integer)
        kglDepthRange(0, 0);
    else
        kglDepthRange(1, 1);
    if (shader->outerBox[0] && shader->outerBox[0] != r_images.defaultImage)
    {
        float light = r_images.identityLight;
        kglColor3f(light, light, light);
        kglPushMatrix();
        GL_State(0);
        // Centres the box on the viewer, so it never seems to come closer.
        kglTranslatef(rb_shade.viewOrigin[0], rb_shade.viewOrigin[1], rb_shade.viewOrigin[2]);
        RB_DrawSkyBox(shader);
        kglPopMatrix();
    }
    RB_BuildCloudData();
    if (tess.numVertexes)
        RB_StageIteratorGeneric();
    // Puts back the full depth range for whatever is drawn next.
    kglDepthRange(0, 1);
    rb_shade.skyRenderedThisView = 1;
}
