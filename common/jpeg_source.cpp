// The memory source: the whole buffer in view at once, so the library's Huffman decoder keeps to its fast
// path; past the end a truncated file ends as if it were complete.
#include "common/jpeg_source.h"

// After jpeglib.h: the message codes and the warning macro.
#include <jerror.h>

static const JOCTET jpeg_end_of_image[2] = {0xFF, JPEG_EOI};

static void InitSource(j_decompress_ptr) {}
static void TermSource(j_decompress_ptr) {}

static boolean FillInput(j_decompress_ptr info)
{
    jpeg_memory_source_t *source = reinterpret_cast<jpeg_memory_source_t *>(info->src);
    if (!source->given && source->size)
    {
        source->given = true;
        source->library.next_input_byte = source->data;
        source->library.bytes_in_buffer = source->size;
        return TRUE;
    }
    source->exhausted = true;
    WARNMS(info, JWRN_JPEG_EOF);
    source->library.next_input_byte = jpeg_end_of_image;
    source->library.bytes_in_buffer = sizeof(jpeg_end_of_image);
    return TRUE;
}

static void SkipInput(j_decompress_ptr info, long count)
{
    jpeg_source_mgr *library = info->src;
    if (count <= 0)
        return;
    while ((size_t)count > library->bytes_in_buffer)
    {
        count -= (long)library->bytes_in_buffer;
        FillInput(info);
        if (reinterpret_cast<jpeg_memory_source_t *>(library)->exhausted)
            return; // the marker stays for the library to find
    }
    library->next_input_byte += count;
    library->bytes_in_buffer -= (size_t)count;
}

void JPEG_MemorySource(jpeg_decompress_struct *info, jpeg_memory_source_t *source, const uint8_t *data,
                       size_t size)
{
    source->library.init_source = InitSource;
    source->library.fill_input_buffer = FillInput;
    source->library.skip_input_data = SkipInput;
    source->library.resync_to_restart = jpeg_resync_to_restart;
    source->library.term_source = TermSource;
    source->library.bytes_in_buffer = 0;
    source->library.next_input_byte = nullptr;
    source->data = data;
    source->size = data ? size : 0;
    source->given = false;
    source->exhausted = false;
    info->src = &source->library;
}
