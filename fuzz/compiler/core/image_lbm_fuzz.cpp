// Fuzz harness: arbitrary bytes as an 8-bit LBM image are decoded or refused, never read past their end.
#include <cstdint>
#include <cstdlib>

#include "compiler/core/images.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *pixels = nullptr, *palette = nullptr;
    int width, height;
    DecodeLBM(data, size, "fuzz.lbm", &pixels, &palette, &width, &height);
    Fuzz_Accepted(pixels != nullptr);
    free(pixels);
    free(palette);
    return 0;
}
