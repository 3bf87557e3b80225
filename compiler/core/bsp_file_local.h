// Shared internals of the compiled-map reader and writer (not for other subsystems).
#pragma once
#include <cstdio>

#include "compiler/core/bsp_file.h"

// A whole compiled map in memory with its checked header.
struct bsp_image_t
{
    const char *path;
    const unsigned char *data;
    size_t size;
    bsp_header_t header;
};

// Where a refused compiled map is reported: null (the default) is FatalError. A fuzzing
// harness installs a handler that leaves the reader (it must not return).
extern void (*bspRefuseHandler)(const char *message);
// Formats the reason and hands it to the handler, or FatalError.
[[noreturn]] void RefuseBSPFile(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Checks the header of a file image and every lump's bounds (refused naming the file), then
// the version unless "-force"; another magic is a warning naming it.
void CheckBSPImage(bsp_image_t *image, const char *path, const unsigned char *data, size_t size,
                   int numLumps);
// Records of a lump: an odd size is fatal "<routine>: odd lump size" (with "-force" a warning and
// 0); more records than capacity (when capacity >= 0) is fatal naming the file.
int LumpRecords(const bsp_image_t *image, int lump, int recordSize, int capacity, const char *routine);
// Checks every count and cross-reference of the working arrays; fatal naming the file.
void ValidateBSPFile(const char *path);

// The same over a file image in memory; name is used in messages.
void ReadBSPLayoutMemory(const char *name, const unsigned char *data, size_t size, bool ybsp);
void WriteBSPLayout(const char *path, bool ybsp);
