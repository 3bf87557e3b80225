// What the sample modules share: calls into the engine through its native entry, and a
// formatted print through the module's print call.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "engine/shared/vm_call.h"

// The engine's entry, set by each module's "dllEntry".
inline vm_native_syscall_t sample_syscall;

// System call number with up to seven arguments; the rest of the fixed count are 0.
inline intptr_t Sys(int number, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0,
                    intptr_t a5 = 0, intptr_t a6 = 0, intptr_t a7 = 0)
{
    intptr_t z = 0;
    return sample_syscall(number, a1, a2, a3, a4, a5, a6, a7, z, z, z, z, z, z, z, z);
}

// Formats into 1024 characters and prints through system call printCall.
inline void Sample_Printf(int printCall, const char *format, ...) __attribute__((format(printf, 2, 3)));
inline void Sample_Printf(int printCall, const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    Sys(printCall, (intptr_t)text);
}
