// The world's records: nodes and leaves, world surfaces and their tagged records, brush
// models, fogs, the light grid and the lightmap atlases, as the map loader keeps them.
#pragma once
#include <cstdint>

#include "common/bsp_format.h"
#include "engine/shared/k_math.h"

struct render_shader_t;
struct texture_image_t;

// First 32-bit word of every surface record; the back end's tessellation table is indexed by it.
enum surface_tag_t : int32_t
{
    ST_BAD = 0,
    ST_SKIP = 1, // shared record of surfaces that are never drawn
    ST_FACE = 2,
    ST_GRID = 3,
    ST_TRIANGLES = 4,
    ST_POLY = 5,
    ST_MD3 = 6,
    ST_MD4 = 7,
    ST_FLARE = 8,
    ST_ENTITY = 9,
    ST_DISPLAY_LIST = 10,
    ST_STATIC_BATCH = 11,
    ST_LAST = 12, // decal triangles: never queued for drawing
};

constexpr int MAX_FACE_POINTS = 64;
constexpr int MAX_GRID_SIZE = 65; // columns or rows of a patch mesh
constexpr int MAX_PATCH_CONTROL_POINTS = 1024;
constexpr int MAX_LIGHTMAPS = 256;
constexpr int LIGHTMAP_EDGE = 128; // texels along each side of a map lightmap
constexpr int LIGHTMAP_BYTES = LIGHTMAP_EDGE * LIGHTMAP_EDGE * 3;
constexpr int MAX_WORLD_FOGS = 32;     // index 0 plus the 31 the sort key's 5 bits hold
constexpr int MAX_MAP_AREA_BYTES = 32; // the area mask: 256 areas

// The map's 44-byte vertex, as the loader keeps it for triangle soups and patch meshes.
struct world_vert_t
{
    float xyz[3];
    float st[2];
    float lightmap[2];
    float normal[3];
    uint8_t color[4];
};
static_assert(sizeof(world_vert_t) == 44, "the map's vertex layout");

// ST_FACE: one planar polygon. The points (WORLD_FACE_POINT_FLOATS words each: position,
// texture s t, atlas lightmap s t, colour bytes) follow the record; the indexes lie
// ofsIndices bytes from the record's start.
constexpr int WORLD_FACE_POINT_FLOATS = 8;
struct world_face_t
{
    surface_tag_t surfaceType;
    collision_plane_t plane;
    int32_t dlightBits[2]; // one per back-end frame
    int32_t numPoints;
    int32_t numIndices;
    int32_t ofsIndices;
};
inline float *R_FacePoint(world_face_t *face, int i)
{
    return (float *)(face + 1) + i * WORLD_FACE_POINT_FLOATS;
}
inline const float *R_FacePoint(const world_face_t *face, int i)
{
    return (const float *)(face + 1) + i * WORLD_FACE_POINT_FLOATS;
}
inline int32_t *R_FaceIndexes(world_face_t *face)
{
    return (int32_t *)((uint8_t *)face + face->ofsIndices);
}
inline const int32_t *R_FaceIndexes(const world_face_t *face)
{
    return (const int32_t *)((const uint8_t *)face + face->ofsIndices);
}
// Bytes of a face record of that many points and indexes.
inline int R_FaceRecordSize(int numPoints, int numIndices)
{
    return (int)sizeof(world_face_t) + numPoints * WORLD_FACE_POINT_FLOATS * 4 + numIndices * 4;
}

// ST_TRIANGLES: a triangle soup; the vertices and indexes follow the record in one allocation.
struct alignas(8) tri_surface_t
{
    surface_tag_t surfaceType;
    int32_t dlightBits[2];
    float bounds[2][3];
    float localOrigin[3]; // not filled by the loader
    float radius;
    int32_t numIndexes;
    int32_t *indexes;
    int32_t numVerts;
    world_vert_t *verts;
};

// ST_FLARE.
struct flare_surface_t
{
    surface_tag_t surfaceType;
    float origin[3];
    float normal[3];
    float color[3];
};

// ST_GRID: a subdivided patch, width x height vertices row by row behind the record.
struct alignas(8) grid_mesh_t
{
    surface_tag_t surfaceType;
    int32_t dlightBits[2];
    float meshBounds[2][3];
    float localOrigin[3];
    float meshRadius;
    float lodOrigin[3]; // patches of one map object share these, which groups them for stitching
    float lodRadius;
    int32_t lodFixed;    // 0 not yet, 2 shared-vertex errors fixed
    int32_t lodStitched; // boolean
    int32_t width, height;
    float *widthLodError;  // width entries
    float *heightLodError; // height entries
    world_vert_t *verts;   // width x height, right behind the record
};

// One world surface.
struct world_surface_t
{
    int32_t viewCount; // equal to the view count when already added in the current view
    render_shader_t *shader;
    int32_t fogIndex; // the map's fog number + 1 (0: no fog)
    surface_tag_t *data;
};

// A node (contents -1) or a leaf (contents 0).
struct world_node_t
{
    int32_t contents;
    int32_t visframe; // the traversal's vis count when marked visible
    float mins[3], maxs[3];
    world_node_t *parent;
    // nodes
    collision_plane_t *plane;
    world_node_t *children[2];
    // leaves
    int32_t cluster; // -1 outside the visibility data
    int32_t area;
    world_surface_t **firstMarkSurface;
    int32_t numMarkSurfaces;
    world_surface_t **firstDecalMarkSurface; // copy of the range for the decal lists
    int32_t numDecalMarkSurfaces;
    void *decals;
    int32_t numDecals;
};

struct brush_model_t
{
    float bounds[2][3];
    world_surface_t *firstSurface;
    int32_t numSurfaces;
};

struct world_fog_t
{
    int32_t brushNum;
    float bounds[2][3];
    uint32_t colorInt; // RGBA bytes
    float tcScale;     // 1 / (8 x max(1, distance to opaque))
    float color[3];
    float depthForOpaque;
    int32_t hasSurface;
    float surface[4]; // normal and distance of the visible side, pointing out of the fog
};

struct world_t
{
    char name[64];
    char baseName[64];
    int32_t dataSize;

    int32_t numShaders;
    bsp_shader_t *shaders; // the map's records as they are

    brush_model_t *bmodels;
    int32_t numBModels;

    int32_t numPlanes;
    collision_plane_t *planes;

    int32_t numNodes; // nodes then leaves
    int32_t numDecisionNodes;
    world_node_t *nodes;

    int32_t numSurfaces;
    world_surface_t *surfaces;

    int32_t numMarkSurfaces;
    world_surface_t **markSurfaces;

    int32_t numFogs; // lump count + 1
    world_fog_t *fogs;

    float lightGridOrigin[3];
    float lightGridSize[3];
    float lightGridInverseSize[3];
    int32_t lightGridBounds[3];
    uint8_t *lightGridData; // 8 bytes a point; null without a usable grid

    int32_t numClusters;
    int32_t clusterBytes;
    const uint8_t *vis; // null: every cluster sees everything
    uint8_t *novis;     // the all-visible row

    char *entityString;
    const char *entityParsePoint;

    int32_t numDecalTriangles;
    void *decalTriangles;
};

// What the loader keeps beside the world: the lightmap atlas geometry and the companion atlases.
// The "*fatmap" image and the lightmap count are r_worldLightmap and r_worldLightmapCount.
struct world_globals_t
{
    int worldMapLoaded;
    int atlasSize;   // 1024 or 2048
    int tilesPerRow; // atlasSize / 128
    texture_image_t *radMaps[4];
    const uint8_t *externalVis; // rows supplied by RE_SetExternalVisData
};
extern world_globals_t r_worldGlobals;
// The loaded world (null until a map has finished loading).
extern world_t *r_world;
