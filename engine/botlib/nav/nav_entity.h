// Navigation entities: one record per entity number, linked into the areas it touches.
#pragma once
#include "engine/shared/botlib_api.h"
#include "engine/shared/botlib_records.h"

constexpr int AAS_WORLD_ENTITY = 1022; // never linked
constexpr int ET_MOVER = 4;

int AAS_UpdateEntity(int entnum, const bot_entity_update_t *state);
// Fills an aas_entity_status_t (zeroed when out of range or not initialized).
void AAS_EntityInfo(int entnum, void *info);
int AAS_EntityModelindex(int entnum);
int AAS_MoverOrigin(int modelnum, vec3_t origin);
int AAS_NextValidEntity(int entnum);
int AAS_SettleOnFloor(vec3_t origin, const vec3_t mins, const vec3_t maxs);
void AAS_ClearEntityLinks();
void AAS_MarkEntitiesStale();
void AAS_UnlinkStaleEntities();
