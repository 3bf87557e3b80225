// The BSP stage's steps that live in other units, as one table tests may replace rows of.
#pragma once
#include <libxml/tree.h>

#include "compiler/bsp/bsp.h"

struct map_entity_t;

// Each row is the step's routine (bsp_steps.cpp); the pipeline calls every row it reaches.
struct bsp_steps_t
{
    // whole compile
    void (*allocMapDrawSurfaces)(); // zeroed working draw-surface table, count 0
    void (*setDefaultSurfaceSampleSize)(int size);
    void (*processDecals)();
    void (*beginCompiledMap)();
    void (*createMapFogs)();
    void (*emitFogs)(); // fog records into the compiled map
    void (*numberBrushModels)();
    void (*assignSwitchedLightStyles)();
    void (*endCompiledMap)(); // surface extra file and "%s.bsp"

    // per model
    void (*beginBSPModel)(map_entity_t *e);
    void (*resetMetaTriangles)();
    void (*patchMapDrawSurfs)(map_entity_t *e);
    void (*addTriangleModels)(map_entity_t *e);
    void (*makeTreePortals)(bsp_tree_t *tree);
    bool (*floodEntities)(bsp_tree_t *tree); // true when the map is closed
    bool (*floodFoundSkybox)();              // the last flood met a sky box entity
    xmlNodePtr (*leakFile)(bsp_tree_t *tree);
    void (*fillOutside)(tree_node_t *headnode);
    void (*clipSidesIntoTree)(map_entity_t *e, bsp_tree_t *tree);
    void (*freeBSPTree)(bsp_tree_t *tree);
    void (*numberClusters)(bsp_tree_t *tree);
    void (*writePortalFile)(bsp_tree_t *tree);
    void (*floodAreas)(bsp_tree_t *tree);
    void (*addEntitySurfaceModels)(map_entity_t *e);
    void (*emitBSPBrushes)(map_brush_t *brushes, int *firstBrush, int *numBrushes);
    void (*fogDrawSurfs)(map_entity_t *e);
    void (*subdivideFaceSurfaces)(map_entity_t *e, bsp_tree_t *tree);
    void (*fixTJunctions)(map_entity_t *e);
    void (*classifyEntitySurfaces)(map_entity_t *e);
    void (*makeEntityDecals)(map_entity_t *e);
    void (*makeEntityMetaTriangles)(map_entity_t *e);
    void (*smoothMetaTriangles)();
    void (*mergeMetaTriangles)();
    void (*makeDebugPortalSurfs)(bsp_tree_t *tree);
    void (*makeFogHullSurfs)(map_entity_t *e, bsp_tree_t *tree, const char *shader);
    void (*makeFlareSurface)(int entityNum, const vec3_t origin, const vec3_t normal, const vec3_t color,
                             const char *shader, int style);
    void (*filterDrawsurfsIntoTree)(map_entity_t *e, bsp_tree_t *tree);
    void (*fixBrushSides)(map_entity_t *e);
    void (*endModel)(map_entity_t *e, tree_node_t *headnode);
};

// The table the pipeline calls through; tests may replace rows.
extern bsp_steps_t bspSteps;
// The rows as built (what bspSteps starts as).
extern const bsp_steps_t builtBSPSteps;
