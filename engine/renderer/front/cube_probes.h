// Cube-map probes: where the reflection cubes of a map are taken, their baking through the
// scene path at map load, and which cube every static world batch samples.
#pragma once
#include <cstdint>

struct texture_image_t;
struct world_t;

constexpr int MAX_CUBE_PROBES = 128;
constexpr int MAX_ENTITY_CUBE_PROBES = 127; // leaves the cluster pass at least one place
constexpr int CUBE_PROBE_SIZE = 64;         // pixels along a face's side
constexpr int CUBE_PROBE_FACE_BYTES = CUBE_PROBE_SIZE * CUBE_PROBE_SIZE * 4;
constexpr float CUBE_PROBE_SPACING = 512; // cluster probes stand at least this far apart
// Scene flags of a capture view: no post-processing, the black cube for reflections, no swap.
constexpr int CUBE_PROBE_VIEW_FLAGS = 0x08 | 0x10 | 0x20;

struct cube_probe_t
{
    float origin[3];
    texture_image_t *image; // null until baked
};

struct cube_probe_table_t
{
    cube_probe_t probes[MAX_CUBE_PROBES];
    int numProbes;
};
extern cube_probe_table_t r_cubeProbes;

// View direction, left and up of faces 0 to 5.
extern const float r_cubeFaceAxes[6][3][3];

// Solid-only points get no cluster probe; the collision model answers in the engine.
typedef int (*probe_contents_fn)(const float point[3]);

// Fills the table from the map's "cubemap_probe" entities, then from the world's clusters;
// one probe at the origin when neither gave any.
void R_PlaceCubeProbes(cube_probe_table_t *table, const world_t *world, probe_contents_fn contents);
// The probe whose origin lies nearest (distances truncated; ties keep the earlier probe).
int R_NearestCubeProbe(const cube_probe_table_t *table, const float point[3]);
// Alpha of every RGBA pixel becomes the lightness (max + min) / 2 of its colour.
void R_SetProbeFaceAlpha(uint8_t *pixels, int numPixels);
// Every static batch of the world's leaves without a cube gets its nearest probe's.
void R_AssignBatchProbes(const cube_probe_table_t *table, const world_t *world);
// The whole bake, last step of the map load.
void R_BakeCubemapProbes();
