// Fuzz harness: the bytes as the surface file "<map>.srf" the light stage reads back (surface
// blocks with their shader, shadow, sample-size, curve and lightmap-axis keys), read or refused
// through the fatal path.
#include <csetjmp>
#include <cstdint>
#include <string>

#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "fuzz/compiler/core/fatal_return.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/compiler/core/input_file.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz_CatchFatalErrors();
    std::string path = Fuzz_WriteInputFile("fuzz.srf", data, size);
    if (setjmp(fuzzFatalJump) == 0)
    {
        ReadSurfaceExtraFile(path.c_str());
        Fuzz_Accepted(NumSurfaceExtras() > 0);
        for (int i = 0; i < NumSurfaceExtras(); i++)
        {
            vec3_t axis;
            SurfaceExtraLightmapAxis(i, axis);
            (void)SurfaceExtraShader(i);
            (void)SurfaceExtraSampleSize(i);
        }
    }
    ClearSurfaceExtras();
    ShutdownShaders();
    ForgetFeedback();
    return 0;
}
