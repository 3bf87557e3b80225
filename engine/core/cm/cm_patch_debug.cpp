// Debug drawing of the facets of the patch a trace hit last, through the renderer's callback.
#include <cstring>

#include "engine/core/cm/cm_patch.h"
#include "engine/core/cvar.h"
#include "engine/core/app_calls.h"
#include "engine/core/print.h"

// The plane of border k (the surface plane for k == numBorders), facing out of the facet when
// outward, moved by the debug size and by a player box's reach along it (sign -1 pulls in).
static void CM_DebugPlane(const patch_collision_t *pc, const patch_facet_t *facet, int k, bool outward,
                          float sign, float debugSize, float plane[4])
{
    static const float reach[3] = {15, 15, 28};
    // The surface plane counts as a border with the facet behind it.
    bool inward = k < facet->numBorders ? facet->borderInward[k] : false;
    int index = k < facet->numBorders ? facet->borderPlanes[k] : facet->surfacePlane;
    memcpy(plane, pc->planes[index].plane, sizeof(float) * 4);
    // Outward wants the facet behind the plane; otherwise it must be in front, as ClipWinding
    // keeps the front part.
    if (outward ? inward : !inward)
        for (int i = 0; i < 4; i++)
            plane[i] = -plane[i];
    plane[3] += sign * debugSize;
    vec3_t v, back;
    // Takes the box corner farthest along the normal. For (0, 0, 1, 64) and size 2 the distance
    // becomes 64 + 2 + 28 = 94; turned around and pulled in it is -64 - 2 - 28 = -94, the same
    // surface, so faces and cutting planes meet.
    for (int i = 0; i < 3; i++)
        v[i] = plane[i] > 0 ? reach[i] : -reach[i];
    Vec3Negate(plane, back);
    plane[3] += sign * fabsf(Vec3Dot(v, back));
}

void CM_DrawDebugFacets(cm_debug_draw_t drawPoly)
{
    int mode = Cvar_Get("r_debugSurface", "0", 0)->integer;
    // Modes other than 1 go to the bot drawing, if that callback is set.
    if (mode != 1)
    {
        if (com_app.DrawBotDebugPolygons)
            com_app.DrawBotDebugPolygons(drawPoly, mode);
        return;
    }
    int hitFacet;
    const patch_collision_t *pc = CM_DebugPatch(&hitFacet);
    if (!pc)
        return;
    float debugSize = Cvar_Get("cm_debugSize", "2", 0)->value;

    for (int f = 0; f < pc->numFacets; f++)
    {
        const patch_facet_t *facet = &pc->facets[f];
        // Each plane, the surface plane last, becomes a face: a large square cut by all the other
        // planes.
        for (int k = 0; k < facet->numBorders + 1; k++)
        {
            float plane[4];
            CM_DebugPlane(pc, facet, k, true, 1, debugSize, plane);
            winding_t *w = BaseWindingForPlane(plane, plane[3]);
            for (int j = 0; j < facet->numBorders + 1 && w; j++)
            {
                if (j == k)
                    continue;
                float clip[4];
                CM_DebugPlane(pc, facet, j, false, -1, debugSize, clip);
                ClipWinding(&w, clip, clip[3], CM_POINT_EPSILON);
            }
            if (w)
            {
                // Colour 4 marks the facet the trace hit.
                drawPoly(f == hitFacet ? 4 : 1, w->numpoints, w->p[0]);
                FreeWinding(w);
            }
            else
                Com_PrintMessage("winding chopped away by border planes\n");
        }
    }

    vec3_t block[4];
    if (CM_PatchDebugBlock(block))
    {
        // The callback takes a pointer to consecutive points, and the second triangle, corners 2,
        // 3 and 0, is not consecutive in block.
        vec3_t tri[3];
        Vec3Copy(block[0], tri[0]);
        Vec3Copy(block[1], tri[1]);
        Vec3Copy(block[2], tri[2]);
        drawPoly(2, 3, tri[0]);
        Vec3Copy(block[2], tri[0]);
        Vec3Copy(block[3], tri[1]);
        Vec3Copy(block[0], tri[2]);
        drawPoly(2, 3, tri[0]);
    }
}
