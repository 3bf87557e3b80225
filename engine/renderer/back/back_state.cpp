// The back end's GL state cache and extension flags, and the cached state changes: a
// change the cache says is in force already is never sent to the driver.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"

#include <cstdio>

// Keeps a copy of the GL state last requested and compares every request with it, so that only
// differences reach the driver. Texture, target and environment calls act on gl_state.currentUnit,
// so GL_SelectTexture must come first when another unit is meant. Code that changes any of this
// state directly must update gl_state too, or later requests will be skipped wrongly. The
// extension flags limit which units may be selected, and backEnd supplies the mirror flag that
// culling depends on.
gl_state_cache_t gl_state;
gl_extension_flags_t gl_extensions;
backend_state_t backEnd;

void GL_BindTexnum(int32_t texnum)
{
    if (gl_state.currentTextures[gl_state.currentUnit] == texnum)
        return;
    gl_state.currentTextures[gl_state.currentUnit] = texnum;
    kglBindTexture(GL_TEXTURE_2D, (GLuint)texnum);
}

// Texture numbers are unique across targets, so one cached number per unit serves both.
void GL_BindCubeTexnum(int32_t texnum)
{
    if (gl_state.currentTextures[gl_state.currentUnit] == texnum)
        return;
    gl_state.currentTextures[gl_state.currentUnit] = texnum;
    kglBindTexture(GL_TEXTURE_CUBE_MAP, (GLuint)texnum);
}

// Null falls back to the default image with a warning. With nobind set, the dlight image's texture
// is bound in place of the requested one.
void GL_Bind(texture_image_t *image)
{
    if (!image)
    {
        re_services.Printf(PRINT_WARNING, "GL_Bind: NULL image\n");
        image = r_images.defaultImage;
    }
    int texnum = image->texnum;
    if (r_cvars.nobind->integer && r_images.dlightImage)
        texnum = r_images.dlightImage->texnum;
    if (gl_state.currentTextures[gl_state.currentUnit] != texnum)
    {
        // The frame stamp goes to the requested image, even when nobind swaps the texture, and
        // only when the binding changes.
        image->frameUsed = r_globals.frameCount;
        GL_BindTexnum(texnum);
    }
}

// The call log's line for a unit switch; formatted only while the log is open.
static void GL_LogUnitSwitch(const char *call, int unit)
{
    if (!kgl_logFile)
        return;
    char line[64];
    snprintf(line, sizeof(line), "%s( GL_TEXTURE%d_ARB )\n", call, unit);
    GLimp_WriteLog(line);
}

void GL_SelectTexture(int unit)
{
    // The current unit has passed the checks already, so a repeated request costs one comparison.
    if (unit == gl_state.currentUnit)
        return;
    // Units past what the driver has would leave a GL error behind; they are refused too.
    if (unit < 0 || unit >= MAX_TEXTURE_UNITS || unit >= gl_extensions.maxTextureImageUnits ||
        !kglActiveTextureARB)
        re_services.Error(1, "GL_SelectTexture: unit = %i", unit);
    kglActiveTextureARB(GL_TEXTURE0_ARB + unit);
    GL_LogUnitSwitch("glActiveTextureARB", unit);
    // Client arrays exist only for the units with texture coordinates.
    if (unit < gl_extensions.maxTextureCoords)
    {
        kglClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
        GL_LogUnitSwitch("glClientActiveTextureARB", unit);
    }
    gl_state.currentUnit = unit;
}

// The bits of gl_state.textureTargets past the targets: a state's known bit sits two places
// above its enabled bit.
constexpr uint8_t TEXTURE_COORD_ARRAY_BIT = 0x10;
// These bits are 0x1, 0x2 and 0x10, so their known bits are 0x4, 0x8 and 0x40 and none overlap. A
// new state bit must keep its shifted copy free as well.
constexpr uint8_t TEXTURE_UNIT_STATE_BITS = TEXTURE_TARGET_2D | TEXTURE_TARGET_CUBE | TEXTURE_COORD_ARRAY_BIT;

static uint8_t GL_KnownBit(uint8_t state)
{
    return (uint8_t)(state << 2);
}

// Records the current unit's state as enabled or not; false when the cache held it already.
static bool GL_ChangeUnitState(uint8_t state, bool enabled)
{
    uint8_t &cached = gl_state.textureTargets[gl_state.currentUnit];
    // Skipping needs both a known bit and an equal value. From a cleared byte, disabling 2D is
    // still sent and leaves 0x4; enabling it then gives 0x5.
    if ((cached & GL_KnownBit(state)) && ((cached & state) != 0) == enabled)
        return false;
    cached = (uint8_t)((cached | GL_KnownBit(state)) & ~state);
    if (enabled)
        cached |= state;
    return true;
}

// Unknown counts as not enabled. The unit indexes the cache directly, so it must be from 0 to
// MAX_TEXTURE_UNITS - 1.
bool GL_TextureTargetEnabled(int unit, uint8_t target)
{
    uint8_t cached = gl_state.textureTargets[unit];
    return (cached & GL_KnownBit(target)) && (cached & target);
}

bool GL_TextureUnitOff(int unit)
{
    uint8_t cached = gl_state.textureTargets[unit];
    // All three states must be known as well as off: 0x4C passes, while a cleared byte of 0 does
    // not.
    return (cached & GL_KnownBit(TEXTURE_UNIT_STATE_BITS)) == GL_KnownBit(TEXTURE_UNIT_STATE_BITS) &&
           !(cached & TEXTURE_UNIT_STATE_BITS);
}

// Takes one target per call, since the GL name is chosen by comparing the whole value.
void GL_EnableTextureTarget(uint8_t target, bool enabled)
{
    if (!GL_ChangeUnitState(target, enabled))
        return;
    GLenum name = target == TEXTURE_TARGET_CUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    if (enabled)
        kglEnable(name);
    else
        kglDisable(name);
}

// The driver applies this to the client active unit, while the cache files it under currentUnit.
// The two match only for units below maxTextureCoords, so call it only with such a unit selected.
void GL_EnableTexCoordArray(bool enabled)
{
    if (!GL_ChangeUnitState(TEXTURE_COORD_ARRAY_BIT, enabled))
        return;
    if (enabled)
        kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    else
        kglDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void GL_TexEnv(int env)
{
    // Units from 2 up have no cache slot, so their requests always go to the driver. A cleared
    // slot is 0, which equals none of the accepted modes.
    int *cached = gl_state.currentUnit < 2 ? &gl_state.texEnv[gl_state.currentUnit] : nullptr;
    if (cached && *cached == env)
        return;
    if (cached)
        *cached = env;
    switch (env)
    {
    case GL_MODULATE:
    case GL_REPLACE:
    case GL_DECAL:
    case GL_ADD:
        kglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)env);
        break;
    default:
        re_services.Error(1, "GL_TexEnv: invalid env '%d' passed\n", env);
    }
}

void GL_SetFaceCulling(int mode)
{
    // Only the mode is compared, not viewMirrored, so a change of the mirror flag has no effect
    // until a request gets past this test.
    if (mode == gl_state.faceCulling)
        return;
    gl_state.faceCulling = mode;
    if (mode == FACE_CULL_NONE)
    {
        kglDisable(GL_CULL_FACE);
        return;
    }
    kglEnable(GL_CULL_FACE);
    // A mirror reverses the winding, so the sides swap: FACE_CULL_FRONT culls GL_FRONT in a normal
    // view and GL_BACK in a mirrored one.
    bool front = (mode == FACE_CULL_FRONT) != (backEnd.viewMirrored != 0);
    kglCullFace(front ? GL_FRONT : GL_BACK);
}

// Indexed by the low four bits of the state word, so the order must follow the GLSB_SRC values.
// Entry 0 only fills the place, as 0 names no factor.
static const GLenum gl_sourceFactors[] = {
    0,
    GL_ZERO,
    GL_ONE,
    GL_DST_COLOR,
    GL_ONE_MINUS_DST_COLOR,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
    GL_SRC_ALPHA_SATURATE,
};
// Indexed by the GLSB_DST value shifted down four bits: 0x60 is entry 6, GL_ONE_MINUS_SRC_ALPHA.
static const GLenum gl_destinationFactors[] = {
    0,
    GL_ZERO,
    GL_ONE,
    GL_SRC_COLOR,
    GL_ONE_MINUS_SRC_COLOR,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
};

// Blending is off only when both halves are 0; otherwise each half must name a factor. 0x65 gives
// source alpha and one minus source alpha, while 0x05 alone has no destination and raises an
// error.
static void GL_ApplyBlend(uint32_t bits)
{
    if (!(bits & GLSB_BLEND_BITS))
    {
        kglDisable(GL_BLEND);
        return;
    }
    uint32_t source = bits & GLSB_SRC_BITS;
    uint32_t destination = (bits & GLSB_DST_BITS) >> 4;
    // GL_ONE stands in for an invalid half, so the driver gets a legal pair before the error is
    // raised.
    GLenum sourceFactor = GL_ONE, destinationFactor = GL_ONE;
    bool sourceValid = source >= 1 && source <= 9;
    bool destinationValid = destination >= 1 && destination <= 8;
    if (sourceValid)
        sourceFactor = gl_sourceFactors[source];
    if (destinationValid)
        destinationFactor = gl_destinationFactors[destination];
    kglEnable(GL_BLEND);
    kglBlendFunc(sourceFactor, destinationFactor);
    if (!sourceValid)
        re_services.Error(1, "GL_State: invalid src blend state bits\n");
    if (!destinationValid)
        re_services.Error(1, "GL_State: invalid dst blend state bits\n");
}

void GL_State(uint32_t bits)
{
    // Differing bits pick the groups to send. Going from GLSB_DEFAULT (0x10100) to 0x165 gives
    // 0x10065: blending and the depth test change, and depth writing is left alone.
    uint32_t diff = bits ^ gl_state.stateBits;
    if (!diff)
        return;
    if (diff & GLSB_DEPTH_EQUAL)
        kglDepthFunc(bits & GLSB_DEPTH_EQUAL ? GL_EQUAL : GL_LEQUAL);
    if (diff & GLSB_BLEND_BITS)
        GL_ApplyBlend(bits);
    if (diff & GLSB_DEPTH_WRITE)
        kglDepthMask(bits & GLSB_DEPTH_WRITE ? GL_TRUE : GL_FALSE);
    if (diff & GLSB_POLY_LINE)
        kglPolygonMode(GL_FRONT_AND_BACK, bits & GLSB_POLY_LINE ? GL_LINE : GL_FILL);
    if (diff & GLSB_NO_DEPTH_TEST)
    {
        if (bits & GLSB_NO_DEPTH_TEST)
            kglDisable(GL_DEPTH_TEST);
        else
            kglEnable(GL_DEPTH_TEST);
    }
    if (diff & GLSB_ALPHA_BITS)
    {
        switch (bits & GLSB_ALPHA_BITS)
        {
        case 0:
            kglDisable(GL_ALPHA_TEST);
            break;
        case GLSB_ALPHA_GT_0:
            kglEnable(GL_ALPHA_TEST);
            kglAlphaFunc(GL_GREATER, 0.0f);
            break;
        case GLSB_ALPHA_LT_HALF:
            kglEnable(GL_ALPHA_TEST);
            kglAlphaFunc(GL_LESS, 0.5f);
            break;
        case GLSB_ALPHA_GE_HALF:
            kglEnable(GL_ALPHA_TEST);
            kglAlphaFunc(GL_GEQUAL, 0.5f);
            break;
        default:
            break;
        }
    }
    gl_state.stateBits = bits;
}

void GL_CheckErrors()
{
    static const char *const names[] = {"GL_INVALID_ENUM",   "GL_INVALID_VALUE",   "GL_INVALID_OPERATION",
                                        "GL_STACK_OVERFLOW", "GL_STACK_UNDERFLOW", "GL_OUT_OF_MEMORY"};
    // Reading the error also clears it in GL, so this happens even when errors are ignored.
    GLenum error = kglGetError();
    if (error == GL_NO_ERROR || r_cvars.ignoreGLErrors->integer)
        return;
    char text[64];
    // The six codes are consecutive from 0x500, so 0x502 picks names[2]; a code outside them, such
    // as 0x506, is printed as a number.
    if (error >= GL_INVALID_ENUM && error <= GL_OUT_OF_MEMORY)
        snprintf(text, sizeof(text), "%s", names[error - GL_INVALID_ENUM]);
    else
        snprintf(text, sizeof(text), "%i", error);
    re_services.Error(0, "GL_CheckErrors: %s", text);
}
