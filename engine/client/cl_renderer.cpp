// The renderer binding: the engine services handed to the renderer and the table it returns.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/client/client_local.h"
#include "engine/core/cm/cm.h"
#include "engine/core/cm/cm_patch.h"
#include "engine/core/cmd.h"
#include "engine/core/error.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"

// Defined by the renderer; reached only through the table it fills.
ref_api_t *R_FillExportTable(int version, const ref_services_t *services);

// CL_BindRenderer calls the factory through this pointer, so another one assigned before binding
// replaces the renderer without a change to the caller.
cl_renderer_factory_t cl_rendererFactory = R_FillExportTable;

constexpr int CL_RENDERER_PRINT_CHARS = 4096;

static void CL_RendererPrint(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats first, then hands the result on as an argument to "%s", so a percent sign inside the
// finished text is not read as a format again. Text beyond 4095 characters is cut, and a level
// other than 0, 1 or 2 prints nothing.
static void CL_RendererPrint(int level, const char *format, ...)
{
    char text[CL_RENDERER_PRINT_CHARS];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (level == 0)
        Com_PrintMessage("%s", text);
    else if (level == 1)
        Com_PrintDeveloperMessage("^1%s", text);
    else if (level == 2)
        Com_PrintMessage("^3%s", text);
}

// Promises the renderer that the call does not come back, which rests on Com_RaiseError being the
// last step. The message is cut to the buffer size just as a print is.
__attribute__((noreturn, format(printf, 2, 3))) static void CL_RendererError(int kind, const char *format,
                                                                             ...)
{
    char text[CL_RENDERER_PRINT_CHARS];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Com_RaiseError(kind, "%s", text);
}

// Milliseconds stretched by com_timescale: a clock of 1500 gives 3000 at scale 2 and 750 at scale
// 0.5.
int CL_TimescaledMsec()
{
    float scale = com_timescale ? com_timescale->value : 1.0f; // before the core's cvars exist
    return (int)(Sys_MsecClock() * scale);
}

static void *CL_RendererAlloc(int size)
{
    return Z_TagMalloc(size, 3);
}

// Filled by position, so the order must match the fields of ref_services_t; two swapped entries
// with the same signature would still compile and call the wrong service.
static const ref_services_t cl_refServices = {
    CL_RendererPrint,
    CL_RendererError,
    CL_TimescaledMsec,
    Hunk_Alloc,
    Hunk_AllocateTempMemory,
    Hunk_FreeTempMemory,
    CL_RendererAlloc,
    Z_Free,
    Cvar_Get,
    Cvar_GetTagged,
    Cvar_ForceSet,
    Cvar_SetRange,
    Cmd_AddCommand,
    Cmd_UnregisterCommand,
    Cmd_ArgCount,
    Cmd_ArgAt,
    Cbuf_ExecuteText,
    CM_DrawDebugFacets,
    FS_FindInPacks,
    FS_ReadFile,
    FS_FreeFile,
    FS_GatherFiles,
    FS_ReleaseFileList,
    FS_WriteFile,
    FS_GameFileExists,
    CIN_UploadToRenderer,
    SCR_PlayCinematic,
    CIN_AdvanceCinematic,
    CL_AviAppendVideoFrame,
    CM_LeafAtPoint,
    CM_LeafCluster,
    CM_ClusterVisRow,
    CM_ContentsAtPoint,
    Cvar_SetNumberAsDefault,
    Sys_IsMemoryLow,
};

void CL_BindRenderer()
{
    Com_PrintMessage("----- Initializing Renderer ----\n");
    ref_api_t *api = cl_rendererFactory(CL_REF_API_VERSION, &cl_refServices);
    Com_PrintMessage("-------------------------------\n");
    if (!api)
        Com_RaiseError(ERR_FATAL, "Couldn't initialize refresh");
    // Copied only after the null test. Drawing goes through cls.re from here on, and
    // SCR_UpdateScreen takes a non-null BeginFrame in it as the sign that a frame can be drawn.
    cls.re = *api;
    cls.rendererBound = 1;
    Cvar_ForceSet("cl_paused", "0");
}

void CL_InitRendererAssets()
{
    // Runs before the shader registrations and is given cls.glconfig, whose video size the screen
    // code scales by.
    cls.re.PrepareRegistration(&cls.glconfig);
    cls.charSetShader = cls.re.RegisterShader("gfx/2d/bigchars");
    cls.whiteShader = cls.re.RegisterShader("white");
    cls.consoleShader = cls.re.RegisterShader("console");
}
