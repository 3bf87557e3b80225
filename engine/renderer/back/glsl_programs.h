// The GLSL programs of the world, water and post-processing draws, the two bloom framebuffers
// and the screen textures, and the stage iterators that draw queued static batches through them.
#pragma once
#include <cstdint>

constexpr int MAX_GLSL_PROGRAM_NAME = 128;
constexpr int MAX_GLSL_SOURCE = 8096; // a source file this long or longer is refused

// Attribute locations, looked up by "IN_position", "IN_uvs", "IN_light_uvs", "IN_normal",
// "IN_stv", "IN_ttv", "IN_rgba".
enum glsl_attribute_t
{
    GLSL_ATTR_POSITION,
    GLSL_ATTR_UVS,
    GLSL_ATTR_LIGHT_UVS,
    GLSL_ATTR_NORMAL,
    GLSL_ATTR_STV,
    GLSL_ATTR_TTV,
    GLSL_ATTR_RGBA,
    GLSL_ATTRIBUTE_COUNT
};

// Sampler locations in record order: "diffuseMap", "normalMap", "bumpmap", "diffuseMap1",
// "normalMap1", "bumpmap1", "lightmap", "lightMap_0", "lightMap_1", "lightMap_2", "specMap",
// "cubeMap", "cubeMap2", "reflectMap", "refractMap", "scenetexture".
enum glsl_sampler_t
{
    GLSL_SAMPLER_DIFFUSE,
    GLSL_SAMPLER_NORMAL,
    GLSL_SAMPLER_BUMP,
    GLSL_SAMPLER_DIFFUSE1,
    GLSL_SAMPLER_NORMAL1,
    GLSL_SAMPLER_BUMP1,
    GLSL_SAMPLER_LIGHTMAP,
    GLSL_SAMPLER_LIGHTMAP_0,
    GLSL_SAMPLER_LIGHTMAP_1,
    GLSL_SAMPLER_LIGHTMAP_2,
    GLSL_SAMPLER_SPEC,
    GLSL_SAMPLER_CUBE,
    GLSL_SAMPLER_CUBE2,
    GLSL_SAMPLER_REFLECT,
    GLSL_SAMPLER_REFRACT,
    GLSL_SAMPLER_SCENE,
    GLSL_SAMPLER_COUNT
};
// The uniforms the back end sets on world programs, in the order of glsl_uniformNames.
enum glsl_uniform_t
{
    GLSL_UNIFORM_EYE_POS,
    GLSL_UNIFORM_EYE_VEC,
    GLSL_UNIFORM_TIME,
    GLSL_UNIFORM_DEFORM_TYPE,
    GLSL_UNIFORM_DEFORM_SPREAD,
    GLSL_UNIFORM_PHASE,
    GLSL_UNIFORM_FREQUENCY,
    GLSL_UNIFORM_AMPLITUDE,
    GLSL_UNIFORM_BASE,
    GLSL_UNIFORM_SCALE,
    GLSL_UNIFORM_UNDERTINT,
    GLSL_UNIFORM_TINT,
    GLSL_UNIFORM_FLIP,
    GLSL_UNIFORM_RGB_MODE,
    GLSL_UNIFORM_ALPHA_MODE,
    GLSL_UNIFORM_RGB_COLOR,
    GLSL_UNIFORM_COUNT
};
extern const char *const glsl_attributeNames[GLSL_ATTRIBUTE_COUNT];
extern const char *const glsl_samplerNames[GLSL_SAMPLER_COUNT];
extern const char *const glsl_uniformNames[GLSL_UNIFORM_COUNT];

struct glsl_program_t
{
    char name[MAX_GLSL_PROGRAM_NAME];               // the fragment source path
    uint32_t vertexShader, fragmentShader, program; // GL object handles, 0 none
    int32_t attributes[GLSL_ATTRIBUTE_COUNT];       // -1 absent
    int32_t samplers[GLSL_SAMPLER_COUNT];           // -1 absent
    int vertexSource;                               // 1: draws from the world's static vertex buffer
    // The uniforms' locations (-1 absent), looked up once for the program object uniformsOf:
    // the driver's look-up by name would otherwise come with every shader drawn.
    uint32_t uniformsOf;
    int32_t uniforms[GLSL_UNIFORM_COUNT];
};

// World programs, in the order glslinfo numbers them (1 to 10).
enum glsl_program_id_t
{
    GLSL_WORLD_CHEAP,
    GLSL_RADBUMP,
    GLSL_RADBUMP_OFFSET,
    GLSL_WATER,
    GLSL_WATER_CHEAP,
    GLSL_TERRAIN_ALPHA,
    GLSL_TERRAIN_ALPHA_CHEAP,
    GLSL_VERTEX_LIGHT,
    GLSL_VERTEX_LIGHT_CHEAP,
    GLSL_WIREFRAME,
    GLSL_WORLD_PROGRAM_COUNT
};

// Post-processing programs, all with the vertex source "glsl/pass_vertex.cfg".
enum glsl_pass_program_id_t
{
    GLSL_PASS_BLUR,
    GLSL_PASS_COMBINE,
    GLSL_PASS_BLOOM,
    GLSL_PASS_BLOOM_FOG,
    GLSL_PASS_HIPASS,
    GLSL_PASS_DOF,
    GLSL_PASS_PROGRAM_COUNT
};

struct glsl_program_source_t
{
    const char *vertexPath, *fragmentPath;
};
extern const glsl_program_source_t glsl_worldSources[GLSL_WORLD_PROGRAM_COUNT];
extern const glsl_program_source_t glsl_passSources[GLSL_PASS_PROGRAM_COUNT];

extern glsl_program_t rb_glslPrograms[GLSL_WORLD_PROGRAM_COUNT];
// Each world program's plain twin, its wave deform and stage colour switches compiled as the
// constant 0 (IN_deformtype, rgbmode): for shaders without a wave deform whose stage takes the
// constant colour, the same picture for less vertex and pixel work. Empty (program 0) where
// the sources have neither switch.
extern glsl_program_t rb_plainPrograms[GLSL_WORLD_PROGRAM_COUNT];
extern glsl_program_t rb_passPrograms[GLSL_PASS_PROGRAM_COUNT];

struct framebuffer_t
{
    uint32_t framebuffer;
    uint32_t depthRenderbuffer; // 0 none
    uint32_t colorTexture;
    int depthTexture;
    int width, height;
};

constexpr int PROBE_FACE_BYTES = 64 * 64 * 4;

// What the GLSL path creates once per GL context, and the focal depth kept between frames.
struct glsl_globals_t
{
    int created; // programs, framebuffers and textures exist for the current context
    framebuffer_t bloomA, bloomB;
    uint32_t sceneColor, sceneDepth;           // window-sized textures
    uint32_t waterRefraction, waterReflection; // 512 x 512, filled by the water sub-views
    uint8_t *probeFaces[6];                    // PROBE_FACE_BYTES each, from the zone
    float focalDepth;
    int postProcess;     // the pass programs and their targets exist
    int unavailable;     // a program failed in this context: the GLSL path stays off in it
    uint32_t nextTexnum; // texture numbers of the targets are handed out from GLSL_FIRST_TEXNUM
};
extern glsl_globals_t rb_glsl;

// Loading and linking; failures are drop errors (the depth of field's only a warning).
// R_LoadGLSLPrograms alone only warns: it leaves the GLSL path off for the context.
void R_LoadFragmentPrograms(glsl_program_t *program, const char *vertexPath, const char *fragmentPath);
int R_LinkGLSLProgram(glsl_program_t *program, const char *vertexPath, const char *fragmentPath);
void R_LoadCheapGLSLPrograms();
void R_LoadFullGLSLPrograms();
void R_LoadSM3FragmentPrograms();
// GL start-up: the three sets above, once per GL context that has shader objects.
void R_LoadGLSLPrograms();
// r_ext_vertex_shader is on and no program failed in the current context.
bool R_GLSLPathOn();
// The context is gone: its objects with it; the probe face buffers go back to the zone.
void R_ReleaseGLSLObjects();
// The glslinfo lines of the ten world programs.
void R_PrintGLSLProgramInfo();

void R_CreateFramebuffer(framebuffer_t *fb, int width, int height, int withDepthRenderbuffer,
                         int depthTexture);
void R_BindFramebuffer(const framebuffer_t *fb); // null: the window, with the view's rectangle
// The render targets' texture numbers lie below the image registry's, so the two never meet.
constexpr uint32_t GLSL_FIRST_TEXNUM = 1000;
// Bloom A and B, the scene colour and depth textures and the two water textures.
void R_CreatePostProcessTargets();
// After a water sub-view: its picture into the refraction or reflection texture.
void RB_CopyWaterView();

float R_UpdateFocalDepth();
void RB_PostProcess();

// Program binding and the GLSL stage iterators over the static-batch queue of tess.
struct render_shader_t;
struct stage_def_t;
void RB_BindGLSLProgram(glsl_program_t *program, const render_shader_t *shader);
void RB_BindGLSLSamplers(const glsl_program_t *program, int32_t diffuse, int32_t normal, int32_t bump,
                         int32_t diffuse1, int32_t normal1, int32_t bump1, int32_t cube, int32_t cube2);
void RB_SetGLSLStageColor(const stage_def_t *stage);
void RB_StageIteratorWater();
void RB_StageIteratorCheapFancyWater_GLSL();
void RB_StageIteratorLightmappedMultitexture_GLSL();
void RB_StageIteratorTerrainAlpha_GLSL();
void RB_DrawStaticTrisOverlay();
