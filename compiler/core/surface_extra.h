// Surface extra records: per compiled surface data the light stage needs, and their ".srf" text file.
#pragma once
#include <cstddef>

#include "compiler/core/kmath.h"

struct map_draw_surf_t;
struct shader_info_t;

constexpr int SURFACE_EXTRA_STEP = 1024;       // the table grows by this many records
constexpr int MAX_SURFACE_EXTRA_NUM = 0x20000; // surface numbers in a file stay below this

struct surface_extra_t
{
    map_draw_surf_t *mds; // working surface it was copied from; null after reading the file
    shader_info_t *si;
    int parentSurfaceNum; // compiled surface it was copied from, -1 for none
    int entityNum;
    int castShadows, recvShadows;
    int sampleSize;
    float longestCurve;
    vec3_t lightmapAxis;
};

constexpr int MAX_SURFACE_EXTRA_COMMENT = 128; // comment of a block's header line, terminator included

// Appends a copy of the default record; the BSP stage fills it from its working surface
// (StoreSurfaceExtra, compiler/bsp/draw_surfaces.h).
surface_extra_t *AllocSurfaceExtra();
// Writes the header line's comment (" // type V: n I: n planar") of a record that has a working
// surface; set by the stage that stores such records, as only it knows their layout.
extern void (*describeSurfaceExtraSource)(const map_draw_surf_t *mds, char *text, size_t size);
// Lightmap sample size of the default record.
void SetDefaultSurfaceSampleSize(int sampleSize);
// Record n, or the default record when n is negative or not below the record count.
const surface_extra_t *GetSurfaceExtra(int n);
int NumSurfaceExtras();
shader_info_t *SurfaceExtraShader(int n);
int SurfaceExtraParent(int n);
int SurfaceExtraEntity(int n);
int SurfaceExtraCastShadows(int n);
int SurfaceExtraReceiveShadows(int n);
int SurfaceExtraSampleSize(int n);
float SurfaceExtraLongestCurve(int n);
void SurfaceExtraLightmapAxis(int n, vec3_t out);

// The map path with its extension replaced by ".srf"; an empty path does nothing. Write failures,
// bad numbers and missing braces on reading are fatal; a missing or empty file is only a warning.
void WriteSurfaceExtraFile(const char *mapPath);
void ReadSurfaceExtraFile(const char *mapPath);
// Empties the table and resets the default record (tests and repeated runs).
void ClearSurfaceExtras();
