// Fuzz harness: a remap file of arbitrary text applied to a model with two shaders.
#include "fuzz/compiler/models/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ServeBytes(data, size);
    vemo_model_t *model = VemoCreateModel();
    VemoShaderSetName(VemoCreateShader(model), "metal");
    VemoShaderSetName(VemoCreateShader(model), "bark");
    VemoApplyRemapFile(model, "fuzz.remap");
    VemoFreeModel(model);
    return 0;
}
