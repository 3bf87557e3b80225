// The tessellation buffer the surface handlers fill and the stage iterators draw, the
// iterator convention, the surface handler table and the shade calculations on the buffer.
#pragma once
#include <cstdint>

#include "engine/renderer/shared/shader_records.h"

struct static_batch_t;
struct texture_image_t;

constexpr int SHADER_MAX_VERTEXES = 1000;
constexpr int SHADER_MAX_INDEXES = 6000;
// The queue has room for 2048; the last slot stays free, so 2047 are queued at most.
constexpr int MAX_STATIC_BATCH_QUEUE = 2048;
constexpr int MAX_DLIGHTS = 32;

typedef float tess_vec4_t[4];
typedef float tess_tex_pair_t[2];
typedef uint8_t tess_color_t[4];

// The per-pass arrays the colour and texture-coordinate generators compute.
struct tess_stage_vars_t
{
    alignas(16) tess_color_t colors[SHADER_MAX_VERTEXES];
    alignas(16) tess_tex_pair_t texcoords[2][SHADER_MAX_VERTEXES];
};

// The stage-iterator convention: an iterator takes nothing and draws the whole of `tess`
// with tess.shader, then returns; RB_EndSurface empties the buffer after it.
typedef void (*stage_iterator_t)();

struct tess_buffer_t
{
    int32_t indexes[SHADER_MAX_INDEXES];
    alignas(16) tess_vec4_t xyz[SHADER_MAX_VERTEXES];
    alignas(16) tess_vec4_t normal[SHADER_MAX_VERTEXES];
    alignas(16) tess_tex_pair_t texCoords[SHADER_MAX_VERTEXES][2]; // [0] surface, [1] lightmap
    tess_color_t vertexColors[SHADER_MAX_VERTEXES];
    int32_t vertexDlightBits[SHADER_MAX_VERTEXES];
    tess_stage_vars_t svars;
    tess_color_t constantColor255[SHADER_MAX_VERTEXES];

    render_shader_t *shader;
    float shaderTime;
    int fogNum;
    int dlightBits;
    int numIndexes, numVertexes;
    int numPasses;
    stage_iterator_t stageIterator;
    stage_def_t **xstages;

    static_batch_t *staticBatches[MAX_STATIC_BATCH_QUEUE];
    int numStaticBatches;
};
extern tess_buffer_t tess;

// Surface handlers by surface tag: each takes the surface record, whose first word is the tag.
constexpr int RB_SURFACE_TABLE_SIZE = 13;
typedef void (*rb_surface_handler_t)(const void *surface);
extern const rb_surface_handler_t rb_surface_table[RB_SURFACE_TABLE_SIZE];

// The inputs the shade calculations read that the view and scene own: the back end fills
// them when the entity or the view changes (the world entity and an identity orientation
// by default).
struct rb_shade_entity_t
{
    uint8_t shaderRGBA[4];
    float shaderTexCoord[2];
    float lightDir[3];
    float ambientLight[3];
    uint8_t ambientLightBytes[4];
    float directedLight[3];
    int nonNormalizedAxes;
    float axisLength0; // length of the entity's first axis
    int isWorld;
    int frame, oldFrame;
    float backlerp;
};

struct rb_shade_orientation_t
{
    float origin[3];
    float axis[3][3];
    float viewOrigin[3]; // the eye in the entity's space
    float modelMatrix[16];
};

struct rb_dlight_t
{
    float origin[3];
    float color[3];
    float radius;
    float transformed[3];
    int additive;
};

// A world fog volume as the shade calculations read it.
struct rb_fog_t
{
    uint32_t colorInt; // packed RGBA bytes
    float tcScale;
    int hasSurface;
    float surface[4]; // normal, distance
};

constexpr int MAX_RB_FOGS = 32;

struct rb_shade_state_t
{
    rb_shade_entity_t entity;
    rb_shade_orientation_t orient;
    float viewOrigin[3];  // the view's own origin in world space
    float viewAxis[3][3]; // the view's axes
    int viewMirrored;     // for autosprites
    int throughPortal;    // polygon mode reset before multitexture
    int refdefTime;       // milliseconds
    float floatTime;      // seconds
    const char *text[8];  // deform text0..text7
    int numDlights;
    rb_dlight_t dlights[MAX_DLIGHTS];
    int numFogs;
    rb_fog_t fogs[MAX_RB_FOGS];
    float farDistance; // the view's far plane, for the sky box size
    int skyRenderedThisView;
};
extern rb_shade_state_t rb_shade;

// Batches.
void RB_StartTessBatch(render_shader_t *shader, int fogNum);
void RB_EndSurface();
void RB_CheckOverflow(int vertices, int indexes);
void R_DrawIndexedTriangles(int numIndexes, const int32_t *indexes);
void R_DrawTriangleStrips(int numIndexes, const int32_t *indexes, void (*element)(int));
void R_BindBundleImage(const stage_texture_t *bundle);
// The frame of an animated bundle at the batch's time.
int R_BundleAnimationFrame(const stage_texture_t *bundle, float shaderTime);
void RB_FillStageColors(const stage_def_t *stage);
void RB_FillStageTexCoords(const stage_def_t *stage);
// One vertex against a light: its clip bits (63 when it faces away) and its intensity.
uint8_t RB_DlightVertexClip(const float d[3], const float normal[3], float radius, float *intensity);
void RB_DrawTrisOverlay();
void RB_DrawNormalsOverlay();
// The r_logFile banner of an iterator: "--- name( shader ) ---".
void RB_LogIterator(const char *name);
void RB_StageIteratorGeneric();
void RB_StageIteratorLightmappedMultitexture();
void RB_SkyStageIterator();
// Cloud texture coordinates for a cloud height (the shader parser calls it).
void R_BuildCloudTexCoords(float cloudHeight);
// The iterator of an SI_* kind the shader registry chose.
stage_iterator_t RB_IteratorForKind(int kind);
// Fills constantColor255 (once, at renderer start).
void RB_InitTess();

// ST_DISPLAY_LIST: a GL display list drawn as it stands.
struct display_list_surface_t
{
    int32_t surfaceType;
    uint32_t listNum;
};

struct world_vert_t;
struct scene_poly_vert_t;
// The shared steps of the handlers: a vertex array with its indexes (triangle soups), a fan
// (scene polygons), a grid in strips at the LOD the view allows, a static batch queued.
void RB_TessDrawVertexes(const world_vert_t *verts, int numVerts, const int32_t *indexes, int numIndexes,
                         int dlightBits);
void RB_TessPolygon(const scene_poly_vert_t *verts, int numVerts);
void RB_TessGrid(const world_vert_t *verts, int width, int height, const float *widthErrors,
                 const float *heightErrors, const float lodOrigin[3], float lodRadius, int dlightBits);
void RB_QueueStaticBatch(static_batch_t *batch);

// Quads. RB_MakeRoom flushes and restarts the batch when the counts would reach the limits.
void RB_MakeRoom(int vertices, int indexes);
void RB_PushQuad(const float origin[3], const float left[3], const float up[3], const uint8_t color[4],
                 float s1, float t1, float s2, float t2);
void RB_PushUnitQuad(const float origin[3], const float left[3], const float up[3], const uint8_t color[4]);

// Waveforms and noise.
const float *TableForFunc(int func);
float R_WaveValue(const wave_form_t *wave);
float R_WaveValueClamped(const wave_form_t *wave);
void R_SeedNoiseTables();
float R_Noise4(float x, float y, float z, float t);
struct rb_noise_tables_t
{
    float values[256];
    int perm[256];
};
extern rb_noise_tables_t rb_noise;

// Deformations, colours and texture coordinates on tess.
void RB_DeformGeometry();
void RB_EntityColors(tess_color_t *colors);
void RB_OneMinusEntityColors(tess_color_t *colors);
void RB_EntityAlphas(tess_color_t *colors);
void RB_OneMinusEntityAlphas(tess_color_t *colors);
void RB_WaveColors(const wave_form_t *wave, tess_color_t *colors);
void RB_WaveAlphas(const wave_form_t *wave, tess_color_t *colors);
void RB_DiffuseColors(tess_color_t *colors);
void RB_SpecularAlphas(tess_color_t *colors);
void RB_FogModulateColors(tess_color_t *colors);
void RB_FogModulateAlphas(tess_color_t *colors);
void RB_FogModulateRGBA(tess_color_t *colors);
void RB_FogTexCoords(tess_tex_pair_t *st);
void RB_EnvironmentTexCoords(tess_tex_pair_t *st);
void RB_TurbTexCoords(const wave_form_t *wave, tess_tex_pair_t *st);
void RB_ScaleTexCoords(const float scale[2], tess_tex_pair_t *st);
void RB_ScrollTexCoords(const float speed[2], tess_tex_pair_t *st);
void RB_TransformTexCoords(const tc_mod_t *mod, tess_tex_pair_t *st);
void RB_RotateTexCoords(float degsPerSecond, tess_tex_pair_t *st);
void RB_StretchTexCoords(const wave_form_t *wave, tess_tex_pair_t *st);
