// JPEG textures through libjpeg, from a memory source, as four-byte RGBA pixels.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
// jpeglib.h first: the message codes need its types
#include <jerror.h>

#include "common/jpeg_source.h"
#include "compiler/core/images.h"

struct jpeg_error_exit_t
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool dataEnded; // the scan's data ended at a marker before the image was whole
};

static void OnJpegErrorExit(j_common_ptr cinfo)
{
    jpeg_error_exit_t *err = reinterpret_cast<jpeg_error_exit_t *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

static void OnJpegOutput(j_common_ptr) {} // warnings are not printed

static void OnJpegMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER)
        reinterpret_cast<jpeg_error_exit_t *>(cinfo->err)->dataEnded = true;
}

// Data that ended early decode to filler grey: the image is not what the file meant.
static bool EndedEarly(const jpeg_memory_source_t *src, jpeg_error_exit_t *err)
{
    bool ended = src->exhausted || err->dataEnded;
    if (ended)
        snprintf(err->message, sizeof(err->message), "Premature end of JPEG file");
    return ended;
}

// The decode proper; false with the message set. Everything it allocates is in the records passed.
static bool DecodeJpeg(jpeg_decompress_struct *cinfo, jpeg_error_exit_t *err, jpeg_memory_source_t *src,
                       uint8_t *volatile *pixels)
{
    if (setjmp(err->jump))
        return false;

    jpeg_create_decompress(cinfo);
    JPEG_MemorySource(cinfo, src, src->data, src->size);
    jpeg_read_header(cinfo, TRUE);
    if (cinfo->num_components != 3)
    {
        snprintf(err->message, sizeof(err->message), "Non-RGB JPEG encountered (unsupported)");
        return false;
    }
    if (cinfo->progressive_mode)
    {
        snprintf(err->message, sizeof(err->message), "Progressive JPEG encountered (unsupported)");
        return false;
    }
    if (cinfo->image_width > MAX_IMAGE_DIMENSION || cinfo->image_height > MAX_IMAGE_DIMENSION)
    {
        snprintf(err->message, sizeof(err->message), "JPEG image too large (%ux%u)", cinfo->image_width,
                 cinfo->image_height);
        return false;
    }
    cinfo->out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != 4)
    {
        snprintf(err->message, sizeof(err->message), "Non-RGB JPEG encountered (unsupported)");
        return false;
    }

    // The buffer grows with the rows decoded, and decoding stops where the data end: a truncated
    // stream never costs a full-size image.
    size_t stride = static_cast<size_t>(cinfo->output_width) * 4;
    size_t bytes = stride * cinfo->output_height;
    size_t rowsHeld = 0;
    while (cinfo->output_scanline < cinfo->output_height)
    {
        if (cinfo->output_scanline == rowsHeld)
        {
            size_t rows = rowsHeld ? rowsHeld * 2 : 1;
            if (rows > cinfo->output_height)
                rows = cinfo->output_height;
            uint8_t *grown = static_cast<uint8_t *>(realloc(*pixels, stride * rows + 1));
            if (!grown)
            {
                snprintf(err->message, sizeof(err->message), "out of memory");
                return false;
            }
            memset(grown + stride * rowsHeld, 255, stride * (rows - rowsHeld) + 1);
            *pixels = grown;
            rowsHeld = rows;
        }
        JSAMPROW row = *pixels + stride * cinfo->output_scanline;
        jpeg_read_scanlines(cinfo, &row, 1);
        if (src->exhausted || err->dataEnded)
            break;
    }
    if (EndedEarly(src, err))
        return false;
    for (size_t i = 3; i < bytes; i += 4)
        (*pixels)[i] = 255;
    jpeg_finish_decompress(cinfo);
    return !EndedEarly(src, err);
}

int LoadJPGBuff(const uint8_t *data, size_t size, uint8_t **pixels, int *width, int *height, char *message,
                size_t messageSize)
{
    *pixels = nullptr;
    *width = *height = 0;
    if (message && messageSize)
        message[0] = 0;

    jpeg_decompress_struct cinfo;
    jpeg_error_exit_t err;
    jpeg_memory_source_t src;
    memset(&cinfo, 0, sizeof(cinfo));
    err.message[0] = 0;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnJpegErrorExit;
    err.pub.output_message = OnJpegOutput;
    err.pub.emit_message = OnJpegMessage;
    err.dataEnded = false;
    src.data = data;
    src.size = data ? size : 0;

    uint8_t *volatile decoded = nullptr;
    bool ok = DecodeJpeg(&cinfo, &err, &src, &decoded);
    int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
    {
        free(decoded); // nothing half-decoded leaves here
        if (message && messageSize)
            snprintf(message, messageSize, "%s", err.message);
        return -1;
    }
    *pixels = decoded;
    *width = w;
    *height = h;
    return 0;
}
