// Parses arbitrary text as a shader body, with no image files present.
#include "fuzz/engine/renderer/decoder_harness.h"
#include "engine/core/cvar.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"

#include <string>
#include "fuzz/fuzz_accept.h"

// Parses the input as one shader body, with each render cvar pointing at one shared zeroed record.
// Parse state is cleared before the text is read, and a refusal thrown on the way ends the input
// without counting it as accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    static cvar_record_t zero = {};
    cvar_record_t **cvars = reinterpret_cast<cvar_record_t **>(&r_cvars);
    for (int i = 0; i < RENDER_CVAR_COUNT; i++)
        cvars[i] = &zero;
    re_services.Printf = Harness_Print;
    re_services.Error = Harness_Error;
    re_services.FS_ReadFile = Harness_NoFile;
    re_services.FS_FreeFile = free;
    re_services.Malloc = Harness_Malloc;
    re_services.Free = free;
    std::string text(reinterpret_cast<const char *>(data), size);
    // The size also picks the second argument, from -1 to 1: 5 bytes give 5 % 3 - 1 = 1.
    R_ClearParseShader("fuzz", (int)(size % 3) - 1);
    const char *cursor = text.c_str();
    try
    {
        R_ParseShaderText(&cursor);
        Fuzz_Accepted(true);
    }
    catch (const decoder_refused_t &)
    {
    }
    return 0;
}
