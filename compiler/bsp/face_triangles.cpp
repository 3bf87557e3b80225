// Triangles of planar faces and decals: the strip through the lowest vertex, or a fan round the centroid.
#include "compiler/bsp/face_triangles.h"

#include <cstdlib>
#include <cstring>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"

// Turns the vertex loop of a face or decal into a triangle index list; surfaces of other types, or
// without vertices, are left untouched. StripFaceIntoTriangles tries zigzag strips from successive
// starting corners and hands the surface to FanFaceFromCentroid when the last attempt does not
// hold the needed number of indexes. The strip path keeps the vertices, while the fan path
// replaces the array with one a vertex longer, so pointers into it may not survive either call.
// Both paths store their result through SetIndexes, then raise their own counter and classify the
// finished surface.
static bool FaceLike(const map_draw_surf_t *surface)
{
    return (surface->type == SURFACE_FACE || surface->type == SURFACE_DECAL) && surface->numVerts > 0;
}

static void SetIndexes(map_draw_surf_t *surface, const int *indexes, int count)
{
    // The old list goes before the copy is made, so the source must not be the surface's own index
    // array.
    free(surface->indexes);
    surface->indexes = static_cast<int *>(safe_malloc(sizeof(int) * (size_t)count));
    memcpy(surface->indexes, indexes, sizeof(int) * (size_t)count);
    surface->numIndexes = count;
}

// Smallest x, then y, then z; the first vertex on full ties.
static int LowestVertex(const map_draw_surf_t *surface)
{
    int best = 0;
    for (int i = 1; i < surface->numVerts; i++)
    {
        // Exact float compares: of (0,8,0), (0,0,0) and (8,0,0) the second wins on y after tying
        // on x.
        const float *a = surface->verts[i].xyz, *b = surface->verts[best].xyz;
        if (a[0] < b[0] || (a[0] == b[0] && (a[1] < b[1] || (a[1] == b[1] && a[2] < b[2]))))
            best = i;
    }
    return best;
}

void FanFaceFromCentroid(map_draw_surf_t *surface)
{
    if (!FaceLike(surface))
        return;
    const int n = surface->numVerts;
    bsp_draw_vert_t *verts =
        static_cast<bsp_draw_vert_t *>(safe_malloc(sizeof(bsp_draw_vert_t) * (size_t)(n + 1)));
    // The rim moves up by one to leave slot 0 for the centre, so old vertex i is now i + 1.
    memcpy(verts + 1, surface->verts, sizeof(bsp_draw_vert_t) * (size_t)n);

    bsp_draw_vert_t centre;
    memset(&centre, 0, sizeof(centre));
    // Colours are summed in ints because a byte would overflow on the second bright vertex; the
    // division below truncates, so 255 and 0 give 127.
    int colorSum[BSP_LIGHT_STYLES][4] = {};
    for (int i = 1; i <= n; i++)
    {
        const bsp_draw_vert_t &v = verts[i];
        for (int k = 0; k < 3; k++)
        {
            centre.xyz[k] += v.xyz[k];
            centre.normal[k] += v.normal[k];
        }
        for (int k = 0; k < 2; k++)
            centre.st[k] += v.st[k];
        for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        {
            centre.lightmap[s][0] += v.lightmap[s][0];
            centre.lightmap[s][1] += v.lightmap[s][1];
            for (int c = 0; c < 4; c++)
                colorSum[s][c] += v.color[s][c];
        }
    }
    const float inv = 1.0f / (float)n;
    for (int k = 0; k < 3; k++)
        centre.xyz[k] *= inv;
    for (int k = 0; k < 2; k++)
        centre.st[k] *= inv;
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
    {
        centre.lightmap[s][0] *= inv;
        centre.lightmap[s][1] *= inv;
        for (int c = 0; c < 4; c++)
        {
            int average = colorSum[s][c] / n;
            centre.color[s][c] = (uint8_t)(average > 255 ? 255 : average);
        }
    }
    // The normal is a plain sum that only needs scaling to unit length. Opposed normals can cancel
    // to zero, and then the first rim vertex lends its own.
    if (Vec3NormalizeInPlace(centre.normal) == 0.0f)
        Vec3Copy(verts[1].normal, centre.normal);
    verts[0] = centre;

    free(surface->verts);
    surface->verts = verts;
    surface->numVerts = n + 1;

    int *indexes = static_cast<int *>(safe_malloc(sizeof(int) * (size_t)n * 3));
    for (int i = 1; i <= n; i++)
    {
        indexes[(i - 1) * 3 + 0] = 0;
        indexes[(i - 1) * 3 + 1] = i;
        // The last triangle wraps to the first rim vertex: four corners give 0,1,2, 0,2,3, 0,3,4
        // and 0,4,1.
        indexes[(i - 1) * 3 + 2] = i == n ? 1 : i + 1;
    }
    SetIndexes(surface, indexes, n * 3);
    free(indexes);
    numFanSurfaces++;
    ClassifyDrawSurfaces(1, surface);
}

void StripFaceIntoTriangles(map_draw_surf_t *surface)
{
    if (!FaceLike(surface))
        return;
    const int n = surface->numVerts;
    if (n == 3)
    {
        const int triangle[3] = {0, 1, 2};
        SetIndexes(surface, triangle, 3);
        numStripSurfaces++;
        ClassifyDrawSurfaces(1, surface);
        return;
    }

    // Starting at the lowest corner makes the strip independent of which vertex the loop happens
    // to begin with; autosprite shaders keep the given order instead.
    const int least = surface->shader && surface->shader->autosprite ? 0 : LowestVertex(surface);
    const int wanted = (n - 2) * 3;
    // Checked before the fixed buffer is filled: 343 vertices need 1023 indexes and pass, 344 need
    // 1026 and stop the compile.
    if (wanted > MAX_FACE_INDEXES)
        FatalError("MAX_INDEXES exceeded for surface (%d > %d) (%d verts)", wanted, MAX_FACE_INDEXES, n);

    int indexes[MAX_FACE_INDEXES + 6]; // a failing rotation may run one pair past the count
    int count = 0;
    // false (nothing added) when the triangle is degenerate on a face of more than four vertices
    auto addTriangle = [&](int a, int b, int c)
    {
        if (n > 4 && TriangleIsDegenerate(surface->verts, a, b, c))
            return false;
        indexes[count++] = a;
        indexes[count++] = b;
        indexes[count++] = c;
        return true;
    };
    for (int r = 0; r < n; r++)
    {
        const int rot = (r + least) % n;
        count = 0;
        bool abandoned = false;
        for (int i = 0; !abandoned && i < n - 2 - i; i++)
        {
            // The two ends of the loop close in on each other. Six vertices at rotation 0 give
            // 5,0,4 and 4,0,1, then 4,1,3 and 3,1,2, which is the wanted twelve indexes.
            abandoned = !addTriangle((n - 1 - i + rot) % n, (i + rot) % n, (n - 2 - i + rot) % n);
            if (!abandoned && i + 1 != n - 1 - i)
                abandoned = !addTriangle((n - 2 - i + rot) % n, (i + rot) % n, (i + 1 + rot) % n);
        }
        if (!abandoned && count == wanted)
            break;
    }

    if (count != wanted)
    {
        // The fan sets the indexes, counter and classification itself, so nothing may follow it
        // here.
        FanFaceFromCentroid(surface);
        return;
    }
    SetIndexes(surface, indexes, count);
    numStripSurfaces++;
    ClassifyDrawSurfaces(1, surface);
}
