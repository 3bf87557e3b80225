// Fuzz harness: register a font whose data file is the input, on a GL whose every entry
// point does nothing, then read the record it filled.
#include <cstdint>
#include <cstring>

#include "engine/renderer/front/fonts.h"
#include "fuzz/engine/renderer/renderer_harness.h"
#include "fuzz/fuzz_accept.h"

static volatile unsigned harness_sink; // wraps: only the reads matter

// Only the font's data file exists; without a buffer the length is asked.
static int Harness_ReadFont(const char *name, void **buffer)
{
    if (strcmp(name, "fonts/fuzz_12.dat"))
    {
        if (buffer)
            *buffer = nullptr;
        return -1;
    }
    if (!buffer)
        return (int)harness_size;
    return Harness_ReadFile(name, buffer);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Harness_BringUpRenderer(Harness_ReadFont), true);
    (void)ready;
    if (size > (1u << 20))
        return 0;
    Harness_RestartRegistries();
    R_ResetFonts();
    harness_data = data;
    harness_size = size;
    font_info_t font;
    memset(&font, 0, sizeof(font));
    RE_RegisterFont("fonts/fuzz.ttf", 12, &font);
    Fuzz_Accepted(font.glyphScale != 0);
    for (const glyph_info_t &glyph : font.glyphs)
        harness_sink = harness_sink + (unsigned)strlen(glyph.shaderName) + (unsigned)glyph.glyph;
    harness_sink = harness_sink + (unsigned)strlen(font.name);
    return 0;
}
