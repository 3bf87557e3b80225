// Meta triangles: surfaces broken into a pool of triangles, smoothed, and merged back into larger surfaces.
#pragma once
#include "common/bsp_format.h"
#include "compiler/core/kmath.h"

struct shader_info_t;
struct brush_side_t;
struct map_draw_surf_t;
struct map_entity_t;

constexpr int META_POOL_STEP = 1024;          // both pools start with and grow by at least this many
constexpr int MAX_SMOOTH_VERTS = 256;         // vertices and distinct normals of one smoothing group
constexpr int MAX_META_GROUP_TRIANGLES = 514; // triangles of one merge group
constexpr int META_SCORE_ADEQUATE = 120200;   // added at once during a scan
constexpr int META_SCORE_GOOD = 110000;       // the best of a scan is added above this
constexpr int META_SCORE_RANGE_FAIL = -10;    // the texture range would be exceeded
constexpr int META_SURFACE_FULL = -1000;      // FindOrAddSurfaceVertex: no room

struct meta_triangle_t
{
    shader_info_t *shader; // null once merged into a surface
    brush_side_t *side;    // of the source surface's first side reference, or null
    int entityNum, surfaceNum;
    int planeNum; // -1 when the plane was computed from the triangle
    int fogNum, sampleSize;
    int castShadows, recvShadows;
    vec4_t plane;
    vec3_t lightmapAxis;
    int indexes[3]; // into the meta vertex pool
};

// The pools (valid up to their counts).
extern bsp_draw_vert_t *metaVerts;
extern int numMetaVerts;
extern meta_triangle_t *metaTriangles;
extern int numMetaTriangles;

// Statistics (kept for the whole compile).
extern int numMetaSurfaces, numPatchMetaSurfaces, numSmoothedVerts, numMergedSurfaces, numMergedVerts;

// Empties both pools (their memory is kept).
void ResetMetaTriangles();
// Releases both pools' memory.
void FreeMetaTriangles();
// Stores a copy of the template with the three vertices; planeNum < 0 computes the plane from the
// points. Index of the triangle, -1 when refused (an edge shorter than 0.125 or no plane).
int StoreMetaTriangle(const meta_triangle_t *tmpl, const bsp_draw_vert_t *a, const bsp_draw_vert_t *b,
                      const bsp_draw_vert_t *c, int planeNum);
// A new meta surface of the subdivided patch grid; the patch is cleared unless its shader is solid.
void PatchToMetaSurface(map_draw_surf_t *surface);
void MakeEntityMetaTriangles(map_entity_t *entity);
void SmoothMetaTriangles();
void MergeMetaTriangles();
// Score of the triangle in the surface (added unless testOnly); 0 when refused, META_SCORE_RANGE_FAIL
// when the texture range would be exceeded.
int ScoreAndAddMetaTriangle(map_draw_surf_t *surface, meta_triangle_t *triangle, bool testOnly);
