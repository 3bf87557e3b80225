// Thin helpers over minizip's zip reader that both programs use: opening an archive from a
// path or from a memory buffer, and reading a member whole.
#pragma once
#include <cstddef>
#include <minizip/unzip.h>

// A reader of the archive at path, or null when it is no readable zip archive.
unzFile Zip_OpenPath(const char *path);
// A reader over size bytes at data (not copied: the buffer must outlive the reader), or null.
unzFile Zip_OpenMemory(const void *data, size_t size);
// Closes a reader from either open (null is ignored).
void Zip_Close(unzFile zip);
// Opens the current member and reads it whole into a malloc'd buffer with a NUL behind it;
// the length goes to size. Null on a read error or when the data fails its CRC-32.
unsigned char *Zip_ReadCurrentMember(unzFile zip, size_t *size);
