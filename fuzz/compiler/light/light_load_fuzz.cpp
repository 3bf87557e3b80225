// Fuzz harness: the light stage's loading of a user's compiled map, then its grid sizing and the first pass's
// lights and their envelopes, without lighting a luxel. The first byte picks the options (plain, the dirt,
// floodlight and deluxe set-ups, a smaller sample size with super sampling); the rest is the map. Its source
// beside it is empty, so the source's lights are read from a file that holds none. Fatal errors end the
// input.
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/shaders.h"
#include "compiler/core/threads.h"
#include "compiler/light/light_local.h"
#include "fuzz/compiler/core/fatal_return.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/compiler/core/input_file.h"
#include "fuzz/fuzz_accept.h"

static const std::vector<std::string> fuzz_options[] = {
    {},
    {"-fast", "-dirty", "-floodlight", "-deluxe"},
    {"-samplesize", "8", "-supersample", "2"},
};

// Loads the map at path with the options and sets up the first pass; true when it returned.
static bool LoadAndSetUp(const std::vector<std::string> &options, const std::string &path)
{
    std::vector<std::string> words = {"-light"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(path);
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    if (setjmp(fuzzFatalJump) != 0)
        return false;
    LoadLightStage((int)argv.size(), argv.data());
    SetupGrid();
    CreatePassLights();
    SetupEnvelopes(false, lightSettings.fast);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz_CatchFatalErrors();
    QuietCompilerOutput();
    numThreads = 1; // one input, one thread: a fault repeats
    if (size < 1 || size > (1u << 22))
        return 0;
    const std::vector<std::string> &options =
        fuzz_options[data[0] % (sizeof(fuzz_options) / sizeof(fuzz_options[0]))];
    Fuzz_WriteInputFile("fuzz.map", data, 0);
    std::string path = Fuzz_WriteInputFile("fuzz.bsp", data + 1, size - 1);
    Fuzz_Accepted(LoadAndSetUp(options, path) && numBSPDrawSurfaces > 0);
    FreeLightStage();
    ClearBSPFile();
    ClearEntities();
    ShutdownShaders();
    ForgetFeedback();
    return 0;
}
