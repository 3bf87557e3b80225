// Entity lighting from the world's light grid and the scene's dynamic lights, the grid sample
// of the entry-point table, and the dynamic lights that reach a brush model.
#pragma once

struct scene_entity_t;
struct scene_refdef_t;
struct brush_model_t;

// The light-grid part of an entity's lighting: ambient, directed and the world-space direction.
void R_GridLightingForEntity(scene_entity_t *entity);
// An entity's lighting, once per frame (the computed flag is cleared when it is added to a scene).
void R_LightSceneEntity(const scene_refdef_t *refdef, scene_entity_t *entity);
// 0 without a light grid (outputs untouched); else 1 with the grid's colours and direction at point.
int R_SampleLightAt(float *point, float *ambient, float *directed, float *direction);
// The scene's lights that reach a brush model, in the current orientation: the current
// entity's dlight flag and the model's surfaces' dlight bits of the current frame.
void R_DlightBrushModel(const brush_model_t *model);
