// The renderer's TGA reader: the file through its services, decoded by common/'s TGA decoder; a
// refused file is a drop error, and the top-down flag is ignored with a warning.
#include "engine/renderer/back/image_decoders.h"
#include "engine/renderer/back/image_file.h"
#include "engine/renderer/back/image_policy.h"
#include "engine/renderer/shared/render_services.h"

#include "common/image_tga.h"

void LoadTGA(const char *name, uint8_t **pixels, int *width, int *height)
{
    R_ClearImageOutputs(pixels, width, height);
    image_file_t file;
    if (!R_ReadImageFile(name, &file))
        return;
    const tga_options_t options = {R_ImagePolicy(0xFFFF, 0xFFFF, R_MAX_IMAGE_PIXELS), false};
    tga_image_t image;
    tga_fault_t fault = TGA_Decode(file.data, (size_t)file.length, options, &image);
    if (fault != TGA_OK)
    {
        char text[1024];
        TGA_FaultText(fault, name, image, text, sizeof(text));
        R_ImageFail(&file, nullptr, "%s", text);
    }
    if (image.storedTopDown)
        re_services.Printf(PRINT_WARNING, "WARNING: '%s' TGA file header declares top-down image, ignoring\n",
                           name);
    R_FreeImageFile(&file);
    R_SetImageOutputs(image.pixels, image.width, image.height, pixels, width, height);
}
