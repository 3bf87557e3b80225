// Collision model: map loading, inline models, the temporary box and capsule, point and box
// queries, visibility rows, area portals and box and capsule traces.
#pragma once
#include <cstdint>

#include "engine/shared/k_math.h"
#include "engine/shared/trace.h"
#include "engine/shared/surface_flags.h"

// 0 .. inline-model count - 1: inline models (0 the world); 255 the temporary box;
// 254 the temporary box used as a capsule.
typedef int32_t clip_model_handle_t;

constexpr int MAX_SUBMODELS = 256;
constexpr clip_model_handle_t BOX_MODEL_HANDLE = 255;
constexpr clip_model_handle_t CAPSULE_MODEL_HANDLE = 254;
constexpr int CM_MAP_VERSION = 46;
constexpr int MAX_MAP_AREAS = 256; // the area masks of snapshots hold 32 bytes
constexpr int MAX_PATCH_VERTS = 1024;
constexpr int MAX_CM_LEAF_LIST = 1024;    // leaves a position test collects
constexpr float CM_CLIP_EPSILON = 0.125f; // how far a hit stops in front of a surface
constexpr float CM_RADIUS_EPSILON = 1.0f; // added to radii in sphere and cylinder tests

// ---- Loading and inline models ----

// Loads the map through the file system, or only returns the stored checksum when clientLoad
// is set and the name is the map a server load kept. Every failure is a drop error.
void CM_LoadMap(const char *name, bool clientLoad, int *checksum);
// The loading steps after the file read, on a whole file image (also used by tests and the
// fuzz harness). The name is used in messages and kept unless clientLoad is set.
void CM_LoadMapFromMemory(const char *name, const void *data, int length, bool clientLoad, int *checksum);
// Forgets the map; its hunk memory goes with the level.
void CM_DiscardMap();
// Name of the map a server load kept ("" when none).
const char *CM_LoadedMapName();

// Drop error "CM_InlineModel: bad number" outside 0 .. count - 1.
clip_model_handle_t CM_InlineModel(int index);
int CM_InlineModelCount();
// Sets the temporary model's bounds (and for a box its planes); 254 when capsule, else 255.
// The handle stays valid until the next call.
clip_model_handle_t CM_TempBoxHandle(const vec3_t mins, const vec3_t maxs, bool capsule);
void CM_ClipHandleBounds(clip_model_handle_t handle, vec3_t mins, vec3_t maxs);
// The entity text as loaded, zero-terminated ("" without a map).
const char *CM_GetEntityText();
int CM_ClusterCount();
int CM_AreaCount();
int CM_LeafCluster(int leaf);
int CM_LeafArea(int leaf);

// ---- Point and box queries, visibility and areas ----

// Leaf index holding the point; 0 when no map is loaded.
int CM_LeafAtPoint(const vec3_t point);
// Fills list with up to capacity leaves the box touches and returns their number; *lastLeaf
// gets the last leaf met whose cluster is not -1 (0 when none). 0 leaves without a map.
int CM_ListLeavesInBox(const vec3_t mins, const vec3_t maxs, int *list, int capacity, int *lastLeaf);
// OR of the contents of every brush containing the point; 0 without a map.
int CM_ContentsAtPoint(const vec3_t point, clip_model_handle_t handle);
int CM_ContentsAtPointInMovedModel(const vec3_t point, clip_model_handle_t handle, const vec3_t origin,
                                   const vec3_t angles);
// The cluster's visibility row; the first row for clusters outside the data or without
// visibility data. Null without a map.
const uint8_t *CM_ClusterVisRow(int cluster);
void CM_AdjustAreaPortalState(int area1, int area2, bool open);
bool CM_AreasJoined(int area1, int area2);
// ORs the mask of the areas joined to area into buffer (cleared by the caller); returns its
// byte count, (area count + 7) / 8.
int CM_FillAreaMask(uint8_t *buffer, int area);

// ---- Traces ----

// Against a model at the origin; null mins or maxs mean zero.
void CM_TraceBoxAgainstModel(trace_result_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                             const vec3_t maxs, clip_model_handle_t handle, int contentsMask, bool capsule);
// Against a model placed at origin and turned by angles; the plane normal comes back in world space.
void CM_TraceBoxAgainstMovedModel(trace_result_t *result, const vec3_t start, const vec3_t end,
                                  const vec3_t mins, const vec3_t maxs, clip_model_handle_t handle,
                                  int contentsMask, const vec3_t origin, const vec3_t angles, bool capsule);

// The trace statistics for "com_showtrace" (all traces, brush traces, patch traces, point
// lookups); each is reset to 0 once read.
void CM_TakeTraceCounters(int *traces, int *brushTraces, int *patchTraces, int *pointContents);
