// Stand-ins for the model registry: no handle has a model yet, so every model entity is
// drawn as the entity's placeholder surface.
#include "engine/renderer/front/pending_models.h"

model_def_t *R_GetModelByHandle(int)
{
    return nullptr;
}

int R_ModelKind(const model_def_t *)
{
    return MOD_BAD;
}

brush_model_t *R_ModelBrushModel(const model_def_t *)
{
    return nullptr;
}

void R_AddMD3Surfaces(scene_entity_t *) {}

void R_AddMD4Surfaces(scene_entity_t *) {}
