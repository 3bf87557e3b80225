// Map models: the model cache, misc_model entities as triangle surfaces, and clip brushes under their
// triangles.
#pragma once
#include "compiler/core/kmath.h"
#include "compiler/models/vemo.h"

struct map_entity_t;
struct shader_info_t;

constexpr int MAX_MODELS = 512; // distinct (name, frame) pairs of one run

// One "_remap" key of a misc_model: shaders named from (or every one, for "*") become to.
struct model_remap_t
{
    model_remap_t *next;
    char from[1024];
    char to[64];
};

// The cached model of that name (exact) and frame, or null (also for a null or empty name).
vemo_model_t *FindCachedModel(const char *name, int frame);
// The cached model, else loaded into a new slot; a model that fails to load is cached empty (tried
// once). A path that is absolute or climbs with ".." is not loaded. The 513th model is fatal.
vemo_model_t *FindOrLoadModel(const char *name, int frame);
// Frees every cached model and empties the cache.
void ResetModelCache();
// The misc_model's transform: origin relative to the owner, "angles" (a b c) as (c, a, b) or "angle",
// "modelscale" or "modelscale_vec".
void MiscModelTransform(const map_entity_t *e, const vec3_t ownerOrigin, m4x4_t out);
// Triangle surfaces of the model's triangle surfaces (and clip brushes where the shader or spawn flags
// ask); transform may be null (identity).
void InsertTriangleModel(const char *name, int frame, const m4x4_t transform, const model_remap_t *remaps,
                         shader_info_t *celShader, int entityNum, int castShadows, int recvShadows,
                         int spawnFlags, float lightmapScale);
// Every misc_model targeting the entity (the world: those without "target").
void AddTriangleModels(map_entity_t *entity);
