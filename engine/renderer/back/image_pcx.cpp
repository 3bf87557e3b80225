// The renderer's PCX reader: the file through its services, decoded by common/'s PCX decoder as the
// renderer reads it (rows back to back, edges below 1024) and expanded to RGBA; a refused file is
// printed and gives no image.
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/back/image_policy.h"
#include "engine/renderer/shared/render_services.h"

#include "common/image_pcx.h"

constexpr int PCX_MAX_EDGE = 1023;

void R_DecodePCX(const char *name, uint8_t **pixels, int *width, int *height)
{
    R_ClearImageOutputs(pixels, width, height);
    image_file_t file;
    if (!R_ReadImageFile(name, &file))
        return;
    const pcx_options_t options = {R_ImagePolicy(PCX_MAX_EDGE, PCX_MAX_EDGE, R_MAX_IMAGE_PIXELS), false,
                                   true};
    pcx_image_t image;
    pcx_fault_t fault = PCX_Decode(file.data, (size_t)file.length, options, &image);
    R_FreeImageFile(&file);
    switch (fault)
    {
    case PCX_OK:
        break;
    case PCX_SHORT:
        re_services.Printf(PRINT_ALL, "PCX truncated: %s\n", name);
        return;
    case PCX_BAD_HEADER:
        re_services.Printf(PRINT_ALL, "Bad or unsupported pcx file %s (%dx%d@%d)\n", name, image.width,
                           image.height, image.bits);
        return;
    case PCX_TRUNCATED:
        re_services.Printf(PRINT_ALL, "PCX file truncated: %s\n", name);
        return;
    case PCX_NO_PALETTE:
        re_services.Printf(PRINT_ALL, "PCX missing palette: %s\n", name);
        return;
    }
    size_t count = (size_t)image.width * (size_t)image.height;
    uint8_t *out = static_cast<uint8_t *>(re_services.Malloc((int)(count * 4)));
    Image_ExpandPaletted(image.pixels, count, image.palette, out);
    re_services.Free(image.pixels);
    R_SetImageOutputs(out, image.width, image.height, pixels, width, height);
}
