// Helpers the module dispatchers share: float results passed in a word's bits, bounded string
// copies (the arguments are checked and resolved in vm_syscall_column.cpp).
#include "engine/core/vm/vm.h"

#include <cstring>

intptr_t VM_FloatResult(float f)
{
    int32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

void VM_BoundedCopy(char *destination, const char *source, size_t count)
{
    size_t length = strnlen(source, count);
    memmove(destination, source, length);
    memset(destination + length, 0, count - length);
}
