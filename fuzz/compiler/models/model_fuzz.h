// Fuzz harness body the model formats share: one module's can-load and load on arbitrary bytes.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compiler/models/vemo.h"
#include "fuzz/fuzz_accept.h"

inline int FuzzModelModule(const char *extension, const char *fileName, const uint8_t *data, size_t size)
{
    const vemo_module_t *const *modules = VemoModuleList(nullptr);
    for (const vemo_module_t *const *module = modules; *module; module++)
    {
        if (strcmp((*module)->extensions[0], extension))
            continue;
        int length = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        for (int frame = 0; frame < 2; frame++)
        {
            vemo_model_t *model = VemoTryModule(*module, fileName, frame, data, length);
            Fuzz_Accepted(model != nullptr);
            VemoFreeModel(model);
        }
    }
    return 0;
}

// The load-file hook answers every name with these bytes (cut at 16 MiB).
static const uint8_t *servedBytes;
static size_t servedSize;

static void ServeBytesHook(const char *, unsigned char **buffer, int *size)
{
    *buffer = static_cast<unsigned char *>(malloc(servedSize + 1));
    if (servedSize)
        memcpy(*buffer, servedBytes, servedSize);
    *size = static_cast<int>(servedSize);
}

inline void ServeBytes(const uint8_t *data, size_t size)
{
    servedBytes = data;
    servedSize = size > (1 << 24) ? 1 << 24 : size;
    VemoHookLoadFile(ServeBytesHook);
}
