// Fuzz harness: register a ".skin" file given as bytes through the skin registry, on a GL
// whose every entry point does nothing, then read every surface it made.
#include <cstdint>
#include <cstring>

#include "fuzz/engine/renderer/renderer_harness.h"
#include "fuzz/fuzz_accept.h"

static volatile unsigned harness_sink; // wraps: only the reads matter

// The skin file is the input with a zero after it, as the file service gives it.
static int Harness_ReadSkin(const char *name, void **buffer)
{
    size_t length = strlen(name);
    if (length < 5 || strcmp(name + length - 5, ".skin"))
    {
        *buffer = nullptr;
        return -1;
    }
    char *text = (char *)malloc(harness_size + 1);
    memcpy(text, harness_data, harness_size);
    text[harness_size] = 0;
    *buffer = text;
    return (int)harness_size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Harness_BringUpRenderer(Harness_ReadSkin), true);
    (void)ready;
    if (size > (1u << 20))
        return 0;
    Harness_RestartRegistries();
    harness_data = data;
    harness_size = size;
    int handle = RE_RegisterSkin("models/fuzz.skin");
    const skin_def_t *skin = R_SkinForHandle(handle);
    Fuzz_Accepted(skin->numSurfaces > 0);
    for (int i = 0; i < skin->numSurfaces; i++)
        harness_sink = harness_sink + (unsigned)strlen(skin->surfaces[i]->name) +
                       (unsigned)skin->surfaces[i]->shader->index;
    return 0;
}
