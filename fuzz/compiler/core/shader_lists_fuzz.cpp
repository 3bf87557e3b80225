// Fuzz harness: the shader script files kr3map reads by name: "scripts/custinfoparms.txt" (custom
// content and surface flags), "scripts/shaderlist.txt" (which scripts to read) and one script it
// may name, "scripts/a.shader"; the bytes hold the three, split at zero bytes. Fatal errors end the
// input.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "compiler/core/game_profile.h"
#include "compiler/core/shaders.h"
#include "compiler/core/shaders_local.h"
#include "compiler/core/vfs.h"
#include "fuzz/compiler/core/fatal_return.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/compiler/core/input_file.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz_CatchFatalErrors();
    QuietCompilerOutput();
    static const char *const names[] = {"scripts/custinfoparms.txt", "scripts/shaderlist.txt",
                                        "scripts/a.shader"};
    static std::string folder = []
    {
        std::string any = Fuzz_WriteInputFile("probe", (const uint8_t *)"", 0);
        std::string root = any.substr(0, any.rfind('/'));
        mkdir((root + "/scripts").c_str(), 0755);
        return root;
    }();
    std::string bytes((const char *)data, size);
    size_t at = 0;
    for (const char *name : names)
    {
        size_t end = at <= bytes.size() ? bytes.find('\0', at) : std::string::npos;
        std::string part =
            at <= bytes.size() ? bytes.substr(at, end == std::string::npos ? end : end - at) : "";
        Fuzz_WriteInputFile(name, (const uint8_t *)part.data(), part.size());
        at = end == std::string::npos ? bytes.size() + 1 : end + 1;
    }
    AddSearchDirectory(folder.c_str());
    useCustomInfoParms = true;
    if (setjmp(fuzzFatalJump) == 0)
    {
        LoadShaderScripts();
        Fuzz_Accepted(numShaderInfo > 0 || numCustSurfaceParms > 0);
    }
    ShutdownShaders();
    ClearCustomInfoParms();
    ShutdownVFS();
    ForgetFeedback();
    return 0;
}
