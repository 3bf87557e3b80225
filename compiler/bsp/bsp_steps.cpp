// The step table of the BSP stage: each row is the routine of a step.
#include "compiler/bsp/bsp_steps.h"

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
