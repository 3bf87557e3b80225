// Filtering the working draw surfaces into the tree's leaves and emitting them into the compiled map.
#pragma once
#include "compiler/bsp/bsp.h"
#include "compiler/bsp/draw_surfaces.h"

struct map_draw_surf_t;
struct bsp_draw_surface_t;
struct winding_t;

constexpr float FILTER_POINT_EPSILON = 0.1f; // a point this close to a node plane goes both ways
constexpr float FILTER_SPLIT_EPSILON = 0.1f; // splitting a winding by a node plane
constexpr int VERTEX_CACHE_SIZE = 16;        // entries of the reorder's vertex cache
constexpr int NUM_DEBUG_COLORS = 12;

// A leaf's reference to a compiled surface.
struct surface_ref_t
{
    surface_ref_t *next;
    int outputNum;
};

// Steps of the surface pass that other units provide (tests may replace rows).
struct emit_steps_t
{
    void (*stripFaceIntoTriangles)(map_draw_surf_t *surface);
    int (*fogNumberForBounds)(const vec3_t mins, const vec3_t maxs, float epsilon);
    void (*furSurfaces)(map_draw_surf_t *surface);
    void (*foliage)(map_draw_surf_t *surface);
    void (*addFlareForSurface)(map_draw_surf_t *surface);
    void (*emitFlareOrShaderSurface)(map_draw_surf_t *surface);
};
extern emit_steps_t emitSteps;
// The rows as built (what emitSteps starts as).
extern const emit_steps_t builtEmitSteps;

// Counters of the pass (the stripped, fanned and surface model counts belong to their units).
extern int numRedundantIndexes;
extern int numSurfacesByType[NUM_SURFACE_TYPES]; // emitted per working type
extern int numSkyboxSurfaces;
extern int numStripSurfaces, numFanSurfaces, numSurfaceModels; // printed here, counted by their steps

extern const unsigned char debugColors[NUM_DEBUG_COLORS][3];

void FilterDrawsurfsIntoTree(map_entity_t *entity, bsp_tree_t *tree);
int FilterPointThroughTree_r(const vec3_t point, map_draw_surf_t *surface, tree_node_t *node);
// The winding is consumed.
int FilterWindingThroughTree_r(winding_t *winding, map_draw_surf_t *surface, tree_node_t *node);
int FilterFaceSurfaceIntoTree(map_draw_surf_t *surface, bsp_tree_t *tree);
int FilterTriangleSurfaceIntoTree(map_draw_surf_t *surface, bsp_tree_t *tree);

// The next compiled surface, set up from the working one (shared by every emitter).
bsp_draw_surface_t *EmitDrawSurfaceRecord(map_draw_surf_t *surface);
void EmitTriangleDrawSurface(map_draw_surf_t *surface);
// Start of an equal run in the compiled index array, else the current index count.
int FindExistingIndexRun(int count, const int *indexes);
// Forgets the lookup table of index runs (a new compiled map).
void ResetIndexRuns();
void ReorderTrianglesForCache(map_draw_surf_t *surface);
// Frees the leaf's reference list.
void FreeSurfaceReferences(tree_node_t *node);
