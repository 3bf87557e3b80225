// The back end's command loop and the handlers of the commands that need nothing beyond
// the GL state: colour, draw buffer, swap, colour mask and depth clear.
#include "engine/renderer/back/render_commands.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/back/frame_capture.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/core/cvar.h"

// Walks a packed list of command records, using the id at the start of each to pick a handler from
// a table. The handler does its work and returns the address of the next record, which is the only
// way the walk advances. RB_RenderThreadLoop runs the same walk on lists handed to the render
// thread and holds this flag at 1 meanwhile. Handlers that swap or clear depth first flush the
// surfaces still batched in tess.
volatile int rb_renderThreadActive;

// Address just past a record of type T.
template <typename T> static const uint8_t *RB_Next(const uint8_t *record)
{
    // The step must match the rounded size the record was stored with: a 20-byte set_color_cmd_t
    // advances 24 bytes.
    return record + R_CommandSize(sizeof(T));
}

static const uint8_t *RB_SetColorCommand(const uint8_t *record)
{
    const set_color_cmd_t *cmd = reinterpret_cast<const set_color_cmd_t *>(record);
    // The conversion truncates and then keeps the low byte: 0.5 becomes 127, while 2.0 gives 510
    // and wraps to 254 rather than saturating.
    for (int i = 0; i < 4; i++)
        backEnd.color2D[i] = (uint8_t)((int)(cmd->color[i] * 255) & 0xFF);
    return RB_Next<set_color_cmd_t>(record);
}

static const uint8_t *RB_DrawBufferCommand(const uint8_t *record)
{
    const draw_buffer_cmd_t *cmd = reinterpret_cast<const draw_buffer_cmd_t *>(record);
    kglDrawBuffer(cmd->buffer);
    if (r_cvars.clear->integer)
    {
        // Pixels that nothing draws over afterwards keep this pink.
        kglClearColor(1, 0, 0.5f, 1);
        kglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    return RB_Next<draw_buffer_cmd_t>(record);
}

static const uint8_t *RB_SwapBuffers(const uint8_t *record)
{
    // Surfaces still batched belong to this frame and must be drawn before the swap.
    if (tess.numIndexes)
        RB_EndSurface();
    if (r_cvars.showImages->integer)
        RB_DrawImageGrid();
    if (r_cvars.measureOverdraw->integer)
    {
        // Sums one stencil byte per pixel into the overdraw counter. This is read before the swap,
        // after which the back buffer's contents are no longer dependable.
        int size = gl_config.vidWidth * gl_config.vidHeight;
        uint8_t *stencil = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(size));
        kglReadPixels(0, 0, gl_config.vidWidth, gl_config.vidHeight, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                      stencil);
        long sum = 0;
        for (int i = 0; i < size; i++)
            sum += stencil[i];
        backEnd.pc.overdraw += (float)sum;
        re_services.Hunk_FreeTempMemory(stencil);
    }
    if (!gl_state.finishCalled)
        kglFinish();
    GLimp_WriteLog("***************** RB_SwapBuffers *****************\n\n\n");
    GLimp_CompleteEndFrame(&reinterpret_cast<const swap_buffers_cmd_t *>(record)->frameEnd);
    // Makes the next RB_DrawImageGrid set up 2D again unless something else has entered it first.
    backEnd.projection2D = 0;
    return RB_Next<swap_buffers_cmd_t>(record);
}

static const uint8_t *RB_ColorMaskCommand(const uint8_t *record)
{
    const color_mask_cmd_t *cmd = reinterpret_cast<const color_mask_cmd_t *>(record);
    kglColorMask(cmd->rgba[0], cmd->rgba[1], cmd->rgba[2], cmd->rgba[3]);
    return RB_Next<color_mask_cmd_t>(record);
}

static const uint8_t *RB_ClearDepthCommand(const uint8_t *record)
{
    // The pending batch has to be tested against the old depth values, so it is drawn before they
    // are cleared.
    if (tess.numIndexes)
        RB_EndSurface();
    if (r_cvars.showImages->integer)
        RB_DrawImageGrid();
    kglClear(GL_DEPTH_BUFFER_BIT);
    return RB_Next<clear_depth_cmd_t>(record);
}

// Takes the start of a record and returns the address just past it, padding included.
typedef const uint8_t *(*rb_command_handler_t)(const uint8_t *record);

// Handlers by command id; null ends the list (the end id, an unbuilt or an unknown one).
static const rb_command_handler_t rb_commandHandlers[] = {
    nullptr,              // RCMD_END
    RB_SetColorCommand,   // RCMD_SET_COLOR
    RB_StretchPicCommand, // RCMD_STRETCH_PIC
    RB_DrawSurfsCommand,  // RCMD_DRAW_SURFS
    RB_DrawBufferCommand, // RCMD_DRAW_BUFFER
    RB_SwapBuffers,       // RCMD_SWAP_BUFFERS
    RB_ScreenshotCommand, // RCMD_SCREENSHOT
    RB_VideoFrameCommand, // RCMD_VIDEO_FRAME
    RB_ColorMaskCommand,  // RCMD_COLOR_MASK
    RB_ClearDepthCommand, // RCMD_CLEAR_DEPTH
};

void RB_RunCommandList(const void *list)
{
    int start = re_services.Milliseconds();
    // Gives 0 when smp is off or the list is the first frame's, and 1 for any other list.
    backEnd.smpFrame = r_cvars.smp->integer && list != r_globals.backEndFrames[0]->commands.cmds ? 1 : 0;
    const uint8_t *record = static_cast<const uint8_t *>(list);
    for (;;)
    {
        int32_t id = *reinterpret_cast<const int32_t *>(record);
        // The range is checked before the table is indexed. RCMD_END stops the walk through its
        // null entry, and an id of 10 or more lies past the table.
        if (id < 0 || id >= (int32_t)(sizeof(rb_commandHandlers) / sizeof(rb_commandHandlers[0])) ||
            !rb_commandHandlers[id])
            break;
        record = rb_commandHandlers[id](record);
    }
    backEnd.pc.msec = re_services.Milliseconds() - start;
}

void RB_RenderThreadLoop()
{
    for (;;)
    {
        const void *list = GLimp_RenderThreadWaitForWork();
        if (!list)
            return;
        // Raised only around the run, so the flag reads 0 while the thread waits for work.
        rb_renderThreadActive = 1;
        RB_RunCommandList(list);
        rb_renderThreadActive = 0;
    }
}
