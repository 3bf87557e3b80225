// Stand-ins for the model surfaces the entity walk calls, until those land.
#pragma once

struct scene_entity_t;

void R_AddMD3Surfaces(scene_entity_t *ent);
void R_AddMD4Surfaces(scene_entity_t *ent);
