// Decodes arbitrary bytes as a JPEG texture.
#include "fuzz/engine/renderer/decoder_harness.h"
#include "engine/renderer/front/jpeg_glue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return Harness_Decode(LoadJPG, data, size);
}
