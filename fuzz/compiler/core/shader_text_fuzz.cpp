// Fuzz harness: raw shader script text through the tokenizer and the shader parser; a malformed script's
// fatal error ends the input.
#include <csetjmp>
#include <cstdint>
#include <string>

#include "compiler/core/game_profile.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/shaders_local.h"
#include "fuzz/compiler/core/fatal_return.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz_CatchFatalErrors();

    std::string text(reinterpret_cast<const char *>(data), size); // the parser's buffer is its own copy
    if (setjmp(fuzzFatalJump) == 0)
    {
        ParseShaderBuffer("fuzz.shader", text.data(), static_cast<int>(text.size()));
        Fuzz_Accepted(numShaderInfo > 0);
        for (int i = 0; i < numShaderInfo; i++)
        {
            shader_info_t *si = ShaderInfoForName(shaderInfo[i].shader);
            char name[MAX_SHADER_NAME];
            if (si->shaderText)
                CustomShaderName("fuzz", si->shaderText, name);
        }
    }
    ShutdownShaders();
    ImagesShutdown();
    ForgetFeedback();
    return 0;
}
