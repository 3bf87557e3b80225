// The renderer-table driver: the engine core's routines behind the renderer's services.
#include "tests/engine/support/ref_driver.h"
#include "tests/engine/core/cvar_test_env.h"

#include "engine/core/cmd.h"
#include "engine/core/cm/cm_patch.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_public.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/front/ref_services.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>

static void RefDriver_Print(int level, const char *format, ...)
{
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (level == PRINT_DEVELOPER)
        Com_PrintDeveloperMessage("%s", text);
    else
        Com_PrintMessage("%s", text);
}

__attribute__((noreturn)) static void RefDriver_Error(int kind, const char *format, ...)
{
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Com_RaiseError(kind, "%s", text);
}

static void *RefDriver_Malloc(int size)
{
    return Z_TagMalloc(size, 3);
}

static const ref_services_t refDriver_services = {
    RefDriver_Print,
    RefDriver_Error,
    Sys_MsecClock,
    Hunk_Alloc,
    Hunk_AllocateTempMemory,
    Hunk_FreeTempMemory,
    RefDriver_Malloc,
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
    nullptr, // cinematics and video capture come with the client
    nullptr,
    nullptr,
    nullptr,
};

const ref_services_t *RefDriver_Services()
{
    return &refDriver_services;
}

ref_api_t *RefDriver_Bind()
{
    CoreTest_ResetCommandsAndCvars();
    return R_FillExportTable(REF_API_VERSION, &refDriver_services);
}

void RefDriver_PutGLSLSources()
{
    namespace fs = std::filesystem;
    fs::path folder = fs::path(Cvar_StringValue("fs_basepath")) / Cvar_StringValue("fs_game") / "glsl";
    fs::create_directories(folder);
    for (const fs::directory_entry &entry : fs::directory_iterator(KR_SOURCE_DIR "/samples/base/kr3gv4/glsl"))
        fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
}

ref_api_t *RefDriver_StartRealGL()
{
    ref_api_t *api = R_FillExportTable(REF_API_VERSION, RefDriver_Services());
    {
        print_capture_t quiet;
        if (!Hunk_IsSetUp())
            Hunk_Setup();
        Hunk_Clear();
    }
    glw_state = {};
    gl_config = {};
    const char *settings[][2] = {{"r_mode", "-1"},
                                 {"r_customwidth", "128"},
                                 {"r_customheight", "128"},
                                 {"r_fullscreen", "0"},
                                 {"r_ignorehwgamma", "1"},
                                 {"r_ignoreGLErrors", "0"},
                                 {"r_textureMode", "GL_NEAREST"},
                                 {"r_bloom", "0"}};
    for (auto &setting : settings)
        Cvar_ForceSet(setting[0], setting[1]);
    RefDriver_PutGLSLSources();
    return api;
}
