// The scene: entities, dynamic lights and polygons added into the current back-end frame,
// and the rendering of a scene definition as one view.
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/ref_services.h"

void R_AllocateSceneArrays(scene_frame_arrays_t *arrays)
{
    arrays->polys = static_cast<scene_poly_t *>(
        re_services.Hunk_Alloc((int)sizeof(scene_poly_t) * r_globals.maxPolys, 1));
    arrays->polyVerts = static_cast<scene_poly_vert_t *>(
        re_services.Hunk_Alloc((int)sizeof(scene_poly_vert_t) * r_globals.maxPolyVerts, 1));
    arrays->drawSurfs =
        static_cast<sorted_surf_t *>(re_services.Hunk_Alloc((int)sizeof(sorted_surf_t) * MAX_DRAW_SURFS, 1));
    if (!r_globals.sortScratch)
        r_globals.sortScratch = static_cast<sorted_surf_t *>(
            re_services.Hunk_Alloc((int)sizeof(sorted_surf_t) * MAX_DRAW_SURFS, 1));
}

scene_frame_arrays_t *R_CurrentSceneArrays()
{
    return &r_globals.backEndFrames[r_globals.smpFrame]->scene;
}
