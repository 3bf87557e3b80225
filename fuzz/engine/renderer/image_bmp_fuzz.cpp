// Decodes arbitrary bytes as a BMP texture.
#include "fuzz/engine/renderer/decoder_harness.h"
#include "engine/renderer/back/image_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return Harness_Decode(LoadBMP, data, size);
}
