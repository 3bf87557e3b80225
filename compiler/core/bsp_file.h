// The compiled map in memory (global lump arrays) and its reading and writing in both layouts.
#pragma once
#include <cstdio>

#include "common/bsp_format.h"

// Capacities of the working tables.
constexpr int MAX_MAP_ENTSTRING = 0x80000; // 524288 bytes of entity text
constexpr int MAX_MAP_SHADERS = 0x400;
constexpr int MAX_MAP_PLANES = 0x100000;
constexpr int MAX_MAP_NODES = 0x20000;
constexpr int MAX_MAP_LEAFS = 0x20000;
constexpr int MAX_MAP_LEAFFACES = 0x100000;
constexpr int MAX_MAP_LEAFBRUSHES = 0x40000;
constexpr int MAX_MAP_MODELS = 0x400;
constexpr int MAX_MAP_BRUSHES = 0x8000;
constexpr int MAX_MAP_BRUSHSIDES = 0x100000;
constexpr int MAX_MAP_DRAW_VERTS = 0x80000;
constexpr int MAX_MAP_DRAW_INDEXES = 0x80000;
constexpr int MAX_MAP_FOGS = 30;
constexpr int MAX_MAP_DRAW_SURFS = 0x20000;
constexpr int MAX_MAP_VISIBILITY = 0x200000;
constexpr int INITIAL_DRAW_VERTS = 14169; // first allocation of IncDrawVerts
constexpr int MAX_GRID_INDEXES = 65535;   // distinct YBSP light grid points

// Lightmap slot markers of the working surfaces.
constexpr int LIGHTMAP_BY_VERTEX = -3;
constexpr int LS_NORMAL = 0;
constexpr int LS_NONE = 255;

// Global working arrays (one set per process).
extern int bspEntDataSize; // includes the terminating zero
extern char bspEntData[MAX_MAP_ENTSTRING];

extern int numBSPShaders;
extern bsp_shader_t bspShaders[MAX_MAP_SHADERS];
extern int numBSPPlanes;
extern bsp_plane_t bspPlanes[MAX_MAP_PLANES];
extern int numBSPNodes;
extern bsp_node_t bspNodes[MAX_MAP_NODES];
extern int numBSPLeafs;
extern bsp_leaf_t bspLeafs[MAX_MAP_LEAFS];
extern int numBSPLeafSurfaces;
extern int bspLeafSurfaces[MAX_MAP_LEAFFACES];
extern int numBSPLeafBrushes;
extern int bspLeafBrushes[MAX_MAP_LEAFBRUSHES];
extern int numBSPModels;
extern bsp_model_t bspModels[MAX_MAP_MODELS];
extern int numBSPBrushes;
extern bsp_brush_t bspBrushes[MAX_MAP_BRUSHES];
extern int numBSPBrushSides;
extern bsp_brush_side_t bspBrushSides[MAX_MAP_BRUSHSIDES];
extern int numBSPDrawIndexes;
extern int bspDrawIndexes[MAX_MAP_DRAW_INDEXES];
extern int numBSPFogs;
extern bsp_fog_t bspFogs[MAX_MAP_FOGS];
extern int numBSPVisBytes;
extern unsigned char bspVisBytes[MAX_MAP_VISIBILITY]; // cluster count and row size (file order), rows

extern int numBSPDrawVerts, numBSPDrawVertsBuffer; // count, capacity
extern bsp_draw_vert_t *bspDrawVerts;
extern int numBSPDrawSurfaces, numBSPDrawSurfacesBuffer;
extern bsp_draw_surface_t *bspDrawSurfaces;
extern int numBSPLightBytes;
extern unsigned char *bspLightBytes;
extern int numBSPGridPoints;
extern bsp_grid_point_t *bspGridPoints;

// Reads the file with the current profile's reader, then SwapBSPFile ("-force", modes.h, turns
// odd lumps into empty ones with a warning and accepts a wrong version). A magic other than the
// profile's is read with one warning naming it. Any fault in the file (short header, a lump outside
// the file, odd sizes, counts past a table, another version) is fatal and names it.
void LoadBSPFile(const char *path);
// Writes with the current profile's writer to a temporary name and renames it over the path
// only when the write succeeded.
void WriteBSPFile(const char *path);

// Layout routines named by the profiles.
void ReadXBSPLayout(const char *path);
void WriteXBSPLayout(const char *path);
void ReadYBSPLayout(const char *path);
void WriteYBSPLayout(const char *path);

// Converts the integer and float fields of the working arrays between file and host order;
// the codecs already convert every record, so only the visibility header words remain.
void SwapBSPFile();

// Lump helpers over a header whose lumps were checked against the file.
// Address of the lump's data inside the file image that the header was read from.
const unsigned char *GetLump(const bsp_header_t *header, const unsigned char *file, int lump);
// Copies the lump's records unconverted into destination (which must hold them) and returns their
// number; an odd size is fatal "CopyLump: odd lump size" (with "-force" a warning and 0).
int CopyLump(const bsp_header_t *header, const unsigned char *file, int lump, void *destination,
             int recordSize);
// Appends data (padded with zeros to a multiple of 4) and fills the lump's directory entry.
void AddLump(FILE *file, bsp_header_t *header, int lump, const void *data, int length);

// Conversions between file records and working records.
void ReadXBSPBrushSides(const bsp_file_brush_side_t *in, int count);
int WriteXBSPBrushSides(bsp_file_brush_side_t *out); // returns the count
void ReadXBSPDrawVerts(const bsp_file_draw_vert_t *in, int count);
int WriteXBSPDrawVerts(bsp_file_draw_vert_t *out);
void ReadXBSPDrawSurfaces(const bsp_file_draw_surface_t *in, int count);
int WriteXBSPDrawSurfaces(bsp_file_draw_surface_t *out);
void ReadXBSPGridPoints(const bsp_file_grid_point_t *in, int count);
int WriteXBSPGridPoints(bsp_file_grid_point_t *out);
// YBSP grid: points (lump 15) and one index per cell (lump 17); an index naming no point is fatal.
void ReadYBSPGridPoints(const bsp_grid_point_t *points, int numPoints, const uint16_t *indexes,
                        int numIndexes);
// Compresses the grid into distinct points and cell indexes; returns the number of points.
// points holds numBSPGridPoints entries, indexes numBSPGridPoints entries.
int WriteYBSPGridPoints(bsp_grid_point_t *points, uint16_t *indexes);
// True when two grid points are close enough to share one stored YBSP point.
bool GridPointsMatch(const bsp_grid_point_t *a, const bsp_grid_point_t *b);

// Growable arrays.
bsp_draw_vert_t *IncDrawVerts(); // appends one cleared vertex
void AllocBSPDrawVerts(int count);
void AllocBSPDrawSurfaceArray(); // 131072 cleared records; the count stays
void AllocBSPDrawSurfaces(int count);
void AllocBSPLightBytes(int count);
void AllocBSPGridPoints(int count);
void FreeBSPArrays();
// Empties every table (counts to 0, growable arrays freed).
void ClearBSPFile();
