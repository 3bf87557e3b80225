// Collision model internals: the world record, its parts, and the state of one trace.
#pragma once
#include <cstdint>

#include "common/bsp_checks.h"
#include "common/bsp_format.h"
#include "engine/core/cm/cm.h"

struct cvar_record_t;
struct patch_collision_t;

constexpr int CM_BOX_PLANES = 12;
constexpr int CM_BOX_SIDES = 6;
constexpr float CM_SLANTED_PLANE_OFFSET = 2048.0f;

struct collision_side_t
{
    collision_plane_t *plane;
    int surfaceFlags; // copied from its shader
    int shaderNum;
};

struct collision_brush_t
{
    int shaderNum;
    int contents; // copied from its shader
    vec3_t bounds[2];
    int numSides;
    int firstSide; // index into cm.sides
    int checkcount;
};

struct collision_node_t
{
    collision_plane_t *plane;
    int children[2]; // below 0: leaf -1 - value
};

struct collision_leaf_t
{
    int cluster;
    int area;
    int firstLeafBrush; // index into cm.leafBrushes
    int numLeafBrushes;
    int firstLeafSurface; // index into cm.leafSurfaces
    int numLeafSurfaces;
};

struct clip_model_t
{
    vec3_t mins, maxs;
    collision_leaf_t leaf; // the model's own brushes and surfaces (empty for the world)
};

struct collision_area_t
{
    int floodNum;
    int floodValid;
};

// One patch surface in the collision world.
struct collision_patch_t
{
    int checkcount;
    int surfaceFlags; // copied from its shader
    int contents;     // copied from its shader
    patch_collision_t *pc;
};

struct collision_world_t
{
    char name[64]; // empty when no map is kept
    int numShaders;
    bsp_shader_t *shaders;
    int numPlanes; // loaded planes; CM_BOX_PLANES more follow
    collision_plane_t *planes;
    int numSides; // CM_BOX_SIDES more follow
    collision_side_t *sides;
    int numBrushes; // the box brush follows
    collision_brush_t *brushes;
    int numNodes;
    collision_node_t *nodes;
    int numLeafs;
    collision_leaf_t *leafs;
    int numLeafBrushes; // loaded entries; the box entry and the models' lists follow
    int leafBrushCapacity;
    int *leafBrushes;
    int numLeafSurfaces; // loaded entries; the models' lists follow
    int leafSurfaceCapacity;
    int *leafSurfaces;
    int numSubModels;
    clip_model_t *cmodels;
    int numClusters;
    int clusterBytes;
    uint8_t *visibility;
    bool vised; // real visibility data was loaded
    int numEntityChars;
    char *entityString;
    int numAreas;
    collision_area_t *areas;
    int *areaPortals; // numAreas x numAreas reference counts
    int numSurfaces;
    collision_patch_t **surfaces; // one per draw surface; null for non-patches
    int floodValid;
    int checkcount;
};

extern collision_world_t cm;
extern clip_model_t cm_boxModel;
extern cvar_record_t *cm_noAreas;
extern cvar_record_t *cm_noCurves;
extern cvar_record_t *cm_playerCurveClip;
extern int cm_pointLookups; // leaf walks from a point

// An upright capsule that fits a box.
struct capsule_t
{
    bool use;
    float radius;
    float halfHeight;
    vec3_t offset; // from the shape's centre to its upper sphere's centre
};

// One trace (on the stack).
struct trace_work_t
{
    vec3_t start, end; // moved by the box's centre
    vec3_t size[2];    // symmetric around 0
    vec3_t offsets[8]; // corner k has size[(k >> i) & 1][i] on axis i
    vec3_t extents;    // box maxs, or zero for a point
    vec3_t bounds[2];  // of everything the shape touches on its way
    vec3_t modelOrigin;
    int contents; // mask
    bool isPoint;
    trace_result_t trace;
    capsule_t sphere;
};

// One box walk over the tree.
struct leaf_list_t
{
    vec3_t bounds[2];
    int *list;
    int maxCount;
    int count;
    bool overflowed;
    int lastLeaf; // last leaf stored whose cluster is not -1
};

clip_model_t *CM_ClipHandleToModel(clip_model_handle_t handle);
// Builds the temporary box's brush, sides and planes after the loaded ones.
void CM_BuildBoxHull(collision_world_t *w);
void CM_FloodAreas();
// Collects the leaves under list->bounds from the given node.
void CM_BoxLeaves_r(leaf_list_t *list, int node);
void CM_TestPosition(trace_work_t *tw);
void CM_TestLeaf(trace_work_t *tw, const collision_leaf_t *leaf);
// The leaf's k-th surface when it is a patch not yet checked in this query whose contents the
// query tests (it is marked checked), else null; null for every k when curves are off.
collision_patch_t *CM_LeafPatchToCheck(const trace_work_t *tw, const collision_leaf_t *leaf, int k);
void CM_TraceLeaf(trace_work_t *tw, const collision_leaf_t *leaf);
// Sets tw->bounds from its start, end and shape.
void CM_SetSweepBounds(trace_work_t *tw);
// Temporary capsule (handle 254) against the moving shape.
void CM_CapsuleInCapsule(trace_work_t *tw, clip_model_handle_t model);
void CM_BoxInCapsule(trace_work_t *tw, clip_model_handle_t model);
void CM_TraceCapsuleVsCapsule(trace_work_t *tw, clip_model_handle_t model);
void CM_TraceBoxVsCapsule(trace_work_t *tw, clip_model_handle_t model);
// Rows forward, -right, up of the angles.
void CM_RotationMatrix(const vec3_t angles, mat3_t matrix);
void CM_RotateVector(vec3_t v, const mat3_t matrix);
bool CM_BoxesTouch(const vec3_t a[2], const vec3_t b[2]);
