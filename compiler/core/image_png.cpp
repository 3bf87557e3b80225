// PNG textures through libpng, read from memory and always expanded to 8-bit RGBA.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "compiler/core/images.h"
#include "compiler/core/output.h"

// Everything the decode owns lives here, so that a library error can release it after the jump.
struct png_decode_t
{
    const uint8_t *data;
    size_t size, position;
    uint8_t *pixels;
    png_bytep *rows;
};

static void ReadFromBuffer(png_structp png, png_bytep out, png_size_t length)
{
    png_decode_t *state = static_cast<png_decode_t *>(png_get_io_ptr(png));
    if (length > state->size - state->position)
        png_error(png, "read past the end of the data"); // never past the end
    memcpy(out, state->data + state->position, length);
    state->position += length;
}

static void OnPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void OnPngWarning(png_structp, png_const_charp) {}

// The library allocates a chunk's claimed length before it finds the bytes missing; its own
// buffers for a legal image (rows, inflate state, chunks of a file this size) stay far below this.
constexpr size_t MAX_PNG_LIBRARY_ALLOCATION = size_t(64) << 20;

static png_voidp PngMalloc(png_structp png, png_alloc_size_t size)
{
    const png_decode_t *state = static_cast<const png_decode_t *>(png_get_mem_ptr(png));
    if (size > MAX_PNG_LIBRARY_ALLOCATION && size > state->size)
        return nullptr; // the library reports it as an error
    return malloc(size);
}

static void PngFree(png_structp, png_voidp block)
{
    free(block);
}

// Reads the image into state->pixels; false after a library error.
static bool DecodePng(png_structp png, png_infop info, png_decode_t *state, int *width, int *height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;

    png_set_read_fn(png, state, ReadFromBuffer);
    png_set_user_limits(png, MAX_IMAGE_DIMENSION, MAX_IMAGE_DIMENSION);
    png_read_info(png, info);

    png_uint_32 w, h;
    int bitDepth, colorType;
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colorType, nullptr, nullptr, nullptr);

    // Every form becomes RGBA8: palettes and grey expanded, transparency to alpha, 16 bits stripped.
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 255, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    size_t stride = static_cast<size_t>(w) * 4;
    if (png_get_rowbytes(png, info) != stride)
        png_error(png, "unexpected row size");

    state->pixels = static_cast<uint8_t *>(malloc(stride * h));
    state->rows = static_cast<png_bytep *>(malloc(sizeof(png_bytep) * h));
    if (!state->pixels || !state->rows)
        png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < h; y++)
        state->rows[y] = state->pixels + stride * y;
    png_read_image(png, state->rows);
    png_read_end(png, nullptr);

    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

void LoadPNGBuffer(const uint8_t *data, size_t size, uint8_t **pixels, int *width, int *height)
{
    *pixels = nullptr;
    *width = *height = 0;
    if (!data || !size)
        return;
    if (size < 8 || png_sig_cmp(data, 0, 8))
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Invalid PNG file\n");
        return;
    }

    png_decode_t state = {data, size, 0, nullptr, nullptr};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning,
                                               &state, PngMalloc, PngFree);
    if (!png)
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Unable to create PNG read struct\n");
        return;
    }
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        LevelPrintf(PRINT_WARNING, "WARNING: Unable to create PNG info struct\n");
        return;
    }
    png_infop endInfo = png_create_info_struct(png);
    if (!endInfo)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        LevelPrintf(PRINT_WARNING, "WARNING: Unable to create PNG end info struct\n");
        return;
    }

    int w = 0, h = 0;
    bool decoded = DecodePng(png, info, &state, &w, &h);
    png_destroy_read_struct(&png, &info, &endInfo);
    free(state.rows);
    if (!decoded)
    {
        // Nothing half-decoded leaves here.
        free(state.pixels);
        LevelPrintf(PRINT_WARNING, "WARNING: An error occurred reading PNG image\n");
        return;
    }
    *pixels = state.pixels;
    *width = w;
    *height = h;
}
