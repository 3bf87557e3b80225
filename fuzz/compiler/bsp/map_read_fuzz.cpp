// Fuzz harness: arbitrary bytes as a ".map" source (entities, brushes of every format, patches, "$include")
// are read or refused through the fatal path, never overrun.
#include <csetjmp>
#include <cstdint>
#include <string>

#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "fuzz/compiler/core/fatal_return.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/compiler/core/input_file.h"
#include "fuzz/fuzz_accept.h"

static void ReleaseMap()
{
    for (int i = 0; i < numEntities; i++)
        ReleaseEntityGeometry(&entities[i]);
    ClearEntities();
    ClearMapPlanes();
    ShutdownShaders();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz_CatchFatalErrors();

    // The source is read from a file, as the compiler does.
    std::string path = Fuzz_WriteInputFile("fuzz.map", data, size);

    if (setjmp(fuzzFatalJump) == 0)
    {
        LoadMapFile(path.c_str(), false);
        Fuzz_Accepted(numEntities > 0);
    }
    ReleaseMap();
    ForgetFeedback();
    return 0;
}
