// Map entity queries and the engine services the navigation code reaches through them.
#pragma once
#include "engine/shared/botlib_api.h"

// Declares lookups into the loaded map entities beside thin wrappers for engine traces and debug
// lines. AAS_LoadMapEntities has to run before the key queries can find anything; entities are
// then numbered from 1, with 0 as none.
constexpr int MAX_BSPENTITIES = 2048;
constexpr int MAX_DEBUGLINES = 1024;

void AAS_EngineTrace(bot_trace_result_t *result, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                     const vec3_t end, int passent, int contentmask);
int AAS_ContentsAtPoint(vec3_t point);
// *trace is read as well as written, so it must hold a result before the call.
int AAS_EntityBoxTrace(int entnum, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                       int contentmask, bot_trace_result_t *trace);
void AAS_ModelBounds(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin);
void AAS_LoadMapEntities();
void AAS_FreeMapEntities();
int AAS_BspEntityNext(int ent);
int AAS_BspEntityKeyString(int ent, const char *key, char *value, int size);
int AAS_BspEntityKeyVector(int ent, const char *key, vec3_t v);
int AAS_BspEntityKeyFloat(int ent, const char *key, float *value);
int AAS_BspEntityKeyInt(int ent, const char *key, int *value);
void AAS_ShowDebugLine(const vec3_t start, const vec3_t end, int color);
void AAS_ShowPermanentLine(const vec3_t start, const vec3_t end, int color);
