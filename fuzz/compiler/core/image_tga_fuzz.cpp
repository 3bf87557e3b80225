// Fuzz harness: arbitrary bytes as a TGA file are decoded or refused, never read past their end.
#include <cstdint>
#include <cstdlib>

#include "compiler/core/images.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *pixels = nullptr;
    int width, height;
    DecodeTGA(data, size, "fuzz.tga", &pixels, &width, &height);
    Fuzz_Accepted(pixels != nullptr);
    free(pixels);
    return 0;
}
