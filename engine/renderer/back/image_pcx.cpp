// The PCX decoder: 8-bit run-length images with their palette at the end.
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/front/ref_services.h"

#include <cstring>

constexpr int PCX_HEADER_SIZE = 128;
constexpr int PCX_PALETTE_SIZE = 769; // marker byte 12 and 256 RGB entries

void R_DecodePCX(const char *name, uint8_t **pixels, int *width, int *height)
{
    R_ClearImageOutputs(pixels, width, height);
    image_file_t file;
    if (!R_ReadImageFile(name, &file))
        return;
    const uint8_t *data = file.data;
    int length = file.length;
    if (length < PCX_HEADER_SIZE)
    {
        re_services.Printf(PRINT_ALL, "PCX truncated: %s\n", name);
        R_FreeImageFile(&file);
        return;
    }
    uint16_t columns = (uint16_t)(R_Le16(data + 8) + 1), rows = (uint16_t)(R_Le16(data + 10) + 1);
    int bits = data[3];
    // A maximum of 0xFFFF wraps to a size of 0, which no image has.
    if (data[0] != 10 || data[1] != 5 || data[2] != 1 || data[65] != 1 || bits != 8 || columns >= 1024 ||
        rows >= 1024 || columns == 0 || rows == 0)
    {
        re_services.Printf(PRINT_ALL, "Bad or unsupported pcx file %s (%dx%d@%d)\n", name, columns, rows,
                           bits);
        R_FreeImageFile(&file);
        return;
    }
    int count = columns * rows;
    uint8_t *indexes = static_cast<uint8_t *>(re_services.Malloc(count));
    int produced = 0, at = PCX_HEADER_SIZE;
    while (produced < count && at < length)
    {
        uint8_t b = data[at++];
        if (b < 192)
        {
            indexes[produced++] = b;
            continue;
        }
        if (at >= length)
            break;
        uint8_t value = data[at++];
        int run = b & 63;
        // A run never writes past the image.
        if (run > count - produced)
            run = count - produced;
        memset(indexes + produced, value, run);
        produced += run;
    }
    if (produced < count)
    {
        re_services.Printf(PRINT_ALL, "PCX file truncated: %s\n", name);
        re_services.Free(indexes);
        R_FreeImageFile(&file);
        return;
    }
    int paletteAt = length - PCX_PALETTE_SIZE;
    if (at > paletteAt || paletteAt < PCX_HEADER_SIZE || data[paletteAt] != 12)
    {
        re_services.Printf(PRINT_ALL, "PCX missing palette: %s\n", name);
        re_services.Free(indexes);
        R_FreeImageFile(&file);
        return;
    }
    const uint8_t *palette = data + paletteAt + 1;
    uint8_t *out = static_cast<uint8_t *>(re_services.Malloc(count * 4));
    for (int i = 0; i < count; i++)
    {
        memcpy(out + i * 4, palette + indexes[i] * 3, 3);
        out[i * 4 + 3] = 255;
    }
    re_services.Free(indexes);
    R_FreeImageFile(&file);
    R_SetImageOutputs(out, columns, rows, pixels, width, height);
}
