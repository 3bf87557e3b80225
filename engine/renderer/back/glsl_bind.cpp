// Making a GLSL program current with its per-view and per-shader uniforms, and the colour
// uniforms of a stage.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/glsl_draw.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/shader_records.h"

// A uniform's location in the program; all of them are looked up at the first use of a newly
// linked program object.
static int RB_UniformLocation(glsl_program_t *program, int uniform)
{
    if (!program || !program->program || !kglGetUniformLocationARB)
        return -1;
    if (program->uniformsOf != program->program)
    {
        for (int u = 0; u < GLSL_UNIFORM_COUNT; u++)
            program->uniforms[u] = kglGetUniformLocationARB(program->program, glsl_uniformNames[u]);
        program->uniformsOf = program->program;
    }
    return program->uniforms[uniform];
}

void RB_SetGLSLUniform1f(glsl_program_t *program, int uniform, float x)
{
    int location = RB_UniformLocation(program, uniform);
    if (location >= 0)
        kglUniform1fARB(location, x);
}

void RB_SetGLSLUniform3f(glsl_program_t *program, int uniform, float x, float y, float z)
{
    int location = RB_UniformLocation(program, uniform);
    if (location >= 0)
        kglUniform3fARB(location, x, y, z);
}

static void RB_SetGLSLUniform4f(glsl_program_t *program, int uniform, float x, float y, float z, float w)
{
    int location = RB_UniformLocation(program, uniform);
    if (location >= 0)
        kglUniform4fARB(location, x, y, z, w);
}

int32_t RB_ImageTexnum(const texture_image_t *image)
{
    return image ? image->texnum : 0;
}

// Units above 0 left by earlier programs or multitexture: off, so fixed-function draws and the
// next program start from unit 0 alone. Fixed-function enables and client arrays exist only on
// the coordinate units, and a unit the cache knows off already is not switched to.
static void RB_ClearUpperTextureUnits()
{
    int units = gl_extensions.maxTextureCoords < MAX_TEXTURE_UNITS ? gl_extensions.maxTextureCoords
                                                                   : MAX_TEXTURE_UNITS;
    if (units > gl_extensions.maxTextureImageUnits)
        units = gl_extensions.maxTextureImageUnits;
    for (int unit = 1; unit < units; unit++)
    {
        if (GL_TextureUnitOff(unit))
            continue;
        GL_SelectTexture(unit);
        GL_EnableTextureTarget(TEXTURE_TARGET_2D, false);
        GL_EnableTextureTarget(TEXTURE_TARGET_CUBE, false);
        GL_EnableTexCoordArray(false);
    }
    GL_SelectTexture(0);
}

// The uniforms of the view being drawn and of the shader whose batches follow.
static void RB_SetProgramUniforms(glsl_program_t *program, const render_shader_t *shader)
{
    const scene_refdef_t &refdef = rb_view.refdef;
    RB_SetGLSLUniform3f(program, GLSL_UNIFORM_EYE_POS, refdef.vieworg[0], refdef.vieworg[1],
                        refdef.vieworg[2]);
    const float *eye = rb_view.viewParms.mirrored ? rb_view.orient.axis[0] : refdef.viewaxis[0];
    RB_SetGLSLUniform3f(program, GLSL_UNIFORM_EYE_VEC, eye[0], eye[1], eye[2]);
    RB_SetGLSLUniform1f(program, GLSL_UNIFORM_TIME, refdef.floatTime);
    RB_SetGLSLUniform1f(program, GLSL_UNIFORM_DEFORM_TYPE, 0);
    if (shader)
    {
        const float *water = shader->waterParms;
        RB_SetGLSLUniform1f(program, GLSL_UNIFORM_SCALE, water[3]);
        RB_SetGLSLUniform3f(program, GLSL_UNIFORM_UNDERTINT, 1, 1, 1);
        RB_SetGLSLUniform3f(program, GLSL_UNIFORM_TINT, water[0], water[1], water[2]);
    }
    RB_SetGLSLUniform1f(program, GLSL_UNIFORM_FLIP, rb_view.viewParms.cameraUnderwater ? -1.0f : 1.0f);
}

void RB_BindGLSLProgram(glsl_program_t *program, const render_shader_t *shader)
{
    if (program != gl_state.currentProgram)
    {
        if (kglUseProgramObjectARB)
            kglUseProgramObjectARB(0);
        GL_SelectVertexSource(0);
        RB_ClearUpperTextureUnits();
        gl_state.currentProgram = program;
        if (!program)
            return;
        GL_SelectVertexSource(program->vertexSource);
        kglUseProgramObjectARB(program->program);
    }
    else if (!program)
        return;
    // Set again when the program stays: the next shader's water parameters and a new view's eye
    // and time would otherwise draw with the values of the first shader bound.
    RB_SetProgramUniforms(program, shader);
}

// "rgbmode" and the colour of each rgbGen; others take the identity light.
struct rb_stage_color_mode_t
{
    int rgbGen;
    int mode;
};
static const rb_stage_color_mode_t rb_stageColorModes[] = {
    {CGEN_IDENTITY, 0},         {CGEN_EXACT_VERTEX, 1},     {CGEN_VERTEX, 1}, {CGEN_WAVEFORM, 1},
    {CGEN_LIGHTING_DIFFUSE, 1}, {CGEN_ONE_MINUS_VERTEX, 2}, {CGEN_CONST, 0},
};

int RB_StageColorMode(const stage_def_t *stage)
{
    for (const rb_stage_color_mode_t &entry : rb_stageColorModes)
        if (entry.rgbGen == stage->rgbGen)
            return entry.mode;
    return 0;
}

void RB_SetGLSLStageColor(const stage_def_t *stage)
{
    glsl_program_t *program = gl_state.currentProgram;
    float light = r_images.identityLight;
    float color[3] = {light, light, light};
    for (const rb_stage_color_mode_t &entry : rb_stageColorModes)
    {
        if (entry.rgbGen != stage->rgbGen)
            continue;
        for (int k = 0; k < 3; k++)
            color[k] = entry.rgbGen == CGEN_CONST ? stage->constantColor[k] / 255.0f : 1.0f;
    }
    RB_SetGLSLUniform1f(program, GLSL_UNIFORM_RGB_MODE, (float)RB_StageColorMode(stage));
    RB_SetGLSLUniform1f(program, GLSL_UNIFORM_ALPHA_MODE, 0);
    RB_SetGLSLUniform4f(program, GLSL_UNIFORM_RGB_COLOR, color[0], color[1], color[2], 0);
}
