// Light stage internals shared by its steps: settings, lights, shadow rays, raw lightmaps and their counters.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/bsp_format.h"
#include "compiler/bsp/draw_surfaces.h" // MAX_SAMPLE_SIZE: a sizing that needs more gives up on the lightmap
#include "compiler/core/game_profile.h"
#include "compiler/core/kmath.h"
#include "compiler/core/winding.h"

struct shader_info_t;
struct sun_spec_t;

// Fixed constants of the light model.
constexpr float SUN_DISTANCE = 524288.0f; // suns are points this far away; also the "no envelope" distance
constexpr float LINEAR_SCALE = 0.000125f; // 1/8000 of the linear model
constexpr float FALLOFF_TOLERANCE = 1.0f; // light below this is cut off where a light allows it
constexpr float DEFAULT_INHIBIT_RADIUS = 1.5f;
constexpr int MAX_LIGHT_STYLE = 254; // 255 marks a free style slot
constexpr int STYLE_FREE = 255;

// Limits on values that come from keys, options and shaders.
constexpr int MIN_CUSTOM_LIGHTMAP_SIZE = 4; // smaller sizes cannot hold a surface and never converge
constexpr int MAX_CUSTOM_LIGHTMAP_SIZE = 4096;
constexpr int MAX_LIGHT_SAMPLES = 256; // "_samples"
constexpr int MAX_SKY_ITERATIONS = 64; // sky-dome rings
constexpr int MAX_SUPER_SAMPLE = 8;

// Light types and flags.
enum
{
    EMIT_POINT = 0,
    EMIT_AREA = 1,
    EMIT_SPOT = 2,
    EMIT_SUN = 3,
};

enum : int
{
    LIGHT_ATTEN_LINEAR = 0x1,
    LIGHT_ATTEN_ANGLE = 0x2,
    LIGHT_ATTEN_DISTANCE = 0x4,
    LIGHT_TWOSIDED = 0x8,
    LIGHT_GRID = 0x10,
    LIGHT_SURFACES = 0x20,
    LIGHT_FAST = 0x100,
    LIGHT_FAST_TEMP = 0x200,
    LIGHT_NEGATIVE = 0x400,
    LIGHT_FAST_ACTUAL = LIGHT_FAST | LIGHT_FAST_TEMP,
    LIGHT_SUN_DEFAULT = LIGHT_ATTEN_ANGLE | LIGHT_GRID | LIGHT_SURFACES,                         // 0x32
    LIGHT_AREA_DEFAULT = LIGHT_ATTEN_ANGLE | LIGHT_ATTEN_DISTANCE | LIGHT_GRID | LIGHT_SURFACES, // 0x36
    LIGHT_Q3A_DEFAULT = LIGHT_ATTEN_ANGLE | LIGHT_ATTEN_DISTANCE | LIGHT_GRID | LIGHT_SURFACES | LIGHT_FAST,
    LIGHT_WOLF_DEFAULT = LIGHT_ATTEN_LINEAR | LIGHT_ATTEN_DISTANCE | LIGHT_GRID | LIGHT_SURFACES | LIGHT_FAST,
};

// The settings record: filled once by the option parser, read by every step (workers only read).
struct light_settings_t
{
    float pointScale, areaScale, skyScale, bounceScale;
    int linearModel;
    int lightmapSize;
    float gamma, exposure, compensate;
    int bounce;
    int superSample;
    int samples;
    int sampleSize;
    float subdivideThreshold;
    int approximateTolerance;
    float shadeAngle;
    float dirtDepth, dirtScale, dirtGain;
    int dirtMode;
    bool filter, dark, shade, radbump, radbumpDebug, deluxe, external, custInfoParms, sunOnly, bounceOnly,
        noCollapse, bounceGrid, fast, faster, fastGrid, fastBounce, cheap, cheapGrid, normalmap, trisoup,
        debug, debugSurfaces, debugUnused, debugAxis, debugCluster, debugOrigin, debugDeluxe, exportLightmaps,
        noTrace, patchShadows, noVertex, noGrid, border, noSurfaces, dump, loMem, altVertex, floodlight,
        noBoundsTest, debugNormals, lowQuality, dirty, dirtDebug;
};

extern light_settings_t lightSettings;

// Resets the settings to their defaults from the current game profile.
void LightDefaultSettings();
// Parses argv[1] .. argv[argc - 2] into lightSettings with the messages and clamps of each option.
void ParseLightOptions(int argc, char **argv);

// Run state set by the stage's spine and read by the steps.
struct light_run_t
{
    vec3_t ambientColor, minLight, minVertexLight, minGridLight;
    bool bouncing;
    int radbumpPass;
    int compiledEntities;        // entities that came from the compiled map (the rest from the source)
    bsp_draw_vert_t *lightVerts; // vertex copy with brush models moved to their origins
    char mapPath[4096 + 8];      // the compiled map
    char basePath[4096];         // the compiled map without its extension
};

extern light_run_t lightRun;

// The stage's loading: options, the compiled map named by the last argument with its entities and the
// source's lights, then what every pass reads (brushes, dirt, floodlight, surface lightmaps, trace tree).
void LoadLightStage(int argc, char **argv);
// A pass's start: its buffers cleared and its light list made from the entities and shaders.
void CreatePassLights();
// Frees what the loading and the passes made.
void FreeLightStage();

// Counters shared by the workers (statistics only).
struct light_counters_t
{
    std::atomic<int> luxels, luxelsMapped, luxelsOccluded, luxelsIlluminated, vertsIlluminated;
    std::atomic<int> pointLights, spotLights, areaLights, sunLights;
    std::atomic<int> lightsPlaneCulled, lightsEnvelopeCulled, lightsBoundsCulled, lightsClusterCulled;
    std::atomic<int> gridEnvelopeCulled, gridBoundsCulled;
    std::atomic<int> diffuseSurfaces, diffuseLights;
    std::atomic<int> patchesLightmapped;
};

extern light_counters_t lightCounters;

// One light of the list.
struct light_emitter_t
{
    light_emitter_t *next;
    int type;
    int flags;
    shader_info_t *si;
    vec3_t origin, normal;
    float dist;
    float photons;
    int style;
    vec3_t color;
    float radiusByDist;
    float fade;
    float angleScale;
    float add;
    float envelope, envelope2;
    vec3_t mins, maxs;
    int cluster;
    winding_t *w;
    vec3_t emitColor;
    float falloffTolerance;
    float filterRadius;
};

extern light_emitter_t *lights;
extern int numLights; // lights counted by the last SetupEnvelopes (0: not set up)

// Light sources.
light_emitter_t *NewLight(); // cleared, linked at the head of the list (caller holds the lock on workers)
void EmitSkyDome(const vec3_t color, float value, int iterations, float filterRadius, int style);
void EmitEntityLights();
void EmitShaderLights();
void FreeLightList();

// The per-test record of a shadow ray.
struct shadow_ray_t
{
    int testOcclusion, forceSunlight, testAll, recvShadows;
    int numSurfaces;
    const int *surfaces; // surfaces of the sample itself, ignored at the sample
    int numLights;
    light_emitter_t **lights; // null-terminated, owned until ReleaseRayLights
    int twoSided;
    int cluster;
    vec3_t origin, normal;
    float inhibitRadius;
    light_emitter_t *light;
    vec3_t end, displacement, direction;
    float distance;
    vec3_t color, hit;
    int compileFlags;
    int passSolid;
    int opaque;
    int numTestNodes; // leaves holding triangles that the walk reached
};

// Trace acceleration.
void SetupTraceNodes();
void FreeTraceNodes();
float PrepareRay(shadow_ray_t *ray);
void TraceShadowRay(shadow_ray_t *ray);
// Shadow-group rule: whether a caster of group cast shadows a receiver of group receive.
bool ShadowGroupBlocks(int cast, int receive);
// Ray-triangle test of the tree's acceptance rule; t in (inhibit, distance), or -1 for a miss.
float RayTriangleDistance(const vec3_t origin, const vec3_t direction, const vec3_t a, const vec3_t edge1,
                          const vec3_t edge2, float inhibit, float distance, float *u, float *v);
int NumTraceTriangles();

// Culling, clusters and light lists.
void SetupBrushes();
bool ClustersSee(int a, int b);
int ClusterForSample(const vec3_t point, float epsilon);
int ClusterForSampleFiltered(const vec3_t point, float epsilon, int numClusters, const int *clusters);
void SetupEnvelopes(bool forGrid, bool fast);
void GatherLightsForBounds(const vec3_t mins, const vec3_t maxs, const vec3_t normal, int numClusters,
                           const int *clusters, int flagMask, shadow_ray_t *ray);
void GatherLightsForSurface(int surfaceNum, shadow_ray_t *ray);
void ReleaseRayLights(shadow_ray_t *ray);

// Light evaluation.
float WindingFormFactor(const vec3_t point, const vec3_t normal, const winding_t *w);
int SampleLightContribution(shadow_ray_t *ray);
void SampleStyledLight(shadow_ray_t *ray, uint8_t styles[BSP_LIGHT_STYLES], vec3_t colors[BSP_LIGHT_STYLES]);
void ColorToLightBytes(const vec3_t color, uint8_t bytes[3], float scale);
// Point and spot light scale at the ray's prepared distance with the incidence term given (0 outside a cone).
float PointLightFalloff(const shadow_ray_t *ray, const light_emitter_t *light, float angle);
void RadbumpBend(vec3_t out, const vec3_t normal, const vec3_t s, const vec3_t t);
// Directions of growing texture s and t on the triangle, the pair right-handed about its normal.
void TangentBasisForTriangle(const bsp_draw_vert_t *const v[3], vec3_t s, vec3_t t);
// The normal bent by the shader's normal-map texel at st, else by the radbump pass.
void LuxelNormalFromMap(const vec3_t normal, const float st[2], const shader_info_t *si, const vec3_t s,
                        const vec3_t t, vec3_t out);

// Per-surface lighting record.
struct lit_surface_t
{
    int modelNum;
    shader_info_t *si;
    int rawLightmap; // -1 none
    int parentSurface, childSurface;
    int entityNum, castShadows, recvShadows, sampleSize;
    float longestCurve;
    int patchIterations;
    bool hasPlane;
    vec4_t plane;
    vec3_t lightmapAxis;
    vec3_t mins, maxs;
    bool lightmapped;
    int firstCluster, numClusters;
};

struct raw_lightmap_t
{
    bool finished;
    uint8_t splotchFix;
    bool wrap[2];
    int customWidth, customHeight;
    float brightness, filterRadius;
    int firstSurface, numSurfaces; // slice of lightSurfaces
    int numClusters;
    int *clusters;
    int sampleSize, actualSampleSize;
    int axisNum;
    int entityNum, recvShadows;
    vec3_t mins, maxs;
    vec3_t axis;
    vec3_t origin;
    vec3_t vecs[3];
    bool hasVecs;
    bool hasPlane;
    vec4_t plane;
    int w, h, sw, sh;
    uint8_t styles[BSP_LIGHT_STYLES];
    float *bspLuxels[BSP_LIGHT_STYLES];   // w * h * 3
    float *radLuxels[BSP_LIGHT_STYLES];   // w * h * 3, bounce results
    float *superLuxels[BSP_LIGHT_STYLES]; // sw * sh * 4: colour and sample count
    float *superOrigins;                  // sw * sh * 3
    float *superNormals;                  // sw * sh * 4: normal and dirt
    int *superClusters;                   // sw * sh
    float *superDeluxels;                 // sw * sh * 3
    float *bspDeluxels;                   // w * h * 3
    float *superFloodLight;               // sw * sh
    int numLuxelsUsed;
    int lightmapNum[BSP_LIGHT_STYLES]; // output lightmap index per slot, -3 none
    int lightmapX[BSP_LIGHT_STYLES], lightmapY[BSP_LIGHT_STYLES];
};

extern int numLitSurfaces;
extern lit_surface_t *litSurfaces;
extern int numRawLightmaps;
extern raw_lightmap_t *rawLightmaps;
extern int *lightSurfaces; // surface numbers of the raw lightmaps, each lightmap's slice in order
extern int *surfaceClusters;
extern float *vertexLuxels[BSP_LIGHT_STYLES];    // accumulated colour per vertex (3 floats)
extern float *radVertexLuxels[BSP_LIGHT_STYLES]; // colour of the latest lighting run per vertex

// Cluster marks of super luxels.
constexpr int CLUSTER_UNMAPPED = -1;
constexpr int CLUSTER_OCCLUDED = -2;
constexpr int CLUSTER_FLOODFILLED = -3;

inline size_t LuxelIndex(const raw_lightmap_t *lm, int x, int y)
{
    return static_cast<size_t>(y) * lm->sw + x;
}

// Calls visit(nx, ny) for each of the up to 8 neighbours of (x, y) inside a width x height grid, row by row.
template <typename F> inline void ForEachNeighbour(int x, int y, int width, int height, F visit)
{
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
        {
            int nx = x + dx, ny = y + dy;
            if ((dx || dy) && nx >= 0 && ny >= 0 && nx < width && ny < height)
                visit(nx, ny);
        }
}

// Lightmap mapping.
void SetupSurfaceLightmaps();
void MapRawLightmap(int n);
// Surface rows of a size: count at sample size ss over (mins, maxs); shared by sizing and tests. Bounds no
// lightmap can hold (huge, inverted, not numbers) count MAX_CUSTOM_LIGHTMAP_SIZE + 1.
int LightmapCountForExtent(float mins, float maxs, int ss);
void FreeSurfaceLightmaps();

// Illumination.
void SmoothNormals();
void IlluminateRawLightmap(int n);
void IlluminateVertexes(int n);

// Dirt and floodlight.
void SetupDirt();
float DirtAtSample(shadow_ray_t *ray);
void DirtyRawLightmap(int n);
void SetupFloodLight();
float FloodlightAtSample(shadow_ray_t *ray);
void FloodlightRawLightmap(int n);
extern vec3_t floodlightColor;
extern float floodlightIntensity;

// Radiosity.
void RadCreateDiffuseLights();
void RadLightForSurface(int surfaceNum, shader_info_t *si, float subdivide); // direct surface lights

// Light grid.
void SetupGrid();
void TraceGrid(int n);
int NumRawGridPoints();
void GridCounts(int counts[3]);

// Packing, storing, files.
void StoreSurfaceLightmaps();
bool OutputLightmapFits(const uint8_t *coverage, int ow, int oh, int x, int y, int w, int h);
// The packer on an output lightmap of ow x oh whose freeRun holds, per luxel, the free luxels from it to the
// right along its row (ow - x when empty), and widestRun, per row, the longest of them (ow when empty): the
// first position, rows outermost, where a w x h block fits, and the marking of a placed block.
bool FirstLightmapFit(const int *freeRun, const int *widestRun, int ow, int oh, int w, int h, int *px,
                      int *py);
void CoverLightmapBlock(uint8_t *coverage, int *freeRun, int *widestRun, int ow, int px, int py, int w,
                        int h);
void WriteTGA24(const char *path, const uint8_t *rgb, int width, int height, bool flip);
void ExportLightmaps();
void WriteRadbumpChunk();
void FreeRadbumpBuffer();

// Shared helpers.
void LightRayFromLightmap(const raw_lightmap_t *lm, shadow_ray_t *ray);
