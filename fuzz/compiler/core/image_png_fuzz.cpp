// Fuzz harness: arbitrary bytes as a PNG file are decoded to RGBA or refused, with nothing left half-decoded.
#include <cstdint>
#include <cstdlib>

#include "compiler/core/images.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *pixels = nullptr;
    int width, height;
    LoadPNGBuffer(data, size, &pixels, &width, &height);
    if (pixels && (width <= 0 || height <= 0))
        abort();
    Fuzz_Accepted(pixels != nullptr);
    free(pixels);
    ForgetFeedback();
    return 0;
}
