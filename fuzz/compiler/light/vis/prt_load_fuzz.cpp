// Fuzz harness: portal file text from arbitrary bytes must be loaded or refused with a message, never
// overrun.
#include <cstddef>
#include <cstdint>

#include "compiler/light/vis/vis.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char error[256];
    // With a map of 2 clusters the map check runs too; -1 leaves it out.
    for (int mapClusters : {-1, 2})
        Fuzz_Accepted(
            ParsePortalText(reinterpret_cast<const char *>(data), size, mapClusters, error, sizeof(error)));
    FreePortals();
    ForgetFeedback(); // the header counts are printed
    return 0;
}
