// Compiled map file layout: header, lump numbers, record sizes and the little-endian record codecs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

// Header forms. XBSP: magic, version, 17 lump entries (144 bytes). YBSP: 18 entries (152 bytes).
constexpr int BSP_XBSP_LUMPS = 17;
constexpr int BSP_YBSP_LUMPS = 18;
constexpr int BSP_MAX_LUMPS = 18;
constexpr int BSP_XBSP_HEADER_SIZE = 8 + 8 * BSP_XBSP_LUMPS;
constexpr int BSP_YBSP_HEADER_SIZE = 8 + 8 * BSP_YBSP_LUMPS;
constexpr int BSP_ENGINE_VERSION = 46; // the only version the engine's readers accept

enum
{
    LUMP_ENTITIES = 0,
    LUMP_SHADERS = 1,
    LUMP_PLANES = 2,
    LUMP_NODES = 3,
    LUMP_LEAFS = 4,
    LUMP_LEAFSURFACES = 5,
    LUMP_LEAFBRUSHES = 6,
    LUMP_MODELS = 7,
    LUMP_BRUSHES = 8,
    LUMP_BRUSHSIDES = 9,
    LUMP_DRAWVERTS = 10,
    LUMP_DRAWINDEXES = 11,
    LUMP_FOGS = 12,
    LUMP_DRAWSURFS = 13,
    LUMP_LIGHTMAPS = 14,
    LUMP_LIGHTGRID = 15,
    LUMP_VISIBILITY = 16,
    LUMP_LIGHTARRAY = 17, // YBSP only: one uint16 index into the light grid per grid cell
};

// Record sizes in the file. The YBSP layout stores the working forms where they differ.
constexpr int BSP_SHADER_SIZE = 72;
constexpr int BSP_PLANE_SIZE = 16;
constexpr int BSP_NODE_SIZE = 36;
constexpr int BSP_LEAF_SIZE = 48;
constexpr int BSP_INT_SIZE = 4; // leaf surfaces, leaf brushes, draw indexes
constexpr int BSP_MODEL_SIZE = 40;
constexpr int BSP_BRUSH_SIZE = 12;
constexpr int BSP_FILE_BRUSHSIDE_SIZE = 8;
constexpr int BSP_BRUSHSIDE_SIZE = 12;
constexpr int BSP_FILE_DRAWVERT_SIZE = 44;
constexpr int BSP_DRAWVERT_SIZE = 80;
constexpr int BSP_FOG_SIZE = 72;
constexpr int BSP_FILE_DRAWSURF_SIZE = 104;
constexpr int BSP_DRAWSURF_SIZE = 148;
constexpr int BSP_FILE_GRIDPOINT_SIZE = 8;
constexpr int BSP_GRIDPOINT_SIZE = 30;
constexpr int BSP_GRIDINDEX_SIZE = 2;

constexpr int BSP_NAME_SIZE = 64;   // shader and fog names, zero-padded
constexpr int BSP_LIGHT_STYLES = 4; // light style slots of the working records

// Surface types.
enum
{
    MST_BAD = 0,
    MST_PLANAR = 1,
    MST_PATCH = 2,
    MST_TRIANGLE_SOUP = 3,
    MST_FLARE = 4,
    MST_FOLIAGE = 5,
};

struct bsp_shader_t
{
    char name[BSP_NAME_SIZE];
    int32_t surfaceFlags;
    int32_t contentFlags;
};

struct bsp_plane_t
{
    float normal[3];
    float dist;
};

struct bsp_node_t
{
    int32_t planeNum;
    int32_t children[2]; // a negative child c names leaf -1 - c
    int32_t mins[3];
    int32_t maxs[3];
};

struct bsp_leaf_t
{
    int32_t cluster; // -1: outside the visibility data
    int32_t area;
    int32_t mins[3];
    int32_t maxs[3];
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
};

struct bsp_model_t
{
    float mins[3];
    float maxs[3];
    int32_t firstSurface;
    int32_t numSurfaces;
    int32_t firstBrush;
    int32_t numBrushes;
};

struct bsp_brush_t
{
    int32_t firstSide;
    int32_t numSides;
    int32_t shaderNum;
};

// Brush side as the XBSP layout stores it.
struct bsp_file_brush_side_t
{
    int32_t planeNum;
    int32_t shaderNum;
};

// Working brush side (also the YBSP record).
struct bsp_brush_side_t
{
    int32_t planeNum;
    int32_t shaderNum;
    int32_t surfaceNum; // -1 after an XBSP read
};

struct bsp_fog_t
{
    char shader[BSP_NAME_SIZE];
    int32_t brushNum;
    int32_t visibleSide; // -1 for none
};

// Draw vertex as the XBSP layout stores it.
struct bsp_file_draw_vert_t
{
    float xyz[3];
    float st[2];
    float lightmap[2];
    float normal[3];
    uint8_t color[4];
};

// Working draw vertex: one lightmap pair and one colour per light style (also the YBSP record).
struct bsp_draw_vert_t
{
    float xyz[3];
    float st[2];
    float lightmap[BSP_LIGHT_STYLES][2];
    float normal[3];
    uint8_t color[BSP_LIGHT_STYLES][4];
};

// Draw surface as the XBSP layout stores it.
struct bsp_file_draw_surface_t
{
    int32_t shaderNum;
    int32_t fogNum;
    int32_t surfaceType;
    int32_t firstVert;
    int32_t numVerts;
    int32_t firstIndex;
    int32_t numIndexes;
    int32_t lightmapNum;
    int32_t lightmapX, lightmapY;
    int32_t lightmapWidth, lightmapHeight;
    float lightmapOrigin[3];
    float lightmapVecs[3][3];
    int32_t patchWidth;
    int32_t patchHeight;
};

// Working draw surface with four light style slots (also the YBSP record).
struct bsp_draw_surface_t
{
    int32_t shaderNum;
    int32_t fogNum;
    int32_t surfaceType;
    int32_t firstVert;
    int32_t numVerts;
    int32_t firstIndex;
    int32_t numIndexes;
    uint8_t lightmapStyles[BSP_LIGHT_STYLES];
    uint8_t vertexStyles[BSP_LIGHT_STYLES];
    int32_t lightmapNum[BSP_LIGHT_STYLES];
    int32_t lightmapX[BSP_LIGHT_STYLES];
    int32_t lightmapY[BSP_LIGHT_STYLES];
    int32_t lightmapWidth, lightmapHeight;
    float lightmapOrigin[3];
    float lightmapVecs[3][3];
    int32_t patchWidth;
    int32_t patchHeight;
};

// Light grid point as the XBSP layout stores it.
struct bsp_file_grid_point_t
{
    uint8_t ambient[3];
    uint8_t directed[3];
    uint8_t latLong[2];
};

// Working light grid point with four style slots (also the YBSP record).
struct bsp_grid_point_t
{
    uint8_t ambient[BSP_LIGHT_STYLES][3];
    uint8_t directed[BSP_LIGHT_STYLES][3];
    uint8_t styles[BSP_LIGHT_STYLES];
    uint8_t latLong[2];
};

// The YBSP layout stores these records as they are in memory, so their layout is fixed.
static_assert(sizeof(bsp_brush_side_t) == BSP_BRUSHSIDE_SIZE);
static_assert(sizeof(bsp_draw_vert_t) == BSP_DRAWVERT_SIZE);
static_assert(sizeof(bsp_draw_surface_t) == BSP_DRAWSURF_SIZE);
static_assert(sizeof(bsp_grid_point_t) == BSP_GRIDPOINT_SIZE);

struct bsp_lump_t
{
    int32_t offset; // from the start of the file
    int32_t length; // in bytes
};

struct bsp_header_t
{
    char magic[4];
    int32_t version;
    int numLumps; // 17 or 18; not stored
    bsp_lump_t lumps[BSP_MAX_LUMPS];
};

// Size of a header with numLumps entries.
inline int BSP_HeaderSize(int numLumps)
{
    return 8 + 8 * numLumps;
}

// Reads a header of numLumps entries from a whole file image and checks that the file holds the
// header and that every lump lies inside the file (non-negative offset and length).
// Returns 1, or 0 with a reason in err (which may be null).
int BSP_ReadHeader(const uint8_t *data, size_t size, int numLumps, bsp_header_t *header, char *err,
                   size_t errSize);
// Writes header->numLumps entries; out holds BSP_HeaderSize(header->numLumps) bytes.
void BSP_WriteHeader(const bsp_header_t *header, uint8_t *out);
// Number of records of a checked lump: 1 with *count set, 0 when the length is not a multiple of
// recordSize (count then 0).
int BSP_LumpRecordCount(const bsp_header_t *header, int lump, int recordSize, int *count);

// The codecs' names for the little-endian reads and writes of common/byte_order.h.
inline int32_t BSP_GetInt(const uint8_t *p)
{
    return (int32_t)LE_Read32(p);
}
inline float BSP_GetFloat(const uint8_t *p)
{
    return LE_ReadFloat(p);
}
inline uint16_t BSP_GetShort(const uint8_t *p)
{
    return LE_Read16(p);
}
inline void BSP_PutInt(uint8_t *p, int32_t v)
{
    LE_Write32(p, (uint32_t)v);
}
inline void BSP_PutFloat(uint8_t *p, float v)
{
    LE_WriteFloat(p, v);
}
inline void BSP_PutShort(uint8_t *p, uint16_t v)
{
    LE_Write16(p, v);
}

// Record codecs: Decode reads count records from src (count x record size bytes), Encode writes
// them to dst. Every field is converted on its own, so the memory layout never matters.
#define BSP_DECLARE_CODEC(Name, type)                                                                        \
    void BSP_Decode##Name(const uint8_t *src, int count, type *dst);                                         \
    void BSP_Encode##Name(const type *src, int count, uint8_t *dst);
BSP_DECLARE_CODEC(Shaders, bsp_shader_t)
BSP_DECLARE_CODEC(Planes, bsp_plane_t)
BSP_DECLARE_CODEC(Nodes, bsp_node_t)
BSP_DECLARE_CODEC(Leafs, bsp_leaf_t)
BSP_DECLARE_CODEC(Ints, int32_t)
BSP_DECLARE_CODEC(Models, bsp_model_t)
BSP_DECLARE_CODEC(Brushes, bsp_brush_t)
BSP_DECLARE_CODEC(FileBrushSides, bsp_file_brush_side_t)
BSP_DECLARE_CODEC(BrushSides, bsp_brush_side_t)
BSP_DECLARE_CODEC(Fogs, bsp_fog_t)
BSP_DECLARE_CODEC(FileDrawVerts, bsp_file_draw_vert_t)
BSP_DECLARE_CODEC(DrawVerts, bsp_draw_vert_t)
BSP_DECLARE_CODEC(FileDrawSurfaces, bsp_file_draw_surface_t)
BSP_DECLARE_CODEC(DrawSurfaces, bsp_draw_surface_t)
BSP_DECLARE_CODEC(FileGridPoints, bsp_file_grid_point_t)
BSP_DECLARE_CODEC(GridPoints, bsp_grid_point_t)
BSP_DECLARE_CODEC(GridIndexes, uint16_t)
#undef BSP_DECLARE_CODEC
