// The step table of the BSP stage: each row is the routine of a step once that step is built.
#include "compiler/bsp/bsp_steps.h"

#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/decals.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/flare_surfaces.h"
#include "compiler/bsp/fog.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/meta_triangles.h"
#include "compiler/bsp/model_insertion.h"
#include "compiler/bsp/portals.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/bsp/surface_models.h"
#include "compiler/bsp/tjunctions.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/surface_extra.h"

const bsp_steps_t builtBSPSteps = {
    AllocDrawSurfaceTable,       // allocMapDrawSurfaces
    SetDefaultSurfaceSampleSize, // setDefaultSurfaceSampleSize
    ProcessDecals,               // processDecals
    BeginCompiledMap,            // beginCompiledMap
    CreateMapFogs,               // createMapFogs
    EmitFogs,                    // emitFogs
    NumberBrushModels,           // numberBrushModels
    AssignSwitchedLightStyles,   // assignSwitchedLightStyles
    EndCompiledMap,              // endCompiledMap
    BeginBSPModel,               // beginBSPModel
    ResetMetaTriangles,          // resetMetaTriangles
    PatchMapDrawSurfs,           // patchMapDrawSurfs
    AddTriangleModels,           // addTriangleModels
    MakeTreePortals,             // makeTreePortals
    FloodEntities,               // floodEntities
    FloodFoundSkybox,            // floodFoundSkybox
    LeakFile,                    // leakFile
    FillOutside,                 // fillOutside
    ClipSidesIntoTree,           // clipSidesIntoTree
    FreeBSPTree,                 // freeBSPTree
    NumberClusters,              // numberClusters
    WritePortalFile,             // writePortalFile
    FloodAreas,                  // floodAreas
    AddEntitySurfaceModels,      // addEntitySurfaceModels
    EmitBSPBrushes,              // emitBSPBrushes
    FogDrawSurfs,                // fogDrawSurfs
    SubdivideFaceSurfaces,       // subdivideFaceSurfaces
    FixTJunctions,               // fixTJunctions
    ClassifyEntitySurfaces,      // classifyEntitySurfaces
    MakeEntityDecals,            // makeEntityDecals
    MakeEntityMetaTriangles,     // makeEntityMetaTriangles
    SmoothMetaTriangles,         // smoothMetaTriangles
    MergeMetaTriangles,          // mergeMetaTriangles
    MakeDebugPortalSurfs,        // makeDebugPortalSurfs
    MakeFogHullSurfs,            // makeFogHullSurfs
    MakeFlareSurfaceStep,        // makeFlareSurface
    FilterDrawsurfsIntoTree,     // filterDrawsurfsIntoTree
    FixBrushSides,               // fixBrushSides
    EndModel,                    // endModel
};

bsp_steps_t bspSteps = builtBSPSteps;

// Steps that add features a compiled map can go without (decals, fog, meta triangles, T-junction
// fixes, models, flares, debug surfaces); a build that lacks only these still writes the map.
static const char *const optionalSteps[] = {
    "ProcessDecals",
    "CreateMapFogs",
    "EmitFogs",
    "ResetMetaTriangles",
    "AddTriangleModels",
    "AddEntitySurfaceModels",
    "FogDrawSurfs",
    "FixTJunctions",
    "MakeEntityDecals",
    "MakeEntityMetaTriangles",
    "SmoothMetaTriangles",
    "MergeMetaTriangles",
    "MakeDebugPortalSurfs",
    "MakeFogHullSurfs",
    "MakeFlareSurface",
    "FogNumberForBounds",
    "Fur",
    "Foliage",
    "AddFlareForSurface",
    "EmitFlareOrShaderSurface",
};

bool StepIsOptional(const char *name)
{
    for (const char *optional : optionalSteps)
        if (!strcmp(optional, name))
            return true;
    return false;
}

// Calls note with the name of every row that is not built; returns their number.
int ForEachUnbuiltStep(void (*note)(const char *name))
{
    int count = 0;
    auto check = [&](auto row, const char *name)
    {
        if (row)
            return;
        count++;
        if (note)
            note(name);
    };
    const bsp_steps_t &s = bspSteps;
    check(s.allocMapDrawSurfaces, "AllocDrawSurfaceTable");
    check(s.setDefaultSurfaceSampleSize, "SetDefaultSurfaceSampleSize");
    check(s.processDecals, "ProcessDecals");
    check(s.beginCompiledMap, "BeginCompiledMap");
    check(s.createMapFogs, "CreateMapFogs");
    check(s.emitFogs, "EmitFogs");
    check(s.numberBrushModels, "NumberBrushModels");
    check(s.assignSwitchedLightStyles, "AssignSwitchedLightStyles");
    check(s.endCompiledMap, "EndCompiledMap");
    check(s.beginBSPModel, "BeginBSPModel");
    check(s.resetMetaTriangles, "ResetMetaTriangles");
    check(s.patchMapDrawSurfs, "PatchMapDrawSurfs");
    check(s.addTriangleModels, "AddTriangleModels");
    check(s.makeTreePortals, "MakeTreePortals");
    check(s.floodEntities, "FloodEntities");
    check(s.floodFoundSkybox, "FloodFoundSkybox");
    check(s.leakFile, "LeakFile");
    check(s.fillOutside, "FillOutside");
    check(s.clipSidesIntoTree, "ClipSidesIntoTree");
    check(s.freeBSPTree, "FreeBSPTree");
    check(s.numberClusters, "NumberClusters");
    check(s.writePortalFile, "WritePortalFile");
    check(s.floodAreas, "FloodAreas");
    check(s.addEntitySurfaceModels, "AddEntitySurfaceModels");
    check(s.emitBSPBrushes, "EmitBSPBrushes");
    check(s.fogDrawSurfs, "FogDrawSurfs");
    check(s.subdivideFaceSurfaces, "SubdivideFaceSurfaces");
    check(s.fixTJunctions, "FixTJunctions");
    check(s.classifyEntitySurfaces, "ClassifyEntitySurfaces");
    check(s.makeEntityDecals, "MakeEntityDecals");
    check(s.makeEntityMetaTriangles, "MakeEntityMetaTriangles");
    check(s.smoothMetaTriangles, "SmoothMetaTriangles");
    check(s.mergeMetaTriangles, "MergeMetaTriangles");
    check(s.makeDebugPortalSurfs, "MakeDebugPortalSurfs");
    check(s.makeFogHullSurfs, "MakeFogHullSurfs");
    check(s.makeFlareSurface, "MakeFlareSurface");
    check(s.filterDrawsurfsIntoTree, "FilterDrawsurfsIntoTree");
    check(s.fixBrushSides, "FixBrushSides");
    check(s.endModel, "EndModel");
    return count;
}
