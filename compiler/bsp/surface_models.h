// Shader decorations of surfaces: models scattered over them, foliage instance surfaces, and fur layers.
#pragma once
#include "common/bsp_format.h"
#include "compiler/core/kmath.h"

struct map_draw_surf_t;
struct map_entity_t;
struct surface_model_t;
struct foliage_t;

constexpr int MAX_FOLIAGE_INSTANCES = 8192; // per foliage entry and surface

struct foliage_instance_t
{
    vec3_t xyz, normal;
};

// The pool of the foliage entry being scattered.
extern foliage_instance_t foliageInstances[MAX_FOLIAGE_INSTANCES];
extern int numFoliageInstances;

// Models placed on the surface by its shader's surface model entries (negative: an insertion error).
int PlaceSurfaceModels(map_draw_surf_t *ds);
void AddEntitySurfaceModels(map_entity_t *entity);
// Foliage surfaces of the surface's shader's foliage entries.
void AddFoliageInstances(map_draw_surf_t *ds);
// The surface pushed out along its normals and layer copies with fading alpha.
void AddFurLayers(map_draw_surf_t *ds);
