// minizip glue: path and memory-buffer archive readers, whole-member reads.
#include "common/zip_glue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// What Zip_OpenMemory hands to the open callback, and the stream the callbacks work on.
struct zip_memory_t
{
    // Still the caller's bytes: copying the record copies this pointer, not the archive.
    const unsigned char *data;
    size_t size;
    // Stays within 0..size. Zip_MemRead subtracts it from size unchecked, so a larger value would
    // wrap to a huge remainder.
    size_t position;
};

static voidpf ZCALLBACK Zip_MemOpen(voidpf, const void *source, int mode)
{
    // The buffer is const, so any mode with the write bit is refused.
    if (!source || (mode & ZLIB_FILEFUNC_MODE_WRITE))
        return nullptr;
    const zip_memory_t *from = (const zip_memory_t *)source;
    // Every open gets a record with its own offset, which Zip_MemClose frees.
    zip_memory_t *stream = (zip_memory_t *)malloc(sizeof(zip_memory_t));
    if (!stream)
        return nullptr;
    *stream = *from;
    stream->position = 0;
    return stream;
}

static uLong ZCALLBACK Zip_MemRead(voidpf, voidpf s, void *buffer, uLong size)
{
    zip_memory_t *stream = (zip_memory_t *)s;
    size_t left = stream->size - stream->position;
    // Reads are cut at the end of the buffer: at position 90 of 100, a request for 64 copies 10
    // and returns 10, and the next one returns 0.
    size_t count = size < left ? size : left;
    memcpy(buffer, stream->data + stream->position, count);
    stream->position += count;
    return (uLong)count;
}

static uLong ZCALLBACK Zip_MemWrite(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

static ZPOS64_T ZCALLBACK Zip_MemTell(voidpf, voidpf s)
{
    return ((zip_memory_t *)s)->position;
}

static long ZCALLBACK Zip_MemSeek(voidpf, voidpf s, ZPOS64_T offset, int origin)
{
    zip_memory_t *stream = (zip_memory_t *)s;
    ZPOS64_T base;
    switch (origin)
    {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = stream->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = stream->size;
        break;
    default:
        return -1;
    }
    // Compared without adding first, since base + offset could wrap. With size 100 and base 90,
    // offset 20 fails because 90 > 80, while offset 10 lands on the end, which is allowed. The
    // offset is unsigned, so seeking from the end accepts only 0.
    if (offset > stream->size || base > stream->size - offset)
        return -1;
    stream->position = (size_t)(base + offset);
    return 0;
}

static int ZCALLBACK Zip_MemClose(voidpf, voidpf s)
{
    free(s);
    return 0;
}

static int ZCALLBACK Zip_MemError(voidpf, voidpf)
{
    return 0;
}

unzFile Zip_OpenPath(const char *path)
{
    if (!path || !path[0])
        return nullptr;
    return unzOpen64(path);
}

unzFile Zip_OpenMemory(const void *data, size_t size)
{
    if (!data)
        return nullptr;
    zlib_filefunc64_def functions;
    functions.zopen64_file = Zip_MemOpen;
    functions.zread_file = Zip_MemRead;
    functions.zwrite_file = Zip_MemWrite;
    functions.ztell64_file = Zip_MemTell;
    functions.zseek64_file = Zip_MemSeek;
    functions.zclose_file = Zip_MemClose;
    functions.zerror_file = Zip_MemError;
    functions.opaque = nullptr;
    zip_memory_t source = {(const unsigned char *)data, size, 0};
    // The source record is copied by the open callback, so it may live on this stack.
    return unzOpen2_64(&source, &functions);
}

void Zip_Close(unzFile zip)
{
    if (zip)
        unzClose(zip);
}

unsigned char *Zip_ReadCurrentMember(unzFile zip, size_t *size)
{
    unz_file_info64 info;
    if (!zip || unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return nullptr;
    // The cap keeps length + 1 from wrapping even with a 32-bit size_t. Opening comes last, so
    // neither early return leaves a member open.
    if (info.uncompressed_size > (ZPOS64_T)0x7fffffff || unzOpenCurrentFile(zip) != UNZ_OK)
        return nullptr;
    size_t length = (size_t)info.uncompressed_size;
    unsigned char *buffer = (unsigned char *)malloc(length + 1);
    size_t done = 0;
    // A failed malloc must not return here: the member is open by now and still has to be closed
    // below.
    bool failed = buffer == nullptr;
    while (!failed && done < length)
    {
        // Chunks of at most 1 GiB keep the byte count within the int that unzReadCurrentFile
        // returns.
        size_t want = length - done > 0x40000000 ? 0x40000000 : length - done;
        int got = unzReadCurrentFile(zip, buffer + done, (unsigned)want);
        // Zero before length is reached means the data ended early; accepting it would loop
        // forever.
        if (got <= 0)
            failed = true;
        else
            done += (size_t)got;
    }
    // The CRC-32 is checked on closing, once the whole member was read.
    if (unzCloseCurrentFile(zip) != UNZ_OK)
        failed = true;
    if (failed)
    {
        free(buffer);
        return nullptr;
    }
    buffer[length] = 0;
    if (size)
        *size = length;
    return buffer;
}
