// Stand-ins for the model surfaces: models register and load, but add nothing to a view yet.
#include "engine/renderer/front/pending_models.h"

void R_AddMD3Surfaces(scene_entity_t *) {}

void R_AddMD4Surfaces(scene_entity_t *) {}
