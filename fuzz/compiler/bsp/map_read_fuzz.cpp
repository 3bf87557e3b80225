// Fuzz harness: arbitrary bytes as a ".map" source (entities, brushes of every format, patches, "$include")
// are read or refused through the fatal path, never overrun.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "fuzz/compiler/core/fatal_return.h"
#include "fuzz/compiler/core/feedback_reset.h"

// The source is read from a file, as the compiler does: one per process in its own folder.
static const std::string &SourcePath()
{
    static std::string path = []
    {
        char folder[] = "/tmp/kr3map_map_fuzz_XXXXXX";
        if (!mkdtemp(folder))
            abort();
        return std::string(folder) + "/fuzz.map";
    }();
    return path;
}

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

    const std::string &path = SourcePath();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    if (setjmp(fuzzFatalJump) == 0)
        LoadMapFile(path.c_str(), false);
    ReleaseMap();
    ForgetFeedback();
    return 0;
}
