// Binding the textures of a GLSL program's samplers to consecutive units, in the order of the
// program record's sampler table.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/glsl_draw.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/world_records.h"
#include "engine/core/cvar.h"

// The textures a caller supplies, in the order of RB_BindGLSLSamplers' arguments.
enum rb_sampler_argument_t
{
    SAMPLER_ARG_DIFFUSE,
    SAMPLER_ARG_NORMAL,
    SAMPLER_ARG_BUMP,
    SAMPLER_ARG_DIFFUSE1,
    SAMPLER_ARG_NORMAL1,
    SAMPLER_ARG_BUMP1,
    SAMPLER_ARG_CUBE,
    SAMPLER_ARG_CUBE2,
    SAMPLER_ARG_COUNT
};

enum rb_sampler_target_t
{
    SAMPLER_TARGET_2D,
    SAMPLER_TARGET_CUBE,
    SAMPLER_TARGET_NONE, // read from elsewhere: no unit taken
};

static int32_t RB_SamplerLightmap()
{
    if (tess.shader && tess.shader->vertexLitLightmapStage == 1)
        return RB_ImageTexnum(r_images.whiteImage);
    return RB_ImageTexnum(r_worldLightmap);
}
static int32_t RB_SamplerRadmap0()
{
    return RB_ImageTexnum(r_worldGlobals.radMaps[0]);
}
static int32_t RB_SamplerRadmap1()
{
    return RB_ImageTexnum(r_worldGlobals.radMaps[1]);
}
static int32_t RB_SamplerRadmap2()
{
    return RB_ImageTexnum(r_worldGlobals.radMaps[2]);
}
static int32_t RB_SamplerSpecular()
{
    return RB_ImageTexnum(r_worldGlobals.radMaps[3]);
}
static int32_t RB_SamplerReflection()
{
    return (int32_t)rb_glsl.waterReflection;
}
static int32_t RB_SamplerRefraction()
{
    return (int32_t)rb_glsl.waterRefraction;
}

struct rb_sampler_binding_t
{
    rb_sampler_target_t target;
    int argument;        // SAMPLER_ARG_*, or -1 when the texture comes from fetch
    int32_t (*fetch)();  // the renderer's own texture for this sampler
    int showsDebugGreen; // "*green" instead under r_glsl_debug
};

// Indexed by glsl_sampler_t.
static const rb_sampler_binding_t rb_samplerBindings[GLSL_SAMPLER_COUNT] = {
    {SAMPLER_TARGET_2D, SAMPLER_ARG_DIFFUSE, nullptr, 1},
    {SAMPLER_TARGET_2D, SAMPLER_ARG_NORMAL, nullptr, 0},
    {SAMPLER_TARGET_2D, SAMPLER_ARG_BUMP, nullptr, 0},
    {SAMPLER_TARGET_2D, SAMPLER_ARG_DIFFUSE1, nullptr, 1},
    {SAMPLER_TARGET_2D, SAMPLER_ARG_NORMAL1, nullptr, 0},
    {SAMPLER_TARGET_2D, SAMPLER_ARG_BUMP1, nullptr, 0},
    {SAMPLER_TARGET_2D, -1, RB_SamplerLightmap, 0},
    {SAMPLER_TARGET_2D, -1, RB_SamplerRadmap0, 0},
    {SAMPLER_TARGET_2D, -1, RB_SamplerRadmap1, 0},
    {SAMPLER_TARGET_2D, -1, RB_SamplerRadmap2, 0},
    {SAMPLER_TARGET_2D, -1, RB_SamplerSpecular, 0},
    {SAMPLER_TARGET_CUBE, SAMPLER_ARG_CUBE, nullptr, 0},
    {SAMPLER_TARGET_CUBE, SAMPLER_ARG_CUBE2, nullptr, 0},
    {SAMPLER_TARGET_2D, -1, RB_SamplerReflection, 0},
    {SAMPLER_TARGET_2D, -1, RB_SamplerRefraction, 0},
    {SAMPLER_TARGET_NONE, -1, nullptr, 0},
};

void RB_BindGLSLSamplers(const glsl_program_t *program, int32_t diffuse, int32_t normal, int32_t bump,
                         int32_t diffuse1, int32_t normal1, int32_t bump1, int32_t cube, int32_t cube2)
{
    if (!program)
        return;
    const int32_t supplied[SAMPLER_ARG_COUNT] = {diffuse, normal, bump, diffuse1,
                                                 normal1, bump1,  cube, cube2};
    bool debugGreen = r_cvars.glsl_debug && r_cvars.glsl_debug->integer > 0;
    int unit = 0;
    for (int s = 0; s < GLSL_SAMPLER_COUNT; s++)
    {
        const rb_sampler_binding_t &binding = rb_samplerBindings[s];
        if (program->samplers[s] == -1 || binding.target == SAMPLER_TARGET_NONE)
            continue;
        int32_t texnum = binding.fetch ? binding.fetch() : supplied[binding.argument];
        if (binding.showsDebugGreen && debugGreen)
            texnum = RB_ImageTexnum(r_images.greenImage);
        bool cubeMap = binding.target == SAMPLER_TARGET_CUBE;
        uint8_t target = cubeMap ? TEXTURE_TARGET_CUBE : TEXTURE_TARGET_2D;
        // Fixed-function enables exist only on the coordinate units; a program ignores them.
        bool enables = unit < gl_extensions.maxTextureCoords;
        // A unit already holding its texture is not switched to: each switch makes the driver
        // check every unit again at the next draw, and most batches keep their textures.
        // Units past the cache's or the driver's reach go to GL_SelectTexture, which refuses them.
        bool held = unit < MAX_TEXTURE_UNITS && unit < gl_extensions.maxTextureImageUnits &&
                    (!enables || GL_TextureTargetEnabled(unit, target)) &&
                    gl_state.currentTextures[unit] == texnum;
        if (!held)
        {
            GL_SelectTexture(unit);
            if (enables)
                GL_EnableTextureTarget(target, true);
            if (cubeMap)
                GL_BindCubeTexnum(texnum);
            else
                GL_BindTexnum(texnum);
        }
        unit++;
    }
}
