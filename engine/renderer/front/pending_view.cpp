// Stand-ins for the view calls the back end's walk uses until the view code lands: weak
// definitions, so the real ones replace them without a clash.
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/view.h"

__attribute__((weak)) sort_key_fields_t R_UnpackSortKey(uint32_t sort)
{
    sort_key_fields_t fields;
    int index = (int)((sort >> SORT_SHADER_SHIFT) & SORT_SHADER_MASK);
    fields.shader = index < r_shaders.count ? r_shaders.sorted[index] : r_shaders.defaultShader;
    fields.entityNum = (int)((sort >> SORT_ENTITY_SHIFT) & SORT_ENTITY_MASK);
    fields.fogNum = (int)((sort >> SORT_FOG_SHIFT) & SORT_FOG_MASK);
    fields.dlight = (int)(sort & SORT_DLIGHT_MASK);
    return fields;
}

// Entities are drawn in the world's frame until their orientation can be built.
__attribute__((weak)) void R_EntityOrientation(const scene_entity_t *, const view_setup_t *view,
                                               view_orientation_t *out)
{
    *out = view->worldOrient;
}

__attribute__((weak)) void R_BuildProjection(view_setup_t *, float, bool) {}
