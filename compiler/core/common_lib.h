// Common library of the compiler: checked memory, strings, fatal file helpers, paths, byte order, time,
// chance.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "common/byte_order.h"

constexpr int MAX_OS_PATH = 4096; // room for any path these helpers build

// Memory and strings (allocation failure is fatal).
void *safe_malloc(size_t size);
// The same, with the tag first in the failure text.
void *safe_malloc_tagged(size_t size, const char *tag);
// New copy through safe_malloc; release with free.
char *CopyString(const char *text);
// 0 when equal in at most n characters (ASCII letters folded), -1 otherwise (no ordering).
int StrNCaseCompare(const char *a, const char *b, int n);
int StrCaseCompare(const char *a, const char *b);
// A number as atof reads it (leading part, 0 when none) in the "C" locale; NaN and infinity give 0.
double ParseNumber(const char *text);

// Files (failures are fatal unless said otherwise).
FILE *OpenFileForReading(const char *path);
FILE *OpenFileForWriting(const char *path);
void ReadFileChecked(FILE *file, void *buffer, size_t n);
void WriteFileChecked(FILE *file, const void *data, size_t n);
// Length by seeking; the position is restored.
long FileLength(FILE *file);
// 1 when the file opens for reading, else 0.
int CanOpenFile(const char *path);
// Reads the real file whole into a new buffer of length + 1 (zero after the data); returns the length; caller
// frees.
int LoadWholeFile(const char *path, void **buffer);
// Creates one directory; an existing one is fine.
void MakeDirectory(const char *path);

// Paths ('/' and '\' both separate; ':' as second character marks a drive).
// Appends ext (with its dot) unless the last component has a dot after its first character; path needs room.
void AppendExtensionIfNone(char *path, const char *ext);
// Cuts at the last '.' of the last component.
void RemoveExtension(char *path);
// The last component up to its first '.'.
void CopyBaseName(const char *path, char *out);
// What follows the last '.' of the whole path; empty without one.
void CopyExtension(const char *path, char *out);
// Working directory with '/' separators and a closing '/'; out holds MAX_OS_PATH.
void GetWorkingDirectory(char *out);
// False for absolute names and names with a ".." component: content a map or script names
// must stay inside the search path.
bool IsSafeContentPath(const char *name);
// Rooted paths as they are, others behind the working directory; static buffer overwritten by the next call.
const char *MakeAbsolutePath(const char *path);
// Rooted paths as they are, others behind the (empty) script base directory; static buffer of its own.
const char *PrefixBasePath(const char *path);

// Byte order: file (little-endian) to host.
int32_t LittleEndianInt(int32_t v);
int16_t LittleEndianShort(int16_t v);
float LittleEndianFloat(float v);
// ByteSwap16 and ByteSwap32: common/byte_order.h.

// Time and chance.
// Calendar time in whole seconds.
double CurrentTimeSeconds();
void SleepMilliseconds(int milliseconds);
// Seeds the compiler's 15-bit generator (main seeds it with 0).
void SeedRandom(uint32_t seed);
// Next value 0..32767 of the compiler's generator (safe from worker threads).
int RandomInteger();
// RandomInteger() / 32767 as a float in 0..1.
float RandomUnitFloat();
