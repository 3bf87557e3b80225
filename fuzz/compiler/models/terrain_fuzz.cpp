// Fuzz harness: a terrain whose heightmap and colour map are arbitrary bytes must load or be refused,
// never read outside the image.
#include "fuzz/compiler/models/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char keywords[] = "vemoterrain\nshader textures/ground\nheightmap h.tga\ncolormap c.tga\n";
    ServeBytes(data, size);
    return FuzzModelModule("vemoterrain", "fuzz.vemoterrain", reinterpret_cast<const uint8_t *>(keywords),
                           sizeof(keywords) - 1);
}
