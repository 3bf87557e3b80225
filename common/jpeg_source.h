// A libjpeg source manager over a buffer in memory, for every JPEG reader of both programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// The library's fields, then the buffer. The record is the caller's (its allocator, its lifetime: as long
// as the decompressor reads).
struct jpeg_memory_source_t
{
    jpeg_source_mgr library;
    const uint8_t *data;
    size_t size;
    bool given;     // the buffer has been handed to the library
    bool exhausted; // the library asked for more after the end: the data ended before the image did
};

// Points the decompressor at the buffer. The library reads it in place, whole; asked for more, it gets
// an end-of-image marker and the warning JWRN_JPEG_EOF (the caller's error manager decides what a warning
// costs), and exhausted is set.
void JPEG_MemorySource(jpeg_decompress_struct *info, jpeg_memory_source_t *source, const uint8_t *data,
                       size_t size);
