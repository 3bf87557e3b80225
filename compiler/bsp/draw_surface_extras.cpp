// Surface extra records copied from the working draw surfaces, and the header comment of their blocks.
#include <cstdio>

#include "compiler/bsp/draw_surfaces.h"
#include "compiler/core/surface_extra.h"

// " // %s V: %d I: %d %s": the type name, the vertex and index counts and "planar" or nothing.
static void DescribeDrawSurface(const map_draw_surf_t *ds, char *text, size_t size)
{
    const char *typeName = ds->type >= 0 && ds->type < NUM_SURFACE_TYPES ? surfaceTypeNames[ds->type] : "";
    snprintf(text, size, " // %s V: %d I: %d %s", typeName, ds->numVerts, ds->numIndexes,
             ds->planar ? "planar" : "");
}

surface_extra_t *StoreSurfaceExtra(map_draw_surf_t *ds, int number)
{
    if (!ds || number < 0)
        return nullptr;
    describeSurfaceExtraSource = DescribeDrawSurface;
    surface_extra_t *se = AllocSurfaceExtra();
    se->mds = ds;
    se->si = ds->shader;
    se->parentSurfaceNum = ds->parent ? ds->parent->outputNum : -1;
    se->entityNum = ds->entityNum;
    se->castShadows = ds->castShadows;
    se->recvShadows = ds->recvShadows;
    se->sampleSize = ds->sampleSize;
    se->longestCurve = ds->longestCurve;
    Vec3Copy(ds->lightmapAxis, se->lightmapAxis);
    return se;
}
