// The r_showtris wireframe of queued static batches, each tinted by its stage texture.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/glsl_draw.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/static_batch_records.h"

// Six tints so that neighbouring batches of different textures tell apart.
static const float rb_wireframeTints[6][3] = {
    {0.5f, 0.5f, 1}, {0.5f, 1, 0.5f}, {1, 0.5f, 0.5f}, {0.5f, 0, 0}, {0.5f, 0, 0.5f}, {0, 0, 0.5f},
};

// Takes the first image of the first stage's first bundle, or 0 when the batch has no shader or no
// first stage. The unsigned result keeps the caller's remainder within 0 to 5, even if the image
// number were negative.
static uint32_t RB_BatchTextureNumber(const static_batch_t *batch)
{
    const render_shader_t *shader = batch->shader;
    const stage_def_t *stage = shader ? shader->stages[0] : nullptr;
    return stage ? (uint32_t)RB_ImageTexnum(stage->bundles[0].images[0]) : 0;
}

void RB_DrawStaticTrisOverlay()
{
    glsl_program_t *program = &rb_glslPrograms[GLSL_WIREFRAME];
    if (!program->program)
        return;
    RB_BindGLSLProgram(program, nullptr);
    GL_SelectTexture(0);
    GL_Bind(r_images.whiteImage);
    kglDisableClientState(GL_COLOR_ARRAY);
    GL_EnableTexCoordArray(false);
    GL_State(GLSB_DEPTH_WRITE | GLSB_POLY_LINE);
    // Maps every depth to 0, the near end, so the lines do not land behind nearer surfaces. The
    // range is GL state that outlives this function, hence the return to 0 to 1 after the loop.
    kglDepthRange(0, 0);
    for (int b = 0; b < tess.numStaticBatches; b++)
    {
        const static_batch_t *batch = tess.staticBatches[b];
        // Texture 1027 gives 1027 % 6 = 1, the second tint; batches sharing a texture share a
        // tint.
        const float *tint = rb_wireframeTints[RB_BatchTextureNumber(batch) % 6];
        RB_SetGLSLUniform3f(program, GLSL_UNIFORM_TINT, tint[0], tint[1], tint[2]);
        RB_DrawStaticBatch(batch);
    }
    kglDepthRange(0, 1);
}
