// The renderer's BMP reader: the file through its services, decoded by common/'s BMP decoder as the
// renderer reads bitmaps (40-byte header, rows back to back and bottom first whatever the height's
// sign), 8-bit images expanded to RGBA; a refused file is a drop error.
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/back/image_policy.h"
#include "engine/renderer/shared/render_services.h"

#include "common/image_bmp.h"

// The drop error of a fault.
[[noreturn]] static void BMP_Fail(image_file_t *file, bmp_fault_t fault, const bmp_image_t &image)
{
    const char *name = file->name;
    switch (fault)
    {
    case BMP_SHORT_HEADER:
    case BMP_SHORT_PALETTE:
        R_ImageFail(file, nullptr, "LoadBMP: header too short (%s)\n", name);
    case BMP_BAD_OFFSET:
        R_ImageFail(file, nullptr, "LoadBMP: invalid offset value in header (%s)\n", name);
    case BMP_SIGNATURE:
        R_ImageFail(file, nullptr, "LoadBMP: only Windows-style BMP files supported (%s)\n", name);
    case BMP_FILE_SIZE:
        R_ImageFail(file, nullptr, "LoadBMP: header size does not match file size (%u vs. %u) (%s)\n",
                    image.fileSize, (uint32_t)file->length, name);
    case BMP_COMPRESSED:
        R_ImageFail(file, nullptr, "LoadBMP: only uncompressed BMP files supported (%s)\n", name);
    case BMP_LOW_DEPTH:
        R_ImageFail(file, nullptr, "LoadBMP: monochrome and 4-bit BMP files not supported (%s)\n", name);
    case BMP_DEPTH:
        R_ImageFail(file, nullptr, "LoadBMP: illegal pixel_size '%hu' in file '%s'\n", (uint16_t)image.bits,
                    name);
    case BMP_SIZE:
        R_ImageFail(file, nullptr, "LoadBMP: %s has an invalid image size\n", name);
    default: // truncated; the header size, planes and depth checks of the compiler are not asked for
        R_ImageFail(file, nullptr, "LoadBMP: file truncated (%s)\n", name);
    }
}

void LoadBMP(const char *name, uint8_t **pixels, int *width, int *height)
{
    R_ClearImageOutputs(pixels, width, height);
    image_file_t file;
    if (!R_ReadImageFile(name, &file))
        return;
    bmp_options_t options = {};
    options.policy = R_ImagePolicy(0x7FFFFFFF, 0x7FFFFFFF, R_MAX_IMAGE_PIXELS);
    options.fullPalette = true;
    options.checkFileSize = true;
    bmp_image_t image;
    bmp_fault_t fault = BMP_Decode(file.data, (size_t)file.length, options, &image);
    if (fault != BMP_OK)
        BMP_Fail(&file, fault, image);
    R_FreeImageFile(&file);
    uint8_t *out = image.pixels;
    if (image.bits == 8)
    {
        size_t count = (size_t)image.width * (size_t)image.height;
        out = static_cast<uint8_t *>(re_services.Malloc((int)(count * 4)));
        Image_ExpandPaletted(image.pixels, count, image.palette, out);
        re_services.Free(image.pixels);
    }
    R_SetImageOutputs(out, image.width, image.height, pixels, width, height);
}
