// Shader scripts as the compiler reads them: shader info records, compiler keywords, images and kept text.
#pragma once
#include <cstdint>

#include "common/bsp_format.h"
#include "compiler/core/images.h"
#include "compiler/core/kmath.h"

constexpr int MAX_SHADER_INFO = 8192;
constexpr int MAX_SHADER_FILES = 1024;
constexpr int MAX_SHADER_NAME = 64; // text fields of a record, terminator included

// Colour modifier kinds.
enum
{
    CM_NONE = 0,
    CM_VOLUME = 1,
    CM_COLOR_SET = 2,
    CM_ALPHA_SET = 3,
    CM_COLOR_SCALE = 4,
    CM_ALPHA_SCALE = 5,
    CM_COLOR_DOT_PRODUCT = 6,
    CM_ALPHA_DOT_PRODUCT = 7,
    CM_COLOR_DOT_PRODUCT_2 = 8,
    CM_ALPHA_DOT_PRODUCT_2 = 9,
};

// Implicit shader modes.
enum
{
    IM_NONE = 0,
    IM_OPAQUE = 1, // "implicitMap"
    IM_MASKED = 2, // "implicitMask"
    IM_BLEND = 3,  // "implicitBlend"
};

struct color_mod_t
{
    color_mod_t *next;
    int32_t type;
    float data[3];
};

// A sun of a shader ("sun", "kr3map_sun", "kr3map_sunExt"); the light stage also builds temporary ones.
struct sun_spec_t
{
    sun_spec_t *next;
    float direction[3]; // unit, towards the sun
    float color[3];     // unit length
    float photons;
    float deviance; // radians
    float filterRadius;
    int32_t numSamples;
    int32_t style;
};

// "kr3map_surfacemodel": copies of a model scattered over the surfaces.
struct surface_model_t
{
    surface_model_t *next;
    char model[MAX_SHADER_NAME];
    float density, odds;
    float minScale, maxScale;
    float minAngle, maxAngle; // degrees
    uint8_t oriented;
};

// "kr3map_foliage": one model drawn at many instance points.
struct foliage_t
{
    foliage_t *next;
    char model[MAX_SHADER_NAME];
    float scale, density, odds;
    int32_t inverseAlpha; // 0 normal, 1 inverse, 2 ignore alpha
};

struct shader_info_t
{
    char shader[MAX_SHADER_NAME]; // name, extension removed
    int32_t surfaceFlags, contentFlags, compileFlags;
    float value; // surface light

    char *flareShader;
    char *damageShader, *backShader, *cloneShader, *remapShader;

    surface_model_t *surfaceModel;
    foliage_t *foliage;

    float subdivisions;
    float backsplashFraction, backsplashDistance;
    float lightSubdivide;
    float lightFilterRadius;    // second value of "kr3map_lightmapFilterRadius"
    int32_t lightmapSampleSize; // 0: the stage's
    float lightmapSampleOffset;
    float bounceScale;
    float offset;
    float shadeAngleDegrees;
    vec3_t mins, maxs; // deformVertexes move bounds

    uint8_t legacyTerrain, indexed, forceMeta, noClip, noFast, invert, nonplanar, tcGen;
    vec3_t vecs[2];  // tcGen vectors
    float mod[3][3]; // texture matrix, row-major
    vec3_t lightmapAxis;
    color_mod_t *colorMod;

    int32_t furNumLayers;
    float furOffset, furFade;

    uint8_t splotchFix, hasPasses, globalTexture, twoSided, autosprite, polygonOffset, patchShadows,
        vertexShadows, forceSunlight, notjunc, fogParms, noFog, clipModel, noVertexLight;
    uint8_t styleMarker; // 0, 1 or 2
    float vertexScale;

    char skyParmsImageBase[MAX_SHADER_NAME];
    char editorImagePath[MAX_SHADER_NAME];
    char lightImagePath[MAX_SHADER_NAME];
    char normalImagePath[MAX_SHADER_NAME];

    int32_t implicitMap; // IM_*
    char implicitImagePath[MAX_SHADER_NAME];

    image_record_t *shaderImage, *lightImage, *normalImage;

    int32_t skyLightEmitted; // light stage
    float skyLightValue;
    int32_t skyLightIterations;
    sun_spec_t *sun;
    int32_t sunEmitted; // light stage

    vec3_t color; // "kr3map_lightRGB", else from the light image
    vec3_t averageColor;
    uint8_t lightStyle;
    uint8_t lmMergable;
    int32_t lmCustomWidth, lmCustomHeight;
    float lmBrightness;
    float lmFilterRadius; // first value of "kr3map_lightmapFilterRadius"

    int32_t shaderWidth, shaderHeight;
    float stFlat[2];
    vec3_t fogDir;

    char *shaderText;
    uint8_t custom;
    uint8_t finished;
    float inhibitRadius;
};

extern shader_info_t *shaderInfo; // the table (allocated on first use)
extern int numShaderInfo;

// Shader stage settings.
extern bool useCustomInfoParms; // "-custinfoparms" of the BSP or light stage
extern bool warnImage;          // "Couldn't find image" warnings (off once the map shader file is prepared)
extern int lightmapCustomSize;  // the current lightmap size setting (128 unless the light stage changes it)
// The light stage's: one warning per script for each keyword neither the compiler nor the engine knows (a
// light the map would silently miss).
extern bool warnUnknownShaderKeywords;

// Loads the custom parameters when enabled, reads every "shaderlist.txt" and parses every listed script.
void LoadShaderScripts();
// Parses one script file (first search-path match) into records.
void ParseShaderFile(const char *path);
// Reads "scripts/custinfoparms.txt" into the custom surface parameters, when it exists.
void LoadCustomInfoParms();
// The record of a shader name, made (with its images) when no script defined it; never null.
shader_info_t *ShaderInfoForName(const char *name);
// The next record, cleared and with the defaults; the 8193rd is fatal.
shader_info_t *AllocShaderInfo();
// Frees every record and forgets the custom parameters (tests; process end).
void ShutdownShaders();

// The MD5-based name of a custom shader: mapName, "/" and the 32 upper-case hexadecimal digits of
// the digest of text (without its terminator). out holds MAX_SHADER_NAME.
void CustomShaderName(const char *mapName, const char *text, char out[MAX_SHADER_NAME]);

// Applies a shader's colour modifiers, in list order, to every colour set of the draw vertices.
void ApplyVertexColorMods(const color_mod_t *mods, bsp_draw_vert_t *vertices, int count);

// Texture matrices (row-major 3x3 on (s, t, 1)).
void TransformTexCoord(const float m[3][3], const float st[2], float out[2]);
void TexMatrixIdentity(float m[3][3]);
void TexMatrixTranslate(float m[3][3], float s, float t);
void TexMatrixScale(float m[3][3], float s, float t);
void TexMatrixRotate(float m[3][3], float degrees);
void TexMatrixMultiply(const float a[3][3], const float b[3][3], float out[3][3]);
