// The back end's records the GL window also touches: the GL state cache and the extension
// flags the probe writes.
#pragma once
#include <cstdint>

struct glsl_program_t;
struct texture_image_t;

constexpr int MAX_TEXTURE_UNITS = 13; // units the back end may name; the driver's limit caps use

// The GL state the back end believes current; cleared whole when a context goes away, so
// that the next one starts with nothing assumed.
struct gl_state_cache_t
{
    int32_t currentTextures[MAX_TEXTURE_UNITS];
    // Per unit, the fixed-function targets and the texture coordinate array known enabled or
    // disabled (GL_EnableTextureTarget, GL_EnableTexCoordArray); a state not known is set on
    // its next request whatever it asks.
    uint8_t textureTargets[MAX_TEXTURE_UNITS];
    int currentUnit;
    int finishCalled;
    int texEnv[2]; // the environment is only ever set on units 0 and 1
    int faceCulling;
    uint32_t stateBits;
    int vertexSource;               // 0 client arrays, 1 the world's static vertex buffer
    glsl_program_t *currentProgram; // the bound GLSL program, null for fixed function
};

// Face culling modes of GL_SetFaceCulling.
enum
{
    FACE_CULL_FRONT = 0,
    FACE_CULL_BACK = 1,
    FACE_CULL_NONE = 2,
};

// The gl_state_bits word that stages carry and GL_State applies.
enum : uint32_t
{
    GLSB_SRC_ZERO = 0x1,
    GLSB_SRC_ONE = 0x2,
    GLSB_SRC_DST_COLOR = 0x3,
    GLSB_SRC_ONE_MINUS_DST_COLOR = 0x4,
    GLSB_SRC_SRC_ALPHA = 0x5,
    GLSB_SRC_ONE_MINUS_SRC_ALPHA = 0x6,
    GLSB_SRC_DST_ALPHA = 0x7,
    GLSB_SRC_ONE_MINUS_DST_ALPHA = 0x8,
    GLSB_SRC_ALPHA_SATURATE = 0x9,
    GLSB_SRC_BITS = 0xF,
    GLSB_DST_ZERO = 0x10,
    GLSB_DST_ONE = 0x20,
    GLSB_DST_SRC_COLOR = 0x30,
    GLSB_DST_ONE_MINUS_SRC_COLOR = 0x40,
    GLSB_DST_SRC_ALPHA = 0x50,
    GLSB_DST_ONE_MINUS_SRC_ALPHA = 0x60,
    GLSB_DST_DST_ALPHA = 0x70,
    GLSB_DST_ONE_MINUS_DST_ALPHA = 0x80,
    GLSB_DST_BITS = 0xF0,
    GLSB_BLEND_BITS = 0xFF,
    GLSB_DEPTH_WRITE = 0x100,
    GLSB_POLY_LINE = 0x1000,
    GLSB_NO_DEPTH_TEST = 0x10000,
    GLSB_DEPTH_EQUAL = 0x20000,
    GLSB_ALPHA_GT_0 = 0x10000000,
    GLSB_ALPHA_LT_HALF = 0x20000000,
    GLSB_ALPHA_GE_HALF = 0x40000000,
    GLSB_ALPHA_BITS = 0x70000000,
    GLSB_DEFAULT = GLSB_DEPTH_WRITE | GLSB_NO_DEPTH_TEST,
};

// The fixed-function texture targets of GL_EnableTextureTarget.
enum : uint8_t
{
    TEXTURE_TARGET_2D = 0x1,
    TEXTURE_TARGET_CUBE = 0x2,
};

void GL_BindTexnum(int32_t texnum);
void GL_BindCubeTexnum(int32_t texnum);
// Binds an image on the current unit through the cache (the default image for null).
void GL_Bind(texture_image_t *image);
void GL_SelectTexture(int unit);
// Turns one fixed-function texture target of the current unit on or off through the cache.
void GL_EnableTextureTarget(uint8_t target, bool enabled);
// Whether the cache knows the target enabled on that unit.
bool GL_TextureTargetEnabled(int unit, uint8_t target);
// Turns the current unit's client texture coordinate array on or off through the cache.
void GL_EnableTexCoordArray(bool enabled);
// Whether the cache knows the unit's targets and coordinate array all off.
bool GL_TextureUnitOff(int unit);
void GL_TexEnv(int env);
void GL_SetFaceCulling(int mode);
void GL_State(uint32_t bits);
extern gl_state_cache_t gl_state;
// A drop error naming the GL error pending, unless r_ignoreGLErrors is set.
void GL_CheckErrors();

// Extension outcomes the back end reads.
struct gl_extension_flags_t
{
    int vertexBufferObjects;
    int shaderObjects;
    int anisotropicFiltering;
    float maxAnisotropy;
    // Units the driver really has, for the fixed-function client arrays and for active units.
    int maxTextureCoords;
    int maxTextureImageUnits;
};
extern gl_extension_flags_t gl_extensions;

// The back end's r_speeds counters.
struct backend_counters_t
{
    int32_t surfaces, shaders, vertexes, indexes, totalIndexes;
    float overdraw;
    int32_t dlightVertexes, dlightIndexes, flareAdds, flareTests, flareRenders;
    int32_t msec;
};

// The back end's own state (the view records join it with the view set-up).
struct backend_state_t
{
    int smpFrame;
    int projection2D;
    uint8_t color2D[4];
    int viewMirrored; // the view being drawn is a mirror: culling sides swap
    int time2D;       // the clock at the last 2D set-up
    backend_counters_t pc;
};
extern backend_state_t backEnd;

// The 2D set-up: the whole window, an orthographic box in pixels, blending, no depth test.
void RB_Enter2D();
// Every registered image as a tile of a 20 × 15 grid (loads them all into the driver).
void RB_DrawImageGrid();
// Raw cinematic frames (RGBA, cols × rows) through scratch image client, with the back end
// idle: the scratch image takes the frame (redefined when its size changes), and the draw
// shows it as one screen quad.
void R_UploadScratch(int cols, int rows, const uint8_t *data, int client, bool dirty);
void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const uint8_t *data, int client,
                     bool dirty);
