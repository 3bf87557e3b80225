// The renderer's GL window: start-up with mode fallbacks and pixel-format choice, end of
// frame, teardown, the extension probe, the gamma ramp and the render-thread hand-over.
#pragma once
#include <cstdint>

#include "engine/platform/sys_gl_public.h"

constexpr int GLW_MAX_PFDS = 256;

// Mode-setting results.
enum
{
    RSERR_OK = 0,
    RSERR_INVALID_FULLSCREEN = 1,
    RSERR_INVALID_MODE = 2,
};

struct gl_window_state_t
{
    int desktopBitsPixel;
    int desktopWidth;
    int desktopHeight;
    bool allowDisplayDepthChange;
    bool cdsFullscreen; // the display mode was changed
    bool pixelFormatSet;
    bool windowExists;
    bool contextExists;
    bool savedModeValid;
    sys_display_mode_t savedMode;
    sys_pixel_format_t request;
};
extern gl_window_state_t glw_state;

void GLimp_Init();
// The end of a frame in two halves: the cvar and window work on the main thread, then the
// swap on the thread that owns the context (the render thread with r_smp).
struct glimp_frame_end_t
{
    int32_t swapInterval; // -1 leaves it
    int32_t swap;         // 0 when drawing to the front buffer
    int32_t logFrames;    // what the call log switch applies
};
void GLimp_PrepareEndFrame(glimp_frame_end_t *end);
void GLimp_CompleteEndFrame(const glimp_frame_end_t *end);
// Both halves on the calling thread.
void GLimp_EndFrame();
void GLimp_Teardown();
void GLimp_WriteLog(const char *text);
int GLW_ApplyMode(int mode, int colorBits, bool fullscreen);

// Picks among formats (numbered from 1) the one closest to the wanted format and copies it
// into wanted; 0 when none is acceptable.
int GLW_ChoosePFD(sys_pixel_format_t *wanted, const sys_pixel_format_t *formats, int count);

// Extensions: the name occurs and its first occurrence ends at a blank or the string's end.
bool GLW_HasExtension(const char *extensions, const char *name);
void GLW_ProbeExtensions();

// Gamma ramp of the display.
void GLimp_SaveGammaRamp();
void GLimp_ApplyGammaTables(const uint8_t *red, const uint8_t *green, const uint8_t *blue);
void GLimp_RestoreGammaRamp();
// Builds the device ramp from the three tables (×257, non-decreasing); with clamp, the
// clamp some systems need.
void GLW_BuildGammaRamp(const uint8_t *red, const uint8_t *green, const uint8_t *blue, bool clamp,
                        uint16_t *ramp);

// Render thread hand-over.
typedef void (*glimp_render_routine_t)();
bool GLimp_StartRenderThread(glimp_render_routine_t routine);
void *GLimp_RenderThreadWaitForWork();
void GLimp_WaitRenderThreadIdle();
void GLimp_HandWorkToRenderThread(void *work);
// Joins the ended render thread (after a null hand-over) and takes the context back.
void GLimp_JoinRenderThread();
