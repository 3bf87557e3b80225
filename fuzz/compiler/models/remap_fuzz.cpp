// Fuzz harness: a remap file of arbitrary text applied to a model with two shaders.
#include <cstdlib>

#include "fuzz/compiler/models/model_fuzz.h"

static const uint8_t *text;
static size_t textSize;

static void LoadText(const char *, unsigned char **buffer, int *size)
{
    *buffer = static_cast<unsigned char *>(malloc(textSize + 1));
    if (textSize)
        memcpy(*buffer, text, textSize);
    *size = static_cast<int>(textSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    text = data;
    textSize = size > (1 << 24) ? 1 << 24 : size;
    VemoHookLoadFile(LoadText);
    vemo_model_t *model = VemoCreateModel();
    VemoShaderSetName(VemoCreateShader(model), "metal");
    VemoShaderSetName(VemoCreateShader(model), "bark");
    VemoApplyRemapFile(model, "fuzz.remap");
    VemoFreeModel(model);
    return 0;
}
