// Map patches: "patchDef2" blocks of the map source, curve measures, and level-of-detail groups of touching
// patches.
#pragma once
#include <cstdint>

#include "compiler/bsp/patch_mesh.h"
#include "compiler/core/kmath.h"

struct shader_info_t;
struct index_map_t;
struct map_entity_t;

constexpr int MAX_ENTITY_PATCHES = 0x20000; // patches of one entity (size of the grouping tables)

struct map_patch_t
{
    map_patch_t *next; // next patch of the entity's list
    int entityNum;     // map entity number
    int brushNum;      // the entity's source-brush counter when read
    int castShadows, recvShadows;
    patch_grid_t mesh; // control grid (owns its vertices)
    shader_info_t *shader, *celShader;
    float lightmapScale;
    vec3_t eMins, eMaxs; // entity bounds (index-mapped area)
    index_map_t *indexMap;
    int grouped;
    float longestCurve; // largest curve length, later the largest of its group
    int maxIterations;  // subdivision level, later the largest of its group
};

// Reads the block that follows the keyword "patchDef2" (the current tokenizer stream) and, unless
// discard (lights-only reading or -nocurves), makes it a patch of the entity (MakeMapPatch).
// oldBrushFormat: no key/value pair may follow the points. Sizes above 32, below 3 or even are fatal
// "ParsePatch: bad size".
void ParsePatch(map_entity_t *entity, int brushNum, bool oldBrushFormat, bool discard);
// Makes a patch of a control grid (width x height points, row by row, copied) with the shader
// "textures/<shaderName>": a degenerate grid is reported ("degenerate patch") and dropped (null);
// otherwise the curve measures are taken and the patch goes to the front of the entity's list.
map_patch_t *MakeMapPatch(map_entity_t *entity, int brushNum, const char *shaderName, int width, int height,
                          const bsp_draw_vert_t *verts);
// True when all points coincide with point 0 or lie on one line through it.
bool PatchIsDegenerate(int count, const bsp_draw_vert_t *verts);
// Releases a patch record and its grid.
void ReleaseMapPatch(map_patch_t *patch);

// Raises *levels to what one control triple (a end, b control, c end) needs within maxError.
void GrowCurveIterations(int *levels, float maxError, const vec3_t a, const vec3_t b, const vec3_t c);

// Makes one patch draw surface per patch of the entity, touching patches sharing one level of detail.
void PatchMapDrawSurfs(map_entity_t *entity);
// True when some control point of b lies within 1.0 of some control point of a on each axis.
bool PatchesTouch(const map_patch_t *a, const map_patch_t *b);
