// The TGA decoder: uncompressed true colour and grey, run-length true colour.
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/front/ref_services.h"

#include <cstring>

// One file pixel of bits (8, 24 or 32) into RGBA.
static void TGA_Pixel(const uint8_t *in, int bits, uint8_t *out)
{
    if (bits == 8)
    {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
        return;
    }
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = bits == 32 ? in[3] : 255;
}

void LoadTGA(const char *name, uint8_t **pixels, int *width, int *height)
{
    R_ClearImageOutputs(pixels, width, height);
    image_file_t file;
    if (!R_ReadImageFile(name, &file))
        return;
    const uint8_t *data = file.data;
    if (file.length < 18)
        R_ImageFail(&file, nullptr, "LoadTGA: header too short (%s)\n", name);
    int idLength = data[0], colorMapType = data[1], type = data[2];
    int columns = R_Le16(data + 12), rows = R_Le16(data + 14), bits = data[16], attributes = data[17];
    if (type != 2 && type != 3 && type != 10)
        R_ImageFail(&file, nullptr,
                    "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported\n");
    if (colorMapType != 0)
        R_ImageFail(&file, nullptr, "LoadTGA: colormaps not supported\n");
    if (type != 3 && bits != 24 && bits != 32)
        R_ImageFail(&file, nullptr, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
    if (columns == 0 || rows == 0 || (int64_t)columns * rows * 4 > 0x7FFFFFFF)
        R_ImageFail(&file, nullptr, "LoadTGA: %s has an invalid image size\n", name);
    int64_t at = 18 + idLength;
    if (at > file.length)
        R_ImageFail(&file, nullptr, "LoadTGA: header too short (%s)\n", name);
    int pixelBytes = bits / 8;
    // The file must hold every pixel before the block is allocated: plain data byte for byte,
    // run-length data at best 128 pixels to a packet of a header and one pixel.
    int64_t pixelCount = (int64_t)columns * rows, room = file.length - at;
    if (type == 2 || type == 3 ? pixelCount * bits / 8 > room
                               : (pixelCount + 127) / 128 * (1 + pixelBytes) > room)
        R_ImageFail(&file, nullptr, "LoadTGA: file truncated (%s)\n", name);
    if (bits != 8 && bits != 24 && bits != 32)
        R_ImageFail(&file, nullptr, "LoadTGA: illegal pixel_size '%d' in file '%s'\n", bits, name);
    uint8_t *out = static_cast<uint8_t *>(re_services.Malloc(columns * rows * 4));
    if (type == 2 || type == 3)
    {
        for (int row = rows - 1; row >= 0; row--)
            for (int column = 0; column < columns; column++, at += pixelBytes)
                TGA_Pixel(data + at, bits, out + (row * columns + column) * 4);
    }
    else
    {
        int row = rows - 1, column = 0;
        while (row >= 0)
        {
            if (at >= file.length)
                R_ImageFail(&file, out, "LoadTGA: file truncated (%s)\n", name);
            int header = data[at++];
            int count = (header & 127) + 1;
            bool repeated = header >= 128;
            uint8_t value[4];
            if (repeated)
            {
                if (at + pixelBytes > file.length)
                    R_ImageFail(&file, out, "LoadTGA: file truncated (%s)\n", name);
                TGA_Pixel(data + at, bits, value);
                at += pixelBytes;
            }
            for (int i = 0; i < count && row >= 0; i++)
            {
                uint8_t *target = out + (row * columns + column) * 4;
                if (repeated)
                    memcpy(target, value, 4);
                else
                {
                    if (at + pixelBytes > file.length)
                        R_ImageFail(&file, out, "LoadTGA: file truncated (%s)\n", name);
                    TGA_Pixel(data + at, bits, target);
                    at += pixelBytes;
                }
                if (++column == columns)
                {
                    column = 0;
                    row--;
                }
            }
        }
    }
    if (attributes & 0x20)
        re_services.Printf(PRINT_WARNING, "WARNING: '%s' TGA file header declares top-down image, ignoring\n",
                           name);
    R_FreeImageFile(&file);
    R_SetImageOutputs(out, columns, rows, pixels, width, height);
}
