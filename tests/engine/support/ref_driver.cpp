// The renderer-table driver: the engine core's routines behind the renderer's services.
#include "tests/engine/support/ref_driver.h"
#include "tests/engine/core/cvar_test_env.h"

#include "engine/core/cmd.h"
#include "engine/core/cm/cm.h"
#include "engine/core/cm/cm_patch.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/fs.h"
#include "engine/core/hunk.h"
#include "engine/core/print.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_gl_public.h"
#include "engine/platform/sys_public.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>

// Connects the renderer to the engine core for tests. One static table hands the renderer its
// callbacks, mostly core functions entered directly, with small adapters for printing, errors and
// allocation. RefDriver_Bind resets commands and cvars before filling the export table, while
// RefDriver_StartRealGL keeps them, clears the hunk and window state and forces its own settings.
// Neither one registers the renderer; the caller does that through the table it gets back.
static void RefDriver_Print(int level, const char *format, ...)
{
    char text[MAX_PRINT_MSG];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The text is already formatted, so it goes on as an argument of "%s"; a percent sign in it
    // would otherwise be read as a new conversion.
    if (level == PRINT_DEVELOPER)
        Com_PrintDeveloperMessage("%s", text);
    else
        Com_PrintMessage("%s", text);
}

// Formats into a local buffer, cutting at MAX_PRINT_MSG, and raises the core's error of the same
// kind. Control never comes back to the renderer code that called it.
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

// The entries are matched to the fields of ref_services_t by position, so their order must follow
// that struct. The null entries hold their places: removing one would shift every later function
// into the wrong field.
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
    CM_LeafAtPoint,
    CM_LeafCluster,
    CM_ClusterVisRow,
    CM_ContentsAtPoint,
    Cvar_SetNumberAsDefault,
    Sys_IsMemoryLow,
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
    // Reads the paths from cvars, so the file system's settings must exist before this is called.
    fs::path folder = fs::path(Cvar_StringValue("fs_basepath")) / Cvar_StringValue("fs_game") / "glsl";
    fs::create_directories(folder);
    // Only the top level of the folder is walked, and each entry is copied as a plain file.
    // Overwriting lets the same scratch folder be filled again.
    for (const fs::directory_entry &entry : fs::directory_iterator(KR_SOURCE_DIR "/samples/base/kr3gv4/glsl"))
        fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
}

// The real driver's GL_RENDERER, read once per process through a throw-away window and context
// of the host, so that the renderer's first start sees a known renderer and keeps the test
// settings (an unknown one would force picmip 1 and mipmapped filtering); "" when it failed.
static const std::string &RefDriver_RealRendererString()
{
    static std::string renderer;
    static bool probed = false;
    if (probed)
        return renderer;
    // Set before the attempt, so a failure is remembered too: later calls return the empty string
    // without opening another window.
    probed = true;
    const sys_gl_host_t *host = Sys_GLHost();
    if (!host->loadLibrary())
        return renderer;
    sys_pixel_format_t request = {GLW_PFD_DOUBLEBUFFER | GLW_PFD_DRAW_TO_WINDOW | GLW_PFD_SUPPORT_OPENGL,
                                  GLW_PFD_TYPE_RGBA, 24, 24, 8};
    sys_pixel_format_t chosen;
    // Each step needs the one before it, and the chain stops at the first that fails. GL_RENDERER
    // can be asked for only while a context is current.
    if (host->createWindow(0, 0, 16, 16, false) && host->describeFormats(&request, &chosen, 1) == 1 &&
        host->setFormat(1) && host->createContext() && host->makeCurrent(true))
    {
        using get_string_t = const GLubyte *(*)(GLenum);
        auto getString = reinterpret_cast<get_string_t>(host->procAddress("glGetString"));
        const GLubyte *text = getString ? getString(GL_RENDERER) : nullptr;
        // Copies the characters into the static string, so the result does not depend on the
        // driver's memory once the context is gone.
        if (text)
            renderer = reinterpret_cast<const char *>(text);
        host->makeCurrent(false);
    }
    // Also reached when the chain stopped halfway. The order is the reverse of creation: context,
    // window, library.
    host->deleteContext();
    host->destroyWindow();
    host->unloadLibrary();
    return renderer;
}

ref_api_t *RefDriver_StartRealGL()
{
    ref_api_t *api = R_FillExportTable(REF_API_VERSION, RefDriver_Services());
    {
        print_capture_t quiet;
        // The hunk is set up once per process, then cleared for each start so that nothing from an
        // earlier test stays allocated.
        if (!Hunk_IsSetUp())
            Hunk_Setup();
        Hunk_Clear();
    }
    // These globals outlive a test, so a second start in the same process would otherwise see the
    // previous window.
    glw_state = {};
    gl_config = {};
    // The custom width and height must agree with REAL_GL_SIZE, the square that
    // RealGLSceneTest::Render reads.
    const char *settings[][2] = {{"r_mode", "-1"},
                                 {"r_customwidth", "128"},
                                 {"r_customheight", "128"},
                                 {"r_fullscreen", "0"},
                                 {"r_ignorehwgamma", "1"},
                                 {"r_ignoreGLErrors", "0"},
                                 {"r_textureMode", "GL_NEAREST"},
                                 {"r_picmip", "0"},
                                 {"r_bloom", "0"}};
    for (auto &setting : settings)
        Cvar_ForceSet(setting[0], setting[1]);
    Cvar_ForceSet("r_lastValidRenderer", RefDriver_RealRendererString().c_str());
    RefDriver_PutGLSLSources();
    return api;
}
