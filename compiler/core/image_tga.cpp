// TGA images: the compiler's decoder (types 2, 3 and 10), the file reader and the 32-bit writer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"

static char tgaError[MAX_PRINT_TEXT];

__attribute__((format(printf, 2, 3))) static const char *TgaFail(uint8_t **pixels, const char *format, ...)
{
    free(*pixels);
    *pixels = nullptr;
    va_list args;
    va_start(args, format);
    vsnprintf(tgaError, sizeof(tgaError), format, args);
    va_end(args);
    return tgaError;
}

// One stored pixel (8 grey, 24 BGR or 32 BGRA bits) into RGBA; false for another size.
static bool DecodeTgaPixel(const uint8_t *in, int bits, uint8_t *out)
{
    switch (bits)
    {
    case 8:
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
        return true;
    case 24:
    case 32:
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = bits == 32 ? in[3] : 255;
        return true;
    default:
        return false;
    }
}

static void FlipRows(uint8_t *pixels, int width, int height)
{
    size_t stride = static_cast<size_t>(width) * 4;
    uint8_t *swap = static_cast<uint8_t *>(safe_malloc(stride));
    for (int y = 0; y < height / 2; y++)
    {
        uint8_t *a = pixels + stride * y, *b = pixels + stride * (height - 1 - y);
        memcpy(swap, a, stride);
        memcpy(a, b, stride);
        memcpy(b, swap, stride);
    }
    free(swap);
}

const char *DecodeTGA(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, int *width,
                      int *height)
{
    *pixels = nullptr;
    *width = *height = 0;
    if (!data || size < 18)
        return TgaFail(pixels, "LoadTGA: header too short (%s)\n", name);

    int idLength = data[0], colorMapType = data[1], imageType = data[2];
    int columns = LE_Read16(data + 12), rows = LE_Read16(data + 14);
    int bits = data[16], attributes = data[17];

    if (imageType != 2 && imageType != 3 && imageType != 10)
        return TgaFail(pixels, "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
    if (colorMapType != 0)
        return TgaFail(pixels, "LoadTGA: colormaps not supported\n");
    if (bits != 24 && bits != 32 && imageType != 3)
        return TgaFail(pixels, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
    if (columns == 0 || rows == 0 || columns > MAX_IMAGE_DIMENSION || rows > MAX_IMAGE_DIMENSION)
        return TgaFail(pixels, "LoadTGA: %s has an invalid image size\n", name);

    size_t pos = 18 + static_cast<size_t>(idLength);
    if (pos > size)
        return TgaFail(pixels, "LoadTGA: header too short (%s)\n", name);

    size_t count = static_cast<size_t>(columns) * rows;
    size_t pixelBytes = static_cast<size_t>(bits + 7) / 8;
    size_t left = size - pos;
    if (bits != 8 && bits != 24 && bits != 32) // only grey images get here with another size
        return TgaFail(pixels, "LoadTGA: illegal pixel_size '%d' in file '%s'\n", bits, name);
    // Checked before allocating: raw data must be all there, and a run packet yields at most 128 pixels.
    if (imageType != 10 && left / pixelBytes < count)
        return TgaFail(pixels, "LoadTGA: file truncated (%s)\n", name);
    if (imageType == 10 && left * 128 < count)
        return TgaFail(pixels, "LoadTGA: file truncated (%s)\n", name);

    *pixels = static_cast<uint8_t *>(safe_malloc(count * 4));
    if (imageType != 10)
    {
        for (int row = rows - 1; row >= 0; row--) // the first stored row is the bottom row
        {
            uint8_t *out = *pixels + static_cast<size_t>(row) * columns * 4;
            for (int column = 0; column < columns; column++, out += 4, pos += pixelBytes)
                if (!DecodeTgaPixel(data + pos, bits, out))
                    return TgaFail(pixels, "LoadTGA: illegal pixel_size '%d' in file '%s'\n", bits, name);
        }
    }
    else
    {
        int row = rows - 1, column = 0;
        while (row >= 0)
        {
            if (pos >= size)
                return TgaFail(pixels, "LoadTGA: file truncated (%s)\n", name);
            int header = data[pos++];
            int packet = (header & 127) + 1;
            uint8_t value[4];
            if (header & 128)
            {
                if (size - pos < pixelBytes)
                    return TgaFail(pixels, "LoadTGA: file truncated (%s)\n", name);
                if (!DecodeTgaPixel(data + pos, bits, value))
                    return TgaFail(pixels, "LoadTGA: illegal pixel_size '%d' in file '%s'\n", bits, name);
                pos += pixelBytes;
            }
            // A packet may run on across the end of a row; decoding ends when the top row is full.
            for (int i = 0; i < packet && row >= 0; i++)
            {
                uint8_t *out = *pixels + (static_cast<size_t>(row) * columns + column) * 4;
                if (header & 128)
                    memcpy(out, value, 4);
                else
                {
                    if (size - pos < pixelBytes)
                        return TgaFail(pixels, "LoadTGA: file truncated (%s)\n", name);
                    if (!DecodeTgaPixel(data + pos, bits, out))
                        return TgaFail(pixels, "LoadTGA: illegal pixel_size '%d' in file '%s'\n", bits, name);
                    pos += pixelBytes;
                }
                if (++column == columns)
                {
                    column = 0;
                    row--;
                }
            }
        }
    }

    // Stored top row first: turn it over, so that every TGA comes out top row first.
    if (attributes & 0x20)
        FlipRows(*pixels, columns, rows);
    *width = columns;
    *height = rows;
    return nullptr;
}

void LoadTGA(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, int *width, int *height)
{
    if (const char *error = DecodeTGA(data, size, name, pixels, width, height))
        FatalError("%s", error);
}

void LoadTGAFile(const char *path, uint8_t **pixels, int *width, int *height)
{
    uint8_t *buffer = nullptr;
    int length = LoadFileByIndex(path, &buffer, 0);
    if (length < 0)
        FatalError("Couldn't read %s", path);
    LoadTGA(buffer, static_cast<size_t>(length), path, pixels, width, height);
    free(buffer);
}

void WriteTGA32(const char *path, const uint8_t *pixels, int width, int height)
{
    FILE *file = fopen(path, "wb");
    if (!file)
        return;
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = static_cast<uint8_t>(width);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = 32;
    fwrite(header, 1, sizeof(header), file);

    size_t count = static_cast<size_t>(width) * height;
    uint8_t *out = static_cast<uint8_t *>(safe_malloc(count * 4 + 1));
    for (size_t i = 0; i < count; i++)
    {
        out[i * 4 + 0] = pixels[i * 4 + 2];
        out[i * 4 + 1] = pixels[i * 4 + 1];
        out[i * 4 + 2] = pixels[i * 4 + 0];
        out[i * 4 + 3] = pixels[i * 4 + 3];
    }
    fwrite(out, 1, count * 4, file);
    free(out);
    fclose(file);
}
