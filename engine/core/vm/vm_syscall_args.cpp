// Argument helpers the module dispatchers share: required pointers and buffers checked
// against the image, floats passed in a word's bits, bounded string copies.
#include "engine/core/vm/vm.h"

#include <cstring>

#include "engine/core/error.h"

static const char *VM_CallerName()
{
    vm_t *vm = VM_Current();
    return vm ? vm->name : "module";
}

void *VM_RequiredRange(intptr_t value, intptr_t length)
{
    if (!value)
        Com_RaiseError(ERR_DROP, "%s system call: required pointer is null", VM_CallerName());
    return VM_ResolveArgRange(value, length);
}

void *VM_RequiredRecord(intptr_t value, intptr_t length)
{
    void *pointer = VM_RequiredRange(value, length);
    if ((uintptr_t)pointer % 4)
        Com_RaiseError(ERR_DROP, "%s module passed a record at %p that is not word-aligned", VM_CallerName(),
                       pointer);
    return pointer;
}

const char *VM_RequiredString(intptr_t value)
{
    if (!value)
        Com_RaiseError(ERR_DROP, "%s system call: required string is null", VM_CallerName());
    return VM_ResolveString(value);
}

char *VM_RequiredBuffer(intptr_t value, intptr_t size)
{
    if (size < 0)
        Com_RaiseError(ERR_DROP, "%s system call: negative buffer size %ld", VM_CallerName(), (long)size);
    return (char *)VM_RequiredRange(value, size);
}

float VM_FloatArg(intptr_t value)
{
    int32_t bits = (int32_t)value;
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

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
