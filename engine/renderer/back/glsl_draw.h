// What the GLSL program binding, the GLSL iterators and the static wireframe overlay share:
// uniforms set by name, texture numbers of registry images, and one queued batch drawn.
#pragma once
#include <cstdint>

struct glsl_program_t;
struct stage_def_t;
struct static_batch_t;
struct texture_image_t;

// A uniform the program lacks is not set.
void RB_SetGLSLUniform1f(glsl_program_t *program, int uniform, float x);
void RB_SetGLSLUniform3f(glsl_program_t *program, int uniform, float x, float y, float z);
// 0 for an image that does not exist (yet).
int32_t RB_ImageTexnum(const texture_image_t *image);
// One indexed draw of the batch's range of the static index buffer.
void RB_DrawStaticBatch(const static_batch_t *batch);
// A stage's "rgbmode": 0 the constant colour, 1 the vertex colour, 2 one minus it.
int RB_StageColorMode(const stage_def_t *stage);
// The ranges of count batches, in order, as one multi-draw where the driver has it.
void RB_DrawStaticBatches(static_batch_t *const *batches, int count);
