// Fuzz harness: a compiled map's entity text from arbitrary bytes is parsed or refused through the fatal
// path; what parsed is rebuilt and parsed again.
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "fuzz/compiler/core/fatal_return.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz_CatchFatalErrors();
    if (size >= MAX_MAP_ENTSTRING)
        return 0;
    memcpy(bspEntData, data, size);
    bspEntData[size] = 0;
    bspEntDataSize = static_cast<int>(size) + 1;

    if (setjmp(fuzzFatalJump) == 0)
    {
        ParseEntityText();
        Fuzz_Accepted(numEntities > 0);
        BuildEntityText();
        ParseEntityText();
    }
    ClearEntities();
    ForgetFeedback();
    return 0;
}
