// Fuzz harness: the bytes as a compiled map handed to "-analyze", which prints each lump of the
// directory with a guess at its record type, in both lump orders.
#include <cstdint>
#include <string>

#include "compiler/core/map_modes.h"
#include "fuzz/compiler/core/feedback_reset.h"
#include "fuzz/compiler/core/input_file.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QuietCompilerOutput();
    std::string path = Fuzz_WriteInputFile("fuzz.bsp", data, size);
    char mode[] = "-analyze", swap[] = "-lumpswap";
    char *plain[] = {mode, path.data()};
    char *swapped[] = {mode, swap, path.data()};
    Fuzz_Accepted(AnalyzeBSP(2, plain) == 0);
    AnalyzeBSP(3, swapped);
    ForgetFeedback();
    return 0;
}
