// Decodes arbitrary bytes as a JPEG texture.
#include "fuzz/engine/renderer/decoder_harness.h"
#include "engine/renderer/front/jpeg_glue.h"

// The size rule lets a frame header of a few bytes declare up to 2^29 pixels, which the decoder
// then allocates and fills: a few such inputs take the run past its memory limit. In the engine
// such a picture fails in the zone instead; here any frame header past 16M pixels is skipped,
// wherever it stands, so that every input the decoder sees stays small. The code for larger
// pictures is the same code with more rows.
constexpr int64_t HARNESS_JPEG_MAX_PIXELS = 1 << 24;

static bool Harness_DeclaresHugeFrame(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i + 8 < size; i++)
    {
        uint8_t marker = data[i + 1];
        // start-of-frame markers: 0xC0-0xCF but the table markers 0xC4, 0xC8 and 0xCC
        if (data[i] != 0xFF || marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 ||
            marker == 0xCC)
            continue;
        int64_t height = data[i + 5] << 8 | data[i + 6], width = data[i + 7] << 8 | data[i + 8];
        if (width * height > HARNESS_JPEG_MAX_PIXELS)
            return true;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (Harness_DeclaresHugeFrame(data, size))
        return 0;
    return Harness_Decode(LoadJPG, data, size);
}
