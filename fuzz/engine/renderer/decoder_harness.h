// What the renderer's image-decoder harnesses share: services that hand the fuzz input over
// as the one file there is, and a decode that treats a drop error as a refused image.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/renderer/front/ref_services.h"
#include "fuzz/fuzz_accept.h"

struct decoder_refused_t
{
};

static inline void Harness_Print(int, const char *, ...) {}

__attribute__((noreturn)) static inline void Harness_Error(int, const char *, ...)
{
    throw decoder_refused_t();
}

static const uint8_t *harness_data;
static size_t harness_size;

static inline int Harness_ReadFile(const char *, void **buffer)
{
    *buffer = malloc(harness_size ? harness_size : 1);
    memcpy(*buffer, harness_data, harness_size);
    return (int)harness_size;
}

// No file is there.
static inline int Harness_NoFile(const char *, void **buffer)
{
    *buffer = nullptr;
    return -1;
}

static inline void *Harness_Malloc(int size)
{
    return calloc(1, (size_t)size);
}

static inline void *Harness_TempAlloc(int size)
{
    return malloc((size_t)size);
}

static inline cvar_record_t *Harness_NoCvar(const char *, const char *, unsigned)
{
    return nullptr;
}

// Runs decoder over the input; every outcome but a crash is fine.
template <typename F> static int Harness_Decode(F decoder, const uint8_t *data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    re_services.Printf = Harness_Print;
    re_services.Error = Harness_Error;
    re_services.FS_ReadFile = Harness_ReadFile;
    re_services.FS_FreeFile = free;
    re_services.Malloc = Harness_Malloc;
    re_services.Free = free;
    re_services.Hunk_AllocateTempMemory = Harness_TempAlloc;
    re_services.Hunk_FreeTempMemory = free;
    re_services.Cvar_Get = Harness_NoCvar;
    harness_data = data;
    harness_size = size;
    uint8_t *pixels = nullptr;
    int width = 0, height = 0;
    try
    {
        decoder("fuzz", &pixels, &width, &height);
    }
    catch (const decoder_refused_t &)
    {
        return 0;
    }
    if (Fuzz_Accepted(pixels != nullptr))
    {
        // Touch the last pixel: the block must be as large as the size says.
        volatile uint8_t last = pixels[(size_t)width * height * 4 - 1];
        (void)last;
        free(pixels);
    }
    return 0;
}

// Runs check over the input, quietly, and walk where check accepts it; a drop error is a
// refusal.
template <typename C, typename W>
static int Harness_CheckThenWalk(C check, W walk, const uint8_t *data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    re_services.Printf = Harness_Print;
    re_services.Error = Harness_Error;
    char why[128];
    try
    {
        if (Fuzz_Accepted(check(data, (int)size, "fuzz", why, (int)sizeof(why))))
            walk(data);
    }
    catch (const decoder_refused_t &)
    {
    }
    return 0;
}
