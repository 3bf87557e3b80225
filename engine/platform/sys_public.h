// Platform services the client, renderer, sound and server call. It also brings in the
// operating-system services under the core (engine/platform/os) and the core's module loader,
// so their callers need this one header. The core calls none of the services declared here:
// it reaches the platform through its table, engine/core/platform_calls.h.
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/core/events.h"
#include "engine/core/module_library.h"
#include "engine/platform/os/sys_os.h"

// ---- Process and main loop ----

constexpr int MAX_SYS_CMDLINE = 1024; // the command line copy, terminated (1023 characters)

// The program the platform's main loop drives, from the program's entry (engine/app): its
// start-up, one frame and its orderly quit, which never returns. Before Sys_SetProgram a
// frame does nothing and a quit ends the process at once.
struct sys_program_t
{
    void (*Startup)(const char *commandLine);
    void (*RunFrame)();
    void (*ShutdownAndQuit)();
};
void Sys_SetProgram(const sys_program_t *program);
// The program's quit (Sys_Terminate without a program); never returns.
[[noreturn]] void Sys_QuitProgram();

// What the platform's input, window and sound-device code asks of the client above it: a
// table the program fills (empty slots: no key catcher, nothing to release or stop).
struct sys_client_calls_t
{
    int (*KeyCatcher)();
    void (*ReleaseAllKeys)();
    void (*StopSoundSystem)();
};
extern sys_client_calls_t sys_client;

// Program entry logic behind main(): joins argv into the command line, starts the engine
// with the given host (null: chosen from the command line) and runs the main loop.
struct sys_host_t;
int Sys_Main(int argc, char **argv, const sys_host_t *host);
// Joins argv[1..] with blanks into buffer, cut at size - 1 characters.
void Sys_JoinCommandLine(int argc, char **argv, char *buffer, int size);

// Once during Com_Startup: platform commands, "arch", "sys_cpustring", "sys_cpuid",
// "username", input start-up.
void Sys_PlatformInit();
// Formats the text, shows it on the console and ends the process through Sys_QuitProgram.
[[noreturn]] void Sys_ShowFatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Orderly end of the process with exit code 0.
[[noreturn]] void Sys_Terminate();

// ---- Console ----

// Writes text to the terminal console.
void Sys_ConsoleOutput(const char *text);
// Visibility level 0 hidden, 1 shown, 2 minimised; a terminal has only "shown".
void Sys_ShowConsole(int level, bool quitOnClose);

// ---- Clock, memory, maths (the clock itself: engine/platform/os/sys_os.h) ----

// Sleeps the calling thread.
void Sys_Sleep(int msec);
// True when physical memory is at most 96 MB.
bool Sys_IsMemoryLow();
// Rounds each component to the nearest whole number (ties to even), in place.
void Sys_RoundVector(float vector[3]);
// Zone copy of the clipboard's first line, or null; the caller frees it.
char *Sys_ReadClipboardText();
// Login name of the user, "player" when unknown (static buffer).
const char *Sys_UserName();

// ---- Events ----

constexpr int MAX_SYS_EVENTS = 256;

// Appends one event to the platform ring; time 0 means "now" (Sys_MsecClock).
void Sys_QueEvent(int time, int type, int value, int value2, int dataLength, void *data);
// Next platform event; when none is queued, pumps the host, the console and the network
// first. Type 0 carries the current Sys_MsecClock time.
engine_event_t Sys_NextEvent();

// ---- Processor and OS ----

enum
{
    CPUID_GENERIC = 0,
    CPUID_RISC = 16,
    CPUID_X86_PRE586 = 32,
    CPUID_X86_X87 = 33,
    CPUID_X86_MMX = 34,
    CPUID_X86_SSE = 35,
    CPUID_X86_VEC3D = 48,
};

// Description of a CPU type number, null when the number is not in the table.
const char *Sys_CpuTypeDescription(int type);
// Type forced by a sys_cpustring value (case-insensitive); -1 when the value is unknown.
int Sys_CpuTypeForString(const char *value);
// Detected CPU type of this machine.
int Sys_DetectCpuType();

// ---- Input devices (polled once per main-loop pass) ----

void IN_StartupDevices();
void IN_ShutdownDevices();
void IN_PollDevices();

// ---- Sound output buffer (the looping buffer of the host's sound device) ----

constexpr int SNDDMA_BUFFER_BYTES = 65536; // 16-bit stereo at 22050 Hz: 32768 sample values
constexpr int SNDDMA_SPEED = 22050;
constexpr int SNDDMA_LOCK_TRIES = 3; // a buffer lost this often in a row skips one mix

// The mixer's record of the output: filled at start-up, buffer set while painting.
struct sound_output_format_t
{
    int32_t channels;
    int32_t samples; // sample values in the buffer across channels (a power of two)
    int32_t submissionChunk;
    int32_t sampleBits;
    int32_t speed;
    uint8_t *buffer; // the locked buffer while painting, else null
};

extern sound_output_format_t snd_output;

// 1 on success; 0 when the host has no device or it fails (sound then stays off).
int SNDDMA_Startup();
// Play position in single-channel sample values, 0 .. samples - 1 (0 when not started).
int SNDDMA_CurrentSample();
// Locks the whole buffer and sets snd_output.buffer (left null when the lock gave none).
void SNDDMA_BeginPainting();
void SNDDMA_UnlockBuffer();
void SNDDMA_Close();
// On every activation of the game window.
void SNDDMA_ReassertFocus();
