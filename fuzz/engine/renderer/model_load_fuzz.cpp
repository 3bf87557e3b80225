// Fuzz harness: MD3 and MD4 files past their checks: copied into the hunk and patched (names
// ended and lowered, level suffixes cut, surface kinds set, shaders registered). The first
// byte picks MD3 at level 0 to 2 or MD4; the rest is the file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/renderer/front/models.h"
#include "fuzz/engine/renderer/renderer_harness.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Harness_BringUpRenderer(Harness_NoFile), true);
    (void)ready;
    if (size < 1 || size > (1u << 22))
        return 0;
    Harness_RestartRegistries();
    // A block of the file's own size, aligned as a loaded file is.
    std::vector<uint32_t> file((size - 1 + 3) / 4 + 1);
    memcpy(file.data(), data + 1, size - 1);
    model_def_t model;
    memset(&model, 0, sizeof(model));
    int kind = data[0] % 4;
    try
    {
        bool loaded = kind < 3 ? R_LoadMD3(file.data(), (int)size - 1, &model, kind, "models/fuzz.md3")
                               : R_LoadMD4(file.data(), (int)size - 1, &model, "models/fuzz.md4");
        Fuzz_Accepted(loaded);
    }
    catch (const decoder_refused_t &)
    {
    }
    return 0;
}
