// Operating-system services under the core: the clock, random bytes, executable pages, files,
// directories, paths and module libraries. None of them calls the core, so the core stands on
// this library and calls it directly; the platform above hands it its host's clock and random
// source (Sys_SetHost).
#pragma once
#include <cstdint>
#include <cstdio>

// ---- Clock and random bytes ----

// Monotonic milliseconds from an arbitrary base (wraps at 32 bits).
typedef uint32_t (*sys_clock_source_t)();
// Fills the buffer from a secure source; false on failure.
typedef bool (*sys_random_source_t)(uint8_t *buffer, int length);

// The POSIX sources: CLOCK_MONOTONIC and getrandom.
uint32_t Posix_Msec();
bool Posix_SecureRandom(uint8_t *buffer, int length);

// The sources the two services below read (the POSIX ones until set; null puts them back).
void Sys_SetClockSource(sys_clock_source_t source);
void Sys_SetRandomSource(sys_random_source_t source);

// Milliseconds since the first call, from the one monotonic clock every event uses.
int Sys_MsecClock();
// Makes the next Sys_MsecClock call the new zero (tests with a scripted clock).
void Sys_RestartClock();
// 1 when the secure source filled the buffer, else 0.
int Sys_SecureRandomBytes(uint8_t *buffer, int length);
// Returns 0: the empty hook (vector-unit probe, alternative sound back end, ...).
void *Sys_ReturnNull();

// ---- Executable pages ----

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
// Null-terminated list of names (null and count 0 when none); see the listing rules:
// with a filter, every file below directory whose relative path matches it (unsorted);
// otherwise the entries ending in extension ("/": directories), in descending byte order.
// The list lives on the C heap (this library is under the zone): only Sys_ReleaseFileList
// frees it.
char **Sys_DirectoryFiles(const char *directory, const char *extension, const char *filter, int *count,
                          bool directoriesOnly);
// Frees a list from Sys_DirectoryFiles; null is ignored.
void Sys_ReleaseFileList(char **list);
// Opens a regular file for binary reading; null for directories and missing files.
FILE *Sys_OpenRegularFile(const char *path);
// Rebuilds base + "/" + relative with each missing component matched without regard to
// case into out; false when a component has no match or the path does not fit.
bool Sys_FoldPathCase(const char *base, const char *relative, char *out, int size);

// ---- Module libraries ----

// A shared library loaded with all its symbols resolved now, kept local; null on failure.
void *Sys_OpenLibrary(const char *path);
// The address of an exported symbol, or null.
void *Sys_LibrarySymbol(void *library, const char *name);
// False when the system refused to unload it.
bool Sys_CloseLibrary(void *library);
