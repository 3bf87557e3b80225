// Stand-ins for the model registry and the model surfaces the entity walk calls, until
// those land.
#pragma once

struct model_def_t;
struct brush_model_t;
struct scene_entity_t;

// Kinds of a registered model.
enum
{
    MOD_BAD = 0,
    MOD_BRUSH = 1,
    MOD_MD3 = 2,
    MOD_MD4 = 3,
};

// The model of a handle, or null when there is none.
model_def_t *R_GetModelByHandle(int handle);
int R_ModelKind(const model_def_t *model);
brush_model_t *R_ModelBrushModel(const model_def_t *model);
void R_AddMD3Surfaces(scene_entity_t *ent);
void R_AddMD4Surfaces(scene_entity_t *ent);
