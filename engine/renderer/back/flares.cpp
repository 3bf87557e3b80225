// Flares: the pool of records that live across frames, queueing from flare surfaces, the
// depth-buffer visibility test with its fade, and the screen-space quads.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/shader_records.h"
#include "engine/renderer/shared/view_records.h"
#include "engine/renderer/shared/world_records.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_math.h"
#include "engine/renderer/shared/view_transforms.h"

#include <cmath>
#include <cstring>

// Keeps a fixed pool of flare records across frames so that glows can fade instead of popping.
// During the walk flare surfaces queue themselves, finding or taking a record and storing its
// window position and eye depth. After the walk RB_DrawViewFlares tests the records of the current
// view against the depth buffer, returns the stale and faded ones to the free list and draws the
// rest as screen quads. R_ResetFlarePool must run before the first queueing, since it builds the
// free list.
flare_pool_t rb_flares;

// Flares closer than this (eye units) to the depth the buffer holds count as seen.
static const float FLARE_DEPTH_TOLERANCE = 24;

// Forgets all flares and their fades. Linking from the last record down leaves record 0 at the
// head of the free list.
void R_ResetFlarePool()
{
    memset(rb_flares.records, 0, sizeof(rb_flares.records));
    rb_flares.active = nullptr;
    rb_flares.free = nullptr;
    for (int i = MAX_FLARES - 1; i >= 0; i--)
    {
        rb_flares.records[i].next = rb_flares.free;
        rb_flares.free = &rb_flares.records[i];
    }
}

// A surface seen both directly and through a portal has separate records, so each view tests and
// fades its own.
static bool RB_FlareOfThisView(const flare_record_t *f)
{
    return f->sceneNum == rb_view.viewParms.sceneStamp && f->inPortal == rb_view.viewParms.throughPortal;
}

void RB_QueueFlare(const void *surface, int fogNum, const float point[3], const float color[3],
                   const float normal[3])
{
    backEnd.pc.flareAdds++;
    const view_setup_t &view = rb_view.viewParms;
    // Stays 1 for a null or zero normal, so such a flare is equally bright from all sides.
    // Otherwise it becomes the cosine of the viewing angle, which dims the colour: at 60 degrees
    // off the normal it is 0.5.
    float d = 1;
    if (normal && (normal[0] || normal[1] || normal[2]))
    {
        vec3_t toEye;
        Vec3Sub(view.orient.origin, point, toEye);
        Vec3Scale(toEye, FastInvSqrt(Vec3LengthSquared(toEye)), toEye);
        d = Vec3Dot(toEye, normal);
        if (d < 0)
            return;
    }
    float eye[4], clip[4], normalized[3], window[3];
    R_ModelPointToClip(point, rb_view.orient.modelView, view.projection, eye, clip);
    for (int k = 0; k < 3; k++)
        if (clip[k] >= clip[3] || clip[k] <= -clip[3])
            return;
    R_ClipToScreen(clip, &view, normalized, window);
    if (window[0] < 0 || window[0] >= view.vpWidth || window[1] < 0 || window[1] >= view.vpHeight)
        return;

    flare_record_t *f = rb_flares.active;
    while (f && !(f->surface == surface && RB_FlareOfThisView(f)))
        f = f->next;
    if (!f)
    {
        // With all 128 records in use the flare is skipped for this frame.
        if (!rb_flares.free)
            return;
        f = rb_flares.free;
        rb_flares.free = f->next;
        f->next = rb_flares.active;
        rb_flares.active = f;
        f->surface = surface;
        f->sceneNum = view.sceneStamp;
        f->inPortal = view.throughPortal;
        f->addedFrame = -1;
    }
    // A flare that was not queued in the previous frame starts hidden, with its fade-out begun
    // 2000 ms ago. With flareFade at 1 the hidden fade is 1 - 2 = -1, clamped to 0, so a covered
    // flare does not flash up when it first enters the view.
    if (f->addedFrame != view.frameStamp - 1)
    {
        f->visible = 0;
        f->fadeStartTime = rb_view.refdef.time - 2000;
    }
    f->addedFrame = view.frameStamp;
    f->fogNum = fogNum;
    Vec3Copy(point, f->origin);
    Vec3Scale(color, d, f->color);
    // Window pixels: the viewport's corner plus the point's place in it.
    f->windowX = view.vpX + (int)window[0];
    f->windowY = view.vpY + (int)window[1];
    f->eyeZ = eye[2];
}

// Adds no geometry to the batch. It just queues the flare with the batch's fog, because visibility
// cannot be judged until the other surfaces have filled the depth buffer.
void RB_TessFlare(const void *surface)
{
    if (!r_cvars.flares->integer)
        return;
    const flare_surface_t *flare = static_cast<const flare_surface_t *>(surface);
    RB_QueueFlare(flare, tess.fogNum, flare->origin, flare->color, flare->normal);
}

static void RB_TestFlare(flare_record_t *f)
{
    backEnd.pc.flareTests++;
    // Lets the next RB_BeginView call kglFinish again when r_cvars.finish is 1.
    gl_state.finishCalled = 0;
    float depth = 0;
    kglReadPixels(f->windowX, f->windowY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    const float *p = rb_view.viewParms.projection;
    // Undoes the projection to get the eye-space z of what the buffer holds. With p[10] and p[11]
    // at -1 and p[14] at -8, a depth of 0.5 maps to 0 and gives z = -8.
    float screenZ = p[14] / ((2 * depth - 1) * p[11] - p[10]);
    // Eye z is negative in front of the viewer, so this is the flare's distance minus the
    // buffer's. A flare at 500 behind a surface at 490 differs by 10 and is seen; behind one at
    // 470 it differs by 30 and is hidden.
    bool seen = -f->eyeZ - -screenZ < FLARE_DEPTH_TOLERANCE;
    int time = rb_view.refdef.time;
    float fade;
    if (seen)
    {
        if (!f->visible)
        {
            f->visible = 1;
            // Starting one millisecond back makes the first intensity greater than zero.
            // RB_DrawViewFlares drops records of zero intensity, so a fade starting exactly now
            // would lose its record before it could grow.
            f->fadeStartTime = time - 1;
        }
        // flareFade is the fade speed per second: at 7 a flare reaches full strength after about
        // 143 ms.
        fade = (time - f->fadeStartTime) / 1000.0f * r_cvars.flareFade->value;
    }
    else
    {
        if (f->visible)
        {
            f->visible = 0;
            f->fadeStartTime = time - 1;
        }
        fade = 1 - (time - f->fadeStartTime) / 1000.0f * r_cvars.flareFade->value;
    }
    f->drawIntensity = fade < 0 ? 0 : fade > 1 ? 1 : fade;
}

// Red, green and blue fog factors (255 = clear) at the flare's origin; 0 for all means fogged out.
static void RB_FlareFogFactors(const flare_record_t *f, uint8_t factors[4])
{
    memset(factors, 255, 4);
    // With no fogs loaded or an index outside the list the factors stay at 255, so the flare keeps
    // its full colour.
    if (rb_shade.numFogs <= 0 || f->fogNum < 0 || f->fogNum >= rb_shade.numFogs)
        return;
    // The shade calculations work on tess: one vertex at the origin, then the batch is empty again.
    Vec3Copy(f->origin, tess.xyz[0]);
    tess.numVertexes = 1;
    tess_color_t color[1];
    memset(color[0], 255, 4);
    RB_FogModulateColors(color);
    tess.numVertexes = 0;
    memcpy(factors, color[0], 4);
}

static void RB_RenderFlare(const flare_record_t *f)
{
    backEnd.pc.flareRenders++;
    // Held to at least 1, which keeps the division below finite for a flare close to the eye.
    float distance = f->eyeZ <= -1 ? -f->eyeZ : 1;
    // Half the quad's side in pixels: a fixed share of the viewport plus a part that grows as the
    // flare comes nearer. A width of 640, flareSize 40 and distance 80 give 640 * (0.0625 + 0.1) =
    // 104.
    float size = rb_view.viewParms.vpWidth * (r_cvars.flareSize->value / 640.0f + 8 / distance);
    float coefficient = (float)rb_flares.coefficient;
    float factor = distance + size * sqrtf(coefficient);
    // Falls off with distance yet stays below 1 before the fade is applied. With coefficient 150,
    // size 104 and distance 80 the factor is about 1354 and the result about 0.89.
    float intensity = coefficient * size * size / (factor * factor) * f->drawIntensity;
    RB_StartTessBatch(r_shaders.flareShader, f->fogNum);
    uint8_t fog[4];
    RB_FlareFogFactors(f, fog);
    if (!fog[0] && !fog[1] && !fog[2])
        return;
    uint8_t rgba[4] = {0, 0, 0, 255};
    for (int k = 0; k < 3; k++)
    {
        // The fog factor also brings the colour to byte range: 1 * 0.5 * 255 is stored as 127.
        // Clamping comes before the cast, so bright colours do not wrap round.
        float c = f->color[k] * intensity * fog[k];
        rgba[k] = (uint8_t)(c < 0 ? 0 : c > 255 ? 255 : (int)c);
    }
    const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    const float st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; i++)
    {
        // Written from vertex 0 in window pixels, which relies on the batch being empty and on the
        // orthographic projection set by RB_DrawViewFlares.
        tess.xyz[i][0] = f->windowX + corner[i][0] * size;
        tess.xyz[i][1] = f->windowY + corner[i][1] * size;
        tess.xyz[i][2] = 0;
        tess.texCoords[i][0][0] = st[i][0];
        tess.texCoords[i][0][1] = st[i][1];
        memcpy(tess.vertexColors[i], rgba, 4);
    }
    const int32_t indexes[6] = {0, 1, 2, 0, 2, 3};
    memcpy(tess.indexes, indexes, sizeof(indexes));
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    RB_EndSurface();
}

static void RB_UpdateFlareCoefficient()
{
    // Recomputed when the cvar has changed or no coefficient is set yet. A cvar value of 0 selects
    // 150.
    if (!r_cvars.flareCoeff->modified && rb_flares.coefficient)
        return;
    r_cvars.flareCoeff->modified = false;
    rb_flares.coefficient = r_cvars.flareCoeff->value == 0 ? 150 : (int)r_cvars.flareCoeff->value;
}

void RB_DrawViewFlares()
{
    if (!r_cvars.flares->integer)
        return;
    RB_UpdateFlareCoefficient();
    const view_setup_t &view = rb_view.viewParms;
    // Puts the world's entity, orientation and shade inputs back, since the walk may have ended on
    // another entity and the fog factors are worked out from rb_shade.
    rb_view.currentEntity = &rb_view.worldEntity;
    rb_view.orient = view.worldOrient;
    RB_LoadShadeInputs();

    bool anyToDraw = false;
    flare_record_t **link = &rb_flares.active;
    // The link points at the pointer leading to the current record, so a record can be unlinked
    // without remembering the one before it. On a drop the link stays put and already leads to the
    // next record.
    while (flare_record_t *f = *link)
    {
        // A record last queued in the previous frame is kept for now, because its view may not
        // have been walked yet in this one.
        bool drop = f->addedFrame < view.frameStamp - 1;
        if (!drop)
        {
            // Cleared for records of other views too, which stay in the list with their fade state
            // but are not tested here.
            f->drawIntensity = 0;
            if (RB_FlareOfThisView(f))
            {
                RB_TestFlare(f);
                if (f->drawIntensity)
                    anyToDraw = true;
                else
                    drop = true;
            }
        }
        if (drop)
        {
            *link = f->next;
            f->next = rb_flares.free;
            rb_flares.free = f;
            continue;
        }
        link = &f->next;
    }
    if (!anyToDraw)
        return;

    // The clip planes are fixed in eye space and would cut the screen quads. RB_BeginView sets or
    // disables both again for the next ordinary view.
    if (view.throughPortal)
        kglDisable(GL_CLIP_PLANE0);
    if (view.waterPass)
        kglDisable(GL_CLIP_PLANE1);
    // The modelview matrix is current here and the projection is pushed second, so the pops below
    // run in the opposite order and end in modelview mode.
    kglPushMatrix();
    kglLoadIdentity();
    kglMatrixMode(GL_PROJECTION);
    kglPushMatrix();
    kglLoadIdentity();
    // One unit is one pixel and the edges include the viewport's corner, matching windowX and
    // windowY. The wide depth span keeps quads at z = 0 inside.
    kglOrtho(view.vpX, view.vpX + view.vpWidth, view.vpY, view.vpY + view.vpHeight, -99999, 99999);
    for (flare_record_t *f = rb_flares.active; f; f = f->next)
        if (RB_FlareOfThisView(f) && f->drawIntensity)
            RB_RenderFlare(f);
    kglPopMatrix();
    kglMatrixMode(GL_MODELVIEW);
    kglPopMatrix();
}
