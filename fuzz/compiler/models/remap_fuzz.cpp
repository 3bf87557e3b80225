// Fuzz harness: a remap file of arbitrary text applied to a model with two shaders.
#include "fuzz/compiler/models/model_fuzz.h"
#include "fuzz/fuzz_accept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ServeBytes(data, size);
    vemo_model_t *model = VemoCreateModel();
    VemoShaderSetName(VemoCreateShader(model), "metal");
    VemoShaderSetName(VemoCreateShader(model), "bark");
    Fuzz_Accepted(VemoApplyRemapFile(model, "fuzz.remap") > 0);
    VemoFreeModel(model);
    return 0;
}
