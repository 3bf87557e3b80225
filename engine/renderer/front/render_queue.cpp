// The front end's side of the command list: producers, issuing and syncing lists, the
// render thread's start and stop, the frame calls and the r_speeds report.
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/screenshot.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/view.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/core/cvar.h"

#include "engine/renderer/back/kgl.h"
#include <cstring>
#include <strings.h>

// Queues drawing work as command records and passes it to the back end, either by a direct call or
// through the render thread. Producers reserve a record in the current frame's list and fill it
// in, and R_IssueCommandList terminates the list, waits for the thread if there is one and sends
// it off. A frame runs from RE_BeginFrame, which applies changed cvars and queues the draw buffer,
// to RE_FinishFrame, which queues the swap, issues the list and moves to the other frame. Code
// that touches GL directly calls R_SyncBackEnd first, and must do so before it reserves a record,
// because a sync empties the list.
static render_command_list_t *R_CurrentList()
{
    return &r_globals.backEndFrames[r_globals.smpFrame]->commands;
}

// Reserves space and returns raw memory that still holds whatever earlier commands left there, so
// the caller must fill every field the back end reads. Null means the list is full; the producers
// then drop their command.
void *R_GetCommandBuffer(int bytes)
{
    // Four bytes are always held back for the RCMD_END that R_IssueCommandList writes. A request
    // that could not fit even in an empty list is an error and not a full list.
    if (bytes > MAX_RENDER_COMMANDS - 4)
        re_services.Error(0, "R_GetCommandBuffer: bad size %i", bytes);
    // R_RenumberQueuedSurfaces steps by this same size function, so the reserved size and the step
    // must stay in agreement.
    int size = R_CommandSize(bytes);
    render_command_list_t *list = R_CurrentList();
    if (list->used + size + 4 > MAX_RENDER_COMMANDS)
        return nullptr;
    void *record = list->cmds + list->used;
    list->used += size;
    return record;
}

// Adds one to the shader index in the sort key of each queued surface at or past the given
// position, so that keys already queued still match after the shader order shifts up by one. It
// changes only the list now being filled.
void R_RenumberQueuedSurfaces(int position)
{
    // Record sizes by command id, as the back end steps over them.
    static const int sizes[] = {
        0,
        (int)sizeof(set_color_cmd_t),
        (int)sizeof(stretch_pic_cmd_t),
        (int)sizeof(draw_surfs_cmd_t),
        (int)sizeof(draw_buffer_cmd_t),
        (int)sizeof(swap_buffers_cmd_t),
        (int)sizeof(screenshot_cmd_t),
        (int)sizeof(video_frame_cmd_t),
        (int)sizeof(color_mask_cmd_t),
        (int)sizeof(clear_depth_cmd_t),
    };
    // Before the frames are allocated there is no list, and R_CurrentList would dereference null.
    if (!r_globals.backEndFrames[r_globals.smpFrame])
        return;
    render_command_list_t *list = R_CurrentList();
    // The walk is bounded by the used size, since no RCMD_END has been written to a list that is
    // still being filled.
    for (int at = 0; at + (int)sizeof(int32_t) <= list->used;)
    {
        int32_t id;
        memcpy(&id, list->cmds + at, sizeof(id));
        // An id outside the table has no known size, so the next record cannot be found and the
        // walk ends.
        if (id <= RCMD_END || id >= (int32_t)(sizeof(sizes) / sizeof(sizes[0])))
            return;
        if (id == RCMD_DRAW_SURFS)
        {
            draw_surfs_cmd_t *cmd = reinterpret_cast<draw_surfs_cmd_t *>(list->cmds + at);
            for (int i = 0; i < cmd->numDrawSurfs; i++)
            {
                uint32_t &key = cmd->drawSurfs[i].sort;
                // With position 12, index 11 stays, 12 becomes 13 and 20 becomes 21. The other
                // bits of the key are kept, and the mask stops a carry from reaching them.
                int index = (int)((key >> SORT_SHADER_SHIFT) & SORT_SHADER_MASK);
                if (index >= position)
                    key = (key & ~(SORT_SHADER_MASK << SORT_SHADER_SHIFT)) |
                          ((uint32_t)(index + 1) & SORT_SHADER_MASK) << SORT_SHADER_SHIFT;
            }
        }
        at += R_CommandSize(sizes[id]);
    }
}

// A record of type T with its id, or null when the list is full.
template <typename T> static T *R_NewCommand(render_command_id_t id)
{
    // A null passes straight through to the caller, which has to test it before writing any field.
    T *cmd = static_cast<T *>(R_GetCommandBuffer(sizeof(T)));
    if (cmd)
        cmd->commandId = id;
    return cmd;
}

// Prints the report chosen by r_speeds and then clears both sets of counters. R_IssueCommandList
// calls it before the new list runs, so the back-end figures come from lists that ran earlier.
static void R_ReportSpeeds()
{
    const backend_counters_t &b = backEnd.pc;
    const frontend_counters_t &f = r_globals.pc;
    switch (r_cvars.speeds->integer)
    {
    case 1:
    {
        // Overdraw is shown as an average per pixel: at 640 x 480 there are 307200 pixels, so a
        // count of 614400 prints as 2.00. A zero-sized window prints 0 and avoids the division.
        float pixels = (float)gl_config.vidWidth * (float)gl_config.vidHeight;
        re_services.Printf(PRINT_ALL, "%i/%i shaders/surfs %i leafs %i verts %i/%i tris %.2f mtex %.2f dc\n",
                           b.shaders, b.surfaces, f.leafs, b.vertexes, b.indexes / 3, b.totalIndexes / 3,
                           R_CountFrameTexels() / 1000000.0, pixels > 0 ? b.overdraw / pixels : 0.0);
        break;
    }
    case 2:
        re_services.Printf(PRINT_ALL, "(patch) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n",
                           f.sphereCullPatchIn, f.sphereCullPatchClip, f.sphereCullPatchOut, f.boxCullPatchIn,
                           f.boxCullPatchClip, f.boxCullPatchOut);
        re_services.Printf(PRINT_ALL, "(md3) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n",
                           f.sphereCullMd3In, f.sphereCullMd3Clip, f.sphereCullMd3Out, f.boxCullMd3In,
                           f.boxCullMd3Clip, f.boxCullMd3Out);
        break;
    case 3:
        re_services.Printf(PRINT_ALL, "viewcluster: %i\n", r_globals.viewCluster);
        break;
    case 4:
        // Stays silent when no dynamic light vertices were counted.
        if (b.dlightVertexes)
            re_services.Printf(PRINT_ALL, "dlight srf:%i  culled:%i  verts:%i  tris:%i\n", f.dlightSurfaces,
                               f.dlightSurfacesCulled, b.dlightVertexes, b.dlightIndexes / 3);
        break;
    case 5:
        // The view's far distance is reported once the view set-up exists.
        re_services.Printf(PRINT_ALL, "zFar: %.0f\n", 0.0);
        break;
    case 6:
        re_services.Printf(PRINT_ALL, "flare adds:%i tests:%i renders:%i\n", b.flareAdds, b.flareTests,
                           b.flareRenders);
        break;
    default:
        break;
    }
    // The counters are cleared whatever r_speeds is, so switching a report on does not show totals
    // built up since start-up.
    memset(&r_globals.pc, 0, sizeof(r_globals.pc));
    memset(&backEnd.pc, 0, sizeof(backEnd.pc));
}

// Closes the current list and runs it. In threaded mode it waits for the previous list first but
// not for the new one; R_SyncBackEnd adds that second wait.
static void R_IssueCommandList(int reportSpeeds)
{
    render_command_list_t *list = R_CurrentList();
    *reinterpret_cast<int32_t *>(list->cmds + list->used) = RCMD_END;
    // Emptying the list here means that a sync in mid-frame does not run the same commands twice.
    // The records are still in memory for the back end to read.
    list->used = 0;
    if (gl_config.smpActive)
    {
        if (r_cvars.showSmp->integer)
            re_services.Printf(PRINT_ALL, rb_renderThreadActive ? "R" : ".");
        // The report below reads and clears counters that the render thread writes, so the thread
        // has to be idle first.
        GLimp_WaitRenderThreadIdle();
    }
    if (reportSpeeds)
        R_ReportSpeeds();
    // The list has already been emptied, so its commands are dropped and not saved for later.
    if (r_cvars.skipBackEnd->integer)
        return;
    if (gl_config.smpActive)
        GLimp_HandWorkToRenderThread(list->cmds);
    else
        RB_RunCommandList(list->cmds);
}

// Runs what is queued and returns once the back end has finished. Pointers to records obtained
// earlier must not be written afterwards, since new commands reuse that space from the start.
void R_SyncBackEnd()
{
    if (!r_globals.registered)
        return;
    R_IssueCommandList(0);
    if (gl_config.smpActive)
        GLimp_WaitRenderThreadIdle();
}

// Failure to start the thread is not fatal: smpActive stays 0 and lists run on the calling thread,
// even if r_smp led to a second frame being allocated.
void R_StartRenderThread()
{
    gl_config.smpActive = 0;
    if (!r_cvars.smp->integer)
        return;
    re_services.Printf(PRINT_ALL, "Trying SMP acceleration...\n");
    if (GLimp_StartRenderThread(RB_RenderThreadLoop))
    {
        re_services.Printf(PRINT_ALL, "...succeeded.\n");
        gl_config.smpActive = 1;
    }
    else
        re_services.Printf(PRINT_ALL, "...failed.\n");
}

void R_StopRenderThread()
{
    if (!gl_config.smpActive)
        return;
    // A null list is the signal that makes the thread's loop end, so it must never be handed over
    // as ordinary work.
    GLimp_HandWorkToRenderThread(nullptr);
    // The render thread released the context when its loop ended; the main thread takes it
    // back for the texture deletion and the window teardown that follow.
    GLimp_JoinRenderThread();
    // Cleared after the join, so that later issues and syncs run directly and do not wait for a
    // thread that is gone.
    gl_config.smpActive = 0;
}

// With two frames the index alternates 0, 1, 0, so the front end does not write into the list just
// handed to the render thread. With one frame it stays 0. The new list and the scene counters
// start empty.
void R_AdvanceBackEndFrame()
{
    if (r_globals.backEndFrames[1])
        r_globals.smpFrame ^= 1;
    else
        r_globals.smpFrame = 0;
    R_CurrentList()->used = 0;
    memset(&r_globals.scene, 0, sizeof(r_globals.scene));
}

void RE_SetDrawColor(const float *rgba)
{
    if (!r_globals.registered)
        return;
    set_color_cmd_t *cmd = R_NewCommand<set_color_cmd_t>(RCMD_SET_COLOR);
    if (!cmd)
        return;
    static const float white[4] = {1, 1, 1, 1};
    // A null colour resets drawing to opaque white.
    memcpy(cmd->color, rgba ? rgba : white, sizeof(cmd->color));
}

void RE_QueueStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                        int shader)
{
    if (!r_globals.registered)
        return;
    stretch_pic_cmd_t *cmd = R_NewCommand<stretch_pic_cmd_t>(RCMD_STRETCH_PIC);
    if (!cmd)
        return;
    // The handle is resolved when the command is queued, so the record carries the shader itself.
    cmd->shader = R_GetShaderByHandle(shader);
    cmd->x = x;
    cmd->y = y;
    cmd->w = w;
    cmd->h = h;
    cmd->s1 = s1;
    cmd->t1 = t1;
    cmd->s2 = s2;
    cmd->t2 = t2;
}

void RE_QueueVideoFrame(int width, int height, uint8_t *captureBuffer, uint8_t *encodeBuffer, bool motionJpeg)
{
    if (!r_globals.registered)
        return;
    video_frame_cmd_t *cmd = R_NewCommand<video_frame_cmd_t>(RCMD_VIDEO_FRAME);
    if (!cmd)
        return;
    cmd->width = width;
    cmd->height = height;
    // Only the pointers are queued. Both buffers must stay valid until the back end has run the
    // command, which can be after this call returns.
    cmd->captureBuffer = captureBuffer;
    cmd->encodeBuffer = encodeBuffer;
    cmd->motionJpeg = motionJpeg;
}

// Works out which colour channels one eye may write; stereoFrame 1 is the left eye and 2 the
// right. In mode 1 the left eye gets red and the right gets green and blue; modes 2 and 3 narrow
// the right eye to blue or green alone.
void R_AnaglyphColorMask(int stereoFrame, int mode, uint8_t *rgba)
{
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 1;
    // Modes above 3 are the same sets with the eyes exchanged. Mode 5 with the left eye becomes
    // mode 2 with the right eye, which leaves blue and alpha.
    if (mode > 3)
    {
        stereoFrame = stereoFrame == 1 ? 2 : stereoFrame == 2 ? 1 : stereoFrame;
        mode -= 3;
    }
    if (stereoFrame == 1)
        rgba[1] = rgba[2] = 0;
    else if (stereoFrame == 2)
    {
        rgba[0] = 0;
        if (mode == 2)
            rgba[1] = 0;
        else if (mode == 3)
            rgba[2] = 0;
    }
}

static void R_BeginOverdraw()
{
    cvar_record_t *overdraw = r_cvars.measureOverdraw;
    if (overdraw->integer)
    {
        // Four bits let the stencil count up to 15 layers on a pixel; with fewer the measurement
        // is refused and the cvar reset.
        if (gl_config.stencilBits < 4)
        {
            re_services.Printf(PRINT_ALL, "Warning: not enough stencil bits to measure overdraw: %d\n",
                               gl_config.stencilBits);
            re_services.Cvar_Set("r_measureOverdraw", "0");
        }
        else if (r_cvars.cgshadows->integer == 2)
        {
            re_services.Printf(PRINT_ALL,
                               "Warning: stencil shadows and overdraw measurement are mutually exclusive\n");
            re_services.Cvar_Set("r_measureOverdraw", "0");
        }
        else
        {
            R_SyncBackEnd();
            kglEnable(GL_STENCIL_TEST);
            kglStencilMask(~0U);
            kglClearStencil(0);
            kglStencilFunc(GL_ALWAYS, 0, ~0U);
            // The test always passes, so every rasterised fragment raises the count whether or not
            // it passes the depth test. GL_INCR stops at the largest value and does not wrap.
            kglStencilOp(GL_KEEP, GL_INCR, GL_INCR);
        }
    }
    else if (overdraw->modified)
    {
        // The stencil test is turned off only on a change to 0, which avoids a sync in every
        // ordinary frame.
        R_SyncBackEnd();
        kglDisable(GL_STENCIL_TEST);
    }
    overdraw->modified = false;
}

// Appends the draw-buffer command of a frame that is not a stereo pair.
static bool R_QueueDrawBuffer()
{
    // The sync runs the list queued so far: a command reserved before it would run unfilled
    // (buffer GL_NONE, the frame drawn nowhere) and then be overwritten.
    if (r_cvars.anaglyphMode->modified)
    {
        R_SyncBackEnd();
        // Anaglyph drawing leaves some channels masked off, so all of them are opened again when
        // the mode changes.
        kglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        r_cvars.anaglyphMode->modified = false;
    }
    draw_buffer_cmd_t *cmd = R_NewCommand<draw_buffer_cmd_t>(RCMD_DRAW_BUFFER);
    if (!cmd)
        return false;
    // Anything other than GL_FRONT, compared without regard to case, selects the back buffer.
    cmd->buffer = strcasecmp(r_cvars.drawBuffer->string, "GL_FRONT") == 0 ? GL_FRONT : GL_BACK;
    return true;
}

static bool R_QueueColorMask(int stereoFrame)
{
    color_mask_cmd_t *cmd = R_NewCommand<color_mask_cmd_t>(RCMD_COLOR_MASK);
    if (!cmd)
        return false;
    R_AnaglyphColorMask(stereoFrame, r_cvars.anaglyphMode->integer, cmd->rgba);
    return true;
}

// Starts a frame, or one eye of a stereo pair. Cvar changes that need direct GL calls are handled
// first, each behind a sync, and the frame's opening commands are queued after them. If the list
// is full it returns early and refdefStereoFrame keeps its old value.
void RE_BeginFrame(int stereoFrame)
{
    if (!r_globals.registered)
        return;
    r_globals.frameCount++;
    gl_state.finishCalled = 0;
    r_globals.frameSceneNum = 0;
    R_BeginOverdraw();
    if (r_cvars.textureMode->modified)
    {
        R_SyncBackEnd();
        GL_SetTextureFilterMode(r_cvars.textureMode->string);
        r_cvars.textureMode->modified = false;
    }
    if (r_cvars.gamma->modified)
    {
        r_cvars.gamma->modified = false;
        R_SyncBackEnd();
        R_BuildColorTables();
    }
    if (!r_cvars.ignoreGLErrors->integer)
    {
        // Errors can be checked only for commands that have run, so the queue is drained first.
        // This costs a sync each frame while r_ignoreGLErrors is 0.
        R_SyncBackEnd();
        GLenum error = kglGetError();
        if (error != GL_NO_ERROR)
            re_services.Error(0, "RE_BeginFrame() - glGetError() failed (0x%x)!\n", error);
    }

    if (gl_config.stereoEnabled)
    {
        if (stereoFrame != 1 && stereoFrame != 2)
            re_services.Error(0, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
        draw_buffer_cmd_t *cmd = R_NewCommand<draw_buffer_cmd_t>(RCMD_DRAW_BUFFER);
        if (!cmd)
            return;
        cmd->buffer = stereoFrame == 1 ? GL_BACK_LEFT : GL_BACK_RIGHT;
    }
    else if (r_cvars.anaglyphMode->integer)
    {
        if (r_cvars.anaglyphMode->modified)
        {
            R_SyncBackEnd();
            // glClear obeys the colour mask, so every channel is opened before both buffers are
            // wiped of the former mode's tints.
            kglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            kglClearColor(0, 0, 0, 1);
            kglDrawBuffer(GL_FRONT);
            kglClear(GL_COLOR_BUFFER_BIT);
            kglDrawBuffer(GL_BACK);
            kglClear(GL_COLOR_BUFFER_BIT);
            r_cvars.anaglyphMode->modified = false;
        }
        if (stereoFrame == 1)
        {
            if (!R_QueueDrawBuffer() || !R_QueueColorMask(stereoFrame))
                return;
        }
        else if (stereoFrame == 2)
        {
            // Both eyes share one colour buffer. The second eye clears only depth, so the first
            // eye's picture stays and the second is laid over it through its own mask.
            if (!R_NewCommand<clear_depth_cmd_t>(RCMD_CLEAR_DEPTH) || !R_QueueColorMask(stereoFrame))
                return;
        }
        else
            re_services.Error(0, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
    }
    else
    {
        if (stereoFrame != 0)
            re_services.Error(0, "RE_BeginFrame: Stereo is disabled, but stereoFrame was %i", stereoFrame);
        if (!R_QueueDrawBuffer())
            return;
    }
    r_globals.refdefStereoFrame = stereoFrame;
}

// Closes the frame, issues its list with the speeds report and moves on to the next frame. Either
// time pointer may be null; both timers are reset regardless.
void RE_FinishFrame(int *frontEndMsec, int *backEndMsec)
{
    if (!r_globals.registered)
        return;
    // With this flag the list still runs, but no swap is queued.
    if (!(r_globals.refdef.rdflags & REFDEF_NO_SWAP))
    {
        swap_buffers_cmd_t *cmd = R_NewCommand<swap_buffers_cmd_t>(RCMD_SWAP_BUFFERS);
        if (cmd)
            GLimp_PrepareEndFrame(&cmd->frameEnd);
    }
    R_IssueCommandList(1);
    // Must follow the issue, because it changes which list is current and empties that one.
    R_AdvanceBackEndFrame();
    if (frontEndMsec)
        *frontEndMsec = r_globals.frontEndMsec;
    r_globals.frontEndMsec = 0;
    if (backEndMsec)
        *backEndMsec = backEnd.pc.msec;
    backEnd.pc.msec = 0;
}
