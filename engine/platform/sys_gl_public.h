// The OpenGL window host: the platform's public window-system table the renderer drives.
#pragma once
#include <cstdint>

// The window-system side of the renderer's GL window: library, window, context, swaps, display
// modes and gamma ramp. The mode, pixel-format and hand-over logic above it is the renderer's
// (engine/renderer/back/gl_window.h); tests install a fake host that records calls.

// Pixel-format flag bits, as the chooser reads them.
enum : uint32_t
{
    GLW_PFD_DOUBLEBUFFER = 0x1,
    GLW_PFD_STEREO = 0x2,
    GLW_PFD_DRAW_TO_WINDOW = 0x4,
    GLW_PFD_SUPPORT_OPENGL = 0x20,
    GLW_PFD_GENERIC_FORMAT = 0x40,        // software
    GLW_PFD_GENERIC_ACCELERATED = 0x1000, // partly accelerated software
};
constexpr uint8_t GLW_PFD_TYPE_RGBA = 0;

// One display mode of the host's list (or the desktop's).
struct sys_display_mode_t
{
    int width;
    int height;
    int bitsPerPixel;
    int refresh; // Hz, 0 when unknown
};

// What the host chose for a pixel-format request, described as the portable chooser reads it.
struct sys_pixel_format_t
{
    uint32_t flags;    // GLW_PFD_* bits
    uint8_t pixelType; // GLW_PFD_TYPE_RGBA or another value
    uint8_t colorBits;
    uint8_t depthBits;
    uint8_t stencilBits;
};

struct sys_gl_host_t
{
    const char *name;
    // The OpenGL library: load, look an entry point up (any name may answer), unload.
    bool (*loadLibrary)();
    void *(*procAddress)(const char *name);
    void (*unloadLibrary)();
    // The desktop's colour depth and size.
    void (*desktopMode)(sys_display_mode_t *mode);
    // Display modes: the index-th listed mode (false past the end); a change to a mode
    // (0 success, else a negative code), or back to the desktop with null.
    bool (*listedMode)(int index, sys_display_mode_t *mode);
    int (*changeDisplayMode)(const sys_display_mode_t *mode);
    int (*displayRefresh)(); // of the current display mode, 0 when unknown
    // The game window: placed and sized; full screen uses the changed display mode.
    bool (*createWindow)(int x, int y, int width, int height, bool fullscreen);
    void (*destroyWindow)();
    void (*minimiseWindow)();
    // Formats the window can take for the request (the chooser picks among them, numbered
    // from 1); false when the window system offers none. The chosen one is then set.
    int (*describeFormats)(const sys_pixel_format_t *request, sys_pixel_format_t *formats, int max);
    bool (*setFormat)(int number);
    // The context: create, make current on (or release from) the calling thread, delete.
    bool (*createContext)();
    bool (*makeCurrent)(bool take);
    void (*deleteContext)();
    void (*swapBuffers)();
    bool (*setSwapInterval)(int interval); // false when the host has no swap control
    // Gamma ramps: 3 × 256 entries, red, green, blue; false when refused.
    bool (*getGammaRamp)(uint16_t *ramp);
    bool (*setGammaRamp)(const uint16_t *ramp);
};

// The GL host in use (SDL on Linux until a test sets another).
const sys_gl_host_t *Sys_GLHost();
void Sys_SetGLHost(const sys_gl_host_t *host);
// Whether the game window is the active application (the gamma ramp is only set then).
bool Sys_GameWindowActive();
