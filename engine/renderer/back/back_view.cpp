// The back end's 3D views: the draw-surfaces and stretch-pic handlers, the view set-up with
// its clip planes, the walk over the sorted surfaces in batches, and the vertex source.
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/glsl_programs.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/static_batch_records.h"
#include "engine/renderer/shared/world_records.h"
#include "engine/core/cvar.h"
#include "engine/renderer/shared/view_transforms.h"
#include "engine/renderer/back/render_commands.h"

#include <cstring>

// Takes draw-surfaces and stretch-pic records from the command stream and turns them into batches
// in tess, handing back the address of the record that follows. A draw-surfaces record is copied
// into rb_view, then the walk sets up the view, splits the sorted list into batches and, on an
// entity change, refreshes rb_view.orient, rb_shade and the GL matrix before handing surfaces on.
// Shadows, flares, post-processing and captures follow the walk because they work on its finished
// picture. Stretch pics bypass the walk and append quads to tess while the shader stays the same.
// The last part switches GL between client arrays and the static world buffers, tracked in
// gl_state.
rb_view_state_t rb_view;

// Scene and entity flags the walk reads beside those of the shared scene header.
constexpr int RDF_HYPERSPACE_FLASH = 4;
constexpr int RDF_CLEAR_COLOUR_ONLY = 0x40;
constexpr int RF_WEAPON_DEPTH = 8;
constexpr int RF_CROSSHAIR_DEPTH = 0x10;
// Entities flagged RF_WEAPON_DEPTH are squeezed into the nearest 0.3 of the depth range, so world
// geometry drawn over the full range rarely covers them.
constexpr float WEAPON_DEPTH_RANGE = 0.3f;

// The fixed flip from the engine's axes (x forward, z up) to GL's eye space.
static const float rb_flipMatrix[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// Copies what the shade calculations need out of rb_view into rb_shade. currentEntity must be
// non-null, and it, orient and refdef.floatTime must already belong to the entity about to be
// drawn, since nothing here recomputes them. Call it again after changing one of them, or shading
// goes on with the previous entity's values.
void RB_LoadShadeInputs()
{
    const view_setup_t &view = rb_view.viewParms;
    const view_orientation_t &orient = rb_view.orient;
    memcpy(rb_shade.orient.origin, orient.origin, sizeof(orient.origin));
    memcpy(rb_shade.orient.axis, orient.axis, sizeof(orient.axis));
    memcpy(rb_shade.orient.viewOrigin, orient.eyeLocal, sizeof(orient.eyeLocal));
    memcpy(rb_shade.orient.modelMatrix, orient.modelView, sizeof(orient.modelView));
    memcpy(rb_shade.viewOrigin, view.orient.origin, sizeof(view.orient.origin));
    memcpy(rb_shade.viewAxis, view.orient.axis, sizeof(view.orient.axis));
    rb_shade.viewMirrored = view.mirrored;
    rb_shade.throughPortal = view.throughPortal;
    rb_shade.farDistance = view.farDistance;
    rb_shade.refdefTime = rb_view.refdef.time;
    rb_shade.floatTime = rb_view.refdef.floatTime;
    for (int i = 0; i < MAX_RENDER_STRINGS; i++)
        rb_shade.text[i] = rb_view.refdef.text[i];

    const scene_entity_t *ent = rb_view.currentEntity;
    rb_shade_entity_t &shadeEnt = rb_shade.entity;
    // Decided by address, not by content: the two built-in entities of rb_view count as world, and
    // scene entities do not.
    shadeEnt.isWorld = ent == &rb_view.worldEntity || ent == &rb_view.entity2D;
    memcpy(shadeEnt.shaderRGBA, ent->e.shaderRGBA, 4);
    memcpy(shadeEnt.shaderTexCoord, ent->e.shaderTexCoord, sizeof(shadeEnt.shaderTexCoord));
    memcpy(shadeEnt.lightDir, ent->lightDir, sizeof(shadeEnt.lightDir));
    memcpy(shadeEnt.ambientLight, ent->ambientLight, sizeof(shadeEnt.ambientLight));
    memcpy(shadeEnt.ambientLightBytes, ent->ambientLightRGBA, 4);
    memcpy(shadeEnt.directedLight, ent->directedLight, sizeof(shadeEnt.directedLight));
    shadeEnt.nonNormalizedAxes = ent->e.nonNormalizedAxes;
    shadeEnt.axisLength0 = Vec3Length(ent->e.axis[0]);
    shadeEnt.frame = ent->e.frame;
    shadeEnt.oldFrame = ent->e.oldframe;
    shadeEnt.backlerp = ent->e.backlerp;

    // Lights in the space of the entity being drawn.
    int numLights = rb_view.refdef.numDlights < MAX_DLIGHTS ? rb_view.refdef.numDlights : MAX_DLIGHTS;
    rb_shade.numDlights = numLights;
    for (int l = 0; l < numLights; l++)
    {
        const scene_light_t &light = rb_view.refdef.dlights[l];
        rb_dlight_t &out = rb_shade.dlights[l];
        memcpy(out.origin, light.origin, sizeof(out.origin));
        memcpy(out.color, light.color, sizeof(out.color));
        out.radius = light.radius;
        out.additive = light.additive;
        float local[3];
        // Moves the light into the entity's axes by subtracting the entity's origin and projecting
        // on each axis. With the entity at (100, 0, 0), axis[0] = (0, 1, 0) and axis[1] = (-1, 0,
        // 0), a light at (130, 0, 0) has local (30, 0, 0) and becomes (0, -30, 0).
        Vec3Sub(light.origin, orient.origin, local);
        for (int k = 0; k < 3; k++)
            out.transformed[k] = Vec3Dot(local, orient.axis[k]);
    }

    // Zeroed first so that a scene drawn without a loaded world sees no fogs left from an earlier
    // one.
    rb_shade.numFogs = 0;
    if (r_world)
    {
        int numFogs = r_world->numFogs < MAX_RB_FOGS ? r_world->numFogs : MAX_RB_FOGS;
        for (int f = 0; f < numFogs; f++)
        {
            const world_fog_t &fog = r_world->fogs[f];
            rb_fog_t &out = rb_shade.fogs[f];
            out.colorInt = fog.colorInt;
            out.tcScale = fog.tcScale;
            out.hasSurface = fog.hasSurface;
            memcpy(out.surface, fog.surface, sizeof(out.surface));
        }
        rb_shade.numFogs = numFogs;
    }
}

// Leaves GL_MODELVIEW as the current matrix mode. RB_BeginView and the walk load model matrices
// without choosing a mode, so they depend on this.
void RB_ApplyViewport()
{
    const view_setup_t &view = rb_view.viewParms;
    kglMatrixMode(GL_PROJECTION);
    kglLoadMatrixf(view.projection);
    kglMatrixMode(GL_MODELVIEW);
    kglViewport(view.vpX, view.vpY, view.vpWidth, view.vpHeight);
    kglScissor(view.vpX, view.vpY, view.vpWidth, view.vpHeight);
}

static void RB_HyperspaceFlash()
{
    // The low eight bits of the time make a grey ramp that restarts every 256 ticks: time 1000
    // gives 232, a grey of about 0.91.
    float c = (float)(rb_view.refdef.time & 255) / 255.0f;
    kglClearColor(c, c, c, 1);
    kglClear(GL_COLOR_BUFFER_BIT);
}

// Prepares GL for the view in rb_view.viewParms, which must be filled in before the call. The
// depth mask has to be set before the clear, and each clip plane needs its own matrix loaded
// first, so the steps cannot be reordered freely.
void RB_BeginView()
{
    const view_setup_t &view = rb_view.viewParms;
    const scene_refdef_t &refdef = rb_view.refdef;
    // With the cvar at 1 the pipeline is drained once, then not again until something resets
    // finishCalled, as the flare depth test does. With 0 the flag is set without a finish.
    if (r_cvars.finish->integer == 1 && !gl_state.finishCalled)
    {
        kglFinish();
        gl_state.finishCalled = 1;
    }
    else if (r_cvars.finish->integer == 0)
        gl_state.finishCalled = 1;
    // Makes the next stretch pic call RB_Enter2D again, since the 3D view replaces the 2D
    // projection.
    backEnd.projection2D = 0;
    RB_ApplyViewport();
    // glClear obeys the depth mask, so depth writes must be on or the depth buffer would keep the
    // previous view.
    GL_State(GLSB_DEPTH_WRITE);
    GLbitfield clearBits = GL_DEPTH_BUFFER_BIT;
    if (r_cvars.measureOverdraw->integer || r_cvars.cgshadows->integer == 2)
        clearBits |= GL_STENCIL_BUFFER_BIT;
    bool colourClear = (r_cvars.fastsky->integer && !(refdef.rdflags & RDF_NOWORLDMODEL)) ||
                       (r_cvars.ext_vertex_buffer_object->integer && view.waterViewsDone) ||
                       refdef.probeTarget;
    if (colourClear)
    {
        clearBits |= GL_COLOR_BUFFER_BIT;
        kglClearColor(0, 0, 0, 1);
    }
    // Replaces the mask instead of adding to it, so depth and stencil keep their contents in such
    // a view.
    if (refdef.rdflags & RDF_CLEAR_COLOUR_ONLY)
        clearBits = GL_COLOR_BUFFER_BIT;
    kglClear(clearBits);
    // The flash fills the colour buffer and skips the clip plane and culling set-up below.
    if (refdef.rdflags & RDF_HYPERSPACE_FLASH)
    {
        RB_HyperspaceFlash();
        return;
    }
    gl_state.faceCulling = -1;
    rb_shade.skyRenderedThisView = 0;
    if (view.throughPortal)
    {
        // Turns the portal's world-space plane into one along the viewer's axes. The last term is
        // the eye's signed distance from the plane: with normal (1, 0, 0), dist 100 and the eye at
        // x = 150 looking along x, the plane is (1, 0, 0, 50), so points less than 50 units behind
        // the eye or in front of it are kept.
        const view_orientation_t &o = view.orient;
        double plane[4];
        for (int i = 0; i < 3; i++)
            plane[i] = Vec3Dot(o.axis[i], view.clipPlane.normal);
        plane[3] = Vec3Dot(view.clipPlane.normal, o.origin) - view.clipPlane.dist;
        // glClipPlane transforms the plane by the inverse of the matrix current at the call. The
        // plane is in engine view axes, so the plain axis flip has to be loaded, not the world
        // matrix.
        kglLoadMatrixf(rb_flipMatrix);
        kglClipPlane(GL_CLIP_PLANE0, plane);
        kglEnable(GL_CLIP_PLANE0);
    }
    else
        kglDisable(GL_CLIP_PLANE0);
    if (view.waterPass == WATER_PASS_REFRACTION || view.waterPass == WATER_PASS_REFLECTION)
    {
        // An underwater camera negates the whole plane, which swaps the halves that the refraction
        // and reflection passes keep.
        float sign = view.cameraUnderwater ? -1.0f : 1.0f;
        double a = sign * view.waterPlaneNormal[0], b = sign * view.waterPlaneNormal[1];
        double c = sign * view.waterPlaneNormal[2], d = sign * view.waterPlaneDist;
        // The water plane is in world coordinates, so the world's matrix must be current when GL
        // takes it.
        kglLoadMatrixf(view.worldOrient.modelView);
        // The two passes keep opposite halves, each reaching 8 units past the surface so that no
        // gap opens at the waterline. With a, b, c = (0, 0, -1) and d = 64, refraction keeps z up
        // to 72 and reflection keeps z from 56.
        double refraction[4] = {a, b, c, d + 8}, reflection[4] = {-a, -b, -c, 8 - d};
        kglClipPlane(GL_CLIP_PLANE1, view.waterPass == WATER_PASS_REFRACTION ? refraction : reflection);
        kglEnable(GL_CLIP_PLANE1);
    }
    else
        kglDisable(GL_CLIP_PLANE1);
    // The tracked mode is FACE_CULL_FRONT in both cases, while the face given to GL is swapped for
    // a mirrored view, because mirroring reverses the winding of triangles on screen.
    gl_state.faceCulling = FACE_CULL_FRONT;
    kglEnable(GL_CULL_FACE);
    kglCullFace(view.mirrored ? GL_BACK : GL_FRONT);
}

// The depth-range and crosshair rules of an entity change.
struct rb_depth_flags_t
{
    // The walk sets crosshair only together with depthRange, and RB_ApplyEntityDepth relies on
    // that when it works out which projection is loaded.
    bool depthRange, crosshair;
};

// Changes the depth range and, for a stereo eye, the projection, but just on the transitions
// between world, weapon and crosshair entities. The old flags stand for what GL holds now, so the
// caller must pass the flags of the last call.
static void RB_ApplyEntityDepth(rb_depth_flags_t now, rb_depth_flags_t old)
{
    const view_setup_t &view = rb_view.viewParms;
    if (now.depthRange == old.depthRange && now.crosshair == old.crosshair)
        return;
    if (now.depthRange)
    {
        if (view.stereoEye)
        {
            if (now.crosshair)
            {
                // The flags differ, so an old entity with depthRange was a weapon without the
                // crosshair flag and left the near projection loaded. Coming from a world entity,
                // the view's projection is still in place.
                if (old.depthRange)
                {
                    kglMatrixMode(GL_PROJECTION);
                    kglLoadMatrixf(view.projection);
                    kglMatrixMode(GL_MODELVIEW);
                }
            }
            else
            {
                // The projection is rebuilt in a local copy, so view.projection stays intact for
                // the way back.
                view_setup_t nearView = view;
                R_BuildProjection(&nearView, r_cvars.znear->value, false);
                kglMatrixMode(GL_PROJECTION);
                kglLoadMatrixf(nearView.projection);
                kglMatrixMode(GL_MODELVIEW);
            }
        }
        if (!old.depthRange)
            kglDepthRange(0, WEAPON_DEPTH_RANGE);
    }
    else
    {
        // A crosshair entity already used the view's projection, so just a plain weapon needs it
        // reloaded.
        if (view.stereoEye && !old.crosshair)
        {
            kglMatrixMode(GL_PROJECTION);
            kglLoadMatrixf(view.projection);
            kglMatrixMode(GL_MODELVIEW);
        }
        kglDepthRange(0, 1);
    }
}

static void RB_HandSurface(const surface_tag_t *surface)
{
    // The surface starts with its type tag, which indexes the handler table. A tag outside the
    // table draws nothing.
    int tag = *surface;
    if (tag >= 0 && tag < RB_SURFACE_TABLE_SIZE)
        rb_surface_table[tag](surface);
}

// Draws the list in the order given, so surfaces sharing a sort key should be adjacent: a batch
// lasts while shader, fog and light flag stay the same and the entity matches or the shader is
// entityMergable. Entity state is refreshed separately from the batch, so one batch may span
// several entities. An empty list still sets up and clears the view.
void RB_WalkDrawSurfList(const sorted_surf_t *drawSurfs, int count)
{
    float startTime = rb_view.refdef.floatTime;
    RB_BeginView();
    backEnd.pc.surfaces += count;
    render_shader_t *oldShader = nullptr;
    int oldFog = -1, oldEntity = -1, oldDlight = 0;
    uint32_t oldSort = 0xFFFFFFFFu;
    rb_depth_flags_t depth = {false, false}, oldDepth = {false, false};
    rb_view.currentEntity = &rb_view.worldEntity;
    for (int i = 0; i < count; i++)
    {
        const sorted_surf_t &entry = drawSurfs[i];
        // An equal key means equal shader, fog, entity and light flag, so neither the batch nor
        // the entity state can have changed and the unpacking is skipped.
        if (entry.sort == oldSort)
        {
            RB_HandSurface(entry.surface);
            continue;
        }
        oldSort = entry.sort;
        sort_key_fields_t key = R_UnpackSortKey(entry.sort);
        bool sameBatch = key.shader == oldShader && key.fogNum == oldFog && key.dlight == oldDlight;
        if (!(sameBatch && (key.entityNum == oldEntity || key.shader->entityMergable)))
        {
            // The pending batch must be finished here, before the entity block below replaces the
            // matrix and shade inputs it was built with.
            if (oldShader)
                RB_EndSurface();
            RB_StartTessBatch(key.shader, key.fogNum);
            oldShader = key.shader;
            oldFog = key.fogNum;
            oldDlight = key.dlight;
        }
        if (key.entityNum != oldEntity)
        {
            depth = {false, false};
            // An entity number beyond the scene's list falls back to the world entity instead of
            // reading past the array.
            if (key.entityNum != REFENTITYNUM_WORLD && key.entityNum < rb_view.refdef.numEntities)
            {
                scene_entity_t *ent = &rb_view.refdef.entities[key.entityNum];
                rb_view.currentEntity = ent;
                // Shader time runs from the entity's own start: a scene time of 12.5 and a
                // shaderTime of 10 give 2.5. It is derived from startTime, not from the current
                // floatTime, so offsets do not add up from entity to entity.
                rb_view.refdef.floatTime = startTime - ent->e.shaderTime;
                R_EntityOrientation(ent, &rb_view.viewParms, &rb_view.orient);
                if (ent->e.renderfx & RF_WEAPON_DEPTH)
                {
                    depth.depthRange = true;
                    depth.crosshair = (ent->e.renderfx & RF_CROSSHAIR_DEPTH) != 0;
                }
            }
            else
            {
                rb_view.currentEntity = &rb_view.worldEntity;
                rb_view.refdef.floatTime = startTime;
                rb_view.orient = rb_view.viewParms.worldOrient;
            }
            // Recomputed because the batch may have been started before floatTime changed, or may
            // go on from another entity. It needs tess.shader, so it comes after
            // RB_StartTessBatch.
            tess.shaderTime = rb_view.refdef.floatTime - tess.shader->timeOffset;
            RB_LoadShadeInputs();
            kglLoadMatrixf(rb_view.orient.modelView);
            RB_ApplyEntityDepth(depth, oldDepth);
            oldDepth = depth;
            oldEntity = key.entityNum;
        }
        RB_HandSurface(entry.surface);
    }
    // The walk altered the scene's time for its entities, and later passes read the same refdef.
    rb_view.refdef.floatTime = startTime;
    if (oldShader)
        RB_EndSurface();
    // What follows the walk (shadows, flares, probe read-back, 2D) draws from client arrays.
    RB_BindGLSLProgram(nullptr, nullptr);
    // The last entity's matrix may still be loaded, so the world's is put back for the passes
    // after the walk.
    kglLoadMatrixf(rb_view.viewParms.worldOrient.modelView);
    if (depth.depthRange)
        kglDepthRange(0, 1);
}

// A cube probe's face: the view was drawn with its corner at the window centre; its pixels go
// to the capture buffer of the command's own scene copy, opaque.
static void RB_CaptureProbeFace(const scene_refdef_t &refdef)
{
    if (!refdef.probeTarget)
        return;
    kglReadPixels(gl_config.vidWidth / 2, gl_config.vidHeight / 2, refdef.probeWidth, refdef.probeHeight,
                  GL_RGBA, GL_UNSIGNED_BYTE, refdef.probeTarget);
    // Byte 3 of each four-byte pixel is alpha, which is overwritten whatever the framebuffer held.
    for (int i = 0; i < refdef.probeWidth * refdef.probeHeight; i++)
        refdef.probeTarget[i * 4 + 3] = 255;
}

const uint8_t *RB_DrawSurfsCommand(const uint8_t *record)
{
    const draw_surfs_cmd_t *cmd = reinterpret_cast<const draw_surfs_cmd_t *>(record);
    // Quads left from stretch pics belong to the 2D state, so they are drawn before rb_view is
    // overwritten.
    if (tess.numIndexes)
        RB_EndSurface();
    // Copied by value, so the walk can change floatTime without touching the command. The entity
    // and light arrays are still reached through the refdef.
    rb_view.refdef = cmd->refdef;
    rb_view.viewParms = cmd->view;
    RB_WalkDrawSurfList(cmd->drawSurfs, cmd->numDrawSurfs);
    // The flares compare against the depth buffer the walk filled, and the probe read-back comes
    // last so that it picks up the passes before it.
    RB_DarkenStencilShadows();
    RB_DrawViewFlares();
    RB_PostProcess();
    RB_CopyWaterView();
    RB_CaptureProbeFace(rb_view.refdef);
    return record + R_CommandSize(sizeof(draw_surfs_cmd_t));
}

const uint8_t *RB_StretchPicCommand(const uint8_t *record)
{
    const stretch_pic_cmd_t *cmd = reinterpret_cast<const stretch_pic_cmd_t *>(record);
    const uint8_t *next = record + R_CommandSize(sizeof(stretch_pic_cmd_t));
    // Done even for a record without a shader, so such a record still switches to 2D although it
    // draws nothing.
    if (!backEnd.projection2D)
        RB_Enter2D();
    if (!cmd->shader)
        return next;
    render_shader_t *shader = const_cast<render_shader_t *>(cmd->shader);
    // Successive pics with one shader share a batch. The 2D entity, its shade inputs and the time
    // in seconds are set just when a new batch starts.
    if (shader != tess.shader)
    {
        if (tess.numIndexes)
            RB_EndSurface();
        rb_view.currentEntity = &rb_view.entity2D;
        memset(&rb_shade.entity, 0, sizeof(rb_shade.entity));
        rb_shade.entity.isWorld = 1;
        rb_shade.floatTime = backEnd.time2D * 0.001f;
        RB_StartTessBatch(shader, 0);
    }
    if (tess.numVertexes + 4 >= SHADER_MAX_VERTEXES || tess.numIndexes + 6 >= SHADER_MAX_INDEXES)
        RB_CheckOverflow(4, 6);
    // Read after the overflow check, since making room can empty tess and change where the quad
    // begins.
    int v = tess.numVertexes;
    // Corners run (x, y), (x + w, y), (x + w, y + h), (x, y + h). With v = 8 the triangles are 11,
    // 8, 10 and 10, 8, 9, sharing the diagonal from corner 0 to corner 2.
    const int32_t order[6] = {3, 0, 2, 2, 0, 1};
    for (int i = 0; i < 6; i++)
        tess.indexes[tess.numIndexes + i] = v + order[i];
    const float xs[4] = {cmd->x, cmd->x + cmd->w, cmd->x + cmd->w, cmd->x};
    const float ys[4] = {cmd->y, cmd->y, cmd->y + cmd->h, cmd->y + cmd->h};
    const float ss[4] = {cmd->s1, cmd->s2, cmd->s2, cmd->s1}, ts[4] = {cmd->t1, cmd->t1, cmd->t2, cmd->t2};
    for (int c = 0; c < 4; c++)
    {
        tess.xyz[v + c][0] = xs[c];
        tess.xyz[v + c][1] = ys[c];
        tess.xyz[v + c][2] = 0;
        tess.texCoords[v + c][0][0] = ss[c];
        tess.texCoords[v + c][0][1] = ts[c];
        memcpy(tess.vertexColors[v + c], backEnd.color2D, 4);
    }
    tess.numVertexes += 4;
    tess.numIndexes += 6;
    return next;
}

// Where each attribute of the GLSL programs sits in the 80-byte static vertex.
struct rb_static_attribute_t
{
    int size;
    int offset;
};
// Float count and byte offset, in the order of glsl_program_t's attributes. Each offset is the
// previous one plus four bytes per float, and the last, 64 + 16, ends at 80. The stride is
// sizeof(static_vertex_t), so a change to that struct must be matched here.
static const rb_static_attribute_t rb_staticAttributes[GLSL_ATTRIBUTE_COUNT] = {
    {3, 0}, {2, 12}, {2, 20}, {3, 28}, {3, 40}, {3, 52}, {4, 64},
};

// The attribute arrays of the bound program, on or off.
static void GL_SetProgramAttributeArrays(bool enable)
{
    const glsl_program_t *program = gl_state.currentProgram;
    if (!program || !kglEnableVertexAttribArrayARB)
        return;
    for (int a = 0; a < GLSL_ATTRIBUTE_COUNT; a++)
    {
        int location = program->attributes[a];
        // A negative location means the linked program does not use the attribute, so there is no
        // array to switch.
        if (location < 0)
            continue;
        if (!enable)
        {
            kglDisableVertexAttribArrayARB((GLuint)location);
            continue;
        }
        kglEnableVertexAttribArrayARB((GLuint)location);
        // With a buffer bound to GL_ARRAY_BUFFER_ARB the pointer argument is read as a byte offset
        // into it, so the static buffer must be bound before this call.
        kglVertexAttribPointerARB((GLuint)location, rb_staticAttributes[a].size, GL_FLOAT, GL_FALSE,
                                  sizeof(static_vertex_t),
                                  reinterpret_cast<const void *>((uintptr_t)rb_staticAttributes[a].offset));
    }
}

// Asking for 1 again while it is already selected binds the buffers anew and sets the arrays for
// the program now bound, which matters after a program change. Without buffer objects a request
// for 1 leaves the source at 0.
void GL_SelectVertexSource(int source)
{
    if (source != gl_state.vertexSource)
    {
        if (kglBindBufferARB)
        {
            kglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
            kglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        }
        // The arrays are found through the current program, so the source has to be left while the
        // program that enabled them is still bound.
        if (gl_state.vertexSource == 1)
            GL_SetProgramAttributeArrays(false);
        gl_state.vertexSource = 0;
        if (source == 0)
            return;
    }
    if (source != 1 || !kglBindBufferARB)
        return;
    kglBindBufferARB(GL_ARRAY_BUFFER_ARB, r_static.vertexBuffer);
    kglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, r_static.indexBuffer);
    GL_SetProgramAttributeArrays(true);
    kglEnableClientState(GL_VERTEX_ARRAY);
    // The null pointer is offset 0 of the bound buffer, where the position lies.
    kglVertexPointer(3, GL_FLOAT, sizeof(static_vertex_t), nullptr);
    // The fixed-function texture coordinate and colour arrays are turned off, or GL would go on
    // reading them through pointers set for another source.
    GL_EnableTexCoordArray(false);
    kglDisableClientState(GL_COLOR_ARRAY);
    gl_state.vertexSource = 1;
}
