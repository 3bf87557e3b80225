// Fog volumes: the map's fog table, fogging and chopping draw surfaces by fog brushes, and the compiled fog
// records.
#pragma once
#include "compiler/core/bsp_file.h"
#include "compiler/core/kmath.h"

struct shader_info_t;
struct map_brush_t;
struct map_entity_t;
struct map_draw_surf_t;

constexpr int MAX_FOG_FRAGMENTS = 1024; // outside pieces of one chop
constexpr float FOG_CHOP_EPSILON = 0.1f;

// One fog volume: a fog brush, or the whole map (brush null) for the world's global fog.
struct map_fog_t
{
    shader_info_t *si;
    map_brush_t *brush;
    int visibleSide; // side of the brush facing the fog direction, -1 until known
};

extern map_fog_t mapFogs[MAX_MAP_FOGS];
extern int numMapFogs;
extern int numFogFragments;      // polygon pieces cut off outside fogs
extern int numFogPatchFragments; // patch pieces cut off outside fogs

// The fog table from the fog brushes of every entity and the world's "_fog"/"fog" key (nothing with -nofog).
void CreateMapFogs();
// Gives the entity's draw surfaces the fog they lie in, cutting faces and patches at fog brush sides.
void FogDrawSurfs(map_entity_t *entity);
// Fog whose brush bounds (grown by epsilon) overlap the box most, a global fog, else the default fog number.
int FogNumberForBounds(const vec3_t mins, const vec3_t maxs, float epsilon);
// The fog records of the compiled map.
void EmitFogs();
