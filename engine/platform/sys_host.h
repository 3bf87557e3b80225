// The small host interface under the portable platform logic, and the hosts there are.
#pragma once
#include <cstdint>

// What a host supplies. Every member is set; a host without a window leaves the window
// parts as no-ops. Tests install a host of their own (scripted clock, recorded calls).
struct sys_host_t
{
    const char *name;
    // Monotonic milliseconds from an arbitrary base (wraps at 32 bits).
    uint32_t (*msec)();
    void (*sleep)(int msec);
    // Operating system name for the "arch" cvar.
    const char *(*osName)();
    // Takes pending window-system messages; a quit request ends through Com_ShutdownAndQuit.
    void (*pump)();
    // True while the game window is minimised.
    bool (*minimised)();
    // Terminal console: write text (colour codes already removed), read one finished line.
    void (*consoleWrite)(const char *text);
    // Copies the next finished input line (with its line feed) into buffer; false when none.
    bool (*consoleReadLine)(char *buffer, int size);
    // Shows the fatal error text where the user will see it.
    void (*showFatal)(const char *text);
    // Fills the buffer from the system's secure source; false on failure.
    bool (*secureRandom)(uint8_t *buffer, int length);
    // Clipboard text as a malloc'd string (the host frees it with freeText), or null.
    char *(*clipboardText)();
    void (*freeText)(char *text);
    // Total physical memory in bytes, 0 when unknown.
    uint64_t (*physicalMemory)();
    // Login name into buffer; false when unknown.
    bool (*userName)(char *buffer, int size);
    // Modal confirmation (title, text); true only when the user accepted.
    bool (*confirm)(const char *title, const char *text);
    // Input devices.
    void (*inputStartup)();
    void (*inputShutdown)();
    void (*inputPoll)();
    // Ends the process; must not return (a test host may unwind instead).
    void (*exitProcess)(int code);
};

// The host every platform service goes through (the headless host until one is set).
const sys_host_t *Sys_Host();
void Sys_SetHost(const sys_host_t *host);

// No window and no sound device: dedicated servers and tests.
const sys_host_t *Sys_HeadlessHost();
// The Linux desktop host: the headless services plus SDL for clipboard, message boxes and
// window events once a window exists.
const sys_host_t *Sys_LinuxHost();

// The console input buffer: typed lines waiting for the event queue.
constexpr int MAX_CONSOLE_INPUT = 512;
// Lines typed since the last call (each ended by a line feed), or null (valid until next call).
const char *Sys_TakeConsoleInput();
// Removes colour codes ("^" + a character other than "^" or the end) from text into out.
void Sys_StripColourCodes(const char *text, char *out, int size);

// Window-system events are handed to the window layer through this hook once it exists.
typedef void (*sys_window_event_fn)(const void *hostEvent);
void Sys_SetWindowEventHandler(sys_window_event_fn handler);
sys_window_event_fn Sys_WindowEventHandler();

// Platform start state shared by the entry and the services (tests reset it).
struct sys_platform_state_t
{
    char commandLine[1024];
    int active;    // game window is the active application
    int minimised; // game window is minimised
};
extern sys_platform_state_t sys_state;

// Makes the next Sys_MsecClock call the new zero (tests with a scripted host clock).
void Sys_RestartClock();
// Forgets the native-module question's last answer (tests).
void Sys_ResetModulePrompt();
// Adds one typed line (without its line end) to the console input buffer.
void Sys_AppendConsoleInput(const char *line);
// Recorded visibility level of the console (0 hidden, 1 shown, 2 minimised).
int Sys_ConsoleLevel();

struct msg_t;
struct net_address_t;
// Where the event queue takes datagrams from (NET_GetPacket unless a test sets another).
typedef int (*sys_packet_source_fn)(net_address_t *from, msg_t *msg);
void Sys_SetPacketSource(sys_packet_source_fn source);
// Frees and forgets every queued platform event (tests).
void Sys_ClearEventRing();
int Sys_QueuedEventCount();
// The entry's start-up steps (command line copy, clock, Com_Startup, NET_Startup, ...).
void Sys_StartEngine(const char *commandLine);
// One pass of the main loop: 5 ms sleep when minimised or dedicated, input, one frame.
void Sys_MainLoopPass();

// ---- OpenGL window host --------------------------------------------------------------------
// The window-system side of the renderer's GL window: library, window, context, swaps, display
// modes and gamma ramp. The mode, pixel-format and hand-over logic above it is portable
// (engine/platform/gl_window.h); tests install a fake host that records calls.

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
const sys_gl_host_t *Sys_SdlGLHost();
// ---- end of the OpenGL window host ---------------------------------------------------------
