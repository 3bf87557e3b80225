// Fuzz harness: the kr3map modes that read a user's compiled map. The first byte picks the mode
// (-info, -scale with a factor that reaches the entity keys, -convert to ASE, to a map source or
// to another game's layout, -export and -import of the lightmaps, the vis stage's loading, which
// stops at the missing portal file); the rest is the map. Fatal errors end the input.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/bsp/map_convert.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/map_modes.h"
#include "compiler/core/shaders.h"
#include "compiler/light/light.h"
#include "compiler/light/vis/vis.h"
#include "fuzz/compiler/core/fatal_return.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/compiler/core/input_file.h"
#include "fuzz/fuzz_accept.h"

struct fuzz_mode_t
{
    int (*run)(int argc, char **argv);
    std::vector<std::string> words; // before the map path
};

static const fuzz_mode_t fuzz_modes[] = {
    {BSPInfoMode, {}},
    {ScaleBSP, {"-scale", "0.5"}},
    {ScaleBSP, {"-scale", "-3"}},
    {ConvertBSPMain, {"-convert", "-format", "ase"}},
    {ConvertBSPMain, {"-convert", "-format", "map"}},
    {ConvertBSPMain, {"-convert", "-format", "wal2"}},
    {LightExportMode, {"-export"}},
    {LightImportMode, {"-import"}},
    {Vis, {"-vis"}},
};

// One mode over the map at path; true when it returned.
static bool RunMode(const fuzz_mode_t &mode, std::string path)
{
    std::vector<std::string> words = mode.words;
    words.push_back(path);
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    if (setjmp(fuzzFatalJump) != 0)
        return false;
    mode.run((int)argv.size(), argv.data());
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz_CatchFatalErrors();
    QuietCompilerOutput();
    game = GetGameProfile("kravo3"); // a conversion to another layout leaves its profile behind
    if (size < 1 || size > (1u << 22))
        return 0;
    const fuzz_mode_t &mode = fuzz_modes[data[0] % (sizeof(fuzz_modes) / sizeof(fuzz_modes[0]))];
    std::string path = Fuzz_WriteInputFile("fuzz.bsp", data + 1, size - 1);
    Fuzz_Accepted(RunMode(mode, path) && numBSPDrawSurfaces + numBSPModels > 0);
    ClearBSPFile();
    ClearEntities();
    ShutdownShaders();
    ForgetFeedback();
    return 0;
}
