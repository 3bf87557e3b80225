// The BSP stage's results as compiled-map records: shaders, planes, brushes, models, the node and leaf tree,
// light styles.
#pragma once
#include "compiler/bsp/bsp.h"

constexpr int MAX_SWITCHED_LIGHTS = 32;
constexpr int SWITCHED_STYLE_BASE = 32; // first style given to targeted lights

extern int numStrippedLights; // untargeted lights dropped by the last AssignSwitchedLightStyles

void BeginCompiledMap();
// Index of a shader record; contentFlags and surfaceFlags may be null (any). A null name is "noshader".
int FindOrAddBSPShader(const char *name, const int *contentFlags, const int *surfaceFlags);
// Compiled brushes and sides of the list; either output may be null.
void EmitBSPBrushes(map_brush_t *brushes, int *firstBrush, int *numBrushes);
void BeginBSPModel(map_entity_t *entity);
void EndModel(map_entity_t *entity, tree_node_t *headnode);
// Node index, or -(leaf count) for a leaf.
int WriteDrawNodes_r(tree_node_t *node);
// "model" "*n" on every entity with geometry, in compile order; an instance without geometry takes
// the number of its source (the entity whose "_clonename" its "_ins", "_instance" or "_clone" names).
void NumberBrushModels();
void AssignSwitchedLightStyles();
// Planes, entity text, the surface extra file and "%s.bsp" of the output base name.
void EndCompiledMap();
void FreeBSPTree(bsp_tree_t *tree);
// The model being built while surfaces are emitted (grows its bounds), -1 outside a model.
int CurrentBSPModel();
