// Fuzz harness: a terrain whose heightmap and colour map are arbitrary bytes must load or be refused,
// never read outside the image.
#include <cstdlib>

#include "fuzz/compiler/models/model_fuzz.h"

static const uint8_t *image;
static size_t imageSize;

static void LoadImage(const char *, unsigned char **buffer, int *size)
{
    *buffer = static_cast<unsigned char *>(malloc(imageSize + 1));
    if (imageSize)
        memcpy(*buffer, image, imageSize);
    *size = static_cast<int>(imageSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char keywords[] = "vemoterrain\nshader textures/ground\nheightmap h.tga\ncolormap c.tga\n";
    image = data;
    imageSize = size > (1 << 24) ? 1 << 24 : size;
    VemoHookLoadFile(LoadImage);
    return FuzzModelModule("vemoterrain", "fuzz.vemoterrain", reinterpret_cast<const uint8_t *>(keywords),
                           sizeof(keywords) - 1);
}
