// The GLSL stage iterators: every static batch queued in tess drawn by index from the world's
// static buffers (a run that samples one cube in one multi-draw), through the program of the
// shader's first stage or its plain twin.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/glsl_draw.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/static_batch_records.h"
#include "engine/core/cvar.h"

#include <cstdint>
#include <cstdio>

// The scene flag under which probe faces are drawn: no batch reflects a probe then.
constexpr int RDF_BLACK_CUBE = 0x10;

// A batch's range as the offset of its first index in the static index buffer.
static const void *RB_BatchIndexOffset(const static_batch_t *batch)
{
    return reinterpret_cast<const void *>((uintptr_t)batch->firstIndex * sizeof(uint32_t));
}

void RB_DrawStaticBatch(const static_batch_t *batch)
{
    // Without the uploaded index buffer the offset would be read as a client address.
    if (!r_static.indexBuffer)
        return;
    kglDrawElements(GL_TRIANGLES, batch->numIndexes, GL_UNSIGNED_INT, RB_BatchIndexOffset(batch));
}

void RB_DrawStaticBatches(static_batch_t *const *batches, int count)
{
    if (!r_static.indexBuffer)
        return;
    // The driver checks and prepares its state once per call, which is most of a small
    // draw's cost on a software rasterizer.
    if (count > 1 && kglMultiDrawElementsEXT)
    {
        GLsizei counts[MAX_STATIC_BATCH_QUEUE];
        const void *offsets[MAX_STATIC_BATCH_QUEUE];
        for (int b = 0; b < count; b++)
        {
            counts[b] = batches[b]->numIndexes;
            offsets[b] = RB_BatchIndexOffset(batches[b]);
        }
        kglMultiDrawElementsEXT(GL_TRIANGLES, counts, GL_UNSIGNED_INT, offsets, count);
        if (kgl_logFile)
        {
            char line[80];
            snprintf(line, sizeof(line), "glMultiDrawElementsEXT( GL_TRIANGLES, %d ranges )\n", count);
            GLimp_WriteLog(line);
        }
        return;
    }
    for (int b = 0; b < count; b++)
        RB_DrawStaticBatch(batches[b]);
}

// The textures of one stage: its image, its normal map or "*normal", its bump map or "*grey".
struct rb_stage_textures_t
{
    int32_t diffuse, normal, bump;
};

static rb_stage_textures_t RB_StageTextures(const stage_def_t *stage)
{
    rb_stage_textures_t textures = {0, 0, 0};
    if (!stage)
        return textures;
    textures.diffuse = RB_ImageTexnum(stage->bundles[0].images[0]);
    textures.normal = RB_ImageTexnum(stage->normalMap ? stage->normalMap : r_images.flatNormalImage);
    textures.bump = RB_ImageTexnum(stage->bumpMap ? stage->bumpMap : r_images.greyImage);
    return textures;
}

enum rb_world_iterator_t
{
    WORLD_ITERATOR_LIGHTMAPPED,
    WORLD_ITERATOR_TERRAIN_ALPHA,
    WORLD_ITERATOR_CHEAP_WATER,
};

// The uniforms of the shader's wave deforms; a later one overrides an earlier one.
static void RB_SetWaveDeformUniforms(glsl_program_t *program, const render_shader_t *shader)
{
    for (int d = 0; d < shader->numDeforms && d < MAX_SHADER_DEFORMS; d++)
    {
        const vertex_deform_t &deform = shader->deforms[d];
        if (deform.kind != DEFORM_WAVE)
            continue;
        RB_SetGLSLUniform1f(program, GLSL_UNIFORM_DEFORM_TYPE, (float)deform.wave.func);
        RB_SetGLSLUniform1f(program, GLSL_UNIFORM_DEFORM_SPREAD, deform.spread);
        RB_SetGLSLUniform1f(program, GLSL_UNIFORM_PHASE, deform.wave.phase);
        RB_SetGLSLUniform1f(program, GLSL_UNIFORM_FREQUENCY, deform.wave.frequency);
        RB_SetGLSLUniform1f(program, GLSL_UNIFORM_AMPLITUDE, deform.wave.amplitude);
        RB_SetGLSLUniform1f(program, GLSL_UNIFORM_BASE, deform.wave.base);
    }
}

static int32_t RB_BatchCube(const static_batch_t *batch, int32_t normal)
{
    if ((rb_view.refdef.rdflags & RDF_BLACK_CUBE) || !batch->probe ||
        normal == RB_ImageTexnum(r_images.flatNormalImage))
        return RB_ImageTexnum(r_images.blackCubeImage);
    return RB_ImageTexnum(batch->probe);
}

static bool RB_HasWaveDeform(const render_shader_t *shader)
{
    for (int d = 0; d < shader->numDeforms && d < MAX_SHADER_DEFORMS; d++)
        if (shader->deforms[d].kind == DEFORM_WAVE)
            return true;
    return false;
}

// The program a shader's batches draw with: the plain twin of its world program when the
// shader has no wave deform, its first stage takes the constant colour and the twin exists.
static glsl_program_t *RB_WorldProgram(const render_shader_t *shader, glsl_program_t *program)
{
    if (!program || program < rb_glslPrograms || program >= rb_glslPrograms + GLSL_WORLD_PROGRAM_COUNT ||
        RB_HasWaveDeform(shader) || RB_StageColorMode(shader->stages[0]) != 0)
        return program;
    glsl_program_t *twin = &rb_plainPrograms[program - rb_glslPrograms];
    return twin->program ? twin : program;
}

static void RB_WorldIterator(rb_world_iterator_t kind, const char *name)
{
    render_shader_t *shader = tess.shader;
    const stage_def_t *stage0 = shader->stages[0];
    glsl_program_t *program =
        RB_WorldProgram(shader, stage0 ? static_cast<glsl_program_t *>(stage0->glslProgram) : nullptr);
    // A program that was never linked has no sampler or attribute locations to go by.
    if (!program || !program->program)
        return;
    RB_BindGLSLProgram(program, shader);
    RB_LogIterator(name);
    GL_SetFaceCulling(shader->cullType);
    bool offset = kind != WORLD_ITERATOR_CHEAP_WATER && shader->polygonOffset;
    if (offset)
    {
        kglEnable(GL_POLYGON_OFFSET_FILL);
        kglPolygonOffset(r_cvars.offsetfactor->value, r_cvars.offsetunits->value);
    }
    GL_State(GLSB_DEPTH_WRITE);
    if (kind != WORLD_ITERATOR_TERRAIN_ALPHA)
        GL_State(stage0->stateBits);
    kglColor3f(1, 1, 1);
    rb_stage_textures_t first = RB_StageTextures(stage0);
    rb_stage_textures_t second = {0, 0, 0};
    if (kind == WORLD_ITERATOR_TERRAIN_ALPHA)
        second = RB_StageTextures(shader->stages[1]);
    if (kind == WORLD_ITERATOR_LIGHTMAPPED)
    {
        RB_SetGLSLStageColor(stage0);
        RB_SetWaveDeformUniforms(program, shader);
    }
    // Batches that sample the same cube need no state between them: one call draws a run of
    // them, in queue order, as the separate draws would.
    for (int b = 0; b < tess.numStaticBatches;)
    {
        int32_t cube = RB_BatchCube(tess.staticBatches[b], first.normal);
        int end = b + 1;
        while (end < tess.numStaticBatches && RB_BatchCube(tess.staticBatches[end], first.normal) == cube)
            end++;
        RB_BindGLSLSamplers(gl_state.currentProgram, first.diffuse, first.normal, first.bump, second.diffuse,
                            second.normal, second.bump, cube, 0);
        RB_DrawStaticBatches(&tess.staticBatches[b], end - b);
        b = end;
    }
    if (offset)
        kglDisable(GL_POLYGON_OFFSET_FILL);
    if (kind == WORLD_ITERATOR_LIGHTMAPPED)
        RB_SetGLSLUniform1f(program, GLSL_UNIFORM_DEFORM_TYPE, 0);
}

void RB_StageIteratorLightmappedMultitexture_GLSL()
{
    RB_WorldIterator(WORLD_ITERATOR_LIGHTMAPPED, "RB_StageIteratorLightmappedMultitexture_GLSL");
}

// Terrain batches log under the lightmapped iterator's name, as they always have.
void RB_StageIteratorTerrainAlpha_GLSL()
{
    RB_WorldIterator(WORLD_ITERATOR_TERRAIN_ALPHA, "RB_StageIteratorLightmappedMultitexture_GLSL");
}

void RB_StageIteratorCheapFancyWater_GLSL()
{
    RB_WorldIterator(WORLD_ITERATOR_CHEAP_WATER, "RB_StageIteratorCheapFancyWater_GLSL");
}

void RB_StageIteratorWater()
{
    RB_LogIterator("RB_StageIteratorWater");
    // Drawn only in a main view whose refraction and reflection views have filled the water
    // textures; inside those views the water's own batches are dropped.
    if (!rb_view.viewParms.waterViewsDone || rb_view.viewParms.waterPass)
        return;
    render_shader_t *shader = tess.shader;
    glsl_program_t *program = &rb_glslPrograms[GLSL_WATER];
    if (!program->program)
        return;
    GL_SetFaceCulling(shader->cullType);
    GL_State(GLSB_DEPTH_WRITE);
    RB_BindGLSLProgram(program, shader);
    kglColor3f(1, 1, 1);
    RB_BindGLSLSamplers(program, 0, RB_ImageTexnum(r_images.waterNormalImage), 0, 0, 0, 0, 0, 0);
    for (int b = 0; b < tess.numStaticBatches; b++)
        RB_DrawStaticBatch(tess.staticBatches[b]);
}
