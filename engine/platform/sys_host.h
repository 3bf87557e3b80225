// The small host interface under the portable platform logic, and the hosts there are.
#pragma once
#include <cstdint>

#include "engine/platform/os/sys_os.h"
#include "engine/platform/sys_gl_public.h"

// ==== Sound output device (used by the sound output buffer, snddma.cpp) ====

// Lock results a device reports; the sound output buffer prints their names.
enum : uint32_t
{
    SYS_AUDIO_OK = 0,
    SYS_AUDIO_INVALIDPARAM = 0x80070057,
    SYS_AUDIO_INVALIDCALL = 0x88780032,
    SYS_AUDIO_PRIOLEVELNEEDED = 0x88780046,
    SYS_AUDIO_BUFFERLOST = 0x88780096, // the device restores the buffer; lock again
};

// One looping output buffer the device plays from, wrapping at its end.
struct sys_audio_device_t
{
    // Opens the device for speed Hz, channels and bits per sample over a silent buffer of
    // bufferBytes, and starts playing it; false when there is no device.
    bool (*open)(int speed, int channels, int bits, int bufferBytes);
    // Makes the whole buffer writable: SYS_AUDIO_OK with *data and *bytes set, else a code.
    uint32_t (*lock)(void **data, int *bytes);
    // Ends the writing begun by a successful lock.
    void (*unlock)();
    // Byte offset in the buffer that plays next.
    int (*position)();
    void (*close)();
};

// The Linux host's device: an SDL audio device whose callback plays the buffer.
const sys_audio_device_t *Sys_SdlAudioDevice();

// ==== End of the sound output device ====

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
    // Sound output device, null when the host has none.
    const sys_audio_device_t *audio;
};

// The host every platform service goes through (the headless host until one is set).
// Setting one (null: the headless host) also hands its clock and random source to the
// services under the core, which keep those two until the next Sys_SetHost, and fills the
// core's table of platform calls (Sys_BindCore).
const sys_host_t *Sys_Host();
void Sys_SetHost(const sys_host_t *host);
// Fills com_platform (engine/core/platform_calls.h) with the platform's console output, event
// queue, fatal error display and the host's question.
void Sys_BindCore();

// No window and no sound device: dedicated servers and tests.
const sys_host_t *Sys_HeadlessHost();
// The Linux desktop host: the headless services plus SDL for clipboard, message boxes and
// window events once a window exists.
const sys_host_t *Sys_LinuxHost();

// The console input buffer: typed lines waiting for the event queue.
constexpr int MAX_CONSOLE_INPUT = 512;
// Lines typed since the last call (each ended by a line feed), or null (valid until next call).
const char *Sys_TakeConsoleInput();
constexpr int SYS_CON_MAX_TYPED = 507;    // typed characters waiting, line feeds apart
constexpr int SYS_CON_MAX_APPEND = 16383; // longer output keeps only its end
constexpr int SYS_CON_VIEW_CHARS = 32767; // a console view clears itself past this
constexpr int SYS_CON_ERROR_CHARS = 79;
// Output as a console view shows it: the last SYS_CON_MAX_APPEND characters, every line end
// as a carriage return and line feed, colour codes ("^" + a character other than "^" or the
// end) removed. Writes at most size - 1 characters and the terminator; returns the count.
int Sys_ConTransformText(const char *text, char *out, int size);
// Everything the console view holds since it last started afresh.
const char *Sys_ConsoleViewText();
// Shows the first SYS_CON_ERROR_CHARS characters of a fatal error; typed input stops.
void Sys_ConSetErrorText(const char *text);
const char *Sys_ConsoleErrorText();
// Sets the console up: the terminal's hang-up becomes the close request.
void Sys_CreateConsoleWindow();
// Forgets the console's state (tests).
void Sys_ResetConsole();

// Platform start state shared by the entry and the services (tests reset it).
struct sys_platform_state_t
{
    char commandLine[1024];
    int active;    // game window is the active application
    int minimised; // game window is minimised
};
extern sys_platform_state_t sys_state;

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
// One pass of the main loop: 5 ms sleep when minimised or dedicated, input, one frame.
void Sys_MainLoopPass();

// The OpenGL window host (sys_gl_host_t) is public: engine/platform/sys_gl_public.h.
