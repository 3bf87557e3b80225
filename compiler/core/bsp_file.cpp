// Loading and writing the compiled map: the bounded file image, lump helpers and the safe replace.
#include "compiler/core/bsp_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "compiler/core/bsp_file_local.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/modes.h"
#include "compiler/core/output.h"

void (*bspRefuseHandler)(const char *message);

void RefuseBSPFile(const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (bspRefuseHandler)
        bspRefuseHandler(message);
    FatalError("%s", message);
}

// The four magic bytes as text, other bytes as "\xNN".
static void PrintableMagic(const char *magic, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < 4; i++)
    {
        unsigned char c = (unsigned char)magic[i];
        used += (size_t)snprintf(out + used, size - used,
                                 c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? "%c" : "\\x%02X", c);
    }
}

void CheckBSPImage(bsp_image_t *image, const char *path, const unsigned char *data, size_t size, int numLumps)
{
    image->path = path;
    image->data = data;
    image->size = size;
    char why[256];
    if (!BSP_ReadHeader(data, size, numLumps, &image->header, why, sizeof(why)))
        RefuseBSPFile("%s is not a valid compiled map: %s", path, why);
    if (force)
        return;
    if (image->header.version != game->version)
        RefuseBSPFile("%s is version %d, not %d", path, image->header.version, game->version);
    // Other tools write their own magic; the engine reads by version and lump table alone, and so
    // does the compiler once both fit the profile.
    if (memcmp(image->header.magic, game->magic, 4))
    {
        char magic[4 * 4 + 1];
        PrintableMagic(image->header.magic, magic, sizeof(magic));
        LevelPrintf(PRINT_WARNING,
                    "WARNING: %s has magic \"%s\", not \"%s\"; read by its version and lump table\n", path,
                    magic, game->magic);
    }
}

static int CountLumpRecords(const bsp_header_t *header, int lump, int recordSize, const char *routine)
{
    int count;
    if (BSP_LumpRecordCount(header, lump, recordSize, &count))
        return count;
    int length = lump >= 0 && lump < header->numLumps ? header->lumps[lump].length : 0;
    if (!force)
        RefuseBSPFile("%s: odd lump size (%d) in lump %d", routine, length, lump);
    LevelPrintf(PRINT_WARNING, "WARNING: %s: odd lump size (%d) in lump %d\n", routine, length, lump);
    return 0;
}

int LumpRecords(const bsp_image_t *image, int lump, int recordSize, int capacity, const char *routine)
{
    int count = CountLumpRecords(&image->header, lump, recordSize, routine);
    if (capacity >= 0 && count > capacity)
        RefuseBSPFile("%s is not a valid compiled map: lump %d holds %d records, more than %d", image->path,
                      lump, count, capacity);
    return count;
}

const unsigned char *GetLump(const bsp_header_t *header, const unsigned char *file, int lump)
{
    return file + header->lumps[lump].offset;
}

int CopyLump(const bsp_header_t *header, const unsigned char *file, int lump, void *destination,
             int recordSize)
{
    int count = CountLumpRecords(header, lump, recordSize, "CopyLump");
    if (count)
        memcpy(destination, GetLump(header, file, lump), (size_t)count * (size_t)recordSize);
    return count;
}

void AddLump(FILE *file, bsp_header_t *header, int lump, const void *data, int length)
{
    static const unsigned char zeros[4] = {};
    header->lumps[lump].offset = (int32_t)ftell(file);
    header->lumps[lump].length = length;
    if (length > 0)
        WriteFileChecked(file, data, (size_t)length);
    WriteFileChecked(file, zeros, (size_t)((4 - (length & 3)) & 3));
}

void LoadBSPFile(const char *path)
{
    if (!game->load)
        FatalError("LoadBSPFile: unsupported BSP file format");
    ClearBSPFile();
    game->load(path);
    SwapBSPFile();
    ValidateBSPFile(path);
}

// The temporary file of a write in progress; a write that fails removes it when the program exits.
static char pendingTemp[MAX_OS_PATH];

static void RemovePendingTemp()
{
    if (pendingTemp[0])
        remove(pendingTemp);
    pendingTemp[0] = '\0';
}

void WriteBSPFile(const char *path)
{
    if (!game->write)
        FatalError("WriteBSPFile: unsupported BSP file format");
    static bool cleanupRegistered;
    if (!cleanupRegistered)
    {
        atexit(RemovePendingTemp);
        cleanupRegistered = true;
    }
    char temp[MAX_OS_PATH];
    // time and process: two compiles writing one map in the same second must not share a name
    snprintf(temp, sizeof(temp), "%s.%08X.%d", path, (uint32_t)time(nullptr), (int)getpid());
    snprintf(pendingTemp, sizeof(pendingTemp), "%s", temp);
    SwapBSPFile();
    game->write(temp);
    SwapBSPFile();
    // rename replaces the old map in one step, so it stays whole until the new one is complete.
    if (rename(temp, path) != 0)
    {
        int err = errno;
        RemovePendingTemp();
        FatalError("WriteBSPFile: could not rename %s to %s: %s", temp, path, strerror(err));
    }
    pendingTemp[0] = '\0';
}

// Both layouts share the reading and writing code; only the converter lumps differ.
static void ReadBSPLayout(const char *path, bool ybsp)
{
    // Kept where the next read frees it: a refused map ends in a fatal error inside the reader.
    static void *data = nullptr;
    free(data);
    data = nullptr;
    int size = LoadWholeFile(path, &data);
    ReadBSPLayoutMemory(path, (const unsigned char *)data, (size_t)size, ybsp);
    free(data);
    data = nullptr;
}

void ReadXBSPLayout(const char *path)
{
    ReadBSPLayout(path, false);
}
void ReadYBSPLayout(const char *path)
{
    ReadBSPLayout(path, true);
}
void WriteXBSPLayout(const char *path)
{
    WriteBSPLayout(path, false);
}
void WriteYBSPLayout(const char *path)
{
    WriteBSPLayout(path, true);
}
