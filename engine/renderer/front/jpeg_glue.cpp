// The JPEG glue: libjpeg's errors come back here by longjmp (never an exception through
// the library), so a bad file or a full buffer costs one image, not the engine.
#include "common/jpeg_source.h"
#include "engine/renderer/front/jpeg_glue.h"
#include "engine/renderer/front/ref_services.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h: the message codes and the warning and error macros.
#include <jerror.h>

int r_jpegBytesWritten;

// The error manager: the library's fields, then where a fatal error returns to.
struct jpeg_glue_error_t
{
    jpeg_error_mgr library;
    jmp_buf recover;
    char message[JMSG_LENGTH_MAX];
};

static void JPEG_ErrorExit(j_common_ptr info)
{
    jpeg_glue_error_t *error = reinterpret_cast<jpeg_glue_error_t *>(info->err);
    info->err->format_message(info, error->message);
    longjmp(error->recover, 1);
}

static void JPEG_OutputMessage(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    re_services.Printf(PRINT_ALL, "%s\n", text);
}

static void JPEG_InstallErrors(jpeg_glue_error_t *error)
{
    jpeg_std_error(&error->library);
    error->library.error_exit = JPEG_ErrorExit;
    error->library.output_message = JPEG_OutputMessage;
    error->message[0] = '\0';
}

void LoadJPG(const char *name, uint8_t **pixels, int *width, int *height)
{
    *pixels = nullptr;
    *width = *height = 0;
    void *file = nullptr;
    int length = re_services.FS_ReadFile(name, &file);
    if (!file || length < 0)
    {
        if (file)
            re_services.FS_FreeFile(file);
        return;
    }
    jpeg_decompress_struct info;
    jpeg_glue_error_t error;
    jpeg_memory_source_t source;
    memset(&info, 0, sizeof(info));
    info.err = &error.library;
    JPEG_InstallErrors(&error);
    // Volatile: read again after a longjmp back here.
    uint8_t *volatile out = nullptr;
    if (setjmp(error.recover))
    {
        jpeg_destroy_decompress(&info);
        re_services.FS_FreeFile(file);
        if (out)
            re_services.Free(out);
        re_services.Printf(PRINT_WARNING, "WARNING: LoadJPG: %s: %s\n", name, error.message);
        return;
    }
    jpeg_create_decompress(&info);
    JPEG_MemorySource(&info, &source, static_cast<const uint8_t *>(file), (size_t)length);
    jpeg_read_header(&info, TRUE);
    // Colour comes out as four bytes a pixel; grey as one, widened below.
    if (info.out_color_space != JCS_GRAYSCALE)
        info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    int64_t count = (int64_t)info.output_width * info.output_height;
    int components = info.output_components;
    if (info.output_width == 0 || info.output_height == 0 || count > 0x1FFFFFFF || components > 4)
    {
        int w = (int)info.output_width, h = (int)info.output_height;
        jpeg_destroy_decompress(&info);
        re_services.FS_FreeFile(file);
        re_services.Error(1, "LoadJPG: %s has an invalid image size: %dx%d*4=%d, components: %d\n", name, w,
                          h, (int)(count * 4), components);
    }
    out = static_cast<uint8_t *>(re_services.Malloc((int)(count * 4)));
    int rowBytes = components * (int)info.output_width;
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = out + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Four-byte colour comes with its fourth byte at 255 from the library.
    if (components == 1)
    {
        for (int64_t i = count - 1; i >= 0; i--)
        {
            uint8_t grey = out[i];
            out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = grey;
            out[i * 4 + 3] = 255;
        }
    }
    // The end of the stream can still raise a library error: the outputs are set after it.
    jpeg_finish_decompress(&info);
    *pixels = out;
    *width = (int)info.output_width;
    *height = (int)info.output_height;
    jpeg_destroy_decompress(&info);
    re_services.FS_FreeFile(file);
}

struct jpeg_memory_destination_t
{
    jpeg_destination_mgr library;
    uint8_t *buffer;
    int size;
};

static void JPEG_InitDestination(j_compress_ptr info)
{
    jpeg_memory_destination_t *destination = reinterpret_cast<jpeg_memory_destination_t *>(info->dest);
    destination->library.next_output_byte = destination->buffer;
    destination->library.free_in_buffer = destination->size;
}

// The buffer is full: the image does not fit, and the library must not write on.
static boolean JPEG_DestinationFull(j_compress_ptr info)
{
    ERREXIT(info, JERR_BUFFER_SIZE);
    return FALSE;
}

static void JPEG_TermDestination(j_compress_ptr info)
{
    jpeg_memory_destination_t *destination = reinterpret_cast<jpeg_memory_destination_t *>(info->dest);
    r_jpegBytesWritten = destination->size - (int)destination->library.free_in_buffer;
}

// Compresses into buffer; the bytes written, or 0 with a warning when they did not fit.
static int JPEG_Compress(uint8_t *buffer, int size, int quality, int width, int height, const uint8_t *pixels)
{
    jpeg_compress_struct info;
    jpeg_glue_error_t error;
    memset(&info, 0, sizeof(info));
    info.err = &error.library;
    JPEG_InstallErrors(&error);
    if (setjmp(error.recover))
    {
        jpeg_destroy_compress(&info);
        re_services.Printf(PRINT_WARNING, "WARNING: JPEG compression failed: %s\n", error.message);
        return 0;
    }
    jpeg_create_compress(&info);
    info.dest = static_cast<jpeg_destination_mgr *>(
        (*info.mem->alloc_small)((j_common_ptr)&info, JPOOL_PERMANENT, sizeof(jpeg_memory_destination_t)));
    jpeg_memory_destination_t *destination = reinterpret_cast<jpeg_memory_destination_t *>(info.dest);
    destination->library.init_destination = JPEG_InitDestination;
    destination->library.empty_output_buffer = JPEG_DestinationFull;
    destination->library.term_destination = JPEG_TermDestination;
    destination->buffer = buffer;
    destination->size = size;
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (quality > 84)
    {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<uint8_t *>(pixels) + (height - 1 - (int)info.next_scanline) * width * 4;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return r_jpegBytesWritten;
}

int R_SaveJPEGToBuffer(uint8_t *buffer, int quality, int width, int height, const uint8_t *pixels)
{
    return JPEG_Compress(buffer, width * height * 4, quality, width, height, pixels);
}

bool R_SaveJPEGToFile(const char *name, int quality, int width, int height, const uint8_t *pixels)
{
    int size = width * height * 4;
    uint8_t *buffer = static_cast<uint8_t *>(re_services.Hunk_AllocateTempMemory(size));
    int written = JPEG_Compress(buffer, size, quality, width, height, pixels);
    bool saved = written > 0 && re_services.FS_WriteFile(name, buffer, written);
    re_services.Hunk_FreeTempMemory(buffer);
    return saved;
}
