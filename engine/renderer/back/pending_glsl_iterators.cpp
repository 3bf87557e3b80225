// Stand-in for the GLSL stage iterators: until the programs draw, a twin shader draws through
// the fixed-function iterator its original would have used.
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/tess.h"

static void RB_DrawTwinFixedFunction()
{
    RB_IteratorForKind(tess.shader->iteratorKind)();
}

void RB_StageIteratorWater()
{
    RB_DrawTwinFixedFunction();
}

void RB_StageIteratorCheapFancyWater_GLSL()
{
    RB_DrawTwinFixedFunction();
}

void RB_StageIteratorLightmappedMultitexture_GLSL()
{
    RB_DrawTwinFixedFunction();
}

void RB_StageIteratorTerrainAlpha_GLSL()
{
    RB_DrawTwinFixedFunction();
}
