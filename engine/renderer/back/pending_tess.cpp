// Stand-ins for the tessellation buffer, its batch start and the surface handlers until the
// back end's tessellation lands; weak, so the real definitions take their place.
#include "engine/renderer/back/tess.h"

__attribute__((weak)) tess_buffer_t tess;

__attribute__((weak)) void RB_StartTessBatch(render_shader_t *shader, int fogNum)
{
    tess.numVertexes = tess.numIndexes = 0;
    tess.shader = shader;
    tess.fogNum = fogNum;
}

extern __attribute__((weak)) const rb_surface_handler_t rb_surface_table[RB_SURFACE_TABLE_SIZE] = {};
