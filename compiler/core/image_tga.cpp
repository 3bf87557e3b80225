// TGA images: common/'s decoder (types 2, 3 and 10) with the compiler's policy, the file reader and the
// 32-bit writer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/image_tga.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/vfs.h"

// Decodes TGA data to pixels, loads it from a file and writes 32-bit TGA files. LoadTGAFile reads
// the file and passes it through LoadTGA to DecodeTGA, whose error text LoadTGA makes fatal. That
// text sits in this one buffer until the next failed decode.
static char tgaError[MAX_PRINT_TEXT];

// Returns null on success. The outputs are written on failure too, so test the result before using
// them.
const char *DecodeTGA(const uint8_t *data, size_t size, const char *name, uint8_t **pixels, int *width,
                      int *height)
{
    // Top-down files are turned over, so that every TGA comes out top row first.
    const tga_options_t options = {CompilerImagePolicy(MAX_IMAGE_DIMENSION, MAX_IMAGE_DIMENSION), true};
    tga_image_t image;
    tga_fault_t fault = TGA_Decode(data, size, options, &image);
    *pixels = image.pixels;
    *width = image.width;
    *height = image.height;
    if (fault == TGA_OK)
        return nullptr;
    TGA_FaultText(fault, name, image, tgaError, sizeof(tgaError));
    return tgaError;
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
    // Bytes left at zero mean no id, no colour map and, in byte 17, a bottom-left origin: readers
    // take the first row written as the bottom one.
    uint8_t header[18] = {};
    header[2] = 2;
    // Sizes are 16-bit, low byte first: 640 is stored as 128, 2.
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
        // TGA stores blue first, so RGBA 10, 20, 30, 255 becomes 30, 20, 10, 255.
        out[i * 4 + 0] = pixels[i * 4 + 2];
        out[i * 4 + 1] = pixels[i * 4 + 1];
        out[i * 4 + 2] = pixels[i * 4 + 0];
        out[i * 4 + 3] = pixels[i * 4 + 3];
    }
    fwrite(out, 1, count * 4, file);
    free(out);
    fclose(file);
}
