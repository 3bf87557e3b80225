// Platform services the engine core, client, renderer and bot library call.
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/core/events.h"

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

// ---- Clock, memory, maths, random ----

// Milliseconds since the first call, from the one monotonic clock every event uses.
int Sys_MsecClock();
// Sleeps the calling thread.
void Sys_Sleep(int msec);
// True when physical memory is at most 96 MB.
bool Sys_IsMemoryLow();
// Rounds each component to the nearest whole number (ties to even), in place.
void Sys_RoundVector(float vector[3]);
// 1 when the system's cryptographic source filled the buffer, else 0.
int Sys_SecureRandomBytes(uint8_t *buffer, int length);
// Zone copy of the clipboard's first line, or null; the caller frees it.
char *Sys_ReadClipboardText();
// Returns 0: the empty hook (vector-unit probe, alternative sound back end, ...).
void *Sys_ReturnNull();
// Login name of the user, "player" when unknown (static buffer).
const char *Sys_UserName();
// Executable memory for compiled bytecode: pages that are first read/write, then switched
// to read/execute; never both writable and executable. Null or false on failure.
void *Sys_AllocCodePages(intptr_t size);
bool Sys_MakeCodeExecutable(void *pages, intptr_t size);
void Sys_FreeCodePages(void *pages, intptr_t size);
// Tests: the next Sys_AllocCodePages (SYS_CODE_PAGES_ALLOC) or Sys_MakeCodeExecutable
// (SYS_CODE_PAGES_PROTECT) call fails.
enum
{
    SYS_CODE_PAGES_ALLOC = 1,
    SYS_CODE_PAGES_PROTECT = 2,
};
void Sys_FailNextCodePagesCall(int call);

// ---- Files, directories, paths ----

constexpr int MAX_FOUND_FILES = 4095;
constexpr int MAX_OSPATH = 256;

// Creates one directory; 0 on success, also when it already exists.
int Sys_MakeDirectory(const char *path);
// Current working directory, at most 255 characters (static buffer).
const char *Sys_WorkingDirectory();
// Default fs_basepath: the folder of the executable (the working directory when unknown).
const char *Sys_DefaultBasePath();
// Default fs_homepath: $XDG_DATA_HOME/gravlund, else ~/.local/share/gravlund.
const char *Sys_DefaultHomePath();
// Default fs_cdpath: "".
const char *Sys_EmptyCdPath();
// Null-terminated zone list of names (null and count 0 when none); see the listing rules:
// with a filter, every file below directory whose relative path matches it (unsorted);
// otherwise the entries ending in extension ("/": directories), in descending byte order.
char **Sys_DirectoryFiles(const char *directory, const char *extension, const char *filter, int *count,
                          bool directoriesOnly);
// Frees a list from Sys_DirectoryFiles; null is ignored.
void Sys_ReleaseFileList(char **list);
// Opens a regular file for binary reading; null for directories and missing files.
FILE *Sys_OpenRegularFile(const char *path);
// Rebuilds base + "/" + relative with each missing component matched without regard to
// case into out; false when a component has no match or the path does not fit.
bool Sys_FoldPathCase(const char *base, const char *relative, char *out, int size);

// Streamed-file hooks over the file system: FS_Read of size * count bytes, FS_Seek.
int Sys_ReadStreamedFile(void *buffer, int size, int count, int fileHandle);
int Sys_SeekStreamedFile(int fileHandle, long offset, int origin);

// ---- Native game modules ----

constexpr int MAX_MODULE_PATH = 64;

typedef intptr_t (*sys_module_syscall_t)(intptr_t number, ...);
typedef intptr_t (*sys_module_main_t)(intptr_t command, ...);

// Loads "%sx86_64.so" of the module name; stores the file name (64 characters) and the
// "vmMain" address, calls "dllEntry" with systemCalls. Returns the handle or null.
void *Sys_LoadModuleDll(const char *name, char fileName[MAX_MODULE_PATH], sys_module_main_t *entryPoint,
                        sys_module_syscall_t systemCalls);
// Unloads a module library; failure is fatal; null is ignored.
void Sys_UnloadDll(void *handle);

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
