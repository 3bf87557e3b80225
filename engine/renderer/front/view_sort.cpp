// Draw surfaces of a view: queueing with the sort key, the byte radix sort, the portal and
// water sub-views the sorted list asks for, and the draw-surfaces command.
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/shaders.h"
#include "engine/core/cvar.h"

#include <cstring>

// Collects a view's surfaces under 32-bit keys, sorts them and submits them as one command. The
// key packs shader, entity, fog and dynamic light, so surfaces that share all four end up
// adjacent. Once sorted, the list is searched for water and portal entries, whose sub-views run
// through R_DrawView and queue their commands ahead of this view's.
void R_QueueDrawSurface(surface_tag_t *surface, const render_shader_t *shader, int fogIndex, int dlight)
{
    scene_refdef_t &refdef = r_globals.refdef;
    // A full list takes nothing more, so no earlier entry is overwritten and no view's
    // range runs past the list.
    if (refdef.numDrawSurfs >= MAX_DRAW_SURFS)
        return;
    sorted_surf_t &entry = refdef.drawSurfs[refdef.numDrawSurfs & DRAW_SURF_MASK];
    // The parts are combined without masking, so each must fit its own bit field.
    entry.sort = ((uint32_t)shader->sortedIndex << SORT_SHADER_SHIFT) | r_globals.shiftedEntityNum |
                 ((uint32_t)fogIndex << SORT_FOG_SHIFT) | (uint32_t)dlight;
    entry.surface = surface;
    refdef.numDrawSurfs++;
}

// One stable counting pass over byte `shift / 8` of the keys.
static void R_RadixPass(int shift, int count, const sorted_surf_t *source, sorted_surf_t *dest)
{
    int counts[256] = {};
    for (int i = 0; i < count; i++)
        counts[(source[i].sort >> shift) & 0xFF]++;
    // Turns counts into start positions: counts 3, 2, 4 become 0, 3, 5. Scattering in source order
    // then keeps equal bytes in order.
    int position = 0;
    for (int &slot : counts)
    {
        int n = slot;
        slot = position;
        position += n;
    }
    for (int i = 0; i < count; i++)
        dest[counts[(source[i].sort >> shift) & 0xFF]++] = source[i];
}

// Sorting from the lowest byte up works because each pass is stable. The even number of passes
// leaves the result in list.
void R_RadixSortSurfaces(sorted_surf_t *list, sorted_surf_t *scratch, int count)
{
    R_RadixPass(0, count, list, scratch);
    R_RadixPass(8, count, scratch, list);
    R_RadixPass(16, count, list, scratch);
    R_RadixPass(24, count, scratch, list);
}

static bool R_ShaderDrawsWater(const render_shader_t *shader)
{
    return shader && shader->iteratorKind == SI_WATER;
}

void R_SortAndSubmitSurfaces(sorted_surf_t *list, int count)
{
    if (count < 1)
    {
        R_QueueDrawSurfsCommand(list, count);
        return;
    }
    if (count > MAX_DRAW_SURFS)
        count = MAX_DRAW_SURFS;
    // The scratch array is shared by all views; this view is done with it before a sub-view sorts.
    R_RadixSortSurfaces(list, r_globals.sortScratch, count);

    for (int i = 0; i < count; i++)
    {
        sort_key_fields_t key = R_UnpackSortKey(list[i].sort);
        if (R_ShaderDrawsWater(key.shader))
        {
            R_RenderWaterViews(&list[i]);
            // The first water entry alone is tried, whether or not it draws.
            break;
        }
    }

    for (int i = 0; i < count; i++)
    {
        sort_key_fields_t key = R_UnpackSortKey(list[i].sort);
        // Stopping here relies on the key order visiting shaders by rising sort value.
        if (key.shader->sort > SS_PORTAL)
            break;
        if (key.shader->sort == 0)
            re_services.Error(1, "Shader '%s'with sort == SS_BAD", key.shader->name);
        if (R_RenderPortalView(&list[i], key.entityNum))
        {
            // Leaves this view's own surfaces unsubmitted, so the portal's view stands alone.
            if (r_cvars.portalOnly->integer)
                return;
            break;
        }
    }
    R_QueueDrawSurfsCommand(list, count);
}

// Copies refdef and the view but keeps only a pointer to the surfaces, so the list must outlive
// the command. Without command space the view is dropped.
void R_QueueDrawSurfsCommand(sorted_surf_t *drawSurfs, int numDrawSurfs)
{
    draw_surfs_cmd_t *cmd = static_cast<draw_surfs_cmd_t *>(R_GetCommandBuffer(sizeof(draw_surfs_cmd_t)));
    if (!cmd)
        return;
    cmd->commandId = RCMD_DRAW_SURFS;
    cmd->refdef = r_globals.refdef;
    cmd->view = r_globals.viewParms;
    cmd->drawSurfs = drawSurfs;
    cmd->numDrawSurfs = numDrawSurfs;
}
