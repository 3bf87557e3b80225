// Decal fragments: the triangles the loader keeps for marks on static-buffer surfaces, and the
// query that cuts a module's polygon into pieces lying on world surfaces.
#pragma once
#include <cstdint>

#include "engine/renderer/front/world.h"

// A polygon being clipped holds fewer points than this; a module polygon is cut to 64 points.
constexpr int MAX_DECAL_CLIP_POINTS = 62;
constexpr int MAX_DECAL_POLY_POINTS = 64;
constexpr int MAX_DECAL_CANDIDATES = 512;
constexpr int MAX_DECAL_SURFACE_LEAVES = 1024;

struct decal_triangle_t
{
    surface_tag_t tag; // ST_LAST: never queued for drawing
    float vertices[3][3];
    collision_plane_t plane;
    world_surface_t *surface;
    int32_t stamp; // view count of the last query that looked at it
};

struct decal_fragment_t
{
    int32_t firstPoint;
    int32_t numPoints;
};

// The polygon's part on the plane's front side (within epsilon); returns its point count.
int R_ChopPolygon(int numIn, const float (*in)[3], float (*out)[3], const float normal[3], float dist,
                  float epsilon);
struct render_shader_t;
// Shaders without "nomarks", "nonsolid" and vertex deforms give decal triangles.
bool R_ShaderTakesDecals(const render_shader_t *shader);
// Loader staging: the array holds capacity triangles; later ones are dropped with a warning.
void R_BeginDecalStaging(int capacity);
void R_AddDecalTriangle(const float a[3], const float b[3], const float c[3], world_surface_t *surface);
struct static_batch_t;
// Every triangle of a planar surface's batch, read from the static arrays, unless its shader
// refuses marks.
void R_AddStaticBatchDecals(const static_batch_t *batch, world_surface_t *surface);
int R_StagedDecalTriangles();
void R_EndDecalStaging();
// After the leaves: the staged triangles move to the world and into the lists of the leaves
// that hold their surfaces.
void R_LinkDecalTriangles();
int R_ClipDecalFragments(int numPoints, const float (*points)[3], const float *projection, int maxPoints,
                         float *pointBuffer, int maxFragments, void *fragmentBuffer);
