// Stand-ins for the client records the screen, cinematics and capture read until the client
// core lands.
#include "engine/client/pending_screen.h"

#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/k_string.h"

static void CL_InertColor(const float *) {}
static void CL_InertStretchPic(float, float, float, float, float, float, float, float, int) {}
static void CL_InertStretchRaw(int, int, int, int, int, int, const uint8_t *, int, bool) {}
static void CL_InertUpload(int, int, int, int, const uint8_t *, int, bool) {}
static void CL_InertBeginFrame(int) {}
static void CL_InertEndFrame(int *, int *) {}
static int CL_InertRegister(const char *)
{
    return 0;
}
static void CL_InertVideoFrame(int, int, uint8_t *, uint8_t *, bool) {}

static ref_api_t CL_InertRenderer()
{
    ref_api_t table = {};
    table.RegisterShader = CL_InertRegister;
    table.RegisterShaderNoMip = CL_InertRegister;
    table.SetColor = CL_InertColor;
    table.DrawStretchPic = CL_InertStretchPic;
    table.DrawStretchRaw = CL_InertStretchRaw;
    table.UploadCinematic = CL_InertUpload;
    table.BeginFrame = CL_InertBeginFrame;
    table.EndFrame = CL_InertEndFrame;
    table.TakeVideoFrame = CL_InertVideoFrame;
    return table;
}

ref_api_t cl_renderer = CL_InertRenderer();

static gl_context_info_t CL_DefaultConfig()
{
    gl_context_info_t config = {};
    config.vidWidth = 640;
    config.vidHeight = 480;
    config.windowAspect = 640.0f / 480.0f;
    return config;
}

gl_context_info_t cl_glConfig = CL_DefaultConfig();

int CL_TimescaledMsec()
{
    float scale = com_timescale ? com_timescale->value : 1.0f;
    return (int)(Sys_MsecClock() * scale);
}

cl_screen_pending_t cl_screenPending;

static void CL_ScreenPendingLog(const char *line)
{
    K_strcat(cl_screenPending.log, sizeof(cl_screenPending.log), line);
}

int CL_UIIsFullscreen()
{
    return cl_screenPending.uiFullscreen;
}

void CL_UIRefresh(int realTime)
{
    char line[64];
    Com_sprintf(line, sizeof(line), "ui refresh %d\n", realTime);
    CL_ScreenPendingLog(line);
}

void CL_UIDrawConnectScreen(int overlay)
{
    CL_ScreenPendingLog(overlay ? "ui connect 1\n" : "ui connect 0\n");
}

void CL_DrawCGameFrame()
{
    CL_ScreenPendingLog("cgame frame\n");
}
