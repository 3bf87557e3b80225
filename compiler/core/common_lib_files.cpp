// Common library: file helpers whose failures are fatal, and the byte-order conversions.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"

// Wraps stdio so that a failed open, read or write ends in FatalError and callers need no checks
// of their own. LoadWholeFile chains the checked open, the length query, the allocation and the
// read. CanOpenFile is the exception: it reports a failed open as 0.
static FILE *OpenFileChecked(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f)
        FatalError("Error opening %s: %s", path, strerror(errno));
    return f;
}

FILE *OpenFileForReading(const char *path)
{
    return OpenFileChecked(path, "rb");
}

FILE *OpenFileForWriting(const char *path)
{
    return OpenFileChecked(path, "wb");
}

void ReadFileChecked(FILE *file, void *buffer, size_t n)
{
    // An element size of 1 makes the result a byte count, so an early end of file is fatal too.
    if (fread(buffer, 1, n, file) != n)
        FatalError("File read failure");
}

void WriteFileChecked(FILE *file, const void *data, size_t n)
{
    if (fwrite(data, 1, n, file) != n)
        FatalError("File write failure");
}

long FileLength(FILE *file)
{
    long position = ftell(file);
    fseek(file, 0, SEEK_END);
    long end = ftell(file);
    // Restores the caller's position, so measuring does not disturb a read in progress.
    fseek(file, position, SEEK_SET);
    return end;
}

int CanOpenFile(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    fclose(f);
    return 1;
}

int LoadWholeFile(const char *path, void **buffer)
{
    FILE *f = OpenFileForReading(path);
    long length = FileLength(f);
    if (length < 0 || length > 0x7FFFFFFE) // the result is an int
        FatalError("File read failure");
    // The extra byte takes a closing zero that the returned length leaves out; an empty file
    // yields a one-byte buffer and 0. The caller frees the buffer.
    char *data = static_cast<char *>(safe_malloc(static_cast<size_t>(length) + 1));
    ReadFileChecked(f, data, static_cast<size_t>(length));
    data[length] = 0;
    fclose(f);
    *buffer = data;
    return static_cast<int>(length);
}

void MakeDirectory(const char *path)
{
    if (mkdir(path, 0777) != 0 && errno != EEXIST)
        FatalError("mkdir %s: %s", path, strerror(errno));
}

// File order is little-endian, like every host this builds for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "byte-order conversions assume a little-endian host");

int32_t LittleEndianInt(int32_t v)
{
    return v;
}

int16_t LittleEndianShort(int16_t v)
{
    return v;
}

float LittleEndianFloat(float v)
{
    return v;
}
