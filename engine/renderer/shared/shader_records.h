// Shader records (render_shader_t and its stages), the lightmap and iterator codes and the
// shader registry: the front end's parser and registry fill them, the back end draws by them.
#pragma once
#include <cstdint>

struct texture_image_t;

constexpr int MAX_SHADER_NAME = 64;
constexpr int MAX_SHADER_STAGES = 8;
constexpr int MAX_SHADER_DEFORMS = 3;
constexpr int TR_MAX_TEXMODS = 4;
constexpr int MAX_IMAGE_ANIMATIONS = 8;

enum
{
    GF_NONE,
    GF_SIN,
    GF_SQUARE,
    GF_TRIANGLE,
    GF_SAWTOOTH,
    GF_INVERSE_SAWTOOTH,
    GF_NOISE
};

struct wave_form_t
{
    int32_t func;
    float base, amplitude, phase, frequency;
};

enum
{
    TMOD_NONE,
    TMOD_TRANSFORM,
    TMOD_TURBULENT,
    TMOD_SCROLL,
    TMOD_SCALE,
    TMOD_STRETCH,
    TMOD_ROTATE,
    TMOD_ENTITY_TRANSLATE
};

struct tc_mod_t
{
    int kind;
    wave_form_t wave;
    float matrix[2][2];
    float translate[2];
    float scale[2];
    float scroll[2];
    float rotateSpeed;
};

enum
{
    DEFORM_NONE,
    DEFORM_WAVE,
    DEFORM_NORMALS,
    DEFORM_BULGE,
    DEFORM_MOVE,
    DEFORM_PROJECTION_SHADOW,
    DEFORM_AUTOSPRITE,
    DEFORM_AUTOSPRITE2,
    DEFORM_TEXT0
};

struct vertex_deform_t
{
    int kind;
    float moveVector[3];
    wave_form_t wave;
    float spread;
    float bulgeWidth, bulgeHeight, bulgeSpeed;
};

enum
{
    TCGEN_BAD = 0,
    TCGEN_IDENTITY = 1,
    TCGEN_LIGHTMAP = 2,
    TCGEN_TEXTURE = 3,
    TCGEN_ENVIRONMENT_MAPPED = 4,
    TCGEN_FOG = 5,
    TCGEN_VECTOR = 6
};

struct stage_texture_t
{
    texture_image_t *images[MAX_IMAGE_ANIMATIONS];
    int numImageAnimations;
    float imageAnimationSpeed;
    int tcGen;
    float tcGenVectors[2][3];
    int numTexMods;
    tc_mod_t *texMods;
    int videoMapHandle;
    int isLightmap;
    int isVideoMap;
};

enum
{
    CGEN_BAD,
    CGEN_IDENTITY_LIGHTING,
    CGEN_IDENTITY,
    CGEN_ENTITY,
    CGEN_ONE_MINUS_ENTITY,
    CGEN_EXACT_VERTEX,
    CGEN_VERTEX,
    CGEN_ONE_MINUS_VERTEX,
    CGEN_WAVEFORM,
    CGEN_LIGHTING_DIFFUSE,
    CGEN_FOG,
    CGEN_CONST = 11
};

enum
{
    AGEN_IDENTITY,
    AGEN_SKIP,
    AGEN_ENTITY,
    AGEN_ONE_MINUS_ENTITY,
    AGEN_VERTEX,
    AGEN_ONE_MINUS_VERTEX,
    AGEN_LIGHTING_SPECULAR,
    AGEN_WAVEFORM,
    AGEN_PORTAL,
    AGEN_CONST
};

struct stage_def_t
{
    int active;
    stage_texture_t bundles[2];
    wave_form_t rgbWave;
    int rgbGen;
    wave_form_t alphaWave;
    int alphaGen;
    uint8_t constantColor[4];
    uint32_t stateBits;
    int fogAdjust;
    int isDetail;
    void *glslProgram; // set by the GLSL twin shaders
    texture_image_t *normalMap;
    texture_image_t *bumpMap;
};

// Sort values of render_shader_t.
constexpr float SS_PORTAL = 1;
constexpr float SS_ENVIRONMENT = 2;
constexpr float SS_OPAQUE = 3;
constexpr float SS_DECAL = 4;
constexpr float SS_SEE_THROUGH = 5;
constexpr float SS_BANNER = 6;
constexpr float SS_NO_STAGES = 7;
constexpr float SS_UNDERWATER = 8;
constexpr float SS_BLEND0 = 9;
constexpr float SS_ADDITIVE = 10;
constexpr float SS_STENCIL_SHADOW = 14;
constexpr float SS_NEAREST = 16;

struct render_shader_t
{
    char name[MAX_SHADER_NAME];
    int nameHash;
    int lightmapIndex;
    int index;
    int sortedIndex;
    float sort;
    int defaulted;
    int fromScript;
    int surfaceFlags, contentFlags;
    int entityMergable;
    int isSky;
    float cloudHeight;
    texture_image_t *outerBox[6];
    texture_image_t *innerBox[6];
    float fogColor[3];
    float depthForOpaque;
    float portalRange;
    int multitextureEnv;
    int cullType; // 0 front, 1 back, 2 none
    int polygonOffset, noMipMaps, noPicMip;
    int fogPass;
    int needsNormal, needsST1, needsST2, needsColor;
    int numDeforms;
    vertex_deform_t deforms[MAX_SHADER_DEFORMS];
    int numUnfoggedPasses;
    stage_def_t *stages[MAX_SHADER_STAGES];
    void (*stageIterator)(); // set with the stage iterators of the back end
    int iteratorKind;        // SI_*: which iterator the registry chose
    float clampTime;
    float timeOffset;
    render_shader_t *remappedShader;
    render_shader_t *next;
    int glslTwinFlags[2];
    int implicitMapsDone;
    int hideWhenFancyWater;
    int waterKind;
    float waterParms[4];
    int hasOffsetMapping;
    int vertexLitLightmapStage;
};

// The world's lightmap image a $lightmap stage uses (null until a world is loaded).
extern texture_image_t *r_worldLightmap;

// The back-end iterators the registry chooses between.
enum
{
    SI_GENERIC,
    SI_SKY,
    SI_VERTEX_LIT_TEXTURED,
    SI_LIGHTMAPPED_MULTITEXTURE,
    SI_WATER, // the water views of a view are drawn for it
};

constexpr int MAX_SHADERS = 16384;
constexpr int SHADER_HASH_SIZE = 1024;
// Lightmap indexes of render_shader_t.
constexpr int LIGHTMAP_2D = -4;
constexpr int LIGHTMAP_BY_VERTEX = -3;
constexpr int LIGHTMAP_WHITEIMAGE = -2;
constexpr int LIGHTMAP_NONE = -1;

struct shader_registry_t
{
    render_shader_t *shaders[MAX_SHADERS];
    render_shader_t *sorted[MAX_SHADERS];
    int count;
    render_shader_t *hashTable[SHADER_HASH_SIZE];
    render_shader_t *defaultShader, *shadowShader, *projectionShadowShader, *flareShader, *sunShader;
};
extern shader_registry_t r_shaders;
// Lightmaps of the loaded world (0 before a world is loaded).
extern int r_worldLightmapCount;
