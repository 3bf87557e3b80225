// The tessellation buffer's batches: start, flush, element drawing by r_primitives and the
// animated bundle images.
#include "engine/renderer/back/tess.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/core/cvar.h"
#include "engine/shared/report.h"

#include <cmath>
#include <cstring>

// Holds the shared batch and takes it from start to flush. RB_StartTessBatch empties it and
// latches the shader, surface code appends vertices and indexes or queues static batches, and
// RB_EndSurface runs the latched stage iterator and empties it again. R_DrawIndexedTriangles sends
// an index list to GL in the way r_primitives selects. R_BindBundleImage reads tess.shaderTime, so
// it depends on a batch having been started.
tess_buffer_t tess;
rb_shade_state_t rb_shade;

void RB_InitTess()
{
    memset(tess.constantColor255, 255, sizeof(tess.constantColor255));
}

void RB_StartTessBatch(render_shader_t *shader, int fogNum)
{
    // The swap comes before any shader field is read, so the stages, pass count, iterator and time
    // below all belong to the replacement. One level of remapping is followed.
    if (shader->remappedShader)
        shader = shader->remappedShader;
    tess.numStaticBatches = 0;
    tess.numIndexes = 0;
    tess.numVertexes = 0;
    tess.dlightBits = 0;
    tess.shader = shader;
    tess.fogNum = fogNum;
    tess.xstages = shader->stages;
    tess.numPasses = shader->numUnfoggedPasses;
    tess.stageIterator = shader->stageIterator;
    // With floatTime 12.5 and timeOffset 10 the batch time is 2.5; a clampTime of 2 then holds it
    // at 2. A clampTime of 0 means no limit.
    tess.shaderTime = rb_shade.floatTime - shader->timeOffset;
    if (shader->clampTime != 0 && tess.shaderTime >= shader->clampTime)
        tess.shaderTime = shader->clampTime;
}

void RB_EndSurface()
{
    if (tess.numIndexes == 0 && tess.numStaticBatches == 0)
        return;
    // The last slot is a sentinel that normally stays zero, so a nonzero value means the batch
    // filled the array to its end. The xyz check below works the same way.
    if (tess.indexes[SHADER_MAX_INDEXES - 1] != 0)
        re_services.Error(ERR_DROP, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
    if (tess.xyz[SHADER_MAX_VERTEXES - 1][0] != 0)
        re_services.Error(ERR_DROP, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
    render_shader_t *shader = tess.shader;
    // Shadow volumes bypass the counters and the iterator: they are drawn by their own stencil
    // routine with no program bound.
    if (shader == r_shaders.shadowShader)
    {
        RB_BindGLSLProgram(nullptr, nullptr);
        RB_StencilShadowVolume();
        tess.numIndexes = 0;
        tess.numStaticBatches = 0;
        return;
    }
    // A debugSort of 3 hides shaders whose sort is above 3; 0 turns the filter off.
    if (r_cvars.debugSort->integer && r_cvars.debugSort->integer < shader->sort)
        return;
    backEnd.pc.shaders++;
    backEnd.pc.vertexes += tess.numVertexes;
    backEnd.pc.indexes += tess.numIndexes;
    backEnd.pc.totalIndexes += tess.numIndexes * tess.numPasses;
    // Fixed-function iterators never run under a program.
    if (tess.numStaticBatches == 0)
        RB_BindGLSLProgram(nullptr, shader);
    if (tess.stageIterator)
        tess.stageIterator();
    if (tess.numStaticBatches == 0)
    {
        if (r_cvars.showtris->integer)
            RB_DrawTrisOverlay();
        if (r_cvars.shownormals->integer)
            RB_DrawNormalsOverlay();
    }
    else if (r_cvars.showtris->integer)
        RB_DrawStaticTrisOverlay();
    // With both counts at zero a second RB_EndSurface returns at once. numVertexes keeps its value
    // until RB_StartTessBatch.
    tess.numIndexes = 0;
    tess.numStaticBatches = 0;
    GLimp_WriteLog("----------\n");
}

// Joins consecutive triangles that share an edge into one strip. Triangles 0 1 2, 2 1 3 and 2 3 4
// go out as the vertices 0 1 2 3 4. The parity flag tracks the winding, which alternates along a
// strip, so each parity has its own edge test. A list that isn't empty needs at least three
// indexes.
void R_DrawTriangleStrips(int numIndexes, const int32_t *indexes, void (*element)(int))
{
    if (numIndexes <= 0)
        return;
    kglBegin(GL_TRIANGLE_STRIP);
    int last0 = indexes[0], last1 = indexes[1], last2 = indexes[2];
    element(last0);
    element(last1);
    element(last2);
    bool odd = false;
    for (int i = 3; i + 2 < numIndexes; i += 3)
    {
        int a = indexes[i], b = indexes[i + 1], c = indexes[i + 2];
        if (!odd && a == last2 && b == last1)
        {
            element(c);
            odd = true;
        }
        else if (odd && b == last2 && a == last0)
        {
            element(c);
            odd = false;
        }
        else
        {
            // Without a matching edge the strip ends, and the new one starts at even parity.
            kglEnd();
            kglBegin(GL_TRIANGLE_STRIP);
            element(a);
            element(b);
            element(c);
            odd = false;
        }
        last0 = a;
        last1 = b;
        last2 = c;
    }
    kglEnd();
}

static void R_ArrayElement(int i)
{
    kglArrayElement(i);
}

// One vertex from the computed arrays, for drivers whose array elements are suspect.
static void R_DiscreteElement(int i)
{
    kglColor4ubv(tess.svars.colors[i]);
    if (gl_state.currentUnit != 0 && kglMultiTexCoord2fARB)
    {
        kglMultiTexCoord2fARB(GL_TEXTURE0_ARB, tess.svars.texcoords[0][i][0], tess.svars.texcoords[0][i][1]);
        kglMultiTexCoord2fARB(GL_TEXTURE1_ARB, tess.svars.texcoords[1][i][0], tess.svars.texcoords[1][i][1]);
    }
    else
        kglTexCoord2fv(tess.svars.texcoords[0][i]);
    // The vertex call must come last, because GL emits the vertex with the colour and texture
    // coordinates current at that moment.
    kglVertex3fv(tess.xyz[i]);
}

void R_DrawIndexedTriangles(int numIndexes, const int32_t *indexes)
{
    switch (r_cvars.primitives->integer)
    {
    // Mode 0 chooses by driver: indexed triangles when the lock-arrays extension is present,
    // strips otherwise. Values outside 0 to 3 draw nothing.
    case 0:
        if (kglLockArraysEXT)
            kglDrawElements(GL_TRIANGLES, numIndexes, GL_UNSIGNED_INT, indexes);
        else
            R_DrawTriangleStrips(numIndexes, indexes, R_ArrayElement);
        break;
    case 1:
        R_DrawTriangleStrips(numIndexes, indexes, R_ArrayElement);
        break;
    case 2:
        kglDrawElements(GL_TRIANGLES, numIndexes, GL_UNSIGNED_INT, indexes);
        break;
    case 3:
        R_DrawTriangleStrips(numIndexes, indexes, R_DiscreteElement);
        break;
    default:
        break;
    }
}

int R_BundleAnimationFrame(const stage_texture_t *bundle, float shaderTime)
{
    if (bundle->numImageAnimations <= 1)
        return 0;
    // Fixed point with 10 fraction bits, so the shift rounds down. Time 2.6 at speed 4 gives 10650
    // >> 10 = 10, which is frame 2 of 8 images. Negative times show frame 0.
    int frame = (int)lrintf(shaderTime * bundle->imageAnimationSpeed * 1024.0f) >> 10;
    if (frame < 0)
        frame = 0;
    return frame % bundle->numImageAnimations;
}

void R_BindBundleImage(const stage_texture_t *bundle)
{
    if (bundle->isVideoMap)
    {
        re_services.CIN_RunCinematic(bundle->videoMapHandle);
        re_services.CIN_UploadCinematic(bundle->videoMapHandle);
        return;
    }
    GL_Bind(bundle->images[R_BundleAnimationFrame(bundle, tess.shaderTime)]);
}
