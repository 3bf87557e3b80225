// Stand-ins for the client records the screen, cinematics and capture read until the client
// core lands: the renderer's table, the GL configuration and the scaled client clock.
#pragma once
#include "engine/shared/ref_api.h"

// The bound renderer (inert slots until a renderer or a test fake is put in).
extern ref_api_t cl_renderer;
// What the renderer reported of the GL context (640 x 480 until a renderer starts).
extern gl_context_info_t cl_glConfig;
// The millisecond clock times timescale.
int CL_TimescaledMsec();

// What the screen asks of the ui and cgame modules and the demo recorder until they land;
// the stand-ins record their calls in cl_screenPending.log.
struct cl_screen_pending_t
{
    int uiFullscreen;   // ui module call 6's answer
    bool recordingDemo; // a demo is recorded (and not as a single-player demo)
    char demoName[64];
    int demoBytes;  // the demo file's position
    char log[4096]; // "ui refresh 1000", "ui connect 1", "cgame frame", one per line
};
extern cl_screen_pending_t cl_screenPending;

int CL_UIIsFullscreen();
void CL_UIRefresh(int realTime);
void CL_UIDrawConnectScreen(int overlay);
void CL_DrawCGameFrame();
