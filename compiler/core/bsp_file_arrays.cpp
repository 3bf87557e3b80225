// The global compiled-map arrays and their allocation.
#include <cstdlib>
#include <cstring>

#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"

// Keeps the one in-memory copy of the compiled map that loading fills and writing reads. Most
// tables are static arrays of fixed capacity, valid up to their count; vertices, surfaces, light
// bytes and grid points live on the heap and are replaced, grown or freed here. LoadBSPFile
// empties everything through ClearBSPFile before the profile's reader runs, then calls
// SwapBSPFile, which WriteBSPFile also calls on both sides of its writer.
int bspEntDataSize;
char bspEntData[MAX_MAP_ENTSTRING];
int numBSPShaders;
bsp_shader_t bspShaders[MAX_MAP_SHADERS];
int numBSPPlanes;
bsp_plane_t bspPlanes[MAX_MAP_PLANES];
int numBSPNodes;
bsp_node_t bspNodes[MAX_MAP_NODES];
int numBSPLeafs;
bsp_leaf_t bspLeafs[MAX_MAP_LEAFS];
int numBSPLeafSurfaces;
int bspLeafSurfaces[MAX_MAP_LEAFFACES];
int numBSPLeafBrushes;
int bspLeafBrushes[MAX_MAP_LEAFBRUSHES];
int numBSPModels;
bsp_model_t bspModels[MAX_MAP_MODELS];
int numBSPBrushes;
bsp_brush_t bspBrushes[MAX_MAP_BRUSHES];
int numBSPBrushSides;
bsp_brush_side_t bspBrushSides[MAX_MAP_BRUSHSIDES];
int numBSPDrawIndexes;
int bspDrawIndexes[MAX_MAP_DRAW_INDEXES];
int numBSPFogs;
bsp_fog_t bspFogs[MAX_MAP_FOGS];
int numBSPVisBytes;
unsigned char bspVisBytes[MAX_MAP_VISIBILITY];

// Null until first allocated. Vertices and surfaces track capacity apart from count because they
// can be filled step by step; light bytes and grid points are sized exactly.
int numBSPDrawVerts, numBSPDrawVertsBuffer;
bsp_draw_vert_t *bspDrawVerts;
int numBSPDrawSurfaces, numBSPDrawSurfacesBuffer;
bsp_draw_surface_t *bspDrawSurfaces;
int numBSPLightBytes;
unsigned char *bspLightBytes;
int numBSPGridPoints;
bsp_grid_point_t *bspGridPoints;

// The returned pointer holds only until the next call, since growing may move the array; keep an
// index for longer use.
bsp_draw_vert_t *IncDrawVerts()
{
    if (!bspDrawVerts)
    {
        numBSPDrawVertsBuffer = INITIAL_DRAW_VERTS;
        bspDrawVerts = (bsp_draw_vert_t *)safe_malloc_tagged(
            sizeof(bsp_draw_vert_t) * (size_t)numBSPDrawVertsBuffer, "IncDrawVerts");
        numBSPDrawVerts = 0;
    }
    else if (numBSPDrawVerts >= numBSPDrawVertsBuffer)
    {
        if (numBSPDrawVertsBuffer >= MAX_MAP_DRAW_VERTS)
            FatalError("MAX_MAP_DRAW_VERTS");
        // Grows by half, so appending stays cheap: 14169 becomes 21253, then 31879, and the last
        // step is cut to 524288. A full array at that size is fatal.
        int grown = numBSPDrawVertsBuffer * 3 / 2;
        if (grown > MAX_MAP_DRAW_VERTS)
            grown = MAX_MAP_DRAW_VERTS;
        void *p = realloc(bspDrawVerts, sizeof(bsp_draw_vert_t) * (size_t)grown);
        if (!p)
            FatalError("realloc() failed (IncDrawVerts)");
        bspDrawVerts = (bsp_draw_vert_t *)p;
        numBSPDrawVertsBuffer = grown;
    }
    bsp_draw_vert_t *v = &bspDrawVerts[numBSPDrawVerts++];
    // Neither malloc nor realloc clears the new space, so each vertex is zeroed as it is handed
    // out.
    memset(v, 0, sizeof(*v));
    return v;
}

// Replaces *array by count cleared records (at least one, so the array exists even when empty).
static void *AllocCleared(void *old, int count, size_t recordSize, const char *tag)
{
    // The old records are dropped, not carried over; on first use the pointer is null and free
    // does nothing.
    free(old);
    size_t bytes = recordSize * (size_t)(count > 0 ? count : 1);
    void *p = safe_malloc_tagged(bytes, tag);
    memset(p, 0, bytes);
    return p;
}

void AllocBSPDrawVerts(int count)
{
    bspDrawVerts =
        (bsp_draw_vert_t *)AllocCleared(bspDrawVerts, count, sizeof(bsp_draw_vert_t), "IncDrawVerts");
    // Count and capacity match, so the array is already full: after a call with 1000, the next
    // IncDrawVerts grows it to 1500.
    numBSPDrawVerts = numBSPDrawVertsBuffer = count;
}

void AllocBSPDrawSurfaceArray()
{
    bspDrawSurfaces = (bsp_draw_surface_t *)AllocCleared(bspDrawSurfaces, MAX_MAP_DRAW_SURFS,
                                                         sizeof(bsp_draw_surface_t), "IncDrawSurfaces");
    // Only the capacity is set; numBSPDrawSurfaces keeps its value although the records behind it
    // are now zero.
    numBSPDrawSurfacesBuffer = MAX_MAP_DRAW_SURFS;
}

void AllocBSPDrawSurfaces(int count)
{
    bspDrawSurfaces = (bsp_draw_surface_t *)AllocCleared(bspDrawSurfaces, count, sizeof(bsp_draw_surface_t),
                                                         "IncDrawSurfaces");
    numBSPDrawSurfaces = numBSPDrawSurfacesBuffer = count;
}

void AllocBSPLightBytes(int count)
{
    bspLightBytes = (unsigned char *)AllocCleared(bspLightBytes, count, 1, "LightBytes");
    numBSPLightBytes = count;
}

void AllocBSPGridPoints(int count)
{
    bspGridPoints =
        (bsp_grid_point_t *)AllocCleared(bspGridPoints, count, sizeof(bsp_grid_point_t), "GridPoints");
    numBSPGridPoints = count;
}

void FreeBSPArrays()
{
    free(bspDrawVerts);
    free(bspDrawSurfaces);
    free(bspLightBytes);
    free(bspGridPoints);
    // Null pointers make a second call harmless and send IncDrawVerts back to its first
    // allocation.
    bspDrawVerts = nullptr;
    bspDrawSurfaces = nullptr;
    bspLightBytes = nullptr;
    bspGridPoints = nullptr;
    numBSPDrawVerts = numBSPDrawVertsBuffer = 0;
    numBSPDrawSurfaces = numBSPDrawSurfacesBuffer = 0;
    numBSPLightBytes = numBSPGridPoints = 0;
}

// Static tables keep their old bytes; only the zero counts mark them empty.
void ClearBSPFile()
{
    FreeBSPArrays();
    bspEntDataSize = 0;
    bspEntData[0] = '\0';
    numBSPShaders = numBSPPlanes = numBSPNodes = numBSPLeafs = 0;
    numBSPLeafSurfaces = numBSPLeafBrushes = numBSPModels = numBSPBrushes = 0;
    numBSPBrushSides = numBSPDrawIndexes = numBSPFogs = numBSPVisBytes = 0;
}

void SwapBSPFile()
{
    // Records are converted field by field at the file boundary; the visibility header is the
    // only integer data kept in its file form.
    if (numBSPVisBytes >= 8)
    {
        int32_t words[2];
        // Copied through a local array because a byte table has no guaranteed int alignment.
        memcpy(words, bspVisBytes, 8);
        words[0] = LittleEndianInt(words[0]);
        words[1] = LittleEndianInt(words[1]);
        memcpy(bspVisBytes, words, 8);
    }
}
