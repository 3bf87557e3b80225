// Compiled brush sides pointed at the draw surfaces made from them.
#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"

// Walks the entity's emitted draw surfaces and, through each one's sideRef chain, writes the
// surface number and shader into the compiled brush sides, so output numbers must already be
// assigned on both ends.
void FixBrushSides(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- FixBrushSides ---\n");
    for (int i = entity->firstDrawSurf; i < numMapDrawSurfs; i++)
    {
        const map_draw_surf_t *ds = &mapDrawSurfs[i];
        if (ds->outputNum < 0)
            continue;
        for (const side_link_t *ref = ds->sideRef; ref; ref = ref->next)
        {
            const brush_side_t *side = ref->side;
            // Sides without a compiled counterpart carry -1; the upper bound keeps the index
            // inside bspBrushSides.
            if (!side || side->outputNum < 0 || side->outputNum >= numBSPBrushSides)
                continue;
            bsp_brush_side_t *out = &bspBrushSides[side->outputNum];
            // When several surfaces refer to one side, the last one processed stays.
            out->surfaceNum = ds->outputNum;
            if (ds->shader && strcmp(bspShaders[out->shaderNum].name, ds->shader->shader))
                out->shaderNum = FindOrAddBSPShader(ds->shader->shader, &ds->shader->contentFlags,
                                                    &ds->shader->surfaceFlags);
        }
    }
}
