// Decals: "_decal" entities turned into projector volumes, and their projection onto model surfaces.
#pragma once
#include "common/bsp_format.h"
#include "compiler/core/kmath.h"

struct shader_info_t;
struct map_entity_t;
struct map_draw_surf_t;
struct winding_t;

constexpr int MAX_PROJECTORS = 1024;
constexpr float DECAL_MIN_DEPTH = 0.125f; // a decal closer to its target projects nothing
constexpr float DECAL_CLIP_EPSILON = 0.0625f;
constexpr float DECAL_FACING_EPSILON = -0.0001f;

// A convex projection volume with its texture matrix.
struct decal_projector_t
{
    shader_info_t *shader;
    vec3_t mins, maxs;
    vec3_t center;
    float radius, radius2;
    int numPlanes;      // polygon points + 2
    float planes[6][4]; // front (the decal polygon), back (at the depth), one per polygon edge
    float texMat[2][4]; // s = row 0 . xyz + row 0[3]; t likewise
};

extern decal_projector_t projectors[MAX_PROJECTORS];
extern int numProjectors;
extern int numDecalSurfaces; // decal surfaces made since the last ProcessDecals

// Projectors of every decal entity; decal patches make no surfaces of their own.
void ProcessDecals();
// Decal surfaces on the entity's surfaces (world or submodel).
void MakeEntityDecals(map_entity_t *entity);

// projection: unit direction and the distance of the plane through the decal origin perpendicular
// to it. Index of the new projector, -1 for a bad polygon (count not 3 or 4, degenerate mapping or
// plane), -2 when the table is full.
int AddDecalProjector(const vec4_t projection, shader_info_t *shader, float depth, int count,
                      const bsp_draw_vert_t *const *v);
// out = in rotated by m (row-major 3 x 3) and moved by -origin.
void RelocateDecalProjector(const float m[3][3], const vec3_t origin, decal_projector_t *out,
                            const decal_projector_t *in);
void DecalOntoFaceSurface(const decal_projector_t *p, map_draw_surf_t *surface);
// Clips the winding (kept) by the projector and makes a decal surface of what remains.
void ClipDecalToWinding(const winding_t *w, const decal_projector_t *p, const map_draw_surf_t *surface);
