// Fuzz harness: arbitrary bytes as a JPEG file are decoded to RGBA or refused with a message.
#include <cstdint>
#include <cstdlib>

#include "compiler/core/images.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *pixels = nullptr;
    int width, height;
    char message[256];
    if (LoadJPGBuff(data, size, &pixels, &width, &height, message, sizeof(message)) != 0 && pixels)
        abort(); // a refusal hands out no pixels
    Fuzz_Accepted(pixels != nullptr);
    free(pixels);
    return 0;
}
