// Working draw surfaces of the BSP stage: the record, the table, allocation, copies, tidying, classification,
// and the side and patch surface makers.
#pragma once
#include <cstdint>

#include "common/bsp_format.h"
#include "compiler/core/kmath.h"

struct shader_info_t;
struct map_brush_t;
struct side_link_t;
struct map_patch_t;
struct map_entity_t;
struct surface_extra_t;

// Capacity of the working table (the compiled surface array has its own limit of the same size).
constexpr int MAX_WORKING_DRAW_SURFS = 0x20000;
constexpr int MAX_FORCED_META_VERTS = 1000; // non-face, non-patch surfaces above this become forced meta
constexpr int MAX_SAMPLE_SIZE = 16384;

enum surface_type_t
{
    SURFACE_BAD = 0,
    SURFACE_FACE = 1,
    SURFACE_PATCH = 2,
    SURFACE_TRIANGLES = 3,
    SURFACE_FLARE = 4,
    SURFACE_FOLIAGE = 5,
    SURFACE_FORCED_META = 6,
    SURFACE_META = 7,
    SURFACE_FOGHULL = 8,
    SURFACE_DECAL = 9,
    SURFACE_SHADER = 10,
    NUM_SURFACE_TYPES
};

// Printed names of the types, by value.
extern const char *const surfaceTypeNames[NUM_SURFACE_TYPES];

// One working surface; it owns its vertex and index arrays (copies get their own).
struct map_draw_surf_t
{
    int type;
    int planar;              // all vertices within 0.5 of one plane
    int outputNum;           // compiled surface emitted for it; -1 until emitted
    int fur;                 // a fur layer copy
    int skybox;              // lies in a sky-box leaf (handled by the filtering pass)
    int backSide;            // the back-shader copy of another surface
    map_draw_surf_t *parent; // the surface a sky-box copy was made from
    shader_info_t *shader;
    shader_info_t *celShader; // outline copy shader, or null
    map_brush_t *mapBrush;    // brush whose side made the surface
    map_patch_t *mapPatch;    // patch that made a patch surface
    side_link_t *sideRef;     // brush sides the surface covers
    int fogNum;               // fog volume or -1
    int numVerts;
    bsp_draw_vert_t *verts;
    int numIndexes;
    int *indexes;
    int planeNum;           // map plane of a planar surface, -1 when none
    vec3_t lightmapOrigin;  // flares: the origin
    vec3_t lightmapVecs[3]; // [2] the plane normal; flares: [0] colour, [2] normal
    int lightStyle;         // flare light style 0-254
    float lightmapScale;    // "_lightmapscale"; 0 means none
    vec3_t mins, maxs;
    vec3_t lightmapAxis; // zero means none
    int sampleSize;      // 1-16384 once classified
    int castShadows, recvShadows;
    float bias[2]; // whole-number shift of s and t
    int texMins[2], texMaxs[2], texRange[2];
    float longestCurve;
    int maxIterations;
    int patchWidth, patchHeight;
    vec3_t bounds[2]; // patch level-of-detail group mins and maxs
    int numFoliageInstances;
    int entityNum;
    int surfaceNum; // index at allocation (tidying does not renumber)
};

// The table (MAX_WORKING_DRAW_SURFS records, allocated zeroed by AllocDrawSurfaceTable) and its count.
extern map_draw_surf_t *mapDrawSurfs;
extern int numMapDrawSurfs;

// Settings of the stage that the surface makers read (the BSP entry sets them from its options;
// defined in draw_surfaces.cpp with their defaults).
extern int defaultFogNum;      // fog of a world-wide fog volume, -1 when there is none
extern int defaultSampleSize;  // 16, or -samplesize
extern int texRangeLimit;      // -texrange texels, 0 = no limit
extern bool flatShade;         // -flat
extern bool skyFixHack;        // -skyfix
extern m4x4_t skyboxTransform; // set up by the sky-box entity (identity until then)

// Allocates the zeroed table (once; later calls keep it) and hooks its release into the exit handler.
void AllocDrawSurfaceTable();
// Clears every record (arrays freed) and sets the count to 0; the table is kept.
void ResetDrawSurfaces();
// Frees every record's arrays and the table itself.
void FreeDrawSurfaces();

// Appends a zeroed record of the type (1-10): output and plane numbers -1, the default fog, its index.
// An invalid type or a full table is fatal.
map_draw_surf_t *AllocDrawSurface(int type);
// Byte copy with the shader, no side references, own vertex and index arrays; null when either is null.
map_draw_surf_t *DuplicateDrawSurface(const map_draw_surf_t *source, shader_info_t *shader);
// Outline copy, null for a translucent or sky source shader; the copy is not planar.
map_draw_surf_t *MakeCelCopySurface(const map_draw_surf_t *source, shader_info_t *celShader);
// Copy moved by the sky-box transform, parent = source, plane normal cleared.
map_draw_surf_t *CloneSkyBoxSurface(map_draw_surf_t *source);
// Type 0, not planar, plane -1, no vertices, indexes or side references (all freed).
void ClearDrawSurface(map_draw_surf_t *surface);
// True when the triangle's cross product (positions) is shorter than 1.0.
bool TriangleIsDegenerate(const bsp_draw_vert_t *verts, int a, int b, int c);
// Deletes bad and empty records from the entity's part of the table and closes the gaps.
void TidyEntitySurfaces(map_entity_t *entity);
// Texture bias and texel extent; false when the extent exceeds the -texrange limit.
bool ComputeSurfaceTextureRange(map_draw_surf_t *surface);
// Nearest axis of a normal (z wins ties, then x); false and a zero axis for a zero normal.
bool LightmapAxisForNormal(const vec3_t normal, vec3_t axis);
// Classifies count consecutive records: forced meta, bounds, planarity, lightmap axis, sample size.
void ClassifyDrawSurfaces(int count, map_draw_surf_t *first);
// Range, then shifts s and t by the bias unless the shader has a global texture.
void CenterSurfaceTexCoords(map_draw_surf_t *surface);
// The stage pass over the entity's surfaces: copies, classification, tidying.
void ClassifyEntitySurfaces(map_entity_t *entity);

// Winding of the surface's vertex positions in order; 64 or more vertices is fatal
// "WindingFromDrawSurf failed: MAX_POINTS_ON_WINDING exceeded".
struct winding_t;
winding_t *WindingFromDrawSurf(const map_draw_surf_t *surface);

// Side and patch surfaces (side_surfaces.cpp).
struct brush_side_t;
struct index_map_t;
struct patch_grid_t;
struct bsp_tree_t;
struct tree_node_t;

// Marks sides hidden inside other brushes of the entity, or coincident with another brush's side, culled.
void CullSides(map_entity_t *entity);
// CullSides, then the visible hull of every side clipped through the tree and its face surface
// (fog sides get a second, reversed one).
void ClipSidesIntoTree(map_entity_t *entity, bsp_tree_t *tree);
// Splits the entity's face surfaces by their shader's tessellation size or the -texrange limit.
void SubdivideFaceSurfaces(map_entity_t *entity, bsp_tree_t *tree);
// Face surface of a side's winding (snapped, textured); null for a culled side; more than 64 points is fatal.
map_draw_surf_t *DrawSurfaceForSide(map_entity_t *entity, map_brush_t *brush, brush_side_t *side,
                                    const winding_t *winding);
// Patch surface of the patch's grid (or of grid when not null): blended normals (also stored in the
// grid), planar test, texturing. Null without a grid or shader.
map_draw_surf_t *DrawSurfaceForPatch(map_entity_t *entity, map_patch_t *patch, patch_grid_t *grid);
// Byte of the index map at a point of the area between mins and maxs (x across, y from maxs down).
int IndexMapValueAt(const index_map_t *indexMap, const vec3_t mins, const vec3_t maxs, const vec3_t point);
// Derived shader of the index range; rewrites the indexes to alphas (255 at the maximum, else 0).
shader_info_t *ShaderForIndexRange(shader_info_t *shader, const index_map_t *indexMap, int count,
                                   uint8_t *indexes);
// Appends the surface extra record of compiled surface number, copied from the working surface
// (null for a missing surface or a negative number).
surface_extra_t *StoreSurfaceExtra(map_draw_surf_t *ds, int number);
