// Fuzz harness: the MD3 module on arbitrary bytes must refuse or load them, never read outside them.
#include "fuzz/compiler/models/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FuzzModelModule("md3", "fuzz.md3", data, size);
}
