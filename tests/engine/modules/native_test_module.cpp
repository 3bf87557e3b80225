// A native test game module: answers calls from its arguments and calls the engine back.
#include <cstdarg>
#include <cstdint>

#include "engine/shared/vm_call.h"

static vm_native_syscall_t module_systemCalls;

extern "C" __attribute__((visibility("default"))) void dllEntry(vm_native_syscall_t systemCalls)
{
    module_systemCalls = systemCalls;
}

// Call 0: the sum of (k + 1) x argument k. Call 1: system call 3 with the first argument
// and a module string, plus one.
extern "C" __attribute__((visibility("default"))) intptr_t vmMain(intptr_t command, ...)
{
    intptr_t args[MAX_VMMAIN_ARGS];
    va_list list;
    va_start(list, command);
    VM_ReadMainArgs(list, args);
    va_end(list);

    if (command == 0)
    {
        intptr_t sum = 0;
        for (int k = 0; k < MAX_VMMAIN_ARGS; k++)
            sum += (k + 1) * args[k];
        return sum;
    }
    static const char text[] = "from the module";
    intptr_t z = 0;
    return module_systemCalls(3, args[0], (intptr_t)text, z, z, z, z, z, z, z, z, z, z, z, z) + 1;
}
