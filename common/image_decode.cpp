// The limits check and the palette expansion both programs' decoders use.
#include "common/image_decode.h"

#include <cstring>

bool Image_SizeAllowed(const image_policy_t &policy, int64_t width, int64_t height)
{
    return width >= 1 && height >= 1 && width <= policy.maxWidth && height <= policy.maxHeight &&
           width * height <= policy.maxPixels;
}

void Image_ExpandPaletted(const uint8_t *indexes, size_t count, const uint8_t *palette, uint8_t *rgba)
{
    for (size_t i = 0; i < count; i++)
    {
        memcpy(rgba + i * 4, palette + indexes[i] * 3, 3);
        rgba[i * 4 + 3] = 255;
    }
}
