// Surfaces no brush or patch describes: flares, the fog hull box round the map, and debug portal faces.
#pragma once
#include "compiler/core/kmath.h"

struct map_draw_surf_t;
struct map_entity_t;
struct shader_info_t;
struct bsp_tree_t;
struct tree_node_t;

// The new flare record (shader: the name, or the game's flare shader when none or empty; a style outside
// 0-254 becomes 0); null when flares are off.
map_draw_surf_t *MakeFlareSurface(int entityNum, const vec3_t origin, const vec3_t normal, const vec3_t color,
                                  const char *shader, int style);
// The stage's row for MakeFlareSurface.
void MakeFlareSurfaceStep(int entityNum, const vec3_t origin, const vec3_t normal, const vec3_t color,
                          const char *shader, int style);
// The emitter's row: AddFlareForSurface without an offset.
void AddFlareForSurfaceStep(map_draw_surf_t *surface);
// Compiled flare surface of a flare (only when flares are on) or of a shader-only surface (always).
void EmitFlareOrShaderSurface(map_draw_surf_t *surface);
void MakeDebugPortalSurfs(bsp_tree_t *tree);
// The box 128 units outside the map bounds with the shader (nothing for none or empty).
void MakeFogHullSurfs(map_entity_t *entity, bsp_tree_t *tree, const char *shader);
