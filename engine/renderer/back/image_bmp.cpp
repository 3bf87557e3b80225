// The BMP decoder: uncompressed bottom-up Windows bitmaps of 8, 16, 24 and 32 bits.
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/front/ref_services.h"

constexpr int BMP_HEADER_SIZE = 54;
constexpr int BMP_PALETTE_END = BMP_HEADER_SIZE + 1024;

void LoadBMP(const char *name, uint8_t **pixels, int *width, int *height)
{
    R_ClearImageOutputs(pixels, width, height);
    image_file_t file;
    if (!R_ReadImageFile(name, &file))
        return;
    const uint8_t *data = file.data;
    uint32_t length = (uint32_t)file.length;
    if (length < BMP_HEADER_SIZE)
        R_ImageFail(&file, nullptr, "LoadBMP: header too short (%s)\n", name);
    uint32_t fileSize = R_Le32(data + 2), offset = R_Le32(data + 10);
    int32_t columns = (int32_t)R_Le32(data + 18), signedRows = (int32_t)R_Le32(data + 22);
    uint16_t bits = R_Le16(data + 28);
    uint32_t compression = R_Le32(data + 30);
    if (bits == 8 && length < BMP_PALETTE_END)
        R_ImageFail(&file, nullptr, "LoadBMP: header too short (%s)\n", name);
    if (offset > length)
        R_ImageFail(&file, nullptr, "LoadBMP: invalid offset value in header (%s)\n", name);
    if (data[0] != 'B' || data[1] != 'M')
        R_ImageFail(&file, nullptr, "LoadBMP: only Windows-style BMP files supported (%s)\n", name);
    if (fileSize != length)
        R_ImageFail(&file, nullptr, "LoadBMP: header size does not match file size (%u vs. %u) (%s)\n",
                    fileSize, length, name);
    if (compression != 0)
        R_ImageFail(&file, nullptr, "LoadBMP: only uncompressed BMP files supported (%s)\n", name);
    if (bits < 8)
        R_ImageFail(&file, nullptr, "LoadBMP: monochrome and 4-bit BMP files not supported (%s)\n", name);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        R_ImageFail(&file, nullptr, "LoadBMP: illegal pixel_size '%hu' in file '%s'\n", bits, name);
    int64_t rows = signedRows < 0 ? -(int64_t)signedRows : signedRows;
    if (columns <= 0 || rows == 0 || (int64_t)columns * rows > 0x1FFFFFFF)
        R_ImageFail(&file, nullptr, "LoadBMP: %s has an invalid image size\n", name);
    if ((int64_t)columns * rows * bits / 8 > (int64_t)length - offset)
        R_ImageFail(&file, nullptr, "LoadBMP: file truncated (%s)\n", name);

    uint8_t *out = static_cast<uint8_t *>(re_services.Malloc((int)(columns * rows * 4)));
    const uint8_t *in = data + offset;
    const uint8_t *palette = data + BMP_HEADER_SIZE;
    for (int64_t row = rows - 1; row >= 0; row--)
        for (int column = 0; column < columns; column++)
        {
            uint8_t *pixel = out + (row * columns + column) * 4;
            switch (bits)
            {
            case 8:
            {
                const uint8_t *entry = palette + *in++ * 4;
                pixel[0] = entry[2];
                pixel[1] = entry[1];
                pixel[2] = entry[0];
                pixel[3] = 255;
                break;
            }
            case 16:
            {
                uint16_t word = R_Le16(in);
                in += 2;
                pixel[0] = (uint8_t)(((word >> 10) & 31) * 8);
                pixel[1] = (uint8_t)(((word >> 5) & 31) * 8);
                pixel[2] = (uint8_t)((word & 31) * 8);
                pixel[3] = 255;
                break;
            }
            default:
                pixel[0] = in[2];
                pixel[1] = in[1];
                pixel[2] = in[0];
                pixel[3] = bits == 32 ? in[3] : 255;
                in += bits / 8;
                break;
            }
        }
    R_FreeImageFile(&file);
    R_SetImageOutputs(out, columns, (int)rows, pixels, width, height);
}
