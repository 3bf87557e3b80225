// The render command list between front and back end: its records, the back-end frames
// that hold it, and the back end's run loop and handlers.
#pragma once
#include <cstdint>

#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/shared/scene_records.h"

constexpr int MAX_RENDER_COMMANDS = 262144;
// Records start on 8-byte boundaries and take their sizeof, rounded up to 8.
constexpr int RENDER_COMMAND_ALIGN = 8;

// A reservation size: the record's size rounded up to the record alignment.
constexpr int R_CommandSize(int bytes)
{
    return (bytes + RENDER_COMMAND_ALIGN - 1) & ~(RENDER_COMMAND_ALIGN - 1);
}

enum render_command_id_t : int32_t
{
    RCMD_END = 0,
    RCMD_SET_COLOR = 1,
    RCMD_STRETCH_PIC = 2,
    RCMD_DRAW_SURFS = 3,
    RCMD_DRAW_BUFFER = 4,
    RCMD_SWAP_BUFFERS = 5,
    RCMD_SCREENSHOT = 6,
    RCMD_VIDEO_FRAME = 7,
    RCMD_COLOR_MASK = 8,
    RCMD_CLEAR_DEPTH = 9,
};

struct render_shader_t;

struct set_color_cmd_t
{
    int32_t commandId;
    float color[4];
};

struct stretch_pic_cmd_t
{
    int32_t commandId;
    const render_shader_t *shader;
    float x, y, w, h;
    float s1, t1, s2, t2;
};

struct draw_buffer_cmd_t
{
    int32_t commandId;
    uint32_t buffer; // GL_BACK_LEFT, GL_BACK_RIGHT, GL_FRONT or GL_BACK
};

// The main thread's end-of-frame work is done when the record is made; the back end only
// swaps and switches the call log.
struct swap_buffers_cmd_t
{
    int32_t commandId;
    glimp_frame_end_t frameEnd;
};

constexpr int MAX_SCREENSHOT_NAME = 256;

// RCMD_SCREENSHOT. The name travels in the record, so two shots queued in one frame keep
// their own names.
struct screenshot_cmd_t
{
    int32_t commandId;
    int32_t x, y, width, height;
    char fileName[MAX_SCREENSHOT_NAME];
    int32_t jpeg;
    int32_t silent; // no "Wrote" line after the write
};

struct video_frame_cmd_t
{
    int32_t commandId;
    int32_t width, height;
    uint8_t *captureBuffer;
    uint8_t *encodeBuffer;
    int32_t motionJpeg;
};

struct color_mask_cmd_t
{
    int32_t commandId;
    uint8_t rgba[4]; // 1 writes the channel
};

struct clear_depth_cmd_t
{
    int32_t commandId;
};

struct alignas(RENDER_COMMAND_ALIGN) render_command_list_t
{
    uint8_t cmds[MAX_RENDER_COMMANDS];
    int32_t used;
};

// One frame of back-end data: the command list and what its commands point into.
struct backend_frame_t
{
    render_command_list_t commands;
    scene_frame_arrays_t scene;
};

// Runs a list on the calling thread.
void RB_RunCommandList(const void *list);
// The render thread's body: runs each list handed over until a null one.
void RB_RenderThreadLoop();
// 1 while the render thread is inside RB_RunCommandList (written by that thread only).
extern volatile int rb_renderThreadActive;
