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
        image->frameUsed = r_globals.frameCount;
        GL_BindTexnum(texnum);
    }
}

void GL_SelectTexture(int unit)
{
    if (unit == gl_state.currentUnit)
        return;
    // Units past what the driver has would leave a GL error behind; they are refused too.
    if (unit < 0 || unit >= MAX_TEXTURE_UNITS || unit >= gl_extensions.maxTextureImageUnits ||
        !kglActiveTextureARB)
        re_services.Error(1, "GL_SelectTexture: unit = %i", unit);
    char line[64];
    kglActiveTextureARB(GL_TEXTURE0_ARB + unit);
    snprintf(line, sizeof(line), "glActiveTextureARB( GL_TEXTURE%d_ARB )\n", unit);
    GLimp_WriteLog(line);
    // Client arrays exist only for the units with texture coordinates.
    if (unit < gl_extensions.maxTextureCoords)
    {
        kglClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
        snprintf(line, sizeof(line), "glClientActiveTextureARB( GL_TEXTURE%d_ARB )\n", unit);
        GLimp_WriteLog(line);
    }
    gl_state.currentUnit = unit;
}

void GL_TexEnv(int env)
{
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
    if (mode == gl_state.faceCulling)
        return;
    gl_state.faceCulling = mode;
    if (mode == FACE_CULL_NONE)
    {
        kglDisable(GL_CULL_FACE);
        return;
    }
    kglEnable(GL_CULL_FACE);
    bool front = (mode == FACE_CULL_FRONT) != (backEnd.viewMirrored != 0);
    kglCullFace(front ? GL_FRONT : GL_BACK);
}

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

static void GL_ApplyBlend(uint32_t bits)
{
    if (!(bits & GLSB_BLEND_BITS))
    {
        kglDisable(GL_BLEND);
        return;
    }
    uint32_t source = bits & GLSB_SRC_BITS;
    uint32_t destination = (bits & GLSB_DST_BITS) >> 4;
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
    GLenum error = kglGetError();
    if (error == GL_NO_ERROR || r_cvars.ignoreGLErrors->integer)
        return;
    char text[64];
    if (error >= GL_INVALID_ENUM && error <= GL_OUT_OF_MEMORY)
        snprintf(text, sizeof(text), "%s", names[error - GL_INVALID_ENUM]);
    else
        snprintf(text, sizeof(text), "%i", error);
    re_services.Error(0, "GL_CheckErrors: %s", text);
}
