// What the map loader's files share while a map loads: the file image, its header, the
// temporary blocks, and the checked-allocation and drop-error helpers.
#pragma once
#include <cstdint>

#include "common/bsp_format.h"
#include "engine/renderer/front/world.h"

constexpr int MAX_LOAD_TEMPS = 16;
// The error kinds and hunk end the renderer's services take.
constexpr int REF_ERR_FATAL = 0;
constexpr int REF_ERR_DROP = 1;
constexpr int REF_HUNK_LOW = 1;

struct world_load_t
{
    const uint8_t *base; // the file image
    bsp_header_t header;
    void *file; // the read-file buffer
    void *temps[MAX_LOAD_TEMPS];
    int numTemps;
    void *radFile;     // the lightmap companion while its atlases are built
    int lumpLightmaps; // lightmaps in lump 14, before the cap
    int gridsInZone;   // surfaces hold zone meshes (freed if the load is dropped)
};
extern world_load_t r_load;

// Drop error "LoadMap: <map>: <fault>".
[[noreturn]] __attribute__((format(printf, 1, 2))) void R_WorldBadMap(const char *format, ...);
// The drop error with why unless sound.
void R_WorldCheck(bool sound, const char *why);
// Records of a lump; a length that is not a multiple of the size is "LoadMap: funny lump size in %s".
int R_WorldLumpCount(int lump, int recordSize);
const uint8_t *R_WorldLump(int lump);
// Zeroed hunk memory for count records, counted in the world's data size.
void *R_WorldAlloc(int64_t count, int64_t recordSize);
// Temporary memory freed at the end of the load (or earlier by R_WorldFreeTemp).
void *R_WorldTemp(int64_t count, int64_t recordSize);
void R_WorldFreeTemp(void *block);
void R_SetPlaneTypeAndSigns(collision_plane_t *plane);
// Surfaces (lump 13 with the vertices and indexes), then the patch stitching.
void R_LoadWorldSurfaces();
// The static vertexes and indexes the surfaces of lump 13 could ask for at most, and the
// indexes of the planar and triangle surfaces among them, the ones that give decal triangles.
void R_CountStaticRoom(int64_t *vertexes, int64_t *indexes, int64_t *decalIndexes);
// Frees the zone meshes of the surfaces while a load is dropped.
void R_FreeZoneGrids();
