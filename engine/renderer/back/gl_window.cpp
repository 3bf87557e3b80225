// The GL window: mode setting with its fallbacks, the pixel format, the context, the end of
// frame and the teardown, over the host's window system.
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/core/cvar.h"
#include "engine/renderer/back/video_modes.h"

#include <cctype>
#include <cstring>
#include <strings.h>

// Opens, runs and closes the window and GL context that the renderer draws in. GLimp_Init loads
// the driver, then sends one mode request down through GLW_TryMode, GLW_ApplyMode and
// GLW_CreateWindow to GLW_OpenDriver and GLW_SetupContext; the results come back up the same way
// and decide whether a fallback is tried. The flags in glw_state record which steps have
// succeeded, so a retry skips them and GLimp_Teardown undoes what exists. A frame ends with
// GLimp_PrepareEndFrame and then GLimp_CompleteEndFrame, which share only a glimp_frame_end_t and
// so may run on different threads.
gl_window_state_t glw_state;

// Settings are fetched by name where they are needed; no record pointer outlives the method that
// asked for it.
static cvar_record_t *GLW_Cvar(const char *name, const char *defaultValue, unsigned flags)
{
    return re_services.Cvar_Get(name, defaultValue, flags);
}

// Settings for a renderer seen for the first time, by a word of its lower-case name.
struct glw_renderer_default_t
{
    const char *word;
    const char *cvar;
    const char *value;
};
// Every row whose word occurs in the name is applied, in table order, so a later match on the same
// cvar would win.
static const glw_renderer_default_t glw_newRendererDefaults[] = {
    {"legacy-e1", "r_finish", "0"},
    {"legacy-e2", "r_finish", "0"},
    {"legacy-f1", "r_textureMode", "GL_LINEAR_MIPMAP_LINEAR"},
    {"legacy-f2", "r_textureMode", "GL_LINEAR_MIPMAP_LINEAR"},
};

// Expects the name in lower case, since strstr is case-sensitive. The first match wins, so the
// order of the tests matters: a name holding both "legacy-icd" and "legacy-b" gives 0, not 2. An
// unmatched name also gives 0.
static int GLW_HardwareType(const char *renderer)
{
    if (strstr(renderer, "legacy-a1") || strstr(renderer, "legacy-a2"))
        return 1;
    if (strstr(renderer, "legacy-a0") || strstr(renderer, "legacy-icd"))
        return 0;
    if (strstr(renderer, "legacy-c1") || strstr(renderer, "legacy-c2"))
        return 3;
    if (strstr(renderer, "legacy-e1"))
        return 0;
    if (strstr(renderer, "legacy-d"))
        return 4;
    if (strstr(renderer, "legacy-b"))
        return 2;
    return 0;
}

// Returns null for a code outside the table. The names carry their own newline, so the caller must
// not add one.
static const char *GLW_ModeChangeErrorName(int code)
{
    static const struct
    {
        int code;
        const char *name;
    } names[] = {
        {1, "restart required\n"}, {-1, "DISP_CHANGE_FAILED\n"}, {-2, "bad mode\n"},
        {-3, "not updated\n"},     {-4, "bad flags\n"},          {-5, "bad param\n"},
    };
    for (const auto &row : names)
        if (row.code == code)
            return row.name;
    return nullptr;
}

static void GLW_PrintModeChangeError(int code)
{
    const char *name = GLW_ModeChangeErrorName(code);
    if (name)
        re_services.Printf(PRINT_ALL, "%s", name);
    else
        re_services.Printf(PRINT_ALL, "unknown error %d\n", code);
}

// Starts a fresh request in glw_state.request. It has to be filled again before each new search,
// because GLW_ChoosePFD overwrites it with the format it picked.
static void GLW_FillPFD(int colorBits, int depthBits, int stencilBits, bool stereo)
{
    sys_pixel_format_t &request = glw_state.request;
    request = {};
    request.flags = GLW_PFD_DRAW_TO_WINDOW | GLW_PFD_SUPPORT_OPENGL | GLW_PFD_DOUBLEBUFFER;
    request.pixelType = GLW_PFD_TYPE_RGBA;
    request.colorBits = (uint8_t)colorBits;
    request.depthBits = (uint8_t)depthBits;
    request.stencilBits = (uint8_t)stencilBits;
    if (stereo)
    {
        re_services.Printf(PRINT_ALL, "...attempting to use stereo\n");
        request.flags |= GLW_PFD_STEREO;
        // Provisional: this records only that stereo was asked for. GLW_OpenDriver clears it when
        // the chosen format lacks the stereo flag.
        gl_config.stereoEnabled = 1;
    }
    else
        gl_config.stereoEnabled = 0;
}

// 0 success, 1 soft failure (try another format), 2 hard failure.
static int GLW_SetupContext()
{
    const sys_gl_host_t *host = Sys_GLHost();
    // A format already set on the window is kept, and only the context step can still run.
    if (!glw_state.pixelFormatSet)
    {
        sys_pixel_format_t formats[GLW_MAX_PFDS];
        int count = host->describeFormats(&glw_state.request, formats, GLW_MAX_PFDS);
        int chosen = GLW_ChoosePFD(&glw_state.request, formats, count);
        // Formats are numbered from 1, so 0 means that none was acceptable. Nothing has been set
        // on the window yet, which is why the caller may try again with a weaker request.
        if (!chosen)
        {
            re_services.Printf(PRINT_ALL, "...GLW_ChoosePFD failed\n");
            return 1;
        }
        re_services.Printf(PRINT_ALL, "...PIXELFORMAT %d selected\n", chosen);
        if (!host->setFormat(chosen))
        {
            re_services.Printf(PRINT_ALL, "...SetPixelFormat failed\n");
            return 1;
        }
        glw_state.pixelFormatSet = true;
    }
    if (glw_state.contextExists)
        return 0;
    re_services.Printf(PRINT_ALL, "...creating GL context: ");
    if (!host->createContext())
    {
        re_services.Printf(PRINT_ALL, "failed\n");
        // Hard failure: the format is already set by now, so asking for another one would not
        // help. GLW_CreateWindow reacts by destroying the window and clearing the flags.
        return 2;
    }
    re_services.Printf(PRINT_ALL, "succeeded\n");
    re_services.Printf(PRINT_ALL, "...making context current: ");
    if (!host->makeCurrent(true))
    {
        // The context is deleted here because contextExists is still false, and GLimp_Teardown
        // would therefore not delete it.
        host->deleteContext();
        re_services.Printf(PRINT_ALL, "failed\n");
        return 2;
    }
    re_services.Printf(PRINT_ALL, "succeeded\n");
    glw_state.contextExists = true;
    return 0;
}

// Works out the wanted bits, asks for a format and context, and on a soft failure asks once more
// for less. With colorBits 0, a 24-bit desktop, r_depthbits 0 and r_stencilbits 8, the first
// request is 24/24/8 and the second 24/24/0.
static bool GLW_OpenDriver(int colorBits)
{
    re_services.Printf(PRINT_ALL, "Initializing OpenGL driver\n");
    if (colorBits == 0)
        colorBits = glw_state.desktopBitsPixel;
    int depthBits = GLW_Cvar("r_depthbits", "0", CVAR_ARCHIVE | CVAR_LATCH)->integer;
    // Depth follows colour when not given: 16 bits of colour or fewer get 16, more get 24.
    if (depthBits == 0)
        depthBits = colorBits <= 16 ? 16 : 24;
    // Stencil is requested only beside a depth of at least 24 bits; with a 16-bit depth buffer
    // r_stencilbits is not even read.
    int stencilBits =
        depthBits >= 24 ? GLW_Cvar("r_stencilbits", "8", CVAR_ARCHIVE | CVAR_LATCH)->integer : 0;
    bool stereo = GLW_Cvar("r_stereoEnabled", "0", CVAR_ARCHIVE | CVAR_LATCH)->integer != 0;

    // When the window already has its format, the search is skipped and the figures below come
    // from the earlier choice still held in glw_state.request.
    if (!glw_state.pixelFormatSet)
    {
        GLW_FillPFD(colorBits, depthBits, stencilBits, stereo);
        int result = GLW_SetupContext();
        if (result == 2)
        {
            re_services.Printf(PRINT_WARNING, "...failed hard\n");
            return false;
        }
        if (result == 1)
        {
            int requested = GLW_Cvar("r_colorbits", "0", CVAR_ARCHIVE | CVAR_LATCH)->integer;
            // No second try when the colour setting equals the desktop depth and no stencil was
            // requested, as there is nothing left to lower.
            if (requested == glw_state.desktopBitsPixel && stencilBits == 0)
            {
                re_services.Printf(PRINT_ALL, "...failed to find an appropriate PIXELFORMAT\n");
                return false;
            }
            // The second request caps colour at the desktop depth, so 32 on a 24-bit desktop
            // becomes 24, and it drops stencil altogether.
            if (colorBits > glw_state.desktopBitsPixel)
                colorBits = glw_state.desktopBitsPixel;
            GLW_FillPFD(colorBits, depthBits, 0, stereo);
            if (GLW_SetupContext() != 0)
            {
                re_services.Printf(PRINT_ALL, "...failed to find an appropriate PIXELFORMAT\n");
                return false;
            }
        }
        // By now the request holds the chosen format, so a missing flag means that the window did
        // not get stereo even though it was asked for.
        if (stereo && !(glw_state.request.flags & GLW_PFD_STEREO))
        {
            re_services.Printf(PRINT_ALL, "...failed to select stereo pixel format\n");
            gl_config.stereoEnabled = 0;
        }
    }
    // These are the bits of the format actually chosen, which may differ from the cvars.
    gl_config.colorBits = glw_state.request.colorBits;
    gl_config.depthBits = glw_state.request.depthBits;
    gl_config.stencilBits = glw_state.request.stencilBits;
    return true;
}

// Makes sure there is a window, then opens GL in it. On failure no window is left behind, so the
// next attempt starts from the beginning.
static bool GLW_CreateWindow(bool fullscreen, int width, int height, int colorBits)
{
    // Invalid until GLW_ApplyFullscreen has opened its window and stored the mode again; a
    // windowed start leaves it so.
    glw_state.savedModeValid = false;
    if (glw_state.windowExists)
        re_services.Printf(PRINT_ALL, "...window already present, CreateWindowEx skipped\n");
    else
    {
        int x = 0, y = 0;
        if (!fullscreen)
        {
            x = GLW_Cvar("vid_xpos", "3", CVAR_ARCHIVE)->integer;
            y = GLW_Cvar("vid_ypos", "22", CVAR_ARCHIVE)->integer;
            x = x < 0 ? 0 : x;
            y = y < 0 ? 0 : y;
            // Pulls the window back onto the desktop, but only if it is smaller in both
            // directions; otherwise the position could turn negative. On a 1024x768 desktop, a
            // 640x480 window at x 500 would end at 1140, so x becomes 384.
            if (width < glw_state.desktopWidth && height < glw_state.desktopHeight)
            {
                if (x + width > glw_state.desktopWidth)
                    x = glw_state.desktopWidth - width;
                if (y + height > glw_state.desktopHeight)
                    y = glw_state.desktopHeight - height;
            }
        }
        if (!Sys_GLHost()->createWindow(x, y, width, height, fullscreen))
            re_services.Error(0, "GLW_CreateWindow() - Couldn't create window");
        glw_state.windowExists = true;
        re_services.Printf(PRINT_ALL, "...created window@%d,%d (%dx%d)\n", x, y, width, height);
    }
    if (GLW_OpenDriver(colorBits))
        return true;
    Sys_GLHost()->destroyWindow();
    // The format and the context go with the window. A pixelFormatSet left true would make
    // GLW_OpenDriver skip the whole setup for the next window.
    glw_state.windowExists = false;
    glw_state.pixelFormatSet = false;
    glw_state.contextExists = false;
    return false;
}

// A null mode is how this file asks the host to go back to the desktop's settings.
static void GLW_RestoreDisplay()
{
    Sys_GLHost()->changeDisplayMode(nullptr);
}

// Full screen: change the display mode (or the next larger listed one) and open the window.
static int GLW_ApplyFullscreen(int colorBits)
{
    const sys_gl_host_t *host = Sys_GLHost();
    // Depth and refresh stay 0 unless a setting fills them in.
    sys_display_mode_t mode = {gl_config.vidWidth, gl_config.vidHeight, 0, 0};
    mode.refresh = GLW_Cvar("r_displayRefresh", "0", CVAR_LATCH)->integer;
    if (colorBits && glw_state.allowDisplayDepthChange)
    {
        mode.bitsPerPixel = colorBits;
        re_services.Printf(PRINT_ALL, "...using colorsbits of %d\n", colorBits);
    }
    else if (!colorBits)
        re_services.Printf(PRINT_ALL, "...using desktop display depth of %d\n", glw_state.desktopBitsPixel);

    // The mode is changed once; a later call that finds the flag set goes straight to the window.
    if (glw_state.cdsFullscreen)
        re_services.Printf(PRINT_ALL, "...already fullscreen, avoiding redundant CDS\n");
    else
    {
        re_services.Printf(PRINT_ALL, "...calling CDS: ");
        int code = host->changeDisplayMode(&mode);
        if (code != 0)
        {
            re_services.Printf(PRINT_ALL, "failed, ");
            GLW_PrintModeChangeError(code);
            re_services.Printf(PRINT_ALL, "...trying next higher resolution:");
            sys_display_mode_t listed;
            bool found = false;
            // Takes the first listed mode that is at least as wide and as high and has 15 bits or
            // more. That is the nearest larger mode only if the host lists them in rising order.
            for (int i = 0; host->listedMode(i, &listed); i++)
                if (listed.width >= mode.width && listed.height >= mode.height && listed.bitsPerPixel >= 15)
                {
                    found = true;
                    break;
                }
            // The second half runs only when a mode was found, so listed is not passed on
            // unmatched. In that case code still holds the first error, and -2, "bad mode", is
            // printed instead.
            if (!found || (code = host->changeDisplayMode(&listed)) != 0)
            {
                re_services.Printf(PRINT_ALL, " failed, ");
                GLW_PrintModeChangeError(found ? code : -2);
                re_services.Printf(PRINT_ALL, "...restoring display settings\n");
                GLW_RestoreDisplay();
                glw_state.cdsFullscreen = false;
                gl_config.isFullscreen = 0;
                // Full screen is out of reach, so the same size is opened as a window. If that
                // works the result is still RSERR_INVALID_FULLSCREEN: a window and context exist,
                // but the caller learns that the request was not met.
                if (!GLW_CreateWindow(false, gl_config.vidWidth, gl_config.vidHeight, colorBits))
                    return RSERR_INVALID_MODE;
                return RSERR_INVALID_FULLSCREEN;
            }
            re_services.Printf(PRINT_ALL, " ok\n");
        }
        else
            re_services.Printf(PRINT_ALL, "ok\n");
    }
    if (!GLW_CreateWindow(true, gl_config.vidWidth, gl_config.vidHeight, colorBits))
    {
        re_services.Printf(PRINT_ALL, "...restoring display settings\n");
        GLW_RestoreDisplay();
        return RSERR_INVALID_MODE;
    }
    // Set only after the window has opened, so the flag stands for a complete full-screen start.
    glw_state.cdsFullscreen = true;
    glw_state.savedMode = mode;
    glw_state.savedModeValid = true;
    return RSERR_OK;
}

// Resolves the mode number into gl_config, reads the desktop and opens the window. The size in
// gl_config changes even if the window then fails to open.
int GLW_ApplyMode(int mode, int colorBits, bool fullscreen)
{
    re_services.Printf(PRINT_ALL, "...setting mode %d:", mode);
    if (!R_LookupVideoMode(&gl_config.vidWidth, &gl_config.vidHeight, &gl_config.windowAspect, mode))
    {
        re_services.Printf(PRINT_ALL, " invalid mode\n");
        return RSERR_INVALID_MODE;
    }
    re_services.Printf(PRINT_ALL, " %d %d %s\n", gl_config.vidWidth, gl_config.vidHeight,
                       fullscreen ? "FS" : "W");
    sys_display_mode_t desktop = {};
    Sys_GLHost()->desktopMode(&desktop);
    // Must be stored before the window is opened: GLW_CreateWindow clamps the position to this
    // size, and GLW_OpenDriver uses this depth when colorBits is 0.
    glw_state.desktopBitsPixel = desktop.bitsPerPixel;
    glw_state.desktopWidth = desktop.width;
    glw_state.desktopHeight = desktop.height;
    // The low-depth warning box guarded one desktop system's windowed GL; an X screen of
    // depth 24 draws windowed GL fine, so there is no box here.
    if (!fullscreen)
    {
        // Going from full screen to a window: the desktop mode comes back before the window is
        // opened.
        if (glw_state.cdsFullscreen)
        {
            GLW_RestoreDisplay();
            glw_state.cdsFullscreen = false;
        }
        if (!GLW_CreateWindow(false, gl_config.vidWidth, gl_config.vidHeight, colorBits))
            return RSERR_INVALID_MODE;
    }
    else
    {
        int result = GLW_ApplyFullscreen(colorBits);
        if (result == RSERR_INVALID_MODE)
            return result;
        if (result == RSERR_INVALID_FULLSCREEN)
        {
            // The windowed substitute is running, so its refresh rate is recorded although an
            // error is returned.
            gl_config.displayFrequency = Sys_GLHost()->displayRefresh();
            gl_config.isFullscreen = 0;
            return result;
        }
    }
    gl_config.displayFrequency = Sys_GLHost()->displayRefresh();
    gl_config.isFullscreen = fullscreen ? 1 : 0;
    return RSERR_OK;
}

// Reduces the result to yes or no. A windowed substitute for full screen counts as no, which lets
// the caller try its fallback mode.
static bool GLW_TryMode(bool fullscreen, int colorBits, int mode)
{
    int result = GLW_ApplyMode(mode, colorBits, fullscreen);
    if (result == RSERR_INVALID_FULLSCREEN)
    {
        re_services.Printf(PRINT_ALL, "...WARNING: fullscreen unavailable in this mode\n");
        return false;
    }
    if (result == RSERR_INVALID_MODE)
    {
        re_services.Printf(PRINT_ALL, "...WARNING: could not set the given mode (%d)\n", mode);
        return false;
    }
    return true;
}

static bool GLW_LoadDriverAndMode(const char *driverName)
{
    char lower[1024];
    snprintf(lower, sizeof(lower), "%s", driverName);
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (char *c = lower; *c; c++)
        *c = (char)tolower((unsigned char)*c);
    if (strstr(lower, "libgl") || GLW_Cvar("r_maskMinidriver", "0", CVAR_LATCH)->integer)
        gl_config.driverType = GLDRV_SYSTEM;
    else
    {
        re_services.Printf(PRINT_ALL, "...assuming '%s' is a standalone driver\n", driverName);
        gl_config.driverType = GLDRV_STANDALONE;
    }
    if (!KGL_LoadDriver(driverName))
    {
        KGL_UnloadDriver();
        return false;
    }
    bool fullscreen = GLW_Cvar("r_fullscreen", "1", CVAR_ARCHIVE | CVAR_LATCH)->integer != 0;
    int colorBits = GLW_Cvar("r_colorbits", "0", CVAR_ARCHIVE | CVAR_LATCH)->integer;
    int mode = GLW_Cvar("r_mode", "3", CVAR_ARCHIVE | CVAR_LATCH)->integer;
    if (GLW_TryMode(fullscreen, colorBits, mode))
        return true;
    // One fallback, full screen in mode 3 with 16 bits. It is skipped for a standalone driver, and
    // when the settings already asked for exactly that, since it would only repeat the failed
    // attempt.
    if (gl_config.driverType == GLDRV_STANDALONE || (fullscreen && colorBits == 16 && mode == 3) ||
        !GLW_TryMode(true, 16, 3))
    {
        KGL_UnloadDriver();
        return false;
    }
    return true;
}

// Gives an empty string when the entry point or the answer is null, and cuts text longer than the
// buffer; the result is always terminated.
static void GLW_CopyString(char *out, int size, GLenum name)
{
    const GLubyte *text = kglGetString ? kglGetString(name) : nullptr;
    snprintf(out, size, "%s", text ? reinterpret_cast<const char *>(text) : "");
}

// The order matters: the strings can be read only once a context is current, and the comparison
// with the last renderer must come before r_lastValidRenderer is overwritten.
void GLimp_Init()
{
    cvar_record_t *lastValid = GLW_Cvar("r_lastValidRenderer", "(uninitialized)", CVAR_ARCHIVE);
    re_services.Printf(PRINT_ALL, "Initializing OpenGL subsystem\n");
    // No operating-system version test and no instance handle: the host answers for both.
    glw_state.allowDisplayDepthChange = true;
    GLW_Cvar("r_allowSoftwareGL", "0", CVAR_LATCH);
    GLW_Cvar("r_maskMinidriver", "0", CVAR_LATCH);
    if (!GLW_LoadDriverAndMode("libGL"))
        re_services.Error(0, "GLW_StartOpenGL() - could not load OpenGL subsystem\n");

    GLW_CopyString(gl_config.vendor_string, sizeof(gl_config.vendor_string), GL_VENDOR);
    GLW_CopyString(gl_config.renderer_string, sizeof(gl_config.renderer_string), GL_RENDERER);
    GLW_CopyString(gl_config.version_string, sizeof(gl_config.version_string), GL_VERSION);
    GLW_CopyString(gl_config.extensions_string, sizeof(gl_config.extensions_string), GL_EXTENSIONS);
    char renderer[1024];
    snprintf(renderer, sizeof(renderer), "%s", gl_config.renderer_string);
    for (char *c = renderer; *c; c++)
        *c = (char)tolower((unsigned char)*c);

    // A renderer other than last time's gets texture settings suited to it. While the name stays
    // the same this is skipped, so the user's own choices survive a restart.
    if (strcasecmp(lastValid->string, gl_config.renderer_string) != 0)
    {
        re_services.Cvar_Set("r_textureMode", "GL_LINEAR_MIPMAP_NEAREST");
        re_services.Cvar_Set("r_picmip", "1");
        if (strstr(renderer, "legacy-a0"))
        {
            re_services.Cvar_Get("r_picmip", "1", CVAR_ARCHIVE | CVAR_LATCH);
        }
        // Runs after the general values so that a row can replace them: "legacy-f1" ends with
        // GL_LINEAR_MIPMAP_LINEAR, not the GL_LINEAR_MIPMAP_NEAREST set above.
        for (const glw_renderer_default_t &row : glw_newRendererDefaults)
            if (strstr(renderer, row.word))
                re_services.Cvar_Set(row.cvar, row.value);
    }
    gl_config.hardwareType = GLW_HardwareType(renderer);
    re_services.Cvar_Set("r_lastValidRenderer", gl_config.renderer_string);

    GLW_ProbeExtensions();
    GLimp_SaveGammaRamp();
}

// Does all the cvar reading for the end of a frame and leaves the outcome in end, so the thread
// that swaps need not touch cvars.
void GLimp_PrepareEndFrame(glimp_frame_end_t *end)
{
    cvar_record_t *minimize = GLW_Cvar("r_minimize", "0", 0);
    if (minimize->integer)
    {
        // Reset at once, so that one request minimises the window once and not on every frame.
        re_services.Cvar_Set("r_minimize", "0");
        Sys_GLHost()->minimiseWindow();
    }
    end->swapInterval = -1;
    cvar_record_t *swapInterval = GLW_Cvar("r_swapInterval", "0", CVAR_ARCHIVE | CVAR_LATCH);
    if (swapInterval->modified)
    {
        // The change is used up here even in stereo, where it is not passed on.
        swapInterval->modified = false;
        if (!gl_config.stereoEnabled)
            end->swapInterval = swapInterval->integer;
    }
    // Anything but GL_FRONT, in any letter case, means that the buffers are swapped.
    end->swap = strcasecmp(GLW_Cvar("r_drawBuffer", "GL_BACK", CVAR_CHEAT)->string, "GL_FRONT") != 0;
    end->logFrames = KGL_CountDownLogFrames(GLW_Cvar("r_logFile", "0", CVAR_CHEAT)->integer);
}

// Must run on the thread that holds the context, as the swap acts on it. The interval is set first
// so that it already applies to this swap; the logging switch comes last and so takes effect with
// the next frame's calls.
void GLimp_CompleteEndFrame(const glimp_frame_end_t *end)
{
    const sys_gl_host_t *host = Sys_GLHost();
    // Skips the -1 that means no change, and with it any negative r_swapInterval.
    if (end->swapInterval >= 0)
        host->setSwapInterval(end->swapInterval);
    if (end->swap)
        host->swapBuffers();
    KGL_ApplyCallLogging(end->logFrames);
}

void GLimp_EndFrame()
{
    glimp_frame_end_t end;
    GLimp_PrepareEndFrame(&end);
    GLimp_CompleteEndFrame(&end);
}

void GLimp_Teardown()
{
    const sys_gl_host_t *host = Sys_GLHost();
    // Nothing was opened, or it is all closed already, so a repeated call does no harm.
    if (!glw_state.windowExists && !glw_state.contextExists && !KGL_DriverEntry(KGL_GetString))
        return;
    re_services.Printf(PRINT_ALL, "Shutting down OpenGL subsystem\n");
    // Done first, while the window and the context still exist.
    GLimp_RestoreGammaRamp();
    re_services.Printf(PRINT_ALL, "...wglMakeCurrent( NULL, NULL ): %s\n",
                       host->makeCurrent(false) ? "success" : "failed");
    if (glw_state.contextExists)
    {
        host->deleteContext();
        glw_state.contextExists = false;
        re_services.Printf(PRINT_ALL, "...deleting GL context: %s\n", "success");
    }
    if (glw_state.windowExists)
    {
        re_services.Printf(PRINT_ALL, "...destroying window\n");
        host->destroyWindow();
        glw_state.windowExists = false;
        // The format belonged to the window, so the next start has to choose one again.
        glw_state.pixelFormatSet = false;
    }
    if (KGL_IsLogging())
        KGL_SetCallLogging(0); // writes the closing line and puts the driver pointers back
    // Closed only after logging has stopped, because stopping it still writes a line.
    if (kgl_logFile)
    {
        fclose(kgl_logFile);
        kgl_logFile = nullptr;
    }
    if (glw_state.cdsFullscreen)
    {
        re_services.Printf(PRINT_ALL, "...resetting display\n");
        GLW_RestoreDisplay();
        glw_state.cdsFullscreen = false;
    }
    // Comes after the logging switch, which puts the driver pointers back and so needs the driver
    // still loaded.
    KGL_UnloadDriver();
    // Clears what describes the lost context, so a later GLimp_Init does not inherit cached state
    // such as the current program.
    memset(&gl_config, 0, sizeof(gl_config));
    memset(&gl_state, 0, sizeof(gl_state));
}

// Text is dropped when no log file is open, so callers need not check first.
void GLimp_WriteLog(const char *text)
{
    if (kgl_logFile)
        fputs(text, kgl_logFile);
}
