// The OpenGL window host over SDL2: a compatibility-profile context on an SDL window.
#include "engine/platform/sys_host.h"

#include <SDL.h>

// Implements the renderer's window-system table on SDL, keeping the one window, its context and
// the pending settings in a single static record. Creating a window or changing the display mode
// mostly just records what is wanted; the real window and context are made when formats are
// described, because SDL fixes the pixel format at creation. The later calls to set a format and
// create a context therefore only confirm what already exists. SDL's video subsystem starts on
// first need and stays up.
static struct
{
    SDL_Window *window;
    SDL_GLContext context;
    int x, y, width, height;
    bool fullscreen;
    bool libraryLoaded;
    bool videoStarted;
    sys_display_mode_t fullscreenMode; // width 0 while the desktop mode is in use
} sdl_gl;

static bool SdlGL_StartVideo()
{
    // SDL counts subsystem starts, so the flag keeps repeated calls to a single one.
    if (sdl_gl.videoStarted)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    sdl_gl.videoStarted = true;
    return true;
}

static bool SdlGL_LoadLibrary()
{
    if (!SdlGL_StartVideo())
        return false;
    // Null asks SDL for the default OpenGL library.
    if (SDL_GL_LoadLibrary(nullptr) != 0)
        return false;
    sdl_gl.libraryLoaded = true;
    return true;
}

static void *SdlGL_ProcAddress(const char *name)
{
    return sdl_gl.libraryLoaded ? SDL_GL_GetProcAddress(name) : nullptr;
}

static void SdlGL_UnloadLibrary()
{
    if (sdl_gl.libraryLoaded)
        SDL_GL_UnloadLibrary();
    sdl_gl.libraryLoaded = false;
    // SDL's video stays up for the process: the window events and message boxes use it, and
    // a video restart opens the next window on it.
}

static void SdlGL_DesktopMode(sys_display_mode_t *mode)
{
    SDL_DisplayMode desktop = {};
    *mode = {};
    // The mode was cleared above, so a failure leaves all zeros for the caller.
    if (!SdlGL_StartVideo() || SDL_GetDesktopDisplayMode(0, &desktop) != 0)
        return;
    *mode = {desktop.w, desktop.h, (int)SDL_BITSPERPIXEL(desktop.format), desktop.refresh_rate};
}

static bool SdlGL_ListedMode(int index, sys_display_mode_t *mode)
{
    SDL_DisplayMode listed = {};
    // SDL returns a negative count on failure, so index 0 is then already past the end.
    if (index >= SDL_GetNumDisplayModes(0) || SDL_GetDisplayMode(0, index, &listed) != 0)
        return false;
    *mode = {listed.w, listed.h, (int)SDL_BITSPERPIXEL(listed.format), listed.refresh_rate};
    return true;
}

// SDL changes the display when a full-screen window shows; here the mode is only checked
// against the display's list and kept for that window.
static int SdlGL_ChangeDisplayMode(const sys_display_mode_t *mode)
{
    // Null returns to the desktop: the kept mode is forgotten and an existing window leaves full
    // screen.
    if (!mode)
    {
        sdl_gl.fullscreenMode = {};
        if (sdl_gl.window)
            SDL_SetWindowFullscreen(sdl_gl.window, 0);
        return 0;
    }
    SDL_DisplayMode wanted = {0, mode->width, mode->height, mode->refresh, nullptr};
    SDL_DisplayMode closest;
    // SDL may offer a larger mode than asked, so only an exact size is accepted: if 1000 x 700 is
    // answered with 1024 x 768, the result is -2. A different refresh rate is not refused.
    if (!SDL_GetClosestDisplayMode(0, &wanted, &closest) || closest.w != mode->width ||
        closest.h != mode->height)
        return -2;
    // Takes effect when SdlGL_DescribeFormats next makes a full-screen window.
    sdl_gl.fullscreenMode = *mode;
    return 0;
}

static int SdlGL_DisplayRefresh()
{
    SDL_DisplayMode current = {};
    if (SDL_GetCurrentDisplayMode(0, &current) != 0)
        return 0;
    return current.refresh_rate;
}

static bool SdlGL_CreateWindow(int x, int y, int width, int height, bool fullscreen)
{
    // The SDL window is made with the pixel format, once a format is requested.
    sdl_gl.x = x;
    sdl_gl.y = y;
    sdl_gl.width = width;
    sdl_gl.height = height;
    sdl_gl.fullscreen = fullscreen;
    // True means only that video is up; a window that can't be made shows later as no formats.
    return SdlGL_StartVideo();
}

static void SdlGL_DeleteContext()
{
    if (sdl_gl.context)
        SDL_GL_DeleteContext(sdl_gl.context);
    sdl_gl.context = nullptr;
}

static void SdlGL_DestroyWindow()
{
    // The context goes first, while the window it was made for still exists.
    SdlGL_DeleteContext();
    if (sdl_gl.window)
        SDL_DestroyWindow(sdl_gl.window);
    sdl_gl.window = nullptr;
}

static void SdlGL_MinimiseWindow()
{
    if (sdl_gl.window)
        SDL_MinimizeWindow(sdl_gl.window);
}

// Makes the window (and a context, to read back what SDL chose) for the request; the one
// format SDL chose is the list the portable chooser checks.
static int SdlGL_DescribeFormats(const sys_pixel_format_t *request, sys_pixel_format_t *formats, int max)
{
    if (max < 1)
        return 0;
    // A new request can't alter an existing window's format, so any earlier window and context are
    // dropped.
    SdlGL_DestroyWindow();
    // Bits for each colour channel: a request for 32 or 24 gives 8, 16 gives 5, and anything below
    // 15 gives 4.
    int channel = request->colorBits >= 24 ? 8 : request->colorBits >= 15 ? 5 : 4;
    // Clears attributes left from an earlier request; those below must be set before the window is
    // created to count.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, request->depthBits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, request->stencilBits);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, (request->flags & GLW_PFD_DOUBLEBUFFER) ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_STEREO, (request->flags & GLW_PFD_STEREO) ? 1 : 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    if (sdl_gl.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN;
    sdl_gl.window = SDL_CreateWindow("Gravlund", sdl_gl.x, sdl_gl.y, sdl_gl.width, sdl_gl.height, flags);
    if (!sdl_gl.window)
        return 0;
    // Width 0 means no mode was chosen, and SDL's own choice for the window stands.
    if (sdl_gl.fullscreen && sdl_gl.fullscreenMode.width)
    {
        SDL_DisplayMode mode = {0, sdl_gl.fullscreenMode.width, sdl_gl.fullscreenMode.height,
                                sdl_gl.fullscreenMode.refresh, nullptr};
        SDL_SetWindowDisplayMode(sdl_gl.window, &mode);
    }
    // Creating the context also makes it current, which the attribute queries below rely on to
    // report real values.
    sdl_gl.context = SDL_GL_CreateContext(sdl_gl.window);
    // The window stays in sdl_gl here; the next SdlGL_DescribeFormats or SdlGL_DestroyWindow
    // removes it.
    if (!sdl_gl.context)
        return 0;
    int red = 0, green = 0, blue = 0, alpha = 0, depth = 0, stencil = 0, doubleBuffer = 0, stereo = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &green);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &blue);
    SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &alpha);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &doubleBuffer);
    SDL_GL_GetAttribute(SDL_GL_STEREO, &stereo);
    // The single entry is number 1 to the chooser, which is the number SdlGL_SetFormat accepts.
    sys_pixel_format_t &chosen = formats[0];
    chosen = {};
    chosen.flags = GLW_PFD_DRAW_TO_WINDOW | GLW_PFD_SUPPORT_OPENGL;
    if (doubleBuffer)
        chosen.flags |= GLW_PFD_DOUBLEBUFFER;
    if (stereo)
        chosen.flags |= GLW_PFD_STEREO;
    chosen.pixelType = GLW_PFD_TYPE_RGBA;
    // Colour bits count red, green and blue; a request for 32 is met by 8-bit channels with alpha.
    int colorBits = red + green + blue;
    // With 8-bit red, green and blue the sum is 24; a request for 32 then reports 32 if there is
    // alpha, and 24 if not.
    if (request->colorBits == 32 && colorBits == 24 && alpha)
        colorBits = 32;
    chosen.colorBits = (uint8_t)colorBits;
    chosen.depthBits = (uint8_t)depth;
    chosen.stencilBits = (uint8_t)stencil;
    return 1;
}

static bool SdlGL_SetFormat(int number)
{
    // The format was fixed when the window was made, so this only checks that the number is the
    // one offered and that its context exists.
    return number == 1 && sdl_gl.context;
}

static bool SdlGL_CreateContext()
{
    // The context was already made by SdlGL_DescribeFormats; after SdlGL_DeleteContext this
    // returns false until formats are described again.
    return sdl_gl.context != nullptr;
}

static bool SdlGL_MakeCurrent(bool take)
{
    if (!sdl_gl.window)
        return false;
    // Passing a null context releases the current one from the calling thread.
    return SDL_GL_MakeCurrent(sdl_gl.window, take ? sdl_gl.context : nullptr) == 0;
}

static void SdlGL_SwapBuffers()
{
    if (sdl_gl.window)
        SDL_GL_SwapWindow(sdl_gl.window);
}

static bool SdlGL_SetSwapInterval(int interval)
{
    // SDL applies the interval to the current context, so SdlGL_MakeCurrent(true) must come first.
    return sdl_gl.context && SDL_GL_SetSwapInterval(interval) == 0;
}

static bool SdlGL_GetGammaRamp(uint16_t *ramp)
{
    // The ramp is three tables of 256 entries in a row: red at 0, green at 256, blue at 512.
    return sdl_gl.window && SDL_GetWindowGammaRamp(sdl_gl.window, ramp, ramp + 256, ramp + 512) == 0;
}

static bool SdlGL_SetGammaRamp(const uint16_t *ramp)
{
    return sdl_gl.window && SDL_SetWindowGammaRamp(sdl_gl.window, ramp, ramp + 256, ramp + 512) == 0;
}

// Entries are matched to the fields of sys_gl_host_t by position, so both must keep the same
// order.
static const sys_gl_host_t sdl_gl_host = {
    "SDL",
    SdlGL_LoadLibrary,
    SdlGL_ProcAddress,
    SdlGL_UnloadLibrary,
    SdlGL_DesktopMode,
    SdlGL_ListedMode,
    SdlGL_ChangeDisplayMode,
    SdlGL_DisplayRefresh,
    SdlGL_CreateWindow,
    SdlGL_DestroyWindow,
    SdlGL_MinimiseWindow,
    SdlGL_DescribeFormats,
    SdlGL_SetFormat,
    SdlGL_CreateContext,
    SdlGL_MakeCurrent,
    SdlGL_DeleteContext,
    SdlGL_SwapBuffers,
    SdlGL_SetSwapInterval,
    SdlGL_GetGammaRamp,
    SdlGL_SetGammaRamp,
};

static const sys_gl_host_t *sys_glHost = &sdl_gl_host;

const sys_gl_host_t *Sys_GLHost()
{
    return sys_glHost;
}

void Sys_SetGLHost(const sys_gl_host_t *host)
{
    // Null restores the SDL host, so Sys_GLHost never returns null.
    sys_glHost = host ? host : &sdl_gl_host;
}
